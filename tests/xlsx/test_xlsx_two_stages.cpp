// The sheet is inflated on a second thread while this one parses. Sheets many
// buffers long must read as before, and every way a read can end early must
// still end cleanly: the failure in its place, no thread or descriptor left.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_tree.hpp"
#include "sys/failure.hpp"
#include "sys/path.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace conferexml::testing {
namespace {

constexpr int kRows = 60000;  // some 4 MB of sheet: far more buffers than are in flight

std::string row_xml(int r) {
    return "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
           std::to_string(r * 7) + "</v></c><c r=\"B" + std::to_string(r) +
           "\" t=\"inlineStr\"><is><t>nota " + std::to_string(r) + "</t></is></c></row>";
}

// Rows 1..kRows, with `at_row` replaced by `replacement` when given.
std::string rows_xml(int at_row = 0, const std::string& replacement = "") {
    std::string rows;
    for (int r = 1; r <= kRows; ++r) {
        rows += r == at_row ? replacement : row_xml(r);
    }
    return rows;
}

TEST(xlsxTwoStages, ALongSheetReadsEveryRowInOrder) {
    TempDir dir;
    write_zip(dir / "longa.xlsx", minimal_package(sheet_with_rows(rows_xml())));
    int expected = 2;
    bool in_order = true;
    read_active_sheet(
        dir / "longa.xlsx", [](const Row& header) { EXPECT_EQ(show(header[1]), "T:nota 1"); },
        [&](const Row& row) {
            in_order = in_order && show(row) == Cells{"I:" + std::to_string(expected * 7),
                                                      "T:nota " + std::to_string(expected)};
            ++expected;
        });
    EXPECT_TRUE(in_order);
    EXPECT_EQ(expected, kRows + 1);
}

TEST(xlsxTwoStages, ReadsEndingEarlyLeaveNoThreadNorDescriptor) {
    struct Case {
        const char* name;
        std::function<void(const conferexml::fs::path&)> write;
        std::function<void(int row)> on_row;  // may throw to stop the read
        std::vector<std::string> expected;    // parts of the failure's text
        int rows_before;                      // rows delivered before it
    };
    const auto deflated = [](std::string rows) {
        return [rows](const conferexml::fs::path& f) {
            write_zip(f, minimal_package(sheet_with_rows(rows)));
        };
    };
    const std::string damaged = "o arquivo .xlsx está danificado";
    const std::vector<Case> cases = {
        {"bad XML deep in the sheet",
         deflated(rows_xml(40000, "<row r=\"40000\"><c></row>")),
         [](int) {},
         {damaged, "XML malformado em xl/worksheets/sheet1.xml, linha"},
         39998},
        {"a row refused by the caller",
         deflated(rows_xml()),
         [](int r) {
             if (r == 30000) {
                 throw std::out_of_range("linha recusada");
             }
         },
         {"linha recusada"},
         29998},
        {"damaged stored bytes near the end",
         [](const conferexml::fs::path& f) {
             write_zip(f, minimal_package(sheet_with_rows(rows_xml())), true);
             std::string data = read_file(f);
             data[data.find("nota 59000<")] = 'N';  // still well-formed
             write_file(f, data);
         },
         [](int) {},
         {damaged, "xl/worksheets/sheet1.xml", "CRC"},
         kRows - 1},
    };
    // ThreadSanitizer starts a thread of its own with the process's first
    // one: start it before anything is counted.
    std::thread([] {}).join();
    for (const Case& c : cases) {
        TempDir dir;
        const auto file = dir / "planilha.xlsx";
        c.write(file);
        const int threads = running_threads();
        const int descriptors = open_descriptor_count();
        int rows = 0;
        std::string what = "(no failure)";
        try {
            read_active_sheet(
                file, [](const Row&) {},
                [&](const Row& row) {
                    c.on_row(static_cast<int>(row.at(0)->integer / 7));
                    ++rows;
                });
        } catch (const std::exception& e) {
            what = e.what();
        }
        for (const std::string& part : c.expected) {
            EXPECT_NE(what.find(part), std::string::npos) << c.name << ": " << what;
        }
        EXPECT_EQ(rows, c.rows_before) << c.name;
        EXPECT_EQ(running_threads(), threads) << c.name << ": the inflating thread must be gone";
        EXPECT_EQ(open_descriptor_count(), descriptors) << c.name;
    }
}

}  // namespace
}  // namespace conferexml::testing
