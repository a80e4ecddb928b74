#include "powerflow/multi_island_pf.h"

#include "core/cancellation.h"
#include "core/enum_texts.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_workspace.h"
#include "powerflow/warm_start.h"
#include "island_grids.h"

#include <gtest/gtest.h>
#include "support/same_bits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace ondrix {
namespace {

using test::sameBits;

constexpr std::uint64_t kSteps = 24;
constexpr double kSlackV = 1.02;
constexpr double kPvV = 1.01;
constexpr double kPvP = 60.0; // MW

// Load of bus b at step t (MW); each bus follows its own daily curve, Q = 0.3 P.
double loadP(std::size_t b, std::uint64_t t) {
    const double base[] = {0.0, 40.0, 25.0, 35.0, 30.0};
    return base[b] * (0.75 + 0.35 * std::sin(2.0 * M_PI * (static_cast<double>(t) + 3.0 * b) / 24.0));
}

// Set point of the second, conflicting voltage regulator at b2: differs at every step, so the compile entry it
// causes names its step.
double conflictingVset(std::uint64_t t) {
    return 0.95 + 0.001 * static_cast<double>(t);
}

//   b0 slack (G0 at 1.02) ---- b1 load ---------- b2 PV (G2: 60 MW at 1.01) and load
//     |                          |                  |
//     +---------------------- b3 load ----------- b4 load
// Lines 0-1, 0-3, 1-2, 1-3, 2-4, 3-4; loads on b1..b4 follow 24-step profiles.
struct ProfileGrid {
    MultiCircuit grid{kSteps, "profile grid", 100.0, 50.0, ""};
    std::vector<std::shared_ptr<Bus>> b;
    std::vector<std::shared_ptr<Load>> loads; // loads[i] sits on b[i + 1]

    explicit ProfileGrid(bool conflicting_regulator = false) {
        for (int i = 0; i < 5; ++i) {
            auto bus = Bus::makeDefault(kSteps, "b" + std::to_string(i));
            bus->is_slack = i == 0;
            grid.buses.push_back(bus);
            b.push_back(bus);
        }
        addGenerator("G0", 0, 0.0, kSlackV);
        addGenerator("G2", 2, kPvP, kPvV);
        if (conflicting_regulator) {
            auto g = addGenerator("G2b", 2, 0.0, 1.0);
            for (std::uint64_t t = 0; t < kSteps; ++t) {
                g->Vset.set(t, conflictingVset(t));
            }
        }
        const int ends[][2] = {{0, 1}, {0, 3}, {1, 2}, {1, 3}, {2, 4}, {3, 4}};
        int n = 0;
        for (const auto& e : ends) {
            auto line = Line::makeDefault(kSteps, "l" + std::to_string(n));
            line->bus_from = b[e[0]];
            line->bus_to = b[e[1]];
            line->R = 0.01 + 0.004 * n;
            line->X = 0.08 + 0.01 * n;
            line->B = 0.02;
            grid.lines.push_back(line);
            ++n;
        }
        for (std::size_t i = 1; i < 5; ++i) {
            auto load = Load::makeDefault(kSteps, "ld" + std::to_string(i));
            load->bus = b[i];
            std::vector<double> P(kSteps);
            std::vector<double> Q(kSteps);
            for (std::uint64_t t = 0; t < kSteps; ++t) {
                P[t] = loadP(i, t);
                Q[t] = 0.3 * P[t];
            }
            load->P.init_dense(P);
            load->Q.init_dense(Q);
            grid.loads.push_back(load);
            loads.push_back(load);
        }
    }

