#include "numerical/compile.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/solver_common.h"
#include "powerflow/solver_workspace.h"

#include "island_grids.h"
#include "support/grid_fixtures.h"
#include "support/reference_cases.h"

#include "support/source_dir.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

using test::sameBits;

using C = std::complex<double>;

// (0) slack at 1.0 --- x 0.1 --- (1) a PQ load of S MW + j MVAr.
NumericalCircuit twoBusLoad(C S) {
    NumericalCircuit nc(2, 1, 0, 0, 1, 0, 0, 0, 100.0, 0);
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.setBusTypeAt(1, 1);
    nc.bus_data.Vbus = {C(1, 0), C(1, 0)};
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    nc.passive_branch_data.X(0) = 0.1;
    nc.load_data.bus_idx(0) = 1;
    nc.load_data.active(0) = 1;
    nc.load_data.S(0) = S;
    return nc;
}

PfBasicFormulation makeBasic(const NumericalCircuit& nc, const PowerFlowOptions& options) {
    const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
    return PfBasicFormulation(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                              nc.get_admittance_injections_pu(), Qmin, Qmax, nc, options);
}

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

TEST(IterativeSolvers, WorkspaceReusedAcrossGridsGivesEachItsOwnAnswer) {
    // One thread solves IEEE 14, the same grid with heavier loads (the same matrix pattern, other values), the
    // meshed grid (another pattern), then each again. Every answer must be, to the bit, what a thread whose
    // workspace has met nothing gives: a kept LU may save its analysis, never change a result.
    NumericalCircuit heavy = test::ieee14Circuit();
    heavy.load_data.S *= 1.3;
    const std::vector<NumericalCircuit> grids = {test::ieee14Circuit(), heavy, test::meshedControlCircuit()};
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    options.max_iter = 60;
    const auto onFreshThread = [](const std::function<void()>& work) {
        std::thread t(work);
        t.join();
    };
    for (const SolverRow& s : solvers()) {
        std::vector<NumericPowerFlowResults> alone;
        for (const NumericalCircuit& nc : grids) {
            onFreshThread([&] {
                PfBasicFormulation pf = makeBasic(nc, options);
                Logger logger;
                alone.push_back(s.solve(pf, options, logger));
            });
        }
        std::uint64_t analyses_first_round = 0;
        std::uint64_t analyses_second_round = 0;
        onFreshThread([&] {
            for (int round = 0; round < 2; ++round) {
                for (std::size_t g = 0; g < grids.size(); ++g) {
                    PfBasicFormulation pf = makeBasic(grids[g], options);
                    Logger logger;
                    const NumericPowerFlowResults r = s.solve(pf, options, logger);
                    ASSERT_TRUE(alone[g].converged) << s.name << ", grid " << g;
                    EXPECT_TRUE(sameBits(r.V, alone[g].V)) << s.name << ", grid " << g << ", round " << round;
                    EXPECT_TRUE(sameBits(r.S, alone[g].S)) << s.name << ", grid " << g << ", round " << round;
                    EXPECT_EQ(r.iterations, alone[g].iterations) << s.name << ", grid " << g << ", round " << round;
                }
                (round == 0 ? analyses_first_round : analyses_second_round) =
                    SolverWorkspace::forThisThread().analyses();
            }
        });
        if (s.name == "Newton-Raphson") {
            // One pattern per grid pattern: the heavier IEEE 14 and the second round find theirs kept.
            EXPECT_EQ(analyses_first_round, 2u) << s.name;
            EXPECT_EQ(analyses_second_round, analyses_first_round) << s.name;
        }
    }
}

