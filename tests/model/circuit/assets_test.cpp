/*
 * Exercises the device lists that Assets keeps and MultiCircuit inherits: which devices an add
 * lets in, what a delete takes out, and what copies and moves share. Where one rule holds for many
 * kinds, a local macro pastes the kind's name into the add_ or delete_ method and fills a table,
 * and one loop then puts the same demands on each row. thrownText turns an exception into text
 * tagged with its type, so a single comparison covers type and message. Devices are held through
 * shared_ptr, so the tests compare pointers and use_count to learn whether a list holds an object.
 */
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// The text of the exception a call throws, or "" when it throws none.
std::string thrownText(const std::function<void()>& call) {
    try {
        // out_of_range is itself a std::exception, so its handler has to stand before the general
        // one, which would otherwise take it and tag it "other: ".
        call();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::exception& e) {
        // bad_alloc and invalid_argument end up here under one tag. A test that must tell them
        // apart needs an EXPECT_THROW beside the text.
        return std::string("other: ") + e.what();
    }
    return "";
}

TEST(AssetsTest, TimeArrayIsHourlyFromZero) {
    struct Case {
        std::uint64_t nt;
        std::vector<std::uint64_t> expected;
    };
    // Step i starts at 3600 * i, so nt 3 gives 0, 3600, 7200. Zero steps is a valid container with
    // an empty time array, not an error.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {0}},
        {3, {0, 3600, 7200}},
        {5, {0, 3600, 7200, 10800, 14400}},
    };
    for (const auto& c : cases) {
        const Assets assets(c.nt);
        EXPECT_EQ(assets.n_time_steps, c.nt);
        EXPECT_EQ(assets.get_time_array(), c.expected) << "nt " << c.nt;
        // The public field is checked beside the getter, since other code reads and writes
        // time_array directly.
        EXPECT_EQ(assets.time_array.size(), c.nt) << "nt " << c.nt;
    }
    // A day: the last step starts 23 hours in.
    EXPECT_EQ(Assets(24).time_array.back(), 23u * 3600u);
}

// More time steps than the machine's memory holds are refused at once, as a bad_alloc that says why, instead of
// filling the memory step by step first.
TEST(AssetsTest, TimeStepsBeyondTheMemoryAreRefusedAtOnce) {
    // At 8 bytes a step, 2^40 steps need 2^43 bytes. 2^62 steps need 2^65, which wraps to 0 in 64
    // bits, so a limit tested on the plain product would let that count through.
    for (const std::uint64_t nt : {std::uint64_t{1} << 40, std::uint64_t{1} << 62, UINT64_MAX}) {
        const std::string text = thrownText([nt] { MultiCircuit grid(nt, "big", 100.0, 50.0, ""); });
        const std::string expected = "other: The time steps do not fit in memory: " + std::to_string(nt) + " (";
        // Only the part up to the opening bracket is compared; what follows the step count is left
        // free. If nothing was thrown, substr of the shorter text is harmless and the comparison
        // fails.
        EXPECT_EQ(text.substr(0, expected.size()), expected);
        // "other: " fits many exception types, so this line pins bad_alloc. It also builds Assets
        // directly, which shows the refusal does not depend on MultiCircuit.
        EXPECT_THROW(Assets{nt}, std::bad_alloc);
    }
}

TEST(AssetsTest, NewContainerHasEveryListEmpty) {
    const Assets assets(3);
    std::size_t total = 0;
    int lists = 0;
// VZ_DEVICE_KINDS calls the macro it is given with five arguments per kind. Only the list name is
// used here; the others must still be accepted for the expansion to compile.
#define VZ_COUNT(Class, list, kind, checked, message)                                                                  \
    total += assets.list.size();                                                                                       \
    ++lists;
    // Each expansion adds two statements to this body. Counting the lists matters because a kind
    // dropped from the macro would leave total at 0 and go unnoticed.
    VZ_DEVICE_KINDS(VZ_COUNT)
#undef VZ_COUNT
    EXPECT_EQ(lists, 45);
    // Sizes are unsigned and cannot cancel out, so one sum of 0 shows that each list is empty.
    EXPECT_EQ(total, 0u);
}

