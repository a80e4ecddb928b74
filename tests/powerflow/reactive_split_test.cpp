/*
 * Checks how a bus's reactive power is divided among the units connected to it. The first test
 * fills a circuit by hand with one bus per case, calls splitReactivePower once for all buses and
 * compares each share with a number worked out beforehand. The second solves whole grids read from
 * files and checks the shares in the power flow's results against the units' limits. In both,
 * generators, batteries and shunts lie in separate arrays but share by bus, so sums are taken
 * across the three kinds.
 */
#include "powerflow/reactive_split.h"

#include "core/logger.h"
#include "io/psse_reader.h"
#include "numerical/compile.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/snapshot_power_flow.h"
#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <complex>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// One bus per case: its units (generators g, batteries b, controlled shunts s) with their limits (MVAr) and the
// compile's weight, the units' total Qbus (no fixed parts, |V| = 1), and each unit's share worked out by hand from
//   Q_i = Qmin_i + (Qbus - sum Qmin) (Qmax_i - Qmin_i) / sum (Qmax - Qmin).
// Besides them: units that share nothing (out of service, at a fixed power factor, without a bus), and a last bus
// with fixed parts.
TEST(SplitReactivePower, UnitsShareByTheirReactiveRanges) {
    // The kind letter picks the device array the unit is written to and the result vector its
    // share is read from.
    struct Unit {
        char kind;
        double qmin, qmax, weight;
        double expected;
    };
    struct Case {
        const char* why;
        double Qbus;
        std::vector<Unit> units;
    };
    // First case traced: the lower limits sum to -60, so 60 - (-60) = 120 MVAr is spread over
    // ranges of 100 and 40. The units get -50 + 85.71 = 35.71 and -10 + 34.29 = 24.29, together
    // 60. Without ranges the deviation is split instead: 8 by weights 30 and 10 gives 6 and 2, and
    // with zero weights 4 each on top of the limits 1 and -1. A unit without limits takes what the
    // limited one leaves: 70 - 0 or 70 - (-50) = 120.
    const std::vector<Case> cases = {
        // 10 and 90 MW: by their power the second would take 54 MVAr, beyond its 30.
        {"co-located units of unequal size share by range, not by power",
         60.0,
         {{'g', -50, 50, 10, -50 + 120.0 * 100 / 140}, {'g', -10, 30, 90, -10 + 120.0 * 40 / 140}}},
        {"the bus at its units' summed maximum: each at its own", 60.0, {{'g', 0, 40, 1, 40}, {'g', -20, 20, 1, 20}}},
        {"the bus at its summed minimum", -20.0, {{'g', 0, 40, 1, 0}, {'g', -20, 20, 1, -20}}},
        {"equal ranges share equally whatever the units' power",
         20.0,
         {{'g', -30, 30, 10, 10}, {'g', -30, 30, 100, 10}}},
        {"no ranges: the deviation from the limits by the compile's weights",
         8.0,
         {{'g', 0, 0, 30, 6}, {'g', 0, 0, 10, 2}}},
        {"no ranges and no weights: equally", 8.0, {{'g', 1, 1, 0, 5}, {'g', -1, -1, 0, 3}}},
        {"a condenser without limits beside a limited unit: the unit at the middle of its range",
         70.0,
         {{'g', -50, 50, 1, 0}, {'g', -kInf, kInf, 0, 70}}},
        {"a unit open upwards only: the limited one at its lower limit",
         70.0,
         {{'g', -50, 50, 1, -50}, {'g', 10, kInf, 0, 120}}},
        {"limits given as 1e20 count as none", 70.0, {{'g', -50, 50, 1, 0}, {'g', -1e20, 1e20, 0, 70}}},
        {"a bus's only unit takes it all, beyond its limits", 25.0, {{'g', -10, 10, 1, 25}}},
        {"a battery and a controlled shunt share with a generator",
         30.0,
         {{'b', -20, 20, 1, -20 + 60.0 * 40 / 100},
          {'s', 0, 40, 1, 60.0 * 40 / 100},
          {'g', -10, 10, 1, -10 + 60.0 * 20 / 100}}},
    };
    const arma::uword nbus = cases.size() + 1;
    const arma::uword fixed_bus = cases.size();
    // A unit's position in its kind's list is also its index in the device data and in the
    // results; filling and checking both rely on this order.
    std::map<char, std::vector<std::pair<arma::uword, Unit>>> by_kind;
    for (arma::uword b = 0; b < cases.size(); ++b) {
        for (const Unit& u : cases[b].units) {
            by_kind[u.kind].push_back({b, u});
        }
    }
    // The units that share nothing, at bus 0: out of service, at a fixed power factor, and one without a bus.
    const std::vector<std::pair<arma::sword, std::pair<int, int>>> idle = {{0, {0, 1}}, {0, {1, 0}}, {-1, {1, 1}}};
    // Generators are laid out as the cases' units first, then the idle ones, then the single unit
    // of the last bus at index ngen - 1.
    const arma::uword ngen = by_kind['g'].size() + idle.size() + 1;
    NumericalCircuit nc(nbus, 0, 0, 0, 0, ngen, by_kind['b'].size(), by_kind['s'].size(), 100.0, 0);
    RealVector Qbus(nbus);
    NumericPowerFlowResults r(nbus, 0, 0, 0);
    for (arma::uword b = 0; b < cases.size(); ++b) {
        Qbus(b) = cases[b].Qbus;
        r.V(b) = C(1.0, 0.0);
    }
    // Generic over the device type, since generator, battery and shunt data have these fields in
    // common.
    const auto put = [](auto& d, arma::uword i, arma::sword bus, int active, int controllable, const Unit& u) {
        d.bus_idx(i) = bus;
        d.active(i) = active;
        d.controllable(i) = controllable;
        d.qmin(i) = u.qmin;
        d.qmax(i) = u.qmax;
        d.q_share(i) = u.weight;
    };
    const auto fill = [&](auto& d, char kind) {
        for (arma::uword i = 0; i < by_kind[kind].size(); ++i) {
            put(d, i, static_cast<arma::sword>(by_kind[kind][i].first), 1, 1, by_kind[kind][i].second);
        }
    };
    fill(nc.generator_data, 'g');
    fill(nc.battery_data, 'b');
    fill(nc.shunt_data, 's');
    arma::uword g = by_kind['g'].size();
    for (const auto& [bus, flags] : idle) {
        // The wide range and the weight make a wrongly counted unit visible: one of them added to
        // bus 0 would raise its range sum from 140 to 340 and lower the first unit's share from
        // 35.71 to 14.71.
        put(nc.generator_data, g++, bus, flags.first, flags.second, Unit{'g', -100, 100, 50, 0});
    }
    // The last bus: |V| 1.1, Qbus 20, q_fixed 5, ii_fixed 2, b_fixed 4: its unit takes 20 - 5 + 2.2 + 4.84 = 22.04.
    put(nc.generator_data, g, static_cast<arma::sword>(fixed_bus), 1, 1, Unit{'g', -10, 10, 1, 0});
    nc.bus_data.q_fixed(fixed_bus) = 5.0;
    nc.bus_data.ii_fixed(fixed_bus) = 2.0;
    nc.bus_data.b_fixed(fixed_bus) = 4.0;
    Qbus(fixed_bus) = 20.0;
    // A magnitude other than 1 tells the linear term (2 x 1.1) from the quadratic one (4 x 1.21),
    // and the nonzero angle tells the magnitude from the real part of the voltage.
    r.V(fixed_bus) = std::polar(1.1, 0.1);

    splitReactivePower(nc, Qbus, r);

    // The sizes are asserted before the loops below index into these vectors.
    ASSERT_EQ(r.gen_q.n_elem, ngen);
    ASSERT_EQ(r.battery_q.n_elem, by_kind['b'].size());
    ASSERT_EQ(r.shunt_q.n_elem, by_kind['s'].size());
    const std::map<char, const RealVector*> out = {{'g', &r.gen_q}, {'b', &r.battery_q}, {'s', &r.shunt_q}};
    std::vector<double> total(cases.size(), 0.0);
    for (const auto& [kind, units] : by_kind) {
        for (arma::uword i = 0; i < units.size(); ++i) {
            const auto& [b, u] = units[i];
            const double q = (*out.at(kind))(i);
            EXPECT_NEAR(q, u.expected, 1e-9) << cases[b].why << ": unit " << kind << i;
            total[b] += q;
        }
    }
    for (arma::uword b = 0; b < cases.size(); ++b) {
        EXPECT_NEAR(total[b], cases[b].Qbus, 1e-9) << cases[b].why << ": the units carry the bus's total";
    }
    // Exact zero is expected here, without a tolerance, because no share is to be computed for
    // these units; the range stops before the last bus's unit.
    for (arma::uword i = by_kind['g'].size(); i < ngen - 1; ++i) {
        EXPECT_EQ(r.gen_q(i), 0.0) << "generator " << i << " shares nothing";
    }
    EXPECT_NEAR(r.gen_q(ngen - 1), 22.04, 1e-12);
}

