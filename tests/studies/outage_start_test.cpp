#include "studies/outage_start.h"

#include "model/devices/groups.h"
#include "numerical/compile.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_workspace.h"
#include "studies/contingency_power_flow.h"

#include "tests/studies/study_grids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrix {
namespace {

using Op = ContingencyOperationTypes;

PowerFlowOptions newton(double tolerance) {
    PowerFlowOptions o(SolverType::NR);
    o.retry_with_other_methods = false;
    o.tolerance = tolerance;
    return o;
}

// The outage of these lines of the grid, with its first generator at a share of its power and one load out
// (-1: none).
DeviceList<Contingency> outageGroup(const MultiCircuit& grid, const std::vector<std::size_t>& lines,
                                    double generator_percent, int load) {
    DeviceList<Contingency> group;
    for (const std::size_t k : lines) {
        group.push_back(std::make_shared<Contingency>("", grid.lines[k]->idtag, "", "", Op::Active, 0.0, nullptr));
    }
    if (generator_percent != 100.0) {
        group.push_back(std::make_shared<Contingency>("", grid.generators[0]->idtag, "", "", Op::PowerPercentage,
                                                      generator_percent, nullptr));
    }
    if (load >= 0) {
        group.push_back(std::make_shared<Contingency>("", grid.loads[load]->idtag, "", "", Op::Active, 0.0, nullptr));
    }
    return group;
}

// The first Newton iterate of the changed circuit from V, from its own Jacobian and residuals (dense solve).
ComplexVector newtonStep(const NumericalCircuit& changed, const ComplexVector& V, const PowerFlowOptions& options) {
    const arma::uword n = changed.bus_data.nbus;
    const auto [Qmax, Qmin] = changed.get_reactive_power_limits();
    const IndexVector buses = arma::regspace<IndexVector>(0, n - 1);
    PfBasicFormulation pf(V, changed.get_power_injections_pu(), changed.get_current_injections_pu(),
                          changed.get_admittance_injections_pu(), Qmin, Qmax, changed, options, &buses);
    const arma::mat J(pf.get_jacobian());
    const RealVector dx = arma::solve(J, RealVector(-pf.get_residuals()));
    RealVector Va = arma::arg(V);
    RealVector Vm = arma::abs(V);
    const arma::uword na = pf.idx_dVa.n_elem;
    for (arma::uword i = 0; i < na; ++i) {
        Va(pf.idx_dVa(i)) += dx(i);
    }
    for (arma::uword i = 0; i < pf.idx_dVm.n_elem; ++i) {
        Vm(pf.idx_dVm(i)) += dx(na + i);
    }
    return arma::cx_vec(Vm % arma::cos(Va), Vm % arma::sin(Va));
}

// The start of an outage group is the Newton iterate of the outaged grid from the base case, found from the base
// case's Jacobian; the solve from it meets the solution that the solves from the base case and from a flat start
// meet, in fewer iterations.
TEST(OutageStartTest, TheStartIsTheOutagedGridsNewtonIterateAndLeadsToItsSolution) {
    test::StudyGrid g = test::acMesh();
    const MultiCircuit& grid = g.grid;
    struct Case {
        const char* why;
        std::vector<std::size_t> lines;
        double generator_percent; // the PV unit of bus 1
        int load;                 // out of service, -1 none
    };
    const std::vector<Case> cases{
        {"l0 out, between the slack and the PV bus", {0}, 100.0, -1},
        {"l2 out, from the PV bus", {2}, 100.0, -1},
        {"l3 and l5 out", {3, 5}, 100.0, -1},
        {"l6 out and the PV unit at 50 %", {6}, 50.0, -1},
        {"l4 out and the load of bus 5 out", {4}, 100.0, 2},
        // Injection changes at buses no outage touches: one solve on the right-hand side.
        {"the load of bus 6 out, no outage", {}, 100.0, 3},
        {"l0 out and the load of bus 3 out", {0}, 100.0, 1},
    };
    // Base residuals near zero, so that the step from the base Jacobian and the direct one differ by rounding.
    const PowerFlowOptions tight = newton(1e-12);
    Logger log;
    NumericalCircuit nc = compile(grid, log, 0);
    nc.build_idtag_lookup();
    const ContingencyStep step(nc, tight, log);
    ASSERT_TRUE(step.base.converged);
    ASSERT_NE(step.start, nullptr);
    OutageStart starts(*step.start);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const DeviceList<Contingency> group = outageGroup(grid, c.lines, c.generator_percent, c.load);
        const std::vector<arma::uword> outaged(c.lines.begin(), c.lines.end());
        NumericalCircuit changed = nc;
        changed.set_contingencies_status(group, false);
        std::vector<OutageStart::BusChange> injected;
        const ComplexVector dS = changed.get_power_injections_pu() - nc.get_power_injections_pu();
        for (arma::uword b = 0; b < dS.n_elem; ++b) {
            if (dS(b) != 0.0) {
                injected.push_back({b, dS(b)});
            }
        }
        EXPECT_EQ(injected.size(), c.generator_percent != 100.0 || c.load >= 0 ? 1u : 0u);
        ComplexVector V;
        ASSERT_TRUE(starts.start(outaged, injected, V));
        const ComplexVector expected = newtonStep(changed, step.base.V, tight);
        EXPECT_LT(arma::abs(V - expected).max(), 1e-10);
        EXPECT_GT(arma::abs(V - step.base.V).max(), 1e-3); // it moved

        const PowerFlowOptions options = newton(1e-10);
        const NumericPowerFlowResults from_start = snapshotPowerFlow(changed, options, V);
        const NumericPowerFlowResults from_base = snapshotPowerFlow(changed, options, step.base.V);
        const NumericPowerFlowResults from_flat = snapshotPowerFlow(changed, options, std::nullopt);
        ASSERT_TRUE(from_start.converged && from_base.converged && from_flat.converged);
        EXPECT_LT(arma::abs(from_start.V - from_base.V).max(), 1e-9);
        EXPECT_LT(arma::abs(from_start.V - from_flat.V).max(), 1e-9);
        EXPECT_LT(arma::abs(from_start.Sf - from_flat.Sf).max(), 1e-7);
        EXPECT_LT(from_start.iterations, from_base.iterations);
    }
}

