#pragma once

#include "core/types.h"

#include <limits>

namespace ondrix {

// The AC network model of a circuit or island: Ybus (nbus x nbus), the branch from-side and to-side matrices Yf, Yt
// (nbr x nbus), the per-branch primitives, and the slot of every branch entry in the stored values, so that a tap
// change rewrites values in place without touching the patterns.
class AdmittanceMatrices {
public:
    // Slot of a branch entry that is not stored (a branch without entries, such as one out of service).
    static constexpr arma::uword kNoEntry = std::numeric_limits<arma::uword>::max();

    ComplexSparseMatrix Ybus;
    ComplexSparseMatrix Yf;
    ComplexSparseMatrix Yt;
    ComplexVector Yshunt_bus;
    ComplexVector ys;
    ComplexVector ysh2;
    ComplexVector yff;
    ComplexVector yft;
    ComplexVector ytf;
    ComplexVector ytt;
    RealVector vtap_f;
    RealVector vtap_t;
    Int64Vector F;
    Int64Vector T;

    // Slots in the values of Yf and Yt: entries (k, F) and (k, T) of branch k.
    IndexVector idx_ff_Yf;
    IndexVector idx_ft_Yf;
    IndexVector idx_tf_Yt;
    IndexVector idx_tt_Yt;
    // Slots in the values of Ybus: entries (F, F), (F, T), (T, F) and (T, T) of branch k.
    IndexVector idx_ff_Ybus;
    IndexVector idx_ft_Ybus;
    IndexVector idx_tf_Ybus;
    IndexVector idx_tt_Ybus;

    AdmittanceMatrices() = default;

    // Stores the members and records the slots. Slots are recorded for branches that have entries in Yf or Yt;
    // such a branch must have F and T among the buses (else the library's index error) and every entry its
    // primitives imply in Yf, Yt and Ybus (else std::out_of_range). Vectors of the wrong length throw the library's
    // dimension error.
    AdmittanceMatrices(ComplexSparseMatrix Ybus, ComplexSparseMatrix Yf, ComplexSparseMatrix Yt,
                       ComplexVector Yshunt_bus, ComplexVector ys, ComplexVector ysh2, RealVector vtap_f,
                       RealVector vtap_t, ComplexVector yff, ComplexVector yft, ComplexVector ytf, ComplexVector ytt,
                       Int64Vector F, Int64Vector T);

    // New tap modules and angles for the branches in idx (same length as idx): the primitives are recomputed from
    // the stored ys, ysh2 and virtual taps, and the entries of Yf, Yt and Ybus are updated in place. Repeated
    // branches are applied in order. A branch outside the branch range throws the library's index error before
    // anything changes.
    void modify_taps(const IndexVector& idx, const RealVector& tap_module, const RealVector& tap_angle);

private:
    void recordPositions();
};

// The full model from the branch arrays and a connectivity (Cf, Ct, nbr x nbus, with empty rows for branches out
// of service). Inactive branches keep their primitives but have no entries in the matrices.
AdmittanceMatrices computeAdmittances(const RealVector& R, const RealVector& X, const RealVector& G,
                                      const RealVector& B, const RealVector& tap_module, const RealVector& tap_angle,
                                      const RealVector& vtap_f, const RealVector& vtap_t, const IntSparseMatrix& Cf,
                                      const IntSparseMatrix& Ct, const Int64Vector& F, const Int64Vector& T,
                                      const ComplexVector& Yshunt_bus);

// The full model with every branch connected by its bus positions F and T (no active filter: the caller passes the
// branches that count). F or T outside 0..nbus-1 throws the library's index error.
AdmittanceMatrices computeAdmittancesFromIndices(arma::uword nbus, const RealVector& R, const RealVector& X,
                                                 const RealVector& G, const RealVector& B, const RealVector& tap_module,
                                                 const RealVector& tap_angle, const RealVector& vtap_f,
                                                 const RealVector& vtap_t, const Int64Vector& F, const Int64Vector& T,
                                                 const ComplexVector& Yshunt_bus);

} // namespace ondrix
