/*
 * Builds the two fast decoupled matrices from per-branch vectors: the connectivity gives each
 * branch's end buses, and the four terms of each branch are assembled into bus matrices.
 */
#include "numerical/fast_decoupled_admittance_matrices.h"

#include "numerical/bounds_checks.h"
#include "numerical/network_assembly.h"

namespace ondrix {

FastDecoupledAdmittanceMatrices computeFastDecoupledAdmittances(const RealVector& X, const RealVector& B,
                                                                const RealVector& tap_module, const RealVector& vtap_f,
                                                                const RealVector& vtap_t, const IntSparseMatrix& Cf,
                                                                const IntSparseMatrix& Ct) {
    const arma::uword nbr = X.n_elem;
    for (const RealVector* v : {&B, &tap_module, &vtap_f, &vtap_t}) {
        requireSameLength("element-wise multiplication", nbr, v->n_elem);
    }
    const BranchEnds ends = endsFromConnectivity(Cf, Ct, nbr, Cf.n_cols);

    // The small offset keeps a branch of zero reactance finite, at 1e20 instead of infinity.
    const RealVector b1 = 1.0 / (X + 1e-20);
    const RealVector minusB1 = -b1;
    SparseMatrix B1 = assembleBusMatrix(ends, b1, minusB1, minusB1, b1, nullptr, false);

    const RealVector ff = (b1 + B) / (tap_module % tap_module % vtap_f % vtap_f);
    // Serves as both off-diagonal terms, so B2 stays symmetric with taps. With b1 = 10, m = 1.25
    // and unit virtual taps it is -8.
    const RealVector ft = -b1 / (tap_module % vtap_f % vtap_t);
    const RealVector tt = (b1 + B) / (vtap_t % vtap_t);
    SparseMatrix B2 = assembleBusMatrix(ends, ff, ft, ft, tt, nullptr, false);
    return FastDecoupledAdmittanceMatrices(std::move(B1), std::move(B2));
}

} // namespace ondrix
