#pragma once
// Per-run first-in first-out queue between a task and its window. push never
// blocks on the consumer and try_pop never waits.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "shell/worker_message.hpp"

namespace conferexml {

class MessageQueue {
  public:
    void push(WorkerMessage message);
    std::optional<WorkerMessage> try_pop();
    bool empty() const;

    // Called on the pushing thread after every push (the CLI prints messages
    // as they are posted). Set before the task starts.
    void set_observer(std::function<void(const WorkerMessage&)> observer);

  private:
    mutable std::mutex mutex_;
    std::deque<WorkerMessage> items_;
    std::function<void(const WorkerMessage&)> observer_;
};

}  // namespace conferexml
