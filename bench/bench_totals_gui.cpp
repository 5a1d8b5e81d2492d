// "Somar XML" through its windows (offscreen) against the engine alone, on the
// same files in the same run.   bench_totals_gui DIR [REPS]
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>

#include "note_corpus.hpp"
#include "totals/totals.hpp"
#include "totals/totals_window.hpp"
#include "ui/dialogs.hpp"
#include "ui/windows.hpp"

using namespace conferexml;
using namespace conferexml::bench;

// Times the same totals job twice per repetition, once by calling the engine directly and once
// through run_sum_xml, then prints both medians and their ratio. The folder dialog is replaced by
// a function returning the command-line directory, so no user is needed. Output is silenced only
// during the timed calls.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_totals_gui DIR [REPS]\n");
        return 2;
    }
    // Must come before QApplication, which picks its platform plugin on construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::filesystem::path dir = argv[1];
    const int reps = argc >= 3 ? std::atoi(argv[2]) : 5;
    auto* launcher = new QWidget(nullptr, Qt::Window);
    register_launcher(launcher);
    launcher->show();
    dialogs().choose_folder = [&](const QString&) { return std::optional(dir); };

    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    std::vector<double> engine, window;
    sum_vnf_totals(dir);  // warm the cache
    for (int r = 0; r < reps; ++r) {
        dup2(null_fd, 1);
        engine.push_back(seconds([&] { sum_vnf_totals(dir); }));
        window.push_back(seconds([&] { run_sum_xml(); }));
        std::fflush(stdout);
        dup2(saved, 1);
        // Close what the run left open, outside the timed part, so windows don't pile up across
        // repetitions; the launcher stays.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != launcher && w->isVisible()) {
                w->close();
            }
        }
        QCoreApplication::processEvents();
    }
    const double e = median(engine), w = median(window);
    std::printf(
        "engine alone  median %.3f s\nSomar XML     median %.3f s\nratio %.2f (target <= 1.20)\n",
        e, w, w / e);
    return 0;
}
