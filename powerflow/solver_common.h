#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/pf_formulation_template.h"

#include <string>

namespace ondrix {

// Shared start and end of the iterative solvers.

// The result of the formulation's state with the solve's own time and method.
NumericPowerFlowResults finishSolve(PfFormulationTemplate& formulation, std::uint64_t iterations, SolverType method);

// An island without unknowns: one update fills the bus powers; the answer is converged with error 0.
NumericPowerFlowResults solveWithoutUnknowns(PfFormulationTemplate& formulation, SolverType method);

// false (and an Error entry naming the solver) when J is not square.
bool checkSquare(const SparseMatrix& J, const std::string& solver, Logger& logger);
bool checkSquare(arma::uword rows, arma::uword cols, const std::string& solver, Logger& logger);
// false (and an Error entry) when J's column count differs from the residual count.
bool checkSizes(const SparseMatrix& J, const RealVector& f, const std::string& solver, Logger& logger);
bool checkSizes(arma::uword cols, const RealVector& f, const std::string& solver, Logger& logger);
void logSingular(const std::string& solver, Logger& logger);

// An attempt whose mismatch is not finite, or above 1e6 times its starting mismatch, is not coming back: it ends as
// failed (an Information entry says so) instead of spending its remaining iterations.
bool stopsDiverging(double error, double start_error, const std::string& solver, Logger& logger);

} // namespace ondrix
