#include "powerflow/sparse_lu.h"
#include "powerflow/sparse_lu_pivots.h"

#include <suitesparse/amd.h>
#include <suitesparse/cholmod.h>
#include <suitesparse/klu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace ondrix {

namespace {

using Long = SuiteSparse_long;

bool isFinite(double v) {
    return std::isfinite(v);
}

bool isFinite(const std::complex<double>& v) {
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}

// x - x is 0 for a finite x and NaN for an infinite or NaN one, so one sum tells without a branch per entry (a
// per-entry test took a tenth of a refactorisation of a Newton matrix).
inline double nanUnlessFinite(double x) {
    return x - x;
}
inline double nanUnlessFinite(const std::complex<double>& x) {
    return (x.real() - x.real()) + (x.imag() - x.imag());
}

template <class T> bool allFinite(const T* v, arma::uword n) {
    double sum = 0.0;
    for (arma::uword i = 0; i < n; ++i) {
        sum += nanUnlessFinite(v[i]);
    }
    return sum == 0.0;
}

// The same index arrays: the library's index type and the linear-algebra library's are both 64-bit, and indices
// stay far below 2^63, so their bytes compare.
static_assert(sizeof(SuiteSparse_long) == sizeof(arma::uword), "index arrays compare byte by byte");
bool sameIndices(const std::vector<SuiteSparse_long>& kept, const arma::uword* given, arma::uword n) {
    return kept.size() == n && (n == 0 || std::memcmp(kept.data(), given, n * sizeof(arma::uword)) == 0);
}

// The library reads complex values as interleaved pairs of doubles, which std::complex<double> arrays are. It takes
// non-const pointers to arrays it only reads.
template <class T> double* asDoubles(const T* v) {
    return reinterpret_cast<double*>(const_cast<T*>(v));
}

// A refactorisation whose smallest pivot fell this far below the fresh factorisation's (relative to the largest)
// is redone with new pivots: a kept pivot row that has become weak would lose digits.
constexpr double kPivotDecay = 1e-3;

// The orderings of one block compared by the automatic choice, on the pattern of A + A' with the diagonal implied
// (CHOLMOD's symmetric analysis: nonzeros and flops of the Cholesky factor). For the threshold-pivoted LU of a
// matrix with a nearly symmetric pattern and diagonal pivots these are its fill and work to a good approximation.
class BlockOrderer {
public:
    BlockOrderer() {
        cholmod_l_start(&cc_);
        cc_.print = 0; // failures are statuses here, not console output
        cc_.supernodal = CHOLMOD_SIMPLICIAL;
        cc_.nmethods = 1;
        cc_.method[0].ordering = CHOLMOD_GIVEN;
        cc_.postorder = 0;
    }
    ~BlockOrderer() { cholmod_l_finish(&cc_); }
    BlockOrderer(const BlockOrderer&) = delete;
    BlockOrderer& operator=(const BlockOrderer&) = delete;

    // Orders the n x n block (Ap, Ai) into perm; returns the predicted nonzeros of L (diagonal included), 0 when the
    // ordering failed. chosen tells which ordering it kept.
    Long order(Long n, const Long* Ap, const Long* Ai, Long* perm, LuOrdering requested, LuOrdering& chosen) {
        chosen = LuOrdering::MinimumDegree;
        const bool nested = requested == LuOrdering::NestedDissection || requested == LuOrdering::LeastWork ||
                            (requested == LuOrdering::Automatic && n >= kNestedDissectionBlock);
        if (!nested) {
            return minimumDegree(n, Ap, Ai, perm);
        }
        symmetrise(n, Ap, Ai);
        double nd_flops = 0.0;
        Long nd_lnz = 0;
        const bool nd_ok = nestedDissection(n) && predict(nd_perm_.data(), nd_flops, nd_lnz);
        if (requested == LuOrdering::NestedDissection && nd_ok) {
            std::copy(nd_perm_.begin(), nd_perm_.end(), perm);
            chosen = LuOrdering::NestedDissection;
            return nd_lnz;
        }
        // Minimum degree when the partitioning failed, or when it does not predict less work.
        const Long md_lnz = minimumDegree(n, Ap, Ai, perm);
        if (!nd_ok || md_lnz == 0) {
            return md_lnz;
        }
        double md_flops = 0.0;
        Long md_predicted = 0;
        if (predict(perm, md_flops, md_predicted) && nd_flops < md_flops) {
            std::copy(nd_perm_.begin(), nd_perm_.end(), perm);
            chosen = LuOrdering::NestedDissection;
            return nd_lnz;
        }
        return md_lnz;
    }

private:
    // As the library's own minimum degree on a block (default controls), so its choice gives the same factors.
    static Long minimumDegree(Long n, const Long* Ap, const Long* Ai, Long* perm) {
        double info[AMD_INFO];
        const Long status = amd_l_order(n, Ap, Ai, perm, nullptr, info);
        if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) {
            return 0;
        }
        return static_cast<Long>(info[AMD_LNZ]) + n;
    }

