/*
 * Runs the two routines that move canceled notes into "Canceladas" folders against real temporary
 * folders and compares the outcome with exact expectations. The counting task is driven through
 * run_worker, which gives back the log lines and the posted messages; the last message carries the
 * counts per series, or an error text. The fast variant, separate_xml_files_fast, has no log: it
 * reports progress to a callback, stores the number of moved files through a pointer and throws on
 * failure. Most tests build a tree, run one or both routines, then list the tree again. Fault
 * hooks stand in for disk errors and for other programs, and the rule helpers, the ordered lookup
 * and the summary text are also tested directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "notes/discovery.hpp"
#include "separation/series_lookup.hpp"
#include "separation_fixtures.hpp"
#include "support/system_fixtures.hpp"
#include "sys/format.hpp"

namespace conferexml::sep_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// --- the group key and the rule --------------------------------------------

TEST(separationRule, GroupKeyAndCancelMark) {
    // base_name takes out "-Can" first and then ".xml", wherever they stand. "X.x-Canml.xml"
    // becomes "X.xml.xml" and then "X", and "-Ca-Cann.xml" becomes "-Can.xml" and then "-Can",
    // because text joined by a removal is not scanned again for the mark.
    struct Case {
        const char* name;
        const char* key;
        bool marked;
    };
    const Case cases[] = {
        {"X.xml", "X", false},
        {"X-Can.xml", "X", true},
        {"a.xml.xml", "a", false},
        {"Y-CAN.xml", "Y-CAN", false},  // the mark is case-sensitive
        {"N-Can-Can.xml", "N", true},
        {"X.x-Canml.xml", "X", true},    // "-Can" goes first, then ".xml"
        {"-Ca-Cann.xml", "-Can", true},  // one pass, left to right
        {"35200112345678000199550010000012341000012345-procNFe.xml",
         "35200112345678000199550010000012341000012345-procNFe", false},
        {"Nota de São Paulo-Can.xml", "Nota de São Paulo", true},
        {"nota.XML", "nota.XML", false},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the expectations below do not say which file name
        // they came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base_name(c.name), c.key);
        EXPECT_EQ(has_cancel_mark(c.name), c.marked);
    }
}

// A group is canceled if it holds more than one file or if a file in it has the mark. Either
// condition is enough, so a lone marked file counts as canceled even without its original.
TEST(separationRule, GroupIsCanceledWhenRepeatedOrMarked) {
    EXPECT_FALSE(group_is_canceled(1, false));
    EXPECT_TRUE(group_is_canceled(1, true));
    EXPECT_TRUE(group_is_canceled(2, false));
    EXPECT_TRUE(group_is_canceled(3, true));
}

// --- the counting task on a tree with every kind of pair and name ------------

// X.xml + X-Can.xml (no series element), a lone Y-Can.xml, Z.xml in two
// subfolders, W.xml with a broken W-Can.xml, a.xml.xml, a-CAN.xml, a note with
// an empty series element, and a "Canceladas" folder that must be left alone.
class separationMixedTree : public ::testing::Test {
  protected:
    // Ten of these files are found; sub1/Canceladas/X.xml is not, since that folder is skipped.
    // They form seven groups: X, Y, W, a, a-CAN, E and Z. Both Z.xml files share one group because
    // the key comes from the file name without its folder. The expected counts, reports and log
    // lines of the tests below all rest on this list.
    void SetUp() override {
        cxt::write_file(dir / "X.xml", note("1"));
        cxt::write_file(dir / "X-Can.xml", note(""));
        cxt::write_file(dir / "Y-Can.xml", note("2"));
        cxt::write_file(dir / "W.xml", note("1"));
        cxt::write_file(dir / "W-Can.xml", broken_note());
        cxt::write_file(dir / "a.xml.xml", note("3"));
        cxt::write_file(dir / "a-CAN.xml", note("3"));
        cxt::write_file(dir / "E.xml", note_with_empty_serie());
        cxt::write_file(dir / "sub1/Z.xml", note("1"));
        cxt::write_file(dir / "sub2/Z.xml", note("10"));
        cxt::write_file(dir / "sub1/Canceladas/X.xml", "antigo");
    }
    cxt::TempDir dir;
};

TEST_F(separationMixedTree, CountingTaskMovesCountsAndLogs) {
    const WorkerRun run = run_worker(dir.path());

    // X, Y and Z are canceled, and each file goes to a "Canceladas" folder beside it, so the two
    // Z.xml files end in different folders. W-Can.xml cannot be parsed and is left out of its
    // group, which leaves W.xml alone and therefore authorized.
    EXPECT_THAT(
        cxt::list_files(dir.path()),
        ElementsAre("Canceladas/X-Can.xml", "Canceladas/X.xml", "Canceladas/Y-Can.xml", "E.xml",
                    "W-Can.xml", "W.xml", "a-CAN.xml", "a.xml.xml", "sub1/Canceladas/X.xml",
                    "sub1/Canceladas/Z.xml", "sub2/Canceladas/Z.xml"));
    // The root X.xml moves to the root "Canceladas", so the old file of the same name under sub1
    // must keep its content.
    EXPECT_EQ(cxt::read_file(dir / "sub1/Canceladas/X.xml"), "antigo");

    ASSERT_THAT(run.types(), ElementsAre("progress", "complete"));
    // With ten files and five moves neither loop reaches a hundredth step, so the 50 between the
    // two halves is the one progress value posted.
    EXPECT_EQ(run.progress(), std::vector<double>{50.0});
    // W.xml gives the "1", a.xml.xml and a-CAN.xml the two "3", and E.xml, whose series element is
    // empty, the missing value. Authorized and canceled add up to nine, the ten files less the
    // broken one.
    const SeriesCounts authorized{{"1", 1}, {"3", 2}, {std::nullopt, 1}};
    // The two "1" are X.xml and sub1/Z.xml. X-Can.xml has no series element at all and is counted
    // under "Desconhecida", unlike an empty element, which gives the missing value.
    const SeriesCounts canceled{{"1", 2}, {"10", 1}, {"2", 1}, {"Desconhecida", 1}};
    EXPECT_EQ(counts_of(run.last()).authorized, authorized);
    EXPECT_EQ(counts_of(run.last()).canceled, canceled);

    // The warning's place among the files depends on the listing order; it
    // must fall inside the analysis.
    const std::string root = dir.path().string();
    // The parser's own description follows this text and is not fixed here, so the warning is
    // found by its beginning instead of by the whole line.
    const std::string warning_head =
        "AVISO: Erro de parse no arquivo " + cxt::shown(dir / "W-Can.xml") + ": ";
    // Works on a copy because the warning is taken out below, so that the remaining lines can be
    // compared in one fixed order.
    std::vector<std::string> lines = run.lines;
    const auto warning = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(warning_head, 0) == 0;
    });
    // Has to stop the test: the iterator is dereferenced next and erased later.
    ASSERT_NE(warning, lines.end());
    EXPECT_THAT(*warning, ::testing::EndsWith(". O arquivo será ignorado."));
    EXPECT_GT(warning->size(), warning_head.size() + std::string(". O arquivo").size());
    const auto analysis_start =
        std::find(lines.begin(), lines.end(), "Encontrados 10 arquivos XML. Iniciando análise...");
    const auto analysis_end =
        std::find(lines.begin(), lines.end(), "Análise inicial de todos os arquivos concluída.");
    // A missing start line would give the end iterator and fail here too. Both comparisons must
    // come before the erase, which invalidates iterators from the warning onward.
    EXPECT_LT(analysis_start, warning);
    EXPECT_LT(warning, analysis_end);
    lines.erase(warning);
    EXPECT_THAT(lines, ElementsAreArray(std::vector<std::string>{
                           "--- INICIANDO THREAD separate_xml_worker ---",
                           "Diretório selecionado: " + root,
                           std::string("Fase 1: Mapeando e processando arquivos XML..."),
                           "Ignorando subpasta 'Canceladas' em: " + cxt::shown(dir / "sub1"),
                           std::string("Encontrados 10 arquivos XML. Iniciando análise..."),
                           std::string("Análise inicial de todos os arquivos concluída."),
                           std::string("--- Progresso em 50%. ---"),
                           std::string("Fase 2: Agrupando, contando e preparando para mover "
                                       "arquivos..."),
                           std::string("Arquivos agrupados em 7 grupos únicos."),
                           std::string("Determinando arquivos autorizados e cancelados..."),
                           std::string("Determinação concluída. 5 arquivos serão movidos para "
                                       "pastas 'Canceladas'."),
                           std::string("Iniciando movimentação dos arquivos..."),
                           std::string("Movimentação de arquivos concluída."),
                           std::string("--- FIM DA THREAD separate_xml_worker ---"),
                       }));
}

// The fast variant groups W-Can.xml with W.xml although its content is broken, so both move.
// Together with X.xml, X-Can.xml, Y-Can.xml and the two Z.xml files that makes seven moves,
// against five in the counting task.
TEST_F(separationMixedTree, FastVariantMovesBrokenFilesTooAndReportsEachFileAndGroup) {
    std::vector<double> reports;
    // Starts at a value the tree cannot produce, so the check on it shows that the routine stored
    // its own count.
    std::size_t moved = 99;
    separate_xml_files_fast(
        dir.path(), [&](double v) { reports.push_back(v); }, &moved);

    EXPECT_EQ(moved, 7u);
    EXPECT_THAT(
        cxt::list_files(dir.path()),
        ElementsAre("Canceladas/W-Can.xml", "Canceladas/W.xml", "Canceladas/X-Can.xml",
                    "Canceladas/X.xml", "Canceladas/Y-Can.xml", "E.xml", "a-CAN.xml", "a.xml.xml",
                    "sub1/Canceladas/X.xml", "sub1/Canceladas/Z.xml", "sub2/Canceladas/Z.xml"));
    // 10 files in 7 groups (X, Y, W, a, a-CAN, E, Z): 10 + 7 + 1 reports.
    ASSERT_EQ(reports.size(), 18u);
    for (std::size_t k = 0; k < 10; ++k) {
        // Ten files share the first half of the scale, 50 / 10 = 5 points each, reported after
        // each file: 5, 10, up to 50.
        EXPECT_DOUBLE_EQ(reports[k], (k + 1) * 5.0);
    }
    for (std::size_t j = 0; j < 7; ++j) {
        // Seven groups share the second half, about 7.14 points each. The last of them already
        // gives 100, within rounding, which is why a tolerance is used.
        EXPECT_NEAR(reports[10 + j], 50.0 + (j + 1) * 50.0 / 7.0, 1e-9);
    }
    // The final 100 is a report of its own, after the one for the last group.
    EXPECT_DOUBLE_EQ(reports[17], 100.0);
}

// Moved files lie in "Canceladas" folders, which the search skips, so a repeated run must find
// just the authorized files and the broken one. The authorized counts stay the same while the
// canceled ones become empty.
TEST_F(separationMixedTree, SecondRunMovesNothing) {
    const WorkerRun first = run_worker(dir.path());
    const auto after_first = cxt::list_files(dir.path());
    const WorkerRun second = run_worker(dir.path());

    EXPECT_EQ(cxt::list_files(dir.path()), after_first);
    ASSERT_EQ(wire_name(second.last()), std::string("complete"));
    EXPECT_EQ(counts_of(second.last()).authorized, counts_of(first.last()).authorized);
    EXPECT_EQ(counts_of(second.last()).canceled, SeriesCounts{});
    // With nothing to move the task finishes on this line and does not write the "FIM DA THREAD"
    // line, yet it still posts "complete".
    EXPECT_EQ(second.lines.back(), "Nenhum arquivo para mover. Concluindo.");

    // The fast variant now finds W.xml + W-Can.xml only; once more, nothing.
    std::size_t moved = 0;
    // An empty callback is accepted. The second call has to overwrite the 2 left by the first, so
    // the count is that of the latest run and not a running total.
    separate_xml_files_fast(dir.path(), {}, &moved);
    EXPECT_EQ(moved, 2u);
    separate_xml_files_fast(dir.path(), {}, &moved);
    EXPECT_EQ(moved, 0u);
}

// --- progress schedules --------------------------------------------------------

struct ScheduleCase {
    // Also becomes the test's name through the generator at the end of the instantiation, so it
    // must be unique and hold only characters that GoogleTest allows in names.
    const char* name;
    int authorized_files;  // unique names, stay
    int canceled_files;    // N-Can.xml, moved
    // The whole sequence of posted values in order, rounded to four decimals; the comparison
    // allows 0.005 for that.
    std::vector<double> progress;
    std::vector<std::string> expected_lines;  // among the log lines
};

class separationProgress : public ::testing::TestWithParam<ScheduleCase> {};

// Reading posts i / n * 50 before file i when i is a multiple of 100 above zero; moving posts 50 +
// (i + 1) / n * 50 at the same indexes. With 150 canceled files, reading gives 100 / 150 * 50 =
// 33.3333 and moving gives 50 + 101 / 150 * 50 = 83.6667. With 101, the move value is exactly 100.
// With 100 files index 100 is never reached, so just the 50 remains.
TEST_P(separationProgress, CountingTaskPostsEveryHundred) {
    const ScheduleCase& c = GetParam();
    cxt::TempDir dir;
    // Distinct names without the mark give one authorized group per file, so the number of groups
    // equals the number of files in the expected log lines.
    for (int i = 0; i < c.authorized_files; ++i) {
        cxt::write_file(dir / ("A" + std::to_string(i) + ".xml"), note("1"));
    }
    for (int i = 0; i < c.canceled_files; ++i) {
        cxt::write_file(dir / ("C" + std::to_string(i) + "-Can.xml"), note("2"));
    }
    const WorkerRun run = run_worker(dir.path());

    const std::vector<double> progress = run.progress();
    // Stops the test on a different length, because the loop below indexes both vectors with the
    // same k.
    ASSERT_EQ(progress.size(), c.progress.size());
    for (std::size_t k = 0; k < progress.size(); ++k) {
        EXPECT_NEAR(progress[k], c.progress[k], 0.005) << "report " << k;
    }
    ASSERT_EQ(wire_name(run.last()), std::string("complete"));
    for (const auto& line : c.expected_lines) {
        // Looks for the line anywhere in the log; the order of the lines is checked by other
        // tests.
        EXPECT_THAT(run.lines, ::testing::Contains(line));
    }
    // Phase 2 never posts progress: the 50 comes right after the analysis.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "--- Progresso em 50%. ---"), 1);
    EXPECT_EQ(cxt::list_files(dir / "Canceladas").size(),
              static_cast<std::size_t>(c.canceled_files));
    const SeriesCounts canceled = counts_of(run.last()).canceled;
    // The canceled files were written with series "2", so that key must hold all of them. The
    // files250 case has an empty map, for which at() must not be called.
    EXPECT_EQ(canceled.empty() ? 0 : canceled.at("2"), c.canceled_files);
}

INSTANTIATE_TEST_SUITE_P(
    separation, separationProgress,
    ::testing::Values(
        ScheduleCase{
            "files250",
            250,
            0,
            {20, 40, 50},
            {"Analisando... 100/250 arquivos processados.",
             "Analisando... 200/250 arquivos processados.", "Processando grupos... 100/250",
             "Processando grupos... 200/250", "Nenhum arquivo para mover. Concluindo."}},
        ScheduleCase{"moves101",
                     0,
                     101,
                     {49.5050, 50, 100},
                     {"Movendo... 100/101", "--- FIM DA THREAD separate_xml_worker ---"}},
        ScheduleCase{"moves150", 0, 150, {33.3333, 50, 83.6667}, {"Movendo... 100/150"}},
        ScheduleCase{"moves100",
                     0,
                     100,
                     {50},
                     {"Determinação concluída. 100 arquivos serão movidos para pastas "
                      "'Canceladas'."}}),
    [](const auto& info) { return std::string(info.param.name); });

// X.xml and X-Can.xml share a group and Y.xml has its own, so three files and two groups give
// 50/3, 100/3 and 50, then 75 and 100, and a last 100 once the moves are done.
TEST(separationFastVariant, ThreeFilesReportFilesThenGroupsThenMovesThenHundred) {
    cxt::TempDir dir;
    for (const char* name : {"X.xml", "X-Can.xml", "Y.xml"}) {
        cxt::write_file(dir / name, note("1"));
    }
    // Pairs each value with the state of the folder at the moment of the call, which is what shows
    // on which side of the moves a report falls.
    struct Report {
        double value;
        bool x_still_there;
    };
    std::vector<Report> reports;
    separate_xml_files_fast(dir.path(), [&](double v) {
        reports.push_back({v, fs::exists(dir / "X.xml") && fs::exists(dir / "X-Can.xml")});
    });
    const double expected[] = {50.0 / 3, 100.0 / 3, 50, 75, 100, 100};
    ASSERT_EQ(reports.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NEAR(reports[k].value, expected[k], 1e-9);
        // Every report but the last comes before the moves.
        EXPECT_EQ(reports[k].x_still_there, k < 5) << "report " << k;
    }
    EXPECT_THAT(cxt::list_files(dir.path()),
                ElementsAre("Canceladas/X-Can.xml", "Canceladas/X.xml", "Y.xml"));
}

// With no files there are no shares of the scale to report, and the closing 100 is still sent, so
// a caller waiting for the end gets it.
TEST(separationFastVariant, EmptyFolderGivesOneReport) {
    cxt::TempDir dir;
    std::vector<double> reports;
    separate_xml_files_fast(dir.path(), [&](double v) { reports.push_back(v); });
    EXPECT_EQ(reports, std::vector<double>{100.0});
}

// --- nothing found, nothing readable ---------------------------------------

TEST(separationCountingTask, FolderWithoutNotesCompletesAtOnce) {
    // None of these counts as a note: the first has another extension, the second has ".XML" in
    // capitals, and the third lies in a skipped folder. The task then ends early, with no 50 and
    // no "FIM DA THREAD" line.
    cxt::TempDir dir;
    cxt::write_file(dir / "leia-me.txt", "x");
    cxt::write_file(dir / "NOTA.XML", note("1"));
    cxt::write_file(dir / "Canceladas/old.xml", note("1"));
    const WorkerRun run = run_worker(dir.path());
    const std::string root = dir.path().string();
    EXPECT_THAT(run.lines, ElementsAre("--- INICIANDO THREAD separate_xml_worker ---",
                                       "Diretório selecionado: " + root,
                                       "Fase 1: Mapeando e processando arquivos XML...",
                                       "Ignorando subpasta 'Canceladas' em: " + root,
                                       "Nenhum arquivo .xml encontrado. Concluindo."));
    ASSERT_THAT(run.types(), ElementsAre("complete"));
    EXPECT_EQ(counts_of(run.last()).authorized, SeriesCounts{});
    EXPECT_EQ(counts_of(run.last()).canceled, SeriesCounts{});
}

// Files that fail to parse or to be read never reach the grouping. The two B.xml files would
// otherwise form a repeated group and vazio-Can.xml a marked one, yet the result is zero groups
// and nothing moved.
TEST(separationCountingTask, NoReadableNoteStillPostsFiftyAndCompletesEmpty) {
    cxt::TempDir dir;
    cxt::write_file(dir / "vazio-Can.xml", "");
    cxt::write_file(dir / "B.xml", broken_note());
    // The series text itself is complete, but the cut closing tag still makes the whole file a
    // parse error, so the value is not used.
    cxt::write_file(dir / "sub/B.xml", "<nfeProc><serie>1</nfe");  // breaks before the match
    // A file that opens but cannot be read, root or not: on Windows one that
    // another program keeps locked, where the system keeps locks (wine lets
    // every reader through them).
    bool unreadable = true;
#ifdef _WIN32
    cxt::write_file(dir / "R.xml", broken_note());
    // The sharing flags let the worker open the file; it is the lock below that makes its reads
    // fail. The handle has to stay open until the run is over.
    const HANDLE holder =
        CreateFileW((dir / "R.xml").native().c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    OVERLAPPED whole{};
    // A zeroed OVERLAPPED starts the range at offset 0, and the two MAXDWORD halves of the length
    // cover the whole file. LOCKFILE_FAIL_IMMEDIATELY turns a conflict into a test failure instead
    // of a wait.
    ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           MAXDWORD, &whole));
    // Tries the lock out: the file has content, so an empty result means that readers are blocked.
    unreadable = cxt::read_file(dir / "R.xml").empty();
    // The handle is closed before the removal because it was opened without FILE_SHARE_DELETE,
    // which keeps the file from being deleted while it is open.
    if (!unreadable) {
        UnlockFileEx(holder, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(holder);
        fs::remove(dir / "R.xml");
        cxt::note_case_not_run("a file that opens but cannot be read",
                               "this system lets a reader through another program's lock");
    }
    const WorkerRun run = run_worker(dir.path());
    // Released only after the run, and before R.xml is removed below, which the open handle would
    // prevent.
    if (unreadable) {
        UnlockFileEx(holder, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(holder);
    }
#else
    // Opening this file works, but reading it from offset 0 fails because no memory is mapped
    // there. That holds for root as well, which a file with its permissions taken away would not
    // achieve.
    fs::create_symlink("/proc/self/mem", dir / "R.xml");
    const WorkerRun run = run_worker(dir.path());
    EXPECT_TRUE(fs::is_symlink(dir / "R.xml"));
#endif
    std::error_code ignored;
    // Removes the link and not its target, so the listing below is the same on each platform.
    // R.xml may already be gone on Windows, and the error_code overload does not throw.
    fs::remove(dir / "R.xml", ignored);
    EXPECT_THAT(cxt::list_files(dir.path()), ElementsAre("B.xml", "sub/B.xml", "vazio-Can.xml"));
    EXPECT_EQ(run.types(), (std::vector<std::string>{"progress", "complete"}));
    EXPECT_EQ(run.progress(), std::vector<double>{50.0});
    EXPECT_EQ(counts_of(run.last()).authorized, SeriesCounts{});
    EXPECT_EQ(counts_of(run.last()).canceled, SeriesCounts{});
    const std::string root = dir.path().string();
    int warnings = 0;
    for (const auto& line : run.lines) {
        // Adds one for each line that begins with the text. The three are vazio-Can.xml and the
        // two B.xml files; R.xml gets an "ERRO" line instead, since reading it failed before there
        // was anything to parse.
        warnings += line.rfind("AVISO: Erro de parse no arquivo " + root, 0) == 0;
    }
    EXPECT_EQ(warnings, 3);
    if (unreadable) {
        EXPECT_THAT(run.lines,
                    ::testing::Contains(StartsWith("ERRO: Erro inesperado ao processar o arquivo " +
                                                   cxt::shown(dir / "R.xml") + ": ")));
    }
    EXPECT_THAT(run.lines, ::testing::Contains("Arquivos agrupados em 0 grupos únicos."));
    EXPECT_THAT(run.lines, ::testing::Contains("Determinação concluída. 0 arquivos serão "
                                               "movidos para pastas 'Canceladas'."));
    EXPECT_EQ(run.lines.back(), "Nenhum arquivo para mover. Concluindo.");
}

// The five names differ and carry no mark, so all the files are authorized and the counts show
// just how series texts are told apart. The single space is kept as its own series, which means
// that values are not trimmed.
TEST(separationCountingTask, MissingSeriesKeptApartFromUnknownAndLiteralTexts) {
    cxt::TempDir dir;
    cxt::write_file(dir / "vazia.xml", note_with_empty_serie());
    cxt::write_file(dir / "sem.xml", note(""));
    cxt::write_file(dir / "desconhecida.xml", note("Desconhecida"));
    // The same text that the summary prints for a missing series. As a real value it must keep its
    // own entry and not merge with the missing one.
    cxt::write_file(dir / "rotulo.xml", note("(sem série)"));
    cxt::write_file(dir / "branco.xml", note(" "));
    const WorkerRun run = run_worker(dir.path());
    ASSERT_EQ(wire_name(run.last()), std::string("complete"));
    // A series literally named "Desconhecida" joins the unknown ones, as the
    // rule says; the missing value never joins anything.
    const SeriesCounts expected{
        {std::nullopt, 1}, {"Desconhecida", 2}, {"(sem série)", 1}, {" ", 1}};
    EXPECT_EQ(counts_of(run.last()).authorized, expected);
}

// The heads are read on several threads; the log must still follow the
// search order, with each warning between the right progress lines.
TEST(separationCountingTask, LogFollowsTheSearchOrderWhateverTheReadingOrder) {
    cxt::TempDir dir;
    // Every seventh file is broken, 50 in all, and the rest use the series 0 to 3, which gives the
    // four entries checked at the end. Three subfolders make the search cross folder borders.
    for (int i = 0; i < 350; ++i) {
        const fs::path file =
            dir / ("d" + std::to_string(i % 3)) / ("N" + std::to_string(i) + ".xml");
        cxt::write_file(file, i % 7 == 0 ? broken_note() : note(std::to_string(i % 4)));
    }
    // The expected log is built from the same search the task is compared with, because the order
    // in which a system lists a folder is not fixed.
    const auto files = discover_note_files(dir.path(), DiscoveryMode::pruned_tree);
    ASSERT_EQ(files.size(), 350u);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The progress line belongs before the result of file i, so a warning for file 100 comes
        // after "100/350".
        if (i > 0 && i % 100 == 0) {
            expected.push_back("Analisando... " + std::to_string(i) + "/350 arquivos processados.");
        }
        const std::string name = files[i].filename().string();
        // Reads the number back from a name such as "N123.xml"; stoi stops at the dot.
        if (std::stoi(name.substr(1)) % 7 == 0) {
            expected.push_back("AVISO: Erro de parse no arquivo " + files[i].string());
        }
    }
    const WorkerRun run = run_worker(dir.path());
    const auto first = std::find(run.lines.begin(), run.lines.end(),
                                 "Encontrados 350 arquivos XML. Iniciando análise...");
    const auto last = std::find(run.lines.begin(), run.lines.end(),
                                "Análise inicial de todos os arquivos concluída.");
    // Guards the loop below, which starts at first + 1 and runs until it meets last.
    ASSERT_LT(first, last);
    std::vector<std::string> phase1;
    for (auto it = first + 1; it != last; ++it) {
        // Warnings compared up to the parser's own description.
        const std::size_t cut = it->find(".xml: ");
        // Keeps the line through ".xml" (four characters) and drops the colon and the description.
        // Progress lines do not contain the pattern and are kept whole.
        phase1.push_back(cut == std::string::npos ? *it : it->substr(0, cut + 4));
    }
    EXPECT_EQ(phase1, expected);
    EXPECT_EQ(counts_of(run.last()).authorized.size(), 4u);
}

// The callback must get the index and the result of each file in list order. An exception it
// throws must reach the caller and end the calls.
TEST(separationCountingTask, OrderedLookupVisitsEveryFileOnceAndStopsOnFailure) {
    cxt::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 500; ++i) {
        files.push_back(dir / ("N" + std::to_string(i) + ".xml"));
        // Every fiftieth file is empty and must come back as a parse error at its own index. The
        // others carry their index as the series, so a result handed over with the wrong index
        // would show.
        cxt::write_file(files.back(), i % 50 == 0 ? std::string() : note(std::to_string(i)));
    }
    std::vector<std::size_t> order;
    look_up_series_in_order(files, [&](std::size_t i, SeriesLookup&& r) {
        order.push_back(i);
        if (i % 50 == 0) {
            EXPECT_EQ(r.outcome, SeriesLookup::Outcome::parse_error) << i;
        } else {
            EXPECT_EQ(r.outcome, SeriesLookup::Outcome::found) << i;
            EXPECT_EQ(r.serie, std::to_string(i));
        }
    });
    ASSERT_EQ(order.size(), files.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(order[i], i);
    }
    std::size_t seen = 0;
    EXPECT_THROW(look_up_series_in_order(files,
                                         [&](std::size_t i, SeriesLookup&&) {
                                             seen = i;
                                             if (i == 123) {
                                                 throw std::runtime_error("parou");
                                             }
                                         }),
                 std::runtime_error);
    // Had the callback been called again after the throw at 123, this would hold a later index.
    EXPECT_EQ(seen, 123u);
}

// --- replaced files, failed moves, bad input -----------------------------------

TEST(separationBothRoutines, ReplaceAFileOfTheSameNameInCanceladas) {
    // Both routines have to treat an existing target alike: the newly moved file replaces it
    // without an error or a second name.
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "counting");
        cxt::TempDir dir;
        cxt::write_file(dir / "Canceladas/X.xml", "antigo");
        cxt::write_file(dir / "X.xml", note("1"));
        cxt::write_file(dir / "X-Can.xml", note("1"));
        if (fast) {
            separate_xml_files_fast(dir.path());
        } else {
            EXPECT_EQ(wire_name(run_worker(dir.path()).last()), std::string("complete"));
        }
        EXPECT_THAT(cxt::list_files(dir.path()),
                    ElementsAre("Canceladas/X-Can.xml", "Canceladas/X.xml"));
        // Comparing the content is what proves the replacement, since the listing would look the
        // same if the old file had stayed.
        EXPECT_EQ(cxt::read_file(dir / "Canceladas/X.xml"), note("1"));
    }
}

TEST(separationCountingTask, FailedMovesAreLoggedSkippedAndStillCounted) {
    cxt::TempDir dir;
    cxt::write_file(dir / "X.xml", note("1"));
    cxt::write_file(dir / "X-Can.xml", note("1"));
    cxt::write_file(dir / "G-Can.xml", note("1"));
    cxt::write_file(dir / "Y-Can.xml", note("2"));
    // X.xml hits an I/O error; G-Can.xml is removed by another program just
    // before its move.
    FaultHookGuard hook([&](MoveStep step, const fs::path& source, const fs::path&) {
        // A nonzero result makes the step fail with that errno value, here without touching the
        // file; its system text ends the log line checked below.
        if (step == MoveStep::rename && source.filename() == "X.xml") {
            return EIO;
        }
        if (step == MoveStep::rename && source.filename() == "G-Can.xml") {
            // The hook still returns 0, so the real rename goes ahead and fails by itself because
            // the source is gone.
            fs::remove(source);
        }
        return 0;
    });
    const WorkerRun run = run_worker(dir.path());

    EXPECT_THAT(cxt::list_files(dir.path()),
                ElementsAre("Canceladas/X-Can.xml", "Canceladas/Y-Can.xml", "X.xml"));
    ASSERT_EQ(wire_name(run.last()), std::string("complete"));
    EXPECT_EQ(counts_of(run.last()).canceled, (SeriesCounts{{"1", 3}, {"2", 1}}));
    const std::string root = dir.path().string();
    EXPECT_THAT(run.lines,
                ::testing::Contains("ERRO: Falha ao mover o arquivo " + cxt::shown(dir / "X.xml") +
                                    ": não foi possível mover para " +
                                    cxt::shown(dir / "Canceladas/X.xml") + ": Input/output error"));
    EXPECT_THAT(run.lines, ::testing::Contains(StartsWith("ERRO: Falha ao mover o arquivo " +
                                                          cxt::shown(dir / "G-Can.xml") + ": ")));
    EXPECT_EQ(run.lines.back(), "--- FIM DA THREAD separate_xml_worker ---");
}

// The counting task logs the blocked move and goes on to the note in "ok", whose own "Canceladas"
// folder can be made. The fast variant then meets the same obstacle and throws.
TEST(separationBothRoutines, CanceladasThatIsAFileFailsTheMoveAndKeepsEverything) {
    cxt::TempDir dir;
    cxt::write_file(dir / "Canceladas", "não sou pasta");
    cxt::write_file(dir / "X-Can.xml", note("1"));
    cxt::write_file(dir / "ok/Y-Can.xml", note("1"));

    const WorkerRun run = run_worker(dir.path());
    const std::string root = dir.path().string();
    EXPECT_THAT(run.lines, ::testing::Contains(
                               "ERRO: Falha ao mover o arquivo " + cxt::shown(dir / "X-Can.xml") +
                               ": 'Canceladas' em " + root + " é um arquivo, não uma pasta"));
    EXPECT_THAT(cxt::list_files(dir.path()),
                ElementsAre("Canceladas", "X-Can.xml", "ok/Canceladas/Y-Can.xml"));
    EXPECT_EQ(cxt::read_file(dir / "Canceladas"), "não sou pasta");

    // The inner handler checks the message and throws again, because EXPECT_THROW tests the type
    // but gives no access to the exception.
    EXPECT_THROW(
        {
            try {
                separate_xml_files_fast(dir.path());
            } catch (const Failure& e) {
                EXPECT_THAT(e.what(), HasSubstr("é um arquivo, não uma pasta"));
                throw;
            }
        },
        Failure);
    EXPECT_TRUE(fs::exists(dir / "X-Can.xml"));
}

TEST(separationFastVariant, FirstFailingMoveStopsAndReachesTheCaller) {
    cxt::TempDir dir;
    for (int i = 0; i < 5; ++i) {
        cxt::write_file(dir / ("N" + std::to_string(i) + "-Can.xml"), note("1"));
    }
    cxt::write_file(dir / "keep.xml", note("1"));
    // Holds the sources in the order in which the routine tried them. That order follows the
    // folder listing, so the checks below use these entries and not fixed names.
    std::vector<fs::path> attempts;
    FaultHookGuard hook([&](MoveStep step, const fs::path& source, const fs::path&) {
        if (step == MoveStep::rename) {
            // A rename is retried once the folder has been made.
            if (attempts.empty() || attempts.back() != source) {
                attempts.push_back(source);
            }
            // The third file disappears just before its rename, so two moves succeed and the third
            // one fails.
            if (attempts.size() == 3 && fs::exists(source)) {
                fs::remove(source);  // another program got there first
            }
        }
        return 0;
    });
    std::vector<double> reports;
    std::size_t moved = 0;
    EXPECT_THROW(separate_xml_files_fast(
                     dir.path(), [&](double v) { reports.push_back(v); }, &moved),
                 Failure);

    // The count is stored even though the call ends in an exception, so a caller can tell how many
    // files had moved before the failure.
    EXPECT_EQ(moved, 2u);
    // 6 files in 6 groups, and no final report.
    ASSERT_EQ(reports.size(), 12u);
    // This 100 is the report for the sixth group, sent before the moves; the closing one, which
    // would be the thirteenth, must be absent.
    EXPECT_DOUBLE_EQ(reports.back(), 100.0);
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_TRUE(fs::exists(dir / "Canceladas" / attempts[0].filename()));
    EXPECT_TRUE(fs::exists(dir / "Canceladas" / attempts[1].filename()));
    EXPECT_FALSE(fs::exists(attempts[2]));
    // The later files of the list were not touched.
    EXPECT_EQ(cxt::list_files(dir / "Canceladas").size(), 2u);
    // Two moved files, two that were never tried and keep.xml; the third marked file was deleted
    // by the hook.
    EXPECT_EQ(cxt::list_files(dir.path()).size(), 5u);
    EXPECT_TRUE(fs::exists(dir / "keep.xml"));
}

// Spaces and multi-byte characters in folder and file names must come through unchanged. In the
// expected listing "1-Can.xml" comes before "1.xml" because the hyphen sorts before the dot.
TEST(separationBothRoutines, AccentsAndSpacesInNames) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "counting");
        cxt::TempDir dir;
        cxt::write_file(dir / "Série São João/Nota ção 1.xml", note("1"));
        cxt::write_file(dir / "Série São João/Nota ção 1-Can.xml", note("1"));
        cxt::write_file(dir / "Outra pasta/Nota ção 2.xml", note("1"));
        if (fast) {
            separate_xml_files_fast(dir.path());
        } else {
            EXPECT_EQ(counts_of(run_worker(dir.path()).last()).canceled, (SeriesCounts{{"1", 2}}));
        }
        EXPECT_THAT(cxt::list_files(dir.path()),
                    ElementsAre("Outra pasta/Nota ção 2.xml",
                                "Série São João/Canceladas/Nota ção 1-Can.xml",
                                "Série São João/Canceladas/Nota ção 1.xml"));
    }
}

// The thrown int is not derived from std::exception, so it has no message to pass on and the fixed
// text "erro desconhecido" is used. Unlike a failed move it ends the run: an "error" message takes
// the place of "complete", after the 50 that was posted before the moves.
TEST(separationCountingTask, UnexpectedFailureEndsInCriticalLineAndErrorMessage) {
    cxt::TempDir dir;
    cxt::write_file(dir / "X-Can.xml", note("1"));
    cxt::write_file(dir / "Y-Can.xml", note("1"));
    // Something that is not an ordinary failure of a move.
    FaultHookGuard hook([](MoveStep, const fs::path&, const fs::path&) -> int { throw 42; });
    ::testing::internal::CaptureStderr();
    const WorkerRun run = run_worker(dir.path());
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(run.lines.back(), "--- ERRO CRÍTICO NA THREAD: erro desconhecido ---");
    EXPECT_THAT(run.lines,
                ::testing::Not(::testing::Contains("--- FIM DA THREAD separate_xml_worker ---")));
    EXPECT_THAT(err, HasSubstr("erro desconhecido"));
    ASSERT_EQ(run.types(), (std::vector<std::string>{"progress", "error"}));
    EXPECT_EQ(error_text(run.last()), "Ocorreu um erro inesperado na thread: erro desconhecido");
    // The first step of the first move already throws, so both notes must still exist.
    EXPECT_EQ(cxt::list_files(dir.path()).size(), 2u);
}

// Three kinds of missing access: a folder that cannot be listed, whose note is never found; a
// folder that can be read but not changed, whose note is counted but cannot be moved; and a file
// that cannot be read, which is logged and left out of the counts.
TEST(separationCountingTask, UnreadableFolderAndReadOnlyFolder) {
    cxt::TempDir dir;
    cxt::write_file(dir / "fechada/X-Can.xml", note("1"));
    cxt::write_file(dir / "somente-leitura/Y-Can.xml", note("1"));
    cxt::write_file(dir / "ilegivel-Can.xml", note("1"));
    fs::permissions(dir / "fechada", fs::perms::none);
    // Read and execute let the search list the folder and open its note, while the missing write
    // permission blocks both creating "Canceladas" and renaming the file.
    fs::permissions(dir / "somente-leitura", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir / "ilegivel-Can.xml", fs::perms::none);
    // Kept in an optional so that the guard can be ended right after the run, before the end of
    // the test.
    std::optional<cxt::PermissionGuard> permissions;
    permissions.emplace();
    // Without an active guard the permission bits may not bind this process, and the expectations
    // would mean nothing. Access is given back before the skip so that the temporary tree can be
    // deleted.
    if (!permissions->active()) {
        permissions.reset();
        fs::permissions(dir / "fechada", fs::perms::owner_all);
        fs::permissions(dir / "somente-leitura", fs::perms::owner_all);
        GTEST_SKIP() << conferexml::testing::permissions_skip_reason();
    }
    const WorkerRun run = run_worker(dir.path());
    permissions.reset();
    const std::string root = dir.path().string();

    EXPECT_THAT(run.lines,
                ::testing::Contains(StartsWith("ERRO: Erro inesperado ao processar o arquivo " +
                                               cxt::shown(dir / "ilegivel-Can.xml") + ": ")));
    EXPECT_THAT(run.lines, ::testing::Contains(
                               StartsWith("ERRO: Falha ao mover o arquivo " +
                                          cxt::shown(dir / "somente-leitura/Y-Can.xml") + ": ")));
    // The one counted note is somente-leitura/Y-Can.xml, whose move failed.
    EXPECT_EQ(counts_of(run.last()).canceled, (SeriesCounts{{"1", 1}}));
    // Access has to return before the checks below, since a file inside a folder without execute
    // permission cannot be looked up, and cleaning up needs it too.
    fs::permissions(dir / "fechada", fs::perms::owner_all);
    fs::permissions(dir / "somente-leitura", fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(dir / "fechada/X-Can.xml"));
    EXPECT_TRUE(fs::exists(dir / "somente-leitura/Y-Can.xml"));
    EXPECT_TRUE(fs::exists(dir / "ilegivel-Can.xml"));
}

// The summary the window shows and the command line prints: one line per
// series of either map (character-code order, the missing one last), the
// rule, then the totals.
TEST(separationSummary, LinesPerSeriesThenTotals) {
    struct Case {
        SeriesCounts authorized;
        SeriesCounts canceled;
        std::vector<std::string> lines;
    };
    // Series are compared as text, so "10" comes before "2", and a series found in just one map
    // shows 0 for the other. An empty text is a series of its own, printed with no label and apart
    // from the missing one. The large count does not fit in 32 bits, and adding 1 must give
    // 12345678902 in the total.
    const std::vector<Case> cases = {
        {{}, {}, {kSummaryRule, "Total Autorizados: 0", "Total Cancelados: 0"}},
        {{{"2", 5}, {"10", 1}, {std::nullopt, 2}},
         {{"1", 3}, {"2", 1}},
         {"Série 1: 0 XMLs autorizados, 3 cancelados.",
          "Série 10: 1 XMLs autorizados, 0 cancelados.",
          "Série 2: 5 XMLs autorizados, 1 cancelados.",
          "Série (sem série): 2 XMLs autorizados, 0 cancelados.", kSummaryRule,
          "Total Autorizados: 8", "Total Cancelados: 4"}},
        {{},
         {{"", 1}, {"Desconhecida", 12345678901}},
         {"Série : 0 XMLs autorizados, 1 cancelados.",
          "Série Desconhecida: 0 XMLs autorizados, 12345678901 cancelados.", kSummaryRule,
          "Total Autorizados: 0", "Total Cancelados: 12345678902"}},
    };
    for (const auto& c : cases) {
        // Prints the first expected line on failure to tell the cases apart.
        EXPECT_EQ(separation_summary_lines(c.authorized, c.canceled), c.lines) << c.lines.front();
    }
}

}  // namespace
}  // namespace conferexml::sep_test
