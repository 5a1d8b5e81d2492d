// Packages zipped at test time from hand-written parts: the forms other
// writers use (inline strings, rich and phonetic runs, cells and rows without
// references, unusual part names) and every value form.
#include <gtest/gtest.h>

#include <string>

#include "support/locale_guard.hpp"
#include "support/temp_tree.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml::testing {
namespace {

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";

SheetDump dump_of(const Members& parts, bool stored = false) {
    TempDir dir;
    write_zip(dir / "book.xlsx", parts, stored);
    return read_dump(dir / "book.xlsx");
}

struct ValueCase {
    const char* cell;  // what follows <c r="A.." inside the row
    const char* shown;
};

// Each case is one row below the header, in column A.
TEST(xlsxHandmade, ValueForms) {
    const std::string shared =
        "<si><t>plain</t></si>"
        "<si><r><rPr><b/></rPr><t>Nota </t></r><r><t xml:space=\"preserve\">fiscal</t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>ノタ</t></rPh><phoneticPr fontId=\"1\"/></si>"
        "<si><t>linha_x000D_nova _x005F_x000D_ _xD83D__xDE00_</t></si>"
        "<si><t/></si>";
    const ValueCase cases[] = {
        {" t=\"s\"><v>0</v></c>", "T:plain"},
        {" t=\"s\"><v>1</v></c>", "T:Nota fiscal"},
        {" t=\"s\"><v>2</v></c>", "T:linha\rnova _x000D_ \xF0\x9F\x98\x80"},
        {" t=\"s\"><v>3</v></c>", "T:"},
        {" t=\"inlineStr\"><is><t>inline</t></is></c>", "T:inline"},
        {" t=\"inlineStr\"><is><r><t>a</t></r><r><rPr/><t>b</t></r><rPh><t>x</t></rPh></is></c>",
         "T:ab"},
        {" t=\"inlineStr\"><is><t>&lt;&amp;&#233;</t></is></c>", "T:<&\xC3\xA9"},
        {" t=\"inlineStr\"><is><t>a_x000a_b_x</t></is></c>", "T:a\nb_x"},
        {" t=\"inlineStr\"><is><t><![CDATA[a<b]]></t></is></c>", "T:a<b"},
        {" t=\"str\"><f>A1&amp;\"x\"</f><v>calc</v></c>", "T:calc"},
        {"><v>123</v></c>", "I:123"},
        {" t=\"n\"><v>7</v></c>", "I:7"},
        {"><v>123.0</v></c>", "N:123"},
        {"><v>-7</v></c>", "I:-7"},
        {"><v>1.5</v></c>", "N:1.5"},
        {"><v>1E3</v></c>", "N:1000"},
        {"><v>2.5e-3</v></c>", "N:0.0025"},
        {"><v> 42 </v></c>", "I:42"},
        {"><v>+5</v></c>", "I:5"},
        {"><v>999999999999999999</v></c>", "I:999999999999999999"},
        {"><v>9223372036854775807</v></c>", "I:9223372036854775807"},
        {"><v>-9223372036854775808</v></c>", "I:-9223372036854775808"},
        {"><v>9223372036854775808</v></c>", "N:9223372036854775808"},
        {"><v>-0</v></c>", "I:0"},
        {"><v>007</v></c>", "I:7"},
        {"><v>12e1</v></c>", "N:120"},
        {"><v>99999999999999999999</v></c>", "N:1e+20"},
        {" t=\"b\"><v>1</v></c>", "B:TRUE"},
        {" t=\"b\"><v>0</v></c>", "B:FALSE"},
        {" t=\"b\"><v>true</v></c>", "B:TRUE"},
        {" t=\"e\"><v>#DIV/0!</v></c>", "E:#DIV/0!"},
        {" t=\"d\"><v>2024-01-31</v></c>", "D:2024-01-31"},
        {"><f>1+1</f></c>", ""},  // formula never calculated: no value
        {" t=\"str\"><f>A1</f></c>", ""},
        {" t=\"inlineStr\" s=\"1\"/>", ""},
        {"><v></v></c>", ""},
        {" s=\"3\"/>", ""},
    };
    std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Valor</t></is></c></row>";
    int r = 1;
    for (const ValueCase& c : cases) {
        ++r;
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"" + c.cell + "</row>";
    }
    const SheetDump dump = dump_of(minimal_package(sheet_with_rows(rows), shared));
    EXPECT_EQ(dump.header, Cells{"T:Valor"});
    ASSERT_EQ(dump.rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].cell);
        const std::string shown = cases[i].shown;
        // A row whose only cell has no value is delivered, and is empty.
        EXPECT_EQ(dump.rows[i], shown.empty() ? Cells{} : Cells{shown});
    }
}

