#include "powerflow/solver_workspace.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace ondrix {
namespace {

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

} // namespace
} // namespace ondrix
