#include "numerical/island_cuts.h"

#include "core/vector_helpers.h"
#include "numerical/kept_positions.h"
#include "numerical/numerical_circuit.h"
#include "support/same_circuit.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ondrix {
namespace {

template <class V> std::vector<typename V::elem_type> list(const V& v) {
    return std::vector<typename V::elem_type>(v.begin(), v.end());
}

std::string logText(const Logger& logger) {
    std::string out;
    for (const LogEntry& e : logger.entries) {
        out += e.msg + "|" + e.value + "\n";
    }
    return out;
}

bool sameSparse(const IntSparseMatrix& a, const IntSparseMatrix& b) {
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols && IntSparseMatrix(a - b).n_nonzero == 0;
}

// What decides an island circuit beyond the slices themselves: which rows each block takes, in which order, and
// the island's numbering of every bus reference.
void expectSameCut(const NumericalCircuit& a, const NumericalCircuit& b, const std::string& why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(list(a.bus_data.original_idx), list(b.bus_data.original_idx));
    EXPECT_EQ(a.bus_data.names, b.bus_data.names);
    const auto links = [](const BranchParentData& x, const BranchParentData& y) {
        EXPECT_EQ(list(x.original_idx), list(y.original_idx));
        EXPECT_EQ(x.names, y.names);
        EXPECT_EQ(list(x.F), list(y.F));
        EXPECT_EQ(list(x.T), list(y.T));
        EXPECT_EQ(list(x.active), list(y.active));
        EXPECT_TRUE(sameSparse(x.C_branch_bus_f, y.C_branch_bus_f));
        EXPECT_TRUE(sameSparse(x.C_branch_bus_t, y.C_branch_bus_t));
    };
    links(a.passive_branch_data, b.passive_branch_data);
    links(a.hvdc_data, b.hvdc_data);
    links(a.vsc_data, b.vsc_data);
    EXPECT_EQ(list(a.vsc_data.control1_bus_idx), list(b.vsc_data.control1_bus_idx));
    EXPECT_EQ(list(a.vsc_data.control2_branch_idx), list(b.vsc_data.control2_branch_idx));
    EXPECT_EQ(a.active_branch_data.tap_module_tables.map, b.active_branch_data.tap_module_tables.map);
    EXPECT_EQ(a.active_branch_data.tap_module_tables.count, b.active_branch_data.tap_module_tables.count);
    const auto units = [](const auto& x, const auto& y) {
        EXPECT_EQ(list(x.original_idx), list(y.original_idx));
        EXPECT_EQ(x.names, y.names);
        EXPECT_EQ(list(x.bus_idx), list(y.bus_idx));
    };
    units(a.load_data, b.load_data);
    units(a.generator_data, b.generator_data);
    units(a.battery_data, b.battery_data);
    units(a.shunt_data, b.shunt_data);
}

//   island 0: b0 -- b1 -- b2      island 1: b3 == b4 (line and transformer)      island 2: b5      b6 out of service
//   an HVDC link b2 -> b3 (not an island link here), a line b2 -- b6, a line b1 -- b3 out of service;
//   converters b3 -> b4 controlling b0 (another island: an Error) and b4 -> b3 controlling its own power;
//   loads on b1, b4 (out of service), b5 and b6; a generator on b0, a battery on b3, shunts on b2 and b4.
NumericalCircuit threeIslands() {
    NumericalCircuit nc(7, 6, 1, 2, 4, 1, 1, 2, 100.0, 0);
    const std::vector<std::array<arma::uword, 2>> ends = {{0, 1}, {1, 2}, {3, 4}, {4, 3}, {2, 6}, {1, 3}};
    for (arma::uword k = 0; k < ends.size(); ++k) {
        nc.passive_branch_data.setBranchConnection(k, ends[k][0], ends[k][1]);
        nc.passive_branch_data.names[k] = "br" + std::to_string(k);
    }
    nc.passive_branch_data.active(5) = 0;
    nc.bus_data.active(6) = 0;
    static const RealVector table{0.9, 1.0, 1.1};
    nc.active_branch_data.tap_module_tables.map[3] = &table;
    nc.active_branch_data.tap_module_tables.map[1] = &table;
    nc.hvdc_data.setBranchConnection(0, 2, 3);
    nc.vsc_data.setBranchConnection(0, 3, 4);
    nc.vsc_data.setBranchConnection(1, 4, 3);
    nc.vsc_data.control1_bus_idx = {0, -1};
    nc.vsc_data.control2_branch_idx = {-1, 1};
    nc.load_data.bus_idx = {1, 4, 5, 6};
    nc.load_data.active = {1, 0, 1, 1};
    nc.load_data.names = {"ld1", "ld4", "ld5", "ld6"};
    nc.generator_data.bus_idx = {0};
    nc.generator_data.active = {1};
    nc.battery_data.bus_idx = {3};
    nc.battery_data.active = {1};
    nc.shunt_data.bus_idx = {2, 4};
    nc.shunt_data.active = {1, 1};
    return nc;
}

TEST(IslandCuts, EveryCutIsTheIslandGetIslandGives) {
    const NumericalCircuit nc = threeIslands();
    const std::deque<IndexVector> islands = nc.get_islands(false);
    ASSERT_EQ(islands.size(), 3u);
    IslandCuts cuts(nc, islands);
    // Out of order and one twice: each cut's bus map must be wiped after it.
    for (const std::size_t i : {2, 0, 1, 0}) {
        Logger cut_log;
        Logger own_log;
        const NumericalCircuit cut = cuts.cut(i, cut_log);
        const NumericalCircuit own = nc.get_island(islands[i], own_log);
        expectSameCut(cut, own, "island " + std::to_string(i));
        EXPECT_EQ(logText(cut_log), logText(own_log)) << "island " << i;
    }
    // Spot values from the drawing, not from get_island.
    Logger logger;
    const NumericalCircuit second = cuts.cut(1, logger);
    EXPECT_EQ(list(second.passive_branch_data.original_idx), (std::vector<arma::uword>{2, 3}));
    EXPECT_EQ(second.vsc_data.nelm, 2u);
    EXPECT_EQ(second.vsc_data.control1_bus_idx(0), -1); // b0 is not in this island
    EXPECT_EQ(second.vsc_data.control2_branch_idx(1), 1);
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].msg, "Branch 0 is connected to a disconnected node");
    EXPECT_EQ(second.hvdc_data.nelm, 0u);
    EXPECT_EQ(second.load_data.nelm, 0u);
    EXPECT_EQ(second.shunt_data.nelm, 1u);
    EXPECT_EQ(second.active_branch_data.tap_module_tables.map.count(1), 1u); // row 3 is the island's second
    EXPECT_THROW(cuts.cut(3, logger), std::out_of_range);
}

