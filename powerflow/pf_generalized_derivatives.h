#pragma once

#include "core/types.h"

#include <complex>
#include <vector>

namespace ondrix {

// (row, column, value) entries of a Jacobian under construction. Each builder writes one block at the offsets it is
// given; the real or the imaginary part of a complex derivative is kept, as the block row asks.
struct JacobianTriplets {
    std::vector<arma::uword> rows;
    std::vector<arma::uword> cols;
    std::vector<double> values;
    // Entries that are zero at the present state stay as stored zeros: the pattern then depends on the index sets
    // alone (the Newton matrix); otherwise they are left out (the Jacobian as returned).
    bool keep_zeros = false;

    void add(arma::uword r, arma::uword c, double v) {
        if (keep_zeros || v != 0.0) {
            rows.push_back(r);
            cols.push_back(c);
            values.push_back(v);
        }
    }
    // The compressed-column matrix; repeated locations are summed and exact zeros dropped unless kept.
    SparseMatrix build(arma::uword n_rows, arma::uword n_cols) const;
};

enum class Part { Real, Imag };

// Where a block sits and which part of a complex derivative it keeps.
struct BlockPlace {
    arma::uword row0;
    arma::uword col0;
    Part part;
};

// Position of every element in a set, -1 for absent ones; n is the number of elements that can occur.
std::vector<long long> positionMap(arma::uword n, const IndexVector& set);

// The per-branch data that the branch derivatives read: the admittances of the current taps.
struct BranchDerivativeData {
    const Int64Vector& F;
    const Int64Vector& T;
    const ComplexVector& yff;
    const ComplexVector& yft;
    const ComplexVector& ytf;
    const ComplexVector& ytt;
    const IntVector& active;
};

// d(Sf or St of the branches of row_branches)/d(Va, Vm at the buses of colPos). Each end of a branch gives its
// entry on its own: an end whose bus is not a column adds nothing, the other end still does.
void dSf_dVa(JacobianTriplets& J, BlockPlace at, const IndexVector& row_branches, const std::vector<long long>& colPos,
             const BranchDerivativeData& br, const ComplexVector& V);
void dSf_dVm(JacobianTriplets& J, BlockPlace at, const IndexVector& row_branches, const std::vector<long long>& colPos,
             const BranchDerivativeData& br, const ComplexVector& V, const RealVector& Vm);
void dSt_dVa(JacobianTriplets& J, BlockPlace at, const IndexVector& row_branches, const std::vector<long long>& colPos,
             const BranchDerivativeData& br, const ComplexVector& V);
void dSt_dVm(JacobianTriplets& J, BlockPlace at, const IndexVector& row_branches, const std::vector<long long>& colPos,
             const BranchDerivativeData& br, const ComplexVector& V, const RealVector& Vm);

// d(bus power at the buses of rowPos)/d(tap module or angle of each branch in tap_branches), with m the modules
// in the same order. The from end takes dSf, the to end dSt, each on its own.
void dSbus_dm(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
              const RealVector& m, const BranchDerivativeData& br, const ComplexVector& V);
void dSbus_dtau(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos,
                const IndexVector& tap_branches, const BranchDerivativeData& br, const ComplexVector& V);
// d(Sf or St of the branches of rowPos, a map over branches)/d(tap module or angle of tap_branches).
void dSf_dm(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
            const RealVector& m, const BranchDerivativeData& br, const ComplexVector& V);
void dSt_dm(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
            const RealVector& m, const BranchDerivativeData& br, const ComplexVector& V);
void dSf_dtau(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
              const BranchDerivativeData& br, const ComplexVector& V);
void dSt_dtau(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
              const BranchDerivativeData& br, const ComplexVector& V);

// A 1 for each element of elements whose bus (bus_of[element]) is a row.
void incidenceBlock(JacobianTriplets& J, arma::uword row0, arma::uword col0, const std::vector<long long>& rowPos,
                    const IndexVector& elements, const Int64Vector& bus_of);

} // namespace ondrix
