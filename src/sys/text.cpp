/*
 * Implements the out-of-line text helpers on top of the header's single-character ascii_lower,
 * working byte by byte, so the bytes of accented UTF-8 letters are kept as they are and must match
 * exactly.
 */
#include "sys/text.hpp"

namespace conferexml {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool ends_with_any_case(std::string_view name, std::string_view suffix) {
    // Without this the unsigned subtraction below would wrap: 3 - 4 for "xml" against ".xml".
    if (name.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (ascii_lower(tail[i]) != ascii_lower(suffix[i])) {
            return false;
        }
    }
    return true;
}

std::string message_without_end_blanks(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

}  // namespace conferexml
