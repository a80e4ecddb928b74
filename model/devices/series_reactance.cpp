/*
 * Builds reactors and derives their resistance at each time step. The constructor spreads one
 * operating temperature over all steps as a sparse profile, and get_r_corrected later reads that
 * profile together with the fixed R, temp_base and alpha.
 */
#include "model/devices/series_reactance.h"

#include <utility>

namespace ondrix {

SeriesReactance::SeriesReactance(std::uint64_t nt, std::string name, std::string idtag, std::string code,
                                 BusPtr bus_from, BusPtr bus_to, double r, double x, double rate, bool active,
                                 double tolerance, double cost, double mttf, double mttr, double r_fault,
                                 double x_fault, double fault_pos, double temp_base, double temp_oper, double alpha,
                                 double contingency_factor, double protection_rating_factor, bool contingency_enabled,
                                 bool monitor_loading, double r0, double x0, double r2, double x2, double capex,
                                 double opex, BuildStatus build_status)
    : BranchParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to),
                   active, false, rate, contingency_factor, protection_rating_factor, contingency_enabled,
                   monitor_loading, mttf, mttr, build_status, capex, opex, cost, DeviceType::SeriesReactanceDevice),
      tolerance(tolerance), r_fault(r_fault), x_fault(x_fault), fault_pos(fault_pos), R(r), X(x), R0(r0), X0(x0),
      R2(r2), X2(x2), temp_base(temp_base), temp_oper(nt, temp_oper, true), alpha(alpha) {}

// Resistance is tiny but not zero, and both temperatures are 20.0, so the default operates at its
// base temperature. The buses are null and must be set before the reactor connects anything.
std::shared_ptr<SeriesReactance> SeriesReactance::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<SeriesReactance>(nt, std::move(name), "", "", nullptr, nullptr, 1e-20, 1e-05, 1.0, true,
                                             0.0, 100.0, 0.0, 0.0, 0.0, 0.0, 0.5, 20.0, 20.0, 0.0033, 1.0, 1.4, true,
                                             true, 1e-20, 1e-20, 1e-20, 1e-20, 0.0, 0.0, BuildStatus::Commissioned);
}

// R itself is never overwritten, so repeated calls do not compound the correction. While the
// profile is sparse, a step without its own entry uses the default temperature.
double SeriesReactance::get_r_corrected(std::uint64_t t_idx) const {
    return resistanceAtTemperature(R, temp_oper.get(t_idx), temp_base, alpha);
}

} // namespace ondrix
