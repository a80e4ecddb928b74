#include "powerflow/solver_workspace.h"

#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"

#include "support/grid_fixtures.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

using test::sameBits;

TEST(KeptObjects, NestedLeasesNeverShareAndReturnedOnesServeAgain) {
    SolverWorkspace::Kept<std::vector<int>> kept;
    std::set<const std::vector<int>*> first_round;
    {
        // Three solves nested in one another: each holds its own object.
        const auto outer = kept.lease();
        const auto middle = kept.lease();
        const auto inner = kept.lease();
        first_round = {&*outer, &*middle, &*inner};
        EXPECT_EQ(first_round.size(), 3u);
        outer->assign(100, 1);
    }
    // Given back, they serve the next solves, storage and all: nothing new is made.
    const auto again = kept.lease();
    EXPECT_EQ(first_round.count(&*again), 1u);
    const auto second = kept.lease();
    EXPECT_EQ(first_round.count(&*second), 1u);
    EXPECT_NE(&*again, &*second);
    std::optional<SolverWorkspace::Kept<std::vector<int>>::Lease> moved(kept.lease());
    const std::vector<int>* held = &**moved;
    EXPECT_EQ(first_round.count(held), 1u);
    // A moved lease gives its object back once, when the lease it moved to ends.
    SolverWorkspace::Kept<std::vector<int>>::Lease taken(std::move(*moved));
    moved.reset();
    EXPECT_EQ(&*taken, held);
    const auto fourth = kept.lease();
    EXPECT_EQ(first_round.count(&*fourth), 0u) << "the moved one is still held";
}

// Solves of one circuit on two threads at once, each in the share when one is given: the network models, row copies
// and Newton patterns the threads built between them (counted in the process), and whether both solves used one
// model object.
struct TwoThreadSolves {
    SolverWorkspace::BuiltInProcess built;
    bool one_model = false;
    std::vector<NumericPowerFlowResults> results;
};

TwoThreadSolves solveOnTwoThreads(const NumericalCircuit& nc, SolverWorkspace::StudyShare* share) {
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    const SolverWorkspace::BuiltInProcess before = SolverWorkspace::builtInProcess();
    std::vector<const AdmittanceMatrices*> models(2, nullptr);
    TwoThreadSolves out;
    out.results.assign(2, NumericPowerFlowResults(0, 0, 0, 0));
    std::atomic<int> ready{0};
    std::atomic<int> done{0};
    // Each thread solves a circuit of its own, as each worker of a study does.
    const std::vector<NumericalCircuit> circuits(2, nc);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            std::optional<SolverWorkspace::StudyShare::Scope> scope;
            if (share) {
                scope.emplace(*share);
            }
            // Both threads start together, so that one meets the other's build under way.
            ++ready;
            while (ready.load() < 2) {
            }
            const NumericalCircuit& mine = circuits[i];
            const auto [Qmax, Qmin] = mine.get_reactive_power_limits();
            PfBasicFormulation pf(mine.bus_data.Vbus, mine.get_power_injections_pu(), mine.get_current_injections_pu(),
                                  mine.get_admittance_injections_pu(), Qmin, Qmax, mine, options);
            Logger logger;
            out.results[i] = solveNewtonRaphson(pf, options.tolerance, options.max_iter, options.trust_radius, logger);
            models[i] = &pf.admittances;
            // Each keeps what it built until both have solved, as the workers of a study do.
            ++done;
            while (done.load() < 2) {
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const SolverWorkspace::BuiltInProcess after = SolverWorkspace::builtInProcess();
    out.built.networks = after.networks - before.networks;
    out.built.shared_rows = after.shared_rows - before.shared_rows;
    out.built.newton_patterns = after.newton_patterns - before.newton_patterns;
    out.one_model = models[0] == models[1];
    return out;
}

TEST(StudyShare, ThreadsInAShareBuildOneModelRowCopyAndPatternBetweenThem) {
    const NumericalCircuit nc = test::ieee14Circuit();
    SolverWorkspace::StudyShare share;
    const TwoThreadSolves shared = solveOnTwoThreads(nc, &share);
    const TwoThreadSolves alone = solveOnTwoThreads(nc, nullptr);
    EXPECT_EQ(shared.built.networks, 1u);
    EXPECT_EQ(shared.built.shared_rows, 1u);
    EXPECT_EQ(shared.built.newton_patterns, 1u);
    EXPECT_TRUE(shared.one_model);
    // Without a share each thread builds its own, and keeps its own row copies.
    EXPECT_EQ(alone.built.networks, 2u);
    EXPECT_EQ(alone.built.shared_rows, 0u);
    EXPECT_EQ(alone.built.newton_patterns, 2u);
    EXPECT_FALSE(alone.one_model);
    for (const NumericPowerFlowResults* r : {&shared.results[0], &shared.results[1], &alone.results[1]}) {
        ASSERT_TRUE(r->converged);
        EXPECT_EQ(r->iterations, alone.results[0].iterations);
        EXPECT_TRUE(sameBits(r->V, alone.results[0].V));
        EXPECT_TRUE(sameBits(r->Sf, alone.results[0].Sf));
        EXPECT_TRUE(sameBits(r->St, alone.results[0].St));
    }
    // The share keeps the last ones asked for while it lives, as a thread's caches do: workers that come later
    // find them.
    const TwoThreadSolves later = solveOnTwoThreads(nc, &share);
    EXPECT_EQ(later.built.networks, 0u);
    EXPECT_EQ(later.built.shared_rows, 0u);
    EXPECT_EQ(later.built.newton_patterns, 0u);
    EXPECT_TRUE(later.one_model);
}

TEST(StudyShare, KeepsNothingAliveOnceItAndItsWorkersAreGone) {
    const NumericalCircuit nc = test::ieee14Circuit();
    std::weak_ptr<const AdmittanceMatrices> model;
    {
        SolverWorkspace::StudyShare share;
        std::thread([&] {
            const SolverWorkspace::StudyShare::Scope scope(share);
            model = SolverWorkspace::forThisThread().admittancesOf(nc);
        }).join();
        EXPECT_FALSE(model.expired()) << "kept by the share for the workers to come";
    }
    EXPECT_TRUE(model.expired());
}

TEST(StudyShare, ABuildThatFailsLeavesNothingToWaitFor) {
    // A circuit whose model cannot be built: each ask in the share fails with the build's own error rather than
    // wait for a build that ended, and the share serves a sound circuit afterwards.
    const NumericalCircuit good = test::ieee14Circuit();
    NumericalCircuit bad = good;
    bad.passive_branch_data.F(0) = 99;
    SolverWorkspace::StudyShare share;
    std::thread([&] {
        const SolverWorkspace::StudyShare::Scope scope(share);
        SolverWorkspace& workspace = SolverWorkspace::forThisThread();
        for (int i = 0; i < 2; ++i) {
            EXPECT_ANY_THROW(workspace.admittancesOf(bad)) << "ask " << i;
        }
        EXPECT_NE(workspace.admittancesOf(good), nullptr);
    }).join();
}

} // namespace
} // namespace ondrix
