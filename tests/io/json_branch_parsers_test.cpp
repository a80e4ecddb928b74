/*
 * Feeds small JSON texts to parseJson for lines, transformers, windings, HVDC lines and other
 * branch devices, and checks the fields that result. runCases builds a new Registry for each row,
 * makes a device, parses the text into it and compares the number of log entries before the row's
 * own check runs. The rows tell apart a value taken, a problem logged while the read goes on, and
 * an exception that ends it. References are looked up among the devices that Registry has put into
 * its AssetsLookup, so any other idtag counts as unknown.
 */
#include "io/json_branch_parsers.h"

#include "model/circuit/all_devices.h"
#include "model/circuit/assets_lookup.h"
#include "model/circuit/multi_circuit.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

// Number of time steps in the profiles, so valid steps are 0 to 3; the profile texts below give
// the same number as their "size".
constexpr std::uint64_t kNt = 4;

// Throws on malformed text, so that a typing error in a row shows as such and is not taken for a
// fault of the device parser.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    if (d.HasParseError()) {
        throw std::runtime_error("bad test JSON: " + text);
    }
    return d;
}

// Registered devices that elements may refer to, each under a short readable idtag.
struct Registry {
    // Declared ahead of the devices because members are initialised in declaration order and the
    // devices below are created from the grid.
    MultiCircuit grid{kNt, "", 100.0, 50.0, ""};
    AssetsLookup lookup;
    // Takes whatever the registration logs, apart from the logger whose entries a row counts.
    Logger setup;
    BusPtr ac = grid.create_bus();
    BusPtr dc = grid.create_bus();
    std::shared_ptr<BranchGroup> group = grid.create_branch_group();
    std::shared_ptr<OverheadLineType> overhead = grid.create_overhead_line_type();
    std::shared_ptr<UndergroundLineType> underground = grid.create_underground_line_type();
    std::shared_ptr<TransformerType> type = grid.create_transformer_type();
    std::shared_ptr<Transformer2W> earlier = grid.create_transformer();

    Registry() {
        // The idtags are set before the devices are registered, so the lookup meets each one under
        // the short name that the JSON rows use.
        ac->idtag = "bus-ac";
        dc->idtag = "bus-dc";
        dc->is_dc = true;
        group->idtag = "group-1";
        overhead->idtag = "tower-1";
        underground->idtag = "cable-1";
        type->idtag = "type-1";
        earlier->idtag = "tr-earlier";
        lookup.add_bus(ac, setup);
        lookup.add_bus(dc, setup);
        lookup.add_branch_group(group, setup);
        lookup.add_overhead_line_type(overhead, setup);
        lookup.add_underground_line_type(underground, setup);
        lookup.add_transformer_type(type, setup);
        lookup.add_transformer(earlier, setup);
    }
};

// One row for a device of type T. The log count is exact, so an extra entry fails just like a
// missing one; the check also receives the registry, so it can compare a resolved reference with
// the very object registered.
template <class T> struct Case {
    std::string why;
    std::string json;
    std::size_t log_entries;
    std::function<void(const T&, const Registry&)> check;
};

// Parses each row into a fresh default device and checks its fields and the number of log entries.
template <class T, class Make> void runCases(const std::vector<Case<T>>& cases, Make make) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Nothing carries over between rows: devices, lookup and log start anew each time.
        Registry r;
        std::shared_ptr<T> device = make(r);
        Logger logger;
        const auto doc = parse(c.json);
        parseJson<T>(doc, device, r.lookup, logger, kNt);
        // Not an ASSERT, so the field checks still run and a wrong count does not hide a wrong
        // field.
        EXPECT_EQ(logger.entries.size(), c.log_entries);
        c.check(*device, r);
    }
}

} // namespace

