/*
 * Writes one element and its contents as canonical XML while libxml2's SAX2 events arrive. begin()
 * names a sink, the next start() makes its element the apex, and the matching end() closes the
 * output and returns true. start() and end() also track namespaces and xml:* attributes outside
 * the apex, because the apex must repeat what it inherits. Input bytes that are already canonical
 * are passed on as a run pointing into the source; the rest is built in a buffer. A run and
 * buffered bytes are never pending together, which keeps the output in order.
 */
#include "audit/c14n.hpp"

#include <algorithm>
#include <cstring>

namespace conferexml {
namespace {

constexpr std::size_t kBuffer = 16 * 1024;
// Attributes in this namespace are the ones an apex takes over from its ancestors.
constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Characters escaped in text and in attribute values.
struct EscapeTable {
    // The tables are indexed by unsigned char: a plain char may be negative for bytes above 127
    // and would then read before the array.
    bool text[256] = {};
    bool attribute[256] = {};
    constexpr EscapeTable() {
        for (unsigned char c : {'&', '<', '>', '\r'}) {
            text[c] = true;
        }
        // Unlike text, attribute values leave '>' alone but escape quotes, tabs and newlines. A
        // literal tab or newline in a value would be read back as a space.
        for (unsigned char c : {'&', '<', '"', '\t', '\n', '\r'}) {
            attribute[c] = true;
        }
    }
};
constexpr EscapeTable kEscape;

// What canonical text writes otherwise than a document may: '&' is looked at
// more closely.
struct RawTextTable {
    bool differs[256] = {};
    constexpr RawTextTable() {
        for (unsigned char c : {'&', '<', '>', '\r'}) {
            differs[c] = true;
        }
    }
};
constexpr RawTextTable kRawText;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// "<name>" or "<name a=\"1\" b=\"2\">": single spaces, double quotes, the
// attributes unprefixed and in order of name, their values as the event has
// them (not decoded) with nothing to escape. Not an empty-element tag.
bool start_tag_as_written(std::string_view raw, int attribute_count, const xmlChar** attributes) {
    // Works on bounds before contents; the shortest start tag is "<a>", three bytes.
    const std::size_t n = raw.size();
    if (n < 3 || raw.back() != '>') {
        return false;
    }
    // The byte before '>' tells enough here: "<a/>" has to be written as a start and an end tag,
    // and "<a >" has to lose its blank.
    if (attribute_count == 0) {
        const char last = raw[n - 2];
        return last != '/' && !is_blank(last);
    }
    std::size_t i = 1;
    while (i < n && !is_blank(raw[i]) && raw[i] != '>' && raw[i] != '/') {
        ++i;
    }
    const char* previous = nullptr;
    for (int k = 0; k < attribute_count; ++k) {
        // libxml2 passes five pointers per attribute: local name, prefix, namespace URI, start of
        // the value and its end. The value is not terminated by a null, so its size is the
        // difference of the last two.
        const xmlChar** a = attributes + 5 * k;
        const auto* name = reinterpret_cast<const char*>(a[0]);
        if (a[1] != nullptr || (previous != nullptr && std::strcmp(previous, name) >= 0)) {
            return false;
        }
        previous = name;
        const std::size_t name_size = std::strlen(name);
        // The length test comes first, so the indexing after it stays inside `raw`. In <a b="1">
        // (9 bytes) i is 2: the blank is at 2, the name at 3, '=' at 4, the quote at 5.
        if (i + name_size + 3 > n || raw[i] != ' ' || raw.compare(i + 1, name_size, name) != 0 ||
            raw[i + 1 + name_size] != '=' || raw[i + 2 + name_size] != '"') {
            return false;
        }
        const char* value = raw.data() + i + 3 + name_size;
        const auto value_size = static_cast<std::size_t>(a[4] - a[3]);
        const std::size_t close = i + 3 + name_size + value_size;
        // The value must be the very bytes of the tag. When the parser had to decode or normalise
        // it, the pointer leads elsewhere and the tag is written anew. In the example the value
        // starts at 6 and the closing quote is at 7.
        if (reinterpret_cast<const char*>(a[3]) != value || close >= n || raw[close] != '"') {
            return false;
        }
        for (std::size_t v = 0; v < value_size; ++v) {
            if (kEscape.attribute[static_cast<unsigned char>(value[v])]) {
                return false;
            }
        }
        i = close + 1;
    }
    // Only '>' may remain: in the example i is 8 and n is 9. A trailing blank or "/>" fails here.
    return i + 1 == n;
}

// "</name>", without blanks.
bool end_tag_as_written(std::string_view raw) {
    // An empty `raw` fails too, and end() relies on that when there are no source bytes to copy.
    const std::size_t n = raw.size();
    return n >= 4 && raw[0] == '<' && raw[1] == '/' && raw.back() == '>' && !is_blank(raw[n - 2]);
}

// Text whose only references are the ones canonical text writes; no
// carriage return, no '>', not a CDATA section.
bool text_as_written(std::string_view raw) {
    const std::size_t n = raw.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!kRawText.differs[static_cast<unsigned char>(raw[i])]) {
            continue;
        }
        if (raw[i] != '&') {
            return false;
        }
        // At most four characters are taken, fewer near the end, so a reference cut short matches
        // nothing and is refused.
        const std::string_view rest = raw.substr(i + 1, 4);
        if (rest == "amp;") {
            // Stops on the ';', and the loop's own step moves past it: in "&amp;x" i goes from 0
            // to 4, then to 5. The shorter references need 3.
            i += 4;
        } else if (rest.starts_with("lt;") || rest.starts_with("gt;")) {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Null stands for an absent prefix or URI in the events, such as the prefix of a default
// namespace; here it becomes an empty view.
std::string_view view(const xmlChar* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

}  // namespace

CanonicalWriter::CanonicalWriter() {
    bindings_.reserve(16);
    marks_.reserve(64);
    declarations_.reserve(8);
    attributes_.reserve(16);
    // Resized, not merely reserved, because put() copies straight into it; used_ says how much is
    // filled.
    out_.resize(kBuffer);
}

// Discards pending output without writing it. The run pointers must go too, since they lead into
// the source bytes of the document just left.
void CanonicalWriter::reset() {
    bindings_.clear();
    xml_attributes_.clear();
    marks_.clear();
    used_ = 0;
    run_begin_ = nullptr;
    run_end_ = nullptr;
    raw_ = false;
    sink_ = {};
    armed_ = false;
    apex_depth_ = 0;
}

// Ignored while an element is being written, so a request inside it cannot change the sink
// halfway. Otherwise nothing is written until the next start().
void CanonicalWriter::begin(C14nSink sink) {
    if (apex_depth_ != 0) {
        return;
    }
    sink_ = sink;
    armed_ = true;
}

// The namespace bound to `prefix` by the first `below` declarations, or
// nullptr when none binds it.
const std::string* CanonicalWriter::lookup(std::string_view prefix, std::size_t below) const {
    // Searched from the end, so the innermost declaration of a prefix wins.
    for (std::size_t i = below; i-- > 0;) {
        if (bindings_[i].prefix == prefix) {
            return &bindings_[i].uri;
        }
    }
    return nullptr;
}

// The apex declares everything in scope, as nothing above it is written:
// of the declarations of each prefix, the innermost. Sorted rather than
// searched, so that a file with very many declarations costs no more than
// sorting them.
void CanonicalWriter::collect_apex_declarations() {
    declarations_.clear();
    for (const Binding& b : bindings_) {
        // These views point into the strings of bindings_, which must not change until the tag is
        // written. start() therefore adds the apex's own bindings beforehand.
        declarations_.push_back({b.prefix, b.uri});
    }
    // The sort must be stable: within one prefix the order of declaration survives, so the last of
    // the group is the innermost. Default=A, p=B, default=C sorts to default=A, default=C, p=B,
    // and the first is dropped.
    std::stable_sort(
        declarations_.begin(), declarations_.end(),
        [](const Declaration& x, const Declaration& y) { return x.prefix < y.prefix; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < declarations_.size(); ++i) {
        const bool innermost =
            i + 1 == declarations_.size() || declarations_[i + 1].prefix != declarations_[i].prefix;
        // An undeclared default namespace is not written on the apex.
        const Declaration& d = declarations_[i];
        if (innermost && !(d.prefix.empty() && d.uri.empty())) {
            // Compacts in place. `kept` never passes `i`, so no entry is overwritten before it has
            // been looked at.
            declarations_[kept++] = d;
        }
    }
    declarations_.resize(kept);
}

// Below the apex, a declaration is written where it changes the parent's scope.
void CanonicalWriter::collect_declarations(int namespace_count, const xmlChar** namespaces,
                                           std::size_t below) {
    declarations_.clear();
    for (int i = 0; i < namespace_count; ++i) {
        const std::string_view prefix = view(namespaces[2 * i]);
        const std::string_view uri = view(namespaces[2 * i + 1]);
        // The xml prefix is bound by definition and needs no declaration.
        if (prefix == "xml") {
            continue;
        }
        // `below` leaves out the element's own declarations, which start() has already added;
        // without it each would be compared with itself and dropped.
        const std::string* before = lookup(prefix, below);
        const std::string_view parent = before != nullptr ? std::string_view(*before) : "";
        // Repeating the parent's binding writes nothing, and neither does xmlns="" where no
        // default is in force. A prefix not bound above is written, because `before` is null.
        if ((prefix.empty() || before != nullptr) && parent == uri) {
            continue;
        }
        declarations_.push_back({prefix, uri});
    }
}

void CanonicalWriter::collect_attributes(int attribute_count, const xmlChar** attributes,
                                         bool apex) {
    attributes_.clear();
    for (int i = 0; i < attribute_count; ++i) {
        const xmlChar** a = attributes + 5 * i;
        // Attributes without a namespace get an empty URI, which sorts them ahead of the others.
        const char* uri = a[2] != nullptr ? reinterpret_cast<const char*>(a[2]) : "";
        attributes_.push_back({uri, reinterpret_cast<const char*>(a[0]),
                               reinterpret_cast<const char*>(a[1]),
                               std::string_view(reinterpret_cast<const char*>(a[3]),
                                                static_cast<std::size_t>(a[4] - a[3]))});
    }
    if (apex) {
        // xml:* attributes of the ancestors, the nearest first, unless the
        // apex has its own.
        const std::size_t own = marks_.back().xml_attributes;
        // Starts below the apex's own entries. With xml:lang "pt" on the root and "en" on a nearer
        // ancestor, "en" is added first and "pt" is then found present and skipped.
        for (std::size_t i = own; i-- > 0;) {
            const XmlAttribute& x = xml_attributes_[i];
            const bool present =
                std::any_of(attributes_.begin(), attributes_.end(), [&](const Attribute& at) {
                    return std::strcmp(at.uri, kXmlNamespace) == 0 && x.local == at.local;
                });
            if (!present) {
                attributes_.push_back({kXmlNamespace, x.local.c_str(), "xml", x.value});
            }
        }
    }
    if (attributes_.size() > 1) {
        // Canonical order goes by namespace URI and then local name; the prefix plays no part.
        std::sort(attributes_.begin(), attributes_.end(),
                  [](const Attribute& x, const Attribute& y) {
                      const int by_uri = std::strcmp(x.uri, y.uri);
                      return by_uri != 0 ? by_uri < 0 : std::strcmp(x.local, y.local) < 0;
                  });
    }
}

void CanonicalWriter::start(const xmlChar* localname, const xmlChar* prefix, const xmlChar*,
                            int namespace_count, const xmlChar** namespaces, int attribute_count,
                            const xmlChar** attributes) {
    // Records the sizes before this element adds anything, so that end() can cut both lists back
    // to them.
    const Mark mark{static_cast<std::uint32_t>(bindings_.size()),
                    static_cast<std::uint32_t>(xml_attributes_.size())};
    marks_.push_back(mark);
    // Done for every element, also while nothing is being written, since a later apex needs the
    // whole scope.
    for (int i = 0; i < namespace_count; ++i) {
        bindings_.push_back(
            {std::string(view(namespaces[2 * i])), std::string(view(namespaces[2 * i + 1]))});
    }
    for (int i = 0; i < attribute_count; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (a[2] != nullptr &&
            std::strcmp(reinterpret_cast<const char*>(a[2]), kXmlNamespace) == 0) {
            xml_attributes_.push_back(
                {std::string(view(a[0])), std::string(reinterpret_cast<const char*>(a[3]),
                                                      static_cast<std::size_t>(a[4] - a[3]))});
        }
    }
    if (armed_) {
        // The apex declares what is in scope: always written.
        armed_ = false;
        // At least 1, because the mark has just been pushed; that leaves 0 free to mean that
        // nothing is being written.
        apex_depth_ = marks_.size();
        used_ = 0;
        // Copying from the source is tried for this apex only if its start tag comes with raw
        // bytes.
        raw_ = !raw_tokens_().empty();
        collect_apex_declarations();
        collect_attributes(attribute_count, attributes, true);
        write_start_tag(localname, prefix);
        return;
    }
    if (apex_depth_ == 0) {
        return;
    }
    // A tag with namespace declarations is always rebuilt, as some of them may have to be left out
    // and the check below knows only attributes.
    if (raw_ && namespace_count == 0) {
        const std::string_view raw = raw_tokens_();
        if (start_tag_as_written(raw, attribute_count, attributes)) {
            take_raw(raw);
            return;
        }
    }
    // The run has to reach the sink before anything enters the buffer, or the two would change
    // places.
    end_run();
    collect_declarations(namespace_count, namespaces, mark.bindings);
    collect_attributes(attribute_count, attributes, false);
    write_start_tag(localname, prefix);
}

bool CanonicalWriter::end(const xmlChar* localname, const xmlChar* prefix) {
    // An end without a matching start changes nothing.
    if (marks_.empty()) {
        return false;
    }
    bool apex_ended = false;
    if (apex_depth_ != 0) {
        const std::string_view raw = raw_ ? raw_tokens_() : std::string_view();
        if (end_tag_as_written(raw)) {
            take_raw(raw);
        } else {
            end_run();
            put("</", 2);
            write_name(localname, prefix);
            put('>');
        }
        // The mark is still on the stack, so its size equals the depth start() stored when this
        // same element ends; inner elements compare greater.
        if (marks_.size() == apex_depth_) {
            // Whichever of the run and the buffer is pending goes out here, so the sink has
            // everything by the time true is returned.
            end_run();
            flush();
            apex_depth_ = 0;
            raw_ = false;
            apex_ended = true;
        }
    }
    const Mark mark = marks_.back();
    marks_.pop_back();
    // Shrinks to the recorded sizes, which takes this element's namespaces and xml:* attributes
    // out of scope for its siblings.
    bindings_.resize(mark.bindings);
    xml_attributes_.resize(mark.xml_attributes);
    return apex_ended;
}

void CanonicalWriter::characters(const xmlChar* chars, int length) {
    if (apex_depth_ == 0) {
        return;
    }
    if (raw_) {
        const std::string_view raw = raw_tokens_();
        if (!raw.empty() && text_as_written(raw)) {
            take_raw(raw);
            return;
        }
    }
    end_run();
    // The characters arrive decoded, so they are escaped again on the way out.
    write_text(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
}

void CanonicalWriter::take_raw(std::string_view raw) {
    // Adjoining pieces extend the run without copying: "<b>", "x" and "</b>" side by side in the
    // source reach the sink as one write of 8 bytes. The source must stay in place until
    // end_run(). With no run open run_end_ is null, so a new one starts.
    if (raw.data() != run_end_) {
        // Something between (a comment): the run so far goes, after
        // whatever was written before it.
        end_run();
        flush();
        run_begin_ = raw.data();
    }
    run_end_ = raw.data() + raw.size();
}

void CanonicalWriter::end_run() {
    if (run_begin_ == nullptr) {
        return;
    }
    if (sink_.write != nullptr) {
        sink_.write(sink_.user, run_begin_, static_cast<std::size_t>(run_end_ - run_begin_));
    }
    run_begin_ = nullptr;
    run_end_ = nullptr;
}

void CanonicalWriter::write_name(const xmlChar* localname, const xmlChar* prefix) {
    if (prefix != nullptr) {
        put(view(prefix));
        put(':');
    }
    put(view(localname));
}

void CanonicalWriter::write_start_tag(const xmlChar* localname, const xmlChar* prefix) {
    put('<');
    write_name(localname, prefix);
    if (declarations_.size() > 1) {
        // An empty prefix sorts first, so the default namespace leads. The attributes were already
        // sorted when collected.
        std::sort(declarations_.begin(), declarations_.end(),
                  [](const Declaration& x, const Declaration& y) { return x.prefix < y.prefix; });
    }
    for (const Declaration& d : declarations_) {
        put(" xmlns", 6);
        if (!d.prefix.empty()) {
            put(':');
            put(d.prefix);
        }
        put("=\"", 2);
        write_attribute_value(d.uri);
        put('"');
    }
    for (const Attribute& a : attributes_) {
        put(' ');
        if (a.prefix != nullptr) {
            put(std::string_view(a.prefix));
            put(':');
        }
        put(std::string_view(a.local));
        put("=\"", 2);
        write_attribute_value(a.value);
        put('"');
    }
    put('>');
}

void CanonicalWriter::write_attribute_value(std::string_view value) {
    // `run` marks the start of the stretch not yet written. For a<b, "a" is put, then "&lt;", and
    // the last put adds "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (!kEscape.attribute[static_cast<unsigned char>(c)]) {
            continue;
        }
        put(value.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '&':
                put("&amp;", 5);
                // libxml2's stand-in for an ampersand
                if (value.substr(i + 1, 4) == "#38;") {
                    // Skips the rest of the reference, so a&#38;b comes out as a&amp;b and not as
                    // a&amp;#38;b.
                    i += 4;
                    run = i + 1;
                }
                break;
            case '<':
                put("&lt;", 4);
                break;
            case '"':
                put("&quot;", 6);
                break;
            case '\t':
                put("&#x9;", 5);
                break;
            case '\n':
                put("&#xA;", 5);
                break;
            // Only a carriage return gets this far, as the table lets no other character into the
            // switch.
            default:
                put("&#xD;", 5);
                break;
        }
    }
    put(value.data() + run, value.size() - run);
}

// The same scheme as for attribute values, with the table for text: quotes, tabs and newlines pass
// unchanged.
void CanonicalWriter::write_text(const char* s, std::size_t n) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (!kEscape.text[static_cast<unsigned char>(c)]) {
            continue;
        }
        put(s + run, i - run);
        run = i + 1;
        switch (c) {
            case '&':
                put("&amp;", 5);
                break;
            case '<':
                put("&lt;", 4);
                break;
            case '>':
                put("&gt;", 4);
                break;
            default:
                put("&#xD;", 5);
                break;
        }
    }
    put(s + run, n - run);
}

void CanonicalWriter::put(const char* s, std::size_t n) {
    // Flushes first to keep the order. With 16000 of the 16384 bytes used, 500 more do not fit in
    // the 384 left, so the buffer is emptied and they are copied to its start.
    if (n > out_.size() - used_) {
        flush();
        if (n > out_.size()) {
            // Longer than the buffer (a huge value): straight through.
            if (sink_.write != nullptr) {
                sink_.write(sink_.user, s, n);
            }
            return;
        }
    }
    std::memcpy(out_.data() + used_, s, n);
    used_ += n;
}

void CanonicalWriter::flush() {
    // Without a write function the bytes are dropped, but the buffer is still emptied so that
    // put() can go on.
    if (used_ != 0 && sink_.write != nullptr) {
        sink_.write(sink_.user, out_.data(), used_);
    }
    used_ = 0;
}

}  // namespace conferexml
