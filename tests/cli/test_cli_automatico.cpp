/*
 * Runs automatico on temporary trees and checks the files left on disk as well as the output. The
 * tests cover a ZIP and a spreadsheet that agree, a damaged ZIP beside a good one, and a root
 * without an NFC-e folder. The command changes the tree it is given, so where a test runs it twice
 * the second run starts from what the first left behind.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_tree.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml {
namespace {

using testing::cli_path;
using testing::note_xml;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

TEST(CliAutomatico, FromArchivesAndSpreadsheetsToTheWrittenArchive) {
    TempDir root;
    // The cancelled pair 3/3-Can leaves the folder before the comparison.
    testing::write_zip(root / "Loja - NFCe - Serie 1.zip",
                       {{"1.xml", note_xml("1", "1", "1")},
                        {"2.xml", note_xml("1", "2", "1")},
                        {"3.xml", note_xml("1", "3", "1")},
                        {"3-Can.xml", note_xml("1", "3", "1")}});
    // Lists 1 and 2 but not 3, so the status OK below depends on note 3 having been moved to
    // Canceladas before the comparison.
    testing::write_numbers_sheet(root / "Serie 1.xlsx", {"1", "2"});

    // A single folder is passed: the ZIP files and the spreadsheets are both looked for in it.
    const auto r = run_command({cli_path(), "automatico", "--json", root.path()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["preprocessing"]["folders"],
              nlohmann::json::array({(root / "Loja - NFCe - Serie 1").string()}));
    EXPECT_TRUE(j["preprocessing"]["error"].is_null());
    // Guards the [0] accesses below.
    ASSERT_EQ(j["folders"].size(), 1u);
    EXPECT_EQ(j["folders"][0]["name"], "Loja - NFCe - Serie 1");
    EXPECT_EQ(j["folders"][0]["status"], "OK");
    // The archive takes the name of the root folder, which is a temporary one here, so the
    // expected name is computed and not written out.
    const fs::path archive =
        root / "Comparacoes_Compactadas" / (root.path().filename().string() + ".zip");
    EXPECT_EQ(j["archive"], archive.string());
    EXPECT_TRUE(fs::exists(archive));
    // The ZIP is gone after its extraction, and its folder of the same name stays in its place.
    EXPECT_FALSE(fs::exists(root / "Loja - NFCe - Serie 1.zip"));
    EXPECT_TRUE(fs::exists(root / "Loja - NFCe - Serie 1/Canceladas/3-Can.xml"));
    // unzip -Z1 prints one entry name per line. The checks search for a part of the text, so they
    // do not fix what may stand before the names.
    const auto listing = run_command({"unzip", "-Z1", archive.string()});
    EXPECT_NE(listing.out.find("Serie 1.xlsx"), std::string::npos);
    EXPECT_NE(listing.out.find("Loja - NFCe - Serie 1/Canceladas/3.xml"), std::string::npos);
}

// A damaged archive among good ones: reported in text and JSON, its folder
// fails in the batch, no archive is written, exit 1; nothing of the user's
// is lost.
TEST(CliAutomatico, ArchiveThatCannotBeExtractedFailsTheRun) {
    TempDir root;
    testing::write_zip(root / "Loja - NFCe - Serie 1.zip", {{"1.xml", note_xml("1", "1", "1")}});
    testing::write_numbers_sheet(root / "Serie 1.xlsx", {"1"});
    // Plain text under a .zip name: the file exists and is readable, but opening it as an archive
    // fails.
    write_file(root / "Loja - NFCe - Serie 2.zip", "isto não é um zip");
    const std::string damaged = (root / "Loja - NFCe - Serie 2.zip").string();
    const std::string reason =
        "não foi possível abrir o arquivo compactado: não é um arquivo ZIP válido";

    const auto j_run = run_command({cli_path(), "automatico", "--json", root.path()});
    EXPECT_EQ(j_run.exit_code, 1) << j_run.out << j_run.err;
    const auto j = nlohmann::json::parse(j_run.out);
    // The outer braces make the one element of the array, the inner ones the key and value pairs
    // of its object.
    EXPECT_EQ(j["extraction_failures"],
              nlohmann::json::array({{{"path", damaged}, {"error", reason}}}));
    EXPECT_TRUE(j["archive"].is_null());
    // The exit status is 1 and not 2: a ZIP that fails counts against its own folder and is not an
    // error of the whole run.
    EXPECT_TRUE(j["error"].is_null());
    std::map<std::string, std::string> statuses;
    for (const auto& f : j["folders"]) {
        // Status and tag are joined with '|' so that one map comparison checks both, and also that
        // no folder is missing or extra.
        statuses[f["name"]] = f["status"].get<std::string>() + "|" + f["tag"].get<std::string>();
    }
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{
                            {"Loja - NFCe - Serie 1", "OK|success"},
                            {"Loja - NFCe - Serie 2",
                             "Arquivo compactado não pôde ser extraído: " + reason + "|error"}}));
    EXPECT_FALSE(fs::exists(root / "Comparacoes_Compactadas"));
    // Unlike a ZIP that was extracted, the damaged one stays, which is also why the second run
    // meets it again.
    EXPECT_TRUE(fs::exists(damaged));

    // The same in text, on a second run (the good archive is a folder now).
    const auto text = run_command({cli_path(), "automatico", root.path()});
    EXPECT_EQ(text.exit_code, 1) << text.out << text.err;
    // The extraction's error is a diagnostic; the folder's row is the result.
    EXPECT_NE(text.err.find("Erro ao descompactar " + damaged + ": " + reason + "\n"),
              std::string::npos)
        << text.err;
    // The diagnostic must not get into standard output, where a reader of the rows would take it
    // for a result.
    EXPECT_EQ(text.out.find("Erro ao descompactar"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Loja - NFCe - Serie 2\tArquivo compactado não pôde ser extraído"),
              std::string::npos)
        << text.out;
    // The line breaks at both ends make this match a complete line and not a part of one.
    EXPECT_NE(
        text.out.find("\nConcluído: 1 de 2 pastas conferem (não confere: Loja - NFCe - Serie 2); "
                      "nenhum arquivo compactado gravado.\n"),
        std::string::npos)
        << text.out;
    EXPECT_FALSE(fs::exists(root / "Comparacoes_Compactadas"));
}

TEST(CliAutomatico, MessagesAndTheNoFolderError) {
    TempDir root;
    // The folder is an NFe one, so the root is not empty but still has nothing for the automatic
    // mode to compare.
    write_file(root / "Loja - NFe - Serie 1/a.xml", note_xml("1", "1", "1"));
    const auto r = run_command({cli_path(), "automatico", "--mensagens", root.path()});
    EXPECT_EQ(r.exit_code, 2);
    std::istringstream lines(r.out);
    std::vector<std::string> types;
    for (std::string line; std::getline(lines, line);) {
        types.push_back(nlohmann::json::parse(line)["type"]);
    }
    // The exact list also shows that the run stops there: no folders or complete message follows
    // the error.
    EXPECT_EQ(types, (std::vector<std::string>{"status", "error"}));
    EXPECT_NE(r.out.find("Nenhuma pasta NFCe encontrada."), std::string::npos);
    EXPECT_EQ(r.err, "conferexml-cli: Nenhuma pasta NFCe encontrada.\n");

    const auto text = run_command({cli_path(), "automatico", root.path()});
    EXPECT_EQ(text.exit_code, 2);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "conferexml-cli: Nenhuma pasta NFCe encontrada.\n");

    // The JSON says why, in the preprocessing and as the run's error.
    const auto json = run_command({cli_path(), "automatico", "--json", root.path()});
    EXPECT_EQ(json.exit_code, 2);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["error"], "Nenhuma pasta NFCe encontrada.");
    EXPECT_EQ(j["preprocessing"]["error"], "Nenhuma pasta NFCe encontrada.");
    // The key is there with an empty array even when the run fails, so a reader need not test for
    // it.
    EXPECT_EQ(j["folders"], nlohmann::json::array());
}

}  // namespace
}  // namespace conferexml