TEST(IterativeSolvers, NetworkModelIsReusedOnlyWhileTheNetworkIsTheSame) {
    // One thread solves IEEE 14, then a changed copy: the network model is built again exactly when a branch or
    // shunt value changed, and every answer is, to the bit, that of a thread that never solved anything before.
    struct Case {
        const char* why;
        std::function<void(NumericalCircuit&)> change;
        bool rebuilt;
    };
    const std::vector<Case> cases = {
        {"the same circuit", [](NumericalCircuit&) {}, false},
        {"heavier loads", [](NumericalCircuit& nc) { nc.load_data.S *= 1.2; }, false},
        {"another generator set point", [](NumericalCircuit& nc) { nc.generator_data.v(1) = 1.05; }, false},
        {"one line's reactance", [](NumericalCircuit& nc) { nc.passive_branch_data.X(3) *= 1.1; }, true},
        {"a transformer's tap", [](NumericalCircuit& nc) { nc.active_branch_data.tap_module(17) = 0.95; }, true},
        {"the shunt's susceptance", [](NumericalCircuit& nc) { nc.shunt_data.Y(0) *= 0.5; }, true},
        {"a line out of service", [](NumericalCircuit& nc) { nc.passive_branch_data.active(5) = 0; }, true},
    };
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    const auto solve = [&](const NumericalCircuit& nc) {
        PfBasicFormulation pf = makeBasic(nc, options);
        Logger logger;
        return solveNewtonRaphson(pf, options.tolerance, options.max_iter, options.trust_radius, logger);
    };
    for (const Case& c : cases) {
        const NumericalCircuit base = test::ieee14Circuit();
        NumericalCircuit changed = base;
        c.change(changed);
        NumericPowerFlowResults fresh(0, 0, 0, 0);
        std::thread([&] { fresh = solve(changed); }).join();
        NumericPowerFlowResults reused(0, 0, 0, 0);
        std::uint64_t built_before = 0;
        std::uint64_t built_after = 0;
        std::thread([&] {
            solve(base);
            built_before = SolverWorkspace::forThisThread().networksBuilt();
            reused = solve(changed);
            built_after = SolverWorkspace::forThisThread().networksBuilt();
        }).join();
        ASSERT_TRUE(fresh.converged) << c.why;
        EXPECT_EQ(built_before, 1u) << c.why;
        EXPECT_EQ(built_after - built_before, c.rebuilt ? 1u : 0u) << c.why;
        EXPECT_TRUE(sameBits(reused.V, fresh.V)) << c.why;
        EXPECT_TRUE(sameBits(reused.Sf, fresh.Sf)) << c.why;
    }
}

TEST(IterativeSolvers, NewtonPatternIsReusedOnlyForTheSameNetworkAndBusTypes) {
    // One thread solves IEEE 14, then a changed copy of the same size: the Newton matrix's pattern is built again
    // exactly when the network model or the buses' types differ, and every answer is, to the bit, that of a thread
    // that never solved anything before.
    struct Case {
        const char* why;
        std::function<void(NumericalCircuit&)> change;
        bool rebuilt;
    };
    const std::vector<Case> cases = {
        {"the same circuit", [](NumericalCircuit&) {}, false},
        {"heavier loads", [](NumericalCircuit& nc) { nc.load_data.S *= 1.2; }, false},
        {"a PV bus made PQ", [](NumericalCircuit& nc) { nc.bus_data.setBusTypeAt(2, static_cast<int>(BusMode::PQ)); },
         true},
        {"a PQ bus made PV", [](NumericalCircuit& nc) { nc.bus_data.setBusTypeAt(8, static_cast<int>(BusMode::PV)); },
         true},
        {"one line's reactance", [](NumericalCircuit& nc) { nc.passive_branch_data.X(3) *= 1.1; }, true},
        {"a line out of service", [](NumericalCircuit& nc) { nc.passive_branch_data.active(5) = 0; }, true},
    };
    for (const bool control_q : {false, true}) {
        PowerFlowOptions options;
        options.tolerance = 1e-10;
        options.control_Q = control_q;
        const auto solve = [&](const NumericalCircuit& nc) {
            PfBasicFormulation pf = makeBasic(nc, options);
            Logger logger;
            return solveNewtonRaphson(pf, options.tolerance, options.max_iter, options.trust_radius, logger);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (control_q ? ", reactive limits" : ""));
            const NumericalCircuit base = test::ieee14Circuit();
            NumericalCircuit changed = base;
            c.change(changed);
            NumericPowerFlowResults fresh(0, 0, 0, 0);
            std::thread([&] { fresh = solve(changed); }).join();
            NumericPowerFlowResults reused(0, 0, 0, 0);
            NumericPowerFlowResults again(0, 0, 0, 0);
            std::uint64_t built_before = 0;
            std::uint64_t built_after = 0;
            std::thread([&] {
                solve(base);
                built_before = SolverWorkspace::forThisThread().newtonPatternsBuilt();
                reused = solve(changed);
                built_after = SolverWorkspace::forThisThread().newtonPatternsBuilt();
                again = solve(changed);
                EXPECT_EQ(SolverWorkspace::forThisThread().newtonPatternsBuilt(), built_after);
            }).join();
            ASSERT_TRUE(fresh.converged);
            EXPECT_EQ(built_before, 1u);
            EXPECT_EQ(built_after - built_before, c.rebuilt ? 1u : 0u);
            for (const NumericPowerFlowResults* r : {&reused, &again}) {
                EXPECT_EQ(r->iterations, fresh.iterations);
                EXPECT_TRUE(sameBits(r->V, fresh.V));
                EXPECT_TRUE(sameBits(r->Sf, fresh.Sf));
            }
        }
    }
}