TEST(BranchParsers, LineKeys) {
    // A plain number fills every step of a profile, which is why the checks may read any step from
    // 0 to 3. Where a row has both "rate" and "rate_prof", the profile decides: step 2 reads 120,
    // not 5.
    const std::vector<Case<Line>> cases = {
        {"identity only leaves the creation defaults", R"({"idtag": "L1", "name": "north"})", 0,
         [](const Line& l, const Registry&) {
             EXPECT_EQ(l.idtag, "L1");
             EXPECT_EQ(l.name, "north");
             EXPECT_FALSE(l.bus_from);
             // These are values the device got at creation: keys missing from the JSON must not
             // reset them.
             EXPECT_DOUBLE_EQ(l.rate.get(0), 1.0);
             EXPECT_TRUE(l.active.get(3));
         }},
        {"a number is no boolean", R"({"reducible": 1, "active": 1, "monitor_loading": "true"})", 0,
         [](const Line& l, const Registry&) {
             // A new line is active, so false here shows that the key was read and that 1 turned
             // into false; neither the number nor the text "true" counts as a JSON true, and
             // neither is logged.
             EXPECT_FALSE(l.reducible);
             EXPECT_FALSE(l.active.get(2));
             EXPECT_FALSE(l.monitor_loading.get(0));
         }},
        {"only true is true", R"({"reducible": true})", 0,
         [](const Line& l, const Registry&) { EXPECT_TRUE(l.reducible); }},
        {"a zero rate means no limit", R"({"rate": 0})", 0,
         [](const Line& l, const Registry&) { EXPECT_DOUBLE_EQ(l.rate.get(3), 9999.0); }},
        {"a negative rate means no limit", R"({"rate": -5})", 0,
         [](const Line& l, const Registry&) { EXPECT_DOUBLE_EQ(l.rate.get(0), 9999.0); }},
        {"a positive rate is kept", R"({"rate": 250})", 0,
         [](const Line& l, const Registry&) { EXPECT_DOUBLE_EQ(l.rate.get(1), 250.0); }},
        {"a rate profile with a zero is replaced whole",
         R"({"rate_prof": {"is_sparse": false, "size": 4, "default": 100, "dense_data": [100, 0, 120, 130]}})", 0,
         [](const Line& l, const Registry&) {
             // A single zero at step 1 is enough: the valid 100, 120 and 130 are given up too, and
             // every step becomes 9999.
             for (std::uint64_t t = 0; t < kNt; ++t) {
                 EXPECT_DOUBLE_EQ(l.rate.get(t), 9999.0);
             }
         }},
        {"a rate profile is taken step by step",
         R"({"rate": 5, "rate_prof": {"is_sparse": false, "size": 4, "default": 100, "dense_data": [100, 110, 120, 130]}})",
         0, [](const Line& l, const Registry&) { EXPECT_DOUBLE_EQ(l.rate.get(2), 120.0); }},
        {"a zero protection factor is stored unchecked", R"({"protection_rating_factor": 0})", 0,
         [](const Line& l, const Registry&) { EXPECT_DOUBLE_EQ(l.protection_rating_factor.get(0), 0.0); }},
        {"None is no reference and no entry", R"({"bus_from": "None", "bus_to": "bus-ac"})", 0,
         [](const Line& l, const Registry& r) {
             // The text "None" stands for no reference and is not looked up as an idtag, or it
             // would leave an entry in the log.
             EXPECT_FALSE(l.bus_from);
             EXPECT_EQ(l.bus_to, r.ac);
         }},
        {"an unknown bus clears the field and is logged once", R"({"bus_from": "nowhere"})", 1,
         [](const Line& l, const Registry&) { EXPECT_FALSE(l.bus_from); }},
        {"group is read once, as the branch group, with no entry", R"({"group": "group-1"})", 0,
         [](const Line& l, const Registry& r) {
             // The key must reach the branch group and nothing else; a second lookup under
             // modelling_authority would set that field or log a miss.
             EXPECT_EQ(l.group, r.group);
             EXPECT_FALSE(l.modelling_authority);
         }},
        {"impedances and fault data", R"({"R": 0.01, "X": 0.1, "B": 0.02, "B2": 7, "length": 12.5, "x_fault": 0.3})", 0,
         [](const Line& l, const Registry&) {
             // The values all differ, so a key stored in its neighbour's field, such as B2 in B,
             // would be noticed.
             EXPECT_DOUBLE_EQ(l.R, 0.01);
             EXPECT_DOUBLE_EQ(l.X, 0.1);
             EXPECT_DOUBLE_EQ(l.B, 0.02);
             EXPECT_DOUBLE_EQ(l.B2, 7.0);
             EXPECT_DOUBLE_EQ(l.length, 12.5);
             EXPECT_DOUBLE_EQ(l.x_fault, 0.3);
         }},
        {"a template found among overhead types is found once, quietly", R"({"template": "tower-1"})", 0,
         [](const Line& l, const Registry& r) {
             // One key serves several kinds of template. The kinds that do not know the idtag must
             // stay empty and stay quiet, since a miss counts only when no kind has it.
             EXPECT_EQ(l.overhead_template, r.overhead);
             EXPECT_FALSE(l.underground_template);
             EXPECT_FALSE(l.sequence_template);
         }},
        {"a template found among cables", R"({"template": "cable-1"})", 0,
         [](const Line& l, const Registry& r) { EXPECT_EQ(l.underground_template, r.underground); }},
        {"a template found nowhere is one entry", R"({"template": "ghost"})", 1,
         [](const Line& l, const Registry&) { EXPECT_FALSE(l.overhead_template); }},
        {"an empty template is not looked up", R"({"template": ""})", 0, [](const Line&, const Registry&) {}},
        {"a None template is no entry", R"({"template": "None"})", 0, [](const Line&, const Registry&) {}},
        {"a text where a number belongs is logged and skipped", R"({"R": "abc", "X": 0.5})", 1,
         [](const Line& l, const Registry&) {
             // The expected value comes from a freshly made line, so the row does not depend on
             // what the default is. X shows that the read goes on after the bad entry.
             EXPECT_DOUBLE_EQ(l.R, Line::makeDefault(kNt, "x")->R);
             EXPECT_DOUBLE_EQ(l.X, 0.5);
         }},
        {"a number where an idtag belongs is logged and skipped", R"({"bus_to": 3})", 1,
         [](const Line& l, const Registry&) { EXPECT_FALSE(l.bus_to); }},
    };
    // The line comes from the row's own grid.
    runCases<Line>(cases, [](Registry& r) { return r.grid.create_line(); });
}

