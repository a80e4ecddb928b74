#include "core/enum_texts.h"
#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/series_admittance_matrices.h"
#include "numerical/simulation_indices.h"
#include "powerflow/helm.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/linear_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/pf_generalized_formulation.h"
#include "powerflow/results_template.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_list.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

namespace ondrix {

namespace {

ComplexVector toComplex(const RealVector& re) {
    return ComplexVector(re, RealVector(re.n_elem, arma::fill::zeros));
}

NumericPowerFlowResults sizedFor(const NumericalCircuit& nc) {
    return NumericPowerFlowResults(nc.bus_data.nbus, nc.passive_branch_data.nelm, nc.hvdc_data.nelm, nc.vsc_data.nelm);
}

// The list loop shared by both solves. run(s, V) performs one attempt from the voltages V; entries the solve has no
// solver for are skipped, so an attempt that did not happen is never judged.
//   accepted when it improves the best error and (it is DC or LACPF, or its error is below 0.1, or retry is off)
// The answer is the best accepted state; when nothing was accepted, the last attempt's output; when nothing ran,
// the starting voltages marked not converged with error 1e20 (they were never evaluated).
template <class Run>
NumericPowerFlowResults tryList(const std::vector<SolverType>& list, bool (*runs)(SolverType),
                                const NumericalCircuit& island, const PowerFlowOptions& options,
                                const ComplexVector& V0, Logger& logger, ConvergenceReport& report, Run&& run) {
    NumericPowerFlowResults best = sizedFor(island);
    best.V = V0;
    best.error = 1e20;
    best.converged = false;
    std::optional<NumericPowerFlowResults> last;
    bool accepted = false;
    for (const SolverType s : list) {
        if (best.converged) {
            break;
        }
        if (!runs(s)) {
            continue;
        }
        last = run(s, best.V);
        NumericPowerFlowResults& current = *last;
        current.method = s;
        if (std::abs(best.error) > std::abs(current.error)) {
            report.add(s, current.converged, current.error, current.elapsed, current.iterations);
            if (s == SolverType::DC || s == SolverType::LACPF || std::abs(current.error) < 0.1 ||
                !options.retry_with_other_methods) {
                best = std::move(current);
                last.reset();
                accepted = true;
            } else {
                logger.add_info("Tried solution is garbage", solverTypeToString(s), fixedSixDecimals(current.error), "0.1");
            }
        } else {
            logger.add_info("Tried solver but it did not improve the solution", solverTypeToString(s),
                            fixedSixDecimals(current.error), fixedSixDecimals(best.error));
        }
    }
    if (accepted || !last) {
        return best;
    }
    return std::move(*last);
}

// What every attempt on an island shares: reactive limits and the current and admittance injections (p.u.).
struct IslandInputs {
    RealVector Qmax;
    RealVector Qmin;
    ComplexVector I0;
    ComplexVector Y0;
};

IslandInputs gatherInputs(const NumericalCircuit& island) {
    IslandInputs in;
    std::tie(in.Qmax, in.Qmin) = island.get_reactive_power_limits();
    in.I0 = island.get_current_injections_pu();
    in.Y0 = island.get_admittance_injections_pu();
    return in;
}

// An island without a slack bus is not solved: its buses stay at zero.
NumericPowerFlowResults noSlackAnswer(const NumericalCircuit& island, Logger& logger, ConvergenceReport& report) {
    report.add(SolverType::NoSolver, true, 0.0, 0.0, 0);
    logger.add_error("Not solving power flow because there is no slack bus");
    return sizedFor(island);
}

} // namespace

NumericPowerFlowResults solveIslandGeneralized(const NumericalCircuit& island, const SimulationIndices& indices,
                                               const PowerFlowOptions& options, const ComplexVector& V0,
                                               const ComplexVector& S0, Logger& logger, ConvergenceReport& report) {
    logger.add_info("Using complete features power flow");
    const std::vector<SolverType> list = generalizedSolverList(options.solver_type, options.retry_with_other_methods);
    const IslandInputs in = gatherInputs(island);
    if (indices.vd.n_elem == 0) {
        return noSlackAnswer(island, logger, report);
    }
    const auto run = [&](SolverType s, const ComplexVector& Vstart) {
        PfGeneralizedFormulation pf(Vstart, S0, in.I0, in.Y0, in.Qmin, in.Qmax, island, options);
        const auto max_iter = static_cast<std::uint64_t>(std::max(options.max_iter, 0));
        if (s == SolverType::NR) {
            return solveNewtonRaphson(pf, options.tolerance, max_iter, options.trust_radius, logger);
        }
        if (s == SolverType::PowellDogLeg) {
            return solvePowellDogLeg(pf, options.tolerance, max_iter, options.trust_radius, logger);
        }
        return solveLevenbergMarquardt(pf, options.tolerance, max_iter, logger);
    };
    return tryList(list, &runsInGeneralizedSolve, island, options, V0, logger, report, run);
}

NumericPowerFlowResults solveIslandBasic(const NumericalCircuit& island, const SimulationIndices& indices,
                                         const PowerFlowOptions& options, const ComplexVector& V0,
                                         const ComplexVector& S0_in, const RealVector& Shvdc, Logger& logger,
                                         ConvergenceReport& report) {
    logger.add_info("Using limited features power flow");
    const std::vector<SolverType> list = basicSolverList(options.solver_type, options.retry_with_other_methods);
    const IslandInputs in = gatherInputs(island);
    ComplexVector S0 = S0_in;
    S0 += toComplex(Shvdc);
    if (indices.vd.n_elem == 0) {
        return noSlackAnswer(island, logger, report);
    }
    // The matrices of the non-iterative solvers, built on their first use: a list that converges with Newton-Raphson
    // never pays for them.
    std::optional<ConnectivityMatrices> conn;
    std::optional<AdmittanceMatrices> adm;
    std::optional<SeriesAdmittanceMatrices> series;
    const auto network = [&]() -> const AdmittanceMatrices& {
        if (!adm) {
            conn = island.get_connectivity_matrices();
            adm = island.get_admittance_matrices(*conn);
        }
        return *adm;
    };
    const auto seriesNetwork = [&]() -> const SeriesAdmittanceMatrices& {
        network();
        if (!series) {
            series = island.get_series_admittances(*conn);
        }
        return *series;
    };
    const auto max_iter = static_cast<std::uint64_t>(std::max(options.max_iter, 0));
    const auto run = [&](SolverType s, const ComplexVector& Vstart) -> NumericPowerFlowResults {
        switch (s) {
        case SolverType::DC: {
            const AdmittanceMatrices& a = network();
            const LinearAdmittanceMatrices lin = computeLinearAdmittances(
                island.passive_branch_data.X, island.active_branch_data.tap_module, conn->Cf, conn->Ct);
            return solveDcPowerFlow(island, a.Ybus, lin.get_Bred(indices.no_slack),
                                    lin.get_Bslack(indices.no_slack, indices.vd), lin.Bf, S0, in.I0, in.Y0, V0,
                                    island.active_branch_data.tap_angle, indices.vd, indices.no_slack, indices,
                                    indices.pv, options.verbose);
        }
        case SolverType::HELM: {
            const AdmittanceMatrices& a = network();
            const SeriesAdmittanceMatrices& sr = seriesNetwork();
            return solveHelm(island, a.Ybus, a.Yf, a.Yt, sr.Yseries, sr.Yshunt, V0, S0, indices.pq, indices.pv,
                             indices.vd, indices.no_slack, options.tolerance, options.max_iter);
        }
        case SolverType::LACPF: {
            const AdmittanceMatrices& a = network();
            const SeriesAdmittanceMatrices& sr = seriesNetwork();
            return solveLacpf(island, a.Ybus, a.Yf, a.Yt, sr.Yseries, sr.Yshunt, S0, V0, indices.vd, indices.pq,
                              indices.pv, options.verbose);
        }
        default:
            break;
        }
        PfBasicFormulation pf(Vstart, S0, in.I0, in.Y0, in.Qmin, in.Qmax, island, options);
        if (s == SolverType::NR) {
            return solveNewtonRaphson(pf, options.tolerance, max_iter, options.trust_radius, logger);
        }
        if (s == SolverType::PowellDogLeg) {
            return solvePowellDogLeg(pf, options.tolerance, max_iter, options.trust_radius, logger);
        }
        return solveLevenbergMarquardt(pf, options.tolerance, max_iter, logger);
    };
    return tryList(list, &runsInBasicSolve, island, options, V0, logger, report, run);
}

namespace {

// Both multi-island solves: split, solve each island from its slices of V0 and Sbus, merge.
NumericPowerFlowResults solveIslands(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                     const std::optional<ComplexVector>& V0, const std::optional<ComplexVector>& Sbus,
                                     Logger* caller_logger, bool generalized) {
    NumericPowerFlowResults result = sizedFor(circuit);
    result.start_time = monotonicNowNs();
    result.converged = true;
    Logger own_logger;
    Logger& logger = caller_logger ? *caller_logger : own_logger;

    std::optional<HvdcInjections> hvdc;
    if (!generalized) {
        // HVDC links enter the basic formulation as fixed injections, taken at zero angles.
        hvdc = circuit.hvdc_data.getInjections(circuit.Sbase, RealVector(circuit.bus_data.nbus, arma::fill::zeros));
    }
    const std::deque<NumericalCircuit> islands =
        circuit.split_into_islands(logger, options.ignore_single_node_islands, generalized);
    arma::uword largest = 0;
    for (const NumericalCircuit& island : islands) {
        ConvergenceReport report;
        const IndexVector& buses = island.bus_data.original_idx;
        const ComplexVector S0 = Sbus ? ComplexVector(Sbus->elem(buses)) : island.get_power_injections_pu();
        const SimulationIndices indices = island.get_simulation_indices(RealVector(arma::real(S0)));
        const ComplexVector Vi = V0 ? ComplexVector(V0->elem(buses)) : island.bus_data.Vbus;
        const NumericPowerFlowResults answer =
            generalized ? solveIslandGeneralized(island, indices, options, Vi, S0, logger, report)
                        : solveIslandBasic(island, indices, options, Vi, S0, RealVector(hvdc->Pbus.elem(buses)), logger,
                                           report);
        result.apply_from_island(answer, buses, island.passive_branch_data.original_idx, island.hvdc_data.original_idx,
                                 island.vsc_data.original_idx);
        // The merged answer names the solver of its largest island.
        if (island.bus_data.nbus > largest) {
            largest = island.bus_data.nbus;
            result.method = answer.method;
        }
        result.iterations = std::max(result.iterations, answer.iterations);
    }
    if (hvdc) {
        const double Sbase = circuit.Sbase;
        result.Pf_hvdc = toComplex(hvdc->Pf * Sbase);
        result.Pt_hvdc = toComplex(hvdc->Pt * Sbase);
        result.losses_hvdc = toComplex(hvdc->losses * Sbase);
        result.loading_hvdc = hvdc->loading;
    }
    result.toc();
    return result;
}

} // namespace

NumericPowerFlowResults solveIslandsGeneralized(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                                const std::optional<ComplexVector>& V0,
                                                const std::optional<ComplexVector>& Sbus, Logger* logger) {
    return solveIslands(circuit, options, V0, Sbus, logger, true);
}

NumericPowerFlowResults solveIslandsBasic(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                          const std::optional<ComplexVector>& V0,
                                          const std::optional<ComplexVector>& Sbus, Logger* logger) {
    return solveIslands(circuit, options, V0, Sbus, logger, false);
}

} // namespace ondrix
