/*
 * Holds one row per bus across parallel arrays and resets, cuts and checks them together. The
 * constructor and slicing both go through reset, which sets every length; a slice then overwrites
 * all entries by bus index. The control flags are not independent data: setBusTypeAt derives them
 * from the type and the DC mark, so that mark has to be in place first. The shared and fixed
 * reactive totals are running sums that rely on the zeros a default reset leaves.
 */
#include "numerical/bus_data.h"

#include "core/checked.h"
#include "core/enums.h"
#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"

#include <complex>
#include <stdexcept>
#include <string>

namespace ondrix {

BusData::BusData(std::uint64_t nbus) {
    reset(nbus);
}

void BusData::reset(std::uint64_t n, ResetFill fill) {
    nbus = n;
    // A single compile writes these for every bus (planBuses): texts, state, voltage, limits, type, area.
    const ResetFill compiled = compiledOnly(fill);
    resetTexts(idtag, n, compiled);
    resetTexts(names, n, compiled);
    resetArray(active, n, 1, compiled);
    resetArray(Vbus, n, std::complex<double>(0.0, 0.0), compiled);
    resetArray(Vmin, n, 0.0, compiled);
    resetArray(Vmax, n, 0.0, compiled);
    resetArray(Vnom, n, 0.0, compiled);
    resetArray(cost_v, n, 0.0, compiled);
    resetArray(angle_min, n, -3.14, compiled);
    resetArray(angle_max, n, 3.14, compiled);
    resetArray(bus_types, n, 0, compiled);
    resetArray(is_p_controlled, n, false, compiled);
    resetArray(is_q_controlled, n, false, compiled);
    resetArray(is_va_controlled, n, false, compiled);
    resetArray(is_vm_controlled, n, false, compiled);
    // From here on, arrays given fill rather than compiled return to their defaults even under
    // ExceptCompiled. For q_shared_total and q_fixed this matters because they are added to:
    // without it a second compile would start from the sums of the first.
    resetArray(installed_power, n, 0.0, fill);
    resetArray(srap_available_power, n, 0.0, fill);
    resetArray(is_dc, n, arma::sword{0}, compiled);
    resetArray(areas, n, arma::sword{0}, compiled);
    resetArray(substations, n, arma::sword{0}, compiled);
    resetArray(q_shared_total, n, 0.0, fill);
    resetArray(q_fixed, n, 0.0, fill);
    resetArray(ii_fixed, n, 0.0, fill);
    resetArray(b_fixed, n, 0.0, fill);
    resetArray(original_idx, n, arma::uword{0}, fill);
}

BusData BusData::slice(const IndexVector& bus_indices) const {
    BusData out;
    sliceInto(bus_indices, out);
    return out;
}

void BusData::sliceInto(const IndexVector& bus_indices, BusData& out) const {
    // Skipping the defaults is sound only while every array is written below; one added to reset
    // but not here would keep entries from the previous use of out.
    out.reset(bus_indices.n_elem, ResetFill::SizesOnly);
    // Raises the index error for a position of nbus or more, at which point out has already been
    // resized.
    const bool all = takesAllInOrder(bus_indices, nbus);
    pick(out.idtag, idtag, bus_indices, all);
    pick(out.names, names, bus_indices, all);
    pick(out.active, active, bus_indices, all);
    pick(out.Vbus, Vbus, bus_indices, all);
    pick(out.Vmin, Vmin, bus_indices, all);
    pick(out.Vmax, Vmax, bus_indices, all);
    pick(out.Vnom, Vnom, bus_indices, all);
    pick(out.cost_v, cost_v, bus_indices, all);
    pick(out.angle_min, angle_min, bus_indices, all);
    pick(out.angle_max, angle_max, bus_indices, all);
    pick(out.bus_types, bus_types, bus_indices, all);
    pick(out.is_p_controlled, is_p_controlled, bus_indices, all);
    pick(out.is_q_controlled, is_q_controlled, bus_indices, all);
    pick(out.is_va_controlled, is_va_controlled, bus_indices, all);
    pick(out.is_vm_controlled, is_vm_controlled, bus_indices, all);
    pick(out.installed_power, installed_power, bus_indices, all);
    pick(out.srap_available_power, srap_available_power, bus_indices, all);
    pick(out.is_dc, is_dc, bus_indices, all);
    pick(out.areas, areas, bus_indices, all);
    pick(out.substations, substations, bus_indices, all);
    pick(out.q_shared_total, q_shared_total, bus_indices, all);
    pick(out.q_fixed, q_fixed, bus_indices, all);
    pick(out.ii_fixed, ii_fixed, bus_indices, all);
    pick(out.b_fixed, b_fixed, bus_indices, all);
    // Records positions in this block, whose own original_idx is not consulted, so cutting a slice
    // again refers to that slice and not to the first circuit.
    out.original_idx = bus_indices;
}

void BusData::setBusTypeAt(std::uint64_t i, int type) {
    // Every array touched is tested before the first write, so a failure leaves the bus as it was.
    if (i >= bus_types.n_elem || i >= is_dc.n_elem || i >= is_p_controlled.size() || i >= is_q_controlled.size() ||
        i >= is_va_controlled.size() || i >= is_vm_controlled.size()) {
        throwInvalidVectorSubscript();
    }
    bus_types(i) = type;
    // Read once, at this moment: changing is_dc later does not update the flags until the type is
    // set again.
    const bool dc = is_dc(i) != 0;

    bool p = false;
    bool q = false;
    bool vm = false;
    bool va = false;
    // On a DC bus q is always off and va always on, so PQ and P give the same flags there (p, va),
    // as do PV and PQV (p, vm, va). On an AC bus the five types differ: PQV, for example, gives p,
    // q and vm, while P gives p alone.
    switch (static_cast<BusMode>(type)) {
    case BusMode::PQ:
        p = true;
        q = !dc;
        va = dc;
        break;
    case BusMode::PV:
        p = true;
        vm = true;
        va = dc;
        break;
    case BusMode::Slack:
        vm = true;
        va = true;
        break;
    case BusMode::PQV:
        p = true;
        q = !dc;
        vm = true;
        va = dc;
        break;
    case BusMode::P:
        p = true;
        va = dc;
        break;
    default:
        throw std::runtime_error("Trying to set an unknown Bus type..." + std::to_string(type));
    }
    // Plain operator[] does no bounds test on these flag lists; the test on entry has covered i
    // for all four.
    is_p_controlled[i] = p;
    is_q_controlled[i] = q;
    is_vm_controlled[i] = vm;
    is_va_controlled[i] = va;
}

void BusData::addQSharedTotalAt(std::uint64_t i, double x) {
    q_shared_total(i) += x;
}

void BusData::addQFixedAt(std::uint64_t i, double x) {
    q_fixed(i) += x;
}

std::map<std::uint64_t, std::uint64_t> BusData::getOriginalIndexMap() const {
    std::map<std::uint64_t, std::uint64_t> out;
    for (arma::uword i = 0; i < original_idx.n_elem; ++i) {
        // Keys arrive in ascending order, so the end is the right hint and each insertion avoids a
        // tree search. An original_idx of {4, 7} gives 0 to 4 and 1 to 7.
        out.emplace_hint(out.end(), i, original_idx(i));
    }
    return out;
}

// Stops at the first array that differs from nbus, in the order listed. Only lengths are compared,
// so flags that disagree with bus_types pass.
void BusData::checkLengths(const char* block) const {
    const BlockLengths check(block, "nbus", nbus);
    check("idtag", idtag);
    check("names", names);
    check("active", active);
    check("Vbus", Vbus);
    check("Vmin", Vmin);
    check("Vmax", Vmax);
    check("Vnom", Vnom);
    check("cost_v", cost_v);
    check("angle_min", angle_min);
    check("angle_max", angle_max);
    check("bus_types", bus_types);
    check("is_p_controlled", is_p_controlled);
    check("is_q_controlled", is_q_controlled);
    check("is_va_controlled", is_va_controlled);
    check("is_vm_controlled", is_vm_controlled);
    check("installed_power", installed_power);
    check("srap_available_power", srap_available_power);
    check("is_dc", is_dc);
    check("areas", areas);
    check("substations", substations);
    check("q_shared_total", q_shared_total);
    check("q_fixed", q_fixed);
    check("ii_fixed", ii_fixed);
    check("b_fixed", b_fixed);
    check("original_idx", original_idx);
}

} // namespace ondrix
