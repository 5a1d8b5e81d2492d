/*
 * Works out where a worksheet's bytes can be cut before a row tag. frame_sheet reads the first
 * bytes once and gives the wrapping tags, the row tag to search for and the offset where rows
 * begin. RowSplitter then looks for that tag in a buffer that may grow between calls. Its state_
 * and pos_ carry over from call to call, so bytes cut off the front must be reported through drop
 * before the next find.
 */
#include "xlsx/xlsx_row_split.hpp"

#include <algorithm>
#include <cstring>

namespace conferexml {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The slash lets "<row/>" count as a row tag, while "<rowBreaks" does not.
bool ends_name(char c) {
    return is_blank(c) || c == '>' || c == '/';
}

// Offsets returned count from the start of `data`, not from `from`. The check first keeps size -
// from from wrapping round.
std::size_t find_text(std::string_view data, std::size_t from, std::string_view what) {
    if (from >= data.size()) {
        return std::string_view::npos;
    }
    const void* p = memmem(data.data() + from, data.size() - from, what.data(), what.size());
    return p == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(p) - data.data());
}

// End (one past '>') of the tag starting at `at`, quotes respected; npos when
// it does not end within the data.
std::size_t tag_end(std::string_view data, std::size_t at) {
    // Holds the open quote character, or 0 outside quotes, so the '>' in r="a>b" does not end the
    // tag.
    char quote = 0;
    for (std::size_t i = at + 1; i < data.size(); ++i) {
        const char c = data[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        } else if (c == '<') {
            // A bare '<' inside a tag is not well-formed, so no end is reported.
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// Meant for start tags: at an end tag the slash ends the name at once and the result is empty.
std::string_view tag_name(std::string_view data, std::size_t at) {
    std::size_t end = at + 1;
    while (end < data.size() && !ends_name(data[end])) {
        ++end;
    }
    return data.substr(at + 1, end - at - 1);
}

// The encoding a declaration names, lower-cased; empty when it names none.
std::string declared_encoding(std::string_view declaration) {
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) {
        return "";
    }
    std::size_t i = at + 8;
    while (i < declaration.size() && (is_blank(declaration[i]) || declaration[i] == '=')) {
        ++i;
    }
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) {
        // "?" marks an encoding that is named but cannot be read, which frame_sheet refuses; an
        // empty result means none is named and is taken as UTF-8.
        return "?";
    }
    const char quote = declaration[i];
    const std::size_t end = declaration.find(quote, i + 1);
    if (end == std::string_view::npos) {
        return "?";
    }
    std::string name(declaration.substr(i + 1, end - i - 1));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return name.empty() ? "?" : name;
}

}  // namespace

std::optional<SheetFrame> frame_sheet(std::string_view data) {
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    // The byte-order mark is skipped here and so never gets into the frame's head.
    std::size_t i = data.substr(0, 3) == kUtf8Mark ? 3 : 0;
    std::string declaration;
    // The blank after the name keeps "<?xml-stylesheet" from being taken for the declaration.
    if (data.substr(i, 5) == "<?xml" && i + 5 < data.size() && is_blank(data[i + 5])) {
        const std::size_t end = find_text(data, i, "?>");
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        declaration = std::string(data.substr(i, end + 2 - i));
        const std::string encoding = declared_encoding(declaration);
        if (!encoding.empty() && encoding != "utf-8") {
            return std::nullopt;
        }
        i = end + 2;
    } else if (i < data.size() && data[i] != '<' && !is_blank(data[i])) {
        return std::nullopt;  // UTF-16, UTF-32 or not XML at all
    }
    if (data.substr(0, 4).find('\0') != std::string_view::npos) {
        return std::nullopt;  // UTF-16 or UTF-32 without a byte-order mark
    }
    std::string_view root;
    std::string_view root_name;
    // Walks whole constructs up to the sheetData start tag. Comments, CDATA sections and
    // instructions are skipped in one step, so a sheetData tag written inside one is not taken for
    // the real one. Anything cut off by the end of the data gives nullopt.
    while (i < data.size()) {
        const std::size_t lt = data.find('<', i);
        // The second test makes sure that rest[1] below exists.
        if (lt == std::string_view::npos || lt + 1 >= data.size()) {
            return std::nullopt;
        }
        const std::string_view rest = data.substr(lt);
        std::size_t after = std::string_view::npos;
        if (rest.substr(0, 4) == "<!--") {
            // Starts past the opener so that its own dashes cannot serve as the terminator, as in
            // "<!-->".
            const std::size_t end = find_text(data, lt + 4, "-->");
            after = end == std::string_view::npos ? end : end + 3;
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            const std::size_t end = find_text(data, lt + 9, "]]>");
            after = end == std::string_view::npos ? end : end + 3;
        } else if (rest[1] == '?') {
            const std::size_t end = find_text(data, lt + 2, "?>");
            after = end == std::string_view::npos ? end : end + 2;
        } else if (rest[1] == '!') {
            return std::nullopt;  // a document type declaration
        } else {
            after = tag_end(data, lt);
            if (after == std::string_view::npos) {
                return std::nullopt;
            }
            // `after` is one past '>', so this is the byte just before it: '/' in "<a/>", but a
            // quote in <a b="/">.
            const bool empty = data[after - 2] == '/';
            if (rest[1] == '/') {
                // An end tag: nothing to look at.
            } else if (root.empty()) {
                if (empty) {
                    return std::nullopt;
                }
                // The first start tag is the root. It is kept whole, with its namespace
                // declarations, so prefixes used in the rows still resolve inside the frame.
                root = data.substr(lt, after - lt);
                root_name = tag_name(data, lt);
            } else {
                const std::string_view name = tag_name(data, lt);
                const std::size_t colon = name.find(':');
                const std::string_view local =
                    colon == std::string_view::npos ? name : name.substr(colon + 1);
                if (local == "sheetData") {
                    if (empty) {
                        return std::nullopt;
                    }
                    // With "<x:worksheet ...>" and "<x:sheetData>" the tail becomes
                    // "</x:sheetData></x:worksheet>". Elements between the two tags, such as
                    // column settings, are left out of the head.
                    SheetFrame frame;
                    frame.head = declaration;
                    frame.head += root;
                    frame.head += data.substr(lt, after - lt);
                    frame.tail = "</" + std::string(name) + "></" + std::string(root_name) + ">";
                    frame.row_tag = "<";
                    if (colon != std::string_view::npos) {
                        frame.row_tag += name.substr(0, colon + 1);
                    }
                    frame.row_tag += "row";
                    frame.data_begin = after;
                    return frame;
                }
            }
        }
        if (after == std::string_view::npos) {
            return std::nullopt;
        }
        i = after;
    }
    return std::nullopt;
}

