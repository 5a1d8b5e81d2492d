/*
 * Turns an audit result into text for people: table cells, titled sections, a plain report and a
 * CSV file. The plain report is put together from the cells and the sections, while the CSV goes
 * through the result itself to give rows that can be sorted and filtered. The two share the
 * helpers for series, numbers and ranges. The result is only read, and only write_audit_csv
 * touches the disk: it writes a temporary file, syncs and closes it, then renames it into place.
 */
#include "audit/audit_report.hpp"

#include <cerrno>
#include <cstdio>

#include "audit/integrity_report.hpp"
#include "notes/issuer_text.hpp"
#include "sys/failure.hpp"
#include "sys/format.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"

namespace conferexml {
namespace {

std::string issuer_label(const std::string& issuer) {
    return issuer.empty() ? "(sem emitente)" : issuer;
}

std::string numbers_text(const std::vector<long long>& numbers) {
    std::string out;
    for (long long n : numbers) {
        if (!out.empty()) {
            out += ", ";
        }
        out += format_integer(n);
    }
    return out;
}

// Both ends belong to the range: from 101 to 109 gives "101-109", and from 250 to 250 gives just
// "250".
std::string range_text(const NumberRange& r) {
    return r.from == r.to ? format_integer(r.from)
                          : format_integer(r.from) + "-" + format_integer(r.to);
}

std::string sequence_label(const std::string& issuer, const std::string& model,
                           const Serie& serie) {
    return "Emitente " + issuer_label(issuer) + ", modelo " + model + ", série " +
           serie_label(serie);
}

std::vector<AuditItem> path_items(const std::vector<AuditNote>& notes) {
    std::vector<AuditItem> items;
    for (const auto& n : notes) {
        items.push_back({n.path.string(), {}});
    }
    return items;
}

// A field as spreadsheet programs read it: quoted when it holds the separator,
// a quote or a line break, and never taken for a formula.
std::string csv_field(const std::string& value) {
    // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =A1;B
    // becomes "'=A1;B". It makes a spreadsheet take the field as text, and a plain value such as
    // -5 gets it too.
    std::string v = value;
    if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' ||
                       v[0] == '\r')) {
        v.insert(v.begin(), '\'');
    }
    if (v.find_first_of(";\"\r\n") == std::string::npos) {
        return v;
    }
    // Quotes inside the value are doubled: a;"b" becomes "a;""b""".
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

// An empty field still gets its separator, so a, nothing, b gives a;;b and later values stay in
// their columns. Callers must pass as many fields as the heading row has.
void csv_row(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += ';';
        }
        out += csv_field(fields[i]);
    }
    out += "\r\n";
}

// Fills the six columns of audit_csv's heading. The path takes the fifth, so a note's number,
// where it is wanted, has to go in the detail.
void csv_note_row(std::string& out, const char* kind, const AuditNote& n,
                  const std::string& detail) {
    const std::string issuer = punctuated_issuer(n.issuer);
    csv_row(out, {kind, issuer, n.model, serie_label(n.serie), n.path.string(), detail});
}

}  // namespace

const std::vector<std::string>& audit_sequence_headings() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> headings = {
        "Emitente", "Modelo", "Série", "Primeira", "Última", "Notas", "Quebras", "Inutilizadas"};
    return headings;
}

// audit_text_report uses a cell's index to find its heading, so a cell added, removed or moved
// here needs the same change in audit_sequence_headings.
std::vector<std::string> audit_sequence_cells(const AuditSequence& s) {
    return {issuer_label(s.issuer), s.model,
            serie_label(s.serie),   format_integer(s.first),
            format_integer(s.last), format_integer(s.notes),
            format_ranges(s.gaps),  format_ranges(s.voided)};
}

std::string format_ranges(const std::vector<NumberRange>& ranges) {
    if (ranges.empty()) {
        return "Nenhuma";
    }
    std::string out;
    for (const auto& r : ranges) {
        if (!out.empty()) {
            out += ", ";
        }
        out += range_text(r);
    }
    return out;
}