    // The upper triangle of the pattern of A + A', sorted, without the diagonal.
    void symmetrise(Long n, const Long* Ap, const Long* Ai) {
        const std::size_t nn = static_cast<std::size_t>(n);
        sp_.assign(nn + 1, 0);
        for (Long j = 0; j < n; ++j) {
            for (Long p = Ap[j]; p < Ap[j + 1]; ++p) {
                const Long i = Ai[p];
                if (i != j) {
                    ++sp_[static_cast<std::size_t>(std::max(i, j)) + 1];
                }
            }
        }
        for (std::size_t j = 0; j < nn; ++j) {
            sp_[j + 1] += sp_[j];
        }
        si_.resize(static_cast<std::size_t>(sp_[nn]));
        next_.assign(sp_.begin(), sp_.end() - 1);
        for (Long j = 0; j < n; ++j) {
            for (Long p = Ap[j]; p < Ap[j + 1]; ++p) {
                const Long i = Ai[p];
                if (i != j) {
                    si_[static_cast<std::size_t>(next_[static_cast<std::size_t>(std::max(i, j))]++)] = std::min(i, j);
                }
            }
        }
        // Sort each column and drop the entries of A and A' that met.
        Long w = 0;
        for (std::size_t j = 0; j < nn; ++j) {
            const Long start = w;
            std::sort(si_.begin() + sp_[j], si_.begin() + sp_[j + 1]);
            for (Long p = sp_[j]; p < sp_[j + 1]; ++p) {
                if (p == sp_[j] || si_[static_cast<std::size_t>(p)] != si_[static_cast<std::size_t>(p - 1)]) {
                    si_[static_cast<std::size_t>(w++)] = si_[static_cast<std::size_t>(p)];
                }
            }
            sp_[j] = start;
        }
        sp_[nn] = w;
        s_ = cholmod_sparse{};
        s_.nrow = nn;
        s_.ncol = nn;
        s_.nzmax = std::max<std::size_t>(static_cast<std::size_t>(w), 1);
        s_.p = sp_.data();
        s_.i = si_.data();
        s_.stype = 1;
        s_.itype = CHOLMOD_LONG;
        s_.xtype = CHOLMOD_PATTERN;
        s_.dtype = CHOLMOD_DOUBLE;
        s_.sorted = 1;
        s_.packed = 1;
    }

    // CHOLMOD's nested dissection: METIS node bisection applied recursively, the parts then ordered by constrained
    // minimum degree (less fill than METIS's own nested dissection on every grid measured). METIS reseeds the C
    // library's one random() sequence at each call and draws from it: two orderings at once on two threads would
    // interleave their draws and their results would depend on timing, so one runs at a time in the process.
    bool nestedDissection(Long n) {
        const std::size_t nn = static_cast<std::size_t>(n);
        nd_perm_.resize(nn);
        cparent_.resize(nn);
        cmember_.resize(nn);
        static std::mutex one_at_a_time;
        const std::lock_guard<std::mutex> lock(one_at_a_time);
        return cholmod_l_nested_dissection(&s_, nullptr, 0, nd_perm_.data(), cparent_.data(), cmember_.data(), &cc_) >
                   0 &&
               cc_.status == CHOLMOD_OK;
    }

    // Flops and nonzeros of the Cholesky factor of the symmetrised block in the given order.
    bool predict(Long* perm, double& flops, Long& lnz) {
        cholmod_factor* L = cholmod_l_analyze_p(&s_, perm, nullptr, 0, &cc_);
        if (!L) {
            return false;
        }
        flops = cc_.fl;
        lnz = static_cast<Long>(cc_.lnz);
        cholmod_l_free_factor(&L, &cc_);
        return cc_.status == CHOLMOD_OK && lnz > 0;
    }

    cholmod_common cc_;
    cholmod_sparse s_{};
    std::vector<Long> sp_, si_, next_, nd_perm_, cparent_, cmember_;
};

} // namespace

