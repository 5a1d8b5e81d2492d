// The canonical digest of a note's infNFe two ways, next to the parse alone:
// streamed from the SAX2 events (what the audit does) and libxml2's C14N on
// a parsed document (what xmlsec does); and the whole integrity check (the
// digest, the certificate, the RSA verification) from each reader.
//
//   bench_integrity [ITEMS] [REPS]    a note of ITEMS product lines (default 10)
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "audit/c14n.hpp"
#include "audit/integrity.hpp"
#include "audit/integrity_readers.hpp"
#include "audit/signature_crypto.hpp"
#include "audit/signed_fixtures.hpp"
#include "bench_measure.hpp"
#include "note_corpus.hpp"
#include "xml/plain_xml.hpp"
#include "xml/xml_library.hpp"

using namespace conferexml;
using namespace conferexml::bench;

namespace {

// Everything but the events the handler asks for is left out.
struct Push {
    xmlSAXHandler sax{};
    xmlParserCtxtPtr ctx = nullptr;
    // user comes back as the first argument of the callbacks, so setup must install functions that
    // cast it to the type it really has.
    explicit Push(void* user, void (*setup)(xmlSAXHandler&)) {
        std::memset(&sax, 0, sizeof sax);
        // Without this mark libxml2 takes the handler for SAX1 and would not call the
        // namespace-aware element callbacks.
        sax.initialized = XML_SAX2_MAGIC;
        sax.serror = [](void*, XmlErrorArg) {};
        // Has to come before the context is created, because libxml2 copies the handler into it.
        setup(sax);
        ctx = xmlCreatePushParserCtxt(&sax, user, nullptr, 0, nullptr);
    }
    ~Push() { free_parser_context(ctx); }
    void parse(const std::string& doc) {
        // The reset hands over the whole note as input and keeps the context for reuse; the
        // options are set again after it. The empty chunk with terminate set to 1 then brings the
        // parse to its end.
        xmlCtxtResetPush(ctx, doc.data(), static_cast<int>(doc.size()), nullptr, nullptr);
        xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        xmlParseChunk(ctx, nullptr, 0, 1);
        release_parser_document(ctx);
    }
};

void check_start(void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u, int nn,
                 const xmlChar** ns, int na, int nd, const xmlChar** a) {
    static_cast<IntegrityChecker*>(p)->on_start(l, pr, u, nn, ns, na, nd, a);
}
void check_end(void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u) {
    static_cast<IntegrityChecker*>(p)->on_end(l, pr, u);
}
void check_text(void* p, const xmlChar* c, int n) {
    static_cast<IntegrityChecker*>(p)->on_characters(c, n);
}
void check_setup(xmlSAXHandler& sax) {
    sax.startElementNs = &check_start;
    sax.endElementNs = &check_end;
    sax.characters = &check_text;
    // CDATA goes the way of plain text, since canonical XML replaces a CDATA section by its
    // characters.
    sax.cdataBlock = &check_text;
}

// The plain reader's floor: events that do nothing.
struct NoEvents {
    void start(const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
               const xmlChar**) {}
    void end(const xmlChar*, const xmlChar*, const xmlChar*) {}
    void characters(const xmlChar*, int) {}
};

// Feeds the whole note as one last chunk to a stream that is reused. A note not read to its end
// aborts the bench, as its time would be worth nothing.
template <class Events>
void plain_read(PlainXmlStream<Events>& stream, const std::string& doc) {
    stream.reset();
    if (stream.feed(doc.data(), doc.size(), true) != PlainXmlStatus::done) {
        std::abort();
    }
}

// infNFe streamed into its digest.
struct StreamedDigest {
    // The writer turns the events into canonical bytes and passes them to write, which hashes them
    // as they come, so the canonical text need not be gathered first.
    CanonicalWriter writer;
    DigestPair digests;
    static void write(void* user, const char* data, std::size_t size) {
        static_cast<DigestPair*>(user)->update(data, size);
    }
    static void setup(xmlSAXHandler& sax) {
        sax.startElementNs = [](void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u,
                                int nn, const xmlChar** ns, int na, int, const xmlChar** a) {
            auto* self = static_cast<StreamedDigest*>(p);
            // Digest and writer are started before this element's own start event goes on, because
            // the start tag of infNFe is part of what is hashed. The match is on the local name
            // alone.
            if (std::strcmp(reinterpret_cast<const char*>(l), "infNFe") == 0) {
                self->digests.start();
                self->writer.begin({&StreamedDigest::write, &self->digests});
            }
            self->writer.start(l, pr, u, nn, ns, na, a);
        };
        sax.endElementNs = [](void* p, const xmlChar* l, const xmlChar* pr, const xmlChar*) {
            auto* self = static_cast<StreamedDigest*>(p);
            // A true result marks the end of infNFe. The value is asked for and dropped so that
            // its cost is part of the timed parse; main reads it again after the rounds.
            if (self->writer.end(l, pr)) {
                self->digests.finish();
                self->digests.value(DigestAlgorithm::sha1);
            }
        };
        sax.characters = [](void* p, const xmlChar* c, int n) {
            static_cast<StreamedDigest*>(p)->writer.characters(c, n);
        };
        sax.cdataBlock = sax.characters;
    }
};

// Depth-first search in document order through node, its following siblings and their descendants;
// null when no element has that name.
xmlNodePtr find_element(xmlNodePtr node, const char* name) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0) {
            return node;
        }
        if (node->type == XML_ELEMENT_NODE) {
            if (xmlNodePtr inner = find_element(node->children, name)) {
                return inner;
            }
        }
    }
    return nullptr;
}

