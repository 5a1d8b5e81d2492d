// The Windows build of the command line gives the same JSON as the Linux build, paths aside:
// a tree of 2,000 notes with cancelled ones, an NFC-e archive and sheets, through somar,
// separar and automatico (each on a copy of its own), comparar, lote and auditar. Built where
// the programs are Windows ones; the Linux program is given by the build
// (CONFEREXML_LINUX_CLI) and started from wine as any of this machine's programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_tree.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml {
namespace {

using testing::cli_path;
using testing::note_xml;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
using json = nlohmann::ordered_json;
namespace fs = conferexml::fs;

// Series 1 (NFC-e, 1,200 notes, every 40th cancelled with its pair, a few
// numbers the sheet lacks), series 2 (NF-e, 600 notes, a few repeated in a
// second folder), and 200 notes of series 3 in an NFC-e archive.
void build_tree(const fs::path& root) {
    std::vector<std::string> sheet1;
    for (int i = 1; i <= 1200; ++i) {
        const std::string n = std::to_string(i);
        const fs::path folder = root / "Loja - NFCe - Serie 1";
        write_file(folder / (n + ".xml"), note_xml("1", n, std::to_string(i % 97) + ".25"));
        if (i % 40 == 0) {
            write_file(folder / (n + "-Can.xml"), note_xml("1", n, std::to_string(i % 97) + ".25"));
        }
        if (i % 301 != 0) {
            sheet1.push_back(n);
        }
    }
    std::vector<std::string> sheet2;
    for (int i = 1; i <= 600; ++i) {
        const std::string n = std::to_string(i);
        write_file(root / "Loja - NFe - Serie 2" / (n + ".xml"), note_xml("2", n, n + ".10"));
        if (i % 150 == 0) {
            write_file(root / "Loja - NFe - Serie 2" / "outra" / (n + ".xml"),
                       note_xml("2", n, n + ".10"));
        }
        sheet2.push_back(n);
    }
    testing::Members archive;
    for (int i = 1; i <= 200; ++i) {
        const std::string n = std::to_string(i);
        archive[n + ".xml"] = note_xml("3", n, "3.00");
    }
    testing::write_zip(root / "Loja - NFCe - Serie 3.zip", archive);
    fs::create_directories(root.parent_path() / "planilhas");
    testing::write_numbers_sheet(root.parent_path() / "planilhas" / "Serie 1.xlsx", sheet1);
    testing::write_numbers_sheet(root.parent_path() / "planilhas" / "Serie 2.xlsx", sheet2);
    testing::write_numbers_sheet(root / "Serie 1.xlsx", sheet1);
    testing::write_numbers_sheet(root / "Serie 3.xlsx", {"1", "2", "3"});
}

// Every text with the run's folder as "<raiz>" and "/" as the separator;
// every list in one order (listings come in the file system's order).
json normalised(json value, const std::vector<std::string>& roots) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (const std::string& root : roots) {
            for (std::size_t at; (at = text.find(root)) != std::string::npos;) {
                text.replace(at, root.size(), "<raiz>");
            }
        }
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    }
    if (value.is_object()) {
        for (auto& [key, item] : value.items()) {
            item = normalised(item, roots);
        }
        return value;
    }
    if (value.is_array()) {
        std::vector<json> items;
        for (auto& item : value) {
            items.push_back(normalised(item, roots));
        }
        std::sort(items.begin(), items.end(),
                  [](const json& a, const json& b) { return a.dump() < b.dump(); });
        return json(items);
    }
    return value;
}

struct Outcome {
    int exit_code = -1;
    json result;
};

// Runs `program` on a fresh tree of its own; `args` name the tree's root as
// "{raiz}" and the sheets' folder as "{planilhas}".
Outcome run_on_fresh_tree(const std::string& program, std::vector<std::string> args) {
    TempDir dir;
    const fs::path root = dir / "raiz";
    build_tree(root);
    const bool linux_program = program != cli_path().string();
    // A Linux program takes this machine's paths; its output names them so.
    const std::string root_text = root.string();
    for (std::string& a : args) {
        for (const auto& [mark, path] :
             {std::pair{std::string("{raiz}"), root}, {"{planilhas}", dir / "planilhas"}}) {
            if (const auto at = a.find(mark); at != std::string::npos) {
                a.replace(at, mark.size(), path.string());
            }
        }
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--json");
    const auto r = run_command(argv);
    Outcome out;
    out.exit_code = r.exit_code;
    const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    try {
        out.result = json::parse(last);
    } catch (const json::exception&) {
        ADD_FAILURE() << program << ": no JSON: " << r.out << r.err;
        return out;
    }
    out.result =
        normalised(out.result, {linux_program ? testing::host_path(root) : root_text, root_text});
    return out;
}

TEST(SameResults, TheWindowsCommandLineGivesTheLinuxJson) {
    const std::string linux_cli = CONFEREXML_LINUX_CLI;
    if (linux_cli.empty()) {
        GTEST_SKIP() << "no Linux build of the command line was given to compare with "
                        "(CONFEREXML_LINUX_CLI; scripts/windows-test gives it)";
    }
    if (!testing::running_under_wine()) {
        GTEST_SKIP() << "the Linux program runs only where wine runs this test";
    }
    const std::vector<std::vector<std::string>> commands = {
        {"somar", "{raiz}/Loja - NFCe - Serie 1"},
        {"separar", "{raiz}"},
        {"automatico", "{raiz}"},
        {"comparar", "{raiz}/Loja - NFCe - Serie 1", "{planilhas}/Serie 1.xlsx"},
        {"lote", "--somente-nfce", "{raiz}", "{planilhas}"},
        {"auditar", "{raiz}"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        const Outcome on_windows = run_on_fresh_tree(cli_path().string(), command);
        const Outcome on_linux = run_on_fresh_tree(linux_cli, command);
        EXPECT_EQ(on_windows.exit_code, on_linux.exit_code);
        EXPECT_EQ(on_windows.result.dump(1), on_linux.result.dump(1));
    }
}

}  // namespace
}  // namespace conferexml