// A random forest of islands with every kind of row, some out of service and some between islands.
NumericalCircuit randomIslands(std::mt19937& rng, arma::uword min_buses = 5, arma::uword branches_per_bus = 1) {
    const arma::uword nbus = min_buses + rng() % 60;
    const arma::uword nbr = rng() % (branches_per_bus * nbus);
    NumericalCircuit nc(nbus, nbr, 3, 3, 10, 5, 3, 4, 100.0, 0);
    const auto bus = [&] { return static_cast<arma::uword>(rng() % nbus); };
    for (arma::uword k = 0; k < nbr; ++k) {
        nc.passive_branch_data.setBranchConnection(k, bus(), bus());
        nc.passive_branch_data.active(k) = rng() % 5 != 0;
        nc.passive_branch_data.names[k] = std::to_string(k);
    }
    for (BranchParentData* d :
         {static_cast<BranchParentData*>(&nc.hvdc_data), static_cast<BranchParentData*>(&nc.vsc_data)}) {
        for (arma::uword k = 0; k < d->nelm; ++k) {
            d->setBranchConnection(k, bus(), bus());
        }
    }
    for (arma::uword k = 0; k < nc.vsc_data.nelm; ++k) {
        nc.vsc_data.control1_bus_idx(k) = rng() % 2 ? static_cast<arma::sword>(bus()) : -1;
        nc.vsc_data.control2_branch_idx(k) = static_cast<arma::sword>(rng() % nc.vsc_data.nelm);
    }
    for (arma::uword b = 0; b < nbus; ++b) {
        nc.bus_data.active(b) = rng() % 8 != 0;
    }
    const auto place = [&](Int64Vector& bus_idx, IntVector& active) {
        for (arma::uword k = 0; k < bus_idx.n_elem; ++k) {
            bus_idx(k) = static_cast<arma::sword>(bus());
            active(k) = rng() % 4 != 0;
        }
    };
    place(nc.load_data.bus_idx, nc.load_data.active);
    place(nc.generator_data.bus_idx, nc.generator_data.active);
    place(nc.battery_data.bus_idx, nc.battery_data.active);
    place(nc.shunt_data.bus_idx, nc.shunt_data.active);
    return nc;
}

