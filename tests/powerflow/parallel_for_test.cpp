#include "powerflow/multi_island_pf.h"

#include "core/cancellation.h"
#include "core/work_division.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondrix {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(ParallelForRanges, FollowTheStepRule) {
    struct Case {
        std::size_t count;
        std::uint32_t threads;
        Ranges expected;
        const char* why;
    };
    // step = round((count + 1) / T), at least 1; T - 1 ranges of step items at most, then one with the rest.
    const std::vector<Case> cases = {
        {0, 8, {}, "nothing to run starts no thread"},
        {1, 8, {{0, 1}}, "round(2 / 8) = 0 is raised to 1"},
        {4, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, "round(5 / 8) = 1: one item per thread"},
        {3, 8, {{0, 1}, {1, 2}, {2, 3}}, "round(4 / 8) = 0.5 rounds away from zero to 1"},
        {100,
         8,
         {{0, 13}, {13, 26}, {26, 39}, {39, 52}, {52, 65}, {65, 78}, {78, 91}, {91, 100}},
         "round(101 / 8) = 13: seven threads of 13, the last of 9"},
        {20, 8, {{0, 3}, {3, 6}, {6, 9}, {9, 12}, {12, 15}, {15, 18}, {18, 20}}, "step 3 uses up the items early"},
        {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}, "round(11 / 4) = 3: the last takes fewer"},
        {13, 4, {{0, 4}, {4, 8}, {8, 12}, {12, 13}}, "round(14 / 4) rounds 3.5 up to 4"},
        {9, 4, {{0, 3}, {3, 6}, {6, 9}}, "round(10 / 4) rounds 2.5 up to 3: the items run out before the last thread"},
        {14, 4, {{0, 4}, {4, 8}, {8, 12}, {12, 14}}, "round(15 / 4) = 4"},
        {18, 4, {{0, 5}, {5, 10}, {10, 15}, {15, 18}}, "round(19 / 4) = 5"},
        {17, 4, {{0, 5}, {5, 10}, {10, 15}, {15, 17}}, "round(18 / 4) rounds 4.5 up to 5"},
        {17,
         8,
         {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 17}},
         "round(18 / 8) = 2: the last thread takes three"},
        {12, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 12}}, "round(13 / 4) = 3"},
        {7, 1, {{0, 7}}, "one thread takes everything"},
        {5, 0, {{0, 5}}, "a thread count of 0 counts as one"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parallelForRanges(c.count, c.threads), c.expected)
            << "count " << c.count << " on " << c.threads << " threads: " << c.why;
    }
}

TEST(ParallelForRanges, NeverMoreThreadsThanAskedAndEveryItemOnce) {
    for (std::uint32_t threads : {1u, 2u, 3u, 7u, 8u, 16u}) {
        for (std::size_t count = 0; count < 200; ++count) {
            const Ranges r = parallelForRanges(count, threads);
            EXPECT_LE(r.size(), threads) << "count " << count << ", threads " << threads;
            std::size_t next = 0;
            for (const auto& [a, b] : r) {
                EXPECT_EQ(a, next) << "count " << count << ", threads " << threads;
                EXPECT_LT(a, b) << "empty range, count " << count << ", threads " << threads;
                next = b;
            }
            EXPECT_EQ(next, count) << "threads " << threads;
        }
    }
}

TEST(ParallelFor, RunsEveryIndexExactlyOnceOffTheCallingThread) {
    for (std::size_t count : {0u, 1u, 2u, 5u, 64u, 1000u}) {
        std::vector<std::atomic<int>> runs(count);
        std::atomic<int> on_caller{0};
        const std::thread::id caller = std::this_thread::get_id();
        parallelFor(count, [&](std::size_t i) {
            runs[i].fetch_add(1);
            if (std::this_thread::get_id() == caller) {
                on_caller.fetch_add(1);
            }
        });
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << count;
        }
        EXPECT_EQ(on_caller.load(), 0) << count << " items";
    }
}

struct NotAStdException {
    int code;
};

