/*
 * Feeds one document to two XML readers and turns what they report into text that can be compared
 * as strings. EventLog holds characters back until the next tag or a final flush, so the points
 * where a reader splits a run leave no trace. read_with_libxml2 reaches its log through SAX
 * callbacks and a state pointer, while read_plain gives the log to PlainXmlStream as its handler.
 * Both flush once the input has ended, then move the log into a ReadResult.
 */
#pragma once
// One document read by libxml2's push parser and by PlainXmlReader, each
// written down as the same plain log of events (runs of text joined), so
// tests and the fuzzer can compare the two readers.
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "xml/plain_xml.hpp"
#include "xml/xml_library.hpp"

namespace conferexml::testing {

class EventLog {
  public:
    std::string log;

    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
               int namespace_count, const xmlChar** namespaces, int attribute_count,
               const xmlChar** attributes) {
        flush();
        log += "<";
        name(localname, prefix, uri);
        // Namespaces come as pairs of prefix and URI. A default declaration has a null prefix, so
        // xmlns="urn:x" is logged as ns((null)=urn:x).
        for (int i = 0; i < namespace_count; ++i) {
            log += " ns(";
            log += text(namespaces[2 * i]);
            log += "=";
            log += text(namespaces[2 * i + 1]);
            log += ")";
        }
        for (int i = 0; i < attribute_count; ++i) {
            // libxml2 passes five pointers per attribute: local name, prefix, URI, value start and
            // value end. The value has no terminator, so its length is a[4] - a[3].
            const xmlChar** a = attributes + 5 * i;
            log += " ";
            name(a[0], a[1], a[2]);
            log += "=\"";
            log.append(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
            log += "\"";
        }
        log += ">\n";
    }
    void end(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
        flush();
        log += "</";
        name(localname, prefix, uri);
        log += ">\n";
    }
    void characters(const xmlChar* chars, int length) {
        // Set even for a run of length 0, which is then logged as "T[]" instead of vanishing.
        has_text_ = true;
        text_.append(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
    }
    void flush() {
        if (has_text_) {
            log += "T[" + text_ + "]\n";
            text_.clear();
            has_text_ = false;
        }
    }

  private:
    static std::string text(const xmlChar* s) {
        return s == nullptr ? "(null)" : reinterpret_cast<const char*>(s);
    }
    // Writes {uri}prefix:local and leaves out the parts that are null, so b bound to urn:a under
    // prefix x becomes {urn:a}x:b.
    void name(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
        if (uri != nullptr) {
            log += "{" + text(uri) + "}";
        }
        if (prefix != nullptr) {
            log += text(prefix) + ":";
        }
        log += text(localname);
    }
    std::string text_;
    bool has_text_ = false;
};

struct ReadResult {
    bool ok = false;  // libxml2: well-formed, no error; plain: done
    std::string log;
};

// libxml2 as the readers use it: push parser, no network, errors collected.
inline ReadResult read_with_libxml2(std::string_view doc, std::size_t chunk = 4096) {
    init_xml_library();
    struct State {
        EventLog events;
        bool error = false;
    } state;
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // Without this mark libxml2 would not use the namespace-aware element callbacks set below.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u, int nn,
                            const xmlChar** ns, int na, int, const xmlChar** a) {
        static_cast<State*>(p)->events.start(l, pr, u, nn, ns, na, a);
    };
    sax.endElementNs = [](void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u) {
        static_cast<State*>(p)->events.end(l, pr, u);
    };
    sax.characters = [](void* p, const xmlChar* c, int n) {
        static_cast<State*>(p)->events.characters(c, n);
    };
    // Whitespace and CDATA take the same path as text, so a CDATA section beside plain text joins
    // its run.
    sax.ignorableWhitespace = sax.characters;
    sax.cdataBlock = sax.characters;
    sax.serror = [](void* p, XmlErrorArg e) {
        if (e != nullptr && e->level >= XML_ERR_ERROR) {
            static_cast<State*>(p)->error = true;
        }
    };
    // These bytes go in when the context is created and the loop carries on after them. `chunk`
    // must be above 0, since it is the loop's step.
    const std::size_t first = std::min(chunk, doc.size());
    xmlParserCtxtPtr ctx =
        xmlCreatePushParserCtxt(&sax, &state, doc.data(), static_cast<int>(first), nullptr);
    xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    for (std::size_t at = first; at < doc.size(); at += chunk) {
        const std::size_t n = std::min(chunk, doc.size() - at);
        xmlParseChunk(ctx, doc.data() + at, static_cast<int>(n), 0);
    }
    // The last argument ends the input; this is where a document that stops too early is found
    // out.
    xmlParseChunk(ctx, nullptr, 0, 1);
    ReadResult result;
    result.ok = !state.error && ctx->wellFormed != 0 && ctx->nsWellFormed != 0;
    state.events.flush();
    result.log = std::move(state.events.log);
    free_parser_context(ctx);
    return result;
}

// PlainXmlReader fed in chunks of `chunk` bytes (0: all at once).
inline ReadResult read_plain(std::string_view doc, std::size_t chunk = 0,
                             PlainXmlStatus* status_out = nullptr) {
    EventLog events;
    PlainXmlStream<EventLog> stream(events);
    PlainXmlStatus status = PlainXmlStatus::more;
    // At least 1 even for an empty document, which then gets a single feed of 0 bytes marked as
    // the last.
    if (chunk == 0) {
        chunk = std::max<std::size_t>(doc.size(), 1);
    }
    // Five bytes in chunks of 2 give feeds of 2, 2 and 1, the third marked as the last. A status
    // other than `more` stops the feeding early.
    for (std::size_t at = 0; status == PlainXmlStatus::more; at += chunk) {
        const std::size_t n = at < doc.size() ? std::min(chunk, doc.size() - at) : 0;
        status = stream.feed(doc.data() + std::min(at, doc.size()), n, at + n >= doc.size());
        if (at + n >= doc.size() && status == PlainXmlStatus::more) {
            status = PlainXmlStatus::refused;  // cannot happen: the last feed decides
        }
    }
    if (status_out != nullptr) {
        *status_out = status;
    }
    ReadResult result;
    result.ok = status == PlainXmlStatus::done;
    events.flush();
    result.log = std::move(events.log);
    return result;
}

}  // namespace conferexml::testing
