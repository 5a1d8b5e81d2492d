#pragma once
// Drives an IntegrityChecker with the two event sources of the program:
// libxml2's SAX2 push parser and the plain reader, in chunks of any size.
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "audit/integrity.hpp"
#include "xml/plain_xml.hpp"
#include "xml/xml_library.hpp"

namespace conferexml::testing {

// One checker for the whole test program, as a reader thread keeps one:
// every read starts over on the state the last one left.
inline IntegrityChecker& shared_checker() {
    static IntegrityChecker checker;
    return checker;
}

namespace integrity_readers_detail {
inline void on_start(void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u, int nn,
                     const xmlChar** ns, int na, int nd, const xmlChar** a) {
    static_cast<IntegrityChecker*>(p)->on_start(l, pr, u, nn, ns, na, nd, a);
}
inline void on_end(void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u) {
    static_cast<IntegrityChecker*>(p)->on_end(l, pr, u);
}
inline void on_characters(void* p, const xmlChar* c, int n) {
    static_cast<IntegrityChecker*>(p)->on_characters(c, n);
}
}  // namespace integrity_readers_detail

// libxml2's push parser as the readers set it up (no entity replacement).
// nullopt when the document is not well-formed.
inline std::optional<IntegrityResult> check_with_libxml2(
    std::string_view doc, std::size_t chunk = 4096, IntegrityChecker& checker = shared_checker()) {
    using namespace integrity_readers_detail;
    init_xml_library();
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &on_start;
    sax.endElementNs = &on_end;
    sax.characters = &on_characters;
    sax.cdataBlock = &on_characters;
    sax.ignorableWhitespace = &on_characters;
    sax.serror = [](void*, XmlErrorArg) {};
    checker.start_over();
    // The readers' first chunk always holds a byte-order mark whole.
    const std::size_t first = std::min(std::max<std::size_t>(chunk, 4), doc.size());
    xmlParserCtxtPtr ctx =
        xmlCreatePushParserCtxt(&sax, &checker, doc.data(), static_cast<int>(first), nullptr);
    xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    for (std::size_t at = first; at < doc.size(); at += chunk) {
        xmlParseChunk(ctx, doc.data() + at, static_cast<int>(std::min(chunk, doc.size() - at)), 0);
    }
    xmlParseChunk(ctx, nullptr, 0, 1);
    const bool ok = ctx->wellFormed != 0 && ctx->nsWellFormed != 0;
    free_parser_context(ctx);
    if (!ok) {
        return std::nullopt;
    }
    return checker.finish();
}

// The plain reader's events, keeping the bytes of each (used only when the
// document is read in one piece).
struct PlainIntegrityEvents
    : Sax2Events<&integrity_readers_detail::on_start, &integrity_readers_detail::on_end,
                 &integrity_readers_detail::on_characters> {
    static constexpr bool kRawTokens = true;
};

// The plain reader's bytes of each event, for a checker or a writer.
template <class Events>
RawTokens raw_tokens_of(const PlainXmlReader<Events>& reader) {
    return {
        [](const void* r) { return static_cast<const PlainXmlReader<Events>*>(r)->raw_token(); },
        &reader};
}

// The plain reader; nullopt when it refuses the document (libxml2 reads
// those in the program). Chunk 0: the document in one piece, the bytes of
// its events handed to the checker (as the program reads a file that fits
// its buffer).
inline std::optional<IntegrityResult> check_with_plain_reader(
    std::string_view doc, std::size_t chunk = 0, IntegrityChecker& checker = shared_checker()) {
    PlainIntegrityEvents events{{&checker}};
    PlainXmlStream<PlainIntegrityEvents> stream(events);
    checker.set_raw_tokens(chunk == 0 ? raw_tokens_of(stream.reader()) : RawTokens{});
    struct Forget {
        IntegrityChecker& checker;
        ~Forget() { checker.set_raw_tokens({}); }
    } forget{checker};
    checker.start_over();
    if (chunk == 0) {
        chunk = std::max<std::size_t>(doc.size(), 1);
    }
    PlainXmlStatus status = PlainXmlStatus::more;
    for (std::size_t at = 0; status == PlainXmlStatus::more; at += chunk) {
        const std::size_t n = at < doc.size() ? std::min(chunk, doc.size() - at) : 0;
        status = stream.feed(doc.data() + std::min(at, doc.size()), n, at + n >= doc.size());
        if (at + n >= doc.size() && status == PlainXmlStatus::more) {
            return std::nullopt;
        }
    }
    if (status != PlainXmlStatus::done) {
        return std::nullopt;
    }
    return checker.finish();
}

// Everything the result says, for comparing and printing.
inline std::string describe(const IntegrityResult& r) {
    std::string s = "document " + std::to_string(static_cast<int>(r.document)) + " key " + r.key +
                    " problems [";
    for (IntegrityProblem p : r.problems) {
        s += std::string(" ") + integrity_code(p);
    }
    s += " ] fields [";
    for (const std::string& f : r.key_mismatches) {
        s += " " + f;
    }
    s += " ]";
    s += r.certificate_unreadable ? " unreadable" : "";
    s += r.certificate_expired ? " expired" : "";
    s += r.certificate_other_company ? " other-company" : "";
    return s;
}

// The problem codes, space-separated ("" when intact).
inline std::string codes(const IntegrityResult& r) {
    std::string s;
    for (IntegrityProblem p : r.problems) {
        s += (s.empty() ? "" : " ") + std::string(integrity_code(p));
    }
    return s;
}

}  // namespace conferexml::testing
