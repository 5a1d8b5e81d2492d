#include "audit/c14n.hpp"

#include <algorithm>
#include <cstring>

namespace conferexml {
namespace {

constexpr std::size_t kFlushAt = 16 * 1024;
constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

std::string_view view(const xmlChar* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

}  // namespace

CanonicalWriter::CanonicalWriter() {
    bindings_.reserve(16);
    marks_.reserve(64);
    declarations_.reserve(8);
    attributes_.reserve(16);
    out_.reserve(kFlushAt + 4096);
}

void CanonicalWriter::reset() {
    bindings_.clear();
    xml_attributes_.clear();
    marks_.clear();
    out_.clear();
    sink_ = {};
    armed_ = false;
    apex_depth_ = 0;
}

void CanonicalWriter::begin(C14nSink sink) {
    sink_ = sink;
    armed_ = true;
}

// The namespace bound to `prefix` by the first `below` declarations, or
// nullptr when none binds it.
const std::string* CanonicalWriter::lookup(std::string_view prefix, std::size_t below) const {
    for (std::size_t i = below; i-- > 0;) {
        if (bindings_[i].prefix == prefix) {
            return &bindings_[i].uri;
        }
    }
    return nullptr;
}

// The apex declares everything in scope, as nothing above it is written.
void CanonicalWriter::collect_apex_declarations() {
    declarations_.clear();
    for (std::size_t i = bindings_.size(); i-- > 0;) {
        const Binding& b = bindings_[i];
        const bool shadowed =
            std::any_of(declarations_.begin(), declarations_.end(),
                        [&](const Declaration& d) { return d.prefix == b.prefix; });
        if (shadowed) {
            continue;
        }
        // Kept while looking, so that an outer default does not come back.
        declarations_.push_back({b.prefix, b.uri});
    }
    // An undeclared default namespace is not written on the apex.
    std::erase_if(declarations_,
                  [](const Declaration& d) { return d.prefix.empty() && d.uri.empty(); });
}

// Below the apex, a declaration is written where it changes the parent's scope.
void CanonicalWriter::collect_declarations(int namespace_count, const xmlChar** namespaces,
                                           std::size_t below) {
    declarations_.clear();
    for (int i = 0; i < namespace_count; ++i) {
        const std::string_view prefix = view(namespaces[2 * i]);
        const std::string_view uri = view(namespaces[2 * i + 1]);
        if (prefix == "xml") {
            continue;
        }
        const std::string* before = lookup(prefix, below);
        const std::string_view parent = before != nullptr ? std::string_view(*before) : "";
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
    const Mark mark{static_cast<std::uint32_t>(bindings_.size()),
                    static_cast<std::uint32_t>(xml_attributes_.size())};
    marks_.push_back(mark);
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
        armed_ = false;
        apex_depth_ = marks_.size();
        out_.clear();
        collect_apex_declarations();
        collect_attributes(attribute_count, attributes, true);
    } else if (apex_depth_ != 0) {
        collect_declarations(namespace_count, namespaces, mark.bindings);
        collect_attributes(attribute_count, attributes, false);
    } else {
        return;
    }
    write_start_tag(localname, prefix);
}

bool CanonicalWriter::end(const xmlChar* localname, const xmlChar* prefix) {
    if (marks_.empty()) {
        return false;
    }
    bool apex_ended = false;
    if (apex_depth_ != 0) {
        out_ += "</";
        write_name(localname, prefix);
        out_ += '>';
        if (marks_.size() == apex_depth_) {
            flush();
            apex_depth_ = 0;
            apex_ended = true;
        } else if (out_.size() >= kFlushAt) {
            flush();
        }
    }
    const Mark mark = marks_.back();
    marks_.pop_back();
    bindings_.resize(mark.bindings);
    xml_attributes_.resize(mark.xml_attributes);
    return apex_ended;
}

void CanonicalWriter::characters(const xmlChar* chars, int length) {
    if (apex_depth_ == 0) {
        return;
    }
    write_text(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
    if (out_.size() >= kFlushAt) {
        flush();
    }
}

void CanonicalWriter::write_name(const xmlChar* localname, const xmlChar* prefix) {
    if (prefix != nullptr) {
        out_ += reinterpret_cast<const char*>(prefix);
        out_ += ':';
    }
    out_ += reinterpret_cast<const char*>(localname);
}

void CanonicalWriter::write_start_tag(const xmlChar* localname, const xmlChar* prefix) {
    out_ += '<';
    write_name(localname, prefix);
    if (declarations_.size() > 1) {
        std::sort(declarations_.begin(), declarations_.end(),
                  [](const Declaration& x, const Declaration& y) { return x.prefix < y.prefix; });
    }
    for (const Declaration& d : declarations_) {
        out_ += " xmlns";
        if (!d.prefix.empty()) {
            out_ += ':';
            out_ += d.prefix;
        }
        out_ += "=\"";
        write_attribute_value(d.uri);
        out_ += '"';
    }
    for (const Attribute& a : attributes_) {
        out_ += ' ';
        if (a.prefix != nullptr) {
            out_ += a.prefix;
            out_ += ':';
        }
        out_ += a.local;
        out_ += "=\"";
        write_attribute_value(a.value);
        out_ += '"';
    }
    out_ += '>';
    if (out_.size() >= kFlushAt) {
        flush();
    }
}

void CanonicalWriter::write_attribute_value(std::string_view value) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const char* escaped = nullptr;
        std::size_t skip = 0;
        switch (c) {
            case '&':
                escaped = "&amp;";
                // libxml2's stand-in for an ampersand
                if (value.substr(i + 1, 4) == "#38;") {
                    skip = 4;
                }
                break;
            case '<':
                escaped = "&lt;";
                break;
            case '"':
                escaped = "&quot;";
                break;
            case '\t':
                escaped = "&#x9;";
                break;
            case '\n':
                escaped = "&#xA;";
                break;
            case '\r':
                escaped = "&#xD;";
                break;
            default:
                continue;
        }
        out_.append(value.data() + run, i - run);
        out_ += escaped;
        i += skip;
        run = i + 1;
    }
    out_.append(value.data() + run, value.size() - run);
}

void CanonicalWriter::write_text(const char* s, std::size_t n) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char* escaped = nullptr;
        switch (s[i]) {
            case '&':
                escaped = "&amp;";
                break;
            case '<':
                escaped = "&lt;";
                break;
            case '>':
                escaped = "&gt;";
                break;
            case '\r':
                escaped = "&#xD;";
                break;
            default:
                continue;
        }
        out_.append(s + run, i - run);
        out_ += escaped;
        run = i + 1;
    }
    out_.append(s + run, n - run);
}

void CanonicalWriter::flush() {
    if (!out_.empty() && sink_.write != nullptr) {
        sink_.write(sink_.user, out_.data(), out_.size());
    }
    out_.clear();
}

}  // namespace conferexml
