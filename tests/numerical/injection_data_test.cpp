/*
 * Checks the per-unit data blocks of a grid with numbers worked out by hand. The tests write
 * straight into the public arrays of a block and then read what it derives from them: a complex
 * power per unit, sums per bus, or a smaller block cut for an island. The two conventions met
 * along the way are that a zero active flag removes a unit's contribution and that bus index -1
 * means no bus. The island tests share one bus map, and the failure cases replace arrays or
 * indices after construction, because the fields can be resized independently.
 */
#include "numerical/battery_data.h"
#include "numerical/bus_sums.h"
#include "numerical/generator_data.h"
#include "numerical/load_data.h"
#include "numerical/shunt_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>

namespace ondrix {
namespace {

using cx = std::complex<double>;

TEST(InjectionData, GeneratorReactivePowerFromPowerFactor) {
    struct Case {
        const char* why;
        double p, pf, Q; // Q = p tan(acos|pf|) with the sign of pf, worked out by hand
    };
    const Case cases[] = {
        {"lagging 0.8: tan(acos 0.8) = 0.6 / 0.8", 100, 0.8, 75},
        {"negative power factor gives negative Q", 100, -0.8, -75},
        {"unity power factor", 100, 1.0, 0},
        {"negative unity power factor", 100, -1.0, 0},
        {"absorbing unit: Q follows pf x p", -100, 0.8, -75},
        {"0.6: tan(acos 0.6) = 0.8 / 0.6", 30, 0.6, 40},
        {"zero power factor is bounded by the 1e-20 guard", 2, 0.0, 2e10},
        {"no active power, no reactive power", 0, 0.9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        GeneratorData g(1, 1);
        // A new generator is out of service, and its injection would be zero whatever p and pf
        // hold.
        g.active(0) = 1;
        g.p(0) = c.p;
        g.pf(0) = c.pf;
        const ComplexVector S = g.getPowerInjections();
        ASSERT_EQ(S.n_elem, 1u);
        EXPECT_DOUBLE_EQ(S(0).real(), c.p);
        // The tolerance grows with Q: about 1e-9 where Q is 0, but about 20 for the guarded case,
        // where 2 / sqrt(1e-20) = 2e10.
        EXPECT_NEAR(S(0).imag(), c.Q, 1e-9 * (1.0 + std::abs(c.Q)));
    }
}

// acos(1.2) has no real value, so the reactive part becomes NaN; the factor is neither clamped to
// 1 nor rejected with an exception.
TEST(InjectionData, GeneratorPowerFactorAboveOneIsNotANumber) {
    GeneratorData g(1, 1);
    g.active(0) = 1;
    g.p(0) = 10;
    g.pf(0) = 1.2;
    EXPECT_TRUE(std::isnan(g.getPowerInjections()(0).imag()));
}

TEST(InjectionData, GeneratorSumsAtBuses) {
    // Bus 0: units 0 (60 MW) and 1 (40 MW); unit 2 is out of service at bus 1; unit 3 has no bus.
    GeneratorData g(4, 3);
    g.active = IntVector{1, 1, 0, 1};
    g.p = RealVector{60, 40, 25, 7};
    g.pf = RealVector{1, 0.8, 0.8, 1};
    g.bus_idx = Int64Vector{0, 0, 1, -1};
    const ComplexVector S = g.getPowerInjections();
    // Unit 2 has p = 25 and pf = 0.8, yet both parts are zero because it is out of service.
    EXPECT_EQ(S(2), cx(0, 0));
    const RealVector P = g.getBusActivePower();
    ASSERT_EQ(P.n_elem, 3u);
    EXPECT_DOUBLE_EQ(P(0), 100.0);
    EXPECT_DOUBLE_EQ(P(1), 0.0);
    // No unit sits at bus 2. The zero also shows that the 7 MW of unit 3, with index -1, is
    // dropped and not added to the last bus.
    EXPECT_DOUBLE_EQ(P(2), 0.0);

    const GeneratorData empty(0, 3);
    EXPECT_EQ(empty.getPowerInjections().n_elem, 0u);
    // Taking absolute values first keeps entries of opposite sign from cancelling in the sum.
    EXPECT_EQ(arma::accu(arma::abs(empty.getBusActivePower())), 0.0);

    // Two units with a single power factor: the lengths of p and pf disagree, and the calculation
    // must throw instead of using the part that fits.
    GeneratorData mismatch(2, 1);
    mismatch.pf = RealVector{1.0};
    EXPECT_THROW(mismatch.getPowerInjections(), std::logic_error);
}

TEST(InjectionData, AccumulateAndZeroInactiveCheckLengths) {
    const ComplexVector v{cx(1, 2), cx(3, 4), cx(5, 6)};
    // Any nonzero flag counts as in service, so the 2 keeps its value just as the 1 does.
    const ComplexVector z = zeroInactive(v, IntVector{1, 0, 2});
    EXPECT_EQ(z(0), cx(1, 2));
    EXPECT_EQ(z(1), cx(0, 0));
    EXPECT_EQ(z(2), cx(5, 6));
    // Entries 0 and 2 share bus 1 and add up to (1+5, 2+6) = (6, 8); entry 1 has no bus and is
    // skipped.
    const ComplexVector acc = accumulateAtBuses(2, Int64Vector{1, -1, 1}, v);
    EXPECT_EQ(acc(0), cx(0, 0));
    EXPECT_EQ(acc(1), cx(6, 8));

    struct Case {
        const char* why;
        std::uint64_t nbus;
        Int64Vector bus_idx;
        RealVector values;
    };
    // With nbus = 2 the valid indices are 0 and 1, so 2 is one too far. Values must match the
    // indices in length both ways: a surplus value is an error too, although every index has its
    // value.
    const Case cases[] = {
        {"bus index equal to nbus", 2, Int64Vector{0, 2}, RealVector{1, 1}},
        {"values shorter than the bus indices", 3, Int64Vector{0, 1}, RealVector{1}},
        {"values longer than the bus indices", 3, Int64Vector{0}, RealVector{1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            accumulateAtBuses(c.nbus, c.bus_idx, c.values);
            // Without this line a call that throws nothing would pass unnoticed.
            FAIL() << "no exception";
        } catch (const std::out_of_range& e) {
            // The text is Armadillo's own bounds message, so this comparison depends on the
            // library's wording as well as on the exception type.
            EXPECT_STREQ(e.what(), "Mat::operator(): index out of bounds");
        }
    }
    EXPECT_THROW(zeroInactive(v, IntVector{1, 1}), std::out_of_range);
}

TEST(InjectionData, ShuntAdmittanceAtBuses) {
    ShuntData s(2, 3);
    // Both shunts are on bus 2 but only the first is in service, so the bus gets (0, 50) and not
    // the sum (1, 30).
    s.Y = ComplexVector{cx(0, 50), cx(1, -20)};
    s.bus_idx = Int64Vector{2, 2};
    s.active = IntVector{1, 0};
    const ComplexVector y = s.getYshuntBus();
    ASSERT_EQ(y.n_elem, 3u);
    EXPECT_EQ(y(2), cx(0, 50));
    EXPECT_EQ(y(0), cx(0, 0));
    // Switching the shunt off between two calls shows that the sum follows the current flags.
    s.active(0) = 0;
    EXPECT_EQ(s.getYshuntBus()(2), cx(0, 0));
}

TEST(InjectionData, DefaultsAfterConstruction) {
    const GeneratorData g(2, 3);
    const BatteryData b(2, 3);
    const LoadData l(2, 3);
    const ShuntData s(2, 3);
    for (arma::uword k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(g.active(k), 0);
        // An unset bus index is 0, a real bus, not -1; the zero active flag is what keeps a fresh
        // unit out of the bus sums.
        EXPECT_EQ(g.bus_idx(k), 0);
        EXPECT_EQ(g.availability(k), 0.0);
        // State of charge limits and efficiencies start at 1, unlike the other numeric defaults
        // checked here, which are 0.
        EXPECT_EQ(b.max_soc(k), 1.0);
        EXPECT_EQ(b.soc_0(k), 1.0);
        EXPECT_EQ(b.efficiency(k), 1.0);
        EXPECT_EQ(b.charge_efficiency(k), 1.0);
        EXPECT_EQ(b.discharge_efficiency(k), 1.0);
        EXPECT_EQ(b.min_soc(k), 0.0);
        EXPECT_EQ(b.enom(k), 0.0);
        EXPECT_EQ(b.active(k), 0);
        EXPECT_EQ(l.active(k), 0);
        EXPECT_EQ(l.S(k), cx(0, 0));
        EXPECT_EQ(s.active(k), 0);
        EXPECT_EQ(s.vset(k), 0.0);
    }
    EXPECT_EQ(g.names.size(), 2u);
    EXPECT_EQ(b.nbus, 3u);
    EXPECT_EQ(l.idtag.size(), 2u);
    EXPECT_TRUE(g.name_to_idx.empty());
}

// Five buses; the island holds buses {3, 1} (island positions 0 and 1).
const Int64Vector kBusMap{-1, 1, -1, 0, -1};
// The inverse of kBusMap: kBusMap(3) = 0 and kBusMap(1) = 1. The two must be changed together.
const IndexVector kIslandBuses{3, 1};

TEST(InjectionData, GeneratorAndBatterySlices) {
    BatteryData b(3, 5);
    b.bus_idx = Int64Vector{1, 2, 3};
    b.controllable_bus_idx = Int64Vector{3, -1, 1};
    b.active.fill(1);
    b.snom = RealVector{10, 20, 30};
    b.is_at_dc_bus = IntVector{0, 1, 1};
    b.enom = RealVector{100, 200, 300};
    b.soc_0 = RealVector{0.5, 0.6, 0.7};
    b.names = {"a", "b", "c"};
    b.name_to_idx["a"] = 0;

    // The elements are asked for in reverse, so a slice that kept the source order would fail the
    // row checks.
    const BatteryData s = b.slice(IndexVector{2, 1, 0}, kIslandBuses, kBusMap);
    ASSERT_EQ(s.nelm, 3u);
    EXPECT_EQ(s.nbus, 2u);
    struct Row {
        arma::uword k;
        arma::sword bus, ctrl;
        int active;
    };
    // Battery 2 is on bus 3, which becomes 0, and battery 0 on bus 1, which becomes 1. Battery 1
    // is on bus 2, outside the island: its row stays, with bus -1 and out of service.
    const Row rows[] = {{2, 0, 1, 1}, {1, -1, -1, 0}, {0, 1, 3, 1}}; // controlled bus not renumbered
    for (arma::uword i = 0; i < 3; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.k);
        EXPECT_EQ(s.bus_idx(i), r.bus);
        EXPECT_EQ(s.controllable_bus_idx(i), r.ctrl);
        EXPECT_EQ(s.active(i), r.active);
        EXPECT_EQ(s.original_idx(i), r.k);
        EXPECT_EQ(s.names[i], b.names[r.k]);
        EXPECT_EQ(s.snom(i), b.snom(r.k));
        EXPECT_EQ(s.is_at_dc_bus(i), b.is_at_dc_bus(r.k));
        EXPECT_EQ(s.enom(i), b.enom(r.k));
        EXPECT_EQ(s.soc_0(i), b.soc_0(r.k));
    }
    // The source maps "a" to 0, but "a" is now row 2, so a copied lookup would point to the wrong
    // battery.
    EXPECT_TRUE(s.name_to_idx.empty());

    // Copying the generator part of a battery, unlike slicing, keeps the name lookup.
    const GeneratorData copy(b);
    EXPECT_EQ(copy.name_to_idx.at("a"), 0);
}

TEST(InjectionData, LoadAndShuntSlices) {
    LoadData l(2, 5);
    l.bus_idx = Int64Vector{3, 4};
    l.active.fill(1);
    l.S = ComplexVector{cx(10, 5), cx(1, 1)};
    l.Y = ComplexVector{cx(0, 1), cx(0, 2)};
    const LoadData ls = l.slice(IndexVector{1, 0}, kIslandBuses, kBusMap);
    EXPECT_EQ(ls.bus_idx(0), -1);
    EXPECT_EQ(ls.active(0), 0);
    EXPECT_EQ(ls.bus_idx(1), 0);
    EXPECT_EQ(ls.active(1), 1);
    EXPECT_EQ(ls.S(1), cx(10, 5));
    // The load outside the island still carries its values; only its bus and active flag change.
    EXPECT_EQ(ls.Y(0), cx(0, 2));
    EXPECT_EQ(ls.original_idx(0), 1u);

    ShuntData sh(1, 5);
    sh.bus_idx(0) = 1;
    sh.controllable_bus_idx(0) = 3;
    sh.active(0) = 1;
    sh.Y(0) = cx(0, 50);
    sh.vset(0) = 1.03;
    const ShuntData ss = sh.slice(IndexVector{0}, kIslandBuses, kBusMap);
    EXPECT_EQ(ss.bus_idx(0), 1);
    EXPECT_EQ(ss.controllable_bus_idx(0), 3); // not renumbered
    EXPECT_EQ(ss.vset(0), 1.03);
    EXPECT_EQ(ss.getYshuntBus()(1), cx(0, 50));
}

TEST(InjectionData, SlicesRejectBadPositions) {
    struct Case {
        const char* why;
        IndexVector elements;
        // Lambdas without captures convert to this plain function pointer, so one case can damage
        // all three blocks alike.
        void (*damage)(LoadData&, GeneratorData&, ShuntData&);
    };
    // A bus index of -1 in the source throws even though these units are out of service. That
    // differs from a valid bus such as 4, for which the map itself holds -1: that unit is merely
    // marked as outside the island.
    const Case cases[] = {
        {"element index equal to nelm", IndexVector{2}, [](LoadData&, GeneratorData&, ShuntData&) {}},
        {"negative bus index", IndexVector{0},
         [](LoadData& l, GeneratorData& g, ShuntData& s) { l.bus_idx(0) = g.bus_idx(0) = s.bus_idx(0) = -1; }},
        {"bus index past the map", IndexVector{0},
         [](LoadData& l, GeneratorData& g, ShuntData& s) { l.bus_idx(0) = g.bus_idx(0) = s.bus_idx(0) = 5; }},
        {"an array replaced by a shorter one", IndexVector{1},
         [](LoadData& l, GeneratorData& g, ShuntData& s) {
             // One entry remains, so the case must ask for element 1 to read past the end.
             l.cost = RealVector(1, arma::fill::zeros);
             g.ramp_up = RealVector(1, arma::fill::zeros);
             s.q_share = RealVector(1, arma::fill::zeros);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // New blocks for every case keep one case's damage from causing the next one's exception.
        LoadData l(2, 5);
        GeneratorData g(2, 5);
        ShuntData s(2, 5);
        c.damage(l, g, s);
        EXPECT_THROW(l.slice(c.elements, kIslandBuses, kBusMap), std::out_of_range);
        EXPECT_THROW(g.slice(c.elements, kIslandBuses, kBusMap), std::out_of_range);
        EXPECT_THROW(s.slice(c.elements, kIslandBuses, kBusMap), std::out_of_range);
    }
}

} // namespace
} // namespace ondrix
