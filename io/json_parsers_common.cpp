/*
 * Holds the shared layers of the device parsers, each reading the keys that its parent type adds.
 * A call runs from the outermost layer inwards, so the editable device keys are read first, then
 * the physical device, injection and load, shunt or generator keys. Every layer makes its own
 * JsonFields over the same element and writes straight into the same device. A change to a layer
 * therefore reaches every kind built on it.
 */
#include "core/enum_texts.h"
#include "io/json_parser_keys.h"
#include "io/json_parsers.h"
#include "model/circuit/assets_lookup.h"

namespace ondrix {

// The innermost layer, and the only one here that reports an element which is no object. The outer
// layers carry on after its return, but findMember gives them nullptr for every key, so such an
// element makes one entry and not one per key.
void parseJsonEditableDevice(const rapidjson::Value& value, const std::shared_ptr<EditableDevice>& device,
                             Logger& logger) {
    if (!value.IsObject()) {
        // Nothing can be read from it; the device keeps what it was created with.
        logWrongType(logger, device->name, "element", value, "object");
        return;
    }
    const JsonFields fields(value, logger, device->name);
    // Read before the name, so a wrong type here is reported under the name the device was created
    // with; wrong types from "code" on are reported under the name from the archive.
    fields.text("idtag", device->idtag);
    fields.text("name", device->name);
    fields.text("code", device->code);
    // An unknown text throws out of the whole parse, and the fields read before it stay changed.
    fields.enumText("device_type", device->device_type, deviceTypeFromString);
    fields.text("comment", device->comment);
    fields.enumText("action", device->action, actionTypeFromString);
}

void parseJsonPhysicalDevice(const rapidjson::Value& value, const std::shared_ptr<PhysicalDevice>& device,
                             const AssetsLookup& lookup, Logger& logger) {
    parseJsonEditableDevice(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    // The authority must be in the lookup by now; a text of "None" empties the field, while an
    // absent key leaves it alone.
    fields.reference("group", device->modelling_authority,
                     [&](const std::string& idtag) { return lookup.get_modelling_authority(idtag, logger); });
}

void parseJsonGenericAreaGroup(const rapidjson::Value& value, const std::shared_ptr<GenericAreaGroup>& device,
                               Logger& logger) {
    parseJsonEditableDevice(value, device, logger);
    const JsonFields fields(value, logger, device->name);
    fields.number("latitude", device->latitude);
    fields.number("longitude", device->longitude);
}

void parseJsonInjectionParent(const rapidjson::Value& value, const std::shared_ptr<InjectionParent>& device,
                              const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonPhysicalDevice(value, device, lookup, logger);
    const JsonFields fields(value, logger, device->name);
    // Resolved at once and not revisited later, so buses have to be registered before any
    // injection is parsed.
    fields.reference("bus", device->bus, [&](const std::string& idtag) { return lookup.get_bus(idtag, logger); });
    readProfiledField(fields, "active", device->active, lookup, nt);
    fields.number("mttf", device->mttf);
    fields.number("mttr", device->mttr);
    fields.number("capex", device->capex);
    fields.number("opex", device->opex);
    fields.enumText("build_status", device->build_status, buildStatusFromString);
    // The key is "Cost" with a capital here, whereas fuels and gases use "cost"; names match
    // exactly, so the two spellings cannot be swapped.
    readProfiledField(fields, "Cost", device->cost, lookup, nt);
    fields.reference("facility", device->facility,
                     [&](const std::string& idtag) { return lookup.get_facility(idtag, logger); });
}

void parseJsonLoadParent(const rapidjson::Value& value, const std::shared_ptr<LoadParent>& device,
                         const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonInjectionParent(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    readProfiledField(fields, "P", device->P, lookup, nt);
    readProfiledField(fields, "Q", device->Q, lookup, nt);
}

// Each of the four values is read by itself: an element with only "B" changes B and leaves G, G0
// and B0 as created.
void parseJsonShuntParent(const rapidjson::Value& value, const std::shared_ptr<ShuntParent>& device,
                          const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonInjectionParent(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    readProfiledField(fields, "G", device->G, lookup, nt);
    readProfiledField(fields, "G0", device->G0, lookup, nt);
    readProfiledField(fields, "B", device->B, lookup, nt);
    readProfiledField(fields, "B0", device->B0, lookup, nt);
}

void parseJsonGeneratorParent(const rapidjson::Value& value, const std::shared_ptr<GeneratorParent>& device,
                              const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonInjectionParent(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    // The controlled bus is a profile and not a plain reference as "bus" is, so it goes through
    // the profile reader, which is given the lookup and nt.
    readProfiledField(fields, "control_bus", device->control_bus, lookup, nt);
    readProfiledField(fields, "P", device->P, lookup, nt);
    readProfiledField(fields, "Pmin", device->Pmin, lookup, nt);
    readProfiledField(fields, "Pmax", device->Pmax, lookup, nt);
    readProfiledField(fields, "srap_enabled", device->srap_enabled, lookup, nt);
}

} // namespace ondrix
