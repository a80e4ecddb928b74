/*
 * Compares a formulation's own Jacobian with central differences of its residuals; both functions
 * work on the caller's formulation object, whose current point changes with each update.
 */
#include "support/jacobian_check.h"

#include "powerflow/pf_formulation_template.h"

namespace ondrix::test {

RealMatrix finiteDifferenceJacobian(PfFormulationTemplate& formulation, const RealVector& x, double h) {
    // Evaluated for the row count of J; its values do not enter the differences.
    const RealVector f0 = formulation.update(x, 0.0).f;
    RealMatrix J(f0.n_elem, x.n_elem, arma::fill::zeros);
    for (arma::uword j = 0; j < x.n_elem; ++j) {
        RealVector xp = x;
        RealVector xm = x;
        xp(j) += h;
        xm(j) -= h;
        const RealVector fp = formulation.update(xp, 0.0).f;
        const RealVector fm = formulation.update(xm, 0.0).f;
        J.col(j) = (fp - fm) / (2.0 * h);
    }
    // The last column left the formulation at x - h e_j. Without this update, jacobianDeviation
    // would read the Jacobian at that shifted point.
    formulation.update(x, 0.0);
    return J;
}

double jacobianDeviation(PfFormulationTemplate& formulation, const RealVector& x, double h) {
    const RealMatrix fd = finiteDifferenceJacobian(formulation, x, h);
    const RealMatrix J(formulation.get_jacobian());
    // A shape mismatch gives infinity, which fails a finite tolerance instead of making the
    // subtraction below throw.
    if (J.n_rows != fd.n_rows || J.n_cols != fd.n_cols) {
        return arma::datum::inf;
    }
    return arma::abs(J - fd).max();
}

} // namespace ondrix::test