// Each round closes any open section, finds the nearest opener, searches for a row tag before it,
// and only then enters the section. `from` limits which tags are returned, but sections are still
// followed from pos_. A found tag stays at pos_, so the same call again returns it again; the
// caller has to raise `from` to move on.
std::size_t RowSplitter::find(const char* data, std::size_t size, std::size_t from) {
    const std::string_view bytes(data, size);
    // Where the next "<!" and "<?" start, found by their rare second byte;
    // kept while they are still ahead.
    constexpr std::size_t kUnknown = npos - 1;
    // kUnknown means not searched yet, while npos means none in this data. The cache lasts for one
    // call only, because the next may bring more bytes.
    std::size_t next_opener[2] = {kUnknown, kUnknown};
    const auto opener_at = [&](int which) {
        std::size_t& found = next_opener[which];
        if (found != kUnknown && (found == npos || found >= pos_)) {
            return found;
        }
        const char second = which == 0 ? '!' : '?';
        found = npos;
        // Starts at 1 at the least because data[at - 1] is read. In "a<!--" the '!' is at 2 and
        // the '<' before it gives the opener 1. A '<' before pos_ is already classified and does
        // not count.
        for (std::size_t at = std::max<std::size_t>(pos_, 1); at < size; ++at) {
            const void* p = std::memchr(data + at, second, size - at);
            if (p == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(p) - data);
            if (data[at - 1] == '<' && at - 1 >= pos_) {
                found = at - 1;
                break;
            }
        }
        return found;
    };
    for (;;) {
        if (state_ != State::Markup) {
            const std::string_view end = state_ == State::Comment ? "-->"
                                         : state_ == State::CData ? "]]>"
                                                                  : "?>";
            const std::size_t at = find_text(bytes, pos_, end);
            if (at == npos) {
                // A terminator may be cut at the end of the data.
                pos_ = std::max(pos_, size >= end.size() ? size - (end.size() - 1) : 0);
                return npos;
            }
            pos_ = at + end.size();
            state_ = State::Markup;
        }
        const std::size_t opener = std::min(opener_at(0), opener_at(1));
        // A row tag before the opener: a tag cannot overlap it, both start with '<'.
        const std::string_view before = bytes.substr(0, opener == npos ? size : opener);
        // Stopping at the opener hides a row tag inside a comment, as in "<!-- <row> -->", until
        // the section has been passed.
        for (std::size_t search = std::max(pos_, from); search < before.size();) {
            const std::size_t tag = find_text(before, search, row_tag_);
            if (tag == npos) {
                break;
            }
            if (tag + row_tag_.size() >= size) {
                pos_ = tag;  // whether the name ends here shows with the next bytes
                return npos;
            }
            if (ends_name(data[tag + row_tag_.size()])) {
                pos_ = tag;
                return tag;
            }
            // A longer name such as "<rowBreaks" only shares the prefix, so the search goes on
            // after its '<'.
            search = tag + 1;
        }
        if (opener == npos) {
            // Keep a row tag or an opener cut at the end of the data in view.
            pos_ = std::max(pos_, size - std::min(size, row_tag_.size()));
            return npos;
        }
        const std::string_view rest = bytes.substr(opener);
        const auto starts = [&](std::string_view what) {
            return rest.substr(0, what.size()) == what;
        };
        // True when the data ends partway through `what`, as "<![CD" does for a CDATA opener. "<?"
        // needs no such test, since opener_at has already seen both of its bytes.
        const auto cut_short = [&](std::string_view what) {
            return rest.size() < what.size() && what.substr(0, rest.size()) == rest;
        };
        if (starts("<!--")) {
            state_ = State::Comment;
            pos_ = opener + 4;
        } else if (starts("<![CDATA[")) {
            state_ = State::CData;
            pos_ = opener + 9;
        } else if (starts("<?")) {
            state_ = State::Instruction;
            pos_ = opener + 2;
        } else if (cut_short("<!--") || cut_short("<![CDATA[")) {
            pos_ = opener;  // the rest shows with the next bytes
            return npos;
        } else {
            // Stepping over both bytes also keeps the loop moving, as opener_at would otherwise
            // return this same opener again.
            pos_ = opener + 2;  // not well-formed here; the parse will tell
        }
    }
}

}  // namespace conferexml
