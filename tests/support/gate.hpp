#pragma once
// Holds a worker thread at a point of its work until the test lets it go.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace conferexml::testing {

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> reached{false};
    std::atomic<bool> entered{false};

    // Waits until release(); `reached` tells the test the thread is there.
    void wait() {
        reached = true;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
    // The same, only for the first thread or call that comes by.
    void wait_first_time() {
        if (!entered.exchange(true)) {
            wait();
        }
    }
    void release() {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

}  // namespace conferexml::testing
