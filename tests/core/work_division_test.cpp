#include "core/work_division.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

using U64s = std::vector<std::uint64_t>;

U64s iota(std::uint64_t from, std::uint64_t count) {
    U64s v(count);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(SplitWork, ChunksTable) {
    struct Case {
        const char* why;
        U64s input;
        std::int32_t n;
        std::vector<U64s> indices;
        std::vector<U64s> positions;
    };
    const std::vector<Case> cases = {
        {"10 over 4: remainder in the last",
         iota(0, 10),
         4,
         {{0, 1}, {2, 3}, {4, 5}, {6, 7, 8, 9}},
         {{0, 1}, {2, 3}, {4, 5}, {6, 7, 8, 9}}},
        {"one thread takes all", iota(0, 10), 1, {iota(0, 10)}, {iota(0, 10)}},
        {"more threads than indices",
         iota(0, 10),
         20,
         {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}},
         {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}}},
        {"3 over 8", {7, 3, 5}, 8, {{7}, {3}, {5}}, {{0}, {1}, {2}}},
        {"positions are places in the input, not values",
         {40, 10, 30, 20, 50},
         2,
         {{40, 10}, {30, 20, 50}},
         {{0, 1}, {2, 3, 4}}},
        {"even split", iota(100, 6), 3, {{100, 101}, {102, 103}, {104, 105}}, {{0, 1}, {2, 3}, {4, 5}}},
        {"empty over several threads", {}, 4, {}, {}},
        {"empty on one thread", {}, 1, {{}}, {{}}},
    };
    for (const auto& c : cases) {
        const auto chunks = splitWork(c.input, c.n);
        ASSERT_EQ(chunks.size(), c.indices.size()) << c.why;
        for (std::size_t j = 0; j < chunks.size(); ++j) {
            EXPECT_EQ(chunks[j].indices, c.indices[j]) << c.why << ", chunk " << j;
            EXPECT_EQ(chunks[j].positions, c.positions[j]) << c.why << ", chunk " << j;
        }
    }
}

TEST(SplitWork, ZeroOrNegativeThreadsMeanTheDefaultCount) {
    const U64s input = iota(0, 1000);
    const auto expected = splitWork(input, static_cast<std::int32_t>(defaultThreadCount()));
    for (std::int32_t n : {0, -3}) {
        const auto chunks = splitWork(input, n);
        ASSERT_EQ(chunks.size(), expected.size()) << "n = " << n;
        for (std::size_t j = 0; j < chunks.size(); ++j) {
            EXPECT_EQ(chunks[j].indices, expected[j].indices) << "n = " << n << ", chunk " << j;
        }
    }
}

TEST(DefaultThreadCount, HardwareCountOrEight) {
    EXPECT_EQ(threadCountFromHardware(0), 8u);
    EXPECT_EQ(threadCountFromHardware(1), 1u);
    EXPECT_EQ(threadCountFromHardware(96), 96u);
    const unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(defaultThreadCount(), hw == 0 ? 8u : hw);
    EXPECT_EQ(defaultThreadCount(), defaultThreadCount());
}

} // namespace
} // namespace ondrix
