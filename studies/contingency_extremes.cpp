/*
 * Keeps a running maximum and minimum over the power flows of contingency groups, without storing
 * the groups. Each add checks the sizes, squares the complex values into a scratch buffer, counts
 * overloaded branches, then copies a first snapshot whole or hands a later one to mergeFrom. merge
 * feeds another object's extremes through the same mergeFrom, so both paths share its comparison
 * rules. The kept squares run parallel to the complex fields, in the order complexFields gives,
 * and must change together with the values they describe.
 */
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
    // V and S have one entry per bus, the next six fields one per branch and the last two one per
    // converter. The constructor sizes the squares for exactly this list, so a field added here
    // needs room there.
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

// |z|^2 as a product: std::norm takes the modulus first (a square root), which costs more than the whole merge.
inline double square(const std::complex<double>& z) {
    return z.real() * z.real() + z.imag() * z.imag();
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

// like is held by reference and read again by each add, so it must outlive this object.
ContingencyExtremes::ContingencyExtremes(const PowerFlowResults& like)
    : like_(like), max_(0, 0, 0, 0), min_(0, 0, 0, 0), overloads_(like.Sf.n_cols, arma::fill::zeros) {
    const arma::uword nbus = like.voltage.n_cols;
    const arma::uword nbr = like.Sf.n_cols;
    const arma::uword nvsc = like.Pf_vsc.n_cols;
    // With 3 buses, 4 branches and 1 converter this is 6 + 24 + 2 = 32 squares.
    max_square_.resize(2 * nbus + 6 * nbr + 2 * nvsc);
    min_square_.resize(max_square_.size());
    incoming_square_.resize(max_square_.size());
}

void ContingencyExtremes::clear() {
    // max_ and min_ keep their old values, which the next group overwrites because started_ is
    // false. The counts do need zeroing, since add increments them even for a first group.
    started_ = false;
    overloads_.zeros();
}

// Merges the incoming maxima hi and minima lo (for one group both are its snapshot) into the stored ones;
// squares(at, of_max) gives the squared magnitude of the incoming value at position at of the kept squares.
template <class Take>
void ContingencyExtremes::mergeFrom(const NumericPowerFlowResults& hi, const NumericPowerFlowResults& lo,
                                    Take&& squares) {
    // Runs on across the fields: with 3 buses, V takes squares 0 to 2 and S 3 to 5.
    std::size_t at = 0;
    const auto storedMax = complexFields(max_);
    const auto storedMin = complexFields(min_);
    const auto inMax = complexFields(hi);
    const auto inMin = complexFields(lo);
    for (std::size_t f = 0; f < inMax.size(); ++f) {
        const std::complex<double>* x = inMax[f]->memptr();
        const std::complex<double>* y = inMin[f]->memptr();
        std::complex<double>* h = storedMax[f]->memptr();
        std::complex<double>* l = storedMin[f]->memptr();
        for (arma::uword i = 0; i < inMax[f]->n_elem; ++i, ++at) {
            const double mx = squares(at, true);
            const double my = squares(at, false);
            // Negated so that equal squares replace the stored value. A NaN on either side also
            // makes the comparison false, so a NaN gets in and the next value drives it out.
            if (!(max_square_[at] > mx)) {
                h[i] = x[i];
                max_square_[at] = mx;
            }
            if (!(min_square_[at] < my)) {
                l[i] = y[i];
                min_square_[at] = my;
            }
        }
    }
    // Real values, and the HVDC quantities by their real parts: the larger and the smaller.
    const auto byValue = [](auto hiStored, auto loStored, auto hiIn, auto loIn, auto value) {
        for (std::size_t f = 0; f < hiIn.size(); ++f) {
            auto& h = *hiStored[f];
            auto& l = *loStored[f];
            for (arma::uword i = 0; i < h.n_elem; ++i) {
                // A NaN fares differently here: std::max and std::min return their first argument
                // when the comparison fails, so an incoming NaN is dropped and a stored one stays.
                // For the HVDC fields a real number is written into a complex entry, which clears
                // its imaginary part.
                h[i] = std::max(value(h[i]), value((*hiIn[f])[i]));
                l[i] = std::min(value(l[i]), value((*loIn[f])[i]));
            }
        }
    };
    byValue(realFields(max_), realFields(min_), realFields(hi), realFields(lo), [](double x) { return x; });
    byValue(realPartFields(max_), realPartFields(min_), realPartFields(hi), realPartFields(lo),
            [](const std::complex<double>& z) { return z.real(); });
    max_.error = std::max(max_.error, hi.error);
    min_.error = std::min(min_.error, lo.error);
    max_.converged = max_.converged && hi.converged;
    min_.converged = min_.converged && lo.converged;
}

void ContingencyExtremes::add(const NumericPowerFlowResults& r) {
    checkSnapshotSizes(r, like_);
    std::size_t at = 0;
    for (const ComplexVector* x : complexFields(r)) {
        for (arma::uword i = 0; i < x->n_elem; ++i, ++at) {
            incoming_square_[at] = square((*x)[i]);
        }
    }
    for (arma::uword i = 0; i < r.loading.n_elem; ++i) {
        // A loading of 0.6 + 0.9i gives 0.36 + 0.81 = 1.17 and counts; exactly 1 does not.
        overloads_[i] += square(r.loading[i]) > 1.0 ? 1 : 0;
    }
    if (!started_) {
        // The whole copy also brings in the devices' reactive powers, which mergeFrom does not
        // touch.
        max_ = r;
        min_ = r;
        max_square_ = incoming_square_;
        min_square_ = incoming_square_;
        started_ = true;
        return;
    }
    mergeFrom(r, r, [this](std::size_t k, bool) { return incoming_square_[k]; });
}

void ContingencyExtremes::merge(const ContingencyExtremes& later) {
    if (!later.started_) {
        return;
    }
    if (!started_) {
        max_ = later.max_;
        min_ = later.min_;
        max_square_ = later.max_square_;
        min_square_ = later.min_square_;
        overloads_ = later.overloads_;
        started_ = true;
        return;
    }
    // The maximum and minimum at one position may stem from different groups, so of_max picks the
    // matching squares; in add both are the same snapshot and the flag is ignored.
    mergeFrom(later.max_, later.min_,
              [&later](std::size_t at, bool of_max) { return of_max ? later.max_square_[at] : later.min_square_[at]; });
    overloads_ += later.overloads_;
}

} // namespace ondrix
