#pragma once

#include "core/enums.h"

#include <vector>

namespace ondrix {

// The solvers an island solve tries, in order: solver_type alone, or with retry solver_type first and then the
// other entries of the solve's own list. Entries the solve cannot run stay in the list; the solve skips them.
std::vector<SolverType> generalizedSolverList(SolverType solver_type, bool retry_with_other_methods);
std::vector<SolverType> basicSolverList(SolverType solver_type, bool retry_with_other_methods);

// Whether the solve has a solver for the entry.
bool runsInGeneralizedSolve(SolverType s);
bool runsInBasicSolve(SolverType s);

} // namespace ondrix
