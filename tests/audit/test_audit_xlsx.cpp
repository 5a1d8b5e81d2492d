// The audit as a workbook (`auditar --xlsx` and the window's export) read
// back with openpyxl: one sheet per kind of finding, keys, CNPJs and note
// numbers as text, counts as whole numbers; and the CSV's punctuated CNPJs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audit/audit_xlsx.hpp"
#include "audit_fixtures.hpp"
#include "integrity_tree.hpp"
#include "notes/issuer_text.hpp"
#include "support/temp_tree.hpp"
#include "support/xlsx_readback.hpp"
#include "sys/failure.hpp"

namespace conferexml {
namespace {

using namespace audit_testing;
using namespace conferexml::testing;
using nlohmann::json;

// An issuer whose CNPJ starts with a zero.
constexpr const char* kZeroIssuer = "01234567000189";

// Like a default note, but from the issuer with the leading zero. Had the workbook stored that
// CNPJ as a number, the zero would be gone and the comparisons below would fail.
NoteFields z(const std::string& number) {
    NoteFields s;
    s.number = number;
    s.issuer = kZeroIssuer;
    return s;
}

// A gap (3-4), a note in Canceladas without a cancellation (7, and a gap
// at 6), the same note twice (1), two notes numbered 5, a denied note (8),
// a file that is no XML.
void write_tree(const TempDir& dir) {
    for (const char* number : {"1", "2", "5"}) {
        write_file(dir / "nfe" / (std::string(number) + ".xml"), note_doc(z(number)));
    }
    // Equal fields give an equal key, so this is a copy of nfe/1.xml.
    write_file(dir / "nfe/copia/1.xml", note_doc(z("1")));
    NoteFields other_five = z("5");
    // Another key for the same number, which makes 5 a repeated number.
    other_five.variant = 1;
    write_file(dir / "nfe/5b.xml", note_doc(other_five));
    write_file(dir / "Canceladas/7.xml", note_doc(z("7")));
    NoteFields denied = z("8");
    denied.cstat = "110";
    write_file(dir / "nfe/8.xml", note_doc(denied));
    write_file(dir / "nfe/ruim.xml", "<NFe>");
}

// The rows of a sheet as texts ("v" as JSON), heading first.
std::vector<std::string> rows_of(const json& book, const std::string& name) {
    // Dumping each value keeps its type visible: the text "5" comes out with quotes, the number 5
    // without them and an empty cell as null. A missing sheet is recorded as a failure and gives
    // no rows.
    std::vector<std::string> out;
    const json* sheet = sheet_named(book, name);
    if (sheet == nullptr) {
        ADD_FAILURE() << "no sheet " << name;
        return out;
    }
    for (const auto& row : (*sheet)["rows"]) {
        std::string line;
        for (const auto& cell : row) {
            // A dumped value is never empty, since even an empty text gives two quotes, so only
            // the first cell goes without the separator.
            line += (line.empty() ? "" : " | ") + cell["v"].dump();
        }
        out.push_back(line);
    }
    return out;
}

// Exports write_tree through the command line and compares the sheets cell by cell, first by value
// and then by the type and number format stored in the file.
TEST(AuditXlsx, OneSheetPerKindTypedAsText) {
    TempDir dir;
    write_tree(dir);
    const fs::path file = dir / "saida/auditoria.xlsx";
    fs::create_directories(file.parent_path());
    const auto r = run_command({cli_path(), "auditar", dir.path(), "--xlsx", file});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(list_files(file.parent_path()), std::vector<std::string>{"auditoria.xlsx"});
    const json book = read_back_xlsx(file);
    ASSERT_TRUE(book.is_object());

    std::vector<std::string> names;
    for (const auto& sheet : book["sheets"]) {
        names.push_back(sheet["name"]);
        // Panes frozen at A2 keep row 1, the heading, in view while the rows scroll.
        EXPECT_EQ(sheet["freeze"], "A2");
    }
    EXPECT_EQ(names, std::vector<std::string>(kAuditXlsxSheets.begin(), kAuditXlsxSheets.end()));

    // The quotes belong to the expected value: they show that the cell holds a text.
    const std::string issuer = "\"01234567000189\"";
    const std::string key1 = "\"" + key_of(z("1")) + "\"";
    // Five notes are the distinct numbers 1, 2, 5, 7 and 8; the copy of 1 and the second 5 add
    // nothing. Note 7 in Canceladas and the denied note 8 still hold their places, so the missing
    // numbers are 3-4 and 6.
    EXPECT_EQ(rows_of(book, "Sequências"),
              (std::vector<std::string>{
                  "\"Emitente\" | \"Modelo\" | \"Série\" | \"Primeira\" | \"Última\" | \"Notas\" | "
                  "\"Quebras\" | \"Inutilizadas\"",
                  issuer + " | \"55\" | \"1\" | \"1\" | \"8\" | 5 | \"3-4, 6\" | \"Nenhuma\""}));
    // One row for each gap, with both ends counted: 4 - 3 + 1 = 2, and 1 for the lone 6, whose
    // ends are equal.
    EXPECT_EQ(rows_of(book, "Quebras de numeração"),
              (std::vector<std::string>{
                  "\"Emitente\" | \"Modelo\" | \"Série\" | \"De\" | \"Até\" | \"Números sem nota\"",
                  issuer + " | \"55\" | \"1\" | \"3\" | \"4\" | 2",
                  issuer + " | \"55\" | \"1\" | \"6\" | \"6\" | 1"}));
    // Row 0 is the heading. The path is dumped as JSON because rows_of does the same, so
    // backslashes and accents are escaped alike on both sides.
    EXPECT_EQ(rows_of(book, "Em Canceladas sem cancelamento")[1],
              "\"" + key_of(z("7")) + "\" | " + issuer + " | \"55\" | \"1\" | \"7\" | " +
                  json(conferexml::testing::shown(dir / "Canceladas/7.xml")).dump());
    EXPECT_EQ(rows_of(book, "Não autorizadas")[1],
              "\"" + key_of(z("8")) + "\" | " + issuer + " | \"55\" | \"1\" | \"8\" | " +
                  json(conferexml::testing::shown(dir / "nfe/8.xml")).dump() + " | \"110\"");
    EXPECT_EQ(rows_of(book, "Arquivos duplicados"),
              (std::vector<std::string>{
                  "\"Chave\" | \"Emitente\" | \"Modelo\" | \"Série\" | \"Número\" | \"Arquivo\"",
                  key1 + " | " + issuer + " | \"55\" | \"1\" | \"1\" | " +
                      json(conferexml::testing::shown(dir / "nfe/1.xml")).dump(),
                  key1 + " | " + issuer + " | \"55\" | \"1\" | \"1\" | " +
                      json(conferexml::testing::shown(dir / "nfe/copia/1.xml")).dump()}));
    // A row for each file here too, so that both documents numbered 5 can be found from the sheet.
    EXPECT_EQ(rows_of(book, "Números repetidos"),
              (std::vector<std::string>{
                  "\"Emitente\" | \"Modelo\" | \"Série\" | \"Número\" | \"Arquivo\"",
                  issuer + " | \"55\" | \"1\" | \"5\" | " +
                      json(conferexml::testing::shown(dir / "nfe/5.xml")).dump(),
                  issuer + " | \"55\" | \"1\" | \"5\" | " +
                      json(conferexml::testing::shown(dir / "nfe/5b.xml")).dump()}));
    const auto failed = rows_of(book, "Arquivos com erro");
    ASSERT_EQ(failed.size(), 2u);
    // A search backwards limited to position 0 finds only a prefix. The path and the start of the
    // message are compared, and the rest of the parser's wording is left free.
    EXPECT_EQ(
        failed[1].rfind(
            json(conferexml::testing::shown(dir / "nfe/ruim.xml")).dump() + " | \"XML mal", 0),
        0u)
        << failed[1];
    // Sheets without findings keep their heading row.
    EXPECT_EQ(rows_of(book, "Ambiente de homologação").size(), 1u);

    // Types as another program reads them: texts, a whole number.
    const json& gaps = (*sheet_named(book, "Quebras de numeração"))["rows"];
    // "t" is the cell's type, "s" for a text and "n" for a number, and "f" its number format. The
    // ends of a gap are texts, as note numbers are, while the count of missing numbers can be
    // summed. The format "@" is the spreadsheet's own text format, which keeps a key as text when
    // the cell is edited.
    EXPECT_EQ(gaps[1][0]["t"], "s");
    EXPECT_EQ(gaps[1][3]["t"], "s");
    EXPECT_EQ(gaps[1][5]["t"], "n");
    EXPECT_EQ(gaps[1][5]["f"], "#,##0");
    const json& dup = (*sheet_named(book, "Arquivos duplicados"))["rows"];
    EXPECT_EQ(dup[1][0]["t"], "s");
    EXPECT_EQ(dup[1][0]["f"], "@");
}

// Every signed document with a problem is a row of its own sheet: the key
// (an event's Id), where the note sits and why, one reason after another.
TEST(AuditXlsx, IntegritySheetNamesEachDocumentAndItsReasons) {
    TempDir dir;
    write_integrity_tree(dir);
    const fs::path file = dir / "saida/auditoria.xlsx";
    fs::create_directories(file.parent_path());
    const auto r = run_command({cli_path(), "auditar", dir.path(), "--xlsx", file});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const json book = read_back_xlsx(file);
    const auto rows = rows_of(book, "Integridade");
    // The heading and the four documents with problems; intact ones get no row. The rows are
    // indexed up to 4 below, so the test stops here if any is missing.
    ASSERT_EQ(rows.size(), 5u) << book.dump();
    EXPECT_EQ(rows[0],
              "\"Chave\" | \"Emitente\" | \"Modelo\" | \"Série\" | \"Número\" | \"Arquivo\" | "
              "\"Problemas\"");
    const std::string issuer = json(NoteFields().issuer).dump();
    EXPECT_EQ(rows[1], "\"" + key_of(numbered("2")) + "\" | " + issuer +
                           " | \"55\" | \"1\" | \"2\" | " +
                           json((dir / "alterada.xml").string()).dump() +
                           " | \"XML alterado depois de assinado\"");
    // The certificate's two reasons share one cell, joined as in the text report, and do not make
    // two rows.
    EXPECT_EQ(rows[2].rfind("\"" + key_of(numbered("4")) + "\"", 0), 0u) << rows[2];
    EXPECT_NE(rows[2].find("certificado ilegível; assinatura inválida"), std::string::npos)
        << rows[2];
    // An event belongs to no series: its Id, its file and the reason.
    EXPECT_EQ(rows[3], "\"" + integrity_tree_event_id() + "\" | null | null | null | null | " +
                           json((dir / "evento-alterado.xml").string()).dump() +
                           " | \"XML alterado depois de assinado\"");
    EXPECT_TRUE(rows[4].ends_with(" | \"nota sem assinatura\"")) << rows[4];
    EXPECT_NE(rows[4].find("sem-assinatura.xml"), std::string::npos) << rows[4];
}

TEST(AuditXlsx, SheetNamesFitExcelAndFailuresLeaveNothing) {
    // Excel allows 31 characters in a sheet name, and the names are UTF-8, where an accented
    // letter takes two bytes. Bytes of the form 10xxxxxx only continue a character, so counting
    // the others counts characters: "Sequências" is 11 bytes and 10 characters.
    for (const char* name : kAuditXlsxSheets) {
        std::size_t characters = 0;
        for (const char* p = name; *p != '\0'; ++p) {
            characters += (static_cast<unsigned char>(*p) & 0xC0) != 0x80 ? 1 : 0;
        }
        EXPECT_LE(characters, 31u) << name;
    }
    TempDir dir;
    AuditResult r;
    // An empty result is enough, since the failure comes from the destination: first a missing
    // folder, then a name already taken by a folder.
    EXPECT_THROW(write_audit_xlsx(r, dir / "nada/a.xlsx"), Failure);
    write_file(dir / "a.xlsx", "antigo");
    fs::create_directories(dir / "pasta.xlsx");
    EXPECT_THROW(write_audit_xlsx(r, dir / "pasta.xlsx"), Failure);
    // No partial or temporary workbook stays behind, and the older file next to the failed one
    // keeps its content.
    EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"a.xlsx"});
    EXPECT_EQ(read_file(dir / "a.xlsx"), "antigo");

