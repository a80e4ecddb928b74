#include "powerflow/pf_kernels.h"

#include "core/vector_helpers.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "powerflow/numeric_power_flow_results.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {

ComplexVector computeZipPower(const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                              const RealVector& Vm) {
    const ComplexVector vm(Vm, RealVector(Vm.n_elem, arma::fill::zeros));
    return S0 + arma::conj(I0 + Y0 % vm) % vm;
}

ComplexVector computeBusPower(const ComplexSparseMatrix& Ybus, const ComplexVector& V) {
    return V % arma::conj(ComplexVector(Ybus * V));
}

RealVector computeMismatch(const ComplexVector& Scalc, const ComplexVector& Sbus, const IndexVector& idx_P,
                           const IndexVector& idx_Q) {
    RealVector f;
    computeMismatchInto(Scalc, Sbus, idx_P, idx_Q, f);
    return f;
}

double maxAbs(const RealVector& f) {
    double m = 0.0;
    for (const double v : f) {
        const double a = std::abs(v);
        // A NaN residual must never read as converged: it wins, and no later value replaces it.
        if (!(a <= m) && !std::isnan(m)) {
            m = a;
        }
    }
    return m;
}

namespace {

template <class V> void sizeTo(V& v, arma::uword n) {
    if (v.n_elem != n) {
        v.set_size(n);
    }
}

// Keeps the largest |v| as maxAbs does: a NaN takes the place and is never passed.
void keepLarger(double v, double& m) {
    const double a = std::abs(v);
    if (!(a <= m) && !std::isnan(m)) {
        m = a;
    }
}

} // namespace

// On the positive real axis hypot(re, 0) is re and atan2(+-0, re) is +-0 exactly, and the polar form of a finite
// magnitude at a signed zero angle is (magnitude, that zero): cos(+-0) is 1 and sin(+-0) is +-0.
void polarParts(std::complex<double> v, double& vm, double& va) {
    if (v.imag() == 0.0 && v.real() > 0.0) {
        vm = v.real();
        va = v.imag();
        return;
    }
    vm = std::hypot(v.real(), v.imag());
    va = std::atan2(v.imag(), v.real());
}

std::complex<double> magnitudeAtAngleOf(std::complex<double> m, std::complex<double> a) {
    if (m.imag() == 0.0 && m.real() > 0.0 && std::isfinite(m.real()) && a.imag() == 0.0 && a.real() > 0.0) {
        return {m.real(), a.imag()};
    }
    return std::polar(std::abs(m), std::arg(a));
}

void polarToComplexInto(const RealVector& Vm, const RealVector& Va, ComplexVector& V) {
    if (Vm.n_elem != Va.n_elem) {
        V = polarToComplex(Vm, Va); // the library's size error
        return;
    }
    const arma::uword n = Vm.n_elem;
    sizeTo(V, n);
    // The cosines and sines into V first, the products with the magnitudes in a second pass. The compiler makes one
    // sincos of the two calls, whose two results, left on the stack, it read back as one pair: a load that waits
    // for both stores and cost about as much as the sincos. sincos writes them in place here.
    double* v = reinterpret_cast<double*>(V.memptr());
    for (arma::uword i = 0; i < n; ++i) {
#ifdef __GLIBC__
        ::sincos(Va[i], &v[2 * i + 1], &v[2 * i]);
#else
        v[2 * i] = std::cos(Va[i]);
        v[2 * i + 1] = std::sin(Va[i]);
#endif
    }
    for (arma::uword i = 0; i < n; ++i) {
        V[i] = std::complex<double>(Vm[i] * v[2 * i], Vm[i] * v[2 * i + 1]);
    }
}

void computeZipPowerInto(const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                         const RealVector& Vm, ComplexVector& Sbus) {
    const arma::uword n = Vm.n_elem;
    if (S0.n_elem != n || I0.n_elem != n || Y0.n_elem != n) {
        Sbus = computeZipPower(S0, I0, Y0, Vm); // the library's size error
        return;
    }
    sizeTo(Sbus, n);
    for (arma::uword i = 0; i < n; ++i) {
        const std::complex<double> vm(Vm[i], 0.0);
        Sbus[i] = S0[i] + std::conj(I0[i] + Y0[i] * vm) * vm;
    }
}

void sparseTimesInto(const ComplexSparseMatrix& M, const ComplexVector& V, ComplexVector& out) {
    if (M.n_cols != V.n_elem) {
        out = M * V; // the library's size error
        return;
    }
    M.sync();
    out.zeros(M.n_rows);
    // Column by column, each row's terms in column order: the sums of the library's product, in both its forms.
    for (arma::uword j = 0; j < M.n_cols; ++j) {
        const std::complex<double> vj = V[j];
        for (arma::uword k = M.col_ptrs[j]; k < M.col_ptrs[j + 1]; ++k) {
            out[M.row_indices[k]] += M.values[k] * vj;
        }
    }
}

