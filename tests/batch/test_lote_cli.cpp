// conferexml-cli lote: its three outputs and exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "batch/batch_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace {

namespace fs = conferexml::fs;
using namespace conferexml::testing;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Builds small invoice trees in temporary folders, runs the lote subcommand on them and compares
// exit code, standard output and standard error with literal expectations. Root lays out the tree
// that three of the four tests start from, lote() does the call, and lines_of() cuts the output
// into lines, to be matched as text or parsed as one JSON object each. Each test has its own tree,
// but the runs inside one test share it, so a check that no archive exists must come before the
// run that writes one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Puts the program path and the subcommand in front, so args holds just what follows them: the
// options, then the folder with the notes, then the folder with the spreadsheets.
CommandResult lote(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {cli_path().string(), "lote"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv);
}

// Two NFC-e folders that agree, one NF-e folder without a spreadsheet, the
// spreadsheets in the root itself.
struct Root {
    // Must stay declared before root: members are initialised in declaration order, and the
    // initializer of root reads tmp.
    TempDir tmp;
    fs::path root = tmp / "Loja";
    Root() {
        notes(root / "Loja - NFCe - Serie 1", "1", {"1", "2"});
        notes(root / "Loja - NFCE - Serie 2", "2", {"3"});
        // No "Serie 3.xlsx" is written for this folder. A run over every folder therefore gets one
        // error row, while a run with --somente-nfce leaves the folder out and succeeds.
        notes(root / "Loja - NFe - Serie 3", "3", {"4"});
        // The spreadsheet carries the series part of the folder name: "Loja - NFCe - Serie 1" is
        // compared with "Serie 1.xlsx".
        numbers_sheet(root / "Serie 1.xlsx", {"1", "2"});
        numbers_sheet(root / "Serie 2.xlsx", {"3"});
    }
    // Gives the expected path only and does not look at the disk. The archive is named after the
    // root folder, here Loja.zip.
    std::string archive() const { return (root / "Comparacoes_Compactadas" / "Loja.zip").string(); }
};

TEST(LoteCli, TextLinesPerFolderThenTheArchive) {
    Root r;
    // The same folder is passed twice because Root keeps the notes and the spreadsheets together.
    const auto all = lote({r.root.string(), r.root.string()});
    EXPECT_EQ(all.exit_code, 1);
    auto all_lines = lines_of(all.out);
    // Three folder rows and one closing line. This has to be an ASSERT, since back() and
    // pop_back() below need a line to work on.
    ASSERT_EQ(all_lines.size(), 4u) << all.out;
    // The batch window's closing line comes last.
    EXPECT_EQ(all_lines.back(),
              "Concluído: 2 de 3 pastas conferem (não confere: Loja - NFe - Serie 3); nenhum "
              "arquivo compactado gravado.");
    // With the closing line gone only the rows are left, and they are matched without regard to
    // order because the folders may finish in any order.
    all_lines.pop_back();
    EXPECT_THAT(all_lines, UnorderedElementsAre(
                               "Loja - NFCe - Serie 1\tOK\t100%", "Loja - NFCE - Serie 2\tOK\t100%",
                               "Loja - NFe - Serie 3\tPlanilha 'Serie 3.xlsx' não encontrada\t"));
    // One folder that fails is enough for no archive to be written. This check has to precede the
    // next run, which writes it in the same tree.
    EXPECT_FALSE(fs::exists(r.archive()));

    const auto nfce = lote({"--somente-nfce", r.root.string(), r.root.string()});
    EXPECT_EQ(nfce.exit_code, 0) << nfce.err;
    const auto lines = lines_of(nfce.out);
    // Two rows, then two lines about the archive. Stopping here on another count keeps the
    // iterators and the indices 2 and 3 in range.
    ASSERT_EQ(lines.size(), 4u) << nfce.out;
    EXPECT_THAT(
        std::vector<std::string>(lines.begin(), lines.begin() + 2),
        UnorderedElementsAre("Loja - NFCe - Serie 1\tOK\t100%", "Loja - NFCE - Serie 2\tOK\t100%"));
    EXPECT_EQ(lines[2], "Compactação concluída!");
    EXPECT_EQ(lines[3], r.archive());
    EXPECT_TRUE(fs::exists(r.archive()));
}

