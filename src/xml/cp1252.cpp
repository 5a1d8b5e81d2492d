/*
 * Turns windows-1252 bytes into UTF-8, with a table for 0x80 to 0x9F, and registers that converter
 * with libxml2 only when a lookup by name finds none.
 */
#include "xml/cp1252.hpp"

#include <libxml/encoding.h>

namespace conferexml {
namespace {

// 0x80 to 0x9F; 0 where windows-1252 defines no character. The other bytes
// are the code points of the same value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

int cp1252_to_utf8(unsigned char* out, int* out_length, const unsigned char* in, int* in_length) {
    if (out == nullptr || out_length == nullptr || in_length == nullptr ||
        (in == nullptr && *in_length > 0)) {
        // Both lengths keep the values they came with.
        return -1;
    }
    const int in_size = *in_length;
    const int out_size = *out_length;
    int i = 0;
    int o = 0;
    int result = 0;
    for (; i < in_size; ++i) {
        const unsigned char byte = in[i];
        char16_t code = byte;
        if (byte >= 0x80 && byte <= 0x9F) {
            code = kHigh[byte - 0x80];
            if (code == 0) {
                // The break leaves i on this byte, so the lengths stored at the end count only
                // what precedes it.
                result = -2;
                break;
            }
        }
        const int need = code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
        // A character is written whole or not at all: with two bytes of room left, 0x80 needs
        // three, stays untaken, and the call still returns a count.
        if (o + need > out_size) {
            break;
        }
        if (need == 1) {
            out[o++] = static_cast<unsigned char>(code);
        } else if (need == 2) {
            // 0xE9 gives C3 A9.
            out[o++] = static_cast<unsigned char>(0xC0 | (code >> 6));
            out[o++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else {
            // 0x80 maps to 0x20AC, which gives E2 82 AC.
            out[o++] = static_cast<unsigned char>(0xE0 | (code >> 12));
            out[o++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        }
    }
    *in_length = i;
    *out_length = o;
    return result == -2 ? -2 : o;
}

void register_cp1252_if_missing() {
    xmlCharEncodingHandler* existing = xmlFindCharEncodingHandler("windows-1252");
    if (existing != nullptr) {
        // The lookup served only as a test, so its handler is released.
        xmlCharEncCloseFunc(existing);
        return;
    }
    // libxml2 keeps the handler in its table of known encodings.
    xmlNewCharEncodingHandler("windows-1252", cp1252_to_utf8, nullptr);
    // Documents declaring either name reach the same converter.
    xmlAddEncodingAlias("windows-1252", "cp1252");
}

}  // namespace conferexml
