#pragma once
// A fast reader for the plain shape nearly every note and spreadsheet part
// has: UTF-8 without a DOCTYPE or processing instructions, ASCII names,
// the five predefined entities and character references. For that shape it
// checks well-formedness (and namespace well-formedness) as libxml2 does and
// hands the events libxml2's SAX2 push parser hands: the same element names,
// namespace URIs, attribute quintets and the same text once the pieces of
// each run of text are joined.
//
// It never reports an error of its own. Whatever lies outside that shape, or
// would be an error, or merely looks doubtful (an empty CDATA section, a
// declaration of the XML namespace, a name with an accent, a very long
// token), makes it refuse; the caller then reads the same bytes with libxml2
// from the start, which gives every message exactly as before. So it may
// refuse a good document, but must never accept one libxml2 refuses or hand
// different values: tests and the fuzzer compare both readers.
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "xml/plain_xml_chars.hpp"

namespace conferexml {

enum class PlainXmlStatus {
    done,     // the document ended well-formed
    more,     // needs the bytes that follow
    stopped,  // an event asked to stop
    refused,  // outside the plain shape: read it with libxml2 instead
};

// Events is called as libxml2's SAX2 callbacks are (and when it declares
// `static constexpr bool kRawTokens = true`, the reader keeps each event's
// bytes for raw_token(); others pay nothing for them):
//   start(localname, prefix, uri, namespace_count, namespaces,
//         attribute_count, attributes)   (quintets: local, prefix, uri, value, end)
//   end(localname, prefix, uri)
//   characters(chars, length)            (text and CDATA alike)
// Exceptions from them pass through; the reader must be reset after one.
template <class Events>
class PlainXmlReader {
  public:
    explicit PlainXmlReader(Events& events) : events_(events) {}

    void reset() {
        phase_ = Phase::start;
        stack_.clear();
        bindings_.clear();
        uris_.clear();
        raw_ = {};
        stop_ = false;
        if (names_.crowded()) {
            names_.clear();
            xmlns_ = names_.intern("xmlns", 5);
        }
    }

    // From inside an event: read returns `stopped` once that event returns.
    void stop() { stop_ = true; }

    // From inside an event, when Events asks for them: the bytes it was read
    // from, as they stand in the data given to read() (a start tag, an end
    // tag, a run of text or a CDATA section, markup included); empty for the
    // end of an empty-element tag. Valid while that data is.
    const std::string_view& raw_token() const { return raw_; }

    // Reads the tokens of [data, data + size); `last` when the document ends
    // there. `consumed` tells how far it got: on `more`, the bytes from there
    // on must come again at the front of the next call.
    PlainXmlStatus read(const char* data, std::size_t size, bool last, std::size_t& consumed) {
        using namespace plain_xml_detail;
        const auto* s = reinterpret_cast<const unsigned char*>(data);
        std::size_t p = 0;
        consumed = 0;
        auto result = [&](PlainXmlStatus status) {
            consumed = p;
            return status;
        };
        if (phase_ == Phase::start) {
            const Step step = read_declaration(data, size, last, p);
            if (step != Step::ok) {
                return result(step == Step::more ? PlainXmlStatus::more : PlainXmlStatus::refused);
            }
            phase_ = Phase::prolog;
        }
        while (p < size) {
            if (s[p] != '<') {
                const Step step = read_text(data, size, last, p);
                if (step != Step::ok) {
                    return result(step == Step::more ? PlainXmlStatus::more
                                                     : PlainXmlStatus::refused);
                }
                if (stop_) {
                    return result(PlainXmlStatus::stopped);
                }
                continue;
            }
            Step step = Step::refuse;
            if (p + 1 >= size) {
                step = Step::more;
            } else if (kTables.cls[s[p + 1]] & kNameStart) {
                step = phase_ == Phase::epilog ? Step::refuse : read_start_tag(data, size, p);
            } else if (s[p + 1] == '/') {
                step = phase_ == Phase::content ? read_end_tag(data, size, p) : Step::refuse;
            } else if (s[p + 1] == '!') {
                step = read_bang(data, size, p);
            }
            if (step == Step::more && last) {
                step = Step::refuse;
            }
            if (step != Step::ok) {
                return result(step == Step::more ? PlainXmlStatus::more : PlainXmlStatus::refused);
            }
            if (stop_) {
                return result(PlainXmlStatus::stopped);
            }
        }
        if (!last) {
            return result(PlainXmlStatus::more);
        }
        return result(phase_ == Phase::epilog ? PlainXmlStatus::done : PlainXmlStatus::refused);
    }

