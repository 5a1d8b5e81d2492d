// The report reads note files through the one file reader: plain files read
// fast and every file read by libxml2 give the same facts and the same
// failures, and hostile files fail as they fail the totals and the audit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "report/report_scan.hpp"
#include "report_fixtures.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace conferexml {
namespace {

using namespace conferexml::testing;
using namespace conferexml::report_testing;

// The quotes keep a missing value apart from an empty one: nullopt prints as - and an empty string
// as two quotes with nothing between them.
std::string text(const std::optional<std::string>& t) {
    return t ? "'" + *t + "'" : std::string("-");
}

// Everything the report takes from the file, or its failure.
std::string read_to_text(const fs::path& file, XmlReading reading) {
    ReportFileFacts f;
    try {
        f = read_report_file(file, reading);
    } catch (const ReportReadError& e) {
        // The "! " prefix marks a failure; a successful read never begins with it, since its text
        // starts with "note ", with a space or is empty. The tests below tell the outcomes apart
        // by these prefixes.
        return std::string("! ") + e.what();
    }
    std::string out;
    if (const auto& n = f.note) {
        out += "note " + n->issuer + " '" + n->name + "' " + n->model + " " + text(n->serie) + " " +
               text(n->number) + " " + text(n->key) + " " + text(n->environment) + " " +
               text(n->protocol_status);
        out += n->date ? " " + std::to_string(n->date->year) + "-" +
                             std::to_string(n->date->month) + "-" + std::to_string(n->date->day)
                       : std::string(" -");
        for (Cents c : n->totals) {
            out += " " + std::to_string(c);
        }
        for (const auto& i : n->items) {
            out += " item " + i.cfop + " " + std::to_string(i.vprod) + " " +
                   std::to_string(i.vdesc) + " " + std::to_string(i.vbc) + " " +
                   std::to_string(i.vicms);
        }
        for (const auto& p : n->payments) {
            out += " pag " + p.tpag + " " + std::to_string(p.vpag);
        }
    }
    // Outside the note's block, because an event file yields keys without a note. Its text then
    // begins with a space and is not counted as a note.
    for (const auto& key : f.cancelled_keys) {
        out += " cancelled " + key;
    }
    return out;
}

// The note's document with `from` replaced by `to` (once).
std::string changed(std::string doc, const std::string& from, const std::string& to) {
    // A fragment that is not found fails the test instead of passing silently with an unchanged
    // document, as could happen after the fixture's wording changes. Only the first occurrence is
    // replaced.
    const auto at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? doc : doc.replace(at, from.size(), to);
}

TEST(ReportReadings, PlainAndLibxml2ReadingsAgree) {
    const std::string doc = note_doc(full_note());
    // An XML declaration is allowed only at the very start of a document, so the cases that put a
    // DOCTYPE or a processing instruction in front need the document without it.
    const std::string body = doc.substr(doc.find("<nfeProc"));
    const std::string key = key_of(full_note());
    // The Latin-1 row changes the declared encoding and the byte together, so the two agree. Two
    // rows hold the same bad amount and an unquoted attribute value, placed once after it and once
    // before it: both readings must pick the same one of the two errors to report.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"plain", doc},
        {"with a byte-order mark", "\xEF\xBB\xBF" + doc},
        {"processing instruction", "<?pi x?>" + body},
        {"CDATA in a value", changed(doc, "<vProd>100.00", "<vProd><![CDATA[100.00]]>")},
        {"entity in a value and a name",
         "<!DOCTYPE nfeProc [<!ENTITY v \"100.00\"><!ENTITY n \"LOJA &amp; CIA\">]>" +
             changed(changed(body, "<vProd>100.00", "<vProd>&v;"), "LOJA A", "&n;")},
        {"Latin-1", changed(changed(doc, "UTF-8", "ISO-8859-1"), "LOJA A", "LOJA \xC1GUA")},
        {"character references", changed(doc, "LOJA A", "LOJA &#193;GUA &#x26; CIA")},
        {"three decimals", changed(doc, "<vProd>50.50", "<vProd>50.505")},
        {"no number", changed(doc, "<vFrete>1.00", "<vFrete>um")},
        {"no ICMSTot", changed(doc, "<ICMSTot>", "<ICMSTotal>")},
        {"endless name", changed(doc, "LOJA A", std::string(kReportTextLimit + 1, 'x'))},
        {"bad date", changed(doc, "2026-11-03T", "2026-02-30T")},
        {"bad value, then not well-formed",
         changed(changed(doc, "<vProd>50.50", "<vProd>50.505"), "<vTroco>", "<vTroco a=1>")},
        {"not well-formed, then a bad value",
         changed(changed(doc, "<vProd>50.50", "<vProd>50.505"), "<cUF>", "<cUF a=1>")},
        {"cut", doc.substr(0, doc.size() / 2)},
        {"crossed", "<NFe><infNFe></NFe></infNFe>"},
        {"cancellation", cancellation_doc(key)},
        {"empty", ""},
    };
    TempDir dir;
    // Agreement alone would also hold if both readings refused every file, so the good notes are
    // counted as well.
    int taken = 0;
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        write_file(dir / "f.xml", content);
        const std::string reference = read_to_text(dir / "f.xml", XmlReading::libxml2_only);
        EXPECT_EQ(read_to_text(dir / "f.xml", XmlReading::plain_first), reference);
        // rfind with position 0 can match only at the start, which makes it a test for the prefix.
        taken += reference.rfind("note ", 0) == 0 ? 1 : 0;
    }
    // The first seven are good notes and are read as such.
    EXPECT_EQ(taken, 7);
}

