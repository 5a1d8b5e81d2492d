/*
 * Runs comparar on one folder of notes against several spreadsheets and checks exit status and
 * output for each outcome: 0 when the numbers agree, 1 when they differ, 2 when the comparison
 * cannot be made. The runs share one tree.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

TEST(CliComparar, ExitStatusAndOutputsFollowTheOutcome) {
    TempDir dir;
    // Two notes of different series, so that the series list in the output has more than one
    // entry.
    write_file(dir / "n/a.xml", note_xml("1", "10", "1"));
    write_file(dir / "n/b.xml", note_xml("2", "11", "1"));
    testing::write_numbers_sheet(dir / "same.xlsx", {"10", "11"});
    // Against notes 10 and 11, the numbers 12 and 9 are only in the sheet and 11 is only in the
    // notes. The output gives 12 before 9, which is not numeric order.
    testing::write_numbers_sheet(dir / "diff.xlsx", {"10", "12", "9"});
    write_file(dir / "old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));

    auto ok = run_command({cli_path(), "comparar", dir / "n", dir / "same.xlsx"});
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.out, "Séries processadas: 1, 2\nParabéns, bateu os XML's !!!\n");

    auto diff = run_command({cli_path(), "comparar", dir / "n", dir / "diff.xlsx"});
    EXPECT_EQ(diff.exit_code, 1);
    EXPECT_EQ(diff.out, "NFce faltando no relatorio Nº:\n12, 9\nxml faltando Nº:\n11\n");

    auto json = run_command({cli_path(), "comparar", "--json", dir / "n", dir / "diff.xlsx"});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out),
              nlohmann::json::parse(R"({"schema":1,"missing_in_sheet":["11"],
                                        "missing_in_xml":["12","9"],"series":["1","2"],
                                        "other_case_files":0,"error":null})"));

    auto bad = run_command({cli_path(), "comparar", "--json", dir / "n", dir / "old.xls"});
    EXPECT_EQ(bad.exit_code, 2);
    const auto err = nlohmann::json::parse(bad.out);
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason
    // after it is left free.
    EXPECT_EQ(err["error"].get<std::string>().rfind("Erro ao ler a planilha: ", 0), 0u);

    auto missing = run_command({cli_path(), "comparar", dir / "nope", dir / "same.xlsx"});
    EXPECT_EQ(missing.exit_code, 2);
}

}  // namespace
}  // namespace conferexml
