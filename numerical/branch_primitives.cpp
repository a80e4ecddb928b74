/*
 * Turns eight per-branch parameter vectors into pi-model admittances, one branch at a time: the
 * series admittance and the half shunt come first, because tapPrimitives combines both into the
 * four tap-dependent terms.
 */
#include "numerical/branch_primitives.h"

#include "numerical/bounds_checks.h"

namespace ondrix {

BranchPrimitives computeBranchPrimitives(const RealVector& R, const RealVector& X, const RealVector& G,
                                         const RealVector& B, const RealVector& tap_module, const RealVector& tap_angle,
                                         const RealVector& vtap_f, const RealVector& vtap_t) {
    const arma::uword nbr = R.n_elem;
    // The loop below reads with operator[], which Armadillo does not bounds-test, so equal lengths
    // must be settled here.
    for (const RealVector* v : {&X, &G, &B, &tap_module, &tap_angle, &vtap_f, &vtap_t}) {
        requireSameLength("element-wise multiplication", nbr, v->n_elem);
    }
    BranchPrimitives y;
    y.ys.set_size(nbr);
    y.ysh2.set_size(nbr);
    y.yff.set_size(nbr);
    y.yft.set_size(nbr);
    y.ytf.set_size(nbr);
    y.ytt.set_size(nbr);
    for (arma::uword k = 0; k < nbr; ++k) {
        y.ys[k] = inverse(R[k], X[k] + 1e-20);
        y.ysh2[k] = std::complex<double>(G[k], B[k]) / 2.0;
        tapPrimitives(y.ys[k], y.ysh2[k], tap_module[k], tap_angle[k], vtap_f[k], vtap_t[k], y.yff[k], y.yft[k],
                      y.ytf[k], y.ytt[k]);
    }
    return y;
}

} // namespace ondrix
