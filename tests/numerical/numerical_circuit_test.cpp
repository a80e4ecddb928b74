/*
 * Checks how NumericalCircuit sizes and takes over its data blocks, sums devices into per-bus
 * injections and reactive limits, converts them to per unit and refuses inconsistent input. Most
 * tests build a circuit with the helper or with injectionGrid, write device columns straight into
 * the blocks and then call a getter. The getters work from the blocks as they stand at the call,
 * so switching a device off between two calls changes the second result. Power values are entered
 * in MW and MVAr and divided by Sbase in the per-unit results.
 */
#include "numerical/numerical_circuit.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>
#include <stdexcept>

namespace ondrix {
namespace {

using cx = std::complex<double>;

// nbus, nbr, nhvdc, nvsc, nload, ngen, nbatt, nshunt, Sbase, t_idx
NumericalCircuit circuit(std::uint64_t nbus, std::uint64_t nload, std::uint64_t ngen, std::uint64_t nbatt,
                         std::uint64_t nshunt, std::uint64_t nhvdc = 0, double Sbase = 100.0) {
    // The circuits made here have no branches and no VSC converters, and the time index is fixed
    // at 3, since the tests that use this helper look at devices on buses alone.
    return NumericalCircuit(nbus, 0, nhvdc, 0, nload, ngen, nbatt, nshunt, Sbase, 3);
}

TEST(NumericalCircuit, SizesConstructorSizesEveryBlock) {
    // Each count is different, so two swapped constructor arguments would give a block the wrong
    // size. The branch count of 3 applies to the active and the passive block alike.
    const NumericalCircuit nc(4, 3, 2, 1, 5, 6, 7, 8, 50.0, 9);
    EXPECT_EQ(nc.Sbase, 50.0);
    EXPECT_EQ(nc.t_idx, 9u);
    EXPECT_EQ(nc.bus_data.nbus, 4u);
    EXPECT_EQ(nc.active_branch_data.nelm, 3u);
    EXPECT_EQ(nc.passive_branch_data.nelm, 3u);
    EXPECT_EQ(nc.hvdc_data.nelm, 2u);
    EXPECT_EQ(nc.vsc_data.nelm, 1u);
    EXPECT_EQ(nc.load_data.nelm, 5u);
    EXPECT_EQ(nc.generator_data.nelm, 6u);
    EXPECT_EQ(nc.battery_data.nelm, 7u);
    EXPECT_EQ(nc.shunt_data.nelm, 8u);
    // The blocks keep their own copy of the bus count, and all of them must agree with the
    // circuit.
    for (const std::uint64_t n :
         {nc.active_branch_data.nbus, nc.passive_branch_data.nbus, nc.hvdc_data.nbus, nc.vsc_data.nbus,
          nc.load_data.nbus, nc.generator_data.nbus, nc.battery_data.nbus, nc.shunt_data.nbus}) {
        EXPECT_EQ(n, 4u);
    }
    EXPECT_EQ(nc.bus_reduction_map.n_elem, 4u);
    EXPECT_FALSE(nc.is_reduced);
    EXPECT_TRUE(nc.idtag_lookup.empty());
}

TEST(NumericalCircuit, EmptyCircuitHasZeroInjectionsAndNoLimits) {
    const NumericalCircuit nc = circuit(3, 0, 0, 0, 0, 0, 50.0);
    // The vectors have one entry per bus even when no device exists, and the entries must be
    // exactly zero rather than left unset.
    for (const ComplexVector& v :
         {nc.get_power_injections(), nc.get_current_injections(), nc.get_admittance_injections(),
          nc.get_power_injections_pu(), nc.get_yshunt_bus_pu()}) {
        ASSERT_EQ(v.n_elem, 3u);
        EXPECT_EQ(arma::accu(arma::abs(v)), 0.0);
    }
    const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
    for (arma::uword b = 0; b < 3; ++b) {
        // A bus without any device that bounds its reactive power gets 1e20 MVAr as its limit,
        // which is still divided by the base: 1e20 / 50 = 2e18.
        EXPECT_DOUBLE_EQ(Qmax(b), 1e20 / 50.0);
        EXPECT_DOUBLE_EQ(Qmin(b), -1e20 / 50.0);
    }
}

// Three buses. Bus 2: load 10 + j5 and a 30 MW unity-power-factor generator; bus 1: a battery of 8 MW at pf 0.8
// (Q = 6) and a load with I = 2 + j1, Y = 0.5 - j3 at 1 p.u.
NumericalCircuit injectionGrid() {
    NumericalCircuit nc = circuit(3, 2, 1, 1, 1);
    nc.load_data.active.fill(1);
    nc.load_data.bus_idx = Int64Vector{2, 1};
    // The second load, at bus 1, has no constant power, only the current and admittance parts
    // below, so the power at bus 1 comes from the battery alone.
    nc.load_data.S = ComplexVector{cx(10, 5), cx(0, 0)};
    nc.load_data.I = ComplexVector{cx(0, 0), cx(2, 1)};
    nc.load_data.Y = ComplexVector{cx(0, 0), cx(0.5, -3)};
    nc.generator_data.active(0) = 1;
    nc.generator_data.bus_idx(0) = 2;
    nc.generator_data.p(0) = 30;
    nc.generator_data.pf(0) = 1;
    nc.battery_data.active(0) = 1;
    nc.battery_data.bus_idx(0) = 1;
    nc.battery_data.p(0) = 8;
    // The reactive power follows from the power factor: 8 * tan(acos(0.8)) = 8 * 0.75 = 6.
    nc.battery_data.pf(0) = 0.8;
    nc.shunt_data.active(0) = 1;
    nc.shunt_data.bus_idx(0) = 0;
    // The shunt sits alone at bus 0, so it shows whether shunts get mixed into the load
    // admittances.
    nc.shunt_data.Y(0) = cx(1, 40);
    return nc;
}

// Generation counts as positive and load as negative. Bus 2 gets 30 - (10 + j5) = 20 - j5, and the
// load current 2 + j1 at bus 1 becomes -2 - j1. The shunt appears with its own sign and only in
// get_yshunt_bus_pu; the admittance injections at bus 0 stay zero.
TEST(NumericalCircuit, InjectionsInMwAndPerUnit) {
    const NumericalCircuit nc = injectionGrid();
    struct Case {
        const char* why;
        ComplexVector got, expected;
    };
    const cx zero(0, 0);
    const Case cases[] = {
        {"power", nc.get_power_injections(), ComplexVector{zero, cx(8, 6), cx(20, -5)}},
        {"power, per unit", nc.get_power_injections_pu(), ComplexVector{zero, cx(0.08, 0.06), cx(0.2, -0.05)}},
        {"current", nc.get_current_injections(), ComplexVector{zero, cx(-2, -1), zero}},
        {"current, per unit", nc.get_current_injections_pu(), ComplexVector{zero, cx(-0.02, -0.01), zero}},
        {"admittance", nc.get_admittance_injections(), ComplexVector{zero, cx(-0.5, 3), zero}},
        {"admittance, per unit", nc.get_admittance_injections_pu(), ComplexVector{zero, cx(-0.005, 0.03), zero}},
        {"shunts, per unit", nc.get_yshunt_bus_pu(), ComplexVector{cx(0.01, 0.4), zero, zero}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(c.got.n_elem, 3u);
        for (arma::uword b = 0; b < 3; ++b) {
            EXPECT_NEAR(std::abs(c.got(b) - c.expected(b)), 0.0, 1e-12) << "bus " << b;
        }
    }
}

TEST(NumericalCircuit, PerUnitValuesAreTheComplexQuotientToTheBit) {
    // Each per-unit injection is the MW value divided by (Sbase, 0) as a complex division gives it: signed zeros,
    // values near both ends of the range and values that overflow included.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<cx> values = {cx(0.0, 0.0),     cx(-0.0, 0.0),        cx(0.0, -0.0),   cx(-0.0, -0.0),
                                    cx(1e-310, -3.0), cx(-1e300, 1e300),    cx(12.5, -7.25), cx(1e308, 5e-324),
                                    cx(inf, 1.0),     cx(std::nan(""), 0.0)};
    // The extreme bases push results out of range both ways: 1e300 / 1e-300 overflows, and 1e-310
    // / 1e300 underflows to zero.
    for (const double Sbase : {100.0, 1e-300, 7.0, 1e300}) {
        const arma::uword n = values.size();
        NumericalCircuit nc = circuit(n, n, 0, 0, n, 0, Sbase);
        // Each value has a bus of its own, so nothing is summed with another device and the
        // special values reach the division unmixed.
        for (arma::uword k = 0; k < n; ++k) {
            nc.load_data.active(k) = 1;
            nc.load_data.bus_idx(k) = static_cast<arma::sword>(k);
            nc.load_data.S(k) = values[k];
            nc.load_data.I(k) = -values[k];
            // The admittances run through the list backwards, so at a given bus they differ from
            // the power and a mix-up between the two would show.
            nc.load_data.Y(k) = values[n - 1 - k];
            nc.shunt_data.active(k) = 1;
            nc.shunt_data.bus_idx(k) = static_cast<arma::sword>(k);
            nc.shunt_data.Y(k) = values[k];
        }
        // Reading the base through a volatile keeps the compiler from working with a divisor known
        // at compile time.
        volatile double base = Sbase;
        const cx divisor(base, 0.0);
        const std::pair<ComplexVector, ComplexVector> pairs[] = {
            {nc.get_power_injections_pu(), nc.get_power_injections()},
            {nc.get_current_injections_pu(), nc.get_current_injections()},
            {nc.get_admittance_injections_pu(), nc.get_admittance_injections()},
            {nc.get_yshunt_bus_pu(), nc.shunt_data.getYshuntBus()},
        };
        for (const auto& [pu, mw] : pairs) {
            ASSERT_EQ(pu.n_elem, n);
            for (arma::uword b = 0; b < n; ++b) {
                // Dividing both parts by a real base is not the same thing. For (-0.0, 0.0) over
                // (100, 0) the complex formula has the real numerator -0.0 * 100 + 0.0 * 0.0 =
                // +0.0, whereas -0.0 / 100 stays -0.0.
                const cx expected = mw(b) / divisor;
                // The bytes are compared because == calls 0.0 and -0.0 equal and a NaN unequal to
                // itself.
                EXPECT_EQ(std::memcmp(&pu(b), &expected, sizeof expected), 0)
                    << "Sbase " << Sbase << ", bus " << b << ": " << pu(b) << " against " << expected;
            }
        }
    }
}

TEST(NumericalCircuit, InactiveDevicesAddNothing) {
    // A case switches off one device of injectionGrid through a plain function pointer and lists
    // the power left at buses 1 and 2. Without the load, bus 2 keeps the generator's 30; without
    // the generator, it keeps the load's -10 - j5.
    struct Case {
        const char* why;
        void (*off)(NumericalCircuit&);
        cx bus1, bus2;
    };
    const Case cases[] = {
        {"load off", [](NumericalCircuit& nc) { nc.load_data.active(0) = 0; }, cx(8, 6), cx(30, 0)},
        {"generator off", [](NumericalCircuit& nc) { nc.generator_data.active(0) = 0; }, cx(8, 6), cx(-10, -5)},
        {"battery off", [](NumericalCircuit& nc) { nc.battery_data.active(0) = 0; }, cx(0, 0), cx(20, -5)},
        {"generator without a bus", [](NumericalCircuit& nc) { nc.generator_data.bus_idx(0) = -1; }, cx(8, 6),
         cx(-10, -5)},
    };
    // The grid is built anew for each case, so the changes do not add up. A bus index of -1 has to
    // act like a unit out of service rather than raise.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        NumericalCircuit nc = injectionGrid();
        c.off(nc);
        const ComplexVector S = nc.get_power_injections();
        EXPECT_NEAR(std::abs(S(1) - c.bus1), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(S(2) - c.bus2), 0.0, 1e-12);
    }
}

TEST(NumericalCircuit, ReactiveLimits) {
    // Bus 0: a unit (qmax 50, qmin -20), a unit out of service (+-40, not counted), a regulating shunt (10, -5) and
    // the from end of an HVDC link (5, -5). Bus 1: a battery declaring no range (0, 0). Bus 2: the HVDC to end
    // (30, -30). Bus 3: a unit that does not regulate and a fixed shunt: no limit-bearing device, unlimited.
    NumericalCircuit nc = circuit(4, 0, 3, 1, 2, 1, 100.0);
    GeneratorData& g = nc.generator_data;
    const struct {
        arma::sword bus;
        int active, controllable;
        double qmax, qmin;
    } units[] = {{0, 1, 1, 50, -20}, {0, 0, 1, 40, -40}, {3, 1, 0, 70, -70}};
    // The three units separate the conditions for counting: in service and regulating, out of
    // service, and in service without regulating. Counting the second would raise bus 0 by 0.40,
    // and counting the third would limit bus 3 to 0.70.
    for (arma::uword k = 0; k < 3; ++k) {
        g.bus_idx(k) = units[k].bus;
        g.active(k) = units[k].active;
        g.controllable(k) = units[k].controllable;
        g.qmax(k) = units[k].qmax;
        g.qmin(k) = units[k].qmin;
    }
    // The battery regulates with a range of zero, so bus 1 must report limits of 0. That is
    // different from bus 3, where no device counts and the limits are the large default.
    nc.battery_data.bus_idx(0) = 1;
    nc.battery_data.active(0) = 1;
    nc.battery_data.controllable(0) = 1;
    nc.shunt_data.bus_idx(0) = 0;
    nc.shunt_data.active(0) = 1;
    nc.shunt_data.controllable(0) = 1;
    nc.shunt_data.qmax(0) = 10;
    nc.shunt_data.qmin(0) = -5;
    nc.shunt_data.bus_idx(1) = 3;
    nc.shunt_data.active(1) = 1;
    nc.shunt_data.qmax(1) = 10;
    // Link 0 runs from bus 0 to bus 2, and each end brings its own range to its own bus.
    nc.hvdc_data.setBranchConnection(0, 0, 2);
    nc.hvdc_data.active(0) = 1;
    nc.hvdc_data.Qmax_t(0) = 30;
    nc.hvdc_data.Qmin_t(0) = -30;
    nc.hvdc_data.Qmax_f(0) = 5;
    nc.hvdc_data.Qmin_f(0) = -5;
    const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
    // Bus 0 adds up the unit, the regulating shunt and the link: (50 + 10 + 5) / 100 = 0.65 and
    // (-20 - 5 - 5) / 100 = -0.30.
    const double expectedMax[] = {0.65, 0.0, 0.30, 1e18};
    const double expectedMin[] = {-0.30, 0.0, -0.30, -1e18};
    for (arma::uword b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        EXPECT_DOUBLE_EQ(Qmax(b), expectedMax[b]);
        EXPECT_DOUBLE_EQ(Qmin(b), expectedMin[b]);
    }
    // The link out of service leaves bus 2 without a limit-bearing device.
    nc.hvdc_data.active(0) = 0;
    // Bus 0 loses the link's 5 on each side: (50 + 10) / 100 = 0.60 and (-20 - 5) / 100 = -0.25.
    const auto [Qmax2, Qmin2] = nc.get_reactive_power_limits();
    EXPECT_DOUBLE_EQ(Qmax2(2), 1e18);
    EXPECT_DOUBLE_EQ(Qmax2(0), 0.60);
    EXPECT_DOUBLE_EQ(Qmin2(0), -0.25);
}

// The blocks are public and can be changed apart from each other, so the getters have to notice
// sizes and indices that no longer fit. The exception type is left open; what counts is that no
// result comes back.
TEST(NumericalCircuit, MismatchedBlocksRaise) {
    struct Case {
        const char* why;
        void (*damage)(NumericalCircuit&);
    };
    // With three buses, index 3 is one past the last. The shortened flag vector holds one entry
    // for two loads.
    const Case cases[] = {
        {"load bus past the buses", [](NumericalCircuit& nc) { nc.load_data.bus_idx(0) = 3; }},
        {"generator block for fewer buses", [](NumericalCircuit& nc) { nc.generator_data.nbus = 2; }},
        {"load flags shorter than the loads", [](NumericalCircuit& nc) { nc.load_data.active = IntVector{1}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        NumericalCircuit nc = injectionGrid();
        c.damage(nc);
        EXPECT_ANY_THROW(nc.get_power_injections());
    }
    NumericalCircuit nc = injectionGrid();
    // The limits must check the bus count of the blocks as well, here that of the shunts.
    nc.shunt_data.nbus = 2;
    EXPECT_ANY_THROW(nc.get_reactive_power_limits());
}

TEST(NumericalCircuit, PartsConstructorMovesBlocksAndStartsUnreduced) {
    // The sizes matter for the pointer checks: Armadillo keeps small vectors, up to 16 elements,
    // inside the object, where a move has to copy them. With 100 buses and 50 loads the arrays lie
    // on the heap and a move can hand over the pointer.
    BusData buses(100);
    LoadData loads(50, 100);
    // The addresses must be noted before the blocks are moved away, and finding them again in the
    // circuit proves that nothing was copied.
    const double* busArray = buses.Vnom.memptr();
    const double* loadArray = loads.mttf.memptr();
    NumericalCircuit nc(100.0, 4, std::move(buses), ActiveBranchData(0, 100), PassiveBranchData(0, 100),
                        HvdcData(0, 100), VscData(0, 100), GeneratorData(0, 100), BatteryData(0, 100), std::move(loads),
                        ShuntData(0, 100));
    EXPECT_EQ(nc.bus_data.Vnom.memptr(), busArray);
    EXPECT_EQ(nc.load_data.mttf.memptr(), loadArray);
    EXPECT_EQ(nc.bus_reduction_map.n_elem, 100u);
    EXPECT_FALSE(nc.is_reduced);
    EXPECT_TRUE(nc.idtag_lookup.empty());

    // The reduction state is changed from its initial values first, so that a copy which merely
    // started afresh would fail the checks.
    nc.is_reduced = true;
    nc.bus_reduction_map(5) = 2;
    nc.idtag_lookup["abc"] = {1, 2};
    const NumericalCircuit copy(nc);
    EXPECT_TRUE(copy.is_reduced);
    EXPECT_EQ(copy.bus_reduction_map(5), 2u);
    EXPECT_EQ(copy.idtag_lookup.at("abc").first, 1u);
    EXPECT_EQ(copy.idtag_lookup.at("abc").second, 2u);
    // The copy must own its arrays; otherwise a write to one circuit would reach the other.
    EXPECT_NE(copy.bus_data.Vnom.memptr(), nc.bus_data.Vnom.memptr());
}

TEST(NumericalCircuit, RejectsBaseThatIsNotPositive) {
    // NaN compares false with any number, so a check for Sbase <= 0 alone would let it through.
    // Both constructors are tried, as either can be the way a bad base gets in.
    for (const double Sbase : {0.0, -100.0, std::nan("")}) {
        SCOPED_TRACE(Sbase);
        EXPECT_THROW(circuit(2, 0, 0, 0, 0, 0, Sbase), std::invalid_argument);
        EXPECT_THROW(NumericalCircuit(Sbase, 0, BusData(1), ActiveBranchData(), PassiveBranchData(), HvdcData(),
                                      VscData(), GeneratorData(), BatteryData(), LoadData(), ShuntData()),
                     std::invalid_argument);
    }
}

} // namespace
} // namespace ondrix
