/*
 * Writes an audit result as a workbook, taking the sheet names from kAuditXlsxSheets by index, in
 * order. Each sheet is added and filled before the next one. Most text cells only point at
 * strings: fields of the result, or local buffers that are refilled for every row. A row must
 * therefore be handed to add_row before the next row is formatted. finish() comes last and
 * completes the file.
 */
#include "audit/audit_xlsx.hpp"

#include <string>
#include <vector>

#include "audit/audit_report.hpp"
#include "audit/integrity_report.hpp"
#include "sys/format.hpp"
#include "xlsx/xlsx_writer.hpp"

namespace conferexml {
namespace {

// Issuer, model and series open every sheet of a sequence's findings.
std::vector<XlsxColumn> sequence_columns(std::initializer_list<XlsxColumn> more) {
    // The rows must supply issuer, model and series in this order before the cells for the columns
    // in `more`, because cells meet headings by position only.
    std::vector<XlsxColumn> columns = {
        {"Emitente", XlsxType::text}, {"Modelo", XlsxType::text}, {"Série", XlsxType::text}};
    columns.insert(columns.end(), more.begin(), more.end());
    return columns;
}

// Key, issuer, model, series and number open every sheet of notes.
std::vector<XlsxColumn> note_columns(std::initializer_list<XlsxColumn> more = {}) {
    // The file path is the sixth common column. NoteTexts::cells fills these six in the same
    // order, and extra columns go after them, so a caller appends its own cell at the end of the
    // row.
    std::vector<XlsxColumn> columns = {{"Chave", XlsxType::text},  {"Emitente", XlsxType::text},
                                       {"Modelo", XlsxType::text}, {"Série", XlsxType::text},
                                       {"Número", XlsxType::text}, {"Arquivo", XlsxType::text}};
    columns.insert(columns.end(), more.begin(), more.end());
    return columns;
}

// A missing value becomes an empty cell. A present one is pointed at, not copied, so the argument
// has to outlive the writing of the row.
XlsxCell optional_text(const std::optional<std::string>& value) {
    return value ? XlsxCell(std::string_view(*value)) : XlsxCell();
}

// The texts a row points into live here until the row is written.
struct NoteTexts {
    std::string number;
    std::string path;

