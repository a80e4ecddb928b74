/*
 * Turns a model archive into a circuit. readModelArchive tests the file and the version in
 * config.csv, builds the circuit from the base values and time stamps, then reads the device
 * entries one after another. Each element is created in the circuit, filled by its parser and
 * registered in a lookup shared by all entries, through which later entries resolve their
 * references, so the order of entries matters. Refused archives give an empty result with the
 * reason logged, while malformed content inside elements and stop requests leave as exceptions.
 */
#include "io/model_archive_reader.h"

#include "core/cancellation.h"
#include "core/folded_log.h"
#include "core/progress_bar.h"
#include "core/utf8.h"
#include "io/json_branch_parsers.h"
#include "io/json_parsers.h"
#include "io/input_file.h"
#include "io/json_fields.h"
#include "io/zip_archive.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/assets_lookup.h"

#include <cmath>
#include <limits>
#include <iostream>
#include <sstream>
#include <type_traits>
#include <utility>

namespace ondrix {

namespace {

// Tried first for the base values; the GUI configuration is consulted only when the archive does
// not have this entry.
constexpr const char* kCircuitEntry = "model_data/circuit.model";
constexpr const char* kGuiConfigEntry = "gui_config.json";
constexpr const char* kTimeEntry = "model_data/time.model";
// The length of the progress bar. It must equal the number of VZ_ENTRY and VZ_ENTRY_MADE uses
// below, so adding or dropping an entry means changing it too.
constexpr std::uint64_t kDeviceEntries = 45;

// Kinds whose elements are only counted: each keeps every default, its fresh idtag included.
struct KeepDefaults {};

// Everything one entry needs besides its kind's make, parse and register steps. The parsers and the lookup write
// into scratch, which is folded into logger element by element.
struct EntryContext {
    const ZipArchive& archive;
    MultiCircuit& circuit;
    AssetsLookup& lookup;
    Logger& logger;
    Logger& scratch;
    std::int32_t verbose;
    std::uint64_t nt;
};

// Runs make, parse and reg for each element in that order. An exception from any of them ends the
// entry and passes on to the caller; devices already made stay in the circuit, which
// readModelArchive then does not return.
template <class Make, class Parse, class Register>
void readDeviceEntry(const EntryContext& c, const char* entry, Make make, Parse parse, Register reg) {
    // An archive need not hold every kind: an absent entry adds no devices and makes no log entry.
    if (!c.archive.hasFile(entry)) {
        return;
    }
    if (c.verbose != 0) {
        std::cout << "Parsing " << entry << "..." << std::flush;
    }
    {
        // Scoped: each document is released before the next entry is read.
        std::optional<rapidjson::Document> doc = c.archive.readJson(entry);
        if (!doc) {
            return;
        }
        // Only an array has elements to read; any other JSON value yields no device.
        if (doc->IsArray()) {
            // Findings fold by kind within the member, at element positions.
            FoldedLog findings(c.logger, entry, "first at elements");
            const auto elements = doc->GetArray();
            // Declared outside the try so that the handler can still give the position of the
            // element that threw.
            rapidjson::SizeType i = 0;
            try {
                for (; i < elements.Size(); ++i) {
                    // Tested per element, as one entry can hold a very long array. The exception
                    // passes through the handler below, so findings made so far are kept when the
                    // user stops the read.
                    throwIfStopRequested();
                    const rapidjson::Value& element = elements[i];
                    if constexpr (!std::is_same_v<Parse, KeepDefaults>) {
                        // A parser reads members; anything but an object has none to read and is left out.
                        if (!element.IsObject()) {
                            // The position stands in for a name, since no device exists yet: a
                            // number as third element is reported as "[2]".
                            logWrongType(c.scratch, entry, "[" + std::to_string(i) + "]", element, "object");
                            findings.take(c.scratch, i);
                            continue;
                        }
                    }
                    // Made only after the object test, so a skipped element leaves no empty device
                    // behind. Kinds that keep their defaults skip that test, and an array of three
                    // values of whatever type gives three devices.
                    auto device = make();
                    // KeepDefaults has no call operator, so the call must be dropped at compile
                    // time; a plain if would not build for those kinds.
                    if constexpr (!std::is_same_v<Parse, KeepDefaults>) {
                        parse(element, device);
                    }
                    // Registered after parsing because the archive's idtag is known only then;
                    // registered earlier, the device would go in under its fresh idtag and
                    // references to it would miss.
                    reg(device);
                    findings.take(c.scratch, i);
                }
            } catch (...) {
                // What was found before the throw stays in the caller's log.
                findings.take(c.scratch, i);
                findings.finish();
                throw;
            }
            findings.finish();
        }
    }
    if (c.verbose != 0) {
        std::cout << " done!\n" << std::flush;
    }
}

// A number member of a circuit-level entry, when present and a number; false for a member of another type. written
// (when given) takes the member's JSON text, for a message that shows the value as the archive writes it.
bool readBaseValue(const rapidjson::Value& object, const char* key, const char* entry, double& field, Logger& sink,
                   std::string* written = nullptr) {
    // findMember also gives nullptr when the value is no object, so an entry of the wrong shape
    // behaves like one without the key: the field keeps its default and the result is true.
    if (const rapidjson::Value* v = findMember(object, key)) {
        if (written != nullptr) {
            *written = jsonText(*v, false);
        }
        if (v->IsNumber()) {
            field = v->GetDouble();
        } else {
            // The field is left untouched; the false result lets the caller decide whether the
            // default may stand.
            logWrongType(sink, entry, key, *v, "number");
            return false;
        }
    }
    return true;
}

// A base power given as something else than a number is no base: the caller's check refuses it.
constexpr double kNoBase = std::numeric_limits<double>::quiet_NaN();

// Entries whose names the archive's directory does not give are not read: one Error each, folded when many.
void logUnnamedEntries(const ZipArchive& archive, Logger& logger) {
    if (archive.unnamed_entries.empty()) {
        return;
    }
    FoldedLog fold(logger, archive.path, "first at indices");
    Logger scratch;
    for (const std::uint64_t i : archive.unnamed_entries) {
        scratch.add_error("Failed to get name of file at index", archive.path, std::to_string(i));
        fold.take(scratch, i);
    }
    fold.finish();
}

} // namespace

// Reads "key,value" rows into texts without converting them. The first line is taken as a header
// whatever it holds, unknown keys are passed over, and a repeated key keeps its last value.
ModelConfig readConfigCsv(const std::string& text, Logger& logger) {
    ModelConfig config;
    std::istringstream in(text);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        // Splits at the first comma only, so commas in the value survive: "Comments,a,b" gives the
        // key "Comments" and the value "a,b".
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) {
            // Ends the reading, also at a blank line. Rows above it count, rows below it do not,
            // so a Version row further down leaves the version empty.
            logger.add_warning("Malformed line in CSV", "config.csv", shortText(line, kQuotedBytes));
            break;
        }
        const std::string key = line.substr(0, comma);
        std::string value = line.substr(comma + 1);
        if (key == "BaseMVA") {
            config.BaseMVA = std::move(value);
        } else if (key == "Version") {
            config.Version = std::move(value);
        } else if (key == "Name") {
            config.Name = std::move(value);
        } else if (key == "Comments") {
            config.Comments = std::move(value);
        } else if (key == "ModelVersion") {
            config.ModelVersion = std::move(value);
        } else if (key == "UserName") {
            config.UserName = std::move(value);
        } else if (key == "program") {
            config.program = std::move(value);
        }
    }
    // Files written on Windows end their lines in "\r\n"; only the version is compared, so only it is trimmed.
    if (!config.Version.empty() && config.Version.back() == '\r') {
        // "Version,5\r" has given "5\r" here and becomes "5", the text the archive reader compares
        // with.
        config.Version.pop_back();
    }
    return config;
}