// The exception leaves on the calling thread with its own type and text, whichever thread threw it.
TEST(ParallelFor, RaisesTheWorkersExceptionOnTheCallingThread) {
    const std::size_t count = 4 * static_cast<std::size_t>(defaultThreadCount()) + 3;
    const std::size_t bad = count - 2; // in the last thread's range
    EXPECT_THROW(parallelFor(count,
                             [&](std::size_t i) {
                                 if (i == bad) {
                                     throw std::out_of_range("item " + std::to_string(i));
                                 }
                             }),
                 std::out_of_range);
    try {
        parallelFor(count, [&](std::size_t i) {
            if (i == 0) {
                throw std::invalid_argument("first item");
            }
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "first item");
    }
    try {
        parallelFor(count, [&](std::size_t i) {
            if (i == bad) {
                throw NotAStdException{42};
            }
        });
        ADD_FAILURE() << "no exception";
    } catch (const NotAStdException& e) {
        EXPECT_EQ(e.code, 42);
    }
}

// Every thread fails: one of the exceptions comes through and nothing terminates the process.
TEST(ParallelFor, ManyFailingThreadsGiveOneException) {
    std::atomic<int> started{0};
    EXPECT_THROW(parallelFor(500,
                             [&](std::size_t) {
                                 started.fetch_add(1);
                                 throw std::runtime_error("every item fails");
                             }),
                 std::runtime_error);
    // A thread stops at its first failure, so at most one item per thread ran.
    EXPECT_LE(started.load(), static_cast<int>(parallelForRanges(500, defaultThreadCount()).size()));
}

std::atomic<int> host_polls{0};
std::atomic<int> polls_off_the_host{0};
std::atomic<bool> poll_says_yes{false};
std::thread::id host_thread;

bool watchedPoll() {
    ++host_polls;
    if (std::this_thread::get_id() != host_thread) {
        ++polls_off_the_host;
    }
    return poll_says_yes.load();
}

// While the workers run, the calling thread asks its host's poll every few milliseconds (and no worker asks it); once
// the poll says yes, each worker stops at its next item and the call raises StudyCancelled after the join. Workers see
// the caller's cancellation as their own.
TEST(ParallelFor, TheCallersPollStopsTheWorkersAtTheirNextItem) {
    host_thread = std::this_thread::get_id();
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "the poll says yes" : "the poll never says yes");
        host_polls = 0;
        polls_off_the_host = 0;
        poll_says_yes = yes;
        Cancellation cancellation(&watchedPoll);
        const CancellationScope scope(&cancellation, true);
        constexpr std::size_t kItems = 400;
        std::atomic<std::size_t> ran{0};
        std::atomic<int> foreign{0};
        const auto body = [&](std::size_t) {
            if (currentCancellation() != &cancellation) {
                ++foreign;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++ran;
        };
        if (yes) {
            EXPECT_THROW(parallelFor(kItems, body), StudyCancelled);
            EXPECT_LT(ran.load(), kItems / 2) << "stopped early";
        } else {
            parallelFor(kItems, body);
            EXPECT_EQ(ran.load(), kItems);
            EXPECT_GE(host_polls.load(), 1) << "asked while the workers ran";
        }
        EXPECT_EQ(polls_off_the_host.load(), 0);
        EXPECT_EQ(foreign.load(), 0);
    }
}

// The host of a call that serves (Python running its signal handlers): a signal noted by the poll pauses the call,
// and serve runs while no worker is between two safe points.
namespace pausing {

std::atomic<bool> signal_pending{false};
std::atomic<int> working{0}; // workers between two safe points
std::atomic<int> serves{0};
std::atomic<int> worked_while_served{0};
std::atomic<bool> go_on{true};
std::atomic<bool> second_sent{false};

bool poll() {
    return signal_pending.load();
}

bool serve() {
    signal_pending = false;
    ++serves;
    worked_while_served += working.load();
    // Long enough that a worker that did not wait would be seen working.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    worked_while_served += working.load();
    return go_on.load();
}

void reset(bool go) {
    signal_pending = false;
    second_sent = false;
    working = 0;
    serves = 0;
    worked_while_served = 0;
    go_on = go;
}

// One item of work between two safe points. A signal comes after the 30th item, and another after the first item
// that ends once it was served, whatever the speed of the machine.
void item(std::atomic<std::size_t>& ran) {
    ++working;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --working;
    const std::size_t n = ++ran;
    if (n == 30 || (serves.load() > 0 && !second_sent.exchange(true))) {
        signal_pending = true;
    }
}

} // namespace pausing

