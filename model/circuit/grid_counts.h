#pragma once

#include "model/circuit/assets.h"

#include <cstdint>

namespace ondrix {

// The branch columns of a study's results and the rows of a compiled circuit's branches: lines, DC lines,
// transformers, windings, UPFCs, series reactances and switches.
inline std::uint64_t branchColumns(const Assets& grid) {
    return grid.lines.size() + grid.dc_lines.size() + grid.transformers.size() + grid.windings.size() +
           grid.upfcs.size() + grid.series_reactances.size() + grid.switches.size();
}

// Every device that injects at one bus.
inline std::uint64_t injectionCount(const Assets& grid) {
    return grid.generators.size() + grid.batteries.size() + grid.loads.size() + grid.static_generators.size() +
           grid.external_grids.size() + grid.shunts.size() + grid.controllable_shunts.size() +
           grid.current_injections.size();
}

} // namespace ondrix
