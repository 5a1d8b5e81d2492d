#pragma once
// The series lookup of the counting separation, with a few threads reading
// ahead: on large folders the time goes into opening and reading the heads
// of the files, which overlaps well.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "notes/series.hpp"
#include "sys/path.hpp"

namespace conferexml {

struct SeriesLookup {
    enum class Outcome {
        found,        // `serie` holds the series, "Desconhecida" when nothing matched
        parse_error,  // not well-formed before the match; `error` describes it
        other_error,  // could not be opened or read; `error` describes it
    };
    Outcome outcome = Outcome::found;
    Serie serie;
    std::string error;
};

// Looks up the series of one file; never throws.
SeriesLookup look_up_serie(const fs::path& file) noexcept;

// Calls consume(i, lookup of files[i]) for every file in order, on the
// calling thread, while a few threads look further files up (a bounded
// window ahead). A failure thrown by `consume` stops them and reaches the
// caller.
void look_up_series_in_order(
    const std::vector<fs::path>& files,
    const std::function<void(std::size_t index, SeriesLookup&& lookup)>& consume);

}  // namespace conferexml
