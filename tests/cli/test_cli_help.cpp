/*
 * Runs the program with --help and with wrong arguments and checks that the user gets Portuguese
 * text. Each output is tested for the phrases it must contain, or for the exact message, and
 * expect_portuguese() then searches most of them for leftover English words.
 */
#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace conferexml {
namespace {

using testing::cli_path;
using testing::run_command;

// CLI11's own English words that must not reach the user.
const char* const kEnglish[] = {"Usage",    "Options",  "OPTIONS",    "Positionals", "REQUIRED",
                                "TEXT ",    "Print",    "SUBCOMMAND", "Subcommands", "help message",
                                "required", "expected", "Run with"};

// The search is a case-sensitive substring search, which is why kEnglish has both "Options" and
// "OPTIONS". It reports every word it finds together with the text, and does not stop at the
// first.
void expect_portuguese(const std::string& text) {
    for (const char* word : kEnglish) {
        EXPECT_EQ(text.find(word), std::string::npos) << word << " in:\n" << text;
    }
}

TEST(CliHelp, HelpOfTheProgramAndEveryCommandIsPortuguese) {
    const auto top = run_command({cli_path(), "--help"});
    EXPECT_EQ(top.exit_code, 0);
    EXPECT_NE(top.out.find("Uso: "), std::string::npos) << top.out;
    EXPECT_NE(top.out.find("Opções:"), std::string::npos);
    EXPECT_NE(top.out.find("Subcomandos:"), std::string::npos);
    EXPECT_NE(top.out.find("Mostra esta ajuda e sai"), std::string::npos);
    expect_portuguese(top.out);
    // This list is written by hand: a new subcommand is not checked until its name is added here.
    for (const char* command :
         {"somar", "separar", "comparar", "lote", "automatico", "auditar", "relatorio"}) {
        SCOPED_TRACE(command);
        const auto r = run_command({cli_path(), command, "--help"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find(std::string("Uso: ")), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string(" ") + command + " [OPÇÕES]"), std::string::npos);
        EXPECT_NE(r.out.find("Argumentos:"), std::string::npos);
        EXPECT_NE(r.out.find("OBRIGATÓRIO"), std::string::npos);
        // find and rfind give the same position only if the heading occurs once, but they also
        // agree when it is absent. This check rules that out for the comparison that follows.
        EXPECT_NE(r.out.find("Opções:"), std::string::npos);
        // One options group: the help flag sits with the command's options.
        EXPECT_EQ(r.out.find("Opções:"), r.out.rfind("Opções:"));
        expect_portuguese(r.out);
    }
}

// The automatic mode deletes what it extracts; its help (and the manual
// page made from it) says so before anyone runs it.
TEST(CliHelp, AutomaticModeSaysItDeletesTheArchives) {
    const auto r = run_command({cli_path(), "automatico", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("APAGA cada ZIP depois de descompactá-lo (um ZIP que falha fica)"),
              std::string::npos)
        << r.out;
}

TEST(CliHelp, ArgumentErrorsArePortuguese) {
    // args is what follows the program path, and message is the first line of standard error with
    // its line break.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first case has no arguments at all. The last one shows that subcommand names are
    // case-sensitive, and that with --json placed before an unknown name it is the name that gets
    // reported.
    const Case cases[] = {
        {{}, "conferexml-cli: falta o subcomando\n"},
        {{"somar"}, "conferexml-cli: falta o argumento obrigatório PASTA\n"},
        {{"comparar", "pasta"}, "conferexml-cli: falta o argumento obrigatório PLANILHA\n"},
        {{"somar", "a", "b"}, "conferexml-cli: argumento não esperado: b\n"},
        {{"somar", "a", "--sem-isso"}, "conferexml-cli: argumento não esperado: --sem-isso\n"},
        {{"somr", "a"}, "conferexml-cli: subcomando desconhecido: somr\n"},
        {{"--json", "Somar"}, "conferexml-cli: subcomando desconhecido: Somar\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {cli_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_command(argv);
        EXPECT_EQ(r.exit_code, 2);
        // The whole of standard error is compared, so each case must print its message, the hint
        // and nothing more.
        EXPECT_EQ(r.err, c.message + "Execute com --help para mais informações.\n");
        expect_portuguese(r.err);
    }
}

}  // namespace
}  // namespace conferexml
