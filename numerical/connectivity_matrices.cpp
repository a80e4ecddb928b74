/*
 * Builds the branch-to-bus incidence of the branches in service by checking the shapes first and
 * then filtering each matrix straight on its compressed column arrays.
 */
#include "numerical/connectivity_matrices.h"

#include "numerical/bounds_checks.h"
#include "numerical/network_assembly.h"

namespace ondrix {

namespace {

// diag(flags) * C in one pass over the stored entries: rows with a zero flag vanish.
IntSparseMatrix scaleRows(const IntSparseMatrix& C, const IntVector& flags) {
    // Writes still in Armadillo's element cache reach the column arrays only here, and the loop
    // below reads those arrays directly.
    C.sync();
    arma::uvec colptr(C.n_cols + 1, arma::fill::none);
    arma::uvec rowind(C.n_nonzero, arma::fill::none);
    IntVector values(C.n_nonzero, arma::fill::none);
    arma::uword n = 0;
    colptr[0] = 0;
    for (arma::uword j = 0; j < C.n_cols; ++j) {
        for (arma::uword p = C.col_ptrs[j]; p < C.col_ptrs[j + 1]; ++p) {
            const std::int32_t v = flags[C.row_indices[p]] * C.values[p];
            // Products of zero are not stored. With flags {1, 0} and a column holding 1 in rows 0
            // and 1, only row 0 stays and the next column pointer is 1.
            if (v != 0) {
                rowind[n] = C.row_indices[p];
                values[n] = v;
                ++n;
            }
        }
        colptr[j + 1] = n;
    }
    rowind.resize(n);
    values.resize(n);
    return makeSparse(C.n_rows, C.n_cols, rowind, colptr, values, false);
}

} // namespace

ConnectivityMatrices::ConnectivityMatrices(IntSparseMatrix Cf_, IntSparseMatrix Ct_, IntVector branch_active) {
    const arma::uword nbr = branch_active.n_elem;
    // These checks must precede scaleRows, which indexes the flags by row number without comparing
    // sizes.
    if (Cf_.n_rows != nbr) {
        throwIncompatibleDimensions("matrix multiplication", nbr, nbr, Cf_.n_rows, Cf_.n_cols);
    }
    if (Ct_.n_rows != nbr) {
        throwIncompatibleDimensions("matrix multiplication", nbr, nbr, Ct_.n_rows, Ct_.n_cols);
    }
    if (Cf_.n_cols != Ct_.n_cols) {
        throwIncompatibleDimensions("addition", Cf_.n_rows, Cf_.n_cols, Ct_.n_rows, Ct_.n_cols);
    }
    Cf = scaleRows(Cf_, branch_active);
    Ct = scaleRows(Ct_, branch_active);
}

} // namespace ondrix
