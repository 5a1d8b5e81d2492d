// What the file reader says about a file that is not well-formed: one text
// per fault, whether the plain reader or libxml2 met it first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_tree.hpp"
#include "xml/xml_file_reader.hpp"

namespace conferexml {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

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

}  // namespace
}  // namespace conferexml
