// The streaming canonical form against libxml2's C14N of the parsed
// document, fed by both readers in chunks of several sizes.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <optional>
#include <string>

#include "audit/c14n.hpp"
#include "audit/integrity_readers.hpp"
#include "audit/signed_fixtures.hpp"
#include "xml/plain_xml.hpp"
#include "xml/xml_library.hpp"

namespace conferexml {
namespace {

// Writes the first element named `apex` (and, to prove the writer goes
// back to silence, counts what comes after) into `out`.
struct Collector {
    // PlainXmlStream takes this type as its sink, so the members below keep the names and argument
    // lists that by_plain_reader needs as well as by_libxml2.
    static constexpr bool kRawTokens = true;
    CanonicalWriter writer;
    std::string apex;
    std::string out;
    // Lets only the first match open an apex: a second element of the same name must not start the
    // writer again.
    bool begun = false;
    // Goes up each time the writer says that an end tag closed its apex. A good run leaves it at
    // exactly 1.
    int apexes_ended = 0;

    // `user` is the Collector that start() hands to begin(). Appending lets the writer deliver its
    // output in pieces of any size.
    static void write(void* user, const char* data, std::size_t size) {
        static_cast<Collector*>(user)->out.append(data, size);
    }
    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nn,
               const xmlChar** ns, int na, const xmlChar** a) {
        // The match is on the local name alone; prefix and namespace are ignored. begin() has to
        // come before this element's own start is passed on, since the next start after it is the
        // one taken as the apex.
        if (!begun && apex == reinterpret_cast<const char*>(localname)) {
            begun = true;
            writer.begin({&Collector::write, this});
        }
        // Starts are passed on even before the apex is met. The writer needs the ancestors'
        // namespace declarations, because the canonical form of a subtree repeats on its apex
        // those in scope there.
        writer.start(localname, prefix, uri, nn, ns, na, a);
    }
    void end(const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
        // The writer's end() returns true for the end tag that closes the apex and false for one
        // nested in it.
        apexes_ended += writer.end(localname, prefix) ? 1 : 0;
    }
    void characters(const xmlChar* chars, int length) { writer.characters(chars, length); }
};

std::string by_libxml2(const std::string& doc, const char* apex, std::size_t chunk) {
    init_xml_library();
    Collector c;
    c.apex = apex;
    xmlSAXHandler sax;
    // Callbacks left null are skipped by libxml2, so comments and processing instructions never
    // reach the collector and no tree is built. The magic number set next is what makes libxml2
    // use the namespace-aware callbacks.
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    // Lambdas without captures turn into the plain function pointers libxml2 wants; the collector
    // comes back as `p`. The unnamed int counts defaulted attributes, which `na` already includes.
    sax.startElementNs = [](void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u, int nn,
                            const xmlChar** ns, int na, int, const xmlChar** a) {
        static_cast<Collector*>(p)->start(l, pr, u, nn, ns, na, a);
    };
    sax.endElementNs = [](void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u) {
        static_cast<Collector*>(p)->end(l, pr, u);
    };
    sax.characters = [](void* p, const xmlChar* ch, int n) {
        static_cast<Collector*>(p)->characters(ch, n);
    };
    // The canonical form has no CDATA sections: their content is written as escaped text, so it
    // takes the same path as other characters. Left null, that text would be lost.
    sax.cdataBlock = sax.characters;
    // Blank text between elements is content in the canonical form, so it too must arrive as
    // characters.
    sax.ignorableWhitespace = sax.characters;
    // Swallows the error reports; whether the parse went well is read from wellFormed below.
    sax.serror = [](void*, XmlErrorArg) {};
    // The readers' first chunk always holds a byte-order mark whole.
    const std::size_t first = std::min(std::max<std::size_t>(chunk, 4), doc.size());
    xmlParserCtxtPtr ctx =
        xmlCreatePushParserCtxt(&sax, &c, doc.data(), static_cast<int>(first), nullptr);
    xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // With chunk 1 and a document of 33 bytes, the parser gets 4 bytes first and then 29 pieces of
    // one byte.
    for (std::size_t at = first; at < doc.size(); at += chunk) {
        xmlParseChunk(ctx, doc.data() + at, static_cast<int>(std::min(chunk, doc.size() - at)), 0);
    }
    // The empty last piece carries the terminate flag. Without it a document cut short would not
    // be noticed.
    xmlParseChunk(ctx, nullptr, 0, 1);
    EXPECT_TRUE(ctx->wellFormed) << doc;
    free_parser_context(ctx);
    // Fails both when the apex was never found or closed and when more than one end was taken for
    // it.
    EXPECT_EQ(c.apexes_ended, 1);
    return c.out;
}

// Chunk 0: the document in one piece, the events with their bytes.
std::optional<std::string> by_plain_reader(const std::string& doc, const char* apex,
                                           std::size_t chunk) {
    Collector c;
    c.apex = apex;
    // The stream feeds `c` itself, not a copy: the output is read from `c` at the end.
    PlainXmlStream<Collector> stream(c);
    // Raw tokens point the writer at the reader's own bytes, so this is set before the first feed.
    // The chunk then becomes the whole document, with 1 as the least so that the loop always moves
    // on.
    if (chunk == 0) {
        c.writer.set_raw_tokens(testing::raw_tokens_of(stream.reader()));
        chunk = std::max<std::size_t>(doc.size(), 1);
    }
    PlainXmlStatus status = PlainXmlStatus::more;
    // A document of 12 bytes with chunk 5 goes in as 5, 5 and 2 bytes, at 0, 5 and 10; only the
    // third piece is flagged as the last.
    for (std::size_t at = 0; status == PlainXmlStatus::more; at += chunk) {
        const std::size_t n = at < doc.size() ? std::min(chunk, doc.size() - at) : 0;
        status = stream.feed(doc.data() + std::min(at, doc.size()), n, at + n >= doc.size());
        // Still wanting more after the last piece means an incomplete document. Returning here
        // also keeps the loop from feeding empty pieces for ever.
        if (at + n >= doc.size() && status == PlainXmlStatus::more) {
            return std::nullopt;
        }
    }
    if (status != PlainXmlStatus::done) {
        return std::nullopt;
    }
    return c.out;
}

// No expected text is stored: it is worked out from `doc` by libxml2 when the test runs, so a new
// case needs only these four values.
struct Case {
    const char* name;
    const char* apex;
    std::string doc;
    bool plain;  // the plain reader takes it
};

TEST(C14n, AgreesWithLibxml2) {
    // In the sorting case the prefixes run against their URIs: z is urn:a and a is urn:z. The
    // order must be b, c (no namespace), z:b, z:y (urn:a), a:a, a:x (urn:z), which sorting by
    // prefix would get wrong.
    const Case cases[] = {
        {"declarations of every ancestor on the apex", "b",
         R"(<r xmlns="urn:d" xmlns:z="urn:z" xmlns:a="urn:a"><m xmlns:q="urn:q"><b><c/></b></m></r>)",
         true},
        {"superfluous declarations below the apex", "b",
         R"(<r xmlns="urn:d" xmlns:a="urn:a"><b xmlns="urn:d"><c xmlns="urn:d" xmlns:a="urn:a"><a:e/></c></b></r>)",
         true},
        {"changed and undeclared defaults below the apex", "b",
         R"(<r xmlns="urn:d"><b><c xmlns="urn:other"><e xmlns=""><f xmlns=""/></e></c><g xmlns="urn:d"/></b></r>)",
         true},
        {"no default on the apex's ancestors, undeclared on it", "b",
         R"(<r xmlns:a="urn:a"><b xmlns=""><c xmlns="urn:c"/></b></r>)", true},
        {"the innermost of an ancestor's rebindings", "b",
         R"(<r xmlns:p="urn:one" xmlns="urn:d"><m xmlns:p="urn:two" xmlns=""><b/></m></r>)", true},
        {"a prefix rebound below", "b",
         R"(<r xmlns:p="urn:one"><b><p:c xmlns:p="urn:two"><p:d xmlns:p="urn:two"/></p:c></b></r>)",
         true},
        {"attributes by namespace, then local name", "b",
         R"(<r xmlns:z="urn:a" xmlns:a="urn:z"><b z:y="1" a:x="2" c="3" b="4" a:a="5" z:b="6"/></r>)",
         true},
        {"inherited xml attributes", "b",
         R"(<r xml:lang="pt-BR" xml:space="preserve"><m xml:lang="en"><b xml:space="default" id="1"><c xml:lang="x"/></b></m></r>)",
         false},
        {"escaped text", "b",
         "<r><b>a &amp; b &lt; c &gt; d \"e\" 'f' &#13; g&#xD;\nh &#38; &#x3C;</b></r>", true},
        {"escaped attributes", "b",
         "<r><b a=\"&amp;&lt;&gt;&quot;'&#9;&#10;&#13;\" c='\"' d=\"&#38;amp;\" "
         "e=\"x\ty\nz\"/></r>",
         false},
        {"quotes and blanks inside tags", "b", "<r><b   c = 'v1'\n d=\"v2\"  ><c\t/></b  ></r>",
         true},
        {"CDATA, comments and UTF-8", "b",
         "<r><!-- out --><b>a<![CDATA[<&>]]>b<!-- in -->c ção €</b></r>", true},
        {"a processing instruction outside the apex", "b", "<r><?pi out?><b>x</b></r><?pi end?>",
         false},
        {"white space between elements", "b", "<r>\n <b>\n  <c> x </c>\n\t<d/>\n </b>\n</r>", true},
        {"the root as apex", "r", R"(<r xmlns="urn:d" a="1"><x/></r>)", true},
        {"tokens as written between ones written otherwise", "b",
         "<r xmlns=\"urn:d\"><b n=\"1\"><c>plain</c><d a=\"1\" b=\"x>y\">x &amp; y &lt; z "
         "&gt; w</d><!-- gap --><e>after a comment</e><f b=\"2\" a=\"1\">unsorted</f><g "
         "a='q'>quote</g><h/><i>t&quot;q</i><j>a>b</j><k>cr&#13;lf\r\n</k><l x=\"&#9;\"/><m  "
         ">blanks</m ><n>&#38;</n><o xmlns:p=\"urn:p\" p:a=\"1\">"
         "<p:q>prefixed</p:q></o><s a=\"1\" ab=\"2\" b=\"\">last</s></b><b>x</b></r>",
         true},
        {"a byte-order mark and a declaration", "b",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><b x=\"1\">t</b></r>", true},
        {"another encoding", "b",
         std::string(
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><b a=\"\xE7\">\xE3o</b></r>"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = testing::libxml2_canonical_form(c.doc, c.apex);
        // One byte at a time splits every token, 5 splits them at shifting places, and 4096 holds
        // any of these documents whole.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
            EXPECT_EQ(by_libxml2(c.doc, c.apex, chunk), expected) << "chunk " << chunk;
        }
        for (std::size_t chunk :
             {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
            const auto plain = by_plain_reader(c.doc, c.apex, chunk);
            // A refusal is part of what is tested: the plain reader must take or decline a
            // document alike at every chunk size.
            EXPECT_EQ(plain.has_value(), c.plain) << "chunk " << chunk;
            if (plain) {
                EXPECT_EQ(*plain, expected) << "chunk " << chunk;
            }
        }
    }
}

TEST(C14n, WritesOnlyTheApexAndStartsOverOnReset) {
    // The first <b> only: the second is after the apex ended.
    const std::string doc = R"(<r><b x="1">one</b><b>two</b></r>)";
    EXPECT_EQ(by_libxml2(doc, "b", 4096), R"(<b x="1">one</b>)");

    // A reset in the middle of a subtree forgets it and its scope.
    Collector c;
    // Namespaces come as pairs of prefix and URI, the layout of libxml2's SAX2 callbacks, so the
    // count of 1 below stands for two array entries.
    const xmlChar* ns[] = {reinterpret_cast<const xmlChar*>("p"),
                           reinterpret_cast<const xmlChar*>("urn:p")};
    c.writer.begin({&Collector::write, &c});
    c.writer.start(reinterpret_cast<const xmlChar*>("r"), nullptr, nullptr, 1, ns, 0, nullptr);
    c.writer.reset();
    // Cleared after the reset, so that anything already delivered for the abandoned <r> does not
    // count.
    c.out.clear();
    c.writer.begin({&Collector::write, &c});
    c.writer.start(reinterpret_cast<const xmlChar*>("s"), nullptr, nullptr, 0, nullptr, 0, nullptr);
    // True shows that <s> is the apex and not a child of the forgotten <r>. Had the scope
    // survived, the text below would read <s xmlns:p="urn:p"></s>.
    EXPECT_TRUE(c.writer.end(reinterpret_cast<const xmlChar*>("s"), nullptr));
    EXPECT_EQ(c.out, "<s></s>");

    // An apex asked for inside another is not one: the outer goes on whole.
    c.out.clear();
    std::string elsewhere;
    c.writer.begin({&Collector::write, &c});
    c.writer.start(reinterpret_cast<const xmlChar*>("r"), nullptr, nullptr, 0, nullptr, 0, nullptr);
    // This begin() arrives while <r> is still open, so it must change neither the sink nor the
    // apex; nothing may reach `elsewhere`.
    c.writer.begin({[](void* user, const char* data, std::size_t size) {
                        static_cast<std::string*>(user)->append(data, size);
                    },
                    &elsewhere});
    c.writer.start(reinterpret_cast<const xmlChar*>("s"), nullptr, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_FALSE(c.writer.end(reinterpret_cast<const xmlChar*>("s"), nullptr));
    EXPECT_TRUE(c.writer.end(reinterpret_cast<const xmlChar*>("r"), nullptr));
    EXPECT_EQ(c.out, "<r><s></s></r>");
    EXPECT_EQ(elsewhere, "");
}

TEST(C14n, LongContentArrivesWhole) {
    // Longer than the writer's buffer: flushed in pieces, in order.
    std::string body;
    // Each item is 19 bytes plus its number's digits, 113,890 bytes in all. The running number
    // makes a lost, repeated or swapped piece show.
    for (int i = 0; i < 5000; ++i) {
        body += "<i n=\"" + std::to_string(i) + "\">a&amp;b</i>";
    }
    const std::string doc = "<r xmlns=\"urn:x\"><b>" + body + "</b></r>";
    const std::string expected = testing::libxml2_canonical_form(doc, "b");
    // Guards the test itself: with a shorter text it could pass without ever filling the buffer.
    EXPECT_GT(expected.size(), 64u * 1024);
    EXPECT_EQ(by_libxml2(doc, "b", 4096), expected);
    // An empty optional never equals a string, so a refusal by the plain reader fails here too.
    EXPECT_EQ(by_plain_reader(doc, "b", 4096), expected);
}

}  // namespace
}  // namespace conferexml
