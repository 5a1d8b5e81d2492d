// What the file reader says about a file that is not well-formed: one text
// per fault, whether the plain reader or libxml2 met it first.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/temp_tree.hpp"
#include "xml/xml_file_reader.hpp"

namespace conferexml {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

struct Case {
    const char* name;
    std::string content;
    std::string error;  // the whole text of the parse error
};

// The parse error of reading `file` with a handler that takes nothing; ""
// when the file is read whole.
std::string parse_error(const fs::path& file, XmlReading reading) {
    XmlFileHandler handler;
    handler.start_over = [](void*) {};
    handler.start = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                       int, const xmlChar**) {};
    handler.end = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    handler.characters = [](void*, const xmlChar*, int) {};
    XmlFileReader reader;
    try {
        reader.read(file, handler, {reading});
    } catch (const XmlFileParseError& e) {
        return e.what();
    }
    return "";
}

void expect_errors(const std::vector<Case>& cases) {
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "nota.xml";
        write_file(file, c.content);
        EXPECT_EQ(parse_error(file, XmlReading::plain_first), c.error);
        EXPECT_EQ(parse_error(file, XmlReading::libxml2_only), c.error);
    }
}

TEST(XmlFileReader, SaysWhetherTheDocumentStopsEarlyOrGoesOnAfterItsRoot) {
    const std::string cut =
        "o documento termina antes de fechar seus elementos (arquivo vazio ou cortado)";
    const std::string after = "conteúdo depois do fim do documento";
    expect_errors({
        {"text after the root", "<a><vNF>1</vNF></a>x", "XML mal formado (linha 1): " + after},
        {"second root", "<a/>\n<b/>", "XML mal formado (linha 2): " + after},
        {"second root after blanks", "<a></a>\n\n  <a></a>\n",
         "XML mal formado (linha 3): " + after},
        {"cut inside the root", "<a>\n<vNF>1</vNF>", "XML mal formado (linha 2): " + cut},
        {"declaration only", "<?xml version=\"1.0\"?>\n", "XML mal formado (linha 2): " + cut},
    });
}

// libxml2's English never reaches the user for the faults real files have;
// a code the table does not know keeps libxml2's own text.
TEST(XmlFileReader, WordsLibxml2sErrorsInPortuguese) {
    const std::string bad = "XML mal formado (linha ";
    expect_errors({
        {"start tag cut at the end", "<NFe>\n<infNFe Id=\"1\" ",
         bad + "2): a tag <infNFe> não tem o '>' que a fecha"},
        {"tag running into the next", "<NFe>\n<infNFe Id=\"1\"<ide/></infNFe></NFe>",
         bad + "2): tag mal construída (falta um espaço entre os atributos ou o '>' que fecha a "
               "tag)"},
        {"crossed tags", "<a>\n<b>1</a></b>",
         bad + "2): a tag <b>, aberta na linha 2, é fechada por </a>"},
        {"undeclared prefix", "<a><p:serie>1</p:serie></a>",
         bad + "1): o prefixo 'p' (em p:serie) não foi declarado"},
        {"bare ampersand", "<a><xNome>A & B</xNome></a>",
         bad + "1): nome ausente ou inválido depois de '<' ou de '&' (no texto, o & se escreve "
               "&amp;)"},
        {"unquoted attribute", "<a b=1/>", bad + "1): valor de atributo sem aspas"},
        {"attribute twice", "<a x=\"1\" x=\"2\"/>",
         bad + "1): o atributo x aparece duas vezes na mesma tag"},
        {"empty file", "",
         bad + "1): o documento termina antes de fechar seus elementos (arquivo vazio ou cortado)"},
        {"text before the root", "x<a/>",
         bad + "1): o documento está vazio ou não começa com uma tag"},
        {"invalid utf-8", "<a>\xC3\x28</a>",
         bad + "1): caractere inválido (fora da codificação do arquivo ou não permitido em XML)"},
        {"control character", "<a>\x01</a>",
         bad + "1): caractere inválido (fora da codificação do arquivo ou não permitido em XML)"},
        {"code outside the table", "<!DOCTYPE a [<!ELEMENT a (b>]><a/>",
         bad + "1): ContentDecl : ',' '|' or ')' expected"},
    });
}

// UTF-16 (little-endian, with its byte-order mark) of an ASCII text, with
// `raw` (already UTF-16 bytes) where the text has "@".
std::string utf16(std::string_view text, std::string_view raw = "") {
    std::string out = "\xFF\xFE";
    for (char c : text) {
        if (c == '@') {
            out += raw;
        } else {
            out += c;
            out += '\0';
        }
    }
    return out;
}