std::vector<AuditSection> audit_sections(const AuditResult& r) {
    std::vector<AuditSection> sections;

    AuditSection repeated{"Números repetidos com chaves diferentes", 0, {}};
    for (const auto& s : r.sequences) {
        if (!s.repeated_numbers.empty()) {
            // Counts numbers, not lines: a sequence with three repeated numbers adds 3 to the
            // count but only one item.
            repeated.count += static_cast<long long>(s.repeated_numbers.size());
            AuditItem item{sequence_label(s.issuer, s.model, s.serie) + ": " +
                               numbers_text(s.repeated_numbers),
                           {}};
            // Each number's files, so the user can open them side by side.
            for (size_t i = 0; i < s.repeated_numbers.size(); ++i) {
                // files_of_repeated takes the position in repeated_numbers, not the number itself.
                for (const auto& file : s.files_of_repeated(i)) {
                    item.details.push_back(format_integer(s.repeated_numbers[i]) + ": " +
                                           file.string());
                }
            }
            repeated.items.push_back(std::move(item));
        }
    }
    sections.push_back(std::move(repeated));

    // One item per note, so count and items agree here. Sections appear in the order of these
    // calls and pushes, and an empty list still gets its section.
    auto add_paths = [&](const char* title, const std::vector<AuditNote>& notes) {
        sections.push_back({title, static_cast<long long>(notes.size()), path_items(notes)});
    };
    add_paths("Canceladas fora de uma pasta Canceladas", r.cancelled_not_separated);
    add_paths("Em pasta Canceladas sem cancelamento registrado", r.separated_without_event);

    AuditSection unauthorised{
        "Não autorizadas", static_cast<long long>(r.not_authorized.size()), {}};
    // An absent cstat is shown as a missing protocol; otherwise the line ends with the code, as in
    // "(cStat 302)".
    for (const auto& n : r.not_authorized) {
        unauthorised.items.push_back(
            {n.note.path.string() + (n.cstat ? " (cStat " + *n.cstat + ")" : " (sem protocolo)"),
             {}});
    }
    sections.push_back(std::move(unauthorised));

    add_paths("Ambiente de homologação (tpAmb 2)", r.test_environment);

    // Counts keys, not files: one key found in three files counts as 1 and lists three paths under
    // it. The CSV gives the same case three rows.
    AuditSection duplicates{
        "Arquivos duplicados", static_cast<long long>(r.duplicate_files.size()), {}};
    for (const auto& d : r.duplicate_files) {
        AuditItem item{"Chave " + d.key, {}};
        for (const auto& n : d.notes) {
            item.details.push_back(n.path.string());
        }
        duplicates.items.push_back(std::move(item));
    }
    sections.push_back(std::move(duplicates));

    AuditSection failed{"Arquivos com erro", static_cast<long long>(r.failed.size()), {}};
    for (const auto& f : r.failed) {
        failed.items.push_back({f.path.string() + ": " + f.error, {}});
    }
    sections.push_back(std::move(failed));
    return sections;
}

std::string audit_text_report(const AuditResult& r) {
    std::string out =
        "Sequências de numeração: " + format_integer(static_cast<long long>(r.sequences.size())) +
        "\n";
    const auto& headings = audit_sequence_headings();
    for (const auto& s : r.sequences) {
        const auto cells = audit_sequence_cells(s);
        // This space and the one before the first cell make the two-space indent; later cells are
        // joined by "; ".
        out += " ";
        for (size_t i = 0; i < cells.size(); ++i) {
            out += (i == 0 ? " " : "; ") + headings[i] + ": " + cells[i];
        }
        out += "\n";
    }
    // The loop keeps the returned vector alive until it ends, so the references to sections and
    // items remain valid.
    for (const auto& section : audit_sections(r)) {
        out += section.title + ": " + format_integer(section.count) + "\n";
        if (section.items.empty()) {
            out += "  " + std::string(kNothingFound) + "\n";
        }
        for (const auto& item : section.items) {
            out += "  " + item.text + "\n";
            for (const auto& detail : item.details) {
                out += "    " + detail + "\n";
            }
        }
    }
    // audit_sections does not include the integrity findings, so they are added here as the last
    // part.
    out += integrity_text_report(r);
    return out;
}

