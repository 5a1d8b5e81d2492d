#pragma once
// Cell references and the stored text of cell values. Internal to the reader.
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "comparison/xlsx_reader.hpp"

namespace conferexml {

constexpr std::size_t kMaxColumns = 16384;  // XFD
constexpr long long kMaxRows = 1048576;

enum class CellType { Number, Shared, Inline, Formula, Boolean, Error, Date };

// Without ASCII blanks at either end.
std::string_view trimmed(std::string_view s);

// The whole text, and nothing else, as a number.
template <class T>
bool parse_whole(std::string_view s, T& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

// 0 -> "A", 27 -> "AB".
std::string column_letters(std::size_t column);

// Column of a reference such as "C5" (zero-based), or kMaxColumns when invalid.
std::size_t column_of(std::string_view ref);

// The t attribute; `known` is false for a type the file format does not have.
CellType cell_type_of(std::string_view t, bool& known);

// Integer or Number from the stored text; false when it is not a number.
bool parse_number(std::string_view s, CellValue& cell);

void set_text(CellValue& cell, CellValue::Kind kind, std::string_view text);

}  // namespace conferexml
