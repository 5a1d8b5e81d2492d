/*
 * Writes small trees of note, event and voiding files into temporary folders, audits them and
 * compares what is found. Most tests go through audit_notes, and summary flattens its result into
 * lines that the table of cases lists word for word. The same table feeds the test that compares
 * the two ways of reading a file, so a new case is checked by both. Other tests call
 * read_audit_facts on single files, or run the worker and read its messages from a queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "audit/audit.hpp"
#include "audit/audit_reader.hpp"
#include "audit_fixtures.hpp"
#include "support/permission_guard.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace conferexml {
namespace {

using namespace audit_testing;
using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

// generic_string writes forward slashes on any platform, so the expected lines need no variants.
std::string rel(const fs::path& p, const fs::path& root) {
    return p.lexically_relative(root).generic_string();
}

// Both ends are inclusive, so one number appears as "2-2" and three ranges as "2-2,5-7,10-10". No
// ranges give an empty text.
std::string ranges(const std::vector<NumberRange>& rs) {
    std::string out;
    for (const auto& r : rs) {
        out += (out.empty() ? "" : ",") + std::to_string(r.from) + "-" + std::to_string(r.to);
    }
    return out;
}

// Every finding on one line each, paths relative to the root; empty lists
// are left out, so a case lists exactly what it expects.
std::vector<std::string> summary(const AuditResult& r, const fs::path& root) {
    // Lines are added in a fixed order, sequences first and integrity last, and are not sorted
    // here. Expected lists must follow that order, and within a kind the order the audit returned.
    std::vector<std::string> out;
    for (const auto& s : r.sequences) {
        // The issuer is cut to two characters, enough to tell the issuers of these tests apart. An
        // absent series shows as "null", unlike an empty one, and an issuer or model without text
        // leaves nothing between the slashes.
        std::string line = "seq " + s.issuer.substr(0, 2) + "/" + s.model + "/" +
                           s.serie.value_or("null") + " " + std::to_string(s.first) + ".." +
                           std::to_string(s.last) + " notes=" + std::to_string(s.notes);
        if (!s.gaps.empty()) {
            line += " gaps=" + ranges(s.gaps);
        }
        if (!s.voided.empty()) {
            line += " voided=" + ranges(s.voided);
        }
        for (size_t i = 0; i < s.repeated_numbers.size(); ++i) {
            line += (i == 0 ? " repeated=" : ",") + std::to_string(s.repeated_numbers[i]);
        }
        out.push_back(line);
    }
    auto paths = [&](const char* what, const std::vector<AuditNote>& notes) {
        for (const auto& n : notes) {
            out.push_back(std::string(what) + " " + rel(n.path, root));
        }
    };
    paths("cancelled_not_separated", r.cancelled_not_separated);
    paths("separated_without_event", r.separated_without_event);
    for (const auto& n : r.not_authorized) {
        out.push_back("not_authorized " + rel(n.note.path, root) + " " + n.cstat.value_or("null"));
    }
    paths("test_environment", r.test_environment);
    // A group of copies takes one line, its paths parted by spaces, such as "duplicate 7.xml
    // copia/7 (1).xml".
    for (const auto& d : r.duplicate_files) {
        std::string line = "duplicate";
        for (const auto& n : d.notes) {
            line += " " + rel(n.path, root);
        }
        out.push_back(line);
    }
    // Gives the path without the reason; the reasons have a test of their own further down.
    for (const auto& f : r.failed) {
        out.push_back("failed " + rel(f.path, root));
    }
    for (const auto& i : r.integrity) {
        std::string line = "integrity " + rel(i.file.path, root);
        for (IntegrityProblem p : i.result.problems) {
            line += std::string(" ") + integrity_code(p);
        }
        out.push_back(line);
    }
    return out;
}

// One tree and its outcome: pairs of relative path and file content, then the exact lines summary
// must give. A harmless tree still lists its sequences.
struct AuditCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;
};

NoteFields n(const std::string& number) {
    NoteFields s;
    s.number = number;
    return s;
}

// Changes are applied after the number is set, so a lambda that calls key_of(s) gets the key of
// the note being built. A field it sets afterwards is not in that key.
template <typename Fn>
NoteFields n(const std::string& number, Fn&& change) {
    NoteFields s = n(number);
    change(s);
    return s;
}

std::string note(const NoteFields& fields) {
    return note_doc(fields);
}

// Builds the table afresh on each call. Sequences join notes by issuer, model and series, not by
// folder, and run from the lowest number found to the highest: notes 1, 3, 4, 8, 9 and 11 leave
// 2-2, 5-7 and 10-10. A voiding splits the break it touches, so 12-14 inside 11-19 leaves 11-11
// and 15-19, and a voiding past the last note, like 25-30, does not lengthen the sequence.
std::vector<AuditCase> cases() {
    // The CT-e and MDF-e cases refer to this key. No note 7 is in their tree, so a sequence there
    // would mean the reference was taken for a note.
    const std::string key7 = key_of(n("7"));
    return {
        {"breaks at the start, middle and end",
         {{"a/1.xml", note(n("1"))},
          {"a/3.xml", note(n("3"))},
          {"a/4.xml", note(n("4"))},
          {"a/8.xml", note(n("8"))},
          {"b/9.xml", note(n("9"))},
          {"b/11.xml", note(n("11"))}},
         {"seq 11/55/1 1..11 notes=6 gaps=2-2,5-7,10-10"}},
        {"a break covered by a voiding and one only partly covered",
         {{"1.xml", note(n("1"))},
          {"5.xml", note(n("5"))},
          {"10.xml", note(n("10"))},
          {"20.xml", note(n("20"))},
          {"inut/2-4.xml", voiding_doc(kIssuerA, "55", "1", "2", "4")},
          {"inut/12-14.xml", voiding_doc(kIssuerA, "55", "1", "12", "14")},
          {"inut/25-30.xml", voiding_doc(kIssuerA, "55", "1", "25", "30")}},
         {"seq 11/55/1 1..20 notes=4 gaps=6-9,11-11,15-19 voided=2-4,12-14,25-30"}},
        {"voidings that do not cover: unregistered, refused, another issuer or model",
         {{"1.xml", note(n("1"))},
          {"9.xml", note(n("9"))},
          {"request-only.xml", voiding_doc(kIssuerA, "55", "1", "2", "3", std::nullopt)},
          {"refused.xml", voiding_doc(kIssuerA, "55", "1", "4", "4", "241")},
          {"other-issuer.xml", voiding_doc(kIssuerB, "55", "1", "5", "6")},
          {"other-model.xml", voiding_doc(kIssuerA, "65", "1", "7", "8")}},
         {"seq 11/55/1 1..9 notes=2 gaps=2-8"}},
        {"two issuers with the same series, NF-e and NFC-e kept apart",
         {{"a1.xml", note(n("1"))},
          {"a2.xml", note(n("2"))},
          {"b1.xml", note(n("1", [](NoteFields& s) { s.issuer = kIssuerB; }))},
          {"b3.xml", note(n("3", [](NoteFields& s) { s.issuer = kIssuerB; }))},
          {"c1.xml", note(n("1", [](NoteFields& s) { s.model = "65"; }))},
          {"c4.xml", note(n("4", [](NoteFields& s) { s.model = "65"; }))}},
         {"seq 11/55/1 1..2 notes=2", "seq 11/65/1 1..4 notes=2 gaps=2-3",
          "seq 22/55/1 1..3 notes=2 gaps=2-2"}},
        {"series sorted by character code, a note without series last, issuer by CPF",
         {{"s2.xml", note(n("1", [](NoteFields& s) { s.serie = "2"; }))},
          {"s10.xml", note(n("1", [](NoteFields& s) { s.serie = "10"; }))},
          {"none.xml", note(n("1", [](NoteFields& s) { s.without_serie = true; }))},
          {"cpf.xml", note(n("1",
                             [](NoteFields& s) {
                                 // An 11-digit CPF issuer. Its first two characters make the line
                                 // start with "seq 00", ahead of the issuer 11.
                                 s.issuer = "00012345678";
                                 s.issuer_as_cpf = true;
                             }))}},
         // The key of the note without a series still says series 1.
         {"seq 00/55/1 1..1 notes=1", "seq 11/55/10 1..1 notes=1", "seq 11/55/2 1..1 notes=1",
          "seq 11/55/null 1..1 notes=1", "integrity none.xml key_fields"}},
        {"cancellation by an event in another folder",
         {{"notas/1.xml", note(n("1"))},
          {"notas/Canceladas/2.xml", note(n("2"))},
          {"eventos/ev1.xml", event_doc(key_of(n("1")))},
          {"eventos/sub/ev2.xml", event_doc(key_of(n("2")), "110112", "155")}},
         {"seq 11/55/1 1..2 notes=2", "cancelled_not_separated notas/1.xml"}},
        {"cancellation carried in the note's own file, and by protocol status",
         {{"1.xml",
           note(n("1", [](NoteFields& s) { s.after_protocol = event_response(key_of(s)); }))},
          {"Canceladas/2.xml", note(n("2",
                                      [](NoteFields& s) {
                                          // Status 136 registers the cancellation as 135 does, so
                                          // this note belongs in Canceladas and no finding is
                                          // expected for it.
                                          s.after_protocol =
                                              event_response(key_of(s), "110111", "136");
                                      }))},
          {"3.xml", note(n("3", [](NoteFields& s) { s.cstat = "101"; }))},
          {"x/Canceladas/4.xml", note(n("4", [](NoteFields& s) { s.cstat = "151"; }))}},
         {"seq 11/55/1 1..4 notes=4", "cancelled_not_separated 1.xml",
          "cancelled_not_separated 3.xml"}},
        {"an event without its registration cancels nothing",
         {{"Canceladas/1.xml", note(n("1"))},
          {"Canceladas/2.xml", note(n("2"))},
          {"Canceladas/3.xml", note(n("3"))},
          {"ev1.xml", event_doc(key_of(n("1")), "110111", std::nullopt)},
          {"ev2.xml", event_doc(key_of(n("2")), "110111", "573")},
          {"ev3.xml", event_doc(key_of(n("3")), "110110", "135")}},
         {"seq 11/55/1 1..3 notes=3", "separated_without_event Canceladas/1.xml",
          "separated_without_event Canceladas/2.xml", "separated_without_event Canceladas/3.xml"}},
        {"a -Can file in Canceladas that is really an event",
         {{"Canceladas/5.xml", note(n("5"))},
          {"Canceladas/5-Can.xml", event_doc(key_of(n("5")))},
          {"canceladas/6.xml", note(n("6"))},
          {"canceladas/6-Can.xml", event_doc(key_of(n("6")))}},
         {"seq 11/55/1 5..6 notes=2", "cancelled_not_separated canceladas/6.xml"}},
        {"bare and batched event responses register too",
         {{"1.xml", note(n("1"))},
          {"2.xml", note(n("2"))},
          {"ret1.xml", "<?xml version=\"1.0\"?>" + event_response(key_of(n("1")))},
          {"lote.xml", "<retEnvEvento><idLote>1</idLote>" + event_response(key_of(n("2"))) +
                           "</retEnvEvento>"}},
         {"seq 11/55/1 1..2 notes=2", "cancelled_not_separated 1.xml",
          "cancelled_not_separated 2.xml"}},
        {"CT-e and MDF-e that reference notes are not notes",
         {{"cte.xml", cte_doc(key7)}, {"mdfe.xml", mdfe_doc(key7)}},
         {}},
        {"denied and unprotocolled notes, test environment",
         {{"110.xml", note(n("1", [](NoteFields& s) { s.cstat = "110"; }))},
          {"301.xml", note(n("2", [](NoteFields& s) { s.cstat = "301"; }))},
          {"302.xml", note(n("3", [](NoteFields& s) { s.cstat = "302"; }))},
          {"bare.xml", note(n("4", [](NoteFields& s) { s.cstat.reset(); }))},
          {"150.xml", note(n("5", [](NoteFields& s) { s.cstat = "150"; }))},
          {"hom.xml", note(n("6", [](NoteFields& s) { s.environment = "2"; }))}},
         {"seq 11/55/1 1..6 notes=6", "not_authorized 110.xml 110", "not_authorized 301.xml 301",
          "not_authorized 302.xml 302", "not_authorized bare.xml null",
          "test_environment hom.xml"}},
        {"the same note saved twice, and one number under two keys",
         {{"7.xml", note(n("7"))},
          {"copia/7 (1).xml", note(n("7"))},
          {"7b.xml", note(n("7", [](NoteFields& s) { s.variant = 1; }))},
          {"8.xml", note(n("8"))}},
         {"seq 11/55/1 7..8 notes=2 repeated=7", "duplicate 7.xml copia/7 (1).xml"}},
        {"keys from the protocol; notes without a key differ from every other",
         {{"p1.xml", note(n("1", [](NoteFields& s) { s.with_id = false; }))},
          {"p2.xml", note(n("1", [](NoteFields& s) { s.with_id = false; }))},
          {"k1.xml", note(n("2",
                            [](NoteFields& s) {
                                // With neither an Id nor a protocol there is no key to compare, so
                                // k1 and k2 are not duplicates but a repeated number 2. p1 and p2
                                // also lack the Id, yet share the key from their protocol and are
                                // listed as copies.
                                s.with_id = false;
                                s.cstat.reset();
                            }))},
          {"k2.xml", note(n("2",
                            [](NoteFields& s) {
                                s.with_id = false;
                                s.cstat.reset();
                            }))}},
         // Without an Id there is no key to check, nor a signed element the
         // signature's Reference can point at; the protocol names another key.
         {"seq 11/55/1 1..2 notes=2 repeated=2", "not_authorized k1.xml null",
          "not_authorized k2.xml null", "duplicate p1.xml p2.xml",
          "integrity k1.xml check_digit digest", "integrity k2.xml check_digit digest",
          "integrity p1.xml check_digit digest protocol",
          "integrity p2.xml check_digit digest protocol"}},
        {"a gap of a billion numbers is one range",
         {{"1.xml", note(n("1"))}, {"max.xml", note(n("999999999"))}},
         {"seq 11/55/1 1..999999999 notes=2 gaps=2-999999998"}},
        {"broken files and numbers that are not plain integers fail",
         {{"ok.xml", note(n("3"))},
          {"cut.xml", note(n("4")).substr(0, 200)},
          {"empty.xml", ""},
          {"huge.xml", note(n("1234567890"))},
          {"letters.xml", note(n("12a"))},
          {"negative.xml", note(n("-5"))},
          {"badinut.xml", voiding_doc(kIssuerA, "55", "1", "9", "2")},
          {"ignored.XML", note(n("8"))},
          // An entity declared in the file itself is read as the totals read it;
          // one from outside the file is never loaded and fails the file.
          {"entity.xml",
           "<!DOCTYPE NFe [<!ENTITY x \"9\">]><NFe><infNFe><ide><nNF>&x;</nNF>"
           "</ide></infNFe></NFe>"},
          {"external.xml",
           "<!DOCTYPE NFe [<!ENTITY x SYSTEM \"/etc/hostname\">]><NFe><infNFe>"
           "<ide><nNF>&x;</nNF></ide></infNFe></NFe>"},
          {"Canceladas/evento-de-nota-quebrada.xml", event_doc(key_of(n("4")))}},
         {"seq //null 9..9 notes=1", "seq 11/55/1 3..3 notes=1", "not_authorized entity.xml null",
          "failed badinut.xml", "failed cut.xml", "failed empty.xml", "failed external.xml",
          "failed huge.xml", "failed letters.xml", "failed negative.xml",
          // A file read whole is checked even when its number is unusable.
          "integrity entity.xml check_digit unsigned", "integrity huge.xml check_digit protocol",
          "integrity letters.xml check_digit protocol",
          "integrity negative.xml check_digit protocol"}},
    };
}

TEST(Audit, TableOfTrees) {
    // Asked once, before the loop, as it depends on the file system and not on the case.
    const bool case_ignored = testing::names_ignore_case();
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const auto& [path, content] : c.files) {
            paths.push_back(path);
        }
        // One case holds both Canceladas and canceladas and expects different findings for them.
        // Where the two names are one folder its expectation cannot hold, so the case is noted as
        // not run.
        if (case_ignored && testing::differ_only_in_case(paths)) {
            testing::note_case_not_run(c.name,
                                       "its folders' names differ only in case, and this "
                                       "file system takes them for one");
            continue;
        }
        // A new folder for each case, removed at the end of the turn, so files of one tree cannot
        // fill gaps in the next.
        TempDir dir;
        for (const auto& [path, content] : c.files) {
            write_file(dir / path, content);
        }
        const AuditResult r = audit_notes(dir.path());
        EXPECT_EQ(summary(r, dir.path()), c.expected);
        // summary gives one line per sequence, so more lines than sequences means some other
        // finding. Otherwise a gap or a repeated number must be there. Voided ranges by themselves
        // do not count: a sequence with just those expects false.
        EXPECT_EQ(
            has_findings(r),
            c.expected.size() > r.sequences.size() ||
                std::any_of(r.sequences.begin(), r.sequences.end(), [](const AuditSequence& s) {
                    return !s.gaps.empty() || !s.repeated_numbers.empty();
                }));
    }
}

// Plain files read fast and every file read by libxml2 give the same facts
// and the same failures: every file of the table's trees, and files the fast
// reader leaves to libxml2.
TEST(Audit, PlainAndLibxml2ReadingsAgree) {
    // Tells an absent value, "-", from an empty one, "''", so the two readings must agree on that
    // as well.
    auto text = [](const AuditText& t) { return t ? "'" + *t + "'" : std::string("-"); };
    // Flattens what one reading produced into a single text, so that one comparison covers the
    // fields and a mismatch prints both sides.
    auto read = [&](const fs::path& file, XmlReading reading) {
        FileFacts f;
        try {
            read_audit_facts(file, f, reading);
        } catch (const AuditReadError& e) {
            // The message is part of the text, so both readings must fail with the same words and
            // not merely both fail.
            return std::string("! ") + e.what();
        }
        std::string out = std::to_string(static_cast<int>(f.kind));
        for (const AuditText* t :
             {&f.note.issuer, &f.note.model, &f.note.serie, &f.note.number, &f.note.environment,
              &f.note.id_key, &f.note.protocol_key, &f.note.protocol_status}) {
            out += " " + text(*t);
        }
        for (const VoidingFacts* v : {&f.voiding_request, &f.voiding_response}) {
            for (const AuditText* t :
                 {&v->issuer, &v->model, &v->serie, &v->first, &v->last, &v->status}) {
                out += " " + text(*t);
            }
        }
        // The flag is compared apart from the fields, since a response can be there with none of
        // its values.
        out += f.has_voiding_response ? " response" : "";
        for (const auto& key : f.cancelled_keys) {
            out += " cancelled " + key;
        }
        // The signature checked in the same pass, problems and reasons.
        const IntegrityResult& i = f.integrity;
        // The key goes in quotes and problems or reasons follow it. A text that ends in a quote
        // therefore has none, which is how intact documents are counted below; a change to this
        // layout must keep that true.
        out += " integrity " + std::to_string(static_cast<int>(i.document)) + " '" + i.key + "'";
        for (IntegrityProblem p : i.problems) {
            out += std::string(" ") + integrity_code(p);
        }
        for (const auto& field : i.key_mismatches) {
            out += " field " + field;
        }
        out += i.certificate_unreadable ? " unreadable" : "";
        out += i.certificate_expired ? " expired" : "";
        out += i.certificate_other_company ? " other-company" : "";
        return out;
    };
    // Inputs beyond the table: a processing instruction, an empty CDATA section, a series of 5000
    // digits, a file cut short and tags closed in the wrong order.
    std::vector<std::pair<std::string, std::string>> files = {
        {"pi.xml", "<?pi x?>" + note(n("7"))},
        {"cdata.xml", note(n("8")).substr(0, 60) + "<![CDATA[]]>" + note(n("8")).substr(60)},
        {"long.xml", "<NFe><infNFe><ide><serie>" + std::string(5000, '1') +
                         "</serie><nNF>1</nNF></ide></infNFe></NFe>"},
        {"cut.xml", note(n("4")).substr(0, 200)},
        {"crossed.xml", "<NFe><infNFe></NFe></infNFe>"},
    };
    for (const auto& c : cases()) {
        // Adds the files of the table one by one. Here they are read alone, so their folders and
        // the findings of their tree play no part.
        files.insert(files.end(), c.files.begin(), c.files.end());
    }
    TempDir dir;
    int taken = 0;
    int intact = 0;
    for (const auto& [path, content] : files) {
        SCOPED_TRACE(path);
        // The same name is used again for each file, overwriting the last one. Paths that differ
        // only in case cannot clash here, and the trace above tells which entry failed.
        write_file(dir / "f.xml", content);
        // The libxml2 reading is the standard and the plain one must match it.
        const std::string reference = read(dir / "f.xml", XmlReading::libxml2_only);
        EXPECT_EQ(read(dir / "f.xml", XmlReading::plain_first), reference);
        taken += reference.find("'") != std::string::npos ? 1 : 0;
        // Signed documents without a problem: the whole check ran and agreed.
        const auto at = reference.find(" integrity ");
        // (a signed kind, and nothing after the key)
        intact += at != std::string::npos && reference[at + 11] != '0' && reference.back() == '\''
                      ? 1
                      : 0;
    }
    EXPECT_GT(taken, 20);   // the table's files hold values, not only failures
    EXPECT_GT(intact, 20);  // and many are signed documents found intact
}

// The audit reads note files as the totals do: a pipe named like a note
// never holds it up, a byte-order mark that contradicts the declared
// encoding, an entity from outside the file, an entity declared nowhere and
// nesting beyond any note's fail the file with the scanner's words, in both
// readings.
TEST(Audit, HostileFilesFailAsTheyFailTheTotals) {
    TempDir dir;
    // Where a pipe cannot be made, its case is noted as not run and skipped below, because there
    // would be no file to read.
    const bool fifo = testing::make_fifo(dir / "pipe.xml");
    if (!fifo) {
        testing::note_case_not_run("pipe.xml", testing::kNoFifos);
    }
    // The content is a valid note number on purpose: if the external entity were loaded, 123 could
    // appear as nNF, and the check on the number at the end would catch it.
    write_file(dir / "secret.txt", "123");
    std::string deep;
    // The 300 elements are never closed, so the text is malformed too. The expected message is
    // about nesting, which means the depth must stop the reading before the end of the file does.
    for (int i = 0; i < 300; ++i) {
        deep += "<a>";
    }
    const std::vector<std::pair<std::string, std::string>> files = {
        {"bom.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + note(n("1"))},
        {"external.xml", "<!DOCTYPE NFe [<!ENTITY v SYSTEM \"" +
                             testing::file_uri(dir / "secret.txt") +
                             "\">]><NFe><infNFe><ide><nNF>&v;</nNF></ide></infNFe></NFe>"},
        {"undeclared.xml", "<NFe><infNFe><ide><nNF>&nada;</nNF></ide></infNFe></NFe>"},
        {"deep.xml", "<NFe>" + deep},
    };
    for (const auto& [name, content] : files) {
        write_file(dir / name, content);
    }
    // Parts of the messages, matched anywhere in the text, so a path or position around them does
    // not matter.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"pipe.xml", "não é um arquivo comum"},
        {"bom.xml", "declara a codificação windows-1252"},
        {"external.xml", "a entidade externa 'v' não é carregada"},
        {"undeclared.xml", "XML mal formado"},
        {"deep.xml", "elementos aninhados demais"},
    };
    for (const auto reading : {XmlReading::plain_first, XmlReading::libxml2_only}) {
        for (const auto& [name, words] : expected) {
            SCOPED_TRACE(name);
            if (!fifo && name == "pipe.xml") {
                continue;  // said above
            }
            // New facts for each read, so a number seen below could come from this file alone.
            FileFacts facts;
            // Stays empty when nothing is thrown, and the search below then fails, so a file that
            // is accepted by mistake is caught too.
            std::string failure;
            try {
                read_audit_facts(dir / name, facts, reading);
            } catch (const AuditReadError& e) {
                failure = e.what();
            }
            EXPECT_NE(failure.find(words), std::string::npos) << failure;
            // A failed read must not leave a number behind that a caller might count.
            EXPECT_FALSE(facts.note.number.has_value());
        }
    }
}

// The reader of a thread lives until the thread ends; a file that declares an
// entity must not leave libxml2's document behind in it, whichever file that
// thread read last (the sanitizer build's leak checker is the judge).
TEST(Audit, ReaderKeepsNothingOfAFileThatDeclaresEntities) {
    TempDir dir;
    write_file(dir / "entity.xml",
               "<!DOCTYPE NFe [<!ENTITY x \"9\">]><NFe><infNFe><ide><nNF>1</nNF>"
               "</ide></infNFe></NFe>");
    bool threw = false;
    // Reads on a thread of its own because the reader's cleanup happens when that thread ends. The
    // exception is caught inside, since one leaving a std::thread would end the whole program.
    std::thread reader([&] {
        FileFacts facts;
        try {
            read_audit_facts(dir / "entity.xml", facts);
        } catch (const AuditReadError&) {
            threw = true;
        }
    });
    // After the join the thread has ended and its write to threw is visible here.
    reader.join();
    EXPECT_FALSE(threw);
}

TEST(Audit, FailureReasonsSayWhatIsWrong) {
    TempDir dir;
    write_file(dir / "huge.xml", note(n("1234567890")));
    write_file(dir / "letters.xml", note(n("12a")));
    write_file(dir / "nonumber.xml",
               "<NFe><infNFe><ide><mod>55</mod><serie>1</serie></ide></infNFe></NFe>");
    write_file(dir / "cut.xml", note(n("4")).substr(0, 200));
    write_file(dir / "long.xml", "<NFe><infNFe><ide><serie>" + std::string(5000, '1') +
                                     "</serie><nNF>1</nNF></ide></infNFe></NFe>");
    write_file(dir / "badinut.xml", voiding_doc(kIssuerA, "55", "1", "9", "2"));
    const AuditResult r = audit_notes(dir.path());
    // Keyed by file name, so the checks do not depend on the order in which failures are listed.
    std::map<std::string, std::string> reasons;
    for (const auto& f : r.failed) {
        reasons[f.path.filename().string()] = f.error;
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"huge.xml", "mais de 9 dígitos: \"1234567890\""},
        {"letters.xml", "não é um número inteiro: \"12a\""},
        {"nonumber.xml", "sem número (nNF)"},
        {"cut.xml", "XML mal formado"},
        {"long.xml", "mais de 4096 caracteres"},
        {"badinut.xml", "inicial maior que o final (9 a 2)"},
    };
    // Exactly the six files must fail. An unexpected name in place of one of them shows below, as
    // looking up the absent one gives an empty reason.
    ASSERT_EQ(reasons.size(), expected.size());
    for (const auto& [file, text] : expected) {
        EXPECT_NE(reasons[file].find(text), std::string::npos) << file << ": " << reasons[file];
    }
    // Not one of the files gives a usable number, so no sequence may appear, not even for
    // huge.xml, whose text is otherwise a whole note.
    EXPECT_TRUE(r.sequences.empty());
    // Files that failed still count as read.
    EXPECT_EQ(r.files_read, 6);
}

// Files are read on several threads; the findings, their order and the log
// must be those of one thread.
TEST(Audit, ParallelReadGivesTheSingleThreadResultAndLog) {
    TempDir dir;
    for (int i = 1; i <= 160; ++i) {
        // Spreads the files over s0, s1 and s2, with every tenth in a Canceladas folder although
        // no event cancels it, so separated notes turn up among the findings.
        const std::string folder = "s" + std::to_string(i % 3) + (i % 10 == 0 ? "/Canceladas" : "");
        // Numbers are twice the index, which leaves the odd ones as gaps. Files 70 and 140 both
        // get number 5 with the same variant, so they are copies of one note in two folders.
        const std::string number = std::to_string(i % 70 == 0 ? 5 : i * 2);  // gaps and repeats
        std::string body = note(n(number, [&](NoteFields& s) { s.variant = i % 70 == 0 ? 1 : 0; }));
        if (i % 23 == 0) {
            // Multiples of 23 give six cut files and multiples of 31 give five with "12a" as
            // number. No index is both, so 11 files fail in all.
            body = body.substr(0, 150);  // broken, in the middle of the order
        } else if (i % 31 == 0) {
            body = note(n("12a"));
        }
        write_file(dir / folder / ("n" + std::to_string(i) + ".xml"), body);
    }
    // Number 20 is already in s1/Canceladas/n10.xml, so this is a copy in another folder. It
    // brings the total to 161 files.
    write_file(dir / "s1/dup.xml", note(n("20")));
    // Returns what must not depend on the thread count: findings, reasons of failure, text written
    // to standard output, progress values and the number of files read.
    auto run = [&](unsigned threads) {
        std::vector<double> reports;
        ::testing::internal::CaptureStdout();
        // Progress values are kept in order of arrival, so the comparison covers their sequence
        // and not just the last one.
        const AuditResult r =
            audit_notes(dir.path(), [&](double v) { reports.push_back(v); }, {threads, 2, {}});
        const std::string log = ::testing::internal::GetCapturedStdout();
        std::vector<std::string> failures;
        for (const auto& f : r.failed) {
            failures.push_back(rel(f.path, dir.path()) + ": " + f.error);
        }
        return std::make_tuple(summary(r, dir.path()), failures, log, reports, r.files_read);
    };
    const auto single = run(1);
    // Makes sure the reference has something to compare: without failures and findings, equal
    // results would prove little.
    EXPECT_GE(std::get<1>(single).size(), 10u);
    EXPECT_FALSE(std::get<0>(single).empty());
    // Each count is checked against the single-thread run, not against its neighbour, so a failure
    // names the count that differs.
    for (const unsigned threads : {2u, 4u, 8u}) {
        const auto many = run(threads);
        EXPECT_EQ(std::get<0>(many), std::get<0>(single)) << threads;
        EXPECT_EQ(std::get<1>(many), std::get<1>(single)) << threads;
        EXPECT_EQ(std::get<2>(many), std::get<2>(single)) << threads;
        EXPECT_EQ(std::get<3>(many), std::get<3>(single)) << threads;
        EXPECT_EQ(std::get<4>(many), 161);
    }
}

TEST(Audit, ReaderTakesValuesByPositionOnly) {
    TempDir dir;
    // A second infNFe-like block elsewhere, prefixes, white space around
    // values and a long text outside the values read: none of it counts.
    const std::string doc =
        "<?xml version=\"1.0\"?><n:nfeProc xmlns:n=\"http://www.portalfiscal.inf.br/nfe\">"
        "<n:NFe><n:infNFe Id=\"NFe" +
        note_key(kIssuerA, "55", "3", "42") +
        "\"><n:ide><n:mod> 55 </n:mod><n:serie>\n3\n</n:serie><n:nNF>42</n:nNF>"
        "<n:tpAmb>1</n:tpAmb><n:NFref><n:refNFe><n:nNF>99</n:nNF></n:refNFe></n:NFref></n:ide>"
        "<n:emit><n:CNPJ>" +
        std::string(kIssuerA) + "</n:CNPJ></n:emit><n:infAdic><n:infCpl>" +
        std::string(100000, 'x') +
        "</n:infCpl></n:infAdic></n:infNFe></n:NFe>"
        "<n:protNFe><n:infProt><n:cStat>100</n:cStat></n:infProt></n:protNFe></n:nfeProc>";
    write_file(dir / "a.xml", doc);
    FileFacts f;
    read_audit_facts(dir / "a.xml", f);
    EXPECT_EQ(f.kind, DocumentKind::note);
    EXPECT_EQ(f.note.model, "55");
    // The series stands between line breaks and the model between spaces in the file; both must
    // come back trimmed.
    EXPECT_EQ(f.note.serie, "3");
    // The 99 inside refNFe is also an nNF, but at another depth, so it must not replace 42.
    EXPECT_EQ(f.note.number, "42");
    EXPECT_EQ(f.note.issuer, kIssuerA);
    EXPECT_EQ(f.note.id_key, note_key(kIssuerA, "55", "3", "42"));
    EXPECT_EQ(f.note.protocol_status, "100");
    // This protocol has a status but no chNFe, and the key of the Id must not be passed off as the
    // protocol's.
    EXPECT_FALSE(f.note.protocol_key.has_value());
    EXPECT_TRUE(f.cancelled_keys.empty());

    // A malformed Id gives no key from it.
    write_file(dir / "b.xml", "<NFe><infNFe Id=\"NFe123\"><ide><nNF>1</nNF></ide></infNFe></NFe>");
    // Reads into the same facts on purpose: the key left by the first file must be gone, or the
    // last check would find it.
    read_audit_facts(dir / "b.xml", f);
    EXPECT_EQ(f.kind, DocumentKind::note);
    EXPECT_FALSE(f.note.id_key.has_value());
}

TEST(Audit, UnreadableSubfolderIsListedAndTheRestAudited) {
    testing::PermissionGuard guard;
    // The test needs a folder that really refuses to be listed; where permissions do not have that
    // effect it is skipped.
    if (!guard.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    TempDir dir;
    write_file(dir / "1.xml", note(n("1")));
    write_file(dir / "locked/2.xml", note(n("2")));
    fs::permissions(dir / "locked", fs::perms::none);
    const AuditResult r = audit_notes(dir.path());
    // Access is given back before the checks, so the temporary folder can be removed even when one
    // of them fails.
    fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // The locked folder is reported itself and note 2 inside it is not mentioned, while note 1
    // beside it is still audited.
    EXPECT_EQ(summary(r, dir.path()),
              (std::vector<std::string>{"seq 11/55/1 1..1 notes=1", "failed locked"}));
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_NE(r.failed[0].error.find("não foi possível listar a pasta"), std::string::npos);
}

TEST(Audit, MissingFolderThrowsAndWorkerPostsError) {
    TempDir dir;
    // Called directly, a folder that does not exist throws; the worker below turns the same
    // failure into a message, as its caller has only the queue.
    EXPECT_THROW(audit_notes(dir / "missing"), Failure);
    auto queue = std::make_shared<MessageQueue>();
    audit_xml_worker(dir / "missing", queue);
    // The worker runs on this thread, so its message is already in the queue when it returns and
    // nothing has to be waited for.
    auto m = queue->try_pop();
    ASSERT_TRUE(m);
    // Asserted, not just expected, because std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<ErrorMessage>(*m));
    EXPECT_NE(std::get<ErrorMessage>(*m).message.find("Erro ao auditar os XMLs: "),
              std::string::npos);

    write_file(dir / "1.xml", note(n("1")));
    audit_xml_worker(dir.path(), queue);
    std::optional<WorkerMessage> last;
    // Other messages may come first, so the queue is emptied and the last one kept: a finished
    // audit must end with CompleteMessage.
    while (auto next = queue->try_pop()) {
        last = std::move(next);
    }
    ASSERT_TRUE(last);
    ASSERT_TRUE(std::holds_alternative<CompleteMessage>(*last));
    // Unpacks the result from the message; the one note in the folder must give one sequence.
    const auto result = audit_result_of(std::get<CompleteMessage>(*last));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->sequences.size(), 1u);
}

}  // namespace
}  // namespace conferexml
