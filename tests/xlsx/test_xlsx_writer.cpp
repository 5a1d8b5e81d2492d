// The typed .xlsx writer, read back by openpyxl: what a spreadsheet program
// sees of each type, the sheet's dressing, and that a failed save leaves the
// target as it was and no temporary file behind.
#include "xlsx/xlsx_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fd_count.hpp"
#include "support/locale_guard.hpp"
#include "support/permission_guard.hpp"
#include "support/small_disk.hpp"
#include "support/temp_tree.hpp"
#include "support/xlsx_readback.hpp"
#include "sys/failure.hpp"
#include "sys/sys.hpp"

namespace conferexml {
namespace {

using namespace conferexml::testing;
using nlohmann::json;

// One column for each type the tests write, text appearing twice. The rows below give their cells
// in this order, and the expected filter range A1:E3 rests on there being five columns.
const std::vector<XlsxColumn> kTypedColumns = {{"CNPJ", XlsxType::text},
                                               {"Chave", XlsxType::text},
                                               {"Itens", XlsxType::integer},
                                               {"Valor", XlsxType::money},
                                               {"Emissão", XlsxType::date}};

// Far more digits than a double can hold exactly, so a key stored as a number would come back
// changed.
const std::string kKey = "35261101234567000189550010000000011000000010";
// The inner quotes belong to the number format itself: they make the currency sign literal text in
// front of the digits.
constexpr const char* kMoneyFormat = "\"R$ \"#,##0.00";

// The workbook several tests share: a heading, two data rows and a total line. Money is given in
// cents, so XlsxMoney{123456789} must read back as 1234567.89. A change to any value here has to
// be matched in TypedCellsReadBackAsTheirTypes.
void write_typed_sheet(const fs::path& file) {
    XlsxWriter writer(file);
    XlsxSheet& sheet = writer.add_sheet("Notas", kTypedColumns);
    sheet.add_row({std::string_view("01234567000189"), std::string_view(kKey), 3LL,
                   XlsxMoney{123456789}, XlsxDate{2026, 11, 5}});
    // An empty pair of braces is a cell with nothing in it, which differs from 0LL: the first
    // reads back as null, the second as the number 0.
    sheet.add_row({std::string_view("00123456789"), {}, 0LL, XlsxMoney{-5}, {}});
    // The total is handed in ready made: 123456789 - 5 = 123456784 cents, and 3 + 0 = 3 items.
    sheet.add_total_row({std::string_view("Total"), {}, 3LL, XlsxMoney{123456784}, {}});
    writer.finish();
}

TEST(XlsxWriter, TypedCellsReadBackAsTheirTypes) {
    TempDir dir;
    const fs::path file = dir / "notas.xlsx";
    write_typed_sheet(file);
    const json book = read_back_xlsx(file);
    const json* sheet = sheet_named(book, "Notas");
    ASSERT_NE(sheet, nullptr);
    const json& rows = (*sheet)["rows"];
    // Fatal on purpose: the lines below index up to rows[3], and the const operator[] of
    // nlohmann::json does not check its bounds. Four is the heading, two data rows and the total.
    ASSERT_EQ(rows.size(), 4u);

    // Heading: bold text.
    for (const auto& cell : rows[0]) {
        EXPECT_TRUE(cell["b"].get<bool>()) << cell;
        EXPECT_EQ(cell["t"], "s");
    }
    EXPECT_EQ(rows[0][4]["v"], "Emissão");

    const json& first = rows[1];
    // Text stays text: the leading zero and all 44 digits survive.
    EXPECT_EQ(first[0]["v"], "01234567000189");
    EXPECT_EQ(first[0]["t"], "s");
    EXPECT_EQ(first[0]["f"], "@");
    EXPECT_EQ(first[1]["v"], kKey);
    EXPECT_EQ(first[1]["t"], "s");
    EXPECT_EQ(first[2]["v"], 3);
    EXPECT_EQ(first[2]["t"], "n");
    EXPECT_EQ(first[2]["f"], "#,##0");
    EXPECT_DOUBLE_EQ(first[3]["v"].get<double>(), 1234567.89);
    EXPECT_EQ(first[3]["t"], "n");
    EXPECT_EQ(first[3]["f"], kMoneyFormat);
    EXPECT_EQ(first[4]["v"], "2026-11-05");
    EXPECT_EQ(first[4]["t"], "d");
    EXPECT_EQ(first[4]["f"], "dd/mm/yyyy");
    for (const auto& cell : first) {
        EXPECT_FALSE(cell["b"].get<bool>()) << cell;
    }

    const json& second = rows[2];
    EXPECT_EQ(second[0]["v"], "00123456789");
    EXPECT_TRUE(second[1]["v"].is_null());  // an empty cell
    EXPECT_EQ(second[2]["v"], 0);
    EXPECT_DOUBLE_EQ(second[3]["v"].get<double>(), -0.05);
    EXPECT_TRUE(second[4]["v"].is_null());

    // The total line: bold, typed, below the filtered table.
    const json& total = rows[3];
    EXPECT_EQ(total[0]["v"], "Total");
    EXPECT_DOUBLE_EQ(total[3]["v"].get<double>(), 1234567.84);
    EXPECT_EQ(total[3]["f"], kMoneyFormat);
    EXPECT_TRUE(total[0]["b"].get<bool>());
    EXPECT_TRUE(total[3]["b"].get<bool>());

    // Frozen at A2, the heading in row 1 stays in view. The filter covers the heading and the two
    // data rows but stops before the total in row 4, so sorting or filtering the table leaves the
    // total where it is.
    EXPECT_EQ((*sheet)["freeze"], "A2");
    EXPECT_EQ((*sheet)["filter"], "A1:E3");
}

// Both programs adopt the user's locale, where printf writes "12,5": the
// numbers and widths inside the workbook must not follow it.
TEST(XlsxWriter, TheUsersCommaLocaleDoesNotReachTheWorkbook) {
    TempDir dir;
    // The reference copy is written before the locale changes, so the comparison at the end is
    // between the same content saved under two locales.
    const fs::path plain = dir / "notas.xlsx";
    write_typed_sheet(plain);
    const fs::path file = dir / "relatório de março.xlsx";
    {
        LocaleGuard locale;
        ASSERT_TRUE(locale.use(kBrazilianLocale))
            << kBrazilianLocale << " missing: run scripts/install-deps";
        // Shows that the comma is really in force; without it the save below would prove nothing
        // about locales.
        ASSERT_EQ(locale_decimal_point(), ",");
        write_typed_sheet(file);
        // The program's own locale is left as it was.
        EXPECT_EQ(locale_decimal_point(), ",");
    }
    const json expected = read_back_xlsx(plain);
    // Two null results would compare equal, so the reference must hold something before it is
    // compared.
    ASSERT_FALSE(expected.is_null());
    EXPECT_EQ(read_back_xlsx(file), expected);
}

TEST(XlsxWriter, SheetsInOrderEachWithItsOwnTable) {
    TempDir dir;
    const fs::path file = dir / "livro.xlsx";
    {
        XlsxWriter writer(file);
        // This reference is used again after another sheet has been added, so add_sheet must not
        // invalidate the sheets it returned earlier.
        XlsxSheet& a = writer.add_sheet("Resumo", {{"A", XlsxType::text}});
        XlsxSheet& b = writer.add_sheet("Por forma de pagamento",
                                        {{"Código", XlsxType::text}, {"Valor", XlsxType::money}});
        // Rows of two sheets interleaved: each keeps its own.
        b.add_row({std::string_view("17"), XlsxMoney{100}});
        a.add_row({std::string_view("x")});
        b.add_row({std::string_view("01"), XlsxMoney{250}});
        writer.add_sheet("Vazia", {{"Nada", XlsxType::integer}});
        writer.finish();
    }
    const json book = read_back_xlsx(file);
    ASSERT_EQ(book["sheets"].size(), 3u);
    EXPECT_EQ(book["sheets"][0]["name"], "Resumo");
    EXPECT_EQ(book["sheets"][1]["name"], "Por forma de pagamento");
    EXPECT_EQ(book["sheets"][2]["name"], "Vazia");
    // The filter range follows each sheet's own row count: one row under the heading ends at row
    // 2, two rows end at row 3.
    EXPECT_EQ(book["sheets"][0]["filter"], "A1:A2");
    EXPECT_EQ(book["sheets"][1]["filter"], "A1:B3");
    EXPECT_EQ(book["sheets"][2]["filter"], "A1");  // the heading alone
    const json& rows = book["sheets"][1]["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][0]["v"], "01");
    EXPECT_DOUBLE_EQ(rows[2][1]["v"].get<double>(), 2.5);
}

TEST(XlsxWriter, ColumnsAsWideAsTheirContentWithinTheCap) {
    TempDir dir;
    const fs::path file = dir / "larguras.xlsx";
    {
        XlsxWriter writer(file);
        XlsxSheet& sheet = writer.add_sheet(
            "Larguras", {{"A", XlsxType::text}, {"B", XlsxType::text}, {"C", XlsxType::money}});
        // The 500-character string is a temporary that dies at the end of this statement, so
        // add_row must be done with the text, or have its own copy, before it returns. The amount
        // is in cents, its last two digits set apart: 100,000,000.00.
        sheet.add_row({std::string_view("curto"), std::string_view(std::string(500, 'x')),
                       XlsxMoney{100'000'000'00}});
        // In columns B and C this row is narrower than the one before, so the widths checked below
        // must come from the widest cell and not the latest.
        sheet.add_row({std::string_view("ação"), std::string_view(kKey), XlsxMoney{1}});
        writer.finish();
    }
    const json book = read_back_xlsx(file);
    const json& widths = book["sheets"][0]["widths"];
    // A column with no recorded width yields 0.0, which then fails its lower bound.
    const double a = widths.value("A", 0.0);
    const double b = widths.value("B", 0.0);
    const double c = widths.value("C", 0.0);
    // "curto" (5) and "ação" (4 characters, 6 bytes): about 7 wide.
    EXPECT_GE(a, 6.0);
    EXPECT_LE(a, 10.0);
    // 500 characters: capped.
    EXPECT_GE(b, 50.0);
    EXPECT_LE(b, kXlsxMaxColumnWidth + 1.0);
    // "R$ 100.000.000,00" is 17 characters.
    EXPECT_GE(c, 17.0);
    EXPECT_LE(c, 22.0);
}

TEST(XlsxWriter, TextThatIsNotUtf8IsReplacedAndTheBookStillOpens) {
    TempDir dir;
    const fs::path file = dir / "nomes.xlsx";
    {
        XlsxWriter writer(file);
        XlsxSheet& sheet = writer.add_sheet("Arquivos", {{"Arquivo", XlsxType::text}});
        // A Latin-1 file name, a cut sequence, a NUL, an overlong form, a
        // control character, and a good accent.
        sheet.add_row({std::string_view("/notas/S\xE3o Paulo.xml")});
        sheet.add_row({std::string_view("fim \xC3")});
        // The length is given because a string_view built from the bare literal would end at the
        // NUL and hold only "a".
        sheet.add_row({std::string_view("a\0b", 3)});
        sheet.add_row({std::string_view("\xC0\xAF")});
        sheet.add_row({std::string_view("sino\x07")});
        sheet.add_row({std::string_view("São Paulo")});
        writer.finish();
    }
    const json book = read_back_xlsx(file);
    const json& rows = book["sheets"][0]["rows"];
    ASSERT_EQ(rows.size(), 7u);
    // The byte E3 announces a three-byte sequence, but the "o" after it cannot continue one. Only
    // that byte becomes U+FFFD, and the "o" survives.
    EXPECT_EQ(rows[1][0]["v"], "/notas/S\xEF\xBF\xBDo Paulo.xml");
    EXPECT_EQ(rows[2][0]["v"], "fim \xEF\xBF\xBD");
    // The literal is in two pieces because a hex escape takes every hex digit that follows:
    // written together, the "b" would be read as part of \xBD.
    EXPECT_EQ(rows[3][0]["v"],
              "a\xEF\xBF\xBD"
              "b");
    // Two bad bytes give two replacement characters, one for each byte and not one for the pair.
    EXPECT_EQ(rows[4][0]["v"], "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Excel's own escape for a control character (openpyxl leaves it as is).
    EXPECT_EQ(rows[5][0]["v"], "sino_x0007_");
    EXPECT_EQ(rows[6][0]["v"], "São Paulo");
}

TEST(XlsxWriter, ReplacesAnExistingFileWithAnOrdinaryOne) {
    TempDir dir;
    const fs::path file = dir / "notas.xlsx";
    write_file(file, "velho");
    write_typed_sheet(file);
    EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"notas.xlsx"});
    EXPECT_EQ(read_back_xlsx(file)["sheets"][0]["name"], "Notas");
    FileStatus st;
    ASSERT_EQ(status_of(file, st, true), 0);
#ifdef _WIN32
    EXPECT_EQ(st.permissions, 0666u);  // not read-only: the only bit Windows has
#else
    // The mask keeps the nine permission bits. A file created for its owner alone, with mode 0600,
    // would fail here.
    EXPECT_EQ(st.permissions & 0777, 0644u);
#endif
}

// Each case ends in a failure; the target keeps what it held and the folder
// holds nothing else.
TEST(XlsxWriter, AFailedSaveLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> run;
        const char* message;  // the start of the Failure's text; "" for another exception
    };
    const std::vector<Case> cases = {
        {"dropped before finish",
         [](const fs::path& file) {
             XlsxWriter writer(file);
             XlsxSheet& sheet = writer.add_sheet("Notas", kTypedColumns);
             // The row is valid; the throw after it unwinds past the writer, which is destroyed
             // without finish having been called.
             sheet.add_row({std::string_view("1"), {}, 1LL, XlsxMoney{1}, {}});
             throw std::runtime_error("interrompido");
         },
         ""},
        {"a cell of the wrong type",
         [](const fs::path& file) {
             XlsxWriter writer(file);
             XlsxSheet& sheet = writer.add_sheet("Notas", kTypedColumns);
             // The third column is declared integer, so the money value there is the fault; the
             // other cells fit their columns.
             sheet.add_row({std::string_view("1"), {}, XlsxMoney{1}, XlsxMoney{1}, {}});
         },
         ""},
        {"a row with a cell missing",
         [](const fs::path& file) {
             XlsxWriter writer(file);
             writer.add_sheet("Notas", kTypedColumns).add_row({std::string_view("1")});
         },
         ""},
        {"a row after the total line",
         [](const fs::path& file) {
             XlsxWriter writer(file);
             XlsxSheet& sheet = writer.add_sheet("A", {{"A", XlsxType::integer}});
             sheet.add_total_row({1LL});
             sheet.add_row({2LL});
         },
         ""},
        {"a sheet name Excel refuses",
         [](const fs::path& file) {
             XlsxWriter writer(file);
             // The name has 34 characters, and Excel allows at most 31.
             writer.add_sheet("Cancelada fora da pasta Canceladas", kTypedColumns);
         },
         "nome de planilha inválido"},
        {"two sheets of one name",
         [](const fs::path& file) {
             XlsxWriter writer(file);
             writer.add_sheet("Notas", kTypedColumns);
             writer.add_sheet("Notas", kTypedColumns);
         },
         "nome de planilha inválido"},
        {"a date that does not exist",
         [](const fs::path& file) {
             XlsxWriter writer(file);
             // 2026 is not a leap year, so it has no 29 February. The other cells are empty,
             // leaving the date as the only thing to refuse.
             writer.add_sheet("Notas", kTypedColumns)
                 .add_row({{}, {}, {}, {}, XlsxDate{2026, 2, 29}});
         },
         ""},
        {"the target is a folder",
         [](const fs::path& file) {
             // The old file makes way for a folder of the same name, which is why the checks after
             // the run have a separate branch for a folder.
             fs::remove(file);
             fs::create_directory(file);
             write_typed_sheet(file);
         },
         "não foi possível salvar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "notas.xlsx";
        write_file(file, "velho");
        // Counted after the old file is written and just before the case runs, so a difference
        // afterwards comes from the case itself.
        const std::size_t fds = open_fd_count();
        try {
            c.run(file);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            // An empty prefix matches every text, so the line above would let a Failure through in
            // a case that expects another exception. This one catches that.
            EXPECT_NE(std::string(c.message), "") << e.what();
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(c.message), "") << e.what();
        }
        // The rows' own temporary files are closed too.
        EXPECT_EQ(open_fd_count(), fds);
        if (fs::is_directory(file)) {
            EXPECT_TRUE(fs::is_empty(file));
            EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{});
        } else {
            EXPECT_EQ(read_file(file), "velho");
            EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"notas.xlsx"});
        }
    }
}

TEST(XlsxWriter, AFolderThatCannotBeWrittenIsSaidInPortuguese) {
    TempDir dir;
    const fs::path folder = dir / "somente leitura";
    fs::create_directory(folder);
    PermissionGuard guard;
    // The test means something only if permission bits bind this process: root on Linux can write
    // into a folder that lacks the write bit.
    if (!guard.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    try {
        write_typed_sheet(folder / "notas.xlsx");
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()),
                  "não foi possível criar o arquivo em " + folder.string() + ": permissão negada");
    }
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(folder));

    try {
        write_typed_sheet(dir / "não existe" / "notas.xlsx");
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        // Only the start is compared here, leaving the folder and the system's reason open.
        EXPECT_EQ(std::string(e.what()).rfind("não foi possível criar o arquivo em", 0), 0u)
            << e.what();
    }
}

