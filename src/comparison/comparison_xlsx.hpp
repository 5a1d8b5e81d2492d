#pragma once
// The differences of a folder and its spreadsheet as a workbook: one row
// per number that one side has and the other lacks.
#include <string>
#include <vector>

#include "sys/path.hpp"

namespace conferexml {

inline constexpr const char* kDifferencesSheet = "Diferenças";
// What a row says of its number, in plain words: a number the spreadsheet
// lists without a note file (missing_in_xml), and a note file's number the
// spreadsheet does not list (missing_in_sheet).
inline constexpr const char* kInSheetWithoutXml = "Na planilha, sem XML";
inline constexpr const char* kInXmlNotInSheet = "No XML, fora da planilha";

// Writes the numbers of missing_in_xml, then those of missing_in_sheet (the
// window's order), to `file`, replacing it only once complete. Throws
// Failure with a Portuguese description.
void write_differences_xlsx(const std::vector<std::string>& missing_in_sheet,
                            const std::vector<std::string>& missing_in_xml, const fs::path& file);

}  // namespace conferexml
