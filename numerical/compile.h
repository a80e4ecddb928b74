#pragma once

#include "core/enums.h"
#include "core/logger.h"
#include "numerical/numerical_circuit.h"

#include <cstdint>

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

} // namespace ondrix
