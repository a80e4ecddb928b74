/*
 * Builds an HVDC link from its set points and hands the ratings, reliability and cost figures to
 * the branch base. The control buses and power factors are not constructor arguments: they start
 * null and 0, so each end holds its own bus voltage until they are changed.
 */
#include "model/devices/hvdc_line.h"

#include <utility>

namespace ondrix {

// Buses come before the name and active sits between idtag and code, unlike in Line. The two
// literal true values take the places where Line passes contingency_enabled and monitor_loading,
// so both are on for a new link. The overload cost goes into the base's cost argument.
HvdcLine::HvdcLine(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string idtag, bool active,
                   std::string code, double rate, double pset, double r, double loss_factor, double Vset_f,
                   double Vset_t, double length, double mttf, double mttr, double overload_cost,
                   double min_firing_angle_f, double max_firing_angle_f, double min_firing_angle_t,
                   double max_firing_angle_t, double contingency_factor, double protection_rating_factor,
                   HvdcControlType control_mode, bool dispatchable, double angle_droop, double capex, double opex,
                   BuildStatus build_status, double dc_link_voltage)
    : BranchParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to),
                   active, false, rate, contingency_factor, protection_rating_factor, true, true, mttf, mttr,
                   build_status, capex, opex, overload_cost, DeviceType::HVDCLineDevice),
      length(length), dispatchable(dispatchable), r(r), dc_link_voltage(dc_link_voltage), loss_factor(loss_factor),
      min_firing_angle_f(min_firing_angle_f), max_firing_angle_f(max_firing_angle_f),
      min_firing_angle_t(min_firing_angle_t), max_firing_angle_t(max_firing_angle_t), control_mode(control_mode),
      Pset(nt, pset, false), Vset_f(nt, Vset_f, true), Vset_t(nt, Vset_t, true), angle_droop(nt, angle_droop, true) {}

std::shared_ptr<HvdcLine> HvdcLine::makeDefault(std::uint64_t nt) {
    // Delegates so that the default figures live in one place, the overload below.
    return makeDefault(nt, "HVDC Line");
}

std::shared_ptr<HvdcLine> HvdcLine::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<HvdcLine>(nt, nullptr, nullptr, std::move(name), "", true, "", 1.0, 0.0, 1e-20, 0.0, 1.0,
                                      1.0, 1.0, 0.0, 0.0, 1000.0, -1.0, 1.0, -1.0, 1.0, 1.0, 1.4,
                                      HvdcControlType::type_1_Pset, true, 0.0, 0.0, 0.0, BuildStatus::Commissioned,
                                      200.0);
}

} // namespace ondrix
