// The batch result as a workbook (`lote --xlsx` and the window's export),
// read back with openpyxl: a row per folder with its status and missing
// numbers, a row per missing number, and lists too long for a cell cut
// with a note while the second sheet keeps them whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "batch/batch.hpp"
#include "batch/batch_fixtures.hpp"
#include "batch/batch_xlsx.hpp"
#include "support/temp_tree.hpp"
#include "support/xlsx_readback.hpp"
#include "sys/failure.hpp"

namespace conferexml {
namespace {

using namespace conferexml::testing;
using nlohmann::json;

// Flattens a sheet that was read back into one line of text per row, so that whole sheets compare
// as lists of strings. A cell becomes its JSON value and its type, which keeps the number 1 (1:n)
// apart from the text "1" ("1":s). The first test goes through the command line with real folders;
// the second hands write_batch_xlsx a single invented row to reach a length that would take
// thousands of notes.
std::vector<std::string> cells_of(const json* sheet) {
    std::vector<std::string> out;
    if (sheet == nullptr) {
        // Records the failure without ending the test; the empty list then fails the caller's
        // comparison too, instead of a null pointer being read.
        ADD_FAILURE() << "no such sheet";
        return out;
    }
    for (const auto& row : (*sheet)["rows"]) {
        std::string line;
        for (const auto& cell : row) {
            line +=
                (line.empty() ? "" : " | ") + cell["v"].dump() + ":" + cell["t"].get<std::string>();
        }
        out.push_back(line);
    }
    return out;
}

TEST(BatchXlsx, LoteWritesAFolderPerRowAndANumberPerRow) {
    TempDir tmp;
    const fs::path root = tmp / "Loja";
    notes(root / "Loja - Serie 1", "1", {"1", "2"});
    numbers_sheet(tmp / "planilhas/Serie 1.xlsx", {"1", "2"});
    notes(root / "Loja - Serie 2", "2", {"3", "4"});
    // Notes 3 and 4 against cells 3 and 5: 5 has no XML and 4 is outside the spreadsheet. Serie 3
    // gets no spreadsheet at all.
    numbers_sheet(tmp / "planilhas/Serie 2.xlsx", {"3", "5"});
    notes(root / "Loja - Serie 3", "3", {"6"});
    const fs::path file = tmp / "saida/lote.xlsx";
    // The command does not create the folder for its output, as the last case below shows.
    fs::create_directories(file.parent_path());
    const auto r = run_command(
        {cli_path(), "lote", root.string(), (tmp / "planilhas").string(), "--xlsx", file.string()});
    // Two of the three folders do not agree, which gives status 1 although the workbook is
    // written.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const json book = read_back_xlsx(file);
    ASSERT_TRUE(book.is_object());
    // Counts are number cells even when 0, an empty list leaves the cell empty, and the listed
    // numbers are text.
    EXPECT_EQ(cells_of(sheet_named(book, kBatchFoldersSheet)),
              (std::vector<std::string>{
                  "\"Pasta\":s | \"Situação\":s | \"Sem XML\":s | \"Fora da planilha\":s | "
                  "\"Números sem XML\":s | \"Números fora da planilha\":s",
                  "\"Loja - Serie 1\":s | \"OK\":s | 0:n | 0:n | null:n | null:n",
                  "\"Loja - Serie 2\":s | \"Divergência\":s | 1:n | 1:n | \"5\":s | \"4\":s",
                  "\"Loja - Serie 3\":s | \"Planilha 'Serie 3.xlsx' não encontrada\":s | 0:n | "
                  "0:n | null:n | null:n"}));
    EXPECT_EQ(
        cells_of(sheet_named(book, kBatchNumbersSheet)),
        (std::vector<std::string>{"\"Pasta\":s | \"Número\":s | \"Situação\":s",
                                  "\"Loja - Serie 2\":s | \"5\":s | \"Na planilha, sem XML\":s",
                                  "\"Loja - Serie 2\":s | \"4\":s | \"No XML, fora da "
                                  "planilha\":s"}));

    // A workbook that cannot be written: status 2 and the reason.
    const auto bad = run_command({cli_path(), "lote", root.string(), (tmp / "planilhas").string(),
                                  "--xlsx", conferexml::testing::shown(tmp / "nada/lote.xlsx")});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("conferexml-cli: não foi possível exportar a planilha: "),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(fs::exists(tmp / "nada"));
}

TEST(BatchXlsx, AListPastACellIsCutAndSaidSo) {
    std::vector<std::string> many;
    for (int i = 0; i < 6000; ++i) {
        many.push_back(std::to_string(100000 + i));
    }
    TempDir dir;
    const fs::path file = dir / "lote.xlsx";
    // The numbers outside the spreadsheet come before those without XML here, the reverse of the
    // columns: the 6000 land in columns 2 and 4, the "7" in column 5.
    write_batch_xlsx({{"Loja - Serie 9", kMismatchStatus, {"7"}, many}}, file);
    const json book = read_back_xlsx(file);
    ASSERT_TRUE(book.is_object());
    const json& row = (*sheet_named(book, kBatchFoldersSheet))["rows"][1];
    EXPECT_EQ(row[2]["v"], 6000);
    const std::string listed = row[4]["v"];
    const std::string cut = " ... (lista completa na planilha Números)";
    ASSERT_GT(listed.size(), cut.size());
    // The most a cell can hold. The whole list would need 6000 * 8 - 2 = 47998 characters.
    EXPECT_LE(listed.size(), 32767u);
    EXPECT_EQ(listed.substr(listed.size() - cut.size()), cut);
    EXPECT_EQ(listed.rfind("100000, 100001, ", 0), 0u);
    // The cut falls between two numbers.
    const std::string kept = listed.substr(0, listed.size() - cut.size());
    // Each number takes six digits and ", ", so n of them take 8n - 2 characters, which leaves 6
    // when divided by 8: two numbers make 14. A cut inside a number or after a comma gives another
    // remainder.
    EXPECT_EQ(kept.size() % 8, 6u) << kept.substr(kept.size() - 20);
    EXPECT_EQ(row[5]["v"], "7");
    // Every number is on the second sheet.
    EXPECT_EQ((*sheet_named(book, kBatchNumbersSheet))["rows"].size(), 1u + 6000u + 1u);
}

}  // namespace
}  // namespace conferexml
