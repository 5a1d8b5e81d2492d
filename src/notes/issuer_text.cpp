/*
 * Cuts a text of exactly 14 or 11 digits at fixed positions and joins the pieces with punctuation.
 * One character that is not a digit, as in an already punctuated document, returns it unchanged.
 */
#include "notes/issuer_text.hpp"

#include <algorithm>

namespace conferexml {

std::string punctuated_issuer(std::string_view d) {
    const bool digits =
        std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
        return std::string(d);
    }
    std::string s(d);
    if (d.size() == 14) {
        return s.substr(0, 2) + "." + s.substr(2, 3) + "." + s.substr(5, 3) + "/" + s.substr(8, 4) +
               "-" + s.substr(12, 2);
    }
    if (d.size() == 11) {
        return s.substr(0, 3) + "." + s.substr(3, 3) + "." + s.substr(6, 3) + "-" + s.substr(9, 2);
    }
    return s;
}

}  // namespace conferexml
