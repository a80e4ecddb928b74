#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"

namespace ondrix {

class NumericalCircuit;
class SimulationIndices;

// The DC model's active power injection at each bus (p.u.), all at 1 p.u. as MATPOWER's DC model takes them: the
// constant-power part S0, the constant-current and constant-admittance parts of the loads (each draws its rated P
// at 1 p.u.), less the conductance of the bus shunts. Phase shifts are not in it: they enter through Bf' tau.
RealVector dcInjections(const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                        const ComplexVector& Yshunt);

// The same of a whole circuit, in MW, with its HVDC links as the DC power flow takes them: fixed injections at
// zero angles (the set power sent, less the losses at the receiving end).
RealVector dcInjections(const NumericalCircuit& nc);

// The same at the buses of the grid: in a circuit whose buses the reducible branches merged, what a device or link
// injects stays at its own bus, not at the bus that represents its group. Equal to dcInjections(nc) for a circuit
// that merged nothing. The linear factors of a merged bus give the flows of the other branches as its group's
// representative does, and those of the merged branches from this split.
RealVector dcInjectionsAtGridBuses(const NumericalCircuit& nc);

// What kept a linear solver from an answer, as its system met it (positions are the circuit's own).
struct LinearSolveFailure {
    enum class Cause : unsigned char {
        None,
        ZeroReactance, // a branch in service without reactance: its 1/x has no value in the DC model
        Singular,      // the factorisation met a zero pivot
        NotFinite,     // the system holds a value that is not finite
        NoSolution,    // the system factorised, but its solution is not finite
    };
    Cause cause = Cause::None;
    long long branch = -1;    // ZeroReactance: the first such branch
    arma::uword branches = 0; // ZeroReactance: how many there are
    long long bus = -1;       // Singular, NotFinite: the bus of the failing column, -1 when not known
};

// DC power flow: Bpqpv theta = P - Bslack theta_vd + Bf' tau at the non-slack buses, P = dcInjections(S0, I0, Y0,
// the circuit's bus shunts); magnitudes kept. Bpqpv = Bbus(no_slack, no_slack), Bslack = Bbus(no_slack, vd). S in
// MW, branch flows in MW. One iteration; converged whenever the system could be solved. A branch in service without
// reactance (X tap_module = 0) leaves the system without a solution: Bbus's guard 1/(x + 1e-20) would give it 1e20,
// which absorbs every other admittance and injection at its ends, so the angles would not balance the injections
// (zeroReactanceBranches; a closed switch, whose buses compile merges, is none).
// When the solve fails, failure (if given) says why.
NumericPowerFlowResults solveDcPowerFlow(const NumericalCircuit& circuit, const ComplexSparseMatrix& Ybus,
                                         const SparseMatrix& Bpqpv, const SparseMatrix& Bslack, const SparseMatrix& Bf,
                                         const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                                         const ComplexVector& V0, const RealVector& tau, const IndexVector& vd,
                                         const IndexVector& no_slack, const SimulationIndices& indices,
                                         const IndexVector& pv, int verbose, LinearSolveFailure* failure = nullptr);

// The bus powers of a DC answer as its model has them (MW, no reactive part): at each bus, what the answer's branch
// flows take from it plus the conductance of its bus shunts at 1 p.u.; at a bus other than a slack that is its
// devices' active injection at 1 p.u., at a slack the island's balance, so S and the flows balance at every bus.
void setDcBusPower(const NumericalCircuit& circuit, NumericPowerFlowResults& r);

// Linear AC power flow: angles of pv+pq and magnitude drops of pq from one real system. S in MW. When the solve
// fails, failure (if given) says why.
NumericPowerFlowResults solveLacpf(const NumericalCircuit& circuit, const ComplexSparseMatrix& Ybus,
                                   const ComplexSparseMatrix& Yf, const ComplexSparseMatrix& Yt,
                                   const ComplexSparseMatrix& Yseries, const ComplexVector& Yshunt,
                                   const ComplexVector& S0, const ComplexVector& V0, const IndexVector& vd,
                                   const IndexVector& pq, const IndexVector& pv, int verbose,
                                   LinearSolveFailure* failure = nullptr);

// [A11 A12; A21 A22], built column by column without exact zeros.
SparseMatrix stackSparseBlocks(const SparseMatrix& A11, const SparseMatrix& A12, const SparseMatrix& A21,
                               const SparseMatrix& A22);

} // namespace ondrix