    const auto cli =
        run_command({cli_path(), "auditar", dir.path(), "--xlsx", dir / "nada/a.xlsx"});
    // A failed export ends with 2, the status for errors, and not with the 1 that means findings.
    EXPECT_EQ(cli.exit_code, 2);
    EXPECT_EQ(cli.err.rfind("conferexml-cli: não foi possível exportar a planilha: ", 0), 0u)
        << cli.err;
}

TEST(AuditCsv, CnpjsArePunctuatedSoSpreadsheetsKeepThem) {
    // Fourteen digits take the CNPJ's punctuation and eleven the CPF's. Any other length, a letter
    // among the digits or an empty text comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"01234567000189", "01.234.567/0001-89"}, {"00123456789", "001.234.567-89"},
        {"1234567000189", "1234567000189"},  // not a CNPJ's length: as it is
        {"0123456700018X", "0123456700018X"},     {"", ""},
    };
    for (const auto& [document, shown] : cases) {
        EXPECT_EQ(punctuated_issuer(document), shown) << document;
    }
    TempDir dir;
    write_tree(dir);
    const auto r = run_command({cli_path(), "auditar", dir.path(), "--csv", dir / "a.csv"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string csv = read_file(dir / "a.csv");
    EXPECT_NE(csv.find("Quebra de numeração;01.234.567/0001-89;55;1;3-4;"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("Não autorizada;01.234.567/0001-89;55;1;"), std::string::npos);
    // The separators on both sides match a whole cell, so the same digits inside a longer access
    // key do not count. No issuer cell may hold the bare CNPJ, which a spreadsheet would read as a
    // number and strip of its zero.
    EXPECT_EQ(csv.find(std::string(";") + kZeroIssuer + ";"), std::string::npos);
}

}  // namespace
}  // namespace conferexml
