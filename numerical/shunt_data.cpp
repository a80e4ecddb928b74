/*
 * Holds the shunts of a circuit as parallel arrays, one entry per shunt, and cuts them down to an
 * island. Construction and slicing both size the arrays through reset; slicing then copies the
 * chosen rows and renumbers their buses. The bus sums and the length check read the same arrays,
 * so position k must mean the same shunt in each of them.
 */
#include "numerical/shunt_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"
#include "numerical/bus_sums.h"

#include <complex>

namespace ondrix {

ShuntData::ShuntData(std::uint64_t nelm, std::uint64_t nbus) {
    reset(nelm, nbus);
}

void ShuntData::reset(std::uint64_t n, std::uint64_t buses, ResetFill fill) {
    nelm = n;
    nbus = buses;
    // A single compile writes the texts of every row (those left out cleared).
    resetTexts(names, n, compiledOnly(fill));
    resetTexts(idtag, n, compiledOnly(fill));
    resetArray(active, n, 0, fill);
    resetArray(controllable, n, 0, fill);
    resetArray(Y, n, std::complex<double>(0.0, 0.0), fill);
    resetArray(qmin, n, 0.0, fill);
    resetArray(qmax, n, 0.0, fill);
    resetArray(q_share, n, 0.0, fill);
    resetArray(cost, n, 0.0, fill);
    resetArray(mttf, n, 0.0, fill);
    resetArray(mttr, n, 0.0, fill);
    resetArray(bus_idx, n, arma::sword{0}, fill);
    resetArray(controllable_bus_idx, n, arma::sword{0}, fill);
    resetArray(original_idx, n, arma::uword{0}, fill);
    resetArray(vset, n, 0.0, fill);
}

ShuntData ShuntData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                           const Int64Vector& bus_map) const {
    ShuntData out;
    sliceInto(element_indices, bus_indices, bus_map, out);
    return out;
}

void ShuntData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices,
                          const Int64Vector& bus_map, ShuntData& out) const {
    // bus_indices supplies only the bus count, while the numbering comes from bus_map, so both
    // must describe the same set of buses. The picks and the loop below write every array, and a
    // field added to the class needs its own line here too.
    out.reset(element_indices.n_elem, bus_indices.n_elem, ResetFill::SizesOnly);
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.names, names, element_indices, all);
    pick(out.idtag, idtag, element_indices, all);
    pick(out.active, active, element_indices, all);
    pick(out.controllable, controllable, element_indices, all);
    pick(out.Y, Y, element_indices, all);
    pick(out.qmin, qmin, element_indices, all);
    pick(out.qmax, qmax, element_indices, all);
    pick(out.q_share, q_share, element_indices, all);
    pick(out.cost, cost, element_indices, all);
    pick(out.mttf, mttf, element_indices, all);
    pick(out.mttr, mttr, element_indices, all);
    pick(out.vset, vset, element_indices, all);
    // Kept in the numbering of the sliced circuit, like the branches' controlled buses: the island's
    // original_idx resolves it.
    pick(out.controllable_bus_idx, controllable_bus_idx, element_indices, all);
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        const arma::uword k = element_indices(i);
        // This is the row in the block being cut, not that block's own original_idx, so a slice of
        // a slice refers to the intermediate block. With element_indices {4, 7}, bus_idx(7) = 3
        // and bus_map(3) = 1, output row 1 gets original_idx 7 and bus_idx 1.
        out.original_idx(i) = k;
        out.bus_idx(i) = mapBus(bus_map, bus_idx(k));
        if (out.bus_idx(i) == -1) {
            // Must come after active is picked above, which would otherwise overwrite the zero
            // with the source's flag.
            out.active(i) = 0;
        }
    }
}

ComplexVector ShuntData::getYshuntBus() const {
    // Inactive entries are zeroed rather than removed, which keeps Y aligned with bus_idx. Active
    // shunts of 1 + 5j and 3j at one bus add up to 1 + 8j there.
    return accumulateAtBuses(nbus, bus_idx, zeroInactive(Y, active));
}

void ShuntData::checkLengths(const char* block) const {
    const BlockLengths check(block, "nelm", nelm);
    check("names", names);
    check("idtag", idtag);
    check("active", active);
    check("controllable", controllable);
    check("Y", Y);
    check("qmin", qmin);
    check("qmax", qmax);
    check("q_share", q_share);
    check("cost", cost);
    check("mttf", mttf);
    check("mttr", mttr);
    check("bus_idx", bus_idx);
    check("controllable_bus_idx", controllable_bus_idx);
    check("original_idx", original_idx);
    check("vset", vset);
}

} // namespace ondrix
