#include "numerical/bus_data.h"

#include "core/checked.h"
#include "core/enums.h"
#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"

#include <complex>
#include <iostream>
#include <stdexcept>
#include <string>

namespace ondrix {

BusData::BusData(std::uint64_t nbus) {
    reset(nbus);
}

void BusData::reset(std::uint64_t n) {
    nbus = n;
    resetTexts(idtag, n);
    resetTexts(names, n);
    resetArray(active, n, 1);
    resetArray(Vbus, n, std::complex<double>(0.0, 0.0));
    resetArray(Vmin, n, 0.0);
    resetArray(Vmax, n, 0.0);
    resetArray(Vnom, n, 0.0);
    resetArray(cost_v, n, 0.0);
    resetArray(angle_min, n, -3.14);
    resetArray(angle_max, n, 3.14);
    resetArray(bus_types, n, 0);
    resetArray(is_p_controlled, n, false);
    resetArray(is_q_controlled, n, false);
    resetArray(is_va_controlled, n, false);
    resetArray(is_vm_controlled, n, false);
    resetArray(installed_power, n, 0.0);
    resetArray(srap_available_power, n, 0.0);
    resetArray(is_dc, n, arma::sword{0});
    resetArray(areas, n, arma::sword{0});
    resetArray(substations, n, arma::sword{0});
    resetArray(q_shared_total, n, 0.0);
    resetArray(q_fixed, n, 0.0);
    resetArray(ii_fixed, n, 0.0);
    resetArray(b_fixed, n, 0.0);
    resetArray(original_idx, n, arma::uword{0});
}

BusData BusData::slice(const IndexVector& bus_indices) const {
    BusData out;
    sliceInto(bus_indices, out);
    return out;
}

void BusData::sliceInto(const IndexVector& bus_indices, BusData& out) const {
    out.reset(bus_indices.n_elem);
    for (arma::uword i = 0; i < bus_indices.n_elem; ++i) {
        const arma::uword k = bus_indices(i);
        if (k >= nbus) {
            throwIndexOutOfBounds();
        }
        copyEntry(out.idtag, i, idtag, k);
        copyEntry(out.names, i, names, k);
        copyEntry(out.active, i, active, k);
        copyEntry(out.Vbus, i, Vbus, k);
        copyEntry(out.Vmin, i, Vmin, k);
        copyEntry(out.Vmax, i, Vmax, k);
        copyEntry(out.Vnom, i, Vnom, k);
        copyEntry(out.cost_v, i, cost_v, k);
        copyEntry(out.angle_min, i, angle_min, k);
        copyEntry(out.angle_max, i, angle_max, k);
        copyEntry(out.bus_types, i, bus_types, k);
        copyEntry(out.is_p_controlled, i, is_p_controlled, k);
        copyEntry(out.is_q_controlled, i, is_q_controlled, k);
        copyEntry(out.is_va_controlled, i, is_va_controlled, k);
        copyEntry(out.is_vm_controlled, i, is_vm_controlled, k);
        copyEntry(out.installed_power, i, installed_power, k);
        copyEntry(out.srap_available_power, i, srap_available_power, k);
        copyEntry(out.is_dc, i, is_dc, k);
        copyEntry(out.areas, i, areas, k);
        copyEntry(out.substations, i, substations, k);
        copyEntry(out.q_shared_total, i, q_shared_total, k);
        copyEntry(out.q_fixed, i, q_fixed, k);
        copyEntry(out.ii_fixed, i, ii_fixed, k);
        copyEntry(out.b_fixed, i, b_fixed, k);
    }
    out.original_idx = bus_indices;
}

void BusData::setBusTypeAt(std::uint64_t i, int type) {
    // Every array touched is tested before the first write, so a failure leaves the bus as it was.
    if (i >= bus_types.n_elem || i >= is_dc.n_elem || i >= is_p_controlled.size() || i >= is_q_controlled.size() ||
        i >= is_va_controlled.size() || i >= is_vm_controlled.size()) {
        throwInvalidVectorSubscript();
    }
    bus_types(i) = type;
    const bool dc = is_dc(i) != 0;

    bool p = false;
    bool q = false;
    bool vm = false;
    bool va = false;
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
        std::cerr << "BusData::setBusTypeAt -> Trying to set an unknown Bus type..." << type << "\n";
        throw std::runtime_error("Trying to set an unknown Bus type..." + std::to_string(type));
    }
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
        out.emplace_hint(out.end(), i, original_idx(i));
    }
    return out;
}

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
