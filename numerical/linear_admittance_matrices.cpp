#include "numerical/linear_admittance_matrices.h"

#include "numerical/bounds_checks.h"
#include "numerical/network_assembly.h"
#include "numerical/sparse_submatrix.h"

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
    const RealVector b = 1.0 / (X % tap_module + 1e-20);
    const RealVector minusB = -b;
    SparseMatrix Bf = assembleBranchRows(ends, b, minusB, false);
    SparseMatrix Bbus = assembleBusMatrix(ends, b, minusB, minusB, b, nullptr, false);
    return LinearAdmittanceMatrices(std::move(Bbus), std::move(Bf));
}

} // namespace ondrix