// Builds the still empty circuit: base values first, then the number of time steps, which is fixed
// at construction and sizes the profiles read later. sbaseText may be null; when given, it changes
// only if the archive has a base power member.
MultiCircuit readCircuitAndTime(ZipArchive& archive, std::string* sbaseText) {
    double fBase = 50.0;
    double Sbase = 100.0;
    std::string idtag;
    // Wrong JSON types in these entries are dropped like absent members, logged when the archive has a logger.
    Logger ignored;
    Logger& sink = archive.logger != nullptr ? *archive.logger : ignored;

    // Absent entries are no fault (the defaults hold), only worth a note.
    if (archive.hasFile(kCircuitEntry)) {
        // When this entry exists but cannot be read, the defaults of 50 and 100 stand and the GUI
        // configuration is not tried.
        if (const auto d = archive.readJson(kCircuitEntry)) {
            readBaseValue(*d, "fBase", kCircuitEntry, fBase, sink);
            // The result for fBase is ignored, so a wrong type there leaves 50. For Sbase it
            // matters: "Sbase": "100" is a string, so the base becomes NaN instead of passing as
            // the default 100.
            if (!readBaseValue(*d, "Sbase", kCircuitEntry, Sbase, sink, sbaseText)) {
                Sbase = kNoBase;
            }
            // The type is tested first because jsonString calls GetString, which is valid on
            // strings only; another type is passed over without an entry.
            if (const rapidjson::Value* v = findMember(*d, "idtag"); v && v->IsString()) {
                idtag = jsonString(*v);
            }
        }
    } else if (const auto d = archive.readJson(kGuiConfigEntry)) {
        // The same two values under other names. A "general" that is no object has no members to
        // find, so the defaults hold.
        if (const rapidjson::Value* general = findMember(*d, "general")) {
            readBaseValue(*general, "frequency", kGuiConfigEntry, fBase, sink);
            if (!readBaseValue(*general, "base_power", kGuiConfigEntry, Sbase, sink, sbaseText)) {
                Sbase = kNoBase;
            }
        }
    } else if (!archive.findsFile(kGuiConfigEntry)) {
        sink.add_info("Failed to extract file from ZIP", kGuiConfigEntry);
    }

    const auto t = archive.readJson(kTimeEntry);
    if (!t && !archive.findsFile(kTimeEntry)) {
        sink.add_info("Failed to extract file from ZIP", kTimeEntry);
    }
    // Without a readable time entry, or with a "unix" that is absent or no array, the function
    // falls through to a circuit of one time step.
    const rapidjson::Value* unix = t ? findMember(*t, "unix") : nullptr;
    if (unix && unix->IsArray()) {
        const auto stamps = unix->GetArray();
        // A circuit has at least one step: an empty array gives nt = 1 and the loop below writes
        // no stamp, while two stamps give nt = 2.
        const std::uint64_t nt = stamps.Empty() ? 1 : stamps.Size();
        MultiCircuit circuit(nt, "", Sbase, fBase, "");
        for (rapidjson::SizeType i = 0; i < stamps.Size(); ++i) {
            const rapidjson::Value& s = stamps[i];
            if (s.IsUint64()) {
                circuit.time_array[i] = s.GetUint64();
            } else if (s.IsInt64()) {
                // Reached only by negative stamps, as RapidJSON reports the others as Uint64. The
                // cast wraps modulo 2^64, so -1 becomes 18446744073709551615.
                circuit.time_array[i] = static_cast<std::uint64_t>(s.GetInt64());
            } else {
                // Ends the whole read. A stamp written as 3.0 lands here as well, since RapidJSON
                // keeps it as a double.
                throw std::runtime_error("Array contains non-integer elements");
            }
        }
        // An empty or absent idtag must not replace the one the circuit was constructed with.
        if (!idtag.empty()) {
            circuit.idtag = idtag;
        }
        return circuit;
    }
    MultiCircuit circuit(1, "", Sbase, fBase, "");
    if (!idtag.empty()) {
        circuit.idtag = idtag;
    }
    return circuit;
}

