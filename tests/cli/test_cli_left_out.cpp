// Nothing is left out in silence: every command that searches a tree says
// which folders it could not list (a warning on standard error, a line in its
// text, "unreadable_folders" in its JSON) and fails a result that left files
// out; every command says how many files were not read for the letter case
// of their ".xml".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "sys/os_error.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml {
namespace {

using testing::cli_path;
namespace fs = conferexml::fs;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::note_xml;
using testing::run_command;
using testing::TempDir;
using testing::UnprivilegedChildren;
using testing::write_file;

struct Case {
    std::vector<std::string> args;  // the subcommand and its options, before the folder
    int exit_code;                  // with the unreadable folder
    int clean_exit_code;            // without it (one note, no protocol: the audit's finding)
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {{"somar"}, 2, 0},
        {{"separar"}, 2, 0},
        {{"separar", "--rapido"}, 2, 0},
        {{"auditar"}, 1, 1},
    };
    return all;
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += (out.empty() ? "" : " ") + a;
    }
    return out;
}

TEST(CliLeftOut, AFolderThatCannotBeListedIsReportedAndFailsTheResult) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(joined(c.args));
        TempDir dir;
        write_file(dir / "a.xml", note_xml("1", "1", "10.00"));
        write_file(dir / "fechada/b.xml", note_xml("1", "2", "20.00"));
        write_file(dir / "fechada/b-Can.xml", note_xml("1", "2", "20.00"));
        fs::permissions(dir / "fechada", fs::perms::none);
        UnprivilegedChildren unprivileged;
        if (!unprivileged.active()) {
            GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
        }
        const std::string warning = "AVISO: não foi possível listar a pasta " +
                                    (dir / "fechada").string() + ": " + os_error_text(EACCES);

        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(dir.path());
        const auto text = run_command(argv);
        EXPECT_EQ(text.exit_code, c.exit_code) << text.err;
        EXPECT_THAT(text.err, HasSubstr(warning + "\n"));
        // The text result names it too (the audit among its failed files).
        EXPECT_THAT(text.out, HasSubstr((dir / "fechada").string()));

        argv.insert(argv.end() - 1, "--json");
        const auto json = run_command(argv);
        EXPECT_EQ(json.exit_code, c.exit_code) << json.err;
        EXPECT_THAT(json.err, HasSubstr(warning));
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["unreadable_folders"],
                  nlohmann::json::parse(R"([{"path": ")" + (dir / "fechada").string() +
                                        R"(", "error": ")" + os_error_text(EACCES) + R"("}])"));
        if (c.exit_code == 2) {
            // A failed result says why, in the object and on standard error.
            const std::string failure =
                "1 pasta não pôde ser listada: os XMLs dela ficaram de fora do resultado";
            EXPECT_EQ(j["error"], failure);
            EXPECT_THAT(json.err, HasSubstr("conferexml-cli: " + failure + "\n"));
        }
        fs::permissions(dir / "fechada", fs::perms::owner_all);
    }
}

TEST(CliLeftOut, NothingUnreadableLeavesTheResultAlone) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(joined(c.args));
        TempDir dir;
        write_file(dir / "a.xml", note_xml("1", "1", "10.00"));
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("--json");
        argv.push_back(dir.path());
        const auto json = run_command(argv);
        EXPECT_EQ(json.exit_code, c.clean_exit_code) << json.err;
        EXPECT_THAT(json.err, Not(HasSubstr("AVISO")));
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["unreadable_folders"], nlohmann::json::array());
        EXPECT_EQ(j["other_case_files"], 0);
    }
}

// Files ending in ".XML" are no notes, but no command passes them over
// without a word: one line with the count, and the count in the JSON.
TEST(CliLeftOut, EveryCommandCountsFilesWithAnotherLetterCase) {
    TempDir dir;
    write_file(dir / "a.xml", note_xml("1", "1", "10.00"));
    write_file(dir / "B.XML", note_xml("1", "2", "20.00"));
    write_file(dir / "C.Xml", note_xml("1", "3", "30.00"));
    const fs::path sheet = testing::test_data_dir() / "xlsx" / "openpyxl_values.xlsx";
    const std::string line =
        "2 arquivos terminados em .XML (ou outra combinação de maiúsculas) não foram lidos.";
    const std::vector<std::vector<std::string>> commands = {
        {"somar", dir.path()},
        {"separar", dir.path()},
        {"separar", "--rapido", dir.path()},
        {"auditar", dir.path()},
        {"comparar", dir.path(), sheet},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(joined(args));
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto text = run_command(argv);
        EXPECT_THAT(text.out, HasSubstr(line + "\n")) << text.err;
        argv.insert(argv.begin() + 2, "--json");
        const auto json = run_command(argv);
        EXPECT_EQ(nlohmann::json::parse(json.out)["other_case_files"], 2) << json.out;
    }
}

// The batch commands too, over their series folders: lote counts what its
// comparisons list (the files directly in each folder), automatico what its
// separations walk past (subfolders too), which covers all the comparisons
// list.
TEST(CliLeftOut, BatchCommandsCountFilesWithAnotherLetterCase) {
    struct BatchCase {
        std::vector<std::string> args;  // the subcommand, before the root (and the sheets)
        bool sheets_too;
        int count;
        const char* line;
    };
    const std::vector<BatchCase> batch_cases = {
        {{"lote"},
         true,
         2,
         "2 arquivos terminados em .XML (ou outra combinação de maiúsculas) não foram lidos."},
        {{"lote", "--somente-nfce"},
         true,
         2,
         "2 arquivos terminados em .XML (ou outra combinação de maiúsculas) não foram lidos."},
        {{"automatico"},
         false,
         3,
         "3 arquivos terminados em .XML (ou outra combinação de maiúsculas) não foram lidos."},
    };
    for (const auto& c : batch_cases) {
        SCOPED_TRACE(joined(c.args));
        TempDir root;
        const fs::path folder = root / "Loja - NFCe - Serie 1";
        write_file(folder / "a.xml", note_xml("1", "1", "10.00"));
        write_file(folder / "B.XML", note_xml("1", "2", "20.00"));
        write_file(folder / "C.Xml", note_xml("1", "3", "30.00"));
        write_file(folder / "sub/D.XML", note_xml("1", "4", "40.00"));
        testing::write_numbers_sheet(root / "Serie 1.xlsx", {"1"});
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("--json");
        argv.push_back(root.path());
        if (c.sheets_too) {
            argv.push_back(root.path());
        }
        const auto json = run_command(argv);
        // Only the folder's own note was compared: it agrees.
        EXPECT_EQ(json.exit_code, 0) << json.out << json.err;
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["other_case_files"], c.count) << json.out;
        EXPECT_EQ(j["folders"][0]["status"], "OK") << json.out;

        // Text: the line follows the closing lines (the archive is there now,
        // and lote without --somente-nfce reports its folder too).
        std::erase(argv, std::string("--json"));
        const auto text = run_command(argv);
        EXPECT_THAT(text.out, ::testing::EndsWith("\n" + std::string(c.line) + "\n")) << text.out;
    }
}

}  // namespace
}  // namespace conferexml
