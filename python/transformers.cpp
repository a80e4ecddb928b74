/*
 * Registers the two-winding transformer, the winding and the three-winding transformer as Python
 * classes. A Winding is a Transformer2W with its own constructor, and a Transformer3W holds three
 * windings that meet in a star bus. Plain values go through the field macros, while the pairwise
 * impedances and the ratings of the three-winding transformer go through starField, which
 * refreshes the star equivalent after each write. Bind them in the order Transformer2W, Winding,
 * Transformer3W, because a pybind11 base has to exist before its derived class and signatures name
 * only classes already known.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"
#include "python/unlogged_errors.h"

#include "model/devices/bus.h"
#include "model/devices/transformer2w.h"
#include "model/devices/transformer3w.h"
#include "model/devices/winding.h"

#include <cstdint>
#include <memory>
#include <string>

namespace py = pybind11;

namespace ondrix {

namespace {

// A pairwise value of a three-winding transformer: the windings carry its star equivalent, so a change is handed to
// them at once and the transformer solves as the star it stands for.
template <class Cls> void starField(Cls& cls, const char* name, double Transformer3W::*member, const char* doc) {
    // Both lambdas capture the member pointer by value, so they stay valid after starField has
    // returned. One pair of lambdas thus serves resistances, reactances and ratings alike.
    cls.def_property(
        name, [member](const Transformer3W& self) { return self.*member; },
        [member](Transformer3W& self, double value) {
            // The value has to be stored first: apply_star_equivalent takes no arguments and can
            // only work from what the object holds. In the other order the windings would lag one
            // assignment behind.
            self.*member = value;
            self.apply_star_equivalent();
        },
        doc);
}

} // namespace

// ControllableBranchParent must be registered before this runs, since it is named as the base
// here. The enumerations used as default values below must be bound by then as well, because
// pybind11 converts defaults to Python objects during registration.
void bindTransformer2W(py::module_& m) {
    DeviceClass<Transformer2W, ControllableBranchParent> cls(
        m, "Transformer2W",
        "A two-winding transformer between two buses.\n\n"
        "Transformer2W(nt, name='Branch', bus_from=None, bus_to=None, HV=10.0, LV=10.0, ..., rate=1.0, r=1e-20, "
        "x=1e-20, g=1e-20, b=1e-20, tap_module=1.0, ..., tap_phase=0, ...); add it with "
        "MultiCircuit.add_transformer. HV and LV are the rated voltages (kV); HV faces the bus whose Vnom is closer "
        "to it. r, x (series) and g, b (magnetising) are p.u. on the grid's base power Sbase and the rated "
        "voltages; where those differ from the buses' Vnom, the virtual taps HV/Vnom and LV/Vnom "
        "(get_virtual_taps) take up the difference. nominal_power (MVA), copper_losses, iron_losses (kW), "
        "no_load_current and short_circuit_voltage (percent) are design data that no study reads.\n\n"
        "The tap module (p.u.) and tap angle (radians) are profiles; a tap_module_control_mode or "
        "tap_phase_control_mode other than fixed makes the complete-features solve move them within their limits "
        "(PowerFlowOptions.control_taps_modules, control_taps_phase). The tap changer is built from the tc_ "
        "arguments.",
        py::module_local());
    // The types in py::init and the py::arg names are matched by position alone. Long runs of them
    // are plain doubles, so two swapped names still compile and send each value to the wrong
    // parameter; a new parameter has to be inserted at the same place in the constructor, the type
    // list and the names. The tap changer defaults (5 positions, neutral and normal 2) differ from
    // those of TapChanger itself (1, 0 and 0). The guard reports corrections noted during
    // construction as UserWarnings.
    cls.def(
        py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, BusPtr, double, double, double, double,
                 double, double, double, bool, double, double, double, double, double, double, double, double, double,
                 double, double, double, double, double, double, double, double, double, double, double, double,
                 TapModuleControl, TapPhaseControl, double, double, bool, bool, double, double, double, double, double,
                 double, double, double, WindingsConnection, double, double, BuildStatus, int, int, int, double, double,
                 TapChangerTypes>(),
        py::call_guard<CorrectionWarnings>(), py::arg("nt"), py::arg("name") = std::string("Branch"),
        py::arg("idtag") = std::string(), py::arg("code") = std::string(), py::arg("bus_from") = py::none(),
        py::arg("bus_to") = py::none(), py::arg("HV") = 10.0, py::arg("LV") = 10.0, py::arg("nominal_power") = 0.001,
        py::arg("copper_losses") = 0.0, py::arg("iron_losses") = 0.0, py::arg("no_load_current") = 0.0,
        py::arg("short_circuit_voltage") = 0.0, py::arg("active") = true, py::arg("rate") = 1.0, py::arg("r") = 1e-20,
        py::arg("x") = 1e-20, py::arg("g") = 1e-20, py::arg("b") = 1e-20, py::arg("tap_module") = 1.0,
        py::arg("tap_module_max") = 1.1, py::arg("tap_module_min") = 0.9, py::arg("tap_phase") = 0,
        py::arg("tap_phase_max") = 0.5, py::arg("tap_phase_min") = -0.5, py::arg("tolerance") = 0.0,
        py::arg("cost") = 100, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("vset") = 1.0,
        py::arg("Pset") = 0.0, py::arg("Qset") = 0.0, py::arg("temp_base") = 20.0, py::arg("temp_oper") = 20.0,
        py::arg("alpha") = 0.0033, py::arg("tap_module_control_mode") = TapModuleControl::fixed,
        py::arg("tap_phase_control_mode") = TapPhaseControl::fixed, py::arg("contingency_factor") = 1.0,
        py::arg("protection_rating_factor") = 1.4, py::arg("contingency_enabled") = true,
        py::arg("monitor_loading") = true, py::arg("r0") = 1e-20, py::arg("x0") = 1e-20, py::arg("g0") = 1e-20,
        py::arg("b0") = 1e-20, py::arg("r2") = 1e-20, py::arg("x2") = 1e-20, py::arg("g2") = 1e-20,
        py::arg("b2") = 1e-20, py::arg("conn") = WindingsConnection::GG, py::arg("capex") = 0.0, py::arg("opex") = 0.0,
        py::arg("build_status") = BuildStatus::Commissioned, py::arg("tc_total_positions") = 5,
        py::arg("tc_neutral_position") = 2, py::arg("tc_normal_position") = 2, py::arg("tc_dV") = 0.01,
        py::arg("tc_asymmetry_angle") = 90, py::arg("tc_type") = TapChangerTypes::NoRegulation);
    // The units differ between these fields and the impedances: voltages are in kV, nominal power
    // in MVA and losses in kW, while r, x, g and b are per unit.
    VZ_FIELD(cls, Transformer2W, HV, "High voltage in kV.");
    VZ_FIELD(cls, Transformer2W, LV, "Low voltage in kV.");
    VZ_FIELD(cls, Transformer2W, nominal_power, "Nominal power in MVA.");
    VZ_FIELD(cls, Transformer2W, copper_losses, "Copper losses in kW.");
    VZ_FIELD(cls, Transformer2W, iron_losses, "Iron losses in kW.");
    VZ_FIELD(cls, Transformer2W, no_load_current, "No-load current in %.");
    VZ_FIELD(cls, Transformer2W, short_circuit_voltage, "Short circuit voltage in %.");
    VZ_FIELD(cls, Transformer2W, conn, "Transformer winding connection type.");
    // TransformerType has no Python class: as registered, no value of this property converts either way. Its
    // generated signature would name the C++ class, so the docstring goes alone.
    {
        // py::options changes a global setting and restores it in its destructor. The enclosing
        // block therefore limits the missing signature to this one property; without it,
        // everything registered further down in this function would lose its generated signature
        // too.
        py::options docs;
        docs.disable_function_signatures();
        // template is a C++ keyword, so no member can bear that name: it serves only as the Python
        // name, and the two accessors are passed separately.
        VZ_ACCESSORS(cls, Transformer2W, template, get_template, set_template,
                     "Transformer type template.\n\nTransformer types have no Python class: a template that is set "
                     "cannot be read from Python (TypeError), and none can be assigned.");
    }
    VZ_FIELD(cls, Transformer2W, possible_transformer_types, "Possible transformer types for associations.");
    // Takes both voltages in one call, HV first; the argument names differ from the HV and LV of
    // the constructor, which matters to callers that use keywords.
    cls.def("set_hv_and_lv", &Transformer2W::set_hv_and_lv, py::arg("HV_val"), py::arg("LV_val"),
            "Set the HV and LV nominal voltages.");
    // Both answer (1, 1) for a transformer that lacks a bus.
    cls.def("get_from_to_nominal_voltages", &Transformer2W::get_from_to_nominal_voltages,
            "Get nominal voltages from HV to LV.");
    // Following the ratios in the class docstring, a rated HV of 11 kV on a 10 kV bus gives a
    // virtual tap of 1.1, and a rated LV of 0.4 kV on a 0.4 kV bus gives 1.
    cls.def("get_virtual_taps", &Transformer2W::get_virtual_taps, "Get virtual taps.");
}

// Only the constructor is registered here. The properties and methods come from the Python class
// of Transformer2W through the base, so whatever is added there shows up on windings too, and
// bindTransformer2W has to run first.
void bindWinding(py::module_& m) {
    DeviceClass<Winding, Transformer2W> cls(
        m, "Winding",
        "One winding of a three-winding transformer: a Transformer2W from the star bus to one terminal.\n\n"
        "Winding(nt, bus_from=None, bus_to=None, name='Winding', ..., HV=0.0, LV=0.0, ..., r=1e-20, x=1e-20, "
        "g=1e-20, b=1e-20, rate=1.0, ...): the buses come right after nt and there are no tap changer arguments. "
        "Add it with MultiCircuit.add_winding; a Transformer3W makes its three windings itself. Impedances as for "
        "Transformer2W (a rated voltage of 0 stands for the bus's Vnom).",
        py::module_local());
    // The order is not that of Transformer2W: the second positional argument is a bus here and the
    // name there, and active comes after the tap limits rather than before rate. Code that
    // switches between the two classes should pass keywords. The defaults differ as well: the tap
    // module may range from 0.5 to 1.2 instead of 0.9 to 1.1, the tap angle from -6.28 to 6.28
    // instead of -0.5 to 0.5, and the rated voltages are 0 instead of 10. As in Transformer2W,
    // types and names are paired by position only.
    cls.def(py::init<std::uint64_t, BusPtr, BusPtr, std::string, std::string, std::string, double, double, double,
                     double, double, double, double, double, double, double, double, double, double, double, double,
                     double, double, double, bool, double, double, double, double, double, double, double, double,
                     double, double, TapModuleControl, TapPhaseControl, double, double, bool, bool, double, double,
                     double, double, double, double, double, double, WindingsConnection, double, double, BuildStatus>(),
            py::arg("nt"), py::arg("bus_from") = py::none(), py::arg("bus_to") = py::none(),
            py::arg("name") = std::string("Winding"), py::arg("idtag") = std::string(), py::arg("code") = std::string(),
            py::arg("HV") = 0.0, py::arg("LV") = 0.0, py::arg("nominal_power") = 0.001, py::arg("copper_losses") = 0.0,
            py::arg("iron_losses") = 0.0, py::arg("no_load_current") = 0.0, py::arg("short_circuit_voltage") = 0.0,
            py::arg("r") = 1e-20, py::arg("x") = 1e-20, py::arg("g") = 1e-20, py::arg("b") = 1e-20,
            py::arg("rate") = 1.0, py::arg("tap_module") = 1.0, py::arg("tap_module_max") = 1.2,
            py::arg("tap_module_min") = 0.5, py::arg("tap_phase") = 0.0, py::arg("tap_phase_max") = 6.28,
            py::arg("tap_phase_min") = -6.28, py::arg("active") = true, py::arg("tolerance") = 0.0,
            py::arg("cost") = 100.0, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("vset") = 1.0,
            py::arg("Pset") = 0.0, py::arg("Qset") = 0.0, py::arg("temp_base") = 20.0, py::arg("temp_oper") = 20.0,
            py::arg("alpha") = 0.0033, py::arg("tap_module_control_mode") = TapModuleControl::fixed,
            py::arg("tap_phase_control_mode") = TapPhaseControl::fixed, py::arg("contingency_factor") = 1.0,
            py::arg("protection_rating_factor") = 1.4, py::arg("contingency_enabled") = true,
            py::arg("monitor_loading") = true, py::arg("r0") = 1e-20, py::arg("x0") = 1e-20, py::arg("g0") = 1e-20,
            py::arg("b0") = 1e-20, py::arg("r2") = 1e-20, py::arg("x2") = 1e-20, py::arg("g2") = 1e-20,
            py::arg("b2") = 1e-20, py::arg("conn") = WindingsConnection::GG, py::arg("capex") = 0.0,
            py::arg("opex") = 0.0, py::arg("build_status") = BuildStatus::Commissioned);
}

// The base is PhysicalDevice and not a branch class, so a Transformer3W has none of the branch
// properties such as r or tap_module; those are found on its windings. Winding should be
// registered earlier, so that the signatures of winding1 to winding3 can name the Python class.
void bindTransformer3W(py::module_& m) {
    DeviceClass<Transformer3W, PhysicalDevice> cls(
        m, "Transformer3W",
        "A three-winding transformer, solved as a star of three windings.\n\n"
        "Transformer3W(nt=1, idtag='', code='', name='Branch', bus0=None, bus1=None, bus2=None, bus3=None, ..., "
        "V1=10.0, V2=10.0, V3=10.0, active=True, r12=0.0, r23=0.0, r31=0.0, x12=0.0, x23=0.0, x31=0.0, rate12=0.0, "
        "...) makes the star bus bus0 (unless given) and the windings winding1 .. winding3 from it to the "
        "terminals bus1 .. bus3. The pairwise R12 .. X31 (p.u.) become the windings' star equivalent "
        "(z1 = (z12 + z31 - z23) / 2, ...), and setting one updates the windings at once; V1 .. V3 are the rated "
        "voltages (kV). add_transformer_3w adds the transformer alone: to solve it, add bus0 with add_bus and the "
        "windings with add_winding, as the PSS/E reader does.",
        py::module_local());
    // Here idtag and code come before name, whereas Transformer2W takes the name first. All three
    // are strings, so a name passed as the second positional argument is accepted and ends up as
    // the idtag. The star bus bus0 likewise precedes the three terminals: a caller who passes
    // terminals by position has to give None for it first. The impedances are lower case as
    // arguments (r12) and upper case as properties (R12).
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, BusPtr, BusPtr, BusPtr, std::string,
                     std::string, std::string, double, double, double, bool, double, double, double, double, double,
                     double, double, double, double, double, double>(),
            py::arg("nt") = 1, py::arg("idtag") = std::string(), py::arg("code") = std::string(),
            py::arg("name") = std::string("Branch"), py::arg("bus0") = py::none(), py::arg("bus1") = py::none(),
            py::arg("bus2") = py::none(), py::arg("bus3") = py::none(), py::arg("w1_idtag") = std::string(),
            py::arg("w2_idtag") = std::string(), py::arg("w3_idtag") = std::string(), py::arg("V1") = 10.0,
            py::arg("V2") = 10.0, py::arg("V3") = 10.0, py::arg("active") = true, py::arg("r12") = 0.0,
            py::arg("r23") = 0.0, py::arg("r31") = 0.0, py::arg("x12") = 0.0, py::arg("x23") = 0.0,
            py::arg("x31") = 0.0, py::arg("rate12") = 0.0, py::arg("rate23") = 0.0, py::arg("rate31") = 0.0,
            py::arg("x") = 0.0, py::arg("y") = 0.0);
    // The number of time steps is chosen at construction and is read-only from Python.
    cls.def_readonly("nt", &Transformer3W::nt, "Number of timesteps.");
    VZ_FIELD(cls, Transformer3W, bus0, "Reference bus (bus0).");
    VZ_FIELD(cls, Transformer3W, bus1, "First bus (bus1).");
    VZ_FIELD(cls, Transformer3W, bus2, "Second bus (bus2).");
    VZ_FIELD(cls, Transformer3W, bus3, "Third bus (bus3).");
    VZ_FIELD(cls, Transformer3W, winding1, "First winding.");
    VZ_FIELD(cls, Transformer3W, winding2, "Second winding.");
    VZ_FIELD(cls, Transformer3W, winding3, "Third winding.");
    VZ_FIELD(cls, Transformer3W, active, "Whether the transformer is active.");
    VZ_FIELD(cls, Transformer3W, V1, "Nominal voltage on the first winding.");
    VZ_FIELD(cls, Transformer3W, V2, "Nominal voltage on the second winding.");
    VZ_FIELD(cls, Transformer3W, V3, "Nominal voltage on the third winding.");
    // Each assignment recomputes the star from the values present at that moment. Starting from
    // zeros and setting R12 = 0.02, R23 = 0.03 and R31 = 0.05 in turn, the formula (R12 + R31 -
    // R23) / 2 gives winding 1 first 0.01, then -0.005 and finally 0.02. The star is thus
    // meaningful only once all three are set, and the order in which they are set doesn't affect
    // the end value.
    starField(cls, "R12", &Transformer3W::R12, "Resistance between winding 1 and 2 (p.u.).");
    starField(cls, "R23", &Transformer3W::R23, "Resistance between winding 2 and 3 (p.u.).");
    starField(cls, "R31", &Transformer3W::R31, "Resistance between winding 3 and 1 (p.u.).");
    // One pairwise value affects all three windings. With X12 = 0.10, X23 = 0.06 and X31 = 0.12
    // the star is 0.08, 0.02 and 0.04, and adding two windings gives their pairwise value back:
    // 0.08 + 0.02 = 0.10. Raising X12 to 0.14 moves the star to 0.10, 0.04 and 0.02.
    starField(cls, "X12", &Transformer3W::X12, "Reactance between winding 1 and 2 (p.u.).");
    starField(cls, "X23", &Transformer3W::X23, "Reactance between winding 2 and 3 (p.u.).");
    starField(cls, "X31", &Transformer3W::X31, "Reactance between winding 3 and 1 (p.u.).");
    // These ratings belong to single windings, while the constructor takes pairwise ones (rate12,
    // rate23, rate31). They use starField as well, so setting one runs apply_star_equivalent
    // again.
    starField(cls, "rate1", &Transformer3W::rate1, "Rating of winding 1.");
    starField(cls, "rate2", &Transformer3W::rate2, "Rating of winding 2.");
    starField(cls, "rate3", &Transformer3W::rate3, "Rating of winding 3.");
    // On this class x is a drawing coordinate, unlike the series reactance x of Transformer2W and
    // Winding; the reactances here are X12, X23 and X31.
    VZ_FIELD(cls, Transformer3W, x, "X coordinate for graphical purposes.");
    VZ_FIELD(cls, Transformer3W, y, "Y coordinate for graphical purposes.");
}

} // namespace ondrix