// With the outaged grid's Ybus, chord steps carry a start of branch outages alone on to the outaged grid's
// solution, from which the solve takes no iteration; where they do not reach the target in time (an injection
// change, a large change that the base Jacobian follows slowly, a target below rounding) the start stays the
// Newton iterate.
TEST(OutageStartTest, ChordStepsMeetTheOutagedGridsSolution) {
    test::StudyGrid g = test::acMesh();
    const MultiCircuit& grid = g.grid;
    struct Case {
        const char* why;
        std::vector<std::size_t> lines;
        bool generator_at_half;
        bool reaches; // at tolerance 1e-6
    };
    const std::vector<Case> cases{
        {"l0 out, between the slack and the PV bus", {0}, false, true},
        {"l2 out, from the PV bus", {2}, false, true},
        {"l3 and l5 out: 2 of 9 lines, the mismatch falls by a quarter a step", {3, 5}, false, false},
        {"l6 out and the PV unit at 50 %", {6}, true, false},
    };
    for (const double tolerance : {1e-6, 1e-12}) {
        Logger log;
        NumericalCircuit nc = compile(grid, log, 0);
        nc.build_idtag_lookup();
        const ContingencyStep step(nc, newton(tolerance), log);
        ASSERT_NE(step.start, nullptr);
        OutageStart starts(*step.start);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + ", tolerance " + std::to_string(tolerance));
            const DeviceList<Contingency> group = outageGroup(grid, c.lines, c.generator_at_half ? 50.0 : 100.0, -1);
            const std::vector<arma::uword> outaged(c.lines.begin(), c.lines.end());
            NumericalCircuit changed = nc;
            changed.set_contingencies_status(group, false);
            std::vector<OutageStart::BusChange> injected;
            if (c.generator_at_half) {
                injected.push_back({1, {-0.2, 0.0}});
            }
            const auto network = SolverWorkspace::forThisThread().admittancesOf(changed);
            ComplexVector newton_start, V;
            ASSERT_TRUE(starts.start(outaged, injected, newton_start));
            const std::uint64_t steps = starts.chordSteps();
            ASSERT_TRUE(starts.start(outaged, injected, V, &network->Ybus));
            if (!c.reaches || tolerance < 1e-10) {
                EXPECT_TRUE(arma::approx_equal(V, newton_start, "absdiff", 0.0));
                continue;
            }
            EXPECT_GT(starts.chordSteps(), steps);
            const NumericPowerFlowResults exact = snapshotPowerFlow(changed, newton(1e-13), step.base.V);
            ASSERT_TRUE(exact.converged);
            EXPECT_LT(arma::abs(V - exact.V).max(), 1e-9);
            const NumericPowerFlowResults from_start = snapshotPowerFlow(changed, newton(tolerance), V);
            EXPECT_TRUE(from_start.converged);
            EXPECT_EQ(from_start.iterations, 0u);
            EXPECT_LT(from_start.error, 1e-4 * tolerance);
        }
    }
}

TEST(OutageStartTest, NoStartWhereTheLinearModelCannotTell) {
    test::StudyGrid g = test::acMesh();
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const ContingencyStep step(nc, newton(1e-8), log);
    ASSERT_NE(step.start, nullptr);
    OutageStart starts(*step.start);
    const ComplexVector before(7, arma::fill::value(std::complex<double>(2.0, 0.0)));
    struct Case {
        const char* why;
        std::vector<arma::uword> outaged;
        std::vector<OutageStart::BusChange> injected;
    };
    const std::vector<Case> cases{
        {"nothing changes", {}, {}},
        {"the spur l9 out: bus 6 is cut off", {9}, {}},
        {"l1 and l6 out: bus 2 is cut off (l8 is out)", {1, 6}, {}},
        {"a bus beyond the grid", {}, {{7, {0.1, 0.0}}}},
        {"a branch beyond the grid", {10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ComplexVector V = before;
        EXPECT_FALSE(starts.start(c.outaged, c.injected, V));
        EXPECT_TRUE(arma::approx_equal(V, before, "absdiff", 0.0));
    }
}

} // namespace
} // namespace ondrix
