#include "separation/series_counts.hpp"

namespace conferexml {

std::vector<Serie> sorted_series(const SeriesCounts& a, const SeriesCounts& b) {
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
