#pragma once

#include "core/logger.h"
#include "model/circuit/device_kinds.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace ondrix {

// The kinds that can be looked up on their own: X(class, list, kind). A miss is logged under the list name.
#define VZ_LOOKUP_KINDS(X)                                                                                             \
    X(Area, areas, area)                                                                                               \
    X(Zone, zones, zone)                                                                                               \
    X(BranchGroup, branch_groups, branch_group)                                                                        \
    X(Community, communities, community)                                                                               \
    X(ContingencyGroup, contingency_groups, contingency_group)                                                         \
    X(Country, countries, country)                                                                                     \
    X(Facility, facilities, facility)                                                                                  \
    X(InvestmentGroup, investment_groups, investment_group)                                                            \
    X(ModellingAuthority, modelling_authorities, modelling_authority)                                                  \
    X(Municipality, municipalities, municipality)                                                                      \
    X(Region, regions, region)                                                                                         \
    X(RemedialActionGroup, remedial_action_groups, remedial_action_group)                                              \
    X(Bus, buses, bus)                                                                                                 \
    X(VoltageLevel, voltage_levels, voltage_level)                                                                     \
    X(Substation, substations, substation)                                                                             \
    X(OverheadLineType, overhead_line_types, overhead_line_type)                                                       \
    X(SequenceLineType, sequence_line_types, sequence_line_type)                                                       \
    X(UndergroundLineType, underground_line_types, underground_line_type)                                              \
    X(TransformerType, transformer_types, transformer_type)                                                            \
    X(Line, lines, line)                                                                                               \
    X(SeriesReactance, series_reactances, series_reactance)                                                            \
    X(Transformer2W, transformers, transformer)                                                                        \
    X(Winding, windings, winding)

// The idtag index of a grid being read: one map per device kind, so a reference resolves only among the kind asked
// for. Registering a taken idtag and asking for a missing one are Error entries in the caller's log; nothing throws.
// The text "None" means no device and is never looked up. Single-threaded, like the read that owns it.
class AssetsLookup {
public:
    AssetsLookup() = default;

    // Registers under the device's idtag (add_bus, add_line, ... for every row of VZ_DEVICE_KINDS); a taken idtag
    // keeps the device registered first.
#define VZ_DECLARE_ADD(Class, list, kind, checked, message)                                                            \
    void add_##kind(const std::shared_ptr<Class>& device, Logger& logger);
    VZ_DEVICE_KINDS(VZ_DECLARE_ADD)
#undef VZ_DECLARE_ADD

    // The device of that idtag, or an empty pointer (get_bus, get_line, ... for every row of VZ_LOOKUP_KINDS).
#define VZ_DECLARE_GET(Class, list, kind)                                                                              \
    std::shared_ptr<Class> get_##kind(const std::string& idtag, Logger& logger) const;
    VZ_LOOKUP_KINDS(VZ_DECLARE_GET)
#undef VZ_DECLARE_GET

    // Searches lines, transformers, windings, DC lines, series reactances, HVDC lines, VSCs and UPFCs, in this
    // order; switches and three-winding transformers are not searched.
    std::shared_ptr<BranchParent> get_branch(const std::string& idtag, Logger& logger) const;
    // Searches buses, lines, transformers, windings and series reactances, in this order.
    std::shared_ptr<PhysicalDevice> get_physical_device(const std::string& idtag, Logger& logger) const;

private:
#define VZ_DECLARE_MAP(Class, list, kind, checked, message)                                                            \
    std::unordered_map<std::string, std::shared_ptr<Class>> list;
    VZ_DEVICE_KINDS(VZ_DECLARE_MAP)
#undef VZ_DECLARE_MAP
};

} // namespace ondrix
