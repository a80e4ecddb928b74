#include "powerflow/sparse_lu_pivots.h"

#include "core/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {
namespace {

using Long = SuiteSparse_long;

constexpr double kTol = 0.01; // the sparse LU's threshold

// The library's factors of one pattern, set up as the sparse LU sets them (threshold, no scaling). natural: the
// columns in their own order, without the block triangular form, so that a hand-drawn matrix pivots as drawn.
class Factors {
public:
    Factors(const SparseMatrix& A, bool natural, int ordering = 0) {
        klu_l_defaults(&common_);
        common_.tol = kTol;
        common_.scale = -1;
        common_.ordering = ordering;
        common_.btf = natural ? 0 : 1;
        ap_.assign(A.col_ptrs, A.col_ptrs + A.n_cols + 1);
        ai_.assign(A.row_indices, A.row_indices + A.n_nonzero);
        const Long n = static_cast<Long>(A.n_cols);
        symbolic_ = natural ? klu_l_analyze_given(n, ap_.data(), ai_.data(), nullptr, nullptr, &common_)
                            : klu_l_analyze(n, ap_.data(), ai_.data(), &common_);
    }
    ~Factors() {
        if (numeric_) {
            klu_l_free_numeric(&numeric_, &common_);
        }
        if (symbolic_) {
            klu_l_free_symbolic(&symbolic_, &common_);
        }
    }
    Factors(const Factors&) = delete;
    Factors& operator=(const Factors&) = delete;

