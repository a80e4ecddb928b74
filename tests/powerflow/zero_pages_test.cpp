#include "powerflow/step_matrix.h"
#include "powerflow/zero_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {
namespace {

bool allZero(const void* p, std::size_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (c[i] != 0) {
            return false;
        }
    }
    return true;
}

// Blocks of each kind (from calloc, a mapping, a mapping with huge pages advised over part of it) read as zero,
// keep what is written, and copy and move as values.
TEST(ZeroPages, ReadZeroKeepWritesAndCopyAsValues) {
    struct Case {
        std::size_t bytes;
        std::vector<char> written; // empty: the plain constructor
        std::size_t stretch;
        const char* why;
    };
    const std::size_t MiB = std::size_t(1) << 20;
    const std::vector<Case> cases = {
        {0, {}, 0, "empty"},
        {1000, {}, 0, "small: calloc"},
        {3 * MiB + 100, {}, 0, "mapped, not a whole number of pages"},
        {6 * MiB, {1, 1, 1, 0, 0, 0}, MiB, "huge pages over the written half"},
        {6 * MiB, {0, 1, 0, 1, 0, 1}, MiB, "every other stretch written"},
        {5 * MiB + 8, {1, 1, 1, 1, 1, 1}, MiB, "the last stretch only partly in the block"},
    };
    for (const Case& c : cases) {
        ZeroPages block = c.written.empty() ? ZeroPages(c.bytes) : ZeroPages(c.bytes, c.written, c.stretch);
        ASSERT_EQ(block.size(), c.bytes) << c.why;
        EXPECT_EQ(block.data() == nullptr, c.bytes == 0) << c.why;
        EXPECT_TRUE(allZero(block.data(), c.bytes)) << c.why;
        if (c.bytes == 0) {
            continue;
        }
        auto* bytes = static_cast<unsigned char*>(block.data());
        bytes[0] = 7;
        bytes[c.bytes / 2] = 8;
        bytes[c.bytes - 1] = 9;

        const ZeroPages copy(block);
        ASSERT_EQ(copy.size(), c.bytes) << c.why;
        EXPECT_NE(copy.data(), block.data()) << c.why;
        EXPECT_EQ(std::memcmp(copy.data(), block.data(), c.bytes), 0) << c.why;
        bytes[0] = 1;
        EXPECT_EQ(static_cast<const unsigned char*>(copy.data())[0], 7) << c.why << ": a copy owns its memory";

        void* const at = block.data();
        ZeroPages moved(std::move(block));
        EXPECT_EQ(moved.data(), at) << c.why << ": a move takes the memory over";
        EXPECT_EQ(block.data(), nullptr) << c.why;
        EXPECT_EQ(block.size(), 0u) << c.why;

        ZeroPages assigned(10);
        assigned = copy;
        EXPECT_EQ(std::memcmp(assigned.data(), copy.data(), c.bytes), 0) << c.why;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), at) << c.why;
    }
}

#ifdef __linux__
double residentBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) * 1024.0;
        }
    }
    return 0.0;
}

// The rows a study does not write take no memory: a result of 4,000 rows of 8,000 complex entries (512 MB) of
// which one row is written adds far less than its size to the process, and its other rows read as zero.
TEST(ZeroPages, RowsNeverWrittenTakeNoMemory) {
    const arma::uword rows = 4000;
    const arma::uword cols = 8000;
    std::vector<char> written(rows, 0);
    written[1234] = 1;
    const double before = residentBytes();
    ComplexStepMatrix m(rows, cols, written);
    m.setRow(1234, ComplexVector(cols, arma::fill::ones));
    const double grown = residentBytes() - before;
    EXPECT_LT(grown, 64e6) << "a matrix of " << rows * cols * 16 / 1e6 << " MB";
    EXPECT_EQ(m(1234, cols - 1), std::complex<double>(1.0, 0.0));
    EXPECT_EQ(m(1233, 0), std::complex<double>(0.0, 0.0));
    EXPECT_EQ(m(rows - 1, cols - 1), std::complex<double>(0.0, 0.0));
}
#endif

} // namespace
} // namespace ondrix
