#pragma once

#include "core/enums.h"
#include "powerflow/options_template.h"

#include <cstdint>

namespace ondrix {

// The settings of one power-flow study. Plain data: values are stored as given (copies keep the idtag); a study
// checks them when it starts (checkPowerFlowOptions).
class PowerFlowOptions : public OptionsTemplate {
public:
    // The argument order differs from the field order: verbose and initialize_with_existing_solution come third.
    explicit PowerFlowOptions(SolverType solver_type = SolverType::NR, bool retry_with_other_methods = true,
                              std::int32_t verbose = 0, bool initialize_with_existing_solution = false,
                              double tolerance = 1e-6, std::int32_t max_iter = 25,
                              std::int32_t max_outer_loop_iter = 100, bool control_Q = true,
                              bool control_taps_modules = true, bool control_taps_phase = true,
                              bool control_remote_voltage = true, bool orthogonalize_controls = true,
                              bool apply_temperature_correction = true,
                              BranchImpedanceMode branch_impedance_tolerance_mode = BranchImpedanceMode::Specified,
                              bool distributed_slack = false, bool ignore_single_node_islands = false,
                              double trust_radius = 1.0, double backtracking_parameter = 0.05,
                              bool use_stored_guess = false, bool initialize_angles = false,
                              bool generate_report = false);
    PowerFlowOptions(const PowerFlowOptions&) = default;
    PowerFlowOptions& operator=(const PowerFlowOptions&) = default;
    ~PowerFlowOptions() override = default;

    SolverType solver_type;
    bool retry_with_other_methods;
    double tolerance;
    std::int32_t max_iter;
    std::int32_t max_outer_loop_iter;
    bool control_Q;
    std::int32_t verbose;
    bool initialize_with_existing_solution;
    bool control_taps_modules;
    bool control_taps_phase;
    bool control_remote_voltage;
    bool orthogonalize_controls;
    bool apply_temperature_correction;
    BranchImpedanceMode branch_impedance_tolerance_mode;
    bool distributed_slack;
    bool ignore_single_node_islands;
    double trust_radius;
    double backtracking_parameter;
    bool use_stored_guess;
    bool initialize_angles;
    bool generate_report;
};

// The values a study cannot run with: tolerance not a finite number above 0, max_iter below 1, trust_radius not
// above 0. Throws
// std::invalid_argument naming the option and its value.
void checkPowerFlowOptions(const PowerFlowOptions& options);

} // namespace ondrix
