#include "core/enum_texts.h"
#include "numerical/compile.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/pf_generalized_formulation.h"
#include "powerflow/snapshot_power_flow.h"

#include "island_grids.h"
#include "support/grid_fixtures.h"
#include "support/jacobian_check.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;
using test::IslandGrid;

struct SolverRow {
    std::string name;
    std::function<NumericPowerFlowResults(PfFormulationTemplate&, const PowerFlowOptions&, Logger&)> solve;
};

const std::vector<SolverRow>& solvers() {
    static const std::vector<SolverRow> rows = {
        {"Newton-Raphson", [](PfFormulationTemplate& f, const PowerFlowOptions& o,
                              Logger& l) { return solveNewtonRaphson(f, o.tolerance, o.max_iter, o.trust_radius, l); }},
        {"Powell's dog leg",
         [](PfFormulationTemplate& f, const PowerFlowOptions& o, Logger& l) {
             return solvePowellDogLeg(f, o.tolerance, o.max_iter, o.trust_radius, l);
         }},
        {"Levenberg-Marquardt", [](PfFormulationTemplate& f, const PowerFlowOptions& o,
                                   Logger& l) { return solveLevenbergMarquardt(f, o.tolerance, o.max_iter, l); }},
    };
    return rows;
}

// Both formulations of one circuit with its own start, limits and injections.
struct Formulations {
    explicit Formulations(const NumericalCircuit& nc, const PowerFlowOptions& options)
        : limits(nc.get_reactive_power_limits()),
          basic(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                nc.get_admittance_injections_pu(), limits.second, limits.first, nc, options),
          generalized(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                      nc.get_admittance_injections_pu(), limits.second, limits.first, nc, options) {}
    std::pair<RealVector, RealVector> limits;
    PfBasicFormulation basic;
    PfGeneralizedFormulation generalized;
};

TEST(ReactiveLimits, GeneralizedFormulationSwitchesAsTheBasicOne) {
    // IEEE 14 with the unit of bus 8 limited to 10 MVAr (it gives about 17 without a limit): with control_Q the
    // bus ends as a load bus at its limit in both formulations, and the two answers agree.
    NumericalCircuit nc = test::ieee14Circuit();
    nc.generator_data.qmax(4) = 10.0;
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    options.max_iter = 60;
    for (const SolverRow& s : solvers()) {
        Formulations f(nc, options);
        Logger logger;
        const NumericPowerFlowResults b = s.solve(f.basic, options, logger);
        const NumericPowerFlowResults g = s.solve(f.generalized, options, logger);
        ASSERT_TRUE(b.converged && g.converged) << s.name;
        EXPECT_LT(arma::abs(g.V - b.V).max(), 1e-8) << s.name;
        EXPECT_NEAR(g.S(7).imag(), 10.0, 1e-6) << s.name << ": the unit at its limit";
        EXPECT_LT(std::abs(g.V(7)), nc.generator_data.v(4) - 1e-4) << s.name << ": less Q, lower voltage";
        EXPECT_EQ(f.generalized.q_limits.side[7], 1) << s.name;
        EXPECT_EQ(f.generalized.size(), f.basic.size()) << s.name << ": the same unknowns";
    }
    // control_Q off: both keep the set point, beyond the limit.
    options.control_Q = false;
    Formulations f(nc, options);
    Logger logger;
    const NumericPowerFlowResults g = solveNewtonRaphson(f.generalized, 1e-10, 60, 1.0, logger);
    ASSERT_TRUE(g.converged);
    EXPECT_NEAR(std::abs(g.V(7)), nc.generator_data.v(4), 1e-12);
    EXPECT_GT(g.S(7).imag(), 15.0);
}

// (0) slack 1.0 --- x 0.1 --- (1) unit at 1.05, Qmax 1 MVAr --- x 0.02 --- (2) unit at 1.00, Qmin -20 MVAr, load j50
// Holding both set points takes about 300 MVAr from unit 1 and makes unit 2 absorb about 200: both pass a limit
// and become load buses. Then nothing holds the voltage up and bus 2 sits below its set point while absorbing at
// its lower limit, against its control law: it must return to voltage control, where it delivers Q instead.
IslandGrid twoLimitedUnits() {
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.0);
    g.addLine(1, 2, 0.005, 0.02, 0.0);
    const auto u1 = g.addGenerator(1, 0.0, 1.05);
    u1->qmax_set.fill(1.0);
    const auto u2 = g.addGenerator(2, 0.0, 1.00);
    u2->qmin_set.fill(-20.0);
    g.addLoad(2, 0.0, 50.0);
    return g;
}

