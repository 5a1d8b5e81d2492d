// Package bytes in as a workbook, read as the comparison reads it: failures
// are fine, crashes, leaks and undefined behaviour are not. Each input is read
// by libxml2 in one pass and by the plain XML reader (libxml2 after it for
// what it leaves): both reads must deliver the same rows and end with the
// same failure text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "sys/failure.hpp"
#include "xlsx/xlsx_reader.hpp"

namespace {

// Every row delivered, then the failure text.
std::string read_all(const std::string& path, conferexml::XmlReading reading) {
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
            [&](const conferexml::Row& row) { record('R', row); }, reading);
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

    const std::string expected = read_all(path, conferexml::XmlReading::libxml2_only);
    const std::string plain = read_all(path, conferexml::XmlReading::plain_first);
    if (plain != expected) {
        std::fprintf(stderr, "one pass:\n%s\nplain:\n%s\n", expected.c_str(), plain.c_str());
        std::abort();
    }
    return 0;
}