    bool analysed() const { return symbolic_ != nullptr; }
    // Chooses pivots on A's values.
    bool factor(const SparseMatrix& A) {
        if (numeric_) {
            klu_l_free_numeric(&numeric_, &common_);
        }
        numeric_ = klu_l_factor(ap_.data(), ai_.data(), const_cast<double*>(A.values), symbolic_, &common_);
        return numeric_ != nullptr;
    }
    // A's values with the pivots held; false on a zero pivot.
    bool refactor(const SparseMatrix& A) {
        return klu_l_refactor(ap_.data(), ai_.data(), const_cast<double*>(A.values), symbolic_, numeric_, &common_) &&
               common_.status == KLU_OK;
    }
    bool check(std::vector<Long>& work) const {
        return lu_detail::pivotsWouldBeChosenAgain(*symbolic_, *numeric_, common_.tol, work);
    }
    const klu_l_symbolic& symbolic() const { return *symbolic_; }
    const klu_l_numeric& numeric() const { return *numeric_; }
    klu_l_symbolic* symbolicPtr() { return symbolic_; }
    klu_l_numeric* numericPtr() { return numeric_; }
    klu_l_common* common() { return &common_; }

private:
    klu_l_common common_;
    klu_l_symbolic* symbolic_ = nullptr;
    klu_l_numeric* numeric_ = nullptr;
    std::vector<Long> ap_, ai_;
};

// L and the pivot rows as the library hands them out: the whole matrix, rows in pivot order, the unit diagonal
// included.
struct Extracted {
    std::vector<Long> lp, li, p, q, r;
    std::vector<double> lx;
};

Extracted extract(Factors& f) {
    const klu_l_numeric& num = f.numeric();
    const std::size_t n = static_cast<std::size_t>(num.n);
    Extracted e;
    e.lp.resize(n + 1);
    e.li.resize(static_cast<std::size_t>(num.lnz));
    e.lx.resize(static_cast<std::size_t>(num.lnz));
    e.p.resize(n);
    e.q.resize(n);
    e.r.resize(n + 1);
    EXPECT_TRUE(klu_l_extract(f.numericPtr(), f.symbolicPtr(), e.lp.data(), e.li.data(), e.lx.data(), nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, e.p.data(), e.q.data(), nullptr, e.r.data(),
                              f.common()));
    return e;
}

// The check as it was first written, on the extracted L: the reference the in-place reading must agree with.
bool referenceCheck(Factors& f) {
    const Extracted e = extract(f);
    const std::size_t n = e.p.size();
    const double keep_limit = (1.0 - 1e-9) / kTol;
    const double below_tol = (1.0 - 1e-9) * kTol;
    const double below_one = 1.0 - 1e-9;
    std::vector<Long> position(n), tentative(f.symbolic().P, f.symbolic().P + n), column_of(n);
    for (std::size_t k = 0; k < n; ++k) {
        position[static_cast<std::size_t>(e.p[k])] = static_cast<Long>(k);
        column_of[static_cast<std::size_t>(tentative[k])] = static_cast<Long>(k);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Long diag_row = tentative[k];
        const Long pivot_row = e.p[k];
        if (pivot_row == diag_row) {
            for (Long p = e.lp[k]; p < e.lp[k + 1]; ++p) {
                if (!(std::abs(e.lx[static_cast<std::size_t>(p)]) <= keep_limit)) {
                    return false;
                }
            }
            continue;
        }
        const Long diag_position = position[static_cast<std::size_t>(diag_row)];
        for (Long p = e.lp[k]; p < e.lp[k + 1]; ++p) {
            const Long i = e.li[static_cast<std::size_t>(p)];
            if (i == static_cast<Long>(k)) {
                continue;
            }
            const double m = std::abs(e.lx[static_cast<std::size_t>(p)]);
            if (!(m < below_one) || (i == diag_position && !(m < below_tol))) {
                return false;
            }
        }
        const Long kbar = column_of[static_cast<std::size_t>(pivot_row)];
        tentative[static_cast<std::size_t>(kbar)] = diag_row;
        column_of[static_cast<std::size_t>(diag_row)] = kbar;
    }
    return true;
}

// Whether the factors of the matrix chosen afresh have the pivots of those held.
bool freshPivotsAreThoseHeld(Factors& held, const SparseMatrix& A, bool natural, int ordering = 0) {
    Factors fresh(A, natural, ordering);
    if (!fresh.analysed() || !fresh.factor(A)) {
        return false;
    }
    const Long n = held.numeric().n;
    if (!std::equal(held.numeric().Pnum, held.numeric().Pnum + n, fresh.numeric().Pnum)) {
        return false;
    }
    // The column counts of L, in the blocks that store L (those of a block of one row are not set).
    const Long* R = held.symbolic().R;
    for (Long block = 0; block < held.symbolic().nblocks; ++block) {
        if (R[block + 1] - R[block] > 1 &&
            !std::equal(held.numeric().Llen + R[block], held.numeric().Llen + R[block + 1],
                        fresh.numeric().Llen + R[block])) {
            return false;
        }
    }
    return true;
}

// The reading in place against the library's own extraction, column by column: the same multipliers at the same
// rows, the unit diagonal the only entry not stored, the pivot rows those extracted and their positions the inverse.
void expectReadingMatchesExtraction(Factors& f, const std::string& at) {
    const Extracted e = extract(f);
    const klu_l_numeric& num = f.numeric();
    const std::size_t n = static_cast<std::size_t>(num.n);
    ASSERT_EQ(num.nblocks, f.symbolic().nblocks) << at;
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(num.Pnum[k], e.p[k]) << at << ", column " << k;
        EXPECT_EQ(num.Pinv[static_cast<std::size_t>(num.Pnum[k])], static_cast<Long>(k)) << at << ", column " << k;
    }
    for (Long block = 0; block < num.nblocks; ++block) {
        const Long k1 = e.r[static_cast<std::size_t>(block)];
        const Long k2 = e.r[static_cast<std::size_t>(block) + 1];
        EXPECT_EQ(k1, f.symbolic().R[block]) << at;
        EXPECT_EQ(k2, f.symbolic().R[block + 1]) << at;
        for (Long k = k1; k < k2; ++k) {
            std::vector<std::pair<Long, double>> extracted, read;
            bool unit_diagonal = false;
            for (Long p = e.lp[static_cast<std::size_t>(k)]; p < e.lp[static_cast<std::size_t>(k) + 1]; ++p) {
                const Long i = e.li[static_cast<std::size_t>(p)];
                const double x = e.lx[static_cast<std::size_t>(p)];
                if (i == k) {
                    unit_diagonal = x == 1.0;
                } else {
                    extracted.emplace_back(i, x);
                }
            }
            EXPECT_TRUE(unit_diagonal) << at << ", column " << k;
            if (k2 - k1 > 1) {
                const lu_detail::LColumn column = lu_detail::columnOfL(num, block, k);
                for (Long p = 0; p < column.count; ++p) {
                    read.emplace_back(k1 + column.rows[p], column.values[p]);
                }
            }
            std::sort(extracted.begin(), extracted.end());
            std::sort(read.begin(), read.end());
            EXPECT_EQ(read, extracted) << at << ", column " << k;
        }
    }
}

