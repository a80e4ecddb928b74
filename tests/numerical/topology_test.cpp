/*
 * Checks how a circuit is divided into islands of connected buses and how buses joined by closed
 * switches are merged into one. Small circuits built by helpers go through findIslands,
 * get_islands and split_into_islands, whose results must agree; other tests look at the devices an
 * island receives and the memory it holds. The merging tests mark branches as reducible, call
 * process_reducible_branches and only then split the circuit, build matrices or expand voltages,
 * because those steps work on the remapped buses. A dense admittance matrix worked out here is the
 * reference for the sparse builders.
 */
#include "core/enums.h"
#include "numerical/admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/topology.h"

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <complex>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using cx = std::complex<double>;

// A link is in service unless a third value of 0 is given: {1, 2, 0} is an inactive link from bus
// 1 to bus 2.
struct Link {
    arma::uword f, t;
    int active = 1;
};

// Keeps the order of the islands and of the buses within each, so comparing two results checks
// both orders as well as the membership.
std::vector<std::vector<arma::uword>> asLists(const std::deque<IndexVector>& islands) {
    std::vector<std::vector<arma::uword>> out;
    for (const IndexVector& island : islands) {
        out.emplace_back(island.begin(), island.end());
    }
    return out;
}

// A circuit of nbus buses with the given lines, HVDC links and converters and nothing else.
NumericalCircuit linkCircuit(arma::uword nbus, const std::vector<Link>& lines, const std::vector<Link>& hvdc,
                             const std::vector<Link>& vsc) {
    // The counts are, in order, buses, passive branches, HVDC links, converters, loads,
    // generators, batteries and shunts; the base power and the time index follow.
    NumericalCircuit nc(nbus, lines.size(), hvdc.size(), vsc.size(), 0, 0, 0, 0, 100.0, 0);
    for (arma::uword k = 0; k < lines.size(); ++k) {
        nc.passive_branch_data.setBranchConnection(k, lines[k].f, lines[k].t);
        nc.passive_branch_data.active(k) = lines[k].active;
    }
    for (arma::uword k = 0; k < hvdc.size(); ++k) {
        nc.hvdc_data.setBranchConnection(k, hvdc[k].f, hvdc[k].t);
        nc.hvdc_data.active(k) = hvdc[k].active;
    }
    for (arma::uword k = 0; k < vsc.size(); ++k) {
        nc.vsc_data.setBranchConnection(k, vsc[k].f, vsc[k].t);
        nc.vsc_data.active(k) = vsc[k].active;
    }
    return nc;
}

// hvdc_links tells whether HVDC links join islands in this case. expected lists the buses of each
// island in ascending order, with the islands ordered by their smallest bus; an inactive bus
// appears in none of them.
struct IslandCase {
    const char* why;
    arma::uword nbus;
    std::vector<Link> lines;
    std::vector<Link> hvdc;
    std::vector<Link> vsc;
    std::vector<arma::uword> inactive_buses;
    bool hvdc_links;
    std::vector<std::vector<arma::uword>> expected;
};

