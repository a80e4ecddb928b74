#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"

#include <cstdint>

namespace ondrix {

class NumericalCircuit;

// Coefficients of the holomorphic embedding of the non-slack voltages, one row per order, one column per position
// in no_slack. X is the series of 1 / conj(U); Q the reactive-power series of the PV buses (real, PV columns only).
struct HelmSeries {
    ComplexMatrix U;
    ComplexMatrix X;
    ComplexMatrix Q;
    std::int32_t computed = 0; // orders solved after the germ
};

// Holomorphic-embedding power flow of one island: a fixed number (max_iter) of series coefficients, summed at s = 1,
// then one mismatch test against the tolerance. Non-slack buses that are neither PV nor PQ carry their specified
// complex power like PQ buses. Y0, when given (one entry per bus), the constant-admittance injections, enter the
// series as shunts; constant-current injections have no place in it. S in MW. Prints nothing, throws nothing of
// its own: failure shows in the result.
NumericPowerFlowResults solveHelm(const NumericalCircuit& circuit, const ComplexSparseMatrix& Ybus,
                                  const ComplexSparseMatrix& Yf, const ComplexSparseMatrix& Yt,
                                  const ComplexSparseMatrix& Yseries, const ComplexVector& Yshunt,
                                  const ComplexVector& V0, const ComplexVector& Sbus, const IndexVector& pq,
                                  const IndexVector& pv, const IndexVector& vd, const IndexVector& no_slack,
                                  double tolerance, std::int32_t max_iter, const ComplexVector& Y0 = ComplexVector());

// The series up to order c - 1 (a count below 1 is taken as 1: the germ alone).
HelmSeries computeHelmSeries(const ComplexSparseMatrix& Yseries, const ComplexVector& V0, const ComplexVector& Sbus,
                             const ComplexVector& Yshunt, const IndexVector& pq, const IndexVector& pv,
                             const IndexVector& vd, const IndexVector& no_slack, std::int32_t c);

// Building blocks of the series, exposed for tests.
ComplexVector sparseRowSums(const ComplexSparseMatrix& A);
IndexVector joinSorted(const IndexVector& a, const IndexVector& b);
ComplexVector firstRowAtColumns(const ComplexMatrix& M, const IndexVector& cols);
// out[i] = sum_{q=1..k} X[k-q, i] conj(U[q, i])
ComplexVector helmInverseConvolution(const HelmSeries& series, arma::uword k);
// out[p] = sum_{q=1..k-1} X[q, b] Q[k-1-q, b], b = pv_red[p]
ComplexVector helmReactiveConvolution(const ComplexMatrix& X, const ComplexMatrix& Q, arma::uword k,
                                      const IndexVector& pv_red);
// out[p] = sum_{q=1..k-1} U[q, b] conj(U[k-q, b]), b = pv_red[p]
ComplexVector helmMagnitudeConvolution(const HelmSeries& series, arma::uword k, const IndexVector& pv_red);
// Real form of Yr U[k] + j X[0] Q[k-1] (PV positions) and 2 Re(U[k] conj(U[0])) at the PV buses.
SparseMatrix buildHelmSystemMatrix(const HelmSeries& series, const SparseMatrix& G, const SparseMatrix& B,
                                   const IndexVector& pv_red, arma::uword npv, arma::uword n);
RealVector helmFirstOrderRhs(const RealVector& W, const ComplexSparseMatrix& Mneg, const ComplexVector& Vsl,
                             const ComplexVector& Ysh, const ComplexVector& h, const RealVector& P,
                             const RealVector& Qs, const HelmSeries& series, arma::uword n, const IndexVector& pq_red,
                             const IndexVector& pv_red, const IndexVector& pqpv_red);
RealVector helmOrderRhs(const ComplexVector& Ysh, const RealVector& P, const RealVector& Qs, const HelmSeries& series,
                        arma::uword k, arma::uword n, const IndexVector& pq_red, const IndexVector& pv_red);
void storeHelmFirstOrder(const RealVector& x, HelmSeries& series, const IndexVector& pv_red, arma::uword n);
void storeHelmOrder(const RealVector& x, HelmSeries& series, arma::uword k, const IndexVector& pv_red, arma::uword n);

} // namespace ondrix
