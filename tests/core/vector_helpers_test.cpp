/*
 * Checks helpers on Armadillo vectors and matrices: index inversion, polar to complex conversion,
 * parts at indices, sparse diagonals, thresholded sparse extracts and the nearest value in a
 * table. Tables of cases carry a text or row number that shows up in a failure. Bad indices go
 * through expectBoundsError, which wants std::out_of_range with one fixed text. The extract tests
 * take fixture() as input, and runExtractCases compares shape, number of stored entries, row order
 * and values of each result.
 */
#include "core/vector_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr const char* kBoundsText = "Mat::operator(): index out of bounds";

// Catches std::out_of_range alone: an exception of another type leaves the helper, and gtest
// reports it as a failure of the running test. The text is compared character by character, so a
// change of wording in the helpers shows up here.
void expectBoundsError(const std::function<void()>& call, const std::string& why) {
    try {
        call();
        ADD_FAILURE() << why << ": nothing thrown";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), kBoundsText) << why;
    }
}

// Armadillo's == yields an element-wise result, not one truth value; as std::vector the contents
// compare as a whole, length included, and gtest can print them.
std::vector<arma::uword> toStd(const IndexVector& v) {
    return std::vector<arma::uword>(v.begin(), v.end());
}

TEST(InverseIndexMap, Table) {
    struct Case {
        const char* why;
        std::uint64_t n;
        IndexVector idx;
        std::vector<arma::uword> expected;
    };
    // The result holds at entry idx[k] the position k. For n = 5 and {3, 1}, position 0 goes to
    // entry 3 and position 1 to entry 1, which gives {0, 1, 0, 0, 0}. A 0 therefore means either
    // position 0 or an absent entry, and the result alone cannot tell them apart.
    const std::vector<Case> cases = {
        {"absent entries stay 0", 5, {3, 1}, {0, 1, 0, 0, 0}},
        {"later position wins", 3, {2, 2}, {0, 0, 1}},
        {"permutation gives its inverse", 4, {3, 0, 2, 1}, {1, 3, 2, 0}},
        {"empty", 0, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toStd(inverseIndexMap(c.n, c.idx)), c.expected) << c.why;
    }
    // Valid entries run from 0 to n - 1, so 5 is the first bad one for n = 5, and with n = 0 there
    // is no valid entry.
    expectBoundsError([] { inverseIndexMap(5, IndexVector{1, 5}); }, "entry equal to n");
    expectBoundsError([] { inverseIndexMap(0, IndexVector{0}); }, "n of 0");
}

TEST(PolarToComplex, ValuesAndConjugates) {
    struct Case {
        RealVector Vm, Va;
        std::vector<std::complex<double>> expected;
    };
    const std::vector<Case> cases = {
        {{2.0}, {kPi / 2}, {{0.0, 2.0}}},
        {{1.0, 2.0}, {0.0, kPi}, {{1.0, 0.0}, {-2.0, 0.0}}},
        {{std::sqrt(2.0)}, {-kPi / 4}, {{1.0, -1.0}}},
        {{}, {}, {}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        const ComplexVector v = polarToComplex(c.Vm, c.Va);
        const ComplexVector w = polarToComplexConj(c.Vm, c.Va);
        ASSERT_EQ(v.n_elem, c.expected.size()) << "row " << k;
        ASSERT_EQ(w.n_elem, c.expected.size()) << "row " << k;
        // The angles are rounded multiples of pi, so a part that should be 0, such as 2 * cos(pi /
        // 2), comes out near 1e-16; hence a tolerance in place of equality. The conjugate differs
        // in the sign of the imaginary part alone.
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(v[i].real(), c.expected[i].real(), 1e-12) << "row " << k;
            EXPECT_NEAR(v[i].imag(), c.expected[i].imag(), 1e-12) << "row " << k;
            EXPECT_NEAR(w[i].real(), c.expected[i].real(), 1e-12) << "row " << k;
            EXPECT_NEAR(w[i].imag(), -c.expected[i].imag(), 1e-12) << "row " << k;
        }
    }
}

