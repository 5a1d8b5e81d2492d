#pragma once
// Number formatting independent of the process locale (Qt sets it from the
// environment, and under pt_BR printf would write a decimal comma).
#include <string>

namespace conferexml {

// Fixed notation with the given number of decimals, point as separator, no
// grouping; the exact binary value is rounded correctly, so 12.5 -> "12" and
// 37.5 -> "38" with zero decimals.
std::string format_fixed(double value, int decimals);

// "{value:.1f}%" and "{value:.0f}%".
std::string format_percent1(double value);
std::string format_percent0(double value);

// Shortest text that reads back to the same double ("0.1", "1e+22", "123").
std::string format_shortest(double value);

// As format_shortest, but always with a point or an exponent ("123.0"), so a
// fractional reading never looks like a whole number.
std::string format_shortest_fractional(double value);

// Whole number as decimal digits with an optional minus sign.
std::string format_integer(long long value);

// The line of a summary between its counts and its totals: the command line
// prints it, a window draws a rule in its place.
inline constexpr const char* kSummaryRule = "----------------------------------------";

}  // namespace conferexml
