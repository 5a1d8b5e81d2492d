/*
 * Checks how the numbers in a folder of notes are compared with those in a sheet. Most tests build
 * both in a temporary folder, run compare_xml_with_sheet and look at the two lists of missing
 * numbers, the series and the progress reports. Sheets are written as raw cell XML, so a test
 * controls exactly what each cell stores. Numbers are matched as text, so the tests on trimming
 * and cell text fix what counts as equal. An unreadable sheet comes back in the result's error,
 * while an unlistable folder or a throwing callback reaches the caller as an exception.
 */
#include <gtest/gtest.h>

#include "comparison/comparison.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml {
namespace {

using testing::note_xml;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;
namespace fs = conferexml::fs;

// A cell of the hand-written sheet: inline text, or a stored number as is.
std::string text_cell(const std::string& ref, const std::string& text) {
    // The preserve attribute keeps the outer spaces, which cells such as "  124 " need to test
    // trimming. The text goes in unescaped, so it must hold no "<" or "&".
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text +
           "</t></is></c>";
}
// Without a t attribute the cell is numeric, and the stored text goes in untouched, so a test can
// tell "55.0" from "55".
std::string number_cell(const std::string& ref, const std::string& stored) {
    return "<c r=\"" + ref + "\"><v>" + stored + "</v></c>";
}
// The cell references inside must name the same row as r; nothing here checks it.
std::string row(int r, const std::string& cells) {
    return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}

// Empty rows give a valid workbook whose sheet has no row at all.
void write_sheet(const fs::path& file, const std::string& rows) {
    testing::write_zip(file, testing::minimal_package(testing::sheet_with_rows(rows)));
}

// The callback keeps a pointer to this object, so a Reports must stay in place until the
// comparison ends.
struct Reports {
    std::vector<std::pair<double, std::string>> seen;
    ComparisonProgress callback() {
        return [this](double v, const std::string& t) { seen.emplace_back(v, t); };
    }
};

TEST(Comparison, TrimAndCellTextForms) {
    EXPECT_EQ(trim_text("  12 \t\n"), "12");
    // The literal is split because a hex escape takes every hex digit after it: "\xA034" would be
    // read as one escape.
    EXPECT_EQ(trim_text("\xC2\xA0"
                        "34\xE2\x80\x83"),
              "34");  // no-break and em spaces
    EXPECT_EQ(trim_text("   "), "");
    EXPECT_EQ(trim_text("a b"), "a b");

    struct Case {
        CellValue cell;
        std::string text;
    };
    // The kind decides which field is read: an Integer gives "-42", while a Number holding a whole
    // value keeps its fraction, "123.0", and so never equals the text "123".
    CellValue integer{CellValue::Kind::Integer, "", -42, -42.0};
    CellValue whole_double{CellValue::Kind::Number, "", 0, 123.0};
    CellValue fraction{CellValue::Kind::Number, "", 0, 0.1};
    CellValue big{CellValue::Kind::Number, "", 0, 1e22};
    // The spaces survive here, since trimming is a step apart from turning a cell into text.
    CellValue text{CellValue::Kind::Text, " 7 ", 0, 0};
    CellValue boolean{CellValue::Kind::Boolean, "TRUE", 1, 1};
    for (const auto& c : std::vector<Case>{{integer, "-42"},
                                           {whole_double, "123.0"},
                                           {fraction, "0.1"},
                                           {big, "1e+22"},
                                           {text, " 7 "},
                                           {boolean, "TRUE"}}) {
        EXPECT_EQ(cell_to_text(c.cell), c.text);
    }
}

TEST(Comparison, AgreementReportsAndSeries) {
    TempDir dir;
    write_file(dir / "notes/a.xml", note_xml("1", "123", "1"));
    write_file(dir / "notes/b.xml", note_xml("10", " 124 ", "1"));
    write_file(dir / "notes/sub/c.xml", note_xml("3", "999", "1"));  // subfolders are not read
    // The header puts the numbers in column C. 124 is listed once as padded text and once as a
    // number, and the note holds " 124 "; all three must end as the same "124".
    write_sheet(dir / "r.xlsx", row(1, text_cell("A1", "Data") + text_cell("C1", "Numero")) +
                                    row(2, number_cell("C2", "123")) +
                                    row(3, text_cell("C3", "  124 ")) +
                                    row(4, number_cell("C4", "124")));
    Reports reports;
    const auto r = compare_xml_with_sheet(dir / "notes", dir / "r.xlsx", reports.callback());
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.missing_in_sheet.empty());
    EXPECT_TRUE(r.missing_in_xml.empty());
    // Series 3 would appear here, and 999 among the missing numbers, if the subfolder were read.
    EXPECT_EQ(r.series, (SeriesSet{Serie("1"), Serie("10")}));
    // The whole list is compared, so an extra report, even one made while the notes are read,
    // fails the test.
    EXPECT_EQ(reports.seen,
              (std::vector<std::pair<double, std::string>>{
                  {50, "Lendo Planilha..."}, {95, "Comparando..."}, {100, "Concluído!"}}));
}