TEST(ReactiveLimits, ActBothWaysInEveryFormulationAndSolver) {
    const IslandGrid g = twoLimitedUnits();
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    options.max_iter = 100;
    for (const SolverRow& s : solvers()) {
        Formulations f(nc, options);
        Logger logger;
        for (const bool generalized : {false, true}) {
            const std::string row = s.name + (generalized ? " / generalized" : " / basic");
            PfFormulationTemplate& pf = generalized ? static_cast<PfFormulationTemplate&>(f.generalized) : f.basic;
            const NumericPowerFlowResults r = s.solve(pf, options, logger);
            ASSERT_TRUE(r.converged) << row << " error " << r.error;
            // Unit Q from the grid's own dense Ybus: bus power plus the load's 50 MVAr at bus 2.
            const arma::cx_vec S = g.busPower(r.V);
            const double Q1 = S(1).imag();
            const double Q2 = S(2).imag() + 50.0;
            EXPECT_NEAR(S(1).real(), 0.0, 1e-6) << row;
            EXPECT_NEAR(S(2).real(), 0.0, 1e-6) << row;
            EXPECT_NEAR(Q1, 1.0, 1e-6) << row << ": unit 1 at its upper limit";
            EXPECT_LT(std::abs(r.V(1)), 1.05) << row << ": below its set point, as a unit at Qmax must be";
            EXPECT_NEAR(std::abs(r.V(2)), 1.00, 1e-9) << row << ": unit 2 back at its set point";
            EXPECT_GT(Q2, -20.0) << row << ": within its limits";
        }
        EXPECT_EQ(f.basic.q_limits.side[2], 0) << s.name;
        EXPECT_EQ(f.basic.q_limits.returns[2], 1) << s.name;
        EXPECT_EQ(f.generalized.q_limits.side[1], 1) << s.name;
    }
}