TEST(IterativeSolvers, Ieee14MatchesTheReferenceSolution) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << test::kSharedDataMissing;
    }
    const test::ReferenceSolution ref = test::readReferenceSolution(dir + "/case14.json");
    ASSERT_EQ(ref.vm.n_elem, 14u);
    PowerFlowOptions options;
    options.control_Q = false; // the reference does not enforce reactive limits
    options.tolerance = 1e-9;
    options.max_iter = 60;
    for (const auto& s : solvers()) {
        const NumericalCircuit nc = test::ieee14Circuit();
        PfBasicFormulation pf = makeBasic(nc, options);
        Logger logger;
        const NumericPowerFlowResults r = s.solve(pf, options, logger);
        EXPECT_TRUE(r.converged) << s.name << " error " << r.error;
        EXPECT_LT(arma::abs(arma::abs(r.V) - ref.vm).max(), 1e-6) << s.name;
        EXPECT_LT(arma::abs(arma::arg(r.V) - ref.va).max(), 1e-5) << s.name;
        EXPECT_EQ(logger.entries.size(), 0u) << s.name;
        // S in MW/MVAr: the slack injects the reference 232.39 MW less its zero load, bus 2 keeps 40 - 21.7 MW.
        EXPECT_NEAR(r.S(1).real(), 18.3, 1e-6) << s.name;
        EXPECT_NEAR(r.S(0).real(), 232.39, 0.01) << s.name;
    }
}

TEST(IterativeSolvers, ReactiveLimitsTurnPvBusesIntoPqAtTheLimit) {
    struct Case {
        std::string why;
        arma::uword gen; // generator row
        arma::uword bus;
        double qmax;   // MVAr
        double load_q; // MVAr of load at the bus
    };
    const std::vector<Case> cases = {
        {"bus 8 limited to 10 MVAr, no load", 4, 7, 10.0, 0.0},
        {"bus 2 limited to 30 MVAr under a 12.7 MVAr load", 1, 1, 30.0, 12.7},
    };
    for (const auto& c : cases) {
        for (const auto& s : solvers()) {
            NumericalCircuit nc = test::ieee14Circuit();
            nc.generator_data.qmax(c.gen) = c.qmax;
            PowerFlowOptions options;
            options.max_iter = 60;
            PfBasicFormulation pf = makeBasic(nc, options);
            Logger logger;
            const NumericPowerFlowResults r = s.solve(pf, options, logger);
            const std::string row = c.why + " / " + s.name;
            ASSERT_TRUE(r.converged) << row << " error " << r.error;
            // The units deliver exactly their limit: bus injection plus the load's reactive power.
            EXPECT_NEAR(r.S(c.bus).imag() + c.load_q, c.qmax, 1e-3) << row;
            EXPECT_TRUE(arma::any(pf.simulation_indices.pq == c.bus)) << row;
            EXPECT_FALSE(arma::any(pf.simulation_indices.pv == c.bus)) << row;
            EXPECT_LT(std::abs(r.V(c.bus)), nc.generator_data.v(c.gen) - 1e-4) << row << ": less Q, lower voltage";
            EXPECT_EQ(pf.size(), 23u) << row << ": 13 angles, 9 + 1 magnitudes";
        }
    }
}