TEST(PolarToComplex, LengthMismatchNamesBothSizes) {
    const RealVector Vm(3, arma::fill::ones);
    const RealVector Va(2, arma::fill::zeros);
    for (auto f : {&polarToComplex, &polarToComplexConj}) {
        // std::out_of_range derives from std::logic_error, so its handler has to stand first; in
        // the other order a bounds error would be taken for the expected size error and fail only
        // on its text.
        try {
            f(Vm, Va);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::out_of_range&) {
            ADD_FAILURE() << "a size error, not a bounds error";
        } catch (const std::logic_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("element-wise multiplication"), std::string::npos) << text;
            EXPECT_NE(text.find("3x1 and 2x1"), std::string::npos) << text;
        }
    }
}

TEST(IndexRange, Values) {
    EXPECT_EQ(indexRange(0).n_elem, 0u);
    EXPECT_EQ(toStd(indexRange(4)), (std::vector<arma::uword>{0, 1, 2, 3}));
}

TEST(PartsAtIndices, Table) {
    // Index 1 is picked twice and out of order, so the result must follow the index list in both
    // length and order: the real parts become -1, 3, -1.
    const ComplexVector z{{3.0, 4.0}, {-1.0, -2.0}};
    const IndexVector idx{1, 0, 1};
    struct Case {
        const char* name;
        // Plain function pointers hold the three helpers to one signature, so that the same checks
        // run over all of them.
        RealVector (*f)(const ComplexVector&, const IndexVector&);
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"real", &realAtIndices, {-1.0, 3.0, -1.0}},
        {"imag", &imagAtIndices, {-2.0, 4.0, -2.0}},
        {"abs", &absAtIndices, {std::sqrt(5.0), 5.0, std::sqrt(5.0)}},
    };
    for (const auto& c : cases) {
        const RealVector out = c.f(z, idx);
        ASSERT_EQ(out.n_elem, c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_DOUBLE_EQ(out[i], c.expected[i]) << c.name << " at " << i;
        }
        // An empty selection is valid and gives an empty vector, whereas index 0 into an empty
        // vector is out of bounds.
        EXPECT_EQ(c.f(z, IndexVector{}).n_elem, 0u) << c.name;
        // The bad index follows a good one: the check has to cover the whole list, not just its
        // first entry.
        expectBoundsError([&] { c.f(z, IndexVector{0, 2}); }, c.name);
        expectBoundsError([&] { c.f(ComplexVector{}, IndexVector{0}); }, std::string(c.name) + " of empty");
    }
    // hypot keeps magnitudes whose squares would overflow.
    const ComplexVector big{{3e200, 4e200}};
    // The square of 3e200 would be 9e400, far above the largest double of about 1.8e308, so
    // sqrt(re * re + im * im) would return infinity here.
    EXPECT_DOUBLE_EQ(absAtIndices(big, IndexVector{0})[0], 5e200);
}

TEST(SparseDiagonal, Table) {
    struct Case {
        std::uint64_t n;
        double value;
        arma::uword nnz;
    };
    // A value of 0 must leave the pattern empty: n = 3 with 0.0 stores no entry, although the
    // matrix is still 3 by 3.
    for (const auto& c : {Case{3, 1.5, 3}, Case{3, 0.0, 0}, Case{0, 2.0, 0}, Case{1, -1.0, 1}}) {
        const SparseMatrix D = sparseDiagonal(c.n, c.value);
        EXPECT_EQ(D.n_rows, c.n);
        EXPECT_EQ(D.n_cols, c.n);
        EXPECT_EQ(D.n_nonzero, c.nnz) << "n " << c.n << " value " << c.value;
        const RealMatrix expected = c.value * arma::eye<RealMatrix>(c.n, c.n);
        // With a tolerance of 0 the values have to match exactly, which is fair because they are
        // copied and not computed.
        EXPECT_TRUE(arma::approx_equal(RealMatrix(D), expected, "absdiff", 0.0)) << "n " << c.n;
    }
}

