#include "io/psse_reader.h"
#include "numerical/compile.h"
#include "powerflow/snapshot_power_flow.h"

#include "island_grids.h"
#include "support/reference_cases.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>

namespace ondrix {
namespace {

using C = std::complex<double>;

// Slack with a generator, a load bus with a 30 MVAr capacitor: the bus power of the load bus is the load alone,
// whatever the shunt produces, and the generator's reactive power closes the balance.
TEST(BusPower, IsTheNetInjectionOfTheDevicesWithShuntsApart) {
    test::IslandGrid g;
    const arma::uword s = g.addBus(true);
    const arma::uword b = g.addBus();
    g.addLine(s, b, 0.01, 0.1, 0.02);
    g.addGenerator(s, 0.0, 1.02);
    g.addLoad(b, 40.0, 20.0);
    auto shunt = Shunt::makeDefault(1, "cap");
    shunt->bus = g.buses[b];
    shunt->active.fill(true);
    shunt->G.fill(0.0);
    shunt->B.fill(30.0);
    g.grid.shunts.push_back(shunt);

    for (const bool generalized : {false, true}) {
        SCOPED_TRACE(generalized ? "generalized" : "basic");
        Logger log;
        const NumericalCircuit nc = compile(g.grid, log, 0);
        PowerFlowOptions o;
        o.tolerance = 1e-10;
        const NumericPowerFlowResults r = snapshotPowerFlow(nc, o, std::nullopt, std::nullopt, generalized);
        ASSERT_TRUE(r.converged);
        EXPECT_NEAR(std::abs(r.S(b) - C(-40.0, -20.0)), 0.0, 1e-6);

        // Network balance by hand: what enters the line at both ends plus what the capacitor draws.
        const double vb2 = std::norm(r.V(b));
        const C shunt_draw(0.0, -30.0 * vb2);
        EXPECT_NEAR(std::abs(r.S(s) + r.S(b) - r.losses(0) - shunt_draw), 0.0, 1e-6);
        EXPECT_NEAR(std::abs(r.S(b) - r.St(0) - shunt_draw), 0.0, 1e-6);
        // The slack's generator delivers the slack bus's power.
        ASSERT_EQ(r.gen_q.n_elem, 1u);
        EXPECT_NEAR(r.gen_q(0), r.S(s).imag(), 1e-6);
    }
}

// IEEE 14 bus 9 carries a 19 MVAr capacitor and a 29.5 + j16.6 load: its bus power is minus the load.
TEST(BusPower, Ieee14ShuntBusAgainstItsLoad) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << test::kSharedDataMissing;
    }
    Logger log;
    const auto grid = readPsseRaw((std::filesystem::path(dir) / "case14.raw").string(), log);
    ASSERT_TRUE(grid.has_value());
    const NumericalCircuit nc = compile(*grid, log, 0);
    PowerFlowOptions o;
    o.control_Q = false;
    o.tolerance = 1e-8;
    const NumericPowerFlowResults r = snapshotPowerFlow(nc, o);
    ASSERT_TRUE(r.converged);
    EXPECT_NEAR(r.S(8).real(), -29.5, 1e-6);
    EXPECT_NEAR(r.S(8).imag(), -16.6, 1e-6);
    // Load buses without shunts inject minus their load as before.
    EXPECT_NEAR(r.S(13).real(), -14.9, 1e-6);
    EXPECT_NEAR(r.S(13).imag(), -5.0, 1e-6);
}

} // namespace
} // namespace ondrix