// Tells libxml2 which nodes belong to the canonical form: those that reach apex by parent links,
// apex included. A namespace declaration has no parent link of its own, so the walk starts from
// the parent passed beside it.
int inside(void* apex, xmlNodePtr node, xmlNodePtr parent) {
    xmlNodePtr n = node == nullptr || node->type == XML_NAMESPACE_DECL ? parent : node;
    for (; n != nullptr; n = n->parent) {
        if (n == apex) {
            return 1;
        }
    }
    return 0;
}

// Parsed whole, infNFe canonicalised by libxml2, one SHA-1.
std::string dom_digest(const std::string& doc) {
    xmlDocPtr d =
        xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "n.xml", nullptr, XML_PARSE_NONET);
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
    xmlC14NExecute(d, &inside, find_element(xmlDocGetRootElement(d), "infNFe"), XML_C14N_1_0,
                   nullptr, 0, out);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(xmlOutputBufferGetContent(out), xmlOutputBufferGetSize(out), md, &n, EVP_sha1(),
               nullptr);
    xmlOutputBufferClose(out);
    xmlFreeDoc(d);
    return std::string(reinterpret_cast<const char*>(md), n);
}

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 10;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 7;
    init_xml_library();

    // A corpus note, its made-up signature replaced by a real one.
    std::string note = make_note(123, "1", 55, items, 100.0, 42);
    const std::size_t sig = note.find("<Signature");
    // 12 and 8 are the lengths of the closing Signature tag and the opening digVal tag: the
    // signature goes with its tags, while of the digest only the content is swapped.
    note.replace(sig, note.find("</Signature>") + 12 - sig, "<!--SIGNATURE-->");
    const std::size_t dig = note.find("<digVal>") + 8;
    note.replace(dig, note.find("</digVal>") - dig, "@DIGVAL@");
    testing::SignerSpec valid;
    valid.not_after = 1924992000;  // 2031
    const testing::TestSigner signer(valid);
    testing::SignSpec spec;
    spec.signer = &signer;
    const std::string doc = testing::sign_document(note, spec);
    // Intact: the key agrees with the fields, the certificate with the date.
    const auto plain_check = testing::check_with_plain_reader(doc);
    if (!plain_check) {
        std::printf("the plain reader refused the note\n");
        return 1;
    }
    std::printf("note: %zu bytes, %d items; problems: %s\n", doc.size(), items,
                testing::codes(*plain_check).c_str());

    // One note is too short to time, so a sample is 2,000 of them: a round of 0.1 s is 50 us per
    // note.
    const int per_round = 2000;
    // Readers made once, as each reader thread keeps its own.
    Push floor(nullptr, [](xmlSAXHandler&) {});
    StreamedDigest streamed;
    Push streaming(&streamed, &StreamedDigest::setup);
    IntegrityChecker checker;
    Push checking(&checker, &check_setup);
    NoEvents nothing;
    PlainXmlStream<NoEvents> plain_floor(nothing);
    // With the bytes of each event, as the audit reads a file that fits its buffer.
    testing::PlainIntegrityEvents events{{&checker}};
    PlainXmlStream<testing::PlainIntegrityEvents> plain_checking(events);
    RawTokens raw_tokens = testing::raw_tokens_of(plain_checking.reader());
    std::vector<double> t_floor, t_plain, t_stream, t_dom, t_check_libxml2, t_check_plain,
        t_events_plain, t_sha1, t_verify;
    // The pieces of the check apart: the SignedInfo and the bytes hashed, as
    // the streamed writer gives them.
    const std::size_t info_at = doc.find("<SignedInfo");
    // Rebuilds the canonical SignedInfo by hand: the namespace it inherits is written on its own
    // tag, and the regex opens each self-closed element out into a start tag and an end tag. 11
    // and 13 are the lengths of the cut start tag, without its bracket, and of the whole end tag.
    const std::string signed_info = std::regex_replace(
        "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"" +
            doc.substr(info_at + 11, doc.find("</SignedInfo>") + 13 - info_at - 11),
        std::regex("<(\\w+)([^>]*)/>"), "<$1$2></$1>");
    const std::size_t value_at = doc.find("<SignatureValue>") + 16;
    const auto signature_value =
        decode_base64(doc.substr(value_at, doc.find("</SignatureValue>") - value_at), 8192);
    const std::size_t cert_at = doc.find("<X509Certificate>") + 17;
    SignerCertificate certificate;
    // Verified once before any timing, so a bad cut is reported here instead of aborting in the
    // timed rounds. The certificate has to be loaded before verify can use it, which the order of
    // the conditions ensures.
    if (!signature_value ||
        !certificate.load_base64(doc.substr(cert_at, doc.find("</X509Certificate>") - cert_at),
                                 65536) ||
        !certificate.verify(DigestAlgorithm::sha1, signed_info, *signature_value)) {
        std::printf("the signature taken apart does not verify\n");
        return 1;
    }
    auto round = [&](std::vector<double>& times, auto&& one) {
        times.push_back(seconds([&] {
            for (int i = 0; i < per_round; ++i) {
                one();
            }
        }));
    };
    // Each pass gives every variant one sample, so that a slow spell of the machine is spread over
    // the rows rather than falling on one.
    for (int r = 0; r < reps; ++r) {
        round(t_floor, [&] { floor.parse(doc); });
        round(t_plain, [&] { plain_read(plain_floor, doc); });
        round(t_stream, [&] { streaming.parse(doc); });
        round(t_dom, [&] { dom_digest(doc); });
        round(t_check_libxml2, [&] {
            // Clears the tokens that the plain rounds of the pass before have set; they belong to
            // the other reader.
            checker.set_raw_tokens({});
            checker.start_over();
            checking.parse(doc);
            checker.finish();
        });
        round(t_check_plain, [&] {
            checker.set_raw_tokens(raw_tokens);
            checker.start_over();
            plain_read(plain_checking, doc);
            checker.finish();
        });
        // The same as the round above but for finish(), so the difference between the two rows is
        // the price of the verdict.
        round(t_events_plain, [&] {
            checker.set_raw_tokens(raw_tokens);
            checker.start_over();
            plain_read(plain_checking, doc);
        });
        round(t_sha1, [&] {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            EVP_Digest(doc.data(), doc.size(), md, &n, EVP_sha1(), nullptr);
        });
        round(t_verify, [&] {
            if (!certificate.verify(DigestAlgorithm::sha1, signed_info, *signature_value)) {
                std::abort();
            }
        });
    }
    // The streamed digest left from the last round must equal the tree's, or the two rows would
    // have timed different work.
    if (streamed.digests.value(DigestAlgorithm::sha1) != dom_digest(doc)) {
        std::printf("the two digests differ!\n");
        return 1;
    }
    // Ratios compare medians: 90 us over a floor of 60 us prints 1.50x, and a floor row against
    // itself 1.00x.
    auto line = [&](const char* what, const std::vector<double>& t,
                    const std::vector<double>& floor_times) {
        const double m = median(t);
        std::printf("%-44s %8.1f us/note  %5.2fx its floor\n", what, m / per_round * 1e6,
                    m / median(floor_times));
    };
    std::printf("medians of %d rounds of %d notes\n", reps, per_round);
    line("libxml2 SAX2 parse alone (floor)", t_floor, t_floor);
    line("libxml2 + streamed C14N + SHA-1", t_stream, t_floor);
    line("libxml2 tree + its C14N + SHA-1", t_dom, t_floor);
    line("libxml2 + whole integrity check", t_check_libxml2, t_floor);
    // From here on the floor is the plain reader's, so the x figures cannot be set against those
    // of the rows above, though the us/note can.
    line("plain reader alone (floor)", t_plain, t_plain);
    line("plain reader + whole integrity check", t_check_plain, t_plain);
    line("plain reader + the check's events, no verdict", t_events_plain, t_plain);
    line("SHA-1 of the whole file alone", t_sha1, t_plain);
    line("RSA verification of SignedInfo alone", t_verify, t_plain);
    // Peak of the whole process, the variants and the setup together.
    std::printf("peak memory: %.1f MiB\n", peak_rss_mib());
    return 0;
}
