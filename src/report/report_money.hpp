#pragma once
// Money of the notes in integer cents: the layout writes at most two
// decimals, and sums of cents are exact where sums of doubles drift.
#include <string>
#include <string_view>

namespace conferexml {

using Cents = long long;

// Why a money text was refused.
enum class MoneyProblem { none, empty, not_numeric, too_many_decimals, too_large };

// Reads "1234.56", "1234.5", "1234", "-3.10" (a comma may stand for the
// point, as the totals command reads vNF; blanks around are allowed) into
// `cents`. At most 15 digits before the point. Never throws.
MoneyProblem parse_cents(std::string_view text, Cents& cents) noexcept;

// "valor de vProd com mais de duas casas decimais: \"10.005\"": why the
// value of `field` was refused.
std::string money_problem_text(std::string_view field, std::string_view text, MoneyProblem problem);

// "1234.56", "-0.05": the point, exactly two decimals, no grouping.
std::string format_cents(Cents cents);

// Adds `value` to `sum`; false (and `sum` unchanged) when the result would
// leave the range of Cents.
bool add_cents(Cents& sum, Cents value) noexcept;

}  // namespace conferexml
