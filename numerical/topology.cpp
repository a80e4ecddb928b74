#include "numerical/topology.h"

#include "core/enums.h"
#include "core/vector_helpers.h"
#include "numerical/block_access.h"
#include "numerical/bounds_checks.h"
#include "numerical/bus_sets.h"
#include "numerical/int_triplets.h"
#include "numerical/island_cuts.h"
#include "numerical/numerical_circuit.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ondrix {

namespace {

// Triplets of a symmetric bus matrix: every link adds 1 at (f, f), (t, t), (f, t) and (t, f), the entries of
// C'C for the link-by-bus incidence C. A link whose ends coincide adds nothing to the connectivity.
class LinkTriplets {
public:
    explicit LinkTriplets(arma::uword capacity) { triplets_.reserve(4 * capacity); }

    void add(arma::uword f, arma::uword t) {
        if (f == t) {
            return;
        }
        triplets_.add(f, f, 1);
        triplets_.add(t, t, 1);
        triplets_.add(f, t, 1);
        triplets_.add(t, f, 1);
    }

    IntSparseMatrix build(arma::uword nbus) const { return triplets_.build(nbus, nbus); }

private:
    IntTriplets triplets_;
};

// Adds the links of a branch block that are active and end on two active buses.
void addActiveLinks(const BranchParentData& block, const IntVector& bus_active, LinkTriplets& links) {
    const arma::uword nbus = bus_active.n_elem;
    for (arma::uword k = 0; k < block.active.n_elem; ++k) {
        if (block.active(k) == 0) {
            continue;
        }
        const arma::uword f = checkedPosition(block.F(k), nbus);
        const arma::uword t = checkedPosition(block.T(k), nbus);
        if (bus_active(f) != 0 && bus_active(t) != 0) {
            links.add(f, t);
        }
    }
}

// Strength of a bus role when buses merge: a slack beats a voltage-controlled bus, which beats the others.
int roleRank(int bus_type) {
    switch (static_cast<BusMode>(bus_type)) {
    case BusMode::Slack:
        return 3;
    case BusMode::PV:
    case BusMode::PQV:
        return 2;
    case BusMode::P:
    case BusMode::PQ:
        return 1;
    default:
        return 0;
    }
}

// Whether two voltage set points joined by a merge are the same: a stored angle turned each by its own rounding.
bool sameSetPoint(double a, double b) {
    return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

// Notes a group whose buses hold different voltage set points before the merge writes the kept one over the
// representative's.
void noteJoinedSetPoints(const BusData& bd, const IndexVector& group, arma::uword kept, BusMergeMemo& memo) {
    if (roleRank(bd.bus_types(kept)) < 2) {
        return; // no bus of the group holds a voltage
    }
    const double v = std::abs(bd.Vbus(kept));
    bool differ = false;
    for (const arma::uword m : group) {
        differ = differ || (roleRank(bd.bus_types(m)) >= 2 && !sameSetPoint(std::abs(bd.Vbus(m)), v));
    }
    if (!differ) {
        return;
    }
    for (const arma::uword m : group) {
        if (roleRank(bd.bus_types(m)) >= 2) {
            memo.joined_set_points.push_back({m, bd.bus_types(m), std::abs(bd.Vbus(m)), m == kept});
        }
    }
    memo.joined_ends.push_back(memo.joined_set_points.size());
}

// Moves a per-bus sum from bus m to bus r.
void moveSum(RealVector& x, arma::uword m, arma::uword r) {
    x(r) += x(m);
    x(m) = 0.0;
}

// The connectivity with every column j moved to map[j]; rows flagged in drop are left empty.
IntSparseMatrix remapColumns(const IntSparseMatrix& C, const IndexVector& map, const std::vector<char>& drop) {
    C.sync();
    IntTriplets out;
    out.reserve(C.n_nonzero);
    for (arma::uword j = 0; j < C.n_cols; ++j) {
        const arma::uword target = map(j);
        for (arma::uword p = C.col_ptrs[j]; p < C.col_ptrs[j + 1]; ++p) {
            const arma::uword r = C.row_indices[p];
            if (r < drop.size() && drop[r] != 0) {
                continue;
            }
            out.add(r, target, C.values[p]);
        }
    }
    return out.build(C.n_rows, C.n_cols);
}

// A bus reference that may be -1 (none) follows the map; any other value must be a bus.
void remapOptionalBus(arma::sword& b, const IndexVector& map) {
    if (b >= 0) {
        b = static_cast<arma::sword>(map(checkedPosition(b, map.n_elem)));
    }
}

void remapOptionalBuses(Int64Vector& buses, const IndexVector& map) {
    for (arma::uword i = 0; i < buses.n_elem; ++i) {
        remapOptionalBus(buses(i), map);
    }
}

// The same, noting each element whose bus lies in a merged group together with that bus's slot.
void remapNotingBuses(Int64Vector& buses, const IndexVector& map, const std::vector<arma::sword>& slot,
                      std::vector<MergedBuses::End>& ends) {
    for (arma::uword i = 0; i < buses.n_elem; ++i) {
        const arma::sword b = buses(i);
        if (b < 0) {
            continue;
        }
        const arma::uword at = checkedPosition(b, map.n_elem);
        if (slot[at] >= 0) {
            ends.push_back({i, static_cast<arma::uword>(slot[at])});
        }
        buses(i) = static_cast<arma::sword>(map(at));
    }
}

} // namespace

std::deque<IndexVector> findIslands(const IntSparseMatrix& adjacency, const IntVector& active) {
    const arma::uword n = adjacency.n_cols;
    if (adjacency.n_rows != n) {
        throwIncompatibleDimensions("findIslands", adjacency.n_rows, adjacency.n_cols, n, n);
    }
    requireSameLength("findIslands", n, active.n_elem);
    adjacency.sync();

    std::deque<IndexVector> islands;
    std::vector<char> visited(n, 0);
    std::vector<arma::uword> stack;
    std::vector<arma::uword> island;
    arma::uword remaining = 0;
    for (arma::uword b = 0; b < n; ++b) {
        remaining += active(b) != 0 ? 1 : 0;
    }
    for (arma::uword b = 0; b < n && remaining > 0; ++b) {
        if (visited[b] != 0 || active(b) == 0) {
            continue;
        }
        island.clear();
        stack.push_back(b);
        while (!stack.empty()) {
            const arma::uword g = stack.back();
            stack.pop_back();
            if (visited[g] != 0) {
                continue;
            }
            visited[g] = 1;
            island.push_back(g);
            for (arma::uword p = adjacency.col_ptrs[g]; p < adjacency.col_ptrs[g + 1]; ++p) {
                const arma::uword r = adjacency.row_indices[p];
                if (visited[r] == 0 && active(r) != 0) {
                    stack.push_back(r);
                }
            }
        }
        std::sort(island.begin(), island.end());
        islands.emplace_back(island);
        remaining -= island.size();
    }
    return islands;
}

IndexVector selectIslandBranches(const Int64Vector& bus_map, const Int64Vector& F, const Int64Vector& T,
                                 const IntVector& active) {
    IndexVector rows(active.n_elem);
    arma::uword n = 0;
    for (arma::uword k = 0; k < active.n_elem; ++k) {
        if (active(k) != 0 && mapBus(bus_map, F(k)) >= 0 && mapBus(bus_map, T(k)) >= 0) {
            rows(n++) = k;
        }
    }
    rows.resize(n);
    return rows;
}

IndexVector selectIslandInjections(const Int64Vector& bus_map, const IntVector& active, const Int64Vector& bus_idx) {
    IndexVector rows(active.n_elem);
    arma::uword n = 0;
    for (arma::uword k = 0; k < active.n_elem; ++k) {
        if (active(k) != 0 && mapBus(bus_map, bus_idx(k)) >= 0) {
            rows(n++) = k;
        }
    }
    rows.resize(n);
    return rows;
}

IntSparseMatrix NumericalCircuit::get_adjacency(bool consider_hvdc_as_island_links) const {
    checkBlockLengths();
    const arma::uword nbus = bus_data.nbus;
    requireSameLength("get_adjacency", nbus, bus_data.active.n_elem);
    const arma::uword nlinks =
        passive_branch_data.nelm + vsc_data.nelm + (consider_hvdc_as_island_links ? hvdc_data.nelm : 0);
    LinkTriplets links(nlinks);
    addActiveLinks(passive_branch_data, bus_data.active, links);
    addActiveLinks(vsc_data, bus_data.active, links);
    if (consider_hvdc_as_island_links) {
        addActiveLinks(hvdc_data, bus_data.active, links);
    }
    return links.build(nbus);
}

std::deque<IndexVector> NumericalCircuit::get_islands(bool consider_hvdc_as_island_links) const {
    checkBlockLengths();
    const arma::uword nbus = bus_data.nbus;
    requireSameLength("get_adjacency", nbus, bus_data.active.n_elem);
    const IntVector& bus_active = bus_data.active;
    // Union-find over the links that count, each root the smallest bus of its set. The work arrays are kept by the
    // thread: every solve splits its circuit.
    thread_local std::vector<arma::uword> roots;
    thread_local std::vector<long long> island_of;
    thread_local std::vector<arma::uword> island_sizes;
    BusSets sets(roots, nbus);
    const auto join = [&](const BranchParentData& block) {
        for (arma::uword k = 0; k < block.active.n_elem; ++k) {
            if (block.active(k) == 0) {
                continue;
            }
            const arma::uword f = checkedPosition(block.F(k), nbus);
            const arma::uword t = checkedPosition(block.T(k), nbus);
            if (bus_active(f) != 0 && bus_active(t) != 0) {
                sets.join(f, t);
            }
        }
    };
    join(passive_branch_data);
    join(vsc_data);
    if (consider_hvdc_as_island_links) {
        join(hvdc_data);
    }
    // Islands in the order of their smallest bus, each in ascending bus order, as findIslands lists them: their
    // sizes first, then each filled in place.
    island_of.assign(nbus, -1);
    island_sizes.clear();
    for (arma::uword b = 0; b < nbus; ++b) {
        if (bus_active(b) == 0) {
            continue;
        }
        const arma::uword r = sets.find(b);
        if (island_of[r] < 0) {
            island_of[r] = static_cast<long long>(island_sizes.size());
            island_sizes.push_back(0);
        }
        ++island_sizes[static_cast<std::size_t>(island_of[r])];
    }
    std::deque<IndexVector> islands;
    for (const arma::uword size : island_sizes) {
        islands.emplace_back(size);
    }
    for (arma::uword& size : island_sizes) {
        size = 0;
    }
    for (arma::uword b = 0; b < nbus; ++b) {
        if (bus_active(b) != 0) {
            const auto i = static_cast<std::size_t>(island_of[sets.find(b)]);
            islands[i](island_sizes[i]++) = b;
        }
    }
    return islands;
}

std::int64_t NumericalCircuit::process_reducible_branches() {
    BusMergeMemo memo;
    return mergeReducibleBranches(memo, false);
}

std::int64_t NumericalCircuit::mergeReducibleBranches(BusMergeMemo& memo, bool keep) {
    checkBlockLengths();
    const arma::uword nbus = bus_data.nbus;
    PassiveBranchData& br = passive_branch_data;
    merged_buses.clear();
    memo.joined_set_points.clear();
    memo.joined_ends.clear();
    memo.rep_types.clear();

    // The state the structure depends on; a memo made for the same state is used as it is.
    std::vector<char>& now = memo.scratch;
    now.clear();
    for (arma::uword b = 0; b < nbus; ++b) {
        now.push_back(bus_data.active(b) != 0 ? 1 : 0);
    }
    for (arma::uword k = 0; k < br.active.n_elem; ++k) {
        if (checkedAt(br.reducible, k)) {
            now.push_back(br.active(k) != 0 ? 1 : 0);
        }
    }
    const bool same = memo.valid && now == memo.state;
    memo.state.swap(now);

    if (!same) {
        memo.valid = false;
        // Merged branches leave the connectivity: their zero impedance has no place in an admittance matrix.
        memo.merged.assign(br.active.n_elem, 0);
        std::int64_t j = 0;
        for (arma::uword k = 0; k < br.active.n_elem; ++k) {
            if (br.active(k) == 0 || !checkedAt(br.reducible, k)) {
                continue;
            }
            checkedPosition(br.F(k), nbus);
            checkedPosition(br.T(k), nbus);
            memo.merged[k] = 1;
            ++j;
        }
        memo.count = j;
        memo.groups.clear();
        if (j > 0) {
            // Only now: most circuits merge nothing, and the links' arrays would be most of a compile's memory.
            LinkTriplets links(static_cast<arma::uword>(j));
            for (arma::uword k = 0; k < br.active.n_elem; ++k) {
                if (memo.merged[k] != 0) {
                    links.add(static_cast<arma::uword>(br.F(k)), static_cast<arma::uword>(br.T(k)));
                }
            }
            memo.map = indexRange(nbus);
            memo.slot.assign(nbus, -1);
            arma::sword slots = 0;
            for (IndexVector& group : findIslands(links.build(nbus), bus_data.active)) {
                if (group.n_elem < 2) {
                    continue;
                }
                for (arma::uword i = 1; i < group.n_elem; ++i) {
                    memo.map(group(i)) = group(0);
                }
                for (const arma::uword b : group) {
                    memo.slot[b] = slots++;
                }
                memo.groups.push_back(std::move(group));
            }
            const std::vector<char> none;
            memo.branch_f = remapColumns(br.C_branch_bus_f, memo.map, memo.merged);
            memo.branch_t = remapColumns(br.C_branch_bus_t, memo.map, memo.merged);
            memo.vsc_f = remapColumns(vsc_data.C_branch_bus_f, memo.map, none);
            memo.vsc_t = remapColumns(vsc_data.C_branch_bus_t, memo.map, none);
            memo.hvdc_f = remapColumns(hvdc_data.C_branch_bus_f, memo.map, none);
            memo.hvdc_t = remapColumns(hvdc_data.C_branch_bus_t, memo.map, none);
        }
        memo.valid = true;
    }
    if (memo.count == 0) {
        return 0;
    }

    bus_reduction_map = memo.map;
    MergedBuses& record = merged_buses;
    record.starts.push_back(0);
    for (const IndexVector& group : memo.groups) {
        const arma::uword rep = group(0);
        // The representative takes the strongest role of the group with its set point, so that a group holding
        // the slack still holds it.
        arma::uword strongest = rep;
        for (const arma::uword m : group) {
            if (roleRank(bus_data.bus_types(m)) > roleRank(bus_data.bus_types(strongest))) {
                strongest = m;
            }
        }
        noteJoinedSetPoints(bus_data, group, strongest, memo);
        memo.rep_types.push_back(bus_data.bus_types(rep));
        if (strongest != rep) {
            bus_data.setBusTypeAt(rep, bus_data.bus_types(strongest));
            bus_data.Vbus(rep) = bus_data.Vbus(strongest);
        }
        record.roots.push_back(static_cast<arma::uword>(memo.slot[strongest]));
        record.buses.insert(record.buses.end(), group.begin(), group.end());
        record.starts.push_back(record.buses.size());
        for (arma::uword i = 1; i < group.n_elem; ++i) {
            const arma::uword m = group(i);
            bus_data.active(m) = 0;
            // Bus-level sums follow the devices they were collected from.
            moveSum(bus_data.installed_power, m, rep);
            moveSum(bus_data.srap_available_power, m, rep);
            moveSum(bus_data.q_shared_total, m, rep);
            moveSum(bus_data.q_fixed, m, rep);
            moveSum(bus_data.ii_fixed, m, rep);
            moveSum(bus_data.b_fixed, m, rep);
        }
    }

    const IndexVector& map = bus_reduction_map;
    const std::vector<arma::sword>& slot = memo.slot;
    // The merged branches within a group keep their ends by slot; the rest of what ends on a group's bus is noted
    // as it is renumbered. A branch, converter or link left out of the circuit has no end bus (-1) and keeps none.
    for (arma::uword k = 0; k < br.active.n_elem; ++k) {
        if (memo.merged[k] == 0) {
            continue;
        }
        const arma::sword f = slot[checkedPosition(br.F(k), nbus)];
        const arma::sword t = slot[checkedPosition(br.T(k), nbus)];
        if (f >= 0 && t >= 0) {
            const auto g = static_cast<arma::uword>(
                std::upper_bound(record.starts.begin(), record.starts.end(), static_cast<arma::uword>(f)) -
                record.starts.begin() - 1);
            record.links.push_back({k, static_cast<arma::uword>(f), static_cast<arma::uword>(t), g});
        }
    }
    for (arma::uword k = 0; k < br.F.n_elem; ++k) {
        for (const bool from : {true, false}) {
            arma::sword& b = from ? br.F(k) : br.T(k);
            if (b < 0) {
                continue;
            }
            const arma::uword at = checkedPosition(b, map.n_elem);
            if (slot[at] >= 0 && !(k < memo.merged.size() && memo.merged[k] != 0)) {
                (from ? record.branch_from : record.branch_to).push_back({k, static_cast<arma::uword>(slot[at])});
            }
            b = static_cast<arma::sword>(map(at));
        }
    }
    remapNotingBuses(vsc_data.F, map, slot, record.vsc_from);
    remapNotingBuses(vsc_data.T, map, slot, record.vsc_to);
    remapNotingBuses(hvdc_data.F, map, slot, record.hvdc_from);
    remapNotingBuses(hvdc_data.T, map, slot, record.hvdc_to);
    remapNotingBuses(load_data.bus_idx, map, slot, record.loads);
    remapNotingBuses(generator_data.bus_idx, map, slot, record.generators);
    remapNotingBuses(battery_data.bus_idx, map, slot, record.batteries);
    remapNotingBuses(shunt_data.bus_idx, map, slot, record.shunts);

    // References to controlled buses follow too, or a control would point at a bus that no island holds.
    remapOptionalBuses(active_branch_data.tap_controlled_buses, map);
    remapOptionalBuses(generator_data.controllable_bus_idx, map);
    remapOptionalBuses(battery_data.controllable_bus_idx, map);
    remapOptionalBuses(shunt_data.controllable_bus_idx, map);
    remapOptionalBuses(vsc_data.control1_bus_idx, map);
    remapOptionalBuses(vsc_data.control2_bus_idx, map);
    remapOptionalBuses(hvdc_data.control_bus_f, map);
    remapOptionalBuses(hvdc_data.control_bus_t, map);

    const auto take = [keep](IntSparseMatrix& to, IntSparseMatrix& from) {
        if (keep) {
            to = from;
        } else {
            to = std::move(from);
        }
    };
    take(br.C_branch_bus_f, memo.branch_f);
    take(br.C_branch_bus_t, memo.branch_t);
    take(vsc_data.C_branch_bus_f, memo.vsc_f);
    take(vsc_data.C_branch_bus_t, memo.vsc_t);
    take(hvdc_data.C_branch_bus_f, memo.hvdc_f);
    take(hvdc_data.C_branch_bus_t, memo.hvdc_t);
    memo.valid = memo.valid && keep;

    is_reduced = true;
    return memo.count;
}

NumericalCircuit NumericalCircuit::get_island(const IndexVector& bus_idx, Logger& logger) const {
    NumericalCircuit out(0, 0, 0, 0, 0, 0, 0, 0, 100.0, 0); // Sbase and time index taken by the cut
    getIslandInto(bus_idx, logger, out);
    return out;
}

void NumericalCircuit::getIslandInto(const IndexVector& bus_idx, Logger& logger, NumericalCircuit& out) const {
    checkBlockLengths();
    const arma::uword nbus = bus_data.nbus;
    Int64Vector M(nbus);
    M.fill(-1);
    for (arma::uword i = 0; i < bus_idx.n_elem; ++i) {
        if (bus_idx(i) >= nbus) {
            throwIndexOutOfBounds();
        }
        M(bus_idx(i)) = static_cast<arma::sword>(i);
    }

    const IndexVector br =
        selectIslandBranches(M, passive_branch_data.F, passive_branch_data.T, passive_branch_data.active);
    const IndexVector hvdc = selectIslandBranches(M, hvdc_data.F, hvdc_data.T, hvdc_data.active);
    const IndexVector vsc = selectIslandBranches(M, vsc_data.F, vsc_data.T, vsc_data.active);
    const IndexVector load = selectIslandInjections(M, load_data.active, load_data.bus_idx);
    const IndexVector gen = selectIslandInjections(M, generator_data.active, generator_data.bus_idx);
    const IndexVector batt = selectIslandInjections(M, battery_data.active, battery_data.bus_idx);
    const IndexVector shunt = selectIslandInjections(M, shunt_data.active, shunt_data.bus_idx);

    cutIslandInto(*this, bus_idx, M, IslandRows{br, hvdc, vsc, load, gen, batt, shunt}, logger, out);
}

std::deque<NumericalCircuit> NumericalCircuit::split_into_islands(Logger& logger, bool ignore_single_node_islands,
                                                                  bool consider_hvdc_as_island_links) const {
    // The islands of the power flow's own split, cut in time of their size.
    const std::deque<IndexVector> islands = get_islands(consider_hvdc_as_island_links);
    IslandCuts cuts(*this, islands);
    std::deque<NumericalCircuit> out;
    for (std::size_t i = 0; i < islands.size(); ++i) {
        if (ignore_single_node_islands && islands[i].n_elem < 2) {
            continue;
        }
        // Cut in place: each island is one circuit of its own memory, not a second one it is moved from.
        out.emplace_back(0, 0, 0, 0, 0, 0, 0, 0, Sbase, t_idx);
        cuts.cutInto(i, logger, out.back());
    }
    return out;
}

ComplexVector NumericalCircuit::expand_reduced_buses(const ComplexVector& V) const {
    // Before any reduction the map holds zeros, not positions: the voltages are already one per bus.
    if (!is_reduced) {
        return V;
    }
    ComplexVector out(bus_reduction_map.n_elem);
    for (arma::uword j = 0; j < bus_reduction_map.n_elem; ++j) {
        out(j) = V(bus_reduction_map(j));
    }
    return out;
}

} // namespace ondrix
