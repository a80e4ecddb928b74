#include "powerflow/power_flow_results.h"

#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

void checkRow(arma::uword t, arma::uword nt) {
    if (t >= nt) {
        throw std::out_of_range("Mat::operator(): index out of bounds");
    }
}

// The merges read a snapshot vector at every column of its matrix; a shorter vector is a caller's fault.
template <class V> void checkWidth(const V& v, arma::uword width, const char* what) {
    if (v.n_elem < width) {
        throw std::invalid_argument(std::string("PowerFlowResults merge: ") + what + " has " +
                                    std::to_string(v.n_elem) + " entries, expected " + std::to_string(width));
    }
}

// Row t of M from a column vector (no conjugation). Devices a grid does not have give zero-width blocks; writing
// a row of those would bind a reference to Armadillo's null memory, so they are skipped.
template <class M, class V> void setRow(M& m, arma::uword t, const V& v) {
    if (m.n_cols == 0 && v.n_elem == 0) {
        return;
    }
    m.row(t) = v.st();
}

void setRealPartRow(RealMatrix& m, arma::uword t, const ComplexVector& v) {
    if (v.n_elem != m.n_cols) {
        throw std::logic_error("PowerFlowResults: copy into submatrix: incompatible dimensions");
    }
    for (arma::uword i = 0; i < v.n_elem; ++i) {
        m(t, i) = v(i).real();
    }
}

template <bool Max> void mergeComplex(ComplexMatrix& M, const ComplexVector& v, arma::uword t) {
    for (arma::uword i = 0; i < M.n_cols; ++i) {
        const double stored = std::abs(M(t, i));
        const double incoming = std::abs(v(i));
        // The stored value stays only when strictly more extreme: the snapshot wins ties.
        const bool keep = Max ? stored > incoming : stored < incoming;
        if (!keep) {
            M(t, i) = v(i);
        }
    }
}

template <bool Max> void mergeReal(RealMatrix& M, const RealVector& v, arma::uword t) {
    for (arma::uword i = 0; i < M.n_cols; ++i) {
        M(t, i) = Max ? std::max(M(t, i), v(i)) : std::min(M(t, i), v(i));
    }
}

template <bool Max> void mergeRealPart(RealMatrix& M, const ComplexVector& v, arma::uword t) {
    for (arma::uword i = 0; i < M.n_cols; ++i) {
        M(t, i) = Max ? std::max(M(t, i), v(i).real()) : std::min(M(t, i), v(i).real());
    }
}

} // namespace

PowerFlowResults::PowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc,
                                   arma::uword ngen, arma::uword nbatt, arma::uword nsh, const TimeArray& time_array,
                                   const std::optional<ClusteringResults>& clustering_results)
    : ResultsTemplate("Power flow", time_array, StudyResultsType::PowerFlow, clustering_results) {
    const arma::uword nt = time_array.size();
    voltage.zeros(nt, nbus);
    S.zeros(nt, nbus);
    Sf.zeros(nt, nbr);
    St.zeros(nt, nbr);
    If.zeros(nt, nbr);
    It.zeros(nt, nbr);
    tap_module.zeros(nt, nbr);
    tap_angle.zeros(nt, nbr);
    loading.zeros(nt, nbr);
    losses.zeros(nt, nbr);
    losses_hvdc.zeros(nt, nhvdc);
    Pf_hvdc.zeros(nt, nhvdc);
    Pt_hvdc.zeros(nt, nhvdc);
    loading_hvdc.zeros(nt, nhvdc);
    Pf_vsc.zeros(nt, nvsc);
    St_vsc.zeros(nt, nvsc);
    If_vsc.zeros(nt, nvsc);
    It_vsc.zeros(nt, nvsc);
    losses_vsc.zeros(nt, nvsc);
    loading_vsc.zeros(nt, nvsc);
    gen_q.zeros(nt, ngen);
    battery_q.zeros(nt, nbatt);
    shunt_q.zeros(nt, nsh);
    error_values.zeros(nt);
    converged_values.zeros(nt);
}

void PowerFlowResults::setAt(const NumericPowerFlowResults& r, arma::uword t) {
    checkRow(t, error_values.n_elem);
    setRow(voltage, t, r.V);
    setRow(S, t, r.S);
    setRow(Sf, t, r.Sf);
    setRow(St, t, r.St);
    setRow(If, t, r.If);
    setRow(It, t, r.It);
    setRow(tap_module, t, r.tap_module);
    setRow(tap_angle, t, r.tap_angle);
    setRow(loading, t, r.loading);
    setRow(losses, t, r.losses);
    setRealPartRow(losses_hvdc, t, r.losses_hvdc);
    setRealPartRow(Pf_hvdc, t, r.Pf_hvdc);
    setRealPartRow(Pt_hvdc, t, r.Pt_hvdc);
    setRow(loading_hvdc, t, r.loading_hvdc);
    setRow(Pf_vsc, t, r.Pf_vsc);
    setRow(St_vsc, t, r.St_vsc);
    setRow(If_vsc, t, r.If_vsc);
    setRow(It_vsc, t, r.It_vsc);
    setRow(losses_vsc, t, r.losses_vsc);
    setRow(loading_vsc, t, r.loading_vsc);
    setRow(gen_q, t, r.gen_q);
    setRow(battery_q, t, r.battery_q);
    setRow(shunt_q, t, r.shunt_q);
    error_values(t) = r.error;
    converged_values(t) = r.converged ? 1 : 0;
}

