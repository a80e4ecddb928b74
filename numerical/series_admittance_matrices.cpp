/*
 * Splits the bus admittances into a series matrix and a per-bus shunt vector. Branch primitives
 * computed with zero charging are assembled into the matrix, and Yshunt_bus is not passed to that
 * assembly. The loop then adds each branch's charging halves to a copy of Yshunt_bus, so no shunt
 * is counted twice.
 */
#include "numerical/series_admittance_matrices.h"

#include "numerical/branch_primitives.h"
#include "numerical/network_assembly.h"

namespace ondrix {

SeriesAdmittanceMatrices computeSeriesAdmittances(const RealVector& R, const RealVector& X, const RealVector& G,
                                                  const RealVector& B, const RealVector& tap_module,
                                                  const RealVector& tap_angle, const RealVector& vtap_f,
                                                  const RealVector& vtap_t, const IntSparseMatrix& Cf,
                                                  const IntSparseMatrix& Ct, const ComplexVector& Yshunt_bus) {
    // Shunt-free primitives: the same formulas with ysh2 = 0.
    const RealVector zero(R.n_elem, arma::fill::zeros);
    BranchPrimitives s = computeBranchPrimitives(R, X, zero, zero, tap_module, tap_angle, vtap_f, vtap_t);
    const ComplexVector ysh2 = ComplexVector(G, B) / 2.0;
    const BranchEnds ends = endsFromConnectivity(Cf, Ct, R.n_elem, Yshunt_bus.n_elem);

    ComplexSparseMatrix Yseries = assembleBusMatrix(ends, s.yff, s.yft, s.ytf, s.ytt, nullptr, false);
    ComplexVector Yshunt = Yshunt_bus;
    for (arma::uword k = 0; k < ends.size(); ++k) {
        const double m = tap_module[k];
        if (ends.wf[k] != 0.0) {
            // Only the from end is divided by the tap module squared. With ysh2 = 0.1j, m = 2,
            // unit weights and unit vtaps, the from bus gains 0.025j and the to bus 0.1j.
            Yshunt[ends.f[k]] += ysh2[k] * (ends.wf[k] * ends.wf[k]) / (m * m * vtap_f[k] * vtap_f[k]);
        }
        if (ends.wt[k] != 0.0) {
            Yshunt[ends.t[k]] += ysh2[k] * (ends.wt[k] * ends.wt[k]) / (vtap_t[k] * vtap_t[k]);
        }
    }
    return SeriesAdmittanceMatrices(std::move(Yseries), std::move(Yshunt));
}

} // namespace ondrix
