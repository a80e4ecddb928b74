/*
 * Sizes, refills, cuts and checks the per-branch impedance arrays. Each operation lets the parent
 * class handle the shared branch arrays first and then treats the arrays of this block. An array
 * added to the block has to appear in resetOwn, sliceInto and checkLengths alike, or it keeps a
 * stale length or stale values.
 */
#include "numerical/passive_branch_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"

namespace ondrix {

PassiveBranchData::PassiveBranchData(std::uint64_t nelm, std::uint64_t nbus) : BranchParentData(nelm, nbus) {
    resetOwn(nelm);
}

void PassiveBranchData::reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill) {
    BranchParentData::reset(nelm, nbus, fill);
    resetOwn(nelm);
}

// Touches only the arrays declared in this class. With SizesOnly the contents are not to be relied
// on, so the caller must write every element afterwards, as sliceInto does.
void PassiveBranchData::resetOwn(std::uint64_t n, ResetFill fill) {
    resetArray(R, n, 0.0, fill);
    resetArray(X, n, 0.0, fill);
    resetArray(G, n, 0.0, fill);
    resetArray(B, n, 0.0, fill);
    resetArray(R0, n, 0.0, fill);
    resetArray(X0, n, 0.0, fill);
    resetArray(G0, n, 0.0, fill);
    resetArray(B0, n, 0.0, fill);
    resetArray(R2, n, 0.0, fill);
    resetArray(X2, n, 0.0, fill);
    resetArray(G2, n, 0.0, fill);
    resetArray(B2, n, 0.0, fill);
    resetArray(conn, n, WindingsConnection::GG, fill);
    // The neutral value of a tap ratio is 1, not 0.
    resetArray(virtual_tap_t, n, 1.0, fill);
    resetArray(virtual_tap_f, n, 1.0, fill);
}

PassiveBranchData PassiveBranchData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                                           const Int64Vector& bus_map) const {
    PassiveBranchData out;
    sliceInto(element_indices, bus_indices, bus_map, out);
    return out;
}

void PassiveBranchData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices,
                                  const Int64Vector& bus_map, PassiveBranchData& out) const {
    // Entry k of every array in out comes from position element_indices(k) here: indices 1, 3 on R
    // = 0.1, 0.2, 0.3, 0.4 give 0.2, 0.4.
    BranchParentData::sliceInto(element_indices, bus_indices, bus_map, out);
    out.resetOwn(element_indices.n_elem, ResetFill::SizesOnly);
    // Tested once for all the arrays, against the count of this block and not that of out: with 3
    // branches, indices 0, 1, 2 qualify, while 2, 1, 0 do not.
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.R, R, element_indices, all);
    pick(out.X, X, element_indices, all);
    pick(out.G, G, element_indices, all);
    pick(out.B, B, element_indices, all);
    pick(out.R0, R0, element_indices, all);
    pick(out.X0, X0, element_indices, all);
    pick(out.G0, G0, element_indices, all);
    pick(out.B0, B0, element_indices, all);
    pick(out.R2, R2, element_indices, all);
    pick(out.X2, X2, element_indices, all);
    pick(out.G2, G2, element_indices, all);
    pick(out.B2, B2, element_indices, all);
    pick(out.conn, conn, element_indices, all);
    pick(out.virtual_tap_t, virtual_tap_t, element_indices, all);
    pick(out.virtual_tap_f, virtual_tap_f, element_indices, all);
}

void PassiveBranchData::checkLengths(const char* block) const {
    BranchParentData::checkLengths(block);
    // Holds the block name and the expected length, so that each call below needs only the field's
    // name and array.
    const BlockLengths check(block, "nelm", nelm);
    check("R", R);
    check("X", X);
    check("G", G);
    check("B", B);
    check("R0", R0);
    check("X0", X0);
    check("G0", G0);
    check("B0", B0);
    check("R2", R2);
    check("X2", X2);
    check("G2", G2);
    check("B2", B2);
    check("conn", conn);
    check("virtual_tap_t", virtual_tap_t);
    check("virtual_tap_f", virtual_tap_f);
}

} // namespace ondrix
