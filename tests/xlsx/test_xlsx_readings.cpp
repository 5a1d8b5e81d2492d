// The plain reader (and libxml2 after it, for what it leaves) must give
// exactly what libxml2's one-pass parse gives: the same rows in the same
// order, the same failure text, stopping at the same row.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_tree.hpp"
#include "sys/path.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml::testing {
namespace {

// The transitional main namespace. The cases about strict files or foreign elements spell out
// their own URI instead, so changing this constant does not touch them.
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Kept apart from the worksheet text so that a case can leave it out or put another in its place,
// as the byte-order mark, UTF-16 and Latin-1 cases do.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Every call to the callbacks in order, then the failure text.
struct Outcome {
    // One entry for each accepted call, "H:" for the header or "R:" for a row, then the cells as
    // joined() writes them.
    std::vector<std::string> calls;
    // Empty when the read ended without an exception, so a test can tell success from failure by
    // this field alone.
    std::string failure;
};

// Both parts must match: the same message after a different number of rows is a different outcome,
// which is how the tests pin the row where a read stops.
bool operator==(const Outcome& a, const Outcome& b) {
    return a.calls == b.calls && a.failure == b.failure;
}

// gtest prints a mismatch through this operator. Some outcomes hold thousands of calls, so it
// shows just their count and the last one, which is enough to see where the two readings parted.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << o.calls.size() << " calls";
    if (!o.calls.empty()) {
        out << ", last " << o.calls.back();
    }
    return out << ", failure \"" << o.failure << "\"";
}

// Each cell is followed by a bar, the last one included, so the text also records how many cells
// the row has and where one ends: "a" and "b" give a|b| while a single "ab" gives ab|.
std::string joined(const Row& row) {
    std::string text;
    for (const auto& cell : row) {
        text += show(cell) + "|";
    }
    return text;
}

// Turns one read into an Outcome. throw_at_call is the zero-based index of the callback call that
// is to throw; the default of -1 never equals a size, so by default nothing is thrown from here.
Outcome read_with(const conferexml::fs::path& file, XmlReading reading, int throw_at_call = -1) {
    Outcome outcome;
    // Both callbacks go through this one lambda, so header and rows share a single numbering: the
    // header is call 0 when it comes first, and the first row after it is call 1.
    const auto call = [&](const char* what, const Row& row) {
        // Tested before the push, so the refused call is not recorded: with throw_at_call 1500,
        // calls holds exactly 1500 entries, 0 to 1499.
        if (static_cast<int>(outcome.calls.size()) == throw_at_call) {
            throw std::out_of_range("recusada na chamada " + std::to_string(throw_at_call));
        }
        outcome.calls.push_back(what + joined(row));
    };
    try {
        read_active_sheet(
            file, [&](const Row& row) { call("H:", row); },
            [&](const Row& row) { call("R:", row); }, reading);
    } catch (const std::exception& e) {
        // The exception thrown by the callback above ends up here just like the reader's own
        // errors. What was recorded before it stays in the outcome, since calls lives outside the
        // try block.
        outcome.failure = e.what();
    }
    return outcome;
}

// libxml2 alone: the reference.
Outcome read_one_pass(const conferexml::fs::path& file, int throw_at_call = -1) {
    return read_with(file, XmlReading::libxml2_only, throw_at_call);
}

// The plain XML reader first, libxml2's one pass for what it leaves.
Outcome read_plain(const conferexml::fs::path& file, int throw_at_call = -1) {
    return read_with(file, XmlReading::plain_first, throw_at_call);
}

// Rows first to last, both included; nothing when last is below first. Row 5 has the number 5 in
// A5 and the inline text "nota 5" in C5. B5 is left out, so every row also has a gap to be filled.
std::string rows_from(int first, int last) {
    std::string rows;
    for (int r = first; r <= last; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"C" + n +
                "\" t=\"inlineStr\"><is><t>nota " + n + "</t></is></c></row>";
    }
    return rows;
}

// Wraps rows in a complete sheet; after goes between the end of sheetData and the end of the
// worksheet. The dimension stays A1:C9 however many rows are passed, so it often disagrees with
// the content. There is no line break before the rows, which the test that quotes a line number
// relies on.
std::string worksheet(const std::string& rows, const std::string& after = "") {
    return kDeclaration + "<worksheet xmlns=\"" + kMain +
           "\"><dimension ref=\"A1:C9\"/><sheetData>" + rows + "</sheetData>" + after +
           "</worksheet>";
}