    std::shared_ptr<Generator> addGenerator(const std::string& name, int bus, double P, double vset) {
        auto g = Generator::makeDefault(kSteps, name);
        g->bus = b[bus];
        g->P.fill(P);
        g->Vset.fill(vset);
        grid.generators.push_back(g);
        return g;
    }
};

// Names of the matrices of two results whose bits differ.
std::string differingMatrices(const PowerFlowResults& a, const PowerFlowResults& b) {
    std::string out;
    const auto check = [&](const char* name, bool same) {
        if (!same) {
            out += std::string(" ") + name;
        }
    };
#define VZ_CHECK(field) check(#field, sameBits(a.field, b.field))
    VZ_CHECK(voltage);
    VZ_CHECK(S);
    VZ_CHECK(Sf);
    VZ_CHECK(St);
    VZ_CHECK(If);
    VZ_CHECK(It);
    VZ_CHECK(tap_module);
    VZ_CHECK(tap_angle);
    VZ_CHECK(loading);
    VZ_CHECK(losses);
    VZ_CHECK(losses_hvdc);
    VZ_CHECK(Pf_hvdc);
    VZ_CHECK(Pt_hvdc);
    VZ_CHECK(loading_hvdc);
    VZ_CHECK(Pf_vsc);
    VZ_CHECK(St_vsc);
    VZ_CHECK(If_vsc);
    VZ_CHECK(It_vsc);
    VZ_CHECK(losses_vsc);
    VZ_CHECK(loading_vsc);
    VZ_CHECK(gen_q);
    VZ_CHECK(battery_q);
    VZ_CHECK(shunt_q);
    VZ_CHECK(error_values);
    VZ_CHECK(converged_values);
#undef VZ_CHECK
    return out;
}

bool rowIsZero(const PowerFlowResults& r, arma::uword t) {
    return !arma::any(arma::abs(r.voltage.row(t)) != 0.0) && !arma::any(arma::abs(r.S.row(t)) != 0.0) &&
           !arma::any(arma::abs(r.Sf.row(t)) != 0.0) && !arma::any(arma::abs(r.losses.row(t)) != 0.0) &&
           !arma::any(r.tap_module.row(t) != 0.0) && !arma::any(r.gen_q.row(t) != 0.0) && r.error_values(t) == 0.0 &&
           r.converged_values(t) == 0;
}

bool rowsEqual(const PowerFlowResults& a, const PowerFlowResults& b, arma::uword t) {
    return arma::all(a.voltage.row(t) == b.voltage.row(t)) && arma::all(a.S.row(t) == b.S.row(t)) &&
           arma::all(a.Sf.row(t) == b.Sf.row(t)) && arma::all(a.St.row(t) == b.St.row(t)) &&
           arma::all(a.losses.row(t) == b.losses.row(t)) && a.error_values(t) == b.error_values(t) &&
           a.converged_values(t) == b.converged_values(t);
}

PowerFlowOptions tightOptions() {
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    return options;
}

TEST(MultiIslandPf, ResultsAreBitIdenticalWhateverTheThreadCount) {
    const ProfileGrid g;
    const PowerFlowOptions options = tightOptions();
    const PowerFlowResults one = multi_island_pf(g.grid, options, 1);
    for (std::int32_t threads : {2, 4, 7, 0}) {
        const PowerFlowResults many = multi_island_pf(g.grid, options, threads);
        EXPECT_EQ(differingMatrices(one, many), "") << "n_threads " << threads;
    }
    EXPECT_EQ(arma::accu(one.converged_values), static_cast<int>(kSteps));
    EXPECT_GT(one.elapsed, 0.0);
}

// Each row against what the grid must give at that step, derived from the inputs and not from the engine:
// set-point magnitudes, the injections of the profiles at PQ and PV buses, and power balance.
TEST(MultiIslandPf, EveryRowMeetsItsStepsInjectionsAndBalance) {
    const ProfileGrid g;
    const PowerFlowResults r = multi_island_pf(g.grid, tightOptions(), 4);
    const double tol = 1e-6; // MW, MVAr: the residual 1e-10 p.u. on 100 MVA
    for (arma::uword t = 0; t < kSteps; ++t) {
        ASSERT_EQ(r.converged_values(t), 1) << "step " << t;
        EXPECT_NEAR(std::abs(r.voltage(t, 0)), kSlackV, 1e-12) << "step " << t;
        EXPECT_NEAR(std::arg(r.voltage(t, 0)), 0.0, 1e-12) << "step " << t;
        EXPECT_NEAR(std::abs(r.voltage(t, 2)), kPvV, 1e-12) << "step " << t;
        EXPECT_NEAR(r.S(t, 2).real(), kPvP - loadP(2, t), tol) << "step " << t;
        for (std::size_t bus : {1u, 3u, 4u}) {
            EXPECT_NEAR(r.S(t, bus).real(), -loadP(bus, t), tol) << "step " << t << ", bus " << bus;
            EXPECT_NEAR(r.S(t, bus).imag(), -0.3 * loadP(bus, t), tol) << "step " << t << ", bus " << bus;
        }
        // Without bus shunts everything injected is lost in the branches, and each loss is Sf + St.
        const std::complex<double> injected = arma::accu(r.S.row(t));
        const std::complex<double> lost = arma::accu(r.losses.row(t));
        EXPECT_NEAR(injected.real(), lost.real(), tol) << "step " << t;
        EXPECT_NEAR(injected.imag(), lost.imag(), tol) << "step " << t;
        for (arma::uword k = 0; k < r.Sf.n_cols; ++k) {
            EXPECT_NEAR(std::abs(r.Sf(t, k) + r.St(t, k) - r.losses(t, k)), 0.0, 1e-9) << "step " << t;
        }
        EXPECT_GT(lost.real(), 0.0) << "step " << t;
    }
    // The load curves move the solution: the rows are not copies of one another.
    EXPECT_GT(std::abs(r.voltage(6, 4) - r.voltage(18, 4)), 1e-3);
}

// The driver's row t equals a snapshot solve of a circuit compiled at t on its own.
TEST(MultiIslandPf, RowEqualsASeparateSnapshotSolve) {
    const ProfileGrid g;
    const PowerFlowOptions options = tightOptions();
    const PowerFlowResults r = multi_island_pf(g.grid, options, 4);
    for (std::uint64_t t : {0u, 7u, 23u}) {
        Logger logger;
        const NumericalCircuit nc =
            compile(g.grid, logger, t, options.use_stored_guess, options.control_remote_voltage,
                    options.apply_temperature_correction, options.branch_impedance_tolerance_mode,
                    options.control_taps_modules, options.control_taps_phase);
        const NumericPowerFlowResults s = snapshotPowerFlow(nc, options);
        EXPECT_TRUE(arma::all(r.voltage.row(t) == s.V.st())) << "step " << t;
        EXPECT_TRUE(arma::all(r.Sf.row(t) == s.Sf.st())) << "step " << t;
        EXPECT_TRUE(arma::all(r.St.row(t) == s.St.st())) << "step " << t;
        EXPECT_EQ(r.error_values(t), s.error) << "step " << t;
    }
}

// Every matrix's row t, and the step's error and flag, holding zero bits.
bool rowBitsZero(const PowerFlowResults& r, arma::uword t) {
    bool zero = r.error_values(t) == 0.0 && !std::signbit(r.error_values(t)) && r.converged_values(t) == 0;
    const auto check = [&](const auto& m) {
        using T = typename std::decay_t<decltype(m)>::elem_type;
        const T none{};
        for (arma::uword i = 0; i < m.n_cols; ++i) {
            zero = zero && std::memcmp(&m.rowPtr(t)[i], &none, sizeof(T)) == 0;
        }
    };
    check(r.voltage), check(r.S), check(r.Sf), check(r.St), check(r.If), check(r.It), check(r.tap_module);
    check(r.tap_angle), check(r.loading), check(r.losses), check(r.losses_hvdc), check(r.Pf_hvdc), check(r.Pt_hvdc);
    check(r.loading_hvdc), check(r.Pf_vsc), check(r.St_vsc), check(r.If_vsc), check(r.It_vsc), check(r.losses_vsc);
    check(r.loading_vsc), check(r.gen_q), check(r.battery_q), check(r.shunt_q);
    return zero;
}

// The rows of the chosen steps as in the study of every step, every other row zero in every matrix, to the bit.
void expectOnlyChosenRows(const PowerFlowResults& r, const PowerFlowResults& all,
                          const std::vector<std::uint64_t>& indices, const std::string& why) {
    for (arma::uword t = 0; t < kSteps; ++t) {
        if (std::find(indices.begin(), indices.end(), t) != indices.end()) {
            EXPECT_TRUE(rowsEqual(r, all, t)) << why << ": row " << t << " differs from the full run";
        } else {
            EXPECT_TRUE(rowBitsZero(r, t)) << why << ": row " << t << " of a step left out is not zero";
        }
    }
}

// Rows of the chosen steps equal those of the full run; the others stay zero in every matrix although a study's
// rows are not cleared before their steps write them: the cases run after a full study was dropped run in
// memory that held its rows (the next study of its size gets it back).
TEST(MultiIslandPf, ChosenTimeIndicesFillOnlyTheirRows) {
    const ProfileGrid g;
    const PowerFlowOptions options = tightOptions();
    const PowerFlowResults all = multi_island_pf(g.grid, options, 1);
    struct Case {
        std::vector<std::uint64_t> indices;
        std::int32_t threads;
        bool after_full_study;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{1, 3}, 1, false, "two steps on the calling thread"},
        {{1, 3}, 4, false, "two steps on two workers"},
        {{3, 1}, 4, false, "order of the list does not matter for the rows"},
        {{2, 2, 5, 2, 5}, 4, false, "repeated indices are solved again into the same row"},
        {{2, 2, 2, 2, 2, 2, 2, 2}, 8, false, "every worker on the same row"},
        {{23}, 4, false, "a single index runs on the calling thread"},
        {{0, 5, 6, 7, 23}, 1, true, "runs of steps left out, on the calling thread"},
        {{0, 5, 6, 7, 23}, 4, true, "runs of steps left out, on workers"},
        {{12}, 1, true, "one step of the middle"},
        {{3, 2, 1}, 2, true, "steps in reverse order on two workers"},
    };
    for (const Case& c : cases) {
        if (c.after_full_study) {
            (void)multi_island_pf(g.grid, options, c.threads); // every row written, then dropped
        }
        expectOnlyChosenRows(multi_island_pf(g.grid, options, c.threads, c.indices), all, c.indices, c.why);
    }
}

TEST(MultiIslandPf, EmptyIndexListSolvesNothing) {
    const ProfileGrid g;
    Logger logger;
    const PowerFlowResults r = multi_island_pf(g.grid, tightOptions(), 4, std::vector<std::uint64_t>{}, &logger);
    for (arma::uword t = 0; t < kSteps; ++t) {
        EXPECT_TRUE(rowIsZero(r, t)) << "row " << t;
    }
    EXPECT_GT(r.elapsed, 0.0);
    EXPECT_TRUE(logger.entries.empty());
}

// Index checks come before any work: the list also holds a step whose compilation would throw, and the error is
// the one about the index, with the index and the count in its text.
TEST(MultiIslandPf, IndexPastTheLastStepIsRefusedBeforeAnyWork) {
    ProfileGrid g;
    g.loads[2]->P.init_dense(std::vector<double>(12, 7.0)); // too short: compiling step 12 or later throws
    Logger logger;
    logger.add_info("before");
    for (std::int32_t threads : {1, 4}) {
        for (const std::vector<std::uint64_t>& indices :
             {std::vector<std::uint64_t>{0, 20, 24}, std::vector<std::uint64_t>{24},
              std::vector<std::uint64_t>{99, 1}}) {
            const std::uint64_t bad = indices.back() == 1 ? 99 : 24;
            try {
                multi_island_pf(g.grid, tightOptions(), threads, indices, &logger);
                ADD_FAILURE() << "no exception, n_threads " << threads;
            } catch (const std::out_of_range& e) {
                const std::string text = e.what();
                EXPECT_NE(text.find("time index " + std::to_string(bad)), std::string::npos) << text;
                EXPECT_NE(text.find("24 time steps"), std::string::npos) << text;
            }
        }
        EXPECT_EQ(logger.entries.size(), 1u) << "a step ran before the check, n_threads " << threads;
    }
}

