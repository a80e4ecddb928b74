/*
 * Builds an AC line: the branch base receives the buses, rating, reliability and cost figures, and
 * the line keeps its impedances, fault data, temperatures and templates. The template pointers may
 * be null, and the lists of possible types begin with only their device type set.
 */
#include "model/devices/line.h"

#include <utility>

namespace ondrix {

// Lower-case r, x and b fill the members R, X and B, and likewise for the sequences 0 and 2. Only
// temp_oper becomes a profile; temp_base and alpha are single values.
Line::Line(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from, BusPtr bus_to,
           double r, double x, double b, double rate, bool active, double tolerance, double cost, double mttf,
           double mttr, double r_fault, double x_fault, double fault_pos, double length, double temp_base,
           double temp_oper, double alpha, std::shared_ptr<OverheadLineType> overhead_template,
           std::shared_ptr<UndergroundLineType> underground_template,
           std::shared_ptr<SequenceLineType> sequence_template, double contingency_factor,
           double protection_rating_factor, bool contingency_enabled, bool monitor_loading, double r0, double x0,
           double b0, double r2, double x2, double b2, double capex, double opex, BuildStatus build_status)
    : BranchParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to),
                   active, false, rate, contingency_factor, protection_rating_factor, contingency_enabled,
                   monitor_loading, mttf, mttr, build_status, capex, opex, cost, DeviceType::LineDevice),
      length(length), tolerance(tolerance), r_fault(r_fault), x_fault(x_fault), fault_pos(fault_pos), R(r), X(x), B(b),
      R0(r0), X0(x0), B0(b0), R2(r2), X2(x2), B2(b2), temp_base(temp_base), alpha(alpha),
      temp_oper(nt, temp_oper, true), overhead_template(std::move(overhead_template)),
      underground_template(std::move(underground_template)), sequence_template(std::move(sequence_template)),
      possible_tower_types(DeviceType::OverheadLineTypeDevice),
      possible_underground_line_types(DeviceType::UnderGroundLineDevice),
      possible_sequence_line_types(DeviceType::SequenceLineDevice) {}

std::shared_ptr<Line> Line::makeDefault(std::uint64_t nt, std::string name) {
    // The reactance is small but not zero, so the series impedance can be inverted: with r 1e-20
    // and x 1e-05 the admittance is about 100000 in magnitude. Both temperatures are 20, a
    // difference of 0.
    return std::make_shared<Line>(nt, std::move(name), "", "", nullptr, nullptr, 1e-20, 1e-05, 1e-20, 1.0, true, 0.0,
                                  100.0, 0.0, 0.0, 0.0, 0.0, 0.5, 1.0, 20.0, 20.0, 0.0033, nullptr, nullptr, nullptr,
                                  1.0, 1.4, true, true, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20, 0.0, 0.0,
                                  BuildStatus::Commissioned);
}

} // namespace ondrix
