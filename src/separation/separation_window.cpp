/*
 * Runs the "Separar XML" command from folder choice to summary. The worker task and the polling of
 * the progress window share one message queue: the worker posts, and the polling callback applies
 * each message to the window. The `complete` message opens the summary, built from the counts in
 * its payload.
 */
#include "separation/separation_window.hpp"

#include <QPushButton>
#include <memory>

#include "separation/separation.hpp"
#include "sys/format.hpp"
#include "tasks/message_queue.hpp"
#include "tasks/tasks.hpp"
#include "ui/column_layout.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/poll.hpp"
#include "ui/progress_window.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"

namespace conferexml {

void run_separate_xml() {
    const auto folder = ask_folder(QStringLiteral("Selecione a pasta com os XMLs"));
    if (!folder) {
        return;
    }
    ProgressWindow progress = open_progress_window(QStringLiteral("Processando..."));
    if (!progress.alive()) {
        return;
    }
    // Shared ownership is needed because the task and the polling both use the queue and neither
    // is tied to the lifetime of this function's locals.
    auto queue = std::make_shared<MessageQueue>();
    start_task(queue, [directory = *folder, queue] { separate_xml_worker(directory, queue); });
    // The callback keeps its own copy of `progress`, since the local one ends with this function;
    // `mutable` lets that copy change between messages.
    start_polling(progress.window, queue, [progress](const WorkerMessage& message) mutable {
        apply_to_progress_window(progress, message, [](const CompleteMessage& m) {
            // Should the payload not be a SeparationCounts, empty maps are shown: no series lines,
            // just the rule and two zero totals.
            const SeparationCounts* counts = payload_of<SeparationCounts>(m.payload);
            show_separation_summary(counts ? counts->authorized : SeriesCounts{},
                                    counts ? counts->canceled : SeriesCounts{},
                                    counts ? counts->left_out : DiscoveryReport{});
        });
    });
}

// Height the summary needs besides its series lines: the totals, the rule,
// the button and the margins.
constexpr int kSummaryRest = 220;

QWidget* show_separation_summary(const SeriesCounts& authorized_by_series,
                                 const SeriesCounts& canceled_by_series,
                                 const DiscoveryReport& left_out) {
    QWidget* w = new_window(QStringLiteral("Resumo da Separação"));
    if (w == nullptr) {
        return nullptr;
    }
    ColumnLayout col(w, 20);
    // The series lines (scrolling when there are more than the screen
    // holds), the rule, then the two totals in bold.
    QStringList series_lines;
    // The lines arrive in a fixed order: series, rule, totals. The rule is the turning point, so
    // the series gathered until then are laid out when it is met.
    bool after_rule = false;
    for (const std::string& line :
         separation_summary_lines(authorized_by_series, canceled_by_series)) {
        if (line == kSummaryRule) {
            if (!series_lines.isEmpty()) {
                // A usable height of 1000 leaves at most 780 for the series area.
                col.add_scrolled_lines(series_lines, 4, usable_screen_height(w) - kSummaryRest, 2);
            }
            col.add_separator(10);
            after_rule = true;
        } else if (after_rule) {
            col.add_label(to_qstring(line), 0)->setFont(helvetica_bold(10));
        } else {
            series_lines << to_qstring(line);
        }
    }
    for (const std::string& line : discovery_report_lines(left_out)) {
        col.add_label(to_qstring(line), 2);
    }
    auto* close = new QPushButton(QStringLiteral("Fechar"), w);
    close->setDefault(true);
    col.add(close, 15, Qt::AlignHCenter);
    // `w` is also the connection's context object, so the handler is disconnected when the window
    // is destroyed.
    QObject::connect(close, &QPushButton::clicked, w, guarded("Fechar", [w] { w->close(); }));
    center_window(w);
    w->show();
    return w;
}

}  // namespace conferexml
