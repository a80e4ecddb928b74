/*
 * Fills loads, external grids, current injections, controllable shunts, generators and batteries.
 * Each parser runs the shared parent parser first and then adds its own keys, most of them
 * profiles that need the lookup and nt; a battery goes through the whole generator parser. Some
 * steps depend on values read earlier in the same call: the shunt step follows the step arrays,
 * the default Q curve follows the ratings, and the battery's state of charge follows its initial
 * one. Such lines must stay below the keys they use.
 */
#include "core/enum_texts.h"
#include "io/json_parser_keys.h"
#include "io/json_parsers.h"
#include "model/circuit/assets_lookup.h"

namespace ondrix {

// P and Q come from the load parent; only the admittance and current parts are read here.
template <>
void parseJson<Load>(const rapidjson::Value& value, const std::shared_ptr<Load>& device, const AssetsLookup& lookup,
                     Logger& logger, std::uint64_t nt) {
    parseJsonLoadParent(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    readProfiledField(fields, "G", device->G, lookup, nt);
    readProfiledField(fields, "B", device->B, lookup, nt);
    readProfiledField(fields, "Ir", device->Ir, lookup, nt);
    readProfiledField(fields, "Ii", device->Ii, lookup, nt);
}

template <>
void parseJson<ExternalGrid>(const rapidjson::Value& value, const std::shared_ptr<ExternalGrid>& device,
                             const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonLoadParent(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    // An unknown mode text throws, so the voltage profiles below are not read in that case.
    fields.enumText("mode", device->mode, externalGridModeFromString);
    // Kept as text and not looked up, so the device it names may be read later or not exist.
    fields.text("substituted_device_id", device->substituted_device_id);
    readProfiledField(fields, "Vm", device->Vm, lookup, nt);
    readProfiledField(fields, "Va", device->Va, lookup, nt);
}

// Built directly on the injection parent, so "P" and "Q" members of such an element are not read.
template <>
void parseJson<CurrentInjection>(const rapidjson::Value& value, const std::shared_ptr<CurrentInjection>& device,
                                 const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonInjectionParent(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    readProfiledField(fields, "Ir", device->Ir, lookup, nt);
    readProfiledField(fields, "Ii", device->Ii, lookup, nt);
}

// The parent has already read "G" and "B" when the step keys below are reached; keep that order,
// since set_step_val runs after them.
template <>
void parseJson<ControllableShunt>(const rapidjson::Value& value, const std::shared_ptr<ControllableShunt>& device,
                                  const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonShuntParent(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    fields.boolean("is_nonlinear", device->is_nonlinear);
    // An absent array leaves the one from creation in place; a present one replaces it whole and
    // is not merged with the old steps.
    if (const rapidjson::Value* steps = fields.get("g_steps")) {
        device->g_steps = readDoubleArray(*steps);
    }
    if (const rapidjson::Value* steps = fields.get("b_steps")) {
        device->b_steps = readDoubleArray(*steps);
    }
    // Does not use readProfiledField because the two forms are stored differently: a profile
    // replaces device->step, while a single value such as 2 calls set_step_val(2) instead of
    // filling the profile. Both step arrays are read above so that this call finds the archive's
    // steps.
    readProfiledKey<int>(
        "step", value, [&](const Profile<int>& profile) { device->step = profile; },
        [&](const int& step) { device->set_step_val(step); }, lookup, logger, nt, device->name);
    readProfiledField(fields, "Vset", device->vset, lookup, nt);
    readProfiledField(fields, "control_bus", device->control_bus, lookup, nt);
}

template <>
void parseJson<Generator>(const rapidjson::Value& value, const std::shared_ptr<Generator>& device,
                          const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonGeneratorParent(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    fields.boolean("is_controlled", device->is_controlled);
    readProfiledField(fields, "Pf", device->Pf, lookup, nt);
    readProfiledField(fields, "Vset", device->Vset, lookup, nt);
    fields.number("Snom", device->Snom);
    // "Qmin" and "Qmax" fill qmin_set and qmax_set, the limits the default curve below is built
    // from.
    readProfiledField(fields, "Qmin", device->qmin_set, lookup, nt);
    readProfiledField(fields, "Qmax", device->qmax_set, lookup, nt);
    fields.boolean("use_reactive_power_curve", device->use_reactive_power_curve);
    fields.number("R1", device->R1);
    fields.number("X1", device->X1);
    fields.number("R0", device->R0);
    fields.number("X0", device->X0);
    fields.number("R2", device->R2);
    fields.number("X2", device->X2);
    readProfiledField(fields, "Cost0", device->Cost0, lookup, nt);
    readProfiledField(fields, "Cost2", device->Cost2, lookup, nt);
    fields.number("StartupCost", device->StartupCost);
    fields.number("ShutdownCost", device->ShutdownCost);
    fields.number("MinTimeUp", device->MinTimeUp);
    fields.number("MinTimeDown", device->MinTimeDown);
    fields.number("RampUp", device->RampUp);
    fields.number("RampDown", device->RampDown);
    // The create defaults made the one-point curve; it must describe the machine just read.
    if (!device->custom_q_points) {
        // Uses the limits' default values, not one curve per time step. An element with "Snom": 50
        // and no limits gives a curve from 50 and the limits set at creation. Moving this above
        // the reads of Snom, Qmin or Qmax would build it from the old values.
        device->q_curve.make_default_q_curve(device->Snom, device->qmin_set.default_value(),
                                             device->qmax_set.default_value(), 1);
    }
}

template <>
void parseJson<Battery>(const rapidjson::Value& value, const std::shared_ptr<Battery>& device,
                        const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    // The explicit template argument picks the generator parser and converts the pointer to its
    // base. The Q curve is therefore already rebuilt when the battery keys are read, none of which
    // enters it.
    parseJson<Generator>(value, device, lookup, logger, nt);
    const JsonFields fields(value, logger, device->name);
    fields.number("Enom", device->Enom);
    fields.number("max_soc", device->max_soc);
    fields.number("min_soc", device->min_soc);
    fields.number("soc_0", device->soc_0);
    fields.number("charge_efficiency", device->charge_efficiency);
    fields.number("discharge_efficiency", device->discharge_efficiency);
    fields.number("discharge_per_cycle", device->discharge_per_cycle);
    // The archive holds the initial state of charge only; the battery starts from it.
    device->soc = device->soc_0;
}

} // namespace ondrix