// A profile shorter than the grid's steps makes compilation throw at the steps past its end; the exception
// reaches the caller with its type and text, with every worker joined.
TEST(MultiIslandPf, WorkerErrorReachesTheCallerWithItsType) {
    ProfileGrid g;
    std::vector<double> short_profile(12);
    for (std::size_t t = 0; t < short_profile.size(); ++t) {
        short_profile[t] = 10.0 + static_cast<double>(t);
    }
    g.loads[1]->P.init_dense(short_profile);
    for (std::int32_t threads : {4, 1}) {
        try {
            multi_island_pf(g.grid, tightOptions(), threads);
            ADD_FAILURE() << "no exception, n_threads " << threads;
        } catch (const std::out_of_range& e) {
            // The error names the device and property; the step is the first one past the end that a worker met.
            const std::string what = e.what();
            const std::string named = "Profile shorter than the time steps of the grid: ld2.P has 12 values, step ";
            EXPECT_EQ(what.substr(0, named.size()), named) << "n_threads " << threads;
        }
    }
    // The steps that the profile covers still solve.
    std::vector<std::uint64_t> covered(12);
    for (std::uint64_t t = 0; t < 12; ++t) {
        covered[t] = t;
    }
    const PowerFlowResults r = multi_island_pf(g.grid, tightOptions(), 4, covered);
    EXPECT_EQ(arma::accu(r.converged_values), 12);
}

// Every step logs into a logger of its own; the caller's logger receives them after its own entries, in the order
// of the time-index list whatever the threads. The conflicting regulator makes compile log an error whose value
// is that step's set point.
TEST(MultiIslandPf, CallersLoggerGetsTheStepsEntriesInTimeIndexOrder) {
    const ProfileGrid g(true);
    const std::vector<std::uint64_t> indices = {5, 1, 17, 3, 3, 22, 0, 9, 14, 2, 11};
    std::vector<std::string> expected;
    for (const std::uint64_t t : indices) {
        char text[64];
        std::snprintf(text, sizeof(text), "%g", conflictingVset(t));
        expected.push_back(text);
    }
    for (std::int32_t threads : {1, 4, 8}) {
        Logger logger;
        logger.add_warning("the caller's own entry");
        const PowerFlowResults r = multi_island_pf(g.grid, tightOptions(), threads, indices, &logger);
        ASSERT_FALSE(logger.entries.empty());
        EXPECT_EQ(logger.entries.front().msg, "the caller's own entry");
        std::vector<std::string> values;
        for (const LogEntry& e : logger.entries) {
            if (e.msg == "Different control voltage set points") {
                values.push_back(e.value);
            }
        }
        EXPECT_EQ(values, expected) << "n_threads " << threads;
        // What every step logs alike is said once, with the count of steps; every step adds the same number of
        // entries of its own (compile and solve), so the rest is a multiple.
        std::size_t study_wide = 0;
        for (const LogEntry& e : logger.entries) {
            study_wide += e.value == std::to_string(indices.size()) + " time steps" ? 1 : 0;
        }
        EXPECT_GE(study_wide, 1u) << "the formulation used, n_threads " << threads;
        EXPECT_EQ((logger.entries.size() - 1 - study_wide) % indices.size(), 0u) << "n_threads " << threads;
        EXPECT_EQ(arma::accu(r.converged_values), 10) << "ten distinct steps, n_threads " << threads;
    }
}

std::atomic<int> study_polls{0};
std::atomic<int> study_yes_at{0}; // the poll says yes from this call on

bool studyPoll() {
    return ++study_polls >= study_yes_at.load();
}

// A study whose host asks it to stop: on the calling thread the poll is asked before each step, after its compile,
// before the first factorisation of each solver attempt and at every solver iteration, so a yes at its first call
// stops the study before any step, at its second the first step before its solve, at its third before
// Newton-Raphson's first factorisation and at its fourth at the first iteration. The study raises StudyCancelled,
// and the thread's next study gives the same bits as if nothing had been stopped.
TEST(MultiIslandPf, CancelledStudyStopsAtTheNextStepOrIterationAndLeavesNoTrace) {
    const ProfileGrid g;
    const PowerFlowOptions options = tightOptions();
    const PowerFlowResults before = multi_island_pf(g.grid, options, 1);
    struct Case {
        int yes_at;
        std::vector<std::uint64_t> indices;
        const char* why;
    };
    const std::vector<Case> cases = {
        {1, {0, 1, 2}, "before the first step"},
        {2, {5}, "after the compile of a single step"},
        {3, {5}, "before the first factorisation of a single step"},
        {4, {5}, "at the first iteration of a single step"},
        {5, {5}, "at the second iteration of a single step"},
    };
    for (const auto& c : cases) {
        study_polls = 0;
        study_yes_at = c.yes_at;
        {
            Cancellation cancellation(&studyPoll);
            const CancellationScope scope(&cancellation, true);
            Logger logger;
            EXPECT_THROW(multi_island_pf(g.grid, options, 1, c.indices, &logger), StudyCancelled) << c.why;
        }
        EXPECT_EQ(study_polls.load(), c.yes_at) << c.why << ": asked until it said yes, not after";
        const PowerFlowResults after = multi_island_pf(g.grid, options, 1);
        EXPECT_EQ(differingMatrices(before, after), "") << c.why;
    }
}

// Each solver asks the poll before its first factorisation (HELM, which has no iterations, before each of its two and
// at each order of its series): a yes at the first poll after the compile stops a single step there, before a solve
// of any length, and the thread's next study gives the same bits.
TEST(MultiIslandPf, EverySolverStopsBeforeItsFirstFactorisation) {
    const ProfileGrid g;
    for (const SolverType solver : {SolverType::NR, SolverType::PowellDogLeg, SolverType::LM, SolverType::HELM}) {
        PowerFlowOptions options = tightOptions();
        options.solver_type = solver;
        options.retry_with_other_methods = false;
        const PowerFlowResults before = multi_island_pf(g.grid, options, 1, std::vector<std::uint64_t>{5});
        study_polls = 0;
        study_yes_at = 3; // before the step, after its compile, then the solver's
        {
            Cancellation cancellation(&studyPoll);
            const CancellationScope scope(&cancellation, true);
            Logger logger;
            EXPECT_THROW(multi_island_pf(g.grid, options, 1, std::vector<std::uint64_t>{5}, &logger), StudyCancelled)
                << solverTypeToString(solver);
        }
        EXPECT_EQ(study_polls.load(), 3) << solverTypeToString(solver);
        const PowerFlowResults after = multi_island_pf(g.grid, options, 1, std::vector<std::uint64_t>{5});
        EXPECT_EQ(differingMatrices(before, after), "") << solverTypeToString(solver);
    }
}

