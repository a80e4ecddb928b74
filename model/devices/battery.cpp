/*
 * Sets up a battery by running the Generator constructor for the data both share, then storing the
 * efficiencies, energy capacity and charge state itself.
 */
#include "model/devices/battery.h"

#include <utility>

namespace ondrix {

// The argument order differs between the two constructors: Battery takes active after Cost,
// Generator before Pmin. Swapped doubles and bools convert silently, so check the positions when
// either list changes.
Battery::Battery(std::uint64_t nt, std::string name, std::string idtag, std::string code, double P, double power_factor,
                 double vset, bool is_controlled, double Qmin, double Qmax, double Snom, double Enom, double Pmin,
                 double Pmax, double Cost, bool active, double Sbase, bool enabled_dispatch, double mttf, double mttr,
                 double charge_efficiency, double discharge_efficiency, double max_soc, double min_soc, double soc,
                 double charge_per_cycle, double discharge_per_cycle, double r1, double x1, double r0, double x0,
                 double r2, double x2, double capex, double opex, bool srap_enabled, BuildStatus build_status)
    : Generator(nt, std::move(name), std::move(idtag), std::move(code), P, power_factor, vset, is_controlled, Qmin,
                Qmax, Snom, active, Pmin, Pmax, Cost, 0.0, 0.0, Sbase, enabled_dispatch, mttf, mttr,
                GeneratorQCurve::Rows{}, false, r1, x1, r0, x0, r2, x2, capex, opex, srap_enabled, build_status),
      charge_efficiency(charge_efficiency), discharge_efficiency(discharge_efficiency), max_soc(max_soc),
      min_soc(min_soc), charge_per_cycle(charge_per_cycle), discharge_per_cycle(discharge_per_cycle), Enom(Enom),
      soc_0(soc), soc(soc) {
    // Set after the base is built, because the arguments passed to Generator name no device type.
    device_type = DeviceType::BatteryDevice;
}

std::shared_ptr<Battery> Battery::makeDefault(std::uint64_t nt, std::string name) {
    // With Enom 9999, soc 0.8 and limits 0.3 to 0.99, energy() is 7999.2 MWh, min_energy() 2999.7
    // MWh and min_soc_charge() 0.645.
    return std::make_shared<Battery>(nt, std::move(name), "", "", 0.0, 0.8, 1.0, true, -9999.0, 9999.0, 9999.0, 9999.0,
                                     -9999.0, 9999.0, 1.0, true, 100.0, true, 0.0, 0.0, 0.9, 0.9, 0.99, 0.3, 0.8, 0.1,
                                     0.1, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20, 0.0, 0.0, true,
                                     BuildStatus::Commissioned);
}

} // namespace ondrix
