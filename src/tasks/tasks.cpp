#include "tasks/tasks.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sys/log.hpp"

namespace conferexml {
namespace {

std::atomic<int> g_running{0};
std::mutex g_end_hook_mutex;
std::function<void()> g_end_hook;

// Every task thread not joined yet, by task number, and the numbers of those
// whose routine has returned (joined by the next start_task, so a long
// session does not keep one finished thread per command run).
struct Registry {
    std::mutex mutex;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::thread> threads;
    std::vector<std::uint64_t> finished;

    // Threads still registered when the process exits (a program that never
    // called join_all_tasks) are joined rather than left to terminate it.
    ~Registry() {
        for (auto& [id, t] : threads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
};
Registry g_registry;

void mark_finished(std::uint64_t id) noexcept {
    try {
        std::lock_guard lock(g_registry.mutex);
        g_registry.finished.push_back(id);
    } catch (...) {
        // Left registered: joined by join_all_tasks or at exit instead.
    }
}

// Takes the threads whose routine has returned out of the registry.
std::vector<std::thread> take_finished() {
    std::lock_guard lock(g_registry.mutex);
    std::vector<std::thread> done;
    for (const std::uint64_t id : g_registry.finished) {
        // join_all_tasks may have taken it already.
        if (auto it = g_registry.threads.find(id); it != g_registry.threads.end()) {
            done.push_back(std::move(it->second));
            g_registry.threads.erase(it);
        }
    }
    g_registry.finished.clear();
    return done;
}

// The end of a routine that posts on `queue`.
void task_ended(MessageQueue& queue) noexcept {
    try {
        std::function<void()> hook;
        {
            std::lock_guard lock(g_end_hook_mutex);
            hook = g_end_hook;
        }
        if (hook) {
            hook();
        }
    } catch (...) {
        // A seam only: the queue is finished all the same.
    }
    try {
        queue.finish();
    } catch (...) {
        // Not finished: the window keeps taking one message per poll.
    }
}

}  // namespace

void start_task(std::function<void()> routine) {
    // Their routines have returned: each join only waits for a thread's exit.
    for (auto& t : take_finished()) {
        if (t.joinable()) {
            t.join();
        }
    }
    std::lock_guard lock(g_registry.mutex);
    const std::uint64_t id = g_registry.next_id++;
    // The thread marks itself finished under the same lock, so never before
    // it is registered.
    g_registry.threads.emplace(
        id, std::thread([id, routine = std::move(routine)] {
            g_running.fetch_add(1);
            try {
                routine();
            } catch (const std::exception& e) {
                log_error_line(std::string("Falha não tratada na tarefa: ") + e.what());
            } catch (...) {
                log_error_line("Falha não tratada na tarefa.");
            }
            // Marked first: once it is no longer
            // counted, the next start joins it.
            mark_finished(id);
            g_running.fetch_sub(1);
        }));
}

void start_task(std::shared_ptr<MessageQueue> queue, std::function<void()> routine) {
    if (!queue) {
        start_task(std::move(routine));
        return;
    }
    start_task([queue = std::move(queue), routine = std::move(routine)] {
        try {
            routine();
        } catch (...) {
            task_ended(*queue);
            throw;
        }
        task_ended(*queue);
    });
}

void set_task_end_hook(std::function<void()> hook) {
    std::lock_guard lock(g_end_hook_mutex);
    g_end_hook = std::move(hook);
}

void join_all_tasks() {
    for (;;) {
        std::map<std::uint64_t, std::thread> batch;
        {
            std::lock_guard lock(g_registry.mutex);
            batch.swap(g_registry.threads);
        }
        if (batch.empty()) {
            return;
        }
        for (auto& [id, t] : batch) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
}

int running_task_count() {
    return g_running.load();
}

std::size_t task_threads_held() {
    std::lock_guard lock(g_registry.mutex);
    return g_registry.threads.size();
}

}  // namespace conferexml
