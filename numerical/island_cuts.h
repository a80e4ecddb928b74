#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "numerical/numerical_circuit.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace ondrix {

// The rows of each block that an island circuit takes: active, with every bus inside the island, ascending.
struct IslandRows {
    IndexVector branches, hvdc, vsc, loads, generators, batteries, shunts;
};

// The island circuit of the buses bus_idx (ascending), given its rows and the bus map M (one entry per bus of nc:
// the bus's position in the island, -1 outside it); what get_island returns.
NumericalCircuit cutIsland(const NumericalCircuit& nc, const IndexVector& bus_idx, const Int64Vector& M,
                           const IslandRows& rows, Logger& logger);

// The circuits of many islands of one circuit, each cut in time of its own size: the rows of every block are sorted
// by island in one pass at the first cut (a cutter that cuts nothing costs nothing), and the bus map of an island
// is written and wiped around its cut.
// Cutting every island one by one with get_island passes over the whole circuit for each, a time quadratic in the
// grid's size on a grid of many islands. The circuit and the islands must outlive the cutter and stay as they are.
class IslandCuts {
public:
    // islands: disjoint groups of nc's buses, each ascending (as get_islands and findIslands give them).
    IslandCuts(const NumericalCircuit& nc, const std::deque<IndexVector>& islands);

    // nc.get_island(islands[i], logger), the same rows and failures.
    NumericalCircuit cut(std::size_t i, Logger& logger);

private:
    // Rows of one block grouped by island: those of island i are rows[start[i] .. start[i + 1]).
    struct Grouped {
        std::vector<arma::uword> start;
        std::vector<arma::uword> rows;
        IndexVector of(std::size_t i) const;
    };

    void sortRows();
    void groupBranches(const BranchParentData& d, Grouped& out);
    void groupInjections(const IntVector& active, const Int64Vector& bus_idx, Grouped& out);

    const NumericalCircuit& nc_;
    const std::deque<IndexVector>& islands_;
    std::vector<arma::sword> island_of_; // per bus, from the first cut on
    bool sorted_ = false;
    Grouped branches_, hvdc_, vsc_, loads_, generators_, batteries_, shunts_;
    std::vector<arma::sword> row_island_; // scratch of the sort
    Int64Vector M_;                       // -1 but for the buses of the island being cut
};

} // namespace ondrix
