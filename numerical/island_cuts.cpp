#include "numerical/island_cuts.h"

#include "numerical/block_access.h"
#include "numerical/bounds_checks.h"

#include <stdexcept>
#include <utility>

namespace ondrix {

void cutIslandInto(const NumericalCircuit& nc, const IndexVector& bus_idx, const Int64Vector& M, const IslandRows& rows,
                   Logger& logger, NumericalCircuit& out) {
    if (&out == &nc) {
        throw std::invalid_argument("An island cannot be cut into the circuit it is cut from");
    }
    // The blocks in the order of the first cut, so that a failure is the one it gave.
    nc.shunt_data.sliceInto(rows.shunts, bus_idx, M, out.shunt_data);
    nc.load_data.sliceInto(rows.loads, bus_idx, M, out.load_data);
    nc.battery_data.sliceInto(rows.batteries, bus_idx, M, out.battery_data);
    nc.generator_data.sliceInto(rows.generators, bus_idx, M, out.generator_data);
    nc.vsc_data.sliceInto(rows.vsc, bus_idx, M, logger, out.vsc_data);
    nc.hvdc_data.sliceInto(rows.hvdc, bus_idx, M, out.hvdc_data);
    nc.passive_branch_data.sliceInto(rows.branches, bus_idx, M, out.passive_branch_data);
    nc.active_branch_data.sliceInto(rows.branches, bus_idx, out.active_branch_data);
    nc.bus_data.sliceInto(bus_idx, out.bus_data);
    out.resetOwn(nc.Sbase, nc.t_idx);
}

NumericalCircuit cutIsland(const NumericalCircuit& nc, const IndexVector& bus_idx, const Int64Vector& M,
                           const IslandRows& rows, Logger& logger) {
    NumericalCircuit out(0, 0, 0, 0, 0, 0, 0, 0, 100.0, 0); // Sbase and time index taken by the cut
    cutIslandInto(nc, bus_idx, M, rows, logger, out);
    return out;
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
    NumericalCircuit out(0, 0, 0, 0, 0, 0, 0, 0, 100.0, 0); // Sbase and time index taken by the cut
    cutInto(i, logger, out);
    return out;
}

void IslandCuts::cutInto(std::size_t i, Logger& logger, NumericalCircuit& out) {
    if (i >= islands_.size()) {
        throwIndexOutOfBounds();
    }
    if (islands_.size() == 1) {
        nc_.getIslandInto(islands_[0], logger, out); // one pass either way, without the sort's arrays
        return;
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
    cutIslandInto(nc_, buses, M_, rows, logger, out);
}

KeptCuts::KeptCuts() {
    idle_.reserve(kKept); // giving a circuit back never allocates
}

KeptCuts::Lease::~Lease() {
    if (circuit_) {
        store_->giveBack(std::move(circuit_));
    }
}

KeptCuts::Lease KeptCuts::lease(std::uint64_t nbus) {
    const auto gap = [nbus](const NumericalCircuit& c) {
        return c.bus_data.nbus > nbus ? c.bus_data.nbus - nbus : nbus - c.bus_data.nbus;
    };
    auto chosen = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (chosen == idle_.end() || gap(**it) < gap(**chosen)) {
            chosen = it;
        }
    }
    if (chosen == idle_.end() || ((*chosen)->bus_data.nbus != nbus && kept_ < kKept)) {
        auto circuit = std::make_unique<NumericalCircuit>(0, 0, 0, 0, 0, 0, 0, 0, 100.0, 0);
        ++kept_;
        return Lease(this, std::move(circuit));
    }
    std::unique_ptr<NumericalCircuit> circuit = std::move(*chosen);
    idle_.erase(chosen);
    return Lease(this, std::move(circuit));
}

// The least recently used idle circuit goes when kKept are idle: an outer solve's outlives those nested in it.
void KeptCuts::giveBack(std::unique_ptr<NumericalCircuit> circuit) noexcept {
    if (idle_.size() == kKept) {
        idle_.erase(idle_.begin());
        --kept_;
    }
    idle_.push_back(std::move(circuit));
}

} // namespace ondrix
