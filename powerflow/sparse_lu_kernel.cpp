/*
 * Factorises a sparse matrix into L and U one column at a time, then solves with the factors.
 * setOrder comes first, because it sizes the arrays that the other methods index; reserve may
 * follow to size the factors. factorize fills L, U and the pivots and keeps the rows each column
 * reached, so that a later call on the same pattern can skip the search. solve reads those factors
 * and needs a factorize that returned kOk. L keeps the matrix's row numbers while U uses pivot
 * positions; row_pos_ and pivot_row_ translate between them.
 */
#include "powerflow/sparse_lu_kernel.h"

#include <cfloat>
#include <algorithm>
#include <cmath>

namespace ondrix {

namespace {

inline double magnitude(double v) {
    return std::fabs(v);
}

// The 1-norm: no square root per candidate, and within a factor of sqrt(2) of the modulus.
inline double magnitude(const std::complex<double>& v) {
    return std::fabs(v.real()) + std::fabs(v.imag());
}

} // namespace

template <class T> void LeftLookingLu<T>::setOrder(int n, const int* order) {
    n_ = n;
    order_.assign(order, order + n);
    // The stored reach belongs to the old order, so the next factorize must search every column.
    have_pivots_ = false;
    reused_pivots_ = false;
    non_finite_ = false;
    pivot_row_.assign(n, -1);
    row_pos_.assign(n, -1);
    u_diag_.assign(n, T(0));
    x_.assign(n, T(0));
    mark_.assign(n, -1);
    stack_.assign(n, 0);
    next_.assign(n, 0);
    found_.assign(n, 0);
}

template <class T> long long LeftLookingLu<T>::reserve(const int* col_ptrs, const int* row_indices) {
    const int n = n_;
    std::vector<int> pos(n);
    for (int k = 0; k < n; ++k) {
        // The inverse of the order, applied to rows and columns alike so that diagonal entries
        // stay diagonal. Order {2, 0, 1} gives pos {1, 2, 0}.
        pos[order_[k]] = k;
    }
    // For each ordered row, its neighbours before it in the pattern of A' + A (duplicates do no harm).
    std::vector<int> ptr(n + 1, 0);
    for (int j = 0; j < n; ++j) {
        for (int p = col_ptrs[j]; p < col_ptrs[j + 1]; ++p) {
            const int a = pos[row_indices[p]];
            const int b = pos[j];
            if (a != b) {
                // An entry counts for the later of its two positions, whichever triangle it came
                // from. The slot is one further on, so that the running sum below leaves each
                // row's start in ptr.
                ++ptr[std::max(a, b) + 1];
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        ptr[k + 1] += ptr[k];
    }
    std::vector<int> lower(ptr[n]);
    std::vector<int> fill(ptr.begin(), ptr.end() - 1);
    for (int j = 0; j < n; ++j) {
        for (int p = col_ptrs[j]; p < col_ptrs[j + 1]; ++p) {
            const int a = pos[row_indices[p]];
            const int b = pos[j];
            if (a != b) {
                lower[fill[std::max(a, b)]++] = std::min(a, b);
            }
        }
    }
    // Elimination tree, with path compression through the ancestors.
    std::vector<int> parent(n, -1);
    std::vector<int> ancestor(n, -1);
    for (int i = 0; i < n; ++i) {
        for (int p = ptr[i]; p < ptr[i + 1]; ++p) {
            int r = lower[p];
            // Climbs to the root of r's subtree, pointing each node passed at i to shorten later
            // climbs. A node that already points at i ends the climb, which is how duplicates drop
            // out.
            while (ancestor[r] != -1 && ancestor[r] != i) {
                const int next = ancestor[r];
                ancestor[r] = i;
                r = next;
            }
            if (ancestor[r] == -1) {
                ancestor[r] = i;
                parent[r] = i;
            }
        }
    }
    // Row i of the factor: the tree paths from its neighbours up to i.
    std::vector<int>& mark = ancestor;
    // The ancestors left in the array could equal a row number and end a walk too early.
    std::fill(mark.begin(), mark.end(), -1);
    long long below = 0;
    for (int i = 0; i < n; ++i) {
        // Marking i itself ends each walk at the diagonal, before parent could lead past a root to
        // -1.
        mark[i] = i;
        for (int p = ptr[i]; p < ptr[i + 1]; ++p) {
            for (int j = lower[p]; mark[j] != i; j = parent[j]) {
                mark[j] = i;
                ++below;
            }
        }
    }
    const std::size_t entries = static_cast<std::size_t>(below);
    l_rows_.reserve(entries);
    l_vals_.reserve(entries);
    u_rows_.reserve(entries);
    u_vals_.reserve(entries);
    // A column's reach holds its U rows, its pivot and its L rows, hence both triangles plus n.
    reach_.reserve(2 * entries + static_cast<std::size_t>(n));
    l_ptr_.reserve(static_cast<std::size_t>(n) + 1);
    u_ptr_.reserve(static_cast<std::size_t>(n) + 1);
    reach_ptr_.reserve(static_cast<std::size_t>(n) + 2);
    // A tridiagonal 3 x 3 pattern in natural order has below = 2, so this returns 7.
    return 2 * below + n;
}

template <class T> long long LeftLookingLu<T>::nonzeros() const {
    if (!have_pivots_) {
        return 0;
    }
    return static_cast<long long>(l_rows_.size()) + static_cast<long long>(u_rows_.size()) + n_;
}

template <class T>
int LeftLookingLu<T>::factorize(const int* col_ptrs, const int* row_indices, const T* values, double threshold) {
    const int n = n_;
    bool reuse = have_pivots_;
    // Stays false until the last column succeeds: after a failed call the next one searches
    // afresh.
    have_pivots_ = false;
    reused_pivots_ = false;
    non_finite_ = false;

    l_ptr_.assign(1, 0);
    u_ptr_.assign(1, 0);
    l_rows_.clear();
    l_vals_.clear();
    u_rows_.clear();
    u_vals_.clear();
    if (!reuse) {
        reach_ptr_.assign(1, 0);
        reach_.clear();
    }
    std::fill(row_pos_.begin(), row_pos_.end(), -1);
    // Marks are column positions, so one left from an earlier call would make a row look visited.
    std::fill(mark_.begin(), mark_.end(), -1);

    T* x = x_.data();
    int* row_pos = row_pos_.data();
    for (int k = 0; k < n; ++k) {
        const int col = order_[k];
        const int a_begin = col_ptrs[col];
        const int a_end = col_ptrs[col + 1];

        // The rows reached from the column's entries through L, in topological order.
        const int* reach;
        int reach_count;
        if (reuse) {
            reach = reach_.data() + reach_ptr_[k];
            reach_count = reach_ptr_[k + 1] - reach_ptr_[k];
        } else {
            // Depth-first search without recursion; rows finish into found_ from its end backwards.
            int* found = found_.data();
            int* stack = stack_.data();
            int* next = next_.data();
            int* mark = mark_.data();
            const int* l_ptr = l_ptr_.data();
            const int* l_rows = l_rows_.data();
            int top = n;
            for (int p = a_begin; p < a_end; ++p) {
                const int start = row_indices[p];
                if (mark[start] == k) {
                    continue;
                }
                int head = 0;
                stack[0] = start;
                mark[start] = k;
                // A row that is not yet a pivot has no column in L; its empty range makes it
                // finish at once.
                next[0] = row_pos[start] < 0 ? 0 : l_ptr[row_pos[start]];
                while (head >= 0) {
                    const int j = stack[head];
                    const int pos = row_pos[j];
                    const int end = pos < 0 ? 0 : l_ptr[pos + 1];
                    int q = next[head];
                    while (q < end && mark[l_rows[q]] == k) {
                        ++q;
                    }
                    if (q < end) {
                        // Where to resume in j's column once the row pushed below has finished.
                        next[head] = q + 1;
                        const int i = l_rows[q];
                        mark[i] = k;
                        ++head;
                        stack[head] = i;
                        next[head] = row_pos[i] < 0 ? 0 : l_ptr[row_pos[i]];
                    } else {
                        --head;
                        // A row finishes after all the rows it leads to, so filling backwards puts
                        // it ahead of them. If row 5 leads to row 7, 7 is stored first and 5 just
                        // before it.
                        found[--top] = j;
                    }
                }
            }
            reach_.resize(reach_ptr_[k]);
            reach_.insert(reach_.end(), found + top, found + n);
            reach_ptr_.resize(k + 1);
            reach_ptr_.push_back(static_cast<int>(reach_.size()));
            reach = reach_.data() + reach_ptr_[k];
            reach_count = n - top;
        }

        // Sparse triangular solve: x = L \ A(:, col) over the reached rows only.
        for (int r = 0; r < reach_count; ++r) {
            // x still holds earlier columns' values. The reach covers every row written below,
            // which under reuse holds only while the pattern is unchanged.
            x[reach[r]] = T(0);
        }
        for (int p = a_begin; p < a_end; ++p) {
            // Assigned, not added: if a column lists a row twice, the last value counts.
            x[row_indices[p]] = values[p];
        }
        {
            const int* l_ptr = l_ptr_.data();
            const int* l_rows = l_rows_.data();
            const T* l_vals = l_vals_.data();
            for (int r = 0; r < reach_count; ++r) {
                const int j = reach[r];
                const int pos = row_pos[j];
                if (pos < 0) {
                    continue;
                }
                // Final by now, since the topological order has already handled every pivotal row
                // that updates it. L's unit diagonal needs no division.
                const T v = x[j];
                for (int q = l_ptr[pos]; q < l_ptr[pos + 1]; ++q) {
                    x[l_rows[q]] -= l_vals[q] * v;
                }
            }
        }

        // U's part of the column, and the pivot among the rows not yet pivotal.
        const int diag_row = col;
        // Below any magnitude, so that even a zero becomes a candidate; it stays -1 when the
        // column has no row left to pivot on.
        double largest = -1.0;
        double diag_size = -1.0;
        int largest_row = -1;
        bool finite = true;
        for (int r = 0; r < reach_count; ++r) {
            const int j = reach[r];
            const int pos = row_pos[j];
            if (pos >= 0) {
                u_rows_.push_back(pos);
                u_vals_.push_back(x[j]);
                continue;
            }
            const double size = magnitude(x[j]);
            // The negated test also catches NaN, which fails every comparison. A complex value
            // whose two parts sum to infinity counts as not finite too.
            if (!(size <= DBL_MAX)) {
                finite = false;
            }
            if (size > largest) {
                largest = size;
                largest_row = j;
            }
            if (j == diag_row) {
                diag_size = size;
            }
        }
        if (!finite) {
            non_finite_ = true;
            return k;
        }
        if (!(largest > 0.0)) {
            return k;
        }
        // With threshold 0.1 and a largest candidate of 4, a diagonal of 0.5 is kept and one of
        // 0.3 is not. diag_size is still -1 if the diagonal row is already a pivot or was not
        // reached; the test against zero matters when threshold is 0.
        const int pivot = (diag_size > 0.0 && diag_size >= threshold * largest) ? diag_row : largest_row;
        if (reuse && pivot != pivot_row_[k]) {
            // From here on the stored patterns no longer hold: search them afresh.
            reuse = false;
            // Column k's own reach stays, as it depends only on the earlier columns, whose pivots
            // all matched.
            reach_.resize(reach_ptr_[k + 1]);
            reach_ptr_.resize(k + 2);
        }
        const T pivot_value = x[pivot];
        pivot_row_[k] = pivot;
        // Set before the loop below, whose test then leaves the pivot row out of L.
        row_pos[pivot] = k;
        u_diag_[k] = pivot_value;
        for (int r = 0; r < reach_count; ++r) {
            const int j = reach[r];
            if (row_pos[j] < 0) {
                l_rows_.push_back(j);
                // Entries that cancelled to zero are stored as well, because the pattern must hold
                // for other values.
                l_vals_.push_back(x[j] / pivot_value);
            }
        }
        l_ptr_.push_back(static_cast<int>(l_rows_.size()));
        u_ptr_.push_back(static_cast<int>(u_rows_.size()));
    }
    reused_pivots_ = reuse;
    have_pivots_ = true;
    return kOk;
}

// Uses b as scratch in the forward sweep and overwrites it with the solution at the end. Only the
// caller's arrays are written, so threads may share one factorisation if each brings its own b and
// work.
template <class T> void LeftLookingLu<T>::solve(T* b, T* work) const {
    const int n = n_;
    const int* l_ptr = l_ptr_.data();
    const int* l_rows = l_rows_.data();
    const T* l_vals = l_vals_.data();
    // Forward with unit L in the matrix's row numbering, gathering each pivot row's value as it is final.
    for (int k = 0; k < n; ++k) {
        const T v = b[pivot_row_[k]];
        work[k] = v;
        for (int q = l_ptr[k]; q < l_ptr[k + 1]; ++q) {
            b[l_rows[q]] -= l_vals[q] * v;
        }
    }
    const int* u_ptr = u_ptr_.data();
    const int* u_rows = u_rows_.data();
    const T* u_vals = u_vals_.data();
    // Backward through U by columns: once unknown k is known, its share is taken out of the
    // earlier positions.
    for (int k = n - 1; k >= 0; --k) {
        const T v = work[k] / u_diag_[k];
        work[k] = v;
        for (int q = u_ptr[k]; q < u_ptr[k + 1]; ++q) {
            work[u_rows[q]] -= u_vals[q] * v;
        }
    }
    for (int k = 0; k < n; ++k) {
        // Position k holds the unknown of column order_[k]; with order {2, 0, 1}, work[0] goes to
        // b[2].
        b[order_[k]] = work[k];
    }
}

// The member definitions are in this source, so another element type needs its own line here.
template class LeftLookingLu<double>;
template class LeftLookingLu<std::complex<double>>;

} // namespace ondrix
