// What a script can count on from every subcommand: results on standard
// output, diagnostics on standard error, and with --json exactly one JSON
// object on standard output even when the run fails.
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
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;
namespace fs = conferexml::fs;

// Splits on line ends the way getline does: a final newline adds no empty element and empty text
// gives no lines at all. So "{}\n" counts as one line, while a second object or a stray message
// printed after it would make two.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// A folder of notes, a sheet that agrees with it, a sheet that is no
// workbook, an empty folder, a file where a "Canceladas" folder must go.
struct Fixture {
    // Must stay the first member: members are initialised in declaration order, and the three
    // paths below are built from it.
    TempDir dir;
    fs::path notes = dir / "notas";
    fs::path empty = dir / "vazia";
    fs::path blocked = dir / "bloqueada";
    Fixture() {
        write_file(notes / "1.xml", note_xml("1", "1", "10.00"));
        testing::write_numbers_sheet(dir / "planilha.xlsx", {"1"});
        write_file(dir / "antiga.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
        fs::create_directories(empty);
        // The -Can name marks a cancelled note, so a separation wants to move it into
        // "Canceladas". The next file takes that very name, so the folder cannot be made and the
        // run fails with 0 files moved.
        write_file(blocked / "X-Can.xml", note_xml("1", "1", "1"));
        write_file(blocked / "Canceladas", "um arquivo no lugar da pasta");
    }
};

// One run that must fail. The arguments begin with the subcommand, since each test puts the
// program's path in front, and the error is only a prefix because many messages go on with a path
// or a cause.
struct Failure {
    const char* name;
    std::vector<std::string> args;  // --json is added
    std::string error;              // how the error text starts
};

// Builds the table that both failure tests walk, so a case added here is checked with and without
// --json. The arguments point into the fixture's folder, which has to outlive the runs.
std::vector<Failure> failures(const Fixture& f) {
    const std::string missing = (f.dir / "nao-existe").string();
    // Its parent folder is never created, so an export to this path fails although the notes and
    // the sheet given with it are good. That brings the failure at the writing step, after the
    // input was accepted.
    const std::string nowhere = conferexml::testing::shown(f.dir / "nao-existe/saida");
    return {
        {"somar, no folder", {"somar", missing}, "a pasta não existe: "},
        {"separar, no folder", {"separar", missing}, "a pasta não existe: "},
        {"separar --rapido, a move that fails",
         {"separar", "--rapido", f.blocked.string()},
         "'Canceladas' em " + f.blocked.string() +
             " é um arquivo, não uma pasta (0 arquivos "
             "já movidos)"},
        {"comparar, no folder",
         {"comparar", missing, (f.dir / "planilha.xlsx").string()},
         "a pasta não existe: "},
        {"comparar, not a workbook",
         {"comparar", f.notes.string(), (f.dir / "antiga.xls").string()},
         "Erro ao ler a planilha: "},
        {"comparar, a workbook that cannot be written",
         {"comparar", f.notes.string(), (f.dir / "planilha.xlsx").string(), "--xlsx",
          nowhere + ".xlsx"},
         "não foi possível exportar a planilha: "},
        {"lote, no subfolder",
         {"lote", f.empty.string(), f.empty.string()},
         "Nenhuma subpasta encontrada no diretório selecionado."},
        {"lote, no sheet folder", {"lote", f.dir.path().string(), missing}, "a pasta não existe: "},
        {"automatico, an empty root",
         {"automatico", f.empty.string()},
         "Nenhuma pasta NFCe encontrada."},
        {"automatico, no folder", {"automatico", missing}, "a pasta não existe: "},
        {"auditar, no folder", {"auditar", missing}, "a pasta não existe: "},
        {"auditar, a CSV that cannot be written",
         {"auditar", f.notes.string(), "--csv", nowhere + ".csv"},
         "não foi possível exportar o CSV: "},
        {"relatorio, no folder", {"relatorio", missing}, "a pasta não existe: "},
        {"relatorio, a workbook that cannot be written",
         {"relatorio", f.notes.string(), "--xlsx", nowhere + ".xlsx"},
         "não foi possível exportar a planilha: "},
        {"a missing argument", {"somar"}, "falta o argumento obrigatório PASTA"},
        {"an unknown subcommand", {"somr", f.notes.string()}, "subcomando desconhecido: somr"},
    };
}

TEST(CliOutputStreams, EveryFailureWithJsonIsOneObjectWithItsError) {
    Fixture f;
    for (const Failure& c : failures(f)) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The flag goes last, after whatever the case supplies. For the case without a folder the
        // command becomes "somar --json", which must still report the missing argument, and report
        // it as JSON.
        argv.push_back("--json");
        const auto r = run_command(argv);
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        const auto lines = lines_of(r.out);
        // An ASSERT ends the whole test, not just this case: the lines below index the first line
        // and parse it, which makes no sense when there is none.
        ASSERT_EQ(lines.size(), 1u) << r.out;
        const auto j = nlohmann::json::parse(lines[0]);
        // Checked before the key is looked up, because indexing an array or a string by key throws
        // in nlohmann::json and would hide which case failed.
        ASSERT_TRUE(j.is_object());
        ASSERT_TRUE(j["error"].is_string()) << lines[0];
        // The full text from the object, not the table's prefix, is what standard error is
        // searched for, with the newline behind it. The two outputs therefore have to agree to the
        // end of the message.
        const std::string error = j["error"];
        EXPECT_THAT(error, StartsWith(c.error));
        // The same text is the diagnostic on standard error.
        EXPECT_THAT(r.err, HasSubstr("conferexml-cli: " + error + "\n"));
    }
}

