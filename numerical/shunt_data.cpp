#include "numerical/shunt_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/bus_sums.h"

namespace ondrix {

ShuntData::ShuntData(std::uint64_t nelm, std::uint64_t nbus)
    : nelm(nelm), nbus(nbus), names(nelm), idtag(nelm), active(nelm, arma::fill::zeros),
      controllable(nelm, arma::fill::zeros), Y(nelm, arma::fill::zeros), qmin(nelm, arma::fill::zeros),
      qmax(nelm, arma::fill::zeros), q_share(nelm, arma::fill::zeros), cost(nelm, arma::fill::zeros),
      mttf(nelm, arma::fill::zeros), mttr(nelm, arma::fill::zeros), bus_idx(nelm, arma::fill::zeros),
      controllable_bus_idx(nelm, arma::fill::zeros), original_idx(nelm, arma::fill::zeros),
      vset(nelm, arma::fill::zeros) {}

ShuntData ShuntData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                           const Int64Vector& bus_map) const {
    ShuntData out(element_indices.n_elem, bus_indices.n_elem);
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        const arma::uword k = element_indices(i);
        if (k >= nelm) {
            throwIndexOutOfBounds();
        }
        copyEntry(out.names, i, names, k);
        copyEntry(out.idtag, i, idtag, k);
        copyEntry(out.active, i, active, k);
        copyEntry(out.controllable, i, controllable, k);
        copyEntry(out.Y, i, Y, k);
        copyEntry(out.qmin, i, qmin, k);
        copyEntry(out.qmax, i, qmax, k);
        copyEntry(out.q_share, i, q_share, k);
        copyEntry(out.cost, i, cost, k);
        copyEntry(out.mttf, i, mttf, k);
        copyEntry(out.mttr, i, mttr, k);
        copyEntry(out.vset, i, vset, k);
        out.original_idx(i) = k;
        out.bus_idx(i) = mapBus(bus_map, bus_idx(k));
        if (out.bus_idx(i) == -1) {
            out.active(i) = 0;
        }
        // Kept in the numbering of the sliced circuit, like the branches' controlled buses: the island's
        // original_idx resolves it.
        copyEntry(out.controllable_bus_idx, i, controllable_bus_idx, k);
    }
    return out;
}

ComplexVector ShuntData::getYshuntBus() const {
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