// A with the values of D at A's stored entries (stored zeros stay stored: one pattern).
SparseMatrix withValues(const SparseMatrix& A, const RealMatrix& D) {
    SparseMatrix B = A;
    for (arma::uword j = 0; j < A.n_cols; ++j) {
        for (arma::uword p = A.col_ptrs[j]; p < A.col_ptrs[j + 1]; ++p) {
            arma::access::rw(B.values[p]) = D(A.row_indices[p], j);
        }
    }
    return B;
}

TEST(SparseLuPivots, HandDrawnMatricesGetTheRulesAnswer) {
    // Columns pivot in their own order. A kept diagonal needs every multiplier within (1 - 1e-9) / tol; an
    // interchange needs the diagonal's multiplier below (1 - 1e-9) tol and the others below 1 - 1e-9.
    const auto two = [](double d) { return RealMatrix{{d, 1.0}, {1.0, 1.0}}; };
    // Column 0 pivots on row 1 (e tiny) and hands row 0 on to column 1, which pivots on row 2 and hands it on to
    // column 2: [[e, ., 1], [1, 1, .], [., c, 1]].
    const auto chain = [](double e, double c) { return RealMatrix{{e, 0.0, 1.0}, {1.0, 1.0, 0.0}, {0.0, c, 1.0}}; };
    // Column 0 of [[., 1, 1], [1, 2, 0], [s, 0, 3]] has no diagonal entry: its pivot is the larger of rows 1 and 2.
    const auto no_diagonal = [](double s) { return RealMatrix{{0.0, 1.0, 1.0}, {1.0, 2.0, 0.0}, {s, 0.0, 3.0}}; };
    const double t = kTol;
    struct Case {
        std::string why;
        RealMatrix first, second;
        std::vector<Long> first_pivots; // the pivot rows the first values choose, as drawn (empty: a tie)
        bool expected;
        bool fresh_same; // the second values chosen afresh give the first pivots (at a margin too: left to it)
    };
    const std::vector<Case> cases = {
        {"1 x 1", RealMatrix(1, 1, arma::fill::value(2.0)), RealMatrix(1, 1, arma::fill::value(-7.0)), {0}, true, true},
        {"diagonal kept, again", two(4.0), two(0.5), {0, 1}, true, true},
        {"diagonal kept, multiplier just within 1 / tol", two(4.0), two(t * (1.0 + 2e-9)), {0, 1}, true, true},
        {"diagonal kept, multiplier at 1 / tol: left to the factorisation", two(4.0), two(t), {0, 1}, false, true},
        {"diagonal kept, multiplier just over 1 / tol", two(4.0), two(t * (1.0 - 2e-9)), {0, 1}, false, false},
        {"diagonal kept, then an interchange wanted", two(4.0), two(1e-6), {0, 1}, false, false},
        {"an interchange, again", two(1e-6), two(3e-3), {1, 0}, true, true},
        {"an interchange, diagonal's multiplier just under tol", two(1e-6), two(t * (1.0 - 2e-9)), {1, 0}, true, true},
        {"an interchange, diagonal's multiplier at tol", two(1e-6), two(t), {1, 0}, false, false},
        {"an interchange, then the diagonal kept", two(1e-6), two(0.5), {1, 0}, false, false},
        {"an interchange, the other row tied",
         RealMatrix{{1e-6, 1.0, 0.0}, {1.0, 2.0, 0.0}, {-1.0, 0.0, 3.0}},
         RealMatrix{{2e-6, 1.0, 0.0}, {1.0, 2.0, 0.0}, {-1.0, 0.0, 3.0}},
         {},
         false,
         true},
        {"a chain of interchanges, again", chain(1e-4, 1.0), chain(2e-4, 2.0), {1, 2, 0}, true, true},
        {"a chain of interchanges, the second link breaks",
         chain(1e-4, 1.0),
         chain(1e-4, 1e-6),
         {1, 2, 0},
         false,
         false},
        {"a chain of interchanges, the first link breaks", chain(1e-4, 1.0), chain(0.5, 1.0), {1, 2, 0}, false, false},
        {"no diagonal entry, the same row", no_diagonal(0.5), no_diagonal(-0.9), {1, 0, 2}, true, true},
        {"no diagonal entry, the other row now larger", no_diagonal(0.5), no_diagonal(2.0), {1, 0, 2}, false, false},
    };
    for (const auto& c : cases) {
        const SparseMatrix A = SparseMatrix(c.first);
        const SparseMatrix B = withValues(A, c.second);
        ASSERT_EQ(arma::abs(RealMatrix(B) - c.second).max(), 0.0) << c.why << ": the second values fit the pattern";
        Factors f(A, true);
        ASSERT_TRUE(f.analysed() && f.factor(A)) << c.why;
        if (!c.first_pivots.empty()) {
            ASSERT_TRUE(std::equal(c.first_pivots.begin(), c.first_pivots.end(), f.numeric().Pnum)) << c.why;
        }
        ASSERT_TRUE(f.refactor(B)) << c.why;
        std::vector<Long> work;
        EXPECT_EQ(f.check(work), c.expected) << c.why;
        EXPECT_EQ(referenceCheck(f), c.expected) << c.why;
        EXPECT_EQ(freshPivotsAreThoseHeld(f, B, true), c.fresh_same) << c.why;
        // The one work array is all the check keeps: n rows, nothing the size of L.
        EXPECT_EQ(work.size(), A.n_cols) << c.why;
    }
}