// A byte the declared encoding cannot convert halts libxml2 without an error
// of its own; the file must fail there, at the character's line, not pass as
// a note that ends before it.
TEST(XmlFileReader, ACharacterTheEncodingCannotConvertFailsTheFile) {
    const std::string cp1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
    std::string filler;
    for (int i = 0; i < 30000; ++i) {
        filler += "<det>\xE7</det>\n";  // well past the first read, and converting
    }
    const std::string lone_surrogate("\x00\xD8", 2);
    expect_errors({
        {"windows-1252, on the first line", cp1252 + "<a>\x81<vNF>5</vNF></a>",
         "XML com caractere inválido para a codificação windows-1252 (linha 1)"},
        {"windows-1252, lines below", cp1252 + "\n<a>\n<b>x</b>\r\n\x81<vNF>5</vNF></a>\n",
         "XML com caractere inválido para a codificação windows-1252 (linha 4)"},
        {"windows-1252, far into the file", cp1252 + "\n<a>\n" + filler + "<vNF>5\x8D</vNF></a>",
         "XML com caractere inválido para a codificação windows-1252 (linha 30003)"},
        // ASCII's converter waits for more input at such a byte instead of failing.
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<a>\n\xC3\xA7</a>",
         "XML com caractere inválido para a codificação US-ASCII (linha 3)"},
        {"UTF-16 cut in a character", utf16("<a>\n<b/>\n") + "<",
         "XML com caractere inválido para a codificação UTF-16LE (linha 3)"},
        {"UTF-16, a lone surrogate",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\n@<vNF>5</vNF></a>",
               lone_surrogate),
         "XML com caractere inválido para a codificação UTF-16LE (linha 3)"},
        {"UTF-16 without a declaration, a lone surrogate",
         utf16("<a><vNF>5</vNF>\n@</a>", lone_surrogate),
         "XML com caractere inválido para a codificação UTF-16LE (linha 2)"},
    });
}

// Every event of a read, and the bytes the reader said it came from.
struct RawLog {
    XmlFileReader reader;
    std::vector<std::string> events;
    std::vector<std::string> raw;

    void take(std::string event) {
        events.push_back(std::move(event));
        raw.emplace_back(reader.raw_token());
    }
    void read(const fs::path& file, XmlFileOptions options) {
        events.clear();
        raw.clear();
        XmlFileHandler handler;
        handler.user = this;
        handler.start_over = [](void* p) {
            static_cast<RawLog*>(p)->events.clear();
            static_cast<RawLog*>(p)->raw.clear();
        };
        handler.start = [](void* p, const xmlChar* name, const xmlChar*, const xmlChar*, int,
                           const xmlChar**, int, const xmlChar**) {
            static_cast<RawLog*>(p)->take(std::string("start ") +
                                          reinterpret_cast<const char*>(name));
        };
        handler.end = [](void* p, const xmlChar* name, const xmlChar*, const xmlChar*) {
            static_cast<RawLog*>(p)->take(std::string("end ") +
                                          reinterpret_cast<const char*>(name));
        };
        handler.characters = [](void* p, const xmlChar* text, int n) {
            static_cast<RawLog*>(p)->take(
                "text " + std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n)));
        };
        reader.read(file, handler, options);
    }
    bool no_raw() const {
        for (const std::string& r : raw) {
            if (!r.empty()) {
                return false;
            }
        }
        return true;
    }
};

// The bytes of each event, as the file holds them, only when the whole file
// is in memory (asked for, plain, and not larger than the read buffer).
TEST(XmlFileReader, HandsTheBytesOfEachEventOnlyWhenTheWholeFileIsInMemory) {
    TempDir dir;
    const fs::path small = dir / "nota.xml";
    write_file(small,
               "<?xml version=\"1.0\"?>\n<r a=\"1\"  b='2'>t&amp;x<c/><!--k-->\r\n<d><![CDATA[z]]>"
               "</d ></r>\n");
    RawLog log;
    XmlFileOptions whole;
    whole.whole_file = true;
    log.read(small, whole);
    const std::vector<std::string> events = {"start r", "text t&x", "start c", "end c", "text \n",
                                             "start d", "text z",   "end d",   "end r"};
    const std::vector<std::string> raw = {
        "<r a=\"1\"  b='2'>", "t&amp;x", "<c/>", "", "\r\n", "<d>",
        "<![CDATA[z]]>",      "</d >",   "</r>"};
    EXPECT_EQ(log.events, events);
    EXPECT_EQ(log.raw, raw);

    XmlFileOptions not_asked;
    log.read(small, not_asked);
    EXPECT_EQ(log.events, events);
    EXPECT_TRUE(log.no_raw());

    XmlFileOptions by_libxml2 = whole;
    by_libxml2.reading = XmlReading::libxml2_only;
    log.read(small, by_libxml2);
    EXPECT_EQ(log.events.back(), "end r");  // libxml2 hands text in several pieces
    EXPECT_TRUE(log.no_raw());

    // Larger than the buffer: read in pieces, as without the option.
    std::string big = "<r>";
    for (int i = 0; i < 30000; ++i) {
        big += "<det>" + std::to_string(i) + "</det>";
    }
    big += "</r>";
    ASSERT_GT(big.size(), 256u * 1024);
    write_file(dir / "grande.xml", big);
    log.read(dir / "grande.xml", whole);
    ASSERT_EQ(log.events.size(), 2u + 3 * 30000);
    EXPECT_EQ(log.events[3 * 29999 + 2], "text 29999");
    EXPECT_TRUE(log.no_raw());
}

}  // namespace
}  // namespace conferexml
