#include "studies/contingency_indices.h"

#include "model/devices/groups.h"

#include <iostream>
#include <stdexcept>

namespace ondrix {

ContingencyIndices::ContingencyIndices(const DeviceList<Contingency>& contingencies, const IdtagIndexMap& branches_dict,
                                       const IdtagIndexMap& generator_bus_idx_dict) {
    const arma::uword n = contingencies.size();
    branch_contingency_indices.set_size(n);
    bus_contingency_indices.set_size(n);
    injections_factors.set_size(n);
    arma::uword kb = 0;
    arma::uword ki = 0;
    for (const auto& c : contingencies) {
        if (!c) {
            throw std::invalid_argument("Empty contingency in the list of a contingency group");
        }
        switch (c->prop) {
        case ContingencyOperationTypes::Active: {
            const auto it = branches_dict.find(c->device_idtag);
            if (it == branches_dict.end()) {
                std::cerr << "Contingency branch idtag not found " << c->device_idtag << "\n";
            } else if (!(c->value > 0.0)) {
                branch_contingency_indices[kb++] = it->second;
            }
            break;
        }
        case ContingencyOperationTypes::PowerPercentage: {
            const auto it = generator_bus_idx_dict.find(c->device_idtag);
            if (it == generator_bus_idx_dict.end()) {
                std::cerr << "Contingency injection idtag not found " << c->device_idtag << "\n";
            } else {
                bus_contingency_indices[ki] = it->second;
                injections_factors[ki] = c->value / 100.0;
                ++ki;
            }
            break;
        }
        default:
            std::cerr << "Contingency type ot handled ";
            throw std::runtime_error("Unrecognized ContingencyOperationTypes value");
        }
    }
    branch_contingency_indices.resize(kb);
    bus_contingency_indices.resize(ki);
    injections_factors.resize(ki);
}

} // namespace ondrix
