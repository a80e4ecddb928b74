/*
 * Checks what the create_ methods of Assets append to their lists and which defaults a new device
 * starts with. The function row binds a kind's create method, its list and a check of its fields
 * into a Case, and the large table runs these cases, each in its own container of kSteps steps.
 * TextAs tells a case where the numbered text must appear. The expect helpers compare against
 * kSteps too, so they fit only devices made for that count. The remaining tests cover how the
 * number is found, how created devices fare in other containers, and kinds whose defaults are read
 * straight from makeDefault.
 */
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// Shared by the containers that row builds and by the profile helpers. A device made for another
// count fails in expectProfile on its size.
constexpr std::uint64_t kSteps = 5;

// Both halves are needed. The alphabet test alone would accept a string with no characters, since
// find_first_not_of then finds nothing, and the length alone would accept any 32 characters.
bool isRandomIdtag(const std::string& idtag) {
    return idtag.size() == 32 && idtag.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Where the numbered text of a kind goes.
enum class TextAs { Name, Idtag, Nothing, FixedName };

// The device type is hidden inside run, so cases for unrelated classes fit in one vector. kind
// serves only to label failures.
struct Case {
    const char* kind;
    std::function<void()> run;
};

// Two creates on an empty list: each is the list's last entry, numbered 1 then 2, with a fresh identifier where
// the text is the name, and the kind's defaults.
template <class C>
Case row(const char* kind, std::shared_ptr<C> (Assets::*create)(), DeviceList<C> Assets::*list, std::string prefix,
         TextAs as, std::function<void(const C&)> check) {
    // Captured by value because row has returned, and its parameters are gone, by the time run is
    // called. The lambda returns nothing, which the ASSERT macros inside need: they leave it with
    // a plain return.
    return {kind, [=] {
                // A container of its own starts the list empty, so the numbers are 1 and 2
                // whatever the other cases created.
                Assets assets(kSteps);
                std::vector<std::shared_ptr<C>> made;
                for (int n = 1; n <= 2; ++n) {
                    // create is a pointer to a member function, so the brackets are required: the
                    // call binds tighter than .* does.
                    const auto device = (assets.*create)();
                    // A failed ASSERT leaves only this lambda. It protects the dereferences below,
                    // while the table's loop goes on to the next kind.
                    ASSERT_NE(device, nullptr);
                    ASSERT_EQ((assets.*list).size(), static_cast<std::size_t>(n));
                    // Compares pointers: the caller gets the object that stands in the list, not a
                    // copy of it, so later edits reach the grid.
                    EXPECT_EQ(device, (assets.*list).back());
                    // The number is the list's length after the append. For prefix "Bus" the two
                    // turns expect "Bus1" and "Bus2".
                    const std::string text = prefix + std::to_string(n);
                    switch (as) {
                    // The number is in the name, so the idtag has to be a generated one; numbered
                    // names alone do not identify a device.
                    case TextAs::Name:
                        EXPECT_EQ(device->name, text);
                        EXPECT_TRUE(isRandomIdtag(device->idtag)) << device->idtag;
                        break;
                    // The numbered text is the identifier itself, "Contingency1" for example. It
                    // is predictable and repeats between containers, unlike the generated idtags
                    // of the other cases.
                    case TextAs::Idtag:
                        EXPECT_EQ(device->idtag, text);
                        EXPECT_EQ(device->name, "");
                        break;
                    // No number appears anywhere in the device, so only the generated idtag tells
                    // two of these apart.
                    case TextAs::Nothing:
                        EXPECT_EQ(device->name, "");
                        EXPECT_TRUE(isRandomIdtag(device->idtag)) << device->idtag;
                        break;
                    // Compared with the bare prefix: both transformer types are named
                    // "TransformerType", without 1 or 2.
                    case TextAs::FixedName:
                        EXPECT_EQ(device->name, prefix);
                        EXPECT_TRUE(isRandomIdtag(device->idtag)) << device->idtag;
                        break;
                    }
                    EXPECT_EQ(device->code, "");
                    // The kind's own defaults are checked on both devices, so a second create that
                    // inherited something from the first would show.
                    check(*device);
                    // device ends with this turn of the loop. The pointer kept in made is then the
                    // only one outside the list, which the use_count of 2 at the end relies on.
                    made.push_back(device);
                }
                // Holds in each case, whether the idtag is generated or numbered.
                EXPECT_NE(made[0]->idtag, made[1]->idtag);
                // One reference in the list, one here.
                EXPECT_EQ(made[1].use_count(), 2);
            }};
}

// T is deduced from the profile and from the value, and the two must agree. A Profile<double>
// needs 1.0, as a plain 1 would not compile.
template <class T> void expectProfile(const Profile<T>& profile, T value, const char* what) {
    // The size is settled before get is called, so the loop stays within the profile. A failure
    // leaves only this helper, and the caller's other checks still run.
    ASSERT_EQ(profile.size(), kSteps) << what;
    for (std::uint64_t t = 0; t < kSteps; ++t) {
        // Each step is read because a profile filled only at its first step would have the right
        // size and still be wrong.
        EXPECT_EQ(profile.get(t), value) << what << " at " << t;
    }
}

// The defaults that kinds derived from BranchParent have in common. rate is a parameter because it
// differs: a Upfc starts at 9999.0, the other kinds checked here at 1.0.
void expectBranchCommons(const BranchParent& b, double rate) {
    EXPECT_EQ(b.nt, kSteps);
    // A new branch is connected to nothing, so code that walks the lines must expect null ends
    // until the caller sets them.
    EXPECT_EQ(b.bus_from, nullptr);
    EXPECT_EQ(b.bus_to, nullptr);
    expectProfile(b.active, true, "active");
    expectProfile(b.rate, rate, "rate");
    expectProfile(b.contingency_factor, 1.0, "contingency_factor");
    expectProfile(b.protection_rating_factor, 1.4, "protection_rating_factor");
    EXPECT_EQ(b.build_status, BuildStatus::Commissioned);
}

// The defaults shared by kinds derived from InjectionParent. cost is a parameter because Battery
// and Generator start at 1.0, while the loads, static generators, current injections and
// controllable shunts start at 1200.0.
void expectInjectionCommons(const InjectionParent& d, double cost) {
    EXPECT_EQ(d.nt, kSteps);
    EXPECT_EQ(d.bus, nullptr);
    expectProfile(d.active, true, "active");
    expectProfile(d.cost, cost, "cost");
    EXPECT_EQ(d.build_status, BuildStatus::Commissioned);
}

TEST(CreateTest, EveryKindGivesItsDefaultsAndNumberedText) {
    // The class is written out in each row because a lambda converts to std::function<void(const
    // C&)> only once C is fixed; left to deduction, the check argument would not match.
    const std::vector<Case> cases = {
        row<Area>("area", &Assets::create_area, &Assets::areas, "Area", TextAs::Name,
                  [](const Area& d) { EXPECT_EQ(d.device_type, DeviceType::AreaDevice); }),
        row<Zone>("zone", &Assets::create_zone, &Assets::zones, "Zone", TextAs::Name,
                  [](const Zone& d) { EXPECT_EQ(d.device_type, DeviceType::ZoneDevice); }),
        row<BranchGroup>("branch_group", &Assets::create_branch_group, &Assets::branch_groups, "BranchGroup",
                         TextAs::Name,
                         [](const BranchGroup& d) { EXPECT_EQ(d.group_type, BranchGroupTypes::GenericGroup); }),
        row<Community>("community", &Assets::create_community, &Assets::communities, "Community", TextAs::Name,
                       [](const Community& d) { EXPECT_EQ(d.device_type, DeviceType::CommunityDevice); }),
        row<Contingency>("contingency", &Assets::create_contingency, &Assets::contingencies, "Contingency",
                         TextAs::Idtag,
                         [](const Contingency& d) {
                             EXPECT_EQ(d.device_idtag, "");
                             EXPECT_EQ(d.prop, ContingencyOperationTypes::Active);
                             EXPECT_EQ(d.value, 0.0);
                             // A new contingency belongs to no group until one is set, so readers
                             // of group have to allow for null.
                             EXPECT_EQ(d.group, nullptr);
                         }),
        row<ContingencyGroup>("contingency_group", &Assets::create_contingency_group, &Assets::contingency_groups,
                              "ContingencyGroup", TextAs::Name,
                              [](const ContingencyGroup& d) { EXPECT_EQ(d.category, ""); }),
        row<Country>("country", &Assets::create_country, &Assets::countries, "Country", TextAs::Name,
                     [](const Country& d) { EXPECT_EQ(d.device_type, DeviceType::CountryDevice); }),
        row<Facility>("facility", &Assets::create_facility, &Assets::facilities, "Facility", TextAs::Name,
                      [](const Facility& d) { EXPECT_EQ(d.device_type, DeviceType::FacilityDevice); }),
        row<Investment>("investment", &Assets::create_investment, &Assets::investments, "Investment", TextAs::Idtag,
                        [](const Investment& d) {
                            EXPECT_EQ(d.device_idtag, "");
                            EXPECT_EQ(d.CAPEX, 0.0);
                            EXPECT_EQ(d.OPEX, 0.0);
                            // The one field of an investment that starts switched on; its group is
                            // null and both cost fields are 0.0.
                            EXPECT_TRUE(d.status);
                            EXPECT_EQ(d.group, nullptr);
                        }),
        row<InvestmentGroup>("investment_group", &Assets::create_investment_group, &Assets::investment_groups,
                             "InvestmentGroup", TextAs::Name,
                             [](const InvestmentGroup& d) { EXPECT_EQ(d.category, ""); }),
        row<ModellingAuthority>("modelling_authority", &Assets::create_modelling_authority,
                                &Assets::modelling_authorities, "ModellingAuthority", TextAs::Name,
                                [](const ModellingAuthority&) {}),
        row<Municipality>("municipality", &Assets::create_municipality, &Assets::municipalities, "Municipality",
                          TextAs::Name,
                          [](const Municipality& d) { EXPECT_EQ(d.device_type, DeviceType::MunicipalityDevice); }),
        row<Region>("region", &Assets::create_region, &Assets::regions, "Region", TextAs::Name,
                    [](const Region& d) { EXPECT_EQ(d.device_type, DeviceType::RegionDevice); }),
        row<RemedialAction>("remedial_action", &Assets::create_remedial_action, &Assets::remedial_actions, "",
                            TextAs::Nothing,
                            [](const RemedialAction& d) {
                                // Same four defaults as Contingency, yet the row uses
                                // TextAs::Nothing: here the idtag is generated instead of
                                // numbered.
                                EXPECT_EQ(d.device_idtag, "");
                                EXPECT_EQ(d.prop, ContingencyOperationTypes::Active);
                                EXPECT_EQ(d.value, 0.0);
                                EXPECT_EQ(d.group, nullptr);
                            }),
        row<RemedialActionGroup>("remedial_action_group", &Assets::create_remedial_action_group,
                                 &Assets::remedial_action_groups, "", TextAs::Nothing,
                                 [](const RemedialActionGroup& d) { EXPECT_EQ(d.category, ""); }),
        row<EmissionGas>("emission_gas", &Assets::create_emission_gas, &Assets::emission_gases, "EmissionGas",
                         TextAs::Name, [](const EmissionGas&) {}),
        row<Fuel>("fuel", &Assets::create_fuel, &Assets::fuels, "Fuel", TextAs::Name, [](const Fuel&) {}),
        row<Technology>("technology", &Assets::create_technology, &Assets::technologies, "Technology", TextAs::Name,
                        [](const Technology&) {}),
        row<Bus>("bus", &Assets::create_bus, &Assets::buses, "Bus", TextAs::Name,
                 [](const Bus& d) {
                     EXPECT_EQ(d.nt, kSteps);
                     expectProfile(d.active, true, "active");
                     EXPECT_EQ(d.Vnom, 10.0);
                     EXPECT_EQ(d.vmin, 0.9);
                     EXPECT_EQ(d.vmax, 1.1);
                     // EXPECT_EQ compares doubles exactly, so the default must be the literal
                     // -6.28. One computed as minus two pi, about -6.2832, would fail.
                     EXPECT_EQ(d.angle_min, -6.28);
                     EXPECT_EQ(d.angle_max, 6.28);
                     // The starting value 1.0 lies between vmin 0.9 and vmax 1.1, so a new bus
                     // begins inside its own limits.
                     EXPECT_EQ(d.Vm0, 1.0);
                     EXPECT_EQ(d.Va0, 0.0);
                     EXPECT_FALSE(d.is_slack);
                     EXPECT_FALSE(d.is_dc);
                     // Area and substation are optional links, null until the caller assigns them.
                     EXPECT_EQ(d.area, nullptr);
                     EXPECT_EQ(d.substation, nullptr);
                 }),
        row<BusBar>("bus_bar", &Assets::create_bus_bar, &Assets::bus_bars, "BusBar", TextAs::Name,
                    [](const BusBar& d) { EXPECT_EQ(d.voltage_level, nullptr); }),
        row<VoltageLevel>("voltage_level", &Assets::create_voltage_level, &Assets::voltage_levels, "VoltageLevel",
                          TextAs::Name,
                          [](const VoltageLevel& d) {
                              // Not the same default as a bus, whose Vnom is 10.0, so a new bus
                              // and a new voltage level do not agree until one of them is set.
                              EXPECT_EQ(d.Vnom, 1.0);
                              EXPECT_EQ(d.substation, nullptr);
                          }),
        row<Substation>("substation", &Assets::create_substation, &Assets::substations, "Substation", TextAs::Name,
                        [](const Substation& d) {
                            // The weather profiles take the container's step count on create,
                            // although add_substation does not check it. Only their lengths are
                            // compared, not their values.
                            EXPECT_EQ(d.irradiation.size(), kSteps);
                            EXPECT_EQ(d.wind_speed.size(), kSteps);
                        }),
        row<OverheadLineType>("overhead_line_type", &Assets::create_overhead_line_type, &Assets::overhead_line_types,
                              "OverheadLineType", TextAs::Name,
                              [](const OverheadLineType& d) { EXPECT_TRUE(d.wires_in_tower.empty()); }),
        row<SequenceLineType>("sequence_line_type", &Assets::create_sequence_line_type, &Assets::sequence_line_types,
                              "SequenceLineType", TextAs::Name,
                              [](const SequenceLineType& d) {
                                  // Imax and Vnom start at 1.0 while R and B0 are exactly 0.0,
                                  // unlike a Line, whose R starts at 1e-20.
                                  EXPECT_EQ(d.Imax, 1.0);
                                  EXPECT_EQ(d.Vnom, 1.0);
                                  EXPECT_EQ(d.R, 0.0);
                                  EXPECT_EQ(d.B0, 0.0);
                              }),
        row<UndergroundLineType>("underground_line_type", &Assets::create_underground_line_type,
                                 &Assets::underground_line_types, "UndergroundLineType", TextAs::Name,
                                 [](const UndergroundLineType& d) {
                                     EXPECT_EQ(d.Imax, 1.0);
                                     EXPECT_EQ(d.Vnom, 1.0);
                                     EXPECT_EQ(d.X, 0.0);
                                 }),
        row<Wire>("wire", &Assets::create_wire, &Assets::wires, "Wire", TextAs::Name,
                  [](const Wire& d) {
                      EXPECT_EQ(d.GMR, 0.01);
                      EXPECT_EQ(d.R, 0.01);
                      // X is exactly zero while R is 0.01: a new wire has resistance but no
                      // reactance until it is filled in.
                      EXPECT_EQ(d.X, 0.0);
                      EXPECT_EQ(d.max_current, 1.0);
                      EXPECT_EQ(d.diameter, 0.0);
                      EXPECT_EQ(d.stranding, "");
                  }),
        row<TransformerType>("transformer_type", &Assets::create_transformer_type, &Assets::transformer_types,
                             "TransformerType", TextAs::FixedName,
                             [](const TransformerType& d) {
                                 // HV is 0.0 in the type but 10.0 in a new Transformer2W, so the
                                 // two sets of defaults must not be taken as interchangeable.
                                 EXPECT_EQ(d.HV, 0.0);
                                 EXPECT_EQ(d.nominal_power, 0.001);
                                 EXPECT_EQ(d.gr_hv1, 0.5);
                                 EXPECT_EQ(d.gx_hv1, 0.5);
                                 // The same five positions as the tap changer of a new
                                 // Transformer2W and of a new Winding.
                                 EXPECT_EQ(d.tap_changer.get_total_positions(), 5);
                             }),
        row<DcLine>("dc_line", &Assets::create_dc_line, &Assets::dc_lines, "DcLine", TextAs::Name,
                    [](const DcLine& d) {
                        expectBranchCommons(d, 1.0);
                        // Tiny but not zero. The comparison is exact, so a default changed to 0.0
                        // fails here, and a reader of R must not test it against 0 to find an
                        // unset line.
                        EXPECT_EQ(d.R, 1e-20);
                        EXPECT_EQ(d.fault_pos, 0.5);
                        EXPECT_EQ(d.length, 1.0);
                        EXPECT_EQ(d.temp_base, 20.0);
                        EXPECT_EQ(d.alpha, 0.0033);
                    }),
        row<Line>("line", &Assets::create_line, &Assets::lines, "Line", TextAs::Name,
                  [](const Line& d) {
                      expectBranchCommons(d, 1.0);
                      EXPECT_EQ(d.R, 1e-20);
                      // X is fifteen orders of magnitude above R, at 1e-05 against 1e-20, so a
                      // line left at its defaults is almost purely reactive.
                      EXPECT_EQ(d.X, 1e-05);
                      EXPECT_EQ(d.B, 1e-20);
                      EXPECT_EQ(d.R0, 1e-20);
                      EXPECT_EQ(d.length, 1.0);
                      expectProfile(d.cost, 100.0, "cost");
                      // A line is created without a template, so its values are the plain defaults
                      // and not ones taken from a line type.
                      EXPECT_EQ(d.overhead_template, nullptr);
                  }),
        row<SeriesReactance>("series_reactance", &Assets::create_series_reactance, &Assets::series_reactances,
                             "SeriesReactance", TextAs::Name,
                             [](const SeriesReactance& d) {
                                 expectBranchCommons(d, 1.0);
                                 EXPECT_EQ(d.R, 1e-20);
                                 EXPECT_EQ(d.X, 1e-05);
                                 // X2 starts at 1e-20 and not at the 1e-05 of X, so the two
                                 // reactances do not begin equal.
                                 EXPECT_EQ(d.X2, 1e-20);
                                 expectProfile(d.cost, 100.0, "cost");
                             }),
        row<Transformer2W>("transformer", &Assets::create_transformer, &Assets::transformers, "Transformer2W",
                           TextAs::Name,
                           [](const Transformer2W& d) {
                               expectBranchCommons(d, 1.0);
                               // Both sides start at 10.0, so with the tap_module of 1.0 a new
                               // transformer has a ratio of one.
                               EXPECT_EQ(d.HV, 10.0);
                               EXPECT_EQ(d.LV, 10.0);
                               // 0.001 and not 0, so a division by nominal_power stays finite. It
                               // is far below the branch's rate of 1.0, and the two are not
                               // derived from each other.
                               EXPECT_EQ(d.nominal_power, 0.001);
                               EXPECT_EQ(d.R, 1e-20);
                               // The limits 0.9 and 1.1 enclose the tap_module profile's 1.0. A
                               // Winding starts with the wider range 0.5 to 1.2.
                               EXPECT_EQ(d.tap_module_max, 1.1);
                               EXPECT_EQ(d.tap_module_min, 0.9);
                               // The phase range is kept non-empty: max 0.5 over min -0.5.
                               EXPECT_EQ(d.tap_phase_max, 0.5);
                               EXPECT_EQ(d.tap_phase_min, -0.5);
                               expectProfile(d.tap_module, 1.0, "tap_module");
                               // T is deduced as the enum here; expectProfile needs only equality,
                               // so it serves for modes as well as numbers.
                               expectProfile(d.tap_module_control_mode, TapModuleControl::fixed, "module control");
                               EXPECT_EQ(d.conn, WindingsConnection::GG);
                               EXPECT_EQ(d.tap_changer.get_total_positions(), 5);
                               // Position 2 is the middle of five when counted from 0, with two
                               // positions on either side. Neutral and normal start at the same
                               // one.
                               EXPECT_EQ(d.tap_changer.get_neutral_position(), 2);
                               EXPECT_EQ(d.tap_changer.get_normal_position(), 2);
                           }),
        row<Battery>("battery", &Assets::create_battery, &Assets::batteries, "Battery", TextAs::Name,
                     [](const Battery& d) {
                         expectInjectionCommons(d, 1.0);
                         EXPECT_EQ(d.Enom, 9999.0);
                         // The range is symmetric, -9999.0 to 9999.0, so a battery can take power
                         // as well as give it. A Generator starts with Pmin 0.0.
                         expectProfile(d.Pmin, -9999.0, "Pmin");
                         expectProfile(d.Pmax, 9999.0, "Pmax");
                         EXPECT_EQ(d.charge_efficiency, 0.9);
                         EXPECT_EQ(d.max_soc, 0.99);
                         EXPECT_EQ(d.min_soc, 0.3);
                         // soc 0.8 lies between min_soc 0.3 and max_soc 0.99. Changing one of the
                         // three defaults must keep that order.
                         EXPECT_EQ(d.soc, 0.8);
                         EXPECT_EQ(d.charge_per_cycle, 0.1);
                     }),
        row<ControllableShunt>("controllable_shunt", &Assets::create_controllable_shunt,
                               &Assets::controllable_shunts, "ControllableShunt", TextAs::Name,
                               [](const ControllableShunt& d) {
                                   expectInjectionCommons(d, 1200.0);
                                   expectProfile(d.G, 1e-20, "G");
                                   expectProfile(d.B0, 1e-20, "B0");
                                   expectProfile(d.vset, 1.0, "vset");
                                   // A plain 1 and not 1.0, because step is a profile of integers
                                   // and T must match exactly.
                                   expectProfile(d.step, 1, "step");
                                   EXPECT_FALSE(d.is_nonlinear);
                                   // Controlled from the start, with the vset profile at 1.0 as
                                   // the set point.
                                   EXPECT_TRUE(d.is_controlled);
                               }),
        row<CurrentInjection>("current_injection", &Assets::create_current_injection, &Assets::current_injections,
                              "CurrentInjection", TextAs::Name,
                              [](const CurrentInjection& d) {
                                  expectInjectionCommons(d, 1200.0);
                                  expectProfile(d.Ir, 0.0, "Ir");
                                  expectProfile(d.Ii, 0.0, "Ii");
                              }),
        row<ExternalGrid>("external_grid", &Assets::create_external_grid, &Assets::external_grids, "ExternalGrid",
                          TextAs::Name,
                          [](const ExternalGrid& d) {
                              // External grids are checked without expectInjectionCommons: the
                              // step count and the active profile are compared by hand, and cost
                              // and build_status are not looked at.
                              EXPECT_EQ(d.nt, kSteps);
                              expectProfile(d.active, true, "active");
                              EXPECT_EQ(d.mode, ExternalGridMode::PQ);
                              EXPECT_EQ(d.substituted_device_id, "");
                              expectProfile(d.Vm, 1.0, "Vm");
                              expectProfile(d.Va, 0.0, "Va");
                              expectProfile(d.P, 0.0, "P");
                          }),
        row<Generator>("generator", &Assets::create_generator, &Assets::generators, "Generator", TextAs::Name,
                       [](const Generator& d) {
                           expectInjectionCommons(d, 1.0);
                           expectProfile(d.P, 0.0, "P");
                           expectProfile(d.Pf, 0.8, "Pf");
                           expectProfile(d.Vset, 1.0, "Vset");
                           expectProfile(d.Pmax, 9999.0, "Pmax");
                           // Pmin 0.0 and Pmax 9999.0 bound the P profile's 0.0, so a new
                           // generator sits at its lower limit.
                           expectProfile(d.Pmin, 0.0, "Pmin");
                           EXPECT_EQ(d.Snom, 9999.0);
                           // This is the generator's own Sbase. The container made by row is a
                           // bare Assets, so 100.0 does not come from a grid's Sbase.
                           EXPECT_EQ(d.Sbase, 100.0);
                           EXPECT_TRUE(d.is_controlled);
                           // The reactive power curve is off by default, so it plays no part until
                           // the caller switches it on.
                           EXPECT_FALSE(d.use_reactive_power_curve);
                           EXPECT_EQ(d.R1, 1e-20);
                       }),
        row<Load>("load", &Assets::create_load, &Assets::loads, "Load", TextAs::Name,
                  [](const Load& d) {
                      // Cost starts at 1200.0, against 1.0 for a generator.
                      expectInjectionCommons(d, 1200.0);
                      expectProfile(d.P, 0.0, "P");
                      expectProfile(d.G, 0.0, "G");
                      expectProfile(d.Ir, 0.0, "Ir");
                  }),
        row<Shunt>("shunt", &Assets::create_shunt, &Assets::shunts, "Shunt", TextAs::Name,
                   [](const Shunt& d) {
                       EXPECT_EQ(d.nt, kSteps);
                       expectProfile(d.active, true, "active");
                       // G and B are exactly 0.0 here, whereas a ControllableShunt starts its G
                       // and B0 profiles at 1e-20.
                       expectProfile(d.G, 0.0, "G");
                       expectProfile(d.B, 0.0, "B");
                   }),
        row<StaticGenerator>("static_generator", &Assets::create_static_generator, &Assets::static_generators,
                             "StaticGenerator", TextAs::Name,
                             [](const StaticGenerator& d) {
                                 expectInjectionCommons(d, 1200.0);
                                 expectProfile(d.P, 0.0, "P");
                                 expectProfile(d.Q, 0.0, "Q");
                             }),
    };
    // Six fewer than the container's 45 lists: hvdc_line, switch, transformer_3w, upfc, vsc and
    // winding have no row. A kind that gains a create method needs a row and a higher count.
    ASSERT_EQ(cases.size(), 39u);
    for (const auto& c : cases) {
        // The failing line lies in code shared by the rows, so the trace is what names the kind.
        // It lasts until the end of this turn of the loop.
        SCOPED_TRACE(c.kind);
        c.run();
    }
}

TEST(CreateTest, NumberFollowsTheListSizeNotACounter) {
    Assets assets(1);
    for (int i = 0; i < 3; ++i) {
        // Three buses may share the name "added": an add compares the object and its idtag, not
        // the name.
        assets.add_bus(Bus::makeDefault(1, "added"));
    }
    // Nothing was created before, yet the number is 4, as the list already holds three entries.
    EXPECT_EQ(assets.create_bus()->name, "Bus4");

    const auto first = assets.create_area();
    assets.create_area();
    assets.create_area();
    // Three areas less one leaves two, so the next create counts 2 + 1 and gives "Area3" again.
    // Two areas then bear that name, which is why lookups have to go by idtag.
    assets.delete_area(first);
    EXPECT_EQ(assets.create_area()->name, "Area3");

    // Eleven buses before: no leading zeros, no separator.
    Assets many(1);
    for (int i = 0; i < 11; ++i) {
        many.create_bus();
    }
    // Index 9 is the tenth bus, because the number counts from 1 and the index from 0.
    EXPECT_EQ(many.buses[9]->name, "Bus10");
    EXPECT_EQ(many.create_bus()->name, "Bus12");
}

TEST(CreateTest, CreatedDevicesPassTheStepCheck) {
    MultiCircuit grid(24, "g", 100.0, 50.0, "");
    const auto load = grid.create_load();
    // The load was given no step count by the caller; create passes on the grid's 24, which the
    // adds below compare with.
    EXPECT_EQ(load->P.size(), 24u);
    Assets other(24);
    // The load is now in two containers at once. A device may be shared like this as long as the
    // step counts agree.
    EXPECT_NO_THROW(other.add_load(load));
    // One step short is enough for a refusal, so a created device cannot be carried over to a
    // shorter grid as it stands.
    Assets shorter(23);
    EXPECT_THROW(shorter.add_load(load), std::out_of_range);
}

// The kinds the archive reader builds itself, from the step count alone.
TEST(CreateTest, KindsWithoutACreateHaveConstructorDefaults) {
    const auto hvdc = HvdcLine::makeDefault(kSteps);
    // The name carries no number, because makeDefault knows nothing of a list whose length it
    // could count.
    EXPECT_EQ(hvdc->name, "HVDC Line");
    EXPECT_EQ(hvdc->dc_link_voltage, 200.0);
    EXPECT_EQ(hvdc->control_mode, HvdcControlType::type_1_Pset);
    expectBranchCommons(*hvdc, 1.0);

    const auto upfc = Upfc::makeDefault(kSteps);
    EXPECT_EQ(upfc->name, "Upfc");
    // The rate differs from the other branches checked here, 9999.0 instead of 1.0; the remaining
    // branch defaults are the same.
    expectBranchCommons(*upfc, 9999.0);

    EXPECT_EQ(Vsc::makeDefault(kSteps)->name, "Vsc");
    // The name is "Branch" and not that of the kind, so a three-winding transformer cannot be
    // recognised by its default name.
    EXPECT_EQ(Transformer3W::makeDefault(kSteps)->name, "Branch");
    EXPECT_EQ(Transformer3W::makeDefault(kSteps)->V1, 10.0);

    const auto winding = Winding::makeDefault(kSteps);
    EXPECT_EQ(winding->name, "Winding");
    expectBranchCommons(*winding, 1.0);
    // A Winding allows 0.5 to 1.2, wider than the 0.9 to 1.1 of a Transformer2W, so one cannot
    // lend its limits to the other.
    EXPECT_EQ(winding->tap_module_max, 1.2);
    EXPECT_EQ(winding->tap_module_min, 0.5);
    // The phase range is 6.28 to either side, against 0.5 for a Transformer2W.
    EXPECT_EQ(winding->tap_phase_max, 6.28);
    EXPECT_EQ(winding->tap_phase_min, -6.28);
    EXPECT_EQ(winding->tap_changer.get_total_positions(), 5);
}

} // namespace
} // namespace ondrix
