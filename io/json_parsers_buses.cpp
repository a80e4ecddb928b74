/*
 * Fills buses, bus bars, voltage levels and substations from their archive elements. Each parser
 * first hands the element to the shared parser of its parent kind, which reads the identity, then
 * reads its own keys through a JsonFields bound to the same element. References are idtag texts
 * resolved at that moment, so the devices they point to must already be in the lookup: substations
 * before voltage levels, and both before buses. Nothing is kept between calls.
 */
#include "io/json_parser_keys.h"
#include "io/json_parsers.h"
#include "model/circuit/assets_lookup.h"

namespace ondrix {

// "active" is the one key here that may hold a value per time step, so it alone needs nt; the
// other bus keys are single values.
template <>
void parseJson<Bus>(const rapidjson::Value& value, const std::shared_ptr<Bus>& device, const AssetsLookup& lookup,
                    Logger& logger, std::uint64_t nt) {
    parseJsonPhysicalDevice(value, device, lookup, logger);
    // Keeps references to the element and to device->name, not copies, so both must outlive it;
    // entries made below carry the name the parent parser has just read.
    const JsonFields fields(value, logger, device->name);
    readProfiledField(fields, "active", device->active, lookup, nt);
    fields.boolean("is_slack", device->is_slack);
    fields.boolean("is_dc", device->is_dc);
    fields.boolean("is_internal", device->is_internal);
    fields.number("Vnom", device->Vnom);
    fields.number("Vm0", device->Vm0);
    fields.number("Va0", device->Va0);
    // Member names are matched byte for byte: "Vmin" fills vmin, while a member spelled "vmin"
    // would be passed over.
    fields.number("Vmin", device->vmin);
    fields.number("Vmax", device->vmax);
    fields.number("Vm_cost", device->Vm_cost);
    fields.number("angle_min", device->angle_min);
    fields.number("angle_max", device->angle_max);
    fields.number("angle_cost", device->angle_cost);
    fields.number("r_fault", device->r_fault);
    fields.number("x_fault", device->x_fault);
    fields.number("x", device->x);
    fields.number("y", device->y);
    fields.number("h", device->h);
    fields.number("w", device->w);
    // A bus carries its own country, area and zone. Nothing is taken over from its substation, so
    // a bus that names only a substation keeps the country it was created with.
    fields.reference("country", device->country, [&](const std::string& id) { return lookup.get_country(id, logger); });
    fields.reference("area", device->area, [&](const std::string& id) { return lookup.get_area(id, logger); });
    fields.reference("zone", device->zone, [&](const std::string& id) { return lookup.get_zone(id, logger); });
    fields.reference("substation", device->substation,
                     [&](const std::string& id) { return lookup.get_substation(id, logger); });
    fields.reference("voltage_level", device->voltage_level,
                     [&](const std::string& id) { return lookup.get_voltage_level(id, logger); });
    fields.number("longitude", device->longitude);
    fields.number("latitude", device->latitude);
}

// The time step count stays unnamed because a bus bar has no profiled key.
template <>
void parseJson<BusBar>(const rapidjson::Value& value, const std::shared_ptr<BusBar>& device, const AssetsLookup& lookup,
                       Logger& logger, std::uint64_t) {
    parseJsonPhysicalDevice(value, device, lookup, logger);
    const JsonFields fields(value, logger, device->name);
    fields.reference("voltage_level", device->voltage_level,
                     [&](const std::string& id) { return lookup.get_voltage_level(id, logger); });
}

template <>
void parseJson<VoltageLevel>(const rapidjson::Value& value, const std::shared_ptr<VoltageLevel>& device,
                             const AssetsLookup& lookup, Logger& logger, std::uint64_t) {
    parseJsonPhysicalDevice(value, device, lookup, logger);
    const JsonFields fields(value, logger, device->name);
    fields.number("Vnom", device->Vnom);
    fields.reference("substation", device->substation,
                     [&](const std::string& id) { return lookup.get_substation(id, logger); });
}

// A substation goes through the area group parser, not the physical device one: latitude and
// longitude are read there, and a "group" key is not read at all.
template <>
void parseJson<Substation>(const rapidjson::Value& value, const std::shared_ptr<Substation>& device,
                           const AssetsLookup& lookup, Logger& logger, std::uint64_t) {
    parseJsonGenericAreaGroup(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    fields.reference("country", device->country, [&](const std::string& id) { return lookup.get_country(id, logger); });
    fields.reference("community", device->community,
                     [&](const std::string& id) { return lookup.get_community(id, logger); });
    fields.reference("area", device->area, [&](const std::string& id) { return lookup.get_area(id, logger); });
    fields.reference("zone", device->zone, [&](const std::string& id) { return lookup.get_zone(id, logger); });
    fields.reference("region", device->region, [&](const std::string& id) { return lookup.get_region(id, logger); });
    fields.reference("municipality", device->municipality,
                     [&](const std::string& id) { return lookup.get_municipality(id, logger); });
}

} // namespace ondrix