TEST(IterativeSolvers, IslandWithoutUnknownsIsConverged) {
    NumericalCircuit nc(2, 1, 0, 0, 0, 0, 0, 0, 100.0, 0);
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.setBusTypeAt(1, 3);
    nc.bus_data.Vbus = {C(1, 0), C(1, -0.1)};
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    nc.passive_branch_data.X(0) = 0.1;
    for (const auto& s : solvers()) {
        PowerFlowOptions options;
        PfBasicFormulation pf = makeBasic(nc, options);
        Logger logger;
        const NumericPowerFlowResults r = s.solve(pf, options, logger);
        EXPECT_TRUE(r.converged) << s.name;
        EXPECT_EQ(r.error, 0.0) << s.name;
        EXPECT_EQ(r.iterations, 0u) << s.name;
        // The power through the branch is there (per unit flow times 100 MVA): V0 (V0 - V1)* / (-j 0.1) conj.
        const C expected = C(1, 0) * std::conj((C(1, 0) - C(1, -0.1)) / C(0, 0.1)) * 100.0;
        EXPECT_LT(std::abs(r.S(0) - expected), 1e-9) << s.name;
    }
}

TEST(IterativeSolvers, NonSquareJacobianIsReported) {
    NumericalCircuit nc = test::meshedControlCircuit();
    nc.bus_data.setBusTypeAt(4, 4); // two PQV buses, no P bus: 7 residuals, 5 unknowns
    const std::vector<std::uint64_t> iterations = {1, 0, 0};
    for (std::size_t i = 0; i < solvers().size(); ++i) {
        const auto& s = solvers()[i];
        PowerFlowOptions options;
        PfBasicFormulation pf = makeBasic(nc, options);
        Logger logger;
        const NumericPowerFlowResults r = s.solve(pf, options, logger);
        EXPECT_FALSE(r.converged) << s.name;
        EXPECT_EQ(r.iterations, iterations[i]) << s.name;
        ASSERT_EQ(logger.entries.size(), 1u) << s.name;
        const LogEntry& e = logger.entries.front();
        EXPECT_EQ(e.msg, "Jacobian not square, check the controls!") << s.name;
        EXPECT_EQ(e.severity, LogSeverity::Error) << s.name;
        EXPECT_EQ(e.device, s.name);
        EXPECT_EQ(e.value, "7") << s.name;
        EXPECT_EQ(e.expected_value, "5") << s.name;
    }
}

TEST(IterativeSolvers, SingularJacobianIsReported) {
    // Bus 2 is a PQ bus without any branch: its columns of the Jacobian are empty.
    NumericalCircuit nc(3, 1, 0, 0, 1, 0, 0, 0, 100.0, 0);
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.setBusTypeAt(1, 1);
    nc.bus_data.setBusTypeAt(2, 1);
    nc.bus_data.Vbus = {C(1, 0), C(1, 0), C(1, 0)};
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    nc.passive_branch_data.X(0) = 0.1;
    nc.load_data.bus_idx(0) = 2;
    nc.load_data.active(0) = 1;
    nc.load_data.S(0) = C(10, 0);
    for (std::size_t i = 0; i < 2; ++i) { // Levenberg-Marquardt's damping keeps its matrix regular
        const auto& s = solvers()[i];
        PowerFlowOptions options;
        PfBasicFormulation pf = makeBasic(nc, options);
        Logger logger;
        const NumericPowerFlowResults r = s.solve(pf, options, logger);
        EXPECT_FALSE(r.converged) << s.name;
        ASSERT_EQ(logger.entries.size(), 1u) << s.name;
        EXPECT_EQ(logger.entries.front().msg, s.name + "'s Jacobian is singular");
        EXPECT_EQ(r.iterations, 1u) << s.name;
    }
}

TEST(NewtonRaphson, VerboseIterationTable) {
    NumericalCircuit nc = twoBusLoad(C(20, 5));
    PowerFlowOptions options;
    options.verbose = 2;
    PfBasicFormulation pf = makeBasic(nc, options);
    Logger logger;
    testing::internal::CaptureStdout();
    const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-8, 10, 1.0, logger);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.converged);
    const std::string dashes(59, '-');
    for (const std::string& piece :
         {dashes + "\nIter 0\n" + dashes + "\n", std::string("\nx\ndVa_1\t"), dashes + "\nIter 1\n" + dashes + "\n",
          std::string("Ybus:\n\n"), std::string("\nJ\n\tdVa_1\tdVm_1\t\ndP_1\t"), std::string("\nf\ndP_1\t"),
          std::string("\ndx\ndVa_1\t")}) {
        EXPECT_NE(out.find(piece), std::string::npos) << "missing: " << piece;
    }
    // Two-bus hand check: 0.2 + j0.05 p.u. drawn over j0.1 from a 1.0 slack.
    const C V1 = r.V(1);
    const C S_load = V1 * std::conj((C(1, 0) - V1) / C(0, 0.1));
    EXPECT_LT(std::abs(S_load - C(0.2, 0.05)), 1e-6) << "the formulation's own tolerance decides";
}

