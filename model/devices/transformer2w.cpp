/*
 * Builds two-winding transformers and works out which bus the high-voltage winding faces, from
 * which the rated voltage and the virtual tap of each side follow. The side is not stored: it is
 * derived on each call from HV and the nominal voltages of the buses, so a change to either shows
 * in the next result. One comparison serves both the member functions and the free function, which
 * keeps their answers consistent.
 */
#include "model/devices/transformer2w.h"

#include "model/devices/bus.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ondrix {

// HV and LV are stored as given; a zero is not replaced here but by set_hv_and_lv. The base class
// takes many of the same doubles in another order, with cost, mttf and mttr after b2 for instance,
// and a swapped pair would still compile.
Transformer2W::Transformer2W(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from,
                             BusPtr bus_to, double HV, double LV, double nominal_power, double copper_losses,
                             double iron_losses, double no_load_current, double short_circuit_voltage, bool active,
                             double rate, double r, double x, double g, double b, double tap_module,
                             double tap_module_max, double tap_module_min, double tap_phase, double tap_phase_max,
                             double tap_phase_min, double tolerance, double cost, double mttf, double mttr, double vset,
                             double Pset, double Qset, double temp_base, double temp_oper, double alpha,
                             TapModuleControl tap_module_control_mode, TapPhaseControl tap_phase_control_mode,
                             double contingency_factor, double protection_rating_factor, bool contingency_enabled,
                             bool monitor_loading, double r0, double x0, double g0, double b0, double r2, double x2,
                             double g2, double b2, WindingsConnection conn, double capex, double opex,
                             BuildStatus build_status, int tc_total_positions, int tc_neutral_position,
                             int tc_normal_position, double tc_dV, double tc_asymmetry_angle, TapChangerTypes tc_type)
    : ControllableBranchParent(
          nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to), active, false,
          rate, r, x, g, b, tap_module, tap_module_max, tap_module_min, tap_phase, tap_phase_max, tap_phase_min,
          tolerance, vset, Pset, Qset, nullptr, nullptr, temp_base, temp_oper, alpha, tap_module_control_mode,
          tap_phase_control_mode, contingency_factor, protection_rating_factor, contingency_enabled, monitor_loading,
          r0, x0, g0, b0, r2, x2, g2, b2, cost, mttf, mttr, capex, opex, build_status, DeviceType::Transformer2WDevice,
          tc_total_positions, tc_neutral_position, tc_normal_position, tc_dV, tc_asymmetry_angle, tc_type),
      HV(HV), LV(LV), nominal_power(nominal_power), copper_losses(copper_losses), iron_losses(iron_losses),
      no_load_current(no_load_current), short_circuit_voltage(short_circuit_voltage), conn(conn),
      possible_transformer_types(DeviceType::TransformerTypeDevice) {}

std::shared_ptr<Transformer2W> Transformer2W::makeDefault(std::uint64_t nt, std::string name) {
    // The phase limits are max 0.5 and min -0.5: the other way round the range would be empty.
    return std::make_shared<Transformer2W>(
        nt, std::move(name), "", "", nullptr, nullptr, 10.0, 10.0, 0.001, 0.0, 0.0, 0.0, 0.0, true, 1.0, 1e-20, 1e-20,
        1e-20, 1e-20, 1.0, 1.1, 0.9, 0.0, 0.5, -0.5, 0.0, 100.0, 0.0, 0.0, 1.0, 0.0, 0.0, 20.0, 20.0, 0.0033,
        TapModuleControl::fixed, TapPhaseControl::fixed, 1.0, 1.4, true, true, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20,
        1e-20, 1e-20, WindingsConnection::GG, 0.0, 0.0, BuildStatus::Commissioned, 5, 2, 2, 0.01, 90.0,
        TapChangerTypes::NoRegulation);
}

// Between buses of 110 and 20, the arguments (0, 21) give HV 110 and LV 21. Only an exact zero
// counts as not given.
void Transformer2W::set_hv_and_lv(double HV_, double LV_) {
    double lo = 1.0;
    double hi = 1.0;
    if (bus_from && bus_to) {
        lo = std::min(bus_from->Vnom, bus_to->Vnom);
        hi = std::max(bus_from->Vnom, bus_to->Vnom);
    }
    HV = HV_ == 0.0 ? hi : HV_;
    LV = LV_ == 0.0 ? lo : LV_;
}

namespace {

// A tie goes to the to side, so between two buses of equal nominal voltage the HV winding faces
// the to bus. With HV 110, vf 20 and vt 110 the distances are 90 and 0, and the result is true.
bool hvFacesTo(double HV, double vf, double vt) {
    return std::abs(HV - vt) <= std::abs(HV - vf);
}

} // namespace

// Dereferences both buses, so the caller has to make sure that neither is null, as
// get_from_to_nominal_voltages does.
bool Transformer2W::hvOnToSide() const {
    return hvFacesTo(HV, bus_from->Vnom, bus_to->Vnom);
}

std::pair<double, double> Transformer2W::get_from_to_nominal_voltages() const {
    if (!bus_from || !bus_to) {
        return {1.0, 1.0};
    }
    return hvOnToSide() ? std::make_pair(LV, HV) : std::make_pair(HV, LV);
}

std::pair<double, double> Transformer2W::get_virtual_taps() const {
    if (!bus_from || !bus_to) {
        return {1.0, 1.0};
    }
    return transformerVirtualTaps(HV, LV, bus_from->Vnom, bus_to->Vnom);
}

// Takes plain voltages, so it works without a transformer object. For HV 115.5 and LV 20 between
// Vf 20 and Vt 110, the HV winding faces the to side, and the taps are 20 / 20 = 1 and 115.5 / 110
// = 1.05.
std::pair<double, double> transformerVirtualTaps(double HV, double LV, double Vf, double Vt) {
    const bool hv_to = hvFacesTo(HV, Vf, Vt);
    const double rated_from = hv_to ? LV : HV;
    const double rated_to = hv_to ? HV : LV;
    // A bus without a nominal voltage (0 when the file gives none) gets no virtual tap.
    double tap_f = Vf > 0.0 ? rated_from / Vf : 1.0;
    double tap_t = Vt > 0.0 ? rated_to / Vt : 1.0;
    // A tap of 0 arises when the rated voltage itself is 0, as in a winding whose HV and LV were
    // not set. It becomes 1, the neutral ratio, on either side.
    if (tap_f == 0.0) {
        tap_f = 1.0;
    }
    if (tap_t == 0.0) {
        tap_t = 1.0;
    }
    return {tap_f, tap_t};
}

} // namespace ondrix
