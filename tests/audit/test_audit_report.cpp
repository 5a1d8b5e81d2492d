#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "audit/audit_report.hpp"
#include "audit_fixtures.hpp"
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
namespace fs = std::filesystem;

NoteFields n(const std::string& number) {
    NoteFields s;
    s.number = number;
    return s;
}

// One finding of every kind.
void write_mixed_tree(const TempDir& dir) {
    for (const char* number : {"1", "2", "6", "9"}) {
        write_file(dir / "nfe" / (std::string(number) + ".xml"), note_doc(n(number)));
    }
    write_file(dir / "nfe/copia/9.xml", note_doc(n("9")));
    NoteFields other_key = n("6");
    other_key.variant = 3;
    write_file(dir / "nfe/6b.xml", note_doc(other_key));
    write_file(dir / "inut.xml", voiding_doc(kIssuerA, "55", "1", "3", "4"));
    write_file(dir / "ev.xml", event_doc(key_of(n("2"))));
    write_file(dir / "Canceladas/20.xml", note_doc(n("20")));
    NoteFields denied = n("21");
    denied.cstat = "110";
    write_file(dir / "nfe/21.xml", note_doc(denied));
    NoteFields bare = n("22");
    bare.cstat.reset();
    bare.environment = "2";
    write_file(dir / "nfe/22.xml", note_doc(bare));
    write_file(dir / "nfe/bad;\"x.xml", "<NFe>");
}

TEST(AuditCli, JsonHasTheAgreedShape) {
    TempDir dir;
    write_mixed_tree(dir);
    const auto r = run_command({cli_path(), "auditar", "--json", dir.path()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string root = dir.path().string();
    const std::string key9 = key_of(n("9"));
    using oj = nlohmann::ordered_json;
    auto path = [&](const std::string& rel) { return root + "/" + rel; };
    const oj expected = {
        {"sequences",
         oj::array(
             {{{"issuer", kIssuerA},
               {"model", "55"},
               {"serie", "1"},
               {"first", 1},
               {"last", 22},
               {"notes", 7},
               {"gaps", oj::array({oj::array({5, 5}), oj::array({7, 8}), oj::array({10, 19})})},
               {"voided", oj::array({oj::array({3, 4})})},
               {"repeated_numbers", oj::array({6})}}})},
        {"cancelled_not_separated", oj::array({path("nfe/2.xml")})},
        {"separated_without_event", oj::array({path("Canceladas/20.xml")})},
        {"not_authorized", oj::array({{{"path", path("nfe/21.xml")}, {"cstat", "110"}},
                                      {{"path", path("nfe/22.xml")}, {"cstat", nullptr}}})},
        {"test_environment", oj::array({path("nfe/22.xml")})},
        {"duplicate_files",
         oj::array({{{"key", key9},
                     {"paths", oj::array({path("nfe/9.xml"), path("nfe/copia/9.xml")})}}})},
        {"failed", oj::array({{{"path", path("nfe/bad;\"x.xml")},
                               {"error",
                                "XML mal formado (linha 1): o documento termina antes de "
                                "fechar seus elementos (arquivo vazio ou cortado)"}}})},
        {"unreadable_folders", oj::array()},
        {"other_case_files", 0}};
    // The exact text: keys in this order, on one line.
    EXPECT_EQ(r.out, expected.dump() + "\n");
}

TEST(AuditCli, TextCsvAndExitStatuses) {
    TempDir dir;
    write_mixed_tree(dir);
    const fs::path csv = dir / "out/auditoria.csv";
    fs::create_directories(csv.parent_path());
    const auto text = run_command({cli_path(), "auditar", dir.path(), "--csv", csv});
    EXPECT_EQ(text.exit_code, 1) << text.err;
    EXPECT_NE(text.out.find("Emitente: " + std::string(kIssuerA) +
                            "; Modelo: 55; Série: 1; Primeira: 1; Última: 22; Notas: 7; "
                            "Quebras: 5, 7-8, 10-19; Inutilizadas: 3-4\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Arquivos duplicados: 1\n  Chave " + key_of(n("9")) + "\n    " +
                            (dir / "nfe/9.xml").string() + "\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("Ambiente de homologação (tpAmb 2): 1\n"), std::string::npos);

    // The CSV the command wrote is the one the window would write.
    const std::string content = read_file(csv);
    ASSERT_GE(content.size(), 3u);
    EXPECT_EQ(content.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(content.find("Quebra de numeração;" + std::string(kIssuerA) +
                           ";55;1;10-19;10 número(s) sem nota\r\n"),
              std::string::npos);
    EXPECT_NE(content.find("Não autorizada;" + std::string(kIssuerA) + ";55;1;" +
                           (dir / "nfe/22.xml").string() + ";sem protocolo\r\n"),
              std::string::npos);
    // A path with the separator and a quote is quoted, the quote doubled.
    EXPECT_NE(content.find("Arquivo com erro;;;;\"" + (dir / "nfe/bad;\"\"x.xml").string() + "\";"),
              std::string::npos);
    EXPECT_EQ(list_files(csv.parent_path()), std::vector<std::string>{"auditoria.csv"});

    TempDir clean;
    write_file(clean / "1.xml", note_doc(n("1")));
    write_file(clean / "2.xml", note_doc(n("2")));
    const auto ok = run_command({cli_path(), "auditar", clean.path()});
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    EXPECT_NE(ok.out.find("Canceladas fora de uma pasta Canceladas: 0\n  Nenhum\n"),
              std::string::npos);

    const auto missing = run_command({cli_path(), "auditar", dir / "missing"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_TRUE(missing.out.empty());

    const auto help = run_command({cli_path(), "--help"});
    EXPECT_NE(help.out.find("auditar"), std::string::npos);
}

TEST(AuditReport, CsvNeverLeavesHalfAFile) {
    TempDir dir;
    AuditResult r;
    r.failed.push_back({"/x/=cmd.xml", "=HYPERLINK(\"http://x\")"});
    // Into a missing folder, and over a folder: a failure, and nothing left behind.
    EXPECT_THROW(write_audit_csv(r, dir / "missing/a.csv"), Failure);
    fs::create_directories(dir / "taken.csv");
    EXPECT_THROW(write_audit_csv(r, dir / "taken.csv"), Failure);
    EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(dir / "taken.csv"));

    // Over an older file: replaced whole. A text that would start a formula
    // is kept as text.
    write_file(dir / "a.csv", std::string(10000, 'x'));
    write_audit_csv(r, dir / "a.csv");
    EXPECT_EQ(read_file(dir / "a.csv"),
              "\xEF\xBB\xBFTipo;Emitente;Modelo;Série;Números ou arquivo;Detalhe\r\n"
              "Arquivo com erro;;;;/x/=cmd.xml;\"'=HYPERLINK(\"\"http://x\"\")\"\r\n");
}

TEST(AuditReport, RangesAndSections) {
    EXPECT_EQ(format_ranges({{101, 109}, {250, 250}}), "101-109, 250");
    EXPECT_EQ(format_ranges({}), "Nenhuma");
    AuditResult r;
    r.sequences.push_back({"", "65", std::nullopt, 1, 9, 3, {{2, 8}}, {}, {4, 5}});
    const auto sections = audit_sections(r);
    ASSERT_EQ(sections.size(), 7u);
    EXPECT_EQ(sections[0].title, "Números repetidos com chaves diferentes");
    EXPECT_EQ(sections[0].count, 2);
    ASSERT_EQ(sections[0].items.size(), 1u);
    EXPECT_EQ(sections[0].items[0].text,
              "Emitente (sem emitente), modelo 65, série (sem série): 4, 5");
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
