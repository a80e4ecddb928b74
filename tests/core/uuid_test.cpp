/*
 * Checks that generateUuid returns 32 lower-case hex digits without dashes and does not repeat
 * itself within a thread, between threads or across a fork; a table then covers
 * removeIdtagSeparators, which drops '_' and '-' and keeps the rest. expectIdentifierForm is the
 * form check the generator tests share. Its ASSERTs leave the helper alone, not the test that
 * called it, so a caller that goes on to index into the identifier has to ask for a fatal failure
 * first.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace ondrix {
namespace {

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Valid just for characters that isLowerHex accepts: 'b' gives 11, but an upper-case 'B' would
// give -21 and index outside the table of seen values.
int hexValue(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// Position 12 (0-based) is the version digit, position 16 the variant digit of the 8-4-4-4-12 grouping.
void expectIdentifierForm(const std::string& id) {
    // The length comes first because positions 12 and 16 are read below.
    ASSERT_EQ(id.size(), 32u) << id;
    for (char c : id) {
        ASSERT_TRUE(isLowerHex(c)) << id;
    }
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_TRUE(id[16] == '8' || id[16] == '9' || id[16] == 'a' || id[16] == 'b') << id;
}

TEST(GenerateUuid, FormAndUniquenessOverALargeDraw) {
    constexpr int kDraws = 100000;
    std::unordered_set<std::string> seen;
    seen.reserve(kDraws);
    // Every free digit must take all 16 values somewhere in the draw, the variant digit all of 8, 9, a, b:
    // a field written with a wrong width or mask leaves some value unseen.
    std::array<std::array<bool, 16>, 32> valuesSeen{};
    for (int i = 0; i < kDraws; ++i) {
        const std::string id = generateUuid();
        expectIdentifierForm(id);
        // A failed ASSERT in the helper returns to this loop, and a short identifier would then be
        // read past its end.
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        for (int p = 0; p < 32; ++p) {
            valuesSeen[p][hexValue(id[p])] = true;
        }
        ASSERT_TRUE(seen.insert(id).second) << "duplicate identifier " << id << " after " << i << " draws";
    }
    for (int p = 0; p < 32; ++p) {
        for (int v = 0; v < 16; ++v) {
            // The comparison works both ways: a possible value never seen fails, and so does an
            // impossible one that turned up. With 100000 draws a free digit takes each value about
            // 6250 times, so a gap by chance is practically excluded.
            const bool possible = p == 12 ? v == 4 : p == 16 ? (v >= 8 && v <= 11) : true;
            EXPECT_EQ(valuesSeen[p][v], possible) << "position " << p << " value " << v;
        }
    }
}

TEST(GenerateUuid, ConcurrentCallersGetDistinctIdentifiers) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The outer vector has its final size already and each thread writes to its own element,
        // so no lock is needed; t is captured by value because the loop goes on changing it.
        workers.emplace_back([&drawn, t] {
            drawn[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) {
                drawn[t].push_back(generateUuid());
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    std::set<std::string> all;
    for (const auto& ids : drawn) {
        for (const auto& id : ids) {
            expectIdentifierForm(id);
            all.insert(id);
        }
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// A forked child inherits its parent's memory, generator state included: both must still draw different
// identifiers after the fork (Python's multiprocessing forks by default on Linux).
TEST(GenerateUuid, ForkedProcessesDrawDifferentIdentifiers) {
    (void)generateUuid(); // the parent's generator exists before the fork
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child makes no gtest assertions; it reports through its exit status, and _exit skips the
    // exit handlers and stdio buffers copied from the parent.
    if (child == 0) {
        close(fds[0]);
        std::string ids;
        for (int i = 0; i < 4; ++i) {
            ids += generateUuid();
        }
        const ssize_t written = write(fds[1], ids.data(), ids.size());
        _exit(written == static_cast<ssize_t>(ids.size()) ? 0 : 1);
    }
    // As long as the parent held its own write end open, the read loop below would never see the
    // end of the pipe.
    close(fds[1]);
    std::string parent;
    for (int i = 0; i < 4; ++i) {
        parent += generateUuid();
    }
    char buffer[128];
    std::string from_child;
    ssize_t got;
    // A pipe may deliver the 128 bytes in several pieces, so reading goes on until read returns 0.
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) {
        from_child.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(from_child.size(), 128u);
    std::set<std::string> all;
    for (std::size_t k = 0; k < 4; ++k) {
        expectIdentifierForm(from_child.substr(32 * k, 32));
        all.insert(from_child.substr(32 * k, 32));
        all.insert(parent.substr(32 * k, 32));
    }
    EXPECT_EQ(all.size(), 8u) << "parent " << parent << " child " << from_child;
}

TEST(RemoveIdtagSeparators, Table) {
    struct Case {
        const char* input;
        const char* expected;
        const char* why;
    };
    const Case cases[] = {
        {"a_b-c", "abc", "separators between letters"},
        {"", "", "empty text"},
        {"ABC", "ABC", "case untouched"},
        {"_-_-", "", "only separators"},
        {"12-34_AbC d", "1234AbC d", "other characters, blanks included, stay"},
        {"0b3e2a4c-5d6f-4a1b-9c8d-7e6f5a4b3c2d", "0b3e2a4c5d6f4a1b9c8d7e6f5a4b3c2d", "dashed UUID"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(removeIdtagSeparators(c.input), c.expected) << c.why;
    }
}

} // namespace
} // namespace ondrix
