// Package bytes in as a workbook, read as the comparison reads it: failures
// are fine, crashes, leaks and undefined behaviour are not.
#include <cstdlib>

#include "comparison/xlsx_reader.hpp"
#include "fuzz_support.hpp"
#include "shell/failure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static conferexml::fuzz::InputFile file;
    const std::string& path = file.write(data, size);
    std::size_t cells = 0;
    const auto count = [&](const conferexml::Row& row) {
        for (const auto& cell : row) {
            cells += cell ? 1 : 0;
            // A cell never holds more than a spreadsheet program allows.
            if (cell && cell->text.size() > 7 * 32767) {
                std::abort();
            }
        }
    };
    try {
        conferexml::read_active_sheet(path, count, count);
    } catch (const conferexml::Failure&) {
        // A refused workbook is an expected outcome.
    }
    return 0;
}
