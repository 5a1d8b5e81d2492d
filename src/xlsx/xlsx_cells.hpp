#pragma once
// Cell references and the stored text of cell values. Internal to the reader;
// inline, as they run for every cell.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "xlsx/xlsx_reader.hpp"

namespace conferexml {

constexpr std::size_t kMaxColumns = 16384;  // XFD
constexpr long long kMaxRows = 1048576;
// Spreadsheet programs stop a cell's text here; a longer one is refused.
constexpr std::size_t kMaxCellCharacters = 32767;
// Bytes a cell's text may take while it is read: "_xHHHH_" escapes spend
// seven bytes on one character, more than any UTF-8 sequence.
constexpr std::size_t kMaxCellBytes = 7 * kMaxCellCharacters;

// Characters (code points) of UTF-8 text.
inline std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

enum class CellType { Number, Shared, Inline, Formula, Boolean, Error, Date };

// The whole text, and nothing else, as a number.
template <class T>
bool parse_whole(std::string_view s, T& value) {
    if constexpr (std::is_integral_v<T>) {
        // Short decimals (nearly all) by hand: too few digits to overflow.
        std::size_t i = 0;
        if constexpr (std::is_signed_v<T>) {
            i = !s.empty() && s[0] == '-' ? 1 : 0;
        }
        const std::size_t digits = s.size() - i;
        if (digits > 0 && digits <= static_cast<std::size_t>(std::numeric_limits<T>::digits10)) {
            T parsed = 0;
            for (std::size_t k = i; k < s.size(); ++k) {
                const unsigned digit = static_cast<unsigned char>(s[k]) - unsigned{'0'};
                if (digit > 9) {
                    return false;
                }
                parsed = static_cast<T>(parsed * 10 + static_cast<T>(digit));
            }
            value = i == 1 ? static_cast<T>(-parsed) : parsed;
            return true;
        }
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

// 0 -> "A", 27 -> "AB".
std::string column_letters(std::size_t column);

// Column of a reference such as "C5" (zero-based), or kMaxColumns when invalid.
inline std::size_t column_of(std::string_view ref) {
    std::size_t i = 0;
    std::size_t column = 0;
    for (; i < ref.size() && i < 4; ++i) {
        const char c = ref[i];
        if (c >= 'A' && c <= 'Z') {
            column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
        } else if (c >= 'a' && c <= 'z') {
            column = column * 26 + static_cast<std::size_t>(c - 'a' + 1);
        } else {
            break;
        }
    }
    // The row digits are checked, not converted: the row element gives the row.
    const std::size_t letters = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        ++i;
    }
    if (letters == 0 || column > kMaxColumns || i == letters || i != ref.size()) {
        return kMaxColumns;
    }
    return column - 1;
}

// The t attribute; `known` is false for a type the file format does not have.
inline CellType cell_type_of(std::string_view t, bool& known) {
    known = true;
    if (t.size() == 1) {
        switch (t[0]) {
            case 'n':
                return CellType::Number;
            case 's':
                return CellType::Shared;
            case 'b':
                return CellType::Boolean;
            case 'e':
                return CellType::Error;
            case 'd':
                return CellType::Date;
            default:
                break;
        }
    } else if (t == "inlineStr") {
        return CellType::Inline;
    } else if (t == "str") {
        return CellType::Formula;
    }
    known = false;
    return CellType::Number;
}

// A stored number without a point or an exponent is a whole number, so a
// report's "123" stays 123 and never turns into 123.0. Whole-text parsing as
// an integer fails on any point or exponent, and on values past long long.
// False when the text is not a number.
inline bool parse_number(std::string_view s, CellValue& cell) {
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') {
        s.remove_prefix(1);
    }
    long long integer = 0;
    if (parse_whole(s, integer)) {
        cell.kind = CellValue::Kind::Integer;
        cell.integer = integer;
        cell.number = static_cast<double>(integer);
        cell.text.clear();
        return true;
    }
    double number = 0.0;
    // from_chars also reads "inf" and "nan", which no spreadsheet stores as
    // a number.
    if (!parse_whole(s, number) || !std::isfinite(number)) {
        return false;
    }
    cell.kind = CellValue::Kind::Number;
    cell.integer = 0;
    cell.number = number;
    cell.text.clear();
    return true;
}

inline void set_text(CellValue& cell, CellValue::Kind kind, std::string_view text) {
    cell.kind = kind;
    cell.text.assign(text);
    cell.integer = 0;
    cell.number = 0.0;
}

}  // namespace conferexml
