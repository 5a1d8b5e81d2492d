/*
 * Converts money between decimal text and integer cents without floating point, and adds cents
 * with an overflow check. parse_cents reports a problem as a code, which money_problem_text turns
 * into a message.
 */
#include "report/report_money.hpp"

#include <algorithm>

#include "sys/text.hpp"

namespace conferexml {
namespace {

// Fifteen whole digits and two decimals make at most 17 digits of cents, which a signed 64-bit
// integer holds, so the arithmetic in parse_cents does not overflow.
constexpr size_t kMaxWholeDigits = 15;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The text as quoted in a message: short, on one line.
std::string quoted(std::string_view text) {
    std::string s(text.substr(0, 40));
    if (text.size() > 40) {
        s += "...";
    }
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "\"" + s + "\"";
}

}  // namespace

MoneyProblem parse_cents(std::string_view text, Cents& cents) noexcept {
    std::string_view s = trim_blanks(text);
    if (s.empty()) {
        return MoneyProblem::empty;
    }
    const bool negative = s.front() == '-';
    if (negative || s.front() == '+') {
        s.remove_prefix(1);
    }
    // Point or comma may mark the decimals, but only one separator fits: "1.234,56" splits at the
    // point, and the comma left in the fraction makes it not_numeric.
    const size_t point = s.find_first_of(".,");
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    if (whole.empty() || !std::all_of(whole.begin(), whole.end(), is_digit) ||
        (point != std::string_view::npos &&
         (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), is_digit)))) {
        return MoneyProblem::not_numeric;
    }
    if (fraction.size() > 2) {
        return MoneyProblem::too_many_decimals;
    }
    // Leading zeros do not count towards the limit. For all zeros the search gives npos, which
    // std::min turns into the length, leaving an empty view and the value 0.
    const std::string_view significant =
        whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
    if (significant.size() > kMaxWholeDigits) {
        return MoneyProblem::too_large;
    }
    Cents value = 0;
    for (char c : significant) {
        value = value * 10 + (c - '0');
    }
    value *= 100;
    // A single decimal means tens of cents: "12.5" gives 1200 + 50 = 1250, while "12.05" gives
    // 1205.
    if (!fraction.empty()) {
        value += (fraction[0] - '0') * 10;
        if (fraction.size() == 2) {
            value += fraction[1] - '0';
        }
    }
    // Written only on success; the error returns above leave the caller's amount as it was.
    cents = negative ? -value : value;
    return MoneyProblem::none;
}

std::string money_problem_text(std::string_view field, std::string_view text,
                               MoneyProblem problem) {
    const std::string subject = "valor de " + std::string(field);
    switch (problem) {
        case MoneyProblem::none:
            return {};
        case MoneyProblem::empty:
            return subject + " vazio";
        case MoneyProblem::too_many_decimals:
            return subject + " com mais de duas casas decimais: " + quoted(text);
        case MoneyProblem::too_large:
            return subject + " grande demais: " + quoted(text);
        case MoneyProblem::not_numeric:
            break;
    }
    return subject + " não é um número: " + quoted(text);
}

std::string format_cents(Cents cents) {
    const bool negative = cents < 0;
    // Negating as unsigned is defined even for the lowest value. Keeping the sign apart also lets
    // -5 print as "-0.05".
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(cents)
                                                  : static_cast<unsigned long long>(cents);
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 100);
    out += '.';
    out += static_cast<char>('0' + magnitude % 100 / 10);
    out += static_cast<char>('0' + magnitude % 10);
    return out;
}

bool add_cents(Cents& sum, Cents value) noexcept {
    Cents result = 0;
    // The builtin stores a wrapped result on overflow, so it goes to a local and sum keeps its old
    // amount.
    if (__builtin_add_overflow(sum, value, &result)) {
        return false;
    }
    sum = result;
    return true;
}

}  // namespace conferexml
