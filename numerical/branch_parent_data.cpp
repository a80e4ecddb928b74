/*
 * Keeps the rows of two-terminal elements in step across parallel arrays and two connectivity
 * matrices, and resets, cuts and renumbers them. One visitor holds the defaults for both the
 * whole-block and the single-row reset, so the two cannot drift apart. A slice sizes its target
 * without filling it, copies by element index, then translates the end buses, which may switch an
 * element off. Each end is stored twice, in F or T and in a matrix: setBranchConnection writes
 * both, remapBuses only the arrays.
 */
#include "numerical/branch_parent_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"
#include "numerical/sparse_submatrix.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ondrix {

// The matrices get their shape here, so the reset that follows finds it and merely empties them.
BranchParentData::BranchParentData(std::uint64_t nelm, std::uint64_t nbus)
    : C_branch_bus_f(nelm, nbus), C_branch_bus_t(nelm, nbus) {
    reset(nelm, nbus);
}

// ExceptCompiled leaves even the shape of the matrices alone: until the caller builds them they
// may have the old counts while nelm and nbus are new.
void BranchParentData::reset(std::uint64_t n, std::uint64_t buses, ResetFill fill) {
    resetArrays(n, buses, fill);
    if (fill != ResetFill::ExceptCompiled) {
        resetSparse(C_branch_bus_f, n, buses);
        resetSparse(C_branch_bus_t, n, buses);
    }
}

// Each default has the exact element type of its array, because resetArray deduces a single type
// from both; hence arma::sword{0} for F rather than 0.
template <class Visit> void BranchParentData::forCompiledArrays(Visit&& f) {
    f(names, std::string());
    f(idtag, std::string());
    f(active, 1);
    f(rates, 0.0);
    f(contingency_rates, 0.0);
    f(protection_rates, 0.0);
    f(F, arma::sword{0});
    f(T, arma::sword{0});
    f(mttf, 0.0);
    f(mttr, 0.0);
    f(contingency_enabled, 1);
    f(monitor_loading, 1);
    f(overload_cost, 0.0);
    f(original_idx, arma::uword{0});
    f(reducible, false);
}

void BranchParentData::resetArrays(std::uint64_t n, std::uint64_t buses, ResetFill fill) {
    nelm = n;
    nbus = buses;
    const ResetFill compiled = compiledOnly(fill);
    forCompiledArrays([n, compiled](auto& v, const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, StringList>) {
            resetTexts(v, n, compiled);
        } else {
            resetArray(v, n, value, compiled);
        }
    });
    // Takes fill itself, not compiled: under ExceptCompiled dc is still zeroed, since it is not
    // among the arrays a compile must write for every element.
    resetArray(dc, n, arma::sword{0}, fill);
}

// Access is bounds-tested. Row k of dc and of both matrices is not visited and stays as it is.
void BranchParentData::resetCompiledRow(arma::uword k) {
    forCompiledArrays([k](auto& v, const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, StringList>) {
            v.at(k).clear();
        } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::vector<bool>>) {
            v.at(k) = value;
        } else {
            v(k) = value;
        }
    });
}

BranchParentData BranchParentData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                                         const Int64Vector& bus_map) const {
    BranchParentData out;
    sliceInto(element_indices, bus_indices, bus_map, out);
    return out;
}