TEST(LoteCli, JsonObjectWithFoldersByName) {
    Root r;
    notes(r.root / "Loja - NFCe - Serie 4", "4", {"8", "9"});
    // Notes 8 and 9 against rows 9 and 10: 9 agrees, 8 is missing in the sheet and 10 is missing
    // in the XML, so this folder covers the mismatch case in both directions.
    numbers_sheet(r.root / "Serie 4.xlsx", {"9", "10"});

    const auto messages = lote({"--mensagens", r.root.string(), r.root.string()});
    const auto run = lote({"--json", r.root.string(), r.root.string()});

    EXPECT_EQ(run.exit_code, 1);
    const json got = json::parse(run.out);
    EXPECT_TRUE(got["archive"].is_null());
    EXPECT_TRUE(got["error"].is_null());
    // The folders of the status messages, by name (byte order: "NFCE"
    // before "NFCe"), whatever order the task took them in.
    std::vector<std::string> status_order;
    for (const auto& line : lines_of(messages.out)) {
        const json m = json::parse(line);
        // Other message types are passed over. A folder that reported its status twice would
        // appear twice here and fail the comparison with names.
        if (m["type"] == "status") {
            status_order.push_back(m["folder"]);
        }
    }
    std::vector<std::string> names;
    for (const auto& f : got["folders"]) {
        names.push_back(f["name"]);
    }
    // std::string compares byte by byte, so "NFCe" also comes before "NFe": they first differ at
    // 'C' against 'e', and capitals have the lower codes.
    std::sort(status_order.begin(), status_order.end());
    EXPECT_EQ(names, status_order);
    EXPECT_THAT(names, ElementsAre("Loja - NFCE - Serie 2", "Loja - NFCe - Serie 1",
                                   "Loja - NFCe - Serie 4", "Loja - NFe - Serie 3"));
    for (const auto& f : got["folders"]) {
        const std::string name = f["name"];
        if (name == "Loja - NFCe - Serie 4") {
            const json expected = {{"name", name},
                                   {"status", "Divergência (clique duplo)"},
                                   {"progress", "100%"},
                                   {"tag", "mismatch"},
                                   {"missing_in_sheet", {"8"}},
                                   {"missing_in_xml", {"10"}}};
            // Whole objects are compared, so a key that is added or dropped fails the test as well
            // as a changed value.
            EXPECT_EQ(f, expected);
        } else if (name == "Loja - NFe - Serie 3") {
            const json expected = {{"name", name},
                                   {"status", "Planilha 'Serie 3.xlsx' não encontrada"},
                                   {"progress", ""},
                                   {"tag", "error"},
                                   {"missing_in_sheet", json::array()},
                                   {"missing_in_xml", json::array()}};
            EXPECT_EQ(f, expected);
        } else {
            EXPECT_EQ(f["status"], "OK") << name;
            EXPECT_EQ(f["tag"], "success") << name;
            EXPECT_EQ(f["missing_in_sheet"], json::array()) << name;
        }
    }
}

