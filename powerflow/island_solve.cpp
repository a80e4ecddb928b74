#include "core/enum_texts.h"
#include "core/folded_log.h"
#include "core/number_text.h"
#include "core/unlogged_warnings.h"
#include "core/vector_helpers.h"
#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/cut_off_controls.h"
#include "numerical/island_cuts.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/series_admittance_matrices.h"
#include "numerical/simulation_indices.h"
#include "numerical/topology.h"
#include "powerflow/attempt_mismatch.h"
#include "powerflow/helm.h"
#include "powerflow/island_limits.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/linear_solvers.h"
#include "powerflow/merged_branch_flows.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/pf_generalized_formulation.h"
#include "powerflow/results_template.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/slack_angles.h"
#include "powerflow/solver_list.h"
#include "powerflow/solver_workspace.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

ComplexVector toComplex(const RealVector& re) {
    return ComplexVector(re, RealVector(re.n_elem, arma::fill::zeros));
}

// A branch's taps in an answer are its own where no solve moved them (a branch the solve leaves out, in an island
// without a slack or without a bus at an end, and every branch of a solver that holds taps fixed): 1 and 0 for a
// branch without a tap.
void ownTaps(const NumericalCircuit& nc, NumericPowerFlowResults& r) {
    const ActiveBranchData& ab = nc.active_branch_data;
    if (ab.tap_module.n_elem == r.tap_module.n_elem && ab.tap_angle.n_elem == r.tap_angle.n_elem) {
        r.tap_module = ab.tap_module;
        r.tap_angle = ab.tap_angle;
    }
}

NumericPowerFlowResults sizedFor(const NumericalCircuit& nc) {
    NumericPowerFlowResults r(nc.bus_data.nbus, nc.passive_branch_data.nelm, nc.hvdc_data.nelm, nc.vsc_data.nelm);
    ownTaps(nc, r);
    return r;
}

bool isLinear(SolverType s) {
    return s == SolverType::DC || s == SolverType::LACPF;
}

// Whether s is the linear solver the study asked for: its answer is the study's model, not an AC one.
bool askedLinear(SolverType s, const PowerFlowOptions& options) {
    return isLinear(s) && s == options.solver_type;
}

// Where an attempt starts: the voltages of the best accepted state, but with the slack voltages and the
// magnitudes of the voltage-controlled buses of the island's own start. An accepted state may have moved them (a
// bus that hit a reactive limit), and a fresh formulation holds them where it starts.
ComplexVector attemptStart(const ComplexVector& best, const ComplexVector& V0, const NumericalCircuit& island,
                           const SimulationIndices& indices) {
    ComplexVector V = best;
    const std::vector<bool>& held = island.bus_data.is_vm_controlled;
    for (arma::uword b = 0; b < V.n_elem && b < held.size(); ++b) {
        if (held[b]) {
            V(b) = magnitudeAtAngleOf(V0(b), V(b));
        }
    }
    for (const arma::uword b : indices.vd) {
        V(b) = V0(b);
    }
    for (const arma::uword b : indices.pv) {
        V(b) = magnitudeAtAngleOf(V0(b), V(b));
    }
    return V;
}

// The list loop shared by both solves. Each attempt's output is judged:
//   accepted (the next attempt starts from it) when it improves the best error and (it is DC or LACPF, or its
//   error is below 0.1, or retry is off)
// Converged means a mismatch within tolerance, whatever solver produced it, but for the linear solver a DC or LACPF
// study asked for, whose answer is converged when its system solves: in an AC study a linear solve only seeds the
// AC attempts, and in a linear study an island it cannot solve is answered as in an AC study. When the list ends
// without convergence the island answers with the attempt of smallest mismatch (a Warning says so); when nothing
// ran, with the starting voltages, not converged, error 1e20.
class AttemptList {
public:
    AttemptList(const NumericalCircuit& island, const SimulationIndices& indices, const PowerFlowOptions& options,
                const ComplexVector& V0, Logger& logger, ConvergenceReport& report, bool generalized)
        : island_(island), indices_(indices), options_(options), V0_(V0), logger_(logger), report_(report),
          generalized_(generalized), best_(0, 0, 0, 0) {
        // Sized for the island only when it is the answer: most lists end with an attempt's own result.
        best_.V = V0;
        best_.error = 1e20;
        best_.converged = false;
    }

    bool converged() const { return best_.converged; }
    ComplexVector start() const { return attemptStart(best_.V, V0_, island_, indices_); }

    // No answer of this list is converged: its model leaves out a part of the island.
    void neverConverged() { never_converged_ = true; }

    void judge(SolverType s, NumericPowerFlowResults current) {
        ran_ = true;
        current.method = s;
        const bool finite = allFinite(current);
        if (!finite || never_converged_) {
            current.converged = false;
        } else if (!askedLinear(s, options_)) {
            current.converged = current.error < options_.tolerance;
        }
        const bool has_closest = closest_is_best_ || closest_.has_value();
        const double closest_error = closest_is_best_ ? best_.error : (closest_ ? closest_->error : 0.0);
        const bool closer = finite && (!has_closest || current.error < closest_error);
        bool accepted = false;
        if (finite && std::abs(best_.error) > std::abs(current.error)) {
            report_.add(s, current.converged, current.error, current.elapsed, current.iterations);
            if (isLinear(s) || std::abs(current.error) < 0.1 || !options_.retry_with_other_methods) {
                accepted = true;
            } else {
                logger_.add_info("Tried solution is garbage", solverTypeToString(s), shortNumber(current.error),
                                 shortNumber(0.1));
            }
        } else {
            logger_.add_info("Tried solver but it did not improve the solution", solverTypeToString(s),
                             shortNumber(current.error), shortNumber(best_.error));
        }
        // The closest attempt is kept without a copy: it is the accepted one, or a rejected one moved aside.
        if (accepted) {
            if (closest_is_best_ && !closer) {
                closest_ = std::move(best_);
                closest_is_best_ = false;
            }
            best_ = std::move(current);
            best_is_start_ = false;
            if (closer) {
                closest_.reset();
                closest_is_best_ = true;
            }
        } else if (closer) {
            closest_ = std::move(current);
            closest_is_best_ = false;
        }
    }

    NumericPowerFlowResults answer() {
        if (best_.converged || !ran_) {
            return takeBest();
        }
        NumericPowerFlowResults out = closest_ ? std::move(*closest_) : takeBest();
        out.converged = false;
        logger_.add_warning(std::string(generalized_ ? "Complete" : "Limited") +
                                " features power flow did not converge on an island of " +
                                std::to_string(island_.bus_data.nbus) +
                                " buses; its answer is the attempt of smallest mismatch",
                            solverTypeToString(out.method), shortNumber(out.error), shortNumber(options_.tolerance));
        warnZeroImpedance();
        return out;
    }

private:
    // A branch of no series impedance has no AC admittance: the Jacobian of its island is singular or nearly so,
    // which the solvers' own messages do not trace to a device. A closed switch, whose ends compile merges, is none.
    void warnZeroImpedance() const {
        const PassiveBranchData& br = island_.passive_branch_data;
        const arma::uword n = std::min({br.R.n_elem, br.X.n_elem, br.active.n_elem, br.F.n_elem, br.T.n_elem});
        for (arma::uword k = 0; k < n; ++k) {
            const double z = std::hypot(br.R(k), br.X(k));
            if (br.active(k) != 0 && br.F(k) != br.T(k) && z < kZeroImpedance) {
                logger_.add_warning("Branch of zero impedance in an island that did not converge: the AC model has "
                                    "no admittance for it",
                                    branchName(br, k), shortNumber(z));
            }
        }
    }
    // Far below any real branch (1e-5 p.u. is the smallest in the grids we meet): only rounding noise of a zero.
    static constexpr double kZeroImpedance = 1e-10;

