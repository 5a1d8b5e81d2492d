#pragma once
// "Comparar Planilha (Pasta Única)" and its two result windows; the
// differences window also opens from the batch table.
#include <QWidget>
#include <string>
#include <vector>

#include "notes/series.hpp"
#include "sys/path.hpp"

namespace conferexml {

void run_compare_with_sheet();

// Each returns the window opened (nullptr once the launcher is closed). The
// differences' save dialog starts in `folder`, the folder that was read;
// `other_case_files` adds the line on files not read because of the letter
// case of their ".xml".
QWidget* show_comparison_results(const std::vector<std::string>& missing_in_sheet,
                                 const std::vector<std::string>& missing_in_xml,
                                 const fs::path& folder = {}, long long other_case_files = 0);
QWidget* show_success_animation(const SeriesSet& series, long long other_case_files = 0);

// The colours the success text cycles through, every 200 ms.
inline constexpr const char* kSuccessColours[] = {"#00FF00", "#00CC00", "#009900", "#006600"};
inline constexpr int kSuccessColourMs = 200;

}  // namespace conferexml
