#pragma once

#include "core/types.h"
#include "numerical/block_reset.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ondrix {

// What every two-terminal element of a compiled circuit has: identity, state, ratings, its buses and the
// branch-bus connectivity. Passive branches, HVDC links and converters build on it.
class BranchParentData {
public:
    std::uint64_t nelm = 0;
    std::uint64_t nbus = 0;
    StringList names;
    StringList idtag;
    Int64Vector dc;
    IntVector active;
    RealVector rates;
    RealVector contingency_rates;
    RealVector protection_rates;
    Int64Vector F;
    Int64Vector T;
    RealVector mttf;
    RealVector mttr;
    IntVector contingency_enabled;
    IntVector monitor_loading;
    RealVector overload_cost;
    IndexVector original_idx;
    std::vector<bool> reducible;
    IntSparseMatrix C_branch_bus_f;
    IntSparseMatrix C_branch_bus_t;

    explicit BranchParentData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold (the derived blocks' own arrays are
    // left as they are: their reset calls this one). With ResetFill::ExceptCompiled, for the branch pass of a single
    // compile: the arrays it writes for every connected branch and both matrices, which it builds whole, keep their
    // entries (a branch it leaves out gets resetCompiledRow).
    void reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill = ResetFill::Defaults);

    // Row k of the arrays that ExceptCompiled leaves, as the reset writes them.
    void resetCompiledRow(arma::uword k);

    // Every array has `nelm` entries and both connectivity matrices nelm x nbus; std::length_error naming block.field
    // otherwise.
    void checkLengths(const char* block) const;

    // The island cut: elements in the given order, buses renumbered through bus_map; an element with an end
    // outside the island (map entry -1) keeps its row but becomes inactive.
    BranchParentData slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                           const Int64Vector& bus_map) const;
    // The same written into out (not this block) in the memory its arrays hold, the connectivity matrices in place
    // when their shape and entry count stay; a derived block's own arrays are left as they are.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                   BranchParentData& out) const;

    void setBranchConnection(std::uint64_t k, std::uint64_t f, std::uint64_t t);

    // F and T through map (one entry per bus); the connectivity matrices are left as they are.
    void remapBuses(const IndexVector& map);

    IndexVector getMonitoredIndices() const;

private:
    void resetArrays(std::uint64_t nelm, std::uint64_t nbus,
                     ResetFill fill = ResetFill::Defaults); // all but the connectivity matrices

    // f(array, default) for each array that ExceptCompiled leaves: one list for the reset of all rows and of one.
    template <class Visit> void forCompiledArrays(Visit&& f);
};

// A branch as the log entries name it: its name, or "branch k" for a block without names.
inline std::string branchName(const BranchParentData& br, arma::uword k) {
    return k < br.names.size() ? br.names[k] : "branch " + std::to_string(k);
}

} // namespace ondrix
