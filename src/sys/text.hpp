#pragma once
// Small text helpers the engines share. ASCII only: the words compared
// (".xml", "serie", "canceladas", " - nfce - ") are ASCII, and folding other
// letters never yields them.
#include <string>
#include <string_view>

namespace conferexml {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with its ASCII letters in lower case; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// True when `name` ends with `suffix` whatever the case of its ASCII letters.
bool ends_with_any_case(std::string_view name, std::string_view suffix);

// Without ASCII blanks (space, tab, CR, LF) at either end. Inline: it runs
// for every cell of a spreadsheet.
inline std::string_view trim_blanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A library's message without the newlines and spaces it ends with; "" for null.
std::string message_without_end_blanks(const char* message);

}  // namespace conferexml