  private:
    enum class Phase { start, prolog, content, epilog };
    enum class Step { ok, more, refuse };

    static constexpr bool kKeepsRaw = requires { requires Events::kRawTokens; };
    void keep_raw([[maybe_unused]] const char* data, [[maybe_unused]] std::size_t size) {
        if constexpr (kKeepsRaw) {
            raw_ = std::string_view(data, size);
        }
    }

    struct Open {
        const char* prefix;  // interned; nullptr when the name has none
        const char* local;   // interned
        std::uint32_t prefix_size;
        std::uint32_t local_size;
        const xmlChar* uri;
        const xmlChar* default_uri;  // in effect inside the element
        std::size_t bindings_before;
    };
    struct Binding {
        const char* prefix;  // interned; nullptr: the default namespace
        const xmlChar* uri;  // nullptr: undeclared (xmlns="")
    };
    struct Attribute {
        const char* prefix;  // interned, or nullptr
        const char* local;   // interned
        std::size_t prefix_size, local_size;
        std::size_t value_at, value_size;  // in the tag's data
        bool special;                      // the value needs decoding
        bool declaration;                  // xmlns or xmlns:prefix
        const xmlChar* uri;
        std::size_t decoded_at, decoded_size;  // in scratch_
    };

    // XML declaration and byte-order mark, at the very start.
    Step read_declaration(const char* data, std::size_t size, bool last, std::size_t& p) {
        const std::string_view all(data, size);
        if (size < 64 && !last) {
            return Step::more;
        }
        if (all.starts_with("\xEF\xBB\xBF")) {
            p = 3;
        }
        const std::string_view rest = all.substr(p);
        if (!rest.starts_with("<?xml")) {
            // No declaration: the document must start with markup in UTF-8.
            return !rest.empty() && (rest[0] == '<' || plain_xml_detail::is_blank(
                                                           static_cast<unsigned char>(rest[0])))
                       ? Step::ok
                       : Step::refuse;
        }
        const std::size_t end = rest.find("?>");
        if (end == std::string_view::npos) {
            return last || rest.size() > 512 ? Step::refuse : Step::more;
        }
        std::string_view decl = rest.substr(5, end - 5);
        // decl: S version Eq "1.0" (S encoding Eq name)? (S standalone Eq yes|no)? S?
        auto blanks = [&] {
            std::size_t k = 0;
            while (k < decl.size() &&
                   plain_xml_detail::is_blank(static_cast<unsigned char>(decl[k]))) {
                ++k;
            }
            decl.remove_prefix(k);
            return k > 0;
        };
        auto pseudo = [&](std::string_view name, std::string_view& value) {
            if (!decl.starts_with(name)) {
                return false;
            }
            decl.remove_prefix(name.size());
            blanks();
            if (decl.empty() || decl[0] != '=') {
                return false;
            }
            decl.remove_prefix(1);
            blanks();
            if (decl.empty() || (decl[0] != '"' && decl[0] != '\'')) {
                return false;
            }
            const std::size_t close = decl.find(decl[0], 1);
            if (close == std::string_view::npos) {
                return false;
            }
            value = decl.substr(1, close - 1);
            decl.remove_prefix(close + 1);
            return true;
        };
        std::string_view value;
        if (!blanks() || !pseudo("version", value) || value != "1.0") {
            return Step::refuse;
        }
        bool had_blank = blanks();
        if (had_blank && decl.starts_with("encoding")) {
            if (!pseudo("encoding", value) || value.size() != 5 || (value[0] | 0x20) != 'u' ||
                (value[1] | 0x20) != 't' || (value[2] | 0x20) != 'f' || value[3] != '-' ||
                value[4] != '8') {
                return Step::refuse;
            }
            had_blank = blanks();
        }
        if (had_blank && decl.starts_with("standalone")) {
            if (!pseudo("standalone", value) || (value != "yes" && value != "no")) {
                return Step::refuse;
            }
            blanks();
        }
        if (!decl.empty()) {
            return Step::refuse;
        }
        p += end + 2;
        return Step::ok;
    }