TEST(NewtonRaphson, VerboseTableThroughAReactiveLimitSwitch) {
    // (0) slack 1.0 --- x 0.1 --- (1) unit at 1.0 p.u. within +-10 MVAr, 0 MW, and a load of 20 + j30: the unit
    // cannot hold 1.0 p.u. (that takes more than 30 MVAr), so bus 1 becomes a load bus at 10 MVAr mid-solve and the
    // unknowns gain its magnitude. The table printed across that switch used to index the new names into the
    // Jacobian of the old ones.
    test::IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addLine(0, 1, 0.0, 0.1, 0.0);
    const std::shared_ptr<Generator> unit = g.addGenerator(1, 0.0, 1.0);
    unit->qmin_set.fill(-10.0);
    unit->qmax_set.fill(10.0);
    g.addLoad(1, 20.0, 30.0);
    Logger compile_log;
    const NumericalCircuit nc = compile(g.grid, compile_log, 0);
    PowerFlowOptions options;
    options.verbose = 2;
    options.tolerance = 1e-9;
    PfBasicFormulation pf = makeBasic(nc, options);
    Logger logger;
    testing::internal::CaptureStdout();
    NumericPowerFlowResults r(0, 0, 0, 0);
    EXPECT_NO_THROW(r = solveNewtonRaphson(pf, 1e-9, 20, 1.0, logger));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.converged);
    EXPECT_NE(out.find("\nJ\n\tdVa_1\t\n"), std::string::npos) << "the table before the switch";
    EXPECT_NE(out.find("\nJ\n\tdVa_1\tdVm_1\t\n"), std::string::npos) << "and after it";
    // Two-bus hand check: bus 1 draws 20 + j(30 - 10) from the slack over j0.1.
    const C V1 = r.V(1);
    const C S_drawn = V1 * std::conj((C(1, 0) - V1) / C(0, 0.1));
    EXPECT_LT(std::abs(S_drawn - C(0.2, 0.2)), 1e-8);
}

// Counts the trial points of Newton-Raphson's line search.
class CountingFormulation : public PfBasicFormulation {
public:
    using PfBasicFormulation::PfBasicFormulation;
    PfEvaluationResult evaluate(const RealVector& x) const override {
        ++evaluations;
        return PfBasicFormulation::evaluate(x);
    }
    mutable std::size_t evaluations = 0;
};

TEST(NewtonRaphson, LineSearchTrialsAreBoundedWhateverTheTolerance) {
    // Once the mismatch is at rounding level trial points hardly ever lower it, so line searches run to their bound.
    // With tolerance 0 that took about 540 trials per iteration; with a negative one it never ended. The attempt
    // ends at max_iter or, its error no longer falling, as stalled.
    for (const double tolerance : {0.0, -1.0, 1e-30}) {
        const NumericalCircuit nc = test::ieee14Circuit();
        const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
        PowerFlowOptions options;
        options.tolerance = tolerance;
        CountingFormulation pf(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                               nc.get_admittance_injections_pu(), Qmin, Qmax, nc, options);
        Logger logger;
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, tolerance, 12, 1.0, logger);
        EXPECT_FALSE(r.converged) << tolerance;
        EXPECT_LE(r.iterations, 12u) << tolerance;
        EXPECT_LT(r.error, 1e-9) << tolerance << ": the solution is still found";
        EXPECT_LE(pf.evaluations, 12u * 10u) << tolerance;
    }
}