TEST(LoteCli, MessagesAsJsonLinesWithTheTaskFieldNames) {
    Root r;
    const auto run = lote({"--mensagens", "--somente-nfce", r.root.string(), r.root.string()});
    EXPECT_EQ(run.exit_code, 0);
    std::vector<json> messages;
    for (const auto& line : lines_of(run.out)) {
        messages.push_back(json::parse(line));
    }
    // One folders message, four for each of the two folders, zipping_start and zipping_complete,
    // and one complete: 1 + 8 + 2 + 1 = 12. The indices up to 11 below rely on it.
    ASSERT_EQ(messages.size(), 1u + 2 * 4 + 2 + 1) << run.out;
    EXPECT_EQ(messages[0]["type"], "folders");
    EXPECT_THAT(messages[0]["data"].get<std::vector<std::string>>(),
                UnorderedElementsAre("Loja - NFCe - Serie 1", "Loja - NFCE - Serie 2"));
    // Which folder is taken first is not fixed, so its name is read from the folders message and
    // used in the expectations that follow.
    const std::string first = messages[0]["data"][0];
    const json progress = {{"schema", 1},
                           {"type", "progress"},
                           {"folder", first},
                           {"value", 50.0},
                           {"text", "Lendo Planilha..."}};
    EXPECT_EQ(messages[1], progress);
    const json status = {{"schema", 1},
                         {"type", "status"},
                         {"folder", first},
                         {"values", {first, "OK", "100%"}},
                         {"tags", {"success"}}};
    // The first folder has messages 1 to 4, and its status is the last of them.
    EXPECT_EQ(messages[4], status);
    // Index 9 is the first one after the folders message and the two groups of four: 1 + 2 * 4.
    EXPECT_EQ(messages[9], json({{"schema", 1}, {"type", "zipping_start"}}));
    EXPECT_EQ(messages[10],
              json({{"schema", 1}, {"type", "zipping_complete"}, {"path", r.archive()}}));
    EXPECT_EQ(messages[11], json({{"schema", 1},
                                  {"type", "complete"},
                                  {"unreadable_folders", json::array()},
                                  {"other_case_files", 0}}));

    // With --json too, the object follows the message lines.
    const auto both = lote({"--mensagens", "--json", r.root.string(), r.root.string()});
    const auto lines = lines_of(both.out);
    // front() and back() on an empty vector are undefined, so the test stops here if nothing was
    // printed.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(json::parse(lines.back()).contains("folders"));
    EXPECT_EQ(json::parse(lines.front())["type"], "folders");
}

TEST(LoteCli, ErrorsExitWithTwo) {
    TempDir tmp;
    fs::create_directories(tmp / "vazia");
    notes(tmp / "raiz" / "Serie 1", "1", {"1"});
    numbers_sheet(tmp / "raiz" / "Serie 1.xlsx", {"1"});
    // A plain file takes the name of the archive folder, so the folder cannot be created even
    // though the comparison itself succeeds.
    write_file(tmp / "raiz" / "Comparacoes_Compactadas", "a file in the way");

    const auto empty = lote({(tmp / "vazia").string(), (tmp / "vazia").string()});
    EXPECT_EQ(empty.exit_code, 2);
    // In text mode the error goes to standard error alone; with --json, below, it is also in the
    // object.
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "conferexml-cli: Nenhuma subpasta encontrada no diretório selecionado.\n");

    const auto empty_json = lote({"--json", (tmp / "vazia").string(), (tmp / "vazia").string()});
    EXPECT_EQ(empty_json.exit_code, 2);
    const json expected = {{"schema", 1},
                           {"folders", json::array()},
                           {"archive", nullptr},
                           {"other_case_files", 0},
                           {"error", "Nenhuma subpasta encontrada no diretório selecionado."}};
    EXPECT_EQ(json::parse(empty_json.out), expected);

    // The folders are compared, then the archive folder cannot be created.
    const auto blocked = lote({(tmp / "raiz").string(), (tmp / "raiz").string()});
    EXPECT_EQ(blocked.exit_code, 2);
    // The row is still on standard output although the run ends with 2.
    EXPECT_THAT(lines_of(blocked.out), ElementsAre("Serie 1\tOK\t100%"));
    EXPECT_THAT(blocked.err, StartsWith("conferexml-cli: Ocorreu um erro inesperado: não foi "
                                        "possível criar a pasta "));

    // First the notes folder is missing, then the spreadsheet folder, with the other one existing
    // each time. Both must give the same kind of error, so only the start of the message is
    // compared and the path after it is left free.
    for (const auto& [root, sheets] :
         {std::pair{tmp / "nenhuma", tmp / "vazia"}, std::pair{tmp / "vazia", tmp / "nenhuma"}}) {
        const auto missing = lote({"--json", root.string(), sheets.string()});
        EXPECT_EQ(missing.exit_code, 2);
        const json got = json::parse(missing.out);
        EXPECT_THAT(got["error"].get<std::string>(), StartsWith("a pasta não existe: "));
        EXPECT_EQ(got["folders"], json::array());
        EXPECT_THAT(missing.err, StartsWith("conferexml-cli: a pasta não existe: "));
    }
}

}  // namespace
