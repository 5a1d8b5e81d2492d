// How far the windows of "Modo Preguiça" trail their tasks, offscreen, in
// two modes.
//
// --mode lags (the default): a root of NFC-e folders (20,000 notes of 3-10 KB
// by default) goes through the checklist window and the batch result window
// that follows it:
//   checklist lag  from the end of automatic_preprocess_worker to the
//                  hand-over (the checklist's last update)
//   batch lag      from the end of batch_compare_worker to the batch
//                  window's last update (its last row painted)
// next to the floor the checklist competes with, the same task run alone on
// the same tree (each separation still reports once per file and per group).
// No spreadsheet lies in the root, so every folder ends as an error row and
// nothing is archived: the runs leave the tree as they found it.
//
// --mode automatic: a month as the user gets it, the notes in one NFC-e
// archive per folder and a spreadsheet per series in the root, one of which
// lacks a number: every run extracts, separates and compares every folder and
// archives nothing. Pairs of runs in alternating order, each on the root as
// generated (archives back, extracted folders gone):
//   CLI  conferexml-cli automatico ROOT, from its start to its exit
//   GUI  the checklist, then the batch window, from the checklist's opening
//        to the batch window's last update
// with the median over the pairs of GUI minus CLI (target: within 1 s) and
// the two windows' lags behind their tasks. The load average is printed
// before and after.
//
//   bench_window_lag [--mode lags|automatic] [--dir PATH] [--notes N]
//                    [--folders F] [--runs K] [--cli PATH]
// The corpus is generated under --dir once and reused while its shape
// matches. --cli defaults to the conferexml-cli of the same build tree.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "automatic/automatic.hpp"
#include "automatic/automatic_window.hpp"
#include "batch/result_table_window.hpp"
#include "report_sheet.hpp"
#include "tasks/tasks.hpp"
#include "ui/dialogs.hpp"
#include "ui/windows.hpp"
#include "zip_bench_common.hpp"

namespace fs = conferexml::fs;
using namespace conferexml;
using conferexml::bench::median;

namespace {

const QString kChecklist = QStringLiteral("Checklist de Separação (Automático)");
const QString kBatch = QStringLiteral("Resultado da Comparação em Lote");

QWidget* open_window(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title) {
            return w;
        }
    }
    return nullptr;
}

std::string folder_name(int f) {
    return "Loja - NFCe - Serie " + std::to_string(f + 1);
}

int notes_of_folder(int notes, int folders, int f) {
    return notes / folders + (f < notes % folders ? 1 : 0);
}

fs::path prepare(const fs::path& dir, int notes, int folders) {
    const fs::path root = dir / "raiz";
    const fs::path marker =
        dir / ("lag-" + std::to_string(notes) + "x" + std::to_string(folders) + ".ok");
    if (fs::exists(marker)) {
        return root;
    }
    std::cout << "generating " << notes << " notes in " << folders << " folders under " << dir
              << " ..." << std::endl;
    fs::remove_all(dir);
    for (int f = 0; f < folders; ++f) {
        zip_bench::write_notes(root / folder_name(f), f + 1, 1, notes_of_folder(notes, folders, f),
                               static_cast<unsigned>(f + 1));
    }
    std::ofstream(marker) << "ok";
    return root;
}

// The root the runs of the automatic mode use, and the archives it is
// restored from.
struct MonthCorpus {
    fs::path root;
    fs::path archives;
};

MonthCorpus prepare_month(const fs::path& dir, int notes, int folders) {
    const MonthCorpus corpus{dir / "raiz", dir / "arquivos"};
    const fs::path marker =
        dir / ("mes-" + std::to_string(notes) + "x" + std::to_string(folders) + ".ok");
    if (fs::exists(marker)) {
        return corpus;
    }
    std::cout << "generating " << notes << " notes in " << folders << " archives under " << dir
              << " ..." << std::endl;
    fs::remove_all(dir);
    fs::create_directories(corpus.root);
    fs::create_directories(corpus.archives);
    const fs::path staging = dir / "montagem";
    for (int f = 0; f < folders; ++f) {
        const int count = notes_of_folder(notes, folders, f);
        const fs::path folder = staging / folder_name(f);
        zip_bench::write_notes(folder, f + 1, 1, count, static_cast<unsigned>(f + 1));
        zip_bench::write_folder_archive(folder, corpus.archives / (folder_name(f) + ".zip"));
        fs::remove_all(folder);
        // The last series' report lacks its first note: that folder differs,
        // so no run archives the root.
        const bool last = f + 1 == folders;
        zip_bench::write_report(corpus.root / ("Serie " + std::to_string(f + 1) + ".xlsx"), f + 1,
                                zip_bench::numbers_from(last ? 2 : 1, last ? count - 1 : count));
    }
    fs::remove_all(staging);
    std::ofstream(marker) << "ok";
    return corpus;
}

