#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "model/circuit/assets.h"

#include <map>
#include <string>

namespace ondrix {

// One contingency group as positions: the branches it takes out and the generator buses whose injection it scales.
struct ContingencyIndices {
    IndexVector branch_contingency_indices; // branch positions of its outages, in contingency order
    IndexVector bus_contingency_indices;    // bus of each scaled generator, in contingency order
    RealVector injections_factors;          // value / 100 of each scaled generator

    ContingencyIndices() = default;

    // An Active contingency with a positive value keeps its device in service, so it is no outage. Idtags not in
    // the maps are skipped, each with a Warning in logger when one is given (device: the contingency's group's name,
    // or its own name when it has no group; value: the idtag). An empty pointer in the list throws
    // std::invalid_argument; an operation outside the enumeration throws std::runtime_error.
    ContingencyIndices(const DeviceList<Contingency>& contingencies, const IdtagIndexMap& branches_dict,
                       const IdtagIndexMap& generator_bus_idx_dict, Logger* logger = nullptr);
};

} // namespace ondrix
