/*
 * Builds the windings of a three-winding transformer as two-winding transformers with a preset tap
 * changer and a device type of their own. Calculations on rated voltages and virtual taps are
 * inherited. Windings come either from makeDefault, without buses, or from makeStarWinding, which
 * ties them to a star bus and a terminal.
 */
#include "model/devices/winding.h"

#include <utility>

namespace ondrix {

// The argument order differs from Transformer2W: the buses come before the name, rate follows b,
// and active follows tap_phase_min. The call to the base puts them in its own order, so a new
// parameter has to be placed in both lists.
Winding::Winding(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string idtag,
                 std::string code, double HV, double LV, double nominal_power, double copper_losses, double iron_losses,
                 double no_load_current, double short_circuit_voltage, double r, double x, double g, double b,
                 double rate, double tap_module, double tap_module_max, double tap_module_min, double tap_phase,
                 double tap_phase_max, double tap_phase_min, bool active, double tolerance, double cost, double mttf,
                 double mttr, double vset, double Pset, double Qset, double temp_base, double temp_oper, double alpha,
                 TapModuleControl tap_module_control_mode, TapPhaseControl tap_phase_control_mode,
                 double contingency_factor, double protection_rating_factor, bool contingency_enabled,
                 bool monitor_loading, double r0, double x0, double g0, double b0, double r2, double x2, double g2,
                 double b2, WindingsConnection conn, double capex, double opex, BuildStatus build_status)
    // A winding's tap changer is fixed: five positions around neutral 2.
    : Transformer2W(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to), HV,
                    LV, nominal_power, copper_losses, iron_losses, no_load_current, short_circuit_voltage, active, rate,
                    r, x, g, b, tap_module, tap_module_max, tap_module_min, tap_phase, tap_phase_max, tap_phase_min,
                    tolerance, cost, mttf, mttr, vset, Pset, Qset, temp_base, temp_oper, alpha, tap_module_control_mode,
                    tap_phase_control_mode, contingency_factor, protection_rating_factor, contingency_enabled,
                    monitor_loading, r0, x0, g0, b0, r2, x2, g2, b2, conn, capex, opex, build_status, 5, 2, 2, 0.01,
                    90.0, TapChangerTypes::NoRegulation) {
    // The Transformer2W constructor has already set its own device type, so this has to come after
    // it, in the body.
    device_type = DeviceType::WindingDevice;
}

std::shared_ptr<Winding> Winding::makeDefault(std::uint64_t nt) {
    return makeDefault(nt, "Winding");
}

// HV and LV start at 0, meaning not set. Once buses are assigned, get_virtual_taps gives 1 on both
// sides for them, and set_hv_and_lv(0, 0) would take the voltages from the buses.
std::shared_ptr<Winding> Winding::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Winding>(nt, nullptr, nullptr, std::move(name), "", "", 0.0, 0.0, 0.001, 0.0, 0.0, 0.0, 0.0,
                                     1e-20, 1e-20, 1e-20, 1e-20, 1.0, 1.0, 1.2, 0.5, 0.0, 6.28, -6.28, true, 0.0, 100.0,
                                     0.0, 0.0, 1.0, 0.0, 0.0, 20.0, 20.0, 0.0033, TapModuleControl::fixed,
                                     TapPhaseControl::fixed, 1.0, 1.4, true, true, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20,
                                     1e-20, 1e-20, 1e-20, WindingsConnection::GG, 0.0, 0.0, BuildStatus::Commissioned);
}

std::shared_ptr<Winding> Winding::makeStarWinding(std::uint64_t nt, BusPtr bus0, BusPtr bus, std::string name,
                                                  std::string idtag, double V) {
    return std::make_shared<Winding>(
        nt, std::move(bus0), std::move(bus), std::move(name), std::move(idtag), "", V, 1.0, 0.001, 0.0, 0.0, 0.0, 0.0,
        1e-20, 1e-20, 1e-20, 1e-20, 1.0, 1.0, 1.2, 0.5, 0.0, 6.28, -6.28, true, 0.0, 100.0, 0.0, 0.0, 1.0, 0.0, 0.0,
        20.0, 20.0, 0.0033, TapModuleControl::fixed, TapPhaseControl::fixed, 1.0, 1.4, true, true, 1e-20, 1e-20, 1e-20,
        1e-20, 1e-20, 1e-20, 1e-20, 1e-20, WindingsConnection::GG, 0.0, 0.0, BuildStatus::Commissioned);
}

} // namespace ondrix
