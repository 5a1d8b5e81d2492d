/*
 * Checks what an audit reports, first through the command line and then by calling the report
 * functions on hand-made results. The AuditCli tests write notes, events and a voiding into a
 * temporary folder, run `auditar` on it and compare the exit status, JSON, text and CSV with
 * values worked out from that tree. The AuditReport tests skip the command and fill AuditResult or
 * IntegrityResult themselves, to reach single wordings and failures. Many expectations are exact
 * texts, so a change in wording, in key order or in the order of findings has to be made here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "audit/audit_report.hpp"
#include "audit/integrity_report.hpp"
#include "audit_fixtures.hpp"
#include "integrity_tree.hpp"
#include "notes/issuer_text.hpp"
#include "support/system_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "sys/failure.hpp"

namespace conferexml {
namespace {

using namespace audit_testing;
using testing::cli_path;
using testing::list_files;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

// A file that fails, named with the CSV's separator and a quote. Windows takes
// no quote in a name: there it keeps only the separator.
constexpr const char* kBadFile = kWindowsFileNames ? "nfe/bad;x.xml" : "nfe/bad;\"x.xml";
// Its path in the CSV, inside quotes: each quote doubled.
constexpr const char* kBadFileInCsv = kWindowsFileNames ? "nfe/bad;x.xml" : "nfe/bad;\"\"x.xml";

// A note with all fields but the number at their defaults. Notes built this way share issuer,
// model and series, so they fall into one sequence and their numbers alone decide its gaps.
NoteFields n(const std::string& number) {
    NoteFields s;
    s.number = number;
    return s;
}

// One finding of every kind.
void write_mixed_tree(const TempDir& dir) {
    // Together with 20, 21 and 22 below, these numbers leave holes at 3-5, 7-8 and 10-19. The
    // voiding of 3-4 further down shrinks the first hole to 5. Two tests spell out these ranges,
    // so a number added here changes both.
    for (const char* number : {"1", "2", "6", "9"}) {
        write_file(dir / "nfe" / (std::string(number) + ".xml"), note_doc(n(number)));
    }
    // The same fields give the same key as nfe/9.xml, which makes this a duplicate file and not a
    // repeated number.
    write_file(dir / "nfe/copia/9.xml", note_doc(n("9")));
    // The variant changes the key and keeps the number, so 6 sits in two files with different
    // keys: a repeated number, not a duplicate file.
    NoteFields other_key = n("6");
    other_key.variant = 3;
    write_file(dir / "nfe/6b.xml", note_doc(other_key));
    write_file(dir / "inut.xml", voiding_doc(kIssuerA, "55", "1", "3", "4"));
    // The event names the key of note 2, which lies in nfe: a cancelled note outside a Canceladas
    // folder.
    write_file(dir / "ev.xml", event_doc(key_of(n("2"))));
    // The reverse case: the note is in Canceladas, but no event in the tree names its key.
    write_file(dir / "Canceladas/20.xml", note_doc(n("20")));
    NoteFields denied = n("21");
    denied.cstat = "110";
    write_file(dir / "nfe/21.xml", note_doc(denied));
    // Without a cstat the note has no authorization to show: the JSON gives null and the CSV "sem
    // protocolo". Being also the only note of environment 2, it is listed under two findings.
    NoteFields bare = n("22");
    bare.cstat.reset();
    bare.environment = "2";
    write_file(dir / "nfe/22.xml", note_doc(bare));
    // The root element is opened and never closed, so parsing fails. The file is listed as failed
    // and counts neither as a note nor among the documents checked for integrity.
    write_file(dir / kBadFile, "<NFe>");
    if (kWindowsFileNames) {
        testing::note_case_not_run("a quote in a file name, doubled in the CSV",
                                   "Windows takes no quote in a file name");
    }
}

TEST(AuditCli, JsonHasTheAgreedShape) {
    TempDir dir;
    write_mixed_tree(dir);
    // Exit status 1 means that the audit ran and found something; the report on standard output is
    // still complete.
    const auto r = run_command({cli_path(), "auditar", "--json", dir.path()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string root = dir.path().string();
    const std::string key9 = key_of(n("9"));
    using oj = nlohmann::ordered_json;
    auto path = [&](const std::string& rel) { return conferexml::testing::shown(dir / rel); };
    // Worked out from write_mixed_tree. "notes" counts distinct numbers: 1, 2, 6, 9, 20, 21 and 22
    // make 7, although 6 and 9 have two files each. "integrity_checked" counts documents: nine
    // note files, the voiding and the event make 11. The explicit oj::array calls matter: in plain
    // braces, a list of pairs that start with a text, such as 3 and 4 under "voided", would become
    // an object with "3" as a key.
    const oj expected = {
        {"schema", 1},
        {"sequences",
         oj::array(
             {{{"issuer", kIssuerA},
               {"model", "55"},
               {"serie", "1"},
               // Note numbers are texts, as in every JSON of the command line.
               {"first", "1"},
               {"last", "22"},
               {"notes", 7},
               {"gaps",
                oj::array({oj::array({"5", "5"}), oj::array({"7", "8"}), oj::array({"10", "19"})})},
               {"voided", oj::array({oj::array({"3", "4"})})},
               {"repeated_numbers", oj::array({"6"})},
               {"repeated_number_files",
                oj::array({{{"number", "6"},
                            {"paths", oj::array({path("nfe/6.xml"), path("nfe/6b.xml")})}}})}}})},
        {"cancelled_not_separated", oj::array({path("nfe/2.xml")})},
        {"separated_without_event", oj::array({path("Canceladas/20.xml")})},
        {"not_authorized", oj::array({{{"path", path("nfe/21.xml")}, {"cstat", "110"}},
                                      {{"path", path("nfe/22.xml")}, {"cstat", nullptr}}})},
        {"test_environment", oj::array({path("nfe/22.xml")})},
        {"duplicate_files",
         oj::array({{{"key", key9},
                     {"paths", oj::array({path("nfe/9.xml"), path("nfe/copia/9.xml")})}}})},
        {"failed", oj::array({{{"path", path(kBadFile)},
                               {"error",
                                "XML mal formado (linha 1): o documento termina antes de "
                                "fechar seus elementos (arquivo vazio ou cortado)"}}})},
        {"unreadable_folders", oj::array()},
        {"other_case_files", 0},
        // Every note, the voiding and the event are signed and intact.
        {"integrity", oj::array()},
        {"integrity_checked", 11},
        {"error", nullptr}};
    // The exact text: keys in this order, on one line.
    EXPECT_EQ(r.out, expected.dump() + "\n");
}

// The same tree as text and CSV, then the other two exit statuses: 0 for a folder without findings
// and 2 for a folder that does not exist.
TEST(AuditCli, TextCsvAndExitStatuses) {
    TempDir dir;
    write_mixed_tree(dir);
    const fs::path csv = dir / "out/auditoria.csv";
    // The CSV writer does not create folders: into a missing one it fails, as
    // CsvNeverLeavesHalfAFile checks.
    fs::create_directories(csv.parent_path());
    // Asking for a CSV does not replace the text report; one run gives both.
    const auto text = run_command({cli_path(), "auditar", dir.path(), "--csv", csv});
    EXPECT_EQ(text.exit_code, 1) << text.err;
    // A gap of a single number is written as that number, 5, and a longer one as its two ends,
    // 7-8. The voided 3-4 has its own place and is not among the gaps.
    EXPECT_NE(text.out.find("Emitente: " + std::string(kIssuerA) +
                            "; Modelo: 55; Série: 1; Primeira: 1; Última: 22; Notas: 7; "
                            "Quebras: 5, 7-8, 10-19; Inutilizadas: 3-4\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Arquivos duplicados: 1\n  Chave " + key_of(n("9")) + "\n    " +
                            conferexml::testing::shown(dir / "nfe/9.xml") + "\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("Ambiente de homologação (tpAmb 2): 1\n"), std::string::npos);

    // The CSV the command wrote is the one the window would write.
    const std::string content = read_file(csv);
    // The file opens with the UTF-8 byte order mark, by which spreadsheets recognize the encoding
    // of the accented headings.
    ASSERT_GE(content.size(), 3u);
    EXPECT_EQ(content.substr(0, 3), "\xEF\xBB\xBF");
    // CNPJs punctuated, so that a spreadsheet keeps them as text.
    EXPECT_NE(content.find("Quebra de numeração;11.111.111/0001-11;55;1;10-19;10 número(s) "
                           "sem nota\r\n"),
              std::string::npos);
    EXPECT_NE(content.find("Não autorizada;11.111.111/0001-11;55;1;" +
                           conferexml::testing::shown(dir / "nfe/22.xml") + ";sem protocolo\r\n"),
              std::string::npos);
    // A repeated number: one row per file, each naming it.
    for (const char* file : {"nfe/6.xml", "nfe/6b.xml"}) {
        EXPECT_NE(content.find("Número repetido;11.111.111/0001-11;55;1;6;em arquivos com chaves "
                               "diferentes: " +
                               conferexml::testing::shown(dir / file) + "\r\n"),
                  std::string::npos)
            << file;
    }
    EXPECT_NE(text.out.find("    6: " + conferexml::testing::shown(dir / "nfe/6b.xml") + "\n"),
              std::string::npos)
        << text.out;
    // A path with the separator and a quote is quoted, the quote doubled.
    EXPECT_NE(content.find("Arquivo com erro;;;;\"" + testing::shown(dir / kBadFileInCsv) + "\";"),
              std::string::npos);
    // The output folder holds the CSV alone: no temporary file stays beside it after a successful
    // write.
    EXPECT_EQ(list_files(csv.parent_path()), std::vector<std::string>{"auditoria.csv"});

    TempDir clean;
    // Two consecutive numbers, authorized and in one folder, leave nothing to report.
    write_file(clean / "1.xml", note_doc(n("1")));
    write_file(clean / "2.xml", note_doc(n("2")));
    const auto ok = run_command({cli_path(), "auditar", clean.path()});
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    // A section without findings is still printed, with a count of 0 and "Nenhum", so the reader
    // sees that it was looked at.
    EXPECT_NE(ok.out.find("Canceladas fora de uma pasta Canceladas: 0\n  Nenhum\n"),
              std::string::npos);

    const auto missing = run_command({cli_path(), "auditar", dir / "missing"});
    // A folder that cannot be audited has a status of its own, and standard output stays empty so
    // that a script cannot mistake an error for a report.
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_TRUE(missing.out.empty());

    const auto help = run_command({cli_path(), "--help"});
    EXPECT_NE(help.out.find("auditar"), std::string::npos);
}

// Intact, edited, unsigned and badly certified documents: the JSON lists
// exactly the ones with a problem, the text and the CSV say why in words.
TEST(AuditCli, IntegrityInJsonTextAndCsv) {
    TempDir dir;
    write_integrity_tree(dir);
    auto path = [&](const std::string& rel) { return (dir / rel).string(); };
    const auto json = run_command({cli_path(), "auditar", "--json", dir.path()});
    EXPECT_EQ(json.exit_code, 1) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    using j = nlohmann::json;
    // The array is compared in order, and the findings come sorted by path. Within one document
    // the order of the problems counts as well: the unreadable certificate comes before the
    // signature.
    const j expected = j::array({
        {{"path", path("alterada.xml")}, {"key", key_of(numbered("2"))}, {"problems", {"digest"}}},
        {{"path", path("certificado.xml")},
         {"key", key_of(numbered("4"))},
         {"problems", {"certificate", "signature"}}},
        {{"path", path("evento-alterado.xml")},
         {"key", integrity_tree_event_id()},
         {"problems", {"digest"}}},
        {{"path", path("sem-assinatura.xml")},
         {"key", key_of(numbered("3"))},
         {"problems", {"unsigned"}}},
    });
    EXPECT_EQ(parsed["integrity"], expected);
    // The four documents above and two intact ones, which are counted but not listed.
    EXPECT_EQ(parsed["integrity_checked"], 6);
    // Nothing else is wrong with the tree: integrity alone makes the exit 1.
    EXPECT_EQ(parsed["sequences"].size(), 1u);
    // Notes 2, 3 and 4 are the edited, the unsigned and the badly certified one. A failed
    // integrity check does not take a note out of its sequence: if the unsigned 3 alone were
    // dropped, a gap would show here.
    EXPECT_TRUE(parsed["sequences"][0]["gaps"].empty());
    EXPECT_TRUE(parsed["failed"].empty());

    const fs::path csv = dir / "out/auditoria.csv";
    fs::create_directories(csv.parent_path());
    const auto text = run_command({cli_path(), "auditar", dir.path(), "--csv", csv});
    EXPECT_EQ(text.exit_code, 1) << text.err;
    // Two reasons for one file share a line, joined by "; ". A note is named by its key and an
    // event by its Id.
    const std::string section =
        "Integridade das notas: 6 arquivos verificados, 2 íntegros, 4 com problemas\n"
        "  " +
        path("alterada.xml") + " (chave " + key_of(numbered("2")) +
        "): XML alterado depois de assinado\n"
        "  " +
        path("certificado.xml") + " (chave " + key_of(numbered("4")) +
        "): certificado ilegível; assinatura inválida\n"
        "  " +
        path("evento-alterado.xml") + " (Id " + integrity_tree_event_id() +
        "): XML alterado depois de assinado\n"
        "  " +
        path("sem-assinatura.xml") + " (chave " + key_of(numbered("3")) +
        "): nota sem assinatura\n";
    // The sizes are unsigned: with an output shorter than the section, the subtraction below would
    // wrap around and substr would throw. The assertion stops the test first and prints the
    // output. The comparison also fixes this section as the last one of the report.
    ASSERT_GE(text.out.size(), section.size()) << text.out;
    EXPECT_EQ(text.out.substr(text.out.size() - section.size()), section);

    // The CSV punctuates CNPJs so that spreadsheets keep them as text.
    const std::string issuer = punctuated_issuer(kIssuerA);
    // The whole file, so any row of another kind would fail the test. The event fills no issuer,
    // model or series, which leaves those three cells empty. The row with two reasons has its last
    // cell in quotes, because the "; " between them contains the CSV's separator.
    EXPECT_EQ(read_file(csv),
              "\xEF\xBB\xBFTipo;Emitente;Modelo;Série;Números ou arquivo;Detalhe\r\n"
              "Integridade;" +
                  issuer + ";55;1;" + path("alterada.xml") + ";chave " + key_of(numbered("2")) +
                  ": XML alterado depois de assinado\r\n"
                  "Integridade;" +
                  issuer + ";55;1;" + path("certificado.xml") + ";\"chave " +
                  key_of(numbered("4")) +
                  ": certificado ilegível; assinatura inválida\"\r\n"
                  "Integridade;;;;" +
                  path("evento-alterado.xml") + ";Id " + integrity_tree_event_id() +
                  ": XML alterado depois de assinado\r\n"
                  "Integridade;" +
                  issuer + ";55;1;" + path("sem-assinatura.xml") + ";chave " +
                  key_of(numbered("3")) + ": nota sem assinatura\r\n");

    // With every document intact the section says so, and nothing is found.
    TempDir clean;
    write_file(clean / "1.xml", note_doc(numbered("1")));
    write_file(clean / "ev.xml", event_doc(integrity_tree_event_key()));
    const auto ok = run_command({cli_path(), "auditar", clean.path()});
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    const std::string intact =
        "Integridade das notas: 2 arquivos verificados, 2 íntegros, 0 com problemas\n  Nenhum\n";
    ASSERT_GE(ok.out.size(), intact.size());
    EXPECT_EQ(ok.out.substr(ok.out.size() - intact.size()), intact);

    // The help says what is not checked.
    const auto help = run_command({cli_path(), "auditar", "--help"});
    EXPECT_NE(help.out.find("a cadeia do certificado até as raízes da ICP-Brasil e a revogação "
                            "não são verificadas"),
              std::string::npos)
        << help.out;
}

// Each problem in the user's words; a certificate says each thing wrong.
TEST(AuditReport, IntegrityReasonsInPortuguese) {
    using P = IntegrityProblem;
    // One row of the table: what goes into an IntegrityResult and the texts that must come out, in
    // order. The fields go with key_fields and the three flags with certificate.
    struct Case {
        SignedDocument document;
        std::vector<P> problems;
        std::vector<std::string> fields;
        bool unreadable, expired, other_company;
        std::vector<std::string> expected;
    };
    const SignedDocument note = SignedDocument::note;
    // One problem usually gives one text, but a certificate gives one for each flag set: expired
    // and of another company come out as two texts from a single problem. Mismatched fields do the
    // reverse and share one text, as in "(serie, nNF)". Only the unsigned wording is tried for all
    // three kinds of document, since it names the kind.
    const Case cases[] = {
        {note, {P::digest}, {}, false, false, false, {"XML alterado depois de assinado"}},
        {note, {P::signature}, {}, false, false, false, {"assinatura inválida"}},
        {note,
         {P::protocol},
         {},
         false,
         false,
         false,
         {"protocolo de autorização de outra versão do XML"}},
        {note,
         {P::check_digit},
         {},
         false,
         false,
         false,
         {"chave de acesso com dígito verificador errado"}},
        {note,
         {P::key_fields},
         {"nNF"},
         false,
         false,
         false,
         {"chave de acesso não confere com o conteúdo (nNF)"}},
        {note,
         {P::key_fields},
         {"serie", "nNF"},
         false,
         false,
         false,
         {"chave de acesso não confere com o conteúdo (serie, nNF)"}},
        {note, {P::certificate}, {}, false, false, true, {"certificado de outro CNPJ"}},
        {note,
         {P::certificate},
         {},
         false,
         true,
         false,
         {"certificado fora da validade na emissão"}},
        {note,
         {P::certificate, P::signature},
         {},
         true,
         false,
         false,
         {"certificado ilegível", "assinatura inválida"}},
        {note,
         {P::certificate},
         {},
         false,
         true,
         true,
         {"certificado fora da validade na emissão", "certificado de outro CNPJ"}},
        {note, {P::unsigned_}, {}, false, false, false, {"nota sem assinatura"}},
        {SignedDocument::event, {P::unsigned_}, {}, false, false, false, {"evento sem assinatura"}},
        {SignedDocument::voiding,
         {P::unsigned_},
         {},
         false,
         false,
         false,
         {"inutilização sem assinatura"}},
    };
    for (const Case& c : cases) {
        IntegrityResult r;
        r.document = c.document;
        r.problems = c.problems;
        r.key_mismatches = c.fields;
        r.certificate_unreadable = c.unreadable;
        r.certificate_expired = c.expired;
        r.certificate_other_company = c.other_company;
        // The first expected text names the case when it fails, so every row needs at least one.
        EXPECT_EQ(integrity_problem_texts(r), c.expected) << c.expected[0];
    }
    // With no key set, the detail opens with "sem chave" in place of the key.
    IntegrityResult keyless;
    keyless.document = SignedDocument::note;
    keyless.problems = {P::check_digit};
    EXPECT_EQ(integrity_detail_text(keyless),
              "sem chave: chave de acesso com dígito verificador errado");
    // The intact count is the checked documents less the listed ones: 1 - 0 = 1 here and 1 - 1 = 0
    // after the push below. Singular and plural are chosen for each number on its own, and zero
    // takes the plural.
    AuditResult one;
    one.integrity_checked = 1;
    EXPECT_EQ(integrity_counts_text(one), "1 arquivo verificado, 1 íntegro, 0 com problemas");
    one.integrity.push_back({{}, keyless});
    EXPECT_EQ(integrity_counts_text(one), "1 arquivo verificado, 0 íntegros, 1 com problema");
}

TEST(AuditReport, CsvNeverLeavesHalfAFile) {
    TempDir dir;
    AuditResult r;
    // The path has its equals sign in the middle and the error starts with one, to show that only
    // a leading sign is treated as a formula.
    r.failed.push_back({"/x/=cmd.xml", "=HYPERLINK(\"http://x\")"});
    // Into a missing folder, and over a folder: a failure, and nothing left behind.
    EXPECT_THROW(write_audit_csv(r, dir / "missing/a.csv"), Failure);
    fs::create_directories(dir / "taken.csv");
    EXPECT_THROW(write_audit_csv(r, dir / "taken.csv"), Failure);
    // list_files leaves out folders, hence the separate check that taken.csv is still there.
    EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(dir / "taken.csv"));

    // Over an older file: replaced whole. A text that would start a formula
    // is kept as text.
    write_file(dir / "a.csv", std::string(10000, 'x'));
    write_audit_csv(r, dir / "a.csv");
    // The error text first gets an apostrophe in front, which keeps it from being a formula. It
    // also contains quotes, so each is doubled and the whole cell is quoted. The path needs
    // neither and is written as it is.
    EXPECT_EQ(read_file(dir / "a.csv"),
              "\xEF\xBB\xBFTipo;Emitente;Modelo;Série;Números ou arquivo;Detalhe\r\n"
              "Arquivo com erro;;;;/x/=cmd.xml;\"'=HYPERLINK(\"\"http://x\"\")\"\r\n");
}

TEST(AuditReport, RangesAndSections) {
    EXPECT_EQ(format_ranges({{101, 109}, {250, 250}}), "101-109, 250");
    EXPECT_EQ(format_ranges({}), "Nenhuma");
    AuditResult r;
    // Values go by position: issuer, model, series, first, last, notes, gaps, voided, repeated
    // numbers and the files of each repeated number. The last two lists run in parallel: 4 has two
    // paths and 5 has an empty list. The empty issuer and the absent series bring out their
    // placeholder texts.
    r.sequences.push_back(
        {"", "65", std::nullopt, 1, 9, 3, {{2, 8}}, {}, {4, 5}, {{"/a/4.xml", "/b/4.xml"}, {}}});
    const auto sections = audit_sections(r);
    ASSERT_EQ(sections.size(), 7u);
    EXPECT_EQ(sections[0].title, "Números repetidos com chaves diferentes");
    // The count is of repeated numbers, 4 and 5, while the items are one for each sequence that
    // has them.
    EXPECT_EQ(sections[0].count, 2);
    ASSERT_EQ(sections[0].items.size(), 1u);
    EXPECT_EQ(sections[0].items[0].text,
              "Emitente (sem emitente), modelo 65, série (sem série): 4, 5");
    // Each file of a repeated number under it; none recorded, none shown.
    EXPECT_EQ(sections[0].items[0].details,
              (std::vector<std::string>{"4: /a/4.xml", "4: /b/4.xml"}));
    // The gap 2-8 adds to none of these sections; it shows only in the cells of its sequence,
    // checked below.
    for (size_t i = 1; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].count, 0);
        EXPECT_TRUE(sections[i].items.empty());
    }
    EXPECT_EQ(audit_sequence_cells(r.sequences[0]),
              (std::vector<std::string>{"(sem emitente)", "65", "(sem série)", "1", "9", "3", "2-8",
                                        "Nenhuma"}));
}

}  // namespace
}  // namespace conferexml
