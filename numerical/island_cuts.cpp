#include "numerical/island_cuts.h"

#include "numerical/block_access.h"
#include "numerical/bounds_checks.h"

#include <utility>

namespace ondrix {

NumericalCircuit cutIsland(const NumericalCircuit& nc, const IndexVector& bus_idx, const Int64Vector& M,
                           const IslandRows& rows, Logger& logger) {
    ShuntData shunts = nc.shunt_data.slice(rows.shunts, bus_idx, M);
    LoadData loads = nc.load_data.slice(rows.loads, bus_idx, M);
    BatteryData batteries = nc.battery_data.slice(rows.batteries, bus_idx, M);
    GeneratorData generators = nc.generator_data.slice(rows.generators, bus_idx, M);
    VscData converters = nc.vsc_data.slice(rows.vsc, bus_idx, M, logger);
    HvdcData links = nc.hvdc_data.slice(rows.hvdc, bus_idx, M);
    PassiveBranchData passive = nc.passive_branch_data.slice(rows.branches, bus_idx, M);
    ActiveBranchData active = nc.active_branch_data.slice(rows.branches, bus_idx);
    BusData buses = nc.bus_data.slice(bus_idx);
    return NumericalCircuit(nc.Sbase, nc.t_idx, std::move(buses), std::move(active), std::move(passive),
                            std::move(links), std::move(converters), std::move(generators), std::move(batteries),
                            std::move(loads), std::move(shunts));
}

IslandCuts::IslandCuts(const NumericalCircuit& nc, const std::deque<IndexVector>& islands)
    : nc_(nc), islands_(islands) {}

IndexVector IslandCuts::Grouped::of(std::size_t i) const {
    IndexVector out(start[i + 1] - start[i]);
    for (arma::uword j = 0; j < out.n_elem; ++j) {
        out(j) = rows[start[i] + j];
    }
    return out;
}

// The rows of each island, ascending, from the island of each row: a counting sort.
namespace {
void groupByIsland(const std::vector<arma::sword>& row_island, std::size_t nislands, std::vector<arma::uword>& start,
                   std::vector<arma::uword>& rows) {
    start.assign(nislands + 1, 0);
    for (const arma::sword i : row_island) {
        if (i >= 0) {
            ++start[static_cast<std::size_t>(i) + 1];
        }
    }
    for (std::size_t i = 0; i < nislands; ++i) {
        start[i + 1] += start[i];
    }
    rows.resize(start[nislands]);
    std::vector<arma::uword> next(start.begin(), start.end() - 1);
    for (arma::uword k = 0; k < row_island.size(); ++k) {
        if (row_island[k] >= 0) {
            rows[next[static_cast<std::size_t>(row_island[k])]++] = k;
        }
    }
}
} // namespace

// As selectIslandBranches: in service, both ends in one island (an end that is no bus is the index error, the
// to end only when the from end is in an island).
void IslandCuts::groupBranches(const BranchParentData& d, Grouped& out) {
    const arma::uword nbus = nc_.bus_data.nbus;
    row_island_.assign(d.active.n_elem, -1);
    for (arma::uword k = 0; k < d.active.n_elem; ++k) {
        if (d.active(k) == 0) {
            continue;
        }
        const arma::sword f = island_of_[checkedPosition(d.F(k), nbus)];
        if (f >= 0 && island_of_[checkedPosition(d.T(k), nbus)] == f) {
            row_island_[k] = f;
        }
    }
    groupByIsland(row_island_, islands_.size(), out.start, out.rows);
}

// As selectIslandInjections: in service with the bus in an island (a bus that is no bus is the index error).
void IslandCuts::groupInjections(const IntVector& active, const Int64Vector& bus_idx, Grouped& out) {
    const arma::uword nbus = nc_.bus_data.nbus;
    row_island_.assign(active.n_elem, -1);
    for (arma::uword k = 0; k < active.n_elem; ++k) {
        if (active(k) != 0) {
            row_island_[k] = island_of_[checkedPosition(bus_idx(k), nbus)];
        }
    }
    groupByIsland(row_island_, islands_.size(), out.start, out.rows);
}

void IslandCuts::sortRows() {
    nc_.checkBlockLengths();
    const arma::uword nbus = nc_.bus_data.nbus;
    island_of_.assign(nbus, -1);
    for (std::size_t i = 0; i < islands_.size(); ++i) {
        for (const arma::uword b : islands_[i]) {
            if (b >= nbus) {
                throwIndexOutOfBounds();
            }
            island_of_[b] = static_cast<arma::sword>(i);
        }
    }
    M_.set_size(nbus);
    M_.fill(-1);
    groupBranches(nc_.passive_branch_data, branches_);
    groupBranches(nc_.hvdc_data, hvdc_);
    groupBranches(nc_.vsc_data, vsc_);
    groupInjections(nc_.load_data.active, nc_.load_data.bus_idx, loads_);
    groupInjections(nc_.generator_data.active, nc_.generator_data.bus_idx, generators_);
    groupInjections(nc_.battery_data.active, nc_.battery_data.bus_idx, batteries_);
    groupInjections(nc_.shunt_data.active, nc_.shunt_data.bus_idx, shunts_);
    row_island_ = std::vector<arma::sword>();
    sorted_ = true;
}

NumericalCircuit IslandCuts::cut(std::size_t i, Logger& logger) {
    if (i >= islands_.size()) {
        throwIndexOutOfBounds();
    }
    if (islands_.size() == 1) {
        return nc_.get_island(islands_[0], logger); // one pass either way, without the sort's arrays
    }
    if (!sorted_) {
        sortRows();
    }
    const IndexVector& buses = islands_[i];
    // The island's map, wiped again however the cut ends.
    struct Wipe {
        Int64Vector& M;
        const IndexVector& buses;
        ~Wipe() {
            for (const arma::uword b : buses) {
                M(b) = -1;
            }
        }
    } wipe{M_, buses};
    for (arma::uword j = 0; j < buses.n_elem; ++j) {
        M_(buses(j)) = static_cast<arma::sword>(j);
    }
    const IslandRows rows{branches_.of(i),   hvdc_.of(i),      vsc_.of(i),   loads_.of(i),
                          generators_.of(i), batteries_.of(i), shunts_.of(i)};
    return cutIsland(nc_, buses, M_, rows, logger);
}

} // namespace ondrix