std::optional<MultiCircuit> readModelArchive(const std::string& file_name, Logger& logger, std::int32_t verbose) {
    if (!checkInputFile(file_name, logger)) {
        return std::nullopt;
    }
    ZipArchive archive(file_name);
    if (!archive.is_open) {
        logger.add_error("Failed to open ZIP file", file_name);
        return std::nullopt;
    }
    logUnnamedEntries(archive, logger);
    // From here on, a member that cannot be extracted or parsed is an Error entry.
    archive.logger = &logger;
    if (verbose > 1) {
        archive.printContents();
    }
    // An archive without config.csv is read on without a version test.
    if (archive.hasFile("config.csv")) {
        const auto text = archive.readFile("config.csv");
        if (!text) {
            return std::nullopt;
        }
        // Compared as text, so a config.csv without a Version row gives an empty version and is
        // refused too.
        if (readConfigCsv(*text, logger).Version != "5") {
            logger.add_error("Only Lattora models formatted from 5 and up are supported", "config.csv");
            return std::nullopt;
        }
    }

    // Matches the default Sbase of 100, so the text and the number agree when the archive gives no
    // base power.
    std::string sbaseText = "100";
    MultiCircuit circuit = readCircuitAndTime(archive, &sbaseText);
    // Tested before any device is read; the NaN that marks a base of the wrong type is turned away
    // here.
    if (!checkBasePower(circuit.Sbase, sbaseText, "Sbase", logger)) {
        return std::nullopt;
    }
    AssetsLookup lookup;
    ProgressBar bar(kDeviceEntries, "");
    Logger scratch;
    // Holds references, so the circuit, lookup and scratch must stay where they are until the last
    // entry is read.
    const EntryContext c{archive, circuit, lookup, logger, scratch, verbose, circuit.n_time_steps};
    const std::uint64_t nt = c.nt;
    // The parsers and the lookup are given scratch under this name. Handing them logger instead
    // would bypass the folding by element.
    Logger& log = scratch;
    Assets& a = circuit;
    bool first = true;
    // The bar moves before every entry but the first and once after the last: 45 steps in all.
    const auto step = [&bar, &first]() {
        throwIfStopRequested();
        if (!first) {
            bar.increment();
        }
        first = false;
    };

    // The full parser signature, for the kinds whose parser takes the device as its own class.
    const auto full = [&](auto& element, auto& device) {
        using T = typename std::decay_t<decltype(device)>::element_type;
        // The device type has to be named explicitly, as each kind has its own specialisation; it
        // is taken from the shared pointer that make returned.
        parseJson<T>(element, device, lookup, log, nt);
    };

#define VZ_ENTRY(entry, kind, parse)                                                                                   \
    step();                                                                                                            \
    readDeviceEntry(                                                                                                   \
        c, entry, [&a]() { return a.create_##kind(); }, parse,                                                         \
        [&lookup, &log](const auto& device) { lookup.add_##kind(device, log); });
    // The kinds without a create operation are made for nt with every other default and appended as they are.
#define VZ_ENTRY_MADE(entry, Class, list, kind, parse)                                                                 \
    step();                                                                                                            \
    readDeviceEntry(                                                                                                   \
        c, entry,                                                                                                      \
        [&a, nt]() {                                                                                                   \
            auto device = Class::makeDefault(nt);                                                                      \
            a.list.push_back(device);                                                                                  \
            return device;                                                                                             \
        },                                                                                                             \
        parse, [&lookup, &log](const auto& device) { lookup.add_##kind(device, log); });

    // These adapters give every parser the same two-argument form. The device pointer converts to
    // the parent type the parser takes, so kinds without keys of their own need no specialisation.
    const auto editable = [&](auto& element, auto& device) { parseJsonEditableDevice(element, device, log); };
    const auto areaGroup = [&](auto& element, auto& device) { parseJsonGenericAreaGroup(element, device, log); };
    const auto loadParent = [&](auto& element, auto& device) { parseJsonLoadParent(element, device, lookup, log, nt); };
    const auto shuntParent = [&](auto& element, auto& device) {
        parseJsonShuntParent(element, device, lookup, log, nt);
    };
    // A winding is read with the keys of a two-winding transformer. Only the pointer for the
    // parser is converted; registration still gets the Winding itself.
    const auto asTransformer = [&](auto& element, auto& device) {
        parseJson<Transformer2W>(element, std::shared_ptr<Transformer2W>(device), lookup, log, nt);
    };
    const KeepDefaults none;

    // The order follows the references: areas and the like come before substations, then voltage
    // levels, buses and injections, branch groups before branches, and each event group before its
    // members. An entry moved ahead of one it refers to would resolve its idtags to empty
    // pointers. Each use also steps the bar, even when the entry is absent, so it always reaches
    // 45.
    VZ_ENTRY("model_data/modelling_authority.model", modelling_authority, editable)
    VZ_ENTRY("model_data/area.model", area, areaGroup)
    VZ_ENTRY("model_data/zone.model", zone, areaGroup)
    VZ_ENTRY("model_data/country.model", country, areaGroup)
    VZ_ENTRY("model_data/community.model", community, areaGroup)
    VZ_ENTRY("model_data/region.model", region, areaGroup)
    VZ_ENTRY("model_data/municipality.model", municipality, areaGroup)
    VZ_ENTRY("model_data/facility.model", facility, areaGroup)
    VZ_ENTRY("model_data/technology.model", technology, full)
    VZ_ENTRY("model_data/fuel.model", fuel, full)
    VZ_ENTRY("model_data/emission.model", emission_gas, full)
    VZ_ENTRY("model_data/substation.model", substation, full)
    VZ_ENTRY("model_data/voltage_level.model", voltage_level, full)
    VZ_ENTRY("model_data/bus.model", bus, full)
    VZ_ENTRY("model_data/bus_bar.model", bus_bar, full)
    VZ_ENTRY("model_data/load.model", load, full)
    VZ_ENTRY("model_data/static_generator.model", static_generator, loadParent)
    VZ_ENTRY("model_data/battery.model", battery, full)
    VZ_ENTRY("model_data/generator.model", generator, full)
    VZ_ENTRY("model_data/shunt.model", shunt, shuntParent)
    VZ_ENTRY("model_data/linear_shunt.model", controllable_shunt, full)
    VZ_ENTRY("model_data/external_grid.model", external_grid, full)
    VZ_ENTRY("model_data/current_injection.model", current_injection, full)
    VZ_ENTRY("model_data/wires.model", wire, none)
    VZ_ENTRY("model_data/overhead_line_types.model", overhead_line_type, none)
    VZ_ENTRY("model_data/underground_cable_types.model", underground_line_type, none)
    VZ_ENTRY("model_data/sequence_line_types.model", sequence_line_type, none)
    VZ_ENTRY("model_data/transformer_types.model", transformer_type, none)
    VZ_ENTRY("model_data/branch_group.model", branch_group, full)
    VZ_ENTRY("model_data/transformer2w.model", transformer, full)
    VZ_ENTRY_MADE("model_data/windings.model", Winding, windings, winding, asTransformer)
    VZ_ENTRY_MADE("model_data/transformer3w.model", Transformer3W, transformer_3ws, transformer_3w, none)
    VZ_ENTRY("model_data/line.model", line, full)
    VZ_ENTRY("model_data/dc_line.model", dc_line, full)
    VZ_ENTRY_MADE("model_data/hvdc.model", HvdcLine, hvdc_lines, hvdc_line, full)
    VZ_ENTRY_MADE("model_data/vsc.model", Vsc, vscs, vsc, full)
    VZ_ENTRY_MADE("model_data/upfc.model", Upfc, upfcs, upfc, full)
    VZ_ENTRY("model_data/series_reactance.model", series_reactance, full)
    VZ_ENTRY_MADE("model_data/switch.model", Switch, switches, switch, full)
    VZ_ENTRY("model_data/contingency_group.model", contingency_group, full)
    VZ_ENTRY("model_data/contingency.model", contingency, full)
    VZ_ENTRY("model_data/investments_group.model", investment_group, full)
    VZ_ENTRY("model_data/investment.model", investment, full)
    VZ_ENTRY("model_data/remedial_actions_group.model", remedial_action_group, full)
    VZ_ENTRY("model_data/remedial_action.model", remedial_action, full)
#undef VZ_ENTRY
#undef VZ_ENTRY_MADE
    bar.increment();

    // Moved only now that no further entry is read, since the context and the lambdas above refer
    // to this object.
    return std::optional<MultiCircuit>(std::move(circuit));
}

} // namespace ondrix
