#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"

#include <cstdint>
#include <utility>

namespace ondrix {

class PfFormulationTemplate;

// Seconds spent per stage over a solve; the solvers add to it when given one.
struct SolverTimings {
    double jacobian = 0.0;
    double factorisation = 0.0;
    double solve = 0.0;
    std::uint64_t iterations = 0;
    std::uint64_t factorisations = 0; // of the iterations, those that factorised a new Jacobian
    // The answer's bus and branch results: the formulations' get_results and the reactive split among the units.
    double results = 0.0;
};

// The iterative solvers drive any formulation through its virtual operations. Jacobian problems end the attempt
// with an Error entry in the logger and a result that has not converged; reaching max_iter is no error.
NumericPowerFlowResults solveNewtonRaphson(PfFormulationTemplate& formulation, double tolerance, std::uint64_t max_iter,
                                           double trust_radius, Logger& logger, SolverTimings* timings = nullptr);
NumericPowerFlowResults solvePowellDogLeg(PfFormulationTemplate& formulation, double tolerance, std::uint64_t max_iter,
                                          double trust_radius, Logger& logger);
NumericPowerFlowResults solveLevenbergMarquardt(PfFormulationTemplate& formulation, double tolerance,
                                                std::uint64_t max_iter, Logger& logger);

// The dog-leg step within radius R and its predicted decrease, F being the error at the current point.
std::pair<RealVector, double> dogLegStep(const RealVector& h_gn, const RealVector& h_sd, const RealVector& g,
                                         double alpha, double radius, double F);
// beta such that a + beta (b - a) lies on the sphere of the given radius.
double dogLegBeta(const RealVector& a, const RealVector& b, double radius);

} // namespace ondrix
