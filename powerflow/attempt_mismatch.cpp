#include "powerflow/attempt_mismatch.h"

#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/pf_kernels.h"

#include <cmath>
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
    ComplexVector computed;
    if (!Ibus || Ibus->n_elem != n) {
        sparseTimesInto(Ybus, V, computed);
        Ibus = &computed;
    }
    const ComplexVector& I = *Ibus;
    // Each bus's magnitude and mismatch once: most buses are in both lists, and their magnitude held or not.
    RealVector vm(n);
    ComplexVector dS(n);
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

bool allFinite(const NumericPowerFlowResults& r) {
    return std::isfinite(r.error) && r.V.is_finite() && r.S.is_finite() && r.Sf.is_finite() && r.St.is_finite() &&
           r.If.is_finite() && r.It.is_finite() && r.loading.is_finite() && r.losses.is_finite() &&
           r.tap_module.is_finite() && r.tap_angle.is_finite() && r.Pf_vsc.is_finite() && r.St_vsc.is_finite() &&
           r.If_vsc.is_finite() && r.It_vsc.is_finite() && r.losses_vsc.is_finite() && r.loading_vsc.is_finite() &&
           r.Pf_hvdc.is_finite() && r.Pt_hvdc.is_finite() && r.losses_hvdc.is_finite() && r.loading_hvdc.is_finite() &&
           r.gen_q.is_finite() && r.battery_q.is_finite() && r.shunt_q.is_finite();
}

} // namespace ondrix
