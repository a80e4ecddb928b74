/*
 * Checks the parsers of whole elements, kind by kind: buses, injections, shunts, generators,
 * batteries, groups and catalogue entries. Most tests send a JSON text through the parse helper
 * into a device made with nt steps, then compare its fields and the logger; references are
 * resolved through the lookup of a Registry built first. Generators and batteries also derive
 * values, such as the reactive curve, from the keys just read. The last tests feed wrong JSON
 * types, which mostly become log entries and leave the device as it was, while some arrays,
 * enumeration texts and reference profiles throw instead.
 */
#include "io/json_parsers.h"
#include "json_test_support.h"
#include "zip_writer.h"
#include "model/circuit/assets_lookup.h"

#include <gtest/gtest.h>

#include <functional>

namespace ondrix {
namespace {

using testing::json;

// Number of time steps, used both to create the profiled devices and to parse them. Step indexes
// therefore run from 0 to 2, and the dense profiles in the texts carry size 3.
constexpr std::uint64_t nt = 3;

// One registered object per kind that the parsers of this file refer to.
struct Registry {
    // Kept apart from the loggers of the tests, so that anything logged while registering does not
    // count as an entry of a parse.
    Logger setup;
    AssetsLookup lookup;
    std::shared_ptr<ModellingAuthority> authority = ModellingAuthority::makeDefault("tso");
    std::shared_ptr<Country> country = Country::makeDefault("c");
    std::shared_ptr<Area> area = Area::makeDefault("a");
    std::shared_ptr<Zone> zone = Zone::makeDefault("z");
    std::shared_ptr<Community> community = Community::makeDefault("co");
    std::shared_ptr<Region> region = Region::makeDefault("r");
    std::shared_ptr<Municipality> municipality = Municipality::makeDefault("m");
    std::shared_ptr<Substation> substation = Substation::makeDefault(nt, "s");
    std::shared_ptr<VoltageLevel> voltage_level = VoltageLevel::makeDefault("vl");
    std::shared_ptr<Bus> bus = Bus::makeDefault(nt, "b1");
    std::shared_ptr<Bus> bus2 = Bus::makeDefault(nt, "b2");
    std::shared_ptr<ContingencyGroup> contingency_group = ContingencyGroup::makeDefault("cg");
    std::shared_ptr<InvestmentGroup> investment_group = InvestmentGroup::makeDefault("ig");
    std::shared_ptr<RemedialActionGroup> remedial_group = RemedialActionGroup::makeDefault();

