#pragma once

#include "core/types.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

namespace ondrix {

// out[idx[i]] = i for every position i (later positions win); entries absent from idx stay 0.
// An entry of idx not below n throws Armadillo's bounds error.
IndexVector inverseIndexMap(std::uint64_t n, const IndexVector& idx);

// Vm (cos Va + j sin Va), and its conjugate; lengths that differ throw Armadillo's size error.
ComplexVector polarToComplex(const RealVector& Vm, const RealVector& Va);
ComplexVector polarToComplexConj(const RealVector& Vm, const RealVector& Va);

// z / (r, 0) with the bits of the library's complex division: for a finite quotient that division reduces to the
// two real divisions below (its products with the zero ratio keep its signed zeros, where z / r would not); anything
// else takes the division itself. Inline: it runs per entry in the hot loops of the results.
inline std::complex<double> divideByReal(std::complex<double> z, double r) {
    const double ratio = 0.0 / r;
    const double x = (z.real() + z.imag() * ratio) / r;
    const double y = (z.imag() - z.real() * ratio) / r;
    return std::isfinite(x) && std::isfinite(y) ? std::complex<double>(x, y) : z / std::complex<double>(r, 0.0);
}

// Two dense vectors or matrices of the same length holding the same bits (== would take -0 for 0 and fail on
// NaN): what decides whether a kept object still matches its inputs.
template <class V> bool sameBits(const V& a, const V& b) {
    return a.n_elem == b.n_elem && (a.n_elem == 0 || std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(a[0])) == 0);
}

// 0, 1, ..., n - 1.
IndexVector indexRange(std::uint64_t n);
// Whether idx is 0, 1, ..., idx.n_elem - 1: a selection that takes everything, in order.
bool isIndexRange(const IndexVector& idx);

// Real part, imaginary part or magnitude of z at each entry of idx, in idx's order; bounds-checked.
RealVector realAtIndices(const ComplexVector& z, const IndexVector& idx);
RealVector imagAtIndices(const ComplexVector& z, const IndexVector& idx);
RealVector absAtIndices(const ComplexVector& z, const IndexVector& idx);

// n x n with value on the diagonal; a value of 0 stores nothing.
SparseMatrix sparseDiagonal(std::uint64_t n, double value);

// Sparse extracts of a dense matrix keeping the entries with |x| > threshold (NaN never kept). The selective forms
// take the listed rows or columns in the order given; a listed number beyond A's rows or columns throws Armadillo's
// bounds error "Mat::operator(): index out of bounds".
SparseMatrix sparsify(const RealMatrix& A, double threshold);
SparseMatrix sparsifyRows(const RealMatrix& A, const IndexVector& rows, double threshold);
SparseMatrix sparsifyColumns(const RealMatrix& A, const IndexVector& cols, double threshold);
// Note the argument order: columns before rows. Entry (r, c) of the result is A(rows[r], cols[c]).
SparseMatrix sparsifyRowsColumns(const RealMatrix& A, const IndexVector& cols, const IndexVector& rows,
                                 double threshold);

// The entry of the increasing table v nearest to x (ties within 1e-10 go up), x clamped to the table's ends.
// An empty table gives x; a table found not increasing before x is bracketed gives x unchanged, with increasing
// set to false for the caller to report (it is true otherwise).
double findClosestValue(const RealVector& v, double x, bool& increasing);

} // namespace ondrix