std::string audit_csv(const AuditResult& r) {
    // UTF-8's byte-order mark, by which spreadsheet programs recognise the encoding and show
    // accents correctly. It has to be the very first thing in the file.
    std::string out = "\xEF\xBB\xBF";
    csv_row(out, {"Tipo", "Emitente", "Modelo", "Série", "Números ou arquivo", "Detalhe"});
    for (const auto& s : r.sequences) {
        const std::string serie = serie_label(s.serie);
        const std::string issuer = punctuated_issuer(s.issuer);
        // A gap is one row however many numbers it spans. As both ends are missing numbers, 101 to
        // 109 is reported as 109 - 101 + 1 = 9.
        for (const auto& g : s.gaps) {
            csv_row(out, {"Quebra de numeração", issuer, s.model, serie, range_text(g),
                          format_integer(g.to - g.from + 1) + " número(s) sem nota"});
        }
        // One row per file of a repeated number.
        for (size_t i = 0; i < s.repeated_numbers.size(); ++i) {
            for (const auto& file : s.files_of_repeated(i)) {
                csv_row(out, {"Número repetido", issuer, s.model, serie,
                              format_integer(s.repeated_numbers[i]),
                              "em arquivos com chaves diferentes: " + file.string()});
            }
        }
        for (const auto& v : s.voided) {
            csv_row(out, {"Inutilizada", issuer, s.model, serie, range_text(v),
                          "inutilização registrada"});
        }
    }
    for (const auto& n : r.cancelled_not_separated) {
        csv_note_row(out, "Cancelada fora da pasta Canceladas", n,
                     "nota " + format_integer(n.number));
    }
    for (const auto& n : r.separated_without_event) {
        csv_note_row(out, "Em Canceladas sem cancelamento", n, "nota " + format_integer(n.number));
    }
    for (const auto& n : r.not_authorized) {
        csv_note_row(out, "Não autorizada", n.note,
                     n.cstat ? "cStat " + *n.cstat : std::string("sem protocolo"));
    }
    for (const auto& n : r.test_environment) {
        csv_note_row(out, "Ambiente de homologação", n, "tpAmb 2");
    }
    for (const auto& d : r.duplicate_files) {
        for (const auto& n : d.notes) {
            csv_note_row(out, "Arquivo duplicado", n, "chave " + d.key);
        }
    }
    for (const auto& f : r.failed) {
        // A file that failed has no issuer, model or series to show; the blanks keep its path in
        // the fifth column.
        csv_row(out, {"Arquivo com erro", "", "", "", f.path.string(), f.error});
    }
    for (const auto& finding : r.integrity) {
        const std::string detail = integrity_detail_text(finding.result);
        if (finding.result.document == SignedDocument::event) {
            // An event names no series of its own.
            csv_row(out, {"Integridade", "", "", "", finding.file.path.string(), detail});
        } else {
            csv_note_row(out, "Integridade", finding.file, detail);
        }
    }
    return out;
}

void write_audit_csv(const AuditResult& result, const fs::path& file) {
    const std::string content = audit_csv(result);
    // A bare file name has an empty parent path, which would not name a folder, so "." is used.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // For report.csv the template is .report.csv.XXXXXX. It shares the target's folder because a
    // rename cannot cross file systems. The string is not const, since the name actually created
    // is the one to remove or rename later.
    std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    UniqueFd fd = create_unique_file(temp);
    if (!fd) {
        throw Failure("não foi possível criar o arquivo em " + folder.string() + ": " +
                      os_error_text(errno));
    }
    // Closes the file, removes it and then throws, so it never returns to its caller. The error
    // arrives as a value because the clean-up could change errno before the message is built.
    auto fail = [&](const std::string& what, int error) {
        fd.reset();
        remove_file(temp);
        throw Failure(what + " " + file.string() + ": " + os_error_text(error));
    };
    if (const int error = write_all(fd.get(), content.data(), content.size())) {
        fail("não foi possível gravar", error);
    }
    // The temporary file is private; a saved report is an ordinary file.
    set_permissions(fd.get(), 0644);
    // Synced before the rename, or a crash soon after could leave the final name on a file whose
    // data never reached the disk.
    if (const int error = sync_file(fd.get())) {
        fail("não foi possível gravar", error);
    }
    // Some file systems report a failed write only at close, so this result also has to be known
    // before the rename.
    if (const int error = fd.close_checked()) {
        remove_file(temp);
        throw Failure("não foi possível gravar " + file.string() + ": " + os_error_text(error));
    }
    // Up to here `file` has not been touched, so a failure in the steps above leaves an earlier
    // report as it was.
    if (const int error = rename_file(temp, file)) {
        remove_file(temp);
        throw Failure("não foi possível salvar " + file.string() + ": " + os_error_text(error));
    }
}

}  // namespace conferexml
