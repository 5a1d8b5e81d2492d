#pragma once
// The batch result as a workbook: one row per folder with its status and
// the numbers it lacks on each side, and one row per such number.
#include <string>
#include <vector>

#include "sys/path.hpp"

namespace conferexml {

// A folder's row of the result table, with its differences (empty unless it
// did not agree).
struct BatchFolderOutcome {
    std::string folder;
    std::string status;  // as the table shows it
    std::vector<std::string> missing_in_sheet;
    std::vector<std::string> missing_in_xml;
};

inline constexpr const char* kBatchFoldersSheet = "Pastas";
inline constexpr const char* kBatchNumbersSheet = "Números";

// "Pastas": folder, status, the count and the list of the numbers of each
// side (a list past Excel's limit for a cell is cut, and says so: the sheet
// "Números" holds every number, one per row with its folder). Written to
// `file`, replacing it only once complete. Throws Failure with a Portuguese
// description.
void write_batch_xlsx(const std::vector<BatchFolderOutcome>& folders, const fs::path& file);

}  // namespace conferexml
