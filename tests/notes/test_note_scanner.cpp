/*
 * Tests scan_note_file, which reads one XML note and calls a handler with the elements its profile
 * takes, each with its text or with no value. The local scan helper collects those calls in order,
 * together with the failure if there was one, so a test can see what was delivered before an
 * error. The totals profile takes serie and vNF, numbers takes serie and nNF, and series_lookup
 * stops at the first name ending in "serie". The last test reads the same files in both ways,
 * plain first and libxml2 only, and requires equal outcomes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/note_scanner.hpp"
#include "support/temp_tree.hpp"

namespace conferexml {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

// One call of the handler. The text is an owned copy, because the string_view belongs to the
// scanner and is read here after the scan has ended. An element without a value (nullopt) is not
// equal to one with an empty or blank text.
struct Taken {
    NoteElement element;
    std::optional<std::string> text;
    bool operator==(const Taken&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Taken& t) {
    return os << static_cast<int>(t.element) << ":" << (t.text ? "'" + *t.text + "'" : "<none>");
}

// Values and failure are not alternatives: what arrived before an error stays in values.
struct ScanOutcome {
    std::vector<Taken> values;
    std::string failure;  // "" when the scan succeeded
    bool parse_failure = false;
};

// Turns exceptions into data. A NoteParseError sets parse_failure, any other standard exception,
// such as a file that cannot be opened, leaves it false; both keep their message. With the default
// reading a test goes through the same plain-first path unless it asks for libxml2_only.
ScanOutcome scan(const fs::path& file, ScanProfile profile,
                 XmlReading reading = XmlReading::plain_first) {
    ScanOutcome out;
    try {
        scan_note_file(
            file, profile,
            [&](NoteElement e, std::optional<std::string_view> t) {
                Taken& taken = out.values.emplace_back();
                taken.element = e;
                // With no value the optional stays empty, so the missing value reaches the
                // comparison as nullopt.
                if (t) {
                    taken.text.emplace(*t);
                }
            },
            reading);
    } catch (const NoteParseError& e) {
        out.failure = e.what();
        out.parse_failure = true;
    } catch (const std::exception& e) {
        out.failure = e.what();
    }
    return out;
}

const auto kVnf = NoteElement::vnf;
const auto kNnf = NoteElement::nnf;
const auto kSerie = NoteElement::serie;

TEST(NoteScanner, ProfilesTakeTheirElementsByLocalNameInEndTagOrder) {
    TempDir dir;
    write_file(dir / "n.xml", testing::note_xml("1", "123", "150.50"));
    write_file(dir / "plain.xml", "<a><serie>7</serie><nNF>9</nNF><vNF>1,5</vNF></a>");
    write_file(dir / "prefixed.xml",
               "<n:a xmlns:n='urn:x'><n:serie>3</n:serie><n:vNF>2</n:vNF><n:nNF>4</n:nNF></n:a>");

    // The arguments of note_xml come back as series 1, number 123 and amount 150.50. Each profile
    // leaves out what it does not take, so the same file gives two different lists.
    EXPECT_EQ(scan(dir / "n.xml", ScanProfile::totals).values,
              (std::vector<Taken>{{kSerie, "1"}, {kVnf, "150.50"}}));
    EXPECT_EQ(scan(dir / "n.xml", ScanProfile::numbers).values,
              (std::vector<Taken>{{kSerie, "1"}, {kNnf, "123"}}));
    EXPECT_EQ(scan(dir / "n.xml", ScanProfile::series_lookup).values,
              (std::vector<Taken>{{kSerie, "1"}}));
    // Without any namespace, and with a declared prefix, the same names match.
    for (const char* f : {"plain.xml", "prefixed.xml"}) {
        for (auto profile :
             {ScanProfile::totals, ScanProfile::numbers, ScanProfile::series_lookup}) {
            auto got = scan(dir / f, profile);
            EXPECT_EQ(got.failure, "") << f;
            // An ASSERT, because values[0] on the next line needs at least one element.
            ASSERT_FALSE(got.values.empty()) << f;
            EXPECT_EQ(got.values[0].element, kSerie) << f;
        }
    }
    // The text is passed on as written: "1,5" keeps its comma, and the scanner converts nothing to
    // a number. The nNF between the two elements is passed over by this profile.
    EXPECT_EQ(scan(dir / "plain.xml", ScanProfile::totals).values,
              (std::vector<Taken>{{kSerie, "7"}, {kVnf, "1,5"}}));
}

TEST(NoteScanner, OwnTextStopsAtFirstChildAndEmptyElementsHaveNoValue) {
    TempDir dir;
    write_file(dir / "t.xml",
               "<a><vNF>12<x>99</x>34</vNF><serie/><serie></serie><serie> </serie>"
               "<serie><![CDATA[5]]></serie><serie>a &amp; b</serie></a>");
    // Traced: in 12<x>99</x>34 the text ends at <x>, so neither 99 nor 34 is added. <serie/> and
    // <serie></serie> both have no value, while a single space is a value. CDATA counts as
    // ordinary text, and &amp; arrives as "&".
    EXPECT_EQ(scan(dir / "t.xml", ScanProfile::totals).values,
              (std::vector<Taken>{{kVnf, "12"},
                                  {kSerie, std::nullopt},
                                  {kSerie, std::nullopt},
                                  {kSerie, " "},
                                  {kSerie, "5"},
                                  {kSerie, "a & b"}}));
    // The empty element is a missing value in the series lookup too.
    write_file(dir / "e.xml", "<a><serie/></a>");
    EXPECT_EQ(scan(dir / "e.xml", ScanProfile::series_lookup).values,
              (std::vector<Taken>{{kSerie, std::nullopt}}));
    EXPECT_EQ(scan(dir / "e.xml", ScanProfile::numbers).values,
              (std::vector<Taken>{{kSerie, std::nullopt}}));
}

TEST(NoteScanner, SeriesLookupTakesFirstNameEndingInSerieAndStopsThere) {
    TempDir dir;
    // Everything after the match may be broken: it is never read.
    write_file(dir / "cut.xml", "<a><ide><nserie>8</nserie><serie>1</serie></ide><b><<<");
    // nserie ends in "serie" and closes first, so its 8 is taken and the 1 of the serie after it
    // is never reported. The other profiles want the exact local name.
    EXPECT_EQ(scan(dir / "cut.xml", ScanProfile::series_lookup).values,
              (std::vector<Taken>{{kSerie, "8"}}));
    EXPECT_EQ(scan(dir / "cut.xml", ScanProfile::series_lookup).failure, "");
    // "Serie" with a capital does not end with "serie"; no match reads to the end.
    write_file(dir / "none.xml", "<a><Serie>1</Serie></a>");
    // No match is not a failure: the caller can tell it only by the handler never having been
    // called.
    auto none = scan(dir / "none.xml", ScanProfile::series_lookup);
    EXPECT_TRUE(none.values.empty());
    EXPECT_EQ(none.failure, "");
}

TEST(NoteScanner, CutOffFileKeepsEarlierValuesThenFails) {
    TempDir dir;
    // An element is reported at its end tag, so the second vNF, cut after "11", is never
    // delivered; the values before it already were.
    write_file(dir / "cut.xml", "<a><ide><serie>2</serie></ide><total><vNF>10.00</vNF><vNF>11");
    auto totals = scan(dir / "cut.xml", ScanProfile::totals);
    EXPECT_EQ(totals.values, (std::vector<Taken>{{kSerie, "2"}, {kVnf, "10.00"}}));
    EXPECT_TRUE(totals.parse_failure);
    EXPECT_NE(totals.failure.find("XML mal formado"), std::string::npos) << totals.failure;
    // The lookup stops at </serie>, long before the cut, and so still finds its value in the same
    // file.
    EXPECT_EQ(scan(dir / "cut.xml", ScanProfile::series_lookup).values,
              (std::vector<Taken>{{kSerie, "2"}}));
}

TEST(NoteScanner, BadInputFailsCleanly) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        bool parse_failure;
    };
    // The junk text needs its explicit length because it begins with a zero byte: taken as a C
    // string it would be empty and repeat the first case.
    const std::vector<Case> cases = {
        {"empty.xml", "", true},
        {"junk.xml", std::string("\x00\x01\x02\xff\xfe garbage", 14), true},
        {"undeclared.xml", "<a><p:serie>1</p:serie></a>", true},
        {"mismatch.xml", "<a><serie>1</b></a>", true},
        {"two_roots.xml", "<a/><b/>", true},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.content);
        auto got = scan(dir / c.name, ScanProfile::totals);
        EXPECT_FALSE(got.failure.empty()) << c.name;
        EXPECT_EQ(got.parse_failure, c.parse_failure) << c.name << ": " << got.failure;
    }
    // A file that cannot be opened is a different kind of failure from malformed XML, and callers
    // can tell the two apart by the exception type.
    auto missing = scan(dir / "missing.xml", ScanProfile::totals);
    EXPECT_FALSE(missing.parse_failure);
    EXPECT_NE(missing.failure.find("não foi possível abrir"), std::string::npos);
    // The undeclared prefix is not well-formed for the series lookup either.
    EXPECT_TRUE(scan(dir / "undeclared.xml", ScanProfile::series_lookup).parse_failure);
}

TEST(NoteScanner, EncodingsAreDecodedToUtf8) {
    TempDir dir;
    write_file(
        dir / "bom.xml",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><serie>\xC3\xA7</serie></a>");
    // The byte E7 is "ç" in ISO-8859-1 and must arrive as the UTF-8 pair C3 A7, the same value
    // that bom.xml holds directly.
    write_file(dir / "latin1.xml",
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><serie>\xE7</serie></a>");
    // FF FE is the little-endian byte order mark. The loop then writes each ASCII character as its
    // byte followed by a zero, so "<" becomes 3C 00.
    std::string utf16 = "\xFF\xFE";
    for (char c :
         std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a><serie>9</serie></a>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    write_file(dir / "utf16.xml", utf16);
    EXPECT_EQ(scan(dir / "bom.xml", ScanProfile::series_lookup).values,
              (std::vector<Taken>{{kSerie, "\xC3\xA7"}}));
    EXPECT_EQ(scan(dir / "latin1.xml", ScanProfile::totals).values,
              (std::vector<Taken>{{kSerie, "\xC3\xA7"}}));
    EXPECT_EQ(scan(dir / "utf16.xml", ScanProfile::numbers).values,
              (std::vector<Taken>{{kSerie, "9"}}));
}

TEST(NoteScanner, ExternalEntitiesAreNeverLoaded) {
    TempDir dir;
    write_file(dir / "secret.txt", "SEGREDO");
    // The entity x names a real, readable file by its URI, so its text would turn up in serie if
    // the parser loaded it.
    write_file(dir / "xxe.xml", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"" +
                                    testing::file_uri(dir / "secret.txt") +
                                    "\">]><a><serie>&x;</serie></a>");
    auto got = scan(dir / "xxe.xml", ScanProfile::totals);
    // There may be no values at all, and then this loop checks nothing; the failure required after
    // it still proves that the reference was not quietly accepted.
    for (const auto& v : got.values) {
        ASSERT_TRUE(!v.text || v.text->find("SEGREDO") == std::string::npos);
    }
    EXPECT_FALSE(got.failure.empty());
}

TEST(NoteScanner, ValuesSpanningReadChunksAndParserReuse) {
    TempDir dir;
    // Larger than one read, with the value straddling a chunk boundary.
    std::string big = "<a>" + std::string(256 * 1024 - 8, ' ') + "<vNF>123456.78</vNF>";
    // 20000 pieces of 13 bytes put 260000 bytes between the two vNF values, so the second one
    // comes from a much later part of the file.
    for (int i = 0; i < 20000; ++i) {
        big += "<x>filler</x>";
    }
    big += "<vNF>1</vNF></a>";
    write_file(dir / "big.xml", big);
    write_file(dir / "bad.xml", "<a><vNF>1</vNF>");
    write_file(dir / "good.xml", "<a><vNF>2</vNF></a>");
    // A failed file must not leave state behind for the next one.
    EXPECT_EQ(scan(dir / "big.xml", ScanProfile::totals).values,
              (std::vector<Taken>{{kVnf, "123456.78"}, {kVnf, "1"}}));
    EXPECT_TRUE(scan(dir / "bad.xml", ScanProfile::totals).parse_failure);
    auto good = scan(dir / "good.xml", ScanProfile::totals);
    EXPECT_EQ(good.failure, "");
    EXPECT_EQ(good.values, (std::vector<Taken>{{kVnf, "2"}}));
}

TEST(NoteScanner, HandlerFailureEndsTheScanAndPropagates) {
    TempDir dir;
    write_file(dir / "n.xml", "<a><vNF>1</vNF><vNF>x</vNF><vNF>3</vNF></a>");
    std::vector<std::string> seen;
    // Calls scan_note_file directly, since the scan helper would catch the exception and lose its
    // type.
    EXPECT_THROW(scan_note_file(dir / "n.xml", ScanProfile::totals,
                                [&](NoteElement, std::optional<std::string_view> t) {
                                    if (*t == "x") {
                                        throw std::runtime_error("bad value");
                                    }
                                    seen.emplace_back(*t);
                                }),
                 std::runtime_error);
    // The handler throws on "x" before recording it, and the 3 that follows is never handed over.
    EXPECT_EQ(seen, (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace conferexml

namespace conferexml {
namespace {

// The fast reading of plain files and libxml2 reading every file give the
// same values and the same failure, in every profile: files it takes, files
// it leaves to libxml2 (some only near their end, past the first chunk),
// and broken ones.
TEST(NoteScanner, PlainAndLibxml2ReadingsAgree) {
    TempDir dir;
    // More than 800000 bytes of elements that no profile takes. Placed between serie and vNF, they
    // push whatever is special in the "late" files far beyond the start, when serie has already
    // been read.
    const std::string items = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) {
            s += "<det nItem=\"" + std::to_string(i) + "\"><vProd>1.00</vProd></det>";
        }
        return s;
    }();
    const std::vector<std::pair<const char*, std::string>> files = {
        {"note.xml", testing::note_xml("1", "123", "150.50")},
        {"crlf.xml",
         "<?xml version=\"1.0\"?>\r\n<a>\r\n <serie>\r\n7</serie>\r\n<vNF> 1.5\r</vNF>"
         "<nNF>3</nNF></a>\r\n"},
        {"references.xml", "<a><serie>&#49;</serie><vNF>1&#46;5<x/>9</vNF><nNF>&lt;2</nNF></a>"},
        {"cdata.xml", "<a><serie><![CDATA[4]]></serie><vNF>1<![CDATA[.]]>25</vNF><nNF/></a>"},
        {"prefixed.xml",
         "<n:a xmlns:n='urn:x'><n:serie>3</n:serie><n:vNF>2</n:vNF><n:nNF>4</n:nNF></n:a>"},
        {"empty cdata.xml", "<a><serie><![CDATA[]]></serie><vNF></vNF></a>"},
        {"late instruction.xml",
         "<a><serie>5</serie>" + items + "<vNF>8.00</vNF><nNF>6</nNF><?pi x?></a>"},
        {"late error.xml", "<a><serie>5</serie>" + items + "<vNF>8.00</vNF><nNF>6</nNF></b>"},
        {"big.xml", "<a><serie>5</serie>" + items + "<vNF>8.00</vNF><nNF>6</nNF></a>"},
        {"cut.xml", "<a><serie>2</serie><vNF>10.00</vNF><vNF>11"},
        {"long value.xml", "<a><vNF>" + std::string(5000, '1') + "</vNF></a>"},
        {"deep.xml", std::string(300, '<') + "x"},
        {"entity.xml", "<!DOCTYPE a [<!ENTITY v \"9.99\">]><a><serie>1</serie><vNF>&v;</vNF></a>"},
        {"latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><serie>\xE9</serie></a>"},
        {"bom contradicts.xml",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><serie>1</serie></a>"},
        {"undeclared.xml", "<a><serie>1</serie><p:vNF>1</p:vNF></a>"},
        {"repeated attribute.xml", "<a><serie>1</serie><vNF x='1' x='2'>1</vNF></a>"},
        {"control character.xml", "<a><serie>1</serie><vNF>1\x01</vNF></a>"},
        {"two roots.xml", "<a><serie>1</serie></a><b/>"},
        {"empty.xml", ""},
    };
    for (const auto& [name, content] : files) {
        write_file(dir / name, content);
    }
    // All files go through one test in a row, so a broken file is followed by a good one, as "late
    // error.xml" by "big.xml", and state left over from a failure would show as a difference.
    for (const auto& [name, content] : files) {
        for (auto profile :
             {ScanProfile::totals, ScanProfile::numbers, ScanProfile::series_lookup}) {
            SCOPED_TRACE(std::string(name) + " profile " +
                         std::to_string(static_cast<int>(profile)));
            // The libxml2 reading is the reference, so the table needs no expected values: a new
            // case is just a name and its content.
            const ScanOutcome reference = scan(dir / name, profile, XmlReading::libxml2_only);
            const ScanOutcome plain = scan(dir / name, profile);
            EXPECT_EQ(plain.values, reference.values);
            // The message must match word for word, not just the fact of failing, so a caller sees
            // the same error whichever reading met it.
            EXPECT_EQ(plain.failure, reference.failure);
            EXPECT_EQ(plain.parse_failure, reference.parse_failure);
        }
    }
}

}  // namespace
}  // namespace conferexml
