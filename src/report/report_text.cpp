/*
 * Turns the rows of a ReportResult into cells of display text, each with the number behind it
 * where the column counts or holds money, and joins cells with column headings into the plain text
 * report. The builders list their cells by position, so their order has to match the column list
 * of the same table in report_xlsx.cpp. report_text passes each builder to add_table, and the
 * window hands the ones it needs to its own table code, so both show the same values. No state is
 * kept between calls.
 */
#include "report/report_text.hpp"

#include "report/report_xlsx.hpp"
#include "sys/format.hpp"

namespace conferexml {
namespace {

ReportCell text_cell(std::string text) {
    return {std::move(text), std::nullopt};
}

// The text is for reading and the raw count for sorting: compared as text, "10" would come before
// "9".
ReportCell count_cell(long long count) {
    return {format_integer(count), count};
}

ReportCell money_cell(Cents cents) {
    return {format_cents(cents), cents};
}

// Only an absent value gets the label. A string that is present but empty stays empty, and
// row_line then leaves that cell out.
ReportCell optional_cell(const std::optional<std::string>& value, const char* missing) {
    return text_cell(value ? *value : missing);
}

std::string issuer_label(const std::string& issuer) {
    return issuer.empty() ? kNoIssuerLabel : issuer;
}

// Appends in the array's order, so the cells already there must fill exactly the columns before
// the totals, seven in the summary table.
void add_totals(ReportCells& cells, const ReportTotals& sums) {
    for (Cents value : sums) {
        cells.push_back(money_cell(value));
    }
}

// "  Heading: value; Heading: value" for one row; empty cells say nothing.
std::string row_line(const std::vector<XlsxColumn>& columns, const ReportCells& cells) {
    std::string out;
    // Stops at the shorter list, so a cell without a heading is dropped instead of reading past
    // the columns.
    for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
        if (!cells[i].text.empty()) {
            // out is empty until the first cell is written, so the indent goes there even when
            // leading cells were skipped, and "; " goes before each later one.
            out += (out.empty() ? "  " : "; ") + columns[i].heading + ": " + cells[i].text;
        }
    }
    return out + "\n";
}

// Row is deduced from both the rows and the builder, so a builder meant for another table's rows
// does not compile.
template <class Row>
void add_table(std::string& out, const char* title, const std::vector<XlsxColumn>& columns,
               const std::vector<Row>& rows, ReportCells (*cells_of)(const Row&)) {
    out += std::string(title) + ": " + format_integer(static_cast<long long>(rows.size())) + "\n";
    if (rows.empty()) {
        out += "  Nenhuma\n";
    }
    for (const Row& row : rows) {
        out += row_line(columns, cells_of(row));
    }
}

}  // namespace

const char* report_group_label(bool cancelled) {
    return cancelled ? "Canceladas" : "Autorizadas";
}

ReportCells report_summary_cells(const ReportSummaryRow& row) {
    ReportCells cells = {text_cell(issuer_label(row.issuer)),
                         text_cell(row.name),
                         text_cell(row.model),
                         text_cell(serie_label(row.serie)),
                         optional_cell(row.month, kNoDateLabel),
                         text_cell(report_group_label(row.cancelled)),
                         count_cell(row.count)};
    add_totals(cells, row.sums);
    return cells;
}

// The blank cells hold the places of name, model, series and month, so that the group, count and
// sums land under the same headings as in a summary row. In the text report they vanish, and the
// line starts "  Emitente: Total; Situação: Autorizadas; Notas: ".
ReportCells report_total_cells(const ReportTotalLine& line, bool cancelled) {
    ReportCells cells = {text_cell("Total"),    text_cell(""),
                         text_cell(""),         text_cell(""),
                         text_cell(""),         text_cell(report_group_label(cancelled)),
                         count_cell(line.count)};
    add_totals(cells, line.sums);
    return cells;
}

ReportCells report_cfop_cells(const ReportCfopRow& row) {
    return {text_cell(issuer_label(row.issuer)),
            text_cell(row.model),
            text_cell(row.cfop.empty() ? "(sem CFOP)" : row.cfop),
            count_cell(row.items),
            money_cell(row.vprod),
            money_cell(row.vdesc),
            money_cell(row.vbc),
            money_cell(row.vicms)};
}

ReportCells report_payment_cells(const ReportPaymentRow& row) {
    return {text_cell(row.tpag), text_cell(row.name), count_cell(row.count), money_cell(row.vpag)};
}

ReportCells report_note_cells(const ReportNoteRow& row) {
    return {optional_cell(row.key, "(sem chave)"),
            text_cell(issuer_label(row.issuer)),
            text_cell(row.model),
            text_cell(serie_label(row.serie)),
            optional_cell(row.number, "(sem número)"),
            text_cell(row.date ? date_text(*row.date) : kNoDateLabel),
            text_cell(note_status_label(row.status)),
            money_cell(row.vnf),
            text_cell(row.path.string())};
}

std::string report_counts_line(const ReportResult& r) {
    return "Notas lidas: " + format_integer(static_cast<long long>(r.notes.size())) +
           "; arquivos ou pastas com erro: " +
           format_integer(static_cast<long long>(r.failed.size()));
}

std::string report_text(const ReportResult& r) {
    std::string out;
    add_table(out, kReportSummarySheet, report_summary_columns(), r.summary, &report_summary_cells);
    // The totals follow the summary rows directly, authorised first, and are not part of the row
    // count in the table's title.
    for (const bool cancelled : {false, true}) {
        const ReportTotalLine& line = cancelled ? r.cancelled_total : r.authorized_total;
        out += row_line(report_summary_columns(), report_total_cells(line, cancelled));
    }
    add_table(out, kReportCfopSheet, report_cfop_columns(), r.by_cfop, &report_cfop_cells);
    add_table(out, kReportPaymentSheet, report_payment_columns(), r.by_payment,
              &report_payment_cells);
    add_table(out, kReportNotesSheet, report_notes_columns(), r.notes, &report_note_cells);
    out += "Arquivos com erro: " + format_integer(static_cast<long long>(r.failed.size())) + "\n";
    if (r.failed.empty()) {
        out += "  Nenhum\n";
    }
    for (const auto& f : r.failed) {
        out += "  " + f.path.string() + ": " + f.error + "\n";
    }
    return out;
}

}  // namespace conferexml
