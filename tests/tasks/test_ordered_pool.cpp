/*
 * Runs an ordered producer pool through its two entry points: for_each_in_order, which drives a
 * produce and a consume callback, and OrderedPool, whose results the test takes with next().
 * Produce callbacks may run on several threads at once, so what they share with the test is
 * atomic, while results are collected in plain vectors on the consuming side. The tests cover item
 * order, the limit on running ahead, failures on either side, the wait hook and the choice of
 * thread count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tasks/ordered_pool.hpp"

namespace conferexml {
namespace {

// Later items finish first: without the ordering, results would come back shuffled.
void uneven_pause(std::size_t i) {
    // Pauses run from 0 to 900 microseconds in steps of 150. Item 6 sleeps longest and item 7 not
    // at all, so with several threads 7 tends to be ready before 6.
    std::this_thread::sleep_for(std::chrono::microseconds((i % 7) * 150));
}

TEST(OrderedPool, ResultsComeInItemOrderForEveryShape) {
    struct Shape {
        unsigned threads;
        std::size_t window;
        std::size_t count;
    };
    // Besides ordinary sizes, the list holds the edges: a single thread, one item for three
    // threads, no items at all, and a window of 64 for only 7 items.
    const std::vector<Shape> shapes = {{1, 0, 50},  {2, 1, 60}, {2, 3, 80}, {4, 2, 120},
                                       {8, 0, 200}, {3, 5, 1},  {4, 0, 0},  {4, 64, 7}};
    for (const Shape& s : shapes) {
        std::atomic<int> calls{0};
        // A plain vector is enough only because the consume callback is never run by two threads
        // at once; calls is atomic because the produce callback may be.
        std::vector<std::size_t> seen;
        for_each_in_order<std::string>(
            s.count,
            [&](std::size_t i) {
                ++calls;
                uneven_pause(i);
                return "item " + std::to_string(i);
            },
            [&](std::size_t i, std::string&& r) {
                EXPECT_EQ(r, "item " + std::to_string(i));
                seen.push_back(i);
            },
            {s.threads, s.window, {}});
        // Checked before the loop, which walks only what was seen and would pass on a list cut
        // short.
        ASSERT_EQ(seen.size(), s.count) << s.threads << "/" << s.window;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i], i);
        }
        EXPECT_EQ(calls.load(), static_cast<int>(s.count)) << "each item produced once";
    }
}

TEST(OrderedPool, NeverRunsMoreThanTheWindowAheadOfTheConsumer) {
    for (const std::size_t window : {std::size_t{1}, std::size_t{4}, std::size_t{9}}) {
        std::atomic<std::size_t> consumed{0};
        std::atomic<std::size_t> worst{0};
        OrderedPool<std::size_t> pool(
            300,
            [&](std::size_t i) {
                // Item i may start only once item i - window has been taken;
                // `consumed` lags one take behind, inside next().
                const std::size_t ahead = i + 1 - consumed.load();
                // Raises worst to the largest lead seen. When the exchange fails, w is reloaded
                // with the current value, so the loop ends once this thread has stored its lead or
                // another has stored one at least as large.
                std::size_t w = worst.load();
                while (ahead > w && !worst.compare_exchange_weak(w, ahead)) {
                }
                return i;
            },
            {4, window, {}});
        EXPECT_TRUE(pool.parallel());
        for (std::size_t i = 0; i < 300; ++i) {
            EXPECT_EQ(pool.next(), i);
            // The regular pause gives the workers time to fill the window, so the limit is really
            // reached.
            if (i % 10 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));  // a slow consumer
            }
            consumed.store(i + 1);
        }
        // The extra one is the lag of consumed. With window 4, item 4 may start as soon as next()
        // has taken item 0, while consumed is still 0: its lead is then 4 + 1 - 0 = 5.
        EXPECT_LE(worst.load(), window + 1) << "window " << window;
        EXPECT_GE(worst.load(), 2u) << "the workers did run ahead";
    }
}

TEST(OrderedPool, AFailureReachesTheConsumerInItsPlaceAndTheRestGoOn) {
    // One thread means no workers, and the caller must see the same outcome there as with 2 or 4.
    for (const unsigned threads : {1u, 2u, 4u}) {
        OrderedPool<int> pool(12,
                              [](std::size_t i) {
                                  uneven_pause(i);
                                  if (i == 3 || i == 8) {
                                      throw std::runtime_error("falha " + std::to_string(i));
                                  }
                                  return static_cast<int>(i) * 10;
                              },
                              {threads, 2, {}});
        std::vector<std::string> outcome;
        // A next() that throws still uses up its item. Twelve calls therefore give twelve
        // outcomes, and the call after "falha 3" returns 40.
        for (std::size_t i = 0; i < pool.size(); ++i) {
            try {
                outcome.push_back(std::to_string(pool.next()));
            } catch (const std::runtime_error& e) {
                outcome.push_back(e.what());
            }
        }
        const std::vector<std::string> expected = {"0",  "10", "20",      "falha 3", "40",  "50",
                                                   "60", "70", "falha 8", "90",      "100", "110"};
        EXPECT_EQ(outcome, expected) << threads << " threads";
    }
}

TEST(OrderedPool, AConsumerFailureStopsTheWorkersSoon) {
    std::atomic<std::size_t> produced{0};
    const std::size_t count = 10000;
    try {
        for_each_in_order<std::size_t>(
            count,
            [&](std::size_t i) {
                ++produced;
                return i;
            },
            [&](std::size_t i, std::size_t&&) {
                if (i == 20) {
                    throw std::runtime_error("parou");
                }
            },
            {4, 8, {}});
        FAIL() << "the consumer's failure must reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "parou");
    }
    // Workers are joined before the call returns: nothing is produced later.
    const std::size_t after = produced.load();
    // Gives a worker that was still running time to raise the count, which the comparison below
    // would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(produced.load(), after);
    // Items 0 to 20 were taken, which makes 21, and the window lets at most 8 more start. The last
    // possible one is item 28, far from the 10000 asked for.
    EXPECT_LE(after, 21u + 8u);
}

TEST(OrderedPool, TheWaitHookRunsOnTheConsumerWhileItWaits) {
    std::atomic<int> hook_calls{0};
    const std::thread::id consumer = std::this_thread::get_id();
    bool hook_on_consumer = true;
    std::vector<int> got;
    for_each_in_order<int>(
        3,
        [&](std::size_t i) {
            // Item 0 waits until the consumer has been given the hook twice.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Holding item 0 back keeps the consumer waiting, since nothing can be delivered
            // before it. The time limit turns a hook that is never called into a failed check
            // below instead of a test that hangs.
            while (i == 0 && hook_calls.load() < 2 && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return static_cast<int>(i);
        },
        [&](std::size_t, int&& v) { got.push_back(v); },
        {2, 0, [&] {
             hook_on_consumer = hook_on_consumer && std::this_thread::get_id() == consumer;
             ++hook_calls;
         }});
    EXPECT_GE(hook_calls.load(), 2);
    EXPECT_TRUE(hook_on_consumer);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

TEST(OrderedPool, ThreadCountFollowsTheHardwareUpToEight) {
    // hardware_concurrency may return 0 when the count is unknown; that counts as one thread.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(pool_thread_count(), std::min(hw, 8u));
    // An explicit request replaces the hardware count, even on a machine with fewer cores, but the
    // limit of eight still holds: 64 becomes 8.
    EXPECT_EQ(pool_thread_count(3), 3u);
    EXPECT_EQ(pool_thread_count(64), 8u);
    // One thread or one item: no workers, the caller produces in order.
    OrderedPool<int> single(5, [](std::size_t i) { return static_cast<int>(i); }, {1, 0, {}});
    EXPECT_FALSE(single.parallel());
    OrderedPool<int> one_item(1, [](std::size_t i) { return static_cast<int>(i); }, {4, 0, {}});
    EXPECT_FALSE(one_item.parallel());
    EXPECT_EQ(one_item.next(), 0);
}

}  // namespace
}  // namespace conferexml
