// Files the reader must refuse, each with a clear Portuguese description, and
// callbacks that throw. The archive is closed on every path and libxml2 never
// prints anything by itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <functional>
#include <stdexcept>

#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_test_support.hpp"
#include "xml/xml_library.hpp"

namespace conferexml::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kOle("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

Members one_row_package() {
    return minimal_package(sheet_with_rows(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ABCDEFGHIJ</t></is></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"));
}

Members with_sheet_rows(const std::string& rows) {
    return minimal_package(sheet_with_rows(rows));
}

Members with_member(Members parts, const std::string& name, const std::string& content) {
    parts[name] = content;
    return parts;
}

Members without_member(Members parts, const std::string& name) {
    parts.erase(name);
    return parts;
}

// Offset of a member's data in a ZIP file, from its local header.
std::size_t member_data_offset(const std::string& bytes, const std::string& name) {
    const std::size_t at = bytes.find(name);
    const std::size_t header = at - 30;
    const auto u16 = [&](std::size_t i) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    };
    return header + 30 + u16(header + 26) + u16(header + 28);
}

struct FailureCase {
    const char* name;
    std::function<void(const fs::path&)> make;  // writes the file (or not)
    std::vector<std::string> expected;          // parts of the description
    const char* not_on_windows = nullptr;       // why the case cannot be made there
};

// An encoding beyond UTF-8 and bytes it leaves undefined. A libxml2 without
// iconv (the Windows build) knows only the ISO-8859 family besides UTF-8,
// UTF-16 and ASCII: there ISO-8859-3, whose 0xA5 is no character.
#ifdef LIBXML_ICONV_ENABLED
constexpr const char* kOtherEncoding = "EUC-JP";
constexpr const char* kUnconvertible = "\xFF\xFF\xFF";
#else
constexpr const char* kOtherEncoding = "ISO-8859-3";
constexpr const char* kUnconvertible = "\xA5\xA5\xA5";
#endif

std::vector<FailureCase> failure_cases() {
    const auto zip_of = [](Members parts) {
        return [parts](const fs::path& file) { write_zip(file, parts); };
    };
    const auto bytes = [](std::string content) {
        return [content](const fs::path& file) { write_file(file, content); };
    };
    const std::string not_xlsx = "o arquivo não é uma planilha .xlsx";
    const std::string damaged = "o arquivo .xlsx está danificado";
    const std::string other_kind =
        "(formato antigo .xls, planilha protegida por senha ou outro tipo de arquivo)";
    const std::string sheet_error = "XML malformado em xl/worksheets/sheet1.xml";
    return {
        {"missing file", [](const fs::path&) {}, {"arquivo não encontrado: "}},
        {"legacy .xls", bytes(kOle + std::string(504, '\0')), {not_xlsx, "formato antigo .xls"}},
        {"encrypted workbook (OLE compound file)",
         bytes(kOle + std::string(56, '\0') + "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0" +
               std::string(400, '\x01')),
         {not_xlsx, "protegida por senha"}},
        {"text file", bytes("Série;Número\n1;123\n"), {not_xlsx + " " + other_kind}},
        {"empty file", bytes(""), {not_xlsx + " (arquivo vazio)"}},
        {"truncated archive",
         [](const fs::path& file) {
             write_zip(file, one_row_package());
             const std::string whole = read_file(file);
             write_file(file, whole.substr(0, whole.size() / 2));
         },
         {damaged, "pacote ZIP incompleto ou corrompido"}},
        {"CRC mismatch in the sheet",
         [](const fs::path& file) {
             write_zip(file, one_row_package(), true);
             std::string data = read_file(file);
             data[data.find("ABCDEFGHIJ")] = 'Z';  // still well-formed XML
             write_file(file, data);
         },
         {damaged, "xl/worksheets/sheet1.xml", "CRC"}},
        {"corrupt compressed sheet",
         [](const fs::path& file) {
             std::string rows;
             for (int r = 1; r < 3000; ++r) {
                 rows += "<row><c><v>" + std::to_string(r * 7919) + "</v></c></row>";
             }
             write_zip(file, with_sheet_rows(rows));
             std::string data = read_file(file);
             const std::size_t at = member_data_offset(data, "xl/worksheets/sheet1.xml");
             for (std::size_t i = at + 100; i < at + 140; ++i) {
                 data[i] = static_cast<char>(data[i] ^ 0x5A);
             }
             write_file(file, data);
         },
         {damaged, "xl/worksheets/sheet1.xml"}},
        {"ZIP without a workbook",
         zip_of(Members{{"notas/1.xml", "<NFe/>"}}),
         {not_xlsx + " (o pacote não contém uma pasta de trabalho)"}},
        {"main part is not a workbook",
         zip_of(with_member(one_row_package(), "xl/workbook.xml",
                            "<document xmlns=\"urn:x\"><sheets/></document>")),
         {"não contém uma pasta de trabalho"}},
        {"workbook part missing",
         zip_of(without_member(one_row_package(), "xl/workbook.xml")),
         {damaged, "falta a parte xl/workbook.xml"}},
        {"workbook without sheets",
         zip_of(with_member(one_row_package(), "xl/workbook.xml",
                            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                            "2006/main\"><sheets/></workbook>")),
         {"a pasta de trabalho não tem planilhas"}},
        {"sheet part missing",
         zip_of(without_member(one_row_package(), "xl/worksheets/sheet1.xml")),
         {damaged, "a planilha \"Dados\"", "falta xl/worksheets/sheet1.xml"}},
        {"workbook relationships missing",
         zip_of(without_member(one_row_package(), "xl/_rels/workbook.xml.rels")),
         {damaged, "falta a parte xl/_rels/workbook.xml.rels"}},
        {"active sheet is a chart sheet",
         zip_of(with_member(one_row_package(), "xl/_rels/workbook.xml.rels",
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
                            "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                            "schemas.openxmlformats.org/officeDocument/2006/relationships/"
                            "chartsheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>")),
         {"a planilha ativa \"Dados\" não é uma planilha de células"}},
        {"malformed sheet",
         zip_of(with_sheet_rows("<row><c><v>1</v></row>")),
         {damaged, sheet_error}},
        // libxml2's own words stay out of the message.
        {"tag running into the next",
         zip_of(with_sheet_rows("<row><c r=\"A1\"<v>1</v></c></row>")),
         {damaged, sheet_error + ", linha 1: tag mal construída (falta um espaço entre os "
                                 "atributos ou o '>' que fecha a tag)"}},
        {"crossed tags",
         zip_of(with_sheet_rows("<row><c><v>1</c></v></row>")),
         {damaged, sheet_error + ", linha 1: a tag <v>, aberta na linha 1, é fechada por </c>"}},
        {"malformed workbook",
         zip_of(with_member(one_row_package(), "xl/workbook.xml", "<workbook><sheets>")),
         {damaged, "XML malformado em xl/workbook.xml"}},
        {"undeclared namespace prefix",
         zip_of(with_sheet_rows("<row><c><v>1</v></c><x:c/></row>")),
         {damaged, sheet_error}},
        {"invalid UTF-8",
         zip_of(with_sheet_rows("<row><c t=\"inlineStr\"><is><t>\xC3(</t></is>"
                                "</c></row>")),
         {damaged, sheet_error}},
        {"bytes the declared encoding cannot convert",
         zip_of(with_member(one_row_package(), "xl/worksheets/sheet1.xml",
                            "<?xml version=\"1.0\" encoding=\"" + std::string(kOtherEncoding) +
                                "\"?><worksheet xmlns=\""
                                "http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                "<sheetData><row><c t=\"inlineStr\"><is><t>" +
                                kUnconvertible + "</t></is></c></row></sheetData></worksheet>")),
         {damaged + ": xl/worksheets/sheet1.xml: XML com caractere inválido para a codificação " +
          kOtherEncoding + " (linha 1)"}},
        {"a byte windows-1252 does not have, lines below",
         zip_of(with_member(one_row_package(), "xl/worksheets/sheet1.xml",
                            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<worksheet "
                            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                            "\n<sheetData>\n<row><c><v>1</v></c></row>\n<row><c t=\"inlineStr\">"
                            "<is><t>\xE7\x81</t></is></c></row></sheetData></worksheet>")),
         {damaged + ": xl/worksheets/sheet1.xml: XML com caractere inválido para a codificação "
                    "windows-1252 (linha 5)"}},
        {"empty sheet part",
         zip_of(with_member(one_row_package(), "xl/worksheets/sheet1.xml", "")),
         {damaged, "a parte xl/worksheets/sheet1.xml está vazia"}},
        {"external entity",
         zip_of(with_member(one_row_package(), "xl/worksheets/sheet1.xml",
                            "<!DOCTYPE worksheet [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                            "2006/main\"><sheetData><row><c t=\"inlineStr\"><is><t>&e;</t></is>"
                            "</c></row></sheetData></worksheet>")),
         {damaged, sheet_error}},
        {"shared string out of range",
         zip_of(minimal_package(sheet_with_rows("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c>"
                                                "</row>"),
                                "<si><t>único</t></si>")),
         {"a célula B2 usa o texto compartilhado de índice \"1\", fora da tabela de textos "
          "compartilhados (tamanho 1)",
          "(planilha \"Dados\")"}},
        {"invalid cell reference",
         zip_of(with_sheet_rows("<row><c r=\"1A\"><v>1</v></c></row>")),
         {"referência de célula inválida \"1A\""}},
        {"column past XFD",
         zip_of(with_sheet_rows("<row><c r=\"XFE1\"><v>1</v></c></row>")),
         {"referência de célula inválida \"XFE1\""}},
        {"unknown cell type",
         zip_of(with_sheet_rows("<row><c t=\"x\"><v>1</v></c></row>")),
         {"tipo de célula desconhecido \"x\""}},
        {"number with a decimal comma",
         zip_of(with_sheet_rows("<row r=\"4\"><c r=\"C4\"><v>1,5</v></c></row>")),
         {"valor numérico inválido \"1,5\" na célula C4"}},
        {"infinity stored as a number",
         zip_of(with_sheet_rows("<row r=\"4\"><c r=\"C4\"><v>inf</v></c></row>")),
         {"valor numérico inválido \"inf\" na célula C4"}},
        {"minus infinity stored as a number",
         zip_of(with_sheet_rows("<row r=\"4\"><c r=\"C4\"><v>-Infinity</v></c></row>")),
         {"valor numérico inválido \"-Infinity\" na célula C4"}},
        {"not-a-number stored as a number",
         zip_of(with_sheet_rows("<row r=\"4\"><c r=\"C4\" t=\"n\"><v>NaN</v></c></row>")),
         {"valor numérico inválido \"NaN\" na célula C4"}},
        {"two values in one cell",
         zip_of(with_sheet_rows("<row r=\"2\"><c r=\"B2\"><v>12</v><v>34</v></c></row>")),
         {"a célula B2 tem mais de um valor"}},
        {"a value and an inline text in one cell",
         zip_of(with_sheet_rows("<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>12</t></is>"
                                "<v>34</v></c></row>")),
         {"a célula B2 tem mais de um valor"}},
        {"rows out of order",
         zip_of(with_sheet_rows("<row r=\"3\"/><row r=\"2\"/>")),
         {"linha 2 fora de ordem, depois da linha 3"}},
        // Spreadsheet programs stop a cell at 32,767 characters.
        {"inline text beyond the cell limit",
         zip_of(with_sheet_rows("<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>" +
                                std::string(32768, 'x') + "</t></is></c></row>")),
         {"a célula B2 tem mais de 32767 caracteres"}},
        {"escaped text beyond the cell limit once decoded",
         zip_of(with_sheet_rows("<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>" +
                                std::string(32767, 'x') + "_x0041_</t></is></c></row>")),
         {"a célula B2 tem mais de 32767 caracteres"}},
        {"a megabyte of digits in one value",
         zip_of(with_sheet_rows("<row r=\"2\"><c r=\"B2\"><v>" + std::string(1 << 20, '9') +
                                "</v></c></row>")),
         {"a célula B2 tem mais de 32767 caracteres"}},
        {"shared string beyond the cell limit",
         zip_of(minimal_package(sheet_with_rows("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v>"
                                                "</c></row>"),
                                "<si><t>a</t></si><si><r><t>" + std::string(20000, 'x') +
                                    "</t></r><r><t>" + std::string(20000, 'y') + "</t></r></si>")),
         {"o texto compartilhado de índice 1 tem mais de 32767 caracteres"}},
        {"invalid value quoted short",
         zip_of(with_sheet_rows("<row r=\"4\"><c r=\"C4\"><v>" + std::string(100, '1') +
                                ",5</v></c></row>")),
         {"valor numérico inválido \"" + std::string(60, '1') + "...\" na célula C4"}},
        // Never blocks on what is not a regular file.
        {"pipe named like a workbook",
         [](const fs::path& file) { ASSERT_TRUE(make_fifo(file)); },
         {"não foi possível abrir o arquivo", "não é um arquivo comum"},
         kNoFifos},
        {"device named like a workbook",
         [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         {"não foi possível abrir o arquivo", "não é um arquivo comum"},
         "Windows keeps no device files in a folder"},
        {"folder named like a workbook",
         [](const fs::path& file) { fs::create_directory(file); },
         {"não foi possível abrir o arquivo", "é uma pasta"}},
    };
}

int g_stray_errors = 0;
void count_stray_error(void*, XmlErrorArg) {
    ++g_stray_errors;
}

TEST(xlsxFailures, EachRefusedWithItsDescription) {
    // A handler of the thread's own: the reader must restore it and route
    // nothing to it.
    xmlSetStructuredErrorFunc(nullptr, count_stray_error);
    ::testing::internal::CaptureStderr();
    const int descriptors = open_descriptor_count();  // the capture holds one
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.not_on_windows != nullptr) {
            note_case_not_run(c.name, c.not_on_windows);
            continue;
        }
#endif
        TempDir dir;
        const fs::path file = dir / "planilha.xlsx";
        c.make(file);
        try {
            read_active_sheet(
                file, [](const Row&) {}, [](const Row&) {});
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            for (const std::string& part : c.expected) {
                EXPECT_THAT(failure.what(), HasSubstr(part));
            }
            EXPECT_THAT(failure.what(), Not(HasSubstr("root:")));
        }
        EXPECT_EQ(open_descriptor_count(), descriptors);
        EXPECT_EQ(xmlStructuredError, count_stray_error);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_stray_errors, 0);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

TEST(xlsxFailures, MissingFileNamesThePath) {
    TempDir dir;
    const fs::path file = dir / "não existe.xlsx";
    try {
        read_active_sheet(
            file, [](const Row&) {}, [](const Row&) {});
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), "arquivo não encontrado: " + file.string());
    }
}

