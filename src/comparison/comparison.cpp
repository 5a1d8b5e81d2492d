/*
 * Compares the note numbers found in a folder's XML files with those in a column of a sheet. Each
 * side is trimmed and gathered into a sorted set of strings, and two set differences then give
 * what is missing on either side. The folder is read first and the sheet second, with progress
 * reported between the stages. One bad note is logged and skipped, a bad sheet is returned as an
 * error in the result, and a failure to read the folder is thrown to the caller.
 */
#include "comparison/comparison.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

#include "notes/discovery.hpp"
#include "notes/note_scanner.hpp"
#include "notes/ordered_scan.hpp"
#include "sys/failure.hpp"
#include "sys/format.hpp"
#include "sys/log.hpp"

namespace conferexml {
namespace {

// Length of the white space character at the start of `s`, 0 when none.
size_t space_at(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(s[0]);
    // The one-byte spaces: the blank, tab to carriage return, and the separators 0x1c to 0x1f.
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f)) {
        return 1;
    }
    // UTF-8 encodings of the Unicode spaces.
    static const std::string_view kSpaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto sp : kSpaces) {
        if (s.substr(0, sp.size()) == sp) {
            return sp.size();
        }
    }
    return 0;
}

// Length of the white space character that ends `s`, 0 when none. It tries tails of one to three
// bytes, three being the longest encoding in the table, and takes one that is a space from end to
// end. For "12" followed by C2 A0, the tail A0 does not match, C2 A0 does, and the result is 2.
size_t space_before(std::string_view s) {
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        const std::string_view tail = s.substr(s.size() - len);
        if (space_at(tail) == len) {
            return len;
        }
    }
    return 0;
}

constexpr size_t kRowsPerHeartbeat = 256;

// Elements of `a` that are not in `b`. std::set_difference needs sorted input, which the sets
// supply. The order is that of strings, so "10" comes before "9".
std::vector<std::string> difference(const std::set<std::string>& a,
                                    const std::set<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

}  // namespace

// Strips whole characters from both ends, so a multi-byte space is not cut in half. Spaces inside
// the text stay, and a text made of spaces becomes empty.
std::string trim_text(std::string_view text) {
    while (size_t n = space_at(text)) {
        text.remove_prefix(n);
    }
    while (size_t n = space_before(text)) {
        text.remove_suffix(n);
    }
    return std::string(text);
}

std::string cell_to_text(const CellValue& cell) {
    switch (cell.kind) {
        case CellValue::Kind::Integer:
            return format_integer(cell.integer);
        case CellValue::Kind::Number:
            return format_shortest_fractional(cell.number);
        case CellValue::Kind::Text:
        case CellValue::Kind::Boolean:
        case CellValue::Kind::Error:
        case CellValue::Kind::Date:
            return cell.text;
    }
    // Reached if kind holds none of the values above; the switch has no default, so the compiler
    // can warn about a new one.
    return cell.text;
}

// Reads the folder itself, without its subfolders. The results are sets, so a number found in two
// files appears once.
FolderNumbers get_nnf_from_xml(const fs::path& directory, const std::function<void()>& heartbeat,
                               OrderedPoolOptions options) {
    FolderNumbers out;
    DiscoveryReport left_out;
    const auto files = discover_note_files(directory, DiscoveryMode::folder_only, left_out);
    out.other_case_files = left_out.other_case_files;
    // An on_wait set by the caller is kept. Otherwise the heartbeat also runs during waits, not
    // just once per note.
    if (heartbeat && !options.on_wait) {
        options.on_wait = heartbeat;
    }
    scan_notes_in_order(
        files, ScanProfile::numbers,
        [&](size_t i, ScannedNote&& scan) {
            // This callback writes to `out` without a lock, so it relies on notes being delivered
            // one at a time.
            if (heartbeat) {
                heartbeat();
            }
            try {
                scan.replay([&](NoteElement element, std::optional<std::string_view> text) {
                    if (element == NoteElement::serie) {
                        // A series element without text is recorded as a default Serie, whereas a
                        // number without text is an error.
                        out.series.insert(text ? Serie(std::string(*text)) : Serie());
                        return;
                    }
                    if (!text) {
                        // Caught just below, which ends this note alone. Values it had already
                        // added to the sets remain.
                        throw Failure("elemento nNF sem valor");
                    }
                    out.numbers.insert(trim_text(*text));
                });
            } catch (const std::exception& e) {
                log_line("Erro ao processar " + files[i].string() + ": " + e.what());
            }
        },
        std::move(options));
    return out;
}

ComparisonResult compare_xml_with_sheet(const fs::path& directory, const fs::path& sheet_path,
                                        const ComparisonProgress& progress_callback,
                                        const std::function<void()>& heartbeat) {
    auto report = [&](double value, const std::string& text) {
        if (progress_callback) {
            progress_callback(value, text);
        }
    };
    // Outside the try block, so a folder that cannot be read throws out of this function instead
    // of filling result.error.
    FolderNumbers notes = get_nnf_from_xml(directory, heartbeat);
    report(50, "Lendo Planilha...");

    ComparisonResult result;
    result.other_case_files = notes.other_case_files;
    std::set<std::string> sheet_numbers;
    try {
        // Counted from 1, so the default 2 is column B. With the header "Data", "Serie", "Numero",
        // the match at i = 2 sets it to 3, and rows are then read at index 2. The match is exact,
        // and the first one wins.
        size_t numero_col_index = 2;
        size_t rows_read = 0;
        read_active_sheet(
            sheet_path,
            [&](const Row& header) {
                for (size_t i = 0; i < header.size(); ++i) {
                    const auto& cell = header[i];
                    if (cell && cell->kind == CellValue::Kind::Text && cell->text == "Numero") {
                        numero_col_index = i + 1;
                        break;
                    }
                }
            },
            [&](const Row& row) {
                // With a heartbeat given, it fires at rows 256, 512 and so on, which keeps its
                // cost low on long sheets.
                if (heartbeat && ++rows_read % kRowsPerHeartbeat == 0) {
                    heartbeat();
                }
                // Rows that end before the column, or have no cell there, add nothing.
                if (row.size() < numero_col_index || !row[numero_col_index - 1]) {
                    return;
                }
                sheet_numbers.insert(trim_text(cell_to_text(*row[numero_col_index - 1])));
            });
    } catch (const std::exception& e) {
        // The lists and series are still empty here, so callers must test error before reading
        // them as agreement.
        result.error = std::string("Erro ao ler a planilha: ") + e.what();
        return result;
    }

    report(95, "Comparando...");
    // With 1, 2, 3 in the XMLs and 2, 3, 4 in the sheet, missing_in_sheet gets 1 and
    // missing_in_xml gets 4.
    result.missing_in_sheet = difference(notes.numbers, sheet_numbers);
    result.missing_in_xml = difference(sheet_numbers, notes.numbers);
    result.series = std::move(notes.series);
    report(100, "Concluído!");
    return result;
}

// Puts the separator before each element but the first, so an empty list gives an empty string and
// "1", "2" gives "1, 2".
std::string join_numbers(const std::vector<std::string>& numbers) {
    std::string out;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += numbers[i];
    }
    return out;
}

}  // namespace conferexml
