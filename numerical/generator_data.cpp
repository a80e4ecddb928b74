/*
 * Keeps the generators of a circuit as parallel arrays with one entry per unit, so that position i
 * describes the same unit in each of them. Both the constructor and slicing size the arrays
 * through reset; slicing then copies the chosen rows and renumbers their buses. Injections are
 * derived on request from p, pf and active, and the bus totals are built on those injections, so
 * both leave out inactive units. An array added to the block needs a line in reset, in sliceInto
 * and in checkLengths.
 */
#include "numerical/generator_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"
#include "numerical/bus_sums.h"

namespace ondrix {

GeneratorData::GeneratorData(std::uint64_t nelm, std::uint64_t nbus) {
    reset(nelm, nbus);
}

// The parameters are called n and buses because the names nelm and nbus would hide the members
// that are set first.
void GeneratorData::reset(std::uint64_t n, std::uint64_t buses, ResetFill fill) {
    nelm = n;
    nbus = buses;
    // A single compile writes the texts of every row (those left out cleared).
    resetTexts(names, n, compiledOnly(fill));
    resetTexts(idtag, n, compiledOnly(fill));
    resetArray(controllable, n, 0, fill);
    resetArray(installed_p, n, 0.0, fill);
    resetArray(active, n, 0, fill);
    resetArray(p, n, 0.0, fill);
    resetArray(pf, n, 0.0, fill);
    resetArray(v, n, 0.0, fill);
    resetArray(qmin, n, 0.0, fill);
    resetArray(qmax, n, 0.0, fill);
    resetArray(q_share, n, 0.0, fill);
    // The one numeric array whose default is not zero: a unit takes 100 unless told otherwise.
    resetArray(rmpct, n, 100.0, fill);
    resetArray(mttf, n, 0.0, fill);
    resetArray(mttr, n, 0.0, fill);
    // Position 0 is a real bus, not a mark for "none"; until the row is filled, active 0 is what
    // keeps the unit out of the injections.
    resetArray(bus_idx, n, arma::sword{0}, fill);
    resetArray(controllable_bus_idx, n, arma::sword{0}, fill);
    resetArray(r0, n, 0.0, fill);
    resetArray(r1, n, 0.0, fill);
    resetArray(r2, n, 0.0, fill);
    resetArray(x0, n, 0.0, fill);
    resetArray(x1, n, 0.0, fill);
    resetArray(x2, n, 0.0, fill);
    resetArray(dispatchable, n, 0, fill);
    resetArray(pmax, n, 0.0, fill);
    resetArray(pmin, n, 0.0, fill);
    resetArray(snom, n, 0.0, fill);
    resetArray(cost_1, n, 0.0, fill);
    resetArray(cost_0, n, 0.0, fill);
    resetArray(cost_2, n, 0.0, fill);
    resetArray(startup_cost, n, 0.0, fill);
    resetArray(availability, n, 0.0, fill);
    resetArray(ramp_up, n, 0.0, fill);
    resetArray(ramp_down, n, 0.0, fill);
    resetArray(min_time_up, n, 0.0, fill);
    resetArray(min_time_down, n, 0.0, fill);
    resetArray(original_idx, n, arma::uword{0}, fill);
    resetArray(is_at_dc_bus, n, 0, fill);
    // Emptied whatever the fill, and sliceInto does not fill it again, so a slice carries its
    // names only in the names array.
    name_to_idx.clear();
}

GeneratorData GeneratorData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                                   const Int64Vector& bus_map) const {
    GeneratorData out;
    sliceInto(element_indices, bus_indices, bus_map, out);
    return out;
}

