#pragma once
// Bounds on what the engines take from a file, and how a message quotes it.
//
// No value we read from a note or a spreadsheet is longer than a few dozen
// characters; a hostile file may hold gigabytes in one of them. Readers stop
// accumulating a captured text past kMaxCapturedText, and every message that
// quotes a value from a file cuts it with quoted_value().
#include <cstddef>
#include <string>
#include <string_view>

namespace conferexml {

// Longest element text a note reader keeps, in bytes.
inline constexpr std::size_t kMaxCapturedText = 4096;

// Deepest element nesting a note reader follows (libxml2's own default; a
// real note is about ten levels deep).
inline constexpr std::size_t kMaxElementDepth = 256;

// Characters of a value a message shows before "...".
inline constexpr std::size_t kQuotedValueLength = 60;

// `text` cut to kQuotedValueLength characters (UTF-8 code points, never
// splitting one) followed by "...", or unchanged when it is short enough.
inline std::string quoted_value(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the character before them.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == kQuotedValueLength) {
                return std::string(text.substr(0, i)) + "...";
            }
            ++characters;
        }
    }
    return std::string(text);
}

}  // namespace conferexml
