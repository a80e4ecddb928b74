#pragma once

#include "core/types.h"

namespace ondrix {

// Which in-service branch starts (Cf) and ends (Ct) at which bus, nbr x nbus each: diag(branch_active) times the
// full connectivity, so rows of branches out of service are empty and the others carry their active flag.
class ConnectivityMatrices {
public:
    IntSparseMatrix Cf;
    IntSparseMatrix Ct;

    ConnectivityMatrices() = default;

    // Cf, Ct: the full from and to connectivity (nbr x nbus); branch_active: one flag per row. Shapes that differ
    // throw the library's dimension error.
    ConnectivityMatrices(IntSparseMatrix Cf, IntSparseMatrix Ct, IntVector branch_active);
};

} // namespace ondrix