// One case of a table. The name appears in the failure messages, so it should tell the cases
// apart.
struct Sheet {
    const char* name;
    std::string xml;
    // Holds the <si> items alone, without the element around them. The default lets a case without
    // shared strings stop after its XML.
    std::string shared_strings = "";
};

// Reads the sheet one pass and with the plain reader; both must give the
// same outcome, which is returned.
Outcome expect_same_both_ways(const Sheet& sheet) {
    // Must outlive both reads, since they open the same file one after the other.
    TempDir dir;
    const auto file = dir / "planilha.xlsx";
    write_zip(file, minimal_package(sheet.xml, sheet.shared_strings));
    const Outcome expected = read_one_pass(file);
    // An EXPECT and not an ASSERT, so the function still returns libxml2's outcome and the caller
    // can go on checking it.
    EXPECT_EQ(read_plain(file), expected) << sheet.name << " read plain";
    return expected;
}

TEST(xlsxReadings, PlainReadingDeliversExactlyTheRowsOfOnePass) {
    // Several cases put the text of a row tag where it is no element (in a comment, a CDATA
    // section, an instruction), or write the element in forms a plain search for "<row " would
    // miss: a line break or a tab after the name, or a prefix as in x:row. In the case without
    // references, the rows after r="7" count on from it as 8, 9 and 10.
    const std::vector<Sheet> sheets = {
        {"plain values of every kind",
         worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Nota</t></is></c>"
                   "<c r=\"B1\" t=\"inlineStr\"><is><t>Valor</t></is></c></row>"
                   "<row r=\"2\"><c r=\"A2\"><v>123</v></c><c r=\"B2\"><v>12.5</v></c>"
                   "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"e\"><v>#N/A</v></c>"
                   "<c r=\"E2\" t=\"d\"><v>2024-01-31</v></c><c r=\"F2\" t=\"str\"><f>A2</f>"
                   "<v>x_x000D_y</v></c></row>" +
                   rows_from(3, 40))},
        {"shared and inline strings, rich runs",
         worksheet("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>0</v></c>"
                   "</row><row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><r><t>ri</t></r><r><rPr/>"
                   "<t>co</t></r><rPh><t>no</t></rPh></is></c></row>" +
                   rows_from(4, 30)),
         "<si><t>primeiro</t></si><si><r><t>seg</t></r><r><t>undo</t></r></si>"},
        {"rows and cells without references",
         worksheet("<row><c><v>1</v></c><c><v>2</v></c></row><row><c r=\"C2\"><v>3</v></c><c>"
                   "<v>4</v></c></row><row r=\"7\"><c><v>7</v></c></row><row><c><v>8</v></c>"
                   "</row><row\n><c><v>9</v></c></row><row\tspans=\"1:2\"><c><v>10</v></c></row>")},
        {"a comment, a CDATA section and an instruction holding row tags",
         worksheet(rows_from(1, 5) +
                   "<!-- <row r=\"6\"><c><v>no</v></c></row> --><row r=\"6\"><c r=\"A6\" "
                   "t=\"inlineStr\"><is><t><![CDATA[<row r=\"7\"> & <!-- ]]></t></is></c></row>"
                   "<?marca <row r=\"8\"> ?>" +
                   rows_from(7, 12) + "<!--<row>--><?x?><!---->" + rows_from(13, 15))},
        {"a prefixed strict namespace",
         kDeclaration +
             "<x:worksheet xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
             "xmlns:r=\"urn:r\"><x:sheetPr/><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1"
             "</x:v></x:c></x:row><x:row r=\"2\" ><x:c r=\"B2\" t=\"inlineStr\"><x:is><x:t>dois"
             "</x:t></x:is></x:c></x:row><x:row r=\"3\"/><x:row r=\"4\"><x:c><x:v>4</x:v></x:c>"
             "</x:row></x:sheetData></x:worksheet>"},
        {"namespaces declared on sheetData itself",
         kDeclaration + "<worksheet xmlns:m=\"" + kMain + "\"><m:sheetData xmlns=\"" + kMain +
             "\" xmlns:o=\"urn:o\"><m:row r=\"2\"><c><v>2</v></c></m:row><m:row r=\"3\" o:x=\"1\">"
             "<m:c><v>3</v></m:c></m:row></m:sheetData></worksheet>"},
        {"empty rows, no header row",
         worksheet("<row r=\"2\"/><row r=\"3\"></row><row r=\"4\" spans=\"1:3\"/>"
                   "<row r=\"5\"><c r=\"B5\" s=\"1\"/><c r=\"C5\"><v/></c></row>" +
                   rows_from(6, 9) + "<row r=\"10\"/>")},
        {"a tail after sheetData",
         worksheet(rows_from(1, 20),
                   "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>"
                   "<pageMargins left=\"0.7\"/>") +
             "\n<!-- fim -->\n"},
        {"a sheetData outside the main namespace",
         kDeclaration + "<worksheet xmlns=\"" + kMain + "\"><sheetData xmlns=\"urn:outro\">" +
             rows_from(1, 10) + "</sheetData></worksheet>"},
        {"many rows, one cut at each", worksheet(rows_from(1, 600))},
        {"no XML declaration, a byte-order mark, entities and blanks between rows",
         "\xEF\xBB\xBF<worksheet xmlns=\"" + kMain + "\">\n<sheetData>\n" +
             "<row r=\"1\"><c t=\"inlineStr\"><is><t>a &amp; b &#233; &lt;row&gt;</t></is></c>"
             "</row>\n  " +
             rows_from(2, 20) + "\n</sheetData></worksheet>"},
    };
    for (const Sheet& sheet : sheets) {
        const Outcome outcome = expect_same_both_ways(sheet);
        // Two reads that fail alike also compare equal, so agreement alone would not show that
        // these sheets can be read.
        EXPECT_EQ(outcome.failure, "") << sheet.name;
        // Holds even for the sheetData outside the main namespace, whose rows do not count: the
        // header callback is a call too.
        EXPECT_FALSE(outcome.calls.empty()) << sheet.name;
    }
}