    const NumericalCircuit& island_;
    const SimulationIndices& indices_;
    const PowerFlowOptions& options_;
    const ComplexVector& V0_;
    Logger& logger_;
    ConvergenceReport& report_;
    const bool generalized_;
    // The best accepted attempt; the start (V0 only) while best_is_start_.
    NumericPowerFlowResults takeBest() {
        if (!best_is_start_) {
            return std::move(best_);
        }
        NumericPowerFlowResults out = sizedFor(island_);
        out.V = std::move(best_.V);
        out.error = best_.error;
        out.converged = best_.converged;
        return out;
    }

    NumericPowerFlowResults best_;
    bool best_is_start_ = true;
    // The finite attempt of smallest error: closest_, or best_ itself when closest_is_best_.
    std::optional<NumericPowerFlowResults> closest_;
    bool closest_is_best_ = false;
    bool ran_ = false;
    bool never_converged_ = false;
};

// Newton-Raphson that reaches its iteration limit still improving goes on once from where it stopped, with the units
// at their limits and the buses they held as its checks left them. The attempts after it start over, limits and all:
// where the limit switching took most of the iterations (a grid of many units holding remote buses) each is as far
// from its end as the first was, and the answer one iteration away is lost. Only with retry: without it the solver
// runs once, as asked.
template <class Solve>
NumericPowerFlowResults continuedWhileImproving(Solve&& solve, const PowerFlowOptions& options, Logger& logger) {
    NumericPowerFlowResults r = solve();
    if (!options.retry_with_other_methods || !r.out_of_iterations) {
        return r;
    }
    logger.add_info("Newton-Raphson still improving at its iteration limit: continued from where it stopped",
                    solverTypeToString(SolverType::NR), shortNumber(r.error), shortNumber(options.tolerance));
    const std::uint64_t iterations = r.iterations;
    const double elapsed = r.elapsed;
    const std::int64_t start_time = r.start_time;
    r = solve();
    r.iterations += iterations;
    r.elapsed += elapsed;
    r.start_time = start_time;
    return r;
}

// The DC power flow of an island, the angle start of the last Newton attempt; none when its system is singular.
std::optional<ComplexVector> dcAngles(const NumericalCircuit& island, const SimulationIndices& indices,
                                      const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                                      const ComplexVector& V0, const ConnectivityMatrices& conn,
                                      const AdmittanceMatrices& adm, int verbose) {
    const LinearAdmittanceMatrices lin =
        computeLinearAdmittances(island.passive_branch_data.X, island.active_branch_data.tap_module, conn.Cf, conn.Ct);
    const NumericPowerFlowResults dc = solveDcPowerFlow(
        island, adm.Ybus, lin.get_Bred(indices.no_slack), lin.get_Bslack(indices.no_slack, indices.vd), lin.Bf, S0, I0,
        Y0, V0, island.active_branch_data.tap_angle, indices.vd, indices.no_slack, indices, indices.pv, verbose);
    if (!dc.converged || !dc.V.is_finite()) {
        return std::nullopt;
    }
    return dc.V;
}

// The list with, when the angles were not initialised, one more Newton attempt from DC angles: a flat start is
// often too far on large stressed grids, the DC angles are not. It comes right after a Newton attempt of the list
// that failed (Newton again from a better start costs a few iterations, far less than the other solvers of the
// list), else after the list. Only with retry: without it the chosen solver runs once, as asked.
template <class Runs, class Run, class DcStart>
NumericPowerFlowResults tryList(const std::vector<SolverType>& list, Runs&& runs, AttemptList& attempts,
                                const PowerFlowOptions& options, Logger& logger, Run&& run, DcStart&& dcStart) {
    bool dc_pending = options.retry_with_other_methods && !options.initialize_angles && !isLinear(options.solver_type);
    const auto fromDcAngles = [&] {
        if (!dc_pending || attempts.converged()) {
            return;
        }
        dc_pending = false;
        if (const std::optional<ComplexVector> Vdc = dcStart()) {
            logger.add_info("Trying Newton-Raphson from DC angles", solverTypeToString(SolverType::NR));
            attempts.judge(SolverType::NR, run(SolverType::NR, *Vdc));
        }
    };
    for (const SolverType s : list) {
        if (attempts.converged()) {
            break;
        }
        if (runs(s)) {
            attempts.judge(s, run(s, attempts.start()));
            if (s == SolverType::NR) {
                fromDcAngles();
            }
        }
    }
    fromDcAngles();
    return attempts.answer();
}

// An island without a slack bus is not solved: its buses stay at zero. The entry names it by its bus count and its
// first buses.
constexpr std::size_t kNamedBuses = 5;

template <class NameOf> std::string firstBusNames(arma::uword nbus, NameOf&& nameOf) {
    std::string names;
    for (arma::uword i = 0; i < nbus && i < kNamedBuses; ++i) {
        names += (i == 0 ? "" : ", ") + nameOf(i);
    }
    if (nbus > kNamedBuses) {
        names += ", ...";
    }
    return names;
}

std::string islandOf(arma::uword nbus) {
    return "island of " + std::to_string(nbus) + (nbus == 1 ? " bus" : " buses");
}

template <class NameOf> void logNoSlack(Logger& logger, arma::uword nbus, NameOf&& nameOf) {
    logger.add_error("Not solving power flow because there is no slack bus", islandOf(nbus),
                     firstBusNames(nbus, nameOf));
}

// An island without a slack bus and without any source (no unit in service, nothing that injects power or holds a
// voltage) has nothing to solve: it is de-energised, its buses stay at zero, and it leaves the step converged. A
// Warning names it as the one of an island without slack does.
template <class NameOf> void logNoSource(Logger& logger, arma::uword nbus, NameOf&& nameOf) {
    logger.add_warning("Island without any source left at zero", islandOf(nbus), firstBusNames(nbus, nameOf));
}

// A slack bus of the island whose index sets hold it as a PQ bus had no source in service (its units went out
// after the compile, which names those it finds): one Warning each.
void warnSlacksWithoutSource(const NumericalCircuit& island, const SimulationIndices& indices, Logger& logger) {
    const IntVector& types = island.bus_data.bus_types;
    for (arma::uword b = 0; b < types.n_elem && b < indices.types.size(); ++b) {
        if (types(b) == static_cast<int>(BusMode::Slack) && indices.types[b] != static_cast<int>(BusMode::Slack)) {
            logger.add_warning(kSlackWithoutSourceMessage, busName(island.bus_data, b));
        }
    }
}

// The mismatch of zero voltages, as every attempt is measured: at V = 0 the network and the current and admittance
// parts draw nothing, so a bus of this type (none is a slack) misses |Re S0|, a PQ or PQV bus |Im S0| too, and a
// PV or PQV bus its set magnitude.
double zeroVoltageMismatchAt(const std::complex<double>& S0, std::int32_t type, const std::complex<double>& Vset) {
    const bool q_balanced =
        type == static_cast<std::int32_t>(BusMode::PQ) || type == static_cast<std::int32_t>(BusMode::PQV);
    const bool held = type == static_cast<std::int32_t>(BusMode::PV) || type == static_cast<std::int32_t>(BusMode::PQV);
    double m = std::abs(S0.real());
    if (q_balanced) {
        m = std::max(m, std::abs(S0.imag()));
    }
    if (held) {
        m = std::max(m, std::abs(Vset));
    }
    return std::isnan(S0.real()) || std::isnan(S0.imag()) ? std::nan("") : m;
}

// The same for an island left unsolved: its largest, NaN when one is.
double zeroVoltageMismatch(const ComplexVector& S0, const SimulationIndices& indices, const ComplexVector& Vset) {
    double m = 0.0;
    for (arma::uword b = 0; b < S0.n_elem; ++b) {
        const double e = zeroVoltageMismatchAt(S0(b), indices.types.at(b), Vset.at(b));
        if (!(e <= m) && !std::isnan(m)) {
            m = e;
        }
    }
    return m;
}

