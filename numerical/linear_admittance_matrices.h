#pragma once

#include "core/types.h"

#include <utility>

namespace ondrix {

// The DC model: Bbus (nbus x nbus) and the branch flow matrix Bf (nbr x nbus), so that P = Bbus theta and the
// branch flows are Bf theta.
class LinearAdmittanceMatrices {
public:
    SparseMatrix Bbus;
    SparseMatrix Bf;

    LinearAdmittanceMatrices() = default;
    LinearAdmittanceMatrices(SparseMatrix Bbus_, SparseMatrix Bf_) : Bbus(std::move(Bbus_)), Bf(std::move(Bf_)) {}

    // Bbus(pqpv, pqpv): the matrix of the angles solved for. An index past Bbus throws the library's index error.
    SparseMatrix get_Bred(const IndexVector& pqpv) const;
    // Bbus(pqpv, vd): the coupling of the solved angles to the slack angles.
    SparseMatrix get_Bslack(const IndexVector& pqpv, const IndexVector& vd) const;
};

// With b = 1 / (X m + 1e-20): Bf = diag(b) Cf - diag(b) Ct and Bbus = Cf' Bf + Ct' (diag(b) Ct - diag(b) Cf).
// X and tap_module of different lengths throw the library's dimension error before any work.
LinearAdmittanceMatrices computeLinearAdmittances(const RealVector& X, const RealVector& tap_module,
                                                  const IntSparseMatrix& Cf, const IntSparseMatrix& Ct);

// The branches in service with a connected end (an entry in their row of Cf or Ct, the full connectivity of a
// branch block) whose X m is 0, in branch order: the DC model has no 1/x for them, and the guarded 1e20 swamps every
// other entry at their ends, so nothing solved on such matrices balances. A closed switch, whose buses compile
// merges, has empty rows and adds nothing to the matrices: it is none. The vectors are read up to the shortest.
IndexVector zeroReactanceBranches(const RealVector& X, const RealVector& tap_module, const IntVector& active,
                                  const IntSparseMatrix& Cf, const IntSparseMatrix& Ct);

} // namespace ondrix