    // Each object gets its fixed idtag before it is added, so the lookup is handed the same texts
    // that the JSON uses. The pointers stay in the members, which lets a test check that a parsed
    // reference is the registered object itself and not a copy with equal fields.
    Registry() {
        authority->idtag = "ma";
        country->idtag = "country";
        area->idtag = "area";
        zone->idtag = "zone";
        community->idtag = "community";
        region->idtag = "region";
        municipality->idtag = "municipality";
        substation->idtag = "substation";
        voltage_level->idtag = "vl";
        bus->idtag = "bus-1";
        bus2->idtag = "bus-2";
        contingency_group->idtag = "cg";
        investment_group->idtag = "ig";
        remedial_group->idtag = "rg";
        lookup.add_modelling_authority(authority, setup);
        lookup.add_country(country, setup);
        lookup.add_area(area, setup);
        lookup.add_zone(zone, setup);
        lookup.add_community(community, setup);
        lookup.add_region(region, setup);
        lookup.add_municipality(municipality, setup);
        lookup.add_substation(substation, setup);
        lookup.add_voltage_level(voltage_level, setup);
        lookup.add_bus(bus, setup);
        lookup.add_bus(bus2, setup);
        lookup.add_contingency_group(contingency_group, setup);
        lookup.add_investment_group(investment_group, setup);
        lookup.add_remedial_action_group(remedial_group, setup);
    }
};

// T follows from the device pointer, and passing it on explicitly selects the parser of that kind.
// The step count is fixed to nt, so a profiled device given here has to be created with nt steps
// as well.
template <typename T> void parse(const Registry& reg, const std::string& text, const std::shared_ptr<T>& d, Logger& l) {
    parseJson<T>(json(text), d, reg.lookup, l, nt);
}

// One text holds all the keys, and the empty logger afterwards shows that the five references and
// the group were found and that no value had an unexpected type.
TEST(DeviceParsers, BusFillsEveryKey) {
    Registry reg;
    auto bus = Bus::makeDefault(nt, "x");
    Logger logger;
    parse(reg, R"({"idtag": "b-9", "name": "Main", "group": "ma", "device_type": "Line", "active": false,
                   "is_slack": true, "is_dc": true, "is_internal": true, "Vnom": 132, "Vm0": 1.02, "Va0": -0.1,
                   "Vmin": 0.9, "Vmax": 1.1, "Vm_cost": 2, "angle_min": -1, "angle_max": 1.5, "angle_cost": 3,
                   "r_fault": 0.01, "x_fault": 0.02, "x": 10, "y": 20, "h": 3, "w": 40, "country": "country",
                   "area": "area", "zone": "zone", "substation": "substation", "voltage_level": "vl",
                   "longitude": 4.5, "latitude": 51.5})",
          bus, logger);
    EXPECT_TRUE(logger.entries.empty());
    EXPECT_EQ(bus->idtag, "b-9");
    EXPECT_EQ(bus->name, "Main");
    EXPECT_EQ(bus->modelling_authority, reg.authority);
    // The parsers do not check that the type fits the class.
    EXPECT_EQ(bus->device_type, DeviceType::LineDevice);
    EXPECT_EQ(bus->active.to_list(), std::vector<bool>(nt, false));
    // A plain flag: setting it does not change the bus type, which is still PQ at the end of the
    // test.
    EXPECT_TRUE(bus->is_slack);
    EXPECT_TRUE(bus->is_dc);
    EXPECT_TRUE(bus->is_internal);
    // Compared exactly, not within a tolerance: a number read from the text has to be the same
    // double as the C++ literal. Whole numbers such as 132 are accepted for fields of type double.
    const std::vector<std::pair<double, double>> numbers = {
        {bus->Vnom, 132},      {bus->Vm0, 1.02},      {bus->Va0, -0.1},      {bus->vmin, 0.9},     {bus->vmax, 1.1},
        {bus->Vm_cost, 2},     {bus->angle_min, -1},  {bus->angle_max, 1.5}, {bus->angle_cost, 3}, {bus->r_fault, 0.01},
        {bus->x_fault, 0.02},  {bus->x, 10},          {bus->y, 20},          {bus->h, 3},          {bus->w, 40},
        {bus->longitude, 4.5}, {bus->latitude, 51.5},
    };
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // The index is printed because two bare numbers would not tell which field failed.
        EXPECT_EQ(numbers[i].first, numbers[i].second) << "number #" << i;
    }
    EXPECT_EQ(bus->country, reg.country);
    EXPECT_EQ(bus->area, reg.area);
    EXPECT_EQ(bus->zone, reg.zone);
    EXPECT_EQ(bus->substation, reg.substation);
    EXPECT_EQ(bus->voltage_level, reg.voltage_level);
    // No key reaches these.
    EXPECT_EQ(bus->type, BusMode::PQ);
    EXPECT_EQ(bus->Qmin_sum, 0.0);
}

// The three parses share one logger, so the single check at the end covers all their references.
TEST(DeviceParsers, BusBarVoltageLevelAndSubstation) {
    Registry reg;
    Logger logger;
    auto bar = BusBar::makeDefault("bb");
    parse(reg, R"({"voltage_level": "vl", "group": "ma"})", bar, logger);
    EXPECT_EQ(bar->voltage_level, reg.voltage_level);
    EXPECT_EQ(bar->modelling_authority, reg.authority);

    auto level = VoltageLevel::makeDefault("v");
    parse(reg, R"({"Vnom": 33, "substation": "substation"})", level, logger);
    EXPECT_EQ(level->Vnom, 33.0);
    EXPECT_EQ(level->substation, reg.substation);

    auto sub = Substation::makeDefault(nt, "s2");
    // The six references are given idtags of six different kinds, so a key that searched the wrong
    // list would leave a null pointer and an entry.
    parse(reg, R"({"latitude": 1, "longitude": 2, "country": "country", "community": "community", "area": "area",
                   "zone": "zone", "region": "region", "municipality": "municipality"})",
          sub, logger);
    EXPECT_EQ(sub->latitude, 1.0);
    EXPECT_EQ(sub->longitude, 2.0);
    EXPECT_EQ(sub->country, reg.country);
    EXPECT_EQ(sub->community, reg.community);
    EXPECT_EQ(sub->area, reg.area);
    EXPECT_EQ(sub->zone, reg.zone);
    EXPECT_EQ(sub->region, reg.region);
    EXPECT_EQ(sub->municipality, reg.municipality);
    EXPECT_TRUE(logger.entries.empty());
}