// Each circuit is divided in three ways that must agree: through the adjacency, without it, and by
// the full split into circuits. In the last case the lines form the chain 1-5-3-4-2, given in an
// order that first makes separate groups and joins them later, so the result must be one island of
// five buses beside bus 0.
TEST(Topology, IslandsOfSmallCircuits) {
    const IslandCase cases[] = {
        {"no branches: one island per bus", 3, {}, {}, {}, {}, false, {{0}, {1}, {2}}},
        {"chain with an inactive bus apart", 4, {{0, 1}, {1, 2}}, {}, {}, {3}, false, {{0, 1, 2}}},
        {"islands listed by their smallest bus", 4, {{3, 1}, {0, 2}}, {}, {}, {}, false, {{0, 2}, {1, 3}}},
        {"an inactive line splits", 3, {{0, 1}, {1, 2, 0}}, {}, {}, {}, false, {{0, 1}, {2}}},
        {"a line to an inactive bus does not join through it", 3, {{0, 1}, {1, 2}}, {}, {}, {1}, false, {{0}, {2}}},
        {"HVDC joins two AC areas with the flag", 4, {{0, 1}, {2, 3}}, {{1, 2}}, {}, {}, true, {{0, 1, 2, 3}}},
        {"HVDC does not join without the flag", 4, {{0, 1}, {2, 3}}, {{1, 2}}, {}, {}, false, {{0, 1}, {2, 3}}},
        {"an inactive HVDC link joins nothing", 4, {{0, 1}, {2, 3}}, {{1, 2, 0}}, {}, {}, true, {{0, 1}, {2, 3}}},
        {"two HVDC links join pairs of areas, not all four",
         8,
         {{0, 1}, {2, 3}, {4, 5}, {6, 7}},
         {{1, 2}, {5, 6}},
         {},
         {},
         true,
         {{0, 1, 2, 3}, {4, 5, 6, 7}}},
        {"a converter always joins", 3, {{0, 1}}, {}, {{1, 2}}, {}, false, {{0, 1, 2}}},
        {"a link with equal ends adds nothing and does not fail", 2, {{1, 1}, {0, 0}}, {}, {}, {}, false, {{0}, {1}}},
        {"parallel lines", 2, {{0, 1}, {1, 0}}, {}, {}, {}, false, {{0, 1}}},
        {"sets joined through their larger buses",
         6,
         {{5, 3}, {4, 2}, {3, 4}, {1, 5}},
         {},
         {},
         {},
         false,
         {{0}, {1, 2, 3, 4, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        NumericalCircuit nc = linkCircuit(c.nbus, c.lines, c.hvdc, c.vsc);
        for (const arma::uword b : c.inactive_buses) {
            nc.bus_data.active(b) = 0;
        }
        const std::deque<IndexVector> islands = findIslands(nc.get_adjacency(c.hvdc_links), nc.bus_data.active);
        EXPECT_EQ(asLists(islands), c.expected);
        EXPECT_EQ(asLists(nc.get_islands(c.hvdc_links)), c.expected) << "without the adjacency";

        Logger logger;
        const std::deque<NumericalCircuit> circuits = nc.split_into_islands(logger, false, c.hvdc_links);
        ASSERT_EQ(circuits.size(), c.expected.size());
        for (std::size_t i = 0; i < circuits.size(); ++i) {
            // original_idx holds, for each local bus of an island, its index in the whole circuit,
            // so it must equal the expected bus list, order included.
            const std::vector<arma::uword> original(circuits[i].bus_data.original_idx.begin(),
                                                    circuits[i].bus_data.original_idx.end());
            EXPECT_EQ(original, c.expected[i]);
        }
    }
}

TEST(Topology, IslandsWithoutTheAdjacencyAreThoseOfTheAdjacency) {
    // Random sparse circuits of 300 buses (a few links per bus, some lines, converters and buses out of service):
    // the islands found without building the adjacency are those found through it, in the same order.
    std::mt19937 rng(5);
    // The number of lines grows from 150 in the first trial to 340 in the last, that is from 1 to
    // about 2.3 line ends per bus, so both strongly divided and better connected grids are
    // compared. The fixed seed makes a failing trial repeatable.
    for (int trial = 0; trial < 20; ++trial) {
        const arma::uword nbus = 300;
        const auto randomLinks = [&](std::size_t count) {
            std::vector<Link> links;
            for (std::size_t i = 0; i < count; ++i) {
                // Both ends are drawn freely, so parallel links and links with equal ends can
                // occur; about one link in ten is out of service.
                links.push_back({rng() % nbus, rng() % nbus, rng() % 10 == 0 ? 0 : 1});
            }
            return links;
        };
        NumericalCircuit nc = linkCircuit(nbus, randomLinks(150 + 10 * trial), randomLinks(5), randomLinks(5));
        for (int i = 0; i < 10; ++i) {
            // The same bus can be drawn twice, so at most ten buses go out of service.
            nc.bus_data.active(rng() % nbus) = 0;
        }
        for (const bool hvdc_links : {false, true}) {
            EXPECT_EQ(asLists(nc.get_islands(hvdc_links)),
                      asLists(findIslands(nc.get_adjacency(hvdc_links), nc.bus_data.active)))
                << "trial " << trial << (hvdc_links ? ", HVDC joining" : "");
        }
    }
    // A link to a bus outside the circuit fails as the adjacency does.
    NumericalCircuit bad = linkCircuit(3, {{0, 1}}, {}, {});
    // The end is written straight into T after the connection was set up; the circuit has only
    // buses 0 to 2.
    bad.passive_branch_data.T(0) = 7;
    EXPECT_THROW(bad.get_adjacency(false), std::out_of_range);
    EXPECT_THROW(bad.get_islands(false), std::out_of_range);
}

TEST(Topology, AdjacencyCountsLinks) {
    // bus 0 ==(two lines)== bus 1 --(converter)-- bus 2, HVDC 0-2 counted only with the flag.
    const NumericalCircuit nc = linkCircuit(3, {{0, 1}, {1, 0}}, {{0, 2}}, {{1, 2}});
    const arma::Mat<std::int32_t> without(nc.get_adjacency(false));
    // An off-diagonal entry counts the links between two buses, a diagonal entry the link ends at
    // one bus: bus 1 has two lines and a converter, hence 3. With the flag, the HVDC link adds 1
    // at (0, 2) and (2, 0) and 1 to the diagonal of buses 0 and 2.
    const arma::Mat<std::int32_t> expectedWithout = {{2, 2, 0}, {2, 3, 1}, {0, 1, 1}};
    EXPECT_TRUE(arma::all(arma::vectorise(without == expectedWithout)));
    const arma::Mat<std::int32_t> with(nc.get_adjacency(true));
    const arma::Mat<std::int32_t> expectedWith = {{3, 2, 1}, {2, 3, 1}, {1, 1, 2}};
    EXPECT_TRUE(arma::all(arma::vectorise(with == expectedWith)));
}

// The second argument of split_into_islands leaves out islands of a single bus. A circuit in which
// every bus stands alone then yields an empty list, not an error.
TEST(Topology, SingleNodeIslandsCanBeIgnored) {
    NumericalCircuit nc = linkCircuit(3, {}, {}, {});
    Logger logger;
    EXPECT_EQ(nc.split_into_islands(logger, false, false).size(), 3u);
    EXPECT_TRUE(nc.split_into_islands(logger, true, false).empty());

    NumericalCircuit mixed = linkCircuit(4, {{1, 2}}, {}, {});
    const std::deque<NumericalCircuit> islands = mixed.split_into_islands(logger, true, false);
    ASSERT_EQ(islands.size(), 1u);
    EXPECT_EQ(islands[0].bus_data.nbus, 2u);
    // Buses 0 and 3 were dropped as single islands, but the numbering back to the circuit must not
    // shift: local buses 0 and 1 are still buses 1 and 2.
    EXPECT_EQ(islands[0].bus_data.original_idx(0), 1u);
    EXPECT_EQ(islands[0].bus_data.original_idx(1), 2u);
}

// Bytes the heap holds now; 0 where the C library does not say.
double heapInUse() {
#ifdef __GLIBC__
    // uordblks covers the blocks in use inside the heap arenas and hblkhd the large blocks that
    // malloc maps separately, so only the sum shows big allocations as well.
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
#else
    return 0.0;
#endif
}

// Each island holds memory for its own size: none of the circuit's size (a map of all its buses, say), and little
// beyond its rows. A grid of 10,000 two-bus islands needed 420 MB, most of it room inside the island circuits'
// vectors that their rows never used; page faults on that memory made a first split take seconds.
TEST(Topology, IslandsHoldMemoryForTheirOwnSize) {
    // Without a heap figure both results below would be 0 and the limits would hold without
    // testing anything.
    if (heapInUse() == 0.0) {
        GTEST_SKIP() << "the C library does not report its heap";
    }
    //  0 -- 1    2 -- 3    4 -- 5    ...   n islands of two buses
    const auto perIsland = [](arma::uword n) {
        std::vector<Link> lines;
        for (arma::uword i = 0; i < n; ++i) {
            lines.push_back({2 * i, 2 * i + 1});
        }
        const NumericalCircuit nc = linkCircuit(2 * n, lines, {}, {});
        Logger logger;
        // The circuit exists before the first reading and the islands are still alive at the
        // second, so the difference is what the split left allocated and not what the source
        // circuit uses.
        const double before = heapInUse();
        const std::deque<NumericalCircuit> islands = nc.split_into_islands(logger, false, false);
        EXPECT_EQ(islands.size(), n);
        return (heapInUse() - before) / static_cast<double>(n);
    };
    const double small = perIsland(100);
    const double large = perIsland(2000);
    EXPECT_LT(large, 24.0 * 1024.0) << "bytes per two-bus island";
    // The absolute limit alone does not tell how memory grows. If each island kept an 8-byte entry
    // for every bus of the circuit, that would be 1,600 bytes with 100 islands but 32,000 with
    // 2,000, far beyond the 10 % allowed between the two sizes.
    EXPECT_NEAR(large, small, 0.1 * small) << "bytes per island of a grid of 100 and of 2,000 islands";
}

TEST(Topology, IslandKeepsOnlyActiveDevicesInsideWithLocalBuses) {
    //  island A: bus 0 -- bus 1        island B: bus 2 -- bus 3
    //  load 0 at bus 1 (A), load 1 at bus 3 (B), load 2 at bus 3 but out of service, generator at bus 2 (B).
    NumericalCircuit nc(4, 2, 0, 0, 3, 1, 0, 0, 100.0, 7);
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    // This line runs from bus 3 to bus 2, so in the numbering of island B its ends must come out
    // as 1 and 0; ends that were sorted or swapped would show.
    nc.passive_branch_data.setBranchConnection(1, 3, 2);
    nc.passive_branch_data.idtag = {"a", "b"};
    nc.load_data.bus_idx = {1, 3, 3};
    nc.load_data.active = {1, 1, 0};
    nc.load_data.S = {cx(1, 0), cx(2, 0), cx(3, 0)};
    nc.generator_data.bus_idx = {2};
    nc.generator_data.active = {1};
    // The lookup is built on the whole circuit so that the empty one found in the island further
    // down means something: it is not carried over by the split.
    nc.build_idtag_lookup();

    Logger logger;
    const std::deque<NumericalCircuit> islands = nc.split_into_islands(logger, false, false);
    ASSERT_EQ(islands.size(), 2u);
    const NumericalCircuit& a = islands[0];
    const NumericalCircuit& b = islands[1];
    EXPECT_EQ(a.t_idx, 7u);
    EXPECT_DOUBLE_EQ(a.Sbase, 100.0);
    EXPECT_FALSE(a.is_reduced);
    EXPECT_TRUE(a.idtag_lookup.empty());

    ASSERT_EQ(a.passive_branch_data.nelm, 1u);
    EXPECT_EQ(a.passive_branch_data.idtag[0], "a");
    ASSERT_EQ(b.passive_branch_data.nelm, 1u);
    EXPECT_EQ(b.passive_branch_data.F(0), 1); // bus 3 is the second bus of island B
    EXPECT_EQ(b.passive_branch_data.T(0), 0);
    EXPECT_EQ(b.passive_branch_data.original_idx(0), 1u);

    // Loads 0 and 1 both end up at local bus 1, because bus 1 is the second of {0, 1} and bus 3
    // the second of {2, 3}.
    ASSERT_EQ(a.load_data.nelm, 1u);
    EXPECT_EQ(a.load_data.bus_idx(0), 1);
    ASSERT_EQ(b.load_data.nelm, 1u); // the inactive load is left out
    EXPECT_EQ(b.load_data.bus_idx(0), 1);
    EXPECT_EQ(b.load_data.S(0), cx(2, 0));
    EXPECT_EQ(a.generator_data.nelm, 0u);
    ASSERT_EQ(b.generator_data.nelm, 1u);
    EXPECT_EQ(b.generator_data.bus_idx(0), 0);
}

TEST(Topology, IslandOfABusOutsideTheCircuitFails) {
    const NumericalCircuit nc = linkCircuit(2, {{0, 1}}, {}, {});
    Logger logger;
    // With two buses the last valid index is 1, so an index equal to the bus count must already
    // throw.
    EXPECT_THROW(nc.get_island(IndexVector{0, 2}, logger), std::out_of_range);
}

TEST(Topology, SelectionsRejectAnActiveDeviceWithoutABus) {
    // The map gives each bus of the circuit its local index in the island, or -1 if it lies
    // outside: buses 0 and 2 are inside as 0 and 1, bus 1 is not. A device bus of -1, or of 3,
    // which is past the end of the map, is an error for an active device, unlike a valid bus that
    // merely lies outside.
    const Int64Vector map = {0, -1, 1};
    EXPECT_THROW(selectIslandInjections(map, IntVector{1}, Int64Vector{-1}), std::out_of_range);
    EXPECT_THROW(selectIslandInjections(map, IntVector{1}, Int64Vector{3}), std::out_of_range);
    // Device 0 at bus 0 and device 3 at bus 2 are kept. Device 1 sits at bus 1, outside the
    // island, and device 2 is out of service.
    const IndexVector rows = selectIslandInjections(map, IntVector{1, 1, 0, 1}, Int64Vector{0, 1, 2, 2});
    EXPECT_EQ(std::vector<arma::uword>(rows.begin(), rows.end()), (std::vector<arma::uword>{0, 3}));
    // Here the from and to buses come before the states. Branch 0 has both ends inside; branch 1
    // ends at bus 1, outside, and branch 2 is out of service.
    const IndexVector br = selectIslandBranches(map, Int64Vector{0, 0, 2}, Int64Vector{2, 1, 0}, IntVector{1, 1, 0});
    EXPECT_EQ(std::vector<arma::uword>(br.begin(), br.end()), (std::vector<arma::uword>{0}));
}

// ---------------------------------------------------------------------------------------------------------------
// Bus merging

struct Branch {
    arma::uword f, t;
    // Marks a branch, such as a switch, whose two buses may be merged into one; this happens only
    // while the branch is active.
    bool reducible;
    int active = 1;
};

// Makes every bus PQ with a voltage of 1, so that a test has to set only the buses whose role
// matters to it.
NumericalCircuit branchCircuit(arma::uword nbus, const std::vector<Branch>& branches) {
    NumericalCircuit nc(nbus, branches.size(), 0, 0, 0, 0, 0, 0, 100.0, 0);
    for (arma::uword k = 0; k < branches.size(); ++k) {
        nc.passive_branch_data.setBranchConnection(k, branches[k].f, branches[k].t);
        nc.passive_branch_data.reducible[k] = branches[k].reducible;
        nc.passive_branch_data.active(k) = branches[k].active;
    }
    for (arma::uword b = 0; b < nbus; ++b) {
        nc.bus_data.setBusTypeAt(b, static_cast<int>(BusMode::PQ));
        nc.bus_data.Vbus(b) = cx(1.0, 0.0);
    }
    return nc;
}

struct MergeCase {
    const char* why;
    arma::uword nbus;
    std::vector<Branch> branches;
    // The value process_reducible_branches returns: the number of active reducible branches, not
    // of merged buses. A switch with equal ends counts as 1 although nothing is merged.
    std::int64_t count;
    std::vector<arma::uword> map; // expected bus_reduction_map (empty: untouched)
};

// A merged group is represented by its smallest bus. The switches 5-3 and 3-7 form the group {3,
// 5, 7}, so the map entries of buses 5 and 7 become 3 and the other buses map to themselves.
TEST(Topology, ReducibleBranchesMergeBuses) {
    const MergeCase cases[] = {
        {"switch between buses 4 and 2", 6, {{0, 2, false}, {4, 2, true}, {4, 5, false}}, 1, {0, 1, 2, 3, 2, 5}},
        {"chain of switches 5-3-7", 8, {{5, 3, true}, {3, 7, true}, {0, 5, false}}, 2, {0, 1, 2, 3, 4, 3, 6, 3}},
        {"an inactive switch is not reduced", 3, {{0, 1, false}, {1, 2, true, 0}}, 0, {}},
        {"no reducible branch", 2, {{0, 1, false}}, 0, {}},
        {"two separate groups", 5, {{4, 1, true}, {0, 3, true}, {1, 0, false}}, 2, {0, 1, 2, 0, 1}},
        {"a switch with equal ends counts but merges nothing", 2, {{1, 1, true}, {0, 1, false}}, 1, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        NumericalCircuit nc = branchCircuit(c.nbus, c.branches);
        // The reduction rewrites the branch ends in place, so the ends are copied first to show
        // that they stay as they were when nothing is reduced.
        const PassiveBranchData before = nc.passive_branch_data;
        EXPECT_EQ(nc.process_reducible_branches(), c.count);
        if (c.map.empty()) {
            EXPECT_FALSE(nc.is_reduced);
            // An untouched map is all zeros and not the identity, so its entries mean something
            // only when is_reduced is set.
            EXPECT_TRUE(arma::all(nc.bus_reduction_map == 0));
            EXPECT_TRUE(arma::all(nc.passive_branch_data.F == before.F));
            continue;
        }
        EXPECT_TRUE(nc.is_reduced);
        ASSERT_EQ(nc.bus_reduction_map.n_elem, c.map.size());
        for (arma::uword b = 0; b < c.nbus; ++b) {
            SCOPED_TRACE(b);
            EXPECT_EQ(nc.bus_reduction_map(b), c.map[b]);
            // A bus that represents itself stays in service. The others are switched off, so that
            // they do not turn up later as islands of one bus.
            EXPECT_EQ(nc.bus_data.active(b), c.map[b] == b ? 1 : 0);
        }
        const arma::Mat<std::int32_t> Cf(nc.passive_branch_data.C_branch_bus_f);
        const arma::Mat<std::int32_t> Ct(nc.passive_branch_data.C_branch_bus_t);
        for (arma::uword k = 0; k < c.branches.size(); ++k) {
            SCOPED_TRACE(k);
            const arma::uword f = c.map[c.branches[k].f];
            const arma::uword t = c.map[c.branches[k].t];
            EXPECT_EQ(nc.passive_branch_data.F(k), static_cast<arma::sword>(f));
            EXPECT_EQ(nc.passive_branch_data.T(k), static_cast<arma::sword>(t));
            // The reduction does not switch a merged branch off: its state stays as given, and its
            // emptied connectivity rows are what sets it apart.
            EXPECT_EQ(nc.passive_branch_data.active(k), c.branches[k].active);
            // The connectivity follows the remapped ends; a merged branch has no entries left.
            const bool merged = c.branches[k].reducible && c.branches[k].active != 0;
            EXPECT_EQ(arma::accu(Cf.row(k)), merged ? 0 : 1);
            EXPECT_EQ(arma::accu(Ct.row(k)), merged ? 0 : 1);
            if (!merged) {
                EXPECT_EQ(Cf(k, f), 1);
                EXPECT_EQ(Ct(k, t), 1);
            }
        }
    }
}

TEST(Topology, MergedBusDevicesFollowTheRepresentative) {
    // bus 0 -- line -- bus 2 == switch == bus 4 -- line -- bus 5, every kind of device on bus 4.
    NumericalCircuit nc(6, 3, 1, 1, 1, 1, 1, 1, 100.0, 0);
    nc.passive_branch_data.setBranchConnection(0, 0, 2);
    nc.passive_branch_data.setBranchConnection(1, 4, 2);
    nc.passive_branch_data.reducible[1] = true;
    nc.passive_branch_data.setBranchConnection(2, 4, 5);
    nc.hvdc_data.setBranchConnection(0, 4, 1);
    nc.vsc_data.setBranchConnection(0, 3, 4);
    // Some of these fields name a controlled bus and not the bus a device is connected to. They
    // have to be remapped as well, or they would go on pointing at bus 4, which is out of service
    // after the merge.
    nc.vsc_data.control1_bus_idx(0) = 4;
    nc.load_data.bus_idx(0) = 4;
    nc.load_data.active(0) = 1;
    nc.generator_data.bus_idx(0) = 4;
    nc.generator_data.controllable_bus_idx(0) = 4;
    nc.battery_data.bus_idx(0) = 4;
    nc.shunt_data.bus_idx(0) = 4;
    nc.active_branch_data.tap_controlled_buses(2) = 4;
    // Both buses of the switch carry a fixed reactive value, so the merge has to add and not
    // overwrite: -20 + 5 = -15 at bus 2. Bus 4 must then read 0, or the amount would be there
    // twice.
    nc.bus_data.q_fixed(4) = -20.0;
    nc.bus_data.q_fixed(2) = 5.0;
    nc.bus_data.b_fixed(4) = 3.0;
    nc.bus_data.ii_fixed(4) = 1.5;
    nc.bus_data.installed_power(4) = 50.0;

    EXPECT_EQ(nc.process_reducible_branches(), 1);
    EXPECT_EQ(nc.load_data.bus_idx(0), 2);
    EXPECT_EQ(nc.generator_data.bus_idx(0), 2);
    EXPECT_EQ(nc.generator_data.controllable_bus_idx(0), 2);
    EXPECT_EQ(nc.battery_data.bus_idx(0), 2);
    EXPECT_EQ(nc.shunt_data.bus_idx(0), 2);
    EXPECT_EQ(nc.hvdc_data.F(0), 2);
    EXPECT_EQ(nc.vsc_data.T(0), 2);
    EXPECT_EQ(nc.vsc_data.control1_bus_idx(0), 2);
    EXPECT_EQ(nc.active_branch_data.tap_controlled_buses(2), 2);
    // Changing T alone is not enough: the converter's row in the connectivity matrix must have its
    // 1 in the column of bus 2 too.
    EXPECT_EQ(arma::Mat<std::int32_t>(nc.vsc_data.C_branch_bus_t)(0, 2), 1);
    // Fixed bus injections collected at bus 4 now sit at bus 2.
    EXPECT_DOUBLE_EQ(nc.bus_data.q_fixed(2), -15.0);
    EXPECT_DOUBLE_EQ(nc.bus_data.q_fixed(4), 0.0);
    EXPECT_DOUBLE_EQ(nc.bus_data.b_fixed(2), 3.0);
    EXPECT_DOUBLE_EQ(nc.bus_data.ii_fixed(2), 1.5);
    EXPECT_DOUBLE_EQ(nc.bus_data.installed_power(2), 50.0);

    Logger logger;
    const std::deque<NumericalCircuit> islands = nc.split_into_islands(logger, false, false);
    // Bus 1 is reached only by the HVDC link, and the last argument keeps such links from joining
    // islands.
    ASSERT_EQ(islands.size(), 2u); // {0, 2, 3, 5} through the line and the converter, {1} alone
    EXPECT_EQ(islands[0].bus_data.nbus, 4u);
    EXPECT_EQ(islands[0].load_data.nelm, 1u);
    // Bus 2 is the second bus of {0, 2, 3, 5}, so the load that began at bus 4 sits at local bus
    // 1.
    EXPECT_EQ(islands[0].load_data.bus_idx(0), 1);

    // Bus 4 enters with a voltage of 0, so the value it has after the expansion, 0.95 + 0.1i, can
    // only have come from its representative, bus 2.
    const ComplexVector V = {cx(1, 0), cx(0.9, 0), cx(0.95, 0.1), cx(0.8, 0), cx(0, 0), cx(0.97, 0)};
    const ComplexVector expanded = nc.expand_reduced_buses(V);
    EXPECT_EQ(expanded(4), V(2));
    EXPECT_EQ(expanded(5), V(5));
    EXPECT_EQ(expanded(0), V(0));
}

// No reduction has run here. Applying a map of zeros, as an unreduced circuit keeps, would give
// every bus the voltage of bus 0, so the voltages must come back unchanged.
TEST(Topology, ExpansionOfAnUnreducedCircuitKeepsTheVoltages) {
    const NumericalCircuit nc = branchCircuit(3, {{0, 1, false}, {1, 2, false}});
    const ComplexVector V = {cx(1, 0), cx(0.9, 0.1), cx(0.8, -0.1)};
    const ComplexVector out = nc.expand_reduced_buses(V);
    EXPECT_TRUE(arma::all(out == V));
}

struct RoleCase {
    const char* why;
    std::vector<int> types; // of buses 0, 1, 2, all joined by switches
    std::vector<double> vm; // their Vbus magnitudes
    int type;               // expected type of the representative (bus 0)
    double v;               // and its Vbus
};

// Slack ranks above the voltage-controlled types PV and PQV, and those rank above PQ. The voltage
// moves together with the role: types PV, PQ and slack at 1.01, 1.0 and 1.04 leave bus 0 as slack
// at 1.04, not at its own 1.01. Between two PV buses the representative keeps its own setting.
TEST(Topology, RepresentativeKeepsTheStrongestRole) {
    const int PQ = static_cast<int>(BusMode::PQ);
    const int PV = static_cast<int>(BusMode::PV);
    const int SL = static_cast<int>(BusMode::Slack);
    const int PQV = static_cast<int>(BusMode::PQV);
    const RoleCase cases[] = {
        {"slack on a merged bus moves to the representative", {PQ, SL, PQ}, {1.0, 1.03, 1.0}, SL, 1.03},
        {"slack beats a voltage-controlled bus", {PV, PQ, SL}, {1.01, 1.0, 1.04}, SL, 1.04},
        {"a voltage-controlled bus beats PQ", {PQ, PQ, PV}, {1.0, 1.0, 1.02}, PV, 1.02},
        {"the representative's own role wins a tie", {PV, PV, PQ}, {1.01, 1.05, 1.0}, PV, 1.01},
        {"a remotely regulated bus is voltage-controlled", {PQ, PQV, PQ}, {1.0, 1.02, 1.0}, PQV, 1.02},
        {"all PQ stays PQ", {PQ, PQ, PQ}, {1.0, 1.0, 1.0}, PQ, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The switches 1-0 and 2-1 chain buses 0, 1 and 2 into one group represented by bus 0. Bus
        // 3 hangs on an ordinary line and stays apart, which is why the island below has two
        // buses.
        NumericalCircuit nc = branchCircuit(4, {{1, 0, true}, {2, 1, true}, {2, 3, false}});
        for (arma::uword b = 0; b < 3; ++b) {
            nc.bus_data.setBusTypeAt(b, c.types[b]);
            nc.bus_data.Vbus(b) = cx(c.vm[b], 0.0);
        }
        nc.process_reducible_branches();
        EXPECT_EQ(nc.bus_data.bus_types(0), c.type);
        EXPECT_DOUBLE_EQ(std::abs(nc.bus_data.Vbus(0)), c.v);
        // The flag has to follow the type that was taken over: it is set for slack, PV and PQV and
        // clear for PQ.
        EXPECT_EQ(nc.bus_data.is_vm_controlled[0], c.type != PQ);

        // The island holding the group keeps the role.
        Logger logger;
        const std::deque<NumericalCircuit> islands = nc.split_into_islands(logger, false, false);
        ASSERT_EQ(islands.size(), 1u);
        EXPECT_EQ(islands[0].bus_data.nbus, 2u);
        // Bus 0 is the smallest bus of the island, so the representative is also local bus 0.
        EXPECT_EQ(islands[0].bus_data.bus_types(0), c.type);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// A closed switch against the same buses joined by hand. The bus admittance matrix is worked out densely from the
// connectivity and the pi model of each line (tap 1), independently of the sparse builders:
//   Ybus = Cf' diag(ys + ysh2) Cf - Cf' diag(ys) Ct - Ct' diag(ys) Cf + Ct' diag(ys + ysh2) Ct + diag(Yshunt)

arma::cx_mat denseYbus(const NumericalCircuit& nc) {
    const PassiveBranchData& br = nc.passive_branch_data;
    const arma::mat Cf(arma::conv_to<arma::mat>::from(arma::Mat<std::int32_t>(br.C_branch_bus_f)));
    const arma::mat Ct(arma::conv_to<arma::mat>::from(arma::Mat<std::int32_t>(br.C_branch_bus_t)));
    arma::cx_vec ys(br.nelm, arma::fill::zeros);
    arma::cx_vec ysh2(br.nelm, arma::fill::zeros);
    for (arma::uword k = 0; k < br.nelm; ++k) {
        // A row without entries stays out; any other branch, a zero impedance included, counts in full.
        if (br.active(k) != 0 && arma::accu(Cf.row(k)) + arma::accu(Ct.row(k)) > 0) {
            // A branch with R = X = 0 that still had connectivity entries would give a value that
            // is not finite here. The is_finite checks in the test below rely on this to notice a
            // switch that was not taken out.
            ys(k) = 1.0 / cx(br.R(k), br.X(k));
            // The charging susceptance is split evenly between the two ends of the line.
            ysh2(k) = cx(0.0, br.B(k) / 2.0);
        }
    }
    // t() conjugates a complex matrix; with an imaginary part of zero it is the plain transpose
    // that the formula above needs.
    const arma::cx_mat cf = arma::cx_mat(Cf, arma::zeros(arma::size(Cf)));
    const arma::cx_mat ct = arma::cx_mat(Ct, arma::zeros(arma::size(Ct)));
    return cf.t() * arma::diagmat(ys + ysh2) * cf - cf.t() * arma::diagmat(ys) * ct - ct.t() * arma::diagmat(ys) * cf +
           ct.t() * arma::diagmat(ys + ysh2) * ct + arma::diagmat(nc.get_yshunt_bus_pu());
}

// The state of the line is not set, so the callers rely on a new branch being in service.
void setLine(NumericalCircuit& nc, arma::uword k, arma::uword f, arma::uword t, double r, double x, double b) {
    nc.passive_branch_data.setBranchConnection(k, f, t);
    nc.passive_branch_data.R(k) = r;
    nc.passive_branch_data.X(k) = x;
    nc.passive_branch_data.B(k) = b;
}

TEST(Topology, ClosedSwitchGivesTheYbusOfTheJoinedBuses) {
    //  switched:  bus 0 --L0-- bus 1 ==switch== bus 2 --L1-- bus 3 --L2-- bus 0, shunt at bus 2
    //  by hand:   bus 0 --L0-- bus 1 --L1-- bus 2' --L2-- bus 0, shunt at bus 1   (bus 2' is bus 3)
    NumericalCircuit switched(4, 4, 0, 0, 0, 0, 0, 1, 100.0, 0);
    setLine(switched, 0, 0, 1, 0.01, 0.1, 0.02);
    switched.passive_branch_data.setBranchConnection(1, 1, 2); // R = X = 0: only merging makes sense of it
    switched.passive_branch_data.reducible[1] = true;
    setLine(switched, 2, 2, 3, 0.02, 0.2, 0.04);
    setLine(switched, 3, 3, 0, 0.03, 0.15, 0.0);
    // The shunt is placed on the side of the switch that is merged away, so the result is right
    // only if the shunt moves to bus 1 with the merge.
    switched.shunt_data.bus_idx(0) = 2;
    switched.shunt_data.active(0) = 1;
    switched.shunt_data.Y(0) = cx(1.0, 5.0);

    NumericalCircuit joined(3, 3, 0, 0, 0, 0, 0, 1, 100.0, 0);
    setLine(joined, 0, 0, 1, 0.01, 0.1, 0.02);
    setLine(joined, 1, 1, 2, 0.02, 0.2, 0.04);
    setLine(joined, 2, 2, 0, 0.03, 0.15, 0.0);
    joined.shunt_data.bus_idx(0) = 1;
    joined.shunt_data.active(0) = 1;
    joined.shunt_data.Y(0) = cx(1.0, 5.0);

    // The merge has to come before the split: it empties the connectivity rows of the switch and
    // moves the line and the shunt from bus 2 to bus 1.
    EXPECT_EQ(switched.process_reducible_branches(), 1);
    Logger logger;
    const std::deque<NumericalCircuit> islands = switched.split_into_islands(logger, false, false);
    ASSERT_EQ(islands.size(), 1u);
    const arma::cx_mat Y = denseYbus(islands[0]);
    const arma::cx_mat expected = denseYbus(joined);
    // The island keeps buses 0, 1 and 3 as its local buses 0, 1 and 2, which is the numbering of
    // the joined grid, so the two matrices can be compared without reordering.
    ASSERT_EQ(Y.n_rows, 3u);
    // The same terms may be summed in a different order in the two circuits, so a tiny difference
    // is allowed.
    EXPECT_LT(arma::abs(Y - expected).max(), 1e-12);
    EXPECT_TRUE(Y.is_finite());

    // The reduced whole circuit: bus 2 has no entries left, the others those of the joined grid.
    const arma::cx_mat Yfull = denseYbus(switched);
    EXPECT_TRUE(Yfull.is_finite());
    // Exact zero is right here: after the merge no branch or shunt contributes to bus 2, so no
    // rounding can arise.
    EXPECT_EQ(arma::abs(Yfull.row(2)).max(), 0.0);
    // Picks the buses that are left after the merge, in the order in which the joined grid numbers
    // them.
    const IndexVector keep = {0, 1, 3};
    EXPECT_LT(arma::abs(Yfull.submat(keep, keep) - expected).max(), 1e-12);

    // The sparse builders agree on both.
    const arma::cx_mat sparseIsland(islands[0].get_admittance_matrices().Ybus);
    EXPECT_LT(arma::abs(sparseIsland - expected).max(), 1e-12);
    const arma::cx_mat sparseFull(switched.get_admittance_matrices().Ybus);
    EXPECT_TRUE(sparseFull.is_finite());
    // Compared with the full dense matrix and not with the joined grid, so the empty row and
    // column of bus 2 are checked in the sparse result too.
    EXPECT_LT(arma::abs(sparseFull - Yfull).max(), 1e-12);
}

TEST(Topology, ReductionRejectsABranchOutsideTheBuses) {
    NumericalCircuit nc = branchCircuit(3, {{0, 1, true}});
    // The branch is active and reducible, so its bad end, bus 5 in a circuit of three buses, takes
    // part in the merge and must throw instead of being used as an index.
    nc.passive_branch_data.T(0) = 5;
    EXPECT_THROW(nc.process_reducible_branches(), std::out_of_range);
}

} // namespace
} // namespace ondrix