// An island with a source but no slack is not solved: its buses stay at zero with the error of those voltages, and
// it is converged only when they meet its model within the tolerance (devices that give and draw nothing).
NumericPowerFlowResults noSlackAnswer(const NumericalCircuit& island, const SimulationIndices& indices,
                                      const ComplexVector& S0, const ComplexVector& V0, const PowerFlowOptions& options,
                                      Logger& logger, ConvergenceReport& report) {
    report.add(SolverType::NoSolver, true, 0.0, 0.0, 0);
    logNoSlack(logger, island.bus_data.nbus, [&](arma::uword i) { return busName(island.bus_data, i); });
    NumericPowerFlowResults r = sizedFor(island);
    r.error = zeroVoltageMismatch(S0, indices, V0);
    r.converged = r.error < options.tolerance;
    return r;
}

// Which buses of a circuit have a source of their own: a generator, battery or external grid in service, a device
// of the load rows in service that injects active power (a static generator, a load below zero), or, in the limited
// features solve, an HVDC link that feeds the bus or draws from it. A device that only holds a voltage (a shunt) is
// none. Found at the first island that needs them.
class BusSources {
public:
    BusSources(const NumericalCircuit& circuit, const RealVector* Phvdc) : circuit_(circuit), Phvdc_(Phvdc) {}

    bool at(arma::uword b) {
        find();
        return b < fed_.size() && fed_[b] != 0;
    }
    // Whether the island of these buses of the circuit, with these index sets, has neither slack nor source.
    bool noneIn(const IndexVector& buses, const SimulationIndices& indices) {
        if (indices.vd.n_elem > 0) {
            return false;
        }
        for (const arma::uword b : buses) {
            if (at(b)) {
                return false;
            }
        }
        return true;
    }

private:
    void find() {
        if (found_) {
            return;
        }
        found_ = true;
        const arma::uword nbus = circuit_.bus_data.nbus;
        fed_.assign(nbus, 0);
        const auto mark = [&](arma::sword b) {
            if (b >= 0 && static_cast<arma::uword>(b) < nbus) {
                fed_[static_cast<arma::uword>(b)] = 1;
            }
        };
        for (const GeneratorData* g : {static_cast<const GeneratorData*>(&circuit_.generator_data),
                                       static_cast<const GeneratorData*>(&circuit_.battery_data)}) {
            for (arma::uword k = 0; k < g->nelm; ++k) {
                if (g->active(k) != 0) {
                    mark(g->bus_idx(k));
                }
            }
        }
        // Load rows carry a load's sign: what they inject at 1 p.u. is -(S + I + Y) in its real part.
        const LoadData& ld = circuit_.load_data;
        for (arma::uword k = 0; k < ld.nelm; ++k) {
            if (ld.active(k) != 0 &&
                (ld.external_grid(k) != 0 || ld.S(k).real() + ld.I(k).real() + ld.Y(k).real() < 0.0)) {
                mark(ld.bus_idx(k));
            }
        }
        for (arma::uword b = 0; Phvdc_ && b < Phvdc_->n_elem && b < nbus; ++b) {
            if ((*Phvdc_)(b) != 0.0) {
                fed_[b] = 1;
            }
        }
    }

    const NumericalCircuit& circuit_;
    const RealVector* Phvdc_;
    bool found_ = false;
    std::vector<char> fed_;
};

// A converged answer in which a branch's angle exceeds 90 degrees is beyond the steady-state limit of that branch:
// almost never the operating point a user wants (another solution of the same equations may be near). One Warning
// per such branch, naming it, with its angle in degrees. The angle is the one across its series impedance:
// arg(Vf) - arg(Vt) less the phase shift, which a phase shifter holds on purpose.
void warnWideAngles(const NumericalCircuit& island, const NumericPowerFlowResults& answer, Logger& logger) {
    const PassiveBranchData& br = island.passive_branch_data;
    const RealVector& shift =
        answer.tap_angle.n_elem == br.nelm ? answer.tap_angle : island.active_branch_data.tap_angle;
    const arma::uword nbus = answer.V.n_elem;
    for (arma::uword k = 0; k < br.nelm && k < br.F.n_elem && k < br.T.n_elem; ++k) {
        const arma::sword f = br.F(k);
        const arma::sword t = br.T(k);
        if ((k < br.active.n_elem && br.active(k) == 0) || f < 0 || t < 0 || static_cast<arma::uword>(f) >= nbus ||
            static_cast<arma::uword>(t) >= nbus) {
            continue;
        }
        std::complex<double> w =
            answer.V(static_cast<arma::uword>(f)) * std::conj(answer.V(static_cast<arma::uword>(t)));
        const double tau = k < shift.n_elem ? shift(k) : 0.0;
        if (tau != 0.0) {
            w *= std::polar(1.0, -tau);
        }
        // |angle| > 90 degrees exactly when the real part is negative: no arctangent for the other branches.
        if (!(w.real() < 0.0)) {
            continue;
        }
        char degrees[32];
        std::snprintf(degrees, sizeof degrees, "%.6g", std::arg(w) * 180.0 / M_PI);
        logger.add_warning("Voltage angle across the branch beyond 90 degrees", branchName(br, k), degrees, "90");
    }
}

// A LACPF study is its linear answer, converged when its system solves: the reactive limits are not held, and a
// Warning names the bus whose units are furthest beyond theirs (by how much, MVAr), so that the study does not read
// as within them. Beyond means by more than the tolerance, as the AC answers are judged.
void warnLimitsNotHeld(const NumericalCircuit& island, const SimulationIndices& indices,
                       const NumericPowerFlowResults& answer, const ComplexSparseMatrix& Ybus, const ComplexVector& S0,
                       const IslandInputs& in, double tolerance, Logger& logger) {
    const IndexVector held = joinIndices({&indices.pv, &indices.p});
    if (held.n_elem == 0 || !answer.V.is_finite()) {
        return;
    }
    const RealVector Qconst = RealVector(arma::imag(S0)) - controlledUnitsQ(island);
    arma::uword worst = 0;
    const double excess = reactiveLimitExcess(Ybus, answer.V, in.I0, in.Y0, Qconst, in.Qmin, in.Qmax, held, &worst);
    if (excess > tolerance) {
        logger.add_warning("LACPF does not apply reactive power limits: units beyond them",
                           busName(island.bus_data, worst), shortNumber(excess * island.Sbase), "0");
    }
}

// The linear solver a DC or LACPF study asked for has no answer on the island: a Warning names the island (its bus
// count and first buses) and what its system met, with the branch or the bus at fault as device_property.
void tellLinearFailure(const NumericalCircuit& island, SolverType s, const LinearSolveFailure& why, Logger& logger) {
    using Cause = LinearSolveFailure::Cause;
    const char* cause = nullptr;
    std::string at;
    switch (why.cause) {
    case Cause::None:
        return;
    case Cause::ZeroReactance: {
        cause = "a branch of zero reactance";
        const PassiveBranchData& br = island.passive_branch_data;
        const auto k = static_cast<arma::uword>(why.branch);
        at = branchName(br, k);
        if (why.branches > 1) {
            at += " and " + std::to_string(why.branches - 1) + " more";
        }
        break;
    }
    case Cause::Singular:
        cause = "its system is singular";
        break;
    case Cause::NotFinite:
        cause = "its system holds a value that is not finite";
        break;
    case Cause::NoSolution:
        cause = "its solution is not finite";
        break;
    }
    if (why.bus >= 0 && why.cause != Cause::ZeroReactance) {
        at = busName(island.bus_data, static_cast<arma::uword>(why.bus));
    }
    const arma::uword nbus = island.bus_data.nbus;
    logger.add_warning(solverTypeToString(s) + " cannot solve the island: " + cause, islandOf(nbus),
                       firstBusNames(nbus, [&](arma::uword i) { return busName(island.bus_data, i); }), std::string(),
                       std::string(), std::string(), at);
}