    // Character data up to the next '<': delivered inside the root, only
    // blanks allowed outside it.
    Step read_text(const char* data, std::size_t size, bool last, std::size_t& p) {
        using namespace plain_xml_detail;
        const auto* s = reinterpret_cast<const unsigned char*>(data);
        if (phase_ == Phase::content) {
            // Short plain text (most values) in one pass up to the '<'.
            std::size_t q = p;
            const std::size_t stop = std::min(size, p + 64);
            while (q < stop && (kTables.cls[s[q]] & kPlain)) {
                ++q;
            }
            if (q < stop && s[q] == '<') {
                keep_raw(data + p, q - p);
                events_.characters(reinterpret_cast<const xmlChar*>(data + p),
                                   static_cast<int>(q - p));
                p = q;
                return Step::ok;
            }
        }
        const auto* lt = static_cast<const char*>(std::memchr(data + p, '<', size - p));
        const std::size_t end = lt != nullptr ? static_cast<std::size_t>(lt - data) : size;
        if (lt == nullptr && !last) {
            return size - p > kMaxToken ? Step::refuse : Step::more;
        }
        if (phase_ != Phase::content) {
            for (std::size_t i = p; i < end; ++i) {
                if (!is_blank(s[i])) {
                    return Step::refuse;
                }
            }
            p = end;
            return Step::ok;
        }
        if (lt == nullptr || end - p > kMaxToken) {
            return Step::refuse;
        }
        bool special = false;
        if (!check_chars(s + p, end - p, special)) {
            return Step::refuse;
        }
        keep_raw(data + p, end - p);
        if (special) {
            text_.clear();
            if (!decode_text(data + p, end - p, false, text_)) {
                return Step::refuse;
            }
            events_.characters(reinterpret_cast<const xmlChar*>(text_.data()),
                               static_cast<int>(text_.size()));
        } else {
            events_.characters(reinterpret_cast<const xmlChar*>(data + p),
                               static_cast<int>(end - p));
        }
        p = end;
        return Step::ok;
    }

    // "<!--", "<![CDATA[" (inside the root only); anything else is refused.
    Step read_bang(const char* data, std::size_t size, std::size_t& p) {
        using namespace plain_xml_detail;
        const std::string_view at(data + p, size - p);
        const auto* s = reinterpret_cast<const unsigned char*>(data);
        if (at.starts_with("<!--")) {
            const std::size_t close = at.find("--", 4);
            if (close == std::string_view::npos) {
                return at.size() > kMaxToken ? Step::refuse : Step::more;
            }
            if (close + 2 >= at.size()) {
                return at.size() > kMaxToken ? Step::refuse : Step::more;
            }
            if (at[close + 2] != '>' || close > kMaxToken) {
                return Step::refuse;  // "--" inside a comment
            }
            bool special = false;
            if (!check_chars(s + p + 4, close - 4, special)) {
                return Step::refuse;
            }
            p += close + 3;
            return Step::ok;
        }
        if (at.size() < 9) {
            return std::string_view("<![CDATA[").starts_with(at) ||
                           std::string_view("<!--").starts_with(at)
                       ? Step::more
                       : Step::refuse;
        }
        if (phase_ != Phase::content || !at.starts_with("<![CDATA[")) {
            return Step::refuse;
        }
        const std::size_t close = at.find("]]>", 9);
        if (close == std::string_view::npos) {
            return at.size() > kMaxToken ? Step::refuse : Step::more;
        }
        // libxml2 hands an empty section as an empty run of text: leave it to it.
        if (close == 9 || close > kMaxToken) {
            return Step::refuse;
        }
        const char* body = data + p + 9;
        const std::size_t n = close - 9;
        // Inside CDATA only the characters themselves are checked: '<' and
        // '&' are plain there, "]]>" cannot occur before `close`. The push
        // parser hands a section's carriage returns as they stand: leave
        // those to it.
        for (std::size_t i = 0; i < n;) {
            const auto c = static_cast<unsigned char>(body[i]);
            if ((c >= 0x20 && c < 0x80) || c == '\n' || c == '\t') {
                ++i;
            } else if (c >= 0x80) {
                const std::size_t k =
                    utf8_char(reinterpret_cast<const unsigned char*>(body) + i, n - i);
                if (k == 0) {
                    return Step::refuse;
                }
                i += k;
            } else {
                return Step::refuse;
            }
        }
        keep_raw(data + p, close + 3);
        events_.characters(reinterpret_cast<const xmlChar*>(body), static_cast<int>(n));
        p += close + 3;
        return Step::ok;
    }