TEST(Comparison, NumberColumnIsExactlyNumeroOrElseColumnB) {
    TempDir dir;
    write_file(dir / "n/a.xml", note_xml("1", "5", "1"));
    // Headers that do not name the column: column B is read instead.
    for (const std::string header : {"Número", "numero", " Numero", "NUMERO"}) {
        // The only note is 5, with 7 in column A and 5 in column B. Reading A would leave 5
        // missing on one side and 7 on the other, so agreement proves that B was read.
        write_sheet(dir / "r.xlsx", row(1, text_cell("A1", header) + text_cell("B1", "x")) +
                                        row(2, number_cell("A2", "7") + number_cell("B2", "5")));
        const auto r = compare_xml_with_sheet(dir / "n", dir / "r.xlsx");
        EXPECT_TRUE(r.agrees()) << header;
    }
    // A number header that is a number, not the text, does not count either.
    write_sheet(dir / "r.xlsx", row(1, number_cell("A1", "1")) + row(2, number_cell("B2", "5")));
    EXPECT_TRUE(compare_xml_with_sheet(dir / "n", dir / "r.xlsx").agrees());
}

TEST(Comparison, DifferencesBothWaysSortedByCharacterCode) {
    TempDir dir;
    for (const char* n : {"99", "100", "7", "0123"}) {
        write_file(dir / "n" / (std::string(n) + ".xml"), note_xml("1", n, "1"));
    }
    write_sheet(dir / "r.xlsx",
                row(1, text_cell("B1", "Numero")) + row(2, number_cell("B2", "7")) +
                    row(3, number_cell("B3", "123")) +      // leading zero differs
                    row(4, number_cell("B4", "123")) +      // listed twice, reported once
                    row(5, number_cell("B5", "55.0")) +     // fractional reading stays fractional
                    row(6, text_cell("B6", "   ")) +        // only spaces: the empty text
                    row(7, text_cell("A7", "no number")) +  // shorter than the column: skipped
                    row(8, number_cell("A8", "1") + "<c r=\"B8\" s=\"1\"/>"));  // no value
    const auto r = compare_xml_with_sheet(dir / "n", dir / "r.xlsx");
    ASSERT_FALSE(r.error);
    // Text order puts "100" before "99", and "0123" first for its leading zero. 7 is on both sides
    // and so in neither list.
    EXPECT_EQ(r.missing_in_sheet, (Strings{"0123", "100", "99"}));
    // The empty text from the cell of spaces counts as a number of its own and sorts first.
    EXPECT_EQ(r.missing_in_xml, (Strings{"", "123", "55.0"}));
}

TEST(Comparison, SheetWithoutHeaderLosesItsFirstRow) {
    TempDir dir;
    write_file(dir / "n/a.xml", note_xml("1", "1", "1"));
    write_file(dir / "n/b.xml", note_xml("1", "2", "1"));
    write_sheet(dir / "r.xlsx", row(1, number_cell("B1", "1")) + row(2, number_cell("B2", "2")));
    const auto r = compare_xml_with_sheet(dir / "n", dir / "r.xlsx");
    // The first row is taken as the header whatever it holds, so the 1 in B1 is lost and note 1 is
    // reported as missing in the sheet.
    EXPECT_EQ(r.missing_in_sheet, (Strings{"1"}));
    EXPECT_TRUE(r.missing_in_xml.empty());
}

