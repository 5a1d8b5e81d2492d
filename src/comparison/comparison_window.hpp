#pragma once
// "Comparar Planilha (Pasta Única)" and its two result windows; the
// differences window also opens from the batch table.
#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "notes/series.hpp"

namespace conferexml {

void run_compare_with_sheet();

// Each returns the window opened (nullptr once the launcher is closed). The
// differences' save dialog starts in `folder`, the folder that was read.
QWidget* show_comparison_results(const std::vector<std::string>& missing_in_sheet,
                                 const std::vector<std::string>& missing_in_xml,
                                 const std::filesystem::path& folder = {});
QWidget* show_success_animation(const SeriesSet& series);

// The colours the success text cycles through, every 200 ms.
inline constexpr const char* kSuccessColours[] = {"#00FF00", "#00CC00", "#009900", "#006600"};
inline constexpr int kSuccessColourMs = 200;

}  // namespace conferexml