void computeBusPowerInto(const ComplexSparseMatrix& Ybus, const ComplexVector& V, ComplexVector& Ibus,
                         ComplexVector& S) {
    if (Ybus.n_cols != V.n_elem || Ybus.n_rows != V.n_elem) {
        S = computeBusPower(Ybus, V); // the library's size error
        return;
    }
    const arma::uword n = V.n_elem;
    sparseTimesInto(Ybus, V, Ibus);
    sizeTo(S, n);
    for (arma::uword i = 0; i < n; ++i) {
        S[i] = V[i] * std::conj(Ibus[i]);
    }
}

void RowMajorMatrix::assign(const ComplexSparseMatrix& M, bool refreshable) {
    M.sync();
    n_rows = M.n_rows;
    n_cols = M.n_cols;
    row_ptrs.assign(n_rows + 1, 0);
    cols.resize(M.n_nonzero);
    values.resize(M.n_nonzero);
    if (refreshable) {
        slots.resize(M.n_nonzero);
    } else {
        // A model that never changes needs neither the places nor the values: its copy is not compared again.
        std::vector<arma::uword>().swap(slots);
        std::vector<std::complex<double>>().swap(copied);
    }
    for (arma::uword k = 0; k < M.n_nonzero; ++k) {
        ++row_ptrs[M.row_indices[k] + 1];
    }
    for (arma::uword i = 0; i < n_rows; ++i) {
        row_ptrs[i + 1] += row_ptrs[i];
    }
    // Column by column: each row receives its entries in column order.
    std::vector<arma::uword> next(row_ptrs.begin(), row_ptrs.end() - 1);
    for (arma::uword j = 0; j < n_cols; ++j) {
        for (arma::uword k = M.col_ptrs[j]; k < M.col_ptrs[j + 1]; ++k) {
            const arma::uword at = next[M.row_indices[k]]++;
            cols[at] = j;
            values[at] = M.values[k];
            if (refreshable) {
                slots[at] = k;
            }
        }
    }
    if (refreshable) {
        copied.assign(M.values, M.values + M.n_nonzero);
    }
}

void RowMajorMatrix::assignValues(const ComplexSparseMatrix& M) {
    M.sync();
    if (M.n_rows != n_rows || M.n_cols != n_cols || M.n_nonzero != values.size() || slots.size() != values.size()) {
        assign(M, true);
        return;
    }
    if (values.empty() || std::memcmp(M.values, copied.data(), values.size() * sizeof(values[0])) == 0) {
        return;
    }
    std::copy(M.values, M.values + M.n_nonzero, copied.begin());
    for (std::size_t at = 0; at < values.size(); ++at) {
        values[at] = M.values[slots[at]];
    }
}

namespace {

void checkFits(const RowMajorMatrix& M, const ComplexVector& V) {
    if (M.n_cols != V.n_elem) {
        throw std::invalid_argument("sparse product: a vector of " + std::to_string(V.n_elem) +
                                    " entries for a matrix of " + std::to_string(M.n_cols) + " columns");
    }
}

} // namespace

void sparseTimesInto(const RowMajorMatrix& M, const ComplexVector& V, ComplexVector& out) {
    checkFits(M, V);
    sizeTo(out, M.n_rows);
    const std::complex<double>* v = V.memptr();
    for (arma::uword i = 0; i < M.n_rows; ++i) {
        out[i] = M.rowTimes(i, v);
    }
}

void computeBusPowerInto(const RowMajorMatrix& Ybus, const ComplexVector& V, ComplexVector& Ibus, ComplexVector& S) {
    checkFits(Ybus, V);
    if (Ybus.n_rows != V.n_elem) {
        throw std::invalid_argument("bus power: an admittance matrix of " + std::to_string(Ybus.n_rows) + " rows for " +
                                    std::to_string(V.n_elem) + " buses");
    }
    const arma::uword n = V.n_elem;
    sizeTo(Ibus, n);
    sizeTo(S, n);
    const std::complex<double>* v = V.memptr();
    for (arma::uword i = 0; i < n; ++i) {
        const std::complex<double> I = Ybus.rowTimes(i, v);
        Ibus[i] = I;
        S[i] = v[i] * std::conj(I);
    }
}

double computeMismatchInto(const ComplexVector& Scalc, const ComplexVector& Sbus, const IndexVector& idx_P,
                           const IndexVector& idx_Q, RealVector& f) {
    sizeTo(f, idx_P.n_elem + idx_Q.n_elem);
    double m = 0.0;
    for (arma::uword i = 0; i < idx_P.n_elem; ++i) {
        const arma::uword b = idx_P(i);
        f(i) = Scalc(b).real() - Sbus(b).real();
        keepLarger(f(i), m);
    }
    const arma::uword off = idx_P.n_elem;
    for (arma::uword i = 0; i < idx_Q.n_elem; ++i) {
        const arma::uword b = idx_Q(i);
        f(off + i) = Scalc(b).imag() - Sbus(b).imag();
        keepLarger(f(off + i), m);
    }
    return m;
}

double maxAbsMismatch(const ComplexVector& Scalc, const ComplexVector& Sbus, const IndexVector& idx_P,
                      const IndexVector& idx_Q) {
    double m = 0.0;
    for (arma::uword i = 0; i < idx_P.n_elem; ++i) {
        const arma::uword b = idx_P(i);
        keepLarger(Scalc(b).real() - Sbus(b).real(), m);
    }
    for (arma::uword i = 0; i < idx_Q.n_elem; ++i) {
        const arma::uword b = idx_Q(i);
        keepLarger(Scalc(b).imag() - Sbus(b).imag(), m);
    }
    return m;
}

