#include "powerflow/attempt_mismatch.h"

#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/pf_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace ondrix {

namespace {

// m = max(m, |x|), a NaN winning for good.
void keepLarger(double x, double& m) {
    const double a = std::abs(x);
    if (!(a <= m) && !std::isnan(m)) {
        m = a;
    }
}

void checkBus(arma::uword b, arma::uword n) {
    if (b >= n) {
        throw std::out_of_range("Mat::operator(): index out of bounds");
    }
}

} // namespace

double injectionMismatch(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const ComplexVector& S0,
                         const ComplexVector& I0, const ComplexVector& Y0, const IndexVector& idx_P,
                         const IndexVector& idx_Q, const IndexVector& held, const ComplexVector& Vset,
                         const ComplexVector* Ibus) {
    const arma::uword n = V.n_elem;
    if (Ybus.n_rows != n || Ybus.n_cols != n || S0.n_elem != n || I0.n_elem != n || Y0.n_elem != n) {
        throw std::logic_error("injectionMismatch: vectors and network of different sizes");
    }
    // Kept by the thread: every attempt of every solve is judged here.
    thread_local ComplexVector computed;
    thread_local RealVector vm;
    thread_local ComplexVector dS;
    if (!Ibus || Ibus->n_elem != n) {
        sparseTimesInto(Ybus, V, computed);
        Ibus = &computed;
    }
    const ComplexVector& I = *Ibus;
    // Each bus's magnitude and mismatch once: most buses are in both lists, and their magnitude held or not.
    if (vm.n_elem != n) {
        vm.set_size(n);
        dS.set_size(n);
    }
    for (arma::uword b = 0; b < n; ++b) {
        vm[b] = std::abs(V[b]);
        const std::complex<double> Sbus = S0[b] + std::conj(I0[b] + Y0[b] * vm[b]) * vm[b];
        dS[b] = V[b] * std::conj(I[b]) - Sbus;
    }
    double m = 0.0;
    for (const arma::uword b : idx_P) {
        checkBus(b, n);
        keepLarger(dS[b].real(), m);
    }
    for (const arma::uword b : idx_Q) {
        checkBus(b, n);
        keepLarger(dS[b].imag(), m);
    }
    for (const arma::uword b : held) {
        checkBus(b, n);
        checkBus(b, Vset.n_elem);
        keepLarger(vm[b] - std::abs(Vset[b]), m);
    }
    return V.is_finite() ? m : std::nan("");
}

double reactiveLimitExcess(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const ComplexVector& I0,
                           const ComplexVector& Y0, const RealVector& Qconst, const RealVector& Qmin,
                           const RealVector& Qmax, const IndexVector& buses, arma::uword* worst,
                           const ComplexVector* Ibus) {
    const arma::uword n = V.n_elem;
    if (Ybus.n_rows != n || Ybus.n_cols != n || I0.n_elem != n || Y0.n_elem != n || Qconst.n_elem != n ||
        Qmin.n_elem != n || Qmax.n_elem != n) {
        throw std::logic_error("reactiveLimitExcess: vectors and network of different sizes");
    }
    if (buses.n_elem == 0) {
        return 0.0;
    }
    ComplexVector own;
    if (!Ibus || Ibus->n_elem != n) {
        sparseTimesInto(Ybus, V, own);
        Ibus = &own;
    }
    const ComplexVector& I = *Ibus;
    double m = 0.0;
    for (const arma::uword b : buses) {
        checkBus(b, n);
        const double vm = std::abs(V[b]);
        const double Qvar = std::imag(std::conj(I0[b] + Y0[b] * vm) * vm);
        const double Q = std::imag(V[b] * std::conj(I[b])) - Qconst[b] - Qvar;
        const double before = m;
        keepLarger(std::max(0.0, std::max(Q - Qmax[b], Qmin[b] - Q)), m);
        if (worst && m != before && !std::isnan(before)) {
            *worst = b;
        }
    }
    return V.is_finite() ? m : std::nan("");
}

namespace {

// Whether every double of a real or complex vector is finite: the exponent bits in its high word are not all set.
// One pass over 32-bit words without an early exit (an answer is almost always finite), which the compiler
// vectorises with the base instruction set.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr std::size_t kHighWord = 0;
#else
constexpr std::size_t kHighWord = sizeof(std::uint32_t);
#endif

template <class V> bool finiteValues(const V& v) {
    static_assert(sizeof(double) == 2 * sizeof(std::uint32_t));
    constexpr std::uint32_t kExponent = 0x7ff00000U;
    const std::size_t n = v.n_elem * (sizeof(typename V::elem_type) / sizeof(double));
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.memptr());
    std::uint32_t nonfinite = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t high;
        std::memcpy(&high, bytes + i * sizeof(double) + kHighWord, sizeof high);
        nonfinite |= static_cast<std::uint32_t>((high & kExponent) == kExponent);
    }
    return nonfinite == 0;
}

} // namespace

bool allFinite(const NumericPowerFlowResults& r) {
    // The loadings are left out: a flow over a rate that is no number is no fault of the answer.
    return std::isfinite(r.error) && finiteValues(r.V) && finiteValues(r.S) && finiteValues(r.Sf) &&
           finiteValues(r.St) && finiteValues(r.If) && finiteValues(r.It) && finiteValues(r.losses) &&
           finiteValues(r.tap_module) && finiteValues(r.tap_angle) && finiteValues(r.Pf_vsc) &&
           finiteValues(r.St_vsc) && finiteValues(r.If_vsc) && finiteValues(r.It_vsc) && finiteValues(r.losses_vsc) &&
           finiteValues(r.Pf_hvdc) && finiteValues(r.Pt_hvdc) && finiteValues(r.losses_hvdc) && finiteValues(r.gen_q) &&
           finiteValues(r.battery_q) && finiteValues(r.shunt_q);
}

} // namespace ondrix
