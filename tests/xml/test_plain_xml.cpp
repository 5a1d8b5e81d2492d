// The plain reader against libxml2: on every document it accepts it must
// hand libxml2's events, whatever the chunks it is fed; it must never
// accept a document libxml2 refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xml_events.hpp"

namespace conferexml {
namespace {

using testing::read_plain;
using testing::read_with_libxml2;

// The name labels failures through SCOPED_TRACE. The document is a std::string, so it can hold NUL
// bytes.
struct Case {
    const char* name;
    std::string doc;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<Case>& accepted_documents() {
    // Some cases aim at rewriting done by the parser. In "line ends", "1\r2\r\r\n3" must reach the
    // handler as "1\n2\n\n3", since XML turns both \r\n and a lone \r into \n. In "references",
    // &#xE9; and &#233; are the same letter, and &#x1D11E; becomes four bytes of UTF-8.
    static const std::vector<Case> cases = {
        {"note",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc "
         "xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe><infNFe "
         "Id=\"NFe1\"><ide><serie>1</serie><nNF>42</nNF></ide><total><ICMSTot><vNF>10.50"
         "</vNF></ICMSTot></total></infNFe><Signature "
         "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>abc==</"
         "SignatureValue></Signature></NFe><protNFe/></nfeProc>\n"},
        {"bom without declaration", "\xEF\xBB\xBF<a>1</a>"},
        {"references", "<a>x &amp; y &lt;&gt;&quot;&apos; &#65;&#x42;&#xE9;&#233;&#x1D11E;</a>"},
        {"line ends", "<a>\r\n  <b>1\r2\r\r\n3</b>\r\n</a>\r\n"},
        {"cdata", "<a>1<![CDATA[<x> & ]] ]></x>]]>2</a>"},
        // Past the first 64 bytes, which are taken whole to read the declaration.
        {"comments", "<!-- c --><a>" + std::string(64, 'x') +
                         "<!-- x - y --><!----><![CDATA[1]]></a><!-- end -->\n"},
        {"prefixes",
         "<x:a xmlns:x=\"urn:a:b\" xmlns:y=\"http://h/p\" y:k=\"1\" k=\"2\"><x:b/><c "
         "xmlns=\"http://d/\"/></x:a>"},
        {"attribute blanks", "<a v=\"1\t2\n3\" w='&#9;&gt;&lt;\"' x=\"'\"/>"},
        {"utf-8", "<a t=\"ç\">ação €\xF0\x9D\x84\x9E \x7F</a>"},
        {"sheet",
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships\"><sheetData>"
         "<row r=\"1\" spans=\"1:2\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1.5</v></c>"
         "</row></sheetData></worksheet>"},
        {"default undeclared", "<a xmlns=\"http://a/\"><b xmlns=\"\"><c/></b><d/></a>"},
        {"standalone", "<?xml version='1.0' standalone='yes' ?>\n<a/>\n"},
        {"blanks in tags", "<a ><b  x = \"1\" /></a\n>"},
        {"names", "<a.b-c_d e.f-1=\"\"><_x/></a.b-c_d>"},
        // Only the prefixes "xml" and "xmlns" themselves are reserved to declarations.
        {"prefixes starting with xml declared", "<a xmlns:xmlp=\"urn:x\" xmlns:xmlnsq=\"urn:y\"/>"},
        // Tags the quick pass takes beside ones it hands on: a default
        // namespace declared among them, values around its length bound.
        {"quick and full tags",
         "<a><b x=\"1\"/><b xmlns=\"http://n/\" x=\"" + std::string(63, 'v') + "\"><c y=\"" +
             std::string(64, 'v') + "\"/><c y='" + std::string(65, 'v') +
             "'></c></b><c z=\"\" w='1' v=\"2\"/><d:e xmlns:d=\"http://x/\" k=\"1\"/></a>"},
    };
    return cases;
}

// For each document the log from libxml2 is the reference; the plain reader must match it first on
// the whole text and then on the same text cut into pieces.
TEST(PlainXml, AcceptedDocumentsGiveLibxml2sEventsInAnyChunks) {
    for (const Case& c : accepted_documents()) {
        SCOPED_TRACE(c.name);
        const auto reference = read_with_libxml2(c.doc);
        // Guards the fixture: a document that libxml2 refuses has no valid log to compare with. An
        // ASSERT leaves the whole test, so the cases after a failing one are not run.
        ASSERT_TRUE(reference.ok) << "the fixture must be well-formed";
        const auto whole = read_plain(c.doc);
        ASSERT_TRUE(whole.ok);
        EXPECT_EQ(whole.log, reference.log);
        // Small chunks put cuts inside tags, references and characters. With 1, the \r and \n of a
        // line end arrive separately, and the four bytes of \xF0\x9D\x84\x9E come in four reads;
        // 2, 3 and 7 move the cuts to other offsets.
        for (std::size_t chunk : {1, 2, 3, 7, 64}) {
            SCOPED_TRACE(chunk);
            const auto pieces = read_plain(c.doc, chunk);
            EXPECT_TRUE(pieces.ok);
            EXPECT_EQ(pieces.log, reference.log);
        }
    }
}

TEST(PlainXml, NeverAcceptsWhatLibxml2Refuses) {
    // Several cases sit right on a limit. &#x110000; is one past the last code point, \xC0\xAF is
    // "/" spelled in two bytes, and \xED\xA0\x80 encodes the surrogate U+D800. In "repeated in a
    // namespace", p and q name the same URI, so p:k and q:k are one attribute given twice although
    // their spellings differ.
    const std::vector<Case> cases = {
        {"crossed", "<a><b></a></b>"},
        {"unclosed", "<a>"},
        {"cut in a tag", "<a></a"},
        {"two roots", "<a></a><b/>"},
        {"text after the root", "<a/>x"},
        {"text before the root", "x<a/>"},
        {"empty", ""},
        {"blanks only", " \n"},
        {"repeated attribute", "<a x=\"1\" x=\"2\"/>"},
        {"repeated in a namespace",
         "<a xmlns:p=\"http://x/\" xmlns:q=\"http://x/\" p:k=\"1\" q:k=\"2\"/>"},
        {"undeclared prefix", "<p:a/>"},
        {"undeclared attribute prefix", "<a p:k=\"1\"/>"},
        {"empty prefixed namespace", "<a xmlns:p=\"\"/>"},
        {"undeclared entity", "<a>&foo;</a>"},
        {"reference to NUL", "<a>&#0;</a>"},
        {"reference out of range", "<a>&#x110000;</a>"},
        {"unfinished reference", "<a>&amp</a>"},
        {"control character", "<a>\x01</a>"},
        {"bad utf-8", "<a>\xC3\x28</a>"},
        {"overlong utf-8", "<a>\xC0\xAF</a>"},
        {"surrogate in utf-8", "<a>\xED\xA0\x80</a>"},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>"},
        {"cdata end in text", "<a>]]></a>"},
        {"less-than in a value", "<a b=\"<\"/>"},
        {"attributes run together", "<a b=\"1\"c=\"2\"/>"},
        {"unquoted value", "<a b=1/>"},
        {"double hyphen in a comment", "<!-- a -- b --><a/>"},
        {"comment ending in a hyphen", "<a><!-- a ---></a>"},
        {"cdata outside the root", "<![CDATA[x]]><a/>"},
        {"version 2", "<?xml version=\"2.0\"?><a/>"},
        {"declaration not first", " <?xml version=\"1.0\"?><a/>"},
        {"name starting with a digit", "<1a/>"},
        {"colon at the end of a name", "<a:/>"},
        {"end tag with attribute", "<a></a x=\"1\">"},
        {"truncated utf-8 at the end", "<a>\xC3"},
        // Reserved prefixes and names: the declared prefix counts, not only its URI.
        {"xml prefix bound to another namespace", "<a xmlns:xml=\"urn:x\"></a>"},
        {"xml prefix bound to nothing", "<a xmlns:xml=\"\"/>"},
        {"xmlns prefix declared", "<a xmlns:xmlns=\"urn:x\"></a>"},
        {"xmlns prefix declared as itself", "<a xmlns:xmlns=\"http://www.w3.org/2000/xmlns/\"/>"},
        {"xml namespace under another prefix",
         "<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>"},
        {"xmlns namespace under another prefix", "<a xmlns:p=\"http://www.w3.org/2000/xmlns/\"/>"},
        {"xmlns namespace as the default", "<a xmlns=\"http://www.w3.org/2000/xmlns/\"/>"},
        {"xmlns prefix on an element", "<xmlns:a xmlns:p=\"urn:x\"/>"},
        {"xml prefix on a nested declaration", "<a><b xmlns:xml=\"urn:x\" k=\"1\"/></a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this check a document that libxml2 accepts would prove nothing here. One that is
        // well-formed but refused by the plain reader belongs in the test below.
        ASSERT_FALSE(read_with_libxml2(c.doc).ok) << "the fixture must be refused by libxml2";
        EXPECT_FALSE(read_plain(c.doc).ok);
        // Read again one byte at a time, because a fault such as "]]>" in text or a cut UTF-8
        // sequence is then spread over several reads and must still be noticed.
        EXPECT_FALSE(read_plain(c.doc, 1).ok);
    }
}

// Well-formed documents the plain reader leaves to libxml2 all the same.
TEST(PlainXml, LeavesTheUnusualToLibxml2) {
    // The UTF-16 document needs its explicit length: it has NUL bytes, and a plain literal would
    // end after "<". The 10 bytes are the two of the byte-order mark plus two for each of the four
    // characters in "<a/>".
    const std::vector<Case> cases = {
        {"doctype", "<!DOCTYPE a><a/>"},
        {"ampersand in a value", "<a b=\"&amp;\" c=\"&#38;\"/>"},
        {"processing instruction", "<?pi x?><a/>"},
        {"latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>"},
        {"utf-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
        {"empty cdata", "<a><![CDATA[]]></a>"},
        {"carriage return in cdata", "<a><![CDATA[1\r\n2]]></a>"},
        {"carriage return in a value", "<a b=\"1\r\n2\"/>"},
        {"xml prefix", "<a xml:lang=\"pt\"/>"},
        {"accented name", "<ação/>"},
        {"relative namespace", "<a xmlns=\"nfe\"/>"},
        {"reserved element name", "<a><xmlb x=\"1\"/></a>"},
        {"xml prefix declared as itself",
         "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>"},
        {"prefix starting with xml used", "<a xmlns:xmlp=\"urn:x\"><xmlp:b/></a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(read_with_libxml2(c.doc).ok) << "the fixture must be well-formed";
        // Refusal is the expected outcome here, not merely a tolerated one. If the plain reader
        // learns to take one of these documents, its case has to move to accepted_documents, where
        // the events are compared as well.
        EXPECT_FALSE(read_plain(c.doc).ok);
    }
}

// A stop asked by an event ends the read right after that event.
TEST(PlainXml, StopsWhenAnEventAsks) {
    // Handler that ignores starts and text and asks for a stop at the first end tag. It goes on
    // counting ends, so an event delivered after the stop would show up as a count above 1.
    struct Events {
        PlainXmlReader<Events>* reader = nullptr;
        int ends = 0;
        void start(const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                   const xmlChar**) {}
        void end(const xmlChar*, const xmlChar*, const xmlChar*) {
            if (++ends == 1) {
                reader->stop();
            }
        }
        void characters(const xmlChar*, int) {}
    } events;
    PlainXmlReader<Events> reader(events);
    // The reader is built from the handler and the handler calls back into the reader, so the
    // pointer can only be set once both exist. It must be set before read, since the first end
    // event dereferences it.
    events.reader = &reader;
    // The tail is malformed on purpose: a reader that went on after the stop would run into it and
    // could not report a clean stop.
    const std::string doc = "<a><b/><c/> broken <";
    std::size_t used = 0;
    EXPECT_EQ(reader.read(doc.data(), doc.size(), true, used), PlainXmlStatus::stopped);
    EXPECT_EQ(events.ends, 1);
    // "<a>" takes 3 bytes and "<b/>" 4, and the end of b is the first end event, so exactly 7
    // bytes are used and <c/> is left untouched.
    EXPECT_EQ(used, 7u);
}

}  // namespace
}  // namespace conferexml