namespace lu_detail {

// The library keeps each block's L and U in one array counted in doubles: column k of L starts Lip[k] doubles in,
// with its Llen[k] row indices, then its Llen[k] values. An index takes exactly the room of one double.
static_assert(sizeof(Long) == sizeof(double), "L's row indices and values are packed one double each");

LColumn columnOfL(const klu_l_numeric& numeric, Long block, Long k) {
    const double* start = static_cast<const double*>(numeric.LUbx[block]) + numeric.Lip[k];
    const Long count = numeric.Llen[k];
    return {reinterpret_cast<const Long*>(start), start + count, count};
}

// The library's rule, column by column of each block: the candidate rows are those of the column of L, the diagonal
// is kept while its magnitude is at least tol times the largest, else the largest is taken, and an interchange hands
// the displaced diagonal row on to the column whose diagonal the chosen row was. In the multipliers of L (candidates
// over the pivot): a kept diagonal needs all of them within 1 / tol; a row taken instead needs the diagonal's below
// tol and all others below 1. Margins far above round-off leave the borderline columns, and ties, to the
// factorisation itself.
//
// The diagonal row of column k is found when k is reached: the analysis's row, unless an earlier column took it as
// its pivot, then the row that column displaced, and so on. Each step of that walk is one interchange handing a row
// on to column k, so all the walks together take at most one step per interchange, and one array of n rows is all
// the bookkeeping (the pivot positions of the rows are the factors' own inverse permutation).
bool pivotsWouldBeChosenAgain(const klu_l_symbolic& symbolic, const klu_l_numeric& numeric, double tol,
                              std::vector<Long>& diagonal_rows) {
    const double keep_limit = (1.0 - 1e-9) / tol;
    const double below_tol = (1.0 - 1e-9) * tol;
    const double below_one = 1.0 - 1e-9;
    const Long* pivot_rows = numeric.Pnum;
    const Long* position = numeric.Pinv;
    diagonal_rows.resize(static_cast<std::size_t>(numeric.n));
    for (Long block = 0; block < numeric.nblocks; ++block) {
        const Long k1 = symbolic.R[block];
        const Long k2 = symbolic.R[block + 1];
        for (Long k = k1; k < k2; ++k) {
            Long diag_row = symbolic.P[k];
            while (position[diag_row] < k) {
                diag_row = diagonal_rows[static_cast<std::size_t>(position[diag_row])];
            }
            diagonal_rows[static_cast<std::size_t>(k)] = diag_row;
            const Long pivot_row = pivot_rows[k];
            if (k2 - k1 == 1) {
                if (pivot_row != diag_row) {
                    return false; // not expected: a block of one row has no choice
                }
                continue; // no L stored, and no multipliers
            }
            const LColumn column = columnOfL(numeric, block, k);
            if (pivot_row == diag_row) {
                for (Long p = 0; p < column.count; ++p) {
                    if (!(std::abs(column.values[p]) <= keep_limit)) {
                        return false;
                    }
                }
                continue;
            }
            const Long diag_local = position[diag_row] - k1;
            for (Long p = 0; p < column.count; ++p) {
                const double m = std::abs(column.values[p]);
                if (!(m < below_one) || (column.rows[p] == diag_local && !(m < below_tol))) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace lu_detail

template <class T> struct SparseLu<T>::Impl {
    static constexpr bool kComplex = !std::is_same_v<T, double>;

    klu_l_common common;
    klu_l_symbolic* symbolic = nullptr;
    // The factors solves use, and a second set: the one of them that holds the factors of the last factorize(),
    // while that matrix comes back, or where a refactorisation leaves them.
    klu_l_numeric* numeric = nullptr;
    klu_l_numeric* other = nullptr;
    // Which of the two holds the factors factorize() chose for kept_values, untouched since.
    enum class Kept { None, Current, Other } kept = Kept::None;
    std::vector<T> kept_values;
    // The second set is made only once a factorize() has met the values of factors a refactorisation overwrote:
    // until then (a time series, whose matrices never repeat) the refactorisations work in the kept factors.
    // dropped: kept_values are those of factors overwritten so.
    bool keep_spare = false;
    bool dropped = false;
    double kept_rcond = 0.0;
    // The analysed pattern, in the library's index type, and the key it was named by (0: none).
    std::vector<Long> col_ptrs;
    std::vector<Long> row_indices;
    std::uint64_t pattern_key = 0;
    double fresh_rcond = 0.0; // of the last factorisation that chose its pivots
    // The pivot check's work array: the diagonal row each column tried first.
    std::vector<Long> diagonal_rows;
    LuOrdering requested;
    // Built on the first analysis that needs it; the analysis of a block picks its ordering through it.
    std::unique_ptr<BlockOrderer> orderer;
    LuOrdering largest_block_ordering = LuOrdering::Automatic;
    Long largest_block = 0;
    bool order_threw = false;

    explicit Impl(LuOrdering ordering) : requested(ordering) {
        klu_l_defaults(&common);
        // Pivot tolerance: the diagonal is kept while it is at least this fraction of its column's largest entry.
        // On case2383wp's Jacobian 0.1 took 200 off-diagonal pivots and 46% more fill than 0.01 (a third to a half
        // more time per factorisation); below 0.01 the fill hardly falls while the growth a pivot allows keeps rising.
        common.tol = 0.01;
        // No row scaling and none of the library's input checks, which it runs at every factorisation and
        // refactorisation: they took a third of a refactorisation of case2383wp's Newton matrix (0.40 against 0.28
        // ms) and a fifth of case_ACTIVSg10k's. The input is a compressed-column matrix of the linear-algebra
        // library, sorted and without duplicates, whose empty columns and non-finite entries are refused above; the
        // Newton matrices are in per unit, where scaling the rows hardly changes a pivot.
        common.scale = -1;
        common.user_order = &Impl::orderBlock;
        common.user_data = this;
    }

    // The library's own orderings where they are what was asked for (the automatic one on a matrix too small for
    // any block to try nested dissection), the block callback otherwise.
    int libraryOrdering(arma::uword n) const {
        switch (requested) {
        case LuOrdering::MinimumDegree:
            return 0;
        case LuOrdering::ColumnMinimumDegree:
            return 1;
        case LuOrdering::Automatic:
            return static_cast<long long>(n) < kNestedDissectionBlock ? 0 : 3;
        default:
            return 3;
        }
    }

    // Called by the analysis for each diagonal block of two rows or more. Nothing may unwind through the library.
    static Long orderBlock(Long n, Long* Ap, Long* Ai, Long* perm, klu_l_common* c) {
        Impl& self = *static_cast<Impl*>(c->user_data);
        try {
            if (!self.orderer) {
                self.orderer = std::make_unique<BlockOrderer>();
            }
            LuOrdering chosen = LuOrdering::MinimumDegree;
            const Long lnz = self.orderer->order(n, Ap, Ai, perm, self.requested, chosen);
            if (n > self.largest_block) {
                self.largest_block = n;
                self.largest_block_ordering = chosen;
            }
            return lnz;
        } catch (...) {
            self.order_threw = true;
            return 0;
        }
    }

    ~Impl() {
        freeAllNumeric();
        if (symbolic) {
            klu_l_free_symbolic(&symbolic, &common);
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void freeFactors(klu_l_numeric*& factors) {
        if (factors) {
            if constexpr (kComplex) {
                klu_zl_free_numeric(&factors, &common);
            } else {
                klu_l_free_numeric(&factors, &common);
            }
        }
    }

    // The factors solves use go (and what they kept with them).
    void freeNumeric() {
        freeFactors(numeric);
        if (kept == Kept::Current) {
            kept = Kept::None;
        }
    }

    void freeAllNumeric() {
        freeNumeric();
        freeFactors(other);
        kept = Kept::None;
        dropped = false;
    }

    void swapFactors() {
        std::swap(numeric, other);
        kept = kept == Kept::Current ? Kept::Other : kept == Kept::Other ? Kept::Current : Kept::None;
    }

    // Whether the factors kept are those of a matrix with these values, bit for bit.
    bool keptFor(const T* values, arma::uword n) const {
        return kept != Kept::None && kept_values.size() == n &&
               (n == 0 || std::memcmp(kept_values.data(), values, n * sizeof(T)) == 0);
    }

    void keepCurrent(const T* values, arma::uword n, double rc) {
        kept = Kept::Current;
        dropped = false;
        kept_values.assign(values, values + n);
        kept_rcond = rc;
    }

    // The same pivot sequence, and with it the same patterns of L and U: a refactorisation of either gives the same
    // bits. Both are factors of the analysis held. The library sets no column counts in a block of one row (they
    // are whatever the memory held), so those of the other blocks are compared.
    bool samePivots(const klu_l_numeric* a, const klu_l_numeric* b) const {
        if (a->n != b->n || a->nblocks != b->nblocks || a->lnz != b->lnz || a->unz != b->unz || a->nzoff != b->nzoff) {
            return false;
        }
        if (std::memcmp(a->Pnum, b->Pnum, static_cast<std::size_t>(a->n) * sizeof(Long)) != 0) {
            return false;
        }
        for (Long block = 0; block < a->nblocks; ++block) {
            const Long k1 = symbolic->R[block];
            const Long rows = symbolic->R[block + 1] - k1;
            const std::size_t bytes = static_cast<std::size_t>(rows) * sizeof(Long);
            if (rows > 1 && (std::memcmp(a->Llen + k1, b->Llen + k1, bytes) != 0 ||
                             std::memcmp(a->Ulen + k1, b->Ulen + k1, bytes) != 0)) {
                return false;
            }
        }
        return true;
    }

    // A refactorisation must leave the kept factors as they are: it goes into the other set, which first gets the
    // kept factors' pivots (a fresh factorisation of the kept values chooses them again) unless it holds them.
    void moveOffKeptFactors() {
        if (kept != Kept::Current) {
            return;
        }
        if (!keep_spare) {
            kept = Kept::None;
            dropped = true;
            return;
        }
        if (!other || !samePivots(other, numeric)) {
            freeFactors(other);
            if constexpr (kComplex) {
                other = klu_zl_factor(col_ptrs.data(), row_indices.data(), asDoubles(kept_values.data()), symbolic,
                                      &common);
            } else {
                other =
                    klu_l_factor(col_ptrs.data(), row_indices.data(), asDoubles(kept_values.data()), symbolic, &common);
            }
            if (!other || !samePivots(other, numeric)) {
                kept = Kept::None; // not expected: the kept factors are refactored themselves
                return;
            }
        }
        swapFactors();
    }

    bool samePattern(const Matrix& A, std::uint64_t key) const {
        if (!symbolic || col_ptrs.size() != A.n_cols + 1 || row_indices.size() != A.n_nonzero) {
            return false;
        }
        return (key != 0 && key == pattern_key) || (sameIndices(col_ptrs, A.col_ptrs, A.n_cols + 1) &&
                                                    sameIndices(row_indices, A.row_indices, A.n_nonzero));
    }

    void analyse(const Matrix& A) {
        freeAllNumeric();
        if (symbolic) {
            klu_l_free_symbolic(&symbolic, &common);
        }
        col_ptrs.assign(A.col_ptrs, A.col_ptrs + A.n_cols + 1);
        row_indices.assign(A.row_indices, A.row_indices + A.n_nonzero);
        pattern_key = 0;
        keep_spare = false; // a new pattern starts with one set of factors, as a new LU
        largest_block = 0;
        largest_block_ordering =
            requested == LuOrdering::ColumnMinimumDegree ? LuOrdering::ColumnMinimumDegree : LuOrdering::MinimumDegree;
        order_threw = false;
        common.ordering = libraryOrdering(A.n_cols);
        symbolic = klu_l_analyze(static_cast<Long>(A.n_cols), col_ptrs.data(), row_indices.data(), &common);
        if (!symbolic) {
            col_ptrs.clear();
            row_indices.clear();
            if (order_threw) {
                throw std::bad_alloc();
            }
            failWithStatus("analysis");
        }
    }

    // Out of memory or an index overflow: nothing a caller can act on as a singular matrix.
    void failWithStatus(const char* stage) const {
        if (common.status == KLU_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        throw std::runtime_error(std::string("SparseLu: the ") + stage + " failed with status " +
                                 std::to_string(common.status));
    }

    double rcond() {
        if constexpr (kComplex) {
            klu_zl_rcond(symbolic, numeric, &common);
        } else {
            klu_l_rcond(symbolic, numeric, &common);
        }
        return common.rcond;
    }

    bool refactor(const T* values) {
        if constexpr (kComplex) {
            return klu_zl_refactor(col_ptrs.data(), row_indices.data(), asDoubles(values), symbolic, numeric,
                                   &common) != 0 &&
                   common.status == KLU_OK;
        } else {
            return klu_l_refactor(col_ptrs.data(), row_indices.data(), asDoubles(values), symbolic, numeric, &common) !=
                       0 &&
                   common.status == KLU_OK;
        }
    }

    // Whether a factorisation choosing its pivots on the values now factorised would choose the pivots these
    // factors were refactored with (real factors only).
    bool pivotsWouldBeChosenAgain() {
        return lu_detail::pivotsWouldBeChosenAgain(*symbolic, *numeric, common.tol, diagonal_rows);
    }

    void factor(const T* values) {
        freeNumeric();
        if constexpr (kComplex) {
            numeric = klu_zl_factor(col_ptrs.data(), row_indices.data(), asDoubles(values), symbolic, &common);
        } else {
            numeric = klu_l_factor(col_ptrs.data(), row_indices.data(), asDoubles(values), symbolic, &common);
        }
    }

    void solve(T* B, arma::uword n, arma::uword nrhs) {
        if constexpr (kComplex) {
            klu_zl_solve(symbolic, numeric, static_cast<Long>(n), static_cast<Long>(nrhs), asDoubles(B), &common);
        } else {
            klu_l_solve(symbolic, numeric, static_cast<Long>(n), static_cast<Long>(nrhs), B, &common);
        }
    }
};

template <class T>
SparseLu<T>::SparseLu(bool /*symmetric*/, LuOrdering ordering) : impl_(std::make_unique<Impl>(ordering)) {}

template <class T> SparseLu<T>::~SparseLu() = default;

template <class T> SparseLu<T>::SparseLu(SparseLu&&) noexcept = default;

template <class T> SparseLu<T>& SparseLu<T>::operator=(SparseLu&&) noexcept = default;

template <class T> bool SparseLu<T>::factorize(const Matrix& A, std::uint64_t pattern_key) {
    return factorizeImpl(A, false, pattern_key);
}

template <class T> bool SparseLu<T>::refactorize(const Matrix& A, std::uint64_t pattern_key) {
    return factorizeImpl(A, true, pattern_key);
}

template <class T> bool SparseLu<T>::factorizeImpl(const Matrix& A, bool keep_pivots, std::uint64_t pattern_key) {
    if (A.n_rows != A.n_cols) {
        throw std::invalid_argument("SparseLu: the matrix is not square: " + std::to_string(A.n_rows) + "x" +
                                    std::to_string(A.n_cols));
    }
    A.sync();
    Impl& s = *impl_;
    ++factorisations_;
    const bool had_factors = ok_;
    ok_ = false;
    reused_ordering_ = false;
    reused_pivots_ = false;
    reused_factors_ = false;
    failed_column_ = -1;
    message_.clear();
    n_ = A.n_cols;

    if (n_ == 0) {
        s.freeNumeric();
        ok_ = true;
        return true;
    }

    // A column without stored entries is singular by structure, whatever the ordering.
    for (arma::uword j = 0; j < n_; ++j) {
        if (A.col_ptrs[j] == A.col_ptrs[j + 1]) {
            s.freeNumeric();
            failed_column_ = static_cast<long long>(j);
            message_ = "SparseLu: the matrix is singular at column " + std::to_string(j);
            return false;
        }
    }
    if (!allFinite(A.values, A.n_nonzero)) {
        for (arma::uword j = 0; j < n_; ++j) {
            for (arma::uword p = A.col_ptrs[j]; p < A.col_ptrs[j + 1]; ++p) {
                if (!isFinite(A.values[p])) {
                    s.freeNumeric();
                    failed_column_ = static_cast<long long>(j);
                    message_ = "SparseLu: the matrix has a non-finite entry in column " + std::to_string(j);
                    return false;
                }
            }
        }
    }

    reused_ordering_ = s.samePattern(A, pattern_key);
    if (!reused_ordering_) {
        s.analyse(A);
        ++analyses_;
        ordering_used_ = s.largest_block_ordering;
    }
    if (pattern_key != 0 && s.symbolic) {
        s.pattern_key = pattern_key;
    }

    // Values whose factors a refactorisation overwrote come back: from now on they are kept beside those.
    if (!keep_pivots && !s.keep_spare && s.dropped && s.kept_values.size() == A.n_nonzero &&
        std::memcmp(s.kept_values.data(), A.values, A.n_nonzero * sizeof(T)) == 0) {
        s.keep_spare = true;
    }
    // The factors factorize() chose for these very values: the same bits without the work.
    if (!keep_pivots && reused_ordering_ && had_factors && s.keptFor(A.values, A.n_nonzero)) {
        if (s.kept == Impl::Kept::Other) {
            s.swapFactors();
        }
        s.fresh_rcond = s.kept_rcond;
        reused_factors_ = true;
        ok_ = true;
        return true;
    }

    if (keep_pivots && reused_ordering_ && had_factors && s.numeric) {
        s.moveOffKeptFactors();
        if (s.refactor(A.values)) {
            const double rc = s.rcond();
            if (std::isfinite(rc) && rc >= kPivotDecay * s.fresh_rcond) {
                reused_pivots_ = true;
                ok_ = true;
                return true;
            }
        }
    }

    // A fresh factorisation on the pattern of the factors held: refactoring with their pivots runs the very
    // operations, in the same order, that choosing them again would (the same bits) without the search, so when
    // the new values would choose the same pivots (most often: a Newton solve of the next time step) that result is
    // kept. A zero pivot (rcond 0) is left to the factorisation, which names its column.
    if constexpr (!Impl::kComplex) {
        if (!keep_pivots && reused_ordering_ && had_factors && s.numeric) {
            if (s.refactor(A.values)) {
                const double rc = s.rcond();
                if (std::isfinite(rc) && rc > 0.0 && s.pivotsWouldBeChosenAgain()) {
                    s.fresh_rcond = rc;
                    s.keepCurrent(A.values, A.n_nonzero, rc);
                    ok_ = true;
                    return true;
                }
            }
        }
    }

    s.factor(A.values);
    if (!s.numeric) {
        if (s.common.status != KLU_SINGULAR) {
            s.failWithStatus("factorisation");
        }
        failed_column_ = s.common.singular_col >= 0 && s.common.singular_col < static_cast<Long>(n_)
                             ? static_cast<long long>(s.common.singular_col)
                             : 0;
        message_ = "SparseLu: the matrix is singular at column " + std::to_string(failed_column_);
        return false;
    }
    s.fresh_rcond = s.rcond();
    if (!keep_pivots) {
        s.keepCurrent(A.values, A.n_nonzero, s.fresh_rcond);
    }
    ok_ = true;
    return true;
}

template <class T> bool SparseLu<T>::hasPattern(const Matrix& A, std::uint64_t pattern_key) const {
    A.sync();
    return impl_->samePattern(A, pattern_key);
}

template <class T> long long SparseLu<T>::factorNonzeros() const {
    const klu_l_numeric* num = impl_->numeric;
    if (!ok_ || !num) {
        return 0;
    }
    // The library counts the diagonal in both L and U.
    return static_cast<long long>(num->lnz + num->unz - num->n + num->nzoff);
}

template <class T> bool SparseLu<T>::solveInPlace(Dense& B) {
    if (B.n_rows != n_) {
        throw std::invalid_argument("SparseLu: right-hand side has " + std::to_string(B.n_rows) + " rows, expected " +
                                    std::to_string(n_));
    }
    if (!ok_) {
        return false;
    }
    if (n_ == 0 || B.n_cols == 0) {
        return true;
    }
    impl_->solve(B.memptr(), n_, B.n_cols);
    if (!allFinite(B.memptr(), B.n_elem)) {
        message_ = "SparseLu: the solution is not finite";
        return false;
    }
    return true;
}

template <class T> bool SparseLu<T>::solveInPlace(Vector& b) {
    Dense view(b.memptr(), b.n_elem, 1, false, true);
    return solveInPlace(view);
}

template class SparseLu<double>;
template class SparseLu<std::complex<double>>;

struct SparseCholesky::Impl {
    cholmod_common cc;
    cholmod_factor* L = nullptr;
    std::vector<Long> col_ptrs, row_indices;

    explicit Impl(bool supernodal) {
        cholmod_l_start(&cc);
        cc.print = 0; // failures are statuses here, not console output
        cc.supernodal = supernodal ? CHOLMOD_SUPERNODAL : CHOLMOD_SIMPLICIAL;
        cc.final_ll = 1;
        // Minimum degree only: the library's default would also try nested dissection, whose partitioner draws from
        // the process's one random sequence (see BlockOrderer).
        cc.nmethods = 1;
        cc.method[0].ordering = CHOLMOD_AMD;
    }
    ~Impl() {
        if (L) {
            cholmod_l_free_factor(&L, &cc);
        }
        cholmod_l_finish(&cc);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool samePattern(const SparseMatrix& A) const {
        return L && sameIndices(col_ptrs, A.col_ptrs, A.n_cols + 1) &&
               sameIndices(row_indices, A.row_indices, A.n_nonzero);
    }

    cholmod_sparse view(const SparseMatrix& A) {
        cholmod_sparse s{};
        s.nrow = A.n_rows;
        s.ncol = A.n_cols;
        s.nzmax = std::max<std::size_t>(A.n_nonzero, 1);
        s.p = col_ptrs.data();
        s.i = row_indices.data();
        s.x = const_cast<double*>(A.values);
        s.stype = 1;
        s.itype = CHOLMOD_LONG;
        s.xtype = CHOLMOD_REAL;
        s.dtype = CHOLMOD_DOUBLE;
        s.sorted = 1;
        s.packed = 1;
        return s;
    }

    void failWithStatus(const char* stage) const {
        if (cc.status == CHOLMOD_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        throw std::runtime_error(std::string("SparseCholesky: the ") + stage + " failed with status " +
                                 std::to_string(cc.status));
    }
};

SparseCholesky::SparseCholesky(bool supernodal) : impl_(std::make_unique<Impl>(supernodal)) {}
SparseCholesky::~SparseCholesky() = default;
SparseCholesky::SparseCholesky(SparseCholesky&&) noexcept = default;
SparseCholesky& SparseCholesky::operator=(SparseCholesky&&) noexcept = default;

bool SparseCholesky::factorize(const SparseMatrix& A) {
    if (A.n_rows != A.n_cols) {
        throw std::invalid_argument("SparseCholesky: the matrix is not square: " + std::to_string(A.n_rows) + "x" +
                                    std::to_string(A.n_cols));
    }
    A.sync();
    Impl& s = *impl_;
    ok_ = false;
    n_ = A.n_cols;
    if (n_ == 0) {
        ok_ = true;
        return true;
    }
    if (!allFinite(A.values, A.n_nonzero)) {
        return false;
    }
    if (!s.samePattern(A)) {
        if (s.L) {
            cholmod_l_free_factor(&s.L, &s.cc);
        }
        s.col_ptrs.assign(A.col_ptrs, A.col_ptrs + A.n_cols + 1);
        s.row_indices.assign(A.row_indices, A.row_indices + A.n_nonzero);
        cholmod_sparse view = s.view(A);
        s.L = cholmod_l_analyze(&view, &s.cc);
        if (!s.L) {
            s.col_ptrs.clear();
            s.row_indices.clear();
            s.failWithStatus("analysis");
        }
        ++analyses_;
    }
    cholmod_sparse view = s.view(A);
    const int done = cholmod_l_factorize(&view, s.L, &s.cc);
    if (s.cc.status == CHOLMOD_NOT_POSDEF) {
        return false;
    }
    if (!done || s.cc.status != CHOLMOD_OK) {
        s.failWithStatus("factorisation");
    }
    ok_ = static_cast<arma::uword>(s.L->minor) == n_;
    return ok_;
}

bool SparseCholesky::solveInPlace(RealVector& b) {
    if (b.n_elem != n_) {
        throw std::invalid_argument("SparseCholesky: right-hand side has " + std::to_string(b.n_elem) +
                                    " rows, expected " + std::to_string(n_));
    }
    if (!ok_) {
        return false;
    }
    if (n_ == 0) {
        return true;
    }
    Impl& s = *impl_;
    cholmod_dense B{};
    B.nrow = n_;
    B.ncol = 1;
    B.nzmax = n_;
    B.d = n_;
    B.x = b.memptr();
    B.xtype = CHOLMOD_REAL;
    B.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* X = cholmod_l_solve(CHOLMOD_A, s.L, &B, &s.cc);
    if (!X) {
        s.failWithStatus("solve");
    }
    std::copy(static_cast<const double*>(X->x), static_cast<const double*>(X->x) + n_, b.memptr());
    cholmod_l_free_dense(&X, &s.cc);
    return allFinite(b.memptr(), n_);
}

long long SparseCholesky::factorNonzeros() const {
    const cholmod_factor* L = impl_->L;
    if (!ok_ || !L) {
        return 0;
    }
    if (L->is_super) {
        // Each supernode stores its columns as a dense block, the upper part of its diagonal block included.
        const Long* super = static_cast<const Long*>(L->super);
        const Long* pi = static_cast<const Long*>(L->pi);
        long long nnz = 0;
        for (std::size_t k = 0; k < L->nsuper; ++k) {
            const long long cols = super[k + 1] - super[k];
            const long long rows = pi[k + 1] - pi[k];
            nnz += cols * rows - cols * (cols - 1) / 2;
        }
        return nnz;
    }
    const Long* nz = static_cast<const Long*>(L->nz);
    long long nnz = 0;
    for (std::size_t j = 0; j < L->n; ++j) {
        nnz += nz[j];
    }
    return nnz;
}

bool sparseSolve(const SparseMatrix& A, const RealVector& b, RealVector& x, bool symmetric) {
    RealSparseLu lu(symmetric);
    return lu.factorize(A) && lu.solve(b, x);
}

bool sparseSolve(const ComplexSparseMatrix& A, const ComplexVector& b, ComplexVector& x, bool symmetric) {
    ComplexSparseLu lu(symmetric);
    return lu.factorize(A) && lu.solve(b, x);
}

} // namespace ondrix