void write_numbered_rows(const fs::path& file) {
    XlsxWriter writer(file);
    XlsxSheet& sheet =
        writer.add_sheet("Notas", {{"Número", XlsxType::text}, {"Itens", XlsxType::integer}});
    // Numbers that do not compress to nothing.
    for (long long i = 0; i < 3000; ++i) {
        // 7919 and 100003 share no factor, so the 3000 numbers are all different, yet the same on
        // every run: 0, 7919, 15838 and so on. The sweep below needs that repeatability to compare
        // file sizes.
        const std::string number = std::to_string(i * 7919 % 100003);
        sheet.add_row({std::string_view(number), i});
    }
    writer.finish();
}

// A disk that fills up at any point of the save: before it, in the middle of
// the workbook or at its last bytes. The target is then either the old file
// or the whole new workbook, never a part.
TEST(XlsxWriter, AFullDiskLeavesTheOldFileOrTheWholeNewOne) {
    TempDir dir;
    write_numbered_rows(dir / "medida.xlsx");
    const std::size_t size = fs::file_size(dir / "medida.xlsx");
    std::vector<std::size_t> room = {0};
    // Steps of 2048 from 12288 bytes below the measured size to just under 8192 above it, ten
    // values in all. For a size of 50000 they run from 37712 to 56144. The condition keeps the
    // unsigned subtraction from wrapping round when the workbook is small.
    for (std::size_t keep = size > 12'288 ? size - 12'288 : 0; keep < size + 8192; keep += 2048) {
        room.push_back(keep);
    }
    int failures = 0;
    int successes = 0;
    for (const std::size_t keep : room) {
        SCOPED_TRACE("free bytes " + std::to_string(keep));
        // A new disk each round, so nothing left by one round takes space from the next.
        SmallDisk disk(1024 * 1024);
        if (!disk.mounted()) {
            GTEST_SKIP() << disk.reason();
        }
        const fs::path file = disk / "notas.xlsx";
        // The old file goes in before the disk is filled, so the room left is what the new save
        // has to work with.
        write_file(file, "velho");
        disk.fill_leaving(keep);
        try {
            write_numbered_rows(file);
            ++successes;
            // unzip -t reads every entry and checks its CRC, so a truncated or damaged archive
            // gives a nonzero exit code.
            const CommandResult unzip = run_command({"unzip", "-tq", file.string()});
            EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
            // The whole workbook: its size, give or take the byte or two its
            // creation time compresses to when the second has changed.
            EXPECT_NEAR(static_cast<double>(fs::file_size(file)), static_cast<double>(size), 8.0);
        } catch (const Failure& e) {
            ++failures;
            EXPECT_EQ(std::string(e.what()), "não foi possível gravar " + file.string() +
                                                 ": não há espaço livre no disco");
            EXPECT_EQ(read_file(file), "velho");
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(disk.path())) {
            left.push_back(entry.path().filename().string());
        }
        // A directory_iterator promises no order, so the names are sorted before comparing; the
        // dot sorts ahead of the letters.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{".enchimento", "notas.xlsx"}));
    }
    // The sweep crossed the workbook's size.
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

}  // namespace
}  // namespace conferexml