TEST(Comparison, EmptySheetAndFailingNotes) {
    TempDir dir;
    write_file(dir / "n/a.xml", note_xml("1", "1", "1"));
    write_file(dir / "n/b.xml", note_xml("2", "2", "1"));
    write_sheet(dir / "empty.xlsx", "");
    // A sheet without rows still gives a comparison, with every note missing in it.
    auto r = compare_xml_with_sheet(dir / "n", dir / "empty.xlsx");
    EXPECT_EQ(r.missing_in_sheet, (Strings{"1", "2"}));

    // Every note fails before its number: every sheet number is missing in the XML.
    write_file(dir / "bad/a.xml", "<a><serie>1</serie>");
    write_file(dir / "bad/b.xml", "<a><nNF/></a>");
    write_sheet(dir / "r.xlsx", row(1, text_cell("B1", "Numero")) + row(2, number_cell("B2", "8")));
    ::testing::internal::CaptureStdout();
    // A failing note does not stop the run: its error is printed to standard output, which is why
    // the output is captured around this call.
    r = compare_xml_with_sheet(dir / "bad", dir / "r.xlsx");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.missing_in_xml, (Strings{"8"}));
    EXPECT_TRUE(r.missing_in_sheet.empty());
    EXPECT_NE(out.find("Erro ao processar " + conferexml::testing::shown(dir / "bad/b.xml") +
                       ": elemento nNF sem valor"),
              std::string::npos)
        << out;
    // The series read before the failure stays.
    EXPECT_EQ(r.series, (SeriesSet{Serie("1")}));
}

TEST(Comparison, UnreadableSheetIsTheErrorResultAfterOneReport) {
    TempDir dir;
    write_file(dir / "n/a.xml", note_xml("1", "1", "1"));
    write_file(dir / "legacy.xls",
               std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0'));
    for (const char* sheet : {"legacy.xls", "missing.xlsx"}) {
        Reports reports;
        const auto r = compare_xml_with_sheet(dir / "n", dir / sheet, reports.callback());
        ASSERT_TRUE(r.error) << sheet;
        // rfind with position 0 looks only at the start, so this is a prefix test; the size check
        // below then asks for a reason after the prefix.
        EXPECT_EQ(r.error->rfind("Erro ao ler a planilha: ", 0), 0u) << *r.error;
        EXPECT_GT(r.error->size(), std::string("Erro ao ler a planilha: ").size());
        // The run stops after its first report, so neither 95 nor 100 is shown for a sheet that
        // was not read.
        EXPECT_EQ(reports.seen.size(), 1u);
        // An error must not pass for agreement, even with nothing listed as missing.
        EXPECT_FALSE(r.agrees());
    }
}

TEST(Comparison, UnlistableFolderAndCallbackFailuresReachTheCaller) {
    TempDir dir;
    write_sheet(dir / "r.xlsx", "");
    Reports reports;
    // The sheet is readable, so the failure comes from the folder alone, and it comes before the
    // first report.
    EXPECT_THROW(compare_xml_with_sheet(dir / "missing", dir / "r.xlsx", reports.callback()),
                 Failure);
    EXPECT_TRUE(reports.seen.empty());
    fs::create_directory(dir / "n");
    // The callback's own exception must come through as it is, not turned into the error result
    // that a bad sheet gives.
    EXPECT_THROW(compare_xml_with_sheet(
                     dir / "n", dir / "r.xlsx",
                     [](double, const std::string&) { throw std::runtime_error("closed"); }),
                 std::runtime_error);
}

TEST(Comparison, NumbersAreJoinedWithCommaAndSpace) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"7"}, "7"},
        {{"1", "10", "2"}, "1, 10, 2"},
        {{"", "x"}, ", x"},
    };
    // An empty number keeps its place, so {"", "x"} gives ", x"; a cell of spaces can put such an
    // empty text in the list.
    for (const auto& [numbers, text] : cases) {
        EXPECT_EQ(join_numbers(numbers), text) << text;
    }
}

}  // namespace
}  // namespace conferexml
