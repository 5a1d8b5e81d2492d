/*
 * Adds up the vNF values of the note files under a folder, keeping authorized and canceled amounts
 * apart, and turns the result into text lines. sum_vnf_totals finds the files, has them scanned on
 * a pool and replays each scan into one TotalsResult; parse_vnf reads each amount, and the file's
 * folder decides which side it goes to. totals_summary_lines formats that result afterwards, in an
 * order the totals window relies on.
 */
#include "totals/totals.hpp"

#include "sys/format.hpp"

#include <charconv>
#include <string>

#include "notes/discovery.hpp"
#include "notes/note_scanner.hpp"
#include "notes/ordered_scan.hpp"
#include "sys/failure.hpp"
#include "sys/log.hpp"
#include "sys/sys.hpp"
#include "xml/text_limits.hpp"

namespace conferexml {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

double parse_vnf(std::string_view text) {
    std::string s(text);
    // "1234,56" reads as 1234.56. With a thousands mark, "1.234,56" becomes "1.234.56": the number
    // ends at the second point, and the check on res.ptr below refuses the text.
    for (char& c : s) {
        if (c == ',') {
            c = '.';
        }
    }
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && is_space(s[begin])) {
        ++begin;
    }
    while (end > begin && is_space(s[end - 1])) {
        --end;
    }
    const char* first = s.data() + begin;
    const char* last = s.data() + end;
    // from_chars takes no leading "+"; a plain decimal reading does.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') {
        // Only one sign is dropped, and not before "-": "+5" gives 5, while "+", "++5" and "+-5"
        // still reach from_chars with a sign it refuses.
        ++first;
    }
    double value = 0.0;
    auto res = std::from_chars(first, last, value, std::chars_format::general);
    // The whole trimmed text must be used up, so "12abc" fails although 12 was read. Blank text
    // and values out of a double's range fail here too.
    if (first == last || res.ec != std::errc{} || res.ptr != last) {
        throw Failure("valor de vNF inválido: '" + quoted_value(text) + "'");
    }
    return value;
}

bool lies_in_canceladas(const fs::path& file) {
    // Made absolute first, so that a relative path also shows the folders above it. The file's own
    // name is left out: /notas/Canceladas/2024/a.xml matches, a file called Canceladas does not.
    const fs::path folder = absolute_path(file).parent_path();
    for (const auto& part : folder) {
        if (part.string() == "Canceladas") {
            return true;
        }
    }
    return false;
}

TotalsResult sum_vnf_totals(const fs::path& directory,
                            const std::function<void(double)>& progress_callback,
                            const std::function<void()>& heartbeat, OrderedPoolOptions options) {
    TotalsResult result;
    const auto files =
        discover_note_files(directory, DiscoveryMode::whole_tree, result.left_out, {}, heartbeat);
    result.files_found = static_cast<long long>(files.size());
    const double total = static_cast<double>(files.size());
    size_t done = 0;
    // A caller's own on_wait is kept; the heartbeat only fills an empty one.
    if (heartbeat && !options.on_wait) {
        options.on_wait = heartbeat;
    }
    // Files are read ahead on the pool; the values are added here, in file
    // order, so every total is the one a single thread gives.
    scan_notes_in_order(
        files, ScanProfile::totals,
        [&](size_t i, ScannedNote&& scan) {
            const auto& file = files[i];
            const bool canceled = lies_in_canceladas(file);
            try {
                // Amounts go straight into the result as they are replayed, so those read before a
                // failing element of the same file stay in the totals. The counts grow per vNF
                // element.
                scan.replay([&](NoteElement element, std::optional<std::string_view> text) {
                    if (element == NoteElement::serie) {
                        // A serie without text is recorded as a default Serie, whereas a vNF
                        // without text ends the file's replay with a Failure.
                        result.series.insert(text ? Serie(std::string(*text)) : Serie());
                        return;
                    }
                    if (!text) {
                        throw Failure("elemento vNF sem valor");
                    }
                    const double value = parse_vnf(*text);
                    if (canceled) {
                        result.canceled_total_value += value;
                        ++result.canceled_count;
                    } else {
                        result.authorized_total += value;
                        ++result.authorized_count;
                    }
                });
            } catch (const std::exception& e) {
                log_line("Erro ao processar " + file.string() + ": " + e.what());
            }
            // Outside the try, so a file that failed still moves the progress, and an exception
            // from progress_callback is not logged as a file error. With 3 of 8 files done the
            // callback gets 37.5.
            ++done;
            if (progress_callback) {
                progress_callback(static_cast<double>(done) / total * 100.0);
            }
        },
        std::move(options));
    return result;
}

// show_totals_gui walks these lines by position: it looks for kSummaryRule without a bounds check
// and takes the last line as the series. Keep the rule present and the series last when changing
// the list.
std::vector<std::string> totals_summary_lines(const TotalsResult& r) {
    const auto money = [](double value) { return "R$ " + format_fixed(value, 2); };
    return {
        "XMLs Autorizados: " + format_integer(r.authorized_count),
        "Total Autorizado: " + money(r.authorized_total),
        "XMLs Cancelados: " + format_integer(r.canceled_count),
        "Total Cancelado: " + money(r.canceled_total_value),
        kSummaryRule,
        "Total Geral de XMLs: " + format_integer(r.authorized_count + r.canceled_count),
        "Total Geral Somado: " + money(r.authorized_total + r.canceled_total_value),
        "Séries encontradas: " + join_series(r.series),
    };
}

}  // namespace conferexml
