#pragma once
// How the report is shown: the cells of each table's rows, as the window and
// the command line show them, and the text report of `relatorio`. The
// headings are those of the workbook's sheets (report_xlsx.hpp).
#include <optional>
#include <string>
#include <vector>

#include "report/report.hpp"

namespace conferexml {

// A cell as shown, with the number behind it (a count or cents) where the
// column holds numbers, so that a table sorts by value, not by text.
struct ReportCell {
    std::string text;
    std::optional<long long> number;
};
using ReportCells = std::vector<ReportCell>;

inline constexpr const char* kNoIssuerLabel = "(sem emitente)";
inline constexpr const char* kNoDateLabel = "(sem data)";

// "Autorizadas" or "Canceladas": the group of a Resumo row.
const char* report_group_label(bool cancelled);

ReportCells report_summary_cells(const ReportSummaryRow& row);
// The total line of the authorised or the cancelled notes, in Resumo's
// columns ("Total" in the first).
ReportCells report_total_cells(const ReportTotalLine& line, bool cancelled);
ReportCells report_cfop_cells(const ReportCfopRow& row);
ReportCells report_payment_cells(const ReportPaymentRow& row);
ReportCells report_note_cells(const ReportNoteRow& row);

// "Notas lidas: 8; arquivos ou pastas com erro: 3".
std::string report_counts_line(const ReportResult& result);

// The whole report as text: each table with a line per row ("Heading:
// value; ..."), then the files and folders that could not be read.
std::string report_text(const ReportResult& result);

}  // namespace conferexml
