/*
 * Stores the settings of a power-flow study and rejects values its solvers cannot work with.
 * Construction takes every argument unexamined, so an object may hold unusable values until
 * checkPowerFlowOptions is called on it. That check tests tolerance, then max_iter, then
 * trust_radius, and throws at the first that fails, so one call reports one option.
 */
#include "powerflow/power_flow_options.h"

#include "core/number_text.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

// Arguments bind by position, and bool and integer convert into each other silently, so swapping
// verbose and initialize_with_existing_solution still compiles. Members are initialised in the
// order the class declares them; each reads only its own parameter.
PowerFlowOptions::PowerFlowOptions(SolverType solver_type, bool retry_with_other_methods, std::int32_t verbose,
                                   bool initialize_with_existing_solution, double tolerance, std::int32_t max_iter,
                                   std::int32_t max_outer_loop_iter, bool control_Q, bool control_taps_modules,
                                   bool control_taps_phase, bool control_remote_voltage, bool orthogonalize_controls,
                                   bool apply_temperature_correction,
                                   BranchImpedanceMode branch_impedance_tolerance_mode, bool distributed_slack,
                                   bool ignore_single_node_islands, double trust_radius, double backtracking_parameter,
                                   bool use_stored_guess, bool initialize_angles, bool generate_report)
    : OptionsTemplate("PowerFlowOptions"), solver_type(solver_type), retry_with_other_methods(retry_with_other_methods),
      tolerance(tolerance), max_iter(max_iter), max_outer_loop_iter(max_outer_loop_iter), control_Q(control_Q),
      verbose(verbose), initialize_with_existing_solution(initialize_with_existing_solution),
      control_taps_modules(control_taps_modules), control_taps_phase(control_taps_phase),
      control_remote_voltage(control_remote_voltage), orthogonalize_controls(orthogonalize_controls),
      apply_temperature_correction(apply_temperature_correction),
      branch_impedance_tolerance_mode(branch_impedance_tolerance_mode), distributed_slack(distributed_slack),
      ignore_single_node_islands(ignore_single_node_islands), trust_radius(trust_radius),
      backtracking_parameter(backtracking_parameter), use_stored_guess(use_stored_guess),
      initialize_angles(initialize_angles), generate_report(generate_report) {}

void checkPowerFlowOptions(const PowerFlowOptions& options) {
    // Either would leave the solvers without an end or without a meaning for converged.
    if (!(std::isfinite(options.tolerance) && options.tolerance > 0.0)) {
        throw std::invalid_argument("PowerFlowOptions: tolerance must be a finite number above 0, got " +
                                    shortNumber(options.tolerance));
    }
    // The option is signed, so negatives are caught along with 0, at which a loop bounded by i <
    // max_iter takes no step.
    if (options.max_iter < 1) {
        throw std::invalid_argument("PowerFlowOptions: max_iter must be at least 1, got " +
                                    std::to_string(options.max_iter));
    }
    // The first step of Newton-Raphson and the radius of the dog leg: at 0 or below neither moves.
    if (!(options.trust_radius > 0.0)) {
        // The negated comparison also brings NaN here. Infinity passes: the dog leg then accepts
        // any finite Gauss-Newton step whole, and halving the radius leaves it infinite.
        throw std::invalid_argument("PowerFlowOptions: trust_radius must be a number above 0, got " +
                                    shortNumber(options.trust_radius));
    }
}

} // namespace ondrix
