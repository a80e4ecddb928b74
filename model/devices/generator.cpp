/*
 * Builds a generator on top of the shared generator base and gives it a reactive power curve
 * whether or not the curve is switched on. The initialiser list sets the profiles and plain
 * figures first; then the body fills the curve, from the caller's rows or from Snom, Qmin and
 * Qmax. Bus and control bus start null and are set afterwards.
 */
#include "model/devices/generator.h"

#include <limits>
#include <utility>

namespace ondrix {

Generator::Generator(std::uint64_t nt, std::string name, std::string idtag, std::string code, double P,
                     double power_factor, double vset, bool is_controlled, double Qmin, double Qmax, double Snom,
                     bool active, double Pmin, double Pmax, double Cost, double Cost2, double Cost0, double Sbase,
                     bool enabled_dispatch, double mttf, double mttr, const GeneratorQCurve::Rows& q_points,
                     bool use_reactive_power_curve, double r1, double x1, double r0, double x0, double r2, double x2,
                     double capex, double opex, bool srap_enabled, BuildStatus build_status)
    : GeneratorParent(nt, std::move(name), std::move(idtag), std::move(code), nullptr, nullptr, active, P, Pmin, Pmax,
                      Cost, mttf, mttr, capex, opex, srap_enabled, build_status, DeviceType::GeneratorDevice),
      Pf(nt, power_factor, true), Vset(nt, vset, true), Cost2(nt, Cost2, true), Cost0(nt, Cost0, true),
      qmin_set(nt, Qmin, true), qmax_set(nt, Qmax, true), enabled_dispatch(enabled_dispatch), R1(r1), X1(x1), R0(r0),
      X0(x0), R2(r2), X2(x2), is_controlled(is_controlled), Snom(Snom),
      use_reactive_power_curve(use_reactive_power_curve), custom_q_points(!q_points.empty()), StartupCost(0.0),
      ShutdownCost(0.0), MinTimeUp(0.0), MinTimeDown(0.0), RampUp(std::numeric_limits<double>::max()),
      RampDown(std::numeric_limits<double>::max()), emissions(DeviceType::EmissionGasDevice),
      fuels(DeviceType::FuelDevice), Sbase(Sbase) {
    // One row is enough here: get_q_limits returns it for any P. With Snom 50, Qmin -80 and Qmax
    // 30 the row is (0, -50, 30), as Snom caps both limits.
    if (q_points.empty()) {
        q_curve.make_default_q_curve(Snom, Qmin, Qmax, 1);
    } else {
        // Rows are stored as given, without sorting, so they must already be in increasing P for
        // the interpolation's binary search.
        q_curve.set_data(q_points);
    }
}

std::shared_ptr<Generator> Generator::makeDefault(std::uint64_t nt, std::string name) {
    // Arguments are matched by position, and swapped doubles still compile.
    return std::make_shared<Generator>(nt, std::move(name), "", "", 0.0, 0.8, 1.0, true, -9999.0, 9999.0, 9999.0, true,
                                       0.0, 9999.0, 1.0, 0.0, 0.0, 100.0, true, 0.0, 0.0, GeneratorQCurve::Rows{},
                                       false, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20, 0.0, 0.0, true,
                                       BuildStatus::Commissioned);
}

} // namespace ondrix