// A dense matrix with entries above and below the threshold, a NaN and an infinity.
//   [ 1     -2     1e-9 ]
//   [ 0      NaN   5    ]
//   [ 1e-6   inf  -3    ]
//   [ 7      1e-7  0    ]
RealMatrix fixture() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    RealMatrix A = {{1, -2, 1e-9}, {0, nan, 5}, {1e-6, inf, -3}, {7, 1e-7, 0}};
    return A;
}

// The call sits in a function so that it runs inside the checking loop, next to its own reason
// text. The expected matrix is dense and has a 0 wherever an entry is to be dropped, NaN included.
struct ExtractCase {
    const char* why;
    std::function<SparseMatrix()> make;
    RealMatrix expected;
};

void runExtractCases(const std::vector<ExtractCase>& cases) {
    for (const auto& c : cases) {
        const SparseMatrix S = c.make();
        ASSERT_EQ(S.n_rows, c.expected.n_rows) << c.why;
        ASSERT_EQ(S.n_cols, c.expected.n_cols) << c.why;
        // The dense comparison below cannot see a stored zero, so the count is checked apart: S
        // must store as many entries as the expected matrix has non-zeros, and infinity counts as
        // one.
        EXPECT_EQ(S.n_nonzero, static_cast<arma::uword>(arma::accu(c.expected != 0.0))) << c.why;
        // Row indices ascend within each column: the engine's sparse algorithms rely on it.
        for (arma::uword col = 0; col < S.n_cols; ++col) {
            // Starting one past the column's first entry gives every k a left neighbour; for a
            // column with no entries or one the loop does not run.
            for (arma::uword k = S.col_ptrs[col] + 1; k < S.col_ptrs[col + 1]; ++k) {
                EXPECT_LT(S.row_indices[k - 1], S.row_indices[k]) << c.why << ", column " << col;
            }
        }
        EXPECT_TRUE(arma::approx_equal(RealMatrix(S), c.expected, "absdiff", 0.0)) << c.why;
    }
}

TEST(Sparsify, ThresholdedExtracts) {
    // The bound is strict and applies to the magnitude: at 1e-6 the fixture loses its 1e-6, 1e-7
    // and 1e-9, while -2, -3 and the infinity stay. NaN fails every ordered comparison, so it is
    // dropped at any threshold.
    const RealMatrix A = fixture();
    const double inf = std::numeric_limits<double>::infinity();
    runExtractCases({
        {"small entries dropped, NaN never kept",
         [&] { return sparsify(A, 1e-6); },
         {{1, -2, 0}, {0, 0, 5}, {0, inf, -3}, {7, 0, 0}}},
        {"threshold 0 keeps every non-zero",
         [&] { return sparsify(A, 0.0); },
         {{1, -2, 1e-9}, {0, 0, 5}, {1e-6, inf, -3}, {7, 1e-7, 0}}},
        {"entry equal to the threshold dropped",
         [] {
             return sparsify(RealMatrix{{0.5, -2}, {1e-9, 0}}, 1e-6);
         },
         {{0.5, -2}, {0, 0}}},
        {"rows in the order given",
         [&] {
             // Row indices of the result are positions in the selection, not rows of A: A's row 3
             // becomes row 0.
             return sparsifyRows(A, IndexVector{3, 0}, 1e-6);
         },
         {{7, 0, 0}, {1, -2, 0}}},
        {"repeated rows make a taller result",
         [&] {
             // Six picks from a matrix of four rows: the result takes its height from the
             // selection, so storage sized by A would be too small.
             return sparsifyRows(A, IndexVector{3, 3, 3, 3, 3, 3}, 0.5);
         },
         arma::repmat(RealMatrix("7 0 0"), 6, 1)},
        {"columns in the order given",
         [&] {
             return sparsifyColumns(A, IndexVector{2, 0}, 1e-6);
         },
         {{0, 1}, {5, 0}, {-3, 0}, {0, 7}}},
        {"repeated columns make a wider result",
         [&] {
             return sparsifyColumns(A, IndexVector{0, 0, 0, 0, 0}, 0.5);
         },
         arma::repmat(RealMatrix("1; 0; 0; 7"), 1, 5)},
        {"rows and columns, columns first",
         [&] {
             // The column list is passed before the row list. Columns 2 and 0 of row 2 hold -3 and
             // 1e-6, and the latter equals the threshold and goes.
             return sparsifyRowsColumns(A, IndexVector{2, 0}, IndexVector{2}, 1e-6);
         },
         RealMatrix("-3 0")},
        {"rows and columns, full permutation",
         [&] {
             // The rows are asked for in descending order, yet the stored row indices must still
             // ascend: column 0 of the result holds infinity at row 1 and -2 at row 2.
             return sparsifyRowsColumns(A, IndexVector{1, 0}, IndexVector{3, 2, 0}, 1e-6);
         },
         {{0, 7}, {inf, 0}, {-2, 1}}},
        {"empty selection", [&] { return sparsifyRows(A, IndexVector{}, 0.0); }, RealMatrix(0, 3)},
        {"empty matrix", [] { return sparsify(RealMatrix(0, 4), 0.0); }, RealMatrix(0, 4)},
    });
}