TEST(ReactiveLimits, SnapshotAnswersAgreeAcrossFormulations) {
    // The whole road, basic against forced generalized: control_Q means the same in both.
    const IslandGrid g = twoLimitedUnits();
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    options.max_iter = 100;
    const NumericPowerFlowResults basic = snapshotPowerFlow(nc, options);
    const NumericPowerFlowResults generalized = snapshotPowerFlow(nc, options, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(basic.converged && generalized.converged);
    EXPECT_LT(arma::abs(generalized.V - basic.V).max(), 1e-8);
    EXPECT_NEAR(std::abs(basic.V(2)), 1.0, 1e-9);
}

TEST(ReactiveLimits, StartWithinToleranceStillJudgesTheLimits) {
    // (0) slack 1.0 --- x 0.1 --- (1) unit of 0 MW at 1.0, Qmax 20 MVAr, load j50
    // The flat start is a solution while the unit holds 1.0 (no flow, mismatch 0), but the unit then gives 50 MVAr.
    // At its limit it gives 20, the line brings the other 30: 10 (V - V^2) = 0.3, V = (1 + sqrt(0.88)) / 2.
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addLine(0, 1, 0.0, 0.1, 0.0);
    g.addGenerator(1, 0.0, 1.0)->qmax_set.fill(20.0);
    g.addLoad(1, 0.0, 50.0);
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const double V1 = (1.0 + std::sqrt(0.88)) / 2.0;
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    for (const SolverRow& s : solvers()) {
        for (const bool generalized : {false, true}) {
            Formulations f(nc, options);
            Logger logger;
            const std::string row = s.name + (generalized ? " / generalized" : " / basic");
            PfFormulationTemplate& pf = generalized ? static_cast<PfFormulationTemplate&>(f.generalized) : f.basic;
            const NumericPowerFlowResults r = s.solve(pf, options, logger);
            ASSERT_TRUE(r.converged) << row << " error " << r.error;
            EXPECT_GT(r.iterations, 0u) << row << ": the switch must be iterated";
            EXPECT_NEAR(std::abs(r.V(1)), V1, 1e-9) << row;
            EXPECT_NEAR(g.busPower(r.V)(1).imag() + 50.0, 20.0, 1e-6) << row << ": the unit at its limit";
        }
    }
    // Without control_Q the start stands as the answer.
    options.control_Q = false;
    Formulations f(nc, options);
    Logger logger;
    const NumericPowerFlowResults r = solveNewtonRaphson(f.basic, options.tolerance, 25, 1.0, logger);
    ASSERT_TRUE(r.converged);
    EXPECT_EQ(r.iterations, 0u);
    EXPECT_NEAR(std::abs(r.V(1)), 1.0, 1e-12);
}

TEST(ReactiveLimits, RemoteRegulationInEveryFormulationAndSolver) {
    // (0) slack 1.0 --- x 0.1 --- (1) unit of 0 MW within +-Qmax, holding bus 2 at 1.03 --- x 0.1 --- (2) load jQ
    // No active power flows, so the angles are 0 and, per unit: 10 (V1 V2 - V2^2) = Q / 100 into bus 2. Holding
    // 1.03 under 30 MVAr takes V1 = 1.03 + 0.03 / 1.03 and 93.5 MVAr from the unit: within a range of 200 it holds
    // |V2| = 1.03; with 60 MVAr and a range of 30 it stays at 30, so that 10 (2 V1^2 - V1 V2 - V1) = 0.3 leaves
    // bus 1, and bus 2 sinks below 1.03.
    struct Row {
        std::string why;
        double Q;
        double Qmax;
        bool at_limit;
    };
    const std::vector<Row> rows = {{"within its range", 30.0, 200.0, false}, {"at its limit", 60.0, 30.0, true}};
    for (const Row& row : rows) {
        IslandGrid g;
        g.addBus(true);
        g.addBus();
        g.addBus();
        g.addLine(0, 1, 0.0, 0.1, 0.0);
        g.addLine(1, 2, 0.0, 0.1, 0.0);
        const auto unit = g.addGenerator(1, 0.0, 1.03);
        unit->qmax_set.fill(row.Qmax);
        unit->qmin_set.fill(-row.Qmax);
        unit->control_bus.fill(g.grid.buses[2]);
        g.addLoad(2, 0.0, row.Q);
        Logger log;
        const NumericalCircuit nc = compile(g.grid, log, 0);
        ASSERT_EQ(nc.bus_data.bus_types(1), static_cast<int>(BusMode::P)) << row.why;
        PowerFlowOptions options;
        options.tolerance = 1e-10;
        options.max_iter = 60;
        for (const SolverRow& s : solvers()) {
            Formulations f(nc, options);
            Logger logger;
            const NumericPowerFlowResults b = s.solve(f.basic, options, logger);
            const NumericPowerFlowResults r = s.solve(f.generalized, options, logger);
            const std::string name = s.name + ", " + row.why;
            ASSERT_TRUE(b.converged && r.converged) << name;
            EXPECT_LT(arma::abs(r.V - b.V).max(), 1e-8) << name;
            const double V1 = std::abs(r.V(1));
            const double V2 = std::abs(r.V(2));
            EXPECT_LT(arma::abs(arma::arg(r.V)).max(), 1e-9) << name;
            EXPECT_NEAR(10.0 * (V1 * V2 - V2 * V2), row.Q / 100.0, 1e-8) << name;
            if (row.at_limit) {
                EXPECT_NEAR(10.0 * (2.0 * V1 * V1 - V1 * V2 - V1), 0.3, 1e-8) << name;
                EXPECT_NEAR(g.busPower(r.V)(1).imag(), 30.0, 1e-6) << name;
                EXPECT_LT(V2, 1.03 - 1e-3) << name;
            } else {
                EXPECT_NEAR(V2, 1.03, 1e-9) << name;
                EXPECT_NEAR(V1, 1.03 + 0.03 / 1.03, 1e-9) << name;
            }
        }
    }
}

// (0) slack 1.0 --- x 0.1 --- (1) unit of 0 MW at 1.0, +-Qlim, load 20 + j50 ===[link 1 -> 2, 30 MW]=== (2) unit
// of 0 MW at 1.0 (wide limits), load 10 + j5; and (0) --- x 0.1 --- (2). The link's ends hold their buses with the
// units there; the link's own reactive range (of its firing angles) is wide.
IslandGrid linkEndsWithUnits(double Qlim) {
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.0, 0.1, 0.0);
    g.addLine(0, 2, 0.0, 0.1, 0.0);
    const auto u1 = g.addGenerator(1, 0.0, 1.0);
    u1->qmax_set.fill(Qlim);
    u1->qmin_set.fill(-Qlim);
    g.addGenerator(2, 0.0, 1.0);
    g.addLoad(1, 20.0, 50.0);
    g.addLoad(2, 10.0, 5.0);
    auto link = HvdcLine::makeDefault(1, "link");
    link->bus_from = g.buses[1];
    link->bus_to = g.buses[2];
    link->active.fill(true);
    link->rate.fill(100.0);
    link->Pset.fill(30.0);
    link->r = 0.0;
    g.grid.hvdc_lines.push_back(link);
    return g;
}

