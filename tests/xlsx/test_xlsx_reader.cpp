// Workbooks written by other programs: libxlsxwriter at test time, openpyxl
// once (tests/data/xlsx/make_openpyxl.py).
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "support/temp_tree.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml::testing {
namespace {

void expect_written(lxw_error error) {
    ASSERT_EQ(error, LXW_NO_ERROR) << lxw_strerror(error);
}

// Shared strings (libxlsxwriter's default), a second sheet made active, and
// the value forms a report carries.
TEST(xlsxWriters, LibxlsxwriterSharedStringsOnTheActiveSecondSheet) {
    TempDir dir;
    const auto file = dir / "relatorio.xlsx";
    lxw_workbook* wb = workbook_new(file.string().c_str());
    lxw_worksheet* summary = workbook_add_worksheet(wb, "Resumo");
    worksheet_write_string(summary, 0, 0, "não é a planilha ativa", nullptr);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Notas");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");

    const char* header[] = {"Série", "Número", "Valor", "Chave", "Situação"};
    for (lxw_col_t c = 0; c < 5; ++c) {
        worksheet_write_string(ws, 0, c, header[c], nullptr);
    }
    worksheet_write_number(ws, 1, 0, 1, nullptr);
    worksheet_write_number(ws, 1, 1, 123, nullptr);
    worksheet_write_number(ws, 1, 2, 1.5, nullptr);
    worksheet_write_string(ws, 1, 3, "35240112345678000190550010000001231000001234", nullptr);
    worksheet_write_string(ws, 1, 4, "Autorizada", nullptr);
    worksheet_write_number(ws, 2, 0, 1, nullptr);
    worksheet_write_string(ws, 2, 1, "00124", nullptr);  // a number kept as text
    worksheet_write_number(ws, 2, 2, 1e20, nullptr);
    worksheet_write_blank(ws, 2, 3, bold);  // styled, no value: an inner gap
    worksheet_write_formula_str(ws, 2, 4, "=\"a\"&\"b\"", nullptr, "ab");
    worksheet_write_blank(ws, 2, 5, bold);  // styled, no value: does not lengthen the row
    // Row 4 is not written.
    worksheet_write_string(ws, 4, 0, "Ação ç 日本", nullptr);
    lxw_datetime day = {2024, 1, 31, 0, 0, 0.0};
    worksheet_write_datetime(ws, 4, 3, &day, date);
    worksheet_write_boolean(ws, 5, 0, 1, nullptr);
    worksheet_write_boolean(ws, 5, 1, 0, nullptr);
    worksheet_write_number(ws, 5, 2, -7, nullptr);
    worksheet_write_number(ws, 5, 3, -2.5, nullptr);
    worksheet_activate(ws);
    expect_written(workbook_close(wb));

    const SheetDump dump = read_dump(file);
    EXPECT_EQ(dump.header_calls, 1);
    EXPECT_TRUE(dump.header_first);
    EXPECT_EQ(dump.header, (Cells{"T:Série", "T:Número", "T:Valor", "T:Chave", "T:Situação"}));
    const std::vector<Cells> rows = {
        {"I:1", "I:123", "N:1.5", "T:35240112345678000190550010000001231000001234", "T:Autorizada"},
        {"I:1", "T:00124", "N:1e+20", "", "T:ab"},
        // A date is a number with a date style; it stays the serial number.
        {"T:Ação ç 日本", "", "", "I:45322"},
        {"B:TRUE", "B:FALSE", "I:-7", "N:-2.5"},
    };
    EXPECT_EQ(dump.rows, rows);
}

// constant_memory mode writes inline strings; row 1 is never written here.
TEST(xlsxWriters, LibxlsxwriterInlineStringsWithoutHeaderRow) {
    TempDir dir;
    const auto file = dir / "constante.xlsx";
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(file.string().c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 1, 0, "abc", nullptr);
    worksheet_write_number(ws, 1, 1, 0.1, nullptr);
    worksheet_write_string(ws, 2, 2, "Observação", nullptr);
    expect_written(workbook_close(wb));

    const SheetDump dump = read_dump(file);
    EXPECT_EQ(dump.header_calls, 1);
    EXPECT_TRUE(dump.header_first);
    EXPECT_EQ(dump.header, Cells{});
    EXPECT_EQ(dump.rows, (std::vector<Cells>{{"T:abc", "N:0.1"}, {"", "", "T:Observação"}}));
}

TEST(xlsxWriters, OpenpyxlValues) {
    const SheetDump dump = read_dump(test_data_dir() / "xlsx" / "openpyxl_values.xlsx");
    EXPECT_EQ(dump.header_calls, 1);
    EXPECT_EQ(dump.header,
              (Cells{"T:Série", "T:Número", "T:Valor", "T:Emissão", "T:Cancelada", "T:Obs"}));
    const std::vector<Cells> rows = {
        {"I:1", "I:123", "N:1.5", "I:45322", "B:TRUE", "T:Ação São Paulo"},
        // openpyxl stores the float 123.0 as "123": the stored text decides.
        {"I:1", "T:00124", "I:123", "I:-7", "B:FALSE", "E:#N/A"},
        {"T:esparsa", "", "", "N:0.1"},
        {"T:linha1\nlinha2", "I:12345678901234", "N:-2.5e-07"},
    };
    EXPECT_EQ(dump.rows, rows);
}

// Third of three sheets active; ISO dates as t="d" cells; absolute targets.
TEST(xlsxWriters, OpenpyxlActiveThirdSheetWithIsoDates) {
    const SheetDump dump = read_dump(test_data_dir() / "xlsx" / "openpyxl_active.xlsx");
    EXPECT_EQ(dump.header, (Cells{"T:Chave", "T:Data"}));
    EXPECT_EQ(dump.rows, (std::vector<Cells>{{"T:35240112345678000190550010000001231000001234",
                                              "D:2024-03-05T10:30:00"}}));
}

}  // namespace
}  // namespace conferexml::testing
