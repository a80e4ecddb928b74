#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"

namespace ondrix {

class NumericalCircuit;
class SimulationIndices;

// DC power flow: Bpqpv theta = P - Vm .* (Bslack theta_vd) + Bf' tau at the non-slack buses, magnitudes kept.
// Bpqpv = Bbus(no_slack, no_slack), Bslack = Bbus(no_slack, vd). S in MW, branch flows in MW. One iteration;
// converged whenever the system could be solved.
NumericPowerFlowResults solveDcPowerFlow(const NumericalCircuit& circuit, const ComplexSparseMatrix& Ybus,
                                         const SparseMatrix& Bpqpv, const SparseMatrix& Bslack, const SparseMatrix& Bf,
                                         const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                                         const ComplexVector& V0, const RealVector& tau, const IndexVector& vd,
                                         const IndexVector& no_slack, const SimulationIndices& indices,
                                         const IndexVector& pv, int verbose);

// Linear AC power flow: angles of pv+pq and magnitude drops of pq from one real system. S in MW.
NumericPowerFlowResults solveLacpf(const NumericalCircuit& circuit, const ComplexSparseMatrix& Ybus,
                                   const ComplexSparseMatrix& Yf, const ComplexSparseMatrix& Yt,
                                   const ComplexSparseMatrix& Yseries, const ComplexVector& Yshunt,
                                   const ComplexVector& S0, const ComplexVector& V0, const IndexVector& vd,
                                   const IndexVector& pq, const IndexVector& pv, int verbose);

// [A11 A12; A21 A22], built column by column without exact zeros.
SparseMatrix stackSparseBlocks(const SparseMatrix& A11, const SparseMatrix& A12, const SparseMatrix& A21,
                               const SparseMatrix& A22);

} // namespace ondrix