// A random sparse matrix: blocks of a block upper triangular matrix (each of them a few rows, or one), rows and
// columns then shuffled, so that the block triangular form finds them again; some diagonals absent, some weak.
SparseMatrix randomMatrix(std::mt19937& rng, arma::uword n, bool blocks) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<arma::uword> block_of(n);
    arma::uword block = 0;
    for (arma::uword i = 0; i < n; ++i) {
        if (blocks && i > 0 && unit(rng) < 0.15) {
            ++block;
        }
        block_of[i] = block;
    }
    RealMatrix D(n, n, arma::fill::zeros);
    const double density = std::min(1.0, 3.0 / static_cast<double>(n));
    for (arma::uword j = 0; j < n; ++j) {
        for (arma::uword i = 0; i < n; ++i) {
            if (i != j && block_of[i] <= block_of[j] && unit(rng) < density) {
                D(i, j) = u(rng);
            }
        }
        // A ring through each block keeps it irreducible.
        if (j + 1 < n && block_of[j + 1] == block_of[j]) {
            D(j + 1, j) = u(rng);
            const arma::uword first =
                static_cast<arma::uword>(std::find(block_of.begin(), block_of.end(), block_of[j]) - block_of.begin());
            if (j + 2 >= n || block_of[j + 2] != block_of[j]) {
                D(first, j + 1) = u(rng);
            }
        }
        const double r = unit(rng);
        D(j, j) = r < 0.1 ? 0.0 : r < 0.4 ? 1e-4 * u(rng) : r < 0.6 ? 0.05 * u(rng) : 2.0 * u(rng);
    }
    // A diagonal that must be stored (but may be zero) keeps the matrix structurally non-singular.
    for (arma::uword j = 0; j < n; ++j) {
        if (D(j, j) == 0.0 && unit(rng) < 0.5) {
            D(j, j) = 1e-30;
        }
    }
    std::vector<arma::uword> rows(n), cols(n);
    std::iota(rows.begin(), rows.end(), arma::uword(0));
    std::iota(cols.begin(), cols.end(), arma::uword(0));
    std::shuffle(rows.begin(), rows.end(), rng);
    std::shuffle(cols.begin(), cols.end(), rng);
    RealMatrix S(n, n);
    for (arma::uword j = 0; j < n; ++j) {
        for (arma::uword i = 0; i < n; ++i) {
            S(rows[i], cols[j]) = D(i, j);
        }
    }
    return SparseMatrix(S);
}