    // A qualified name at data[i]: ASCII NCName, optionally prefixed once.
    Step read_name(const char* data, std::size_t size, std::size_t& i, std::size_t& prefix_size,
                   std::size_t& name_size) {
        using namespace plain_xml_detail;
        const auto* s = reinterpret_cast<const unsigned char*>(data);
        const std::size_t begin = i;
        prefix_size = 0;
        if (i >= size) {
            return Step::more;
        }
        if (!(kTables.cls[s[i]] & kNameStart)) {
            return Step::refuse;
        }
        for (;;) {
            while (i < size && (kTables.cls[s[i]] & kName)) {
                ++i;
            }
            if (i >= size) {
                return Step::more;
            }
            if (s[i] != ':') {
                break;
            }
            if (prefix_size != 0 || i + 1 >= size) {
                return prefix_size != 0 ? Step::refuse : Step::more;
            }
            if (!(kTables.cls[s[i + 1]] & kNameStart)) {
                return Step::refuse;
            }
            prefix_size = i - begin;
            ++i;
        }
        name_size = i - begin;
        if (name_size > 1000) {
            return Step::refuse;
        }
        if (reserved(s + begin, name_size)) {
            const std::string_view name(data + begin, name_size);
            if (name != "xmlns" && !name.starts_with("xmlns:")) {
                return Step::refuse;
            }
        }
        return Step::ok;
    }

    const xmlChar* intern_uri(std::string_view uri) {
        for (const std::string& known : uris_) {
            if (known == uri) {
                return reinterpret_cast<const xmlChar*>(known.c_str());
            }
        }
        if (uris_.size() >= plain_xml_detail::kMaxUris) {
            return nullptr;
        }
        uris_.emplace_back(uri);
        return reinterpret_cast<const xmlChar*>(uris_.back().c_str());
    }

    // The binding of a prefix (an interned name); false when unbound.
    bool lookup(const char* prefix, const xmlChar*& uri) const {
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            if (it->prefix == prefix) {
                uri = it->uri;
                return true;
            }
        }
        return false;
    }

    // A qualified name at data[i], its prefix and local part interned.
    Step read_qname(const char* data, std::size_t size, std::size_t& i, const char*& prefix,
                    const char*& local, std::size_t& prefix_size, std::size_t& local_size) {
        const std::size_t begin = i;
        std::size_t name_size = 0;
        const Step step = read_name(data, size, i, prefix_size, name_size);
        if (step != Step::ok) {
            return step;
        }
        const std::size_t local_at = prefix_size > 0 ? begin + prefix_size + 1 : begin;
        local_size = name_size - (local_at - begin);
        prefix = prefix_size > 0 ? names_.intern(data + begin, prefix_size) : nullptr;
        local = names_.intern(data + local_at, local_size);
        return local == nullptr || (prefix_size > 0 && prefix == nullptr) ? Step::refuse : Step::ok;
    }

