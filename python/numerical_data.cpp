/*
 * Registers the compiled data blocks of a circuit as Python classes whose properties reach the C++
 * members of the same name. bindNumericalCircuit calls these functions in turn, bases ahead of the
 * classes that derive from them. blockField serves plain values, arrays and matrices;
 * enumerationField and enumerationCodesField serve what Python sees as enumerations. The
 * per-device arrays of a block run in parallel, so one position speaks of the same device in all
 * of them. A setter replaces its one field and leaves the others alone, so whoever changes a count
 * or a position keeps the related fields in step.
 */
#include "python/bindings.h"
#include "python/numerical_bindings.h"
#include "python/block_fields.h"
#include "python/casters.h"

#include "core/enums.h"
#include "numerical/active_branch_data.h"
#include "numerical/battery_data.h"
#include "numerical/branch_parent_data.h"
#include "numerical/bus_data.h"
#include "numerical/generator_data.h"
#include "numerical/hvdc_data.h"
#include "numerical/load_data.h"
#include "numerical/passive_branch_data.h"
#include "numerical/shunt_data.h"
#include "numerical/vsc_data.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <string>

namespace py = pybind11;

namespace ondrix {

// The compiled data blocks: every field a read-write property of its own name. Blocks reached through a circuit are
// the circuit's own (see numerical_circuit.cpp); lengths are not checked here, the routines that read a block do.

// What every block's docstring says of its properties.
#define VZ_BLOCK_FIELDS                                                                                                \
    "\n\nEvery field is a read-write property of its name: reading gives a new array (numpy; lists for texts, "        \
    "flags and enumerations) and changing it changes nothing; assigning replaces the whole field. Lengths are not "    \
    "checked here: the circuit's operations refuse a block whose arrays do not fit its counts (ValueError)."

void bindBusData(py::module_& m) {
    // VZ_BLOCK_FIELDS is a string literal that the compiler joins to the text before it, so no
    // comma may stand between the two. module_local keeps the registration to this extension
    // module, so another one can bind the same type without a clash.
    py::class_<BusData> cls(
        m, "BusData",
        "The compiled data of the buses of a NumericalCircuit, one entry per bus.\n\n"
        "BusData(nbus) makes a block of nbus buses with default values; compile fills the one of each circuit "
        "(NumericalCircuit.bus_data is a view of it). Main fields: names, idtag, active (1 in service), Vbus (the "
        "complex start voltage, p.u.), Vmin, Vmax (p.u.), Vnom (kV), bus_types (BusMode: PQ, PV, Slack, PQV, P), "
        "is_dc, areas and substations (positions in the grid's lists, -1 for none), installed_power (the Snom of "
        "the bus's units, MVA) and original_idx (the bus's position in the circuit it was cut from)." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t>());
    // Assigning nbus changes the number alone. In a block of 4 buses, setting it to 5 leaves
    // names, Vbus and the other arrays at 4 entries, and the circuit's operations refuse the block
    // until those are replaced too.
    blockField(cls, "nbus", &BusData::nbus);
    blockField(cls, "idtag", &BusData::idtag);
    blockField(cls, "names", &BusData::names);
    blockField(cls, "active", &BusData::active);
    // Magnitude and angle in one complex number, relative to Vnom: 1.02 at a 220 kV bus is 224.4
    // kV. It is where a solve starts, not its answer.
    blockField(cls, "Vbus", &BusData::Vbus);
    blockField(cls, "Vmin", &BusData::Vmin);
    blockField(cls, "Vmax", &BusData::Vmax);
    blockField(cls, "Vnom", &BusData::Vnom);
    blockField(cls, "cost_v", &BusData::cost_v);
    blockField(cls, "angle_min", &BusData::angle_min);
    blockField(cls, "angle_max", &BusData::angle_max);
    // The member holds codes, so its type does not tell which enumeration they belong to and
    // BusMode has to be named. enumerationField, used in the other blocks, takes the enumeration
    // from the member itself.
    enumerationCodesField<BusMode>(cls, "bus_types", &BusData::bus_types);
    blockField(cls, "is_p_controlled", &BusData::is_p_controlled);
    blockField(cls, "is_q_controlled", &BusData::is_q_controlled);
    blockField(cls, "is_va_controlled", &BusData::is_va_controlled);
    blockField(cls, "is_vm_controlled", &BusData::is_vm_controlled);
    blockField(cls, "installed_power", &BusData::installed_power);
    blockField(cls, "srap_available_power", &BusData::srap_available_power);
    blockField(cls, "is_dc", &BusData::is_dc);
    // Test for -1 before using an entry of areas or substations as a position: as a Python list
    // index, -1 would silently pick the last item.
    blockField(cls, "areas", &BusData::areas);
    blockField(cls, "substations", &BusData::substations);
    blockField(cls, "q_shared_total", &BusData::q_shared_total);
    blockField(cls, "q_fixed", &BusData::q_fixed);
    blockField(cls, "ii_fixed", &BusData::ii_fixed);
    blockField(cls, "b_fixed", &BusData::b_fixed);
    // Leads from an island back to the circuit it was cut from: if entry 2 is 7, the island's
    // third bus is the eighth bus of that circuit.
    blockField(cls, "original_idx", &BusData::original_idx);
}

void bindBranchParentData(py::module_& m) {
    py::class_<BranchParentData> cls(
        m, "BranchParentData",
        "The compiled data every branch kind shares, one entry per branch: the base of PassiveBranchData, "
        "HvdcData and VscData.\n\n"
        "BranchParentData(nelm, nbus) makes a block of nelm branches on nbus buses. Main fields: names, idtag, "
        "active (1 in service), rates, contingency_rates and protection_rates (MVA), F and T (the positions of the "
        "from and to buses), C_branch_bus_f and C_branch_bus_t (the nelm x nbus connectivity, scipy.sparse), "
        "reducible and original_idx." VZ_BLOCK_FIELDS,
        py::module_local());
    // The bus count is needed besides the branch count because the connectivity matrices have one
    // column per bus: 3 branches on 5 buses give 3 x 5.
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    blockField(cls, "nelm", &BranchParentData::nelm);
    blockField(cls, "nbus", &BranchParentData::nbus);
    blockField(cls, "names", &BranchParentData::names);
    blockField(cls, "idtag", &BranchParentData::idtag);
    blockField(cls, "dc", &BranchParentData::dc);
    blockField(cls, "active", &BranchParentData::active);
    blockField(cls, "rates", &BranchParentData::rates);
    blockField(cls, "contingency_rates", &BranchParentData::contingency_rates);
    blockField(cls, "protection_rates", &BranchParentData::protection_rates);
    // F and T tell the same as the two matrices further down: a branch 2 from bus 5 to bus 9 has
    // F[2] = 5 and T[2] = 9, with its entries in row 2 at column 5 of C_branch_bus_f and column 9
    // of C_branch_bus_t. No setter updates the others, so a branch moved from Python needs both
    // forms assigned.
    blockField(cls, "F", &BranchParentData::F);
    blockField(cls, "T", &BranchParentData::T);
    blockField(cls, "mttf", &BranchParentData::mttf);
    blockField(cls, "mttr", &BranchParentData::mttr);
    blockField(cls, "contingency_enabled", &BranchParentData::contingency_enabled);
    blockField(cls, "monitor_loading", &BranchParentData::monitor_loading);
    blockField(cls, "overload_cost", &BranchParentData::overload_cost);
    blockField(cls, "original_idx", &BranchParentData::original_idx);
    blockField(cls, "reducible", &BranchParentData::reducible);
    // The engine sets these one entry at a time; from Python a whole csc_matrix replaces the matrix.
    blockField(cls, "C_branch_bus_f", &BranchParentData::C_branch_bus_f);
    blockField(cls, "C_branch_bus_t", &BranchParentData::C_branch_bus_t);
}

void bindPassiveBranchData(py::module_& m) {
    // The second template argument makes this a Python subclass of BranchParentData, so names, F,
    // rates and the other shared fields are not bound again, and a PassiveBranchData is accepted
    // where its base is asked for.
    py::class_<PassiveBranchData, BranchParentData> cls(
        m, "PassiveBranchData",
        "The compiled impedances of the branches, one entry per branch in the order lines, dc_lines, "
        "transformers, windings, upfcs, series_reactances, switches.\n\n"
        "PassiveBranchData(nelm, nbus); NumericalCircuit.passive_branch_data is a view of a circuit's. Fields: R, "
        "X (series), G, B (shunt, half at each end) in p.u. on the grid's base power, as compile took them from the "
        "devices (resistances corrected for temperature and tolerance as the compile switches ask); R0 .. B2 "
        "their sequence values; conn; virtual_tap_f and virtual_tap_t (1 where a branch's voltages are its buses' "
        "Vnom), and those of BranchParentData." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    // The corrections for temperature and tolerance are made by compile, so a resistance assigned
    // here is taken without them.
    blockField(cls, "R", &PassiveBranchData::R);
    blockField(cls, "X", &PassiveBranchData::X);
    // G and B are totals of the branch, split between its ends: a B of 0.04 puts 0.02 at each.
    blockField(cls, "G", &PassiveBranchData::G);
    blockField(cls, "B", &PassiveBranchData::B);
    blockField(cls, "R0", &PassiveBranchData::R0);
    blockField(cls, "X0", &PassiveBranchData::X0);
    blockField(cls, "G0", &PassiveBranchData::G0);
    blockField(cls, "B0", &PassiveBranchData::B0);
    blockField(cls, "R2", &PassiveBranchData::R2);
    blockField(cls, "X2", &PassiveBranchData::X2);
    blockField(cls, "G2", &PassiveBranchData::G2);
    blockField(cls, "B2", &PassiveBranchData::B2);
    enumerationField(cls, "conn", &PassiveBranchData::conn);
    blockField(cls, "virtual_tap_t", &PassiveBranchData::virtual_tap_t);
    blockField(cls, "virtual_tap_f", &PassiveBranchData::virtual_tap_f);
}

void bindActiveBranchData(py::module_& m) {
    // Has no registered base, so it binds its own nelm and nbus. Its rows have to line up with
    // those of the passive block: entry 4 here holds the taps of branch 4 there.
    py::class_<ActiveBranchData> cls(
        m, "ActiveBranchData",
        "The compiled taps and controls of the branches, one entry per branch (in the order of "
        "PassiveBranchData).\n\n"
        "ActiveBranchData(nelm, nbus); NumericalCircuit.active_branch_data is a view of a circuit's. Fields: "
        "tap_module (p.u.) and tap_angle (radians) with their limits, tap_module_control_mode and "
        "tap_phase_control_mode, tap_controlled_buses, the set points Pset and Qset (p.u. of the base power) and "
        "vset (p.u.), is_controlled, m_taps and tau_taps, and the flag any_pf_control (some branch controls its "
        "taps or flow, or the circuit has a converter: the study then uses the complete-features "
        "solve)." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    blockField(cls, "nelm", &ActiveBranchData::nelm);
    blockField(cls, "nbus", &ActiveBranchData::nbus);
    blockField(cls, "is_controlled", &ActiveBranchData::is_controlled);
    blockField(cls, "m_taps", &ActiveBranchData::m_taps);
    blockField(cls, "tau_taps", &ActiveBranchData::tau_taps);
    blockField(cls, "tap_module", &ActiveBranchData::tap_module);
    blockField(cls, "tap_module_min", &ActiveBranchData::tap_module_min);
    blockField(cls, "tap_module_max", &ActiveBranchData::tap_module_max);
    // In radians: a shift of 30 degrees is entered as about 0.5236. The two limits below use the
    // same unit.
    blockField(cls, "tap_angle", &ActiveBranchData::tap_angle);
    blockField(cls, "tap_angle_min", &ActiveBranchData::tap_angle_min);
    blockField(cls, "tap_angle_max", &ActiveBranchData::tap_angle_max);
    // The mode, limits, set point and controlled bus of a branch lie in separate arrays, so
    // switching a control on from Python can take several assignments, each at the same position.
    enumerationField(cls, "tap_module_control_mode", &ActiveBranchData::tap_module_control_mode);
    enumerationField(cls, "tap_phase_control_mode", &ActiveBranchData::tap_phase_control_mode);
    blockField(cls, "tap_controlled_buses", &ActiveBranchData::tap_controlled_buses);
    // In p.u. here, whereas the HvdcData field of the same name is in MW: 50 MW on a base of 100
    // MVA is 0.5 here and 50 there.
    blockField(cls, "Pset", &ActiveBranchData::Pset);
    blockField(cls, "Qset", &ActiveBranchData::Qset);
    blockField(cls, "vset", &ActiveBranchData::vset);
    // One flag for the whole block, not one per branch. Assigning the control modes does not
    // recompute it, so it has to be set along with them for the study to choose the
    // complete-features solve.
    blockField(cls, "any_pf_control", &ActiveBranchData::any_pf_control);
}

void bindHvdcData(py::module_& m) {
    // Rows follow grid.hvdc_lines, not the branch order of the passive block, so position 0 in one
    // and position 0 in the other are different devices.
    py::class_<HvdcData, BranchParentData> cls(
        m, "HvdcData",
        "The compiled HVDC lines, one entry per line of grid.hvdc_lines.\n\n"
        "HvdcData(nelm, nbus); NumericalCircuit.hvdc_data is a view of a circuit's. Fields: Pset (MW), r (Ohm), "
        "Vset_f, Vset_t (p.u.), Vnf, Vnt (the buses' Vnom, kV), angle_droop, control_mode (HvdcControlType), "
        "dispatchable, the reactive limits Qmin_f .. Qmax_t (MVAr), each end's power factor pf_f, pf_t (0: it holds a "
        "voltage) and the bus it holds when not its own, control_bus_f, control_bus_t (-1: its own), and those of "
        "BranchParentData." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    blockField(cls, "dispatchable", &HvdcData::dispatchable);
    // In Ohm, where PassiveBranchData::R is in p.u.: at 220 kV and 100 MVA the base impedance is
    // 220 * 220 / 100 = 484 Ohm, so 4.84 Ohm here compares with 0.01 there.
    blockField(cls, "r", &HvdcData::r);
    blockField(cls, "Pset", &HvdcData::Pset);
    blockField(cls, "Pt", &HvdcData::Pt);
    blockField(cls, "Vset_f", &HvdcData::Vset_f);
    blockField(cls, "Vset_t", &HvdcData::Vset_t);
    blockField(cls, "Vnf", &HvdcData::Vnf);
    blockField(cls, "Vnt", &HvdcData::Vnt);
    blockField(cls, "angle_droop", &HvdcData::angle_droop);
    enumerationField(cls, "control_mode", &HvdcData::control_mode);
    blockField(cls, "Qmin_f", &HvdcData::Qmin_f);
    blockField(cls, "Qmax_f", &HvdcData::Qmax_f);
    blockField(cls, "Qmin_t", &HvdcData::Qmin_t);
    blockField(cls, "Qmax_t", &HvdcData::Qmax_t);
    // 0 is not a power factor but the mark of an end that holds a voltage, and control_bus_f then
    // tells where. With pf_f = 0, a control_bus_f of -1 means the end's own bus and 12 the bus at
    // position 12. The to end has its own pair, pf_t and control_bus_t.
    blockField(cls, "pf_f", &HvdcData::pf_f);
    blockField(cls, "pf_t", &HvdcData::pf_t);
    blockField(cls, "control_bus_f", &HvdcData::control_bus_f);
    blockField(cls, "control_bus_t", &HvdcData::control_bus_t);
}

void bindVscData(py::module_& m) {
    py::class_<VscData, BranchParentData> cls(
        m, "VscData",
        "The compiled converters, one entry per converter of grid.vscs.\n\n"
        "VscData(nelm, nbus); NumericalCircuit.vsc_data is a view of a circuit's. Fields: Kdp, the loss "
        "coefficients alpha1 .. alpha3, the two controls control1 and control2 (ConverterControlType) with their "
        "set points control1_val and control2_val and the buses and branches they refer to (positions, -1 for "
        "none), and those of BranchParentData." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    blockField(cls, "Kdp", &VscData::Kdp);
    blockField(cls, "alpha1", &VscData::alpha1);
    blockField(cls, "alpha2", &VscData::alpha2);
    blockField(cls, "alpha3", &VscData::alpha3);
    // A converter has two controls, and each is spread over four arrays: type, value, bus and
    // branch. A type changed from Python keeps its old value and positions until those with the
    // same number, 1 or 2, are assigned too.
    enumerationField(cls, "control1", &VscData::control1);
    enumerationField(cls, "control2", &VscData::control2);
    blockField(cls, "control1_val", &VscData::control1_val);
    blockField(cls, "control2_val", &VscData::control2_val);
    blockField(cls, "control1_bus_idx", &VscData::control1_bus_idx);
    blockField(cls, "control2_bus_idx", &VscData::control2_bus_idx);
    blockField(cls, "control1_branch_idx", &VscData::control1_branch_idx);
    blockField(cls, "control2_branch_idx", &VscData::control2_branch_idx);
}

void bindGeneratorData(py::module_& m) {
    py::class_<GeneratorData> cls(
        m, "GeneratorData",
        "The compiled generators, one entry per generator of grid.generators: the base of BatteryData.\n\n"
        "GeneratorData(nelm, nbus); NumericalCircuit.generator_data is a view of a circuit's. Main fields: names, "
        "idtag, active, bus_idx (the bus's position), p (MW), v (voltage set point, p.u.), qmin, qmax (MVAr), "
        "controllable (1 when it holds a voltage), controllable_bus_idx, q_share (its share of its bus's "
        "reactive power), snom (MVA) and the cost and limit data." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    blockField(cls, "nelm", &GeneratorData::nelm);
    blockField(cls, "nbus", &GeneratorData::nbus);
    blockField(cls, "names", &GeneratorData::names);
    blockField(cls, "idtag", &GeneratorData::idtag);
    blockField(cls, "controllable", &GeneratorData::controllable);
    blockField(cls, "installed_p", &GeneratorData::installed_p);
    blockField(cls, "active", &GeneratorData::active);
    // In MW, not p.u.: with an Sbase of 100, a p of 50 counts as 0.5 in the circuit's _pu
    // injections.
    blockField(cls, "p", &GeneratorData::p);
    blockField(cls, "pf", &GeneratorData::pf);
    blockField(cls, "v", &GeneratorData::v);
    blockField(cls, "qmin", &GeneratorData::qmin);
    blockField(cls, "qmax", &GeneratorData::qmax);
    blockField(cls, "q_share", &GeneratorData::q_share);
    blockField(cls, "mttf", &GeneratorData::mttf);
    blockField(cls, "mttr", &GeneratorData::mttr);
    blockField(cls, "bus_idx", &GeneratorData::bus_idx);
    blockField(cls, "controllable_bus_idx", &GeneratorData::controllable_bus_idx);
    blockField(cls, "r0", &GeneratorData::r0);
    blockField(cls, "r1", &GeneratorData::r1);
    blockField(cls, "r2", &GeneratorData::r2);
    blockField(cls, "x0", &GeneratorData::x0);
    blockField(cls, "x1", &GeneratorData::x1);
    blockField(cls, "x2", &GeneratorData::x2);
    blockField(cls, "dispatchable", &GeneratorData::dispatchable);
    blockField(cls, "pmax", &GeneratorData::pmax);
    blockField(cls, "pmin", &GeneratorData::pmin);
    blockField(cls, "snom", &GeneratorData::snom);
    blockField(cls, "cost_0", &GeneratorData::cost_0);
    blockField(cls, "cost_1", &GeneratorData::cost_1);
    blockField(cls, "cost_2", &GeneratorData::cost_2);
    blockField(cls, "startup_cost", &GeneratorData::startup_cost);
    blockField(cls, "availability", &GeneratorData::availability);
    blockField(cls, "ramp_up", &GeneratorData::ramp_up);
    blockField(cls, "ramp_down", &GeneratorData::ramp_down);
    blockField(cls, "min_time_up", &GeneratorData::min_time_up);
    blockField(cls, "min_time_down", &GeneratorData::min_time_down);
    blockField(cls, "original_idx", &GeneratorData::original_idx);
    // The engine keeps 64-bit values; Python may only store what a 32-bit signed index holds.
    cls.def_property(
        "name_to_idx",
        [](const GeneratorData& self) -> const std::map<std::string, std::int64_t>& { return self.name_to_idx; },
        [](GeneratorData& self, const std::map<std::string, std::int32_t>& value) {
            // The two map types differ, so the new map is built pair by pair and each index
            // widened. The largest index that gets here is 2147483647; 2147483648 fails the
            // argument conversion with a TypeError and leaves the old map as it was. The new map
            // replaces the old one and is not merged into it.
            self.name_to_idx = std::map<std::string, std::int64_t>(value.begin(), value.end());
        });
    blockField(cls, "is_at_dc_bus", &GeneratorData::is_at_dc_bus);
}

void bindBatteryData(py::module_& m) {
    // To Python a BatteryData is also a GeneratorData, so p, v, bus_idx and name_to_idx are
    // reached on it under the same names and in the same units; only the energy fields are bound
    // here.
    py::class_<BatteryData, GeneratorData> cls(
        m, "BatteryData",
        "The compiled batteries, one entry per battery of grid.batteries: GeneratorData with the energy "
        "data.\n\n"
        "BatteryData(nelm, nbus); NumericalCircuit.battery_data is a view of a circuit's. Adds enom (MWh), e_min, "
        "e_max, min_soc, max_soc, soc_0 and the efficiencies." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    // Energy in MWh, while the inherited p is a power in MW: 20 MWh at a p of 5 last 4 hours,
    // before efficiencies and charge limits are counted.
    blockField(cls, "enom", &BatteryData::enom);
    blockField(cls, "e_min", &BatteryData::e_min);
    blockField(cls, "e_max", &BatteryData::e_max);
    blockField(cls, "min_soc", &BatteryData::min_soc);
    blockField(cls, "max_soc", &BatteryData::max_soc);
    blockField(cls, "soc_0", &BatteryData::soc_0);
    blockField(cls, "discharge_efficiency", &BatteryData::discharge_efficiency);
    blockField(cls, "charge_efficiency", &BatteryData::charge_efficiency);
    blockField(cls, "efficiency", &BatteryData::efficiency);
}

void bindLoadData(py::module_& m) {
    // For a grid with 3 loads, 2 static generators, 1 external grid and 4 current injections, rows
    // 0 to 2 are the loads, 3 and 4 the static generators, 5 the external grid and 6 to 9 the
    // injections. A position in grid.static_generators therefore needs the number of loads added
    // to find its row.
    py::class_<LoadData> cls(
        m, "LoadData",
        "The compiled load-like devices, one entry per device in the order loads, static_generators, "
        "external_grids, current_injections.\n\n"
        "LoadData(nelm, nbus); NumericalCircuit.load_data is a view of a circuit's. Fields: names, idtag, active, "
        "bus_idx, S (the power drawn, MW + j MVAr), I and Y (a load's Ir + jIi and G + jB, as the MW and MVAr at 1 "
        "p.u. voltage; a static generator's and an external grid's S and a current injection's I stored negated), "
        "cost, mttf, mttr, external_grid (1 on the rows of external grids) and original_idx." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    blockField(cls, "nelm", &LoadData::nelm);
    blockField(cls, "nbus", &LoadData::nbus);
    blockField(cls, "names", &LoadData::names);
    blockField(cls, "idtag", &LoadData::idtag);
    blockField(cls, "active", &LoadData::active);
    // Positive means drawn from the grid. A static generator that produces 10 MW stands here as
    // -10, so summing the rows in service at a bus gives net demand, not generation.
    blockField(cls, "S", &LoadData::S);
    blockField(cls, "I", &LoadData::I);
    blockField(cls, "Y", &LoadData::Y);
    blockField(cls, "mttf", &LoadData::mttf);
    blockField(cls, "mttr", &LoadData::mttr);
    blockField(cls, "bus_idx", &LoadData::bus_idx);
    blockField(cls, "cost", &LoadData::cost);
    // Needed to tell external grids from static generators, as the S of both is stored negated.
    blockField(cls, "external_grid", &LoadData::external_grid);
    blockField(cls, "original_idx", &LoadData::original_idx);
}

void bindShuntData(py::module_& m) {
    // With 5 shunts and 2 controllable shunts in the grid, rows 5 and 6 are the controllable ones.
    py::class_<ShuntData> cls(
        m, "ShuntData",
        "The compiled shunts, one entry per device in the order shunts, controllable_shunts.\n\n"
        "ShuntData(nelm, nbus); NumericalCircuit.shunt_data is a view of a circuit's. Fields: names, idtag, "
        "active, bus_idx, Y (complex, MW + j MVAr at 1 p.u. voltage), controllable, controllable_bus_idx, vset "
        "(p.u.), qmin, qmax (MVAr) and q_share, cost, mttf, mttr and original_idx." VZ_BLOCK_FIELDS,
        py::module_local());
    cls.def(py::init<std::uint64_t, std::uint64_t>());
    blockField(cls, "nelm", &ShuntData::nelm);
    blockField(cls, "nbus", &ShuntData::nbus);
    blockField(cls, "names", &ShuntData::names);
    blockField(cls, "idtag", &ShuntData::idtag);
    blockField(cls, "active", &ShuntData::active);
    blockField(cls, "controllable", &ShuntData::controllable);
    // An admittance kept as the power it takes at 1 p.u.; that power goes with the square of the
    // voltage, so 20 MVAr become 20 * 0.9 * 0.9 = 16.2 MVAr at 0.9 p.u.
    blockField(cls, "Y", &ShuntData::Y);
    blockField(cls, "qmin", &ShuntData::qmin);
    blockField(cls, "qmax", &ShuntData::qmax);
    blockField(cls, "q_share", &ShuntData::q_share);
    blockField(cls, "cost", &ShuntData::cost);
    blockField(cls, "mttf", &ShuntData::mttf);
    blockField(cls, "mttr", &ShuntData::mttr);
    blockField(cls, "bus_idx", &ShuntData::bus_idx);
    blockField(cls, "controllable_bus_idx", &ShuntData::controllable_bus_idx);
    blockField(cls, "original_idx", &ShuntData::original_idx);
    blockField(cls, "vset", &ShuntData::vset);
}

#undef VZ_BLOCK_FIELDS

} // namespace ondrix
