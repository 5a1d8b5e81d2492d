#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/locale_guard.hpp"
#include "sys/log.hpp"
#include "sys/os_error.hpp"
#include "sys/zip_error.hpp"
#include "tasks/message_queue.hpp"
#include "tasks/tasks.hpp"

namespace conferexml {
namespace {

WorkerMessage numbered(int i) {
    return progress_message(i);
}

// The number a test message carries: a progress value, or the first value of
// a row's status.
int number_of(const WorkerMessage& m) {
    if (const auto* progress = std::get_if<ProgressMessage>(&m)) {
        return static_cast<int>(progress->value);
    }
    return std::stoi(std::get<RowStatusMessage>(m).values.at(0));
}

// try_pop never waits for a message: on an empty queue it returns nothing,
// though the only push comes after it returned (were it to wait, this would
// never end).
TEST(TaskQueue, EmptyQueueGivesNothingWithoutWaitingForAPush) {
    MessageQueue q;
    EXPECT_TRUE(q.empty());
    std::promise<void> popped;
    std::thread writer([&q, after = popped.get_future()] {
        after.wait();
        q.push(numbered(7));
    });
    const auto first = q.try_pop();
    popped.set_value();
    writer.join();
    EXPECT_FALSE(first.has_value());
    const auto later = q.try_pop();
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(number_of(*later), 7);
}

// One writer and one reader at once: nothing lost, nothing reordered, fields
// kept.
TEST(TaskQueue, ConcurrentWriterAndReaderKeepOrder) {
    constexpr int kCount = 20000;
    MessageQueue q;
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i) {
            if (i % 1000 == 0) {
                q.push(
                    status_message("A", {std::to_string(i)}, std::nullopt, std::vector<int>{i, 1}));
            } else {
                q.push(numbered(i));
            }
        }
    });
    std::vector<int> seen;
    while (static_cast<int>(seen.size()) < kCount) {
        if (auto m = q.try_pop()) {
            const int i = number_of(*m);
            seen.push_back(i);
            if (i % 1000 == 0) {
                const auto* payload =
                    payload_of<std::vector<int>>(std::get<RowStatusMessage>(*m).payload);
                ASSERT_NE(payload, nullptr);
                EXPECT_EQ(*payload, (std::vector<int>{i, 1}));
            }
        }
    }
    writer.join();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(seen[i], i);
    }
    EXPECT_TRUE(q.empty());
}

