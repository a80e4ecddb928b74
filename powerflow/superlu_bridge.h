#pragma once

#include <memory>

namespace ondrix {

// The sparse direct solver library behind plain arrays. Its headers clash with the linear-algebra library's own
// declarations of the same library, so they are included in superlu_bridge.cpp alone, which sees no Armadillo.
class SuperLuFactors {
public:
    SuperLuFactors(bool complex_values, bool symmetric);
    ~SuperLuFactors();
    SuperLuFactors(const SuperLuFactors&) = delete;
    SuperLuFactors& operator=(const SuperLuFactors&) = delete;

    // Factorises the n x n compressed-column matrix (values are doubles or complex doubles as constructed). With
    // reuse_ordering the column ordering and elimination tree of the previous call are kept: the caller promises
    // the same pattern. Returns 0 on success, i in 1..n for a zero pivot at permuted column i - 1, more than n when
    // memory ran out.
    int factorize(int n, int nnz, int* col_ptrs, int* row_indices, void* values, bool reuse_ordering);
    // Solves in place for nrhs column-major right-hand sides; returns the library's code (0 = success).
    int solve(int nrhs, void* b);
    // Column of the original matrix that sits at the given permuted position.
    int originalColumn(int permuted) const;
    bool hasFactors() const;
    // Stored entries of L and U together (the diagonal once); 0 without factors.
    long long factorNonzeros() const;
    void release();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace ondrix
