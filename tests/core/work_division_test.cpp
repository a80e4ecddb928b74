/*
 * Checks how SharedRanges deals the positions 0 to count - 1 to workers, first as fixed stretches
 * and then, once a worker runs out, by taking over part of another's stretch; two further tests
 * cover the choice of the thread count. A worker calls next with its own number until it gets
 * nothing. Each answer names a position, says whether it continues the worker's run and tells how
 * many are left in its stretch. The stealing is traced step by step on one thread first, then run
 * on real threads.
 */
#include "core/work_division.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <tuple>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

using Stretch = std::pair<std::size_t, std::size_t>;

// Each worker's first stretch, read by taking its positions until none is left in it (no worker steals before).
std::vector<Stretch> firstStretches(SharedRanges& ranges) {
    std::vector<Stretch> out;
    for (std::size_t w = 0; w < ranges.workers(); ++w) {
        std::optional<SharedRanges::Taken> t = ranges.next(w);
        if (!t) {
            out.emplace_back(0, 0);
            continue;
        }
        const std::size_t begin = t->position;
        // Stops at left == 0, because one more call would take work from another worker and spoil
        // the stretches still to be read.
        while (t->left > 0) {
            const std::size_t before = t->position;
            t = ranges.next(w);
            EXPECT_TRUE(t && t->continues && t->position == before + 1) << "worker " << w;
        }
        // Stretches are half-open: a last position of 9 gives an end of 10.
        out.emplace_back(begin, t->position + 1);
    }
    return out;
}

TEST(SharedRanges, FirstStretchesTable) {
    struct Case {
        const char* why;
        std::size_t count;
        std::size_t workers;
        std::vector<Stretch> stretches;
    };
    const std::vector<Case> cases = {
        {"10 over 4: remainder in the last", 10, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 10}}},
        {"one worker takes all", 10, 1, {{0, 10}}},
        {"more workers than positions: one each", 3, 8, {{0, 1}, {1, 2}, {2, 3}}},
        {"even split", 6, 3, {{0, 2}, {2, 4}, {4, 6}}},
        {"no workers is one", 5, 0, {{0, 5}}},
    };
    // The number of expected stretches doubles as the expected worker count: 3 positions over 8
    // workers leave 3, and a request for 0 workers becomes 1.
    for (const auto& c : cases) {
        SharedRanges ranges(c.count, c.workers);
        EXPECT_EQ(ranges.workers(), c.stretches.size()) << c.why;
        EXPECT_EQ(firstStretches(ranges), c.stretches) << c.why;
    }
    SharedRanges none(0, 4);
    EXPECT_EQ(none.workers(), 1u);
    EXPECT_FALSE(none.next(0).has_value());
}

// Two workers over 10 positions, [0, 5) and [5, 10), one step at a time: the worker that runs out takes the back half
// of the other's stretch, and the first position of a taken stretch does not continue the run.
TEST(SharedRanges, AWorkerOutOfWorkTakesTheBackHalfOfTheLargestStretch) {
    SharedRanges r(10, 2);
    // 99 lies outside the ten positions, so a missing answer also fails the comparison in the
    // caller instead of being dereferenced.
    const auto take = [&](std::size_t w) {
        const auto t = r.next(w);
        EXPECT_TRUE(t.has_value());
        return t ? std::tuple(t->position, t->continues, t->left) : std::tuple(std::size_t{99}, false, std::size_t{99});
    };
    using T = std::tuple<std::size_t, bool, std::size_t>;
    EXPECT_EQ(take(0), T(0, false, 4));
    // Worker 1 uses up its own stretch: position 5 opens the run and the later ones continue it,
    // with 9 - p left after each.
    for (std::size_t p = 5; p < 10; ++p) {
        EXPECT_EQ(take(1), T(p, p > 5, 9 - p));
    }
    EXPECT_EQ(take(1), T(3, false, 1)); // worker 0 has [1, 5) left: 1 keeps [1, 3)
    EXPECT_EQ(take(0), T(1, true, 1));
    EXPECT_EQ(take(1), T(4, true, 0));
    EXPECT_EQ(take(1), T(2, false, 0)); // the one position left, taken from the worker that is on position 1
    // Both must come up empty: there is nothing left to split, whoever asks.
    EXPECT_FALSE(r.next(0).has_value());
    EXPECT_FALSE(r.next(1).has_value());
}