template <bool Max> void PowerFlowResults::mergeAt(const NumericPowerFlowResults& r, arma::uword t) {
    checkRow(t, error_values.n_elem);
    checkWidth(r.V, S.n_cols, "V");
    checkWidth(r.S, S.n_cols, "S");
    for (const ComplexVector* v : {&r.Sf, &r.St, &r.If, &r.It, &r.loading, &r.losses}) {
        checkWidth(*v, Sf.n_cols, "a branch vector");
    }
    checkWidth(r.tap_module, Sf.n_cols, "tap_module");
    checkWidth(r.tap_angle, Sf.n_cols, "tap_angle");
    for (const ComplexVector* v : {&r.Pf_hvdc, &r.Pt_hvdc, &r.losses_hvdc}) {
        checkWidth(*v, Pf_hvdc.n_cols, "an HVDC vector");
    }
    checkWidth(r.loading_hvdc, Pf_hvdc.n_cols, "loading_hvdc");
    for (const RealVector* v : {&r.Pf_vsc, &r.If_vsc, &r.losses_vsc, &r.loading_vsc}) {
        checkWidth(*v, Pf_vsc.n_cols, "a VSC vector");
    }
    checkWidth(r.St_vsc, Pf_vsc.n_cols, "St_vsc");
    checkWidth(r.It_vsc, Pf_vsc.n_cols, "It_vsc");

    mergeComplex<Max>(voltage, r.V, t);
    mergeComplex<Max>(S, r.S, t);
    mergeComplex<Max>(Sf, r.Sf, t);
    mergeComplex<Max>(St, r.St, t);
    mergeComplex<Max>(If, r.If, t);
    mergeComplex<Max>(It, r.It, t);
    mergeComplex<Max>(loading, r.loading, t);
    mergeComplex<Max>(losses, r.losses, t);
    mergeComplex<Max>(St_vsc, r.St_vsc, t);
    mergeComplex<Max>(It_vsc, r.It_vsc, t);
    mergeReal<Max>(tap_module, r.tap_module, t);
    mergeReal<Max>(tap_angle, r.tap_angle, t);
    mergeReal<Max>(loading_hvdc, r.loading_hvdc, t);
    mergeReal<Max>(Pf_vsc, r.Pf_vsc, t);
    mergeReal<Max>(If_vsc, r.If_vsc, t);
    mergeReal<Max>(losses_vsc, r.losses_vsc, t);
    mergeReal<Max>(loading_vsc, r.loading_vsc, t);
    mergeRealPart<Max>(Pf_hvdc, r.Pf_hvdc, t);
    mergeRealPart<Max>(Pt_hvdc, r.Pt_hvdc, t);
    mergeRealPart<Max>(losses_hvdc, r.losses_hvdc, t);
    error_values(t) = Max ? std::max(error_values(t), r.error) : std::min(error_values(t), r.error);
    converged_values(t) = (converged_values(t) != 0 && r.converged) ? 1 : 0;
}

void PowerFlowResults::setMaxAt(const NumericPowerFlowResults& snapshot, arma::uword t) {
    mergeAt<true>(snapshot, t);
}

void PowerFlowResults::setMinAt(const NumericPowerFlowResults& snapshot, arma::uword t) {
    mergeAt<false>(snapshot, t);
}

template <bool Max> void PowerFlowResults::mergeFlowsAt(const RealVector& Pf, const RealVector& load, arma::uword t) {
    checkRow(t, error_values.n_elem);
    checkWidth(Pf, Sf.n_cols, "Pf");
    checkWidth(load, Sf.n_cols, "loading");
    // Modulus against signed value, as the linear studies expect: a negative flow never raises Sf's maximum.
    const auto replace = [](double stored_modulus, double incoming) {
        return Max ? !(stored_modulus > incoming) : !(stored_modulus < incoming);
    };
    for (arma::uword i = 0; i < Sf.n_cols; ++i) {
        if (replace(std::abs(Sf(t, i)), Pf(i))) {
            Sf(t, i) = std::complex<double>(Pf(i), 0.0);
        }
        if (replace(std::abs(St(t, i)), -Pf(i))) {
            St(t, i) = std::complex<double>(-Pf(i), 0.0);
        }
        if (replace(std::abs(loading(t, i)), load(i))) {
            loading(t, i) = std::complex<double>(load(i), 0.0);
        }
    }
}

void PowerFlowResults::setMaxFlowsAt(const RealVector& Pf, const RealVector& load, arma::uword t) {
    mergeFlowsAt<true>(Pf, load, t);
}

void PowerFlowResults::setMinFlowsAt(const RealVector& Pf, const RealVector& load, arma::uword t) {
    mergeFlowsAt<false>(Pf, load, t);
}

} // namespace ondrix