// The fields next to the kind: callers add Integer and Number alike.
TEST(xlsxHandmade, NumericFieldsBesideTheKind) {
    TempDir dir;
    write_zip(dir / "b.xlsx",
              minimal_package(sheet_with_rows("<row r=\"2\"><c><v>123</v></c><c><v>2.5</v></c>"
                                              "<c t=\"b\"><v>1</v></c></row>")));
    std::vector<CellValue> cells;
    read_active_sheet(
        dir / "b.xlsx", [](const Row&) {},
        [&](const Row& row) {
            for (const auto& cell : row) {
                cells.push_back(cell.value());
            }
        });
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].integer, 123);
    EXPECT_EQ(cells[0].number, 123.0);
    EXPECT_EQ(cells[0].text, "");
    EXPECT_EQ(cells[1].number, 2.5);
    EXPECT_EQ(cells[2].integer, 1);
    EXPECT_EQ(cells[2].text, "TRUE");
}

// Cells and rows without references follow the previous ones; gaps become
// empty cells; valueless cells never lengthen a row.
TEST(xlsxHandmade, PositionsFromReferencesAndOrder) {
    const SheetDump dump = dump_of(minimal_package(sheet_with_rows(
        "<row><c><v>1</v></c><c><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><v>3</v></c><c><v>4</v></c><c r=\"E3\"><v>5</v></c>"
        "<c><v>6</v></c></row>"
        "<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>"
        "<row r=\"6\" customHeight=\"1\" ht=\"30\"/>"
        "<row r=\"7\"><c r=\"A7\" s=\"1\"/><c r=\"B7\"><v>1</v></c><c r=\"C7\" s=\"2\"/>"
        "<c r=\"D7\" t=\"s\" s=\"2\"/></row>")));
    EXPECT_EQ(dump.header, (Cells{"I:1", "I:2"}));
    const std::vector<Cells> rows = {
        {"", "I:3", "I:4", "", "I:5", "I:6"},
        {"T:x"},
        {},
        {"", "I:1"},
    };
    EXPECT_EQ(dump.rows, rows);
}

// A part that declares an entity makes libxml2 build a document inside the
// parser; the values are read as usual and the leak checker of the sanitizer
// build sees that nothing of it outlives the read.
TEST(xlsxHandmade, PartsDeclaringEntitiesLeaveNothingBehind) {
    const std::string sheet =
        "<!DOCTYPE worksheet [<!ENTITY e \"x\">]><worksheet xmlns=\"" + kMain +
        "\"><sheetData><row><c><v>1</v></c></row><row><c t=\"s\"><v>0</v></c></row>"
        "</sheetData></worksheet>";
    const SheetDump dump = dump_of(minimal_package(sheet, "<si><t>a</t></si>"));
    EXPECT_EQ(dump.header, (Cells{"I:1"}));
    EXPECT_EQ(dump.rows, (std::vector<Cells>{{"T:a"}}));
}

// on_header comes exactly once even when the sheet has no rows at all.
TEST(xlsxHandmade, SheetWithoutRows) {
    const std::string sheets[] = {
        sheet_with_rows(""),
        "<worksheet xmlns=\"" + kMain + "\"><dimension ref=\"A1\"/></worksheet>",
    };
    for (const std::string& sheet : sheets) {
        SCOPED_TRACE(sheet);
        const SheetDump dump = dump_of(minimal_package(sheet));
        EXPECT_EQ(dump.header_calls, 1);
        EXPECT_EQ(dump.header, Cells{});
        EXPECT_TRUE(dump.rows.empty());
    }
}

