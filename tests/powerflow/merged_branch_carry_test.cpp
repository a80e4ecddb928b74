#include "numerical/merged_buses.h"
#include "powerflow/merged_branch_flows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;

// Groups given as (size, root, links between slots of the group); link k of the whole list is branch k.
struct Group {
    arma::uword size;
    arma::uword root;
    std::vector<std::pair<arma::uword, arma::uword>> links; // slots within the group
};

MergedBuses merged(const std::vector<Group>& groups) {
    MergedBuses m;
    m.starts.push_back(0);
    arma::uword slot = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (arma::uword i = 0; i < groups[g].size; ++i) {
            m.buses.push_back(slot + i);
        }
        m.roots.push_back(slot + groups[g].root);
        for (const auto& [f, t] : groups[g].links) {
            m.links.push_back({m.links.size(), slot + f, slot + t, g});
        }
        slot += groups[g].size;
        m.starts.push_back(slot);
    }
    return m;
}

IntVector allActive(const MergedBuses& m) {
    return IntVector(m.links.size(), arma::fill::ones);
}

// The ring 0 - 1 - ... - n-1 - 0, link i from slot i to i + 1 (the last one closing it at 0).
Group ring(arma::uword n, arma::uword root = 0) {
    Group g{n, root, {}};
    for (arma::uword i = 0; i < n; ++i) {
        g.links.emplace_back(i, (i + 1) % n);
    }
    return g;
}

// The smallest flows f that balance every bus of a group but its root (A f = R there, A the bus-by-link incidence
// with +1 at a link's from bus): the pseudo-inverse's solution, computed dense.
RealMatrix densestSmallest(const MergedBuses& m, const IntVector& active, const RealMatrix& R) {
    const arma::uword nslot = m.buses.size();
    RealMatrix A(nslot, m.links.size(), arma::fill::zeros);
    for (arma::uword l = 0; l < m.links.size(); ++l) {
        if (active(l) != 0 && m.links[l].from != m.links[l].to) {
            A(m.links[l].from, l) += 1.0;
            A(m.links[l].to, l) -= 1.0;
        }
    }
    RealMatrix rhs = R;
    for (const arma::uword r : m.roots) {
        A.row(r).zeros();
        rhs.row(r).zeros();
    }
    return arma::pinv(A) * rhs;
}

// On a ring every balancing flow is the path's (the closing link carrying nothing) plus one circulation c round
// the ring; the smallest has c = -mean(path flows). On the path from the root at 0, link i carries into bus i + 1
// what the buses beyond it push back: -(R[i+1] + ... + R[n-1]).
TEST(CarryThroughMergedBranches, ARingGetsThePathFlowsLessTheirMean) {
    for (const arma::uword n : {3u, 40u, 5000u}) {
        std::mt19937_64 rng(n);
        std::uniform_real_distribution<double> u(-5.0, 10.0);
        const MergedBuses m = merged({ring(n)});
        ComplexMatrix R(n, 1);
        for (arma::uword s = 0; s < n; ++s) {
            R(s) = C(u(rng), u(rng));
        }
        std::vector<C> path(n, C(0.0, 0.0));
        C beyond(0.0, 0.0);
        for (arma::uword i = n - 1; i-- > 0;) {
            beyond += R(i + 1);
            path[i] = -beyond;
        }
        C mean(0.0, 0.0);
        for (const C& f : path) {
            mean += f / static_cast<double>(n);
        }
        ComplexMatrix flows;
        std::vector<std::vector<arma::uword>> loops;
        ComplexMatrix used = R;
        carryThroughMergedBranches(m, allActive(m), used, flows, &loops);
        ASSERT_EQ(flows.n_rows, n);
        for (arma::uword l = 0; l < n; ++l) {
            EXPECT_NEAR(std::abs(flows(l) - (path[l] - mean)), 0.0, 1e-9 * n) << "ring of " << n << ", link " << l;
        }
        ASSERT_EQ(loops.size(), 1u);
        EXPECT_EQ(loops[0].size(), n);
    }
}