// Every kind with time profiles refuses a device made for another number of steps and leaves its list alone.
TEST(AssetsTest, TimeDependentKindsCheckTheSteps) {
    // The kinds are unrelated types to the loop, so std::function hides them behind one signature
    // and a single vector can hold the rows.
    struct Case {
        const char* kind;
        std::function<void(Assets&, std::uint64_t)> add;
        std::function<std::size_t(const Assets&)> size;
    };
// The make expression names nt, which is the parameter of the add lambda. It is therefore
// evaluated at each call for the step count passed in, not when the table is built.
#define VZ_ROW(kind, list, make)                                                                                       \
    {                                                                                                                  \
#kind, [](Assets & a, std::uint64_t nt) { a.add_##kind(make); }, [](const Assets& a) { return a.list.size(); } \
    }
    // switch may stand as a kind although it is a C++ keyword, because the macro only turns it
    // into a string or pastes it into add_switch.
    const std::vector<Case> cases = {
        VZ_ROW(bus, buses, Bus::makeDefault(nt, "b")),
        VZ_ROW(dc_line, dc_lines, DcLine::makeDefault(nt, "d")),
        VZ_ROW(line, lines, Line::makeDefault(nt, "l")),
        VZ_ROW(hvdc_line, hvdc_lines, HvdcLine::makeDefault(nt)),
        VZ_ROW(series_reactance, series_reactances, SeriesReactance::makeDefault(nt, "s")),
        VZ_ROW(switch, switches, Switch::makeDefault(nt)),
        VZ_ROW(transformer, transformers, Transformer2W::makeDefault(nt, "t")),
        VZ_ROW(transformer_3w, transformer_3ws, Transformer3W::makeDefault(nt)),
        VZ_ROW(upfc, upfcs, Upfc::makeDefault(nt)),
        VZ_ROW(vsc, vscs, Vsc::makeDefault(nt)),
        VZ_ROW(winding, windings, Winding::makeDefault(nt)),
        VZ_ROW(battery, batteries, Battery::makeDefault(nt, "b")),
        VZ_ROW(controllable_shunt, controllable_shunts, ControllableShunt::makeDefault(nt, "c")),
        VZ_ROW(current_injection, current_injections, CurrentInjection::makeDefault(nt, "c")),
        VZ_ROW(external_grid, external_grids, ExternalGrid::makeDefault(nt, "e")),
        VZ_ROW(generator, generators, Generator::makeDefault(nt, "g")),
        VZ_ROW(load, loads, Load::makeDefault(nt, "l")),
        VZ_ROW(shunt, shunts, Shunt::makeDefault(nt, "s")),
        VZ_ROW(static_generator, static_generators, StaticGenerator::makeDefault(nt, "s")),
    };
#undef VZ_ROW
    for (const auto& c : cases) {
        // A new container per row keeps the expected size at exactly 1, whatever the rows before
        // it did.
        Assets assets(24);
        // The matching add has to succeed first. Without it, an add that refused everything would
        // pass the loop below.
        c.add(assets, 24);
        ASSERT_EQ(c.size(assets), 1u) << c.kind;
        // The match must be exact in both directions: 48 is longer, 23 is one short and 0 has no
        // steps at all.
        for (const std::uint64_t wrong : {std::uint64_t(48), std::uint64_t(23), std::uint64_t(0)}) {
            EXPECT_EQ(thrownText([&] { c.add(assets, wrong); }),
                      "out_of_range: The number of time steps must match the circuit.")
                << c.kind << " made for " << wrong << " steps";
            // The count is read again after each refusal, so the check has to come before the
            // device is appended, not after.
            EXPECT_EQ(c.size(assets), 1u) << c.kind << " list changed by a refused add";
        }
    }
}

TEST(AssetsTest, KindsWithoutTheCheckAcceptAnySteps) {
    Assets assets(24);
    // makeDefault takes no step count for an area or a wire, so there is nothing to compare with
    // the container's 24.
    assets.add_area(Area::makeDefault("a"));
    // A substation has weather profiles of its own, yet it enters unchecked.
    assets.add_substation(Substation::makeDefault(48, "s"));
    assets.add_wire(Wire::makeDefault("w"));
    EXPECT_EQ(assets.areas.size(), 1u);
    // The substation was made for 48 steps and stands in a container of 24. Code that walks its
    // profiles cannot take the container's step count as their length.
    EXPECT_EQ(assets.substations.size(), 1u);
    EXPECT_EQ(assets.wires.size(), 1u);
}

