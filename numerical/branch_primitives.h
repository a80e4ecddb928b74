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

// The four primitives of branches with known ys and ysh2 and a new tap, written at position k of the outputs.
inline void tapPrimitives(std::complex<double> ys, std::complex<double> ysh2, double m, double tau, double vtapF,
                          double vtapT, std::complex<double>& yff, std::complex<double>& yft, std::complex<double>& ytf,
                          std::complex<double>& ytt) {
    const std::complex<double> tap(m * std::cos(tau), m * std::sin(tau));
    yff = (ys + ysh2) / (m * m * vtapF * vtapF);
    yft = -ys / (std::conj(tap) * (vtapF * vtapT));
    ytf = -ys / (tap * (vtapT * vtapF));
    ytt = (ys + ysh2) / (vtapT * vtapT);
}

} // namespace ondrix