ComplexSparseMatrix sparseRowSubmatrix(const ComplexSparseMatrix& A, const IndexVector& rows) {
    A.sync();
    std::vector<long long> pos(A.n_rows, -1);
    for (arma::uword i = 0; i < rows.n_elem; ++i) {
        pos.at(rows(i)) = static_cast<long long>(i);
    }
    std::vector<arma::uword> ri;
    std::vector<std::complex<double>> vals;
    IndexVector cp(A.n_cols + 1, arma::fill::zeros);
    ri.reserve(A.n_nonzero);
    vals.reserve(A.n_nonzero);
    for (arma::uword j = 0; j < A.n_cols; ++j) {
        for (arma::uword k = A.col_ptrs[j]; k < A.col_ptrs[j + 1]; ++k) {
            const long long p = pos[A.row_indices[k]];
            if (p >= 0) {
                ri.push_back(static_cast<arma::uword>(p));
                vals.push_back(A.values[k]);
            }
        }
        cp(j + 1) = ri.size();
    }
    // Row positions follow the order of rows; sort each column so the library sees a canonical matrix.
    std::vector<std::pair<arma::uword, std::complex<double>>> col;
    for (arma::uword j = 0; j < A.n_cols; ++j) {
        col.clear();
        for (arma::uword k = cp(j); k < cp(j + 1); ++k) {
            col.emplace_back(ri[k], vals[k]);
        }
        std::sort(col.begin(), col.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (arma::uword k = cp(j); k < cp(j + 1); ++k) {
            ri[k] = col[k - cp(j)].first;
            vals[k] = col[k - cp(j)].second;
        }
    }
    return ComplexSparseMatrix(IndexVector(ri), cp, ComplexVector(vals), rows.n_elem, A.n_cols);
}

RealVector gatherAtIndices(const RealVector& v, const Int64Vector& idx) {
    RealVector out(idx.n_elem, arma::fill::zeros);
    for (arma::uword i = 0; i < idx.n_elem; ++i) {
        if (idx(i) >= 0) {
            out(i) = v(static_cast<arma::uword>(idx(i)));
        }
    }
    return out;
}

ComplexVector gatherComplexAtIndices(const ComplexVector& v, const Int64Vector& idx) {
    ComplexVector out(idx.n_elem, arma::fill::zeros);
    for (arma::uword i = 0; i < idx.n_elem; ++i) {
        if (idx(i) >= 0) {
            out(i) = v(static_cast<arma::uword>(idx(i)));
        }
    }
    return out;
}

void joinInto(IndexVector& out, std::initializer_list<const IndexVector*> parts) {
    arma::uword n = 0;
    for (const IndexVector* p : parts) {
        n += p->n_elem;
    }
    out.set_size(n);
    arma::uword k = 0;
    for (const IndexVector* p : parts) {
        for (const arma::uword v : *p) {
            out(k++) = v;
        }
    }
}

IndexVector joinIndices(std::initializer_list<const IndexVector*> parts) {
    IndexVector out;
    joinInto(out, parts);
    return out;
}

RealVector joinVectors(std::initializer_list<const RealVector*> parts) {
    arma::uword n = 0;
    for (const RealVector* p : parts) {
        n += p->n_elem;
    }
    RealVector out(n);
    arma::uword k = 0;
    for (const RealVector* p : parts) {
        for (const double v : *p) {
            out(k++) = v;
        }
    }
    return out;
}

namespace {

// The slack and PV buses' powers of the results from the bus currents: those computed when known is null or of
// another length. The currents come from one product over all rows: each row's sum is the one its row alone gives.
// A PV bus keeps its specified active power: that of every load model at the bus, its constant-current and
// constant-admittance parts at the bus's magnitude (zip) as well as its constant power.
void heldBusPowers(NumericPowerFlowResults& results, const ComplexVector& Sspec, const ComplexVector& V,
                   const IndexVector& vd, const IndexVector& pv, const ComplexSparseMatrix& Ybus,
                   const ComplexVector* known, const ZipInjections& zip) {
    ComplexVector computed;
    if ((vd.n_elem > 0 || pv.n_elem > 0) && !(known && known->n_elem == V.n_elem)) {
        sparseTimesInto(Ybus, V, computed);
        known = &computed;
    }
    const ComplexVector& Ibus = known ? *known : computed;
    for (arma::uword i = 0; i < vd.n_elem; ++i) {
        results.S(vd(i)) = V(vd(i)) * std::conj(Ibus(vd(i)));
    }
    for (arma::uword i = 0; i < pv.n_elem; ++i) {
        const arma::uword b = pv(i);
        results.S(b) = std::complex<double>(zip.activePowerAt(Sspec, b), (V(b) * std::conj(Ibus(b))).imag());
    }
    // S stays the net injection of the bus's devices, V conj(Ybus V): the bus shunts are inside Ybus already, and
    // adding their draw again would count them twice.
}

void branchFlows(NumericPowerFlowResults& results, const PassiveBranchData& br, const ComplexVector& V,
                 const std::complex<double>& sbase, arma::uword k) {
    const std::complex<double> zero(0.0, 0.0);
    const std::complex<double> vf = br.F(k) >= 0 ? V(static_cast<arma::uword>(br.F(k))) : zero;
    const std::complex<double> vt = br.T(k) >= 0 ? V(static_cast<arma::uword>(br.T(k))) : zero;
    branchFlowsAt(results, k, vf, vt, sbase, br.rates[k]);
}

} // namespace

double ZipInjections::activePowerAt(const ComplexVector& S0, arma::uword b) const {
    if (!Vm || (!I0 && !Y0)) {
        return S0(b).real();
    }
    // As computeZipPowerInto gives the entry.
    const std::complex<double> vm((*Vm)(b), 0.0);
    const std::complex<double> i0 = I0 ? (*I0)(b) : std::complex<double>(0.0, 0.0);
    const std::complex<double> y0 = Y0 ? (*Y0)(b) : std::complex<double>(0.0, 0.0);
    return (S0(b) + std::conj(i0 + y0 * vm) * vm).real();
}

void sizeBranchFlows(NumericPowerFlowResults& results, arma::uword nbr) {
    sizeTo(results.If, nbr);
    sizeTo(results.It, nbr);
    sizeTo(results.Sf, nbr);
    sizeTo(results.St, nbr);
    sizeTo(results.losses, nbr);
    sizeTo(results.loading, nbr);
}

void branchFlowsAt(NumericPowerFlowResults& results, arma::uword k, const std::complex<double>& vf,
                   const std::complex<double>& vt, const std::complex<double>& sbase, double rate) {
    const std::complex<double> sf = vf * std::conj(results.If[k]) * sbase;
    const std::complex<double> st = vt * std::conj(results.It[k]) * sbase;
    results.Sf[k] = sf;
    results.St[k] = st;
    results.losses[k] = sf + st;
    results.loading[k] = divideByReal(sf, rate + 1e-9);
}

void computeBranchResults(NumericPowerFlowResults& results, const NumericalCircuit& circuit, const ComplexVector& Sspec,
                          const ComplexVector& Yshunt_bus, const ComplexVector& V, const RealVector& Vm,
                          const IndexVector& vd, const IndexVector& pv, const ComplexSparseMatrix& Ybus,
                          const ComplexSparseMatrix& Yf, const ComplexSparseMatrix& Yt, const ComplexVector* known,
                          const ZipInjections& zip) {
    heldBusPowers(results, Sspec, V, vd, pv, Ybus, known, zip);
    (void)Yshunt_bus;
    (void)Vm;

    const auto& br = circuit.passive_branch_data;
    sparseTimesInto(Yf, V, results.If);
    sparseTimesInto(Yt, V, results.It);
    const arma::uword nbr = results.If.n_elem;
    if (br.F.n_elem != nbr || br.T.n_elem != nbr || results.It.n_elem != nbr || br.rates.n_elem != nbr) {
        // The library's size error, from the expressions this loop stands for.
        results.Sf = gatherComplexAtIndices(V, br.F) % arma::conj(results.If) * circuit.Sbase;
        results.St = gatherComplexAtIndices(V, br.T) % arma::conj(results.It) * circuit.Sbase;
        results.loading = results.Sf / ComplexVector(br.rates + 1e-9, RealVector(br.rates.n_elem, arma::fill::zeros));
        return;
    }
    sizeBranchFlows(results, nbr);
    const std::complex<double> sbase(circuit.Sbase, 0.0);
    for (arma::uword k = 0; k < nbr; ++k) {
        branchFlows(results, br, V, sbase, k);
    }
}

void computeBranchResults(NumericPowerFlowResults& results, const NumericalCircuit& circuit, const ComplexVector& Sspec,
                          const ComplexVector& V, const IndexVector& vd, const IndexVector& pv,
                          const ComplexSparseMatrix& Ybus, const RowMajorMatrix& Yf, const RowMajorMatrix& Yt,
                          const ComplexVector* known, const ZipInjections& zip) {
    heldBusPowers(results, Sspec, V, vd, pv, Ybus, known, zip);
    checkFits(Yf, V);
    checkFits(Yt, V);
    const auto& br = circuit.passive_branch_data;
    const arma::uword nbr = Yf.n_rows;
    if (br.F.n_elem != nbr || br.T.n_elem != nbr || Yt.n_rows != nbr || br.rates.n_elem != nbr) {
        throw std::invalid_argument("branch results: branch data of another length than the " + std::to_string(nbr) +
                                    " rows of the branch matrices");
    }
    sizeBranchFlows(results, nbr);
    const std::complex<double> sbase(circuit.Sbase, 0.0);
    const std::complex<double>* v = V.memptr();
    for (arma::uword k = 0; k < nbr; ++k) {
        results.If[k] = Yf.rowTimes(k, v);
        results.It[k] = Yt.rowTimes(k, v);
        branchFlows(results, br, V, sbase, k);
    }
}

void dSbus_dV(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const RealVector& Vm, ComplexVector& dVa,
              ComplexVector& dVm, ComplexVector& Ibus) {
    sparseTimesInto(Ybus, V, Ibus);
    dSbus_dVFromCurrents(Ybus, V, Vm, Ibus, dVa, dVm);
}

namespace {

void checkDerivativeSizes(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const RealVector& Vm,
                          const ComplexVector& Ibus) {
    const arma::uword n = Ybus.n_cols;
    if (V.n_elem != n || Vm.n_elem != n || Ibus.n_elem != Ybus.n_rows || Ybus.n_rows != n) {
        throw std::invalid_argument("dSbus_dV: sizes do not match the admittance matrix of " + std::to_string(n) +
                                    " buses");
    }
}

// dS/dVa and dS/dVm of every stored entry k of Ybus (row i, column j), handed to put(k, j, i == j, dVa, dVm) in
// storage order; jV(i) gives j V[i].
template <class JV, class Put>
void forEachBusPowerDerivative(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const RealVector& Vm,
                               const ComplexVector& Ibus, JV&& jV, Put&& put) {
    const arma::uword n = Ybus.n_cols;
    const std::complex<double>* y = Ybus.values;
    const arma::uword* ri = Ybus.row_indices;
    const arma::uword* cp = Ybus.col_ptrs;
    // E = V / |V|, the direction of the voltage, where the magnitude is positive.
    auto E = [&](arma::uword b) { return Vm[b] > 0.0 ? V[b] / Vm[b] : V[b]; };
    for (arma::uword j = 0; j < n; ++j) {
        const std::complex<double> vj = V[j];
        const std::complex<double> ej = E(j);
        for (arma::uword k = cp[j]; k < cp[j + 1]; ++k) {
            const arma::uword i = ri[k];
            std::complex<double> dvm = V[i] * std::conj(y[k] * ej);
            std::complex<double> dva = -y[k] * vj;
            if (i == j) {
                dva += Ibus[j];
                dvm += ej * std::conj(Ibus[j]);
            }
            put(k, j, i == j, jV(i) * std::conj(dva), dvm);
        }
    }
}

} // namespace

void dSbus_dVFromCurrents(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const RealVector& Vm,
                          const ComplexVector& Ibus, ComplexVector& dVa, ComplexVector& dVm) {
    Ybus.sync();
    checkDerivativeSizes(Ybus, V, Vm, Ibus);
    const arma::uword nnz = Ybus.n_nonzero;
    if (dVa.n_elem != nnz) {
        dVa.set_size(nnz);
        dVm.set_size(nnz);
    }
    const std::complex<double> jj(0.0, 1.0);
    forEachBusPowerDerivative(
        Ybus, V, Vm, Ibus, [&](arma::uword i) { return jj * V[i]; },
        [&](arma::uword k, arma::uword, bool, std::complex<double> va, std::complex<double> vm) {
            dVm[k] = vm;
            dVa[k] = va;
        });
}

void busPowerDerivativesInto(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const RealVector& Vm,
                             const ComplexVector& Ibus, const ComplexVector& I0, const ComplexVector& Y0,
                             const std::vector<char>& zip, const std::int32_t* dest, double* out, ComplexVector& jV) {
    Ybus.sync();
    checkDerivativeSizes(Ybus, V, Vm, Ibus);
    const arma::uword n = V.n_elem;
    if (zip.size() != n || I0.n_elem != n || Y0.n_elem != n) {
        throw std::invalid_argument("dSbus_dV: injections of another length than the " + std::to_string(n) + " buses");
    }
    // j V once per bus, not once per entry: the same product.
    sizeTo(jV, n);
    const std::complex<double> jj(0.0, 1.0);
    for (arma::uword i = 0; i < n; ++i) {
        jV[i] = jj * V[i];
    }
    const auto put = [&](std::int32_t at, double v) {
        if (at >= 0) {
            out[at] = v;
        }
    };
    forEachBusPowerDerivative(
        Ybus, V, Vm, Ibus, [&](arma::uword i) { return jV[i]; },
        [&](arma::uword k, arma::uword b, bool diagonal, std::complex<double> va, std::complex<double> vm) {
            if (diagonal && zip[b] != 0) {
                vm -= std::conj(I0[b]) + 2.0 * std::conj(Y0[b]) * Vm[b];
            }
            const std::int32_t* d = dest + 4 * k;
            put(d[0], va.real());
            put(d[1], va.imag());
            put(d[2], vm.real());
            put(d[3], vm.imag());
        });
}

std::pair<ComplexVector, ComplexVector> dSbus_dV(const ComplexSparseMatrix& Ybus, const ComplexVector& V,
                                                 const RealVector& Vm) {
    ComplexVector dVa;
    ComplexVector dVm;
    ComplexVector Ibus;
    dSbus_dV(Ybus, V, Vm, dVa, dVm, Ibus);
    return {std::move(dVa), std::move(dVm)};
}

bool QLimitState::anyHeld() const {
    for (const signed char s : side) {
        if (s != 0) {
            return true;
        }
    }
    return false;
}

arma::uword applyQLimits(SimulationIndices& indices, const ComplexVector& Scalc, ComplexVector& S0,
                         const RealVector& Qmin, const RealVector& Qmax, const RealVector& Qconst,
                         const RealVector& Qvar, const std::vector<long long>& regulated_by) {
    return applyQLimits(indices, Scalc, S0, Qmin, Qmax, Qconst, Qvar, nullptr, nullptr, regulated_by);
}

arma::uword applyQLimits(SimulationIndices& indices, const ComplexVector& Scalc, ComplexVector& S0,
                         const RealVector& Qmin, const RealVector& Qmax, const RealVector& Qconst,
                         const RealVector& Qvar, QLimitState* state, RealVector* Vm,
                         const std::vector<long long>& regulated_by) {
    constexpr unsigned char kMaxReturns = 4;
    // A plant holding a remote bus returns once: the other plants hold their buses to the letter, and where they
    // answer its move by more than it (a plant at its limit whose held bus ends on the wrong side of its set point
    // because a neighbour backs off) no state meets the rule; a second return would only swing.
    constexpr unsigned char kMaxRemoteReturns = 1;
    const auto unitsQ = [&](arma::uword b) { return Scalc(b).imag() - Qconst(b) - Qvar(b); };
    // The side of the limit the units of bus b pass (+1 Qmax, -1 Qmin, 0 within).
    const auto passed = [&](arma::uword b) -> signed char {
        const double Qgen = unitsQ(b);
        return Qgen > Qmax(b) ? 1 : (Qgen < Qmin(b) ? -1 : 0);
    };
    // PQ from now on, its units at the limit; the voltage-dependent parts stay in I0 and Y0.
    const auto holdAt = [&](arma::uword b, signed char side) {
        S0(b) = std::complex<double>(S0(b).real(), (side > 0 ? Qmax(b) : Qmin(b)) + Qconst(b));
    };
    // The bus whose voltage the units of bus b hold from afar, -1 for none.
    const auto heldBy = [&](arma::uword b) -> long long { return b < regulated_by.size() ? regulated_by[b] : -1; };
    // Above the set point at the upper limit the units would give less; below it at the lower, more. v: the
    // magnitude of the bus they hold.
    const auto wouldReturn = [&](arma::uword b, arma::uword v, unsigned char most) {
        const signed char side = state && Vm ? state->side[b] : 0;
        return side != 0 && state->returns[b] < most &&
               (side > 0 ? (*Vm)(v) > state->Vset(v) : (*Vm)(v) < state->Vset(v));
    };
    std::vector<arma::uword> pq;
    std::vector<arma::uword> pv;
    std::vector<arma::uword> back; // returned to voltage control in this call: their Q is not judged yet
    pq.reserve(indices.pq.n_elem + indices.pv.n_elem + 2 * indices.p.n_elem);
    pv.reserve(indices.pv.n_elem + indices.pq.n_elem);
    // Units holding a remote bus at a limit (PQ, as the bus they held): judged below with the other remote plants.
    std::vector<arma::uword> remote_held;
    arma::uword switched = 0;
    for (const arma::uword b : indices.pq) {
        if (heldBy(b) >= 0) {
            remote_held.push_back(b);
        } else if (wouldReturn(b, b, kMaxReturns)) {
            state->side[b] = 0;
            ++state->returns[b];
            (*Vm)(b) = state->Vset(b);
            back.push_back(b);
            ++switched;
        } else {
            pq.push_back(b);
        }
    }
    for (const arma::uword b : indices.pv) {
        const signed char side = passed(b);
        if (side != 0) {
            holdAt(b, side);
            if (state) {
                state->side[b] = side;
            }
            pq.push_back(b);
            ++switched;
        } else {
            pv.push_back(b);
        }
    }
    // Units holding a remote bus (P, paired with the PQV bus they hold) are judged once the buses switched above
    // are solved for: those switches move what the plants must give. Plants move their buses' voltages, and so what
    // the others must give: a plant set to its upper limit raises the others' need, one set to its lower limit
    // lowers it. So in one call either plants return (their held bus crossed its set point back) or plants switch
    // on one side only, the upper one first: no switch of a call can be undone by another of the same call.
    std::vector<arma::uword> returning;
    std::vector<arma::uword> up;
    std::vector<arma::uword> down;
    std::vector<arma::uword> keptP;
    for (const arma::uword a : remote_held) {
        if (wouldReturn(a, static_cast<arma::uword>(heldBy(a)), kMaxRemoteReturns)) {
            returning.push_back(a);
        }
    }
    for (const arma::uword a : indices.p) {
        if (heldBy(a) < 0) {
            keptP.push_back(a);
            continue;
        }
        const signed char side = passed(a);
        (side > 0 ? up : (side < 0 ? down : keptP)).push_back(a);
    }
    const bool judgeRemote = switched == 0;
    bool pending = false;
    std::vector<char> released; // per bus: a held bus let go (1) or taken back (2) in this call
    const auto mark = [&](long long b, char how) {
        if (released.empty()) {
            released.assign(Vm ? Vm->n_elem : S0.n_elem, 0);
        }
        released[static_cast<std::size_t>(b)] = how;
    };
    if (!judgeRemote || !returning.empty()) {
        // What waits is no solution yet.
        pending = !up.empty() || !down.empty() || (!judgeRemote && !returning.empty());
        keptP.insert(keptP.end(), up.begin(), up.end());
        keptP.insert(keptP.end(), down.begin(), down.end());
        if (!judgeRemote) {
            returning.clear();
        }
    } else {
        // With plants past both limits the side not set at the last switch goes first. Its plants were past
        // already, while those the last switch pushed past on its own side may be answers to it that the other
        // side's switch takes back: set first, they would come back to voltage control a check later, and spend
        // the one return they have.
        const bool down_first = !down.empty() && (up.empty() || (state && state->last_side > 0));
        std::vector<arma::uword>& now = down_first ? down : up;
        std::vector<arma::uword>& later = down_first ? up : down;
        const signed char side = down_first ? -1 : 1;
        pending = !later.empty();
        keptP.insert(keptP.end(), later.begin(), later.end());
        if (state && !now.empty()) {
            state->last_side = side;
        }
        for (const arma::uword a : now) {
            holdAt(a, side);
            if (state) {
                state->side[a] = side;
            }
            pq.push_back(a);
            pq.push_back(static_cast<arma::uword>(heldBy(a)));
            mark(heldBy(a), 1);
            switched += 2;
        }
    }
    for (const arma::uword a : returning) {
        const auto h = static_cast<arma::uword>(heldBy(a));
        state->side[a] = 0;
        ++state->returns[a];
        (*Vm)(h) = state->Vset(h);
        keptP.push_back(a);
        mark(static_cast<long long>(h), 2);
        switched += 2;
    }
    for (const arma::uword a : remote_held) {
        // Returned ones are P again; the others stay at their limit.
        if (std::find(returning.begin(), returning.end(), a) == returning.end()) {
            pq.push_back(a);
        }
    }
    if (state) {
        state->remote_pending = pending;
    }
    if (switched > 0) {
        pv.insert(pv.end(), back.begin(), back.end());
        if (!released.empty()) {
            // Held buses taken back leave pq for pqv; those let go leave pqv for pq (added above).
            std::vector<arma::uword> pqv;
            std::vector<arma::uword> stay;
            for (const arma::uword b : indices.pqv) {
                if (b >= released.size() || released[b] != 1) {
                    pqv.push_back(b);
                }
            }
            for (const arma::uword b : pq) {
                if (b < released.size() && released[b] == 2) {
                    pqv.push_back(b);
                } else {
                    stay.push_back(b);
                }
            }
            pq.swap(stay);
            std::sort(pqv.begin(), pqv.end());
            std::sort(pq.begin(), pq.end());
            std::sort(pv.begin(), pv.end());
            std::sort(keptP.begin(), keptP.end());
            indices.update_bus_types(IndexVector(pq), IndexVector(pv), IndexVector(pqv), IndexVector(keptP));
        } else {
            std::sort(pq.begin(), pq.end());
            std::sort(pv.begin(), pv.end());
            indices.update_bus_types(IndexVector(pq), IndexVector(pv));
        }
    }
    return switched;
}

RealVector controlledUnitsQ(const NumericalCircuit& nc) {
    RealVector Q(nc.bus_data.nbus, arma::fill::zeros);
    const auto add = [&](const GeneratorData& g) {
        if (g.nelm == 0) {
            return;
        }
        const ComplexVector S = g.getPowerInjections();
        for (arma::uword i = 0; i < g.nelm; ++i) {
            if (g.controllable(i) != 0 && g.bus_idx(i) >= 0) {
                Q(static_cast<arma::uword>(g.bus_idx(i))) += S(i).imag();
            }
        }
    };
    add(nc.generator_data);
    add(nc.battery_data);
    return Q / nc.Sbase;
}

RealVector inServiceInstalledPower(const NumericalCircuit& nc) {
    const arma::uword nbus = nc.bus_data.nbus;
    RealVector W(nbus, arma::fill::zeros);
    const auto add = [&](const GeneratorData& g) {
        for (arma::uword i = 0; i < g.nelm; ++i) {
            const arma::sword b = g.bus_idx(i);
            if (g.active(i) != 0 && b >= 0 && static_cast<arma::uword>(b) < nbus) {
                W(static_cast<arma::uword>(b)) += g.installed_p(i);
            }
        }
    };
    add(nc.generator_data);
    add(nc.battery_data);
    return W;
}

// Per bus: the bus its regulating devices hold when that is another bus of this circuit, -1 otherwise. The devices'
// control buses are in the numbering of the circuit this one was cut from; origins (the buses' original_idx, or
// the numbering a cut would have given a circuit solved in place) lead back to it.
std::vector<long long> remoteControlBuses(const NumericalCircuit& nc, const IndexVector& origins) {
    const BusData& bd = nc.bus_data;
    std::vector<long long> out(bd.nbus, -1);
    // Origin -> bus of this circuit. The origins of a cut are bus numbers of the circuit it was cut from: a flat
    // table over their range while that is not much wider than the bus count (a whole circuit, a large island),
    // else the origins sorted (a small island of a large grid). Kept by the thread: this runs at every solve.
    thread_local std::vector<long long> at;
    thread_local std::vector<std::pair<arma::uword, long long>> sorted;
    arma::uword span = 0;
    for (const arma::uword o : origins) {
        span = std::max(span, o);
    }
    const bool flat = origins.n_elem > 0 && span < 4 * origins.n_elem + 64;
    if (flat) {
        at.assign(span + 1, -1);
        for (arma::uword i = 0; i < origins.n_elem; ++i) {
            long long& slot = at[origins(i)];
            if (slot >= 0) {
                return out; // not a cut with distinct origins: leave the pairing to the network
            }
            slot = static_cast<long long>(i);
        }
    } else {
        sorted.clear();
        for (arma::uword i = 0; i < origins.n_elem; ++i) {
            sorted.emplace_back(origins(i), static_cast<long long>(i));
        }
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            if (sorted[i].first == sorted[i - 1].first) {
                return out;
            }
        }
    }
    const auto busOf = [&](arma::uword origin) -> long long {
        if (flat) {
            return origin < at.size() ? at[origin] : -1;
        }
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(origin, -1LL));
        return it != sorted.end() && it->first == origin ? it->second : -1;
    };
    const auto note = [&](arma::sword bus, arma::sword control) {
        if (bus < 0 || control < 0 || static_cast<arma::uword>(bus) >= out.size()) {
            return;
        }
        const long long found = busOf(static_cast<arma::uword>(control));
        if (found >= 0 && found != bus) {
            out[static_cast<std::size_t>(bus)] = found;
        }
    };
    for (const GeneratorData* g :
         {static_cast<const GeneratorData*>(&nc.generator_data), static_cast<const GeneratorData*>(&nc.battery_data)}) {
        for (arma::uword k = 0; k < g->nelm; ++k) {
            if (g->active(k) != 0 && g->controllable(k) != 0) {
                note(g->bus_idx(k), g->controllable_bus_idx(k));
            }
        }
    }
    const ShuntData& sd = nc.shunt_data;
    for (arma::uword k = 0; k < sd.nelm; ++k) {
        if (sd.active(k) != 0 && sd.controllable(k) != 0) {
            note(sd.bus_idx(k), sd.controllable_bus_idx(k));
        }
    }
    const HvdcData& hd = nc.hvdc_data;
    for (arma::uword k = 0; k < hd.nelm; ++k) {
        if (hd.active(k) != 0) {
            // An end that holds a power factor holds no bus.
            if (hd.pf_f(k) == 0.0) {
                note(hd.F(k), hd.control_bus_f(k));
            }
            if (hd.pf_t(k) == 0.0) {
                note(hd.T(k), hd.control_bus_t(k));
            }
        }
    }
    return out;
}