    // The common start tag, whole in the data: an unprefixed name, single
    // spaces, unprefixed attributes with short plain values, no namespace
    // declaration. False, with nothing done, for anything else: the full
    // reading below takes it then.
    bool read_plain_start_tag(const char* data, std::size_t size, std::size_t& p) {
        using namespace plain_xml_detail;
        const auto* s = reinterpret_cast<const unsigned char*>(data);
        std::size_t i = p + 1;
        while (i < size && (kTables.cls[s[i]] & kName)) {
            ++i;
        }
        const std::size_t name_size = i - p - 1;
        if (i >= size || s[i] == ':' || name_size > 1000 || stack_.size() >= kMaxDepth ||
            reserved(s + p + 1, name_size)) {
            return false;
        }
        const char* local = names_.intern(data + p + 1, name_size);
        if (local == nullptr) {
            return false;
        }
        const xmlChar** out = pointers_.data();
        std::size_t count = 0;
        bool empty = false;
        for (;;) {
            if (i >= size) {
                return false;
            }
            if (s[i] == '>') {
                ++i;
                break;
            }
            if (s[i] == '/') {
                if (i + 1 >= size || s[i + 1] != '>') {
                    return false;
                }
                i += 2;
                empty = true;
                break;
            }
            if (s[i] != ' ' || count == kMaxAttributes) {
                return false;
            }
            const std::size_t at = ++i;
            if (i >= size || !(kTables.cls[s[i]] & kNameStart)) {
                return false;
            }
            while (i < size && (kTables.cls[s[i]] & kName)) {
                ++i;
            }
            const std::size_t attribute_size = i - at;
            if (i + 1 >= size || s[i] != '=' || attribute_size > 1000 ||
                reserved(s + at, attribute_size)) {
                return false;
            }
            const char* name = names_.intern(data + at, attribute_size);
            const unsigned char quote = s[i + 1];
            if (name == nullptr || (quote != '"' && quote != '\'')) {
                return false;
            }
            const std::size_t value_at = i + 2;
            std::size_t q = value_at;
            const std::size_t stop = std::min(size, value_at + 64);
            while (q < stop && (kTables.cls[s[q]] & kValue)) {
                ++q;
            }
            if (q >= stop || s[q] != quote) {
                return false;
            }
            for (std::size_t b = 0; b < count; ++b) {
                if (out[5 * b] == reinterpret_cast<const xmlChar*>(name)) {
                    return false;
                }
            }
            const xmlChar** quintet = out + 5 * count;
            quintet[0] = reinterpret_cast<const xmlChar*>(name);
            quintet[1] = nullptr;
            quintet[2] = nullptr;
            quintet[3] = reinterpret_cast<const xmlChar*>(data + value_at);
            quintet[4] = reinterpret_cast<const xmlChar*>(data + q);
            ++count;
            i = q + 1;
        }
        const xmlChar* uri = stack_.empty() ? nullptr : stack_.back().default_uri;
        open_element(
            {nullptr, local, 0, static_cast<std::uint32_t>(name_size), uri, uri, bindings_.size()},
            0, count, empty, data, i, p);
        return true;
    }

    // Names that start with "xml" (any case) are reserved: but for the
    // namespace declarations, they are left to libxml2.
    static bool reserved(const unsigned char* name, std::size_t size) {
        return size >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
               (name[2] | 0x20) == 'l';
    }

