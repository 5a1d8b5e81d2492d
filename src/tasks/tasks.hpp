#pragma once
// Background tasks: each runs on a thread of its own that the process waits
// for before it ends.
#include <cstddef>
#include <functional>

namespace conferexml {

// Starts `routine` on a new registered thread and returns at once, after
// joining the threads of tasks that have returned. A failure that escapes the
// routine is written as one line on standard error. When no thread can be
// started, std::system_error reaches the caller and nothing is counted.
void start_task(std::function<void()> routine);

// Waits for every task started so far (and any they start) to return.
void join_all_tasks();

// Number of tasks whose routine is running.
int running_task_count();

// Task threads started and not joined yet: those still running and those
// that returned since the last start_task.
std::size_t task_threads_held();

}  // namespace conferexml
