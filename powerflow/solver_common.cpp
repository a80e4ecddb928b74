#include "powerflow/solver_common.h"

#include "powerflow/results_template.h"

#include <cmath>

namespace ondrix {

NumericPowerFlowResults finishSolve(PfFormulationTemplate& formulation, std::uint64_t iterations, SolverType method) {
    formulation.toc();
    NumericPowerFlowResults results = formulation.get_results(iterations);
    results.elapsed = formulation.elapsed;
    results.start_time = formulation.start_time;
    results.method = method;
    return results;
}

NumericPowerFlowResults solveWithoutUnknowns(PfFormulationTemplate& formulation, SolverType method) {
    formulation.update(RealVector(), 0.0);
    NumericPowerFlowResults results = finishSolve(formulation, 0, method);
    results.error = 0.0;
    results.converged = true;
    return results;
}

bool checkSquare(const SparseMatrix& J, const std::string& solver, Logger& logger) {
    return checkSquare(J.n_rows, J.n_cols, solver, logger);
}

bool checkSquare(arma::uword rows, arma::uword cols, const std::string& solver, Logger& logger) {
    if (rows != cols) {
        logger.add_error("Jacobian not square, check the controls!", solver, std::to_string(rows),
                         std::to_string(cols));
        return false;
    }
    return true;
}

bool checkSizes(const SparseMatrix& J, const RealVector& f, const std::string& solver, Logger& logger) {
    return checkSizes(J.n_cols, f, solver, logger);
}

bool checkSizes(arma::uword cols, const RealVector& f, const std::string& solver, Logger& logger) {
    if (cols != f.n_elem) {
        logger.add_error("Jacobian and residuals have different sizes!", solver, std::to_string(cols),
                         std::to_string(f.n_elem));
        return false;
    }
    return true;
}

void logSingular(const std::string& solver, Logger& logger) {
    logger.add_error(solver + "'s Jacobian is singular", solver);
}

bool stopsDiverging(double error, double start_error, const std::string& solver, Logger& logger) {
    if (std::isfinite(error) && !(error > 1e6 * start_error)) {
        return false;
    }
    logger.add_info("Diverging attempt stopped", solver, fixedSixDecimals(error), fixedSixDecimals(start_error));
    return true;
}

} // namespace ondrix
