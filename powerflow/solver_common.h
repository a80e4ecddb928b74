#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/pf_formulation_template.h"

#include <array>
#include <cstdint>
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

// The end of an attempt that is going nowhere, judged once per iteration: diverging (stopsDiverging) or stalled,
// when the best mismatch of the last kStallWindow iterations is not below kStallFactor times the best before them
// (an Information entry names the solver and both errors). A solve that is getting there does far better: Newton
// near a solution squares its error each iteration and a damped step that still leads somewhere gains several
// percent per iteration; under 10% in 5 iterations is a search at the floor of an unreachable mismatch, and each
// further iteration of a large grid costs a factorisation. A control change (a PV bus at a reactive limit, a tap at
// its bound) sets a new target: the window starts again from there. A stopped attempt answers with its best point
// since the last control change (the formulation is updated back to it), not with where the search wandered last.
class AttemptWatch {
public:
    static constexpr std::uint64_t kStallWindow = 5;
    static constexpr double kStallFactor = 0.9;

    AttemptWatch(PfFormulationTemplate& formulation, const PfUpdateResult& start);
    // true when the attempt should end as failed; state is the formulation's after the iteration. Throws
    // StudyCancelled when the work is cancelled (core/cancellation.h).
    bool stops(const PfUpdateResult& state, const std::string& solver, Logger& logger);

private:
    void restart(const PfUpdateResult& state);

    PfFormulationTemplate& formulation_;
    std::uint64_t changes_;
    double start_error_;
    double best_;
    RealVector best_x_;
    std::uint64_t n_ = 0;
    std::array<double, kStallWindow + 1> best_at_{}; // best after iteration n, kept at n % (kStallWindow + 1)
};

// A start already within tolerance still gets its controls judged (a PV bus outside its reactive limits switches):
// update(x, tolerance) applies them. true when the start stands as the answer; state is the start after controls.
bool startStands(PfFormulationTemplate& formulation, PfUpdateResult& state, double tolerance);

} // namespace ondrix
