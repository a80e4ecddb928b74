#include "powerflow/superlu_bridge.h"

#include <superlu/slu_ddefs.h>

#include <vector>

namespace ondrix {

void minimumDegreeOrder(int n, const int* col_ptrs, const int* row_indices, int* order) {
    // The library reads the pattern through a matrix header that wants writable arrays; it writes none of them.
    std::vector<int> ptrs(col_ptrs, col_ptrs + n + 1);
    std::vector<int> rows(row_indices, row_indices + col_ptrs[n]);
    SuperMatrix A;
    dCreate_CompCol_Matrix(&A, n, n, col_ptrs[n], nullptr, rows.data(), ptrs.data(), SLU_NC, SLU_D, SLU_GE);
    std::vector<int> position(n, 0); // position[c]: where column c goes
    get_perm_c(MMD_AT_PLUS_A, &A, position.data());
    Destroy_SuperMatrix_Store(&A);
    for (int c = 0; c < n; ++c) {
        order[position[c]] = c;
    }
}

} // namespace ondrix
