/*
 * Turns the two count maps of a separation into the text lines of its summary. The series of both
 * maps are merged and sorted, each is looked up in both, and the totals are summed from the maps
 * themselves.
 */
#include "separation/series_counts.hpp"

#include "sys/format.hpp"

namespace conferexml {
namespace {

// A series may be present in only one of the maps; the absent side counts as 0, and find adds no
// entry.
long long count_in(const SeriesCounts& counts, const Serie& serie) {
    const auto it = counts.find(serie);
    return it == counts.end() ? 0 : it->second;
}

long long sum_of(const SeriesCounts& counts) {
    long long total = 0;
    for (const auto& [serie, n] : counts) {
        total += n;
    }
    return total;
}

}  // namespace

std::vector<std::string> separation_summary_lines(const SeriesCounts& authorized,
                                                  const SeriesCounts& canceled) {
    std::vector<std::string> lines;
    // The missing series value sorts last and shows as "(sem série)", which
    // no real series text looks like.
    for (const Serie& serie : sorted_series(authorized, canceled)) {
        lines.push_back("Série " + serie_label(serie) + ": " +
                        format_integer(count_in(authorized, serie)) + " XMLs autorizados, " +
                        format_integer(count_in(canceled, serie)) + " cancelados.");
    }
    lines.push_back(kSummaryRule);
    lines.push_back("Total Autorizados: " + format_integer(sum_of(authorized)));
    lines.push_back("Total Cancelados: " + format_integer(sum_of(canceled)));
    return lines;
}

std::vector<Serie> sorted_series(const SeriesCounts& a, const SeriesCounts& b) {
    // The set merges series found in both maps, and the overload taking a SeriesSet then decides
    // the order.
    SeriesSet keys;
    for (const auto& [k, v] : a) {
        keys.insert(k);
    }
    for (const auto& [k, v] : b) {
        keys.insert(k);
    }
    return sorted_series(keys);
}

}  // namespace conferexml
