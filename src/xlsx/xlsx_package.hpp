#pragma once
// The .xlsx package underneath the reader: the ZIP archive, part names, and
// members streamed through a libxml2 SAX2 push parser. Internal to the reader.
#include <libxml/parser.h>
#include <zip.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "sys/path.hpp"
#include "sys/zip_handle.hpp"
#include "xml/conversion_failure.hpp"
#include "xml/plain_xml.hpp"

namespace conferexml {

struct XlsxPackage {
    fs::path path;
    ZipArchive archive;
};

// Opens the file read-only; every failure (missing file, not a ZIP package,
// damaged archive) is a Failure with its Portuguese description.
XlsxPackage open_xlsx_package(const fs::path& path);

// Member index of a part, or -1. Names in a package ignore case, so an
// exact match is tried first and then one without case.
zip_int64_t find_part(const XlsxPackage& package, const std::string& part);

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" (the package) -> "_rels/.rels".
std::string relationships_part(std::string_view part);

// The member a relationship target names: relative to the source part's folder,
// or absolute when it starts with "/"; "." and ".." segments and %XX escapes
// are resolved.
std::string resolve_target(std::string_view source_part, std::string_view target);

// State of one part's parse, shared by the SAX callbacks.
struct XmlParse {
    void* handler = nullptr;  // the parser record the callbacks forward to
    xmlParserCtxtPtr context = nullptr;
    std::exception_ptr thrown;  // from a callback: ours or the caller's
    std::string error;          // first libxml2 error at level >= XML_ERR_ERROR
    int error_line = 0;
    ConversionFailure conversion;  // a byte the part's encoding cannot convert
    bool terminating = false;      // the parser is told the part has ended

    bool stopped() const { return thrown || !error.empty(); }
};

// Stops the parse and keeps the exception for stream_xml_part to rethrow;
// exceptions must not unwind through libxml2's frames.
void stop_with(XmlParse& part, std::exception_ptr thrown);

// Streams a member through a push parser with the given callbacks; sax.serror
// is set here. Rethrows what a callback threw; XML errors and archive read
// errors are Failures naming the part. With `read_ahead` the member is
// inflated on a second thread while this one parses.
void stream_xml_part(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                     xmlSAXHandler& sax, XmlParse& state, bool read_ahead = false);

// Value of the attribute with this local name and no namespace, from
// startElementNs's (localname, prefix, URI, value, end) quintets.
inline bool find_attribute(int count, const xmlChar** attributes, const char* name,
                           std::string_view& value) {
    for (int i = 0; i < count; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (a[2] == nullptr && std::strcmp(reinterpret_cast<const char*>(a[0]), name) == 0) {
            value = std::string_view(reinterpret_cast<const char*>(a[3]),
                                     static_cast<std::size_t>(a[4] - a[3]));
            return true;
        }
    }
    return false;
}

// Names here are short: compared in place, with no call.
inline bool name_is(const xmlChar* name, const char* expected) {
    const auto* e = reinterpret_cast<const unsigned char*>(expected);
    while (*name != 0 && *name == *e) {
        ++name;
        ++e;
    }
    return *name == *e;
}

// SpreadsheetML's main namespace, transitional or strict. URIs come from the
// parser's dictionary, so the pointer seen once can be compared after that.
struct MainNamespace {
    const xmlChar* seen = nullptr;
    bool matches(const xmlChar* uri) { return (uri == seen && uri != nullptr) || first_match(uri); }
    bool first_match(const xmlChar* uri);  // compares the text, keeps the pointer
};

// libxml2's SAX2 callbacks forwarding to a parser record (XmlParse::handler)
// with
//   start(localname, uri, attribute_count, attributes), end(localname, uri),
//   text(chars, length),
// and first, for a record that has it, element(localname, prefix, uri,
// namespace_count, namespaces); whatever they throw is caught.
template <class Handler>
xmlSAXHandler forwarding_sax() {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void* user, const xmlChar* localname, const xmlChar* prefix,
                            const xmlChar* uri, int namespace_count, const xmlChar** namespaces,
                            int attribute_count, int, const xmlChar** attributes) {
        auto& state = *static_cast<XmlParse*>(user);
        if (state.stopped()) {
            return;
        }
        try {
            Handler& handler = *static_cast<Handler*>(state.handler);
            if constexpr (requires { handler.element(localname, prefix, uri, 0, namespaces); }) {
                handler.element(localname, prefix, uri, namespace_count, namespaces);
            }
            handler.start(localname, uri, attribute_count, attributes);
        } catch (...) {
            stop_with(state, std::current_exception());
        }
    };
    sax.endElementNs = [](void* user, const xmlChar* localname, const xmlChar*,
                          const xmlChar* uri) {
        auto& state = *static_cast<XmlParse*>(user);
        if (state.stopped()) {
            return;
        }
        try {
            static_cast<Handler*>(state.handler)->end(localname, uri);
        } catch (...) {
            stop_with(state, std::current_exception());
        }
    };
    sax.characters = [](void* user, const xmlChar* chars, int length) {
        auto& state = *static_cast<XmlParse*>(user);
        if (state.stopped()) {
            return;
        }
        try {
            static_cast<Handler*>(state.handler)
                ->text(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
        } catch (...) {
            stop_with(state, std::current_exception());
        }
    };
    // Without a DTD every blank is content; keep them all the same way.
    sax.ignorableWhitespace = sax.characters;
    sax.cdataBlock = sax.characters;
    return sax;
}

// Streams a member through forwarding_sax<Handler>().
template <class Handler>
void parse_xml_part(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                    Handler& handler, bool read_ahead = false) {
    xmlSAXHandler sax = forwarding_sax<Handler>();
    XmlParse state;
    state.handler = &handler;
    stream_xml_part(package, index, part, sax, state, read_ahead);
}

// Streams a member's chunks into `feed` (a plain XML reader) until it stops
// asking for more, inflating ahead on a second thread with `read_ahead`.
// True when the reader took the whole member. False when it refused it, or
// the member could not be read: nothing is raised for either, and the caller
// reads the member with libxml2 from the start, which words the failure.
// Exceptions from `feed` pass through.
bool stream_plain_part(const XlsxPackage& package, zip_int64_t index,
                       const std::function<PlainXmlStatus(const char*, std::size_t, bool)>& feed,
                       bool read_ahead);

// The plain XML reader with a parse_xml_part handler's callbacks.
template <class Handler>
bool parse_plain_part(const XlsxPackage& package, zip_int64_t index, Handler& handler,
                      bool read_ahead = false) {
    struct Events {
        Handler& handler;
        void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                   int namespace_count, const xmlChar** namespaces, int attribute_count,
                   const xmlChar** attributes) {
            if constexpr (requires { handler.element(localname, prefix, uri, 0, namespaces); }) {
                handler.element(localname, prefix, uri, namespace_count, namespaces);
            }
            handler.start(localname, uri, attribute_count, attributes);
        }
        void end(const xmlChar* localname, const xmlChar*, const xmlChar* uri) {
            handler.end(localname, uri);
        }
        void characters(const xmlChar* chars, int length) {
            handler.text(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
        }
    } events{handler};
    PlainXmlStream<Events> stream(events);
    return stream_plain_part(
        package, index,
        [&](const char* data, std::size_t size, bool last) {
            return stream.feed(data, size, last);
        },
        read_ahead);
}

}  // namespace conferexml
