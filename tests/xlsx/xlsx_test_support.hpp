#pragma once
// Helpers for the .xlsx reader tests: a compact text form of the rows read,
// and packages zipped from hand-written parts.
#include <map>
#include <string>
#include <vector>

#include "sys/path.hpp"
#include "xlsx/xlsx_reader.hpp"

namespace conferexml::testing {

using Cells = std::vector<std::string>;

// "" for an empty cell, else kind and value: "T:Nota", "I:123", "N:1.5",
// "B:TRUE", "E:#N/A", "D:2024-01-31".
std::string show(const std::optional<CellValue>& cell);
Cells show(const Row& row);

struct SheetDump {
    Cells header;
    std::vector<Cells> rows;
    int header_calls = 0;
    bool header_first = true;  // on_header came before every on_row
};

SheetDump read_dump(const conferexml::fs::path& xlsx);

// Member name -> content.
using Members = std::map<std::string, std::string>;

// Content types, package and workbook relationships, a workbook with one
// sheet "Dados" at xl/worksheets/sheet1.xml holding `sheet`, and a shared
// strings part when `shared_strings` is not empty (the <si> items).
Members minimal_package(const std::string& sheet, const std::string& shared_strings = "");

// <worksheet> in the main namespace around <sheetData>rows</sheetData>.
std::string sheet_with_rows(const std::string& rows);

// Deflated members, or stored ones (so that tests can find and damage bytes).
void write_zip(const conferexml::fs::path& file, const Members& parts, bool stored = false);

// A report whose header row names column B "Numero" and lists `numbers`
// below it, one per row, stored as numbers.
void write_numbers_sheet(const conferexml::fs::path& file, const std::vector<std::string>& numbers);

// Descriptors open in this process, to show that no path leaks the archive.
int open_descriptor_count();

// Threads running in this process, to show that a read leaves none behind.
int running_threads();

}  // namespace conferexml::testing
