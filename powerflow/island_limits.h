#pragma once

#include "core/types.h"

#include <vector>

namespace ondrix {

class Logger;
class NumericPowerFlowResults;
class NumericalCircuit;
class PowerFlowOptions;
class SimulationIndices;

// What every attempt on an island shares: reactive limits and the current and admittance injections (p.u.).
struct IslandInputs {
    RealVector Qmax;
    RealVector Qmin;
    ComplexVector I0;
    ComplexVector Y0;
};

// The island's limits (p.u.), with the units at an HVDC link end held in their own, and its current and admittance
// injections.
IslandInputs gatherInputs(const NumericalCircuit& island);

// With control_Q an AC answer is converged only with its units within their reactive limits (by the tolerance): the
// generators and batteries that hold a voltage, at a PV bus or at a bus that holds another from afar (P), judged
// with what holds the voltage with them; the units of a slack take the island's balance whatever their limits. The
// formulations hold the limits; this judges what they hand back, so that an answer within the tolerance whose units
// they could not hold is not converged, and a Warning names the units when their limits are all that keeps the
// island's answer from converging. An answer beyond the tolerance keeps its mismatch as its error: the list judges
// it as before.
class UnitLimitJudge {
public:
    UnitLimitJudge(const NumericalCircuit& island, const SimulationIndices& indices, const IslandInputs& in,
                   const ComplexVector& S0, const PowerFlowOptions& options);

    // An answer within the tolerance whose units are beyond their limits gets their excess (p.u.) as its error.
    // Ibus: Ybus V when at hand.
    void judge(NumericPowerFlowResults& r, const ComplexSparseMatrix& Ybus, const ComplexVector* Ibus = nullptr);

    // After the list: the Warning when the island's answer is not converged for its units' limits alone.
    void tell(const NumericPowerFlowResults& answer, Logger& logger) const;

private:
    struct Fault {
        double error;
        arma::uword bus;
    };

    // Each unit in service that holds a voltage (a generator or battery whose reactive power the solution decides):
    // its bus and name.
    template <class Visit> void forEachUnit(Visit&& visit) const;

    const NumericalCircuit& island_;
    const IslandInputs& in_;
    const double tolerance_;
    IndexVector buses_;
    RealVector Qconst_;
    std::vector<Fault> faults_;
};

// The injections the units' reactive power is judged against in the complete-features solve: S0 with the reactive
// power of the link ends that hold a power factor, which the units take none of (the compile counts it in the buses'
// fixed Q, as the basic solve counts it in S0). Those flows are unknowns of the solve; their zero-angle values are
// the ones the results leave out of the units' reactive power.
ComplexVector unitsInjections(const NumericalCircuit& island, const ComplexVector& S0);

} // namespace ondrix