// Units that share a bus in published grids: with the bus total within the units' summed limits, every unit is within
// its own (the 240-bus WECC file had co-located units up to 94.8 MVAr beyond theirs, case_ACTIVSg10k 164 such units,
// by the shares of active power).
TEST(SplitReactivePower, CoLocatedUnitsOfPublishedGridsStayWithinTheirLimits) {
    const std::string shared = test::sharedDataDir();
    if (shared.empty()) {
        GTEST_SKIP() << test::kSharedDataMissing;
    }
    struct Case {
        const char* file;
        bool stored_guess;
    };
    // Each grid names its own start: the second one is solved from the voltages stored in its
    // file.
    for (const Case& c :
         {Case{"psse/240busWECC_2018_PSS_fixedshunt.raw", false}, Case{"reference-cases/case_ACTIVSg10k.raw", true}}) {
        Logger log;
        const std::optional<MultiCircuit> grid = readPsseRaw(shared + c.file, log);
        ASSERT_TRUE(grid.has_value()) << c.file;
        PowerFlowOptions o;
        o.use_stored_guess = c.stored_guess;
        o.tolerance = 1e-8;
        o.max_iter = 30;
        // The stored-guess flag goes to compile as well as into the options, so that both steps
        // work from the same choice.
        const NumericalCircuit nc = compile(*grid, log, 0, o.use_stored_guess);
        const NumericPowerFlowResults r = snapshotPowerFlow(nc, o);
        // A failed assertion leaves the whole test, so a first grid that does not converge keeps
        // the second from running.
        ASSERT_TRUE(r.converged) << c.file;
        struct Bus {
            int units = 0;
            double q = 0.0, qmin = 0.0, qmax = 0.0;
        };
        // Holds references only, so nc and r must outlive the array built from it; in return one
        // loop serves the three kinds.
        struct Kind {
            const Int64Vector& bus_idx;
            const IntVector& active;
            const IntVector& controllable;
            const RealVector& qmin;
            const RealVector& qmax;
            const RealVector& q;
        };
        const GeneratorData& gd = nc.generator_data;
        const BatteryData& bt = nc.battery_data;
        const ShuntData& sd = nc.shunt_data;
        const Kind kinds[] = {{gd.bus_idx, gd.active, gd.controllable, gd.qmin, gd.qmax, r.gen_q},
                              {bt.bus_idx, bt.active, bt.controllable, bt.qmin, bt.qmax, r.battery_q},
                              {sd.bus_idx, sd.active, sd.controllable, sd.qmin, sd.qmax, r.shunt_q}};
        // The same three conditions that the idle generators of the first test break one at a
        // time: in service, controllable and connected to a bus.
        const auto sharing = [](const Kind& k, arma::uword i) {
            return k.active(i) != 0 && k.controllable(i) != 0 && k.bus_idx(i) >= 0;
        };
        // First pass: totals per bus over all three kinds. They must be complete before any unit
        // is judged, because the second pass needs the bus's summed limits.
        std::map<arma::sword, Bus> buses;
        for (const Kind& k : kinds) {
            for (arma::uword i = 0; i < k.bus_idx.n_elem; ++i) {
                if (sharing(k, i)) {
                    Bus& b = buses[k.bus_idx(i)];
                    ++b.units;
                    b.q += k.q(i);
                    b.qmin += k.qmin(i);
                    b.qmax += k.qmax(i);
                }
            }
        }
        int checked = 0;
        for (const Kind& k : kinds) {
            for (arma::uword i = 0; i < k.bus_idx.n_elem; ++i) {
                if (!sharing(k, i)) {
                    continue;
                }
                const Bus& b = buses.at(k.bus_idx(i));
                // A lone unit takes its bus's total even beyond its limits, and a total outside
                // the summed limits cannot be shared with every unit inside its own, so neither
                // case is judged. The 1e-6 MVAr slack absorbs rounding and matches the checks
                // below.
                if (b.units < 2 || b.q < b.qmin - 1e-6 || b.q > b.qmax + 1e-6) {
                    continue;
                }
                ++checked;
                EXPECT_GE(k.q(i), k.qmin(i) - 1e-6) << c.file << ": unit " << i << " at bus " << k.bus_idx(i);
                EXPECT_LE(k.q(i), k.qmax(i) + 1e-6) << c.file << ": unit " << i << " at bus " << k.bus_idx(i);
            }
        }
        // Keeps the test from passing emptily if the filters above were to skip nearly all units.
        EXPECT_GT(checked, 10) << c.file << ": co-located units to check";
    }
}

} // namespace
} // namespace ondrix
