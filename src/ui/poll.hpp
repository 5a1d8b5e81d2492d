#pragma once
// The poll of a task window: every 100 ms on the window's own timer, take at
// most one message and apply it.
#include <QWidget>
#include <functional>
#include <memory>

#include "tasks/message_queue.hpp"

namespace conferexml {

inline constexpr int kPollIntervalMs = 100;

// Builds the window's process_queue from `handle_message` and schedules its
// first run 100 ms from now. Each run applies at most one message (a long run
// of waiting `progress` messages for one row counts as its last message, see
// MessageQueue::try_pop_for_poll), except when the window has fallen more than
// kBacklogLimit polls behind: then one run applies all but the last
// kBacklogKept polls' worth, in order (MessageQueue::take_backlog), stopping
// if a message closes the window. Once the task has ended (its queue is
// finished, see start_task), one run applies all but the last kFinishedKept
// polls' worth in the same way, so the window shows the end within about
// kFinishedKept + 1 polls of the task's end; its last steps still come one
// per run. A failure in the handling goes through the callback guard; the
// next run is scheduled while the window exists. Once the window is closed
// nothing more is taken.
void start_polling(QWidget* window, std::shared_ptr<MessageQueue> queue,
                   std::function<void(const WorkerMessage&)> handle_message);

}  // namespace conferexml
