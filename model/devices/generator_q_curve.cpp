#include "model/devices/generator_q_curve.h"

#include "core/number_text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

// Value of column `column` at P; the first row whose P is not less than the given P bounds the interval.
double interpolate(const GeneratorQCurve::Rows& rows, std::size_t column, double P) {
    const auto k = std::lower_bound(rows.begin(), rows.end(), P,
                                    [](const GeneratorQCurve::Row& row, double p) { return row[0] < p; });
    if (k == rows.end()) {
        return rows.back()[column];
    }
    if (k == rows.begin()) {
        return rows.front()[column];
    }
    const auto& hi = *k;
    const auto& lo = *(k - 1);
    return (P - lo[0]) * (hi[column] - lo[column]) / (hi[0] - lo[0]) + lo[column];
}

} // namespace

std::tuple<RealVector, RealVector, RealVector> GeneratorQCurve::get_data_by_type() const {
    const auto n = static_cast<arma::uword>(data_.size());
    RealVector p(n), qmin(n), qmax(n);
    for (arma::uword i = 0; i < n; ++i) {
        p[i] = data_[i][0];
        qmin[i] = data_[i][1];
        qmax[i] = data_[i][2];
    }
    return {std::move(p), std::move(qmin), std::move(qmax)};
}

void GeneratorQCurve::make_default_q_curve(double Snom, double Qmin, double Qmax, int n) {
    if (n < 1) {
        throw std::invalid_argument("Number of points must be at least 1.");
    }
    const double qmax = std::min(Qmax, Snom);
    const double qmin = std::max(Qmin, -Snom);
    const double f2 = Snom * Snom - qmax * qmax;
    const double h2 = Snom * Snom - qmin * qmin;
    // A limit beyond the circle (Qmin above Snom, Qmax below -Snom) has no point where the circle starts to cut it;
    // the rows after the first would be NaN. One row needs no such point.
    if (n > 1 && !(f2 >= 0.0 && h2 >= 0.0)) {
        throw std::invalid_argument("Reactive power limits outside the nominal power: Qmin " + shortNumber(Qmin) +
                                    ", Qmax " + shortNumber(Qmax) + ", Snom " + shortNumber(Snom));
    }
    data_.assign(static_cast<std::size_t>(n), Row{0.0, 0.0, 0.0});
    const double f = n > 1 ? std::sqrt(f2) : 0.0;
    const double h = n > 1 ? std::sqrt(h2) : 0.0;
    const double p0 = std::min(h, f);
    const double span = Snom - p0;
    for (int i = 1; i < n; ++i) {
        const double P = p0 + i * span / (n - 1);
        const double t = std::sqrt(Snom * Snom - P * P);
        const double lo = std::max(qmin, -t);
        const double hi = std::max(lo, std::min(qmax, t));
        data_[static_cast<std::size_t>(i)] = Row{P, lo, hi};
    }
    data_[0] = Row{0.0, qmin, qmax};
}

std::pair<double, double> GeneratorQCurve::get_q_limits(double P) const {
    if (data_.empty()) {
        throw std::runtime_error("The reactive power curve has no points");
    }
    if (data_.size() < 2) {
        return {data_[0][1], data_[0][2]};
    }
    return {interpolate(data_, 1, P), interpolate(data_, 2, P)};
}

bool GeneratorQCurve::operator==(const GeneratorQCurve& other) const {
    if (data_.size() != other.data_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < data_.size(); ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            if (!(std::abs(data_[i][j] - other.data_[i][j]) <= 1e-6)) { // a NaN never matches
                return false;
            }
        }
    }
    return true;
}

} // namespace ondrix