TEST(DeviceParsers, LoadExternalGridAndCurrentInjection) {
    Registry reg;
    Logger logger;
    auto load = Load::makeDefault(nt, "l");
    // The six numbers differ, so swapped keys would show. They are read back at step 2, the last
    // one, which a single value has to reach as well.
    parse(reg, R"({"bus": "bus-1", "P": 10, "Q": 5, "G": 1, "B": 2, "Ir": 3, "Ii": 4})", load, logger);
    EXPECT_EQ(load->bus, reg.bus);
    EXPECT_EQ(load->P.get(2), 10.0);
    EXPECT_EQ(load->Q.get(2), 5.0);
    EXPECT_EQ(load->G.get(2), 1.0);
    EXPECT_EQ(load->B.get(2), 2.0);
    EXPECT_EQ(load->Ir.get(2), 3.0);
    EXPECT_EQ(load->Ii.get(2), 4.0);

    auto grid = ExternalGrid::makeDefault(nt, "eg");
    // The substituted device is kept as plain text and not looked up: gen-7 is registered nowhere,
    // yet nothing is logged.
    parse(reg, R"({"mode": "VD", "substituted_device_id": "gen-7", "Vm": 1.05, "Va": 0.1, "P": 3})", grid, logger);
    EXPECT_EQ(grid->mode, ExternalGridMode::VD);
    EXPECT_EQ(grid->substituted_device_id, "gen-7");
    EXPECT_EQ(grid->Vm.get(0), 1.05);
    EXPECT_EQ(grid->Va.get(0), 0.1);
    EXPECT_EQ(grid->P.get(0), 3.0);
    // Enumeration texts outside the known set throw instead of adding an entry, so the logger is
    // still empty at the end of the test.
    try {
        parse(reg, R"({"mode": "pq"})", grid, logger);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ExternalGridMode from string failed");
    }
    // The conversion throws before anything is assigned, so the mode of the earlier parse
    // survives.
    EXPECT_EQ(grid->mode, ExternalGridMode::VD);

    auto current = CurrentInjection::makeDefault(nt, "ci");
    // Cost belongs to the keys shared by injections; it arrives here through the parser of the
    // kind, together with the two current keys.
    parse(reg, R"({"Ir": 0.5, "Ii": -0.5, "Cost": 2})", current, logger);
    EXPECT_EQ(current->Ir.get(1), 0.5);
    EXPECT_EQ(current->Ii.get(1), -0.5);
    EXPECT_EQ(current->cost.get(1), 2.0);
    EXPECT_TRUE(logger.entries.empty());
}

