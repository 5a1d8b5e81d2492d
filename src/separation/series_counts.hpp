#pragma once
// How many notes of each series a separation counted.
#include <map>
#include <string>
#include <vector>

#include "notes/discovery.hpp"
#include "notes/series.hpp"

namespace conferexml {

using SeriesCounts = std::map<Serie, long long>;

// What the counting task's `complete` message carries (its payload), with
// what its search left out.
struct SeparationCounts {
    SeriesCounts authorized;
    SeriesCounts canceled;
    DiscoveryReport left_out;
};

// The summary of "Separar XML": per series, in sorted_series order, "Série
// {serie}: {n} XMLs autorizados, {m} cancelados.", then kSummaryRule and the
// two totals.
std::vector<std::string> separation_summary_lines(const SeriesCounts& authorized,
                                                  const SeriesCounts& canceled);

// The keys of one or two count maps in the order of sorted_series.
std::vector<Serie> sorted_series(const SeriesCounts& a, const SeriesCounts& b = {});

}  // namespace conferexml
