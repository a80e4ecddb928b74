// Powell's dog leg with a trust region that only shrinks.
//   g = J' f,  h_sd = -alpha g with alpha = |g|^2 / |J g|^2,  J h_gn = -f
//   h_dl: h_gn inside the radius R, else the scaled h_sd, else h_sd + beta (h_gn - h_sd) on the boundary
//   rho = (error - error_new) / predicted;  rho > 0: new J;  rho < 0.25: R = R / 2
#include "powerflow/iterative_solvers.h"

#include "core/cancellation.h"
#include "powerflow/pf_formulation_template.h"
#include "powerflow/results_template.h"
#include "powerflow/solver_common.h"
#include "powerflow/solver_workspace.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {
const std::string kSolver = "Powell's dog leg";
}

double dogLegBeta(const RealVector& a, const RealVector& b, double radius) {
    const RealVector ba = b - a;
    const double c = arma::dot(a, ba);
    const double d = arma::dot(ba, ba);
    const double s = radius * radius - arma::dot(a, a);
    const double root = std::sqrt(c * c + d * s);
    return c <= 0.0 ? (root - c) / d : s / (root + c);
}

std::pair<RealVector, double> dogLegStep(const RealVector& h_gn, const RealVector& h_sd, const RealVector& g,
                                         double alpha, double radius, double F) {
    if (arma::norm(h_gn) <= radius) {
        return {h_gn, F};
    }
    const double n_sd = arma::norm(h_sd);
    if (n_sd >= radius) {
        const double predicted = radius * (2.0 * arma::norm(alpha * g) - radius) / (2.0 * alpha);
        return {(radius / n_sd) * h_sd, predicted};
    }
    const double beta = dogLegBeta(h_sd, h_gn, radius);
    const double g2 = arma::dot(g, g);
    const double predicted = 0.5 * alpha * (1.0 - beta) * (1.0 - beta) * g2 + beta * (2.0 - beta) * F;
    return {h_sd + beta * (h_gn - h_sd), predicted};
}

NumericPowerFlowResults solvePowellDogLeg(PfFormulationTemplate& formulation, double tolerance, std::uint64_t max_iter,
                                          double trust_radius, Logger& logger) {
    formulation.start_time = monotonicNowNs();
    RealVector x = formulation.get_unknowns();
    if (x.n_elem == 0) {
        return solveWithoutUnknowns(formulation, SolverType::PowellDogLeg);
    }
    PfUpdateResult state = formulation.update(x, 0.0);
    x = state.x;
    std::uint64_t i = 0;
    if (startStands(formulation, state, tolerance)) {
        return finishSolve(formulation, i, SolverType::PowellDogLeg);
    }
    x = state.x;
    double R = trust_radius;
    double error = state.error;
    AttemptWatch watch(formulation, state);
    SparseMatrix J = formulation.get_jacobian();
    if (!checkSquare(J, kSolver, logger)) {
        return finishSolve(formulation, i, SolverType::PowellDogLeg);
    }
    RealVector g = J.t() * state.f;
    SolverWorkspace::LuLease lu = SolverWorkspace::forThisThread().leaseLu(J);
    RealVector h_gn;
    bool converged = state.converged;
    // A safe point before the first factorisation, which orders and pivots afresh, as the watch is before the later
    // ones (the attempt holds only its own model).
    throwIfStopRequested();
    while (i < max_iter && !converged) {
        ++i;
        const RealVector Jg = J * g;
        const double alpha = arma::dot(g, g) / arma::dot(Jg, Jg);
        const RealVector h_sd = -alpha * g;
        if (!checkSizes(J, state.f, kSolver, logger)) {
            break;
        }
        const bool factorised = i == 1 ? lu->factorize(J) : lu->refactorize(J);
        if (!factorised || !lu->solve(-state.f, h_gn)) {
            logSingular(kSolver, logger);
            break;
        }
        const auto [h_dl, predicted] = dogLegStep(h_gn, h_sd, g, alpha, R, error);
        state = formulation.update(x + h_dl, tolerance);
        x = state.x;
        converged = state.converged;
        const double error_new = state.error;
        const double rho = predicted > 0.0 ? (error - error_new) / predicted : -1.0;
        if ((!converged && watch.stops(state, kSolver, logger)) || std::isnan(rho)) {
            // A non-finite, runaway or stalled step leaves nothing to continue from: the attempt ends unconverged.
            converged = false;
            break;
        }
        // A control change may resize x or f: the Jacobian follows, and is tested again.
        if (rho > 0.0 || state.f.n_elem != J.n_rows || x.n_elem != J.n_cols) {
            J = formulation.get_jacobian();
            if (!checkSquare(J, kSolver, logger)) {
                break;
            }
            g = J.t() * state.f;
        } else if (rho < 0.25) {
            R *= 0.5;
        } else {
            throw std::runtime_error("Powell: Unhandled rho value");
        }
        error = error_new;
    }
    NumericPowerFlowResults results = finishSolve(formulation, i, SolverType::PowellDogLeg);
    results.converged = results.converged && converged;
    return results;
}

} // namespace ondrix