// The cuts of all islands against get_island of each, and the split against the cuts.
TEST(IslandCuts, RandomGridsOfManyIslands) {
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        const NumericalCircuit nc = randomIslands(rng);
        for (const bool hvdc_links : {false, true}) {
            const std::string why = "round " + std::to_string(round) + ", HVDC links " + std::to_string(hvdc_links);
            const std::deque<IndexVector> islands = nc.get_islands(hvdc_links);
            IslandCuts cuts(nc, islands);
            for (std::size_t i = 0; i < islands.size(); ++i) {
                Logger a;
                Logger b;
                expectSameCut(cuts.cut(i, a), nc.get_island(islands[i], b), why + ", island " + std::to_string(i));
                EXPECT_EQ(logText(a), logText(b)) << why;
            }
            Logger logger;
            const std::deque<NumericalCircuit> split = nc.split_into_islands(logger, false, hvdc_links);
            ASSERT_EQ(split.size(), islands.size()) << why;
            for (std::size_t i = 0; i < islands.size(); ++i) {
                expectSameCut(split[i], cuts.cut(i, logger), why + ", split island " + std::to_string(i));
            }
        }
    }
}

TEST(IslandCuts, ARowInServiceWithoutABusFailsAsInGetIsland) {
    NumericalCircuit nc = threeIslands();
    nc.load_data.bus_idx(0) = -1;
    const std::deque<IndexVector> islands = nc.get_islands(false);
    IslandCuts cuts(nc, islands);
    Logger logger;
    EXPECT_THROW(nc.get_island(islands[0], logger), std::out_of_range);
    EXPECT_THROW(cuts.cut(0, logger), std::out_of_range);
}

