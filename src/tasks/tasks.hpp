#pragma once
// Background tasks: each runs on a thread of its own that the process waits
// for before it ends.
#include <cstddef>
#include <functional>
#include <memory>

#include "tasks/message_queue.hpp"

namespace conferexml {

// Starts `routine` on a new registered thread and returns at once, after
// joining the threads of tasks that have returned. A failure that escapes the
// routine is written as one line on standard error. When no thread can be
// started, std::system_error reaches the caller and nothing is counted.
void start_task(std::function<void()> routine);

// The same for a routine that posts on `queue`: once the routine has returned
// or thrown, the queue is marked finished (MessageQueue::finish), and the
// window that polls it catches up with the end at once.
void start_task(std::shared_ptr<MessageQueue> queue, std::function<void()> routine);

// Test seam. When set, called on the task's thread after a routine of the
// overload above has returned or thrown and before its queue is marked
// finished: a test that watches every step of a task holds it open there.
// A task already past that point does not see a hook set later.
void set_task_end_hook(std::function<void()> hook);

// Waits for every task started so far (and any they start) to return.
void join_all_tasks();

// Number of tasks whose routine is running.
int running_task_count();

// Task threads started and not joined yet: those still running and those
// that returned since the last start_task.
std::size_t task_threads_held();

}  // namespace conferexml
