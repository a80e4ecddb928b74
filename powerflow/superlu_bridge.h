#pragma once

namespace ondrix {

// Fill-reducing column ordering from the sparse direct solver library: multiple minimum degree on the pattern of
// A' + A, which keeps the fill of diagonal pivots low on matrices of a symmetric or near-symmetric pattern. The
// library's headers clash with the linear-algebra library's own declarations of the same library, so they are
// included in superlu_bridge.cpp alone, which sees no Armadillo. Only the ordering is used: it calls no BLAS.
//
// order receives n entries: order[k] is the column of the n x n compressed-column pattern placed at position k.
void minimumDegreeOrder(int n, const int* col_ptrs, const int* row_indices, int* order);

} // namespace ondrix
