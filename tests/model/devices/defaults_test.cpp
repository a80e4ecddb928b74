/*
 * Checks the values that the default factories and constructors give to grouping records, buses,
 * substations, wires and line or transformer templates. One table-driven test covers the fields
 * the devices share through their common base, and the tests after it pin the fields of single
 * classes. Others cover behaviour that plain field checks would miss: the voltage guess of a bus,
 * how a profile compares pointers, and the copying of wires into a tower. Each test builds its own
 * objects, so the order in which they run does not matter.
 */
#include "model/devices/associations.h"
#include "model/devices/bus.h"
#include "model/devices/groups.h"
#include "model/devices/line_templates.h"
#include "model/devices/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace ondrix {
namespace {

// Checks the form of a generated idtag: 32 lower-case hex digits. The length test is needed as
// well, because an empty string contains no forbidden character. Uniqueness is not tested.
bool isFreshIdtag(const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == s.npos;
}

// Every kind built with the defaults a container creates it with.
TEST(Defaults, EveryKindReportsItsTypeAndName) {
    struct Case {
        const char* why;
        // Held through the base class, so that one loop can read the shared fields of unrelated
        // device classes.
        std::shared_ptr<EditableDevice> device;
        DeviceType type;
        std::string name;
    };
    // The factories for remedial actions and their groups take no name, so an empty one is
    // expected, while the transformer type names itself. Contingency and Investment are left out
    // because their factory text becomes the idtag, which would fail the check for a generated
    // one.
    const Case cases[] = {
        {"area", Area::makeDefault("Area1"), DeviceType::AreaDevice, "Area1"},
        {"zone", Zone::makeDefault("Zone1"), DeviceType::ZoneDevice, "Zone1"},
        {"country", Country::makeDefault("Country1"), DeviceType::CountryDevice, "Country1"},
        {"community", Community::makeDefault("Community1"), DeviceType::CommunityDevice, "Community1"},
        {"region", Region::makeDefault("Region1"), DeviceType::RegionDevice, "Region1"},
        {"municipality", Municipality::makeDefault("M1"), DeviceType::MunicipalityDevice, "M1"},
        {"facility", Facility::makeDefault("Facility1"), DeviceType::FacilityDevice, "Facility1"},
        {"branch group", BranchGroup::makeDefault("BG1"), DeviceType::BranchGroupDevice, "BG1"},
        {"contingency group", ContingencyGroup::makeDefault("CG1"), DeviceType::ContingencyGroupDevice, "CG1"},
        {"remedial action group", RemedialActionGroup::makeDefault(), DeviceType::RemedialActionGroupDevice, ""},
        {"remedial action", RemedialAction::makeDefault(), DeviceType::RemedialActionDevice, ""},
        {"investment group", InvestmentGroup::makeDefault("IG1"), DeviceType::InvestmentsGroupDevice, "IG1"},
        {"modelling authority", ModellingAuthority::makeDefault("MA1"), DeviceType::ModellingAuthority, "MA1"},
        {"fuel", Fuel::makeDefault("Fuel1"), DeviceType::FuelDevice, "Fuel1"},
        {"emission gas", EmissionGas::makeDefault("EmissionGas1"), DeviceType::EmissionGasDevice, "EmissionGas1"},
        {"technology", Technology::makeDefault("Technology1"), DeviceType::Technology, "Technology1"},
        {"bus", Bus::makeDefault(3, "Bus1"), DeviceType::BusDevice, "Bus1"},
        {"bus bar", BusBar::makeDefault("BusBar1"), DeviceType::BusBarDevice, "BusBar1"},
        {"voltage level", VoltageLevel::makeDefault("VL1"), DeviceType::VoltageLevelDevice, "VL1"},
        {"substation", Substation::makeDefault(3, "S1"), DeviceType::SubstationDevice, "S1"},
        {"wire", Wire::makeDefault("Wire1"), DeviceType::WireDevice, "Wire1"},
        {"tower", OverheadLineType::makeDefault("T1"), DeviceType::OverheadLineTypeDevice, "T1"},
        {"sequence line", SequenceLineType::makeDefault("SL1"), DeviceType::SequenceLineDevice, "SL1"},
        {"underground line", UndergroundLineType::makeDefault("UL1"), DeviceType::UnderGroundLineDevice, "UL1"},
        {"transformer type", TransformerType::makeDefault(), DeviceType::TransformerTypeDevice, "TransformerType"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.device->device_type, c.type);
        EXPECT_EQ(c.device->name, c.name);
        EXPECT_EQ(c.device->code, "");
        EXPECT_EQ(c.device->comment, "");
        EXPECT_EQ(c.device->action, ActionType::NoAction);
        // The idtag is added to the failure message because the check itself reports just true or
        // false.
        EXPECT_TRUE(isFreshIdtag(c.device->idtag)) << c.device->idtag;
    }
}

TEST(Defaults, GroupsAndRecords) {
    const auto area = Area::makeDefault("Area1");
    EXPECT_EQ(area->latitude, 0.0);
    EXPECT_EQ(area->longitude, 0.0);
    EXPECT_EQ(BranchGroup::makeDefault("BG")->group_type, BranchGroupTypes::GenericGroup);
    EXPECT_EQ(ContingencyGroup::makeDefault("CG")->category, "");

    // The text of these two kinds goes to the idtag, which is short enough to stay as given.
    const auto contingency = Contingency::makeDefault("Contingency1");
    // A text of 12 characters is kept unchanged as the idtag, and the name stays empty. Code that
    // looks for the text in the name will not find it.
    EXPECT_EQ(contingency->idtag, "Contingency1");
    EXPECT_EQ(contingency->name, "");
    EXPECT_EQ(contingency->prop, ContingencyOperationTypes::Active);
    EXPECT_EQ(contingency->value, 0.0);
    EXPECT_EQ(contingency->group, nullptr);
    const auto investment = Investment::makeDefault("Investment1");
    EXPECT_EQ(investment->idtag, "Investment1");
    EXPECT_EQ(investment->name, "");
    EXPECT_TRUE(investment->status);
    EXPECT_EQ(investment->CAPEX, 0.0);

    // The first four parameters are all strings, so swapping two of them would still compile. Four
    // different letters show the order: idtag, device idtag, name, code.
    const Contingency c("a", "b", "c", "d", ContingencyOperationTypes::PowerPercentage, 0.5, nullptr);
    EXPECT_EQ(c.idtag, "a");
    EXPECT_EQ(c.device_idtag, "b");
    EXPECT_EQ(c.name, "c");
    EXPECT_EQ(c.code, "d");

    const auto fuel = Fuel::makeDefault("F");
    EXPECT_EQ(fuel->cost, 0.0);
    EXPECT_EQ(fuel->color, "");
    const auto tech = Technology::makeDefault("T");
    // The joined text is empty only if each of the four parts is empty.
    EXPECT_EQ(tech->name2 + tech->name3 + tech->name4 + tech->color, "");
}

TEST(Defaults, Bus) {
    const auto bus = Bus::makeDefault(5, "Bus1");
    EXPECT_EQ(bus->nt, 5u);
    EXPECT_EQ(bus->Vnom, 10.0);
    EXPECT_EQ(bus->vmin, 0.9);
    EXPECT_EQ(bus->vmax, 1.1);
    EXPECT_EQ(bus->angle_min, -6.28);
    EXPECT_EQ(bus->angle_max, 6.28);
    EXPECT_EQ(bus->Vm0, 1.0);
    EXPECT_EQ(bus->Va0, 0.0);
    EXPECT_EQ(bus->Vm_cost, 1.0);
    EXPECT_EQ(bus->angle_cost, 0.0);
    EXPECT_EQ(bus->type, BusMode::PQ);
    EXPECT_FALSE(bus->is_slack || bus->is_dc || bus->is_internal);
    EXPECT_EQ(bus->active.size(), 5u);
    // Index 4 is the last of the five steps, so the default is shown to reach the end of the
    // profile. The read at index 2 after the setter likewise shows that more than the first step
    // changes.
    EXPECT_TRUE(bus->active.get(4));
    EXPECT_EQ(bus->area, nullptr);
    EXPECT_EQ(bus->substation, nullptr);
    bus->set_active_val(false);
    EXPECT_FALSE(bus->active.get(2));
}

// Height comes before width and longitude before latitude in this constructor. The different
// numbers from 11 to 16 make an exchange of two neighbours visible.
TEST(Bus, DrawingFieldsFromTheirArguments) {
    const Bus bus(1, "B", "", "", 132.0, 0.95, 1.05, -1.0, 1.0, 0.1, 0.2, 11.0, 12.0, 13.0, 14.0, true, true, true,
                  false, nullptr, nullptr, nullptr, nullptr, nullptr, 15.0, 16.0, 1.02, 0.1);
    EXPECT_EQ(bus.x, 11.0);
    EXPECT_EQ(bus.y, 12.0);
    EXPECT_EQ(bus.h, 13.0);
    EXPECT_EQ(bus.w, 14.0);
    EXPECT_EQ(bus.longitude, 15.0);
    EXPECT_EQ(bus.latitude, 16.0);
    EXPECT_EQ(bus.r_fault, 0.1);
    EXPECT_EQ(bus.x_fault, 0.2);
    EXPECT_TRUE(bus.is_slack);
    EXPECT_TRUE(bus.is_dc);
    EXPECT_FALSE(bus.is_internal);
}

// With the flag set, the guess is Vm0 * (cos Va0 + j sin Va0), with the angle in radians; without
// it the result is 1 + j0 whatever is stored. For a magnitude of 1 at -30 degrees this gives about
// 0.866 - j0.5.
TEST(Bus, VoltageGuess) {
    struct Case {
        const char* why;
        double Vm0, Va0;
        bool stored;
        double re, im;
    };
    const double pi = 3.141592653589793;
    const Case cases[] = {
        {"flat start ignores the stored values", 1.05, 0.3, false, 1.0, 0.0},
        {"stored magnitude", 1.05, 0.0, true, 1.05, 0.0},
        {"stored 90 degrees", 0.98, pi / 2, true, 0.0, 0.98},
        {"stored -30 degrees", 1.0, -pi / 6, true, std::sqrt(3.0) / 2, -0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto bus = Bus::makeDefault(1, "B");
        bus->Vm0 = c.Vm0;
        bus->Va0 = c.Va0;
        const auto v = bus->get_voltage_guess(c.stored);
        // A tolerance is needed because pi / 2 is not exact as a double, so its cosine comes out
        // as a tiny number instead of 0.
        EXPECT_NEAR(v.real(), c.re, 1e-15);
        EXPECT_NEAR(v.imag(), c.im, 1e-15);
    }
}

TEST(Defaults, SubstationVoltageLevelAndBusBar) {
    const auto s = Substation::makeDefault(4, "S");
    EXPECT_TRUE(!s->area && !s->zone && !s->country && !s->community && !s->region && !s->municipality);
    // The three weather profiles are visited through pointers, which avoids copying them. Each
    // must hold one zero for each of the four time steps.
    for (const auto* p : {&s->irradiation, &s->temperature, &s->wind_speed}) {
        EXPECT_EQ(p->to_list(), std::vector<double>(4, 0.0));
    }
    EXPECT_EQ(s->terrain_roughness, 0.0);
    EXPECT_EQ(s->latitude, 0.0);

    const auto vl = VoltageLevel::makeDefault("VL");
    EXPECT_EQ(vl->Vnom, 1.0);
    EXPECT_EQ(vl->substation, nullptr);
    EXPECT_EQ(BusBar::makeDefault("BB")->voltage_level, nullptr);
}

// A sparse profile stores only the entries that differ from its default. For pointers, "differ"
// means another object, not other contents, so two buses with equal names and idtags still count
// as different.
TEST(Profile, PointerElementsCompareByIdentity) {
    auto a = Bus::makeDefault(1, "same");
    auto b = std::make_shared<Bus>(*a); // same name and idtag, another object
    ASSERT_EQ(a->idtag, b->idtag);
    Profile<BusPtr> p(3, a, true);
    p.set(0, b);
    p.set(1, a);
    // Setting b at index 0 is stored, while setting a at index 1 equals the default and is not,
    // which leaves one entry. A comparison by idtag would have left none and returned a for index
    // 0.
    EXPECT_EQ(p.sparse_array().data().size(), 1u);
    EXPECT_EQ(p.get(0), b);
    EXPECT_EQ(p.get(1), a);

    Profile<BusPtr> empty(3, nullptr, false);
    empty.init_dense({nullptr, nullptr, nullptr});
    // Although it was created as not sparse and filled with a dense list, the profile turns sparse
    // because the three values are equal. They also match the null default, so no entry is stored.
    EXPECT_TRUE(empty.is_sparse());
    EXPECT_TRUE(empty.sparse_array().data().empty());
}

TEST(Defaults, WiresAndTowers) {
    const auto wire = Wire::makeDefault("Wire1");
    EXPECT_EQ(wire->GMR, 0.01);
    EXPECT_EQ(wire->R, 0.01);
    EXPECT_EQ(wire->X, 0.0);
    EXPECT_EQ(wire->max_current, 1.0);
    EXPECT_EQ(wire->diameter, 0.0);
    EXPECT_EQ(wire->stranding + wire->material, "");

    Wire acsr("ACSR", "", 0.0088, 0.12, 0.4, 0.645, "26/7", "Al/St", 0.0254, "W1");
    const Wire copy(acsr);
    // Copying a wire keeps its idtag and does not generate a new one, so the copy still identifies
    // the same wire.
    EXPECT_EQ(copy.idtag, acsr.idtag);
    EXPECT_EQ(copy.stranding, "26/7");
    EXPECT_EQ(copy.GMR, 0.0088);

    auto tower = OverheadLineType::makeDefault("Tower");
    EXPECT_TRUE(tower->wires_in_tower.empty());
    tower->add_wire_relationship(acsr, -4.0, 20.0, 1);
    tower->add_wire_relationship(acsr, 4.0, 20.0, 2);
    // A fatal check, since the two elements are accessed next. The references are taken after both
    // additions, so growth of the container cannot leave them dangling.
    ASSERT_EQ(tower->wires_in_tower.size(), 2u);
    const auto& first = tower->wires_in_tower[0];
    const auto& second = tower->wires_in_tower[1];
    // Both positions carry the name of the wire, so they can be told apart only by their
    // coordinates and phase.
    EXPECT_EQ(first.name, "ACSR");
    EXPECT_EQ(second.name, "ACSR");
    EXPECT_EQ(first.xpos, -4.0);
    EXPECT_EQ(second.xpos, 4.0);
    EXPECT_EQ(first.ypos, 20.0);
    EXPECT_EQ(first.phase, 1);
    EXPECT_EQ(second.phase, 2);
    EXPECT_EQ(first.device_type, DeviceType::WireDevice);
    // Each position holds a copy of the wire given, all of its data included.
    for (const WireInTower* w : {&first, &second}) {
        EXPECT_EQ(w->wire.name, "ACSR");
        EXPECT_EQ(w->wire.idtag, acsr.idtag);
        EXPECT_EQ(w->wire.code, "W1");
        EXPECT_EQ(w->wire.R, 0.12);
        EXPECT_EQ(w->wire.X, 0.4);
        EXPECT_EQ(w->wire.GMR, 0.0088);
        EXPECT_EQ(w->wire.max_current, 0.645);
        EXPECT_EQ(w->wire.diameter, 0.0254);
        EXPECT_EQ(w->wire.stranding + "|" + w->wire.material, "26/7|Al/St");
        EXPECT_EQ(w->wire.device_type, DeviceType::WireDevice);
    }
    // A copy, not a reference: a later change to the wire leaves the positions as they were.
    acsr.R = 9.0;
    EXPECT_EQ(first.wire.R, 0.12);
    // A position made on its own still gets a fresh default wire.
    const WireInTower alone("P", 0.0, 0.0, 1);
    // The name "P" belongs to the position and is not passed on to the wire inside it, which keeps
    // the default empty name.
    EXPECT_EQ(alone.wire.name, "");
    EXPECT_EQ(alone.wire.R, 0.01);
    EXPECT_TRUE(isFreshIdtag(alone.wire.idtag));
    EXPECT_EQ(alone.device_type, DeviceType::WireDevice);
}

TEST(Defaults, LineTemplatesAndTransformerType) {
    const auto s = SequenceLineType::makeDefault("S");
    EXPECT_EQ(s->Imax, 1.0);
    EXPECT_EQ(s->Vnom, 1.0);
    EXPECT_EQ(s->R + s->X + s->B + s->R0 + s->X0 + s->B0, 0.0);
    const auto u = UndergroundLineType::makeDefault("U");
    EXPECT_EQ(u->Imax, 1.0);
    EXPECT_EQ(u->Vnom, 1.0);

    const auto tt = TransformerType::makeDefault();
    EXPECT_EQ(tt->name, "TransformerType");
    EXPECT_EQ(tt->HV, 0.0);
    EXPECT_EQ(tt->nominal_power, 0.001);
    EXPECT_EQ(tt->gr_hv1, 0.5);
    EXPECT_EQ(tt->gx_hv1, 0.5);
    EXPECT_EQ(tt->tap_changer.get_total_positions(), 5);
    EXPECT_EQ(tt->tap_changer.get_neutral_position(), 2);
    EXPECT_EQ(tt->tap_changer.get_dV(), 0.01);
    EXPECT_EQ(tt->tap_changer.get_asymmetry_angle(), 90.0);
    EXPECT_EQ(tt->tap_changer.get_tc_type(), TapChangerTypes::NoRegulation);

    // The tap changer ignores the positions and type it is given.
    const TransformerType other(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 0.4, 0.6, 9, 8, 7, 0.02, 30.0,
                                TapChangerTypes::Symmetrical, "X", "");
    EXPECT_EQ(other.tap_changer.get_total_positions(), 5);
    EXPECT_EQ(other.tap_changer.get_neutral_position(), 2);
    // The step size is taken from the arguments, 0.02 instead of the default 0.01, although the
    // positions 9, 8, 7 and the Symmetrical type around it are replaced by 5, 2 and NoRegulation.
    EXPECT_EQ(other.tap_changer.get_dV(), 0.02);
    EXPECT_EQ(other.tap_changer.get_tc_type(), TapChangerTypes::NoRegulation);
    EXPECT_EQ(other.short_circuit_voltage, 7.0);
}

} // namespace
} // namespace ondrix
