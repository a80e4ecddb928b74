/*
 * Makes a new device with default values, appends it to the list of its kind and hands it back. A
 * creator builds a text from the list's present size with numbered, except for the few kinds that
 * take none, passes it to the class's makeDefault and stores the result through appendCreated.
 * Kinds with time steps are also given n_time_steps, so that the device fits the container. The
 * append goes straight to the list, without the duplicate test and index update of the add
 * methods.
 */
#include "model/circuit/assets.h"

#include "model/circuit/all_devices.h"

#include <string>

namespace ondrix {

namespace {

// The default text of the next device of a list: the kind's prefix and the list size after the append.
template <class T> std::string numbered(const char* prefix, const DeviceList<T>& list) {
    // The text is made while the arguments are evaluated, before appendCreated grows the list,
    // hence the + 1: an empty list gives "Area1", and with two areas present the next is "Area3".
    // The number follows the present size and is not a running count, so it drops again after a
    // deletion.
    return prefix + std::to_string(list.size() + 1);
}

// Plain append: the device was made for the container's steps, so the add's step check would hold.
template <class T> std::shared_ptr<T> appendCreated(DeviceList<T>& list, std::shared_ptr<T> device) {
    // No index is told of the new device: the next add finds the list longer than its index knows
    // and rebuilds the index, which takes one pass over the list.
    list.push_back(std::move(device));
    // The parameter is empty after the move, so the pointer is read back from the list. Caller and
    // list then share one object, and changes made through the result show in the grid.
    return list.back();
}

} // namespace

std::shared_ptr<Area> Assets::create_area() {
    return appendCreated(areas, Area::makeDefault(numbered("Area", areas)));
}

std::shared_ptr<Zone> Assets::create_zone() {
    return appendCreated(zones, Zone::makeDefault(numbered("Zone", zones)));
}

std::shared_ptr<BranchGroup> Assets::create_branch_group() {
    return appendCreated(branch_groups, BranchGroup::makeDefault(numbered("BranchGroup", branch_groups)));
}

std::shared_ptr<Community> Assets::create_community() {
    return appendCreated(communities, Community::makeDefault(numbered("Community", communities)));
}

// The text is the contingency's idtag; its name stays empty.
std::shared_ptr<Contingency> Assets::create_contingency() {
    // Since the text is the idtag, the first contingency of an empty list is found under
    // "Contingency1".
    return appendCreated(contingencies, Contingency::makeDefault(numbered("Contingency", contingencies)));
}

std::shared_ptr<ContingencyGroup> Assets::create_contingency_group() {
    // No contingency is tied to the new group here; get_contingency_group_dict shows its idtag
    // only once a contingency in the list points to a group with it.
    return appendCreated(contingency_groups,
                         ContingencyGroup::makeDefault(numbered("ContingencyGroup", contingency_groups)));
}

std::shared_ptr<Country> Assets::create_country() {
    return appendCreated(countries, Country::makeDefault(numbered("Country", countries)));
}

std::shared_ptr<Facility> Assets::create_facility() {
    return appendCreated(facilities, Facility::makeDefault(numbered("Facility", facilities)));
}

// The text is the investment's idtag; its name stays empty.
std::shared_ptr<Investment> Assets::create_investment() {
    return appendCreated(investments, Investment::makeDefault(numbered("Investment", investments)));
}

std::shared_ptr<InvestmentGroup> Assets::create_investment_group() {
    return appendCreated(investment_groups,
                         InvestmentGroup::makeDefault(numbered("InvestmentGroup", investment_groups)));
}

std::shared_ptr<ModellingAuthority> Assets::create_modelling_authority() {
    return appendCreated(modelling_authorities,
                         ModellingAuthority::makeDefault(numbered("ModellingAuthority", modelling_authorities)));
}

std::shared_ptr<Municipality> Assets::create_municipality() {
    return appendCreated(municipalities, Municipality::makeDefault(numbered("Municipality", municipalities)));
}

std::shared_ptr<Region> Assets::create_region() {
    return appendCreated(regions, Region::makeDefault(numbered("Region", regions)));
}

// Remedial actions and their groups get no text at all.
std::shared_ptr<RemedialAction> Assets::create_remedial_action() {
    return appendCreated(remedial_actions, RemedialAction::makeDefault());
}

std::shared_ptr<RemedialActionGroup> Assets::create_remedial_action_group() {
    return appendCreated(remedial_action_groups, RemedialActionGroup::makeDefault());
}

std::shared_ptr<EmissionGas> Assets::create_emission_gas() {
    return appendCreated(emission_gases, EmissionGas::makeDefault(numbered("EmissionGas", emission_gases)));
}

std::shared_ptr<Fuel> Assets::create_fuel() {
    return appendCreated(fuels, Fuel::makeDefault(numbered("Fuel", fuels)));
}

std::shared_ptr<Technology> Assets::create_technology() {
    return appendCreated(technologies, Technology::makeDefault(numbered("Technology", technologies)));
}

std::shared_ptr<Bus> Assets::create_bus() {
    // The step count goes first and the text second: in a grid of 24 steps the bus is made for 24.
    // It is appended last, so positions handed out earlier by get_bus_idx_dict still hold.
    return appendCreated(buses, Bus::makeDefault(n_time_steps, numbered("Bus", buses)));
}

std::shared_ptr<BusBar> Assets::create_bus_bar() {
    return appendCreated(bus_bars, BusBar::makeDefault(numbered("BusBar", bus_bars)));
}

std::shared_ptr<VoltageLevel> Assets::create_voltage_level() {
    return appendCreated(voltage_levels, VoltageLevel::makeDefault(numbered("VoltageLevel", voltage_levels)));
}

std::shared_ptr<Substation> Assets::create_substation() {
    // Takes the step count, unlike the bus bars and voltage levels above.
    return appendCreated(substations, Substation::makeDefault(n_time_steps, numbered("Substation", substations)));
}

std::shared_ptr<OverheadLineType> Assets::create_overhead_line_type() {
    return appendCreated(overhead_line_types,
                         OverheadLineType::makeDefault(numbered("OverheadLineType", overhead_line_types)));
}

std::shared_ptr<SequenceLineType> Assets::create_sequence_line_type() {
    return appendCreated(sequence_line_types,
                         SequenceLineType::makeDefault(numbered("SequenceLineType", sequence_line_types)));
}

std::shared_ptr<UndergroundLineType> Assets::create_underground_line_type() {
    return appendCreated(underground_line_types,
                         UndergroundLineType::makeDefault(numbered("UndergroundLineType", underground_line_types)));
}

std::shared_ptr<Wire> Assets::create_wire() {
    return appendCreated(wires, Wire::makeDefault(numbered("Wire", wires)));
}

// Always named "TransformerType" by its constructor, whatever the list's size.
std::shared_ptr<TransformerType> Assets::create_transformer_type() {
    return appendCreated(transformer_types, TransformerType::makeDefault());
}

std::shared_ptr<DcLine> Assets::create_dc_line() {
    return appendCreated(dc_lines, DcLine::makeDefault(n_time_steps, numbered("DcLine", dc_lines)));
}

std::shared_ptr<Line> Assets::create_line() {
    // The new line takes the row after the last line in get_branches_dict, which moves every dc
    // line, transformer and later branch up by one; a map taken before this call no longer matches
    // if there are any.
    return appendCreated(lines, Line::makeDefault(n_time_steps, numbered("Line", lines)));
}

std::shared_ptr<SeriesReactance> Assets::create_series_reactance() {
    return appendCreated(series_reactances,
                         SeriesReactance::makeDefault(n_time_steps, numbered("SeriesReactance", series_reactances)));
}

std::shared_ptr<Transformer2W> Assets::create_transformer() {
    // The prefix is the class name, not that of the list or the method: the first transformer gets
    // "Transformer2W1".
    return appendCreated(transformers,
                         Transformer2W::makeDefault(n_time_steps, numbered("Transformer2W", transformers)));
}

std::shared_ptr<Battery> Assets::create_battery() {
    return appendCreated(batteries, Battery::makeDefault(n_time_steps, numbered("Battery", batteries)));
}

std::shared_ptr<ControllableShunt> Assets::create_controllable_shunt() {
    return appendCreated(controllable_shunts, ControllableShunt::makeDefault(
                                                  n_time_steps, numbered("ControllableShunt", controllable_shunts)));
}

std::shared_ptr<CurrentInjection> Assets::create_current_injection() {
    return appendCreated(current_injections,
                         CurrentInjection::makeDefault(n_time_steps, numbered("CurrentInjection", current_injections)));
}

std::shared_ptr<ExternalGrid> Assets::create_external_grid() {
    return appendCreated(external_grids,
                         ExternalGrid::makeDefault(n_time_steps, numbered("ExternalGrid", external_grids)));
}

std::shared_ptr<Generator> Assets::create_generator() {
    // The generator enters get_generator_bus_idx_dict only once it has a bus whose idtag is in the
    // map given there.
    return appendCreated(generators, Generator::makeDefault(n_time_steps, numbered("Generator", generators)));
}

std::shared_ptr<Load> Assets::create_load() {
    return appendCreated(loads, Load::makeDefault(n_time_steps, numbered("Load", loads)));
}

std::shared_ptr<Shunt> Assets::create_shunt() {
    return appendCreated(shunts, Shunt::makeDefault(n_time_steps, numbered("Shunt", shunts)));
}

std::shared_ptr<StaticGenerator> Assets::create_static_generator() {
    // Each kind is numbered by its own list: with three generators and no static generator this
    // still gives "StaticGenerator1".
    return appendCreated(static_generators,
                         StaticGenerator::makeDefault(n_time_steps, numbered("StaticGenerator", static_generators)));
}

} // namespace ondrix
