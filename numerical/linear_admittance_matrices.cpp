/*
 * Builds the DC model by turning the connectivity into branch ends and handing those with the
 * susceptances to the assemblers, which place the entries without forming sparse products. The
 * reduced and slack blocks are later cut from the stored Bbus. A separate scan reports branches
 * whose X m is exactly 0.
 */
#include "numerical/linear_admittance_matrices.h"

#include "numerical/bounds_checks.h"
#include "numerical/network_assembly.h"
#include "numerical/sparse_submatrix.h"

#include <algorithm>
#include <vector>

namespace ondrix {

SparseMatrix LinearAdmittanceMatrices::get_Bred(const IndexVector& pqpv) const {
    return sparseSubmatrix(Bbus, pqpv, pqpv);
}

SparseMatrix LinearAdmittanceMatrices::get_Bslack(const IndexVector& pqpv, const IndexVector& vd) const {
    return sparseSubmatrix(Bbus, pqpv, vd);
}

LinearAdmittanceMatrices computeLinearAdmittances(const RealVector& X, const RealVector& tap_module,
                                                  const IntSparseMatrix& Cf, const IntSparseMatrix& Ct) {
    requireSameLength("element-wise multiplication", X.n_elem, tap_module.n_elem);
    const BranchEnds ends = endsFromConnectivity(Cf, Ct, X.n_elem, Cf.n_cols);
    // The small term keeps the division finite: X = 0.1 with tap 1 gives 10, while X = 0 gives
    // 1e20 instead of infinity.
    const RealVector b = 1.0 / (X % tap_module + 1e-20);
    const RealVector minusB = -b;
    SparseMatrix Bf = assembleBranchRows(ends, b, minusB, false);
    SparseMatrix Bbus = assembleBusMatrix(ends, b, minusB, minusB, b, nullptr, false);
    return LinearAdmittanceMatrices(std::move(Bbus), std::move(Bf));
}

IndexVector zeroReactanceBranches(const RealVector& X, const RealVector& tap_module, const IntVector& active,
                                  const IntSparseMatrix& Cf, const IntSparseMatrix& Ct) {
    const arma::uword n = std::min({X.n_elem, tap_module.n_elem, active.n_elem});
    std::vector<char> connected(n, 0);
    for (const IntSparseMatrix* C : {&Cf, &Ct}) {
        // The raw arrays are read below, so element writes still held in the matrix's cache must
        // reach them first.
        C->sync();
        for (arma::uword p = 0; p < C->n_nonzero; ++p) {
            const arma::uword k = C->row_indices[p];
            // Rows past the shortest vector are skipped, as are stored zeros, which connect
            // nothing.
            if (k < n && C->values[p] != 0) {
                connected[k] = 1;
            }
        }
    }
    std::vector<arma::uword> found;
    for (arma::uword k = 0; k < n; ++k) {
        if (active(k) != 0 && connected[k] != 0 && X(k) * tap_module(k) == 0.0) {
            found.push_back(k);
        }
    }
    return IndexVector(found);
}

} // namespace ondrix
