#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "numerical/numerical_circuit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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
// The same written into out (not nc) in the memory its arrays, texts and matrices hold: cutting the same island
// again allocates (almost) nothing. On a failure out holds no circuit to read, only storage for the next cut.
void cutIslandInto(const NumericalCircuit& nc, const IndexVector& bus_idx, const Int64Vector& M, const IslandRows& rows,
                   Logger& logger, NumericalCircuit& out);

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
    // The same written into out as cutIslandInto does.
    void cutInto(std::size_t i, Logger& logger, NumericalCircuit& out);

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

// Island circuits kept by a thread from one solve to the next, for its cuts to be written into: the islands of a
// study's steps are mostly those of the step before, so their arrays keep their sizes. A lease holds its circuit
// for itself alone (a solve nested in another's gets another one) and gives it back when it ends, on the thread
// that took it; at most kKept circuits stay idle, the last given back.
class KeptCuts {
public:
    class Lease {
    public:
        Lease(Lease&& other) noexcept : store_(other.store_), circuit_(std::move(other.circuit_)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        NumericalCircuit& operator*() const { return *circuit_; }
        NumericalCircuit* operator->() const { return circuit_.get(); }

    private:
        friend class KeptCuts;
        Lease(KeptCuts* store, std::unique_ptr<NumericalCircuit> circuit)
            : store_(store), circuit_(std::move(circuit)) {}
        KeptCuts* store_;
        std::unique_ptr<NumericalCircuit> circuit_;
    };

    KeptCuts();
    KeptCuts(const KeptCuts&) = delete;
    KeptCuts& operator=(const KeptCuts&) = delete;

    // A circuit for the cut of an island of nbus buses: the idle one last cut for as many buses when there is one,
    // else a new one while fewer than kKept are kept (leased or idle), else the idle one nearest in size. A big
    // island's storage thus survives the small islands cut between its steps.
    Lease lease(std::uint64_t nbus);

    // Circuits kept idle per thread: the largest island of a step and one for the others or a nested solve.
    static constexpr std::size_t kKept = 2;
    std::size_t idle() const { return idle_.size(); }
    std::size_t kept() const { return kept_; } // leased or idle

private:
    void giveBack(std::unique_ptr<NumericalCircuit> circuit) noexcept;

    std::vector<std::unique_ptr<NumericalCircuit>> idle_;
    std::size_t kept_ = 0;
};

} // namespace ondrix