// Signals come while the workers run, at the outer items, inside nested loops and while a worker waits for another
// (the share of a build): each pauses the call, serve finds no worker working, and then either every item runs (serve
// says go on, as often as signals came) or the call stops early with StudyCancelled.
TEST(ParallelFor, AServingHostPausesEveryWorkerAtASafePoint) {
    struct Case {
        const char* shape;
        bool go_on;
    };
    const std::vector<Case> cases = {{"flat", true},    {"flat", false},   {"nested", true},
                                     {"nested", false}, {"waiting", true}, {"waiting", false}};
    // Each worker's share takes 200 ms at least.
    constexpr std::size_t kOuter = 8;
    constexpr std::size_t kInner = 100;
    for (const Case& c : cases) {
        const std::string shape = c.shape;
        SCOPED_TRACE(shape + (c.go_on ? ", serve goes on" : ", serve stops"));
        const std::size_t all = shape == "flat"     ? kOuter * kInner
                                : shape == "nested" ? kOuter * 4 * kInner
                                                    : kOuter / 2 * (kInner + 1);
        pausing::reset(c.go_on);
        Cancellation cancellation(&pausing::poll, &pausing::serve);
        const CancellationScope scope(&cancellation, true);
        std::atomic<std::size_t> ran{0};
        // "waiting": in each outer item one worker builds (item by item, at safe points) what the others wait for.
        std::mutex built_mutex;
        std::condition_variable built_changed;
        std::vector<char> built(kOuter, 0);
        std::vector<char> building(kOuter, 0);
        const auto body = [&](std::size_t outer) {
            if (shape == "flat") {
                for (std::size_t i = 0; i < kInner && !stopRequested(); ++i) {
                    pausing::item(ran);
                }
            } else if (shape == "nested") {
                parallelFor(4, [&](std::size_t) {
                    for (std::size_t i = 0; i < kInner && !stopRequested(); ++i) {
                        pausing::item(ran);
                    }
                });
            } else {
                // Items of one shared build: the first worker of the pair builds, the second waits for it.
                const std::size_t shared = outer / 2;
                std::unique_lock<std::mutex> lock(built_mutex);
                if (building[shared] == 0) {
                    building[shared] = 1;
                    lock.unlock();
                    for (std::size_t i = 0; i < kInner && !stopRequested(); ++i) {
                        pausing::item(ran);
                    }
                    lock.lock();
                    built[shared] = 1;
                    lock.unlock();
                    built_changed.notify_all();
                } else {
                    {
                        const WaitingScope waiting;
                        built_changed.wait(lock, [&] { return built[shared] != 0; });
                        lock.unlock();
                    }
                    pausing::item(ran);
                }
            }
        };
        if (c.go_on) {
            parallelFor(kOuter, body);
        } else {
            EXPECT_THROW(parallelFor(kOuter, body), StudyCancelled);
        }
        EXPECT_EQ(pausing::worked_while_served.load(), 0) << "a worker ran while the host served";
        EXPECT_GE(pausing::serves.load(), 1);
        if (c.go_on) {
            EXPECT_EQ(ran.load(), all) << "every item ran after the pauses";
            EXPECT_EQ(cancellation.served(), static_cast<std::uint64_t>(pausing::serves.load()));
            EXPECT_GE(pausing::serves.load(), 2) << "signals that come after a pause pause the call again";
            EXPECT_FALSE(cancellation.requested());
        } else {
            EXPECT_EQ(pausing::serves.load(), 1) << "a stopped call is not served again";
            EXPECT_LT(ran.load(), all) << "stopped early";
            EXPECT_EQ(cancellation.served(), 0u);
        }
    }
}

// A request from any thread (a C++ host's own stop button) stops the workers as well.
TEST(ParallelFor, ARequestFromAnotherThreadStopsTheWorkers) {
    Cancellation cancellation;
    const CancellationScope scope(&cancellation, true);
    std::atomic<std::size_t> ran{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cancellation.request();
    });
    EXPECT_THROW(parallelFor(400,
                             [&](std::size_t) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 ++ran;
                             }),
                 StudyCancelled);
    stopper.join();
    EXPECT_LT(ran.load(), 200u) << "stopped early";
}

} // namespace
} // namespace ondrix
