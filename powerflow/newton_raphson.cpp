// Newton-Raphson with a non-monotone backtracking on the largest residual.
//   J(x_i) dx = -f(x_i)
//   x_{i+1} = x_i + mu dx,  mu = mu0, mu0/4, ... while error(x_i + mu dx) >= max(error(x_i), ..., error(x_{i-3})),
//   at most 10 trials;  mu0 = min(trust_radius, 1)
// The reference is the largest error of the last four points, not the last one alone: far from the solution a full
// Newton step often raises the largest residual for an iteration or two on its way into the basin (a large
// meshed grid from a flat start), and cutting those steps steers the iterations elsewhere, to another solution
// or none. A step is cut only when it is worse than anything of the last few iterations.
// The attempt stops early when the error is not finite, grows past 1e6 times the starting error or stalls.
#include "powerflow/iterative_solvers.h"

#include "core/cancellation.h"
#include "powerflow/pf_formulation_template.h"
#include "powerflow/results_template.h"
#include "powerflow/solver_common.h"
#include "powerflow/solver_workspace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace ondrix {

namespace {

const std::string kSolver = "Newton-Raphson";

// Trial points of one line search: mu ends at mu0 / 4^9, far below any useful step, whatever the tolerance.
constexpr int kLineSearchTrials = 10;

// The errors of the last kMemory points, the line search's reference being their largest.
class RecentErrors {
public:
    static constexpr std::size_t kMemory = 4;

    explicit RecentErrors(double start) { errors_.fill(start); }
    void add(double error) {
        errors_[next_] = error;
        next_ = (next_ + 1) % kMemory;
    }
    // A NaN of the past never lets a trial through: only finite errors count.
    double largest() const {
        double out = -1.0;
        for (const double e : errors_) {
            if (e > out) {
                out = e;
            }
        }
        return out;
    }

private:
    std::array<double, kMemory> errors_{};
    std::size_t next_ = 0;
};

void printIterationHeader(std::uint64_t i) {
    const std::string dashes(59, '-');
    std::printf("%s\n", dashes.c_str());
    std::printf("Iter %llu\n", static_cast<unsigned long long>(i));
    std::printf("%s\n", dashes.c_str());
}

// Chord steps: steps with the factors of the last fresh Newton step, each from the point the one before reached.
// Near the solution a Newton step takes the error from e0 to about K e0^2; a step with its Jacobian from there, off
// by the last step (about e0 in size), contracts by about c = 2 K e0 = 2 e1 / e0, and a second one by about as much.
// A chord step costs a solve and the residuals, against a Jacobian and a refactorisation more for a fresh step, so
// after a fresh step up to two chord steps are taken when they are predicted to meet the tolerance with a margin.
// A time step that starts from the step before typically goes from 1e-2 to 1e-5 in its fresh step, where two chord
// steps reach about 1e-11: the Jacobian and refactorisation of a second fresh step are saved.
bool twoChordStepsSuffice(double e0, double e1, double tolerance) {
    constexpr double kMargin = 0.5;
    if (!(std::isfinite(e0) && e0 > 0.0 && e1 < e0)) {
        return false;
    }
    const double c = 2.0 * e1 / e0;
    return c < 1.0 && c * c * e1 < kMargin * tolerance;
}

// After a chord step, whether one more with the same factors would meet the tolerance with a margin, at the rate
// the last one contracted by.
bool nextChordStepSuffices(double e0, double e1, double tolerance) {
    constexpr double kMargin = 0.5;
    return std::isfinite(e0) && e0 > 0.0 && e1 < e0 && e1 * (e1 / e0) < kMargin * tolerance;
}

double secondsSince(std::int64_t t0) {
    return static_cast<double>(monotonicNowNs() - t0) / 1e9;
}

} // namespace

