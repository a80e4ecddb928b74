#pragma once

#include "core/types.h"

#include <utility>

namespace ondrix {

// The two real matrices of the fast decoupled method, nbus x nbus each: B1 from the series reactances alone, B2
// with the charging and the tap modules.
class FastDecoupledAdmittanceMatrices {
public:
    SparseMatrix B1;
    SparseMatrix B2;

    FastDecoupledAdmittanceMatrices() = default;
    FastDecoupledAdmittanceMatrices(SparseMatrix B1_, SparseMatrix B2_) : B1(std::move(B1_)), B2(std::move(B2_)) {}
};

// With b1 = 1 / (X + 1e-20):
//   B1: ff = tt = b1, ft = tf = -b1 (no resistance, taps or charging);
//   B2: ff = (b1 + B) / (m^2 vtap_f^2), ft = tf = -b1 / (m vtap_f vtap_t), tt = (b1 + B) / vtap_t^2.
FastDecoupledAdmittanceMatrices computeFastDecoupledAdmittances(const RealVector& X, const RealVector& B,
                                                                const RealVector& tap_module, const RealVector& vtap_f,
                                                                const RealVector& vtap_t, const IntSparseMatrix& Cf,
                                                                const IntSparseMatrix& Ct);

} // namespace ondrix
