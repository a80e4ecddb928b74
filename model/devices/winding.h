#pragma once

#include "model/devices/transformer2w.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// One winding of a three-winding transformer: a two-winding transformer from the star-point bus to one terminal,
// with a fixed tap changer of five positions.
class Winding : public Transformer2W {
public:
    Winding(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string idtag, std::string code,
            double HV, double LV, double nominal_power, double copper_losses, double iron_losses,
            double no_load_current, double short_circuit_voltage, double r, double x, double g, double b, double rate,
            double tap_module, double tap_module_max, double tap_module_min, double tap_phase, double tap_phase_max,
            double tap_phase_min, bool active, double tolerance, double cost, double mttf, double mttr, double vset,
            double Pset, double Qset, double temp_base, double temp_oper, double alpha,
            TapModuleControl tap_module_control_mode, TapPhaseControl tap_phase_control_mode, double contingency_factor,
            double protection_rating_factor, bool contingency_enabled, bool monitor_loading, double r0, double x0,
            double g0, double b0, double r2, double x2, double g2, double b2, WindingsConnection conn, double capex,
            double opex, BuildStatus build_status);

    static std::shared_ptr<Winding> makeDefault(std::uint64_t nt);
    static std::shared_ptr<Winding> makeDefault(std::uint64_t nt, std::string name);

    // The winding of a three-winding transformer, from the star point bus0 to the terminal bus, rated V.
    static std::shared_ptr<Winding> makeStarWinding(std::uint64_t nt, BusPtr bus0, BusPtr bus, std::string name,
                                                    std::string idtag, double V);
};

} // namespace ondrix
