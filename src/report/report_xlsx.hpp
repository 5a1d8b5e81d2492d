#pragma once
// The report as a workbook: Resumo (with its total lines), Por CFOP, Por
// forma de pagamento and Notas, typed as xlsx_writer types them.
#include <vector>

#include "report/report.hpp"
#include "sys/path.hpp"
#include "xlsx/xlsx_writer.hpp"

namespace conferexml {

inline constexpr const char* kReportSummarySheet = "Resumo";
inline constexpr const char* kReportCfopSheet = "Por CFOP";
inline constexpr const char* kReportPaymentSheet = "Por forma de pagamento";
inline constexpr const char* kReportNotesSheet = "Notas";

// The columns of each sheet (the window shows the same headings).
const std::vector<XlsxColumn>& report_summary_columns();
const std::vector<XlsxColumn>& report_cfop_columns();
const std::vector<XlsxColumn>& report_payment_columns();
const std::vector<XlsxColumn>& report_notes_columns();

// Writes the four sheets to `file`, replacing it only once complete.
// Throws Failure with a Portuguese description.
void write_report_xlsx(const ReportResult& result, const fs::path& file);

}  // namespace conferexml
