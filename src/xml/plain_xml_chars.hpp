#pragma once
// The character-level rules of the plain XML reader (plain_xml.hpp): byte
// classes, UTF-8 and the XML Char range, references, the normalisation of
// text and attribute values, and the namespace names it takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace conferexml {

namespace plain_xml_detail {

// Tokens longer than this are left to libxml2 (its own limits, its messages).
constexpr std::size_t kMaxToken = std::size_t{1} << 20;
// libxml2 refuses depths beyond 256 without XML_PARSE_HUGE; stay well short.
constexpr std::size_t kMaxDepth = 200;
constexpr std::size_t kMaxAttributes = 64;
constexpr std::size_t kMaxUris = 64;

enum CharClass : std::uint8_t {
    kOther = 0,  // needs a closer look: control, '&', '<', ']', '\r', non-ASCII
    kPlain = 1,  // ASCII text that is taken as it stands
    kNameStart = 2,
    kName = 4,
    kBlank = 8,
    kValue = 16,  // plain in an attribute value and not a quote
};

struct Tables {
    std::uint8_t cls[256]{};
    constexpr Tables() {
        for (int c = 0x20; c < 0x80; ++c) {
            cls[c] = kPlain;
        }
        for (int c : {'&', '<', ']'}) {
            cls[c] = kOther;
        }
        cls[static_cast<unsigned char>('\n')] = kPlain | kBlank;
        cls[static_cast<unsigned char>('\t')] = kPlain | kBlank;
        cls[static_cast<unsigned char>(' ')] |= kBlank;
        cls[static_cast<unsigned char>('\r')] = kBlank;
        for (int c = 'a'; c <= 'z'; ++c) {
            cls[c] |= kNameStart | kName;
        }
        for (int c = 'A'; c <= 'Z'; ++c) {
            cls[c] |= kNameStart | kName;
        }
        cls[static_cast<unsigned char>('_')] |= kNameStart | kName;
        for (int c = '0'; c <= '9'; ++c) {
            cls[c] |= kName;
        }
        cls[static_cast<unsigned char>('-')] |= kName;
        cls[static_cast<unsigned char>('.')] |= kName;
        for (int c = 0x20; c < 0x80; ++c) {
            if ((cls[c] & kPlain) && c != '"' && c != '\'') {
                cls[c] |= kValue;
            }
        }
    }
};
inline constexpr Tables kTables{};

inline bool is_blank(unsigned char c) {
    return (kTables.cls[c] & kBlank) != 0;
}

// Length of the UTF-8 sequence at s (n bytes there) when it encodes an XML
// Char, else 0. Overlong forms, surrogates, U+FFFE and U+FFFF are refused.
inline std::size_t utf8_char(const unsigned char* s, std::size_t n) {
    const unsigned char c = s[0];
    if (c < 0xC2) {
        return 0;
    }
    const auto tail = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    if (c < 0xE0) {
        return tail(1) ? 2 : 0;
    }
    if (c < 0xF0) {
        if (!tail(1) || !tail(2)) {
            return 0;
        }
        const unsigned v = ((c & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF) {
            return 0;
        }
        return 3;
    }
    if (c < 0xF5) {
        if (!tail(1) || !tail(2) || !tail(3)) {
            return 0;
        }
        const unsigned v =
            ((c & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
        return v >= 0x10000 && v <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// v is in XML's Char range.
bool is_xml_char(std::uint32_t v);
// v in UTF-8 onto out.
void append_utf8(std::string& out, std::uint32_t v);

// Checks that [s, s + n) holds only XML Chars in UTF-8 with no '<', and
// reports whether it needs decoding. In text: "]]>" is refused, and '&' or a
// carriage return needs decoding. In an attribute value (`in_value`): "]]>"
// is plain, '&', a tab or a line feed (normalised to a space) needs decoding,
// and a carriage return is left to libxml2. False: refuse.
template <bool in_value = false>
inline bool check_chars(const unsigned char* s, std::size_t n, bool& special) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        const bool blank = c == '\t' || c == '\n';
        if ((kTables.cls[c] & kPlain) && !(in_value && blank)) {
            ++i;
        } else if (c == '&' || (in_value ? blank : c == '\r')) {
            special = true;
            ++i;
        } else if (c == ']') {
            if (!in_value && i + 2 < n && s[i + 1] == ']' && s[i + 2] == '>') {
                return false;
            }
            ++i;
        } else if (c >= 0x80) {
            const std::size_t k = utf8_char(s + i, n - i);
            if (k == 0) {
                return false;
            }
            i += k;
        } else {
            return false;  // '<', a control character, or a carriage return in a value
        }
    }
    return true;
}

inline bool check_value(const unsigned char* s, std::size_t n, bool& special) {
    return check_chars<true>(s, n, special);
}

// Decodes one reference starting at s[0] == '&' (n bytes there) onto out;
// returns its length, or 0 when it is not one of ours.
std::size_t decode_reference(const char* s, std::size_t n, std::string& out);

// Text with references and carriage returns (a CR LF pair or a lone CR is a
// line feed) decoded onto out; in an attribute value every blank becomes a
// space as well. False: a reference that is not ours.
bool decode_text(const char* s, std::size_t n, bool attribute, std::string& out);

// A namespace name libxml2 takes without a word: an absolute URI of the
// plain kinds ("http://host/path#fragment", "urn:a:b"). libxml2 calls a
// namespace name it cannot parse as a URI an error, so anything else is
// left to it.
bool plain_uri(std::string_view uri);

}  // namespace plain_xml_detail

}  // namespace conferexml
