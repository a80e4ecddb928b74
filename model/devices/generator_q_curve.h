#pragma once

#include "core/types.h"

#include <array>
#include <tuple>
#include <utility>
#include <vector>

namespace ondrix {

// Reactive capability of a generator: rows (P, Qmin, Qmax) in MW and MVAr, in increasing P. Between rows the
// limits are interpolated linearly; outside the curve's P range they are those of the end rows.
class GeneratorQCurve {
public:
    using Row = std::array<double, 3>;
    using Rows = std::vector<Row>;

    GeneratorQCurve() = default;

    Rows get_data() const { return data_; }
    void set_data(const Rows& rows) { data_ = rows; }
    std::size_t size() const { return data_.size(); }

    // The three columns P, Qmin and Qmax in row order.
    std::tuple<RealVector, RealVector, RealVector> get_data_by_type() const;

    // n rows from P = 0 up to P = Snom, bounded by the circle of radius Snom and by Qmin and Qmax.
    // n below 1, or more than one row with Qmin above Snom or Qmax below -Snom, throws std::invalid_argument and
    // leaves the curve unchanged.
    void make_default_q_curve(double Snom, double Qmin, double Qmax, int n);

    // (Qmin, Qmax) at active power P; a curve without rows throws std::runtime_error.
    std::pair<double, double> get_q_limits(double P) const;
    double get_qmin(double P) const { return get_q_limits(P).first; }
    double get_qmax(double P) const { return get_q_limits(P).second; }

    // Same number of rows, every value within 1e-6.
    bool operator==(const GeneratorQCurve& other) const;
    bool operator!=(const GeneratorQCurve& other) const { return !(*this == other); }

private:
    Rows data_;
};

} // namespace ondrix