// On worker threads the calling thread asks the poll while it waits; the workers stop at their next step.
TEST(MultiIslandPf, CancelledStudyOnThreadsStopsSoon) {
    const ProfileGrid g;
    // Many repeats of the grid's steps: seconds of work that a yes at the first poll cuts short.
    std::vector<std::uint64_t> indices;
    for (int r = 0; r < 4000; ++r) {
        for (std::uint64_t t = 0; t < kSteps; ++t) {
            indices.push_back(t);
        }
    }
    study_polls = 0;
    study_yes_at = 1;
    Cancellation cancellation(&studyPoll);
    const CancellationScope scope(&cancellation, true);
    Logger logger;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(multi_island_pf(g.grid, tightOptions(), 4, indices, &logger), StudyCancelled);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(study_polls.load(), 1);
    // The steps that ran hand over their entries (one a step, the formulation used; not folded, as the steps that
    // did not run hold none): the workers stopped within the first tenth of the study, at the first poll of the
    // calling thread's wait. On a slow machine (a sanitizer build) that poll can come before any step has ended,
    // so none is also a right count. The bound on the time holds on a machine ten times slower than a quiet one.
    EXPECT_LT(logger.entries.size(), indices.size() / 10);
    for (const LogEntry& e : logger.entries) {
        EXPECT_EQ(e.msg, "Using limited features power flow");
    }
    EXPECT_LT(seconds, 5.0);
}

TEST(MultiIslandPf, ResultsAreSizedFromTheGrid) {
    ProfileGrid g;
    auto sh = Shunt::makeDefault(kSteps, "sh");
    sh->bus = g.b[3];
    g.grid.shunts.push_back(sh);
    auto cs = ControllableShunt::makeDefault(kSteps, "cs");
    cs->bus = g.b[4];
    g.grid.controllable_shunts.push_back(cs);
    auto sw = Switch::makeDefault(kSteps, "sw");
    sw->bus_from = g.b[3];
    sw->bus_to = g.b[4];
    g.grid.switches.push_back(sw);
    auto bt = Battery::makeDefault(kSteps, "bt");
    bt->bus = g.b[1];
    g.grid.batteries.push_back(bt);
    ClusteringResults clustering;
    clustering.time_indices = Int64Vector{4, 8};
    const PowerFlowResults r =
        multi_island_pf(g.grid, tightOptions(), 2, std::vector<std::uint64_t>{4, 8}, nullptr, clustering);
    EXPECT_EQ(r.voltage.n_rows, kSteps);
    EXPECT_EQ(r.voltage.n_cols, 5u);
    EXPECT_EQ(r.Sf.n_cols, 7u);
    EXPECT_EQ(r.gen_q.n_cols, 2u);
    EXPECT_EQ(r.battery_q.n_cols, 1u);
    EXPECT_EQ(r.shunt_q.n_cols, 2u);
    EXPECT_EQ(r.time_array.size(), kSteps);
    ASSERT_TRUE(r.clustering_results.has_value());
    EXPECT_EQ(r.clustering_results->time_indices.n_elem, 2u);
    EXPECT_EQ(r.converged_values(4), 1);
    EXPECT_EQ(r.converged_values(8), 1);
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

// Devices whose bus did not resolve (an archive reference to nothing): an HVDC link and a converter with no bus
// at all, a generator of a bus outside the grid, a shunt without bus. They are left out with a Warning each, and
// the grid solves as if they were not there.
//
//   b0 (slack 1.0) --- b1 (load 30 + j10) --- b2 (load 20 + j5)
TEST(MultiIslandPf, DevicesWithoutABusAreLeftOutWithAWarningEach) {
    test::IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.02);
    g.addLine(1, 2, 0.02, 0.15, 0.01);
    g.addLoad(1, 30.0, 10.0);
    g.addLoad(2, 20.0, 5.0);
    auto link = HvdcLine::makeDefault(1, "H");
    link->active.fill(true);
    link->Pset.fill(50.0);
    g.grid.hvdc_lines.push_back(link);
    auto vsc = Vsc::makeDefault(1, "C");
    g.grid.vscs.push_back(vsc);
    auto stray = Generator::makeDefault(1, "G far");
    stray->bus = Bus::makeDefault(1, "not in the grid");
    stray->P.fill(80.0);
    g.grid.generators.push_back(stray);
    auto shunt = Shunt::makeDefault(1, "SH");
    shunt->B.fill(30.0);
    g.grid.shunts.push_back(shunt);

    PowerFlowOptions options;
    options.tolerance = 1e-10;
    options.retry_with_other_methods = false;
    Logger logger;
    const PowerFlowResults r = multi_island_pf(g.grid, options, 1, std::nullopt, &logger);
    ASSERT_EQ(r.converged_values(0), 1);
    // Kirchhoff at the load buses from a dense Ybus of the two lines alone.
    const ComplexVector V = r.voltage.row(0).st();
    const arma::cx_vec S = g.busPower(V);
    for (arma::uword b = 1; b < 3; ++b) {
        EXPECT_NEAR(std::abs(S(b) - g.S_mw[b]), 0.0, 1e-6) << "bus " << b;
    }
    EXPECT_EQ(arma::abs(r.Pf_hvdc.row(0)).max(), 0.0);

    std::vector<std::string> named;
    for (const LogEntry& e : logger.entries) {
        const bool no_bus = e.msg == "Device without a bus left out";
        if (no_bus || e.msg == "Device on a bus not in the grid left out") {
            EXPECT_EQ(e.severity, LogSeverity::Warning);
            named.push_back(e.device + (no_bus ? ": no bus" : ": on " + e.value));
        }
    }
    std::sort(named.begin(), named.end());
    // The generator has a bus, which the grid does not hold.
    EXPECT_EQ(named, (std::vector<std::string>{"C: no bus", "G far: on not in the grid", "H: no bus", "SH: no bus"}));
}

// A grid whose branches lost their buses (an archive read without its buses): every step solves with nothing to
// solve and a Warning per branch, instead of a write through the rows' end buses into a bus array that is empty.
TEST(MultiIslandPf, BranchesOfAGridWithoutBusesAreLeftOut) {
    MultiCircuit grid(2, "no buses", 100.0, 50.0, "");
    auto line = Line::makeDefault(2, "L");
    line->active.fill(true);
    grid.lines.push_back(line);
    auto sw = Switch::makeDefault(2, "S");
    sw->active.fill(true);
    grid.switches.push_back(sw);
    PowerFlowOptions options;
    Logger logger;
    const PowerFlowResults r = multi_island_pf(grid, options, 1, std::nullopt, &logger);
    EXPECT_EQ(r.voltage.n_cols, 0u);
    EXPECT_EQ(r.Sf.n_cols, 2u);
    std::vector<std::string> left_out;
    for (const LogEntry& e : logger.entries) {
        if (e.msg == "Device without a bus left out") {
            left_out.push_back(e.device + ": " + e.value);
        }
    }
    // The same at both steps: said once each, with the count.
    EXPECT_EQ(left_out, (std::vector<std::string>{"L: 2 time steps", "S: 2 time steps"}));
}

