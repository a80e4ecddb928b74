#pragma once

#include "core/types.h"

namespace ondrix {

class NumericPowerFlowResults;

// How the island solves judge an attempt, whatever solver made it: by the mismatch of the voltages it returns
// against the island's whole injection model, not by what the solver measured for itself (HELM, LACPF and DC leave
// the current and admittance parts out of theirs).
//   dS = V .* conj(Ybus V) - (S0 + conj(I0 + Y0 .* |V|) .* |V|)
//   error = max(|Re dS| at idx_P, |Im dS| at idx_Q, ||V| - |Vset|| at the buses whose magnitude is held)
// S0 holds every fixed injection of the model (the HVDC links' in the basic formulation). NaN when a voltage or a
// power is not finite, so that it never reads as converged. Ibus: Ybus V when the caller holds it (as
// sparseTimesInto sums it, so the same bits), else null.
double injectionMismatch(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const ComplexVector& S0,
                         const ComplexVector& I0, const ComplexVector& Y0, const IndexVector& idx_P,
                         const IndexVector& idx_Q, const IndexVector& held, const ComplexVector& Vset,
                         const ComplexVector* Ibus = nullptr);

// How far the units of the listed buses are beyond their reactive limits at V (p.u.; 0 within them): the largest
// of Q - Qmax and Qmin - Q, with Q the units' reactive power, Im(V .* conj(Ybus V)) less the bus's fixed parts
// (Qconst, and the current and admittance parts at |V|). An answer of a solver that does not hold the limits
// (HELM, LACPF) adds it to its error when the study holds them. NaN when V is not finite. worst, when given, gets
// the bus of the largest excess. Ibus: Ybus V when the caller holds it, else null.
double reactiveLimitExcess(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const ComplexVector& I0,
                           const ComplexVector& Y0, const RealVector& Qconst, const RealVector& Qmin,
                           const RealVector& Qmax, const IndexVector& buses, arma::uword* worst = nullptr,
                           const ComplexVector* Ibus = nullptr);

// false when a number of the result (voltages, powers, flows, currents, losses, taps, HVDC and converter
// quantities, error) is not finite: such a result is never converged. The loadings are not judged: they divide a
// flow by a rate, which is no part of the solve, so that a rate that is no number leaves the solve as it is.
bool allFinite(const NumericPowerFlowResults& r);

} // namespace ondrix