// Whether an island's answer came from another solver than the linear one a study asked for (NoSolver: the island
// was not solved).
bool answeredOtherwise(SolverType method, SolverType asked) {
    return isLinear(asked) && method != asked && method != SolverType::NoSolver;
}

} // namespace

NumericPowerFlowResults solveIslandGeneralized(const NumericalCircuit& island, const SimulationIndices& indices,
                                               const PowerFlowOptions& options, const ComplexVector& V0_in,
                                               const ComplexVector& S0, Logger& logger, ConvergenceReport& report,
                                               const IndexVector* bus_origins) {
    logger.add_info("Using complete features power flow");
    warnSlacksWithoutSource(island, indices, logger);
    const std::vector<SolverType> list = generalizedSolverList(options.solver_type, options.retry_with_other_methods);
    const IslandInputs in = gatherInputs(island);
    if (indices.vd.n_elem == 0) {
        return noSlackAnswer(island, indices, S0, V0_in, options, logger, report);
    }
    const std::optional<ComplexVector> held = heldAngleStart(island, indices, V0_in, logger);
    const ComplexVector& V0 = held ? *held : V0_in;
    const auto max_iter = static_cast<std::uint64_t>(std::max(options.max_iter, 0));
    // Every attempt builds its own formulation; what they find about the model is said once, after the attempts.
    FormulationFindings findings(logger);
    UnitLimitJudge limits(island, indices, in, unitsInjections(island, S0), options);
    const auto run = [&](SolverType s, const ComplexVector& Vstart) {
        PfGeneralizedFormulation pf(Vstart, S0, in.I0, in.Y0, in.Qmin, in.Qmax, island, options, bus_origins, &findings,
                                    &indices);
        NumericPowerFlowResults r =
            s == SolverType::NR
                ? continuedWhileImproving(
                      [&] { return solveNewtonRaphson(pf, options.tolerance, max_iter, options.trust_radius, logger); },
                      options, logger)
            : s == SolverType::PowellDogLeg
                ? solvePowellDogLeg(pf, options.tolerance, max_iter, options.trust_radius, logger)
                : solveLevenbergMarquardt(pf, options.tolerance, max_iter, logger);
        // The model's own residuals at the state returned (bus balances with the converter and HVDC terms, the
        // converters' losses and the controls), computed afresh: not what the solver kept of its last step.
        r.error = maxAbs(pf.get_residuals());
        // The network of the taps the answer holds.
        limits.judge(r, pf.admittances.Ybus);
        return r;
    };
    const auto dcStart = [&]() -> std::optional<ComplexVector> {
        const ConnectivityMatrices conn = island.get_connectivity_matrices();
        const AdmittanceMatrices adm = island.get_admittance_matrices(conn);
        const std::optional<ComplexVector> V =
            dcAngles(island, indices, S0, in.I0, in.Y0, V0, conn, adm, options.verbose);
        return V ? std::optional<ComplexVector>(attemptStart(*V, V0, island, indices)) : std::nullopt;
    };
    AttemptList attempts(island, indices, options, V0, logger, report, true);
    const auto solved = [&]() {
        try {
            return tryList(list, runsInGeneralizedSolve, attempts, options, logger, run, dcStart);
        } catch (...) {
            findings.finish(); // what was found before the failure stays
            throw;
        }
    };
    NumericPowerFlowResults answer = solved();
    findings.finish();
    limits.tell(answer, logger);
    if (answer.converged) {
        warnWideAngles(island, answer, logger);
    }
    return answer;
}

NumericPowerFlowResults solveIslandBasic(const NumericalCircuit& island, const SimulationIndices& indices,
                                         const PowerFlowOptions& options, const ComplexVector& V0,
                                         const ComplexVector& S0, const RealVector& Shvdc, Logger& logger,
                                         ConvergenceReport& report, const IndexVector* bus_origins) {
    return solveIslandBasic(island, indices, options, V0, S0, Shvdc, RealVector(), logger, report, bus_origins);
}

