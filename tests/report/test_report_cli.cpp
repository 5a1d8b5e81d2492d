// `conferexml-cli relatorio` on the small tree: the JSON exactly, the text,
// the workbook as openpyxl reads it, the log lines, and the exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/report.hpp"
#include "report_tree.hpp"
#include "support/temp_tree.hpp"
#include "support/xlsx_readback.hpp"

namespace conferexml {
namespace {

using namespace conferexml::testing;
using namespace conferexml::report_testing;
using nlohmann::json;

// The money of a summary row, in kReportTotalNames order.
std::string money_fields(const std::vector<std::string>& values) {
    // Each field brings its own leading comma, so the result can be glued straight after
    // "count":2. The values go in unquoted and exactly as written, which keeps 15.00 a JSON number
    // with both decimals. The vector needs at least kReportTotalCount entries, because values[i]
    // is not bounds-checked.
    std::string out;
    for (std::size_t i = 0; i < kReportTotalCount; ++i) {
        out += ",\"" + std::string(kReportTotalNames[i]) + "\":" + values[i];
    }
    return out;
}

std::string quoted(const std::string& text) {
    // dump() adds the surrounding quotes and escapes what JSON requires, such as a quote or a
    // backslash inside a path.
    return json(text).dump();
}

// The whole line `relatorio --json` prints for the tree.
std::string expected_json(const Tree& t) {
    // The expectation is built as text, not as a json object, because the test compares bytes: key
    // order, the two decimals of 0.00 and the lack of spaces all count.
    const std::string z = "0.00";
    // Only authorized and cancelled notes are summed; the denied, test and no-protocol ones appear
    // just in the notes list. LOJA A's 365.50 is note 1 plus note 2 (140.50 + 225.00), and its
    // cancelled 100.00 is 80.00 + 20.00.
    const std::string summary =
        "[{\"issuer\":\"00123456789\",\"name\":\"MARIA\",\"model\":\"65\",\"serie\":\"2\","
        "\"month\":null,\"status\":\"authorized\",\"count\":1" +
        money_fields({"15.00", "15.00", z, z, z, z, z, z, "1.50", z, z, z, z}) +
        "},{\"issuer\":\"01234567000189\",\"name\":\"LOJA A\",\"model\":\"55\",\"serie\":\"1\","
        "\"month\":\"2026-11\",\"status\":\"authorized\",\"count\":2" +
        money_fields(
            {"365.50", "350.50", "10.00", z, z, z, "290.00", "52.20", "25.00", z, z, z, "12.34"}) +
        "},{\"issuer\":\"01234567000189\",\"name\":\"LOJA A\",\"model\":\"55\",\"serie\":\"1\","
        "\"month\":\"2026-11\",\"status\":\"cancelled\",\"count\":2" +
        money_fields({"100.00", "100.00", z, z, z, z, z, z, z, z, z, z, z}) + "}]";
    // Cancelled notes stay out of this section: 300.00 + 50.50 is exactly LOJA A's authorized
    // vProd of 350.50, with nothing of the cancelled 100.00.
    const std::string by_cfop =
        "[{\"issuer\":\"00123456789\",\"model\":\"65\",\"cfop\":\"5102\",\"items\":1,"
        "\"vProd\":15.00,\"vDesc\":0.00,\"vBC\":0.00,\"vICMS\":0.00},"
        "{\"issuer\":\"01234567000189\",\"model\":\"55\",\"cfop\":\"5102\",\"items\":2,"
        "\"vProd\":300.00,\"vDesc\":10.00,\"vBC\":290.00,\"vICMS\":52.20},"
        "{\"issuer\":\"01234567000189\",\"model\":\"55\",\"cfop\":\"5405\",\"items\":1,"
        "\"vProd\":50.50,\"vDesc\":0.00,\"vBC\":0.00,\"vICMS\":0.00}]";
    // The payments add up to the authorized vNF of both issuers: 40.50 + 300.00 + 25.00 + 15.00 =
    // 380.50 = 365.50 + 15.00. Code 20 is expected to fall back to its number as the name.
    const std::string by_payment =
        "[{\"tPag\":\"01\",\"name\":\"Dinheiro\",\"count\":1,\"vPag\":40.50},"
        "{\"tPag\":\"17\",\"name\":\"PIX\",\"count\":2,\"vPag\":300.00},"
        "{\"tPag\":\"20\",\"name\":\"Código 20\",\"count\":1,\"vPag\":25.00},"
        "{\"tPag\":\"99\",\"name\":\"Outros\",\"count\":1,\"vPag\":15.00}]";
    struct NoteRow {
        const char* number;
        const char* date;  // nullptr: none
        const char* status;
        const char* vnf;
        fs::path path;
    };
    const fs::path m = t.month();
    // The rows stand in output order, which is by key: for one issuer the key rises with the note
    // number. Note 6 has another issuer and no date, so it is written out separately.
    const std::vector<NoteRow> rows = {
        {"1", "2026-11-03", "authorized", "140.50", m / "nota1.xml"},
        {"2", "2026-11-30", "authorized", "225.00", m / "nota2.xml"},
        {"3", "2026-11-13", "cancelled", "80.00", m / "nota3.xml"},
        {"4", "2026-11-14", "cancelled", "20.00", m / "Canceladas/nota4.xml"},
        {"5", "2026-11-15", "denied", "60.00", m / "nota5.xml"},
        {"8", "2026-11-18", "test_environment", "5.00", m / "nota8.xml"},
        {"9", "2026-11-19", "no_protocol", "7.00", m / "nota9.xml"},
    };
    // Issuer B's key sorts first.
    std::string notes =
        "[{\"key\":\"35261100000123456789650020000000061000000010\",\"issuer\":\"00123456789\","
        "\"model\":\"65\",\"serie\":\"2\",\"nNF\":\"6\",\"date\":null,\"status\":\"authorized\","
        "\"vNF\":15.00,\"path\":" +
        quoted(conferexml::testing::shown(m / "nfce/nota6.xml")) + "}";
    for (const auto& r : rows) {
        // Only the number is set, so the rest of the key comes from Note's defaults. Changing
        // those defaults changes the expected keys too.
        Note n;
        n.number = r.number;
        notes += ",{\"key\":\"" + key_of(n) +
                 "\",\"issuer\":\"01234567000189\",\"model\":\"55\",\"serie\":\"1\",\"nNF\":\"" +
                 r.number + "\",\"date\":\"" + r.date + "\",\"status\":\"" + r.status +
                 "\",\"vNF\":" + r.vnf + ",\"path\":" + quoted(conferexml::testing::shown(r.path)) +
                 "}";
    }
    notes += "]";
    const fs::path bad = m / "ruins";
    // The files are listed in path order. The error texts are escaped by hand, while the paths go
    // through quoted().
    const std::string failed =
        "[{\"path\":" + quoted((bad / "frete.xml").string()) +
        ",\"error\":\"valor de vFrete não é um número: \\\"dez\\\"\"},"
        "{\"path\":" +
        quoted((bad / "sem_icmstot.xml").string()) +
        ",\"error\":\"nota sem total/ICMSTot\"},"
        "{\"path\":" +
        quoted((bad / "tres_casas.xml").string()) +
        ",\"error\":\"valor de vProd do item 1 com mais de duas casas decimais: "
        "\\\"10.005\\\"\"}]";
    return "{\"schema\":1,\"summary\":" + summary + ",\"by_cfop\":" + by_cfop +
           ",\"by_payment\":" + by_payment + ",\"notes\":" + notes + ",\"failed\":" + failed +
           ",\"error\":null}\n";
}

TEST(ReportCli, JsonExactlyAndTheWorkbook) {
    Tree t;
    build_tree(t);
    // This folder lies inside the tree being read, but it is still empty when the command starts,
    // so it adds nothing to the report.
    const fs::path out = t.dir / "saida";
    fs::create_directories(out);
    const fs::path workbook = out / "relatorio.xlsx";
    // Both outputs are asked for in one run, so the exact comparison of stdout also proves that
    // writing the workbook prints nothing there.
    const auto r = run_command(
        {cli_path(), "relatorio", t.dir.path().string(), "--json", "--xlsx", workbook.string()});
    // Files it could not use: said, and the status says so.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, expected_json(t));
    // The log carries the same reason as the "failed" entry, but with plain quotes instead of JSON
    // escapes.
    EXPECT_NE(r.err.find("Erro ao processar " +
                         conferexml::testing::shown(t.month() / "ruins/frete.xml") +
                         ": valor de vFrete não é um número: \"dez\"\n"),
              std::string::npos)
        << r.err;

    // The workbook beside nothing else: typed as the issue asks.
    EXPECT_EQ(list_files(out), std::vector<std::string>{"relatorio.xlsx"});
    const json book = read_back_xlsx(workbook);
    // This has to be an ASSERT: the indexing below needs an object.
    ASSERT_TRUE(book.is_object());
    std::vector<std::string> names;
    for (const auto& sheet : book["sheets"]) {
        names.push_back(sheet["name"]);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Resumo", "Por CFOP", "Por forma de pagamento", "Notas"}));
    const json& summary = (*sheet_named(book, "Resumo"))["rows"];
    // Six rows: the headings, three groups and two total lines, one per status. Index 2 is
    // therefore LOJA A's authorized group.
    ASSERT_EQ(summary.size(), 6u);
    EXPECT_EQ(summary[2][0]["v"], "01234567000189");  // the CNPJ keeps its zero
    EXPECT_EQ(summary[2][0]["t"], "s");
    EXPECT_EQ(summary[2][6]["v"], 2);  // a count, a whole number
    EXPECT_EQ(summary[2][6]["t"], "n");
    EXPECT_DOUBLE_EQ(summary[2][7]["v"].get<double>(), 365.50);
    EXPECT_EQ(summary[2][7]["f"], "\"R$ \"#,##0.00");
    const json& notes = (*sheet_named(book, "Notas"))["rows"];
    // The headings plus eight notes. The 44-digit key must be a text cell, since a spreadsheet
    // number could not hold that many digits.
    ASSERT_EQ(notes.size(), 9u);
    EXPECT_EQ(notes[1][0]["v"], "35261100000123456789650020000000061000000010");
    EXPECT_EQ(notes[1][0]["t"], "s");
    // Row 3 is note 2, after the headings, note 6 and note 1. Its date must be a real date cell,
    // not text.
    EXPECT_EQ(notes[3][5]["t"], "d");
}

TEST(ReportCli, TextOutputAndFailures) {
    Tree t;
    build_tree(t);
    const auto r = run_command({cli_path(), "relatorio", t.dir.path().string()});
    EXPECT_EQ(r.exit_code, 1);
    // Each piece is searched for on its own, so the order of the sections is not checked. Pieces
    // with a line break inside also pin what directly follows a section's heading.
    for (const std::string& line : std::vector<std::string>{
             "Resumo: 3\n"
             "  Emitente: 00123456789; Nome: MARIA; Modelo: 65; Série: 2; Mês: (sem data); "
             "Situação: Autorizadas; Notas: 1; Total (vNF): 15.00; Produtos (vProd): 15.00; "
             "Desconto (vDesc): 0.00; Frete (vFrete): 0.00; Seguro (vSeg): 0.00; Outras "
             "(vOutro): 0.00; Base ICMS (vBC): 0.00; ICMS (vICMS): 0.00; ICMS ST (vST): 1.50; "
             "IPI (vIPI): 0.00; PIS (vPIS): 0.00; COFINS (vCOFINS): 0.00; Tributos "
             "(vTotTrib): 0.00\n",
             "  Emitente: Total; Situação: Canceladas; Notas: 2; Total (vNF): 100.00;",
             "Por CFOP: 3\n",
             "  Emitente: 01234567000189; Modelo: 55; CFOP: 5405; Itens: 1; Produtos (vProd): "
             "50.50; Desconto (vDesc): 0.00; Base ICMS (vBC): 0.00; ICMS (vICMS): 0.00\n",
             "Por forma de pagamento: 4\n  Código (tPag): 01; Forma de pagamento: Dinheiro; "
             "Pagamentos: 1; Valor (vPag): 40.50\n",
             "Notas: 8\n",
             "; Número: 9; Emissão: 2026-11-19; Situação: Sem protocolo; Valor (vNF): 7.00; "
             "Arquivo: " +
                 (t.month() / "nota9.xml").string() + "\n",
             "Arquivos com erro: 3\n  " +
                 conferexml::testing::shown(t.month() / "ruins/frete.xml") +
                 ": valor de vFrete não é um número: \"dez\"\n",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
    }

    // Every note read: status 0, and the sections say there is nothing.
    TempDir clean;
    // A separate folder is needed here, because the tree above always holds the three files that
    // make the status 1.
    write_file(clean / "nota1.xml", note_doc(note1()));
    const auto ok = run_command({cli_path(), "relatorio", clean.path().string()});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_NE(ok.out.find("Arquivos com erro: 0\n  Nenhum\n"), std::string::npos) << ok.out;
}

TEST(ReportCli, ErrorsArePortugueseAndLeaveNothing) {
    TempDir dir;
    write_file(dir / "nota1.xml", note_doc(note1()));
    // A folder that already has the workbook's name makes the save fail at its last step, without
    // depending on permissions.
    fs::create_directories(dir / "ocupado.xlsx");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Only the start of the expected stderr, since a system message may follow it.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a folder that does not exist",
         {"relatorio", (dir / "nada").string()},
         "conferexml-cli: a pasta não existe: " + (dir / "nada").string()},
        {"a workbook in a folder that does not exist",
         {"relatorio", dir.path().string(), "--xlsx",
          conferexml::testing::shown(dir / "nada/r.xlsx")},
         "conferexml-cli: não foi possível exportar a planilha: não foi possível criar o "
         "arquivo em " +
             (dir / "nada").string() + ": "},
        {"a workbook over a folder",
         {"relatorio", dir.path().string(), "--xlsx", (dir / "ocupado.xlsx").string()},
         "conferexml-cli: não foi possível exportar a planilha: não foi possível salvar "},
        {"no folder", {"relatorio"}, "conferexml-cli: falta o argumento obrigatório PASTA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_command(argv);
        // Status 2 means no report at all, unlike the 1 given when some files failed. Even with a
        // readable folder, a workbook that cannot be saved leaves stdout empty.
        EXPECT_EQ(r.exit_code, 2);
        // substr clamps to the length of the output, so a shorter stderr fails the comparison
        // instead of throwing.
        EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The note and nothing half-written beside it.
    EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"nota1.xml"});
}

}  // namespace
}  // namespace conferexml
