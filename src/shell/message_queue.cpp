#include "shell/message_queue.hpp"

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

bool MessageQueue::empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

void MessageQueue::set_observer(std::function<void(const WorkerMessage&)> observer) {
    observer_ = std::move(observer);
}

}  // namespace conferexml