// out must be another block because it is reset before the first row is read; resetting this block
// would change nelm and the arrays still to be copied.
void GeneratorData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices,
                              const Int64Vector& bus_map, GeneratorData& out) const {
    // Sizes are enough here, since the picks and the loop below write every array. The bus count
    // is that of the slice, not of this block.
    out.reset(element_indices.n_elem, bus_indices.n_elem, ResetFill::SizesOnly);
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.names, names, element_indices, all);
    pick(out.idtag, idtag, element_indices, all);
    pick(out.controllable, controllable, element_indices, all);
    pick(out.installed_p, installed_p, element_indices, all);
    pick(out.active, active, element_indices, all);
    pick(out.p, p, element_indices, all);
    pick(out.pf, pf, element_indices, all);
    pick(out.v, v, element_indices, all);
    pick(out.qmin, qmin, element_indices, all);
    pick(out.qmax, qmax, element_indices, all);
    pick(out.q_share, q_share, element_indices, all);
    pick(out.rmpct, rmpct, element_indices, all);
    pick(out.mttf, mttf, element_indices, all);
    pick(out.mttr, mttr, element_indices, all);
    pick(out.r0, r0, element_indices, all);
    pick(out.r1, r1, element_indices, all);
    pick(out.r2, r2, element_indices, all);
    pick(out.x0, x0, element_indices, all);
    pick(out.x1, x1, element_indices, all);
    pick(out.x2, x2, element_indices, all);
    pick(out.dispatchable, dispatchable, element_indices, all);
    pick(out.pmax, pmax, element_indices, all);
    pick(out.pmin, pmin, element_indices, all);
    pick(out.snom, snom, element_indices, all);
    pick(out.cost_1, cost_1, element_indices, all);
    pick(out.cost_0, cost_0, element_indices, all);
    pick(out.cost_2, cost_2, element_indices, all);
    pick(out.startup_cost, startup_cost, element_indices, all);
    pick(out.availability, availability, element_indices, all);
    pick(out.ramp_up, ramp_up, element_indices, all);
    pick(out.ramp_down, ramp_down, element_indices, all);
    pick(out.min_time_up, min_time_up, element_indices, all);
    pick(out.min_time_down, min_time_down, element_indices, all);
    pick(out.is_at_dc_bus, is_at_dc_bus, element_indices, all);
    // Kept in the numbering of the sliced circuit, like the branches' controlled buses: the island's
    // original_idx resolves it.
    pick(out.controllable_bus_idx, controllable_bus_idx, element_indices, all);
    // With element_indices {4, 7}, bus_idx(7) = 9 and bus_map(9) = -1, row 1 of the slice gets
    // original_idx 7, bus_idx -1 and active 0.
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        const arma::uword k = element_indices(i);
        // The position in this block, not this block's own original_idx: a slice of a slice refers
        // to the slice it was cut from.
        out.original_idx(i) = k;
        out.bus_idx(i) = mapBus(bus_map, bus_idx(k));
        // Has to come after active is picked, or the copy would put the unit back in service. The
        // row itself stays, so the slice keeps one entry per requested index.
        if (out.bus_idx(i) == -1) {
            out.active(i) = 0;
        }
    }
}

ComplexVector GeneratorData::getPowerInjections() const {
    // The tiny shift makes the sign of a zero pf +1 where 0/0 would give NaN; it is lost in
    // rounding for ordinary factors.
    const RealVector shifted = pf + 1e-20;
    const RealVector sign = shifted / arma::abs(shifted);
    const RealVector pf2 = arma::square(pf);
    const RealVector Q = arma::sqrt((1.0 - pf2) / (pf2 + 1e-20)) % (sign % p);
    return zeroInactive(ComplexVector(p, Q), active);
}

// Goes through the complex injections, though Q is dropped, to get the zeroing of inactive units
// from one place.
RealVector GeneratorData::getBusActivePower() const {
    return accumulateAtBuses(nbus, bus_idx, RealVector(arma::real(getPowerInjections())));
}

void GeneratorData::checkLengths(const char* block) const {
    // Holds the block's name and the expected count, so each call below only adds a field. The
    // first array of the wrong length, in this order, is the one reported.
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
