#pragma once
// Work on a few threads, results taken strictly in item order on the calling
// thread. Everything the user sees (log lines, failures, progress, sums) is
// built by the consumer, so it comes out exactly as a plain loop gives it;
// only the producing (reading, parsing, compressing) is spread over cores.
// At most `window` items are produced ahead of the consumer, so memory stays
// bounded however many items there are.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace conferexml {

struct OrderedPoolOptions {
    // Worker threads; 0 means one per core, at most kMaxPoolThreads.
    unsigned threads = 0;
    // Items produced ahead of the consumer; 0 means 16 per worker.
    std::size_t window = 0;
    // Called on the consuming thread about every 50 ms while it waits for the
    // next item, so an interface thread can keep processing its events.
    std::function<void()> on_wait;
};

inline constexpr unsigned kMaxPoolThreads = 8;

// The worker count `wanted` resolves to (0: the hardware's, at most 8); at
// least 1.
unsigned pool_thread_count(unsigned wanted = 0);

template <typename Result>
class OrderedPool {
  public:
    using Produce = std::function<Result(std::size_t index)>;

    // Nothing is produced in parallel for a single item or a single thread:
    // next() then produces on the calling thread, as a plain loop would.
    OrderedPool(std::size_t count, Produce produce, OrderedPoolOptions options = {})
        : count_(count), produce_(std::move(produce)), on_wait_(std::move(options.on_wait)) {
        const unsigned threads = pool_thread_count(options.threads);
        if (threads <= 1 || count <= 1) {
            return;
        }
        window_ = options.window != 0 ? options.window : std::size_t{16} * threads;
        batch_ = std::max<std::size_t>(1, window_ / 4);
        slots_.resize(window_);
        const std::size_t workers = std::min<std::size_t>(threads, count);
        for (std::size_t k = 0; k < workers; ++k) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (...) {
                break;  // fewer workers; none at all means the plain loop
            }
        }
    }

    ~OrderedPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;  // nothing more is claimed; the current items finish
        }
        space_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    std::size_t size() const { return count_; }
    std::size_t taken() const { return taken_; }
    bool parallel() const { return !threads_.empty(); }

    // The result of the next item in order; rethrows what producing it threw.
    // Call at most size() times.
    Result next() {
        const std::size_t i = taken_++;
        if (threads_.empty()) {
            return produce_(i);
        }
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[i % window_];
        // A consumer that has caught up sleeps until a few items are ready,
        // not one: a wake-up per item costs the workers' cores dearly.
        while (!slot.ready) {
            consumer_waiting_ = true;
            if (on_wait_) {
                if (!ready_.wait_for(lock, std::chrono::milliseconds(50),
                                     [&] { return run_ready(i); })) {
                    consumer_waiting_ = false;
                    lock.unlock();
                    on_wait_();
                    lock.lock();
                }
            } else {
                ready_.wait(lock, [&] { return run_ready(i); });
            }
        }
        consumer_waiting_ = false;
        std::optional<Result> value = std::move(slot.value);
        const std::exception_ptr error = std::exchange(slot.error, nullptr);
        slot.value.reset();
        slot.ready = false;
        consumer_at_ = i + 1;
        const bool wake = workers_waiting_ > 0;
        lock.unlock();
        if (wake) {
            space_.notify_all();
        }
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }

  private:
    struct Slot {
        std::optional<Result> value;
        std::exception_ptr error;
        bool ready = false;
    };

    // Items i, i+1, ... are ready, `batch_` of them or up to the last.
    bool run_ready(std::size_t i) const {
        const std::size_t end = std::min(count_, i + batch_);
        for (std::size_t k = i; k < end; ++k) {
            if (!slots_[k % window_].ready) {
                return false;
            }
        }
        return true;
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!stop_ && claimed_ < count_ && claimed_ >= consumer_at_ + window_) {
                ++workers_waiting_;
                space_.wait(lock);
                --workers_waiting_;
            }
            if (stop_ || claimed_ >= count_) {
                return;
            }
            const std::size_t j = claimed_++;
            lock.unlock();
            std::optional<Result> value;
            std::exception_ptr error;
            try {
                value.emplace(produce_(j));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            Slot& slot = slots_[j % window_];
            slot.value = std::move(value);
            slot.error = std::move(error);
            slot.ready = true;
            if (consumer_waiting_ && j >= consumer_at_ && j < consumer_at_ + batch_ &&
                run_ready(consumer_at_)) {
                ready_.notify_one();
            }
        }
    }

    const std::size_t count_;
    const Produce produce_;
    const std::function<void()> on_wait_;
    std::size_t window_ = 0;
    std::size_t batch_ = 1;  // ready items that wake a waiting consumer
    std::size_t taken_ = 0;  // consumer's own count

    std::mutex mutex_;
    std::condition_variable ready_;  // the consumer's item is ready
    std::condition_variable space_;  // the window moved on, or stop
    std::vector<Slot> slots_;
    std::size_t claimed_ = 0;
    std::size_t consumer_at_ = 0;
    std::size_t workers_waiting_ = 0;
    bool consumer_waiting_ = false;
    bool stop_ = false;
    std::vector<std::thread> threads_;  // last: joined before the rest goes
};

// Calls consume(i, produce(i)) for i = 0 .. count-1 in order on the calling
// thread, producing on the pool. A failure thrown by produce(i) reaches the
// caller when item i's turn comes; one thrown by consume stops the workers
// (they finish their current items) and reaches the caller.
template <typename Result, typename Consume>
void for_each_in_order(std::size_t count, std::function<Result(std::size_t)> produce,
                       Consume&& consume, OrderedPoolOptions options = {}) {
    OrderedPool<Result> pool(count, std::move(produce), std::move(options));
    for (std::size_t i = 0; i < count; ++i) {
        consume(i, pool.next());
    }
}

}  // namespace conferexml