// Texts of random lengths, some beyond a short string's own room, and values unlike the defaults in each block: a
// kept cut that kept any of an earlier island's then differs from a new one.
void scribble(NumericalCircuit& nc, std::mt19937& rng) {
    const auto text = [&](StringList& list, const char* stem) {
        for (std::string& t : list) {
            t = stem + std::string(rng() % 30, 'x') + std::to_string(rng() % 1000);
        }
    };
    const auto values = [&](auto& v) {
        for (auto& x : v) {
            x = static_cast<typename std::decay_t<decltype(v)>::elem_type>(1 + rng() % 97);
        }
    };
    text(nc.bus_data.names, "bus");
    text(nc.bus_data.idtag, "id");
    values(nc.bus_data.Vmax);
    values(nc.bus_data.bus_types);
    for (BranchParentData* d :
         {static_cast<BranchParentData*>(&nc.passive_branch_data), static_cast<BranchParentData*>(&nc.hvdc_data),
          static_cast<BranchParentData*>(&nc.vsc_data)}) {
        text(d->names, "br");
        text(d->idtag, "id");
        values(d->rates);
    }
    values(nc.passive_branch_data.X);
    values(nc.active_branch_data.tap_module);
    values(nc.active_branch_data.tap_controlled_buses);
    values(nc.hvdc_data.Pset);
    values(nc.vsc_data.Kdp);
    static const RealVector table{0.9, 1.0, 1.1};
    nc.active_branch_data.tap_module_tables.map.clear();
    nc.active_branch_data.tap_angle_tables.map.clear();
    for (arma::uword k = 0; k < nc.active_branch_data.nelm; ++k) {
        if (rng() % 3 == 0) {
            nc.active_branch_data.tap_module_tables.map[k] = &table;
        }
        if (rng() % 4 == 0) {
            nc.active_branch_data.tap_angle_tables.map[k] = &table;
        }
    }
    text(nc.load_data.names, "ld");
    values(nc.load_data.cost);
    text(nc.generator_data.names, "gen");
    values(nc.generator_data.qmax);
    values(nc.battery_data.enom);
    values(nc.shunt_data.qmin);
    nc.t_idx = rng() % 50;
}

// A kept circuit serves the cuts of study steps whose islands differ from one step to the next (a bus, branch,
// link or unit switched, texts renamed, another grid with another island count, a failed cut): every cut into it
// is, field for field, the island get_island gives, with the same log, and the split's.
TEST(KeptCuts, AKeptCutIsTheNewCutWhateverItHeldBefore) {
    std::mt19937 rng(11);
    KeptCuts store;
    NumericalCircuit one_circuit(0, 0, 0, 0, 0, 0, 0, 0, 100.0, 0);
    NumericalCircuit nc = randomIslands(rng);
    scribble(nc, rng);
    for (int step = 0; step < 60; ++step) {
        const std::string why = "step " + std::to_string(step);
        switch (step % 6) {
        case 0:
            // Another grid: other sizes and island count, islands of many branches or of few.
            nc = randomIslands(rng, step % 12 == 0 ? 2 : 20, step % 18 == 0 ? 1 : 2);
            scribble(nc, rng);
            break;
        case 1:
            nc.bus_data.active(rng() % nc.bus_data.nbus) ^= 1;
            break;
        case 2:
            if (nc.passive_branch_data.nelm > 0) {
                nc.passive_branch_data.active(rng() % nc.passive_branch_data.nelm) ^= 1;
            }
            nc.vsc_data.active(rng() % nc.vsc_data.nelm) ^= 1;
            break;
        case 3:
            nc.generator_data.active(rng() % nc.generator_data.nelm) ^= 1;
            nc.load_data.active(rng() % nc.load_data.nelm) ^= 1;
            nc.hvdc_data.active(rng() % nc.hvdc_data.nelm) ^= 1;
            break;
        case 4:
            scribble(nc, rng);
            break;
        case 5: {
            // A cut that fails midway leaves only storage behind.
            NumericalCircuit bad = nc;
            bad.load_data.bus_idx.fill(-1); // the loads are cut after the shunts
            bad.load_data.active.fill(1);
            const std::deque<IndexVector> islands = bad.get_islands(false);
            Logger logger;
            for (std::size_t i = 0; i < islands.size(); ++i) {
                const KeptCuts::Lease lease = store.lease(islands[i].n_elem);
                EXPECT_ANY_THROW(bad.getIslandInto(islands[i], logger, *lease)) << why;
            }
            break;
        }
        }
        const bool hvdc_links = step % 2 == 0;
        const std::deque<IndexVector> islands = nc.get_islands(hvdc_links);
        Logger split_log;
        const std::deque<NumericalCircuit> split = nc.split_into_islands(split_log, false, hvdc_links);
        ASSERT_EQ(split.size(), islands.size()) << why;
        IslandCuts cuts(nc, islands);
        for (std::size_t i = 0; i < islands.size(); ++i) {
            Logger kept_log;
            Logger own_log;
            const KeptCuts::Lease lease = store.lease(islands[i].n_elem);
            cuts.cutInto(i, kept_log, *lease);
            const NumericalCircuit own = nc.get_island(islands[i], own_log);
            EXPECT_EQ(test::differingFields(*lease, own), "") << why << ", island " << i << " of " << islands.size();
            EXPECT_EQ(test::differingFields(*lease, split[i]), "") << why << ", island " << i;
            EXPECT_EQ(logText(kept_log), logText(own_log)) << why;
        }
        EXPECT_LE(store.kept(), KeptCuts::kKept);
        // One circuit for the largest island of every step, whatever its size: its arrays, texts and matrices grow
        // and shrink in place.
        std::size_t largest = 0;
        for (std::size_t i = 1; i < islands.size(); ++i) {
            largest = islands[i].n_elem > islands[largest].n_elem ? i : largest;
        }
        Logger logger;
        cuts.cutInto(largest, logger, one_circuit);
        EXPECT_EQ(test::differingFields(one_circuit, split[largest]), "") << why << ", the largest island";
    }
}

