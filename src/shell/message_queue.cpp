/*
 * Passes messages from pushing threads to a polling one through a deque guarded by a mutex. A push
 * shows the message to the observer first and then queues it; a pop on an empty queue returns
 * nothing at once.
 */
#include "shell/message_queue.hpp"

#include <cstddef>

namespace conferexml {

void MessageQueue::push(WorkerMessage message) {
    // Runs outside the lock, so a slow observer does not hold up the consumer.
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

std::optional<WorkerMessage> MessageQueue::try_pop_for_poll() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        return std::nullopt;
    }
    const WorkerMessage& front = items_.front();
    size_t run = 1;
    if (front.type == "progress") {
        while (run < items_.size() && items_[run].type == "progress" &&
               items_[run].folder == front.folder) {
            ++run;
        }
    }
    // A run longer than the limit collapses to its newest message: with limit L, L+1 progress
    // messages for one folder return the last and drop the L before it.
    if (run <= kProgressRunLimit) {
        run = 1;
    }
    WorkerMessage m = std::move(items_[run - 1]);
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(run));
    return m;
}

bool MessageQueue::empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

void MessageQueue::set_observer(std::function<void(const WorkerMessage&)> observer) {
    observer_ = std::move(observer);
}

}  // namespace conferexml