TEST(ReactiveLimits, UnitsAtLinkEndsStayWithinTheirLimitsInBothFormulations) {
    // Holding bus 1 at 1.0 takes about 55 MVAr of its unit. Within 100 MVAr it holds it; within 10 MVAr it gives 10
    // and the bus sinks below 1.0, as at any bus: the link, whose reactive power the results give to the units, adds
    // no range. Bus balances from the grid's own dense Ybus: bus 1 sends the link's 30 MW and its load's 20, and
    // takes its load's 50 MVAr less its unit's; bus 2 receives 30 MW and holds 1.0.
    for (const double Qlim : {100.0, 10.0}) {
        const IslandGrid g = linkEndsWithUnits(Qlim);
        Logger log;
        const NumericalCircuit nc = compile(g.grid, log, 0);
        PowerFlowOptions options;
        options.tolerance = 1e-10;
        for (const bool generalized : {false, true}) {
            const std::string row = std::to_string(Qlim) + (generalized ? " MVAr, complete" : " MVAr, limited");
            Logger logger;
            const NumericPowerFlowResults r =
                snapshotPowerFlow(nc, options, std::nullopt, std::nullopt, generalized, &logger);
            ASSERT_TRUE(r.converged) << row;
            // Each formulation answers itself: the complete one gives what the link takes (+30), the limited one
            // what it injects (-30).
            EXPECT_NEAR(r.Pf_hvdc(0).real(), generalized ? 30.0 : -30.0, 1e-9) << row;
            const arma::cx_vec S = g.busPower(r.V);
            const double Q1 = S(1).imag() + 50.0; // the unit's
            EXPECT_NEAR(S(1).real(), -50.0, 1e-6) << row;
            EXPECT_NEAR(S(2).real(), 20.0, 1e-6) << row;
            EXPECT_NEAR(std::abs(r.V(2)), 1.0, 1e-10) << row;
            EXPECT_NEAR(r.gen_q(0), Q1, 1e-6) << row << ": the unit takes the bus's reactive power";
            if (Qlim > 50.0) {
                EXPECT_NEAR(std::abs(r.V(1)), 1.0, 1e-10) << row;
                EXPECT_LT(Q1, Qlim) << row;
            } else {
                EXPECT_NEAR(Q1, Qlim, 1e-6) << row << ": at its upper limit";
                EXPECT_LT(std::abs(r.V(1)), 1.0 - 1e-3) << row << ": below its set point, as a unit at Qmax";
            }
        }
    }
}

TEST(ReactiveLimits, LinkEndHeldAtALimitKeepsTheCompleteSystemSquare) {
    // The complete formulation of the grid above at its 10 MVAr limit: bus 1's magnitude becomes an unknown and the
    // link's reactive flow there a residual held at 0. The Jacobian of that system is its residuals' derivative.
    const IslandGrid g = linkEndsWithUnits(10.0);
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    const ComplexVector S0 = nc.get_power_injections_pu();
    const RealVector Qmax = {1e18, 0.1, 1e18};
    const RealVector Qmin = {-1e18, -0.1, -1e18};
    PfGeneralizedFormulation pf(nc.bus_data.Vbus, S0, nc.get_current_injections_pu(), nc.get_admittance_injections_pu(),
                                Qmin, Qmax, nc, options);
    const arma::uword unknowns = pf.size();
    Logger logger;
    const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-10, 30, 1.0, logger);
    ASSERT_TRUE(r.converged);
    EXPECT_EQ(pf.q_limits.side[1], 1);
    EXPECT_EQ(pf.size(), unknowns + 1) << "bus 1's magnitude";
    EXPECT_EQ(pf.get_residual_names().size(), pf.size());
    EXPECT_EQ(pf.get_residual_names().back(), "dQf_hvdc_held_0");
    EXPECT_NEAR(pf.Qf_hvdc(0), 0.0, 1e-10);
    EXPECT_LT(test::jacobianDeviation(pf, pf.get_unknowns()), 1e-6);
    EXPECT_NEAR(g.busPower(r.V)(1).imag() + 50.0, 10.0, 1e-6);
}

} // namespace
} // namespace ondrix
