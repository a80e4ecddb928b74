#pragma once

// The sparse LU's reading of the library's real factors in place, for its pivot check. Internal: only the LU's
// source and its tests include this (it brings in the library's header).

#include <suitesparse/klu.h>

#include <vector>

namespace ondrix::lu_detail {

// Column k of L as the library stores it in block `block`: the rows below the unit diagonal (which is not stored),
// as pivot positions counted from the block's first row, and their multipliers.
struct LColumn {
    const SuiteSparse_long* rows;
    const double* values;
    SuiteSparse_long count;
};
LColumn columnOfL(const klu_l_numeric& numeric, SuiteSparse_long block, SuiteSparse_long k);

// Whether a factorisation choosing its pivots with threshold tol on the values these real factors hold would choose
// the pivots they hold (see the rule in sparse_lu.cpp). diagonal_rows: work array, n long once used.
bool pivotsWouldBeChosenAgain(const klu_l_symbolic& symbolic, const klu_l_numeric& numeric, double tol,
                              std::vector<SuiteSparse_long>& diagonal_rows);

} // namespace ondrix::lu_detail