// A negative threshold passes every entry but NaN; sparsify and sparsifyRowsColumns then store the zeros as well
// (a full pattern), the row and column extracts do not.
TEST(Sparsify, NegativeThresholdKeepsStoredZerosWhereTheFamilyDoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RealMatrix A = {{1, 0}, {0, nan}, {0, 2}};
    struct Case {
        const char* why;
        std::function<SparseMatrix()> make;
        arma::uword stored;
        RealMatrix dense; // NaN left out: never kept
    };
    // The stored counts follow from A: it has six cells and one NaN, so the whole matrix stores 5
    // entries, three of them zeros. Column 1 at rows 2 and 0 holds 2 and 0 and stores both, while
    // rows 0 and 2 hold four cells and store just the two non-zeros.
    const std::vector<Case> cases = {
        {"whole matrix", [&] { return sparsify(A, -1.0); }, 5, {{1, 0}, {0, 0}, {0, 2}}},
        {"rows and columns",
         [&] {
             return sparsifyRowsColumns(A, IndexVector{1}, IndexVector{2, 0}, -0.5);
         },
         2, RealMatrix("2; 0")},
        {"rows drop zeros",
         [&] {
             return sparsifyRows(A, IndexVector{0, 2}, -1.0);
         },
         2,
         {{1, 0}, {0, 2}}},
        {"columns drop zeros", [&] { return sparsifyColumns(A, IndexVector{0}, -1.0); }, 1, RealMatrix("1; 0; 0")},
        {"threshold 0 stores no zero", [&] { return sparsify(A, 0.0); }, 2, {{1, 0}, {0, 0}, {0, 2}}},
    };
    for (const auto& c : cases) {
        const SparseMatrix S = c.make();
        // Stored zeros vanish in the dense form, so this count is what tells the two behaviours
        // apart.
        EXPECT_EQ(S.n_nonzero, c.stored) << c.why;
        EXPECT_TRUE(arma::approx_equal(RealMatrix(S), c.dense, "absdiff", 0.0)) << c.why;
        for (arma::uword col = 0; col < S.n_cols; ++col) {
            for (arma::uword k = S.col_ptrs[col] + 1; k < S.col_ptrs[col + 1]; ++k) {
                EXPECT_LT(S.row_indices[k - 1], S.row_indices[k]) << c.why << ", column " << col;
            }
        }
    }
    // The stored zeros sit where A has them: rows 1 and 2 of column 0 and row 0 of column 1.
    const SparseMatrix S = sparsify(A, -1.0);
    ASSERT_EQ(S.n_nonzero, 5u);
    // Column 0 contributes rows 0, 1, 2 and column 1 rows 0 and 2, row 1 being the NaN; the column
    // pointers 0, 3, 5 mark where each column starts, plus the end.
    EXPECT_EQ(std::vector<arma::uword>(S.row_indices, S.row_indices + 5), (std::vector<arma::uword>{0, 1, 2, 0, 2}));
    EXPECT_EQ(std::vector<arma::uword>(S.col_ptrs, S.col_ptrs + 3), (std::vector<arma::uword>{0, 3, 5}));
}