TEST(DeviceParsers, ShuntsAndTheStepProfile) {
    Registry reg;
    Logger logger;
    auto shunt = Shunt::makeDefault(nt, "sh");
    // The shunt goes through the reader of the shared shunt keys directly, which takes the lookup
    // and the step count itself.
    parseJsonShuntParent(json(R"({"B": 7, "bus": "bus-2"})"), shunt, reg.lookup, logger, nt);
    EXPECT_EQ(shunt->B.get(0), 7.0);
    EXPECT_EQ(shunt->bus, reg.bus2);

    auto cs = ControllableShunt::makeDefault(nt, "cs");
    // Remembered because the text below has no such key; neither the voltage set point nor the
    // control bus may change the flag as a side effect.
    const bool created_controlled = cs->is_controlled;
    // An array of steps may mix whole and decimal numbers, and an empty array is valid and gives
    // an empty vector. The dense profile supplies one value per step.
    parse(reg, R"({"is_nonlinear": true, "g_steps": [1, 2.5], "b_steps": [], "Vset": 1.01, "control_bus": "bus-2",
                   "step_prof": {"size": 3, "is_sparse": false, "default": 0, "dense_data": [0, 1, 2]}})",
          cs, logger);
    EXPECT_TRUE(cs->is_nonlinear);
    EXPECT_EQ(cs->g_steps, (std::vector<double>{1.0, 2.5}));
    EXPECT_TRUE(cs->b_steps.empty());
    EXPECT_EQ(cs->vset.get(2), 1.01);
    EXPECT_EQ(cs->control_bus.get(2), reg.bus2);
    EXPECT_EQ(cs->step.to_list(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(cs->is_controlled, created_controlled);
    // The key without the suffix replaces the whole profile: 0, 1, 2 from the parse before becomes
    // 4, 4, 4.
    parse(reg, R"({"step": 4})", cs, logger);
    EXPECT_EQ(cs->step.to_list(), std::vector<int>(nt, 4));
    EXPECT_TRUE(logger.entries.empty());

    struct Row {
        const char* text;
        const char* message;
    };
    // Step arrays are stricter than plain number keys: a value that is no array, or an element
    // that is no number, throws std::invalid_argument instead of being logged. In the second row
    // the leading 1 is fine and the text after it fails.
    for (const Row& row : {Row{R"({"g_steps": 3})", "The provided rapidjson::Value is not an array."},
                           Row{R"({"b_steps": [1, "x"]})", "Array element is not a double."}}) {
        SCOPED_TRACE(row.text);
        try {
            parse(reg, row.text, cs, logger);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

// The default reactive curve depends on Snom, Qmin and Qmax, so it has to be built after those
// keys are read. Three parses of the same generator show it being built, bounded, and left alone
// once the points are custom.
TEST(DeviceParsers, GeneratorKeysAndItsDefaultCurveFromTheParsedLimits) {
    Registry reg;
    Logger logger;
    auto gen = Generator::makeDefault(nt, "g");
    parse(reg, R"({"bus": "bus-1", "control_bus": "bus-2", "P": 80, "Pmin": 10, "Pmax": 90, "Cost": 5,
                   "is_controlled": false, "Pf": 0.9, "Vset": 1.03, "Snom": 100, "Qmin": -30, "Qmax": 50,
                   "use_reactive_power_curve": true, "R1": 0.1, "X1": 0.2, "R0": 0.3, "X0": 0.4, "R2": 0.5,
                   "X2": 0.6, "Cost0": 7, "Cost2": 0.01, "StartupCost": 100, "ShutdownCost": 50, "MinTimeUp": 2,
                   "MinTimeDown": 3, "RampUp": 20, "RampDown": 25})",
          gen, logger);
    EXPECT_TRUE(logger.entries.empty());
    EXPECT_EQ(gen->bus, reg.bus);
    EXPECT_EQ(gen->control_bus.get(0), reg.bus2);
    EXPECT_EQ(gen->P.get(0), 80.0);
    EXPECT_EQ(gen->Pmin.get(0), 10.0);
    EXPECT_EQ(gen->Pmax.get(0), 90.0);
    EXPECT_EQ(gen->cost.get(0), 5.0);
    EXPECT_FALSE(gen->is_controlled);
    EXPECT_EQ(gen->Pf.get(0), 0.9);
    EXPECT_EQ(gen->Vset.get(0), 1.03);
    EXPECT_EQ(gen->Snom, 100.0);
    // Qmin and Qmax fill profiles of set limits, which are separate from the curve checked further
    // down.
    EXPECT_EQ(gen->qmin_set.get(0), -30.0);
    EXPECT_EQ(gen->qmax_set.get(0), 50.0);
    EXPECT_TRUE(gen->use_reactive_power_curve);
    // The two cost coefficients are profiles and are sampled at step 0; the other entries are
    // plain numbers.
    const std::vector<std::pair<double, double>> numbers = {
        {gen->R1, 0.1},          {gen->X1, 0.2},          {gen->R0, 0.3},         {gen->X0, 0.4},
        {gen->R2, 0.5},          {gen->X2, 0.6},          {gen->Cost0.get(0), 7}, {gen->Cost2.get(0), 0.01},
        {gen->StartupCost, 100}, {gen->ShutdownCost, 50}, {gen->MinTimeUp, 2},    {gen->MinTimeDown, 3},
        {gen->RampUp, 20},       {gen->RampDown, 25},
    };
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i].first, numbers[i].second) << "number #" << i;
    }
    // One point at P = 0 with the limits read, inside the circle of radius Snom.
    EXPECT_EQ(gen->q_curve.get_data(), (GeneratorQCurve::Rows{{0.0, -30.0, 50.0}}));
    // With a single point its limits apply at other powers too: at 40 the range is still -30 to
    // 50.
    EXPECT_EQ(gen->q_curve.get_q_limits(40.0), std::make_pair(-30.0, 50.0));

    // Limits beyond Snom are bounded by it.
    parse(reg, R"({"Snom": 40, "Qmin": -60})", gen, logger);
    // Qmin -60 is raised to -40, and Qmax 50, which this text does not mention and the first parse
    // left behind, is lowered to 40.
    EXPECT_EQ(gen->q_curve.get_data(), (GeneratorQCurve::Rows{{0.0, -40.0, 40.0}}));

    // Custom points are kept whatever is read.
    gen->custom_q_points = true;
    // Two rows, so that a rebuild would be noticed: the default curve has one row, and the size
    // checked after the parse would drop from 2 to 1.
    gen->q_curve.set_data({{0.0, -1.0, 1.0}, {10.0, -2.0, 2.0}});
    parse(reg, R"({"Snom": 500})", gen, logger);
    EXPECT_EQ(gen->q_curve.size(), 2u);
}

