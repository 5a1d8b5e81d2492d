// The plain reader against libxml2 on the same bytes: whatever the plain
// reader accepts, libxml2 must accept with the same events; fed in small
// chunks it must decide as it does on the whole. On what it accepts, the
// canonical form of the root taken from the bytes as written where it can
// be must be the one written from the events alone.
#include <cstdlib>
#include <string>
#include <string_view>

#include "audit/c14n.hpp"
#include "audit/integrity_readers.hpp"
#include "support/xml_events.hpp"
#include "xml/plain_xml.hpp"

namespace {

struct Canonical {
    static constexpr bool kRawTokens = true;
    conferexml::CanonicalWriter writer;
    std::string out;
    bool begun = false;
    static void write(void* user, const char* data, std::size_t size) {
        static_cast<Canonical*>(user)->out.append(data, size);
    }
    void start(const xmlChar* l, const xmlChar* p, const xmlChar* u, int nn, const xmlChar** ns,
               int na, const xmlChar** a) {
        if (!begun) {
            begun = true;
            writer.begin({&Canonical::write, this});
        }
        writer.start(l, p, u, nn, ns, na, a);
    }
    void end(const xmlChar* l, const xmlChar* p, const xmlChar*) { writer.end(l, p); }
    void characters(const xmlChar* c, int n) { writer.characters(c, n); }
};

std::string canonical_root(std::string_view doc, bool with_bytes) {
    Canonical c;
    conferexml::PlainXmlStream<Canonical> stream(c);
    if (with_bytes) {
        c.writer.set_raw_tokens(conferexml::testing::raw_tokens_of(stream.reader()));
    }
    stream.feed(doc.data(), doc.size(), true);
    return c.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    const auto whole = conferexml::testing::read_plain(doc);
    const auto chunked = conferexml::testing::read_plain(doc, 1 + size % 61);
    if (whole.ok != chunked.ok || (whole.ok && whole.log != chunked.log)) {
        std::abort();
    }
    if (whole.ok) {
        const auto reference = conferexml::testing::read_with_libxml2(doc);
        if (!reference.ok || reference.log != whole.log) {
            std::abort();
        }
        if (canonical_root(doc, true) != canonical_root(doc, false)) {
            std::abort();
        }
    }
    return 0;
}
