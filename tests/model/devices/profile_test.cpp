/*
 * Checks that a Profile gives back the same values whether it holds them densely, one per time
 * step, or sparsely, as a default value plus a map of the entries that differ. The tests build a
 * profile in one state, change it through set, fill, the init calls or assignment, and read it
 * back both through get and to_list and through the two exposed stores, so that a leftover in the
 * inactive store shows up. The automatic choice between the stores rests on the profile's default
 * and its sparsity threshold. SparseArray is also tested alone, as are allocation-free reads and
 * the printed text.
 */
#include "model/devices/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// Number of heap allocations so far in this test program (allocation_counter.cpp).
long allocationCount();

namespace ondrix {
namespace {

// NaN compares unequal even to itself, so results that should be NaN are tested with std::isnan
// and not with EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs f and hands back the what() text, so that a test can compare the exact message. A call that
// throws nothing yields the placeholder, which makes the comparison fail with a readable reason.
// Exceptions not derived from std::exception pass through.
template <typename F> std::string thrownText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(Profile, ConstructionPicksTheStore) {
    struct Case {
        const char* why;
        std::uint64_t n;
        bool sparse;
    };
    const Case cases[] = {
        {"dense, 24 steps", 24, false},
        {"sparse, 24 steps", 24, true},
        {"dense, empty", 0, false},
        {"sparse, empty", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Profile<double> p(c.n, 5.0, c.sparse);
        EXPECT_EQ(p.size(), c.n);
        EXPECT_EQ(p.is_sparse(), c.sparse);
        // The vector of a sparse profile stays empty, so size() cannot be taken from it; the
        // length has to be known separately.
        EXPECT_EQ(p.dense_array().size(), c.sparse ? 0u : c.n);
        EXPECT_EQ(p.sparse_array().is_initialized(), c.sparse);
        EXPECT_DOUBLE_EQ(p.sparsity_threshold(), 0.85);
        // The map is empty in both states: a new profile holds its default everywhere, and steps
        // equal to the default need no entry.
        EXPECT_TRUE(p.sparse_array().data().empty());
        for (std::uint64_t t = 0; t < c.n; ++t) {
            EXPECT_EQ(p.get(t), 5.0);
        }
    }
}

// A dense store larger than the machine's memory is refused before it is allocated; a sparse one of any length
// holds nothing per step and is made.
TEST(Profile, DenseStoresBeyondTheMemoryAreRefused) {
    const std::uint64_t huge = std::uint64_t{1} << 42; // 32 TiB of doubles, 512 GiB of bits
    // The count, then the size asked and what the process can get.
    const std::string text =
        "A dense profile of this many time steps does not fit in memory: " + std::to_string(huge) + " (";
    // Cuts the message to the length of the expected beginning, because the rest names the memory
    // the process can get and so differs between machines.
    const auto start = [&](const std::string& thrown) { return thrown.substr(0, text.size()); };
    EXPECT_EQ(start(thrownText([&] { Profile<double> p(huge, 0.0, false); })), text);
    EXPECT_EQ(start(thrownText([&] { Profile<bool> p(huge, false, false); })), text);
    EXPECT_EQ(start(thrownText([&] { Profile<int> p(huge, 0, false); })), text);
    const Profile<double> sparse(huge, 1.5, true);
    EXPECT_EQ(sparse.size(), huge);
    EXPECT_EQ(sparse.get(huge - 1), 1.5);
    // The type counts as well as the text: a handler for std::bad_alloc has to catch this refusal.
    EXPECT_THROW(Profile<double>(huge, 0.0, false), std::bad_alloc);
}

TEST(Profile, UninitialisedStoreRefusesChanges) {
    Profile<double> dense(24, 5.0, false);
    // A dense profile still exposes its sparse store, but that store was never initialized. Each
    // edit through the reference must therefore throw and leave the dense values alone.
    SparseArray<double>& store = dense.sparse_array(); // the store itself, edited in place
    EXPECT_EQ(thrownText([&] { store.set(0, 1.0); }), "Uninitialized profile!");
    EXPECT_EQ(thrownText([&] { store.fill(1.0); }), "Uninitialized profile!");
    EXPECT_EQ(thrownText([&] { store.resize(3); }), "Uninitialized profile!");
    EXPECT_THROW(store.set(0, 1.0), std::runtime_error);
    EXPECT_EQ(dense.to_list(), std::vector<double>(24, 5.0));
}

TEST(Profile, ReadsBeyondTheEnd) {
    Profile<double> sparse(24, 5.0, true);
    // A sparse read is a map lookup that falls back to the default, so a step past the 24 gives
    // 5.0 and no error. The dense read below checks the bounds and throws.
    EXPECT_EQ(sparse.get(30), 5.0);
    EXPECT_EQ(sparse[1000000], 5.0);

    Profile<double> dense(24, 5.0, false);
    EXPECT_THROW(dense.get(24), std::out_of_range);
    EXPECT_EQ(thrownText([&] { dense.get(30); }), "invalid vector subscript");

    // A bool profile keeps its dense values in a vector<bool>, whose range error carries its own
    // text.
    Profile<bool> flags(3, true, false);
    EXPECT_EQ(thrownText([&] { flags.get(3); }), "invalid vector<bool> subscript");
}

TEST(Profile, SetKeepsOnlyDifferingEntries) {
    Profile<double> p(24, 5.0, true);
    p.set(3, 1.0);
    p.set(7, 2.0);
    ASSERT_EQ(p.sparse_array().data().size(), 2u);
    p.set(3, 5.0); // back to the default: the entry goes
    EXPECT_EQ(p.sparse_array().data().size(), 1u);
    EXPECT_EQ(p.sparse_array().data().count(3), 0u);
    EXPECT_EQ(p.get(3), 5.0);
    EXPECT_EQ(p.get(7), 2.0);
    EXPECT_EQ(p.size(), 24u);
    EXPECT_TRUE(p.is_sparse());
}

TEST(Profile, SetPastTheEndFailsInEitherState) {
    for (const bool sparse : {true, false}) {
        SCOPED_TRACE(sparse ? "sparse" : "dense");
        Profile<double> p(24, 5.0, sparse);
        // 24 is the first step past the end. The sparse store could hold an entry there, so the
        // bound has to be checked on writing even though reading does not check it.
        EXPECT_THROW(p.set(24, 1.0), std::length_error);
        EXPECT_EQ(thrownText([&] { p.set(100, 1.0); }), "Index out of bounds");
        // Nothing changed.
        EXPECT_EQ(p.size(), 24u);
        EXPECT_EQ(p.is_sparse(), sparse);
        EXPECT_EQ(p.to_list(), std::vector<double>(24, 5.0));
        // The last valid step still takes a value after the two refused writes.
        p.set(23, 1.0);
        EXPECT_EQ(p.get(23), 1.0);
    }
}

TEST(Profile, InitDenseChoosesByThreshold) {
    struct Case {
        const char* why;
        std::size_t n;
        std::size_t differing;
        double threshold;
        bool sparse;
    };
    // The share is the part of the values equal to the default 5.0, and it must be strictly above
    // the threshold to go sparse. Of 20 values, 3 differing give 17/20 = 0.85 and stay dense,
    // while 2 differing give 0.9 and go sparse. For the same reason a share of 1 does not pass
    // threshold 1. An empty series stays dense even at threshold -1.
    const Case cases[] = {
        {"share exactly 0.85 stays dense", 20, 3, 0.85, false},
        {"share 0.9 goes sparse", 20, 2, 0.85, true},
        {"all equal goes sparse", 20, 0, 0.85, true},
        {"all differing stays dense", 20, 20, 0.85, false},
        {"empty series is dense", 0, 0, 0.85, false},
        {"threshold 1 is always dense", 20, 0, 1.0, false},
        {"threshold -1 is always sparse", 20, 20, -1.0, true},
        {"threshold -1, empty series still dense", 0, 0, -1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Starts with four steps, so the size checked below must come from the new series and not
        // from the construction.
        Profile<double> p(4, 5.0, false);
        p.set_sparsity_threshold(c.threshold);
        std::vector<double> values(c.n, 5.0);
        for (std::size_t i = 0; i < c.differing; ++i) {
            // Puts the differing values at the end, counting backwards: with 20 values and 3
            // differing, positions 19, 18 and 17 get 10, 11 and 12. None of them can equal the
            // default 5.0.
            values[c.n - 1 - i] = 10.0 + static_cast<double>(i);
        }
        p.init_dense(values);
        EXPECT_EQ(p.is_sparse(), c.sparse);
        EXPECT_EQ(p.size(), c.n);
        EXPECT_EQ(p.to_list(), values);
        if (c.sparse) {
            EXPECT_TRUE(p.dense_array().empty());
            EXPECT_EQ(p.sparse_array().data().size(), c.differing);
        } else {
            EXPECT_EQ(p.dense_array(), values);
        }
        for (std::size_t t = 0; t < c.n; ++t) {
            EXPECT_EQ(p.get(t), values[t]);
        }
    }
}

TEST(Profile, InitDenseOverSparseDropsOldEntries) {
    Profile<double> p(10, 1.0, true);
    p.set(2, 3.0);
    // The old entry at step 2 also holds 3.0, so the values alone would not reveal a leftover; the
    // check on the emptied map does.
    p.init_dense({1.0, 2.0, 3.0}); // share 1/3: dense
    EXPECT_FALSE(p.is_sparse());
    EXPECT_TRUE(p.sparse_array().data().empty());
    EXPECT_EQ(p.size(), 3u);
}

TEST(Profile, NaNNeverEqualsTheDefault) {
    Profile<double> p(0, kNaN, false);
    const std::vector<double> nans(10, kNaN);
    // No NaN counts as equal to the default NaN, so the share is 0 and not 1, and the series stays
    // dense.
    p.init_dense(nans);
    EXPECT_FALSE(p.is_sparse()); // share 0
    // store_sparse goes sparse without asking the threshold. Each of the ten values differs from
    // the default by comparison, so each gets an entry.
    p.store_sparse(nans);
    EXPECT_TRUE(p.is_sparse());
    EXPECT_EQ(p.sparse_array().data().size(), 10u);
    EXPECT_TRUE(std::isnan(p.get(4)));
}

TEST(Profile, FillAlwaysLeavesAnEmptySparseStore) {
    Profile<int> dense(10, 1, false);
    Profile<int> sparse(10, 1, true);
    sparse.set(4, 9);
    for (auto* p : {&dense, &sparse}) {
        p->fill(7);
        EXPECT_TRUE(p->is_sparse());
        EXPECT_EQ(p->size(), 10u);
        EXPECT_EQ(p->default_value(), 7);
        // The profile and its sparse store each keep a default, and fill has to change both: reads
        // use the one in the store, the automatic choice the one in the profile.
        EXPECT_EQ(p->sparse_array().default_value(), 7);
        EXPECT_TRUE(p->sparse_array().data().empty());
        EXPECT_TRUE(p->dense_array().empty());
        EXPECT_EQ(p->to_list(), std::vector<int>(10, 7));
    }
    // The filled value is the new default of a later automatic choice.
    dense.init_dense({7, 7, 7, 7, 7, 7, 7, 7, 7, 1});
    // Nine of the ten values equal the new default 7, a share of 0.9, so one entry remains.
    // Against the old default 1 the share would be 0.1 and the profile would be dense.
    EXPECT_TRUE(dense.is_sparse());
    EXPECT_EQ(dense.sparse_array().data().size(), 1u);
}

TEST(Profile, FillOfBoolEmptiesTheBits) {
    Profile<bool> p(64, true, false);
    p.fill(false);
    EXPECT_TRUE(p.dense_array().empty());
    // The bits are gone, yet the length of 64 must survive, so it has to be kept apart from the
    // vector.
    EXPECT_EQ(p.size(), 64u);
    EXPECT_FALSE(p.get(63));
}

TEST(Profile, InitSparseInstallsTheMapUnchanged) {
    Profile<double> p(10, 1.0, false);
    // Step 50 lies past the ten steps and step 5 holds the default itself. Both stay in the map,
    // unlike with set, which refuses the first and drops the second.
    p.init_sparse(1.0, {{3, 2.0}, {50, 4.0}, {5, 1.0}});
    EXPECT_TRUE(p.is_sparse());
    EXPECT_EQ(p.size(), 10u);
    EXPECT_TRUE(p.dense_array().empty());
    EXPECT_EQ(p.sparse_array().data().size(), 3u); // nothing tested or removed
    EXPECT_EQ(p.get(3), 2.0);
    EXPECT_EQ(p.get(4), 1.0);
    // get looks in the map without checking the size and so finds step 50, while to_list covers
    // steps 0 to 9 only.
    EXPECT_EQ(p.get(50), 4.0);
    std::vector<double> expected(10, 1.0);
    expected[3] = 2.0;
    EXPECT_EQ(p.to_list(), expected);
}

TEST(Profile, InitSparseKeepsTheProfileDefault) {
    Profile<double> p(4, 1.0, true);
    p.init_sparse(9.0, {});
    // Reads take the default given with the map, 9.0, while the profile's own default remains 1.0.
    EXPECT_EQ(p.get(0), 9.0);
    EXPECT_EQ(p.default_value(), 1.0);
    // The automatic choice compares against the profile's own default, 1.0.
    p.init_dense({1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(p.is_sparse());
    EXPECT_EQ(p.get(0), 1.0);
}

TEST(SparseArray, ResizeDropsEntriesPastTheNewEnd) {
    SparseArray<double> s(10, 0.0);
    s.set(2, 1.0);
    s.set(7, 2.0);
    s.resize(5);
    EXPECT_EQ(s.size(), 5u);
    ASSERT_EQ(s.data().size(), 1u);
    EXPECT_EQ(s.data().count(2), 1u);
    // Growing again must not bring back the entry dropped at step 7, which now reads as the
    // default.
    s.resize(20);
    EXPECT_EQ(s.size(), 20u);
    EXPECT_EQ(s.data().size(), 1u);
    EXPECT_EQ(s.get(7), 0.0);
    EXPECT_EQ(s.to_list().size(), 20u);
}

TEST(SparseArray, Sparsity) {
    SparseArray<double> s(10, 0.0);
    s.set(1, 1.0);
    s.set(2, 1.0);
    // Sparsity is the share of steps without an entry: two entries in ten steps give 1 - 2/10 =
    // 0.8. With no steps the result is NaN, so a comparison with a threshold is false.
    EXPECT_DOUBLE_EQ(s.sparsity(), 0.8);
    EXPECT_TRUE(std::isnan(SparseArray<double>(0, 0.0).sparsity()));
    EXPECT_TRUE(std::isnan(SparseArray<double>().sparsity()));
}

TEST(SparseArray, InitEntriesOutsideTheSizeNeverShowInTheList) {
    SparseArray<int> s;
    EXPECT_FALSE(s.is_initialized());
    s.init(3, 0, {{1, 5}, {8, 6}});
    EXPECT_TRUE(s.is_initialized());
    EXPECT_EQ(s.to_list(), (std::vector<int>{0, 5, 0}));
    EXPECT_EQ(s.get(8), 6);
}

TEST(Profile, CopyAssignmentReplacesEveryField) {
    Profile<double> source(5, 2.0, false);
    source.set_sparsity_threshold(0.5);
    source.set(1, 3.0);
    // The target differs from the source in state, size, default and threshold, so a field left
    // out of the assignment would show below.
    Profile<double> target(12, 1.0, true);
    target = source;
    EXPECT_FALSE(target.is_sparse());
    EXPECT_DOUBLE_EQ(target.sparsity_threshold(), 0.5);
    EXPECT_EQ(target.size(), 5u);
    EXPECT_EQ(target.default_value(), 2.0);
    EXPECT_EQ(target.to_list(), (std::vector<double>{2.0, 3.0, 2.0, 2.0, 2.0}));
}

TEST(Profile, SparseReadsDoNotAllocate) {
    Profile<double> p(8760, 1.0, true);
    for (std::uint64_t t = 0; t < 8760; t += 97) {
        p.set(t, 2.0);
    }
    Profile<PhysicalDevicePtr> devices(8760, nullptr, true);
    double sum = 0.0;
    long used = 0;
    // Counting starts once both profiles are built and filled, so that only the reads fall between
    // the two readings of the counter.
    const long before = allocationCount();
    for (std::uint64_t t = 0; t < 8760; ++t) {
        sum += p.get(t);
        // Counts the null pointers read. The default is null and no step was set, so the total
        // must reach 8760.
        used += devices.get(t) == nullptr ? 1 : 0;
    }
    EXPECT_EQ(allocationCount() - before, 0);
    // The counter does see allocations: a fresh list is one.
    const long listed = allocationCount();
    EXPECT_EQ(p.to_list().size(), 8760u);
    EXPECT_GT(allocationCount() - listed, 0);
    EXPECT_DOUBLE_EQ(sum, 8760.0 + 91.0); // 91 steps 0, 97, ..., 8730 hold 2.0
    EXPECT_EQ(used, 8760);
}

TEST(Profile, PrintWritesTheControlTexts) {
    struct Case {
        const char* why;
        bool sparse;
        const char* expected;
    };
    // Both states print the same rows and differ only in the heading. In the sparse case rows 0
    // and 2 come from the default, not from an entry.
    const Case cases[] = {
        {"sparse", true, "Is sparse:\n0\tFixed\n1\tVm\n2\tFixed\n"},
        {"dense", false, "Is dense:\n0\tFixed\n1\tVm\n2\tFixed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Profile<TapModuleControl> p(3, TapModuleControl::fixed, c.sparse);
        p.set(1, TapModuleControl::Vm);
        testing::internal::CaptureStdout();
        p.print();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST(Profile, PrintStopsAtAValueThatIsNoMember) {
    Profile<ConverterControlType> p(3, ConverterControlType::P_ac, false);
    // The value 0 has no name in this enum, so printing it must fail.
    p.set(1, static_cast<ConverterControlType>(0));
    testing::internal::CaptureStdout();
    // thrownText catches the exception, so the capture started above is still ended on the next
    // line. Without that, the following CaptureStdout would abort the test program.
    const std::string error = thrownText([&] { p.print(); });
    // The heading, row 0 and the step number with its tab are already written when the name lookup
    // throws; step 2 is never reached.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Is dense:\n0\tP_ac\n1\t");
    EXPECT_EQ(error, "Unrecognized ConverterControlType value");

    Profile<TapPhaseControl> phase(2, TapPhaseControl::Pf, true);
    testing::internal::CaptureStdout();
    phase.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Is sparse:\n0\tPf\n1\tPf\n");
}

} // namespace
} // namespace ondrix