// A battery takes the generator keys as well as its own in one call. The derived state of charge
// and the curve must come from the parsed values, not from those set at creation.
TEST(DeviceParsers, BatteryReadsEveryGeneratorKeyAndDerivesFromWhatItRead) {
    Registry reg;
    Logger logger;
    auto bat = Battery::makeDefault(nt, "bat");
    parse(reg, R"({"P": 5, "Pmin": -20, "is_controlled": false, "Snom": 30, "Qmax": 10, "Enom": 200,
                   "max_soc": 0.9, "min_soc": 0.2, "soc_0": 0.5, "charge_efficiency": 0.95,
                   "discharge_efficiency": 0.85, "discharge_per_cycle": 0.2})",
          bat, logger);
    EXPECT_TRUE(logger.entries.empty());
    EXPECT_EQ(bat->P.get(0), 5.0);
    EXPECT_EQ(bat->Pmin.get(0), -20.0);
    EXPECT_FALSE(bat->is_controlled);
    EXPECT_EQ(bat->Snom, 30.0);
    EXPECT_EQ(bat->Enom, 200.0);
    EXPECT_EQ(bat->max_soc, 0.9);
    EXPECT_EQ(bat->min_soc, 0.2);
    EXPECT_EQ(bat->soc_0, 0.5);
    EXPECT_EQ(bat->charge_efficiency, 0.95);
    EXPECT_EQ(bat->discharge_efficiency, 0.85);
    EXPECT_EQ(bat->discharge_per_cycle, 0.2);
    // (0.9 + 0.2) / 2, 200 * 0.2 and 200 * 0.5.
    EXPECT_DOUBLE_EQ(bat->min_soc_charge(), 0.55);
    // Computed results are compared with a tolerance of a few rounding units, whereas the fields
    // stored directly are compared exactly.
    EXPECT_DOUBLE_EQ(bat->min_energy(), 40.0);
    EXPECT_DOUBLE_EQ(bat->energy(), 100.0);
    // The text has no key for the current state of charge; it is set from soc_0 during the parse.
    EXPECT_EQ(bat->soc, 0.5);
    // Qmin stays at the create default -9999, bounded by Snom 30; Qmax 10 read.
    EXPECT_EQ(bat->q_curve.get_data(), (GeneratorQCurve::Rows{{0.0, -30.0, 10.0}}));
}

