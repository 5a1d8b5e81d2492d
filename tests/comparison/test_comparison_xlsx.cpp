// The differences of a folder as a workbook (`comparar --xlsx` and the
// window's export), read back with openpyxl: numbers stay text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "comparison/comparison_xlsx.hpp"
#include "support/temp_tree.hpp"
#include "support/xlsx_readback.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml {
namespace {

using namespace conferexml::testing;
using nlohmann::json;

// "value:type" of every cell, a row per line.
std::vector<std::string> cells_of(const json& sheet) {
    std::vector<std::string> out;
    for (const auto& row : sheet["rows"]) {
        std::string line;
        for (const auto& cell : row) {
            line +=
                (line.empty() ? "" : " | ") + cell["v"].dump() + ":" + cell["t"].get<std::string>();
        }
        out.push_back(line);
    }
    return out;
}

TEST(ComparisonXlsx, EachMissingNumberWithItsSide) {
    TempDir dir;
    write_file(dir / "n/a.xml", note_xml("1", "10", "1"));
    write_file(dir / "n/b.xml", note_xml("1", "11", "1"));
    write_numbers_sheet(dir / "r.xlsx", {"10", "12", "9"});
    const fs::path file = dir / "saida/diferencas.xlsx";
    fs::create_directories(file.parent_path());
    const auto r = run_command({cli_path(), "comparar", dir / "n", dir / "r.xlsx", "--xlsx", file});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The usual text, and the workbook beside it.
    EXPECT_EQ(r.out, "NFce faltando no relatorio Nº:\n12, 9\nxml faltando Nº:\n11\n");
    const json book = read_back_xlsx(file);
    ASSERT_TRUE(book.is_object());
    ASSERT_EQ(book["sheets"].size(), 1u);
    EXPECT_EQ(book["sheets"][0]["name"], "Diferenças");
    EXPECT_EQ(book["sheets"][0]["freeze"], "A2");
    EXPECT_EQ(
        cells_of(book["sheets"][0]),
        (std::vector<std::string>{
            "\"Número\":s | \"Situação\":s", "\"12\":s | \"Na planilha, sem XML\":s",
            "\"9\":s | \"Na planilha, sem XML\":s", "\"11\":s | \"No XML, fora da planilha\":s"}));
    EXPECT_EQ(list_files(file.parent_path()), std::vector<std::string>{"diferencas.xlsx"});

    // When they agree the workbook says so by having no rows.
    write_numbers_sheet(dir / "igual.xlsx", {"10", "11"});
    const auto same =
        run_command({cli_path(), "comparar", dir / "n", dir / "igual.xlsx", "--xlsx", file});
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_EQ(read_back_xlsx(file)["sheets"][0]["rows"].size(), 1u);

    // A workbook that cannot be written: status 2, said in Portuguese, in
    // the JSON too, and nothing left.
    const auto bad = run_command(
        {cli_path(), "comparar", "--json", dir / "n", dir / "r.xlsx", "--xlsx", dir / "x/d.xlsx"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(json::parse(bad.out)["error"].get<std::string>().rfind(
                  "não foi possível exportar a planilha: não foi possível criar o arquivo em ", 0),
              0u)
        << bad.out;
    EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
}  // namespace conferexml
