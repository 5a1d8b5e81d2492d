// The JSON contract of every subcommand (docs/json.md): each line on standard
// output is one object that starts with "schema": 1; a result ends with
// "error" (null when the run did not fail); one spelling per concept; money
// with exactly two decimals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_tree.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml {
namespace {

using testing::cli_path;
using ::testing::HasSubstr;
using testing::note_xml;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
using ordered_json = nlohmann::ordered_json;
namespace fs = conferexml::fs;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Every key of every object inside `value`.
void collect_keys(const ordered_json& value, std::vector<std::string>& keys) {
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            keys.push_back(key);
            collect_keys(item, keys);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) {
            collect_keys(item, keys);
        }
    }
}

// A month of NFC-e as the automatic mode finds it, the same notes as a plain
// folder, and a cancelled pair, so that every list has something in it.
struct Month {
    TempDir dir;
    fs::path notes = dir / "notas";
    fs::path root = dir / "raiz";
    Month() {
        write_file(notes / "1.xml", note_xml("1", "1", "1376734.00"));
        write_file(notes / "2.xml", note_xml("1", "2", "0.33"));
        write_file(notes / "3.xml", note_xml("1", "3", "0.34"));
        write_file(notes / "4.xml", note_xml("1", "4", "5.00"));
        write_file(notes / "4-Can.xml", note_xml("1", "4", "5.00"));
        testing::write_numbers_sheet(dir / "Serie 1.xlsx", {"1", "2", "3"});
        fs::create_directories(root);
        testing::write_zip(root / "Loja - NFCe - Serie 1.zip",
                           {{"1.xml", note_xml("1", "1", "1")},
                            {"2.xml", note_xml("1", "2", "1")},
                            {"2-Can.xml", note_xml("1", "2", "1")}});
        testing::write_numbers_sheet(root / "Serie 1.xlsx", {"1"});
        write_file(root / "Loja - NFe - Serie 2/9.xml", note_xml("2", "9", "1"));
    }
    // A copy of the notes for a command that moves them.
    fs::path copy(const std::string& name) const {
        fs::copy(notes, dir / name, fs::copy_options::recursive);
        return dir / name;
    }
};

struct Invocation {
    const char* name;
    std::vector<std::string> args;
    bool messages;  // --mensagens: lines of messages before the result
};

std::vector<Invocation> runs(const Month& m) {
    const std::string sheet = (m.dir / "Serie 1.xlsx").string();
    return {
        {"somar", {"somar", m.notes.string()}, false},
        {"separar", {"separar", m.copy("sep").string(), "--mensagens"}, true},
        {"separar --rapido", {"separar", "--rapido", m.copy("rap").string(), "--mensagens"}, true},
        {"comparar", {"comparar", m.notes.string(), sheet}, false},
        {"lote", {"lote", m.dir.path().string(), m.dir.path().string(), "--mensagens"}, true},
        {"automatico", {"automatico", m.root.string(), "--mensagens"}, true},
        {"auditar", {"auditar", m.notes.string()}, false},
        {"relatorio", {"relatorio", m.notes.string()}, false},
    };
}

TEST(CliJson, EveryLineStartsWithTheSchemaAndTheResultEndsWithItsError) {
    Month m;
    for (const Invocation& run : runs(m)) {
        SCOPED_TRACE(run.name);
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        argv.push_back("--json");
        const auto r = run_command(argv);
        EXPECT_LE(r.exit_code, 1) << r.err;
        const auto lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        if (run.messages) {
            EXPECT_GT(lines.size(), 1u) << r.out;
        } else {
            EXPECT_EQ(lines.size(), 1u) << r.out;
        }
        std::vector<std::string> keys;
        for (const auto& line : lines) {
            const auto j = ordered_json::parse(line);
            ASSERT_TRUE(j.is_object()) << line;
            ASSERT_FALSE(j.empty());
            EXPECT_EQ(j.begin().key(), "schema") << line;
            EXPECT_EQ(j.begin().value(), 1) << line;
            collect_keys(j, keys);
        }
        const auto result = ordered_json::parse(lines.back());
        EXPECT_FALSE(result.contains("type")) << lines.back();
        EXPECT_EQ((--result.end()).key(), "error") << lines.back();
        EXPECT_TRUE(result["error"].is_null()) << lines.back();
        // One spelling: "cancelled", as in the report and the audit.
        for (const auto& key : keys) {
            EXPECT_THAT(key, ::testing::Not(HasSubstr("canceled"))) << key;
            EXPECT_NE(key, "reason");
        }
    }
}

// 1376734.00 + 0.33 + 0.34 summed as doubles is 1376734.6700000002: the JSON
// still says 1376734.67, and whole amounts keep their two zeros.
TEST(CliJson, MoneyHasExactlyTwoDecimals) {
    Month m;
    const auto somar = run_command({cli_path(), "somar", "--json", m.notes.string()});
    ASSERT_EQ(somar.exit_code, 0) << somar.err;
    EXPECT_THAT(somar.out, HasSubstr("\"authorized_total\":1376744.67,"));
    EXPECT_THAT(somar.out, HasSubstr("\"cancelled_total\":0.00,"));
    fs::remove(m.notes / "4.xml");
    fs::remove(m.notes / "4-Can.xml");
    const auto exact = run_command({cli_path(), "somar", "--json", m.notes.string()});
    EXPECT_THAT(exact.out, HasSubstr("\"authorized_total\":1376734.67,"));

    const auto report = run_command({cli_path(), "relatorio", "--json", m.notes.string()});
    EXPECT_THAT(report.out, HasSubstr("\"vNF\":1376734.00,"));
    EXPECT_THAT(report.out, HasSubstr("\"vNF\":0.33,"));
}

// Note numbers are texts in comparar, lote, auditar and relatorio alike.
TEST(CliJson, NoteNumbersAreTexts) {
    Month m;
    testing::write_numbers_sheet(m.dir / "outra.xlsx", {"1", "2", "3", "4", "7"});
    const auto comparar = run_command(
        {cli_path(), "comparar", "--json", m.notes.string(), (m.dir / "outra.xlsx").string()});
    EXPECT_EQ(ordered_json::parse(comparar.out)["missing_in_sheet"], ordered_json::array());
    EXPECT_EQ(ordered_json::parse(comparar.out)["missing_in_xml"], ordered_json::array({"7"}));

    const auto auditar = run_command({cli_path(), "auditar", "--json", m.notes.string()});
    const auto sequence = ordered_json::parse(auditar.out)["sequences"][0];
    EXPECT_EQ(sequence["first"], "1");
    EXPECT_EQ(sequence["last"], "4");
    for (const auto& number : sequence["repeated_numbers"]) {
        EXPECT_TRUE(number.is_string()) << number;
    }

    const auto relatorio = run_command({cli_path(), "relatorio", "--json", m.notes.string()});
    EXPECT_EQ(ordered_json::parse(relatorio.out)["notes"][0]["nNF"], "1");
}

}  // namespace
}  // namespace conferexml
