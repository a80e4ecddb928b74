#include "core/memory_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace ondrix {
namespace {

// The machine's memory as /proc/meminfo tells it (kB), 0 where there is no such file.
std::uint64_t memTotalFromProc() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    while (in >> key >> kb) {
        if (key == "MemTotal:") {
            return kb * 1024;
        }
        in.ignore(256, '\n');
    }
    return 0;
}

TEST(MemoryLimit, PhysicalMemoryIsWhatTheSystemReports) {
    const std::uint64_t proc = memTotalFromProc();
    if (proc == 0) {
        GTEST_SKIP() << "no /proc/meminfo here";
    }
    const std::uint64_t bytes = physicalMemoryBytes();
    // Both count the same pages; they differ by the rounding to whole pages at most.
    EXPECT_LE(bytes > proc ? bytes - proc : proc - bytes, 1u << 16);
}

TEST(MemoryLimit, SizesBeyondTheMemoryAreRefusedBeforeAnyAllocation) {
    const std::uint64_t bits = 8 * physicalMemoryBytes();
    ASSERT_GT(bits, 0u);
    struct Case {
        const char* why;
        std::uint64_t count, item_bits;
        bool refused;
    };
    const Case cases[] = {
        {"a day of doubles", 24, 64, false},
        {"no items", 0, 64, false},
        {"all of the memory in bytes", bits / 8, 8, false},
        {"one byte more", bits / 8 + 1, 8, true},
        {"all of the memory in bits", bits, 1, false},
        {"one bit more", bits + 1, 1, true},
        {"2^33 doubles, 64 GiB", std::uint64_t{1} << 33, 64, bits < (std::uint64_t{1} << 39)},
        {"a count whose size overflows", UINT64_MAX, 64, true},
        {"an item whose size overflows", 2, UINT64_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.refused) {
            try {
                requireFitsInMemory(c.count, c.item_bits, "Too many: ");
                ADD_FAILURE() << "not refused";
            } catch (const std::bad_alloc& e) {
                EXPECT_EQ(std::string(e.what()), "Too many: " + std::to_string(c.count));
            }
        } else {
            EXPECT_NO_THROW(requireFitsInMemory(c.count, c.item_bits, "Too many: "));
        }
    }
}

} // namespace
} // namespace ondrix