// An island of every bus with every row in service takes each block whole: the cut is the circuit itself, field for
// field, whatever the kept circuit held. With one unit out of service only the units' block differs.
TEST(KeptCuts, TheCutOfTheWholeCircuitIsTheCircuit) {
    std::mt19937 rng(3);
    KeptCuts store;
    for (int round = 0; round < 6; ++round) {
        NumericalCircuit nc = randomIslands(rng, 8);
        scribble(nc, rng);
        const arma::uword nbus = nc.bus_data.nbus;
        nc.bus_data.active.fill(1);
        // A chain through every bus makes one island; every row in service on a bus of it.
        NumericalCircuit chain(nbus, nbus - 1, 0, 0, nc.load_data.nelm, nc.generator_data.nelm, 0, nc.shunt_data.nelm,
                               100.0, nc.t_idx);
        chain.bus_data = nc.bus_data;
        for (arma::uword k = 0; k + 1 < nbus; ++k) {
            chain.passive_branch_data.setBranchConnection(k, k, k + 1);
            chain.passive_branch_data.names[k] = "br" + std::string(rng() % 30, 'x') + std::to_string(k);
            chain.passive_branch_data.R(k) = 0.01 * static_cast<double>(1 + rng() % 9);
            chain.passive_branch_data.X(k) = 0.1 * static_cast<double>(1 + rng() % 9);
            static const RealVector table{0.9, 1.0, 1.1};
            if (rng() % 3 == 0) {
                chain.active_branch_data.tap_module_tables.map[k] = &table;
            }
            if (rng() % 4 == 0) {
                chain.active_branch_data.tap_angle_tables.map[k] = &table;
            }
        }
        chain.load_data = nc.load_data;
        chain.load_data.active.fill(1);
        chain.generator_data = nc.generator_data;
        chain.generator_data.active.fill(1);
        chain.shunt_data = nc.shunt_data;
        chain.shunt_data.active.fill(1);
        // What a cut records of each row: its place in the circuit cut.
        chain.bus_data.original_idx = indexRange(nbus);
        chain.load_data.original_idx = indexRange(chain.load_data.nelm);
        chain.generator_data.original_idx = indexRange(chain.generator_data.nelm);
        chain.shunt_data.original_idx = indexRange(chain.shunt_data.nelm);
        const std::string why = "round " + std::to_string(round);
        const std::deque<IndexVector> islands = chain.get_islands(false);
        ASSERT_EQ(islands.size(), 1u) << why;
        {
            Logger logger;
            const KeptCuts::Lease lease = store.lease(nbus);
            chain.getIslandInto(islands[0], logger, *lease);
            EXPECT_EQ(test::differingFields(*lease, chain), "") << why;
        }
        // The unit out of service is left out of the cut; every other block is still taken whole.
        chain.generator_data.active(0) = 0;
        Logger logger;
        const KeptCuts::Lease lease = store.lease(nbus);
        chain.getIslandInto(islands[0], logger, *lease);
        NumericalCircuit expected = chain;
        expected.generator_data =
            chain.generator_data.slice(indexRange(chain.generator_data.nelm).tail(chain.generator_data.nelm - 1),
                                       indexRange(nbus), arma::regspace<Int64Vector>(0, nbus - 1));
        EXPECT_EQ(test::differingFields(*lease, expected), "") << why;
    }
}

