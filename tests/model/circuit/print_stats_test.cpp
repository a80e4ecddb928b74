/*
 * Captures what print_stats writes to standard output and compares it as one exact string, so a
 * changed tab, label, order or line end fails. The report is a header, an idtag line for a
 * MultiCircuit but not for a plain Assets, the number of time steps, and then a line for each
 * filled kind except wires, in a fixed order. The cases run from empty containers through a small
 * grid and one with many kinds filled to a list that holds a null entry.
 */
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrix {
namespace {

// Takes the base type, so the idtag line of a MultiCircuit can only come from the dynamic type of
// the object. GoogleTest allows one capture of stdout at a time, so each one must be ended by
// GetCapturedStdout before the next begins.
std::string statsOf(const Assets& grid) {
    testing::internal::CaptureStdout();
    grid.print_stats();
    return testing::internal::GetCapturedStdout();
}

// Handing the constructor a fixed idtag makes the whole output predictable.
const std::string kId = "0123456789abcdef0123456789abcdef";

TEST(PrintStatsTest, EmptyCircuitWritesThreeLines) {
    // Of the constructor arguments, only the 24 steps and the idtag show up in the text. Kinds
    // without devices get no line, not a zero count.
    const MultiCircuit grid(24, "name not printed", 100.0, 50.0, kId);
    EXPECT_EQ(statsOf(grid), "Grid stats: \n\tidtag: " + kId + "\n\ttime steps: 24\n");
}

TEST(PrintStatsTest, PlainContainerHasNoIdtagLine) {
    // A step count of zero is still printed, unlike a device kind with nothing in it.
    EXPECT_EQ(statsOf(Assets(0)), "Grid stats: \n\ttime steps: 0\n");
}

TEST(PrintStatsTest, SmallGridListsTheFilledKindsInListOrder) {
    MultiCircuit grid(3, "g", 100.0, 50.0, kId);
    // Appended in another order than the lists', wires included.
    grid.create_load();
    grid.create_load();
    grid.create_load();
    // Counts as one transformer_3ws entry and nothing else: the expected text has no windings
    // line, and its two buses are those created below.
    grid.add_transformer_3w(Transformer3W::makeDefault(3));
    grid.create_wire();
    grid.create_wire();
    grid.create_line();
    grid.create_bus();
    grid.create_bus();
    grid.create_area();
    // The loads were created first but print last, so the order comes from the report and not from
    // the calls.
    const std::string expected = "Grid stats: \n"
                                 "\tidtag: " +
                                 kId +
                                 "\n"
                                 "\ttime steps: 3\n"
                                 "\tareas: 1\n"
                                 "\tbuses: 2\n"
                                 "\tlines: 1\n"
                                 "\ttransformer_3ws: 1\n"
                                 "\tloads: 3\n";
    EXPECT_EQ(statsOf(grid), expected);
    // Through the base type the circuit still prints its idtag line.
    const Assets& base = grid;
    EXPECT_EQ(statsOf(base), expected);
}

TEST(PrintStatsTest, EveryKindButWiresHasALine) {
    // One entry for each kind below makes every printed count 1, so a failure points at a missing,
    // repeated or misplaced label.
    Assets grid(1);
    grid.create_area();
    grid.create_zone();
    grid.create_branch_group();
    grid.create_community();
    grid.create_contingency();
    grid.create_contingency_group();
    grid.create_country();
    grid.create_facility();
    grid.create_investment();
    grid.create_investment_group();
    grid.create_modelling_authority();
    grid.create_municipality();
    grid.create_region();
    grid.create_remedial_action();
    grid.create_remedial_action_group();
    grid.create_emission_gas();
    grid.create_fuel();
    grid.create_technology();
    grid.create_bus();
    grid.create_bus_bar();
    grid.create_voltage_level();
    grid.create_substation();
    grid.create_overhead_line_type();
    grid.create_sequence_line_type();
    grid.create_underground_line_type();
    // Filled like the others but absent from the expected text, which goes from
    // underground_line_types straight to transformer_types.
    grid.create_wire();
    grid.create_transformer_type();
    grid.create_dc_line();
    grid.create_line();
    grid.add_hvdc_line(HvdcLine::makeDefault(1));
    grid.create_series_reactance();
    grid.add_switch(Switch::makeDefault(1));
    grid.create_transformer();
    grid.add_transformer_3w(Transformer3W::makeDefault(1));
    grid.add_upfc(Upfc::makeDefault(1));
    grid.add_vsc(Vsc::makeDefault(1));
    grid.add_winding(Winding::makeDefault(1));
    grid.create_battery();
    grid.create_controllable_shunt();
    grid.create_current_injection();
    grid.create_external_grid();
    grid.create_generator();
    grid.create_load();
    grid.create_shunt();
    grid.create_static_generator();
    // A new printed kind needs its label added here at the right place. The order is not that of
    // the branch rows: dc_lines come before lines here, while get_branches_dict numbers lines
    // first.
    const std::string expected = "Grid stats: \n\ttime steps: 1\n"
                                 "\tareas: 1\n\tzones: 1\n\tbranch_groups: 1\n\tcommunities: 1\n\tcontingencies: 1\n"
                                 "\tcontingency_groups: 1\n\tcountries: 1\n\tfacilities: 1\n\tinvestments: 1\n"
                                 "\tinvestment_groups: 1\n\tmodelling_authorities: 1\n\tmunicipalities: 1\n"
                                 "\tregions: 1\n\tremedial_actions: 1\n\tremedial_action_groups: 1\n"
                                 "\temission_gases: 1\n\tfuels: 1\n\ttechnologies: 1\n\tbuses: 1\n\tbus_bars: 1\n"
                                 "\tvoltage_levels: 1\n\tsubstations: 1\n\toverhead_line_types: 1\n"
                                 "\tsequence_line_types: 1\n\tunderground_line_types: 1\n\ttransformer_types: 1\n"
                                 "\tdc_lines: 1\n\tlines: 1\n\thvdc_lines: 1\n\tseries_reactances: 1\n"
                                 "\tswitches: 1\n\ttransformers: 1\n\ttransformer_3ws: 1\n\tupfcs: 1\n\tvscs: 1\n"
                                 "\twindings: 1\n\tbatteries: 1\n\tcontrollable_shunts: 1\n"
                                 "\tcurrent_injections: 1\n\texternal_grids: 1\n\tgenerators: 1\n\tloads: 1\n"
                                 "\tshunts: 1\n\tstatic_generators: 1\n";
    EXPECT_EQ(statsOf(grid), expected);
}

// A hole put into a list through its getter is counted, never dereferenced.
TEST(PrintStatsTest, HolesAreCountedNotRead) {
    Assets grid(2);
    // The count is the length of the list, so a single null entry prints as one generator.
    grid.get_generators().push_back(nullptr);
    EXPECT_EQ(statsOf(grid), "Grid stats: \n\ttime steps: 2\n\tgenerators: 1\n");
}

} // namespace
} // namespace ondrix
