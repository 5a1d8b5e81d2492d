#pragma once
// The small window with a bar and a percentage label that commands open while
// they work. The caller writes the bar and the label and closes the window.
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

#include "tasks/worker_message.hpp"

namespace conferexml {

// Thrown by ProgressWindow::report and heartbeat once the user has closed
// the window; work on the interface thread stops there (it only reads, so
// stopping loses nothing).
struct ProgressAbandoned {};

struct ProgressWindow {
    QPointer<QWidget> window;
    QPointer<QProgressBar> bar;
    QPointer<QLabel> label;

    bool alive() const;
    // Bar to the value (0 to 100) and label to the text; each is redrawn only
    // when it changes. Does nothing once the window is gone.
    void set(double value, const QString& text);
    void close();

    // For work on the interface thread: throws ProgressAbandoned when the
    // window is gone, else sets value and text, processes pending events and
    // throws ProgressAbandoned when they closed the window.
    void report(double value, const QString& text);
    // An event_pump that throws ProgressAbandoned once the window is gone.
    std::function<void()> heartbeat() const;

    // Runs `work`, which reports through report() and heartbeat(); false
    // when the user closed the window meanwhile (the work stopped at its next
    // report or heartbeat). Other failures reach the caller.
    template <typename Work>
    bool run_unless_closed(Work&& work) const {
        try {
            std::forward<Work>(work)();
        } catch (const ProgressAbandoned&) {
            return false;
        }
        return alive();
    }
};

// Builds, centres and shows the window, and processes pending events so that
// it is painted (at 0%) before any work starts; `window` is null once the
// launcher has been closed.
ProgressWindow open_progress_window(const QString& title);

// For work on the interface thread between its progress reports: a callable
// that processes pending events whenever `interval_ms` have passed since it
// last did, and then calls `after` (which may throw to stop the work). A
// negative interval is the default one, 50 ms.
std::function<void()> event_pump(std::function<void()> after = {}, int interval_ms = -1);

// Test seam: the default interval of event_pump (0: every call processes
// events, so a test sees each heartbeat of a read whatever the machine's
// speed). Negative restores 50 ms.
void set_default_event_pump_interval_for_tests(int ms);

// Applies a message of a task that reports behind `progress`: a progress
// moves the bar and its percentage; an error closes the window and shows the
// box; a complete closes it and hands itself to `on_complete`. The other
// kinds are not such a task's and change nothing.
void apply_to_progress_window(ProgressWindow& progress, const WorkerMessage& message,
                              const std::function<void(const CompleteMessage&)>& on_complete);

}  // namespace conferexml
