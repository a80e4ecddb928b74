/*
 * Holds the load block of a circuit as parallel arrays, where one row index addresses the same
 * load in each. Both ways of slicing share one path: the output is sized, the plain columns are
 * copied for the chosen rows, then bus positions are renumbered through the map. A load left
 * without a bus stays as a row but is switched off.
 */
#include "numerical/load_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"

#include <complex>

namespace ondrix {

LoadData::LoadData(std::uint64_t nelm, std::uint64_t nbus) {
    reset(nelm, nbus);
}

void LoadData::reset(std::uint64_t n, std::uint64_t buses, ResetFill fill) {
    nelm = n;
    nbus = buses;
    // A single compile writes the texts of every row (those left out cleared).
    resetTexts(names, n, compiledOnly(fill));
    resetTexts(idtag, n, compiledOnly(fill));
    resetArray(active, n, 0, fill);
    resetArray(S, n, std::complex<double>(0.0, 0.0), fill);
    resetArray(I, n, std::complex<double>(0.0, 0.0), fill);
    resetArray(Y, n, std::complex<double>(0.0, 0.0), fill);
    resetArray(mttf, n, 0.0, fill);
    resetArray(mttr, n, 0.0, fill);
    resetArray(bus_idx, n, arma::sword{0}, fill);
    resetArray(cost, n, 0.0, fill);
    resetArray(external_grid, n, 0, fill);
    resetArray(original_idx, n, arma::uword{0}, fill);
}

LoadData LoadData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                         const Int64Vector& bus_map) const {
    LoadData out;
    sliceInto(element_indices, bus_indices, bus_map, out);
    return out;
}

void LoadData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                         LoadData& out) const {
    // Sizes alone are enough here, because the picks and the loop below write every array; a field
    // added to the block must be written here too, or it would hold leftovers.
    out.reset(element_indices.n_elem, bus_indices.n_elem, ResetFill::SizesOnly);
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.names, names, element_indices, all);
    pick(out.idtag, idtag, element_indices, all);
    pick(out.active, active, element_indices, all);
    pick(out.S, S, element_indices, all);
    pick(out.I, I, element_indices, all);
    pick(out.Y, Y, element_indices, all);
    pick(out.mttf, mttf, element_indices, all);
    pick(out.mttr, mttr, element_indices, all);
    pick(out.cost, cost, element_indices, all);
    pick(out.external_grid, external_grid, element_indices, all);
    // Runs after the picks, since it may override the active flag copied there.
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        const arma::uword k = element_indices(i);
        // This is the row in the block being sliced, not that block's own original_idx, so a slice
        // of a slice refers to the slice in between.
        out.original_idx(i) = k;
        // With bus_map {-1, 0, 1}, a load at bus 2 moves to bus 1 and one at bus 0 gets -1.
        out.bus_idx(i) = mapBus(bus_map, bus_idx(k));
        if (out.bus_idx(i) == -1) {
            out.active(i) = 0;
        }
    }
}

void LoadData::checkLengths(const char* block) const {
    const BlockLengths check(block, "nelm", nelm);
    check("names", names);
    check("idtag", idtag);
    check("active", active);
    check("S", S);
    check("I", I);
    check("Y", Y);
    check("mttf", mttf);
    check("mttr", mttr);
    check("bus_idx", bus_idx);
    check("cost", cost);
    check("external_grid", external_grid);
    check("original_idx", original_idx);
}

} // namespace ondrix
