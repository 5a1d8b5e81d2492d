/*
 * Runs each task on its own thread, registered in a mutex-guarded list until it is joined. A
 * separate atomic counts a task from before its thread starts until its routine returns or fails,
 * so a finished task can leave the count while its thread still waits in the list.
 */
#include "shell/tasks.hpp"

#include <atomic>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "shell/log.hpp"

namespace conferexml {
namespace {

std::mutex g_mutex;
std::atomic<int> g_running{0};

// Threads still registered when the process exits (a program that never
// called join_all_tasks) are joined rather than left to terminate it.
struct ThreadList {
    std::list<std::thread> threads;
    ~ThreadList() {
        for (auto& t : threads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
};
ThreadList g_list;
std::list<std::thread>& g_threads = g_list.threads;

}  // namespace

void start_task(std::function<void()> routine) {
    g_running.fetch_add(1);
    std::lock_guard lock(g_mutex);
    g_threads.emplace_back([routine = std::move(routine)] {
        // An exception leaving a thread's function would terminate the process.
        try {
            routine();
        } catch (const std::exception& e) {
            log_error_line(std::string("Falha não tratada na tarefa: ") + e.what());
        } catch (...) {
            log_error_line("Falha não tratada na tarefa.");
        }
        g_running.fetch_sub(1);
    });
}

void join_all_tasks() {
    // Joins a swapped-out batch with the mutex free, since a running task may call start_task, and
    // repeats until no late thread is left. A task must not call this, as it would join itself.
    for (;;) {
        std::list<std::thread> batch;
        {
            std::lock_guard lock(g_mutex);
            batch.swap(g_threads);
        }
        if (batch.empty()) {
            return;
        }
        for (auto& t : batch) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
}

int running_task_count() {
    return g_running.load();
}

}  // namespace conferexml
