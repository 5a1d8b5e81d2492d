#pragma once
// A note's series: the text of its "serie" element. An element without text
// gives a missing value (std::nullopt), which is neither the empty text nor any
// real series and is counted as a series of its own.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace conferexml {

using Serie = std::optional<std::string>;
using SeriesSet = std::set<Serie>;

// How windows and text output name the missing series value.
inline constexpr const char* kMissingSerieLabel = "(sem série)";

// Series sorted by character code (UTF-8 bytes), the missing value last.
std::vector<Serie> sorted_series(const SeriesSet& series);

// A series as shown: its text, or kMissingSerieLabel for the missing value.
std::string serie_label(const Serie& serie);

// Sorted series joined with ", " (the missing value shown last by its label).
std::string join_series(const SeriesSet& series);

}  // namespace conferexml