NumericPowerFlowResults solveIslandBasic(const NumericalCircuit& island, const SimulationIndices& indices,
                                         const PowerFlowOptions& options, const ComplexVector& V0_in,
                                         const ComplexVector& S0_in, const RealVector& Shvdc, const RealVector& Qhvdc,
                                         Logger& logger, ConvergenceReport& report, const IndexVector* bus_origins) {
    logger.add_info("Using limited features power flow");
    warnSlacksWithoutSource(island, indices, logger);
    const std::vector<SolverType> list = basicSolverList(options.solver_type, options.retry_with_other_methods);
    const IslandInputs in = gatherInputs(island);
    ComplexVector S0 = S0_in;
    if (Shvdc.n_elem == S0.n_elem) {
        // The sum S0 + (Shvdc, 0) without the complex vector.
        for (arma::uword i = 0; i < S0.n_elem; ++i) {
            S0[i] += std::complex<double>(Shvdc[i], 0.0);
        }
    } else {
        S0 += toComplex(Shvdc); // the library's size error
    }
    if (Qhvdc.n_elem > 0) {
        // The ends that hold a power factor give their reactive power as fixed injections too.
        S0 += ComplexVector(RealVector(S0.n_elem, arma::fill::zeros), Qhvdc);
    }
    if (indices.vd.n_elem == 0) {
        return noSlackAnswer(island, indices, S0, V0_in, options, logger, report);
    }
    const std::optional<ComplexVector> held = heldAngleStart(island, indices, V0_in, logger);
    const ComplexVector& V0 = held ? *held : V0_in;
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
    // The non-iterative solvers' answers against the island's model: every non-slack bus balances its active power,
    // every PQ and PQV bus its reactive power, and the slack, PV and PQV buses keep their set magnitudes. They hold
    // no reactive limits: where the study holds them, how far their units go beyond them counts as error too, so
    // that such an answer is never converged (the linear answer a linear study asked for apart).
    const bool limits_held = options.control_Q && (indices.pv.n_elem > 0 || indices.p.n_elem > 0);
    UnitLimitJudge limits(island, indices, in, S0, options);
    const auto judged = [&](NumericPowerFlowResults r, SolverType s) {
        const bool limits_judged = limits_held && !askedLinear(s, options);
        ownTaps(island, r);
        const ComplexSparseMatrix& Ybus = network().Ybus;
        r.error =
            injectionMismatch(Ybus, r.V, S0, in.I0, in.Y0, indices.no_slack, joinIndices({&indices.pq, &indices.pqv}),
                              joinIndices({&indices.vd, &indices.pv, &indices.pqv}), V0);
        if (limits_judged && !std::isnan(r.error)) {
            // Their units first, so that an answer kept for its limits alone names them.
            limits.judge(r, Ybus);
            const RealVector Qconst = RealVector(arma::imag(S0)) - controlledUnitsQ(island);
            const double excess = reactiveLimitExcess(Ybus, r.V, in.I0, in.Y0, Qconst, in.Qmin, in.Qmax,
                                                      joinIndices({&indices.pv, &indices.p}));
            r.error = std::isnan(excess) ? excess : std::max(r.error, excess);
        }
        return r;
    };
    const auto run = [&](SolverType s, const ComplexVector& Vstart) -> NumericPowerFlowResults {
        switch (s) {
        case SolverType::DC: {
            const AdmittanceMatrices& a = network();
            const LinearAdmittanceMatrices lin = computeLinearAdmittances(
                island.passive_branch_data.X, island.active_branch_data.tap_module, conn->Cf, conn->Ct);
            LinearSolveFailure why;
            NumericPowerFlowResults r = solveDcPowerFlow(
                island, a.Ybus, lin.get_Bred(indices.no_slack), lin.get_Bslack(indices.no_slack, indices.vd), lin.Bf,
                S0, in.I0, in.Y0, V0, island.active_branch_data.tap_angle, indices.vd, indices.no_slack, indices,
                indices.pv, options.verbose, &why);
            if (s == options.solver_type) {
                tellLinearFailure(island, s, why, logger);
            }
            return judged(std::move(r), s);
        }
        case SolverType::HELM: {
            if (options.control_Q && indices.pv.n_elem > 0) {
                logger.add_warning("HELM does not apply reactive power limits", solverTypeToString(s));
            }
            const AdmittanceMatrices& a = network();
            const SeriesAdmittanceMatrices& sr = seriesNetwork();
            return judged(solveHelm(island, a.Ybus, a.Yf, a.Yt, sr.Yseries, sr.Yshunt, V0, S0, indices.pq, indices.pv,
                                    indices.vd, indices.no_slack, options.tolerance, options.max_iter, in.Y0),
                          s);
        }
        case SolverType::LACPF: {
            const AdmittanceMatrices& a = network();
            const SeriesAdmittanceMatrices& sr = seriesNetwork();
            LinearSolveFailure why;
            NumericPowerFlowResults r = solveLacpf(island, a.Ybus, a.Yf, a.Yt, sr.Yseries, sr.Yshunt, S0, V0,
                                                   indices.vd, indices.pq, indices.pv, options.verbose, &why);
            if (s == options.solver_type) {
                tellLinearFailure(island, s, why, logger);
            }
            return judged(std::move(r), s);
        }
        default:
            break;
        }
        PfBasicFormulation pf(Vstart, S0, in.I0, in.Y0, in.Qmin, in.Qmax, island, options, bus_origins, &indices);
        NumericPowerFlowResults r =
            s == SolverType::NR
                ? continuedWhileImproving(
                      [&] { return solveNewtonRaphson(pf, options.tolerance, max_iter, options.trust_radius, logger); },
                      options, logger)
            : s == SolverType::PowellDogLeg
                ? solvePowellDogLeg(pf, options.tolerance, max_iter, options.trust_radius, logger)
                : solveLevenbergMarquardt(pf, options.tolerance, max_iter, logger);
        // Against the model as the controls left it: the slack's share in S0, the buses at a reactive limit among
        // the PQ buses at that limit.
        const SimulationIndices& si = pf.simulation_indices;
        const ComplexVector* Ibus = pf.busCurrentsAt(r.V);
        r.error = injectionMismatch(pf.admittances.Ybus, r.V, pf.S0, in.I0, in.Y0, pf.idx_dP, pf.idx_dQ,
                                    joinIndices({&si.vd, &si.pv, &si.pqv}), V0, Ibus);
        limits.judge(r, pf.admittances.Ybus, Ibus);
        return r;
    };
    const auto dcStart = [&]() -> std::optional<ComplexVector> {
        const AdmittanceMatrices& a = network();
        const std::optional<ComplexVector> V =
            dcAngles(island, indices, S0, in.I0, in.Y0, V0, *conn, a, options.verbose);
        return V ? std::optional<ComplexVector>(attemptStart(*V, V0, island, indices)) : std::nullopt;
    };
    // HELM's series takes the constant-admittance parts (as shunts) but not the constant-current ones, whose power
    // follows |V|: on an island that has them it is not tried.
    const bool current_injections = arma::any(in.I0 != std::complex<double>(0.0, 0.0));
    bool helm_left_out = false;
    const auto runs = [&](SolverType s) {
        if (s == SolverType::HELM && current_injections && runsInBasicSolve(s)) {
            if (!helm_left_out) {
                helm_left_out = true;
                logger.add_warning("HELM not tried: it does not solve constant-current injections",
                                   solverTypeToString(s));
            }
            return false;
        }
        return runsInBasicSolve(s);
    };
    AttemptList attempts(island, indices, options, V0, logger, report, false);
    // The basic model has no converters: one in service carries a power that its bus balances leave out.
    const VscData& vsc = island.vsc_data;
    for (arma::uword k = 0; k < vsc.nelm && k < vsc.active.n_elem; ++k) {
        if (vsc.active(k) != 0) {
            logger.add_warning("Converter left out of the limited features power flow: the island is not converged",
                               k < vsc.names.size() ? vsc.names[k] : std::string());
            attempts.neverConverged();
            break;
        }
    }
    NumericPowerFlowResults answer = tryList(list, runs, attempts, options, logger, run, dcStart);
    limits.tell(answer, logger);
    // Its values are that solver's (an AC answer keeps its reactive power): the study says so.
    if (answeredOtherwise(answer.method, options.solver_type)) {
        const arma::uword nbus = island.bus_data.nbus;
        logger.add_warning(std::string(kAnsweredByAnotherSolver) + solverTypeToString(answer.method) + " instead of " +
                               solverTypeToString(options.solver_type),
                           islandOf(nbus),
                           firstBusNames(nbus, [&](arma::uword i) { return busName(island.bus_data, i); }));
    }
    if (options.solver_type == SolverType::DC && answer.method == SolverType::DC) {
        setDcBusPower(island, answer);
    }
    if (options.solver_type == SolverType::LACPF && answer.method == SolverType::LACPF && options.control_Q) {
        warnLimitsNotHeld(island, indices, answer, network().Ybus, S0, in, options.tolerance, logger);
    }
    if (answer.converged) {
        warnWideAngles(island, answer, logger);
    }
    return answer;
}

namespace {

arma::uword checkedBus(arma::uword b, arma::uword n) {
    if (b >= n) {
        throw std::out_of_range("Mat::operator(): index out of bounds");
    }
    return b;
}

bool isIterative(SolverType s) {
    return s == SolverType::NR || s == SolverType::PowellDogLeg || s == SolverType::LM;
}

// Single-bus islands are answered in place, without an island circuit: on a grid of many isolated buses the cut of
// each (a pass over every device of the circuit) and its formulation would cost far more than the answer. An
// island without slack stays at zero as in the island solve; a slack bus (or a PV bus, which becomes the slack of
// its one-bus island) keeps its start voltage, which the iterative solvers would hand back at once, with the bus
// power its shunts draw.
// Returns false for what the island solve must see: another solver, a bus type it rejects, a branch onto itself.
class LoneBuses {
public:
    LoneBuses(const NumericalCircuit& circuit, const PowerFlowOptions& options) : circuit_(circuit), options_(options) {
        // Only links in service on a bus of the circuit count: one left out has no bus to mark.
        const arma::uword nbus = circuit.bus_data.nbus;
        const auto selfLinks = [&](const BranchParentData& d) {
            for (arma::uword k = 0; k < d.nelm; ++k) {
                if (d.active(k) != 0 && d.F(k) >= 0 && static_cast<arma::uword>(d.F(k)) < nbus && d.F(k) == d.T(k)) {
                    if (self_linked_.empty()) {
                        self_linked_.assign(nbus, 0);
                    }
                    self_linked_[static_cast<arma::uword>(d.F(k))] = 1;
                }
            }
        };
        selfLinks(circuit.passive_branch_data);
        selfLinks(circuit.vsc_data);
        selfLinks(circuit.hvdc_data);
    }

