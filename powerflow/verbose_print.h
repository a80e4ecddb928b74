#pragma once

#include "core/types.h"

#include <string>

namespace ondrix {

// The dense prints of verbose output (standard output): the title, a line break, then the matrix in the linear-algebra
// library's print format. A matrix of more than kWholeRows rows or columns prints a line with its size and then only
// its first kHeadRows rows (and, when it is that wide, its first kHeadRows columns): a large grid's prints stay short,
// and no dense copy of more than that corner is made.
constexpr arma::uword kWholeRows = 50;
constexpr arma::uword kHeadRows = 10;

void printDense(const std::string& title, const SparseMatrix& M);
void printDense(const std::string& title, const ComplexSparseMatrix& M);
void printDense(const std::string& title, const RealVector& v);

// The rows and columns a print shows of a matrix of this size; `whole` tells whether that is all of it.
struct PrintedPart {
    arma::uword rows;
    arma::uword cols;
    bool whole;
};
PrintedPart printedPart(arma::uword n_rows, arma::uword n_cols);
// "(118 x 118, the first 10 rows and columns shown)" for a part that is not whole.
std::string partNote(arma::uword n_rows, arma::uword n_cols, const PrintedPart& part);

} // namespace ondrix