// No message is written out here. The libxml2 read supplies the expected text and the rows before
// it, and the test itself adds just that there must be a failure.
TEST(xlsxReadings, BrokenSheetsFailWithTheOnePassMessageAtTheSameRow) {
    // Some sheets are malformed XML; others are well-formed but hold refused content. Index 9
    // points past a table whose one entry has index 0. Row 12 comes after row 30. A row without a
    // number after 1048576, the last row of the format, would be 1048577.
    const std::vector<Sheet> sheets = {
        {"bad XML before sheetData", kDeclaration + "<worksheet xmlns=\"" + kMain +
                                         "\"><dimension ref=\"A1\"></dimensao><sheetData>" +
                                         rows_from(1, 30) + "</sheetData></worksheet>"},
        {"bad XML in the first row",
         worksheet("<row r=\"1\"><c><v>1</x></c></row>" + rows_from(2, 30))},
        {"bad XML mid-sheet",
         worksheet(rows_from(1, 40) + "<row r=\"41\"><c r=\"A41\"><v>1</v></c></rowx>" +
                   rows_from(42, 80))},
        {"bad XML in the tail",
         worksheet(rows_from(1, 40), "<mergeCells><mergeCell ref=\"A1\"></mergeCells>")},
        {"a row left open just before the next",
         worksheet(rows_from(1, 20) + "<row r=\"21\"><c r=\"A21\"><v>21</v></c>" +
                   rows_from(22, 40))},
        {"a cell element left open before a cut",
         worksheet(rows_from(1, 20) + "<row r=\"21\"><c r=\"A21\"><v>21</v>" + rows_from(22, 40))},
        {"an unclosed comment mid-sheet",
         worksheet(rows_from(1, 20) + "<!-- sem fim " + rows_from(21, 40))},
        {"a less-than sign in an attribute",
         worksheet(rows_from(1, 20) + "<row r=\"21\" x=\"<row \">" + rows_from(22, 40))},
        {"an undeclared entity", worksheet(rows_from(1, 20) +
                                           "<row r=\"21\"><c t=\"inlineStr\">"
                                           "<is><t>&nbsp;</t></is></c></row>" +
                                           rows_from(22, 40))},
        {"a byte that is not UTF-8",
         worksheet(rows_from(1, 20) +
                   "<row r=\"21\"><c t=\"inlineStr\"><is><t>a\xE9z</t></is>"
                   "</c></row>" +
                   rows_from(22, 40))},
        {"a refused cell mid-sheet",
         worksheet(rows_from(1, 30) + "<row r=\"31\"><c r=\"A31\" t=\"zz\"><v>1</v></c></row>" +
                   rows_from(32, 40))},
        {"a number that is not one",
         worksheet(rows_from(1, 30) + "<row><c><v>1,5</v></c></row>" + rows_from(32, 40))},
        {"a shared string past the table",
         worksheet(rows_from(1, 30) + "<row><c t=\"s\"><v>9</v></c></row>"), "<si><t>a</t></si>"},
        {"rows out of order across a cut", worksheet(rows_from(1, 30) + rows_from(12, 14))},
        {"a row number past the last row",
         worksheet(rows_from(1, 3) + "<row r=\"1048576\"/><row><c><v>1</v></c></row>")},
        {"an invalid row number", worksheet(rows_from(1, 30) + "<row r=\"3a\"/>")},
        {"a second root element", worksheet(rows_from(1, 30)) + "<worksheet/>"},
        {"the end of the sheet missing",
         kDeclaration + "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + rows_from(1, 30)},
        {"sheetData closed twice", kDeclaration + "<worksheet xmlns=\"" + kMain + "\"><sheetData>" +
                                       rows_from(1, 10) + "</sheetData>" + rows_from(11, 20) +
                                       "</sheetData></worksheet>"},
    };
    for (const Sheet& sheet : sheets) {
        EXPECT_NE(expect_same_both_ways(sheet).failure, "") << sheet.name;
    }
}

// Well-formed, with several sheetData elements or a decoy one.
TEST(xlsxReadings, SeveralSheetDataElementsReadAsInOnePass) {
    // Leaves the worksheet open with no sheetData yet, because these cases need to write several
    // of them, which worksheet() cannot do. The third case builds its own root, as it needs a
    // prefix in place of the default namespace.
    const std::string root = kDeclaration + "<worksheet xmlns=\"" + kMain + "\">";
    // Which of the sheetData elements count is not stated by the test; the libxml2 read decides it
    // and the plain reading has to follow.
    const std::vector<Sheet> sheets = {
        {"a second sheetData, outside the namespace, and a third",
         root + "<sheetData>" + rows_from(1, 10) + "</sheetData><sheetData xmlns=\"urn:outro\">" +
             rows_from(11, 20) + "</sheetData><sheetData>" + rows_from(21, 30) +
             "</sheetData></worksheet>"},
        {"a decoy sheetData nested before the real one",
         root +
             "<extLst><sheetData xmlns=\"urn:outro\"><row r=\"1\"/></sheetData></extLst>"
             "<sheetData>" +
             rows_from(1, 30) + "</sheetData></worksheet>"},
        {"the real sheetData declaring another meaning for the row prefix",
         kDeclaration + "<m:worksheet xmlns:m=\"" + kMain + "\"><m:sheetData>" + rows_from(1, 2) +
             "</m:sheetData><m:sheetData xmlns:m=\"urn:outro\">" + rows_from(3, 30) +
             "</m:sheetData></m:worksheet>"},
    };
    for (const Sheet& sheet : sheets) {
        const Outcome outcome = expect_same_both_ways(sheet);
        EXPECT_EQ(outcome.failure, "") << sheet.name;
        EXPECT_FALSE(outcome.calls.empty()) << sheet.name;
    }
}

TEST(xlsxReadings, AFailureDeepInTheSheetRepeatsNoRowAndQuotesItsLine) {
    TempDir dir;
    const auto file = dir / "planilha.xlsx";
    std::string rows;
    for (int r = 1; r <= 300; ++r) {
        rows += rows_from(r, r) + "\n";
    }
    // The c element is still open when its row closes. Rows 302 to 320 are well-formed and come
    // after the error, so none of them may be delivered.
    rows += "<row r=\"301\"><c></row>\n" + rows_from(302, 320);
    write_zip(file, minimal_package(worksheet(rows)));
    const Outcome expected = read_one_pass(file);
    // The plain reader delivered rows before the broken one: the one-pass read
    // after it delivered the rest without repeating any.
    const Outcome got = read_plain(file);
    EXPECT_EQ(got, expected);
    // Row 1 goes to the header callback and rows 2 to 300 to the row callback: 1 + 299 calls. A
    // repeated row would raise the count, a lost one would lower it.
    EXPECT_EQ(got.calls.size(), 300u);
    // Checks the line as counted from the start of the part. A count begun at the place where the
    // plain reader gave up would name a much smaller one.
    EXPECT_NE(got.failure.find("xl/worksheets/sheet1.xml, linha 301"), std::string::npos)
        << got.failure;
}

// A damaged member shows only when its end is read (a CRC error): the one-pass
// read then delivers what it parsed before that read, nothing when the whole
// sheet came in the first read.
TEST(xlsxReadings, ReadErrorsStopAtTheOnePassRow) {
    // A row takes roughly 100 bytes, so the sheets come to about 3 KB, 200 KB and 600 KB: from one
    // that a single read can hold to ones that need several.
    for (const int rows : {30, 2000, 6000}) {
        TempDir dir;
        const auto file = dir / "planilha.xlsx";
        // Stored without compression, so the text of the sheet stands as it is in the archive and
        // can be found and changed there.
        write_zip(file, minimal_package(worksheet(rows_from(1, rows))), true);
        std::string data = read_file(file);
        // Takes the middle row, for example "nota 15<" of 30. The closing < makes the match end
        // with the number, so a longer number starting with the same digits does not fit.
        const std::string mark = "nota " + std::to_string(rows / 2) + "<";
        data[data.find(mark)] = 'N';  // still well-formed
        // One letter for another keeps all sizes and offsets of the archive valid, so the checksum
        // is the one thing that no longer fits.
        write_file(file, data);
        const Outcome expected = read_one_pass(file);
        // Makes sure the damage was noticed at all. The number of calls is not checked here, as it
        // depends on how much was parsed before the failing read.
        EXPECT_NE(expected.failure.find("CRC"), std::string::npos) << expected.failure;
        EXPECT_EQ(read_plain(file), expected) << rows << " rows, read plain";
    }
}

TEST(xlsxReadings, ACallbackThrowingStopsEverythingAndLeavesNothingBehind) {
    TempDir dir;
    const auto file = dir / "planilha.xlsx";
    // 3000 rows make the calls 0 to 2999: the header and 2999 rows. The indexes below are
    // therefore the header, the first row after it, one in the middle and the very last.
    write_zip(file, minimal_package(worksheet(rows_from(1, 3000))));
    for (const int at_call : {0, 1, 1500, 2999}) {
        // Counted afresh for each index, before any read of this round, so a difference found
        // below belongs to this round.
        const int threads = running_threads();
        const int descriptors = open_descriptor_count();
        const Outcome got = read_plain(file, at_call);
        EXPECT_EQ(got.calls.size(), static_cast<std::size_t>(at_call));
        // The whole text is compared, so the callback's message must arrive without a part name or
        // line number added to it.
        EXPECT_EQ(got.failure, "recusada na chamada " + std::to_string(at_call));
        // This read also runs before the counts are compared below, so threads or descriptors left
        // by either way of reading would show.
        EXPECT_EQ(got, read_one_pass(file, at_call));
        EXPECT_EQ(running_threads(), threads) << "call " << at_call;
        EXPECT_EQ(open_descriptor_count(), descriptors) << "call " << at_call;
    }
}

// Writes the byte-order mark FF FE, then each character with a zero high byte: "<" becomes 3C 00.
// This is right for ASCII alone; a character of several UTF-8 bytes would be split into several
// wrong ones.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(xlsxReadings, SheetsNotPlainlyUtf8OrWithADoctypeReadAsInOnePass) {
    // Has no XML declaration, because each case puts its own beginning in front. The text is pure
    // ASCII, which utf16le() needs and which makes the Latin-1 case differ from UTF-8 in its
    // declaration alone.
    const std::string body = "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + rows_from(1, 20) +
                             "</sheetData></worksheet>";
    // The second UTF-16 case drops the two bytes of the mark. The last case replaces the 23
    // characters of the empty sheetData pair with the self-closing form, which worksheet() never
    // writes.
    const std::vector<Sheet> sheets = {
        {"UTF-16 with a byte-order mark",
         utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body)},
        {"UTF-16 without one", utf16le(body).substr(2)},
        {"a document type declaration",
         kDeclaration + "<!DOCTYPE worksheet [<!ENTITY e \"entidade\">]>" + body},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body},
        {"an empty sheetData",
         worksheet("").replace(worksheet("").find("<sheetData></sheetData>"), 23, "<sheetData/>")},
    };
    for (const Sheet& sheet : sheets) {
        TempDir dir;
        const auto file = dir / "planilha.xlsx";
        write_zip(file, minimal_package(sheet.xml));
        const Outcome expected = read_one_pass(file);
        // Asks for agreement alone: unlike the tests above, this one does not say whether a sheet
        // is read or refused, so a case may end in a failure as long as both readings report the
        // same.
        EXPECT_EQ(read_plain(file), expected) << sheet.name << " read plain";
    }
}

}  // namespace
}  // namespace conferexml::testing
