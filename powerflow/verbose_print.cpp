/*
 * Prints matrices and vectors to standard output under a title, cutting large ones down to their
 * first rows and columns. printedPart decides how much to show and partNote words the line that
 * says so; both sparse overloads go through printSparse, while the vector one follows the same
 * steps itself.
 */
#include "powerflow/verbose_print.h"

#include <algorithm>
#include <iostream>

namespace ondrix {

PrintedPart printedPart(arma::uword n_rows, arma::uword n_cols) {
    const bool whole = n_rows <= kWholeRows && n_cols <= kWholeRows;
    if (whole) {
        return {n_rows, n_cols, true};
    }
    // One long dimension is enough to cut the rows, but columns are cut only when they exceed the
    // limit themselves: 200 x 30 shows 10 x 30, and 40 x 200 shows 10 x 10.
    return {std::min(n_rows, kHeadRows), n_cols <= kWholeRows ? n_cols : kHeadRows, false};
}

std::string partNote(arma::uword n_rows, arma::uword n_cols, const PrintedPart& part) {
    std::string note = "(" + std::to_string(n_rows) + " x " + std::to_string(n_cols) + ", the first " +
                       std::to_string(part.rows) + (part.rows == 1 ? " row" : " rows");
    if (part.cols < n_cols) {
        note += " and " + std::to_string(part.cols) + (part.cols == 1 ? " column" : " columns");
    }
    return note + " shown)";
}

namespace {

template <class Sparse> void printSparse(const std::string& title, const Sparse& M) {
    std::cout << title << "\n";
    const PrintedPart part = printedPart(M.n_rows, M.n_cols);
    if (part.whole) {
        arma::Mat<typename Sparse::elem_type>(M).print();
        return;
    }
    std::cout << partNote(M.n_rows, M.n_cols, part) << "\n";
    // submat takes inclusive last indices, and the unsigned part.rows - 1 would wrap around at
    // zero, as for a 0 x 200 matrix.
    if (part.rows > 0 && part.cols > 0) {
        arma::Mat<typename Sparse::elem_type>(M.submat(0, 0, part.rows - 1, part.cols - 1)).print();
    }
}

} // namespace

void printDense(const std::string& title, const SparseMatrix& M) {
    printSparse(title, M);
}

void printDense(const std::string& title, const ComplexSparseMatrix& M) {
    printSparse(title, M);
}

void printDense(const std::string& title, const RealVector& v) {
    std::cout << title << "\n";
    const PrintedPart part = printedPart(v.n_elem, 1);
    if (part.whole) {
        v.print();
        return;
    }
    std::cout << partNote(v.n_elem, 1, part) << "\n";
    if (part.rows > 0) {
        RealVector(v.head(part.rows)).print();
    }
}

} // namespace ondrix