    Step read_start_tag(const char* data, std::size_t size, std::size_t& p) {
        using namespace plain_xml_detail;
        if (read_plain_start_tag(data, size, p)) {
            return Step::ok;
        }
        const auto* s = reinterpret_cast<const unsigned char*>(data);
        std::size_t i = p + 1;
        const char* prefix = nullptr;
        const char* local = nullptr;
        std::size_t prefix_size = 0, local_size = 0;
        Step step = read_qname(data, size, i, prefix, local, prefix_size, local_size);
        if (step != Step::ok) {
            return step;
        }
        if (stack_.size() >= kMaxDepth) {
            return Step::refuse;
        }
        const xmlChar* default_uri = stack_.empty() ? nullptr : stack_.back().default_uri;
        std::size_t count = 0;
        bool empty = false;
        bool declarations = false;
        for (;;) {
            const std::size_t blank_at = i;
            while (i < size && is_blank(s[i])) {
                ++i;
            }
            if (i >= size) {
                return i - p > kMaxToken ? Step::refuse : Step::more;
            }
            if (s[i] == '>') {
                ++i;
                break;
            }
            if (s[i] == '/') {
                if (i + 1 >= size) {
                    return Step::more;
                }
                if (s[i + 1] != '>') {
                    return Step::refuse;
                }
                i += 2;
                empty = true;
                break;
            }
            if (i == blank_at || count == kMaxAttributes) {
                return Step::refuse;  // attributes must be set apart by blanks
            }
            Attribute& a = attributes_[count];
            step = read_qname(data, size, i, a.prefix, a.local, a.prefix_size, a.local_size);
            if (step != Step::ok) {
                return step;
            }
            while (i < size && is_blank(s[i])) {
                ++i;
            }
            if (i >= size) {
                return Step::more;
            }
            if (s[i] != '=') {
                return Step::refuse;
            }
            ++i;
            while (i < size && is_blank(s[i])) {
                ++i;
            }
            if (i >= size) {
                return Step::more;
            }
            if (s[i] != '"' && s[i] != '\'') {
                return Step::refuse;
            }
            // A short plain value (most) in one pass up to its quote.
            std::size_t q = i + 1;
            const std::size_t stop = std::min(size, i + 65);
            while (q < stop && (kTables.cls[s[q]] & kValue)) {
                ++q;
            }
            a.value_at = i + 1;
            a.special = false;
            if (q < stop && s[q] == s[i]) {
                a.value_size = q - a.value_at;
            } else {
                const auto* close =
                    static_cast<const char*>(std::memchr(data + i + 1, data[i], size - i - 1));
                if (close == nullptr) {
                    return size - p > kMaxToken ? Step::refuse : Step::more;
                }
                q = static_cast<std::size_t>(close - data);
                a.value_size = q - a.value_at;
                if (!check_value(s + a.value_at, a.value_size, a.special)) {
                    return Step::refuse;
                }
            }
            i = q + 1;
            a.declaration = a.prefix == xmlns_ || (a.prefix == nullptr && a.local == xmlns_);
            declarations = declarations || a.declaration;
            for (std::size_t b = 0; b < count; ++b) {
                if (attributes_[b].local == a.local && attributes_[b].prefix == a.prefix) {
                    return Step::refuse;  // the same attribute twice
                }
            }
            ++count;
        }
        if (i - p > kMaxToken) {
            return Step::refuse;
        }
        // The whole tag is here: check it, then open the element.
        const std::size_t bindings_before = bindings_.size();
        auto undo = [&] {
            bindings_.resize(bindings_before);
            return Step::refuse;
        };
        for (std::size_t k = 0; declarations && k < count; ++k) {
            const Attribute& at = attributes_[k];
            if (!at.declaration) {
                continue;
            }
            if (at.special) {
                return undo();
            }
            const std::string_view value(data + at.value_at, at.value_size);
            if (value == "http://www.w3.org/XML/1998/namespace" ||
                value == "http://www.w3.org/2000/xmlns/") {
                return undo();
            }
            const bool default_ns = at.prefix == nullptr;
            // The prefixes "xml" and "xmlns" are bound for good: declaring
            // either is an error, whatever the URI (and "xml" with its own URI
            // declares nothing); libxml2 words both.
            if (!default_ns) {
                const std::string_view prefix(at.local, at.local_size);
                if (prefix == "xml" || prefix == "xmlns") {
                    return undo();
                }
            }
            if ((!default_ns || !value.empty()) && !plain_uri(value)) {
                return undo();
            }
            const xmlChar* uri = nullptr;
            if (!value.empty() && (uri = intern_uri(value)) == nullptr) {
                return undo();
            }
            if (default_ns) {
                default_uri = uri;
            }
            bindings_.push_back({default_ns ? nullptr : at.local, uri});
        }
        // Resolve the element's and the attributes' prefixes.
        const xmlChar* uri = default_uri;
        if (prefix != nullptr && !lookup(prefix, uri)) {
            return undo();
        }
        scratch_.clear();
        std::size_t attribute_count = 0;
        for (std::size_t k = 0; k < count; ++k) {
            Attribute& at = attributes_[k];
            if (at.declaration) {
                continue;
            }
            at.uri = nullptr;
            if (at.prefix != nullptr) {
                if (!lookup(at.prefix, at.uri)) {
                    return undo();
                }
                for (std::size_t b = 0; b < k; ++b) {
                    const Attribute& other = attributes_[b];
                    if (!other.declaration && other.prefix != nullptr && other.uri == at.uri &&
                        other.local == at.local) {
                        return undo();  // the same name in the same namespace twice
                    }
                }
            }
            if (at.special) {
                at.decoded_at = scratch_.size();
                if (!decode_text(data + at.value_at, at.value_size, true, scratch_)) {
                    return undo();
                }
                at.decoded_size = scratch_.size() - at.decoded_at;
            }
            ++attribute_count;
        }
        // Quintets, then namespace pairs, as libxml2 lays them out.
        const xmlChar** out = pointers_.data();
        for (std::size_t k = 0; k < count; ++k) {
            const Attribute& at = attributes_[k];
            if (at.declaration) {
                continue;
            }
            const char* value = at.special ? scratch_.data() + at.decoded_at : data + at.value_at;
            const std::size_t value_size = at.special ? at.decoded_size : at.value_size;
            *out++ = reinterpret_cast<const xmlChar*>(at.local);
            *out++ = reinterpret_cast<const xmlChar*>(at.prefix);
            *out++ = at.uri;
            *out++ = reinterpret_cast<const xmlChar*>(value);
            *out++ = reinterpret_cast<const xmlChar*>(value + value_size);
        }
        const std::size_t namespace_count = bindings_.size() - bindings_before;
        for (std::size_t k = bindings_before; k < bindings_.size(); ++k) {
            *out++ = reinterpret_cast<const xmlChar*>(bindings_[k].prefix);
            *out++ = bindings_[k].uri != nullptr ? bindings_[k].uri
                                                 : reinterpret_cast<const xmlChar*>("");
        }
        open_element({prefix, local, static_cast<std::uint32_t>(prefix_size),
                      static_cast<std::uint32_t>(local_size), uri, default_uri, bindings_before},
                     namespace_count, attribute_count, empty, data, i, p);
        return Step::ok;
    }

