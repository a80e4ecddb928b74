/*
 * Solves the power flow of an island by writing the bus voltages as a power series in an embedding
 * parameter and adding up the coefficients. Order zero, the germ, is the unloaded network; the
 * higher orders bring in loads, shunts, voltage setpoints and the real slack voltages. One real
 * matrix, built from the germ, serves these higher orders, and its right side needs only
 * coefficients already stored, so orders must be computed in sequence. In the series matrices a
 * row is an order and a column a position in no_slack. The summed voltages are then judged against
 * the full network before the branch results are filled in.
 */
#include "powerflow/helm.h"

#include "core/cancellation.h"
#include "core/memory_limit.h"
#include "core/vector_helpers.h"
#include "numerical/numerical_circuit.h"
#include "numerical/sparse_submatrix.h"
#include "powerflow/linear_solvers.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/results_template.h"
#include "powerflow/sparse_lu.h"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <vector>

namespace ondrix {

namespace {

using C = std::complex<double>;
constexpr C kJ(0.0, 1.0);

// Position of each bus in no_slack, -1 for the slack buses.
std::vector<arma::sword> reducedPositions(arma::uword nbus, const IndexVector& no_slack) {
    std::vector<arma::sword> pos(nbus, -1);
    for (arma::uword i = 0; i < no_slack.n_elem; ++i) {
        pos[no_slack(i)] = static_cast<arma::sword>(i);
    }
    return pos;
}

// Each bus given must be in no_slack: a slack bus has position -1, which the cast would turn into
// a huge unsigned index.
IndexVector positionsOf(const IndexVector& buses, const std::vector<arma::sword>& pos) {
    IndexVector out(buses.n_elem);
    for (arma::uword i = 0; i < buses.n_elem; ++i) {
        out(i) = static_cast<arma::uword>(pos[buses(i)]);
    }
    return out;
}

// [Re r; Im r; t]
RealVector realForm(const ComplexVector& r, const RealVector& t) {
    // The layout must match the rows of buildHelmSystemMatrix. For r = {1+2j, 3+4j} and t = {5}
    // the result is {1, 3, 2, 4, 5}.
    const arma::uword n = r.n_elem;
    RealVector out(2 * n + t.n_elem);
    for (arma::uword i = 0; i < n; ++i) {
        out(i) = r(i).real();
        out(n + i) = r(i).imag();
    }
    for (arma::uword p = 0; p < t.n_elem; ++p) {
        out(2 * n + p) = t(p);
    }
    return out;
}

// Scales r.S by Sbase in place, so it must run once and after all that reads r.S in per unit. The
// elapsed time is taken here so that it covers the branch results too.
void finish(NumericPowerFlowResults& r, double Sbase) {
    r.S *= Sbase;
    r.method = SolverType::HELM;
    r.elapsed = static_cast<double>(monotonicNowNs() - r.start_time) / 1e9;
}

} // namespace

// The loop reads the compressed column arrays directly, so sync first brings them up to date with
// element writes that Armadillo may still hold in its cache. Rows without entries give 0.
ComplexVector sparseRowSums(const ComplexSparseMatrix& A) {
    A.sync();
    ComplexVector out(A.n_rows, arma::fill::zeros);
    for (arma::uword j = 0; j < A.n_cols; ++j) {
        for (arma::uword k = A.col_ptrs[j]; k < A.col_ptrs[j + 1]; ++k) {
            out(A.row_indices[k]) += A.values[k];
        }
    }
    return out;
}

// Duplicates would be kept. The two lists passed here share no position, so the result names each
// non-slack position once.
IndexVector joinSorted(const IndexVector& a, const IndexVector& b) {
    return arma::sort(IndexVector(arma::join_cols(a, b)));
}

ComplexVector firstRowAtColumns(const ComplexMatrix& M, const IndexVector& cols) {
    ComplexVector out(cols.n_elem);
    for (arma::uword i = 0; i < cols.n_elem; ++i) {
        out(i) = M(0, cols(i));
    }
    return out;
}

// Sum of X[k-q] conj(U[q]) for q = 1..k, the known part of order k in X conj(U) = 1. For k = 2 it
// is X[1] conj(U[1]) + X[0] conj(U[2]). The term with X[k] is left out because the caller solves
// for it.
ComplexVector helmInverseConvolution(const HelmSeries& series, arma::uword k) {
    const arma::uword n = series.U.n_cols;
    ComplexVector out(n, arma::fill::zeros);
    for (arma::uword i = 0; i < n; ++i) {
        const C* U = series.U.colptr(i);
        const C* X = series.X.colptr(i);
        C acc(0.0, 0.0);
        for (arma::uword q = 1; q <= k; ++q) {
            acc += X[k - q] * std::conj(U[q]);
        }
        out(i) = acc;
    }
    return out;
}

// Sum of X[q] Q[k-1-q] for q = 1..k-1; for k = 3 this is X[1] Q[1] + X[2] Q[0]. Reactive power
// lags the voltage by one order. The term X[0] Q[k-1] is missing because Q[k-1] is an unknown of
// order k and sits in the system matrix. Writing the bound as q + 1 <= k avoids an unsigned k - 1
// wrapping at zero.
ComplexVector helmReactiveConvolution(const ComplexMatrix& X, const ComplexMatrix& Q, arma::uword k,
                                      const IndexVector& pv_red) {
    ComplexVector out(pv_red.n_elem, arma::fill::zeros);
    for (arma::uword p = 0; p < pv_red.n_elem; ++p) {
        const C* Xb = X.colptr(pv_red(p));
        const C* Qb = Q.colptr(pv_red(p));
        C acc(0.0, 0.0);
        for (arma::uword q = 1; q + 1 <= k; ++q) {
            acc += Xb[q] * Qb[k - 1 - q];
        }
        out(p) = acc;
    }
    return out;
}

// The inner terms of order k of |U|^2; for k = 3, U[1] conj(U[2]) + U[2] conj(U[1]). The two end
// terms contain the unknown U[k] and belong to the matrix row. Terms pair up as conjugates, so the
// sum is real but for rounding and the caller takes its real part.
ComplexVector helmMagnitudeConvolution(const HelmSeries& series, arma::uword k, const IndexVector& pv_red) {
    ComplexVector out(pv_red.n_elem, arma::fill::zeros);
    for (arma::uword p = 0; p < pv_red.n_elem; ++p) {
        const C* U = series.U.colptr(pv_red(p));
        C acc(0.0, 0.0);
        for (arma::uword q = 1; q + 1 <= k; ++q) {
            acc += U[q] * std::conj(U[k - q]);
        }
        out(p) = acc;
    }
    return out;
}

// Unknowns are Re U, Im U and one reactive power per PV bus. The network block is the real form of
// (G + jB)(x + jy), whose parts are Gx - By and Bx + Gy. Only order zero of the series enters, so
// the germ must be stored first, and the matrix then holds for each later order.
SparseMatrix buildHelmSystemMatrix(const HelmSeries& series, const SparseMatrix& G, const SparseMatrix& B,
                                   const IndexVector& pv_red, arma::uword npv, arma::uword n) {
    const SparseMatrix Ynet = stackSparseBlocks(G, SparseMatrix(-B), B, G);
    // Column p: the reactive unknown of the p-th PV bus; row p: its magnitude condition.
    arma::umat loc_c(2, 2 * npv);
    arma::umat loc_r(2, 2 * npv);
    RealVector val_c(2 * npv);
    RealVector val_r(2 * npv);
    for (arma::uword p = 0; p < npv; ++p) {
        const arma::uword b = pv_red(p);
        const C x0 = series.X(0, b);
        const C u0 = series.U(0, b);
        loc_c(0, 2 * p) = b;
        loc_c(1, 2 * p) = p;
        // The reactive term on the left side is j X[0] Q, with real part -Im X[0] and imaginary
        // part Re X[0]. For X[0] = 1 the unknown acts on the imaginary row alone.
        val_c(2 * p) = -x0.imag();
        loc_c(0, 2 * p + 1) = n + b;
        loc_c(1, 2 * p + 1) = p;
        val_c(2 * p + 1) = x0.real();
        loc_r(0, 2 * p) = p;
        loc_r(1, 2 * p) = b;
        // Together with the entry for Im U this makes 2 Re(U[k] conj(U[0])), the part of order k
        // of |U|^2 that holds the unknown.
        val_r(2 * p) = 2.0 * u0.real();
        loc_r(0, 2 * p + 1) = p;
        loc_r(1, 2 * p + 1) = n + b;
        val_r(2 * p + 1) = 2.0 * u0.imag();
    }
    const SparseMatrix Cq(loc_c, val_c, 2 * n, npv);
    const SparseMatrix Rm(loc_r, val_r, npv, 2 * n);
    // The last block is zero because the magnitude conditions do not contain the reactive
    // unknowns.
    return stackSparseBlocks(Ynet, Cq, Rm, SparseMatrix(npv, npv));
}

// Right side of order 1, which carries the whole step from the germ to the real slack voltages and
// magnitude setpoints. With a setpoint of 1.02 and U[0] = 1, t is 1.0404 - 1 = 0.0404, and the
// matrix row 2 Re U[1] = 0.0404 gives U[1] a real part of 0.0202; later orders correct the square.
RealVector helmFirstOrderRhs(const RealVector& W, const ComplexSparseMatrix& Mneg, const ComplexVector& Vsl,
                             const ComplexVector& Ysh, const ComplexVector& h, const RealVector& P,
                             const RealVector& Qs, const HelmSeries& series, arma::uword n, const IndexVector& pq_red,
                             const IndexVector& pv_red, const IndexVector& pqpv_red) {
    // s - h = -Ysl (Vsl - 1): the slack voltages enter at this order only.
    const ComplexVector s_sub = sparseRowSubmatrix(Mneg, pqpv_red) * Vsl;
    // Entry j of s_sub belongs to position pqpv_red(j), so the values are put back by position.
    ComplexVector s(n, arma::fill::zeros);
    for (arma::uword j = 0; j < pqpv_red.n_elem; ++j) {
        s(pqpv_red(j)) = s_sub(j);
    }
    ComplexVector r(n, arma::fill::zeros);
    for (arma::uword j = 0; j < pq_red.n_elem; ++j) {
        const arma::uword i = pq_red(j);
        // C(P, -Qs) is the conjugate of the specified power, as the current is conj(S) / conj(U)
        // and X stands for 1 / conj(U). The shunt current goes to the right side, one order behind
        // the voltage.
        r(i) = s(i) - h(i) + series.X(0, i) * C(P(i), -Qs(i)) - series.U(0, i) * Ysh(i);
    }
    RealVector t(pv_red.n_elem);
    for (arma::uword p = 0; p < pv_red.n_elem; ++p) {
        const arma::uword i = pv_red(p);
        r(i) = s(i) - h(i) + P(i) * series.X(0, i) - series.U(0, i) * Ysh(i);
        // |U0|^2, as the system row 2 Re(U1 conj(U0)) expands |U(s)|^2 about the germ.
        t(p) = W(i) - std::norm(series.U(0, i));
    }
    return realForm(r, t);
}

// Right side for k of 2 or more. It reads U and X up to row k-1 and Q up to row k-2, so the
// earlier orders must be stored. Slack voltages and setpoints do not appear, having entered in
// full at order 1.
RealVector helmOrderRhs(const ComplexVector& Ysh, const RealVector& P, const RealVector& Qs, const HelmSeries& series,
                        arma::uword k, arma::uword n, const IndexVector& pq_red, const IndexVector& pv_red) {
    ComplexVector r(n, arma::fill::zeros);
    for (arma::uword j = 0; j < pq_red.n_elem; ++j) {
        const arma::uword i = pq_red(j);
        r(i) = series.X(k - 1, i) * C(P(i), -Qs(i)) - series.U(k - 1, i) * Ysh(i);
    }
    const ComplexVector R = helmReactiveConvolution(series.X, series.Q, k, pv_red);
    const ComplexVector M = helmMagnitudeConvolution(series, k, pv_red);
    RealVector t(pv_red.n_elem);
    for (arma::uword p = 0; p < pv_red.n_elem; ++p) {
        const arma::uword i = pv_red(p);
        // A PV bus has only its active power specified. The already known part of its reactive
        // term, j R, moves to the right side and so changes sign.
        r(i) = P(i) * series.X(k - 1, i) - kJ * R(p) - series.U(k - 1, i) * Ysh(i);
        t(p) = -M(p).real();
    }
    return realForm(r, t);
}

// Splits the solution x, laid out as in realForm, into the coefficients of order k, and derives
// X[k] from U[k] so that X conj(U) stays 1 at this order too.
void storeHelmOrder(const RealVector& x, HelmSeries& series, arma::uword k, const IndexVector& pv_red, arma::uword n) {
    for (arma::uword i = 0; i < n; ++i) {
        series.U(k, i) = C(x(i), x(n + i));
    }
    // The convolution holds X[0] conj(U[k]), so U[k] is stored first.
    const ComplexVector conv = helmInverseConvolution(series, k);
    for (arma::uword i = 0; i < n; ++i) {
        series.X(k, i) = -conv(i) / std::conj(series.U(0, i));
    }
    for (arma::uword p = 0; p < pv_red.n_elem; ++p) {
        // The reactive unknown solved at order k is the coefficient of order k-1, hence the row.
        // The last row of Q therefore stays zero.
        series.Q(k - 1, pv_red(p)) = C(x(2 * n + p), 0.0);
    }
}

void storeHelmFirstOrder(const RealVector& x, HelmSeries& series, const IndexVector& pv_red, arma::uword n) {
    storeHelmOrder(x, series, 1, pv_red, n);
}

// Returns early, with the unreached orders at zero, when there is nothing to solve or a
// factorisation or solve fails; the caller sees how far it got from series.computed.
HelmSeries computeHelmSeries(const ComplexSparseMatrix& Yseries, const ComplexVector& V0, const ComplexVector& Sbus,
                             const ComplexVector& Yshunt, const IndexVector& pq, const IndexVector& pv,
                             const IndexVector& vd, const IndexVector& no_slack, std::int32_t c) {
    (void)pq; // every non-slack bus that is not PV carries its specified power like a PQ bus
    const arma::uword n = no_slack.n_elem;
    // A limit below 1 still gives a row for the germ. Taking the maximum before the cast keeps a
    // negative c from becoming a huge unsigned count.
    const arma::uword rows = static_cast<arma::uword>(std::max<std::int32_t>(c, 1));
    // Three complex coefficients per order and bus, all held until the sums: a max_iter that asks more than the
    // process can get is refused before any of it is written.
    requireFitsInMemory(rows, 3 * std::uint64_t{n} * 8 * sizeof(std::complex<double>),
                        "The HELM series that max_iter asks for does not fit in memory: ");
    HelmSeries series;
    series.U.zeros(rows, n);
    series.X.zeros(rows, n);
    series.Q.zeros(rows, n);
    if (Yseries.n_rows < 2 || n == 0) {
        return series;
    }
    const ComplexSparseMatrix Yr = sparseSubmatrix(Yseries, no_slack, no_slack);
    // The negative sign moves the currents from the slack buses to the right side of the
    // equations.
    const ComplexSparseMatrix Mneg = -sparseSubmatrix(Yseries, no_slack, vd);
    const SparseMatrix G = arma::real(Yr);
    const SparseMatrix B = arma::imag(Yr);
    const RealVector P = realAtIndices(Sbus, no_slack);
    const RealVector Qs = imagAtIndices(Sbus, no_slack);
    const ComplexVector Vsl = V0.elem(vd);
    const ComplexVector Ysh = Yshunt.elem(no_slack);
    // Squared magnitudes of V0 are taken for each non-slack bus, but only those at PV positions
    // are used as setpoints.
    const RealVector W = arma::square(absAtIndices(V0, no_slack));

    const std::vector<arma::sword> pos = reducedPositions(V0.n_elem, no_slack);
    const IndexVector pv_red = positionsOf(pv, pos);
    std::vector<bool> is_pv(n, false);
    for (arma::uword p = 0; p < pv_red.n_elem; ++p) {
        is_pv[pv_red(p)] = true;
    }
    std::vector<arma::uword> others;
    others.reserve(n);
    for (arma::uword i = 0; i < n; ++i) {
        if (!is_pv[i]) {
            others.push_back(i);
        }
    }
    const IndexVector pq_red(others);
    const IndexVector pqpv_red = joinSorted(pq_red, pv_red);
    const arma::uword npv = pv_red.n_elem;

    // Germ: the unloaded network fed by unit slack voltages.
    const ComplexVector h = sparseRowSums(Mneg);
    ComplexVector U0;
    // The series has no iterations to stop at: a safe point before each of its two factorisations (a large grid's
    // take tenths of a second) and at each order; the solve holds only its own model.
    throwIfStopRequested();
    if (!sparseSolve(Yr, h, U0)) {
        return series;
    }
    // X[0] = 1 / conj(U[0]) starts the recurrence that storeHelmOrder continues.
    for (arma::uword i = 0; i < n; ++i) {
        series.U(0, i) = U0(i);
        series.X(0, i) = 1.0 / std::conj(U0(i));
    }
    if (rows < 2) {
        return series;
    }

    const RealVector b1 = helmFirstOrderRhs(W, Mneg, Vsl, Ysh, h, P, Qs, series, n, pq_red, pv_red, pqpv_red);
    const SparseMatrix A = buildHelmSystemMatrix(series, G, B, pv_red, npv, n);
    // Factorised once and reused for each order, so a further order costs only a right side and a
    // solve.
    RealSparseLu lu;
    RealVector x;
    throwIfStopRequested();
    if (!lu.factorize(A) || !lu.solve(b1, x)) {
        return series;
    }
    storeHelmFirstOrder(x, series, pv_red, n);
    series.computed = 1;
    // Orders stop at rows - 1: with max_iter = 10 the rows are 0 to 9, so at most nine orders
    // follow the germ.
    for (arma::uword k = 2; k < rows; ++k) {
        throwIfStopRequested();
        const RealVector bk = helmOrderRhs(Ysh, P, Qs, series, k, n, pq_red, pv_red);
        // A failed solve ends the series here. The rows from k on are still zero and add nothing
        // to the voltage sums.
        if (!lu.solve(bk, x)) {
            ++series.computed;
            break;
        }
        storeHelmOrder(x, series, k, pv_red, n);
        ++series.computed;
    }
    return series;
}

NumericPowerFlowResults solveHelm(const NumericalCircuit& circuit, const ComplexSparseMatrix& Ybus,
                                  const ComplexSparseMatrix& Yf, const ComplexSparseMatrix& Yt,
                                  const ComplexSparseMatrix& Yseries, const ComplexVector& Yshunt,
                                  const ComplexVector& V0, const ComplexVector& Sbus, const IndexVector& pq,
                                  const IndexVector& pv, const IndexVector& vd, const IndexVector& no_slack,
                                  double tolerance, std::int32_t max_iter, const ComplexVector& Y0) {
    NumericPowerFlowResults r(circuit.bus_data.nbus, circuit.passive_branch_data.nelm, circuit.hvdc_data.nelm,
                              circuit.vsc_data.nelm);
    r.start_time = monotonicNowNs();
    const double Sbase = circuit.Sbase;
    // Slack buses keep these voltages, as only the no_slack entries are overwritten below.
    r.V = V0;
    if (no_slack.n_elem > 0) {
        // A constant-admittance injection Y0 draws the current Y0 V: in the series it is a shunt of -Y0.
        const bool admittances = Y0.n_elem == Yshunt.n_elem && arma::any(Y0 != std::complex<double>(0.0, 0.0));
        // The series grows from a germ at angle 0: it is taken with the first slack at 0 and turned by its angle,
        // so that each slack holds its own and one slack angle only turns the answer.
        const double ref = vd.n_elem > 0 ? heldAngleOf(V0(vd(0))) : 0.0;
        // For a first slack at 30 degrees, V0 is turned back by 30 degrees before the series and
        // the sums are turned forward by 30 degrees after it. A reference of exactly 0 skips both
        // products.
        const C turn = std::polar(1.0, ref);
        const HelmSeries series =
            computeHelmSeries(Yseries, ref != 0.0 ? ComplexVector(V0 * std::conj(turn)) : V0, Sbus,
                              admittances ? ComplexVector(Yshunt - Y0) : Yshunt, pq, pv, vd, no_slack, max_iter);
        // The sum down each column is the series at parameter value 1, where the embedded
        // equations are the real ones. It is the plain partial sum of the orders computed.
        const arma::cx_rowvec sum = arma::sum(series.U, 0);
        for (arma::uword i = 0; i < no_slack.n_elem; ++i) {
            r.V(no_slack(i)) = ref != 0.0 ? sum(i) * turn : sum(i);
        }
        // The error is measured from the voltages with the complete Ybus, not from the size of the
        // last coefficients. A series that has not settled thus shows up as a mismatch.
        r.S = computeBusPower(Ybus, r.V);
        const ComplexVector zero(Sbus.n_elem, arma::fill::zeros);
        r.error = maxAbs(computeMismatch(
            r.S, admittances ? computeZipPower(Sbus, zero, Y0, RealVector(arma::abs(r.V))) : Sbus, no_slack, pq));
        r.iterations = static_cast<std::uint64_t>(series.computed);
        // The comparison is strict, so an error equal to the tolerance, or one that is not a
        // number, does not count as converged.
        r.converged = r.error < tolerance;
    } else {
        // Only slack buses (an island of one bus, or of buses merged into one): nothing to solve, whatever the
        // tolerance; what they give is what the network draws at their voltages, as for any slack.
        r.S = computeBusPower(Ybus, r.V);
        r.error = 0.0;
        r.iterations = 0;
        r.converged = true;
    }
    // Magnitudes are taken from the final voltages. ZipInjections receives the addresses of Vm and
    // Y0, so both must live until the call returns.
    const RealVector Vm = arma::abs(r.V);
    computeBranchResults(r, circuit, Sbus, Yshunt, r.V, Vm, vd, pv, Ybus, Yf, Yt, nullptr,
                         ZipInjections{nullptr, Y0.n_elem == Vm.n_elem ? &Y0 : nullptr, &Vm});
    finish(r, Sbase);
    return r;
}

} // namespace ondrix
