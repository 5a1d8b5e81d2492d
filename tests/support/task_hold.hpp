#pragma once
// Holds every task started with a queue at its end, before the queue is
// marked finished: a window then takes the task's messages one per poll, as
// it does while a task runs, and a test sees every step of a task that would
// otherwise end in milliseconds.
#include "support/gate.hpp"
#include "tasks/tasks.hpp"

namespace conferexml::testing {

class TaskEndHold {
  public:
    TaskEndHold() {
        set_task_end_hook([this] { gate_.wait(); });
    }
    // Lets the held tasks end and waits for every task.
    ~TaskEndHold() {
        gate_.release();
        join_all_tasks();
        set_task_end_hook({});
    }
    TaskEndHold(const TaskEndHold&) = delete;
    TaskEndHold& operator=(const TaskEndHold&) = delete;

    // Some task is waiting at its end.
    bool reached() const { return gate_.reached.load(); }
    // Lets the tasks that wait, and those that come later, end.
    void release() { gate_.release(); }

  private:
    Gate gate_;
};

}  // namespace conferexml::testing
