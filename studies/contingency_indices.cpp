/*
 * Translates a group's contingency events into index vectors, looking each idtag up in the branch
 * or generator bus map. The constructor from devices first copies every event and then delegates
 * to the one from copies, which holds all the rules. Branch outages and injection changes are
 * counted separately, so each result keeps list order within its own kind.
 */
#include "studies/contingency_indices.h"

#include "core/unlogged_warnings.h"
#include "model/devices/groups.h"

#include <stdexcept>

namespace ondrix {

ContingencyEvent ContingencyEvent::of(const std::shared_ptr<Contingency>& c) {
    ContingencyEvent e;
    // A null pointer is only recorded here as not present; the constructor that reads the events
    // throws for it.
    if (c) {
        e.present = true;
        e.prop = c->prop;
        e.device_idtag = c->device_idtag;
        e.value = c->value;
        e.named_by = c->group ? c->group->name : c->name;
    }
    return e;
}

ContingencyIndices::ContingencyIndices(const DeviceList<Contingency>& contingencies, const IdtagIndexMap& branches_dict,
                                       const IdtagIndexMap& generator_bus_idx_dict, Logger* logger) {
    std::vector<ContingencyEvent> events;
    events.reserve(contingencies.size());
    for (const auto& c : contingencies) {
        events.push_back(ContingencyEvent::of(c));
    }
    *this = ContingencyIndices(events, branches_dict, generator_bus_idx_dict, logger);
}

ContingencyIndices::ContingencyIndices(const std::vector<ContingencyEvent>& events, const IdtagIndexMap& branches_dict,
                                       const IdtagIndexMap& generator_bus_idx_dict, Logger* logger) {
    // Named by the group, which is what the study's results stand for (by the event's own name when it has none).
    const auto notFound = [logger](const char* what, const ContingencyEvent& c) {
        if (logger != nullptr) {
            logger->add_warning(what, c.named_by, c.device_idtag);
        }
    };
    // The event count bounds both kinds, so the vectors are filled in place and cut to kb and ki
    // at the end.
    const arma::uword n = events.size();
    branch_contingency_indices.set_size(n);
    bus_contingency_indices.set_size(n);
    injections_factors.set_size(n);
    arma::uword kb = 0;
    arma::uword ki = 0;
    for (const ContingencyEvent& c : events) {
        if (!c.present) {
            throw std::invalid_argument("Empty contingency in the list of a contingency group");
        }
        switch (c.prop) {
        case ContingencyOperationTypes::Active: {
            const auto it = branches_dict.find(c.device_idtag);
            if (it == branches_dict.end()) {
                notFound(kBranchEventNotFound, c);
            } else if (!(c.value > 0.0)) {
                branch_contingency_indices[kb++] = it->second;
            }
            break;
        }
        case ContingencyOperationTypes::PowerPercentage: {
            const auto it = generator_bus_idx_dict.find(c.device_idtag);
            if (it == generator_bus_idx_dict.end()) {
                notFound(kInjectionEventNotFound, c);
            } else {
                bus_contingency_indices[ki] = it->second;
                // A value of 50 becomes 0.5. Bus and factor share ki and so stay paired; two
                // events on one generator give two entries, not a combined one.
                injections_factors[ki] = c.value / 100.0;
                ++ki;
            }
            break;
        }
        default:
            throw std::runtime_error("Unrecognized ContingencyOperationTypes value");
        }
    }
    // resize keeps the entries already written, which set_size would not guarantee.
    branch_contingency_indices.resize(kb);
    bus_contingency_indices.resize(ki);
    injections_factors.resize(ki);
}

} // namespace ondrix