// The table above only counts entries; this test looks inside the one that a missing template
// leaves: its message, its severity and the idtag that was sought.
TEST(BranchParsers, LineTemplateMissIsOneUuidNotFoundEntry) {
    Registry r;
    auto line = r.grid.create_line();
    Logger logger;
    const auto doc = parse(R"({"template": "ghost"})");
    parseJson<Line>(doc, line, r.lookup, logger, kNt);
    // Fatal, because entries[0] below needs an entry to read.
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].msg, "UUID not found");
    EXPECT_EQ(logger.entries[0].severity, LogSeverity::Error);
    EXPECT_EQ(logger.entries[0].value, "ghost");
}

// These inputs throw instead of leaving a log entry.
TEST(BranchParsers, FailuresThatEndTheRead) {
    struct Row {
        std::string why;
        std::string json;
        std::string message;
    };
    // Enumeration texts are compared with their case: "planned" is refused, while "Planned" is
    // accepted in the HVDC rows further down. The profile message quotes the offending value as
    // compact JSON, so the blank in {"size": 4} is gone from the expected text.
    const std::vector<Row> rows = {
        {"build status in lower case", R"({"build_status": "planned"})", "Unrecognized BuildStatus planned"},
        {"zero contingency factor names the device", R"({"name": "L7", "contingency_factor": 0})",
         "Contingency factor must be positive at L7"},
        {"no profile", R"({"active_prof": {"size": 4}})", "This is not a profile :( {\"size\":4}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Registry r;
        auto line = r.grid.create_line();
        Logger logger;
        const auto doc = parse(row.json);
        try {
            parseJson<Line>(doc, line, r.lookup, logger, kNt);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // The whole message is compared, so the device name or the quoted value must be part
            // of it.
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
}

TEST(BranchParsers, TransformerAndWindingKeys) {
    // Control modes are given as a single text and must hold at every step, checked here at step
    // 1. References to other branches resolve only against what is already registered, so
    // "line-later" leaves one entry and an empty field.
    const std::vector<Case<Transformer2W>> cases = {
        {"ratings under their archive names", R"({"HV": 220, "LV": 66, "Sn": 100, "Pcu": 300, "Pfe": 40, "I0": 0.5,
          "Vsc": 12, "conn": "GD"})",
         0,
         [](const Transformer2W& t, const Registry&) {
             // The keys differ from the field names: Sn goes to nominal_power, Pcu to
             // copper_losses, Pfe to iron_losses, I0 to no_load_current and Vsc to
             // short_circuit_voltage.
             EXPECT_DOUBLE_EQ(t.HV, 220.0);
             EXPECT_DOUBLE_EQ(t.LV, 66.0);
             EXPECT_DOUBLE_EQ(t.nominal_power, 100.0);
             EXPECT_DOUBLE_EQ(t.copper_losses, 300.0);
             EXPECT_DOUBLE_EQ(t.iron_losses, 40.0);
             EXPECT_DOUBLE_EQ(t.no_load_current, 0.5);
             EXPECT_DOUBLE_EQ(t.short_circuit_voltage, 12.0);
             EXPECT_EQ(t.conn, WindingsConnection::GD);
         }},
        {"capital Vset fills vset, lower case is not read", R"({"Vset": 1.02, "vset": 0.5, "tap_module": 1.05})", 0,
         [](const Transformer2W& t, const Registry&) {
             // Both spellings are in the text, so 1.02 shows that "Vset" was taken and that "vset"
             // with its 0.5 did not overwrite it; the ignored key is not logged either.
             EXPECT_DOUBLE_EQ(t.vset.get(3), 1.02);
             EXPECT_DOUBLE_EQ(t.tap_module.get(0), 1.05);
         }},
        {"control modes", R"({"tap_module_control_mode": "Vm", "tap_phase_control_mode": "Pf"})", 0,
         [](const Transformer2W& t, const Registry&) {
             EXPECT_EQ(t.tap_module_control_mode.get(1), TapModuleControl::Vm);
             EXPECT_EQ(t.tap_phase_control_mode.get(1), TapPhaseControl::Pf);
         }},
        {"a regulated branch of an earlier element",
         R"({"regulation_branch": "tr-earlier", "regulation_bus": "bus-ac"})", 0,
         [](const Transformer2W& t, const Registry& r) {
             // Compares pointers, not idtags: the field must share the registered object, not hold
             // a copy of it.
             EXPECT_EQ(t.regulation_branch, r.earlier);
             EXPECT_EQ(t.regulation_bus, r.ac);
         }},
        {"a regulated line is not read yet", R"({"regulation_branch": "line-later"})", 1,
         [](const Transformer2W& t, const Registry&) { EXPECT_FALSE(t.regulation_branch); }},
        {"a registered type replaces the template", R"({"template": "type-1"})", 0,
         [](const Transformer2W& t, const Registry& r) { EXPECT_EQ(t.get_template(), r.type); }},
        {"None keeps the template", R"({"template": "None"})", 0,
         [](const Transformer2W& t, const Registry&) { EXPECT_FALSE(t.get_template()); }},
        {"an unknown type keeps the template, logged", R"({"template": "ghost"})", 1,
         [](const Transformer2W& t, const Registry&) { EXPECT_FALSE(t.get_template()); }},
        {"the tap changer is not read", R"({"tap_changer": {"total_positions": 99}})", 0,
         [](const Transformer2W& t, const Registry&) {
             // Measured against a fresh transformer, so the row holds whatever the default number
             // of positions is, as long as the 99 is ignored.
             EXPECT_EQ(t.tap_changer.get_total_positions(),
                       Transformer2W::makeDefault(kNt, "x")->tap_changer.get_total_positions());
         }},
    };
    runCases<Transformer2W>(cases, [](Registry& r) { return r.grid.create_transformer(); });

    // A winding is read as the transformer it is.
    Registry r;
    // The converted pointer passed to parseJson shares ownership of the same object, so what the
    // transformer parser writes is visible through winding afterwards.
    auto winding = Winding::makeDefault(kNt);
    Logger logger;
    const auto doc = parse(R"({"HV": 132, "R": 0.02, "bus_to": "bus-ac", "rate": 80})");
    parseJson<Transformer2W>(doc, std::shared_ptr<Transformer2W>(winding), r.lookup, logger, kNt);
    EXPECT_DOUBLE_EQ(winding->HV, 132.0);
    EXPECT_DOUBLE_EQ(winding->R, 0.02);
    EXPECT_EQ(winding->bus_to, r.ac);
    EXPECT_DOUBLE_EQ(winding->rate.get(0), 80.0);
    EXPECT_TRUE(logger.entries.empty());

    Logger failed;
    // "GD" is accepted in the first row above; in lower case the text matches no connection, and
    // the read ends with an exception rather than a log entry.
    const auto bad = parse(R"({"conn": "gd"})");
    auto t = r.grid.create_transformer();
    EXPECT_THROW(parseJson<Transformer2W>(bad, t, r.lookup, failed, kNt), std::runtime_error);
}

// Runs one table for each remaining device type. The factories differ: some devices come from the
// row's grid, others from makeDefault with the same number of steps, and parseJson treats both
// alike.
TEST(BranchParsers, HvdcUpfcConverterSwitchAndOthers) {
    const std::vector<Case<HvdcLine>> hvdc = {
        {"control mode by its text", R"({"control_mode": "1:Pdc", "dispatchable": false, "r": 0.4})", 0,
         [](const HvdcLine& h, const Registry&) {
             // The JSON text and the enumerator are named differently: "1:Pdc" has to give
             // type_1_Pset.
             EXPECT_EQ(h.control_mode, HvdcControlType::type_1_Pset);
             EXPECT_FALSE(h.dispatchable);
             EXPECT_DOUBLE_EQ(h.r, 0.4);
         }},
        {"firing angles and length", R"({"max_firing_angle_t": 1.2, "length": 300, "Pset": 150, "Vset_t": 0.99})", 0,
         [](const HvdcLine& h, const Registry&) {
             EXPECT_DOUBLE_EQ(h.max_firing_angle_t, 1.2);
             EXPECT_DOUBLE_EQ(h.length, 300.0);
             EXPECT_DOUBLE_EQ(h.Pset.get(3), 150.0);
             EXPECT_DOUBLE_EQ(h.Vset_t.get(0), 0.99);
         }},
        {"economics land where every accessor reads them",
         R"({"mttf": 8, "mttr": 2, "capex": 7, "opex": 3, "build_status": "Planned"})", 0,
         [](const HvdcLine& h, const Registry&) {
             // The same object seen through its base class: code that knows only BranchParent must
             // read the same numbers as code that holds an HvdcLine.
             const BranchParent& b = h;
             EXPECT_DOUBLE_EQ(h.mttf, 8.0);
             EXPECT_DOUBLE_EQ(b.mttf, 8.0);
             EXPECT_DOUBLE_EQ(h.mttr, 2.0);
             EXPECT_DOUBLE_EQ(h.capex, 7.0);
             EXPECT_DOUBLE_EQ(h.opex, 3.0);
             EXPECT_EQ(h.build_status, BuildStatus::Planned);
             // Equal addresses prove that there is a single member. If HvdcLine declared its own
             // mttf, it would hide the base's, and the two could drift apart.
             EXPECT_EQ(&h.mttf, &b.mttf);
         }},
    };
    runCases<HvdcLine>(hvdc, [](Registry&) { return HvdcLine::makeDefault(kNt); });

    const std::vector<Case<Upfc>> upfc = {
        {"the short name alone", R"({"Rs": 0.1})", 0,
         [](const Upfc& u, const Registry&) {
             // "Rs" is a short name for the shunt value Rsh; R staying at its default shows that
             // it is not taken for the series resistance.
             EXPECT_DOUBLE_EQ(u.Rsh, 0.1);
             EXPECT_DOUBLE_EQ(u.R, Upfc::makeDefault(kNt)->R);
         }},
        {"the long name decides", R"({"Rsh": 0.2, "Rs": 0.1, "Xs0": 3, "Xsh0": 4, "R": 0.05})", 0,
         [](const Upfc& u, const Registry&) {
             // The long name wins whatever the order of the keys: "Rsh" stands before "Rs" in the
             // text, but "Xs0" before "Xsh0", so neither "first wins" nor "last wins" would pass
             // this row.
             EXPECT_DOUBLE_EQ(u.Rsh, 0.2);
             EXPECT_DOUBLE_EQ(u.Xsh0, 4.0);
             EXPECT_DOUBLE_EQ(u.R, 0.05);
         }},
        {"set points", R"({"Vsh": 1.01, "Pfset": 20, "Qfset": -5})", 0,
         [](const Upfc& u, const Registry&) {
             EXPECT_DOUBLE_EQ(u.Vsh, 1.01);
             EXPECT_DOUBLE_EQ(u.Pfset, 20.0);
             EXPECT_DOUBLE_EQ(u.Qfset, -5.0);
         }},
    };
    runCases<Upfc>(upfc, [](Registry&) { return Upfc::makeDefault(kNt); });

    const std::vector<Case<Vsc>> vsc = {
        {"a mode with its value", R"({"control1": "P_ac", "control1_val": 100, "kdp": -0.05, "alpha3": 0.2})", 0,
         [](const Vsc& v, const Registry&) {
             // A single mode and a single value must both reach every one of the four steps, so
             // the whole profile is checked here.
             for (std::uint64_t t = 0; t < kNt; ++t) {
                 EXPECT_EQ(v.control1.get(t), ConverterControlType::P_ac);
                 EXPECT_DOUBLE_EQ(v.control1_val.get(t), 100.0);
             }
             EXPECT_DOUBLE_EQ(v.kdp, -0.05);
             EXPECT_DOUBLE_EQ(v.alpha3, 0.2);
         }},
        {"a controlled bus is found", R"({"control2_dev": "bus-ac"})", 0,
         [](const Vsc& v, const Registry& r) { EXPECT_EQ(v.control2_dev.get(1), r.ac); }},
        {"a series reactance is read later, so not found", R"({"control1_dev": "sr-later"})", 1,
         [](const Vsc& v, const Registry&) { EXPECT_FALSE(v.control1_dev.get(0)); }},
        {"reversed sides are stored as read", R"({"bus_from": "bus-ac", "bus_to": "bus-dc"})", 0,
         [](const Vsc& v, const Registry& r) {
             // bus-ac is registered as an AC bus and bus-dc as a DC one; the parser keeps them on
             // the sides the text gives and does not exchange them.
             EXPECT_EQ(v.bus_from, r.ac);
             EXPECT_EQ(v.bus_to, r.dc);
         }},
    };
    // Both captures have to start before the rows run. gtest prints its own failures to standard
    // output, so a failing row also ends up in the captured text and makes the check on stdout
    // below fail as well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    runCases<Vsc>(vsc, [](Registry&) { return Vsc::makeDefault(kNt); });
    // Reading prints nothing: no side swap, no control-mode profile.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const std::vector<Case<Switch>> sw = {
        {"switch keys", R"({"R": 0.001, "X": 0.002, "retained": true, "normal_open": 1, "rated_current": 630})", 0,
         [](const Switch& s, const Registry&) {
             EXPECT_DOUBLE_EQ(s.R, 0.001);
             EXPECT_DOUBLE_EQ(s.X, 0.002);
             EXPECT_TRUE(s.retained);
             // The 1 is no JSON true, so the switch stays normally closed, as with the boolean
             // keys of a line.
             EXPECT_FALSE(s.normal_open);
             EXPECT_DOUBLE_EQ(s.rated_current, 630.0);
         }},
    };
    runCases<Switch>(sw, [](Registry&) { return Switch::makeDefault(kNt); });

    const std::vector<Case<DcLine>> dc = {
        {"dc line reads no temperature keys",
         R"({"R": 0.3, "length": 40, "fault_pos": 0.2, "alpha": 9, "temp_base": 5})", 0,
         [](const DcLine& d, const Registry&) {
             // A fresh DC line supplies the expected temperature values; alpha and temp_base in
             // the text must change nothing and, with a count of 0, leave no log entry.
             const auto fresh = DcLine::makeDefault(kNt, "x");
             EXPECT_DOUBLE_EQ(d.R, 0.3);
             EXPECT_DOUBLE_EQ(d.length, 40.0);
             EXPECT_DOUBLE_EQ(d.fault_pos, 0.2);
             EXPECT_DOUBLE_EQ(d.alpha, fresh->alpha);
             EXPECT_DOUBLE_EQ(d.temp_base, fresh->temp_base);
         }},
    };
    runCases<DcLine>(dc, [](Registry& r) { return r.grid.create_dc_line(); });

    const std::vector<Case<SeriesReactance>> sr = {
        {"series reactance keys", R"({"X": 0.2, "X2": 0.25, "r_fault": 0.1, "temp_oper": 40})", 0,
         [](const SeriesReactance& s, const Registry&) {
             EXPECT_DOUBLE_EQ(s.X, 0.2);
             EXPECT_DOUBLE_EQ(s.X2, 0.25);
             EXPECT_DOUBLE_EQ(s.r_fault, 0.1);
             // One number is given for a profile field, and the last step is read to show that it
             // reached the end.
             EXPECT_DOUBLE_EQ(s.temp_oper.get(3), 40.0);
         }},
    };
    runCases<SeriesReactance>(sr, [](Registry& r) { return r.grid.create_series_reactance(); });
}