// Groups side by side: a triangle rooted away from its first bus, two parallel links, a tree, a bus alone, a loop
// cut into a tree by a link out of service, and a mesh with a link from a bus to itself; several right-hand sides.
// Every part gets the dense pseudo-inverse's smallest balancing flows.
TEST(CarryThroughMergedBranches, EveryPartGetsTheSmallestBalancingFlows) {
    const std::vector<Group> groups = {
        {3, 2, {{0, 1}, {1, 2}, {2, 0}}},
        {2, 0, {{0, 1}, {1, 0}}},
        {4, 1, {{0, 1}, {1, 2}, {1, 3}}},
        {1, 0, {}},
        {4, 0, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
        {5, 3, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 2}, {1, 4}, {4, 4}}},
    };
    const MergedBuses m = merged(groups);
    IntVector active = allActive(m);
    active(m.links.size() - 8 - 1) = 0; // the fourth group's 3 - 0
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    RealMatrix R(m.buses.size(), 7);
    R.imbue([&] { return u(rng); });
    const RealMatrix expected = densestSmallest(m, active, R);
    RealMatrix used = R;
    RealMatrix flows;
    std::vector<std::vector<arma::uword>> loops;
    carryThroughMergedBranches(m, active, used, flows, &loops);
    ASSERT_EQ(flows.n_rows, m.links.size());
    EXPECT_LT(arma::abs(flows - expected).max(), 1e-12);
    // The parallel links halve what bus 1 of their group pushes.
    EXPECT_NEAR(flows(3, 0), -0.5 * R(4, 0), 1e-12);
    // The loop-holding parts, each by its links (the link from a bus to itself is none).
    const std::vector<std::vector<arma::uword>> holding = {{0, 1, 2}, {3, 4}, {12, 13, 14, 15, 16, 17, 18}};
    EXPECT_EQ(loops, holding);
}

// The factorisation the thread keeps serves the next call of the same system only: calls of other systems in
// between, and then the first again, give each its own flows, to the bit on a repeat.
TEST(CarryThroughMergedBranches, KeptFactorsServeOnlyTheirOwnSystem) {
    const MergedBuses big = merged({ring(300), ring(7, 3)});
    const MergedBuses small = merged({ring(5)});
    RealMatrix R(big.buses.size(), 3);
    R.randu();
    const auto carry = [](const MergedBuses& m, const IntVector& active, const RealMatrix& R) {
        RealMatrix used = R;
        RealMatrix flows;
        carryThroughMergedBranches(m, active, used, flows, nullptr);
        return flows;
    };
    const IntVector on = allActive(big);
    IntVector cut = on;
    cut(10) = 0;
    const RealMatrix first = carry(big, on, R);
    const RealMatrix Rs = R.rows(0, 4);
    EXPECT_LT(arma::abs(carry(small, allActive(small), Rs) - densestSmallest(small, allActive(small), Rs)).max(),
              1e-12);
    EXPECT_LT(arma::abs(carry(big, cut, R) - densestSmallest(big, cut, R)).max(), 1e-10);
    const RealMatrix again = carry(big, on, R);
    EXPECT_TRUE(arma::approx_equal(first, again, "absdiff", 0.0));
    EXPECT_LT(arma::abs(first - densestSmallest(big, on, R)).max(), 1e-10);
}

// A ring costs what a tree does, not the square of its size: a dense system of 40,000 buses would need 12.8 GB.
TEST(CarryThroughMergedBranches, ALargeRingIsSolvedSparsely) {
    const arma::uword n = 40000;
    const MergedBuses m = merged({ring(n)});
    ComplexMatrix R(n, 1, arma::fill::ones);
    ComplexMatrix flows;
    const auto t0 = std::chrono::steady_clock::now();
    carryThroughMergedBranches(m, allActive(m), R, flows, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 5.0);
    // n - 1 buses of 1 beyond the root: the path's link i carries -(n - 1 - i), whose mean is -(n - 1) / 2. The
    // grounded Laplacian of a ring has a condition number of the order of n^2: rounding of that order.
    EXPECT_NEAR(flows(0).real(), -(n - 1.0) + (n - 1.0) / 2.0, 1e-9 * n);
    EXPECT_NEAR(flows(n - 1).real(), (n - 1.0) / 2.0, 1e-9 * n);
}

} // namespace
} // namespace ondrix