// The delivered row is reused; a cell set in one row must not show up in
// the next one.
TEST(xlsxHandmade, RowsDoNotInheritCellsOfThePreviousRow) {
    const SheetDump dump = dump_of(minimal_package(sheet_with_rows(
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>um texto bem mais longo que dezesseis"
        "</t></is></c><c r=\"B2\"><v>1</v></c><c r=\"C2\"><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><v>5</v></c></row>"
        "<row r=\"4\"><c r=\"A4\"><v>3</v></c></row>"
        "<row r=\"5\"><c r=\"C5\" t=\"inlineStr\"><is><t>z</t></is></c></row>"
        "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>curto</t></is></c></row>")));
    EXPECT_EQ(dump.header, Cells{});
    const std::vector<Cells> rows = {
        {"T:um texto bem mais longo que dezesseis", "I:1", "I:2"},
        {"", "I:5"},
        {"I:3"},
        {"", "", "T:z"},
        {"T:curto"},
    };
    EXPECT_EQ(dump.rows, rows);
}

std::string workbook_xml(const std::string& ns, const std::string& rel_ns, const std::string& views,
                         const std::string& sheets) {
    return "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel_ns + "\">" + views + "<sheets>" +
           sheets + "</sheets></workbook>";
}

std::string relationship(const std::string& rel_ns, const std::string& id, const std::string& type,
                         const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + rel_ns + "/" + type + "\" Target=\"" +
           target + "\"/>";
}

std::string relationships(const std::string& items) {
    return "<Relationships xmlns=\"" + kPackageRel + "\">" + items + "</Relationships>";
}

std::string one_cell_sheet(const std::string& ns, const std::string& text) {
    return "<worksheet xmlns=\"" + ns + "\"><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>" +
           text + "</t></is></c></row></sheetData></worksheet>";
}

// Two sheets: the first is "Primeira", the second (absolute target) "Segunda".
Members two_sheets(const std::string& views) {
    Members parts = minimal_package(one_cell_sheet(kMain, "Primeira"));
    parts["xl/workbook.xml"] = workbook_xml(kMain, kRel, views,
                                            "<sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                                            "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId7\"/>");
    parts["xl/_rels/workbook.xml.rels"] =
        relationships(relationship(kRel, "rId1", "worksheet", "worksheets/sheet1.xml") +
                      relationship(kRel, "rId7", "worksheet", "/xl/worksheets/outra.xml"));
    parts["xl/worksheets/outra.xml"] = one_cell_sheet(kMain, "Segunda");
    return parts;
}

TEST(xlsxHandmade, ActiveSheetChoice) {
    const struct {
        const char* views;
        const char* header;
    } cases[] = {
        {"<bookViews><workbookView activeTab=\"1\"/></bookViews>", "T:Segunda"},
        // Only the first view counts.
        {"<bookViews><workbookView activeTab=\"1\"/><workbookView activeTab=\"0\"/></bookViews>",
         "T:Segunda"},
        {"<bookViews><workbookView activeTab=\"0\"/></bookViews>", "T:Primeira"},
        {"<bookViews><workbookView/></bookViews>", "T:Primeira"},
        {"", "T:Primeira"},
        {"<bookViews><workbookView activeTab=\"5\"/></bookViews>", "T:Primeira"},
        {"<bookViews><workbookView activeTab=\"-1\"/></bookViews>", "T:Primeira"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.views);
        EXPECT_EQ(dump_of(two_sheets(c.views)).header, Cells{c.header});
    }
}

// The workbook need not live at xl/workbook.xml: everything is found through
// relationships, with relative targets, %-escapes and part names in other case.
TEST(xlsxHandmade, WorkbookFoundThroughRelationships) {
    Members parts;
    parts["_rels/.rels"] =
        relationships(relationship(kRel, "r1", "officeDocument", "/Dados/Livro.xml"));
    parts["dados/livro.xml"] = workbook_xml(kMain, kRel, "", "<sheet name=\"S\" r:id=\"x\"/>");
    parts["dados/_rels/livro.xml.rels"] =
        relationships(relationship(kRel, "x", "worksheet", "../planilhas/./a%20b.xml") +
                      relationship(kRel, "y", "sharedStrings", "textos.xml"));
    parts["planilhas/a b.xml"] = sheet_with_rows("<row><c t=\"s\"><v>0</v></c></row>");
    parts["dados/textos.xml"] = "<sst xmlns=\"" + kMain + "\"><si><t>achado</t></si></sst>";
    EXPECT_EQ(dump_of(parts).header, Cells{"T:achado"});
}

