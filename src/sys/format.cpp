/*
 * Formats numbers through std::to_chars, which ignores the locale, so the decimal point is '.'
 * under any user setting: 12.34 as a percentage with one decimal gives "12.3%".
 */
#include "sys/format.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace conferexml {

std::string format_fixed(double value, int decimals) {
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 89 decimals. Beyond the buffer, the shortest form is returned instead.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc{}) {
        return format_shortest(value);
    }
    return std::string(buf, res.ptr);
}

std::string format_percent1(double value) {
    return format_fixed(value, 1) + "%";
}
std::string format_percent0(double value) {
    return format_fixed(value, 0) + "%";
}

std::string format_shortest(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string format_shortest_fractional(double value) {
    std::string text = format_shortest(value);
    if (!std::isfinite(value)) {
        return text;
    }
    // Marks whole values as fractional: 3.0 gives "3" and then "3.0", while "1e+22" stays as it
    // is.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string format_integer(long long value) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

}  // namespace conferexml