TEST(GroupParsers, GroupsEventsAndCatalogue) {
    Registry reg;
    Logger logger;
    auto authority = ModellingAuthority::makeDefault("m");
    // Read with the common reader directly; idtag and name are among the keys it handles.
    parseJsonEditableDevice(json(R"({"idtag": "ma-2", "name": "TSO"})"), authority, logger);
    EXPECT_EQ(authority->idtag, "ma-2");
    EXPECT_EQ(authority->name, "TSO");

    auto branch_group = BranchGroup::makeDefault("bg");
    // The next parse gives device_type but no group_type, and the group type must not be affected
    // by the similar key.
    const auto created_type = branch_group->group_type;
    parse(reg, R"({"device_type": "Line"})", branch_group, logger);
    EXPECT_EQ(branch_group->group_type, created_type);
    // The text is the display form with a space, not the name of the enumerator.
    parse(reg, R"({"group_type": "Transformer group"})", branch_group, logger);
    EXPECT_EQ(branch_group->group_type, BranchGroupTypes::TransformerGroup);

    auto cg = ContingencyGroup::makeDefault("cg2");
    auto ig = InvestmentGroup::makeDefault("ig2");
    auto rg = RemedialActionGroup::makeDefault();
    // The three group kinds accept the same keys, so one text serves them all.
    const std::string group_text = R"({"name": "N-1", "category": "single"})";
    parse(reg, group_text, cg, logger);
    parse(reg, group_text, ig, logger);
    parse(reg, group_text, rg, logger);
    // Pointers to the strings let one loop check members of three unrelated types.
    for (const std::string* category : {&cg->category, &ig->category, &rg->category}) {
        EXPECT_EQ(*category, "single");
    }
    EXPECT_EQ(rg->name, "N-1");

    auto investment = Investment::makeDefault("i");
    // The device idtag is stored as text without a search, so an unknown one is not logged. The
    // status holds the number 1, not a JSON boolean; the field ends up false and no entry is made.
    parse(reg, R"({"device_idtag": "nowhere", "CAPEX": 10, "OPEX": 1.5, "status": 1, "group": "ig"})", investment,
          logger);
    EXPECT_EQ(investment->device_idtag, "nowhere");
    EXPECT_EQ(investment->CAPEX, 10.0);
    EXPECT_EQ(investment->OPEX, 1.5);
    EXPECT_FALSE(investment->status);
    EXPECT_EQ(investment->group, reg.investment_group);

    auto contingency = Contingency::makeDefault("c");
    // The percent sign is the text form of PowerPercentage. As with the investment, line-404 is
    // not registered and is accepted silently.
    parse(reg, R"({"device_idtag": "line-404", "prop": "%", "value": 50, "group": "cg"})", contingency, logger);
    EXPECT_EQ(contingency->device_idtag, "line-404");
    EXPECT_EQ(contingency->prop, ContingencyOperationTypes::PowerPercentage);
    EXPECT_EQ(contingency->value, 50.0);
    EXPECT_EQ(contingency->group, reg.contingency_group);

    auto action = RemedialAction::makeDefault();
    // The same enumeration as for contingencies, written in lower case; the capitalised form is
    // refused further down.
    parse(reg, R"({"prop": "active", "value": 0, "group": "rg"})", action, logger);
    EXPECT_EQ(action->prop, ContingencyOperationTypes::Active);
    EXPECT_EQ(action->group, reg.remedial_group);
    EXPECT_TRUE(logger.entries.empty());

    // A contingency group is searched among contingency groups only.
    parse(reg, R"({"group": "rg"})", contingency, logger);
    // The group was set by the earlier parse, so null shows that a failed search clears an old
    // reference instead of keeping it. rg is registered, but as a remedial action group.
    EXPECT_EQ(contingency->group, nullptr);
    // Fatal, since an empty list would make the index below invalid. The logger was empty until
    // this parse, so the one entry is its own.
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].msg, "UUID not found");
    EXPECT_EQ(logger.entries[0].device, "contingency_groups");
    EXPECT_EQ(logger.entries[0].value, "rg");
    try {
        parse(reg, R"({"prop": "Active"})", contingency, logger);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unrecognized ContingencyOperationTypes Active");
    }

    auto fuel = Fuel::makeDefault("f");
    auto gas = EmissionGas::makeDefault("e");
    // Fuel and emission gas share these keys, and the colour is kept as text; the technology below
    // even takes a plain colour word.
    const std::string catalogue_text = R"({"name": "CO2", "color": "#202020", "cost": 3})";
    parse(reg, catalogue_text, fuel, logger);
    parse(reg, catalogue_text, gas, logger);
    EXPECT_EQ(fuel->name, gas->name);
    EXPECT_EQ(fuel->color, "#202020");
    EXPECT_EQ(gas->color, "#202020");
    EXPECT_EQ(fuel->cost, 3.0);
    EXPECT_EQ(gas->cost, 3.0);

    auto tech = Technology::makeDefault("t");
    parse(reg, R"({"name2": "wind", "name3": "onshore", "name4": "type 3", "color": "green"})", tech, logger);
    EXPECT_EQ(tech->name2, "wind");
    EXPECT_EQ(tech->name3, "onshore");
    EXPECT_EQ(tech->name4, "type 3");
    EXPECT_EQ(tech->color, "green");
}

