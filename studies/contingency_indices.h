#pragma once

#include "core/enums.h"
#include "core/logger.h"
#include "core/types.h"
#include "model/circuit/assets.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ondrix {

// What ContingencyIndices reads of one Contingency, copied out of it: a table built from copies can stop at a safe
// point, where a signal handler may edit the device, and go on unchanged.
struct ContingencyEvent {
    bool present = false; // false: an empty pointer in the list
    ContingencyOperationTypes prop = ContingencyOperationTypes::Active;
    std::string device_idtag;
    double value = 0.0;
    std::string named_by; // its group's name, or its own when it has no group

    static ContingencyEvent of(const std::shared_ptr<Contingency>& c);
};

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
    // The same from copies of the contingencies, in list order.
    ContingencyIndices(const std::vector<ContingencyEvent>& events, const IdtagIndexMap& branches_dict,
                       const IdtagIndexMap& generator_bus_idx_dict, Logger* logger = nullptr);
};

} // namespace ondrix
