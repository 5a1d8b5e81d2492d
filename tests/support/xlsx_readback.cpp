/*
 * Hands a workbook to a Python script in a child process, parses the JSON it prints and looks up
 * sheets in the result.
 */
#include "support/xlsx_readback.hpp"

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace conferexml::testing {

nlohmann::json read_back_xlsx(const conferexml::fs::path& file) {
    const CommandResult r = run_command({CONFEREXML_PYTHON, CONFEREXML_READ_XLSX, file.string()});
    if (r.exit_code != 0) {
        ADD_FAILURE() << "openpyxl could not read " << file << ": " << r.err;
        return nullptr;
    }
    return nlohmann::json::parse(r.out);
}

const nlohmann::json* sheet_named(const nlohmann::json& book, const std::string& name) {
    // A failed read gives JSON null, and asking that for "sheets" would throw.
    if (!book.is_object()) {
        return nullptr;
    }
    for (const auto& sheet : book["sheets"]) {
        if (sheet["name"] == name) {
            // Points into `book`, which must outlive the result.
            return &sheet;
        }
    }
    return nullptr;
}

}  // namespace conferexml::testing