// Workers on threads, some slow: every position is handed out once, and a worker's runs are consecutive positions.
TEST(SharedRanges, ConcurrentWorkersTakeEveryPositionOnce) {
    constexpr std::size_t kCount = 5000;
    for (const std::size_t workers : {2u, 7u, 16u}) {
        SharedRanges ranges(kCount, workers);
        std::vector<std::atomic<int>> seen(kCount);
        std::atomic<bool> runs_ok{true};
        std::atomic<std::size_t> taken_over{0};
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < ranges.workers(); ++w) {
            threads.emplace_back([&, w] {
                // kCount is no valid position and stands for "none taken yet", so the first answer
                // is expected not to continue a run.
                std::size_t previous = kCount;
                bool first = true;
                while (const auto t = ranges.next(w)) {
                    seen[t->position].fetch_add(1);
                    if (t->continues != (previous != kCount && t->position == previous + 1)) {
                        runs_ok = false;
                    }
                    // A worker's first position never continues a run, so it is not counted; any
                    // later break means that it moved to a stretch taken from another.
                    if (first) {
                        first = false;
                    } else if (!t->continues) {
                        taken_over.fetch_add(1);
                    }
                    previous = t->position;
                    // Worker 0 needs at least 50 microseconds per position, with two workers over
                    // 125 ms for its 2500, so the others finish early and have to take from it. At
                    // equal speed they might all end together and the check on taken_over could
                    // fail.
                    if (w == 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(50)); // a slow core
                    }
                }
            });
        }
        for (std::thread& th : threads) {
            th.join();
        }
        for (std::size_t p = 0; p < kCount; ++p) {
            ASSERT_EQ(seen[p].load(), 1) << "position " << p << ", " << workers << " workers";
        }
        EXPECT_TRUE(runs_ok.load()) << workers << " workers";
        EXPECT_GT(taken_over.load(), 0u) << "the slow worker's stretch was not shared, " << workers << " workers";
    }
}

TEST(DefaultThreadCount, HardwareCountOrEight) {
    // hardware_concurrency may return 0 when the count is unknown, and that is the case where 8
    // steps in.
    EXPECT_EQ(threadCountFromHardware(0), 8u);
    EXPECT_EQ(threadCountFromHardware(1), 1u);
    EXPECT_EQ(threadCountFromHardware(96), 96u);
    const unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(defaultThreadCount(), hw == 0 ? 8u : hw);
    EXPECT_EQ(defaultThreadCount(), defaultThreadCount());
}

TEST(ThreadsAsked, NoMoreThanTheMachineRuns) {
    // Signed and 64 bits wide, so that negative requests and one more than the machine's count can
    // be written in the table.
    const std::int64_t machine = defaultThreadCount();
    struct Case {
        const char* why;
        std::int64_t requested;
        std::int64_t taken;
    };
    const std::vector<Case> cases = {
        {"0: the machine's", 0, machine},
        {"negative: the machine's", -3, machine},
        {"one", 1, 1},
        {"one below the machine's", std::max<std::int64_t>(machine - 1, 1), std::max<std::int64_t>(machine - 1, 1)},
        {"the machine's", machine, machine},
        {"one more than the machine's", machine + 1, machine},
        {"the largest int", 2147483647, machine},
        {"beyond 32 bits", std::int64_t{1} << 40, machine},
    };
    // The limit has to apply before the value is narrowed: 2^40 cut to 32 bits would be 0 threads.
    for (const auto& c : cases) {
        EXPECT_EQ(threadsAsked(c.requested), static_cast<std::uint32_t>(c.taken)) << c.why;
    }
}

} // namespace
} // namespace ondrix