std::vector<long long> pairRemoteControls(const SimulationIndices& indices, const ComplexSparseMatrix& Ybus,
                                          const std::vector<long long>& known) {
    std::vector<long long> pair(Ybus.n_rows, -1);
    if (indices.p.n_elem == 0) {
        return pair;
    }
    Ybus.sync();
    std::vector<char> open(Ybus.n_rows, 0);
    for (const arma::uword b : indices.pqv) {
        open[b] = 1;
    }
    for (const arma::uword a : indices.p) {
        const long long b = a < known.size() ? known[a] : -1;
        if (b >= 0 && static_cast<arma::uword>(b) < open.size() && open[static_cast<std::size_t>(b)] != 0) {
            pair[a] = b;
            open[static_cast<std::size_t>(b)] = 0;
        }
    }
    for (const arma::uword a : indices.p) {
        if (pair[a] >= 0) {
            continue;
        }
        long long best = -1;
        double strongest = -1.0;
        // Column a holds the links of bus a (the matrix is structurally symmetric); an entry stored as zero (a
        // branch out of service whose place is kept) is no link.
        for (arma::uword k = Ybus.col_ptrs[a]; k < Ybus.col_ptrs[a + 1]; ++k) {
            const arma::uword b = Ybus.row_indices[k];
            if (b != a && open[b] != 0 && Ybus.values[k] != 0.0 && std::abs(Ybus.values[k]) > strongest) {
                strongest = std::abs(Ybus.values[k]);
                best = static_cast<long long>(b);
            }
        }
        if (best < 0) {
            for (const arma::uword b : indices.pqv) {
                if (open[b] != 0) {
                    best = static_cast<long long>(b);
                    break;
                }
            }
        }
        if (best >= 0) {
            pair[a] = best;
            open[static_cast<std::size_t>(best)] = 0;
        }
    }
    return pair;
}

bool distributeSlack(const ComplexVector& Scalc, ComplexVector& S0, const IndexVector& vd,
                     const RealVector& installed_power) {
    // The slack's power beyond its own set point: what the slack picked up is shared, the slack unit keeping its
    // dispatch and its share as the others do. (Its whole output would leave the slack unit at 0 MW whatever its size.)
    double P_slack = 0.0;
    for (const arma::uword b : vd) {
        P_slack += Scalc(b).real() - S0(b).real();
    }
    const double W = arma::accu(installed_power);
    if (!(W > 0.0)) {
        return false;
    }
    for (arma::uword i = 0; i < S0.n_elem; ++i) {
        S0(i) += std::complex<double>(installed_power(i) / W * P_slack, 0.0);
    }
    return true;
}

} // namespace ondrix
