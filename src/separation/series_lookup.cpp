/*
 * Finds the series of each note file on a small pool of threads and hands the results to a
 * consumer with their file index. Failures travel inside the result instead of as exceptions.
 */
#include "separation/series_lookup.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "notes/note_scanner.hpp"
#include "separation/separation.hpp"
#include "tasks/ordered_pool.hpp"

namespace conferexml {
namespace {

// Beyond a few threads the file system, not the parser, is the limit.
constexpr unsigned kMaxThreads = 4;

}  // namespace

SeriesLookup look_up_serie(const fs::path& file) noexcept {
    SeriesLookup r;
    try {
        // Stays in place when the scan reports no series element. An element without text gives a
        // null series instead, and with several elements the last one wins.
        r.serie = std::string(kUnknownSerie);
        scan_note_file(file, ScanProfile::series_lookup,
                       [&](NoteElement, std::optional<std::string_view> text) {
                           r.serie = text ? Serie(std::string(*text)) : Serie(std::nullopt);
                       });
    } catch (const NoteParseError& e) {
        r.outcome = SeriesLookup::Outcome::parse_error;
        r.error = e.what();
    } catch (const std::exception& e) {
        r.outcome = SeriesLookup::Outcome::other_error;
        r.error = e.what();
    } catch (...) {
        // The function is noexcept, so an exception getting past these handlers would end the
        // program.
        r.outcome = SeriesLookup::Outcome::other_error;
        r.error = "erro desconhecido";
    }
    return r;
}

void look_up_series_in_order(const std::vector<fs::path>& files,
                             const std::function<void(std::size_t, SeriesLookup&&)>& consume) {
    OrderedPoolOptions options;
    // A pool count of 8 gives 4 threads, and 2 stays 2.
    options.threads = std::min(pool_thread_count(), kMaxThreads);
    for_each_in_order<SeriesLookup>(
        files.size(), [&files](std::size_t i) { return look_up_serie(files[i]); }, consume,
        std::move(options));
}

}  // namespace conferexml