    bool answer(arma::uword b, const std::optional<ComplexVector>& V0, const std::optional<ComplexVector>& Sbus,
                const HvdcInjections* hvdc, BusSources& sources, NumericPowerFlowResults& result, SolverType& method,
                IslandSummary::State& state, Logger& logger) {
        if (!self_linked_.empty() && self_linked_[b] != 0) {
            return false;
        }
        int type = circuit_.bus_data.bus_types(b);
        // A slack or PV bus takes the balance of its island only with a source in service: without one a slack bus
        // is a PQ bus, and a PV bus (an HVDC end, a shunt holding it) is no slack.
        const bool holds = type == static_cast<int>(BusMode::Slack) || type == static_cast<int>(BusMode::PV);
        const bool no_reference = holds && !reference(b);
        if (no_reference && type == static_cast<int>(BusMode::Slack)) {
            logger.add_warning(kSlackWithoutSourceMessage, busName(circuit_.bus_data, b));
            type = static_cast<int>(BusMode::PQ);
        }
        const bool pq = type == static_cast<int>(BusMode::PQ);
        const bool pqv = type == static_cast<int>(BusMode::PQV);
        if (pq || pqv || type == static_cast<int>(BusMode::P) || no_reference) {
            method = SolverType::NoSolver;
            const auto name = [&](arma::uword) { return busName(circuit_.bus_data, b); };
            if (!sources.at(b)) {
                logNoSource(logger, 1, name);
                state = IslandSummary::State::NoSource;
                unserved_ = zeroVoltageMismatchAt(busInjection(b, Sbus, hvdc), type,
                                                  V0 ? V0->at(checkedBus(b, V0->n_elem)) : circuit_.bus_data.Vbus(b));
                return true;
            }
            logNoSlack(logger, 1, name);
            state = IslandSummary::State::NoSlack;
            const double e = zeroVoltageMismatchAt(busInjection(b, Sbus, hvdc), type,
                                                   V0 ? V0->at(checkedBus(b, V0->n_elem)) : circuit_.bus_data.Vbus(b));
            result.error = std::isnan(e) ? e : std::max(result.error, e);
            result.converged = result.converged && e < options_.tolerance;
            return true;
        }
        if ((type != static_cast<int>(BusMode::Slack) && type != static_cast<int>(BusMode::PV)) ||
            !isIterative(options_.solver_type)) {
            return false;
        }
        state = type == static_cast<int>(BusMode::PV) ? IslandSummary::State::Promoted : IslandSummary::State::Solved;
        std::complex<double> V = V0 ? V0->at(checkedBus(b, V0->n_elem)) : circuit_.bus_data.Vbus(b);
        if (state == IslandSummary::State::Promoted && V.imag() != 0.0 && circuit_.bus_data.is_dc(b) == 0) {
            V = std::abs(V); // a bus made slack holds angle 0, as in an island of more buses
        }
        result.V(b) = V;
        method = options_.solver_type;
        if (Yshunt_.n_elem == 0) {
            Yshunt_ = circuit_.get_yshunt_bus_pu();
        }
        result.S(b) = V * std::conj(Yshunt_(b) * V) * circuit_.Sbase;
        return true;
    }

    // The zero-voltage mismatch of the last lone bus answered as an island without any source.
    double unserved() const { return unserved_; }

private:
    const ComplexVector& injections() {
        if (S0_.n_elem == 0) {
            S0_ = circuit_.get_power_injections_pu();
        }
        return S0_;
    }

    std::complex<double> busInjection(arma::uword b, const std::optional<ComplexVector>& Sbus,
                                      const HvdcInjections* hvdc) {
        std::complex<double> S0 = Sbus ? Sbus->at(checkedBus(b, Sbus->n_elem)) : injections()(b);
        if (hvdc) {
            S0 += hvdc->Pbus.at(b);
            if (hvdc->Qbus.n_elem > 0) {
                S0 += std::complex<double>(0.0, hvdc->Qbus.at(b));
            }
        }
        return S0;
    }

    bool reference(arma::uword b) {
        if (reference_.empty()) {
            circuit_.referenceBusesInto(reference_);
        }
        return b < reference_.size() && reference_[b] != 0;
    }

