/*
 * Orders a set of series for display and joins it into one text.
 */
#include "notes/series.hpp"

#include <algorithm>

namespace conferexml {
namespace {

// std::optional orders nullopt first; we want it last.
bool serie_less(const Serie& a, const Serie& b) {
    // When exactly one side has a value, that side is the smaller. Two missing values fall through
    // and compare as equal, which keeps the strict ordering std::sort requires.
    if (a.has_value() != b.has_value()) {
        return a.has_value();
    }
    return a.has_value() && *a < *b;
}

}  // namespace

std::vector<Serie> sorted_series(const SeriesSet& series) {
    std::vector<Serie> out(series.begin(), series.end());
    std::sort(out.begin(), out.end(), serie_less);
    return out;
}

std::string serie_label(const Serie& serie) {
    return serie ? *serie : kMissingSerieLabel;
}

std::string join_series(const SeriesSet& series) {
    std::string out;
    bool first = true;
    for (const auto& s : sorted_series(series)) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += serie_label(s);
    }
    return out;
}

}  // namespace conferexml
