/*
 * Adds per-device values into per-bus totals, for real and complex numbers through one template,
 * and zeroes the values of devices that are switched off. Unequal array lengths throw before any
 * element is read.
 */
#include "numerical/bus_sums.h"

#include "numerical/bounds_checks.h"

namespace ondrix {

namespace {
template <class T> arma::Col<T> accumulate(std::uint64_t nbus, const Int64Vector& bus_idx, const arma::Col<T>& values) {
    if (bus_idx.n_elem != values.n_elem) {
        throwIndexOutOfBounds();
    }
    arma::Col<T> out(nbus, arma::fill::zeros);
    const arma::sword* bus = bus_idx.memptr();
    const T* v = values.memptr();
    T* o = out.memptr();
    // Devices sharing a bus add up and a negative index is skipped before the range check: buses
    // {1, -1, 1} with values {2, 5, 3} and nbus 2 give {0, 5}.
    for (arma::uword i = 0; i < bus_idx.n_elem; ++i) {
        if (bus[i] >= 0) {
            requireIndex(bus[i], nbus);
            o[bus[i]] += v[i];
        }
    }
    return out;
}
} // namespace

RealVector accumulateAtBuses(std::uint64_t nbus, const Int64Vector& bus_idx, const RealVector& values) {
    return accumulate(nbus, bus_idx, values);
}

ComplexVector accumulateAtBuses(std::uint64_t nbus, const Int64Vector& bus_idx, const ComplexVector& values) {
    return accumulate(nbus, bus_idx, values);
}

ComplexVector zeroInactive(const ComplexVector& values, const IntVector& active) {
    if (active.n_elem != values.n_elem) {
        throwIndexOutOfBounds();
    }
    ComplexVector out(values);
    for (arma::uword i = 0; i < out.n_elem; ++i) {
        if (active[i] == 0) {
            out[i] = 0.0;
        }
    }
    return out;
}

} // namespace ondrix
