/*
 * Builds the two base kinds of branch, keeps their ratings positive and derives two quantities
 * from the stored data: voltage ratios from the nominal voltages of the buses, and a resistance
 * corrected for temperature. The controllable kind hands its common arguments to the plain one, so
 * the checks there run before its own fields exist. A rate that is not positive throws at
 * construction, while the rate setter replaces it without an exception. The derived quantities are
 * computed on each call, so they follow later changes of a bus voltage or a temperature.
 */
#include "model/devices/branch_parent.h"

#include "model/devices/bus.h"

#include <stdexcept>

namespace ondrix {

// Several parameters hide the fields of the same name, so the checks in the body test the plain
// numbers the profiles were built with. The members are already built by then; a throw destroys
// them again and no branch results.
BranchParent::BranchParent(std::uint64_t nt, std::string name, std::string idtag, std::string code,
                           BusPtr bus_from_default, BusPtr bus_to_default, bool active_default, bool reducible_default,
                           double rate_default, double contingency_factor, double protection_rating_factor,
                           bool contingency_enabled, bool monitor_loading, double mttf, double mttr,
                           BuildStatus build_status, double capex, double opex, double cost_default,
                           DeviceType device_type)
    : PhysicalDevice(std::move(name), std::move(idtag), std::move(code), device_type, std::string()), nt(nt),
      bus_from(std::move(bus_from_default)), bus_to(std::move(bus_to_default)), mttf(mttf), mttr(mttr), capex(capex),
      opex(opex), build_status(build_status), reducible(reducible_default), active(nt, active_default, true),
      contingency_enabled(nt, contingency_enabled, true), contingency_factor(nt, contingency_factor, true),
      protection_rating_factor(nt, protection_rating_factor, true), monitor_loading(nt, monitor_loading, true),
      cost(nt, cost_default, true), rate(nt, rate_default, true) {
    // Written as "not greater" so that a NaN is refused too.
    if (!(rate_default > 0.0)) {
        // The parameter name has been moved into the base class, so the message has to read the
        // field through this->name.
        throw std::invalid_argument("Rate must be positive at " + this->name);
    }
    if (!(contingency_factor > 0.0)) {
        throw std::invalid_argument("Contingency factor must be positive at " + this->name);
    }
    // Zero is refused as well as a negative number: 0.0 > 0.0 is false, so the negated test
    // throws.
    if (!(protection_rating_factor > 0.0)) {
        throw std::invalid_argument("Protection rating factor must be positive at " + this->name);
    }
}

// The pointers are tested first because either bus may be null, and then the result is (1, 1).
// With Vnom 110 on the from bus and 20 on the to bus it is (1, 5.5); two buses at 110 give (1, 1).
std::pair<double, double> BranchParent::get_virtual_taps() const {
    return bus_from && bus_to ? virtualTapsOf(bus_from->Vnom, bus_to->Vnom) : std::pair<double, double>{1.0, 1.0};
}

bool allPositive(const Profile<double>& profile) {
    if (!profile.is_sparse()) {
        for (const double v : profile.dense_array()) {
            if (!(v > 0.0)) {
                return false;
            }
        }
        // A dense array without values also gets here and counts as positive.
        return true;
    }
    // A sparse store gives its default at every step without an entry, so the default must pass as well.
    const auto& store = profile.sparse_array();
    // The default is tested even when the entries might cover every step: a default of 0 with
    // entries 50 and 80 fails.
    if (!(store.default_value() > 0.0)) {
        return false;
    }
    for (const auto& entry : store.data()) {
        if (!(entry.second > 0.0)) {
            return false;
        }
    }
    return true;
}

// One bad value discards the whole profile: dense rates of 100, 0 and 120 become 9999 at all three
// steps, and the 100 and 120 are not kept. A caller that needs to know of the replacement has to
// call allPositive itself.
void BranchParent::set_rate(const Profile<double>& value) {
    if (allPositive(value)) {
        rate = value;
    } else {
        rate.fill(9999.0);
    }
}

// The test comes before the profile is touched, so a throw leaves the old factors in place.
void BranchParent::set_contingency_factor_val(double value) {
    if (!(value > 0.0)) {
        throw std::invalid_argument("Contingency factor must be positive at " + name);
    }
    contingency_factor.fill(value);
}

// The rate and the two factors are checked by BranchParent, which throws before the fields of this
// class are built. Impedances, tap limits and the control settings are stored as given.
ControllableBranchParent::ControllableBranchParent(
    std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from, BusPtr bus_to,
    bool active, bool reducible, double rate, double r, double x, double g, double b, double tap_module,
    double tap_module_max, double tap_module_min, double tap_phase, double tap_phase_max, double tap_phase_min,
    double tolerance, double vset, double Pset, double Qset, std::shared_ptr<BranchParent> regulation_branch,
    BusPtr regulation_bus, double temp_base, double temp_oper, double alpha, TapModuleControl tap_module_control_mode,
    TapPhaseControl tap_phase_control_mode, double contingency_factor, double protection_rating_factor,
    bool contingency_enabled, bool monitor_loading, double r0, double x0, double g0, double b0, double r2, double x2,
    double g2, double b2, double Cost, double mttf, double mttr, double capex, double opex, BuildStatus build_status,
    DeviceType device_type, int tc_total_positions, int tc_neutral_position, int tc_normal_position, double tc_dV,
    double tc_asymmetry_angle, TapChangerTypes tc_type)
    : BranchParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to),
                   active, reducible, rate, contingency_factor, protection_rating_factor, contingency_enabled,
                   monitor_loading, mttf, mttr, build_status, capex, opex, Cost, device_type),
      tolerance(tolerance), R(r), X(x), G(g), B(b), R0(r0), X0(x0), G0(g0), B0(b0), R2(r2), X2(x2), G2(g2), B2(b2),
      temp_base(temp_base), alpha(alpha), tap_module_max(tap_module_max), tap_module_min(tap_module_min),
      tap_phase_max(tap_phase_max), tap_phase_min(tap_phase_min), temp_oper(nt, temp_oper, true),
      tap_module(nt, tap_module, true), tap_phase_control_mode(nt, tap_phase_control_mode, true), Pset(nt, Pset, true),
      Qset(nt, Qset, true), tap_phase(nt, tap_phase, true), tap_module_control_mode(nt, tap_module_control_mode, true),
      vset(nt, vset, true), regulation_branch(std::move(regulation_branch)), regulation_bus(std::move(regulation_bus)),
      tap_changer(1, 0, 0, 0.01, 90.0, TapChangerTypes::NoRegulation) {
    // The initializer list builds tap_changer with fixed settings; the caller's tc_ values reach
    // it only through this call.
    tap_changer.initialize(tc_total_positions, tc_neutral_position, tc_normal_position, tc_dV, tc_asymmetry_angle,
                           tc_type);
}

double ControllableBranchParent::get_r_corrected(std::uint64_t t) const {
    return resistanceAtTemperature(R, temp_oper.get(t), temp_base, alpha);
}

} // namespace ondrix