NumericPowerFlowResults solveNewtonRaphson(PfFormulationTemplate& formulation, double tolerance, std::uint64_t max_iter,
                                           double trust_radius, Logger& logger, SolverTimings* timings) {
    formulation.start_time = monotonicNowNs();
    const RealVector x0 = formulation.get_unknowns();
    if (x0.n_elem == 0) {
        return solveWithoutUnknowns(formulation, SolverType::NR);
    }
    const bool verbose = formulation.options.verbose >= 2;
    SolverWorkspace& workspace = SolverWorkspace::forThisThread();
    const SolverWorkspace::Kept<SolverWorkspace::NewtonVectors>::Lease kept = workspace.newton_vectors.lease();
    PfUpdateResult& state = kept->state;
    formulation.update_into(x0, 0.0, state);
    // The present point is the one the last update left: read in place, not copied at every iteration.
    const RealVector& x = state.x;
    if (verbose) {
        printIterationHeader(0);
        formulation.print_unknowns(x, "\nx");
    }
    std::uint64_t i = 0;
    if (startStands(formulation, state, tolerance)) {
        return finishSolve(formulation, i, SolverType::NR);
    }

    const double mu0 = std::min(trust_radius, 1.0);
    AttemptWatch watch(formulation, state);
    RecentErrors recent(state.error);
    SolverTimings& spent = workspace.timings;
    SolverWorkspace::LuLease lu;
    // A solve that continues from the solution of the thread's last one takes its first step with the factors of
    // that solve's last system when it left them: a Jacobian one step away from the start's, where the solution of
    // the step before lies. The iterations after it refactorise with the pivots of those factors.
    const bool continuing = workspace.continuingSolves();
    NewtonSystem system;
    // Such a solve also steps again with the factors it has while the steps so far predict that chord steps land
    // well within the tolerance (see twoChordStepsSuffice). The factors fit while no control changed the problem.
    bool chord_next = false;
    std::uint64_t factored_changes = formulation.control_changes;
    // The line search's point and trial, kept over the iterations: their vectors keep their length.
    RealVector& candidate = kept->candidate;
    PfEvaluationResult& trial = kept->trial;
    bool stopped = false;
    while (i < max_iter) {
        ++i;
        std::int64_t t0 = monotonicNowNs();
        bool held_factors = false;
        const double error_before = state.error;
        if (i == 1 && continuing) {
            system = formulation.get_newton_layout();
            if (system.A && (lu = workspace.leaseFactorsOf(*system.A, system.layout))) {
                held_factors = true;
            }
        } else if (chord_next && lu && formulation.control_changes == factored_changes) {
            held_factors = true;
        }
        chord_next = false;
        factored_changes = formulation.control_changes;
        if (!held_factors) {
            system = formulation.get_newton_system();
        }
        const double jacobian_s = secondsSince(t0);
        spent.jacobian += jacobian_s;
        if (timings) {
            timings->jacobian += jacobian_s;
        }
        if (!checkSquare(system.rows, system.cols, kSolver, logger) ||
            !checkSizes(system.cols, state.f, kSolver, logger)) {
            stopped = true;
            break;
        }
        // The first factorisation of an attempt orders and pivots afresh, the longest stretch of a large grid's
        // solve: a safe point before it, where the attempt holds only its own model.
        if (i == 1 && !held_factors) {
            throwIfStopRequested();
        }
        t0 = monotonicNowNs();
        if (!lu) {
            lu = workspace.leaseLu(*system.A, system.layout);
        }
        // The first iteration chooses the pivots; the later ones keep them while they hold.
        const bool factorised = held_factors || factorNewtonSystem(*lu, system, i == 1);
        const double factor_s = secondsSince(t0);
        spent.factorisation += factor_s;
        t0 = monotonicNowNs();
        SolverWorkspace::StepVectors& v = lu.vectors();
        const RealVector& dx = v.dx;
        const bool solved = factorised && solveNewtonSystem(*lu, system, state.f, v.dx, v.rhs);
        const double solve_s = secondsSince(t0);
        spent.solve += solve_s;
        ++spent.iterations;
        spent.factorisations += held_factors ? 0 : 1;
        if (timings) {
            timings->factorisation += factor_s;
            timings->solve += solve_s;
            ++timings->iterations;
            timings->factorisations += held_factors ? 0 : 1;
        }
        if (!solved) {
            logSingular(kSolver, logger);
            stopped = true;
            break;
        }

        // The iteration's print starts with the Jacobian as it was factorised (a step with held factors solved
        // with an earlier one), under the names of the unknowns and residuals it was made for: the update may
        // switch buses and change both lists, so the step dx keeps the names it was solved for.
        StringList dx_names;
        if (verbose) {
            printIterationHeader(i);
            if (held_factors) {
                std::printf("\nJ: the factors of an earlier iteration\n");
            } else {
                formulation.print_jacobian(formulation.get_jacobian(), "\nJ");
            }
            dx_names = formulation.get_unknown_names();
        }
        double mu = mu0;
        const double reference = recent.largest();
        double err = reference;
        // The first trial always runs (err starts at the reference): candidate is its point or a later one's.
        static_assert(kLineSearchTrials > 0);
        for (int n = 0; n < kLineSearchTrials && !(err < reference); ++n) {
            // The trial point in the evaluation's own vector (evaluate_into may be handed it): no copy of it.
            trial.x = x + mu * dx;
            formulation.evaluate_into(trial.x, trial);
            candidate.swap(trial.x); // the next trial writes trial.x whole
            err = trial.error;
            mu *= 0.25;
        }
        // The accepted point becomes the present one in place (update_into takes its own out.x as x); the next trial
        // writes the vector it leaves in candidate whole.
        state.x.swap(candidate);
        formulation.update_into(state.x, tolerance, state);
        if (verbose) {
            formulation.print_residuals(state.f, "\nf");
            printNamedValues(dx_names, dx, "\ndx");
            formulation.print_unknowns(x, "\nx");
        }
        recent.add(state.error);
        if (state.converged) {
            break;
        }
        if (watch.stops(state, kSolver, logger)) {
            stopped = true;
            break;
        }
        chord_next = continuing && (held_factors ? nextChordStepSuffices(error_before, state.error, tolerance)
                                                 : twoChordStepsSuffice(error_before, state.error, tolerance));
    }
    if (state.converged && lu && system.layout != 0) {
        lu.markFactorsOf(system.layout);
    }
    std::fflush(stdout);
    NumericPowerFlowResults results = finishSolve(formulation, i, SolverType::NR);
    results.out_of_iterations = !state.converged && !stopped && i == max_iter;
    return results;
}

} // namespace ondrix
