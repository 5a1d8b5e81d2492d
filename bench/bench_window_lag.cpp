// How far the windows of "Modo Preguiça" trail their tasks. A root of NFC-e
// folders (20,000 notes of 3-10 KB by default) goes through the checklist
// window and the batch result window that follows it, offscreen:
//   checklist lag  from the end of automatic_preprocess_worker to the
//                  hand-over (the checklist's last update)
//   batch lag      from the end of batch_compare_worker to the batch
//                  window's last update (its last row painted)
// next to the floor the checklist competes with, the same task run alone on
// the same tree (each separation still reports once per file and per group).
// No spreadsheet lies in the root, so every folder ends as an error row and
// nothing is archived: the runs leave the tree as they found it.
//
//   bench_window_lag [--dir PATH] [--notes N] [--folders F] [--runs K]
// The corpus is generated under --dir once and reused while its shape matches.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "automatic/automatic.hpp"
#include "automatic/automatic_window.hpp"
#include "batch/result_table_window.hpp"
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
        const int count = notes / folders + (f < notes % folders ? 1 : 0);
        zip_bench::write_notes(root / ("Loja - NFCe - Serie " + std::to_string(f + 1)), f + 1, 1,
                               count, static_cast<unsigned>(f + 1));
    }
    std::ofstream(marker) << "ok";
    return root;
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
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "conferexml-bench-lag";
    int notes = 20000;
    int folders = 50;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--dir") {
            dir = argv[i + 1];
        } else if (flag == "--notes") {
            notes = std::atoi(argv[i + 1]);
        } else if (flag == "--folders") {
            folders = std::atoi(argv[i + 1]);
        } else if (flag == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    if (notes < 1 || folders < 1 || folders > notes || runs < 1) {
        std::cerr << "usage: bench_window_lag [--dir PATH] [--notes N] [--folders F] [--runs K]\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path root = prepare(dir, notes, folders);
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
    std::printf("peak memory %.1f MiB, boxes %d\n", bench::peak_rss_mib(), boxes);
    return 0;
}
