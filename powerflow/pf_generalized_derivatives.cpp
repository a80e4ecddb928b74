/*
 * Computes how branch powers at both ends, and the bus powers they add up to, change with voltage
 * angles, voltage magnitudes, tap ratio and tap angle. Each function appends triplets for one
 * block of a larger Jacobian: the BlockPlace gives its offset and whether the real or imaginary
 * part is wanted, and position maps turn bus or branch numbers into local rows or columns, with -1
 * for those that have none. Blocks can be gathered in any order, and build() then makes the sparse
 * matrix. The admittances passed in must already reflect the present taps.
 */
#include "powerflow/pf_generalized_derivatives.h"

#include <cmath>

namespace ondrix {

namespace {

using C = std::complex<double>;
const C kJ(0.0, 1.0);

// Drops entries whose row or column is absent from the block, so callers can pass map values
// unchecked. The sign test has to precede the unsigned casts, where -1 would become a huge index.
// With row0 = 4, r = 2 lands in row 6.
void put(JacobianTriplets& J, const BlockPlace& at, long long r, long long c, C v) {
    if (r < 0 || c < 0) {
        return;
    }
    J.add(at.row0 + static_cast<arma::uword>(r), at.col0 + static_cast<arma::uword>(c),
          at.part == Part::Real ? v.real() : v.imag());
}

// f and t are written only when the result is true. A branch that is inactive or has a negative
// bus number at either end contributes nothing.
bool ends(const BranchDerivativeData& br, arma::uword k, arma::uword& f, arma::uword& t) {
    if (br.active(k) == 0 || br.F(k) < 0 || br.T(k) < 0) {
        return false;
    }
    f = static_cast<arma::uword>(br.F(k));
    t = static_cast<arma::uword>(br.T(k));
    return true;
}

} // namespace

// Triplets may come unsorted and repeated: 2 and 3 at the same place become one entry of 5. With
// keep_zeros set, zero values stay stored, so the pattern does not depend on the state.
SparseMatrix JacobianTriplets::build(arma::uword n_rows, arma::uword n_cols) const {
    arma::umat loc(2, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        loc(0, i) = rows[i];
        loc(1, i) = cols[i];
    }
    const RealVector vals(values.data(), values.size());
    // add_values: a self-loop branch gives both its ends' entries at one place.
    return SparseMatrix(true, loc, vals, n_rows, n_cols, true, !keep_zeros);
}

// Inverts an index list. For n = 5 and set = {4, 1}, pos[4] = 0, pos[1] = 1 and the rest are -1.
// Members must be below n, and a repeated member keeps its last position.
std::vector<long long> positionMap(arma::uword n, const IndexVector& set) {
    std::vector<long long> pos(n, -1);
    for (arma::uword i = 0; i < set.n_elem; ++i) {
        pos[set(i)] = static_cast<long long>(i);
    }
    return pos;
}

// Sf = Vm_f^2 conj(yff) + V_f conj(yft V_t):
//   dSf/dVa_f = j V_f conj(yft V_t) = -dSf/dVa_t;  dSf/dVm_f = 2 Vm_f conj(yff) + (V_f / Vm_f) conj(yft V_t);
//   dSf/dVm_t = V_f conj(yft V_t) / Vm_t
void dSf_dVa(JacobianTriplets& J, BlockPlace at, const IndexVector& row_branches, const std::vector<long long>& colPos,
             const BranchDerivativeData& br, const ComplexVector& V) {
    for (arma::uword r = 0; r < row_branches.n_elem; ++r) {
        const arma::uword k = row_branches(r);
        arma::uword f, t;
        // r counts the list, not the active branches, so a skipped branch leaves its row empty and
        // later rows stay in place.
        if (!ends(br, k, f, t)) {
            continue;
        }
        // The flow depends on the angle difference alone, so one value serves both ends with
        // opposite signs. On a self-loop the two cancel when build() adds them.
        const C w = kJ * V(f) * std::conj(br.yft(k) * V(t));
        put(J, at, r, colPos[f], w);
        put(J, at, r, colPos[t], -w);
    }
}

void dSf_dVm(JacobianTriplets& J, BlockPlace at, const IndexVector& row_branches, const std::vector<long long>& colPos,
             const BranchDerivativeData& br, const ComplexVector& V, const RealVector& Vm) {
    for (arma::uword r = 0; r < row_branches.n_elem; ++r) {
        const arma::uword k = row_branches(r);
        arma::uword f, t;
        if (!ends(br, k, f, t)) {
            continue;
        }
        // e^{j(Va_f - Va_t)} without dividing by a magnitude that may be 0.
        const C e = std::polar(1.0, std::arg(V(f)) - std::arg(V(t)));
        // V_f conj(V_t) is Vm_f Vm_t e, so the derivative by Vm_f just loses that factor. With yff
        // = 2, yft = -2, both magnitudes 1 and equal angles, column f gets 4 - 2 = 2 and column t
        // gets -2.
        put(J, at, r, colPos[f], 2.0 * Vm(f) * std::conj(br.yff(k)) + Vm(t) * std::conj(br.yft(k)) * e);
        put(J, at, r, colPos[t], Vm(f) * std::conj(br.yft(k)) * e);
    }
}

// St = Vm_t^2 conj(ytt) + V_t conj(ytf V_f)
void dSt_dVa(JacobianTriplets& J, BlockPlace at, const IndexVector& row_branches, const std::vector<long long>& colPos,
             const BranchDerivativeData& br, const ComplexVector& V) {
    for (arma::uword r = 0; r < row_branches.n_elem; ++r) {
        const arma::uword k = row_branches(r);
        arma::uword f, t;
        if (!ends(br, k, f, t)) {
            continue;
        }
        // Turning V_f multiplies it by j, which the conjugate makes -j; hence the sign opposite to
        // that in dSf_dVa.
        const C w = -kJ * V(t) * std::conj(br.ytf(k) * V(f));
        put(J, at, r, colPos[f], w);
        put(J, at, r, colPos[t], -w);
    }
}

void dSt_dVm(JacobianTriplets& J, BlockPlace at, const IndexVector& row_branches, const std::vector<long long>& colPos,
             const BranchDerivativeData& br, const ComplexVector& V, const RealVector& Vm) {
    for (arma::uword r = 0; r < row_branches.n_elem; ++r) {
        const arma::uword k = row_branches(r);
        arma::uword f, t;
        if (!ends(br, k, f, t)) {
            continue;
        }
        // The angle difference is taken from the to side, so this is the conjugate of the factor
        // in dSf_dVm.
        const C e = std::polar(1.0, std::arg(V(t)) - std::arg(V(f)));
        put(J, at, r, colPos[f], Vm(t) * std::conj(br.ytf(k)) * e);
        put(J, at, r, colPos[t], Vm(f) * std::conj(br.ytf(k)) * e + 2.0 * Vm(t) * std::conj(br.ytt(k)));
    }
}

// With tap = m e^{j tau} on the from side: d yff/dm = -2 yff / m, d yft/dm = -yft / m, d ytf/dm = -ytf / m,
// d yft/dtau = j yft, d ytf/dtau = -j ytf, ytt unchanged. The virtual taps and the shunt conductance stay inside
// the current primitives, so these are the exact derivatives of the network model.
namespace {

// yff goes with 1/m^2 and yft with 1/m, hence the 2 on the first term alone. m must be nonzero and
// the ratio br was computed with. For m = 2, yff = 1, yft = -1 and both voltages 1, the result is
// -(2 - 1) / 2 = -0.5.
C dSf_dm_value(const BranchDerivativeData& br, arma::uword k, arma::uword f, arma::uword t, double m,
               const ComplexVector& V) {
    return -V(f) * std::conj(2.0 * br.yff(k) * V(f) + br.yft(k) * V(t)) / m;
}
C dSt_dm_value(const BranchDerivativeData& br, arma::uword k, arma::uword f, arma::uword t, double m,
               const ComplexVector& V) {
    return -V(t) * std::conj(br.ytf(k) * V(f)) / m;
}
// Equals the flow's derivative by the to-side angle; the same holds for dSt_dtau_value.
C dSf_dtau_value(const BranchDerivativeData& br, arma::uword k, arma::uword f, arma::uword t, const ComplexVector& V) {
    return V(f) * std::conj(kJ * br.yft(k) * V(t));
}
C dSt_dtau_value(const BranchDerivativeData& br, arma::uword k, arma::uword f, arma::uword t, const ComplexVector& V) {
    return V(t) * std::conj(-kJ * br.ytf(k) * V(f));
}

} // namespace

// rowPos is indexed by bus here. A tap changes the power at both ends of its branch, so a column
// gets up to two entries. m runs parallel to tap_branches and is read by c, not by branch number.
void dSbus_dm(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
              const RealVector& m, const BranchDerivativeData& br, const ComplexVector& V) {
    for (arma::uword c = 0; c < tap_branches.n_elem; ++c) {
        const arma::uword k = tap_branches(c);
        arma::uword f, t;
        if (!ends(br, k, f, t)) {
            continue;
        }
        put(J, at, rowPos[f], c, dSf_dm_value(br, k, f, t, m(c), V));
        put(J, at, rowPos[t], c, dSt_dm_value(br, k, f, t, m(c), V));
    }
}

void dSbus_dtau(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos,
                const IndexVector& tap_branches, const BranchDerivativeData& br, const ComplexVector& V) {
    for (arma::uword c = 0; c < tap_branches.n_elem; ++c) {
        const arma::uword k = tap_branches(c);
        arma::uword f, t;
        if (!ends(br, k, f, t)) {
            continue;
        }
        put(J, at, rowPos[f], c, dSf_dtau_value(br, k, f, t, V));
        put(J, at, rowPos[t], c, dSt_dtau_value(br, k, f, t, V));
    }
}

// Unlike in dSbus_dm, rowPos is indexed by branch, and a tap affects only its own branch's flow.
// With tap_branches = {7, 3}, rowPos[7] = -1 and rowPos[3] = 0, the one entry is at row 0, column
// 1, using m(1).
void dSf_dm(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
            const RealVector& m, const BranchDerivativeData& br, const ComplexVector& V) {
    for (arma::uword c = 0; c < tap_branches.n_elem; ++c) {
        const arma::uword k = tap_branches(c);
        arma::uword f, t;
        if (rowPos[k] >= 0 && ends(br, k, f, t)) {
            put(J, at, rowPos[k], c, dSf_dm_value(br, k, f, t, m(c), V));
        }
    }
}

void dSt_dm(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
            const RealVector& m, const BranchDerivativeData& br, const ComplexVector& V) {
    for (arma::uword c = 0; c < tap_branches.n_elem; ++c) {
        const arma::uword k = tap_branches(c);
        arma::uword f, t;
        if (rowPos[k] >= 0 && ends(br, k, f, t)) {
            put(J, at, rowPos[k], c, dSt_dm_value(br, k, f, t, m(c), V));
        }
    }
}

// No ratio is passed, since the angle derivatives do not divide by m.
void dSf_dtau(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
              const BranchDerivativeData& br, const ComplexVector& V) {
    for (arma::uword c = 0; c < tap_branches.n_elem; ++c) {
        const arma::uword k = tap_branches(c);
        arma::uword f, t;
        if (rowPos[k] >= 0 && ends(br, k, f, t)) {
            put(J, at, rowPos[k], c, dSf_dtau_value(br, k, f, t, V));
        }
    }
}

void dSt_dtau(JacobianTriplets& J, BlockPlace at, const std::vector<long long>& rowPos, const IndexVector& tap_branches,
              const BranchDerivativeData& br, const ComplexVector& V) {
    for (arma::uword c = 0; c < tap_branches.n_elem; ++c) {
        const arma::uword k = tap_branches(c);
        arma::uword f, t;
        if (rowPos[k] >= 0 && ends(br, k, f, t)) {
            put(J, at, rowPos[k], c, dSt_dtau_value(br, k, f, t, V));
        }
    }
}

// Places a 1 where each element's column meets the row of its bus, for unknowns that enter a bus
// balance directly. With row0 = 10, col0 = 20, c = 2 and a bus at position 1, it goes to (11, 22).
// An element without a bus, or whose bus has no row, leaves its column empty in this block. The
// bus number is tested before it indexes rowPos.
void incidenceBlock(JacobianTriplets& J, arma::uword row0, arma::uword col0, const std::vector<long long>& rowPos,
                    const IndexVector& elements, const Int64Vector& bus_of) {
    for (arma::uword c = 0; c < elements.n_elem; ++c) {
        const arma::sword b = bus_of(elements(c));
        if (b >= 0 && rowPos[static_cast<arma::uword>(b)] >= 0) {
            J.add(row0 + static_cast<arma::uword>(rowPos[static_cast<arma::uword>(b)]), col0 + c, 1.0);
        }
    }
}

} // namespace ondrix
