// The month's report of a small tree whose every figure is known: status of
// each note, the three tables, the notes and the failures, the JSON shape
// with two-decimal money, and the workbook as openpyxl reads it.
#include "report/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_text.hpp"
#include "report/report_json.hpp"
#include "report/report_scan.hpp"
#include "report/report_xlsx.hpp"
#include "report_fixtures.hpp"
#include "report_tree.hpp"
#include "support/permission_guard.hpp"
#include "support/temp_tree.hpp"
#include "support/xlsx_readback.hpp"
#include "sys/failure.hpp"

namespace conferexml {
namespace {

using namespace conferexml::testing;
using namespace conferexml::report_testing;
using nlohmann::json;
using nlohmann::ordered_json;

// Notes are built in memory and never written to disk: the status comes from the path, the
// protocol status, the environment and the set of cancelled keys. The cases also fix which sign
// wins when a note shows more than one.
TEST(ReportStatus, OneStatusPerNote) {
    struct Case {
        const char* name;
        std::optional<std::string> cstat;
        const char* environment;
        const char* folder;
        bool event;
        NoteStatus status;
    };
    // The folder counts only when spelled Canceladas, with the capital. The test environment wins
    // over the folder, so such a note is not shown as cancelled. Code 539 is present but is
    // treated like a missing protocol.
    const Case cases[] = {
        {"authorised", "100", "1", "mes", false, NoteStatus::authorized},
        {"authorised late", "150", "1", "mes", false, NoteStatus::authorized},
        {"denied", "110", "1", "mes", false, NoteStatus::denied},
        {"denied, issuer", "301", "1", "mes", false, NoteStatus::denied},
        {"denied, recipient", "302", "1", "mes", false, NoteStatus::denied},
        {"denied, recipient not enabled", "303", "1", "mes", false, NoteStatus::denied},
        {"without protocol", std::nullopt, "1", "mes", false, NoteStatus::no_protocol},
        {"a rejection is no protocol", "539", "1", "mes", false, NoteStatus::no_protocol},
        {"in Canceladas", "100", "1", "mes/Canceladas", false, NoteStatus::cancelled},
        {"in canceladas, another case", "100", "1", "mes/canceladas", false,
         NoteStatus::authorized},
        {"registered cancellation", "100", "1", "mes", true, NoteStatus::cancelled},
        {"protocol says cancelled", "101", "1", "mes", false, NoteStatus::cancelled},
        {"cancelled out of time", "155", "1", "mes", false, NoteStatus::cancelled},
        {"test environment", "100", "2", "mes", false, NoteStatus::test_environment},
        {"test environment cancelled", "100", "2", "mes/Canceladas", false,
         NoteStatus::test_environment},
    };
    const std::string key = std::string(44, '3');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportNote note;
        note.path = fs::path("/notas") / c.folder / "nota.xml";
        note.key = key;
        note.protocol_status = c.cstat;
        note.environment = c.environment;
        // The set holds the note's key only in the event case, so the other cancelled cases must
        // be recognised without it.
        const std::unordered_set<std::string> keys =
            c.event ? std::unordered_set<std::string>{key} : std::unordered_set<std::string>{};
        EXPECT_EQ(note_status(note, is_cancelled_note(note, keys)), c.status);
    }
    EXPECT_STREQ(note_status_label(NoteStatus::test_environment), "Homologação");
    EXPECT_STREQ(note_status_label(NoteStatus::no_protocol), "Sem protocolo");
}

// Codes are compared as text: 01 is cash, but 1 is unknown and keeps its code in the name, as 20
// does. An empty code has a label of its own.
TEST(ReportPayments, NamesOfThePaymentCodes) {
    EXPECT_EQ(payment_name("01"), "Dinheiro");
    EXPECT_EQ(payment_name("03"), "Cartão de Crédito");
    EXPECT_EQ(payment_name("17"), "PIX");
    EXPECT_EQ(payment_name("19"), "Programa de fidelidade");
    EXPECT_EQ(payment_name("90"), "Sem pagamento");
    EXPECT_EQ(payment_name("99"), "Outros");
    EXPECT_EQ(payment_name("20"), "Código 20");
    EXPECT_EQ(payment_name("1"), "Código 1");
    EXPECT_EQ(payment_name(""), "(sem código)");
}

// The money of a total line or summary row, in kReportTotalNames order.
std::string money_fields(const std::vector<std::string>& values) {
    std::string out;
    // values is indexed without a check and must hold kReportTotalCount entries. Each field starts
    // with a comma because the text is appended after count, and the amounts stay unquoted, as
    // JSON numbers.
    for (std::size_t i = 0; i < kReportTotalCount; ++i) {
        out += ",\"" + std::string(kReportTotalNames[i]) + "\":" + values[i];
    }
    return out;
}

// The JSON is compared mostly as text, because parsing would lose the two decimals (140.50 becomes
// 140.5) and the key order. Each expected sum can be worked out from the notes in build_tree, so a
// change there has to be carried over here.
TEST(Report, EveryFigureOfASmallTree) {
    Tree t;
    build_tree(t);
    ::testing::internal::CaptureStdout();
    const ReportResult r = report_notes(t.dir.path(), {}, OrderedPoolOptions{2, 0, {}});
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string text = json_text(report_json(r));
    const json parsed = json::parse(text);

    // Resumo: issuer B first (its CPF sorts first), then A's authorised and
    // cancelled notes.
    const std::string zero = "0.00";
    // Note 6 has no date, hence the null month. Its vICMSST of 1.50 is expected in the ninth
    // place, where the next row has note 2's vST.
    const std::string b_row =
        "{\"issuer\":\"00123456789\",\"name\":\"MARIA\",\"model\":\"65\",\"serie\":\"2\","
        "\"month\":null,\"status\":\"authorized\",\"count\":1" +
        money_fields({"15.00", "15.00", zero, zero, zero, zero, zero, zero, "1.50", zero, zero,
                      zero, zero}) +
        "}";
    // Notes 1 and 2 together: vNF 140.50 + 225.00, vProd 150.50 + 200.00, vBC 90.00 + 200.00,
    // vICMS 16.20 + 36.00. The discount and vTotTrib come from note 1 alone, vST from note 2.
    const std::string a_authorized =
        "{\"issuer\":\"01234567000189\",\"name\":\"LOJA A\",\"model\":\"55\",\"serie\":\"1\","
        "\"month\":\"2026-11\",\"status\":\"authorized\",\"count\":2" +
        money_fields({"365.50", "350.50", "10.00", zero, zero, zero, "290.00", "52.20", "25.00",
                      zero, zero, zero, "12.34"}) +
        "}";
    // Note 3, cancelled by its event, and note 4, by its folder, share a row: 80.00 + 20.00. Their
    // ICMSTot has only vProd and vNF, and the missing values count as zero.
    const std::string a_cancelled =
        "{\"issuer\":\"01234567000189\",\"name\":\"LOJA A\",\"model\":\"55\",\"serie\":\"1\","
        "\"month\":\"2026-11\",\"status\":\"cancelled\",\"count\":2" +
        money_fields({"100.00", "100.00", zero, zero, zero, zero, "0.00", zero, zero, zero, zero,
                      zero, zero}) +
        "}";
    // The closing bracket matters: it shows that the denied, test environment and no-protocol
    // notes have no row.
    const std::string summary =
        "\"summary\":[" + b_row + "," + a_authorized + "," + a_cancelled + "]";
    EXPECT_NE(text.find(summary), std::string::npos) << text;

    // Por CFOP and Por forma de pagamento: authorised notes only.
    const std::string by_cfop =
        "\"by_cfop\":["
        "{\"issuer\":\"00123456789\",\"model\":\"65\",\"cfop\":\"5102\",\"items\":1,"
        "\"vProd\":15.00,\"vDesc\":0.00,\"vBC\":0.00,\"vICMS\":0.00},"
        "{\"issuer\":\"01234567000189\",\"model\":\"55\",\"cfop\":\"5102\",\"items\":2,"
        "\"vProd\":300.00,\"vDesc\":10.00,\"vBC\":290.00,\"vICMS\":52.20},"
        "{\"issuer\":\"01234567000189\",\"model\":\"55\",\"cfop\":\"5405\",\"items\":1,"
        "\"vProd\":50.50,\"vDesc\":0.00,\"vBC\":0.00,\"vICMS\":0.00}]";
    EXPECT_NE(text.find(by_cfop), std::string::npos) << text;
    // Grouped by code across issuers: PIX is 100.00 + 200.00, and code 99 comes from issuer B. The
    // cash of cancelled note 3 is left out.
    const std::string by_payment =
        "\"by_payment\":["
        "{\"tPag\":\"01\",\"name\":\"Dinheiro\",\"count\":1,\"vPag\":40.50},"
        "{\"tPag\":\"17\",\"name\":\"PIX\",\"count\":2,\"vPag\":300.00},"
        "{\"tPag\":\"20\",\"name\":\"Código 20\",\"count\":1,\"vPag\":25.00},"
        "{\"tPag\":\"99\",\"name\":\"Outros\",\"count\":1,\"vPag\":15.00}]";
    EXPECT_NE(text.find(by_payment), std::string::npos) << text;

    // The keys in the order the issue gives them.
    std::vector<std::string> keys;
    // The plain json type sorts its keys by name, so the written order can only be seen through
    // ordered_json.
    const ordered_json in_order = ordered_json::parse(text);
    for (const auto& [key, value] : in_order.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"summary", "by_cfop", "by_payment", "notes", "failed"}));

    // Notas: every note read, by key (issuer B's first), with its status.
    const json& notes = parsed["notes"];
    // Notes 1 to 6, 8 and 9. The three files in ruins carry number 7 and appear only under failed.
    ASSERT_EQ(notes.size(), 8u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"6", "authorized"}, {"1", "authorized"}, {"2", "authorized"},       {"3", "cancelled"},
        {"4", "cancelled"},  {"5", "denied"},     {"8", "test_environment"}, {"9", "no_protocol"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(notes[i]["nNF"], expected[i].first) << i;
        EXPECT_EQ(notes[i]["status"], expected[i].second) << i;
    }
    const json& first = notes[0];
    EXPECT_EQ(first["key"], "35261100000123456789650020000000061000000010");
    EXPECT_EQ(first["issuer"], "00123456789");
    EXPECT_EQ(first["model"], "65");
    EXPECT_EQ(first["serie"], "2");
    EXPECT_TRUE(first["date"].is_null());
    EXPECT_EQ(first["path"], (t.month() / "nfce" / "nota6.xml").string());
    // Written as 23:59:59 at -03:00, which is already 1 December in UTC; the day stays the one in
    // the note.
    EXPECT_EQ(notes[2]["date"], "2026-11-30");
    // In a summary row vProd follows vNF, so the path after it ties this check to a line of the
    // notes list.
    EXPECT_NE(text.find("\"vNF\":140.50,\"path\""), std::string::npos);
    EXPECT_NE(text.find("\"vNF\":5.00,\"path\""), std::string::npos);

    // The files it could not use: listed by path, logged, counted nowhere.
    const fs::path bad = t.month() / "ruins";
    const json expected_failed = json::array(
        {{{"path", (bad / "frete.xml").string()},
          {"error", "valor de vFrete não é um número: \"dez\""}},
         {{"path", (bad / "sem_icmstot.xml").string()}, {"error", "nota sem total/ICMSTot"}},
         {{"path", (bad / "tres_casas.xml").string()},
          {"error", "valor de vProd do item 1 com mais de duas casas decimais: \"10.005\""}}});
    EXPECT_EQ(parsed["failed"], expected_failed);
    EXPECT_NE(log.find("Erro ao processar " + (bad / "tres_casas.xml").string() +
                       ": valor de vProd do item 1 com mais de duas casas decimais: \"10.005\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Erro ao processar " + (bad / "sem_icmstot.xml").string() +
                       ": nota sem total/ICMSTot\n"),
              std::string::npos)
        << log;

    // Counted over both issuers and kept in cents: 140.50 + 225.00 + 15.00 = 380.50, stored as
    // 38050.
    EXPECT_EQ(r.authorized_total.count, 3);
    EXPECT_EQ(total_of(r.authorized_total.sums, ReportTotal::vNF), 38050);
    EXPECT_EQ(r.cancelled_total.count, 2);
    EXPECT_EQ(total_of(r.cancelled_total.sums, ReportTotal::vNF), 10000);
}

