// Package bytes in as a workbook, read as the comparison reads it: failures
// are fine, crashes, leaks and undefined behaviour are not. Each input is read
// by libxml2 in one pass, by the plain XML reader (libxml2 after it for what
// it leaves), and cut into tiny pieces parsed on several threads: all three
// reads must deliver the same rows and end with the same failure text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_sheet.hpp"
#include "xlsx/xlsx_sheet_pieces.hpp"
#include "fuzz_support.hpp"
#include "sys/failure.hpp"

namespace {

// Every row delivered, then the failure text.
std::string read_all(const std::string& path) {
    std::string seen;
    const auto record = [&](char what, const conferexml::Row& row) {
        seen += what;
        for (const auto& cell : row) {
            // A cell never holds more than a spreadsheet program allows.
            if (cell && cell->text.size() > 7 * 32767) {
                std::abort();
            }
            seen += cell ? std::to_string(static_cast<int>(cell->kind)) + ":" + cell->text + ":" +
                               std::to_string(cell->integer) + ":" + std::to_string(cell->number)
                         : std::string("-");
            seen += '|';
        }
        seen += '\n';
    };
    try {
        conferexml::read_active_sheet(
            path, [&](const conferexml::Row& row) { record('H', row); },
            [&](const conferexml::Row& row) { record('R', row); });
    } catch (const conferexml::Failure& failure) {
        // A refused workbook is an expected outcome.
        seen += std::string("failure: ") + failure.what();
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static conferexml::fuzz::InputFile file;
    const std::string& path = file.write(data, size);

    conferexml::SheetSplitting one_pass;
    one_pass.enabled = false;
    conferexml::set_sheet_splitting(one_pass);
    conferexml::set_plain_sheet_reading(false);
    const std::string expected = read_all(path);

    conferexml::set_plain_sheet_reading(true);
    const std::string plain = read_all(path);
    conferexml::set_plain_sheet_reading(false);
    if (plain != expected) {
        std::fprintf(stderr, "one pass:\n%s\nplain:\n%s\n", expected.c_str(), plain.c_str());
        std::abort();
    }

    conferexml::SheetSplitting pieces;
    pieces.enabled = true;
    pieces.threads = 1 + size % 3;
    pieces.piece_bytes = 1 + size % 61;
    pieces.min_part_bytes = 0;
    conferexml::set_sheet_splitting(pieces);
    const std::string got = read_all(path);
    if (got != expected) {
        std::fprintf(stderr, "one pass:\n%s\nin pieces:\n%s\n", expected.c_str(), got.c_str());
        std::abort();
    }
    return 0;
}