// ISO/IEC 29500 strict namespaces for the workbook, the sheet and the relationships.
TEST(xlsxHandmade, StrictNamespaces) {
    const std::string main = "http://purl.oclc.org/ooxml/spreadsheetml/main";
    const std::string rel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
    Members parts = minimal_package(one_cell_sheet(main, "estrito"));
    parts["_rels/.rels"] =
        relationships(relationship(rel, "rId1", "officeDocument", "xl/workbook.xml"));
    parts["xl/workbook.xml"] = workbook_xml(main, rel, "", "<sheet name=\"S\" r:id=\"rId1\"/>");
    parts["xl/_rels/workbook.xml.rels"] =
        relationships(relationship(rel, "rId1", "worksheet", "worksheets/sheet1.xml"));
    EXPECT_EQ(dump_of(parts).header, Cells{"T:estrito"});
}

// Elements of other namespaces and outside sheetData never become cells.
TEST(xlsxHandmade, OnlySheetDataCellsInTheMainNamespace) {
    const std::string sheet =
        "<worksheet xmlns=\"" + kMain +
        "\" xmlns:x=\"urn:outro\">"
        "<sheetPr><row><c><v>9</v></c></row></sheetPr>"
        "<sheetData><row><c><v>1</v></c><x:c><v>8</v></x:c><c><v>2</v></c></row></sheetData>"
        "<extLst><row><c><v>9</v></c></row></extLst></worksheet>";
    const SheetDump dump = dump_of(minimal_package(sheet));
    EXPECT_EQ(dump.header, (Cells{"I:1", "I:2"}));
    EXPECT_TRUE(dump.rows.empty());
}

// UTF-16 is detected from the first bytes handed to the parser.
TEST(xlsxHandmade, Utf16Sheet) {
    const std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" + kMain +
        "\"><sheetData><row><c t=\"inlineStr\"><is><t>A&#231;&#227;o</t></is></c></row>"
        "</sheetData></worksheet>";
    std::string utf16 = "\xFF\xFE";
    for (char c : utf8) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ(dump_of(minimal_package(utf16)).header, Cells{"T:A\xC3\xA7\xC3\xA3o"});
}

// A sheet far larger than one read chunk, stored uncompressed so that chunk
// edges fall anywhere, with one text longer than a chunk.
TEST(xlsxHandmade, SheetAcrossManyChunks) {
    // The longest cell text allowed, in three-byte characters: it alone
    // spans more than one read of the member.
    std::string long_text;
    for (int i = 0; i < 32767; ++i) {
        long_text += "\xE2\x82\xAC";
    }
    std::string rows =
        "<row r=\"1\"><c t=\"inlineStr\"><is><t>" + long_text + "</t></is></c></row>";
    const int count = 20000;
    for (int r = 2; r <= count; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>nota " + n +
                "</t></is></c><c r=\"C" + n + "\"><v>" + n + ".25</v></c></row>";
    }
    const SheetDump dump = dump_of(minimal_package(sheet_with_rows(rows)), true);
    EXPECT_EQ(dump.header, Cells{"T:" + long_text});
    ASSERT_EQ(dump.rows.size(), static_cast<std::size_t>(count - 1));
    for (int r = 2; r <= count; ++r) {
        const Cells expected = {"T:nota " + std::to_string(r), "",
                                "N:" + std::to_string(r) + ".25"};
        if (dump.rows[static_cast<std::size_t>(r - 2)] != expected) {
            ADD_FAILURE() << "row " << r;
            break;
        }
    }
}

// Numbers never go through the process locale.
TEST(xlsxHandmade, FractionsUnderBrazilianLocale) {
    LocaleGuard locale;
    ASSERT_TRUE(locale.use(kBrazilianLocale))
        << kBrazilianLocale << " missing: run scripts/install-deps";
    const SheetDump dump = dump_of(
        minimal_package(sheet_with_rows("<row><c><v>1.5</v></c><c><v>2.5E-1</v></c></row>")));
    EXPECT_EQ(dump.header, (Cells{"N:1.5", "N:0.25"}));
}

}  // namespace
}  // namespace conferexml::testing