// A key that is absent leaves its field alone, in contrast to a reference given as None, which
// clears it.
TEST(DeviceParsers, EmptyElementKeepsEverythingCreated) {
    Registry reg;
    Logger logger;
    auto load = Load::makeDefault(nt, "l");
    // Copied by value before the parse, because comparing the load with itself afterwards would
    // prove nothing.
    const auto created = *load;
    parse(reg, "{}", load, logger);
    EXPECT_TRUE(logger.entries.empty());
    EXPECT_EQ(load->idtag, created.idtag);
    EXPECT_EQ(load->name, created.name);
    EXPECT_EQ(load->device_type, created.device_type);
    EXPECT_EQ(load->bus, created.bus);
    EXPECT_EQ(load->active.to_list(), created.active.to_list());
    EXPECT_EQ(load->P.to_list(), created.P.to_list());
    // Compared apart from the values, because a rewritten profile could hold the same numbers in
    // the other storage form.
    EXPECT_EQ(load->P.is_sparse(), created.P.is_sparse());
    EXPECT_EQ(load->G.to_list(), created.G.to_list());
    EXPECT_EQ(load->build_status, created.build_status);
}

// Any parser, as a callable taking the element text and a logger.
using AnyParser = std::function<void(const rapidjson::Value&, Logger&)>;

// Hides the device type behind one signature, so that different kinds fit in one table. The device
// pointer is copied and keeps the device alive, but the registry is captured by reference and has
// to outlive the callable. Repeated calls parse into the same device.
template <typename T> AnyParser parserOf(const Registry& reg, std::shared_ptr<T> device) {
    return [&reg, device](const rapidjson::Value& value, Logger& logger) {
        parseJson<T>(value, device, reg.lookup, logger, nt);
    };
}

// Runs each row against each kind, 17 kinds by 10 rows. A wrong type must neither throw nor stop
// at a different number of entries for some kinds.
TEST(MalformedElements, WrongJsonTypesAreErrorEntriesNotCrashes) {
    Registry reg;
    // 50000 opening brackets and as many closing ones form one valid JSON value. Code that
    // recursed once per level could exhaust the call stack, so the value has to be reported
    // without walking into it that way.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    const std::vector<std::pair<const char*, AnyParser>> kinds = {
        {"bus", parserOf(reg, Bus::makeDefault(nt, "b"))},
        {"bus bar", parserOf(reg, BusBar::makeDefault("bb"))},
        {"voltage level", parserOf(reg, VoltageLevel::makeDefault("vl"))},
        {"substation", parserOf(reg, Substation::makeDefault(nt, "s"))},
        {"load", parserOf(reg, Load::makeDefault(nt, "l"))},
        {"external grid", parserOf(reg, ExternalGrid::makeDefault(nt, "eg"))},
        {"current injection", parserOf(reg, CurrentInjection::makeDefault(nt, "ci"))},
        {"controllable shunt", parserOf(reg, ControllableShunt::makeDefault(nt, "cs"))},
        {"generator", parserOf(reg, Generator::makeDefault(nt, "g"))},
        {"battery", parserOf(reg, Battery::makeDefault(nt, "bat"))},
        {"branch group", parserOf(reg, BranchGroup::makeDefault("bg"))},
        {"contingency group", parserOf(reg, ContingencyGroup::makeDefault("cg"))},
        {"investment", parserOf(reg, Investment::makeDefault("i"))},
        {"contingency", parserOf(reg, Contingency::makeDefault("c"))},
        {"remedial action", parserOf(reg, RemedialAction::makeDefault())},
        {"fuel", parserOf(reg, Fuel::makeDefault("f"))},
        {"technology", parserOf(reg, Technology::makeDefault("t"))},
    };
    struct Row {
        const char* why;
        std::string element;
        std::size_t entries;
    };
    // An element that is no object gives one entry in total, not one for each key that could not
    // be read. In the rows with an object just one key is wrong, so they also give one.
    const std::vector<Row> rows = {
        {"element is a number", "42", 1},
        {"element is a text", "\"bus\"", 1},
        {"element is an array", "[{\"name\": \"x\"}]", 1},
        {"element is null", "null", 1},
        {"text key holding a number", R"({"name": 5})", 1},
        {"text key holding an object", R"({"idtag": {"a": 1}})", 1},
        {"enumeration key holding a number", R"({"action": 2})", 1},
        {"enumeration key holding null", R"({"device_type": null})", 1},
        {"text key holding deeply nested arrays", "{\"comment\": " + deep + "}", 1},
        {"empty object", "{}", 0},
    };
    // The devices are created once per kind and reused for the rows, so a rejected value must
    // leave them fit for the next parse.
    for (const auto& [kind, parser] : kinds) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(kind) + ": " + row.why);
            Logger logger;
            EXPECT_NO_THROW(parser(json(row.element), logger));
            // Fatal for the whole test: a wrong count ends the remaining rows and kinds too, and
            // the trace above names the pair that failed.
            ASSERT_EQ(logger.entries.size(), row.entries);
            // Runs zero times for the empty object, which is the one row without an entry.
            for (const auto& entry : logger.entries) {
                EXPECT_EQ(entry.severity, LogSeverity::Error);
                EXPECT_EQ(entry.msg, "Wrong JSON type");
            }
        }
    }
}

