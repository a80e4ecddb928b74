#include "numerical/generator_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"
#include "numerical/bus_sums.h"

namespace ondrix {

GeneratorData::GeneratorData(std::uint64_t nelm, std::uint64_t nbus) {
    reset(nelm, nbus);
}

void GeneratorData::reset(std::uint64_t n, std::uint64_t buses) {
    nelm = n;
    nbus = buses;
    resetTexts(names, n);
    resetTexts(idtag, n);
    resetArray(controllable, n, 0);
    resetArray(installed_p, n, 0.0);
    resetArray(active, n, 0);
    resetArray(p, n, 0.0);
    resetArray(pf, n, 0.0);
    resetArray(v, n, 0.0);
    resetArray(qmin, n, 0.0);
    resetArray(qmax, n, 0.0);
    resetArray(q_share, n, 0.0);
    resetArray(rmpct, n, 100.0);
    resetArray(mttf, n, 0.0);
    resetArray(mttr, n, 0.0);
    resetArray(bus_idx, n, arma::sword{0});
    resetArray(controllable_bus_idx, n, arma::sword{0});
    resetArray(r0, n, 0.0);
    resetArray(r1, n, 0.0);
    resetArray(r2, n, 0.0);
    resetArray(x0, n, 0.0);
    resetArray(x1, n, 0.0);
    resetArray(x2, n, 0.0);
    resetArray(dispatchable, n, 0);
    resetArray(pmax, n, 0.0);
    resetArray(pmin, n, 0.0);
    resetArray(snom, n, 0.0);
    resetArray(cost_1, n, 0.0);
    resetArray(cost_0, n, 0.0);
    resetArray(cost_2, n, 0.0);
    resetArray(startup_cost, n, 0.0);
    resetArray(availability, n, 0.0);
    resetArray(ramp_up, n, 0.0);
    resetArray(ramp_down, n, 0.0);
    resetArray(min_time_up, n, 0.0);
    resetArray(min_time_down, n, 0.0);
    resetArray(original_idx, n, arma::uword{0});
    resetArray(is_at_dc_bus, n, 0);
    name_to_idx.clear();
}

GeneratorData GeneratorData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                                   const Int64Vector& bus_map) const {
    GeneratorData out;
    sliceInto(element_indices, bus_indices, bus_map, out);
    return out;
}

void GeneratorData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices,
                              const Int64Vector& bus_map, GeneratorData& out) const {
    out.reset(element_indices.n_elem, bus_indices.n_elem);
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        const arma::uword k = element_indices(i);
        if (k >= nelm) {
            throwIndexOutOfBounds();
        }
        copyEntry(out.names, i, names, k);
        copyEntry(out.idtag, i, idtag, k);
        copyEntry(out.controllable, i, controllable, k);
        copyEntry(out.installed_p, i, installed_p, k);
        copyEntry(out.active, i, active, k);
        copyEntry(out.p, i, p, k);
        copyEntry(out.pf, i, pf, k);
        copyEntry(out.v, i, v, k);
        copyEntry(out.qmin, i, qmin, k);
        copyEntry(out.qmax, i, qmax, k);
        copyEntry(out.q_share, i, q_share, k);
        copyEntry(out.rmpct, i, rmpct, k);
        copyEntry(out.mttf, i, mttf, k);
        copyEntry(out.mttr, i, mttr, k);
        copyEntry(out.r0, i, r0, k);
        copyEntry(out.r1, i, r1, k);
        copyEntry(out.r2, i, r2, k);
        copyEntry(out.x0, i, x0, k);
        copyEntry(out.x1, i, x1, k);
        copyEntry(out.x2, i, x2, k);
        copyEntry(out.dispatchable, i, dispatchable, k);
        copyEntry(out.pmax, i, pmax, k);
        copyEntry(out.pmin, i, pmin, k);
        copyEntry(out.snom, i, snom, k);
        copyEntry(out.cost_1, i, cost_1, k);
        copyEntry(out.cost_0, i, cost_0, k);
        copyEntry(out.cost_2, i, cost_2, k);
        copyEntry(out.startup_cost, i, startup_cost, k);
        copyEntry(out.availability, i, availability, k);
        copyEntry(out.ramp_up, i, ramp_up, k);
        copyEntry(out.ramp_down, i, ramp_down, k);
        copyEntry(out.min_time_up, i, min_time_up, k);
        copyEntry(out.min_time_down, i, min_time_down, k);
        copyEntry(out.is_at_dc_bus, i, is_at_dc_bus, k);
        out.original_idx(i) = k;
        out.bus_idx(i) = mapBus(bus_map, bus_idx(k));
        if (out.bus_idx(i) == -1) {
            out.active(i) = 0;
        }
        // Kept in the numbering of the sliced circuit, like the branches' controlled buses: the island's
        // original_idx resolves it.
        copyEntry(out.controllable_bus_idx, i, controllable_bus_idx, k);
    }
}

ComplexVector GeneratorData::getPowerInjections() const {
    const RealVector shifted = pf + 1e-20;
    const RealVector sign = shifted / arma::abs(shifted);
    const RealVector pf2 = arma::square(pf);
    const RealVector Q = arma::sqrt((1.0 - pf2) / (pf2 + 1e-20)) % (sign % p);
    return zeroInactive(ComplexVector(p, Q), active);
}

RealVector GeneratorData::getBusActivePower() const {
    return accumulateAtBuses(nbus, bus_idx, RealVector(arma::real(getPowerInjections())));
}

void GeneratorData::checkLengths(const char* block) const {
    const BlockLengths check(block, "nelm", nelm);
    check("names", names);
    check("idtag", idtag);
    check("controllable", controllable);
    check("installed_p", installed_p);
    check("active", active);
    check("p", p);
    check("pf", pf);
    check("v", v);
    check("qmin", qmin);
    check("qmax", qmax);
    check("q_share", q_share);
    check("rmpct", rmpct);
    check("mttf", mttf);
    check("mttr", mttr);
    check("bus_idx", bus_idx);
    check("controllable_bus_idx", controllable_bus_idx);
    check("r0", r0);
    check("r1", r1);
    check("r2", r2);
    check("x0", x0);
    check("x1", x1);
    check("x2", x2);
    check("dispatchable", dispatchable);
    check("pmax", pmax);
    check("pmin", pmin);
    check("snom", snom);
    check("cost_1", cost_1);
    check("cost_0", cost_0);
    check("cost_2", cost_2);
    check("startup_cost", startup_cost);
    check("availability", availability);
    check("ramp_up", ramp_up);
    check("ramp_down", ramp_down);
    check("min_time_up", min_time_up);
    check("min_time_down", min_time_down);
    check("original_idx", original_idx);
    check("is_at_dc_bus", is_at_dc_bus);
}

} // namespace ondrix
