#pragma once

#include "core/types.h"

namespace ondrix {
class PfFormulationTemplate;
}

namespace ondrix::test {

// Central finite difference of a formulation's residuals at x, column by column: (f(x + h e_j) - f(x - h e_j)) / 2h.
// Residuals are taken from update(., 0), which keeps the controls off; the formulation is left updated at x.
RealMatrix finiteDifferenceJacobian(PfFormulationTemplate& formulation, const RealVector& x, double h = 1e-6);

// Largest |J - FD| over all entries, J taken from the formulation at x (after update(x, 0)).
double jacobianDeviation(PfFormulationTemplate& formulation, const RealVector& x, double h = 1e-6);

} // namespace ondrix::test
