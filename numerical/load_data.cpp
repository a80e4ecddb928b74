#include "numerical/load_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"

namespace ondrix {

LoadData::LoadData(std::uint64_t nelm, std::uint64_t nbus)
    : nelm(nelm), nbus(nbus), names(nelm), idtag(nelm), active(nelm, arma::fill::zeros), S(nelm, arma::fill::zeros),
      I(nelm, arma::fill::zeros), Y(nelm, arma::fill::zeros), mttf(nelm, arma::fill::zeros),
      mttr(nelm, arma::fill::zeros), bus_idx(nelm, arma::fill::zeros), cost(nelm, arma::fill::zeros),
      original_idx(nelm, arma::fill::zeros) {}

LoadData LoadData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                         const Int64Vector& bus_map) const {
    LoadData out(element_indices.n_elem, bus_indices.n_elem);
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        const arma::uword k = element_indices(i);
        if (k >= nelm) {
            throwIndexOutOfBounds();
        }
        copyEntry(out.names, i, names, k);
        copyEntry(out.idtag, i, idtag, k);
        copyEntry(out.active, i, active, k);
        copyEntry(out.S, i, S, k);
        copyEntry(out.I, i, I, k);
        copyEntry(out.Y, i, Y, k);
        copyEntry(out.mttf, i, mttf, k);
        copyEntry(out.mttr, i, mttr, k);
        copyEntry(out.cost, i, cost, k);
        out.original_idx(i) = k;
        out.bus_idx(i) = mapBus(bus_map, bus_idx(k));
        if (out.bus_idx(i) == -1) {
            out.active(i) = 0;
        }
    }
    return out;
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
    check("original_idx", original_idx);
}

} // namespace ondrix
