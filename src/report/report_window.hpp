#pragma once
// "Relatório do Mês": the command, its progress window and the report window.
#include <QWidget>
#include <memory>

#include "report/report.hpp"
#include "sys/path.hpp"

namespace conferexml {

void run_month_report();

// Opens "Relatório do Mês" for the report of `folder` (where the export's
// save dialog starts); returns it (nullptr once the launcher is closed).
QWidget* show_report_gui(std::shared_ptr<const ReportResult> result, const fs::path& folder);

// The role under which a table cell keeps the number it shows (a count or
// cents), for sorting by value.
inline constexpr int kReportSortRole = Qt::UserRole + 1;

}  // namespace conferexml