// Lone buses are answered in place unless a link in service loops on them. Rows out of service may hold any end
// (a circuit set up by hand or from Python): none of them is a bus to mark, whatever the number of buses.
TEST(MultiIslandPf, LoneBusSearchReadsOnlyLinksInServiceOnTheCircuitsBuses) {
    struct Case {
        const char* why;
        arma::uword nbus;
        arma::sword f, t;
    };
    const Case cases[] = {
        {"no buses, a row looping on bus 0", 0, 0, 0}, {"no buses, a row past the buses", 0, 7, 7},
        {"one bus, a row looping on it", 1, 0, 0},     {"one bus, a row past the buses", 1, 3, 3},
        {"one bus, a row without ends", 1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        NumericalCircuit nc(c.nbus, 1, 1, 1, 0, 0, 0, 0, 100.0, 0);
        for (BranchParentData* d :
             {static_cast<BranchParentData*>(&nc.passive_branch_data), static_cast<BranchParentData*>(&nc.hvdc_data),
              static_cast<BranchParentData*>(&nc.vsc_data)}) {
            d->active(0) = 0;
            d->F(0) = c.f;
            d->T(0) = c.t;
        }
        if (c.nbus == 1) {
            nc.bus_data.setBusTypeAt(0, static_cast<int>(BusMode::Slack));
            nc.bus_data.Vbus(0) = {1.03, 0.0};
        }
        for (const bool generalized : {false, true}) {
            PowerFlowOptions options;
            Logger logger;
            const NumericPowerFlowResults r =
                generalized ? solveIslandsGeneralized(nc, options, std::nullopt, std::nullopt, &logger)
                            : solveIslandsBasic(nc, options, std::nullopt, std::nullopt, &logger);
            ASSERT_EQ(r.V.n_elem, c.nbus);
            if (c.nbus == 1) {
                // The slack alone keeps its voltage, answered without an island solve.
                EXPECT_EQ(r.V(0), std::complex<double>(1.03, 0.0)) << "generalized " << generalized;
                EXPECT_TRUE(r.converged) << "generalized " << generalized;
            }
        }
    }
}

// The profile grid with a second island: b5 slack (G5 at 1.0) ---- b6 load (10 MW). Line 3-4 is out of service at
// steps 10 and 11, which changes the first island's pattern at those steps only.
struct TwoIslandGrid : ProfileGrid {
    TwoIslandGrid() {
        for (int i = 5; i < 7; ++i) {
            auto bus = Bus::makeDefault(kSteps, "b" + std::to_string(i));
            bus->is_slack = i == 5;
            grid.buses.push_back(bus);
            b.push_back(bus);
        }
        addGenerator("G5", 5, 0.0, 1.0);
        auto line = Line::makeDefault(kSteps, "l56");
        line->bus_from = b[5];
        line->bus_to = b[6];
        line->R = 0.01;
        line->X = 0.05;
        grid.lines.push_back(line);
        auto load = Load::makeDefault(kSteps, "ld6");
        load->bus = b[6];
        load->P.fill(10.0);
        load->Q.fill(2.0);
        grid.loads.push_back(load);
        for (std::uint64_t t = 10; t < 12; ++t) {
            grid.lines[5]->active.set(t, false);
        }
    }
};

TEST(MultiIslandPf, LuAnalysisRunsOncePerIslandPatternOnEachThread) {
    const TwoIslandGrid g;
    PowerFlowOptions options = tightOptions();
    options.retry_with_other_methods = false;
    struct Case {
        std::string why;
        std::int32_t threads;
        std::uint64_t analyses;   // in the whole study
        std::uint64_t at_step_12; // after the outage
    };
    // One thread: the two islands at step 0, the first island without line 3-4 at step 10; step 12 finds the
    // first pattern still kept. On four threads each analyses the patterns of the steps it ran, once each.
    const std::vector<Case> cases = {{"one thread", 1, 3, 0}, {"four threads", 4, 0, 0}};
    for (const auto& c : cases) {
        PfStepTimes times;
        PowerFlowResults r(0, 0, 0, 0, 0, 0, 0, TimeArray{0});
        // On a thread of its own, whose workspace has met no pattern yet.
        std::thread caller([&] {
            r = multiIslandPfTimed(g.grid, options, c.threads, std::nullopt, nullptr, std::nullopt, false, times);
        });
        caller.join();
        EXPECT_EQ(arma::accu(r.converged_values), static_cast<int>(kSteps)) << c.why;
        std::uint64_t total = 0;
        for (const std::uint64_t a : times.analyses) {
            total += a;
        }
        if (c.threads == 1) {
            EXPECT_EQ(total, c.analyses) << c.why;
            EXPECT_EQ(times.analyses[0], 2u) << c.why << ": both islands at the first step";
            EXPECT_EQ(times.analyses[10], 1u) << c.why << ": the outage's pattern";
            EXPECT_EQ(times.analyses[12], c.at_step_12) << c.why;
        } else {
            // Which steps a thread runs depends on timing: its patterns are those of the islands of its steps
            // (0: the first island whole, 1: without line 3-4, 2: the second island).
            std::map<std::uint32_t, std::set<int>> met;
            std::map<std::uint32_t, std::uint64_t> analysed;
            for (std::uint64_t t = 0; t < kSteps; ++t) {
                const bool outage = t == 10 || t == 11;
                met[times.worker[t]].insert({outage ? 1 : 0, 2});
                analysed[times.worker[t]] += times.analyses[t];
                EXPECT_LE(times.analyses[t], 2u) << c.why << ", step " << t;
            }
            EXPECT_LE(met.size(), 4u) << c.why;
            for (const auto& [worker, patterns] : met) {
                EXPECT_EQ(analysed[worker], patterns.size()) << c.why << ", worker " << worker;
            }
        }
        for (std::uint64_t t = 0; t < kSteps; ++t) {
            EXPECT_GT(times.iterations[t], 0u) << c.why << ", step " << t;
        }
    }
}

// The profile grid with a transformer b4-b2 beside line 2-4 whose tap is at 0.95 at steps 5 to 7 and 1 otherwise:
// one island, whose network model differs at those steps only.
struct TappedGrid : ProfileGrid {
    TappedGrid() {
        auto tr = Transformer2W::makeDefault(kSteps, "T42");
        tr->bus_from = b[4];
        tr->bus_to = b[2];
        tr->active.fill(true);
        tr->R = 0.004;
        tr->X = 0.06;
        tr->regulation_bus = nullptr;
        tr->tap_module_control_mode.fill(TapModuleControl::fixed);
        std::vector<double> tap(kSteps, 1.0);
        for (std::uint64_t t = 5; t < 8; ++t) {
            tap[t] = 0.95;
        }
        tr->tap_module.init_dense(tap);
        grid.transformers.push_back(tr);
    }
};

// A study run on a thread of its own, with what the process built meanwhile.
PowerFlowResults studyCounting(const MultiCircuit& grid, std::int32_t threads, SolverWorkspace::BuiltInProcess& built) {
    PowerFlowResults r(0, 0, 0, 0, 0, 0, 0, TimeArray{0});
    std::thread([&] {
        const SolverWorkspace::BuiltInProcess before = SolverWorkspace::builtInProcess();
        r = multi_island_pf(grid, tightOptions(), threads);
        const SolverWorkspace::BuiltInProcess after = SolverWorkspace::builtInProcess();
        built.networks = after.networks - before.networks;
        built.shared_rows = after.shared_rows - before.shared_rows;
        built.newton_patterns = after.newton_patterns - before.newton_patterns;
    }).join();
    return r;
}

// The workers of a study on several threads build each network model and Newton pattern once between them, not
// once each, and their rows are the one-thread study's to the bit. Where the network changes at some steps, those
// steps get their own model: each row is that of a snapshot solve of its step compiled on its own.
TEST(MultiIslandPf, WorkersOfAStudyBuildEachNetworkModelOnceBetweenThem) {
    const ProfileGrid profile;
    const TwoIslandGrid islands;
    const TappedGrid tapped;
    struct Case {
        const char* why;
        const MultiCircuit& grid;
        std::uint64_t models; // distinct network models (and Newton patterns) over the steps
        std::vector<std::uint64_t> changed;
    };
    const std::vector<Case> cases = {
        {"loads moving", profile.grid, 1, {}},
        {"line 3-4 out at steps 10, 11 (and a second island)", islands.grid, 3, {10, 11}},
        {"a tap at 0.95 at steps 5 to 7", tapped.grid, 2, {5, 6, 7}},
    };
    const PowerFlowOptions options = tightOptions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SolverWorkspace::BuiltInProcess built_one;
        SolverWorkspace::BuiltInProcess built_four;
        const PowerFlowResults one = studyCounting(c.grid, 1, built_one);
        const PowerFlowResults four = studyCounting(c.grid, 4, built_four);
        EXPECT_EQ(built_one.networks, c.models);
        EXPECT_EQ(built_one.newton_patterns, c.models);
        EXPECT_EQ(built_one.shared_rows, 0u) << "a study on one thread shares nothing";
        EXPECT_EQ(built_four.networks, c.models);
        EXPECT_EQ(built_four.newton_patterns, c.models);
        if (c.models == 1) {
            // Every worker holds the one copy from its first step to its last.
            EXPECT_EQ(built_four.shared_rows, 1u);
        }
        EXPECT_EQ(differingMatrices(one, four), "");
        EXPECT_EQ(arma::accu(four.converged_values), static_cast<int>(kSteps));
        std::vector<std::uint64_t> checked = c.changed;
        checked.push_back(0);
        checked.push_back(kSteps - 1);
        for (const std::uint64_t t : checked) {
            Logger logger;
            const NumericalCircuit nc = compile(c.grid, logger, t);
            NumericPowerFlowResults s(0, 0, 0, 0);
            std::thread([&] { s = snapshotPowerFlow(nc, options); }).join();
            EXPECT_TRUE(arma::all(four.voltage.row(t) == s.V.st())) << "step " << t;
            EXPECT_TRUE(arma::all(four.Sf.row(t) == s.Sf.st())) << "step " << t;
            EXPECT_TRUE(arma::all(four.St.row(t) == s.St.st())) << "step " << t;
        }
    }
    // The changed steps differ from their neighbours where the network does: line 3-4 carries nothing while out.
    const PowerFlowResults r = multi_island_pf(islands.grid, options, 4);
    for (std::uint64_t t = 0; t < kSteps; ++t) {
        EXPECT_EQ(r.Sf(t, 5) == 0.0, t == 10 || t == 11) << "step " << t;
    }
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

constexpr std::uint64_t kSwitchedSteps = 8;

//   b0 (slack, 1 pu) ==== La, Lb (each z = 0.02 + j0.1 pu) ==== b1 (load L1, generator G1 at pf 1) ==S== b2 (load L2)
// Line Lb is out at steps 2 and 3, G1 (30 MW) at 3 and 4, the switch S at 6; L1 takes 50 + j20 MW except at step
// 5 (90 MW); L2 takes 10 + j5. With the switch closed b2 merges into b1, with it open b2 is a lone bus.
struct SwitchedPair {
    MultiCircuit grid{kSwitchedSteps, "switched pair", 100.0, 50.0, ""};
    std::vector<std::shared_ptr<Bus>> b;
    static constexpr double r = 0.02;
    static constexpr double x = 0.1;

    SwitchedPair() {
        for (int i = 0; i < 3; ++i) {
            auto bus = Bus::makeDefault(kSwitchedSteps, "b" + std::to_string(i));
            bus->is_slack = i == 0;
            bus->active.fill(true);
            grid.buses.push_back(bus);
            b.push_back(bus);
        }
        for (const char* name : {"La", "Lb"}) {
            auto line = Line::makeDefault(kSwitchedSteps, name);
            line->bus_from = b[0];
            line->bus_to = b[1];
            line->active.fill(true);
            line->R = r;
            line->X = x;
            line->B = 0.0;
            grid.lines.push_back(line);
        }
        grid.lines[1]->active.set(2, false);
        grid.lines[1]->active.set(3, false);
        auto sw = Switch::makeDefault(kSwitchedSteps, "S");
        sw->bus_from = b[1];
        sw->bus_to = b[2];
        sw->active.fill(true);
        sw->active.set(6, false);
        grid.switches.push_back(sw);

        auto g = Generator::makeDefault(kSwitchedSteps, "G1");
        g->bus = b[1];
        g->active.fill(true);
        g->active.set(3, false);
        g->active.set(4, false);
        g->is_controlled = false;
        g->P.fill(30.0);
        g->Pf.fill(1.0);
        grid.generators.push_back(g);
        const auto addLoad = [&](const char* name, int bus, double P, double Q) {
            auto load = Load::makeDefault(kSwitchedSteps, name);
            load->bus = b[bus];
            load->active.fill(true);
            load->P.fill(P);
            load->Q.fill(Q);
            grid.loads.push_back(load);
            return load;
        };
        addLoad("L1", 1, 50.0, 20.0)->P.set(5, 90.0);
        addLoad("L2", 2, 10.0, 5.0);
    }

    // What b1 draws from the lines at step t (p.u.) and the series impedance of the lines in service.
    static std::complex<double> drawn(std::uint64_t t) {
        const double load = t == 5 ? 90.0 : 50.0;
        const double gen = (t == 3 || t == 4) ? 0.0 : 30.0;
        const bool merged = t != 6;
        return std::complex<double>(load - gen + (merged ? 10.0 : 0.0), 20.0 + (merged ? 5.0 : 0.0)) / 100.0;
    }
    static std::complex<double> impedance(std::uint64_t t) {
        const std::complex<double> z(r, x);
        return (t == 2 || t == 3) ? z : z / 2.0;
    }
};

// The voltage at the end of a series impedance z fed at 1 pu and drawing S: from 1 = V + z conj(S / V),
// |V|^2 = a solves a^2 - (1 - 2 Re(conj(z) S)) a + |z S|^2 = 0 (the high root) and V = a + conj(z) S.
std::complex<double> closedFormVoltage(std::complex<double> z, std::complex<double> S) {
    const double c = 1.0 - 2.0 * (z.real() * S.real() + z.imag() * S.imag());
    const double a = 0.5 * (c + std::sqrt(c * c - 4.0 * std::norm(z) * std::norm(S)));
    return a + std::conj(z) * S;
}

// A study whose outages, unit and switch states change from step to step: every row is the one a fresh compile of
// its step gives, and the closed form of its step, on one thread and on four (a worker's plan meets the changes in
// any order its steps come in).
TEST(MultiIslandPfPlan, SwitchedStepsEqualAFreshCompileAndTheirClosedForm) {
    const SwitchedPair g;
    const PowerFlowOptions options = tightOptions();
    for (const std::int32_t threads : {1, 4}) {
        const PowerFlowResults r = multi_island_pf(g.grid, options, threads);
        for (std::uint64_t t = 0; t < kSwitchedSteps; ++t) {
            Logger logger;
            const NumericalCircuit nc = compile(g.grid, logger, t);
            const NumericPowerFlowResults s = snapshotPowerFlow(nc, options);
            EXPECT_TRUE(arma::all(r.voltage.row(t) == s.V.st())) << threads << " threads, step " << t;
            EXPECT_TRUE(arma::all(r.S.row(t) == s.S.st())) << threads << " threads, step " << t;
            EXPECT_TRUE(arma::all(r.Sf.row(t) == s.Sf.st())) << threads << " threads, step " << t;
            EXPECT_TRUE(arma::all(r.losses.row(t) == s.losses.st())) << threads << " threads, step " << t;
            EXPECT_EQ(r.error_values(t), s.error) << threads << " threads, step " << t;

            const std::complex<double> S = SwitchedPair::drawn(t);
            const std::complex<double> V = closedFormVoltage(SwitchedPair::impedance(t), S);
            EXPECT_NEAR(std::abs(r.voltage(t, 1) - V), 0.0, 1e-9) << threads << " threads, step " << t;
            // The slack gives what b1 draws plus the losses: 1 * conj(I) = S / V.
            EXPECT_NEAR(std::abs(r.S(t, 0) / 100.0 - S / V), 0.0, 1e-9) << threads << " threads, step " << t;
            if (t != 6) {
                EXPECT_EQ(r.voltage(t, 2), r.voltage(t, 1)) << "merged into b1 at step " << t;
            }
            EXPECT_EQ(r.Sf(t, 1) == 0.0, t == 2 || t == 3) << "line Lb carries power only in service, step " << t;
        }
    }
}

// The load's change at step 5 shows there only: the steps in the base state before and after it give the same
// row, bit for bit, whichever worker ran them.
TEST(MultiIslandPfPlan, ProfileChangeShowsInItsStepOnly) {
    const SwitchedPair g;
    for (const std::int32_t threads : {1, 4}) {
        const PowerFlowResults r = multi_island_pf(g.grid, tightOptions(), threads);
        for (const std::uint64_t t : {1u, 7u}) {
            EXPECT_TRUE(arma::all(r.voltage.row(t) == r.voltage.row(0))) << threads << " threads, step " << t;
            EXPECT_TRUE(arma::all(r.S.row(t) == r.S.row(0))) << threads << " threads, step " << t;
        }
        // Step 5 differs from the base state by L1's 40 MW more alone.
        EXPECT_NEAR(r.S(5, 1).real() - r.S(0, 1).real(), -40.0, 1e-6) << threads << " threads";
        EXPECT_NEAR(r.S(5, 1).imag() - r.S(0, 1).imag(), 0.0, 1e-6) << threads << " threads";
        EXPECT_GT(std::abs(r.voltage(5, 1) - r.voltage(0, 1)), 1e-3) << threads << " threads";
    }
}

// The study's rows with a plan per worker against the same study compiled afresh at every step, bit for bit, on
// the profile grid (loads moving at every step) and the two-island grid with its outage.
TEST(MultiIslandPfPlan, RowsAreBitIdenticalToFreshCompilesOnOneAndFourThreads) {
    const ProfileGrid profile;
    const SwitchedPair pair;
    const MultiCircuit* grids[] = {&profile.grid, &pair.grid};
    const PowerFlowOptions options = tightOptions();
    for (const MultiCircuit* grid : grids) {
        PowerFlowResults fresh(0, 0, 0, 0, 0, 0, 0, TimeArray{0});
        {
            // One step at a time: a study of a single step compiles it without a plan.
            fresh = multi_island_pf(*grid, options, 1, std::vector<std::uint64_t>{0});
            for (std::uint64_t t = 1; t < grid->time_array.size(); ++t) {
                const PowerFlowResults one = multi_island_pf(*grid, options, 1, std::vector<std::uint64_t>{t});
                fresh.voltage.setRow(t, one.voltage.row(t));
                fresh.S.setRow(t, one.S.row(t));
                fresh.Sf.setRow(t, one.Sf.row(t));
                fresh.St.setRow(t, one.St.row(t));
                fresh.losses.setRow(t, one.losses.row(t));
                fresh.error_values(t) = one.error_values(t);
                fresh.converged_values(t) = one.converged_values(t);
            }
        }
        for (const std::int32_t threads : {1, 4}) {
            const PowerFlowResults r = multi_island_pf(*grid, options, threads);
            for (arma::uword t = 0; t < grid->time_array.size(); ++t) {
                EXPECT_TRUE(rowsEqual(r, fresh, t)) << grid->name << ", " << threads << " threads, step " << t;
            }
        }
    }
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

// The PV unit's set point of each step for the warm-start tests: it moves, so a start taken from the step before
// holds a magnitude that is no longer the set point.
double movingPvV(std::uint64_t t) {
    return 1.0 + 0.002 * static_cast<double>(t % 7);
}

PowerFlowOptions warmOptions(bool warm) {
    PowerFlowOptions options = tightOptions();
    options.initialize_with_existing_solution = warm;
    return options;
}

std::uint64_t totalIterations(const PfStepTimes& times) {
    std::uint64_t n = 0;
    for (const std::uint64_t i : times.iterations) {
        n += i;
    }
    return n;
}

// Started from the step before, every step reaches the answer of a start from the set points within the tolerance,
// with the same converged flags, holding this step's set points (the slack voltage, the PV magnitude). Step 15
// repeats step 14: from step 14's solution it needs no iteration. The first step of each worker's run starts from
// the set points: its row has the bits of the cold one. On several threads a worker that runs out of steps takes
// over the back of another's, where a new run starts: which steps start runs then depends on timing, but the first
// step of each worker's first stretch always does.
TEST(MultiIslandPfWarmStart, AgreesWithTheColdStartWithinTheTolerance) {
    ProfileGrid g;
    for (std::uint64_t t = 0; t < kSteps; ++t) {
        g.grid.generators[1]->Vset.set(t, movingPvV(t == 15 ? 14 : t));
    }
    for (const auto& load : g.loads) {
        load->P.set(15, load->P.get(14));
        load->Q.set(15, load->Q.get(14));
    }
    const std::vector<std::int32_t> thread_counts = {1, 4, 24};
    PfStepTimes cold_times;
    const PowerFlowResults cold =
        multiIslandPfTimed(g.grid, warmOptions(false), 1, std::nullopt, nullptr, std::nullopt, false, cold_times);
    ASSERT_EQ(arma::accu(cold.converged_values), static_cast<int>(kSteps));
    for (const std::int32_t threads : thread_counts) {
        PfStepTimes times;
        const PowerFlowResults warm =
            multiIslandPfTimed(g.grid, warmOptions(true), threads, std::nullopt, nullptr, std::nullopt, false, times);
        const std::string why = std::to_string(threads) + " threads";
        for (arma::uword t = 0; t < kSteps; ++t) {
            ASSERT_EQ(warm.converged_values(t), cold.converged_values(t)) << why << ", step " << t;
            EXPECT_LT(warm.error_values(t), 1e-10) << why << ", step " << t;
            for (arma::uword b = 0; b < 5; ++b) {
                // A mismatch below 1e-10 p.u. leaves the voltages within a few times that of the exact solution.
                EXPECT_LT(std::abs(warm.voltage(t, b) - cold.voltage(t, b)), 1e-9) << why << ", step " << t;
                EXPECT_LT(std::abs(warm.S(t, b) - cold.S(t, b)), 1e-6) << why << ", step " << t; // MVA
            }
            EXPECT_EQ(warm.voltage(t, 0), std::complex<double>(kSlackV, 0.0)) << why << ", step " << t;
            EXPECT_NEAR(std::abs(warm.voltage(t, 2)), movingPvV(t == 15 ? 14 : t), 1e-12) << why << ", step " << t;
        }
        // Which worker takes which step is the scheduler's choice (a late thread may find its stretch taken), but a
        // step whose predecessor ran on another worker cannot continue from it: it starts from the set points.
        ASSERT_EQ(times.worker.size(), kSteps);
        for (arma::uword t = 0; t < kSteps; ++t) {
            if (t == 0 || times.worker[t] != times.worker[t - 1]) {
                EXPECT_TRUE(rowsEqual(warm, cold, t)) << why << ": step " << t << " starts a run";
            }
        }
        EXPECT_GT(cold_times.iterations[15], 0u);
        if (threads == 1) {
            EXPECT_EQ(times.iterations[15], 0u) << why << ": step 15 starts at step 14's solution";
        } else {
            EXPECT_TRUE(times.iterations[15] == 0 || rowsEqual(warm, cold, 15))
                << why << ": step 15 neither starts at step 14's solution nor starts a run";
        }
        // The other steps take as many iterations from the step before as from the set points at this tolerance:
        // step 15 is the saving.
        if (times.iterations[15] == 0) {
            EXPECT_LT(totalIterations(times), totalIterations(cold_times)) << why;
        } else {
            EXPECT_LE(totalIterations(times), totalIterations(cold_times)) << why;
        }
    }
}

// A warm step may take a step with the factors of its last Newton step when that step leaves it near the solution.
// Across steps where the PV unit reaches its reactive limit and leaves it again (its bus switching to PQ and back,
// a control change mid-solve that those factors do not fit), each step still meets the tolerance and agrees with
// the cold start; and the warm study factorises fewer Jacobians than it runs iterations.
TEST(MultiIslandPfWarmStart, ChordStepsAcrossReactiveLimitsAgreeWithTheColdStart) {
    ProfileGrid g;
    const auto limited = [](std::uint64_t t) { return t >= 8 && t < 15; };
    for (std::uint64_t t = 0; t < kSteps; ++t) {
        g.grid.generators[1]->qmax_set.set(t, limited(t) ? 2.0 : 500.0); // MVAr
        g.grid.generators[1]->qmin_set.set(t, limited(t) ? -2.0 : -500.0);
    }
    PowerFlowOptions options = warmOptions(false);
    options.control_Q = true;
    PfStepTimes cold_times;
    const PowerFlowResults cold =
        multiIslandPfTimed(g.grid, options, 1, std::nullopt, nullptr, std::nullopt, false, cold_times);
    options.initialize_with_existing_solution = true;
    for (const std::int32_t threads : {1, 3}) {
        PfStepTimes times;
        const PowerFlowResults warm =
            multiIslandPfTimed(g.grid, options, threads, std::nullopt, nullptr, std::nullopt, false, times);
        const std::string why = std::to_string(threads) + " threads";
        std::uint64_t iterations = 0;
        std::uint64_t factorisations = 0;
        for (arma::uword t = 0; t < kSteps; ++t) {
            ASSERT_EQ(cold.converged_values(t), 1) << "step " << t;
            if (limited(t)) {
                ASSERT_GT(std::abs(std::abs(cold.voltage(t, 2)) - kPvV), 1e-3)
                    << "step " << t << ": the unit at a limit";
            } else {
                ASSERT_NEAR(std::abs(cold.voltage(t, 2)), kPvV, 1e-12) << "step " << t;
            }
            ASSERT_EQ(warm.converged_values(t), 1) << why << ", step " << t;
            EXPECT_LT(warm.error_values(t), 1e-10) << why << ", step " << t;
            for (arma::uword b = 0; b < 5; ++b) {
                EXPECT_LT(std::abs(warm.voltage(t, b) - cold.voltage(t, b)), 1e-9) << why << ", step " << t;
            }
            iterations += times.iterations[t];
            factorisations += times.factorisations[t];
            EXPECT_LE(times.factorisations[t], times.iterations[t]) << why << ", step " << t;
        }
        EXPECT_LT(factorisations, iterations) << why;
        EXPECT_LT(iterations, totalIterations(cold_times)) << why;
    }
}

// A bus starts from the earlier solution only where its magnitude there is positive and finite; a slack bus keeps
// its own start, a PV bus its own magnitude with the earlier angle.
TEST(MultiIslandPfWarmStart, StartTakesTheEarlierVoltageWhereItsMagnitudeIsUsable) {
    const ProfileGrid g;
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        std::complex<double> was; // at the PQ bus 1
        bool taken;
    };
    const std::vector<Row> rows = {
        {{0.98, -0.05}, true},   {{0.0, 0.0}, false},      {{-0.0, 0.0}, false},        {{nan, 0.1}, false},
        {{0.9, inf}, false},     {{1e200, -1e200}, true},  {{1.5e308, 1.5e308}, false}, // |v| overflows
        {{4.9e-324, 0.0}, true}, {{0.0, -4.9e-324}, true},
    };
    for (const Row& row : rows) {
        ComplexVector earlier(nc.bus_data.nbus);
        earlier.fill(std::complex<double>(0.97, 0.08));
        earlier(1) = row.was;
        ComplexVector V0;
        ASSERT_TRUE(warmStartVoltages(nc, earlier, V0));
        const std::complex<double> expected = row.taken ? row.was : nc.bus_data.Vbus(1);
        EXPECT_TRUE(sameBits(V0(1), expected)) << row.was;
        EXPECT_TRUE(sameBits(V0(0), nc.bus_data.Vbus(0))) << "the slack";
        EXPECT_TRUE(sameBits(V0(2), std::polar(std::abs(nc.bus_data.Vbus(2)), std::arg(earlier(2))))) << "the PV bus";
        EXPECT_TRUE(sameBits(V0(3), earlier(3)));
    }
}

// A step that did not converge hands nothing on: the step after it starts from the set points, with the bits of
// the cold study, and the steps after that start from it again.
TEST(MultiIslandPfWarmStart, StepAfterOneThatDidNotConvergeStartsFromTheSetPoints) {
    ProfileGrid g;
    for (const auto& load : g.loads) {
        load->P.set(10, 5000.0); // far beyond what the lines carry: no solution at step 10
    }
    const PowerFlowResults cold = multi_island_pf(g.grid, warmOptions(false), 1);
    const PowerFlowResults warm = multi_island_pf(g.grid, warmOptions(true), 1);
    ASSERT_EQ(cold.converged_values(10), 0);
    ASSERT_EQ(warm.converged_values(10), 0);
    EXPECT_TRUE(rowsEqual(warm, cold, 11)) << "step 11 starts from the set points";
    EXPECT_FALSE(rowsEqual(warm, cold, 12) && rowsEqual(warm, cold, 13)) << "later steps start from the one before";
    for (arma::uword t = 0; t < kSteps; ++t) {
        EXPECT_EQ(warm.converged_values(t), t == 10 ? 0 : 1) << "step " << t;
    }
}

// Across outages, a unit out and a split into islands, a warm step starts from a solution on other admittances or
// other islands, and may not step with the factors of their systems: each row still meets its own closed form.
TEST(MultiIslandPfWarmStart, StepsAcrossNetworkChangesMeetTheirClosedForm) {
    const SwitchedPair g;
    const PowerFlowResults cold = multi_island_pf(g.grid, warmOptions(false), 1);
    for (const std::int32_t threads : {1, 3}) {
        const PowerFlowResults r = multi_island_pf(g.grid, warmOptions(true), threads);
        for (std::uint64_t t = 0; t < kSwitchedSteps; ++t) {
            ASSERT_EQ(r.converged_values(t), cold.converged_values(t)) << threads << " threads, step " << t;
            const std::complex<double> V = closedFormVoltage(SwitchedPair::impedance(t), SwitchedPair::drawn(t));
            EXPECT_NEAR(std::abs(r.voltage(t, 1) - V), 0.0, 1e-9) << threads << " threads, step " << t;
        }
    }
}

// Loads that swing by 80 % from step to step: a warm step's fresh Newton step then leaves it too far for one step
// with its factors, near enough for two. Each step still meets the tolerance and agrees with the cold start, and
// past the first step the study factorises about once a step (a second fresh step would make it twice).
TEST(MultiIslandPfWarmStart, TwoChordStepsFinishAStepWhereTheyAreExpectedToSuffice) {
    ProfileGrid g;
    for (std::uint64_t t = 0; t < kSteps; ++t) {
        for (std::size_t i = 0; i < 4; ++i) {
            g.loads[i]->P.set(t, loadP(i + 1, t) * (t % 2 == 0 ? 1.0 : 1.8));
        }
    }
    const PowerFlowResults cold = multi_island_pf(g.grid, warmOptions(false), 1);
    PfStepTimes times;
    const PowerFlowResults warm =
        multiIslandPfTimed(g.grid, warmOptions(true), 1, std::nullopt, nullptr, std::nullopt, false, times);
    std::uint64_t factorisations = 0;
    std::uint64_t iterations = 0;
    for (arma::uword t = 0; t < kSteps; ++t) {
        ASSERT_EQ(warm.converged_values(t), 1) << "step " << t;
        EXPECT_LT(warm.error_values(t), 1e-10) << "step " << t;
        for (arma::uword b = 0; b < 5; ++b) {
            EXPECT_LT(std::abs(warm.voltage(t, b) - cold.voltage(t, b)), 1e-9) << "step " << t << ", bus " << b;
        }
        if (t > 0) {
            factorisations += times.factorisations[t];
            iterations += times.iterations[t];
        }
    }
    EXPECT_LT(factorisations, 3 * (kSteps - 1) / 2);
    EXPECT_GT(iterations, 3 * (kSteps - 1)); // the chord steps are iterations
}

} // namespace
} // namespace ondrix