// New values on A's pattern: each entry moved by up to `change` of itself, and with some chance one column's
// entries spread further (its pivot may move).
SparseMatrix perturbed(std::mt19937& rng, const SparseMatrix& A, double change) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    SparseMatrix B = A;
    for (arma::uword j = 0; j < A.n_cols; ++j) {
        const double spread = unit(rng) < 0.1 ? 100.0 * unit(rng) : 1.0;
        for (arma::uword p = A.col_ptrs[j]; p < A.col_ptrs[j + 1]; ++p) {
            const double f = A.row_indices[p] == j ? 1.0 / spread : spread;
            arma::access::rw(B.values[p]) = A.values[p] * (1.0 + change * u(rng)) * (unit(rng) < 0.5 ? 1.0 : f);
        }
    }
    return B;
}

TEST(SparseLuPivots, RandomMatricesAgreeWithTheExtractedFactors) {
    // Hundreds of random matrices, each factorised and refactored with new values: the in-place reading gives the
    // library's extracted L, and the check the answer of the rule on it. Both answers, several blocks and
    // interchanges must all be met for the comparison to mean something.
    std::mt19937 rng(20261216);
    const std::vector<arma::uword> sizes = {1, 2, 3, 5, 8, 13, 30, 60, 150};
    const std::vector<double> changes = {1e-12, 1e-3, 0.1, 1.0};
    int accepted = 0, rejected = 0, with_blocks = 0, with_interchanges = 0, compared = 0;
    std::vector<Long> work;
    for (int trial = 0; trial < 400; ++trial) {
        const arma::uword n = sizes[static_cast<std::size_t>(trial) % sizes.size()];
        const bool blocks = trial % 3 != 0;
        const int ordering = trial % 5 == 4 ? 1 : 0;
        const SparseMatrix A = randomMatrix(rng, n, blocks);
        const std::string at = "trial " + std::to_string(trial) + ", n " + std::to_string(n);
        Factors f(A, false, ordering);
        if (!f.analysed() || !f.factor(A)) {
            continue; // structurally or numerically singular: nothing to check
        }
        expectReadingMatchesExtraction(f, at + ", factorised");
        for (const double change : changes) {
            const SparseMatrix B = perturbed(rng, A, change);
            if (!f.refactor(B)) {
                ASSERT_TRUE(f.factor(A)) << at;
                continue; // a zero pivot: the sparse LU factorises afresh without asking
            }
            expectReadingMatchesExtraction(f, at + ", refactored");
            const bool answer = f.check(work);
            ASSERT_EQ(answer, referenceCheck(f)) << at << ", change " << change;
            if (answer) {
                EXPECT_TRUE(freshPivotsAreThoseHeld(f, B, false, ordering)) << at << ", change " << change;
            }
            ++compared;
            ++(answer ? accepted : rejected);
            const klu_l_numeric& num = f.numeric();
            with_blocks += num.nblocks > 1 && num.nblocks < num.n;
            for (Long k = 0; k < num.n; ++k) {
                if (num.Pnum[k] != f.symbolic().P[k]) {
                    ++with_interchanges;
                    break;
                }
            }
            ASSERT_TRUE(f.factor(A)) << at;
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(accepted, 100);
    EXPECT_GT(rejected, 100);
    EXPECT_GT(with_blocks, 100);
    EXPECT_GT(with_interchanges, 100);
}

} // namespace
} // namespace ondrix
