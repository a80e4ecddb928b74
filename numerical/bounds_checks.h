#pragma once

#include <armadillo>

#include <stdexcept>
#include <string>

namespace ondrix {

// Failures of the matrix builders carry the linear-algebra library's own texts, so that a bad length or index reads
// the same whether our check or one of the library's caught it.

[[noreturn]] inline void throwIndexOutOfBounds() {
    throw std::out_of_range("Mat::operator(): index out of bounds");
}

[[noreturn]] inline void throwSparseOutOfBounds() {
    throw std::out_of_range("SpMat::operator(): out of bounds");
}

[[noreturn]] inline void throwIncompatibleDimensions(const char* operation, arma::uword rowsA, arma::uword colsA,
                                                     arma::uword rowsB, arma::uword colsB) {
    throw std::logic_error(std::string(operation) + ": incompatible matrix dimensions: " + std::to_string(rowsA) + "x" +
                           std::to_string(colsA) + " and " + std::to_string(rowsB) + "x" + std::to_string(colsB));
}

// Two per-element vectors that are combined element by element must have the same length.
inline void requireSameLength(const char* operation, arma::uword a, arma::uword b) {
    if (a != b) {
        throwIncompatibleDimensions(operation, a, 1, b, 1);
    }
}

// A signed bus position must lie in 0..n-1.
inline void requireIndex(arma::sword i, arma::uword n) {
    if (i < 0 || static_cast<arma::uword>(i) >= n) {
        throwIndexOutOfBounds();
    }
}

} // namespace ondrix