// The root as generated: the spreadsheets and the archives, nothing
// extracted; written to the disk before a run starts.
void restore(const MonthCorpus& corpus) {
    for (const auto& entry : fs::directory_iterator(corpus.root)) {
        if (entry.path().extension() != ".xlsx") {
            fs::remove_all(entry.path());
        }
    }
    for (const auto& entry : fs::directory_iterator(corpus.archives)) {
        fs::copy_file(entry.path(), corpus.root / entry.path().filename());
    }
    sync();
}

// Seconds of `cli automatico root`, its output discarded; it must end with
// 0 or 1 (a folder that differs).
double run_cli(const fs::path& cli, const fs::path& root) {
    std::string program = cli.string();
    std::string command = "automatico";
    std::string folder = root.string();
    char* argv[] = {program.data(), command.data(), folder.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        throw std::runtime_error(program + " automatico failed");
    }
    return zip_bench::seconds_since(start);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// Waits while `busy` holds, processing events; returns the milliseconds of
// `clock` at which it stopped holding, or -1 after `limit_ms`.
template <typename Busy>
qint64 wait_while(const QElapsedTimer& clock, Busy busy, qint64 limit_ms) {
    while (busy()) {
        if (clock.elapsed() > limit_ms) {
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(500);
    }
    return clock.elapsed();
}

bool every_row_final(QWidget* batch) {
    auto* table = batch ? batch->findChild<QTreeWidget*>() : nullptr;
    if (table == nullptr || table->topLevelItemCount() == 0) {
        return false;
    }
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        if (row_tags(table->topLevelItem(i)).empty()) {
            return false;
        }
    }
    return true;
}

struct Lags {
    double task = 0;       // the automatic task's run through the window
    double checklist = 0;  // its end to the hand-over
    double batch = 0;      // the batch task's end to the window's last update
    double whole = 0;      // the checklist's opening to the batch window's last update
};

bool run_windows(const fs::path& root, Lags& out) {
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = 3600 * 1000;
    if (open_automatic_checklist(root) == nullptr) {
        return false;
    }
    // A task counts once its thread runs: wait for it to start (or to have
    // handed over already), then for its end.
    wait_while(
        clock, [] { return running_task_count() == 0 && open_window(kBatch) == nullptr; }, limit);
    const qint64 task_end = wait_while(
        clock, [] { return running_task_count() > 0; }, limit);
    const qint64 handed = wait_while(
        clock, [] { return open_window(kBatch) == nullptr; }, limit);
    if (task_end < 0 || handed < 0) {
        return false;
    }
    QWidget* batch = open_window(kBatch);
    // The batch task starts at the hand-over.
    wait_while(
        clock, [&] { return running_task_count() == 0 && !every_row_final(batch); }, limit);
    const qint64 batch_end = wait_while(
        clock, [] { return running_task_count() > 0; }, limit);
    const qint64 painted = wait_while(
        clock, [&] { return !every_row_final(batch); }, limit);
    if (batch_end < 0 || painted < 0) {
        return false;
    }
    batch->close();
    QCoreApplication::processEvents();
    out.task = task_end / 1000.0;
    out.checklist = (handed - task_end) / 1000.0;
    out.batch = std::max<qint64>(0, painted - batch_end) / 1000.0;
    out.whole = painted / 1000.0;
    return true;
}

int run_lags(const fs::path& dir, int notes, int folders, int runs) {
    const fs::path root = prepare(dir, notes, folders);
    // Warm-up: the first run also separates whatever a fresh corpus holds.
    {
        auto q = std::make_shared<MessageQueue>();
        automatic_preprocess_worker(root, q);
    }
    std::vector<double> alone, task, checklist, batch;
    for (int r = 0; r < runs; ++r) {
        alone.push_back(bench::seconds([&] {
            auto q = std::make_shared<MessageQueue>();
            automatic_preprocess_worker(root, q);
        }));
        Lags lags;
        if (!run_windows(root, lags)) {
            std::cerr << "the windows did not finish\n";
            return 1;
        }
        task.push_back(lags.task);
        checklist.push_back(lags.checklist);
        batch.push_back(lags.batch);
    }
    join_all_tasks();
    std::printf("%d notes in %d NFC-e folders, %d runs (medians)\n", notes, folders, runs);
    std::printf("task alone (floor)          %.3f s\n", median(alone));
    std::printf("task behind the checklist   %.3f s  (ratio %.2f)\n", median(task),
                median(task) / median(alone));
    std::printf("checklist lag after its end %.3f s  (target < 2 s)\n", median(checklist));
    std::printf("batch window lag            %.3f s  (target < 2 s)\n", median(batch));
    return 0;
}

int run_month(const fs::path& dir, const fs::path& cli, int notes, int folders, int pairs) {
    if (!fs::exists(cli)) {
        std::cerr << "no " << cli << " (build the conferexml-cli target, or give --cli)\n";
        return 2;
    }
    const MonthCorpus corpus = prepare_month(dir, notes, folders);
    const std::string load_before = load_average();
    // Warm-up: the page cache and the program's first start.
    restore(corpus);
    run_cli(cli, corpus.root);
    std::vector<double> by_cli, by_gui, differences, checklist, batch;
    for (int r = 0; r < pairs; ++r) {
        double cli_seconds = 0;
        Lags lags;
        for (int turn = 0; turn < 2; ++turn) {
            restore(corpus);
            if ((turn == 0) == (r % 2 == 0)) {
                cli_seconds = run_cli(cli, corpus.root);
            } else if (!run_windows(corpus.root, lags)) {
                std::cerr << "the windows did not finish\n";
                return 1;
            }
        }
        by_cli.push_back(cli_seconds);
        by_gui.push_back(lags.whole);
        differences.push_back(lags.whole - cli_seconds);
        checklist.push_back(lags.checklist);
        batch.push_back(lags.batch);
        std::printf("pair %2d: CLI %.3f s, GUI %.3f s (checklist lag %.3f, batch lag %.3f)\n",
                    r + 1, cli_seconds, lags.whole, lags.checklist, lags.batch);
        std::fflush(stdout);
    }
    join_all_tasks();
    restore(corpus);
    std::printf("%d notes in %d NFC-e archives, %d pairs (medians)\n", notes, folders, pairs);
    std::printf("load average before %s, after %s\n", load_before.c_str(), load_average().c_str());
    std::printf("CLI automatico                 %.3f s\n", median(by_cli));
    std::printf("GUI checklist then batch       %.3f s\n", median(by_gui));
    std::printf("GUI minus CLI (per pair)       %.3f s  (target < 1 s)\n", median(differences));
    std::printf("  checklist lag after its task %.3f s\n", median(checklist));
    std::printf("  batch window lag             %.3f s\n", median(batch));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = "lags";
    fs::path dir;
    fs::path cli;
    int notes = 20000;
    int folders = 50;
    int runs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--mode") {
            mode = argv[i + 1];
        } else if (flag == "--dir") {
            dir = argv[i + 1];
        } else if (flag == "--notes") {
            notes = std::atoi(argv[i + 1]);
        } else if (flag == "--folders") {
            folders = std::atoi(argv[i + 1]);
        } else if (flag == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (flag == "--cli") {
            cli = argv[i + 1];
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    const bool month = mode == "automatic";
    if (runs == 0) {
        runs = month ? 5 : 3;
    }
    if ((!month && mode != "lags") || notes < 1 || folders < 1 || folders > notes || runs < 1) {
        std::cerr << "usage: bench_window_lag [--mode lags|automatic] [--dir PATH] [--notes N] "
                     "[--folders F] [--runs K] [--cli PATH]\n";
        return 2;
    }
    if (dir.empty()) {
        dir = fs::temp_directory_path() /
              (month ? "conferexml-bench-lag-automatic" : "conferexml-bench-lag");
    }
    if (cli.empty()) {
        // build/<preset>/bench/bench_window_lag -> build/<preset>/conferexml-cli
        cli = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "conferexml-cli";
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto* launcher = new QWidget(nullptr, Qt::Window);
    register_launcher(launcher);
    launcher->show();
    // Error boxes (missing spreadsheets give none, but a failure would) are
    // counted instead of shown.
    int boxes = 0;
    dialogs().show_error = [&](const QString&, const QString& text) {
        ++boxes;
        std::cerr << "error box: " << text.toStdString() << "\n";
    };
    dialogs().show_info = [&](const QString&, const QString&) { ++boxes; };

    const int rc =
        month ? run_month(dir, cli, notes, folders, runs) : run_lags(dir, notes, folders, runs);
    std::printf("peak memory %.1f MiB, boxes %d\n", bench::peak_rss_mib(), boxes);
    return rc;
}
