/*
 * Names the device kinds once and lets other code stamp out its per-kind members from that table.
 * A user defines a macro with the five parameters of a row, passes it to VZ_DEVICE_KINDS and
 * undefines it; AssetsLookup does this for its adds and its maps. The classes are only declared
 * here, so a header can hold maps or lists of shared pointers without including the device
 * headers, while code that reads a member or converts to a base needs the full definitions. A new
 * kind needs both a declaration and a row.
 */
#pragma once

#include <deque>
#include <memory>

namespace ondrix {

// A container's list of one device kind. A deque, so appending never moves the entries already there.
template <class T> using DeviceList = std::deque<std::shared_ptr<T>>;

class Area;
class Zone;
class BranchGroup;
class Community;
// Has a row in VZ_DEVICE_KINDS but none in VZ_LOOKUP_KINDS, so AssetsLookup gets add_contingency
// and a map without a get_contingency. Investment, RemedialAction, EmissionGas, Fuel and
// Technology are in the same position, whereas the group classes can be looked up.
class Contingency;
class ContingencyGroup;
class Country;
class Facility;
class Investment;
class InvestmentGroup;
class ModellingAuthority;
class Municipality;
class Region;
class RemedialAction;
class RemedialActionGroup;
class EmissionGas;
class Fuel;
class Technology;
// The first row whose time step flag is true. The rows before it and those from BusBar to
// TransformerType pass false, and from DcLine to the end of the table they pass true, so a new
// kind's flag has to be chosen rather than copied from its neighbour.
class Bus;
class BusBar;
class VoltageLevel;
class Substation;
class OverheadLineType;
class SequenceLineType;
class UndergroundLineType;
class Wire;
class TransformerType;
// Reached by idtag through get_branch, as are HvdcLine, Upfc and Vsc; none of the four has a get
// of its own. get_branch hands it out as a BranchParent, so this class must stay convertible to
// that base.
class DcLine;
class Line;
class HvdcLine;
class SeriesReactance;
// Its kind in the table is the C++ keyword switch. That works while a macro pastes it into a
// longer name, as add_##kind gives add_switch, but a macro using kind as a bare name would not
// compile for this row.
class Switch;
// Listed as transformers with kind transformer, so the generated calls are add_transformer and
// get_transformer, and a miss in the latter is logged under "transformers".
class Transformer2W;
class Transformer3W;
class Upfc;
class Vsc;
class Winding;
// Derives from Generator yet has its own row and list. injectionCount adds the sizes of both
// lists, so one battery put in both would count twice.
class Battery;
class ControllableShunt;
class CurrentInjection;
class ExternalGrid;
class Generator;
class Load;
class Shunt;
class StaticGenerator;
// A base with no row in the table: it gets no map or add in AssetsLookup and serves as the return
// type of get_branch. Line, Transformer2W, Winding and SeriesReactance have to convert to both
// this and PhysicalDevice, since both searches go through their maps.
class BranchParent;
class PhysicalDevice;

} // namespace ondrix

// The 45 device kinds of a grid in list order: X(class, list, kind, whether an add checks the number of time steps,
// the text thrown for an index past the end). The order is the order of the lists, of the stats lines and of the
// archive's entries; every per-kind operation of the container and of the identifier index is generated from it.
#define VZ_DEVICE_KINDS(X)                                                                                             \
    X(Area, areas, area, false, "Index out of range for areas.")                                                       \
    X(Zone, zones, zone, false, "Index out of range for zones.")                                                       \
    X(BranchGroup, branch_groups, branch_group, false, "Index out of range for branch groups.")                        \
    X(Community, communities, community, false, "Index out of range for communities.")                                 \
    X(Contingency, contingencies, contingency, false, "Index out of range for contingencies.")                         \
    X(ContingencyGroup, contingency_groups, contingency_group, false, "Index out of range for contingency groups.")    \
    X(Country, countries, country, false, "Index out of range for countries.")                                         \
    X(Facility, facilities, facility, false, "Index out of range for facilities.")                                     \
    X(Investment, investments, investment, false, "Index out of range for investments.")                               \
    X(InvestmentGroup, investment_groups, investment_group, false, "Index out of range for investment groups.")        \
    X(ModellingAuthority, modelling_authorities, modelling_authority, false,                                           \
      "Index out of range for modelling authorities.")                                                                 \
    X(Municipality, municipalities, municipality, false, "Index out of range for municipalities.")                     \
    X(Region, regions, region, false, "Index out of range for regions.")                                               \
    X(RemedialAction, remedial_actions, remedial_action, false, "Index out of range for remedial actions.")            \
    X(RemedialActionGroup, remedial_action_groups, remedial_action_group, false,                                       \
      "Index out of range for remedial action groups.")                                                                \
    X(EmissionGas, emission_gases, emission_gas, false, "Index out of range for emission gases.")                      \
    X(Fuel, fuels, fuel, false, "Index out of range for fuels.")                                                       \
    X(Technology, technologies, technology, false, "Index out of range for technologies.")                             \
    X(Bus, buses, bus, true, "Index out of range for buses.")                                                          \
    X(BusBar, bus_bars, bus_bar, false, "Index out of range for bus bars.")                                            \
    X(VoltageLevel, voltage_levels, voltage_level, false, "Index out of range for voltage levels.")                    \
    X(Substation, substations, substation, false, "Index out of range for substations.")                               \
    X(OverheadLineType, overhead_line_types, overhead_line_type, false, "Index out of range for overhead line types.") \
    X(SequenceLineType, sequence_line_types, sequence_line_type, false, "Index out of range for sequence line types.") \
    X(UndergroundLineType, underground_line_types, underground_line_type, false,                                       \
      "Index out of range for underground line types.")                                                                \
    X(Wire, wires, wire, false, "Index out of range for wires.")                                                       \
    X(TransformerType, transformer_types, transformer_type, false, "Index out of range for transformer types.")        \
    X(DcLine, dc_lines, dc_line, true, "Index out of range for DC lines.")                                             \
    X(Line, lines, line, true, "Index out of range for lines.")                                                        \
    X(HvdcLine, hvdc_lines, hvdc_line, true, "Index out of range for HVDC lines.")                                     \
    X(SeriesReactance, series_reactances, series_reactance, true, "Index out of range for series reactances.")         \
    X(Switch, switches, switch, true, "Index out of range for switches.")                                              \
    X(Transformer2W, transformers, transformer, true, "Index out of range for transformers.")                          \
    X(Transformer3W, transformer_3ws, transformer_3w, true, "Index out of range for transformer 3Ws.")                 \
    X(Upfc, upfcs, upfc, true, "Index out of range for UPFCs.")                                                        \
    X(Vsc, vscs, vsc, true, "Index out of range for VSCs.")                                                            \
    X(Winding, windings, winding, true, "Index out of range for windings.")                                            \
    X(Battery, batteries, battery, true, "Index out of range for batteries.")                                          \
    X(ControllableShunt, controllable_shunts, controllable_shunt, true, "Index out of range for controllable shunts.") \
    X(CurrentInjection, current_injections, current_injection, true, "Index out of range for current injections.")     \
    X(ExternalGrid, external_grids, external_grid, true, "Index out of range for external grids.")                     \
    X(Generator, generators, generator, true, "Index out of range for generators.")                                    \
    X(Load, loads, load, true, "Index out of range for loads.")                                                        \
    X(Shunt, shunts, shunt, true, "Index out of range for shunts.")                                                    \
    X(StaticGenerator, static_generators, static_generator, true, "Index out of range for static generators.")
