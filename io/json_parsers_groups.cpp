/*
 * Fills the grouping, event and catalogue devices, which have no profiled keys and so leave nt
 * unused. Kinds with the same keys share a template in the unnamed namespace, and their parseJson
 * specialisations only forward to it. Events and investments refer to their group by idtag through
 * the lookup, so the groups must be registered before their members. The device an event or
 * investment acts on is kept as idtag text and is not resolved here.
 */
#include "core/enum_texts.h"
#include "io/json_fields.h"
#include "io/json_parsers.h"
#include "model/circuit/assets_lookup.h"

namespace ondrix {

namespace {

// Group is the shared pointer type itself, such as std::shared_ptr<ContingencyGroup>; it converts
// to the editable device pointer for the common keys, while "category" needs the concrete type.
template <typename Group> void readCategory(const rapidjson::Value& value, const Group& device, Logger& logger) {
    parseJsonEditableDevice(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    fields.text("category", device->category);
}

// Contingencies and remedial actions share their keys; only the group list searched differs.
template <typename Event, typename Resolve>
void readEvent(const rapidjson::Value& value, const Event& device, Logger& logger, Resolve resolve) {
    parseJsonEditableDevice(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    // Stays a text, so the target device need not be in the lookup and a text that matches no
    // device makes no entry here.
    fields.text("device_idtag", device->device_idtag);
    // Throws on a text that names no operation type, before "value" and "group" are read.
    fields.enumText("prop", device->prop, contingencyOperationTypesFromString);
    fields.number("value", device->value);
    // The caller's resolve returns the pointer type of the group field, which lets one template
    // serve two kinds of group.
    fields.reference("group", device->group, resolve);
}

// Here "cost" is one number and not a profile: an array under this key is a wrong type, is logged
// and leaves the cost as created.
template <typename Catalogue> void readFuel(const rapidjson::Value& value, const Catalogue& device, Logger& logger) {
    parseJsonEditableDevice(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    fields.text("color", device->color);
    fields.number("cost", device->cost);
}

} // namespace

// Has no "category", unlike the three event groups, so it does not go through readCategory; an
// unknown "group_type" text throws.
template <>
void parseJson<BranchGroup>(const rapidjson::Value& value, const std::shared_ptr<BranchGroup>& device,
                            const AssetsLookup&, Logger& logger, std::uint64_t) {
    parseJsonEditableDevice(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    fields.enumText("group_type", device->group_type, branchGroupTypesFromString);
}

// The lookup is part of the common parser signature only; a group refers to no other device.
template <>
void parseJson<ContingencyGroup>(const rapidjson::Value& value, const std::shared_ptr<ContingencyGroup>& device,
                                 const AssetsLookup&, Logger& logger, std::uint64_t) {
    readCategory(value, device, logger);
}

template <>
void parseJson<InvestmentGroup>(const rapidjson::Value& value, const std::shared_ptr<InvestmentGroup>& device,
                                const AssetsLookup&, Logger& logger, std::uint64_t) {
    readCategory(value, device, logger);
}

template <>
void parseJson<RemedialActionGroup>(const rapidjson::Value& value, const std::shared_ptr<RemedialActionGroup>& device,
                                    const AssetsLookup&, Logger& logger, std::uint64_t) {
    readCategory(value, device, logger);
}

// Reads its keys itself because it has amounts and a status where the events have "prop" and
// "value".
template <>
void parseJson<Investment>(const rapidjson::Value& value, const std::shared_ptr<Investment>& device,
                           const AssetsLookup& lookup, Logger& logger, std::uint64_t) {
    parseJsonEditableDevice(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    fields.text("device_idtag", device->device_idtag);
    // Capital letters matter: injections use "capex" and "opex", investments "CAPEX" and "OPEX".
    fields.number("CAPEX", device->CAPEX);
    fields.number("OPEX", device->OPEX);
    // Only a JSON true switches it on: "status": 1 and "status": "true" both give false, without
    // an entry.
    fields.boolean("status", device->status);
    fields.reference("group", device->group,
                     [&](const std::string& id) { return lookup.get_investment_group(id, logger); });
}

// The lambda binds the search to contingency groups, so the idtag of a remedial action group is
// not looked for among the others.
template <>
void parseJson<Contingency>(const rapidjson::Value& value, const std::shared_ptr<Contingency>& device,
                            const AssetsLookup& lookup, Logger& logger, std::uint64_t) {
    readEvent(value, device, logger, [&](const std::string& id) { return lookup.get_contingency_group(id, logger); });
}

template <>
void parseJson<RemedialAction>(const rapidjson::Value& value, const std::shared_ptr<RemedialAction>& device,
                               const AssetsLookup& lookup, Logger& logger, std::uint64_t) {
    readEvent(value, device, logger,
              [&](const std::string& id) { return lookup.get_remedial_action_group(id, logger); });
}

// Fuel and EmissionGas keep separate specialisations, though their bodies are alike, because
// callers pick the parser by device type.
template <>
void parseJson<Fuel>(const rapidjson::Value& value, const std::shared_ptr<Fuel>& device, const AssetsLookup&,
                     Logger& logger, std::uint64_t) {
    readFuel(value, device, logger);
}

template <>
void parseJson<EmissionGas>(const rapidjson::Value& value, const std::shared_ptr<EmissionGas>& device,
                            const AssetsLookup&, Logger& logger, std::uint64_t) {
    readFuel(value, device, logger);
}

template <>
void parseJson<Technology>(const rapidjson::Value& value, const std::shared_ptr<Technology>& device,
                           const AssetsLookup&, Logger& logger, std::uint64_t) {
    parseJsonEditableDevice(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    // The further names are plain texts; entries about this device use only "name".
    fields.text("name2", device->name2);
    fields.text("name3", device->name3);
    fields.text("name4", device->name4);
    fields.text("color", device->color);
}

} // namespace ondrix