void BranchParentData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices,
                                 const Int64Vector& bus_map, BranchParentData& out) const {
    if (element_indices.n_elem == 0) {
        // An empty cut still gives the matrices a shape, 0 rows by the island's bus count, so the
        // result passes checkLengths.
        out.reset(0, bus_indices.n_elem);
        return;
    }
    // Leaves stale entries in out, which is sound only while each array is written below: F and T
    // in the loop, original_idx last, the others by pick. A new array needs its line here too.
    out.resetArrays(element_indices.n_elem, bus_indices.n_elem, ResetFill::SizesOnly);
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.names, names, element_indices, all);
    pick(out.idtag, idtag, element_indices, all);
    pick(out.mttf, mttf, element_indices, all);
    pick(out.mttr, mttr, element_indices, all);
    pick(out.dc, dc, element_indices, all);
    pick(out.contingency_enabled, contingency_enabled, element_indices, all);
    pick(out.monitor_loading, monitor_loading, element_indices, all);
    pick(out.active, active, element_indices, all);
    pick(out.rates, rates, element_indices, all);
    pick(out.contingency_rates, contingency_rates, element_indices, all);
    pick(out.protection_rates, protection_rates, element_indices, all);
    pick(out.overload_cost, overload_cost, element_indices, all);
    pick(out.reducible, reducible, element_indices, all);
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        const arma::uword k = element_indices(i);
        // Must follow the copy of active, which would otherwise undo the zeros. With bus_map {-1,
        // 0, 1}, an element from bus 1 to bus 0 gets F = 0, T = -1 and active = 0. An end that is
        // already -1 in this block raises the index error.
        out.F(i) = mapBus(bus_map, F(k));
        if (out.F(i) == -1) {
            out.active(i) = 0;
        }
        out.T(i) = mapBus(bus_map, T(k));
        if (out.T(i) == -1) {
            out.active(i) = 0;
        }
    }
    sparseSubmatrixInto(C_branch_bus_f, element_indices, bus_indices, out.C_branch_bus_f);
    sparseSubmatrixInto(C_branch_bus_t, element_indices, bus_indices, out.C_branch_bus_t);
    // Positions in the block being cut, not its own original_idx: cutting a slice again gives
    // positions in that slice.
    out.original_idx = element_indices;
}

void BranchParentData::setBranchConnection(std::uint64_t k, std::uint64_t f, std::uint64_t t) {
    if (k >= C_branch_bus_f.n_rows || f >= C_branch_bus_f.n_cols) {
        throw std::out_of_range("SpMat::operator(): out of bounds");
    }
    C_branch_bus_f(k, f) = 1;
    if (k >= C_branch_bus_t.n_rows || t >= C_branch_bus_t.n_cols) {
        throw std::out_of_range("SpMat::operator(): out of bounds");
    }
    C_branch_bus_t(k, t) = 1;
    if (k >= original_idx.n_elem || k >= F.n_elem || k >= T.n_elem) {
        throwIndexOutOfBounds();
    }
    original_idx(k) = k;
    F(k) = static_cast<arma::sword>(f);
    T(k) = static_cast<arma::sword>(t);
}

void BranchParentData::remapBuses(const IndexVector& map) {
    // Walk the positions both arrays have: arrays of unequal length end in the index error.
    const arma::uword n = std::max<arma::uword>({nelm, F.n_elem, T.n_elem});
    // Entries are replaced in place, so a second call maps the mapped values again. With map {2,
    // 0, 1}, an F of 1 becomes 0.
    for (arma::uword k = 0; k < n; ++k) {
        F(k) = static_cast<arma::sword>(map(checkedPosition(F(k), map.n_elem)));
        T(k) = static_cast<arma::sword>(map(checkedPosition(T(k), map.n_elem)));
    }
}

// Sized for the case that all are monitored, then shortened to the n found, keeping ascending
// order: {1, 0, 1} gives {0, 2}. The active state plays no part.
IndexVector BranchParentData::getMonitoredIndices() const {
    IndexVector out(monitor_loading.n_elem);
    arma::uword n = 0;
    for (arma::uword k = 0; k < monitor_loading.n_elem; ++k) {
        if (monitor_loading(k) > 0) {
            out(n++) = k;
        }
    }
    out.resize(n);
    return out;
}

void BranchParentData::checkLengths(const char* block) const {
    const BlockLengths check(block, "nelm", nelm);
    check("names", names);
    check("idtag", idtag);
    check("dc", dc);
    check("active", active);
    check("rates", rates);
    check("contingency_rates", contingency_rates);
    check("protection_rates", protection_rates);
    check("F", F);
    check("T", T);
    check("mttf", mttf);
    check("mttr", mttr);
    check("contingency_enabled", contingency_enabled);
    check("monitor_loading", monitor_loading);
    check("overload_cost", overload_cost);
    check("original_idx", original_idx);
    check("reducible", reducible);
    check.matrix("C_branch_bus_f", C_branch_bus_f, nbus);
    check.matrix("C_branch_bus_t", C_branch_bus_t, nbus);
}

} // namespace ondrix
