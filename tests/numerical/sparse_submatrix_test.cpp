/*
 * Checks cutting rows and columns out of a compressed-column sparse matrix against the same cut
 * written out densely. A table of row and column lists runs through sparseSubmatrix, and each
 * result is compared in shape, in values and in the layout of its stored columns. Further tests
 * write into a matrix that already holds something, use int and complex elements, and pass indices
 * beyond the matrix.
 */
#include "numerical/sparse_submatrix.h"

#include <gtest/gtest.h>

#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// Every stored column must have strictly ascending rows, or element look-ups and solvers read wrong values.
template <class T> bool wellFormed(const arma::SpMat<T>& M) {
    for (arma::uword c = 0; c < M.n_cols; ++c) {
        // Starting at the second stored entry of column c lets each entry be compared with the one
        // before it; a column with no entry or one entry passes without a comparison. An equal row
        // fails as well, since it would be the same element stored twice.
        for (arma::uword p = M.col_ptrs[c] + 1; p < M.col_ptrs[c + 1]; ++p) {
            if (M.row_indices[p] <= M.row_indices[p - 1]) {
                return false;
            }
        }
    }
    return true;
}

// The 10 nonzero entries are all different, so a value that lands in the wrong place shows up.
arma::mat denseSource() {
    return arma::mat{{1, 0, 2, 0, 3}, {0, 4, 0, 5, 0}, {6, 0, 7, 0, 0}, {0, 8, 9, 0, 10}};
}

struct SubmatrixCase {
    std::string why;
    arma::uvec rows;
    arma::uvec cols;
    arma::mat expected;
};

// The lists set the order of the cut: rows {3, 0, 2} and columns {2, 0} put the 9 from (3, 2) at
// (0, 0). Repeats are not treated alike: with rows {2, 0, 2} the first copy of row 2 stays zero
// and only the last is filled, whereas a repeated column is filled each time.
TEST(SparseSubmatrix, CutsEqualTheDenseCuts) {
    const arma::sp_mat A(denseSource());
    const std::vector<SubmatrixCase> cases = {
        {"ascending rows and columns", {0, 2, 3}, {0, 2, 4}, arma::mat{{1, 2, 3}, {6, 7, 0}, {0, 9, 10}}},
        {"one column", {0, 1, 2, 3}, {1}, arma::mat(arma::vec{0, 4, 0, 8})},
        {"rows out of order", {3, 0, 2}, {2, 0}, arma::mat{{9, 0}, {2, 1}, {7, 6}}},
        {"repeated row keeps only its last copy", {2, 0, 2}, {0, 2}, arma::mat{{0, 0}, {1, 2}, {6, 7}}},
        {"repeated column", {0, 1}, {3, 3}, arma::mat{{0, 0}, {5, 5}}},
        {"no rows", arma::uvec(), {0, 1}, arma::mat(0, 2)},
        {"no columns", {1, 2}, arma::uvec(), arma::mat(2, 0)},
        {"the whole matrix in order", {0, 1, 2, 3}, {0, 1, 2, 3, 4}, denseSource()},
        {"every row but in another order", {3, 2, 1, 0}, {0, 1, 2, 3, 4}, arma::flipud(denseSource())},
    };
    for (const SubmatrixCase& c : cases) {
        const arma::sp_mat S = sparseSubmatrix(A, c.rows, c.cols);
        ASSERT_EQ(S.n_rows, c.expected.n_rows) << c.why;
        ASSERT_EQ(S.n_cols, c.expected.n_cols) << c.why;
        // The dense conversion below would hide entries stored out of row order, so the layout is
        // checked separately.
        EXPECT_TRUE(wellFormed(S)) << c.why;
        EXPECT_TRUE(arma::approx_equal(arma::mat(S), c.expected, "absdiff", 0.0)) << c.why;
    }
}

// An entry stored as zero (a value set to 0 in place) is dropped from any cut, the whole matrix's too; a cut into a
// matrix that held another shape takes the new one.
TEST(SparseSubmatrix, StoredZerosAreDroppedFromTheWholeMatrix) {
    arma::sp_mat A(denseSource());
    // Writing through the values array keeps the entry stored although it is now 0. Entries run
    // down the columns, so number 3 is the 8 at (3, 1), after 1, 6 and 4.
    arma::access::rwp(A.values)[3] = 0.0;
    arma::sp_mat out(7, 2);
    out(6, 1) = 5.0;
    sparseSubmatrixInto(A, arma::regspace<arma::uvec>(0, 3), arma::regspace<arma::uvec>(0, 4), out);
    arma::mat expected(A);
    EXPECT_EQ(out.n_nonzero, A.n_nonzero - 1);
    EXPECT_TRUE(wellFormed(out));
    EXPECT_TRUE(arma::approx_equal(arma::mat(out), expected, "absdiff", 0.0));
    // The same output matrix is filled again from the unchanged source, so all 10 entries must be
    // back and nothing of the previous cut may remain.
    sparseSubmatrixInto(arma::sp_mat(denseSource()), arma::regspace<arma::uvec>(0, 3), arma::regspace<arma::uvec>(0, 4),
                        out);
    EXPECT_EQ(out.n_nonzero, 10u);
    EXPECT_TRUE(arma::approx_equal(arma::mat(out), denseSource(), "absdiff", 0.0));
}

TEST(SparseSubmatrix, IntegerAndComplexInstances) {
    const arma::Mat<int> denseInt = arma::conv_to<arma::Mat<int>>::from(denseSource());
    const arma::SpMat<int> Ai(denseInt);
    const arma::SpMat<int> Si = sparseSubmatrix(Ai, arma::uvec{1, 3}, arma::uvec{1, 3});
    EXPECT_EQ(Si(0, 0), 4);
    EXPECT_EQ(Si(0, 1), 5);
    EXPECT_EQ(Si(1, 0), 8);
    EXPECT_EQ(Si(1, 1), 0);

    // The imaginary part is the negated source, so 6 is stored as 6 - 6i and a cut that lost or
    // conjugated it would fail.
    arma::cx_mat denseCx(denseSource(), -denseSource());
    const arma::sp_cx_mat Ac(denseCx);
    const arma::sp_cx_mat Sc = sparseSubmatrix(Ac, arma::uvec{2}, arma::uvec{0, 2});
    EXPECT_EQ(Sc(0, 0), std::complex<double>(6, -6));
    EXPECT_EQ(Sc(0, 1), std::complex<double>(7, -7));
}

TEST(SparseSubmatrix, IndexOutsideTheMatrixThrows) {
    const arma::sp_mat A(denseSource());
    struct Bad {
        std::string why;
        arma::uvec rows;
        arma::uvec cols;
    };
    const std::vector<Bad> cases = {
        {"row equal to the row count", {0, 4}, {0}},
        {"column equal to the column count", {0}, {5}},
        {"huge column after valid ones", {1}, {0, 1, 99}},
    };
    // Valid rows end at 3 and valid columns at 4. Two cases put the bad index after good ones, so
    // checking just the first index would not pass.
    for (const Bad& c : cases) {
        EXPECT_THROW(sparseSubmatrix(A, c.rows, c.cols), std::out_of_range) << c.why;
    }
}

} // namespace
} // namespace ondrix
