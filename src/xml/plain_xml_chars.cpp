// The parts of the plain reader's character rules that are no template and
// run only off its fast path: references, decoding, namespace names.
#include <algorithm>
#include <cstring>

#include "xml/plain_xml_chars.hpp"

namespace conferexml::plain_xml_detail {

bool is_xml_char(std::uint32_t v) {
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
           (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

void append_utf8(std::string& out, std::uint32_t v) {
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

// Decodes one reference starting at s[0] == '&' (n bytes there) onto out;
// returns its length, or 0 when it is not one of ours.
std::size_t decode_reference(const char* s, std::size_t n, std::string& out) {
    const void* semi = std::memchr(s, ';', std::min<std::size_t>(n, 12));
    if (semi == nullptr) {
        return 0;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(semi) - s);
    const std::string_view body(s + 1, end - 1);
    if (body.size() >= 2 && body[0] == '#') {
        std::uint32_t v = 0;
        const bool hex = body[1] == 'x';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 7) {
            return 0;
        }
        for (const char d : digits) {
            int k = -1;
            if (d >= '0' && d <= '9') {
                k = d - '0';
            } else if (hex && d >= 'a' && d <= 'f') {
                k = d - 'a' + 10;
            } else if (hex && d >= 'A' && d <= 'F') {
                k = d - 'A' + 10;
            }
            if (k < 0) {
                return 0;
            }
            v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(k);
        }
        if (!is_xml_char(v)) {
            return 0;
        }
        append_utf8(out, v);
        return end + 1;
    }
    char c = 0;
    if (body == "lt") {
        c = '<';
    } else if (body == "gt") {
        c = '>';
    } else if (body == "amp") {
        c = '&';
    } else if (body == "quot") {
        c = '"';
    } else if (body == "apos") {
        c = '\'';
    } else {
        return 0;
    }
    out += c;
    return end + 1;
}

// Text with references and carriage returns (a CR LF pair or a lone CR is a
// line feed) decoded onto out; in an attribute value every blank becomes a
// space as well. False: a reference that is not ours.
bool decode_text(const char* s, std::size_t n, bool attribute, std::string& out) {
    for (std::size_t i = 0; i < n;) {
        const char c = s[i];
        if (c == '&') {
            const std::size_t k = decode_reference(s + i, n - i, out);
            // libxml2 hands an ampersand in a value as "&#38;" when it does
            // not replace entities: leave those values to it.
            if (k == 0 || (attribute && out.back() == '&')) {
                return false;
            }
            i += k;
            continue;
        }
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            i += (i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        out += attribute && (c == '\n' || c == '\t') ? ' ' : c;
        ++i;
    }
    return true;
}

// A namespace name libxml2 takes without a word: an absolute URI of the
// plain kinds ("http://host/path#fragment", "urn:a:b"). libxml2 calls a
// namespace name it cannot parse as a URI an error, so anything else is
// left to it.
bool plain_uri(std::string_view uri) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_' || c == '~';
    };
    std::size_t i = 0;
    while (i < uri.size() &&
           ((uri[i] >= 'a' && uri[i] <= 'z') || (uri[i] >= 'A' && uri[i] <= 'Z') ||
            (i > 0 && ((uri[i] >= '0' && uri[i] <= '9') || uri[i] == '+' || uri[i] == '.' ||
                       uri[i] == '-')))) {
        ++i;
    }
    if (i == 0 || i >= uri.size() || uri[i] != ':') {
        return false;
    }
    ++i;
    if (uri.substr(i).starts_with("//")) {
        i += 2;
        const std::size_t host = i;
        while (i < uri.size() && (plain(uri[i]) && uri[i] != '_' && uri[i] != '~')) {
            ++i;
        }
        if (i == host || (i < uri.size() && uri[i] != '/' && uri[i] != '#')) {
            return false;
        }
    } else if (i >= uri.size() || !plain(uri[i])) {
        return false;
    }
    bool fragment = false;
    for (; i < uri.size(); ++i) {
        const char c = uri[i];
        if (c == '#' && !fragment) {
            fragment = true;
        } else if (!plain(c) && c != '/' && c != ':') {
            return false;
        }
    }
    return true;
}

}  // namespace conferexml::plain_xml_detail
