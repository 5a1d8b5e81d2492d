#pragma once
// How many notes of each series a separation counted.
#include <map>
#include <vector>

#include "notes/series.hpp"

namespace conferexml {

using SeriesCounts = std::map<Serie, long long>;

// What the counting task's `complete` message carries (its payload).
struct SeparationCounts {
    SeriesCounts authorized;
    SeriesCounts canceled;
};

// The keys of one or two count maps in the order of sorted_series.
std::vector<Serie> sorted_series(const SeriesCounts& a, const SeriesCounts& b = {});

}  // namespace conferexml
