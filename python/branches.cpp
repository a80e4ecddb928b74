/*
 * Registers five two-terminal grid devices, a DC line, an HVDC link, an AC line, a series
 * reactance and a switch, as Python classes on the module it is given. Each bind function takes
 * the same path: it opens a class with BranchParent as base, describes the C++ constructor with
 * keyword names and defaults, then attaches properties for the device's own data. Several values
 * common to branches, such as the rating, are constructor arguments without a property here and
 * are left to the base. The functions share no state, but defaults such as
 * BuildStatus::Commissioned are converted while a function runs, so their types must be known to
 * Python beforehand.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"

#include "model/devices/bus.h"
#include "model/devices/dc_line.h"
#include "model/devices/hvdc_line.h"
#include "model/devices/line.h"
#include "model/devices/series_reactance.h"
#include "model/devices/switch.h"

#include <cstdint>
#include <memory>
#include <string>

namespace py = pybind11;

namespace ondrix {

// The default r = 1e-20 p.u. means a series conductance 1/r of 1e20 p.u., so a caller who wants a
// voltage drop or losses has to pass r. The base resistance is Vnom² / Sbase: at 20 kV and 100 MW
// it is 4 Ohm, and a line of 0.2 Ohm is entered as 0.05.
void bindDcLine(py::module_& m) {
    DeviceClass<DcLine, BranchParent> cls(
        m, "DcLine",
        "A line between two DC buses: a series resistance.\n\n"
        "DcLine(nt, name='Dc Line', bus_from=None, bus_to=None, r=1e-20, rate=1.0, active=True, ..., length=1.0, "
        "...); add it with MultiCircuit.add_dc_line. R is p.u. on the grid's base power Sbase and its buses' Vnom, "
        "for the whole line; temp_oper (a copy when read), temp_base and alpha correct it "
        "(PowerFlowOptions.apply_temperature_correction).",
        py::module_local());
    // The type list and the py::arg list are matched by position alone, and both must follow the
    // C++ constructor. pybind11 rejects a wrong count at compile time, but not two swapped names
    // of the same type: exchanging temp_base and temp_oper, both double, would compile and
    // silently exchange the values. Insert a new argument at the same place in both lists.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, BusPtr, double, double, bool, double,
                     double, double, double, double, double, double, double, double, double, double, double, bool, bool,
                     double, double, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("Dc Line"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("bus_from") = py::none(), py::arg("bus_to") = py::none(),
            py::arg("r") = 1e-20, py::arg("rate") = 1.0, py::arg("active") = true, py::arg("tolerance") = 0.0,
            py::arg("cost") = 0.0, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("r_fault") = 0.0,
            py::arg("fault_pos") = 0.5, py::arg("length") = 1.0, py::arg("temp_base") = 20.0,
            py::arg("temp_oper") = 20.0, py::arg("alpha") = 0.0033, py::arg("contingency_factor") = 1.0,
            py::arg("protection_rating_factor") = 1.4, py::arg("contingency_enabled") = true,
            py::arg("monitor_loading") = true, py::arg("capex") = 0.0, py::arg("opex") = 0.0,
            py::arg("build_status") = BuildStatus::Commissioned);
    // R is stated for the whole line and not per km, so a changed length calls for a matching new
    // R as well.
    VZ_FIELD(cls, DcLine, length, "Length of the DC line (km).");
    VZ_FIELD(cls, DcLine, tolerance, "Tolerance value.");
    // Mind the units: the fault resistance is in Ohm while R is in p.u., so the two cannot be
    // added or compared without converting one of them.
    VZ_FIELD(cls, DcLine, r_fault, "Fault resistance (Ohm).");
    VZ_FIELD(cls, DcLine, fault_pos, "Fault position as a fraction of the line length.");
    VZ_FIELD(cls, DcLine, R, "Resistance of the whole line, p.u. on the grid's base power Sbase and its buses' Vnom.");
    // The time index is required because temp_oper is a profile with a value per step, while R,
    // temp_base and alpha are single values. Both temperatures start at 20 °C, so there is no
    // difference to correct for until one of them is changed.
    cls.def("get_r_corrected", &DcLine::get_r_corrected, py::arg("t_idx"),
            "Get the corrected resistance for a specific timestep.");
    VZ_FIELD(cls, DcLine, temp_base, "Base temperature (°C).");
    // Read as a copy: change it and assign it back to change the line (there is no set_temp_oper_val).
    binding::profileCopy(cls, "temp_oper", &DcLine::temp_oper, "Operating temperature profile (°C).");
    VZ_FIELD(cls, DcLine, alpha, "Temperature coefficient of resistance.");
}

// Unlike the other branches here, the link is described by a power order and not by an impedance
// between its buses, and nt may be omitted (it defaults to 1). A link built without arguments is
// in mode type_1_Pset with pset = 0.0, so it orders no transfer until Pset is set.
void bindHvdcLine(py::module_& m) {
    DeviceClass<HvdcLine, BranchParent> cls(
        m, "HvdcLine",
        "An HVDC link between two AC buses, modelled by the power it transfers.\n\n"
        "HvdcLine(nt=1, bus_from=None, bus_to=None, name='HVDC Line', ..., rate=1.0, pset=0.0, r=1e-20, ..., "
        "Vset_f=1.0, Vset_t=1.0, ..., control_mode=HvdcControlType.type_1_Pset, ..., dc_link_voltage=200.0); add it "
        "with MultiCircuit.add_hvdc_line. In the control mode type_1_Pset it sends Pset (MW, a profile) from "
        "bus_from to bus_to (a negative Pset the other way); r (Ohm) gives its losses. Its results are "
        "PowerFlowResults.Pf_hvdc, Pt_hvdc, losses_hvdc and loading_hvdc.",
        py::module_local());
    // The buses follow nt directly, before the name, whereas DcLine, Line and SeriesReactance take
    // name, idtag and code first. HvdcLine(24, a, b) therefore works, but Line(24, a, b) raises a
    // TypeError because a bus is no string. The bool active also sits between idtag and code, so
    // keywords are the clearer way to pass anything after the buses.
    cls.def(py::init<std::uint64_t, BusPtr, BusPtr, std::string, std::string, bool, std::string, double, double, double,
                     double, double, double, double, double, double, double, double, double, double, double, double,
                     double, HvdcControlType, bool, double, double, double, BuildStatus, double>(),
            py::arg("nt") = 1, py::arg("bus_from") = py::none(), py::arg("bus_to") = py::none(),
            py::arg("name") = std::string("HVDC Line"), py::arg("idtag") = std::string(), py::arg("active") = true,
            py::arg("code") = std::string(), py::arg("rate") = 1.0, py::arg("pset") = 0.0, py::arg("r") = 1e-20,
            py::arg("loss_factor") = 0.0, py::arg("Vset_f") = 1.0, py::arg("Vset_t") = 1.0, py::arg("length") = 1.0,
            py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("overload_cost") = 1000.0,
            py::arg("min_firing_angle_f") = -1.0, py::arg("max_firing_angle_f") = 1.0,
            py::arg("min_firing_angle_t") = -1.0, py::arg("max_firing_angle_t") = 1.0,
            py::arg("contingency_factor") = 1.0, py::arg("protection_rating_factor") = 1.4,
            py::arg("control_mode") = HvdcControlType::type_1_Pset, py::arg("dispatchable") = true,
            py::arg("angle_droop") = 0.0, py::arg("capex") = 0.0, py::arg("opex") = 0.0,
            py::arg("build_status") = BuildStatus::Commissioned, py::arg("dc_link_voltage") = 200.0);
    VZ_FIELD(cls, HvdcLine, length, "Length of the HVDC line (km).");
    VZ_FIELD(cls, HvdcLine, dispatchable, "Dispatchable status.");
    // In Ohm, where the R of DcLine and Line is in p.u.; a value moved between them has to be
    // multiplied or divided by the base resistance. On a 4 Ohm base, 0.05 p.u. corresponds to 0.2
    // Ohm here.
    VZ_FIELD(cls, HvdcLine, r, "Resistance of the HVDC line (Ohm).");
    VZ_FIELD(cls, HvdcLine, dc_link_voltage, "DC link voltage (kV).");
    VZ_FIELD(cls, HvdcLine, loss_factor, "Loss factor.");
    // The link's reliability and cost figures are the branch part's own fields (one storage): these properties carry
    // the link's docstrings and read and write what the BranchParent properties read and write.
    VZ_FIELD(cls, BranchParent, mttf, "Mean time to failure (hours).");
    VZ_FIELD(cls, BranchParent, mttr, "Mean time to repair (hours).");
    VZ_FIELD(cls, HvdcLine, min_firing_angle_f, "Minimum firing angle for the front converter (degrees).");
    VZ_FIELD(cls, HvdcLine, max_firing_angle_f, "Maximum firing angle for the front converter (degrees).");
    VZ_FIELD(cls, HvdcLine, min_firing_angle_t, "Minimum firing angle for the terminal converter (degrees).");
    VZ_FIELD(cls, HvdcLine, max_firing_angle_t, "Maximum firing angle for the terminal converter (degrees).");
    VZ_FIELD(cls, BranchParent, capex, "Capital expenditure.");
    VZ_FIELD(cls, BranchParent, opex, "Operational expenditure.");
    VZ_FIELD(cls, BranchParent, build_status, "Build status.");
    // The mode decides how the setpoints are used: Pset is the ordered transfer in type_1_Pset,
    // the default. The default is an enum value converted when the constructor is registered, so
    // HvdcControlType has to be registered earlier.
    VZ_FIELD(cls, HvdcLine, control_mode, "HVDC control mode.");
    // The sign carries the direction: 50 sends 50 MW from bus_from to bus_to, and -50 sends 50 MW
    // the other way. The constructor spells the same quantity pset and takes one number, while
    // this property is a whole profile.
    VZ_PROFILE_VAL(cls, HvdcLine, Pset, "Active power setpoint profile.", "Set active power setpoint value.");
    // The macro takes two docstrings, one for the profile and one for the setter that writes a
    // value. VZ_PROFILE takes only the first, so changing one macro for the other also changes
    // what Python callers can use.
    VZ_PROFILE_VAL(cls, HvdcLine, Vset_f, "Voltage setpoint profile for the front converter.",
                   "Set front converter voltage setpoint value.");
    VZ_PROFILE_VAL(cls, HvdcLine, Vset_t, "Voltage setpoint profile for the terminal converter.",
                   "Set terminal converter voltage setpoint value.");
    VZ_PROFILE_VAL(cls, HvdcLine, angle_droop, "Angle droop profile.", "Set angle droop value.");
    // None is a meaningful value and the starting point for remote control: it selects the
    // converter's own bus. Another bus moves the place where Vset_f applies, not the place where
    // the link connects.
    VZ_FIELD(cls, HvdcLine, control_bus_f,
             "The bus whose voltage the front converter holds at Vset_f; None: its own (bus_from).");
    VZ_FIELD(cls, HvdcLine, control_bus_t,
             "The bus whose voltage the terminal converter holds at Vset_t; None: its own (bus_to).");
    // Worked example: for P = 100 MW and pf_f = 0.8, tan(acos 0.8) = 0.6 / 0.8 = 0.75, so Q = 75
    // Mvar. With pf_f = -0.8 it is -75 Mvar, and with pf_f = 1 it is 0. Since any value other than
    // 0 gives up voltage holding, Vset_f and control_bus_f then have no voltage to hold at this
    // end.
    VZ_FIELD(cls, HvdcLine, pf_f,
             "Power factor of the front converter: other than 0, it holds no voltage and gives Q = P tan(acos |pf_f|) "
             "of its own AC power P, with P's sign for pf_f > 0 and against it for pf_f < 0; 0 (the default): it "
             "holds a voltage.");
    // Set independently of pf_f, so one end can hold a voltage while the other follows a power
    // factor.
    VZ_FIELD(cls, HvdcLine, pf_t, "Power factor of the terminal converter, as pf_f.");
}

// With the defaults the line is almost purely reactive: x = 1e-05 p.u. outweighs r and b at 1e-20,
// which gives a series admittance of about 1 / 1e-05 = 100000 p.u. That is close to a direct
// connection, so a real line needs its own values.
void bindLine(py::module_& m) {
    DeviceClass<Line, BranchParent> cls(
        m, "Line",
        "An AC line between two buses: a pi section.\n\n"
        "Line(nt, name='Line', bus_from=None, bus_to=None, r=1e-20, x=1e-05, b=1e-20, rate=1.0, active=True, ..., "
        "length=1.0, ...); add it with MultiCircuit.add_line. r, x, b (the properties R, X, B) are p.u. on the "
        "grid's base power Sbase and the buses' Vnom, for the whole line, half of b at each end; length (km) and "
        "the templates are not read into them. temp_oper, temp_base and alpha correct R "
        "(PowerFlowOptions.apply_temperature_correction).",
        py::module_local());
    // The longest argument list here, with runs of up to eleven doubles in which a swapped pair of
    // names would compile unnoticed. The templates default to None, which needs no registered
    // type, while build_status needs BuildStatus registered before this runs.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, BusPtr, double, double, double,
                     double, bool, double, double, double, double, double, double, double, double, double, double,
                     double, std::shared_ptr<OverheadLineType>, std::shared_ptr<UndergroundLineType>,
                     std::shared_ptr<SequenceLineType>, double, double, bool, bool, double, double, double, double,
                     double, double, double, double, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("Line"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("bus_from") = py::none(), py::arg("bus_to") = py::none(),
            py::arg("r") = 1e-20, py::arg("x") = 1e-05, py::arg("b") = 1e-20, py::arg("rate") = 1.0,
            py::arg("active") = true, py::arg("tolerance") = 0.0, py::arg("cost") = 100.0, py::arg("mttf") = 0.0,
            py::arg("mttr") = 0.0, py::arg("r_fault") = 0.0, py::arg("x_fault") = 0.0, py::arg("fault_pos") = 0.5,
            py::arg("length") = 1.0, py::arg("temp_base") = 20.0, py::arg("temp_oper") = 20.0,
            py::arg("alpha") = 0.0033, py::arg("overhead_template") = py::none(),
            py::arg("underground_template") = py::none(), py::arg("sequence_template") = py::none(),
            py::arg("contingency_factor") = 1.0, py::arg("protection_rating_factor") = 1.4,
            py::arg("contingency_enabled") = true, py::arg("monitor_loading") = true, py::arg("r0") = 1e-20,
            py::arg("x0") = 1e-20, py::arg("b0") = 1e-20, py::arg("r2") = 1e-20, py::arg("x2") = 1e-20,
            py::arg("b2") = 1e-20, py::arg("capex") = 0.0, py::arg("opex") = 0.0,
            py::arg("build_status") = BuildStatus::Commissioned);
    // Changing it does not rescale R, X or B. For 10 km at 0.1 Ohm/km the caller computes 1 Ohm
    // and, on a 4 Ohm base, passes r = 0.25.
    VZ_FIELD(cls, Line, length, "Length of the line (km).");
    VZ_FIELD(cls, Line, tolerance, "Tolerance value.");
    VZ_FIELD(cls, Line, r_fault, "Fault resistance (Ohm).");
    VZ_FIELD(cls, Line, x_fault, "Fault reactance (Ohm).");
    // With length = 40 and the value 0.25, the fault lies 10 km along the line; the default 0.5 is
    // the middle.
    VZ_FIELD(cls, Line, fault_pos, "Fault position as a fraction of the line length.");
    VZ_FIELD(
        cls, Line, R,
        "Positive-sequence resistance of the whole line, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, Line, X,
             "Positive-sequence reactance of the whole line, p.u. on the grid's base power Sbase and the buses' Vnom.");
    // The total, not the value per end: B = 0.04 puts 0.02 at each bus. Entering the half value by
    // mistake would halve the charging.
    VZ_FIELD(cls, Line, B,
             "Positive-sequence susceptance of the whole line (half at each end), p.u. on the grid's base power Sbase "
             "and the buses' Vnom.");
    // The zero-sequence values are separate data, each defaulting to 1e-20, and nothing in this
    // binding derives them from R, X or B. Unbalanced studies need them passed explicitly.
    VZ_FIELD(cls, Line, R0,
             "Zero-sequence resistance of the whole line, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, Line, X0,
             "Zero-sequence reactance of the whole line, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, Line, B0,
             "Zero-sequence susceptance of the whole line, p.u. on the grid's base power Sbase and the buses' Vnom.");
    // For a passive line the negative-sequence impedance normally equals the positive one, but the
    // default is 1e-20 and not a copy of R. Pass or assign the value again whenever R changes.
    VZ_FIELD(
        cls, Line, R2,
        "Negative-sequence resistance of the whole line, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, Line, X2,
             "Negative-sequence reactance of the whole line, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(
        cls, Line, B2,
        "Negative-sequence susceptance of the whole line, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, Line, temp_base, "Base temperature (°C).");
    // The constructor's temp_oper is one number, while this property is a profile over the time
    // steps.
    VZ_PROFILE(cls, Line, temp_oper, "Operating temperature profile (°C).");
    VZ_FIELD(cls, Line, alpha, "Temperature coefficient of resistance.");
    // Shared references: a template is never read into the line's impedances.
    VZ_FIELD(cls, Line, overhead_template, "Associated overhead line template.");
    VZ_FIELD(cls, Line, underground_template, "Associated underground line template.");
    VZ_FIELD(cls, Line, sequence_template, "Associated sequence line template.");
    VZ_FIELD(cls, Line, possible_tower_types, "Possible tower types for the line.");
    VZ_FIELD(cls, Line, possible_underground_line_types, "Possible underground line types for the line.");
    VZ_FIELD(cls, Line, possible_sequence_line_types, "Possible sequence line types for the line.");
}

// The argument list has no b, b0, b2 or length, in keeping with a lumped element without charging.
// Positional calls written for Line therefore do not carry over: the ninth argument is the rate
// here and b there.
void bindSeriesReactance(py::module_& m) {
    DeviceClass<SeriesReactance, BranchParent> cls(
        m, "SeriesReactance",
        "A series impedance between two buses (a reactor), without shunt admittance.\n\n"
        "SeriesReactance(nt, name='Reactance', bus_from=None, bus_to=None, r=1e-20, x=1e-05, rate=1.0, ...); add it "
        "with MultiCircuit.add_series_reactance. R and X are p.u. on the grid's base power Sbase and the buses' "
        "Vnom; temp_oper, temp_base and alpha correct R (PowerFlowOptions.apply_temperature_correction).",
        py::module_local());
    // After fault_pos the list goes straight to temp_base, since there is no length between them
    // as in Line. Keep this order equal to the C++ constructor's, because the neighbours are all
    // doubles and a shift would not be caught by type.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, BusPtr, double, double, double, bool,
                     double, double, double, double, double, double, double, double, double, double, double, double,
                     bool, bool, double, double, double, double, double, double, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("Reactance"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("bus_from") = py::none(), py::arg("bus_to") = py::none(),
            py::arg("r") = 1e-20, py::arg("x") = 1e-05, py::arg("rate") = 1.0, py::arg("active") = true,
            py::arg("tolerance") = 0.0, py::arg("cost") = 100.0, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0,
            py::arg("r_fault") = 0.0, py::arg("x_fault") = 0.0, py::arg("fault_pos") = 0.5, py::arg("temp_base") = 20.0,
            py::arg("temp_oper") = 20.0, py::arg("alpha") = 0.0033, py::arg("contingency_factor") = 1.0,
            py::arg("protection_rating_factor") = 1.4, py::arg("contingency_enabled") = true,
            py::arg("monitor_loading") = true, py::arg("r0") = 1e-20, py::arg("x0") = 1e-20, py::arg("r2") = 1e-20,
            py::arg("x2") = 1e-20, py::arg("capex") = 0.0, py::arg("opex") = 0.0,
            py::arg("build_status") = BuildStatus::Commissioned);
    VZ_FIELD(cls, SeriesReactance, tolerance, "Tolerance value.");
    VZ_FIELD(cls, SeriesReactance, r_fault, "Fault resistance (Ohm).");
    VZ_FIELD(cls, SeriesReactance, x_fault, "Fault reactance (Ohm).");
    VZ_FIELD(cls, SeriesReactance, fault_pos, "Fault position as a fraction of the line length.");
    VZ_FIELD(cls, SeriesReactance, R, "Series resistance, p.u. on the grid's base power Sbase and the buses' Vnom.");
    // Takes one step of temp_oper together with R, temp_base and alpha; the R property is the
    // value entered, before the temperature correction.
    cls.def("get_r_corrected", &SeriesReactance::get_r_corrected, py::arg("t_idx"),
            "Get corrected resistance for a specific timestep.");
    VZ_FIELD(cls, SeriesReactance, X, "Series reactance, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, SeriesReactance, R0,
             "Zero-sequence resistance, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, SeriesReactance, X0,
             "Zero-sequence reactance, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, SeriesReactance, R2,
             "Negative-sequence resistance, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, SeriesReactance, X2,
             "Negative-sequence reactance, p.u. on the grid's base power Sbase and the buses' Vnom.");
    VZ_FIELD(cls, SeriesReactance, temp_base, "Base temperature (°C).");
    // Offers a value setter beside the profile, which DcLine and Line do not have for this
    // quantity.
    VZ_PROFILE_VAL(cls, SeriesReactance, temp_oper, "Operating temperature profile (°C).",
                   "Set operating temperature value (°C).");
    VZ_FIELD(cls, SeriesReactance, alpha, "Temperature coefficient of resistance.");
}

// Opening or closing is done through active, not through an impedance: a large R or X does not
// open a switch, because a closed one disappears when its buses are merged.
void bindSwitch(py::module_& m) {
    DeviceClass<Switch, BranchParent> cls(
        m, "Switch",
        "A switch (breaker, disconnector) between two buses.\n\n"
        "Switch(nt, bus_from=None, bus_to=None, name='Switch', ..., r=1e-20, x=1e-20, rate=1.0, active=True, ...); "
        "add it with MultiCircuit.add_switch. Its active profile is its state: compile merges the two buses of a "
        "closed switch into one, so R and X are not read.",
        py::module_local());
    // The buses come right after nt; the branch part's other data are fixed by the model.
    cls.def(py::init<std::uint64_t, BusPtr, BusPtr, std::string, std::string, std::string, double, double, double, bool,
                     double, double, bool, bool, double>(),
            py::arg("nt"), py::arg("bus_from") = py::none(), py::arg("bus_to") = py::none(),
            py::arg("name") = std::string("Switch"), py::arg("idtag") = std::string(), py::arg("code") = std::string(),
            py::arg("r") = 1e-20, py::arg("x") = 1e-20, py::arg("rate") = 1.0, py::arg("active") = true,
            py::arg("contingency_factor") = 1.0, py::arg("protection_rating_factor") = 1.4, py::arg("retained") = true,
            py::arg("normal_open") = false, py::arg("rated_current") = 0.0);
    VZ_FIELD(cls, Switch, R, "Resistance of the switch (p.u.).");
    VZ_FIELD(cls, Switch, X, "Reactance of the switch (p.u.).");
    VZ_FIELD(cls, Switch, retained, "Whether the switch is retained.");
    // Kept apart from active: passing normal_open=True leaves active at its own default of true,
    // so a switch that should start open needs active=False too.
    VZ_FIELD(cls, Switch, normal_open, "Whether the switch is normally open.");
    VZ_FIELD(cls, Switch, rated_current, "Rated current of the switch (p.u.).");
}

} // namespace ondrix
