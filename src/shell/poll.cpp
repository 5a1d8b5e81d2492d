/*
 * Drains a message queue into a window's handler on a repeating single-shot timer. Each tick
 * handles the backlog or, when there is none, at most one polled message, then schedules the next
 * tick while the window lives.
 */
#include "shell/poll.hpp"

#include <QPointer>
#include <QTimer>

#include "shell/guard.hpp"
#include "shell/windows.hpp"

namespace conferexml {

void start_polling(QWidget* window, std::shared_ptr<MessageQueue> queue,
                   std::function<void(const WorkerMessage&)> handle_message) {
    if (window == nullptr) {
        return;
    }
    QPointer<QWidget> w(window);
    auto process_queue = std::make_shared<std::function<void()>>();
    // A strong pointer here would make the function own itself and never be freed.
    std::weak_ptr<std::function<void()>> self = process_queue;
    *process_queue = [w, queue, handle_message = std::move(handle_message), self] {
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
            if (auto next = self.lock()) {
                // Between ticks the pending timer is what keeps the function alive. The window is
                // its context, so no tick fires after the window is destroyed.
                QTimer::singleShot(kPollIntervalMs, w.data(), [next] { (*next)(); });
            }
        }
    };
    QTimer::singleShot(kPollIntervalMs, window, [process_queue] { (*process_queue)(); });
}

}  // namespace conferexml
