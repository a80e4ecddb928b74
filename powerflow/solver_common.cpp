/*
 * Helpers that the iterative solvers share around their loops: checks on the Jacobian's shape, the
 * end of a hopeless attempt and the packing of the answer. A solver creates an AttemptWatch from
 * its starting state and hands it the state after each iteration; the watch keeps the best point
 * and may put the formulation back on it. finishSolve then takes the results from whatever state
 * the formulation was left in.
 */
#include "powerflow/solver_common.h"

#include "core/cancellation.h"
#include "core/number_text.h"
#include "powerflow/results_template.h"
#include "powerflow/solver_workspace.h"

#include <chrono>
#include <cmath>

namespace ondrix {

// toc() comes before the results are built, and their building is timed apart, into
// timings.results of this thread's workspace.
NumericPowerFlowResults finishSolve(PfFormulationTemplate& formulation, std::uint64_t iterations, SolverType method) {
    formulation.toc();
    const auto start = std::chrono::steady_clock::now();
    NumericPowerFlowResults results = formulation.get_results(iterations);
    SolverWorkspace::forThisThread().timings.results +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    results.elapsed = formulation.elapsed;
    results.start_time = formulation.start_time;
    results.method = method;
    return results;
}

NumericPowerFlowResults solveWithoutUnknowns(PfFormulationTemplate& formulation, SolverType method) {
    formulation.update(RealVector(), 0.0);
    NumericPowerFlowResults results = finishSolve(formulation, 0, method);
    // Set after finishSolve, so that they replace the error and verdict that get_results gave.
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
    // A NaN or infinite error stops at once. With a start error of 0.02 the limit is 20000.
    if (std::isfinite(error) && !(error > 1e6 * start_error)) {
        return false;
    }
    logger.add_info("Diverging attempt stopped", solver, shortNumber(error), shortNumber(start_error));
    return true;
}

AttemptWatch::AttemptWatch(PfFormulationTemplate& formulation, const PfUpdateResult& start)
    : formulation_(formulation), changes_(formulation.control_changes), start_error_(start.error) {
    restart(start);
}

void AttemptWatch::restart(const PfUpdateResult& state) {
    n_ = 0;
    best_ = state.error;
    best_x_ = state.x;
    // All slots take the new start, so no best of an earlier problem remains in the window.
    // start_error_ stays that of the attempt's first state.
    best_at_.fill(state.error);
}

bool AttemptWatch::stops(const PfUpdateResult& state, const std::string& solver, Logger& logger) {
    // Every iterative solver passes here once per iteration: the place where one long solve can stop on request.
    throwIfStopRequested();
    // After a control change the unknowns may be others: the points of before do not fit the new problem.
    const bool changed = formulation_.control_changes != changes_;
    if (changed) {
        changes_ = formulation_.control_changes;
        restart(state);
    }
    if (stopsDiverging(state.error, start_error_, solver, logger)) {
        // After a change best_x_ is already this state, so there is no better point to go back to.
        if (!changed) {
            formulation_.update(best_x_, 0.0);
        }
        return true;
    }
    if (changed) {
        return false;
    }
    if (state.error < best_) {
        best_ = state.error;
        best_x_ = state.x;
    }
    ++n_;
    // The window has six slots. From a start of 1.0, iteration 5 writes slot 5 and reads slot 0: a
    // best of 0.95 is not below 0.9 and ends the attempt, 0.89 goes on.
    best_at_[n_ % best_at_.size()] = best_;
    // After the increment the slot of n + 1 holds the best of kStallWindow iterations ago.
    const double before = best_at_[(n_ + 1) % best_at_.size()];
    if (n_ < kStallWindow || best_ < kStallFactor * before) {
        return false;
    }
    logger.add_info("Stalled attempt stopped", solver, shortNumber(best_), shortNumber(before));
    if (state.error > best_) {
        formulation_.update(best_x_, 0.0);
    }
    return true;
}

bool startStands(PfFormulationTemplate& formulation, PfUpdateResult& state, double tolerance) {
    if (!state.converged) {
        return false;
    }
    // Applying the controls may move the error, so the verdict comes from the new state.
    state = formulation.update(state.x, tolerance);
    return state.converged;
}

} // namespace ondrix