struct Stop {
    int rows;
};

// What the callbacks throw reaches the caller as it was thrown, whether it
// comes from the first row or from deep in a sheet many chunks long.
TEST(xlsxFailures, CallbackExceptionsPassThrough) {
    TempDir dir;
    std::string rows;
    for (int r = 1; r <= 30000; ++r) {
        rows += "<row><c><v>" + std::to_string(r) +
                "</v></c><c t=\"inlineStr\"><is><t>linha"
                "</t></is></c></row>";
    }
    write_zip(dir / "b.xlsx", with_sheet_rows(rows));
    const int descriptors = open_descriptor_count();

    try {
        read_active_sheet(
            dir / "b.xlsx", [](const Row&) { throw std::out_of_range("cabeçalho recusado"); },
            [](const Row&) {});
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "cabeçalho recusado");
    }

    int seen = 0;
    try {
        read_active_sheet(
            dir / "b.xlsx", [](const Row&) {},
            [&](const Row& row) {
                ++seen;
                if (row.at(0)->integer == 25000) {
                    throw Stop{seen};
                }
            });
        FAIL() << "no exception";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.rows, 24999);
    }
    EXPECT_EQ(seen, 24999);
    EXPECT_EQ(open_descriptor_count(), descriptors);

    // Nothing is left behind: the same file reads in full afterwards.
    EXPECT_EQ(read_dump(dir / "b.xlsx").rows.size(), 29999u);
}

}  // namespace
}  // namespace conferexml::testing
