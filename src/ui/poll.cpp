#include "ui/poll.hpp"

#include <QPointer>
#include <QTimer>

#include "ui/guard.hpp"
#include "ui/windows.hpp"

namespace conferexml {

void start_polling(QWidget* window, std::shared_ptr<MessageQueue> queue,
                   std::function<void(const WorkerMessage&)> handle_message) {
    if (window == nullptr) {
        return;
    }
    // The window owns the timer: once it is deleted, no run is left pending.
    // Single shot and restarted after each run, so a slow run never makes
    // the next one come sooner.
    auto* timer = new QTimer(window);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kPollIntervalMs);
    QPointer<QWidget> w(window);
    auto process_queue = [w, timer, queue = std::move(queue),
                          handle_message = std::move(handle_message)] {
        if (!window_alive(w)) {
            return;
        }
        std::vector<WorkerMessage> backlog = queue->take_backlog();
        if (backlog.empty()) {
            if (auto message = queue->try_pop_for_poll()) {
                run_guarded("process_queue", [&] { handle_message(*message); });
            }
        }
        // A message that closes the window ends the catch-up.
        for (const WorkerMessage& message : backlog) {
            if (!window_alive(w)) {
                break;
            }
            run_guarded("process_queue", [&] { handle_message(message); });
        }
        if (window_alive(w)) {
            timer->start();
        }
    };
    QObject::connect(timer, &QTimer::timeout, timer, process_queue);
    timer->start();
}

}  // namespace conferexml
