#pragma once
// Per-run first-in first-out queue between a task and its window. push never
// blocks on the consumer and try_pop never waits.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tasks/worker_message.hpp"

namespace conferexml {

inline constexpr size_t kProgressRunLimit = 10;
// A window more than this many polls behind its task catches up...
inline constexpr size_t kBacklogLimit = 50;
// ...to this many polls behind, in one poll.
inline constexpr size_t kBacklogKept = 10;
// Once its task has ended, a window keeps only this many polls' worth: it
// shows the end within about that many polls, and still one step at a time.
inline constexpr size_t kFinishedKept = 2;

class MessageQueue {
  public:
    void push(WorkerMessage message);
    std::optional<WorkerMessage> try_pop();

    // As try_pop, but when the front message is a `progress` that starts a
    // run of more than `kProgressRunLimit` waiting `progress` messages for the
    // same folder (or, without a folder, the same bar), the whole run is
    // taken and only its last message is returned: a window that applies one
    // message per poll then never falls far behind a task that reports per
    // file. Shorter runs are taken one message at a time, as try_pop does.
    std::optional<WorkerMessage> try_pop_for_poll();

    // When the waiting messages need more than `kBacklogLimit` polls (as
    // try_pop_for_poll takes them), takes, in order, all but those of the
    // last `kBacklogKept` polls, for the window to apply in a single poll;
    // each run of progress messages for one row among them is reduced to its
    // last. Otherwise takes nothing. A task that posts several messages per
    // folder then never leaves its window seconds behind, and a burst of up
    // to `kBacklogLimit` messages still shows one per poll.
    // Once the queue is finished the same holds with `kFinishedKept` for
    // both numbers: whatever waits beyond the last `kFinishedKept` polls is
    // taken, so that the window shows the end soon after its task's end.
    std::vector<WorkerMessage> take_backlog();
    bool empty() const;

    // Marks that nothing more will be pushed: the task has posted its final
    // message (start_task with a queue calls it when the routine returns or
    // throws).
    void finish();
    bool finished() const;

    // Called on the pushing thread after every push (the CLI prints messages
    // as they are posted). Set before the task starts.
    void set_observer(std::function<void(const WorkerMessage&)> observer);

  private:
    mutable std::mutex mutex_;
    std::deque<WorkerMessage> items_;
    bool finished_ = false;
    std::function<void(const WorkerMessage&)> observer_;
};

// Posts an `error` message with `text`. Never throws: out of memory while
// reporting loses the report, nothing more.
void post_error(MessageQueue& q, std::string_view text) noexcept;

using FailureWitness = std::function<void(const std::string& description)>;

// For the catch (...) of a task's body: posts `error` "{prefix}{description}",
// the description being the failure's what() or "erro desconhecido", after
// handing the description to `witness` when one is given (for a log line).
// Never throws.
void post_current_failure(MessageQueue& q, std::string_view prefix,
                          const FailureWitness& witness = {}) noexcept;

// Runs a task's body so that nothing escapes it: a failure becomes one
// `error` message, as post_current_failure says.
template <typename Body>
void run_posting_failures(MessageQueue& q, std::string_view prefix, Body&& body,
                          const FailureWitness& witness = {}) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        post_current_failure(q, prefix, witness);
    }
}

}  // namespace conferexml
