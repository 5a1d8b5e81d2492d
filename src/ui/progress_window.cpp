/*
 * Shows how far some work has come and lets the user stop it by closing the window. Work on the
 * interface thread calls report and the heartbeat, which process events themselves so that a click
 * on close gets through, and then throw ProgressAbandoned. A task that sends messages goes through
 * apply_to_progress_window instead. The widgets are held by QPointer, which turns null when Qt
 * deletes them, so copies of a ProgressWindow notice the closing too.
 */
#include "ui/progress_window.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <memory>

#include "sys/format.hpp"
#include "ui/dialogs.hpp"
#include "ui/qt_text.hpp"
#include "ui/windows.hpp"

namespace conferexml {

bool ProgressWindow::alive() const {
    // Bar and label are tested as well because set uses both pointers right after this check.
    return window_alive(window) && bar && label;
}

void ProgressWindow::set(double value, const QString& text) {
    if (!alive()) {
        return;
    }
    // Clamped before rounding, so 120 gives 100 and stays in the bar's range; 37.5 rounds to 38.
    const int v = static_cast<int>(std::lround(std::clamp(value, 0.0, 100.0)));
    if (bar->value() != v) {
        bar->setValue(v);
    }
    if (label->text() != text) {
        label->setText(text);
    }
}

void ProgressWindow::close() {
    if (window) {
        window->close();
    }
}

void ProgressWindow::report(double value, const QString& text) {
    // Checked twice: the window may have gone since the last report, and processEvents below may
    // itself handle the click that closes it.
    if (!alive()) {
        throw ProgressAbandoned{};
    }
    set(value, text);
    QCoreApplication::processEvents();
    if (!alive()) {
        throw ProgressAbandoned{};
    }
}

std::function<void()> ProgressWindow::heartbeat() const {
    // Captures a copy, so the callable does not depend on this object's lifetime. event_pump runs
    // the check right after processing events, so a closing is noticed in the same call.
    return event_pump([shown = *this] {
        if (!shown.alive()) {
            throw ProgressAbandoned{};
        }
    });
}

ProgressWindow open_progress_window(const QString& title) {
    ProgressWindow pw;
    QWidget* w = new_window(title);
    if (w == nullptr) {
        // All three pointers are still null here, so alive() is false and the caller can tell that
        // no window was opened.
        return pw;
    }
    keep_open_on_escape(w);  // closing it stops the work behind it
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(10, 20, 10, 10);
    layout->setSpacing(20);
    auto* bar = new QProgressBar(w);
    bar->setOrientation(Qt::Horizontal);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedWidth(300);
    auto* label = new QLabel(QStringLiteral("0%"), w);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    center_window(w);
    w->show();
    pw.window = w;
    pw.bar = bar;
    pw.label = label;
    QCoreApplication::processEvents();
    return pw;
}

namespace {
constexpr int kEventPumpIntervalMs = 50;
std::atomic<int> default_event_pump_interval{kEventPumpIntervalMs};
}  // namespace

void set_default_event_pump_interval_for_tests(int ms) {
    default_event_pump_interval = ms < 0 ? kEventPumpIntervalMs : ms;
}

std::function<void()> event_pump(std::function<void()> after, int interval_ms) {
    // The default is read when the pump is built; changing it later does not affect existing
    // pumps.
    if (interval_ms < 0) {
        interval_ms = default_event_pump_interval;
    }
    // Shared by pointer, so copies of the callable keep one common interval instead of each
    // processing events on its own.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return [clock, after = std::move(after), interval_ms] {
        if (clock->elapsed() < interval_ms) {
            return;
        }
        QCoreApplication::processEvents();
        // Restarted after the events, so time spent handling them does not count. With 50 ms,
        // calls at 20 and 40 do nothing and one at 60 processes events. It comes before after(),
        // which may throw.
        clock->restart();
        if (after) {
            after();
        }
    };
}

void apply_to_progress_window(ProgressWindow& progress, const WorkerMessage& message,
                              const std::function<void(const CompleteMessage&)>& on_complete) {
    // Each message kind has its own case and there is no catch-all, so a kind added to the variant
    // must be given one here.
    std::visit(Overloaded{
                   [&](const ProgressMessage& m) {
                       progress.set(m.value, to_qstring(format_percent1(m.value)));
                   },
                   [&](const CompleteMessage& m) {
                       // Closed first, so the progress window is not left open behind what
                       // on_complete shows. on_complete is called untested and must not be empty.
                       progress.close();
                       on_complete(m);
                   },
                   [&](const ErrorMessage& m) {
                       progress.close();
                       show_error_box(to_qstring(m.message));
                   },
                   [](const RowStatusMessage&) {},
                   [](const StatusTextMessage&) {},
                   [](const FoldersMessage&) {},
                   [](const ExtractionFailureMessage&) {},
                   [](const ZippingStartMessage&) {},
                   [](const ZippingCompleteMessage&) {},
               },
               message);
}

}  // namespace conferexml
