/*
 * Builds the conductance and susceptance tables of a switched shunt and reads the susceptance
 * bounds back from them. Equal steps given at construction become running totals. The bounds are
 * searched on each call, so they follow tables assigned later.
 */
#include "model/devices/controllable_shunt.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace ondrix {

namespace {

// Entry i is the total with i + 1 steps in: three steps of 0.5 give 0.5, 1.0 and 1.5. The count
// must not be negative, because the cast to an unsigned size would make it huge. Zero gives an
// empty table.
std::vector<double> stepTable(int number_of_steps, double per_step) {
    std::vector<double> steps(static_cast<std::size_t>(number_of_steps));
    for (int i = 0; i < number_of_steps; ++i) {
        steps[static_cast<std::size_t>(i)] = (i + 1) * per_step;
    }
    return steps;
}

// Returns the count unchanged so that the check can stand inside the initializer list.
int checkedSteps(int number_of_steps) {
    if (number_of_steps < 0) {
        throw std::length_error("vector too long: " + std::to_string(number_of_steps) + " steps");
    }
    return number_of_steps;
}

} // namespace

// One check covers both tables because g_steps is declared before b_steps and so is built first;
// the header must keep that order.
ControllableShunt::ControllableShunt(std::uint64_t nt, std::string name, std::string idtag, std::string code,
                                     bool is_nonlinear, int number_of_steps, int step, double g_per_step,
                                     double b_per_step, double Cost, bool active, double G, double B, double G0,
                                     double B0, double vset, double mttf, double mttr, double capex, double opex,
                                     bool is_controlled, BusPtr control_bus, BuildStatus build_status)
    : ShuntParent(nt, std::move(name), std::move(idtag), std::move(code), nullptr, active, G, B, G0, B0, Cost, mttf,
                  mttr, capex, opex, build_status, DeviceType::ControllableShuntDevice),
      is_controlled(is_controlled), is_nonlinear(is_nonlinear),
      g_steps(stepTable(checkedSteps(number_of_steps), g_per_step)), b_steps(stepTable(number_of_steps, b_per_step)),
      step(nt, step, true), control_bus(nt, std::move(control_bus), true), vset(nt, vset, true) {}

// With one step of 0.0 the tables are not empty, so both bounds are 0 and not -9999 and 9999.
std::shared_ptr<ControllableShunt> ControllableShunt::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<ControllableShunt>(nt, std::move(name), "", "", false, 1, 1, 0.0, 0.0, 1200.0, true, 1e-20,
                                               1e-20, 1e-20, 1e-20, 1.0, 0.0, 0.0, 0.0, 0.0, true, nullptr,
                                               BuildStatus::Commissioned);
}

// Reactor steps (negative, descending) and tables assigned in any order: the ends of the table are not the bounds.
double ControllableShunt::get_bmin() const {
    return b_steps.empty() ? -9999.0 : *std::min_element(b_steps.begin(), b_steps.end());
}

// The state with no step in has no entry: reactor steps of -0.5, -1.0 and -1.5 give -0.5 here, not
// 0.
double ControllableShunt::get_bmax() const {
    return b_steps.empty() ? 9999.0 : *std::max_element(b_steps.begin(), b_steps.end());
}

} // namespace ondrix
