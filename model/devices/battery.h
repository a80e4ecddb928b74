#pragma once

#include "model/devices/generator.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A battery: a generator with a store of energy. The derived figures are computed when asked for, so they always
// follow Enom, the state of charge and its limits.
class Battery : public Generator {
public:
    Battery(std::uint64_t nt, std::string name, std::string idtag, std::string code, double P, double power_factor,
            double vset, bool is_controlled, double Qmin, double Qmax, double Snom, double Enom, double Pmin,
            double Pmax, double Cost, bool active, double Sbase, bool enabled_dispatch, double mttf, double mttr,
            double charge_efficiency, double discharge_efficiency, double max_soc, double min_soc, double soc,
            double charge_per_cycle, double discharge_per_cycle, double r1, double x1, double r0, double x0, double r2,
            double x2, double capex, double opex, bool srap_enabled, BuildStatus build_status);

    static std::shared_ptr<Battery> makeDefault(std::uint64_t nt, std::string name);

    double avg_efficiency() const { return (charge_efficiency + discharge_efficiency) * 0.5; }
    double min_soc_charge() const { return (max_soc + min_soc) * 0.5; }
    double min_energy() const { return Enom * min_soc; } // MWh
    double energy() const { return Enom * soc; }         // MWh

    double charge_efficiency;
    double discharge_efficiency;
    double max_soc;
    double min_soc;
    double charge_per_cycle;
    double discharge_per_cycle;
    double Enom;
    double soc_0;
    double soc;
};

} // namespace ondrix