// delete_<kind>_at past the end, on every list: the list's own message and no change.
TEST(AssetsTest, DeleteAtPastTheEndNamesTheList) {
    struct Case {
        std::function<void(Assets&, std::uint64_t)> erase;
        const char* message;
    };
#define VZ_ROW(kind, text)                                                                                             \
    {                                                                                                                  \
        [](Assets& a, std::uint64_t i) { a.delete_##kind##_at(i); }, text                                              \
    }
    // The messages are spelled out because they do not follow from the kind by swapping
    // underscores for blanks: dc_line gives "DC lines" and transformer_3w gives "transformer 3Ws".
    const std::vector<Case> cases = {
        VZ_ROW(area, "Index out of range for areas."),
        VZ_ROW(zone, "Index out of range for zones."),
        VZ_ROW(branch_group, "Index out of range for branch groups."),
        VZ_ROW(community, "Index out of range for communities."),
        VZ_ROW(contingency, "Index out of range for contingencies."),
        VZ_ROW(contingency_group, "Index out of range for contingency groups."),
        VZ_ROW(country, "Index out of range for countries."),
        VZ_ROW(facility, "Index out of range for facilities."),
        VZ_ROW(investment, "Index out of range for investments."),
        VZ_ROW(investment_group, "Index out of range for investment groups."),
        VZ_ROW(modelling_authority, "Index out of range for modelling authorities."),
        VZ_ROW(municipality, "Index out of range for municipalities."),
        VZ_ROW(region, "Index out of range for regions."),
        VZ_ROW(remedial_action, "Index out of range for remedial actions."),
        VZ_ROW(remedial_action_group, "Index out of range for remedial action groups."),
        VZ_ROW(emission_gas, "Index out of range for emission gases."),
        VZ_ROW(fuel, "Index out of range for fuels."),
        VZ_ROW(technology, "Index out of range for technologies."),
        VZ_ROW(bus, "Index out of range for buses."),
        VZ_ROW(bus_bar, "Index out of range for bus bars."),
        VZ_ROW(voltage_level, "Index out of range for voltage levels."),
        VZ_ROW(substation, "Index out of range for substations."),
        VZ_ROW(overhead_line_type, "Index out of range for overhead line types."),
        VZ_ROW(sequence_line_type, "Index out of range for sequence line types."),
        VZ_ROW(underground_line_type, "Index out of range for underground line types."),
        VZ_ROW(wire, "Index out of range for wires."),
        VZ_ROW(transformer_type, "Index out of range for transformer types."),
        VZ_ROW(dc_line, "Index out of range for DC lines."),
        VZ_ROW(line, "Index out of range for lines."),
        VZ_ROW(hvdc_line, "Index out of range for HVDC lines."),
        VZ_ROW(series_reactance, "Index out of range for series reactances."),
        VZ_ROW(switch, "Index out of range for switches."),
        VZ_ROW(transformer, "Index out of range for transformers."),
        VZ_ROW(transformer_3w, "Index out of range for transformer 3Ws."),
        VZ_ROW(upfc, "Index out of range for UPFCs."),
        VZ_ROW(vsc, "Index out of range for VSCs."),
        VZ_ROW(winding, "Index out of range for windings."),
        VZ_ROW(battery, "Index out of range for batteries."),
        VZ_ROW(controllable_shunt, "Index out of range for controllable shunts."),
        VZ_ROW(current_injection, "Index out of range for current injections."),
        VZ_ROW(external_grid, "Index out of range for external grids."),
        VZ_ROW(generator, "Index out of range for generators."),
        VZ_ROW(load, "Index out of range for loads."),
        VZ_ROW(shunt, "Index out of range for shunts."),
        VZ_ROW(static_generator, "Index out of range for static generators."),
    };
#undef VZ_ROW
    // The same 45 as the list count in NewContainerHasEveryListEmpty. A new kind has to raise both
    // numbers and get a row here.
    ASSERT_EQ(cases.size(), 45u);
    for (const auto& c : cases) {
        Assets assets(2);
        // The lists are empty, so even index 0 is past the end. UINT64_MAX catches a bound written
        // as index + 1 > size, where the sum wraps to 0 and the index would pass.
        for (const std::uint64_t index : {std::uint64_t(0), std::uint64_t(1), UINT64_MAX}) {
            EXPECT_EQ(thrownText([&] { c.erase(assets, index); }), std::string("out_of_range: ") + c.message)
                << "index " << index;
        }
    }
}

TEST(AssetsTest, DeleteAtErasesOnlyThatPosition) {
    Assets assets(1);
    const auto a = assets.create_bus();
    const auto b = assets.create_bus();
    const auto c = assets.create_bus();
    // Index equal to the size is one past the end.
    EXPECT_EQ(thrownText([&] { assets.delete_bus_at(3); }), "out_of_range: Index out of range for buses.");
    ASSERT_EQ(assets.buses.size(), 3u);
    // Taking out the middle one of three tells the positions apart: c has to move from 2 to 1
    // while a stays at 0.
    assets.delete_bus_at(1);
    ASSERT_EQ(assets.buses.size(), 2u);
    EXPECT_EQ(assets.buses[0], a);
    EXPECT_EQ(assets.buses[1], c);
    // After create_bus there were two references, one in the list and one here. Erasing must drop
    // the list's own, which leaves 1.
    EXPECT_EQ(b.use_count(), 1) << "the erased bus is still held by the list";

    assets.add_transformer_3w(Transformer3W::makeDefault(1));
    // With one transformer in the list, index 1 equals the size. This repeats the bound on a list
    // that is not empty, where an off-by-one would show.
    EXPECT_EQ(thrownText([&] { assets.delete_transformer_3w_at(1); }),
              "out_of_range: Index out of range for transformer 3Ws.");
    EXPECT_EQ(assets.transformer_3ws.size(), 1u);
}

TEST(AssetsTest, DeleteByIdentityRemovesEveryCopy) {
    Assets assets(4);
    const auto first = Load::makeDefault(4, "first");
    const auto twin = Load::makeDefault(4, "twin");
    // Same idtag, other object: identity, not the idtag, decides.
    twin->idtag = first->idtag;
    const auto stranger = Load::makeDefault(4, "stranger");
    // The setter compares nothing (adds would refuse the repeats).
    assets.set_loads({first, twin, first, first});
    // The list is now first, twin, first, first. The neighbouring copies at 2 and 3 catch a loop
    // that erases an entry and then steps over the one that slid into its place.
    ASSERT_EQ(assets.loads.size(), 4u);

    // Deleting a device the list does not hold does nothing and does not throw, unlike deleting a
    // position past the end.
    assets.delete_load(stranger);
    EXPECT_EQ(assets.loads.size(), 4u);

    // One call removes the three copies, so of four entries only twin is left, although it carries
    // the same idtag.
    assets.delete_load(first);
    ASSERT_EQ(assets.loads.size(), 1u);
    EXPECT_EQ(assets.loads[0], twin);

    // Null matches no entry and is accepted quietly, while adding null throws.
    assets.delete_load(nullptr);
    EXPECT_EQ(assets.loads.size(), 1u);
}

TEST(AssetsTest, DeleteKeepsTheOrderOfTheOthers) {
    Assets assets(1);
    std::vector<std::shared_ptr<Area>> areas;
    for (int i = 0; i < 5; ++i) {
        areas.push_back(assets.create_area());
    }
    // Erasing position 2 of five must shift 3 and 4 down. Filling the gap with the last entry
    // would put areas[4] at 2 and fail below.
    assets.delete_area(areas[2]);
    ASSERT_EQ(assets.areas.size(), 4u);
    EXPECT_EQ(assets.areas[0], areas[0]);
    EXPECT_EQ(assets.areas[1], areas[1]);
    EXPECT_EQ(assets.areas[2], areas[3]);
    EXPECT_EQ(assets.areas[3], areas[4]);
}

// A device stands in a list once. The index behind the test is kept by the adds and deletes, and built again after
// what it did not see: direct appends (readers, create), assigned lists, idtags set since, copies and moves.
TEST(AssetsTest, AddRefusesADeviceAlreadyInItsList) {
    // Returns the refusal's message, or a default string when the load was accepted. Acceptance
    // has a side effect: the load is then in the list, and the later steps build on that.
    const auto refused = [](Assets& a, const std::shared_ptr<Load>& load) {
        const std::size_t before = a.loads.size();
        try {
            a.add_load(load);
        } catch (const std::invalid_argument& e) {
            // A refused add must leave the list as long as it was.
            EXPECT_EQ(a.loads.size(), before);
            return std::string(e.what());
        }
        return std::string();
    };
    Assets assets(1);
    const auto a = Load::makeDefault(1, "a");
    const auto b = Load::makeDefault(1, "b");
    assets.add_load(a);
    EXPECT_EQ(refused(assets, a), "Load 'a' is already in the grid's loads.");
    // Appended past the index, as the archive reader does.
    const auto made = assets.create_load();
    // The field is written directly, past set_idtag, and only after the device has entered the
    // list. The next add must still compare with this value.
    made->idtag = "made";
    const auto twin = Load::makeDefault(1, "twin");
    twin->idtag = "made";
    // twin is another object, so the clash is on the idtag alone. The message names the newcomer,
    // the device already there and the shared idtag. "Load2" is the name create_load gave the
    // second entry.
    EXPECT_EQ(refused(assets, twin), "Load 'twin' has the idtag of 'Load2', already in the grid's loads: made");
    // Deleted by position, the device may come back; its twin then is the one refused.
    assets.delete_load_at(1);
    // Position 1 was made, so the list is now a, twin. Its idtag has to be free again at once.
    EXPECT_EQ(refused(assets, twin), "");
    EXPECT_EQ(refused(assets, made), "Load 'Load2' has the idtag of 'twin', already in the grid's loads: made");
    // An idtag set since the add is the one compared.
    b->set_idtag(a->idtag);
    EXPECT_EQ(refused(assets, b), "Load 'b' has the idtag of 'a', already in the grid's loads: " + a->idtag);
    // Renaming a, which stays in the list, must release its old idtag, still carried by b. An
    // index that remembered the old value would refuse b on the next line.
    a->set_idtag("a2");
    EXPECT_EQ(refused(assets, b), "");
    ASSERT_EQ(assets.loads.size(), 3u);

    // A copy holds the same devices: its adds compare with them; the source keeps its own list.
    Assets copy(assets);
    EXPECT_EQ(refused(copy, b), "Load 'b' is already in the grid's loads.");
    const auto c = Load::makeDefault(1, "c");
    EXPECT_EQ(refused(copy, c), "");
    // c has just entered the copy and must still be welcome in the source. Were the list or its
    // index shared between the two, this add would be refused.
    EXPECT_EQ(refused(assets, c), "");
    // A moved-from container is empty and takes any device; the target compares with what it took.
    Assets moved(std::move(copy));
    EXPECT_EQ(refused(copy, c), "");
    EXPECT_EQ(refused(moved, c), "Load 'c' is already in the grid's loads.");
    Assets assigned(1);
    assigned.add_load(c);
    // The assignment replaces the earlier content of assigned, so its index has to be rebuilt from
    // the list taken over: a, twin, b, c.
    assigned = std::move(moved);
    EXPECT_EQ(refused(assigned, b), "Load 'b' is already in the grid's loads.");
    EXPECT_EQ(refused(moved, b), "");
}

TEST(AssetsTest, DeletingABusLeavesTheLinesPointingToIt) {
    Assets assets(1);
    const auto bus = assets.create_bus();
    const auto other = assets.create_bus();
    const auto line = assets.create_line();
    line->bus_from = bus;
    line->bus_to = other;
    // Only the entry in buses goes. Lines are not searched for references, so a caller that wants
    // them cleared has to do it before or after the delete.
    assets.delete_bus(bus);
    EXPECT_EQ(assets.buses.size(), 1u);
    EXPECT_EQ(line->bus_from, bus);
    EXPECT_EQ(line->bus_to, other);
}

TEST(AssetsTest, EmptyDevicesNeverEnterAList) {
    Assets assets(2);
    EXPECT_THROW(assets.add_bus(nullptr), std::invalid_argument);
    EXPECT_THROW(assets.add_area(nullptr), std::invalid_argument);
    // This kind also has a step check, so the null test has to come first: reading the step count
    // of a null device would be undefined.
    EXPECT_THROW(assets.add_static_generator(nullptr), std::invalid_argument);
    EXPECT_TRUE(assets.buses.empty());
    EXPECT_TRUE(assets.areas.empty());

    const auto kept = assets.create_line();
    // The null stands behind a valid line, so the setter has to look through the whole argument
    // before it changes its list. Taking entries as it goes would already have replaced kept.
    DeviceList<Line> withHole = {Line::makeDefault(2, "a"), nullptr};
    EXPECT_THROW(assets.set_lines(withHole), std::invalid_argument);
    ASSERT_EQ(assets.lines.size(), 1u);
    EXPECT_EQ(assets.lines[0], kept);
}

TEST(AssetsTest, ListSetterCopiesThePointers) {
    Assets assets(2);
    const auto a = Bus::makeDefault(2, "a");
    const auto b = Bus::makeDefault(2, "b");
    DeviceList<Bus> given = {a, b, a};
    assets.set_buses(given);
    // Clearing the argument afterwards shows that the container holds its own vector. The repeated
    // a is accepted, as the setter does not compare entries.
    given.clear();
    ASSERT_EQ(assets.buses.size(), 3u);
    EXPECT_EQ(assets.buses[2], a);
    // Self-assignment keeps the list.
    assets.set_buses(assets.get_buses());
    // A setter that emptied its list before reading the argument would end with none if both were
    // the same vector.
    EXPECT_EQ(assets.buses.size(), 3u);
}

TEST(MultiCircuitTest, CopySharesTheDevices) {
    MultiCircuit source(3, "grid", 100.0, 50.0, "");
    const auto bus = source.create_bus();
    const auto load = source.create_load();
    load->bus = bus;
    // 99 replaces the computed 7200, so the copy has to take the array's present content and not
    // build it again from the step count.
    source.time_array[2] = 99;

    MultiCircuit copy(source);
    EXPECT_EQ(copy.idtag, source.idtag);
    EXPECT_EQ(copy.name, "grid");
    EXPECT_EQ(copy.Sbase, 100.0);
    EXPECT_EQ(copy.fBase, 50.0);
    EXPECT_EQ(copy.get_time_array(), (std::vector<std::uint64_t>{0, 3600, 99}));
    ASSERT_EQ(copy.buses.size(), 1u);
    EXPECT_EQ(copy.buses[0].get(), bus.get());

    // Both containers point to one Bus object, so a change made through the copy shows in the
    // source. To edit a copy on its own, the devices would have to be duplicated as well.
    copy.buses[0]->Vnom = 132.0;
    EXPECT_EQ(source.buses[0]->Vnom, 132.0);

    // Deleting from the copy drops its reference only; the source still holds the load.
    copy.delete_load(copy.loads[0]);
    EXPECT_TRUE(copy.loads.empty());
    ASSERT_EQ(source.loads.size(), 1u);
    EXPECT_EQ(source.loads[0], load);

    // The copy's own lists and time array are separate.
    copy.create_bus();
    copy.time_array[0] = 7;
    EXPECT_EQ(source.buses.size(), 1u);
    EXPECT_EQ(source.time_array[0], 0u);
}

TEST(MultiCircuitTest, MoveTakesEverythingOver) {
    MultiCircuit source(2, "grid", 100.0, 60.0, "");
    // Saved before the move, because the source's idtag is emptied by it.
    const std::string id = source.idtag;
    const auto gen = source.create_generator();
    MultiCircuit moved(std::move(source));
    EXPECT_EQ(moved.idtag, id);
    EXPECT_EQ(moved.name, "grid");
    EXPECT_EQ(moved.fBase, 60.0);
    EXPECT_EQ(moved.n_time_steps, 2u);
    ASSERT_EQ(moved.generators.size(), 1u);
    EXPECT_EQ(moved.generators[0], gen);
    EXPECT_TRUE(source.generators.empty());
    EXPECT_TRUE(source.time_array.empty());
    // The standard leaves the content of a moved-from string open, so emptiness here is a demand
    // on MultiCircuit's move and not something std::string promises.
    EXPECT_TRUE(source.idtag.empty());
    EXPECT_TRUE(source.name.empty());
}

TEST(MultiCircuitTest, IdtagFollowsTheIdentifierRule) {
    const std::string given = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(MultiCircuit(1, "g", 100.0, 50.0, given).idtag, given);
    const std::string made = MultiCircuit(1, "g", 100.0, 50.0, "").idtag;
    ASSERT_EQ(made.size(), 32u);
    EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos) << made;
    EXPECT_NE(made, MultiCircuit(1, "g", 100.0, 50.0, "").idtag);
    // Text that is not 32 hex digits is kept unchanged, so code that reads idtag must not count on
    // that form.
    EXPECT_EQ(MultiCircuit(1, "g", 100.0, 50.0, "grid-1").idtag, "grid-1");
}

TEST(MultiCircuitTest, DestroyedThroughItsAssetsPart) {
    const auto bus = Bus::makeDefault(1, "b");
    {
        // The grid is destroyed through a pointer to its base, which is defined only if Assets has
        // a virtual destructor.
        std::unique_ptr<Assets> grid = std::make_unique<MultiCircuit>(1, "g", 100.0, 50.0, "");
        grid->add_bus(bus);
        EXPECT_EQ(bus.use_count(), 2);
    }
    // The count falls from 2 to 1 only if the destructor reached the list and released the bus;
    // otherwise the device would leak.
    EXPECT_EQ(bus.use_count(), 1);
}

} // namespace
} // namespace ondrix