    const NumericalCircuit& circuit_;
    const PowerFlowOptions& options_;
    std::vector<char> self_linked_;
    ComplexVector Yshunt_;
    ComplexVector S0_;
    std::vector<char> reference_;
    double unserved_ = 0.0;
};

// Whether the island of these buses can be solved in place: every bus in order, every branch in service on them,
// and every device in service on them, or, where units_out_allowed, out of service on a bus or on none. Its cut
// would be a copy of the circuit but for the devices out of service, which the basic solve reads only through sums
// that leave them out (each adds a zero to a sum that starts at zero, in the cut's order): the same bits.
bool isWholeCircuit(const NumericalCircuit& c, const IndexVector& group, bool units_out_allowed) {
    const arma::uword nbus = c.bus_data.nbus;
    if (group.n_elem != nbus || !isIndexRange(group)) {
        return false;
    }
    const auto onBus = [&](arma::sword b) { return b >= 0 && static_cast<arma::uword>(b) < nbus; };
    const auto branches = [&](const BranchParentData& d) {
        if (d.active.n_elem != d.nelm || d.F.n_elem != d.nelm || d.T.n_elem != d.nelm) {
            return false;
        }
        for (arma::uword k = 0; k < d.nelm; ++k) {
            if (d.active(k) == 0 || !onBus(d.F(k)) || !onBus(d.T(k))) {
                return false;
            }
        }
        return true;
    };
    const auto devices = [&](const IntVector& active, const Int64Vector& bus_idx) {
        if (active.n_elem != bus_idx.n_elem) {
            return false;
        }
        for (arma::uword k = 0; k < active.n_elem; ++k) {
            if (active(k) == 0 ? !units_out_allowed || bus_idx(k) >= static_cast<arma::sword>(nbus)
                               : !onBus(bus_idx(k))) {
                return false;
            }
        }
        return true;
    };
    // A cut checks the converters' controlled buses (an index error); here they are only read.
    const VscData& vsc = c.vsc_data;
    if (vsc.control1_bus_idx.n_elem != vsc.nelm || vsc.control2_bus_idx.n_elem != vsc.nelm) {
        return false;
    }
    for (arma::uword k = 0; k < vsc.nelm; ++k) {
        for (const arma::sword b : {vsc.control1_bus_idx(k), vsc.control2_bus_idx(k)}) {
            if (b >= 0 && !onBus(b)) {
                return false;
            }
        }
    }
    return branches(c.passive_branch_data) && branches(c.hvdc_data) && branches(vsc) &&
           devices(c.load_data.active, c.load_data.bus_idx) &&
           devices(c.generator_data.active, c.generator_data.bus_idx) &&
           devices(c.battery_data.active, c.battery_data.bus_idx) && devices(c.shunt_data.active, c.shunt_data.bus_idx);
}

// What a circuit's islands follow from: its buses in service and the ends and states of the links that count
// (the HVDC links only in the complete solve).
class IslandLinks {
public:
    bool matches(const NumericalCircuit& c, bool generalized) const {
        if (c.bus_data.nbus != nbus_ || generalized != generalized_ || !sameBits(c.bus_data.active, bus_active_)) {
            return false;
        }
        const BranchParentData* blocks[] = {&c.passive_branch_data, &c.vsc_data, &c.hvdc_data};
        for (std::size_t i = 0; i < kLinks; ++i) {
            const bool counts = i < 2 || generalized;
            if (counts && !(sameBits(blocks[i]->active, active_[i]) && sameBits(blocks[i]->F, F_[i]) &&
                            sameBits(blocks[i]->T, T_[i]))) {
                return false;
            }
        }
        return true;
    }
    void take(const NumericalCircuit& c, bool generalized) {
        nbus_ = c.bus_data.nbus;
        generalized_ = generalized;
        bus_active_ = c.bus_data.active;
        const BranchParentData* blocks[] = {&c.passive_branch_data, &c.vsc_data, &c.hvdc_data};
        for (std::size_t i = 0; i < kLinks; ++i) {
            if (i < 2 || generalized) {
                active_[i] = blocks[i]->active;
                F_[i] = blocks[i]->F;
                T_[i] = blocks[i]->T;
            } else {
                active_[i].reset();
                F_[i].reset();
                T_[i].reset();
            }
        }
    }

private:
    static constexpr std::size_t kLinks = 3;
    std::uint64_t nbus_ = 0;
    bool generalized_ = false;
    IntVector bus_active_;
    IntVector active_[kLinks];
    Int64Vector F_[kLinks];
    Int64Vector T_[kLinks];
};

// The circuit's islands. Circuits of one compile plan with the same topology stamp have the same islands: the
// thread keeps the last ones found for a stamp, so that a study's steps find them once. A circuit without a stamp
// or of another one (one compile per call) has them again when the inputs they follow from hold the same bits as
// those of the kept ones. Shared, so that a solve nested in another on the thread cannot drop the ones the outer
// solve reads.
std::shared_ptr<const std::deque<IndexVector>> islandsOf(const NumericalCircuit& circuit, bool generalized) {
    struct Kept {
        std::uint64_t stamp = 0;
        bool generalized = false;
        std::shared_ptr<const std::deque<IndexVector>> islands;
        IslandLinks inputs; // of islands
    };
    thread_local Kept kept;
    const std::uint64_t stamp = circuit.topology_stamp;
    if (stamp != 0 && kept.islands && kept.stamp == stamp && kept.generalized == generalized) {
        return kept.islands;
    }
    if (kept.islands) {
        circuit.checkBlockLengths(); // the errors the split gives a circuit it cannot read
        if (kept.inputs.matches(circuit, generalized)) {
            kept.stamp = stamp;
            return kept.islands;
        }
    }
    auto islands = std::make_shared<const std::deque<IndexVector>>(circuit.get_islands(generalized));
    kept.islands.reset(); // until the inputs are whole
    kept.inputs.take(circuit, generalized);
    kept.stamp = stamp;
    kept.generalized = generalized;
    kept.islands = islands;
    return islands;
}

// Both multi-island solves: split, solve each island from its slices of V0 and Sbus, merge.
NumericPowerFlowResults solveIslands(const NumericalCircuit& given, const PowerFlowOptions& options,
                                     const std::optional<ComplexVector>& V0_given,
                                     const std::optional<ComplexVector>& Sbus, Logger* caller_logger, bool generalized,
                                     IslandSummary* summary, std::vector<char>* otherwise, std::vector<char>* shared) {
    const std::int64_t start_time = monotonicNowNs();
    SolverWorkspace& workspace = SolverWorkspace::forThisThread();
    std::optional<SolverWorkspace::Kept<Logger>::Lease> own_logger;
    if (!caller_logger) {
        own_logger.emplace(workspace.loggers.lease());
        (*own_logger)->entries.clear();
        (*own_logger)->debug_entries.clear();
    }
    Logger& logger = caller_logger ? *caller_logger : **own_logger;
    if (!(generalized ? runsInGeneralizedSolve : runsInBasicSolve)(options.solver_type)) {
        logger.add_warning(std::string("Solver not available in the ") + (generalized ? "complete" : "limited") +
                               " features power flow",
                           solverTypeToString(options.solver_type));
    }

    const std::shared_ptr<const std::deque<IndexVector>> islands = islandsOf(given, generalized);
    const std::deque<IndexVector>& groups = *islands;
    // A control whose device and held bus lie in different AC islands is made local, in a copy of the circuit:
    // neither island could hold it (the held bus would have no plant, the plant's bus nothing to hold). So is the
    // one of the unit that is to take the balance of an island whose units all hold other buses. Converters' controls
    // only in the complete formulation, the one that reads them.
    std::optional<NumericalCircuit> released;
    std::optional<ComplexVector> V0_released;
    if (const CutOffControls cut = findCutOffControls(given, &groups, generalized); !cut.empty()) {
        released.emplace(given);
        if (V0_given) {
            V0_released.emplace(*V0_given);
        }
        releaseCutOffControls(*released, cut, V0_released ? &*V0_released : nullptr, &logger);
    }
    const NumericalCircuit& circuit = released ? *released : given;
    const std::optional<ComplexVector>& V0 = released ? V0_released : V0_given;
    std::optional<HvdcInjections> hvdc;
    if (!generalized) {
        // HVDC links enter the basic formulation as fixed injections, taken at zero angles.
        hvdc = circuit.hvdc_data.getInjections(circuit.Sbase, RealVector(circuit.bus_data.nbus, arma::fill::zeros));
    }
    // A circuit that is one island takes over the island's answer instead of a copy into a sized result.
    // Only the basic solve is known to read the devices through such sums alone: the complete one keeps the cut.
    const bool units_out_allowed = !generalized;
    const bool one_whole_island =
        groups.size() == 1 && groups[0].n_elem >= 2 && isWholeCircuit(circuit, groups[0], units_out_allowed);
    NumericPowerFlowResults result = one_whole_island ? NumericPowerFlowResults(0, 0, 0, 0) : sizedFor(circuit);
    result.start_time = start_time;
    result.converged = true;
    const SolverWorkspace::Kept<ConvergenceReport>::Lease kept_report = workspace.reports.lease();
    ConvergenceReport& report = *kept_report;
    // For the caller's log, each island's entries pass through a scratch log and are folded: a kind that many islands
    // repeat (no slack, a failed attempt) costs one entry with its count and the first islands, not one per island.
    std::optional<SolverWorkspace::Kept<Logger>::Lease> scratch;
    if (caller_logger) {
        scratch.emplace(workspace.loggers.lease());
        (*scratch)->entries.clear();
    }
    Logger& island_log = scratch ? **scratch : logger;
    // A folded kind names the first islands by the position of their first bus.
    std::optional<FoldedLog> folded;
    if (scratch) {
        folded.emplace(logger, std::string(), "first at the islands of the buses");
    }
    const auto fold = [&](const IndexVector& group) {
        if (folded && !island_log.entries.empty()) {
            folded->take(island_log, group(0));
        }
    };
    const auto foldedInto = [&] {
        if (folded) {
            folded->finish();
        }
    };
    // An island solve that throws still hands over what the islands before it logged.
    struct FoldOnExit {
        std::optional<FoldedLog>& folded;
        ~FoldOnExit() {
            if (folded) {
                try {
                    folded->finish();
                } catch (...) { // only memory can fail here, while another exception is on its way
                }
            }
        }
    } fold_on_exit{folded};
    LoneBuses lone(circuit, options);
    // Which buses can take an island's balance, found on the circuit: a cut holds only the devices in service, and
    // a slack bus whose units are all out would look like one without any.
    std::vector<char> reference;
    circuit.referenceBusesInto(reference);
    std::vector<char> island_reference;
    const RealVector* Pbus_hvdc = hvdc ? &hvdc->Pbus : nullptr;
    BusSources sources(circuit, Pbus_hvdc);
    if (summary) {
        summary->islands.clear();
    }
    if (otherwise) {
        otherwise->clear(); // sized at the first island answered otherwise
    }
    if (shared) {
        shared->clear(); // sized at the first island whose answer shared its balance
    }
    const auto tell = [&](arma::uword nbus, long long slack, arma::uword slacks, IslandSummary::State state) {
        if (summary) {
            summary->islands.push_back({nbus, slack, slacks, state});
        }
    };
    // Islands are cut in time of their size (one pass over the circuit sorts its rows at the first cut).
    IslandCuts cuts(circuit, groups);
    arma::uword largest = 0;
    // A step of which no island holds a source has solved nothing; its error is what its dead islands leave unserved.
    std::size_t dead = 0;
    std::size_t alive = 0;
    double unserved = 0.0;
    const auto count = [&](IslandSummary::State state, double mismatch) {
        if (state == IslandSummary::State::NoSource) {
            ++dead;
            unserved = std::isnan(mismatch) || !(mismatch <= unserved) ? mismatch : unserved;
        } else if (state != IslandSummary::State::LeftOut) {
            ++alive;
        }
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const IndexVector& group = groups[g];
        if (group.n_elem < 2) {
            if (options.ignore_single_node_islands) {
                tell(group.n_elem, -1, 0, IslandSummary::State::LeftOut);
                continue;
            }
            SolverType method = SolverType::NoSolver;
            IslandSummary::State state = IslandSummary::State::Solved;
            const bool answered =
                lone.answer(group(0), V0, Sbus, hvdc ? &*hvdc : nullptr, sources, result, method, state, island_log);
            fold(group);
            if (answered) {
                const bool slack = state == IslandSummary::State::Solved || state == IslandSummary::State::Promoted;
                tell(1, slack ? static_cast<long long>(group(0)) : -1, slack ? 1 : 0, state);
                count(state, lone.unserved());
                if (largest == 0) {
                    largest = 1;
                    result.method = method;
                }
                continue;
            }
        }
        // A circuit that is one island is read in place, with the bus numbering a cut would give it.
        std::optional<KeptCuts::Lease> cut;
        IndexVector whole_buses;
        if (!one_whole_island && !isWholeCircuit(circuit, group, units_out_allowed)) {
            cut.emplace(workspace.island_cuts.lease(group.n_elem));
            cuts.cutInto(g, island_log, **cut);
        } else {
            whole_buses = indexRange(circuit.bus_data.nbus);
        }
        const NumericalCircuit& island = cut ? **cut : circuit;
        report.clear();
        const IndexVector& buses = cut ? island.bus_data.original_idx : whole_buses;
        const ComplexVector S0 = Sbus ? ComplexVector(Sbus->elem(buses)) : island.get_power_injections_pu();
        island_reference.resize(buses.n_elem);
        for (arma::uword i = 0; i < buses.n_elem; ++i) {
            island_reference[i] = reference.at(buses(i));
        }
        const SimulationIndices indices = island.get_simulation_indices(RealVector(arma::real(S0)), island_reference);
        // The circuit's own vectors where the island takes them whole, not copies.
        std::optional<ComplexVector> V0_cut;
        const ComplexVector& Vi = V0 ? *(V0_cut = ComplexVector(V0->elem(buses))) : island.bus_data.Vbus;
        std::optional<RealVector> Phvdc_cut;
        std::optional<RealVector> Qhvdc_cut;
        const RealVector* Phvdc = nullptr;
        const RealVector* Qhvdc = nullptr;
        if (!generalized) {
            Phvdc = !cut && hvdc->Pbus.n_elem == buses.n_elem ? &hvdc->Pbus
                                                              : &*(Phvdc_cut = RealVector(hvdc->Pbus.elem(buses)));
            const RealVector& Q = hvdc->Qbus;
            Qhvdc =
                Q.n_elem == 0 || (!cut && Q.n_elem == buses.n_elem) ? &Q : &*(Qhvdc_cut = RealVector(Q.elem(buses)));
        }
        const bool no_source = indices.vd.n_elem == 0 && sources.noneIn(buses, indices);
        if (indices.vd.n_elem > 0) {
            const arma::uword at = indices.vd(0);
            const bool promoted = island.bus_data.bus_types(at) != static_cast<int>(BusMode::Slack);
            tell(island.bus_data.nbus, static_cast<long long>(buses(at)), indices.vd.n_elem,
                 promoted ? IslandSummary::State::Promoted : IslandSummary::State::Solved);
        } else {
            tell(island.bus_data.nbus, -1, 0,
                 no_source ? IslandSummary::State::NoSource : IslandSummary::State::NoSlack);
        }
        NumericPowerFlowResults answer(0, 0, 0, 0);
        if (no_source) {
            logNoSource(island_log, island.bus_data.nbus, [&](arma::uword i) { return busName(island.bus_data, i); });
            answer = sizedFor(island);
            answer.converged = true;
            count(IslandSummary::State::NoSource, zeroVoltageMismatch(S0, indices, Vi));
        } else {
            count(IslandSummary::State::Solved, 0.0);
            answer = generalized ? solveIslandGeneralized(island, indices, options, Vi, S0, island_log, report,
                                                          cut ? nullptr : &whole_buses)
                                 : solveIslandBasic(island, indices, options, Vi, S0, *Phvdc, *Qhvdc, island_log,
                                                    report, cut ? nullptr : &whole_buses);
        }
        if (cut) {
            result.apply_from_island(answer, buses, island.passive_branch_data.original_idx,
                                     island.hvdc_data.original_idx, island.vsc_data.original_idx);
        } else if (!one_whole_island ||
                   !result.take_whole(std::move(answer), circuit.bus_data.nbus, circuit.passive_branch_data.nelm,
                                      circuit.hvdc_data.nelm, circuit.vsc_data.nelm)) {
            if (result.V.n_elem != circuit.bus_data.nbus) {
                NumericPowerFlowResults sized = sizedFor(circuit);
                sized.start_time = result.start_time;
                sized.converged = result.converged;
                result = std::move(sized);
            }
            result.apply_from_island(answer, buses, indexRange(circuit.passive_branch_data.nelm),
                                     indexRange(circuit.hvdc_data.nelm), indexRange(circuit.vsc_data.nelm));
        }
        if (otherwise && answeredOtherwise(answer.method, options.solver_type)) {
            otherwise->resize(circuit.bus_data.nbus, 0);
            for (const arma::uword b : buses) {
                (*otherwise)[b] = 1;
            }
        }
        if (shared && islandBalance(options, answer.method) == IslandBalance::Shared) {
            shared->resize(circuit.bus_data.nbus, 0);
            for (const arma::uword b : buses) {
                (*shared)[b] = 1;
            }
        }
        // The merged answer names the solver of its largest island.
        if (island.bus_data.nbus > largest) {
            largest = island.bus_data.nbus;
            result.method = answer.method;
        }
        result.iterations = std::max(result.iterations, answer.iterations);
        fold(group);
    }
    foldedInto();
    // A step without any bus in service solved nothing either.
    if (alive == 0 && (dead > 0 || groups.empty())) {
        result.converged = false;
        result.error = std::isnan(unserved) || !(unserved <= result.error) ? unserved : result.error;
        logger.add_error("Nothing solved: no island with a source", "time step " + std::to_string(circuit.t_idx),
                         std::to_string(dead) + (dead == 1 ? " island" : " islands"));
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
                                                const std::optional<ComplexVector>& Sbus, Logger* logger,
                                                IslandSummary* islands, std::vector<char>* otherwise,
                                                std::vector<char>* shared) {
    return solveIslands(circuit, options, V0, Sbus, logger, true, islands, otherwise, shared);
}

NumericPowerFlowResults solveIslandsBasic(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                          const std::optional<ComplexVector>& V0,
                                          const std::optional<ComplexVector>& Sbus, Logger* logger,
                                          IslandSummary* islands, std::vector<char>* otherwise,
                                          std::vector<char>* shared) {
    return solveIslands(circuit, options, V0, Sbus, logger, false, islands, otherwise, shared);
}

void logIslands(const IslandSummary& summary, const NumericalCircuit& circuit, Logger& logger) {
    using State = IslandSummary::State;
    const std::vector<IslandSummary::Island>& islands = summary.islands;
    bool promoted = false;
    for (const IslandSummary::Island& i : islands) {
        promoted = promoted || i.state == State::Promoted;
    }
    if (islands.size() < 2 && !promoted) {
        return;
    }
    // The first islands by their slack; the rest counted.
    constexpr std::size_t kListed = 10;
    std::string list;
    for (std::size_t k = 0; k < islands.size() && k < kListed; ++k) {
        const IslandSummary::Island& i = islands[k];
        std::string slack;
        switch (i.state) {
        case State::Solved:
        case State::Promoted:
            slack = busName(circuit.bus_data, static_cast<arma::uword>(i.slack));
            if (i.slacks > 1) {
                slack += " and " + std::to_string(i.slacks - 1) + " more slack " + (i.slacks == 2 ? "bus" : "buses");
            }
            if (i.state == State::Promoted) {
                slack += ", a generator bus made slack";
            }
            break;
        case State::NoSlack:
            slack = "no slack";
            break;
        case State::NoSource:
            slack = "no source";
            break;
        case State::LeftOut:
            slack = "not solved";
            break;
        }
        list += (k == 0 ? "" : "; ") + slack + " (" + std::to_string(i.nbus) + (i.nbus == 1 ? " bus)" : " buses)");
    }
    if (islands.size() > kListed) {
        list += "; and " + std::to_string(islands.size() - kListed) + " more";
    }
    logger.add_info(kIslandsMessage, std::string(),
                    std::to_string(islands.size()) + (islands.size() == 1 ? " island" : " islands"), std::string(),
                    std::string(), std::string(), list);
}

} // namespace ondrix
