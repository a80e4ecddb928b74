/*
 * Prepares what the solve attempts on an island share, and turns an answer whose units exceed
 * their reactive limits into one that is not converged. gatherInputs runs first, and its limits
 * feed both the formulations and a UnitLimitJudge. The judge picks its buses once at construction,
 * then after each attempt may replace the result's error and record a fault. Once the list has
 * ended, tell looks for the final error among those faults to decide whether units are to blame.
 */
#include "powerflow/island_limits.h"

#include "core/logger.h"
#include "core/number_text.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "powerflow/attempt_mismatch.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/power_flow_options.h"

#include <string>
#include <tuple>

namespace ondrix {

namespace {

// A link end's reactive range counts in its bus's limits, but the results give the link no reactive power: the
// units of the bus (generators, batteries) take all of it in gen_q and battery_q. Where a link ends at a bus with
// units, the bus is held within the limits of its own devices (the units and a shunt that holds the voltage with
// them), so that the units are within theirs; an end without units keeps the link's range.
void unitLimitsAtLinkEnds(const NumericalCircuit& island, RealVector& Qmax, RealVector& Qmin) {
    const HvdcData& hd = island.hvdc_data;
    const arma::uword nbus = island.bus_data.nbus;
    if (hd.nelm == 0 || Qmax.n_elem != nbus || Qmin.n_elem != nbus) {
        return;
    }
    std::vector<char> end(nbus, 0);
    for (arma::uword l = 0; l < hd.nelm; ++l) {
        if (hd.active(l) == 0) {
            continue;
        }
        // An end index that is negative or past the last bus marks nothing, but the link's other
        // end still counts.
        for (const arma::sword b : {hd.F(l), hd.T(l)}) {
            if (b >= 0 && static_cast<arma::uword>(b) < nbus) {
                end[static_cast<arma::uword>(b)] = 1;
            }
        }
    }
    // The units' sums at the ends, as get_reactive_power_limits adds them.
    std::vector<double> hi(nbus, 0.0);
    std::vector<double> lo(nbus, 0.0);
    std::vector<char> units(nbus, 0);
    // Sums stay in the devices' own units until the division by Sbase below. Shunts pass unit =
    // false: they widen the range but do not mark the bus, so a link end with a shunt alone keeps
    // the link's range.
    const auto add = [&](const Int64Vector& bus, const IntVector& active, const IntVector& controllable,
                         const RealVector& qmin, const RealVector& qmax, bool unit) {
        for (arma::uword k = 0; k < bus.n_elem; ++k) {
            const arma::sword b = bus(k);
            if (active(k) != 0 && controllable(k) != 0 && b >= 0 && static_cast<arma::uword>(b) < nbus &&
                end[static_cast<arma::uword>(b)] != 0) {
                hi[static_cast<arma::uword>(b)] += qmax(k);
                lo[static_cast<arma::uword>(b)] += qmin(k);
                units[static_cast<arma::uword>(b)] |= unit ? 1 : 0;
            }
        }
    };
    const GeneratorData& gd = island.generator_data;
    const BatteryData& bt = island.battery_data;
    const ShuntData& sd = island.shunt_data;
    add(gd.bus_idx, gd.active, gd.controllable, gd.qmin, gd.qmax, true);
    add(bt.bus_idx, bt.active, bt.controllable, bt.qmin, bt.qmax, true);
    add(sd.bus_idx, sd.active, sd.controllable, sd.qmin, sd.qmax, false);
    for (arma::uword b = 0; b < nbus; ++b) {
        // The bus's limits are replaced, not added to. With Sbase 100, a generator of -50 to 100
        // and a shunt of 0 to 20 give Qmax 1.2 and Qmin -0.5, whatever range the link had
        // contributed.
        if (units[b] != 0) {
            Qmax(b) = hi[b] / island.Sbase;
            Qmin(b) = lo[b] / island.Sbase;
        }
    }
}

} // namespace

IslandInputs gatherInputs(const NumericalCircuit& island) {
    IslandInputs in;
    std::tie(in.Qmax, in.Qmin) = island.get_reactive_power_limits();
    unitLimitsAtLinkEnds(island, in.Qmax, in.Qmin);
    in.I0 = island.get_current_injections_pu();
    in.Y0 = island.get_admittance_injections_pu();
    return in;
}

// Generators come before batteries, and a bus is visited once per unit on it, so visitors must
// accept repeats. A unit without a name entry is passed with an empty one.
template <class Visit> void UnitLimitJudge::forEachUnit(Visit&& visit) const {
    const arma::uword nbus = island_.bus_data.nbus;
    const auto kind = [&](const Int64Vector& bus, const IntVector& active, const IntVector& controllable,
                          const StringList& names) {
        for (arma::uword k = 0; k < bus.n_elem && k < active.n_elem && k < controllable.n_elem; ++k) {
            if (active(k) != 0 && controllable(k) != 0 && bus(k) >= 0 && static_cast<arma::uword>(bus(k)) < nbus) {
                visit(static_cast<arma::uword>(bus(k)), k < names.size() ? names[k] : std::string());
            }
        }
    };
    const GeneratorData& gd = island_.generator_data;
    const BatteryData& bt = island_.battery_data;
    kind(gd.bus_idx, gd.active, gd.controllable, gd.names);
    kind(bt.bus_idx, bt.active, bt.controllable, bt.names);
}

// The island and the inputs are kept by reference and must outlive the judge; S0 is read only
// here.
UnitLimitJudge::UnitLimitJudge(const NumericalCircuit& island, const SimulationIndices& indices, const IslandInputs& in,
                               const ComplexVector& S0, const PowerFlowOptions& options)
    : island_(island), in_(in), tolerance_(options.tolerance) {
    // Returning here leaves buses_ empty, which turns every later judge call into a no-op.
    if (!options.control_Q || (indices.pv.n_elem == 0 && indices.p.n_elem == 0)) {
        return;
    }
    const arma::uword nbus = island.bus_data.nbus;
    std::vector<char> units(nbus, 0);
    forEachUnit([&](arma::uword b, const std::string&) { units[b] = 1; });
    std::vector<arma::uword> buses;
    for (const IndexVector* set : {&indices.pv, &indices.p}) {
        for (const arma::uword b : *set) {
            // Limits out of order (compile names them) no solution can meet: they are not judged here.
            if (b < nbus && units[b] != 0 && !(in.Qmin(b) > in.Qmax(b))) {
                buses.push_back(b);
            }
        }
    }
    if (!buses.empty()) {
        buses_ = IndexVector(buses);
        Qconst_ = RealVector(arma::imag(S0)) - controlledUnitsQ(island);
    }
}

void UnitLimitJudge::judge(NumericPowerFlowResults& r, const ComplexSparseMatrix& Ybus, const ComplexVector* Ibus) {
    // The negated comparison also sends a NaN error back untouched.
    if (buses_.n_elem == 0 || !(r.error < tolerance_)) {
        return;
    }
    arma::uword worst = 0;
    const double excess =
        reactiveLimitExcess(Ybus, r.V, in_.I0, in_.Y0, Qconst_, in_.Qmin, in_.Qmax, buses_, &worst, Ibus);
    // Written so that a NaN excess counts as a violation. Only the error changes here: it is no
    // longer below the tolerance, so the attempt list, which derives converged from it, rejects
    // the answer.
    if (!(excess <= tolerance_)) {
        r.error = excess;
        faults_.push_back({r.error, worst});
    }
}

void UnitLimitJudge::tell(const NumericPowerFlowResults& answer, Logger& logger) const {
    if (answer.converged) {
        return;
    }
    for (const Fault& f : faults_) {
        // Exact equality is intended: the error is a copy of the stored value, not a
        // recomputation. A NaN fault never matches, so it gives no Warning.
        if (f.error == answer.error) {
            std::string names;
            forEachUnit([&](arma::uword b, const std::string& name) {
                if (b == f.bus) {
                    names += (names.empty() ? "" : ", ") + name;
                }
            });
            // The excess is scaled from p.u. to MVAr: 0.05 at Sbase 100 is reported as 5.
            logger.add_warning("Units beyond their reactive power limits: the island is not converged", names,
                               shortNumber(f.error * island_.Sbase), "0", std::string(), std::string(),
                               busName(island_.bus_data, f.bus));
            return;
        }
    }
}

ComplexVector unitsInjections(const NumericalCircuit& island, const ComplexVector& S0) {
    const HvdcData& hd = island.hvdc_data;
    bool any = false;
    for (arma::uword l = 0; l < hd.nelm && !any; ++l) {
        any = hd.active(l) != 0 && (hd.pf_f(l) != 0.0 || hd.pf_t(l) != 0.0);
    }
    // Without an active link that has a nonzero power factor at either end, S0 needs no correction
    // and the link injections are not computed.
    if (!any) {
        return S0;
    }
    const HvdcInjections links = hd.getInjections(island.Sbase, RealVector(island.bus_data.nbus, arma::fill::zeros));
    ComplexVector out = S0;
    // Only the imaginary part changes, the one part of S0 the judge reads. The double bound leaves
    // S0 as it is where Qbus is empty.
    for (arma::uword b = 0; b < out.n_elem && b < links.Qbus.n_elem; ++b) {
        out(b) += std::complex<double>(0.0, links.Qbus(b));
    }
    return out;
}

} // namespace ondrix
