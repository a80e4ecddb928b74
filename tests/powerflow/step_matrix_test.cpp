#include "powerflow/step_matrix.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;

bool bitsZero(const C* p, arma::uword n) {
    static const C zero(0.0, 0.0);
    for (arma::uword i = 0; i < n; ++i) {
        if (std::memcmp(&p[i], &zero, sizeof(C)) != 0) {
            return false;
        }
    }
    return true;
}

// Rows of steps a study does not solve are zero even in memory that held other values: each case first fills and
// frees a matrix of the same size, whose block the next allocation of that size usually gets back.
TEST(StepMatrix, RowsNotWrittenAreZeroInReusedMemory) {
    struct Case {
        std::vector<char> written;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{1, 1, 1, 1, 1}, "every row written"}, {{0, 0, 0, 0, 0}, "no row written"},
        {{1, 0, 1, 0, 1}, "alternate rows"},    {{0, 0, 1, 1, 0}, "a run at the start and one at the end"},
        {{1, 1, 0, 0, 0}, "a run to the end"},
    };
    const arma::uword cols = 700; // 5 x 700 x 16 bytes: a block of the heap, not a fresh mapping
    for (const Case& c : cases) {
        const arma::uword rows = c.written.size();
        {
            ComplexStepMatrix dirty(rows, cols);
            for (arma::uword t = 0; t < rows; ++t) {
                for (arma::uword i = 0; i < cols; ++i) {
                    dirty(t, i) = C(-1.5, 2.5);
                }
            }
        }
        ComplexStepMatrix m(rows, cols, c.written);
        ASSERT_EQ(m.n_rows, rows) << c.why;
        ASSERT_EQ(m.n_cols, cols) << c.why;
        for (arma::uword t = 0; t < rows; ++t) {
            if (!c.written[t]) {
                EXPECT_TRUE(bitsZero(m.rowPtr(t), cols)) << c.why << ": row " << t;
            }
        }
    }
    EXPECT_THROW(RealStepMatrix(3, 2, std::vector<char>{1, 0}), std::invalid_argument);
    const RealStepMatrix empty(4, 0, std::vector<char>{0, 1, 0, 1});
    EXPECT_EQ(empty.n_elem, 0u);
}

// Element (t, i) of a study result is entry (t, i) of the usual matrix: rows are steps, whatever the storage.
TEST(StepMatrix, ElementsRowsAndCopiesAgreeWithTheLibrarysLayout) {
    RealStepMatrix m(3, 4);
    for (arma::uword t = 0; t < 3; ++t) {
        m.setRow(t, RealVector{10.0 * t, 10.0 * t + 1, 10.0 * t + 2, 10.0 * t + 3});
    }
    const RealMatrix expected = {{0, 1, 2, 3}, {10, 11, 12, 13}, {20, 21, 22, 23}};
    EXPECT_TRUE(arma::approx_equal(m.matrix(), expected, "absdiff", 0.0));
    EXPECT_EQ(m(2, 1), 21.0);
    EXPECT_TRUE(arma::approx_equal(m.row(1), arma::rowvec{10, 11, 12, 13}, "absdiff", 0.0));
    EXPECT_EQ(m.rowPtr(1)[3], 13.0) << "a row is contiguous";
    EXPECT_TRUE(arma::approx_equal(m.byStep(), RealMatrix(expected.t()), "absdiff", 0.0));
    m(0, 3) = -7.0;
    EXPECT_EQ(m.matrix()(0, 3), -7.0);

    // A complex row is stored as given, not conjugated.
    ComplexStepMatrix z(2, 2);
    z.setRow(1, ComplexVector{C(1, 2), C(3, -4)});
    EXPECT_EQ(z(1, 0), C(1, 2));
    EXPECT_EQ(z(1, 1), C(3, -4));
    EXPECT_EQ(z(0, 1), C(0, 0));

    struct Bad {
        std::string why;
        std::function<void()> call;
        bool out_of_range; // else a dimension error
    };
    const std::vector<Bad> bad = {
        {"row past the end", [&] { (void)m(3, 0); }, true},
        {"column past the end", [&] { (void)m(0, 4); }, true},
        {"row copy past the end", [&] { (void)m.row(3); }, true},
        {"write past the end", [&] { m.setRow(3, RealVector(4, arma::fill::zeros)); }, true},
        {"row of the wrong length", [&] { m.setRow(0, RealVector(3, arma::fill::ones)); }, false},
    };
    for (const Bad& b : bad) {
        if (b.out_of_range) {
            EXPECT_THROW(b.call(), std::out_of_range) << b.why;
        } else {
            EXPECT_THROW(b.call(), std::logic_error) << b.why;
        }
    }
    EXPECT_EQ(m(0, 0), 0.0) << "a refused row leaves the row as it was";
}

// A result without elements (a grid without converters) still has its steps: its rows are empty, and reading or
// writing one touches no memory (the sanitizer build checks that no reference to a missing element is formed).
TEST(StepMatrix, RowsOfAMatrixWithoutColumnsAreEmpty) {
    for (const bool planned : {false, true}) {
        StepMatrix<C> m = planned ? StepMatrix<C>(3, 0, std::vector<char>{1, 0, 1}) : StepMatrix<C>(3, 0);
        EXPECT_EQ(m.n_rows, 3u);
        EXPECT_EQ(m.n_cols, 0u);
        EXPECT_EQ(m.row(2).n_elem, 0u);
        m.setRow(1, arma::Col<C>());
        EXPECT_THROW(m.setRow(1, arma::Col<C>(1)), std::logic_error);
        EXPECT_EQ(m.matrix().n_rows, 3u);
    }
}

} // namespace
} // namespace ondrix