// Checks what an entry says: which device, which property and which JSON type was found. Each row
// has exactly one fault, so exactly one entry is expected.
TEST(MalformedElements, WrongTypesForNumbersReferencesAndProfiles) {
    Registry reg;
    auto gen = Generator::makeDefault(nt, "g");
    // Saved because the first two rows give Snom with a wrong type, and the value must survive
    // both.
    const double created_snom = gen->Snom;
    struct Row {
        const char* why;
        const char* element;
        const char* property;
        const char* found;
    };
    // The property depends on the depth of the fault. A profile that is no object is reported
    // under its key, such as Pmax_prof; a fault inside the object, such as the nested array in the
    // dense data, is reported as profile.
    const std::vector<Row> rows = {
        {"number key holding a text", R"({"Snom": "100"})", "Snom", "string"},
        {"number key holding an array", R"({"Snom": [100]})", "Snom", "array"},
        {"reference holding a number", R"({"bus": 7})", "bus", "number"},
        {"reference holding null", R"({"group": null})", "group", "null"},
        {"profiled number holding a text", R"({"P": "10"})", "P", "string"},
        {"profile object that is an array", R"({"Pmax_prof": [1, 2, 3]})", "Pmax_prof", "array"},
        {"profile data that is no array", R"({"Pmin_prof": {"size": 3, "is_sparse": false, "dense_data": 4}})",
         "profile", "number"},
        {"profile map that is an array", R"({"Pf_prof": {"size": 3, "is_sparse": true, "sparse_data": {"map": [1]}}})",
         "profile", "array"},
        {"profile element of the wrong type",
         R"({"Vset_prof": {"size": 3, "is_sparse": false, "default": 1, "dense_data": [1, [2], 3]}})", "profile",
         "array"},
    };
    // The generator is shared by the rows. No row has a name key, so its name stays g, which the
    // entries are checked for.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Logger logger;
        EXPECT_NO_THROW(parseJson<Generator>(json(row.element), gen, reg.lookup, logger, nt));
        ASSERT_EQ(logger.entries.size(), 1u);
        EXPECT_EQ(logger.entries[0].msg, "Wrong JSON type");
        // Here the field holds the name of the parsed device, whereas the entry for an idtag that
        // is not found puts the name of the searched list there.
        EXPECT_EQ(logger.entries[0].device, "g");
        EXPECT_EQ(logger.entries[0].device_property, row.property);
        EXPECT_EQ(logger.entries[0].value, row.found);
    }
    EXPECT_EQ(gen->Snom, created_snom);
    // A pointer profile that is no object is no profile: the exception the profile reader names.
    Logger logger;
    // The parse runs inside a callable so that its output can be captured; the check on the error
    // stream follows once the capture has returned.
    const auto [out, err] = testing::captureStreams([&] {
        try {
            // An array under a profile of numbers is logged, as Pmax_prof showed, but under a
            // profile of references it throws.
            parseJson<Generator>(json(R"({"control_bus_prof": [1]})"), gen, reg.lookup, logger, nt);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "This is not a profile :( [1]");
        }
    });
    EXPECT_EQ(err, "") << "the message quotes the object; nothing is printed";
}

} // namespace
} // namespace ondrix
