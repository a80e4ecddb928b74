#pragma once

#include "core/enums.h"
#include "core/logger.h"
#include "numerical/numerical_circuit.h"

#include <cstdint>
#include <memory>

namespace ondrix {

class MultiCircuit;

// The circuit of the grid at time index t_idx, with the buses joined by reducible branches already merged.
// Inconsistent control data is appended to logger; the grid is only read. Injections keep the sign of a load in
// load_data: generation (static generators, external grids, current injections) is stored negated, so that every
// per-bus sum treats it as the power it injects.
NumericalCircuit compile(const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx = 0,
                         bool use_stored_guess = false, bool control_remote_voltage = true,
                         bool apply_temperature = false,
                         BranchImpedanceMode branch_tolerance_mode = BranchImpedanceMode::Specified,
                         bool control_taps_modules = true, bool control_taps_phase = true);

// compile for the many steps of one study. The plan resolves once what the grid alone fixes (the bus of every
// device, names, fixed device data, the branch-bus incidence); fill then reads only the profiles' values at a step,
// into a circuit the plan keeps and rewrites in place. Each fill gives exactly what compile gives at that step, the
// logger entries included, whatever steps came before. The grid must not change while the plan lives; one plan
// serves one thread.
class CompilePlan {
public:
    explicit CompilePlan(const MultiCircuit& grid, bool use_stored_guess = false, bool control_remote_voltage = true,
                         bool apply_temperature = false,
                         BranchImpedanceMode branch_tolerance_mode = BranchImpedanceMode::Specified,
                         bool control_taps_modules = true, bool control_taps_phase = true);
    ~CompilePlan();
    CompilePlan(CompilePlan&&) noexcept;
    CompilePlan& operator=(CompilePlan&&) noexcept;
    CompilePlan(const CompilePlan&) = delete;
    CompilePlan& operator=(const CompilePlan&) = delete;

    // The circuit at t_idx (std::out_of_range past the grid's steps), valid until the next fill.
    const NumericalCircuit& fill(std::uint64_t t_idx, Logger& logger);

    class Impl; // the compiler itself, shared with compile()

private:
    const MultiCircuit* grid_;
    std::unique_ptr<Impl> impl_;
};

} // namespace ondrix