// Walks the same table without the flag. There is no object to take the full message from here, so
// standard error is matched against the prefix only, while standard output must hold not even a
// newline.
TEST(CliOutputStreams, WithoutJsonAFailureLeavesStandardOutputEmpty) {
    Fixture f;
    for (const Failure& c : failures(f)) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_command(argv);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr("conferexml-cli: " + c.error));
    }
}

// Runs that end with a result: the result on standard output, the lines
// about files that could not be read on standard error only.
TEST(CliOutputStreams, ResultsOnStandardOutputDiagnosticsOnStandardError) {
    TempDir dir;
    const fs::path root = dir / "raiz";
    write_file(root / "Loja - NFCe - Serie 1/1.xml", note_xml("1", "1", "10.00"));
    // The tags are never closed, so the parser has to reject this file, whichever subcommand reads
    // it.
    write_file(root / "Loja - NFCe - Serie 1/ruim.xml", "<NFe><infNFe>");
    // Lists only note 1, the one readable note. The broken file has no counterpart here, which is
    // why comparar can still report a full match and lote 100%.
    testing::write_numbers_sheet(root / "Serie 1.xlsx", {"1"});
    const std::string bad = conferexml::testing::shown(root / "Loja - NFCe - Serie 1/ruim.xml");
    const std::string folder = (root / "Loja - NFCe - Serie 1").string();
    struct Case {
        std::vector<std::string> args;
        std::string result;       // a line of the result
        std::string diagnostic;   // a line about the bad file
        bool lists_failed_files;  // the result itself lists the files it could not read
    };
    // The cases run in this order on one shared tree. separar comes before lote, so it has to
    // leave the authorized note in its folder, or the 100% expected from lote would not come out.
    const Case cases[] = {
        {{"somar", folder}, "XMLs Autorizados: 1", "Erro ao processar " + bad + ": ", false},
        {{"comparar", folder, (root / "Serie 1.xlsx").string()},
         "Parabéns, bateu os XML's !!!",
         "Erro ao processar " + bad + ": ",
         false},
        {{"auditar", folder}, "Arquivos com erro: 1", "Erro ao processar " + bad + ": ", true},
        {{"relatorio", folder}, "Arquivos com erro: 1", "Erro ao processar " + bad + ": ", true},
        {{"separar", folder},
         "Total Autorizados: 1",
         "AVISO: Erro de parse no arquivo " + bad,
         false},
        {{"lote", root.string(), root.string()},
         "Loja - NFCe - Serie 1\tOK\t100%",
         "Erro ao processar " + bad + ": ",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_command(argv);
        // The newline pins the end of the line: "XMLs Autorizados: 1" would otherwise also be
        // found in "XMLs Autorizados: 10".
        EXPECT_THAT(r.out, HasSubstr(c.result + "\n"));
        EXPECT_THAT(r.err, HasSubstr(c.diagnostic));
        // auditar and relatorio name the unreadable file as part of their result, so its path may
        // appear there. For the others the path on standard output would mean a diagnostic had
        // leaked into the result.
        if (!c.lists_failed_files) {
            EXPECT_THAT(r.out, ::testing::Not(HasSubstr(bad))) << r.out;
        }
    }
}

}  // namespace
}  // namespace conferexml
