/*
 * Runs the command-line program's separar command as a real child process and checks what a caller
 * can observe: exit code, standard output, standard error and the files left on disk. Each test
 * builds a small tree of notes in a temporary folder, passes that folder as an argument and reads
 * the result back as text lines or JSON. The counting run and the --rapido run are both covered,
 * first on usable folders and then where moves fail. A run changes the tree, so tests that call
 * separar more than once depend on what the earlier run moved.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "separation_fixtures.hpp"

namespace conferexml::sep_test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Puts the program path and the subcommand in front of args, so callers pass only the folder and
// options, in whichever order they want to test.
cxt::CommandResult separar(const std::vector<std::string>& args) {
    std::vector<std::string> argv{cxt::cli_path().string(), "separar"};
    argv.insert(argv.end(), args.begin(), args.end());
    return cxt::run_command(argv);
}

// Googletest builds a new fixture object for each test, so each one starts from an unmoved tree of
// five files. X is a marked pair, U-Can a marked file alone, and Y and E stay where they are.
class separationCli : public ::testing::Test {
  protected:
    void SetUp() override {
        cxt::write_file(dir / "X.xml", note("2"));
        cxt::write_file(dir / "X-Can.xml", note("2"));
        cxt::write_file(dir / "Y.xml", note("10"));
        cxt::write_file(dir / "E.xml", note_with_empty_serie());
        // A note made with an empty text is counted under "Desconhecida", whereas E.xml above is
        // counted as having no series at all.
        cxt::write_file(dir / "U-Can.xml", note(""));
    }
    cxt::TempDir dir;
};

TEST_F(separationCli, PrintsTheSummaryLinesAndLogsOnStandardError) {
    const auto r = separar({dir.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Rows follow character code, so "10" comes before "2", and the missing series comes last.
    // X.xml counts as cancelled because X-Can.xml marks it, which gives series 2 its two cancelled
    // notes.
    EXPECT_THAT(split_lines(r.out), ElementsAre("Série 10: 1 XMLs autorizados, 0 cancelados.",
                                                "Série 2: 0 XMLs autorizados, 2 cancelados.",
                                                "Série Desconhecida: 0 XMLs autorizados, 1 "
                                                "cancelados.",
                                                "Série (sem série): 1 XMLs autorizados, 0 "
                                                "cancelados.",
                                                "----------------------------------------",
                                                "Total Autorizados: 2", "Total Cancelados: 3"));
    // The task's steps are not printed unless asked for.
    EXPECT_EQ(r.err, "");
    // The whole listing is compared, so a file lost, copied instead of moved, or left behind as a
    // temporary would show up here.
    EXPECT_THAT(cxt::list_files(dir.path()),
                ElementsAre("Canceladas/U-Can.xml", "Canceladas/X-Can.xml", "Canceladas/X.xml",
                            "E.xml", "Y.xml"));
}

// The task's step lines go to standard error with --mensagens only; its
// warnings always do.
TEST_F(separationCli, StepLinesOnlyWithMessages) {
    // Cut off in the middle of its XML, this note gives a parse warning. It has no -Can partner
    // and stays in place, so each of the three runs meets it again.
    cxt::write_file(dir / "ruim.xml", "<NFe><infNFe>");
    const std::string warning = "AVISO: Erro de parse no arquivo " + (dir / "ruim.xml").string();
    struct Case {
        std::vector<std::string> options;
        bool steps;
    };
    const Case cases[] = {{{}, false}, {{"--json"}, false}, {{"--mensagens"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        // The previous round moved this pair away, so it is written again to give each run a move
        // to make.
        cxt::write_file(dir / "Z.xml", note("3"));
        cxt::write_file(dir / "Z-Can.xml", note("3"));
        std::vector<std::string> args = c.options;
        args.push_back(dir.path().string());
        const auto r = separar(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto err = split_lines(r.err);
        EXPECT_THAT(r.err, HasSubstr(warning));
        const bool started = std::find(err.begin(), err.end(),
                                       "--- INICIANDO THREAD separate_xml_worker ---") != err.end();
        const bool phase = std::find(err.begin(), err.end(),
                                     "Fase 1: Mapeando e processando arquivos XML...") != err.end();
        EXPECT_EQ(started, c.steps) << r.err;
        EXPECT_EQ(phase, c.steps) << r.err;
        if (c.steps) {
            EXPECT_EQ(err.back(), "--- FIM DA THREAD separate_xml_worker ---");
        } else {
            // The broken note's warning must be the only line, so a step line that leaked through
            // would make the count 2.
            EXPECT_EQ(err.size(), 1u) << r.err;
        }
    }
}

TEST_F(separationCli, JsonAndMessages) {
    const auto r = separar({dir.path().string(), "--json", "--mensagens"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Compared as raw text because the two decimals are part of the format; parsing would make
    // 50.00 and 50 equal. With five files, this is the only progress line of the counting run.
    EXPECT_EQ(lines[0], R"({"schema":1,"type":"progress","value":50.00})");
    // Parsing makes key order and spacing irrelevant, while the order of the series inside the
    // arrays still counts. A null name stands for the missing series.
    EXPECT_EQ(json::parse(lines[1]),
              json::parse(R"({"schema":1,"type":"complete","authorized":[["10",1],[null,1]],
                              "cancelled":[["2",2],["Desconhecida",1]]})"));
    EXPECT_EQ(json::parse(lines[2]), json::parse(R"({"schema":1,"authorized":[["10",1],[null,1]],
                                                     "cancelled":[["2",2],["Desconhecida",1]],
                                                     "unreadable_folders":[],
                                                     "other_case_files":0,"error":null})"));
}

// Two runs share one folder: the first moves X.xml, X-Can.xml and U-Can.xml, and the second finds
// only what stayed plus the new N pair.
TEST_F(separationCli, FastVariantPrintsTheNumberMoved) {
    const auto text = separar({dir.path().string(), "--rapido"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "Arquivos movidos para pastas 'Canceladas': 3\n");

    cxt::write_file(dir / "N.xml", note("1"));
    cxt::write_file(dir / "N-Can.xml", note("1"));
    const auto j = separar({dir.path().string(), "--rapido", "--json", "--mensagens"});
    EXPECT_EQ(j.exit_code, 0) << j.err;
    const auto lines = split_lines(j.out);
    // E.xml, Y.xml, N.xml, N-Can.xml: 4 files in 3 groups, then the end.
    ASSERT_EQ(lines.size(), 4u + 3u + 1u + 1u) << j.out;
    // The condition k + 1 < size leaves out the last line, which is the result and has no "type"
    // field.
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
        const json m = json::parse(lines[k]);
        EXPECT_EQ(m.at("type"), "progress");
        EXPECT_GT(m.at("value").get<double>(), 0.0);
    }
    // Of the nine lines, indexes 0 to 7 are progress and 8 is the result, so index 7 has to be the
    // closing 100.
    EXPECT_EQ(json::parse(lines[7]).at("value").get<double>(), 100.0);
    EXPECT_EQ(json::parse(lines.back()),
              json::parse(R"({"schema":1,"moved":2,"unreadable_folders":[],"other_case_files":0,
                              "error":null})"));
}

TEST(separationCliErrors, UnusableFolderOrFailingFastMoveExitsWithTwo) {
    cxt::TempDir dir;
    const auto missing = separar({(dir / "nao-existe").string()});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_THAT(missing.err, HasSubstr("a pasta não existe"));
    EXPECT_EQ(missing.out, "");

    // A plain file occupies the name the folder needs, so no file can be moved into it.
    cxt::write_file(dir / "Canceladas", "arquivo");
    cxt::write_file(dir / "X-Can.xml", note("1"));
    const auto failed = separar({dir.path().string(), "--rapido", "--json"});
    EXPECT_EQ(failed.exit_code, 2);
    EXPECT_THAT(failed.err, HasSubstr("é um arquivo, não uma pasta"));
    const json out = json::parse(failed.out);
    // Even when the move fails, standard output still carries one complete JSON object, so a
    // script can read the error there as well as on standard error.
    EXPECT_EQ(out.at("moved"), 0);
    EXPECT_THAT(out.at("error").get<std::string>(), HasSubstr("não uma pasta"));
    EXPECT_TRUE(fs::exists(dir / "X-Can.xml"));

    // The counting task logs the failed move and counts it as the window
    // does, but the command fails and names the move.
    const auto counted = separar({dir.path().string()});
    EXPECT_EQ(counted.exit_code, 2);
    EXPECT_THAT(counted.err, HasSubstr("ERRO: Falha ao mover o arquivo"));
    EXPECT_THAT(counted.err, HasSubstr("1 arquivo não pôde ser movido"));
    // The note counts as cancelled by its mark, not by the success of its move, so the total is 1
    // although X-Can.xml never left.
    EXPECT_THAT(counted.out, HasSubstr("Total Cancelados: 1"));
}

// One folder is blocked and the other is not, which shows that failures in a do not keep b from
// being processed.
TEST(separationCliErrors, FailedMovesMakeTheCountingRunFailAndAreListed) {
    cxt::TempDir dir;
    cxt::write_file(dir / "a/X.xml", note("1"));
    cxt::write_file(dir / "a/X-Can.xml", note("1"));
    cxt::write_file(dir / "b/Y-Can.xml", note("2"));
    cxt::write_file(dir / "b/Z.xml", note("2"));
    // A file where a/Canceladas should be: both moves there fail, as root too.
    cxt::write_file(dir / "a/Canceladas", "arquivo");
    const auto r = separar({dir.path().string(), "--json"});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const json out = json::parse(r.out);
    // Series 1 has 2 because both failed files of a are still counted; series 2 has 1 for
    // Y-Can.xml, while Z.xml has no mark and is authorized.
    EXPECT_EQ(out.at("cancelled"), json::parse(R"([["1",2],["2",1]])"));
    ASSERT_EQ(out.at("failed_moves").size(), 2u) << r.out;
    std::vector<std::string> paths;
    for (const auto& f : out.at("failed_moves")) {
        paths.push_back(f.at("path").get<std::string>());
        EXPECT_FALSE(f.at("error").get<std::string>().empty());
    }
    // Sorted so that the check does not depend on the order in which the moves were tried.
    std::sort(paths.begin(), paths.end());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(paths, (std::vector<std::string>{conferexml::testing::shown(dir / "a/X-Can.xml"),
                                               conferexml::testing::shown(dir / "a/X.xml")}));
    EXPECT_TRUE(fs::exists(dir / "b/Canceladas/Y-Can.xml"));
    // Nothing failed: no list, success.
    fs::remove(dir / "a/Canceladas");
    // With the blocking file gone, the same folder can be run again and the two files left in a
    // can now move.
    const auto again = separar({dir.path().string(), "--json"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    // The key itself is absent when nothing failed, so readers of the JSON must not expect an
    // empty list.
    EXPECT_FALSE(json::parse(again.out).contains("failed_moves"));
}

}  // namespace
}  // namespace conferexml::sep_test
