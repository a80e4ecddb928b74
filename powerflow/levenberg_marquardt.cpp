// Levenberg-Marquardt with the gain-ratio damping update.
//   (J'J + mu I) dx = J' f,  x = x - dx
//   L = dx . (mu dx + g) / 2 (predicted decrease),  rho = (F_prev - F) / L,
//   mu = mu max(1/3, 1 - (2 rho - 1)^3) after a step, mu = mu nu, nu = 2 nu otherwise;  F = f . f / 2
#include "powerflow/iterative_solvers.h"

#include "core/cancellation.h"
#include "core/vector_helpers.h"
#include "powerflow/pf_formulation_template.h"
#include "powerflow/results_template.h"
#include "powerflow/solver_common.h"
#include "powerflow/solver_workspace.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace ondrix {

namespace {
const std::string kSolver = "Levenberg-Marquardt";
}

NumericPowerFlowResults solveLevenbergMarquardt(PfFormulationTemplate& formulation, double tolerance,
                                                std::uint64_t max_iter, Logger& logger) {
    formulation.start_time = monotonicNowNs();
    RealVector x = formulation.get_unknowns();
    if (x.n_elem == 0) {
        return solveWithoutUnknowns(formulation, SolverType::LM);
    }
    PfUpdateResult state = formulation.update(x, tolerance);
    x = state.x;
    std::uint64_t i = 0;
    if (state.converged) {
        return finishSolve(formulation, i, SolverType::LM);
    }
    SparseMatrix J = formulation.get_jacobian();
    if (!checkSquare(J, kSolver, logger) || !checkSizes(J, state.f, kSolver, logger)) {
        return finishSolve(formulation, i, SolverType::LM);
    }
    SparseMatrix A = J.t() * J;
    double mu = 1e-3 * RealVector(A.diag()).max();
    SparseMatrix H = A + mu * sparseDiagonal(J.n_cols, 1.0);
    RealVector g = J.t() * state.f;
    double F = 0.5 * arma::dot(state.f, state.f);
    AttemptWatch watch(formulation, state);
    double F_prev = 1e9;
    double nu = 2.0;
    bool converged = state.converged;
    // H is symmetric positive definite: Cholesky takes half the fill and a third of the time of the LU (10,000-bus
    // lattice: 2.4 M entries, 0.3 s against 4.7 M, 0.6-0.8 s); the LU stays for what round-off makes indefinite.
    SparseCholesky cholesky;
    // Leased only when Cholesky fails, so a kept Newton factorisation of this thread is not pushed out for nothing.
    SolverWorkspace::LuLease lu;
    RealVector dx;
    // The first factorisation analyses H afresh, each a few tenths of a second on a large grid: a safe point before
    // it, as the watch is before the later ones (the attempt holds only its own model).
    throwIfStopRequested();
    while (!converged && i < max_iter) {
        ++i;
        bool solved = cholesky.factorize(H);
        if (solved) {
            dx = g;
            solved = cholesky.solveInPlace(dx);
        } else {
            if (!lu) {
                lu = SolverWorkspace::forThisThread().leaseLu(H);
            }
            solved = lu->factorize(H) && lu->solve(g, dx);
        }
        if (!solved) {
            logSingular(kSolver, logger);
            break;
        }
        const double L = 0.5 * arma::dot(dx, mu * dx + g);
        if (L > 0.0 && F_prev - F != 0.0) {
            const double rho = (F_prev - F) / L;
            mu *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
            nu = 2.0;
            state = formulation.update(x - dx, tolerance);
            x = state.x;
            converged = state.converged;
            F_prev = F;
            F = 0.5 * arma::dot(state.f, state.f);
            if (!converged && watch.stops(state, kSolver, logger)) {
                break;
            }
            J = formulation.get_jacobian();
            if (!checkSquare(J, kSolver, logger) || !checkSizes(J, state.f, kSolver, logger)) {
                break;
            }
            A = J.t() * J;
            H = A + mu * sparseDiagonal(J.n_cols, 1.0);
            g = J.t() * state.f;
        } else {
            mu *= nu;
            nu *= 2.0;
            H = A + mu * sparseDiagonal(J.n_cols, 1.0);
            if (watch.stops(state, kSolver, logger)) {
                break;
            }
        }
    }
    return finishSolve(formulation, i, SolverType::LM);
}

} // namespace ondrix
