#include "core/vector_helpers.h"

#include <cmath>
#include <stdexcept>

namespace ondrix {

namespace {

[[noreturn]] void throwBoundsError() {
    throw std::out_of_range("Mat::operator(): index out of bounds");
}

// Checked once up front so that the extraction loops read unchecked and an empty other dimension cannot hide a
// bad index.
void checkSelection(const IndexVector& sel, arma::uword limit) {
    for (const arma::uword s : sel) {
        if (s >= limit) {
            throwBoundsError();
        }
    }
}

// Compressed-column arrays of a thresholded extract, filled in one pass and handed to Armadillo's constructor.
// rowSel/colSel are null for "all rows"/"all columns". A negative threshold passes every entry, zeros included;
// keep_zeros stores those zeros. Armadillo's compressed-column constructor drops zeros, so that case goes through
// its batch constructor from locations, which can be told not to (the locations are already column-major sorted).
SparseMatrix extract(const RealMatrix& A, const IndexVector* rowSel, const IndexVector* colSel, double threshold,
                     bool keep_zeros) {
    const arma::uword nr = rowSel ? rowSel->n_elem : A.n_rows;
    const arma::uword nc = colSel ? colSel->n_elem : A.n_cols;
    // Sized at the result's dense size: a repeated selection can make it larger than A.
    RealVector values(nr * nc);
    IndexVector rowind(nr * nc);
    IndexVector colptr(nc + 1);
    arma::uword nnz = 0;
    colptr[0] = 0;
    for (arma::uword c = 0; c < nc; ++c) {
        // Without rows there is nothing to read, nor memory behind the columns of an A without rows.
        if (nr > 0) {
            const double* column = A.colptr(colSel ? (*colSel)[c] : c);
            for (arma::uword r = 0; r < nr; ++r) {
                const double x = column[rowSel ? (*rowSel)[r] : r];
                if (std::abs(x) > threshold) {
                    values[nnz] = x;
                    rowind[nnz] = r;
                    ++nnz;
                }
            }
        }
        colptr[c + 1] = nnz;
    }
    values.resize(nnz);
    rowind.resize(nnz);
    if (!(keep_zeros && threshold < 0.0)) {
        return SparseMatrix(rowind, colptr, values, nr, nc);
    }
    arma::umat locations(2, nnz);
    for (arma::uword c = 0; c < nc; ++c) {
        for (arma::uword k = colptr[c]; k < colptr[c + 1]; ++k) {
            locations(0, k) = rowind[k];
            locations(1, k) = c;
        }
    }
    return SparseMatrix(locations, values, nr, nc, false, false);
}

} // namespace

IndexVector inverseIndexMap(std::uint64_t n, const IndexVector& idx) {
    IndexVector out(n, arma::fill::zeros);
    for (arma::uword i = 0; i < idx.n_elem; ++i) {
        out(idx[i]) = i;
    }
    return out;
}

ComplexVector polarToComplex(const RealVector& Vm, const RealVector& Va) {
    const RealVector re = Vm % arma::cos(Va);
    const RealVector im = Vm % arma::sin(Va);
    return ComplexVector(re, im);
}

ComplexVector polarToComplexConj(const RealVector& Vm, const RealVector& Va) {
    const RealVector re = Vm % arma::cos(-Va);
    const RealVector im = Vm % arma::sin(-Va);
    return ComplexVector(re, im);
}

IndexVector indexRange(std::uint64_t n) {
    IndexVector out(n);
    for (arma::uword i = 0; i < n; ++i) {
        out[i] = i;
    }
    return out;
}

bool isIndexRange(const IndexVector& idx) {
    for (arma::uword i = 0; i < idx.n_elem; ++i) {
        if (idx[i] != i) {
            return false;
        }
    }
    return true;
}

RealVector realAtIndices(const ComplexVector& z, const IndexVector& idx) {
    RealVector out(idx.n_elem);
    for (arma::uword i = 0; i < idx.n_elem; ++i) {
        out[i] = z(idx[i]).real();
    }
    return out;
}

RealVector imagAtIndices(const ComplexVector& z, const IndexVector& idx) {
    RealVector out(idx.n_elem);
    for (arma::uword i = 0; i < idx.n_elem; ++i) {
        out[i] = z(idx[i]).imag();
    }
    return out;
}

RealVector absAtIndices(const ComplexVector& z, const IndexVector& idx) {
    RealVector out(idx.n_elem);
    for (arma::uword i = 0; i < idx.n_elem; ++i) {
        const std::complex<double> v = z(idx[i]);
        out[i] = std::hypot(v.real(), v.imag());
    }
    return out;
}

SparseMatrix sparseDiagonal(std::uint64_t n, double value) {
    const IndexVector rowind = indexRange(n);
    const IndexVector colptr = indexRange(n + 1);
    const RealVector values(n, arma::fill::value(value));
    return SparseMatrix(rowind, colptr, values, n, n);
}

SparseMatrix sparsify(const RealMatrix& A, double threshold) {
    return extract(A, nullptr, nullptr, threshold, true);
}

SparseMatrix sparsifyRows(const RealMatrix& A, const IndexVector& rows, double threshold) {
    checkSelection(rows, A.n_rows);
    return extract(A, &rows, nullptr, threshold, false);
}

SparseMatrix sparsifyColumns(const RealMatrix& A, const IndexVector& cols, double threshold) {
    checkSelection(cols, A.n_cols);
    return extract(A, nullptr, &cols, threshold, false);
}

SparseMatrix sparsifyRowsColumns(const RealMatrix& A, const IndexVector& cols, const IndexVector& rows,
                                 double threshold) {
    checkSelection(cols, A.n_cols);
    checkSelection(rows, A.n_rows);
    return extract(A, &rows, &cols, threshold, true);
}

double findClosestValue(const RealVector& v, double x, bool& increasing) {
    increasing = true;
    if (v.n_elem == 0) {
        return x;
    }
    if (x <= v[0]) {
        return v[0];
    }
    if (x >= v[v.n_elem - 1]) {
        return v[v.n_elem - 1];
    }
    for (arma::uword i = 1; i < v.n_elem; ++i) {
        const double b = v[i - 1];
        const double a = v[i];
        if (b >= a) {
            increasing = false;
            return x;
        }
        if (b < x && x <= a) {
            const bool tie = std::abs((x - b) - (a - x)) < 1e-10;
            return (tie || x - b >= a - x) ? a : b;
        }
    }
    return x;
}

} // namespace ondrix