    // "</name>" of the innermost open element, its name compared as read.
    Step read_end_tag(const char* data, std::size_t size, std::size_t& p) {
        using namespace plain_xml_detail;
        const Open& top = stack_.back();
        std::size_t i = p + 2;
        auto expect = [&](const char* want, std::size_t n) {
            const std::size_t here = std::min(n, size - i);
            for (std::size_t k = 0; k < here; ++k) {
                if (data[i + k] != want[k]) {
                    return Step::refuse;
                }
            }
            i += here;
            return here == n ? Step::ok : Step::more;
        };
        Step step = Step::ok;
        if (top.prefix != nullptr) {
            step = expect(top.prefix, top.prefix_size);
            if (step == Step::ok) {
                step = expect(":", 1);
            }
        }
        if (step == Step::ok) {
            step = expect(top.local, top.local_size);
        }
        if (step != Step::ok) {
            return step;
        }
        const auto* s = reinterpret_cast<const unsigned char*>(data);
        while (i < size && is_blank(s[i])) {
            ++i;
        }
        if (i >= size) {
            return i - p > kMaxToken ? Step::refuse : Step::more;
        }
        if (s[i] != '>') {
            return Step::refuse;  // a longer name is another element's
        }
        keep_raw(data + p, i + 1 - p);
        p = i + 1;
        close_element();
        return Step::ok;
    }

    // Opens the element whose start tag ends at `end`: the quintets of its
    // attributes, then its namespace pairs, are in pointers_.
    void open_element(Open open, std::size_t namespace_count, std::size_t attribute_count,
                      bool empty, const char* data, std::size_t end, std::size_t& p) {
        stack_.push_back(open);
        if (phase_ == Phase::prolog) {
            phase_ = Phase::content;
        }
        keep_raw(data + p, end - p);
        p = end;
        events_.start(reinterpret_cast<const xmlChar*>(open.local),
                      reinterpret_cast<const xmlChar*>(open.prefix), open.uri,
                      static_cast<int>(namespace_count),
                      namespace_count > 0 ? pointers_.data() + 5 * attribute_count : nullptr,
                      static_cast<int>(attribute_count),
                      attribute_count > 0 ? pointers_.data() : nullptr);
        if (empty) {
            keep_raw(nullptr, 0);
            close_element();
        }
    }

    void close_element() {
        const Open top = stack_.back();
        // Pop first: if the event throws, the reader is reset anyway.
        stack_.pop_back();
        bindings_.resize(top.bindings_before);
        if (stack_.empty()) {
            phase_ = Phase::epilog;
        }
        events_.end(reinterpret_cast<const xmlChar*>(top.local),
                    reinterpret_cast<const xmlChar*>(top.prefix), top.uri);
    }

