#pragma once

#include "core/types.h"
#include "numerical/connectivity_matrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

namespace ondrix {
namespace testgrid {

using cx = std::complex<double>;

// Branch arrays of a small grid, as the matrix builders take them.
struct BranchArrays {
    arma::uword nbus = 0;
    RealVector R, X, G, B, tap_module, tap_angle, vtap_f, vtap_t;
    Int64Vector F, T;
    IntVector active;
    ComplexVector Yshunt_bus;

    void add(arma::sword f, arma::sword t, double r, double x, double g, double b, double m = 1.0, double tau = 0.0,
             int on = 1) {
        const arma::uword n = R.n_elem;
        for (RealVector* v : {&R, &X, &G, &B, &tap_module, &tap_angle, &vtap_f, &vtap_t}) {
            v->resize(n + 1);
        }
        F.resize(n + 1);
        T.resize(n + 1);
        active.resize(n + 1);
        R[n] = r;
        X[n] = x;
        G[n] = g;
        B[n] = b;
        tap_module[n] = m;
        tap_angle[n] = tau;
        vtap_f[n] = 1.0;
        vtap_t[n] = 1.0;
        F[n] = f;
        T[n] = t;
        active[n] = on;
    }

    // The full connectivity: one entry per branch and end, whatever the branch's state; an end at -1 (outside the
    // island) has none.
    IntSparseMatrix fullCf() const { return incidence(F); }
    IntSparseMatrix fullCt() const { return incidence(T); }
    ConnectivityMatrices connectivity() const { return ConnectivityMatrices(fullCf(), fullCt(), active); }

private:
    IntSparseMatrix incidence(const Int64Vector& ends) const {
        arma::Mat<std::int32_t> dense(R.n_elem, nbus, arma::fill::zeros);
        for (arma::uword k = 0; k < R.n_elem; ++k) {
            if (ends[k] >= 0) {
                dense(k, static_cast<arma::uword>(ends[k])) = 1;
            }
        }
        return IntSparseMatrix(dense);
    }
};

//   bus 0 ---- line ---- bus 1 ==== transformer (tap 1.25 at 30 degrees, on the bus-1 side) ==== bus 2 -- shunt
//
// Line: z = 0.01 + j0.1, total charging j0.02. Transformer: z = j0.2, charging j0.04. Shunt at bus 2: 0.03 + j0.05.
inline BranchArrays handGrid() {
    BranchArrays g;
    g.nbus = 3;
    g.add(0, 1, 0.01, 0.1, 0.0, 0.02);
    g.add(1, 2, 0.0, 0.2, 0.0, 0.04, 1.25, M_PI / 6.0);
    g.Yshunt_bus = ComplexVector{cx(0, 0), cx(0, 0), cx(0.03, 0.05)};
    return g;
}

// Hand values of the grid above from the pi model with the tap t = m e^(j tau) at the from side:
//   line: ys = 1 / (0.01 + j0.1) = (0.01 - j0.1) / 0.0101, ysh2 = j0.01
//         yff = ytt = ys + ysh2, yft = ytf = -ys
//   transformer: ys = -j5, ysh2 = j0.02, m^2 = 1.5625
//         yff = (-j5 + j0.02) / 1.5625 = -j3.1872, ytt = -j4.98
//         yft = -ys / conj(t) = j5 / (1.25 e^(-j pi/6)) = 4 e^(j 2pi/3) = -2 + j2 sqrt(3)
//         ytf = -ys / t = 4 e^(j pi/3) = 2 + j2 sqrt(3)
namespace hand {
const double gl = 0.01 / 0.0101;
const double bl = 0.1 / 0.0101;
const cx lineYs(gl, -bl);
const cx lineYff(gl, -bl + 0.01);
const cx lineYft(-gl, bl);
const cx trYff(0, -3.1872);
const cx trYft(-2, 2 * std::sqrt(3.0));
const cx trYtf(2, 2 * std::sqrt(3.0));
const cx trYtt(0, -4.98);
const cx shunt2(0.03, 0.05);

inline arma::cx_mat Ybus() {
    arma::cx_mat Y(3, 3, arma::fill::zeros);
    Y(0, 0) = lineYff;
    Y(0, 1) = lineYft;
    Y(1, 0) = lineYft;
    Y(1, 1) = lineYff + trYff;
    Y(1, 2) = trYft;
    Y(2, 1) = trYtf;
    Y(2, 2) = trYtt + shunt2;
    return Y;
}

inline arma::cx_mat Yf() {
    arma::cx_mat Y(2, 3, arma::fill::zeros);
    Y(0, 0) = lineYff;
    Y(0, 1) = lineYft;
    Y(1, 1) = trYff;
    Y(1, 2) = trYft;
    return Y;
}

inline arma::cx_mat Yt() {
    arma::cx_mat Y(2, 3, arma::fill::zeros);
    Y(0, 0) = lineYft;
    Y(0, 1) = lineYff;
    Y(1, 1) = trYtf;
    Y(1, 2) = trYtt;
    return Y;
}
} // namespace hand

// Every stored column must have strictly ascending rows and the column pointers must be consistent.
template <class E>::testing::AssertionResult wellFormed(const arma::SpMat<E>& M) {
    M.sync();
    if (M.col_ptrs[0] != 0 || M.col_ptrs[M.n_cols] != M.n_nonzero) {
        return ::testing::AssertionFailure() << "column pointers do not span the stored entries";
    }
    for (arma::uword c = 0; c < M.n_cols; ++c) {
        for (arma::uword p = M.col_ptrs[c]; p < M.col_ptrs[c + 1]; ++p) {
            if (M.row_indices[p] >= M.n_rows || (p > M.col_ptrs[c] && M.row_indices[p] <= M.row_indices[p - 1])) {
                return ::testing::AssertionFailure() << "column " << c << " has rows out of order or out of range";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult near(const arma::cx_mat& a, const arma::cx_mat& b, double tol = 1e-9) {
    if (a.n_rows != b.n_rows || a.n_cols != b.n_cols) {
        return ::testing::AssertionFailure()
               << "shape " << a.n_rows << "x" << a.n_cols << " vs " << b.n_rows << "x" << b.n_cols;
    }
    const double err = a.n_elem == 0 ? 0.0 : arma::abs(a - b).max();
    if (err > tol) {
        return ::testing::AssertionFailure() << "largest difference " << err;
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult near(const arma::mat& a, const arma::mat& b, double tol = 1e-9) {
    return near(arma::cx_mat(a, arma::mat(a.n_rows, a.n_cols, arma::fill::zeros)),
                arma::cx_mat(b, arma::mat(b.n_rows, b.n_cols, arma::fill::zeros)), tol);
}

} // namespace testgrid
} // namespace ondrix
