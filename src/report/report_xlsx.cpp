/*
 * Defines the columns of the report's tables and writes a ReportResult as a workbook of four
 * sheets through XlsxWriter. The text report and the window take their headings from the same
 * column lists, so a changed heading shows there too. Cells go by position: each row built in
 * write_report_xlsx has to follow the order and types of its sheet's columns, and so do the cell
 * builders in report_text.cpp. The sheets are filled one after another, and finish comes last.
 */
#include "report/report_xlsx.hpp"

#include <array>
#include <string>

namespace conferexml {
namespace {

// Heading of each ICMSTot value, in kReportTotalNames order.
constexpr std::array<const char*, kReportTotalCount> kTotalHeadings = {
    "Total (vNF)",     "Produtos (vProd)", "Desconto (vDesc)",   "Frete (vFrete)", "Seguro (vSeg)",
    "Outras (vOutro)", "Base ICMS (vBC)",  "ICMS (vICMS)",       "ICMS ST (vST)",  "IPI (vIPI)",
    "PIS (vPIS)",      "COFINS (vCOFINS)", "Tributos (vTotTrib)"};

// An absent value becomes an empty cell, not a label such as "(sem data)" as in the text report,
// so the sheet holds data only.
XlsxCell text_or_empty(const std::optional<std::string>& value) {
    return value ? XlsxCell(std::string_view(*value)) : XlsxCell();
}

const char* group_status(bool cancelled) {
    return cancelled ? "Canceladas" : "Autorizadas";
}

// Expects cells to hold the seven leading values and appends the sums to that same vector. The
// caller must therefore assign it afresh for each row, or the sums of the previous row would stay
// in it.
void add_summary_row(XlsxSheet& sheet, std::vector<XlsxCell>& cells, const ReportTotals& sums,
                     bool total) {
    for (Cents value : sums) {
        cells.emplace_back(XlsxMoney{value});
    }
    if (total) {
        sheet.add_total_row(cells);
    } else {
        sheet.add_row(cells);
    }
}

}  // namespace

// Built once, on the first call, and returned by reference, which stays valid while the program
// runs. The seven leading columns are followed by one money column per entry of kTotalHeadings, so
// that array must keep the order of the values in ReportTotals, or sums would appear under the
// wrong heading.
const std::vector<XlsxColumn>& report_summary_columns() {
    static const std::vector<XlsxColumn> columns = [] {
        std::vector<XlsxColumn> c = {{"Emitente", XlsxType::text}, {"Nome", XlsxType::text},
                                     {"Modelo", XlsxType::text},   {"Série", XlsxType::text},
                                     {"Mês", XlsxType::text},      {"Situação", XlsxType::text},
                                     {"Notas", XlsxType::integer}};
        for (const char* heading : kTotalHeadings) {
            c.push_back({heading, XlsxType::money});
        }
        return c;
    }();
    return columns;
}

const std::vector<XlsxColumn>& report_cfop_columns() {
    static const std::vector<XlsxColumn> columns = {{"Emitente", XlsxType::text},
                                                    {"Modelo", XlsxType::text},
                                                    {"CFOP", XlsxType::text},
                                                    {"Itens", XlsxType::integer},
                                                    {"Produtos (vProd)", XlsxType::money},
                                                    {"Desconto (vDesc)", XlsxType::money},
                                                    {"Base ICMS (vBC)", XlsxType::money},
                                                    {"ICMS (vICMS)", XlsxType::money}};
    return columns;
}

const std::vector<XlsxColumn>& report_payment_columns() {
    static const std::vector<XlsxColumn> columns = {{"Código (tPag)", XlsxType::text},
                                                    {"Forma de pagamento", XlsxType::text},
                                                    {"Pagamentos", XlsxType::integer},
                                                    {"Valor (vPag)", XlsxType::money}};
    return columns;
}

const std::vector<XlsxColumn>& report_notes_columns() {
    // Key, series and number are text columns, so their digits stay as written: a spreadsheet
    // number drops leading zeros and keeps only about 15 significant digits, too few for a long
    // key.
    static const std::vector<XlsxColumn> columns = {
        {"Chave", XlsxType::text},    {"Emitente", XlsxType::text},
        {"Modelo", XlsxType::text},   {"Série", XlsxType::text},
        {"Número", XlsxType::text},   {"Emissão", XlsxType::date},
        {"Situação", XlsxType::text}, {"Valor (vNF)", XlsxType::money},
        {"Arquivo", XlsxType::text}};
    return columns;
}

void write_report_xlsx(const ReportResult& r, const fs::path& file) {
    XlsxWriter writer(file);
    std::vector<XlsxCell> cells;
    // Room for a full summary row, leading cells and sums together, so the vector can be reused
    // from row to row without growing.
    cells.reserve(report_summary_columns().size());

    XlsxSheet& summary = writer.add_sheet(kReportSummarySheet, report_summary_columns());
    for (const auto& s : r.summary) {
        // assign drops the previous row, sums included, before add_summary_row appends the new
        // ones.
        cells.assign({std::string_view(s.issuer), std::string_view(s.name),
                      std::string_view(s.model), text_or_empty(s.serie), text_or_empty(s.month),
                      std::string_view(group_status(s.cancelled)), s.count});
        add_summary_row(summary, cells, s.sums, false);
    }
    for (const bool cancelled : {false, true}) {
        const ReportTotalLine& line = cancelled ? r.cancelled_total : r.authorized_total;
        // The four empty cells stand for name, model, series and month, which keeps the group,
        // count and sums under their headings.
        cells.assign({std::string_view("Total"),
                      {},
                      {},
                      {},
                      {},
                      std::string_view(group_status(cancelled)),
                      line.count});
        add_summary_row(summary, cells, line.sums, true);
    }

    XlsxSheet& by_cfop = writer.add_sheet(kReportCfopSheet, report_cfop_columns());
    for (const auto& c : r.by_cfop) {
        // Issuer and CFOP go in as they are, so an empty one stays empty here where the text
        // report shows a label.
        by_cfop.add_row({std::string_view(c.issuer), std::string_view(c.model),
                         std::string_view(c.cfop), c.items, XlsxMoney{c.vprod}, XlsxMoney{c.vdesc},
                         XlsxMoney{c.vbc}, XlsxMoney{c.vicms}});
    }

    XlsxSheet& by_payment = writer.add_sheet(kReportPaymentSheet, report_payment_columns());
    for (const auto& p : r.by_payment) {
        by_payment.add_row(
            {std::string_view(p.tpag), std::string_view(p.name), p.count, XlsxMoney{p.vpag}});
    }

    XlsxSheet& notes = writer.add_sheet(kReportNotesSheet, report_notes_columns());
    std::string path;
    for (const auto& n : r.notes) {
        // string() returns a temporary, and the cell is made from a view. Keeping the text in path
        // makes it outlive the add_row call that reads it.
        path = n.path.string();
        // A real date cell rather than text, built from year, month and day; a note without a date
        // gets an empty cell.
        const XlsxCell date =
            n.date ? XlsxCell(XlsxDate{n.date->year, n.date->month, n.date->day}) : XlsxCell();
        notes.add_row({text_or_empty(n.key), std::string_view(n.issuer), std::string_view(n.model),
                       text_or_empty(n.serie), text_or_empty(n.number), date,
                       std::string_view(note_status_label(n.status)), XlsxMoney{n.vnf},
                       std::string_view(path)});
    }
    // Comes after the last row of the last sheet. An exception thrown earlier skips it, so a
    // partly written workbook does not replace the file.
    writer.finish();
}

}  // namespace conferexml