    // Names met in documents, each kept once, NUL-terminated: the pointers
    // handed to events stay valid, and a name is compared by its pointer.
    // Kept from document to document, as the same names come again; a
    // document with very many names is left to libxml2.
    class NameTable {
      public:
        const char* intern(const char* name, std::size_t size) {
            // Short names (nearly all) are looked up by their bytes as one
            // number; longer ones by a hash of them.
            std::uint64_t key = 0;
            std::uint32_t hash = 0;
            if (size <= 8) {
                // Byte by byte: a copy into the number stalls on reading it back.
                for (std::size_t k = 0; k < size; ++k) {
                    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[k]))
                           << (8 * k);
                }
                hash = static_cast<std::uint32_t>(((key ^ size) * 0x9E3779B97F4A7C15ull) >> 40);
            } else {
                hash = 2166136261u;
                for (std::size_t k = 0; k < size; ++k) {
                    hash = (hash ^ static_cast<unsigned char>(name[k])) * 16777619u;
                }
            }
            for (std::size_t slot = hash & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
                Entry& entry = slots_[slot];
                if (entry.name == nullptr) {
                    if (count_ == kMaxNames) {
                        return nullptr;
                    }
                    storage_.emplace_back(name, size);
                    entry = {key, hash, static_cast<std::uint32_t>(size), storage_.back().c_str()};
                    ++count_;
                    return entry.name;
                }
                if (entry.size == size &&
                    (size <= 8 ? entry.key == key
                               : entry.hash == hash && std::memcmp(entry.name, name, size) == 0)) {
                    return entry.name;
                }
            }
        }
        bool crowded() const { return count_ > kMaxNames / 2; }
        void clear() {
            std::fill(slots_.begin(), slots_.end(), Entry{});
            storage_.clear();
            count_ = 0;
        }

      private:
        static constexpr std::size_t kSlots = 2048;
        static constexpr std::size_t kMaxNames = 1024;
        struct Entry {
            std::uint64_t key = 0;
            std::uint32_t hash = 0;
            std::uint32_t size = 0;
            const char* name = nullptr;
        };
        // On the heap, as every array here: readers live in thread-local
        // storage, which comes out of each thread's stack.
        std::vector<Entry> slots_ = std::vector<Entry>(kSlots);
        std::deque<std::string> storage_;  // never moved: the pointers stay valid
        std::size_t count_ = 0;
    };

    Events& events_;
    Phase phase_ = Phase::start;
    NameTable names_;
    const char* xmlns_ = names_.intern("xmlns", 5);
    std::vector<Open> stack_;
    std::vector<Binding> bindings_;
    std::deque<std::string> uris_;  // never moved: the pointers handed out stay valid
    std::vector<Attribute> attributes_ = std::vector<Attribute>(plain_xml_detail::kMaxAttributes);
    std::vector<const xmlChar*> pointers_ =
        std::vector<const xmlChar*>(7 * plain_xml_detail::kMaxAttributes);
    std::string scratch_;
    std::string text_;
    std::string_view raw_;
    bool stop_ = false;
};

// Events for a reader whose handlers are libxml2 SAX2 callbacks taking a
// user pointer: the same handlers then serve both readers, called directly.
template <auto start_element, auto end_element, auto text>
struct Sax2Events {
    void* user;
    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
               int namespace_count, const xmlChar** namespaces, int attribute_count,
               const xmlChar** attributes) {
        start_element(user, localname, prefix, uri, namespace_count, namespaces, attribute_count, 0,
                      attributes);
    }
    void end(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
        end_element(user, localname, prefix, uri);
    }
    void characters(const xmlChar* chars, int length) { text(user, chars, length); }
};

// Feeds a PlainXmlReader chunks of any size: a token cut by the end of a
// chunk is kept and completed from the next one, copying only as much of
// the next chunk as that token needs.
template <class Events>
class PlainXmlStream {
  public:
    explicit PlainXmlStream(Events& events) : reader_(events) {}

    PlainXmlReader<Events>& reader() { return reader_; }
    void reset() {
        reader_.reset();
        pending_.clear();
    }

    PlainXmlStatus feed(const char* data, std::size_t size, bool last) {
        std::size_t from = 0;
        // The kept bytes first, with as much of this chunk as it takes to
        // finish the token they start; then straight from the chunk.
        for (std::size_t taken = 0; !pending_.empty();) {
            const std::size_t add = std::min(size - taken, std::max<std::size_t>(4096, taken));
            pending_.append(data + taken, add);
            taken += add;
            std::size_t used = 0;
            const PlainXmlStatus status =
                reader_.read(pending_.data(), pending_.size(), last && taken == size, used);
            if (status != PlainXmlStatus::more) {
                pending_.clear();
                return status;
            }
            const std::size_t kept = pending_.size() - taken;  // bytes from earlier chunks
            if (used >= kept) {
                from = used - kept;
                pending_.clear();
                break;
            }
            pending_.erase(0, used);
            if (taken == size) {
                return pending_.size() > plain_xml_detail::kMaxToken + 4096
                           ? PlainXmlStatus::refused
                           : PlainXmlStatus::more;
            }
        }
        std::size_t used = 0;
        const PlainXmlStatus status = reader_.read(data + from, size - from, last, used);
        if (status == PlainXmlStatus::more) {
            pending_.assign(data + from + used, size - from - used);
        }
        return status;
    }

  private:
    PlainXmlReader<Events> reader_;
    std::string pending_;
};

}  // namespace conferexml
