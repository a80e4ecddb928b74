/*
 * Checks how bus data turns a type code and the DC marker into four control flags, and how that
 * state behaves on bad input and in slices. Setting a type reads the marker, so the marker has to
 * be set first. Slices copy the stored flags without deriving them again and record where each bus
 * came from. Position errors leave a bus unchanged, whereas an unknown code is stored before the
 * exception.
 */
#include "numerical/bus_data.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ondrix {
namespace {

TEST(BusData, DefaultsAfterConstruction) {
    const BusData b(3);
    EXPECT_EQ(b.nbus, 3u);
    ASSERT_EQ(b.names.size(), 3u);
    ASSERT_EQ(b.idtag.size(), 3u);
    for (arma::uword i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The limits are the literal 3.14, and pi itself would fail this comparison.
        EXPECT_DOUBLE_EQ(b.angle_min(i), -3.14);
        EXPECT_DOUBLE_EQ(b.angle_max(i), 3.14);
        EXPECT_EQ(b.active(i), 1);
        // Zero marks a bus with no type yet; setBusTypeAt does not accept it as a code.
        EXPECT_EQ(b.bus_types(i), 0);
        EXPECT_FALSE(b.is_p_controlled[i]);
        EXPECT_FALSE(b.is_q_controlled[i]);
        EXPECT_FALSE(b.is_va_controlled[i]);
        EXPECT_FALSE(b.is_vm_controlled[i]);
        EXPECT_EQ(b.Vbus(i), std::complex<double>(0.0, 0.0));
        // Zero for all buses, not their own positions; a slice is what fills in real positions.
        EXPECT_EQ(b.original_idx(i), 0u);
        EXPECT_EQ(b.is_dc(i), 0);
        EXPECT_DOUBLE_EQ(b.q_fixed(i), 0.0);
    }
}

// The four flags are filled by position in the order p, q, vm, va, so swapping two values in a row
// still compiles.
struct BusTypeCase {
    const char* why;
    int is_dc;
    int type;
    bool p, q, vm, va;
};

TEST(BusData, SetBusTypeDerivesTheFourFlags) {
    // A DC row follows from the AC row with the same code: q becomes false, va becomes true, and p
    // and vm stay. PQV is true, true, true, false for AC and true, false, true, true for DC.
    const BusTypeCase cases[] = {
        {"AC PQ", 0, 1, true, true, false, false},
        {"AC PV", 0, 2, true, false, true, false},
        {"AC slack", 0, 3, false, false, true, true},
        {"AC PQV", 0, 4, true, true, true, false},
        {"AC P", 0, 5, true, false, false, false},
        {"DC PQ", 1, 1, true, false, false, true},
        {"DC PV", 1, 2, true, false, true, true},
        {"DC slack", 1, 3, false, false, true, true},
        {"DC PQV", 1, 4, true, false, true, true},
        {"DC P", 1, 5, true, false, false, true},
        {"any non-zero is_dc is DC", 7, 1, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BusData b(2);
        // Must come before setBusTypeAt, which reads the marker; changing it afterwards would not
        // be seen by this call.
        b.is_dc(1) = c.is_dc;
        // Start from the opposite of the expectation so that every flag has to be written.
        b.is_p_controlled[1] = !c.p;
        b.is_q_controlled[1] = !c.q;
        b.is_vm_controlled[1] = !c.vm;
        b.is_va_controlled[1] = !c.va;
        b.setBusTypeAt(1, c.type);
        EXPECT_EQ(b.bus_types(1), c.type);
        EXPECT_EQ(b.is_p_controlled[1], c.p);
        EXPECT_EQ(b.is_q_controlled[1], c.q);
        EXPECT_EQ(b.is_vm_controlled[1], c.vm);
        EXPECT_EQ(b.is_va_controlled[1], c.va);
        // The other bus is untouched.
        EXPECT_EQ(b.bus_types(0), 0);
        EXPECT_FALSE(b.is_p_controlled[0] || b.is_q_controlled[0] || b.is_vm_controlled[0] || b.is_va_controlled[0]);
    }
}

TEST(BusData, SetBusTypeTwiceRewritesAllFlags) {
    BusData b(1);
    // Slack and AC PQ have opposite values in all four flags, so a flag that is only ever set and
    // never cleared would show here.
    b.setBusTypeAt(0, 3);
    b.setBusTypeAt(0, 1);
    EXPECT_TRUE(b.is_p_controlled[0]);
    EXPECT_TRUE(b.is_q_controlled[0]);
    EXPECT_FALSE(b.is_vm_controlled[0]);
    EXPECT_FALSE(b.is_va_controlled[0]);
}

TEST(BusData, UnknownBusTypeKeepsCodeAndFlags) {
    const int codes[] = {0, 6, 9, -1};
    for (const int code : codes) {
        SCOPED_TRACE(code);
        BusData b(1);
        // Starting from PV gives two flags that are true, so the checks below can tell kept flags
        // from cleared ones.
        b.setBusTypeAt(0, 2);
        try {
            b.setBusTypeAt(0, code);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Trying to set an unknown Bus type..." + std::to_string(code));
        }
        // The code is written before it is judged, so a caller that catches the exception holds a
        // bus whose code and flags disagree.
        EXPECT_EQ(b.bus_types(0), code);
        // The PV flags stay.
        EXPECT_TRUE(b.is_p_controlled[0]);
        EXPECT_FALSE(b.is_q_controlled[0]);
        EXPECT_TRUE(b.is_vm_controlled[0]);
        EXPECT_FALSE(b.is_va_controlled[0]);
    }
}

TEST(BusData, UnknownBusTypeThrowsAndPrintsNothing) {
    BusData b(1);
    // The capture runs until GetCapturedStderr, so the exception has to be caught in between for
    // that call to be reached.
    testing::internal::CaptureStderr();
    try {
        b.setBusTypeAt(0, 9);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Trying to set an unknown Bus type...9");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BusData, SetBusTypeOutOfRangeChangesNothing) {
    struct Case {
        const char* why;
        std::uint64_t i;
        void (*damage)(BusData&);
    };
    // The second and third cases use a valid position and shorten one array that the call needs.
    // Both must be noticed before anything is written.
    const Case cases[] = {
        {"position past the buses", 2, [](BusData&) {}},
        {"is_dc replaced by a shorter array", 1, [](BusData& b) { b.is_dc = Int64Vector(1, arma::fill::zeros); }},
        {"a flag list replaced by a shorter one", 1, [](BusData& b) { b.is_va_controlled.resize(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BusData b(2);
        c.damage(b);
        try {
            b.setBusTypeAt(c.i, 1);
            FAIL() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "invalid vector subscript");
        }
        EXPECT_EQ(b.bus_types(0), 0);
        // Unlike an unknown code, a bad position must not store the type, even when just the last
        // flag list is too short.
        EXPECT_EQ(b.bus_types(1), 0);
        EXPECT_FALSE(b.is_p_controlled[0] || b.is_p_controlled[1]);
    }
}

TEST(BusData, SliceTakesTheGivenBusesInOrder) {
    BusData b(6);
    for (arma::uword i = 0; i < 6; ++i) {
        b.names[i] = "bus" + std::to_string(i);
        b.idtag[i] = "id" + std::to_string(i);
        b.Vnom(i) = 10.0 * static_cast<double>(i);
        b.Vbus(i) = {1.0, 0.1 * static_cast<double>(i)};
        b.areas(i) = 100 + static_cast<arma::sword>(i);
        b.q_fixed(i) = -static_cast<double>(i);
        // Set before the type for the same reason as above: bus 1 becomes a DC bus of type 2, and
        // bus 4 an AC bus of type 5.
        b.is_dc(i) = i % 2;
        b.setBusTypeAt(i, 1 + static_cast<int>(i % 5));
    }
    b.active(1) = 0;
    b.original_idx.fill(7); // must not leak into the slice

    const BusData s = b.slice(IndexVector{4, 1});
    ASSERT_EQ(s.nbus, 2u);
    const arma::uword src[] = {4, 1};
    for (arma::uword i = 0; i < 2; ++i) {
        const arma::uword k = src[i];
        SCOPED_TRACE(k);
        EXPECT_EQ(s.names[i], b.names[k]);
        EXPECT_EQ(s.idtag[i], b.idtag[k]);
        EXPECT_EQ(s.Vnom(i), b.Vnom(k));
        EXPECT_EQ(s.Vbus(i), b.Vbus(k));
        EXPECT_EQ(s.areas(i), b.areas(k));
        EXPECT_EQ(s.q_fixed(i), b.q_fixed(k));
        EXPECT_EQ(s.is_dc(i), b.is_dc(k));
        EXPECT_EQ(s.active(i), b.active(k));
        EXPECT_EQ(s.bus_types(i), b.bus_types(k));
        EXPECT_EQ(s.is_p_controlled[i], b.is_p_controlled[k]);
        EXPECT_EQ(s.is_q_controlled[i], b.is_q_controlled[k]);
        EXPECT_EQ(s.is_vm_controlled[i], b.is_vm_controlled[k]);
        EXPECT_EQ(s.is_va_controlled[i], b.is_va_controlled[k]);
        // This is the position in the sliced block, so slicing a slice refers to the intermediate
        // block and not to the first one.
        EXPECT_EQ(s.original_idx(i), k);
    }
}

TEST(BusData, SliceKeepsStoredFlagsEvenWhenInconsistent) {
    BusData b(1);
    // Deriving flags for type 3 would give q false and vm true, the reverse of what is stored, so
    // the checks show that the slice copies.
    b.bus_types(0) = 3;
    b.is_q_controlled[0] = true; // written directly, not derived
    const BusData s = b.slice(IndexVector{0});
    EXPECT_EQ(s.bus_types(0), 3);
    EXPECT_TRUE(s.is_q_controlled[0]);
    EXPECT_FALSE(s.is_vm_controlled[0]);
}

TEST(BusData, SliceOutOfRange) {
    struct Case {
        const char* why;
        IndexVector idx;
        void (*damage)(BusData&);
    };
    // With three buses the valid indices are 0 to 2. The first list starts with a valid index, so
    // later entries must be checked too, and the others pick bus 2, which the shortened arrays
    // lack.
    const Case cases[] = {
        {"index equal to nbus", IndexVector{0, 3}, [](BusData&) {}},
        {"array shorter than nbus", IndexVector{2}, [](BusData& b) { b.Vmax = RealVector(2, arma::fill::zeros); }},
        {"name list shorter than nbus", IndexVector{2}, [](BusData& b) { b.names.resize(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BusData b(3);
        c.damage(b);
        EXPECT_THROW(b.slice(c.idx), std::out_of_range);
    }
}

TEST(BusData, AccumulatorsAddAndCheckPosition) {
    BusData b(2);
    // Two calls add up to 1.5, where plain assignment would leave -1.0.
    b.addQFixedAt(1, 2.5);
    b.addQFixedAt(1, -1.0);
    b.addQSharedTotalAt(0, 3.0);
    EXPECT_DOUBLE_EQ(b.q_fixed(1), 1.5);
    EXPECT_DOUBLE_EQ(b.q_fixed(0), 0.0);
    EXPECT_DOUBLE_EQ(b.q_shared_total(0), 3.0);
    try {
        b.addQFixedAt(2, 1.0);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Mat::operator(): index out of bounds");
    }
    EXPECT_THROW(b.addQSharedTotalAt(2, 1.0), std::out_of_range);
}

TEST(BusData, OriginalIndexMap) {
    const BusData fresh(3);
    // The map goes from position to original index; an unsliced block still has three entries,
    // each with the default 0.
    const auto m0 = fresh.getOriginalIndexMap();
    ASSERT_EQ(m0.size(), 3u);
    for (const auto& kv : m0) {
        EXPECT_EQ(kv.second, 0u);
    }
    BusData big(6);
    // Keys are positions in the slice and values are positions in the source, in the order
    // requested: 0 to 5, 1 to 2, 2 to 3.
    const auto m1 = big.slice(IndexVector{5, 2, 3}).getOriginalIndexMap();
    ASSERT_EQ(m1.size(), 3u);
    EXPECT_EQ(m1.at(0), 5u);
    EXPECT_EQ(m1.at(1), 2u);
    EXPECT_EQ(m1.at(2), 3u);
}

} // namespace
} // namespace ondrix