    // Overwrites `number` and `path`, so the cells of an earlier call must be written before this
    // is called again. Issuer, model, key and series point into the note itself, which must live
    // as long as the row.
    std::vector<XlsxCell> cells(const AuditNote& n) {
        number = format_integer(n.number);
        path = n.path.string();
        return {optional_text(n.key),   std::string_view(n.issuer), std::string_view(n.model),
                optional_text(n.serie), std::string_view(number),   std::string_view(path)};
    }
};

void add_notes(XlsxWriter& writer, const char* sheet_name, const std::vector<AuditNote>& notes) {
    XlsxSheet& sheet = writer.add_sheet(sheet_name, note_columns());
    NoteTexts texts;
    for (const auto& n : notes) {
        sheet.add_row(texts.cells(n));
    }
}

}  // namespace

void write_audit_xlsx(const AuditResult& r, const fs::path& file) {
    XlsxWriter writer(file);
    const auto& names = kAuditXlsxSheets;
    // Buffers for the formatted texts. They stand outside the loops so that they still exist when
    // add_row reads the cells that point at them.
    std::string first, last, gaps, voided, from, to;

    XlsxSheet& sequences =
        writer.add_sheet(names[0], sequence_columns({{"Primeira", XlsxType::text},
                                                     {"Última", XlsxType::text},
                                                     {"Notas", XlsxType::integer},
                                                     {"Quebras", XlsxType::text},
                                                     {"Inutilizadas", XlsxType::text}}));
    for (const auto& s : r.sequences) {
        first = format_integer(s.first);
        last = format_integer(s.last);
        gaps = format_ranges(s.gaps);
        voided = format_ranges(s.voided);
        // The numbers at both ends go in as formatted text, while the count of notes stays a
        // number, as the column types above declare.
        sequences.add_row({std::string_view(s.issuer), std::string_view(s.model),
                           optional_text(s.serie), std::string_view(first), std::string_view(last),
                           s.notes, std::string_view(gaps), std::string_view(voided)});
    }

    // Ranges of numbers: a gap says how many numbers it leaves without a note.
    auto add_ranges = [&](const char* sheet_name, bool with_count,
                          const std::vector<NumberRange> AuditSequence::*ranges) {
        std::vector<XlsxColumn> columns =
            sequence_columns({{"De", XlsxType::text}, {"Até", XlsxType::text}});
        // The same flag decides the heading here and the cell below; the two must agree or the row
        // would not match its columns.
        if (with_count) {
            columns.push_back({"Números sem nota", XlsxType::integer});
        }
        XlsxSheet& sheet = writer.add_sheet(sheet_name, std::move(columns));
        for (const auto& s : r.sequences) {
            // `ranges` is a pointer to a member, so this one loop serves both the gaps and the
            // voided ranges of a sequence.
            for (const auto& range : s.*ranges) {
                from = format_integer(range.from);
                to = format_integer(range.to);
                std::vector<XlsxCell> cells = {std::string_view(s.issuer),
                                               std::string_view(s.model), optional_text(s.serie),
                                               std::string_view(from), std::string_view(to)};
                if (with_count) {
                    // Both ends belong to the range: a gap from 5 to 8 counts 8 - 5 + 1 = 4
                    // numbers, and a gap of one number counts 1.
                    cells.emplace_back(range.to - range.from + 1);
                }
                sheet.add_row(cells);
            }
        }
    };
    add_ranges(names[1], true, &AuditSequence::gaps);

    // One row per file of a repeated number.
    XlsxSheet& repeated = writer.add_sheet(
        names[2], sequence_columns({{"Número", XlsxType::text}, {"Arquivo", XlsxType::text}}));
    std::string file_text;
    for (const auto& s : r.sequences) {
        // Looped by index because files_of_repeated takes the position in repeated_numbers, not
        // the repeated number itself.
        for (size_t i = 0; i < s.repeated_numbers.size(); ++i) {
            from = format_integer(s.repeated_numbers[i]);
            // This `file` is one of the files carrying the number; inside the loop it hides the
            // parameter that names the workbook.
            for (const auto& file : s.files_of_repeated(i)) {
                file_text = file.string();
                repeated.add_row({std::string_view(s.issuer), std::string_view(s.model),
                                  optional_text(s.serie), std::string_view(from),
                                  std::string_view(file_text)});
            }
        }
    }
    add_ranges(names[3], false, &AuditSequence::voided);

    add_notes(writer, names[4], r.cancelled_not_separated);
    add_notes(writer, names[5], r.separated_without_event);

    XlsxSheet& unauthorised = writer.add_sheet(names[6], note_columns({{"cStat", XlsxType::text}}));
    NoteTexts texts;
    for (const auto& n : r.not_authorized) {
        std::vector<XlsxCell> cells = texts.cells(n.note);
        // The note's six cells come first, so this seventh falls under cStat. A note without a
        // status gets a fixed text instead of an empty cell.
        cells.push_back(n.cstat ? XlsxCell(std::string_view(*n.cstat))
                                : XlsxCell(std::string_view("(sem protocolo)")));
        unauthorised.add_row(cells);
    }

    add_notes(writer, names[7], r.test_environment);

    // One row per file; the key that joins them comes first.
    XlsxSheet& duplicates = writer.add_sheet(names[8], note_columns());
    for (const auto& d : r.duplicate_files) {
        for (const auto& n : d.notes) {
            std::vector<XlsxCell> cells = texts.cells(n);
            // The key cell is replaced by the group's key, so all rows of one group show the same
            // value in the first column.
            cells[0] = std::string_view(d.key);
            duplicates.add_row(cells);
        }
    }

    XlsxSheet& failed =
        writer.add_sheet(names[9], {{"Arquivo", XlsxType::text}, {"Erro", XlsxType::text}});
    std::string path;
    for (const auto& f : r.failed) {
        path = f.path.string();
        failed.add_row({std::string_view(path), std::string_view(f.error)});
    }

    // One row per signed document with a problem; an event has a file and
    // its Id only.
    XlsxSheet& integrity =
        writer.add_sheet(names[10], note_columns({{"Problemas", XlsxType::text}}));
    std::string reasons;
    for (const auto& finding : r.integrity) {
        // The buffer is shared by all findings, so it is emptied first; otherwise a row would
        // repeat the reasons of the rows before it.
        reasons.clear();
        for (const auto& text : integrity_problem_texts(finding.result)) {
            reasons += (reasons.empty() ? "" : "; ") + text;
        }
        std::vector<XlsxCell> cells;
        // An event has no issuer, model, series or number to show. Its six cells are set by hand,
        // with four left empty, so that the path falls under Arquivo and the reasons under
        // Problemas.
        if (finding.result.document == SignedDocument::event) {
            path = finding.file.path.string();
            cells = {std::string_view(finding.result.key),
                     XlsxCell(),
                     XlsxCell(),
                     XlsxCell(),
                     XlsxCell(),
                     std::string_view(path)};
        } else {
            cells = texts.cells(finding.file);
            // The key shown is the one from the integrity result, not the one in the note's own
            // data.
            cells[0] = std::string_view(finding.result.key);
        }
        cells.emplace_back(std::string_view(reasons));
        integrity.add_row(cells);
    }
    // Completes the workbook. An exception thrown by any step above skips this call.
    writer.finish();
}

}  // namespace conferexml
