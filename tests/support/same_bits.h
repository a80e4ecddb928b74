#pragma once

// Bit-for-bit comparison, for results that must not depend on what a thread or object computed before: == would
// take -0 for 0 and fail on NaN.

#include "powerflow/step_matrix.h"

#include <complex>
#include <cstring>

namespace ondrix::test {

// Two Armadillo vectors or matrices of the same shape holding the same bits.
template <class M> bool sameBits(const M& a, const M& b) {
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols &&
           (a.n_elem == 0 || std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(typename M::elem_type)) == 0);
}

// Two study result matrices of the same shape holding the same bits.
template <class T> bool sameBits(const StepMatrix<T>& a, const StepMatrix<T>& b) {
    return sameBits(a.byStep(), b.byStep());
}

inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameBits(std::complex<double> a, std::complex<double> b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace ondrix::test