TEST(Sparsify, SelectionsBeyondTheMatrixThrow) {
    const RealMatrix A = fixture();
    // Each bad index equals the size of its dimension, the first value past the valid range.
    expectBoundsError([&] { sparsifyRows(A, IndexVector{0, 4}, 0.0); }, "row 4 of 4");
    expectBoundsError([&] { sparsifyColumns(A, IndexVector{3}, 0.0); }, "column 3 of 3");
    // The columns are passed first here too, so the 4 is a row and the 3 in the next call a
    // column.
    expectBoundsError([&] { sparsifyRowsColumns(A, IndexVector{0}, IndexVector{4}, 0.0); }, "rows and columns: row");
    expectBoundsError([&] { sparsifyRowsColumns(A, IndexVector{3}, IndexVector{0}, 0.0); }, "rows and columns: col");
    // The other dimension being empty must not hide a bad selection.
    expectBoundsError([] { sparsifyRows(RealMatrix(2, 0), IndexVector{2}, 0.0); }, "rows of a matrix without columns");
    expectBoundsError([] { sparsifyColumns(RealMatrix(0, 2), IndexVector{9}, 0.0); },
                      "columns of a matrix without rows");
}

TEST(FindClosestValue, Table) {
    struct Case {
        const char* why;
        RealVector table;
        double x;
        double expected;
        bool increasing; // as the walk up to x found the table
    };
    // Without a strictly increasing table up to the bracket the function gives x back: {1, 3, 2,
    // 5} drops from 3 to 2 on the way to 4, so the result is 4 itself and not the nearer entry 5.
    // For x = 2 the bracket 1 to 3 is found first, the later drop is not seen, and the tie goes up
    // to 3. Distances that differ by less than 1e-10 count as a tie: 0.5 - 1e-12 between 0 and 1
    // gives 1.
    const std::vector<Case> cases = {
        {"tie goes up", {1, 2, 4}, 3.0, 4.0, true},
        {"nearer lower", {1, 2, 4}, 2.9, 2.0, true},
        {"nearer upper", {1, 2, 4}, 3.1, 4.0, true},
        {"below the table", {1, 2, 4}, 0.0, 1.0, true},
        {"above the table", {1, 2, 4}, 9.0, 4.0, true},
        {"on an inner entry", {1, 2, 4}, 2.0, 2.0, true},
        {"tie within 1e-10 goes up", {0, 1}, 0.5 - 1e-12, 1.0, true},
        {"empty table gives x", {}, 7.0, 7.0, true},
        {"single entry", {5}, 1.0, 5.0, true},
        {"decrease before the bracket", {1, 3, 2, 5}, 4.0, 4.0, false},
        {"bracket found before the decrease", {1, 3, 2, 5}, 2.0, 3.0, true},
        {"repeated entry is not increasing", {1, 1, 3}, 2.0, 2.0, false},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // Starts as the opposite of the expected flag, so a call that never writes it fails.
        bool increasing = !c.increasing;
        const double got = findClosestValue(c.table, c.x, increasing);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.why << ": the caller reports, nothing is printed";
        // Exact equality is right because the result is a table entry or x itself, with no
        // arithmetic on it.
        EXPECT_EQ(got, c.expected) << c.why;
        EXPECT_EQ(increasing, c.increasing) << c.why;
    }
}

} // namespace
} // namespace ondrix