// A lease holds its circuit alone: leases alive together (a solve nested in another's) get distinct circuits, and
// once they end no more than kKept stay idle, the last used. An island meets the circuit last cut for as many
// buses, so the storage of a step's largest island survives the small islands cut after it.
TEST(KeptCuts, LeasesAliveTogetherAreDistinctAndTheStoreStaysSmall) {
    const NumericalCircuit nc = threeIslands();
    const std::deque<IndexVector> islands = nc.get_islands(false); // of 3, 2 and 1 buses
    IslandCuts cuts(nc, islands);
    Logger logger;
    {
        KeptCuts store;
        const NumericalCircuit* outer = nullptr;
        {
            const KeptCuts::Lease a = store.lease(3);
            cuts.cutInto(0, logger, *a);
            outer = &*a;
            {
                const KeptCuts::Lease b = store.lease(3); // nested: never the outer one
                const KeptCuts::Lease c = store.lease(3);
                EXPECT_NE(&*b, outer);
                EXPECT_NE(&*c, outer);
                EXPECT_NE(&*b, &*c);
                cuts.cutInto(1, logger, *b);
                cuts.cutInto(2, logger, *c);
                EXPECT_EQ(store.kept(), 3u);
                EXPECT_EQ(store.idle(), 0u);
            }
            EXPECT_EQ(store.idle(), 2u);
            EXPECT_EQ(a->bus_data.nbus, 3u) << "the nested cuts left the outer circuit alone";
            EXPECT_EQ(list(a->bus_data.original_idx), (std::vector<arma::uword>{0, 1, 2}));
        }
        EXPECT_EQ(store.idle(), KeptCuts::kKept) << "the least recently used went";
        EXPECT_EQ(store.kept(), KeptCuts::kKept);
        const KeptCuts::Lease again = store.lease(3);
        EXPECT_EQ(&*again, outer) << "the outer circuit, last cut for 3 buses, stayed";
    }
    KeptCuts store;
    const NumericalCircuit* large = nullptr;
    const NumericalCircuit* small = nullptr;
    {
        const KeptCuts::Lease a = store.lease(3);
        cuts.cutInto(0, logger, *a);
        large = &*a;
    }
    {
        const KeptCuts::Lease b = store.lease(2); // fewer than kKept kept: a new one, the large one stays large
        EXPECT_NE(&*b, large);
        cuts.cutInto(1, logger, *b);
        small = &*b;
    }
    {
        const KeptCuts::Lease c = store.lease(3);
        EXPECT_EQ(&*c, large);
        const KeptCuts::Lease d = store.lease(1); // none of 1 bus and no room for another: the nearest idle one
        EXPECT_EQ(&*d, small);
    }
    EXPECT_EQ(store.kept(), KeptCuts::kKept);
}

// Two maps alive at once on one thread hold their own slots, and a map made after them starts clear.
TEST(KeptPositions, MapsAliveTogetherAreSeparateAndComeBackClear) {
    {
        KeptPositions a(10);
        a.set(3, 7);
        KeptPositions b(20);
        b.set(3, 1);
        b.set(15, 2);
        EXPECT_EQ(a[3], 7);
        EXPECT_EQ(b[3], 1);
        EXPECT_EQ(b[15], 2);
        EXPECT_EQ(a[4], -1);
    }
    KeptPositions c(30);
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(c[i], -1) << i;
    }
}

} // namespace
} // namespace ondrix
