#pragma once
// Background tasks: each runs on a thread of its own that the process waits
// for before it ends.
#include <functional>

namespace conferexml {

// Starts `routine` on a new registered thread and returns at once. A failure
// that escapes the routine is written as one line on standard error.
void start_task(std::function<void()> routine);

// Waits for every task started so far (and any they start) to return.
void join_all_tasks();

// Number of tasks that have not returned yet.
int running_task_count();

}  // namespace conferexml
