#pragma once

#include "core/types.h"

#include <deque>

namespace ondrix {

// Connected groups of active buses over a square bus adjacency (compressed columns), each group ascending, the
// groups in the order of their smallest bus. Inactive buses belong to no group; a bus without links is a group
// of its own. active has one flag per bus.
std::deque<IndexVector> findIslands(const IntSparseMatrix& adjacency, const IntVector& active);

// Rows, ascending, that are active and have both ends inside the island (bus_map entry >= 0).
IndexVector selectIslandBranches(const Int64Vector& bus_map, const Int64Vector& F, const Int64Vector& T,
                                 const IntVector& active);

// Rows, ascending, that are active and whose bus lies inside the island. An active row whose bus is not a bus
// of the circuit (-1 included) throws the library's index error.
IndexVector selectIslandInjections(const Int64Vector& bus_map, const IntVector& active, const Int64Vector& bus_idx);

} // namespace ondrix