TEST(TaskQueue, ObserverSeesEveryPostInOrderAndCannotBreakPosting) {
    MessageQueue q;
    std::vector<int> observed;
    std::thread::id observer_thread;
    q.set_observer([&](const WorkerMessage& m) {
        observed.push_back(number_of(m));
        observer_thread = std::this_thread::get_id();
        if (number_of(m) == 1) {
            throw std::runtime_error("observer failed");
        }
    });
    std::thread::id writer_id;
    std::thread writer([&] {
        writer_id = std::this_thread::get_id();
        for (int i = 0; i < 3; ++i) {
            q.push(numbered(i));
        }
    });
    writer.join();
    EXPECT_EQ(observed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(observer_thread, writer_id);
    std::vector<int> popped;
    while (auto m = q.try_pop()) {
        popped.push_back(number_of(*m));
    }
    EXPECT_EQ(popped, (std::vector<int>{0, 1, 2}));
}

// A taken message as "type:folder:value" ("progress::value" without a folder).
std::string shown(const WorkerMessage& m) {
    std::string folder;
    if (const auto* progress = std::get_if<ProgressMessage>(&m)) {
        folder = progress->folder.value_or("");
    } else if (const auto* status = std::get_if<RowStatusMessage>(&m)) {
        folder = status->folder;
    }
    return std::string(wire_name(m)) + ":" + folder + ":" + std::to_string(number_of(m));
}

// What one poll after another takes from a queue.
std::vector<std::string> polls(MessageQueue& q) {
    std::vector<std::string> out;
    while (auto m = q.try_pop_for_poll()) {
        out.push_back(shown(*m));
    }
    return out;
}

struct Post {
    const char* type;
    const char* folder;  // nullptr: no folder
    int first;
    int count;  // `count` messages valued first, first+1, ...
};

std::vector<WorkerMessage> messages_of(const std::vector<Post>& posts) {
    std::vector<WorkerMessage> out;
    for (const auto& post : posts) {
        for (int i = 0; i < post.count; ++i) {
            const int value = post.first + i;
            if (std::string_view(post.type) == "progress") {
                out.push_back(post.folder != nullptr ? progress_message(post.folder, value)
                                                     : progress_message(value));
            } else {
                out.push_back(status_message(post.folder != nullptr ? post.folder : "",
                                             {std::to_string(value)}, std::nullopt));
            }
        }
    }
    return out;
}

void push_all(MessageQueue& q, const std::vector<Post>& posts) {
    for (auto& m : messages_of(posts)) {
        q.push(std::move(m));
    }
}

std::vector<std::string> rendered(const std::vector<Post>& posts) {
    std::vector<std::string> out;
    for (const auto& m : messages_of(posts)) {
        out.push_back(shown(m));
    }
    return out;
}

std::vector<std::string> polls_of(const std::vector<Post>& posts) {
    MessageQueue q;
    push_all(q, posts);
    return polls(q);
}

TEST(TaskQueue, PollTakesOnlyTheLastOfALongProgressRunForOneRow) {
    struct Case {
        const char* label;
        std::vector<Post> posts;
        std::vector<std::string> taken;
    };
    const std::vector<Case> cases = {
        {"ten in a row are applied one by one",
         {{"progress", "A", 1, 10}},
         {"progress:A:1", "progress:A:2", "progress:A:3", "progress:A:4", "progress:A:5",
          "progress:A:6", "progress:A:7", "progress:A:8", "progress:A:9", "progress:A:10"}},
        {"eleven in a row give their last", {{"progress", "A", 1, 11}}, {"progress:A:11"}},
        {"the bar without a folder is one row too",
         {{"progress", nullptr, 1, 500}},
         {"progress::500"}},
        {"other messages are never merged",
         {{"status", "A", 0, 1}, {"progress", "A", 1, 12}, {"status", "A", 100, 2}},
         {"status:A:0", "progress:A:12", "status:A:100", "status:A:101"}},
        {"a run ends where the folder changes",
         {{"progress", "A", 1, 6}, {"progress", "B", 1, 20}, {"progress", "A", 7, 3}},
         {"progress:A:1", "progress:A:2", "progress:A:3", "progress:A:4", "progress:A:5",
          "progress:A:6", "progress:B:20", "progress:A:7", "progress:A:8", "progress:A:9"}},
        {"a folder and no folder are different rows",
         {{"progress", "A", 1, 11}, {"progress", nullptr, 1, 2}},
         {"progress:A:11", "progress::1", "progress::2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MessageQueue q;
        push_all(q, c.posts);
        EXPECT_EQ(polls(q), c.taken);
        EXPECT_TRUE(q.empty());
    }
}

// A window far behind takes the backlog in one poll: everything but the last
// ten polls' worth, in order, runs of one row's progress reduced to their last.
TEST(TaskQueue, BacklogOfMoreThanFiftyPollsIsTakenDownToTen) {
    struct Case {
        const char* label;
        std::vector<Post> posts;
        std::vector<Post> backlog;      // what take_backlog returns
        std::vector<std::string> rest;  // then taken poll by poll
    };
    const std::vector<Case> cases = {
        {"fifty polls wait: nothing is taken", {{"status", "A", 0, 50}}, {}, {}},
        {"a long progress run is one poll",
         {{"status", "A", 0, 49}, {"progress", "A", 1, 500}},
         {},
         {}},
        {"fifty-one polls wait: all but ten are taken, progress reduced to its last",
         {{"status", "A", 0, 3}, {"progress", "A", 1, 4}, {"status", "A", 10, 44}},
         {{"status", "A", 0, 3}, {"progress", "A", 4, 1}, {"status", "A", 10, 34}},
         rendered({{"status", "A", 44, 10}})},
        {"a progress run is never cut in two",
         {{"status", "A", 0, 45}, {"progress", "B", 1, 20}, {"status", "B", 100, 9}},
         {{"status", "A", 0, 45}},
         rendered({{"progress", "B", 20, 1}, {"status", "B", 100, 9}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MessageQueue q;
        push_all(q, c.posts);
        std::vector<std::string> taken;
        for (const auto& m : q.take_backlog()) {
            taken.push_back(shown(m));
        }
        EXPECT_EQ(taken, rendered(c.backlog));
        if (c.backlog.empty()) {
            EXPECT_EQ(polls(q), polls_of(c.posts));
        } else {
            EXPECT_EQ(polls(q), c.rest);
        }
    }
}

// Once the task has ended, a window takes everything but the last two polls'
// worth in one poll, whatever the backlog's size; until then the rule above
// holds, and a queue of the same messages gives what it gave before.
TEST(TaskQueue, FinishedQueueKeepsOnlyTheLastTwoPolls) {
    struct Case {
        const char* label;
        std::vector<Post> posts;
        std::vector<Post> unfinished_backlog;  // take_backlog before finish
        std::vector<Post> backlog;             // take_backlog after finish
        std::vector<std::string> rest;         // then taken poll by poll
    };
    const std::vector<Case> cases = {
        {"two polls wait: nothing is taken", {{"status", "A", 0, 2}}, {}, {}, {}},
        {"three polls wait: the first is taken",
         {{"status", "A", 0, 3}},
         {},
         {{"status", "A", 0, 1}},
         rendered({{"status", "A", 1, 2}})},
        {"a short burst: all but the last two, runs of progress reduced to their last",
         {{"status", "A", 0, 3}, {"progress", "A", 1, 4}, {"status", "A", 10, 2}},
         {},
         {{"status", "A", 0, 3}, {"progress", "A", 4, 1}},
         rendered({{"status", "A", 10, 2}})},
        {"a long progress run at the end is one poll, never cut in two",
         {{"status", "A", 0, 5}, {"progress", "B", 1, 20}},
         {},
         {{"status", "A", 0, 4}},
         rendered({{"status", "A", 4, 1}, {"progress", "B", 20, 1}})},
        {"a long backlog: two left instead of ten",
         {{"status", "A", 0, 300}},
         {{"status", "A", 0, 290}},
         {{"status", "A", 0, 298}},
         rendered({{"status", "A", 298, 2}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MessageQueue unfinished;
        push_all(unfinished, c.posts);
        EXPECT_FALSE(unfinished.finished());
        std::vector<std::string> taken_before;
        for (const auto& m : unfinished.take_backlog()) {
            taken_before.push_back(shown(m));
        }
        EXPECT_EQ(taken_before, rendered(c.unfinished_backlog));

        MessageQueue q;
        push_all(q, c.posts);
        q.finish();
        EXPECT_TRUE(q.finished());
        std::vector<std::string> taken;
        for (const auto& m : q.take_backlog()) {
            taken.push_back(shown(m));
        }
        EXPECT_EQ(taken, rendered(c.backlog));
        // What is left comes one poll at a time: no second catch-up.
        EXPECT_TRUE(q.take_backlog().empty());
        EXPECT_EQ(polls(q), c.backlog.empty() ? polls_of(c.posts) : c.rest);
    }
}

// start_task with a queue marks it finished once the routine has returned or
// thrown, never before, and after the end hook has run.
TEST(Tasks, QueueIsFinishedWhenItsRoutineEnds) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "the routine throws" : "the routine returns");
        auto q = std::make_shared<MessageQueue>();
        std::promise<void> go;
        std::shared_future<void> go_signal = go.get_future().share();
        std::atomic<int> hook_calls{0};
        std::atomic<bool> finished_at_hook{true};
        set_task_end_hook([&] {
            ++hook_calls;
            finished_at_hook = q->finished();
        });
        ::testing::internal::CaptureStderr();
        start_task(q, [q, go_signal, throws] {
            q->push(numbered(1));
            go_signal.wait();
            q->push(numbered(2));
            if (throws) {
                throw std::runtime_error("tarefa quebrou");
            }
        });
        while (q->empty()) {
            std::this_thread::yield();
        }
        // The routine has posted and waits: the queue is not finished.
        EXPECT_FALSE(q->finished());
        EXPECT_EQ(hook_calls.load(), 0);
        go.set_value();
        join_all_tasks();
        const std::string err = ::testing::internal::GetCapturedStderr();
        set_task_end_hook({});
        EXPECT_TRUE(q->finished());
        EXPECT_EQ(hook_calls.load(), 1);
        EXPECT_FALSE(finished_at_hook.load());
        EXPECT_EQ(polls(*q), (std::vector<std::string>{"progress::1", "progress::2"}));
        EXPECT_EQ(err.find("tarefa quebrou") != std::string::npos, throws) << err;
    }
}

// The plain start_task knows no queue: nothing is finished behind its back.
TEST(Tasks, TaskWithoutQueueFinishesNothing) {
    auto q = std::make_shared<MessageQueue>();
    start_task([q] { q->push(numbered(1)); });
    join_all_tasks();
    EXPECT_FALSE(q->finished());
    EXPECT_EQ(polls(*q), std::vector<std::string>{"progress::1"});
}

// join_all_tasks waits for tasks and for the tasks they start; a task that
// fails is reported and does not take the others down.
TEST(Tasks, JoinWaitsForEveryTaskIncludingNestedOnes) {
    std::atomic<int> finished{0};
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) {
        start_task([&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            start_task([&finished] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ++finished;
            });
            ++finished;
        });
    }
    start_task([] { throw std::runtime_error("tarefa quebrou"); });
    join_all_tasks();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(finished.load(), 8);
    EXPECT_EQ(running_task_count(), 0);
    EXPECT_THAT(err, ::testing::HasSubstr("tarefa quebrou"));
}

// A long session holds only the threads of tasks that are running or have
// just returned, not one per task it ever ran.
TEST(Tasks, FinishedThreadsAreJoinedAsNewTasksStart) {
    for (int i = 0; i < 20; ++i) {
        std::promise<void> ran;
        start_task([&ran] { ran.set_value(); });
        ran.get_future().wait();
        while (running_task_count() != 0) {
            std::this_thread::yield();
        }
    }
    // The last one has returned, and no task started after it.
    EXPECT_EQ(task_threads_held(), 1u);
    join_all_tasks();
    EXPECT_EQ(task_threads_held(), 0u);
}

// A task whose thread cannot be started reaches the caller as a failure and
// is neither counted as running nor held.
TEST(TasksDeathTest, TaskWhoseThreadCannotStartIsNeverCounted) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no address-space limit (RLIMIT_AS) a test can set to keep a "
                    "thread from starting";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves address space of its own";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Room for small allocations, none for a thread's stack.
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max =
                static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                (rlim_t{1} << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            bool refused = false;
            try {
                start_task([] {});
            } catch (const std::system_error&) {
                refused = true;
            }
            std::_Exit(refused && running_task_count() == 0 && task_threads_held() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}
}  // namespace
}  // namespace conferexml
