/*
 * Fills branch devices in place from a JSON object, key by key. A parser for a concrete kind first
 * runs a shared one, either parseJsonBranchParent or parseJsonControllableBranchParent (which runs
 * the former itself), and then reads the keys of its own kind. Plain values go straight into
 * fields, profiled ones through readers that also take the lookup and nt, and ids of buses, groups
 * and templates are resolved through the lookup. A number that is missing or of the wrong type
 * leaves its field as it was, so the values a device was built with act as defaults.
 */
#include "io/json_branch_parsers.h"

#include "core/enum_texts.h"
#include "io/json_parser_keys.h"
#include "model/devices/dc_line.h"
#include "model/devices/hvdc_line.h"
#include "model/devices/line.h"
#include "model/devices/series_reactance.h"
#include "model/devices/switch.h"
#include "model/devices/transformer2w.h"
#include "model/devices/upfc.h"
#include "model/devices/vsc.h"

#include <stdexcept>
#include <string>

namespace ondrix {

void parseJsonBranchParent(const rapidjson::Value& value, const std::shared_ptr<BranchParent>& device,
                           const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    // For a branch "group" is its branch group only; reading it as a modelling authority too would log a
    // false miss for every grouped branch.
    parseJsonEditableDevice(value, device, logger);
    BranchParent& d = *device;
    // Built after the identity keys have been read, because it is given the device's name for its
    // log entries. Built earlier, it would get the name the device had before reading.
    const JsonFields f(value, logger, d.name);
    // Shared by both ends of the branch. It passes on the caller's logger, so an id that no bus
    // has is reported there.
    const auto bus = [&](const std::string& id) { return lookup.get_bus(id, logger); };
    f.reference("bus_from", d.bus_from, bus);
    f.reference("bus_to", d.bus_to, bus);
    f.number("mttf", d.mttf);
    f.number("mttr", d.mttr);
    f.number("capex", d.capex);
    f.number("opex", d.opex);
    f.enumText("build_status", d.build_status, buildStatusFromString);
    // The id is looked up among branch groups, not among the groups of other device kinds, so the
    // lookup call has to match the type of d.group.
    f.reference("group", d.group, [&](const std::string& id) { return lookup.get_branch_group(id, logger); });
    f.boolean("reducible", d.reducible);
    readProfiledField(f, "active", d.active, lookup, nt);
    readProfiledField(f, "contingency_enabled", d.contingency_enabled, lookup, nt);
    // Spelled out instead of using readProfiledField because the two forms are stored differently:
    // a profile is assigned to the field directly, while a single value goes through the device's
    // setter.
    readProfiledKey<double>(
        "contingency_factor", value, [&d](const Profile<double>& p) { d.contingency_factor = p; },
        [&d](const double& x) { d.set_contingency_factor_val(x); }, lookup, logger, nt, d.name);
    readProfiledField(f, "protection_rating_factor", d.protection_rating_factor, lookup, nt);
    readProfiledField(f, "monitor_loading", d.monitor_loading, lookup, nt);
    // This key starts with a capital, unlike the field it fills and the keys around it; JSON keys
    // are case-sensitive, so the spelling matters.
    readProfiledField(f, "Cost", d.cost, lookup, nt);
    // A rate that is not positive means "no limit given": 9999 stands for it.
    readProfiledKey<double>(
        "rate", value, [&d](const Profile<double>& p) { d.set_rate(p); },
        [&d](const double& x) { d.rate.fill(x > 0.0 ? x : 9999.0); }, lookup, logger, nt, d.name);
}

void parseJsonControllableBranchParent(const rapidjson::Value& value,
                                       const std::shared_ptr<ControllableBranchParent>& device,
                                       const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    // The branch keys come first: they include the identity keys, and the reader below takes the
    // name from the device.
    parseJsonBranchParent(value, device, lookup, logger, nt);
    ControllableBranchParent& d = *device;
    const JsonFields f(value, logger, d.name);
    // The calls below ignore the result of number: a missing key is no error here, and a wrong
    // type has already been logged by the reader.
    f.number("tolerance", d.tolerance);
    f.number("R", d.R);
    f.number("X", d.X);
    f.number("G", d.G);
    f.number("B", d.B);
    f.number("R0", d.R0);
    f.number("X0", d.X0);
    f.number("G0", d.G0);
    f.number("B0", d.B0);
    f.number("R2", d.R2);
    f.number("X2", d.X2);
    f.number("G2", d.G2);
    f.number("B2", d.B2);
    f.number("temp_base", d.temp_base);
    f.number("alpha", d.alpha);
    // The limits are stored as read. Neither their order nor whether the tap values read further
    // down lie between them is checked here.
    f.number("tap_module_max", d.tap_module_max);
    f.number("tap_module_min", d.tap_module_min);
    f.number("tap_phase_max", d.tap_phase_max);
    f.number("tap_phase_min", d.tap_phase_min);
    readProfiledField(f, "temp_oper", d.temp_oper, lookup, nt);
    readProfiledField(f, "tap_module", d.tap_module, lookup, nt);
    readProfiledField(f, "tap_phase_control_mode", d.tap_phase_control_mode, lookup, nt);
    readProfiledField(f, "Pset", d.Pset, lookup, nt);
    readProfiledField(f, "Qset", d.Qset, lookup, nt);
    // The key is "Vset" but the field is lower-case vset, so a search for one spelling misses the
    // other.
    readProfiledField(f, "Vset", d.vset, lookup, nt);
    readProfiledField(f, "tap_phase", d.tap_phase, lookup, nt);
    readProfiledField(f, "tap_module_control_mode", d.tap_module_control_mode, lookup, nt);
    f.reference("regulation_bus", d.regulation_bus, [&](const std::string& id) { return lookup.get_bus(id, logger); });
    // Resolved while this device is being read, so the result depends on the branches the lookup
    // can find at that moment.
    f.reference("regulation_branch", d.regulation_branch,
                [&](const std::string& id) { return lookup.get_branch(id, logger); });
}

// Built on the plain branch keys, not the controllable ones, so R, X and the temperature keys have
// to be read here again. No tap or control key is read for this kind.
template <>
void parseJson<SeriesReactance>(const rapidjson::Value& value, const std::shared_ptr<SeriesReactance>& device,
                                const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonBranchParent(value, device, lookup, logger, nt);
    SeriesReactance& d = *device;
    const JsonFields f(value, logger, d.name);
    f.number("R", d.R);
    f.number("X", d.X);
    f.number("R0", d.R0);
    f.number("X0", d.X0);
    f.number("R2", d.R2);
    f.number("X2", d.X2);
    f.number("tolerance", d.tolerance);
    f.number("r_fault", d.r_fault);
    f.number("x_fault", d.x_fault);
    f.number("fault_pos", d.fault_pos);
    f.number("temp_base", d.temp_base);
    f.number("alpha", d.alpha);
    // The one value of this kind's own that is read as a profile; temp_base and alpha above are
    // single numbers.
    readProfiledField(f, "temp_oper", d.temp_oper, lookup, nt);
}

// Reads a single resistance and no reactance or susceptance, so such keys in the file are passed
// over without a log entry.
template <>
void parseJson<DcLine>(const rapidjson::Value& value, const std::shared_ptr<DcLine>& device, const AssetsLookup& lookup,
                       Logger& logger, std::uint64_t nt) {
    parseJsonBranchParent(value, device, lookup, logger, nt);
    DcLine& d = *device;
    const JsonFields f(value, logger, d.name);
    f.number("R", d.R);
    f.number("length", d.length);
    f.number("r_fault", d.r_fault);
    f.number("fault_pos", d.fault_pos);
}

// The electrical values are read first and the template last. The early return below therefore
// skips nothing but the template; a key added after it would not be read for a line without one.
template <>
void parseJson<Line>(const rapidjson::Value& value, const std::shared_ptr<Line>& device, const AssetsLookup& lookup,
                     Logger& logger, std::uint64_t nt) {
    parseJsonBranchParent(value, device, lookup, logger, nt);
    Line& d = *device;
    const JsonFields f(value, logger, d.name);
    f.number("R", d.R);
    f.number("X", d.X);
    f.number("B", d.B);
    f.number("R0", d.R0);
    f.number("X0", d.X0);
    f.number("B0", d.B0);
    f.number("R2", d.R2);
    f.number("X2", d.X2);
    f.number("B2", d.B2);
    f.number("tolerance", d.tolerance);
    f.number("length", d.length);
    f.number("r_fault", d.r_fault);
    f.number("x_fault", d.x_fault);
    f.number("fault_pos", d.fault_pos);
    f.number("temp_base", d.temp_base);
    f.number("alpha", d.alpha);
    readProfiledField(f, "temp_oper", d.temp_oper, lookup, nt);

    // One template idtag names one template of one of three kinds: search all three quietly and report a miss once.
    std::string id;
    // A missing key, an empty id and the text "None" all mean that no template is given and end
    // the reading without a report. A value that is not a string has been logged by text itself.
    if (!f.text("template", id) || id.empty() || id == "None") {
        return;
    }
    // Takes the misses of the three lookups. An id found as an underground type would otherwise
    // still log two errors, one for each of the other kinds.
    Logger quiet;
    auto overhead = lookup.get_overhead_line_type(id, quiet);
    auto sequence = lookup.get_sequence_line_type(id, quiet);
    auto underground = lookup.get_underground_line_type(id, quiet);
    // Reported to the caller's logger just when all three lookups failed, so an unknown id gives
    // one entry naming the id.
    if (!overhead && !sequence && !underground) {
        logger.add_error("UUID not found", "line_templates", id);
        return;
    }
    // Three separate tests rather than a chain, so an id present in more than one kind sets each
    // matching template. A kind without a match keeps the template the line already had.
    if (overhead) {
        d.overhead_template = std::move(overhead);
    }
    if (sequence) {
        d.sequence_template = std::move(sequence);
    }
    if (underground) {
        d.underground_template = std::move(underground);
    }
}

// A switch has R and X but no sequence, temperature or template keys. The two boolean keys take
// false for a present value other than JSON true, and keep their field when the key is missing.
template <>
void parseJson<Switch>(const rapidjson::Value& value, const std::shared_ptr<Switch>& device, const AssetsLookup& lookup,
                       Logger& logger, std::uint64_t nt) {
    parseJsonBranchParent(value, device, lookup, logger, nt);
    Switch& d = *device;
    const JsonFields f(value, logger, d.name);
    f.number("R", d.R);
    f.number("X", d.X);
    f.boolean("retained", d.retained);
    f.boolean("normal_open", d.normal_open);
    f.number("rated_current", d.rated_current);
}

// Starts from the controllable parser, so impedances, tap limits and set points are already filled
// when the ratings below are read.
template <>
void parseJson<Transformer2W>(const rapidjson::Value& value, const std::shared_ptr<Transformer2W>& device,
                              const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonControllableBranchParent(value, device, lookup, logger, nt);
    Transformer2W& d = *device;
    const JsonFields f(value, logger, d.name);
    f.number("HV", d.HV);
    f.number("LV", d.LV);
    // From here the short keys of the file and the field names differ: "Sn", "Pcu", "Pfe", "I0"
    // and "Vsc" are matched to fields by hand, so renaming a field must not change its key.
    f.number("Sn", d.nominal_power);
    f.number("Pcu", d.copper_losses);
    f.number("Pfe", d.iron_losses);
    f.number("I0", d.no_load_current);
    f.number("Vsc", d.short_circuit_voltage);
    f.enumText("conn", d.conn, windingsConnectionFromString);
    // Only a type that is found replaces the template the transformer was made with.
    std::string id;
    if (f.text("template", id) && !id.empty()) {
        // This lookup gets the caller's logger, not a quiet one as for lines: a single kind is
        // searched, so a miss is a real one and is worth an entry.
        if (auto type = lookup.get_transformer_type(id, logger)) {
            d.set_template(std::move(type));
        }
    }
}

// Mixes both storage forms: set points and droop go through the profiled reader, while resistance,
// link voltage, firing angles and length are single numbers. Moving a key from one form to the
// other needs a field of the matching type.
template <>
void parseJson<HvdcLine>(const rapidjson::Value& value, const std::shared_ptr<HvdcLine>& device,
                         const AssetsLookup& lookup, Logger& logger, std::uint64_t nt) {
    parseJsonBranchParent(value, device, lookup, logger, nt);
    HvdcLine& d = *device;
    const JsonFields f(value, logger, d.name);
    f.boolean("dispatchable", d.dispatchable);
    f.enumText("control_mode", d.control_mode, hvdcControlTypeFromString);
    readProfiledField(f, "Pset", d.Pset, lookup, nt);
    f.number("r", d.r);
    f.number("dc_link_voltage", d.dc_link_voltage);
    readProfiledField(f, "angle_droop", d.angle_droop, lookup, nt);
    readProfiledField(f, "Vset_f", d.Vset_f, lookup, nt);
    readProfiledField(f, "Vset_t", d.Vset_t, lookup, nt);
    f.number("min_firing_angle_f", d.min_firing_angle_f);
    f.number("max_firing_angle_f", d.max_firing_angle_f);
    f.number("min_firing_angle_t", d.min_firing_angle_t);
    f.number("max_firing_angle_t", d.max_firing_angle_t);
    f.number("length", d.length);
}

template <>
void parseJson<Upfc>(const rapidjson::Value& value, const std::shared_ptr<Upfc>& device, const AssetsLookup& lookup,
                     Logger& logger, std::uint64_t nt) {
    parseJsonBranchParent(value, device, lookup, logger, nt);
    Upfc& d = *device;
    const JsonFields f(value, logger, d.name);
    // "Rs" and "Rsh" (and their pairs) both name the shunt branch: the later key of a pair decides.
    f.number("R", d.R);
    // The order of each pair matters. With "Rs" 0.01 and "Rsh" 0.02 the field is first 0.01 and
    // ends as 0.02; with "Rs" alone the second call finds nothing and 0.01 stays. A "Rsh" that is
    // not a number is logged and also leaves 0.01.
    f.number("Rs", d.Rsh);
    f.number("X", d.X);
    f.number("Xs", d.Xsh);
    f.number("Rsh", d.Rsh);
    f.number("Xsh", d.Xsh);
    f.number("R0", d.R0);
    // The same rule holds for this group and the one ending in 2: the "Rs" and "Xs" spellings are
    // read before "Rsh" and "Xsh".
    f.number("Rs0", d.Rsh0);
    f.number("X0", d.X0);
    f.number("Xs0", d.Xsh0);
    f.number("Rsh0", d.Rsh0);
    f.number("Xsh0", d.Xsh0);
    f.number("R2", d.R2);
    f.number("Rs2", d.Rsh2);
    f.number("X2", d.X2);
    f.number("Xs2", d.Xsh2);
    f.number("Rsh2", d.Rsh2);
    f.number("Xsh2", d.Xsh2);
    f.number("Vsh", d.Vsh);
    f.number("Pfset", d.Pfset);
    f.number("Qfset", d.Qfset);
}

template <>
void parseJson<Vsc>(const rapidjson::Value& value, const std::shared_ptr<Vsc>& device, const AssetsLookup& lookup,
                    Logger& logger, std::uint64_t nt) {
    // The buses are stored as read: the side checks of the constructor belong to building, not to reading.
    parseJsonBranchParent(value, device, lookup, logger, nt);
    // The base parser has written both buses into the device by now; nothing below looks at them
    // or moves them to the other end.
    Vsc& d = *device;
    const JsonFields f(value, logger, d.name);
    f.number("alpha1", d.alpha1);
    f.number("alpha2", d.alpha2);
    f.number("alpha3", d.alpha3);
    f.number("kdp", d.kdp);
    // The two controls are read alike, each as a mode, a value and a device. The three are
    // independent keys, so a file that gives a mode without its value leaves the value as it was.
    readProfiledField(f, "control1", d.control1, lookup, nt);
    readProfiledField(f, "control2", d.control2, lookup, nt);
    readProfiledField(f, "control1_val", d.control1_val, lookup, nt);
    readProfiledField(f, "control2_val", d.control2_val, lookup, nt);
    readProfiledField(f, "control1_dev", d.control1_dev, lookup, nt);
    readProfiledField(f, "control2_dev", d.control2_dev, lookup, nt);
}

} // namespace ondrix
