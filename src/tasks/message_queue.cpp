#include "tasks/message_queue.hpp"

#include <cstddef>
#include <exception>
#include <vector>

namespace conferexml {

void MessageQueue::push(WorkerMessage message) {
    if (observer_) {
        try {
            observer_(message);
        } catch (...) {
            // Posting never fails; an observer is only a witness.
        }
    }
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(message));
}

std::optional<WorkerMessage> MessageQueue::try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        return std::nullopt;
    }
    WorkerMessage m = std::move(items_.front());
    items_.pop_front();
    return m;
}

namespace {

bool same_progress_row(const WorkerMessage& a, const WorkerMessage& b) {
    const auto* pa = std::get_if<ProgressMessage>(&a);
    const auto* pb = std::get_if<ProgressMessage>(&b);
    return pa != nullptr && pb != nullptr && pa->folder == pb->folder;
}

// How many messages from `start` one poll takes: a run of more than
// kProgressRunLimit progress messages for one row at once, else one.
size_t poll_unit(const std::deque<WorkerMessage>& items, size_t start) {
    size_t end = start + 1;
    while (end < items.size() && same_progress_row(items[start], items[end])) {
        ++end;
    }
    const size_t run = end - start;
    return run > kProgressRunLimit ? run : 1;
}

}  // namespace

std::optional<WorkerMessage> MessageQueue::try_pop_for_poll() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        return std::nullopt;
    }
    const size_t run = poll_unit(items_, 0);
    WorkerMessage m = std::move(items_[run - 1]);
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(run));
    return m;
}

std::vector<WorkerMessage> MessageQueue::take_backlog() {
    std::lock_guard lock(mutex_);
    std::vector<size_t> unit_starts;
    for (size_t i = 0; i < items_.size(); i += poll_unit(items_, i)) {
        unit_starts.push_back(i);
    }
    // A task that has ended posts nothing more: only its last steps are
    // left to be seen one by one.
    const size_t limit = finished_ ? kFinishedKept : kBacklogLimit;
    const size_t kept = finished_ ? kFinishedKept : kBacklogKept;
    if (unit_starts.size() <= limit) {
        return {};
    }
    const size_t cut = unit_starts[unit_starts.size() - kept];
    std::vector<WorkerMessage> taken;
    for (size_t i = 0; i < cut; ++i) {
        // Applied in one go, only the last report of each run can be seen.
        if (i + 1 < cut && same_progress_row(items_[i], items_[i + 1])) {
            continue;
        }
        taken.push_back(std::move(items_[i]));
    }
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(cut));
    return taken;
}

bool MessageQueue::empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

void MessageQueue::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
}

bool MessageQueue::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void MessageQueue::set_observer(std::function<void(const WorkerMessage&)> observer) {
    observer_ = std::move(observer);
}

void post_error(MessageQueue& q, std::string_view text) noexcept {
    try {
        q.push(error_message(std::string(text)));
    } catch (...) {
        // Out of memory while reporting: nothing more can be told.
    }
}

void post_current_failure(MessageQueue& q, std::string_view prefix,
                          const FailureWitness& witness) noexcept {
    try {
        std::string description;
        try {
            throw;
        } catch (const std::exception& e) {
            description = e.what();
        } catch (...) {
            description = "erro desconhecido";
        }
        if (witness) {
            try {
                witness(description);
            } catch (...) {
                // The window must still hear of it below.
            }
        }
        post_error(q, std::string(prefix) + description);
    } catch (...) {
        // Out of memory even for the text: nothing more can be done.
    }
}

}  // namespace conferexml
