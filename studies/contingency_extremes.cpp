#include "studies/contingency_extremes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

template <class V> void checkLength(const V& v, arma::uword n, const char* what) {
    if (v.n_elem != n) {
        throw std::invalid_argument(std::string("ContingencyAnalysisResults: ") + what + " has " +
                                    std::to_string(v.n_elem) + " entries, expected " + std::to_string(n));
    }
}

// The complex fields that the merges compare by modulus, in the order their moduli are kept.
template <class R> auto complexFields(R& r) {
    return std::array<decltype(&r.V), 10>{&r.V,  &r.S,       &r.Sf,     &r.St,     &r.If,
                                          &r.It, &r.loading, &r.losses, &r.St_vsc, &r.It_vsc};
}

template <class R> auto realFields(R& r) {
    return std::array<decltype(&r.tap_module), 7>{&r.tap_module, &r.tap_angle,  &r.loading_hvdc, &r.Pf_vsc,
                                                  &r.If_vsc,     &r.losses_vsc, &r.loading_vsc};
}

template <class R> auto realPartFields(R& r) {
    return std::array<decltype(&r.Pf_hvdc), 3>{&r.Pf_hvdc, &r.Pt_hvdc, &r.losses_hvdc};
}

} // namespace

void checkSnapshotSizes(const NumericPowerFlowResults& r, const PowerFlowResults& like) {
    const arma::uword nbus = like.voltage.n_cols;
    const arma::uword nbr = like.Sf.n_cols;
    const arma::uword nhvdc = like.Pf_hvdc.n_cols;
    const arma::uword nvsc = like.Pf_vsc.n_cols;
    checkLength(r.V, nbus, "V");
    checkLength(r.S, nbus, "S");
    for (const ComplexVector* v : {&r.Sf, &r.St, &r.If, &r.It, &r.loading, &r.losses}) {
        checkLength(*v, nbr, "a branch vector");
    }
    checkLength(r.tap_module, nbr, "tap_module");
    checkLength(r.tap_angle, nbr, "tap_angle");
    for (const ComplexVector* v : {&r.Pf_hvdc, &r.Pt_hvdc, &r.losses_hvdc}) {
        checkLength(*v, nhvdc, "an HVDC vector");
    }
    checkLength(r.loading_hvdc, nhvdc, "loading_hvdc");
    for (const RealVector* v : {&r.Pf_vsc, &r.If_vsc, &r.losses_vsc, &r.loading_vsc}) {
        checkLength(*v, nvsc, "a VSC vector");
    }
    checkLength(r.St_vsc, nvsc, "St_vsc");
    checkLength(r.It_vsc, nvsc, "It_vsc");
    checkLength(r.gen_q, like.gen_q.n_cols, "gen_q");
    checkLength(r.battery_q, like.battery_q.n_cols, "battery_q");
    checkLength(r.shunt_q, like.shunt_q.n_cols, "shunt_q");
}

ContingencyExtremes::ContingencyExtremes(const PowerFlowResults& like)
    : like_(like), max_(0, 0, 0, 0), min_(0, 0, 0, 0), overloads_(like.Sf.n_cols, arma::fill::zeros) {
    const arma::uword nbus = like.voltage.n_cols;
    const arma::uword nbr = like.Sf.n_cols;
    const arma::uword nvsc = like.Pf_vsc.n_cols;
    max_modulus_.resize(2 * nbus + 6 * nbr + 2 * nvsc);
    min_modulus_.resize(max_modulus_.size());
}

void ContingencyExtremes::clear() {
    started_ = false;
    overloads_.zeros();
}

void ContingencyExtremes::add(const NumericPowerFlowResults& r) {
    checkSnapshotSizes(r, like_);
    const arma::uword nbr = r.Sf.n_elem;
    if (!started_) {
        max_ = r;
        min_ = r;
        std::size_t at = 0;
        for (const ComplexVector* x : complexFields(r)) {
            for (arma::uword i = 0; i < x->n_elem; ++i, ++at) {
                max_modulus_[at] = min_modulus_[at] = std::abs((*x)[i]);
            }
        }
        for (arma::uword i = 0; i < nbr; ++i) {
            overloads_[i] = std::abs(r.loading[i]) > 1.0 ? 1 : 0;
        }
        started_ = true;
        return;
    }
    std::size_t at = 0;
    const auto hi = complexFields(max_);
    const auto lo = complexFields(min_);
    const auto in = complexFields(r);
    for (std::size_t f = 0; f < in.size(); ++f) {
        const ComplexVector& x = *in[f];
        std::complex<double>* h = hi[f]->memptr();
        std::complex<double>* l = lo[f]->memptr();
        const bool loading = in[f] == &r.loading;
        for (arma::uword i = 0; i < x.n_elem; ++i, ++at) {
            const double m = std::abs(x[i]);
            if (!(max_modulus_[at] > m)) {
                h[i] = x[i];
                max_modulus_[at] = m;
            }
            if (!(min_modulus_[at] < m)) {
                l[i] = x[i];
                min_modulus_[at] = m;
            }
            if (loading && m > 1.0) {
                ++overloads_[i];
            }
        }
    }
    const auto hiReal = realFields(max_);
    const auto loReal = realFields(min_);
    const auto inReal = realFields(r);
    for (std::size_t f = 0; f < inReal.size(); ++f) {
        const RealVector& x = *inReal[f];
        RealVector& h = *hiReal[f];
        RealVector& l = *loReal[f];
        for (arma::uword i = 0; i < x.n_elem; ++i) {
            h[i] = std::max(h[i], x[i]);
            l[i] = std::min(l[i], x[i]);
        }
    }
    const auto hiPart = realPartFields(max_);
    const auto loPart = realPartFields(min_);
    const auto inPart = realPartFields(r);
    for (std::size_t f = 0; f < inPart.size(); ++f) {
        const ComplexVector& x = *inPart[f];
        ComplexVector& h = *hiPart[f];
        ComplexVector& l = *loPart[f];
        for (arma::uword i = 0; i < x.n_elem; ++i) {
            h[i] = std::max(h[i].real(), x[i].real());
            l[i] = std::min(l[i].real(), x[i].real());
        }
    }
    max_.error = std::max(max_.error, r.error);
    min_.error = std::min(min_.error, r.error);
    max_.converged = max_.converged && r.converged;
    min_.converged = min_.converged && r.converged;
}

} // namespace ondrix