TEST(IterativeSolvers, NonFiniteAttemptStopsAtOnce) {
    // (0) slack --- (1) a load of NaN MW: no step can make the mismatch finite, so no solver spends its iterations.
    NumericalCircuit nc = twoBusLoad(C(std::nan(""), 0));
    for (const auto& s : solvers()) {
        PowerFlowOptions options;
        options.max_iter = 100000000;
        PfBasicFormulation pf = makeBasic(nc, options);
        Logger logger;
        const NumericPowerFlowResults r = s.solve(pf, options, logger);
        EXPECT_FALSE(r.converged) << s.name;
        EXPECT_LE(r.iterations, 1u) << s.name;
    }
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

PfUpdateResult at(double error) {
    return {RealVector(), RealVector(), false, error};
}

// Mismatch sequences of made-up attempts, one per iteration, and the iteration at which the watch ends them (0:
// never). The rule: after 5 iterations, the best mismatch must be below 0.9 times the best 5 iterations before.
TEST(AttemptWatch, StopsStallsAndDivergenceButNotProgress) {
    struct Row {
        std::string why;
        double start;
        std::vector<double> errors;
        std::size_t stops_at;
    };
    const auto geometric = [](double e0, double q, std::size_t n) {
        std::vector<double> e;
        for (std::size_t i = 1; i <= n; ++i) {
            e.push_back(e0 * std::pow(q, static_cast<double>(i)));
        }
        return e;
    };
    const std::vector<Row> rows = {
        {"flat at 7.5", 7.5, std::vector<double>(30, 7.5), 5},
        {"3% a step: 0.97^5 = 0.86 of the best 5 ago", 1.0, geometric(1.0, 0.97, 30), 0},
        {"2% a step: 0.98^5 = 0.904, just short", 1.0, geometric(1.0, 0.98, 30), 5},
        {"Newton's squaring", 1.0, {0.5, 0.1, 1e-2, 1e-4, 1e-8, 1e-16}, 0},
        {"a slow phase of 4, then the basin", 1.0, {0.99, 0.98, 0.97, 0.96, 0.5, 0.4, 0.3, 0.2, 0.1}, 0},
        {"a 50% drop, then 2% in 5", 1.0, {0.5, 0.5, 0.5, 0.5, 0.5, 0.49, 0.48, 0.48}, 6},
        {"worse after a good start: judged by the best", 1.0, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 6},
        {"not finite", 1.0, {0.5, std::nan("")}, 2},
        {"beyond 1e6 times the start", 1e-3, {1.0, 2e3}, 2},
        {"1e6 times the start is not yet diverging", 1e-3, {1e3, 1e-4}, 0},
    };
    const PowerFlowOptions options;
    for (const Row& row : rows) {
        PfFormulationTemplate f(ComplexVector(1, arma::fill::ones), options);
        AttemptWatch watch(f, at(row.start));
        Logger logger;
        std::size_t stopped = 0;
        for (std::size_t i = 0; i < row.errors.size() && stopped == 0; ++i) {
            stopped = watch.stops(at(row.errors[i]), "solver", logger) ? i + 1 : 0;
        }
        EXPECT_EQ(stopped, row.stops_at) << row.why;
        ASSERT_EQ(logger.entries.size(), stopped > 0 ? 1u : 0u) << row.why;
        if (stopped > 0) {
            EXPECT_EQ(logger.entries[0].severity, LogSeverity::Information) << row.why;
            EXPECT_EQ(logger.entries[0].device, "solver") << row.why;
        }
    }
}

TEST(AttemptWatch, ControlChangeStartsTheWindowAgain) {
    // Mismatch at 1e-9, then a PV bus reaches its limit: the new problem starts at 0.3 and needs a few iterations
    // to get back below the best of before. Each control change starts a new window.
    const PowerFlowOptions options;
    PfFormulationTemplate f(ComplexVector(1, arma::fill::ones), options);
    AttemptWatch watch(f, at(1.0));
    Logger logger;
    for (const double e : {1e-2, 1e-5, 1e-9}) {
        EXPECT_FALSE(watch.stops(at(e), "solver", logger));
    }
    ++f.control_changes;
    for (const double e : {0.3, 0.2, 0.1, 0.05, 0.02, 0.01}) {
        EXPECT_FALSE(watch.stops(at(e), "solver", logger)) << e;
    }
    // Without a change, the same stretch after a best of 1e-9 is a stall.
    AttemptWatch unchanged(f, at(1.0));
    std::size_t n = 0;
    for (const double e : {1e-2, 1e-5, 1e-9, 0.3, 0.2, 0.1, 0.05, 0.02, 0.01}) {
        ++n;
        if (unchanged.stops(at(e), "solver", logger)) {
            break;
        }
    }
    EXPECT_EQ(n, 8u);
}

TEST(IterativeSolvers, StalledAttemptEndsEarly) {
    // (0) slack 1.0 --- x 0.1 --- (1) load 2000 MW: the line carries at most V^2 / (2 x) = 500 MW, so no voltage
    // solves it. With dP = 20 - 10 V sin(a) and dQ = 10 (V^2 - V cos(a)) the smallest max(|dP|, |dQ|) over all V, a
    // is 9.189 p.u. (at V = 1.193, a = 1.134 rad, a dense search). Every solver must give up long before its 1000
    // iterations, with an Information entry naming it.
    NumericalCircuit nc = twoBusLoad(C(2000.0, 0));
    for (const auto& s : solvers()) {
        PowerFlowOptions options;
        options.max_iter = 1000;
        PfBasicFormulation pf = makeBasic(nc, options);
        Logger logger;
        const NumericPowerFlowResults r = s.solve(pf, options, logger);
        EXPECT_FALSE(r.converged) << s.name;
        EXPECT_GE(r.error, 9.18) << s.name << ": below the floor of the mismatch";
        EXPECT_LE(r.iterations, 40u) << s.name;
        std::size_t stops = 0;
        for (const LogEntry& e : logger.entries) {
            if ((e.msg == "Stalled attempt stopped" || e.msg == "Diverging attempt stopped") && e.device == s.name) {
                ++stops;
                // The answer is the best point of the attempt, whose error the entry gives to six digits.
                EXPECT_NEAR(r.error, std::stod(e.value), 5e-6 * r.error) << s.name;
            }
        }
        EXPECT_EQ(stops, 1u) << s.name;
        // And its error is that of the voltages returned: dP and dQ at bus 1 from the two-bus model above, with
        // a = -arg(V1) the angle across the line.
        const C V1 = r.V(1) / r.V(0);
        const double dP = 20.0 + 10.0 * std::abs(V1) * std::sin(std::arg(V1));
        const double dQ = 10.0 * (std::norm(V1) - std::abs(V1) * std::cos(std::arg(V1)));
        EXPECT_NEAR(r.error, std::max(std::abs(dP), std::abs(dQ)), 1e-9) << s.name;
    }
}

// f = x - 1 over two unknowns (J the identity) until a control change, in the first update with the controls on,
// gives x a third unknown while f keeps its two rows and the mismatch does not fall: a system no longer square.
class UnknownGainedByAControl : public PfFormulationTemplate {
public:
    explicit UnknownGainedByAControl(const PowerFlowOptions& o)
        : PfFormulationTemplate(ComplexVector(1, arma::fill::ones), o), x_(2, arma::fill::zeros) {}
    RealVector get_unknowns() const override { return x_; }
    arma::uword size() const override { return x_.n_elem; }
    PfUpdateResult update(const RealVector& x, double control_tolerance) override {
        x_ = x;
        f = x_.head(2) - 1.0;
        if (control_tolerance > 0.0 && x_.n_elem == 2) {
            x_ = RealVector{x_(0), x_(1), 0.0};
            f = RealVector{0.5, 0.5};
            ++control_changes;
        } else if (x_.n_elem == 2) {
            f = RealVector{0.5, 0.5}; // the start, and every trial before the change
        }
        error = arma::abs(f).max();
        converged = error < options.tolerance;
        return {f, x_, converged, error};
    }
    const SparseMatrix& get_jacobian() override {
        J_ = SparseMatrix(2, x_.n_elem);
        J_(0, 0) = 1.0;
        J_(1, 1) = 1.0;
        return J_;
    }

private:
    RealVector x_;
    SparseMatrix J_;
};

TEST(IterativeSolvers, AControlThatBreaksTheSquareEndsTheAttemptWithAnError) {
    PowerFlowOptions options;
    for (const SolverRow& solver : solvers()) {
        UnknownGainedByAControl f(options);
        Logger logger;
        NumericPowerFlowResults r(0, 0, 0, 0);
        ASSERT_NO_THROW(r = solver.solve(f, options, logger)) << solver.name;
        EXPECT_FALSE(r.converged) << solver.name;
        const bool named = std::any_of(logger.entries.begin(), logger.entries.end(), [](const LogEntry& e) {
            return e.msg == "Jacobian not square, check the controls!" && e.value == "2" && e.expected_value == "3";
        });
        EXPECT_TRUE(named) << solver.name;
    }
}

} // namespace
} // namespace ondrix
