#pragma once

#include <complex>
#include <vector>

namespace ondrix {

// Left-looking sparse LU with threshold partial pivoting (Gilbert-Peierls): column k of L and U comes from a sparse
// triangular solve with the columns before it, its non-zero pattern from a depth-first search over the graph of L.
// Plain arrays, no BLAS, no memory shared between objects: factorisations on many threads run side by side.
//
// The caller gives a column order (order[k] is the column placed at position k). The diagonal entry of the ordered
// matrix is the pivot while its magnitude is at least threshold times the largest candidate of its column, otherwise
// that largest candidate is (the first met on ties). Magnitudes are |x| for real and |re| + |im| for complex values.
//
// A refactorisation with new values on the same pattern and order walks the stored patterns instead of searching
// them, as long as every pivot comes out where the fresh rule puts it; at the first one that does not, it carries on
// as a fresh factorisation. Both paths do the same operations in the same order: the factors are the same bits.
template <class T> class LeftLookingLu {
public:
    // Outcome of factorize(): the position in the column order where it failed, -1 on success.
    static constexpr int kOk = -1;

    // Takes the pattern's size and column order; forgets the previous factors and their pivots.
    void setOrder(int n, const int* order);

    // Sizes the factors' arrays for the pattern (compressed columns) under the order from the symbolic Cholesky
    // factor of the pattern of A' + A: exact for a symmetric pattern while every pivot is diagonal, an upper bound for
    // other patterns, so that no array grows during such a factorisation. Returns the entries it predicts for L and U
    // together, the diagonal once.
    long long reserve(const int* col_ptrs, const int* row_indices);

    // Factorises A (compressed columns, n x n, the pattern of setOrder's call or of the last factorisation when
    // reuse is asked). Returns kOk, or the ordered position of a column without a usable pivot: zero, or not finite.
    int factorize(const int* col_ptrs, const int* row_indices, const T* values, double threshold);

    // Solves A x = b in place for one right-hand side; work holds n values.
    void solve(T* b, T* work) const;

    int size() const { return n_; }
    const std::vector<int>& order() const { return order_; }
    // Stored entries of L and U together, the diagonal once.
    long long nonzeros() const;
    // Whether the last factorize() kept every pivot of the one before (the stored patterns were walked throughout).
    bool reusedPivots() const { return reused_pivots_; }
    // Whether the last factorize() found a non-finite value rather than a zero pivot.
    bool nonFinite() const { return non_finite_; }

private:
    int n_ = 0;
    std::vector<int> order_;
    bool have_pivots_ = false; // the stored reach, pivots and patterns are those of a complete factorisation
    bool reused_pivots_ = false;
    bool non_finite_ = false;

    // L: unit lower, rows in the matrix's own numbering; U: strictly upper, rows as pivot positions; pivots apart.
    std::vector<int> l_ptr_, l_rows_;
    std::vector<T> l_vals_;
    std::vector<int> u_ptr_, u_rows_;
    std::vector<T> u_vals_;
    std::vector<T> u_diag_;
    std::vector<int> pivot_row_; // position -> row of the matrix
    std::vector<int> row_pos_;   // row of the matrix -> position, -1 while not yet a pivot
    // Pattern of each column's triangular solve in topological order, rows in the matrix's numbering.
    std::vector<int> reach_ptr_, reach_;

    // Work arrays, sized once per order.
    std::vector<T> x_;
    std::vector<int> mark_, stack_, next_, found_;
};

extern template class LeftLookingLu<double>;
extern template class LeftLookingLu<std::complex<double>>;

} // namespace ondrix
