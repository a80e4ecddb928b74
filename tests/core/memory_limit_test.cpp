#include "core/memory_limit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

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

// The address space the process maps now, from /proc/self/statm.
std::uint64_t mappedBytes() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
}

// The text of the MemoryLimitError of a call, or "" when it throws none.
std::string refusal(std::uint64_t count, std::uint64_t item_bits) {
    try {
        requireFitsInMemory(count, item_bits, "Too many: ");
    } catch (const std::bad_alloc& e) {
        return e.what();
    }
    return "";
}

TEST(MemoryLimit, PhysicalMemoryIsWhatTheSystemReports) {
    const std::uint64_t proc = memTotalFromProc();
    if (proc == 0) {
        GTEST_SKIP() << "no /proc/meminfo here";
    }
    const std::uint64_t bytes = physicalMemoryBytes();
    // Both count the same pages; they differ by the rounding to whole pages at most.
    EXPECT_LE(bytes > proc ? bytes - proc : proc - bytes, 1u << 16);
    // What the process can get is no more than the machine has.
    EXPECT_LE(obtainableMemoryBytes(), bytes);
}

TEST(MemoryLimit, SizesBeyondWhatTheProcessCanGetAreRefusedBeforeAnyAllocation) {
    const std::uint64_t left = obtainableMemoryBytes();
    ASSERT_GT(left, std::uint64_t{1} << 30) << "the test wants a gigabyte to spare";
    struct Case {
        const char* why;
        std::uint64_t count, item_bits;
        bool refused;
    };
    // What the process can get moves with the machine's other work: the sizes keep well away from it.
    const Case cases[] = {
        {"a day of doubles", 24, 64, false},
        {"no items", 0, 64, false},
        {"a tenth of what is left, in bytes", left / 10, 8, false},
        {"twice what is left, in bytes", 2 * (left / 8) * 8, 8, true},
        {"twice what is left, in bits", 16 * left, 1, true},
        {"2^40 doubles, 8 TiB", std::uint64_t{1} << 40, 64, true},
        {"a count whose size overflows", UINT64_MAX, 64, true},
        {"an item whose size overflows", 2, UINT64_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string text = refusal(c.count, c.item_bits);
        if (c.refused) {
            const std::string expected = "Too many: " + std::to_string(c.count) + " (";
            EXPECT_EQ(text.substr(0, expected.size()), expected);
            EXPECT_NE(text.find("; the process can get "), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

// Under an address-space limit the process gets what the limit leaves, whatever the machine holds; below 64 MiB
// nothing is asked.
TEST(MemoryLimit, TheAddressSpaceLimitCounts) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    const std::uint64_t room = std::uint64_t{256} << 20;
    rlimit tight = saved;
    tight.rlim_cur = mappedBytes() + room;
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < tight.rlim_cur) {
        GTEST_SKIP() << "the address space is limited tighter already";
    }
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const std::uint64_t left = obtainableMemoryBytes();
    const std::string twice = refusal(2 * room / 8, 64);
    const std::string below_the_asking_size = refusal((std::uint64_t{32} << 20) / 8, 64);
    const std::string within = refusal(room / 4 / 8, 64);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_LE(left, room);
    EXPECT_GT(left, room / 2);
    EXPECT_NE(twice.find("(0.5 GiB; the process can get 0.2 GiB)"), std::string::npos) << twice;
    EXPECT_EQ(below_the_asking_size, "");
    EXPECT_EQ(within, "");
}

} // namespace
} // namespace ondrix