// Checks the figures of the JSON test in the written file. Row 0 of each sheet is the heading, so
// row i holds entry i - 1 of the matching JSON list.
TEST(Report, TheWorkbookOfASmallTree) {
    Tree t;
    build_tree(t);
    ::testing::internal::CaptureStdout();
    const ReportResult r = report_notes(t.dir.path());
    ::testing::internal::GetCapturedStdout();
    // The workbook lands inside the scanned folder, but only after the scan, so the report does
    // not meet it.
    const fs::path file = t.dir / "relatorio.xlsx";
    write_report_xlsx(r, file);
    const json book = read_back_xlsx(file);
    ASSERT_TRUE(book.is_object());
    std::vector<std::string> names;
    for (const auto& sheet : book["sheets"]) {
        names.push_back(sheet["name"]);
        EXPECT_EQ(sheet["freeze"], "A2") << sheet["name"];
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Resumo", "Por CFOP", "Por forma de pagamento", "Notas"}));

    const json& summary = (*sheet_named(book, "Resumo"))["rows"];
    ASSERT_EQ(summary.size(), 6u);  // heading, three rows, two total lines
    EXPECT_EQ(summary[0][7]["v"], "Total (vNF)");
    EXPECT_EQ(summary[1][0]["v"], "00123456789");
    // Stored as text; as a number the issuer would lose its leading zeros.
    EXPECT_EQ(summary[1][0]["t"], "s");
    EXPECT_TRUE(summary[1][4]["v"].is_null());  // no month
    EXPECT_EQ(summary[2][0]["v"], "01234567000189");
    EXPECT_EQ(summary[2][4]["v"], "2026-11");
    EXPECT_EQ(summary[2][5]["v"], "Autorizadas");
    EXPECT_EQ(summary[2][6]["v"], 2);
    // Money starts at column 7 in the order of kReportTotalNames, so the ninth sum, vST, is column
    // 15.
    EXPECT_DOUBLE_EQ(summary[2][7]["v"].get<double>(), 365.50);
    EXPECT_EQ(summary[2][7]["f"], "\"R$ \"#,##0.00");
    EXPECT_DOUBLE_EQ(summary[2][15]["v"].get<double>(), 25.00);  // vST
    EXPECT_EQ(summary[3][5]["v"], "Canceladas");
    EXPECT_EQ(summary[4][0]["v"], "Total");
    EXPECT_EQ(summary[4][5]["v"], "Autorizadas");
    // The total lines run over both issuers: 2 + 1 authorised notes and 365.50 + 15.00 = 380.50.
    EXPECT_EQ(summary[4][6]["v"], 3);
    EXPECT_DOUBLE_EQ(summary[4][7]["v"].get<double>(), 380.50);
    EXPECT_TRUE(summary[4][7]["b"].get<bool>());
    EXPECT_EQ(summary[5][5]["v"], "Canceladas");
    EXPECT_DOUBLE_EQ(summary[5][7]["v"].get<double>(), 100.00);
    // The filter covers the table, not the total lines.
    EXPECT_EQ((*sheet_named(book, "Resumo"))["filter"], "A1:T4");

    const json& cfop = (*sheet_named(book, "Por CFOP"))["rows"];
    ASSERT_EQ(cfop.size(), 4u);
    EXPECT_EQ(cfop[2][2]["v"], "5102");
    EXPECT_EQ(cfop[2][2]["t"], "s");
    EXPECT_EQ(cfop[2][3]["v"], 2);
    EXPECT_DOUBLE_EQ(cfop[2][7]["v"].get<double>(), 52.20);

    const json& payments = (*sheet_named(book, "Por forma de pagamento"))["rows"];
    ASSERT_EQ(payments.size(), 5u);
    EXPECT_EQ(payments[1][0]["v"], "01");
    EXPECT_EQ(payments[2][1]["v"], "PIX");
    EXPECT_DOUBLE_EQ(payments[2][3]["v"].get<double>(), 300.00);

    const json& notes = (*sheet_named(book, "Notas"))["rows"];
    ASSERT_EQ(notes.size(), 9u);
    // The 44-digit key stays text, every digit of it.
    EXPECT_EQ(notes[1][0]["v"], "35261100000123456789650020000000061000000010");
    EXPECT_EQ(notes[1][0]["t"], "s");
    EXPECT_TRUE(notes[1][5]["v"].is_null());  // no emission date
    EXPECT_EQ(notes[3][4]["v"], "2");
    EXPECT_EQ(notes[3][5]["v"], "2026-11-30");
    // The type marks a real date cell, where the key above has to be text.
    EXPECT_EQ(notes[3][5]["t"], "d");
    EXPECT_EQ(notes[4][6]["v"], "Cancelada");
    EXPECT_EQ(notes[6][6]["v"], "Denegada");
    EXPECT_EQ(notes[7][6]["v"], "Homologação");
    EXPECT_EQ(notes[8][6]["v"], "Sem protocolo");
    EXPECT_DOUBLE_EQ(notes[2][7]["v"].get<double>(), 140.50);
    EXPECT_EQ(notes[2][8]["v"], (t.month() / "nota1.xml").string());
}

// The maximum is odd, so max / 2 + 1 is exactly half of max + 1: each note fits on its own and two
// together pass the limit by one cent. Both are authorised and otherwise equal, so they go into
// the same sum, which must throw and not wrap.
TEST(Report, SumsPastTheRangeOfCentsFailTheReport) {
    ReportNote note;
    note.path = "/notas/a.xml";
    note.protocol_status = "100";
    total_of(note.totals, ReportTotal::vNF) = std::numeric_limits<Cents>::max() / 2 + 1;
    std::vector<ReportNote> notes = {note, note};
    EXPECT_THROW(build_report(std::move(notes), {}), Failure);
}

// A folder inside the tree that cannot be listed is one failure and a warning, and the rest is
// still read. A starting folder that does not exist throws instead.
TEST(Report, AFolderThatCannotBeListedIsSaid) {
    TempDir dir;
    write_file(dir / "a" / "nota1.xml", note_doc(note1()));
    write_file(dir / "fechada" / "nota2.xml", note_doc(simple("2", "1.00")));
    PermissionGuard guard;
    if (!guard.active()) {
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    fs::permissions(dir / "fechada", fs::perms::none);
    ::testing::internal::CaptureStdout();
    const ReportResult r = report_notes(dir.path());
    const std::string log = ::testing::internal::GetCapturedStdout();
    // Access is given back before the first ASSERT, which can leave the test early; a closed
    // folder could not be emptied during clean-up.
    fs::permissions(dir / "fechada", fs::perms::owner_all);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].path, dir / "fechada");
    EXPECT_EQ(r.failed[0].error, "não foi possível listar a pasta: permissão negada");
    EXPECT_EQ(r.notes.size(), 1u);
    EXPECT_NE(log.find("AVISO: pasta ignorada"), std::string::npos);

    EXPECT_THROW(report_notes(dir / "não existe"), Failure);
}

}  // namespace
}  // namespace conferexml