// What the readers refuse, in both readings, with the words of the reader
// every command shares.
TEST(ReportReadings, HostileFilesFailAsTheyFailEveryReader) {
    TempDir dir;
    const bool fifo = testing::make_fifo(dir / "pipe.xml");
    if (!fifo) {
        testing::note_case_not_run("pipe.xml", testing::kNoFifos);
    }
    // The file holds the very amount that the entity replaces. If it were loaded, the note would
    // read as a perfectly good one, so nothing but the expected refusal would reveal it.
    write_file(dir / "secret.txt", "100.00");
    const std::string doc = note_doc(full_note());
    const std::string body = doc.substr(doc.find("<nfeProc"));
    // The 300 elements are never closed, so the document is also cut short; the expected message
    // requires the nesting limit to be reported first.
    std::string deep;
    for (int i = 0; i < 300; ++i) {
        deep += "<a>";
    }
    // The byte-order mark says UTF-8 while the declaration names another encoding, and the
    // contradiction is refused instead of being settled in favour of either.
    write_file(dir / "bom.xml", "\xEF\xBB\xBF" + changed(doc, "UTF-8", "windows-1252"));
    write_file(dir / "external.xml", "<!DOCTYPE nfeProc [<!ENTITY v SYSTEM \"" +
                                         testing::file_uri(dir / "secret.txt") + "\">]>" +
                                         changed(body, "<vProd>100.00", "<vProd>&v;"));
    write_file(dir / "undeclared.xml", changed(doc, "<vProd>100.00", "<vProd>&v;"));
    write_file(dir / "deep.xml", "<NFe>" + deep);
    // No file called none.xml is created, which gives the case of a file that cannot be opened.
    // The words are fragments, searched for anywhere in the message.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"pipe.xml", "não é um arquivo comum"},
        {"bom.xml", "declara a codificação windows-1252"},
        {"external.xml", "a entidade externa 'v' não é carregada"},
        {"undeclared.xml", "XML mal formado"},
        {"deep.xml", "elementos aninhados demais"},
        {"none.xml", "não foi possível abrir o arquivo"},
    };
    for (const auto reading : {XmlReading::plain_first, XmlReading::libxml2_only}) {
        for (const auto& [name, words] : expected) {
            SCOPED_TRACE(name);
            if (!fifo && name == "pipe.xml") {
                continue;  // said above
            }
            const std::string outcome = read_to_text(dir / name, reading);
            EXPECT_EQ(outcome.rfind("! ", 0), 0u) << outcome;
            EXPECT_NE(outcome.find(words), std::string::npos) << outcome;
        }
    }
}

}  // namespace
}  // namespace conferexml
