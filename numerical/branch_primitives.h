#pragma once

#include "core/types.h"

#include <cmath>
#include <complex>

namespace ondrix {

// Per-branch pi-model admittances, all per unit:
//   ys = 1 / (R + j (X + 1e-20)),  ysh2 = (G + j B) / 2,  tap = m e^(j tau)
//   yff = (ys + ysh2) / (m^2 vtap_f^2)          yft = -ys / (conj(tap) vtap_f vtap_t)
//   ytf = -ys / (tap vtap_t vtap_f)             ytt = (ys + ysh2) / vtap_t^2
// The guard on X keeps a branch with R = X = 0 finite (|ys| = 1e20); the tap sits on the from side.
struct BranchPrimitives {
    ComplexVector ys;
    ComplexVector ysh2;
    ComplexVector yff;
    ComplexVector yft;
    ComplexVector ytf;
    ComplexVector ytt;
};

// All eight vectors must have one entry per branch, else the library's dimension error is thrown.
BranchPrimitives computeBranchPrimitives(const RealVector& R, const RealVector& X, const RealVector& G,
                                         const RealVector& B, const RealVector& tap_module, const RealVector& tap_angle,
                                         const RealVector& vtap_f, const RealVector& vtap_t);

// The four primitives of a branch with known ys and ysh2 and a given tap. 1 / conj(tap) = tap / m^2 and
// 1 / tap = conj(tap) / m^2 turn every division into a product with a real factor: no complex division.
inline void tapPrimitives(std::complex<double> ys, std::complex<double> ysh2, double m, double tau, double vtapF,
                          double vtapT, std::complex<double>& yff, std::complex<double>& yft, std::complex<double>& ytf,
                          std::complex<double>& ytt) {
    const std::complex<double> unitTap(std::cos(tau), std::sin(tau));
    const double crossScale = 1.0 / (m * vtapF * vtapT);
    yff = (ys + ysh2) * (1.0 / (m * m * vtapF * vtapF));
    yft = -ys * unitTap * crossScale;
    ytf = -ys * std::conj(unitTap) * crossScale;
    ytt = (ys + ysh2) * (1.0 / (vtapT * vtapT));
}

// 1 / (r + jx) without a complex division.
inline std::complex<double> inverse(double r, double x) {
    const double d = r * r + x * x;
    return {r / d, -x / d};
}

} // namespace ondrix
