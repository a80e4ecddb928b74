/*
 * Registers five bus-connected device classes and a switched shunt with pybind11, so that Python
 * can build them and a circuit can take them in. Each function declares one class on the module,
 * binds one constructor with its keyword defaults, and where needed adds profiles, plain fields
 * and setters that write a scalar. The functions share no state beyond the module they are given.
 * Default values are turned into Python objects while a constructor is being registered, so
 * BuildStatus and ExternalGridMode must already be known to pybind11 when these functions run;
 * otherwise importing the module fails.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"
#include "python/injection_bindings.h"

#include "model/devices/bus.h"
#include "model/devices/controllable_shunt.h"
#include "model/devices/current_injection.h"
#include "model/devices/external_grid.h"
#include "model/devices/load.h"
#include "model/devices/shunt.h"
#include "model/devices/static_generator.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace py = pybind11;

namespace ondrix {

// The constant power arguments of the constructor get no property here, as only the current and
// admittance parts are registered below. The three parts answer voltage differently by the
// formulas in the class text: with 10 MW given for each, at 0.9 p.u. they draw 10, 9 and 8.1 MW.
void bindLoad(py::module_& m) {
    // module_local keeps the registration private to this extension module, so another extension
    // that binds the same C++ type does not clash with it at import.
    DeviceClass<Load, LoadParent> cls(
        m, "Load",
        "A load at one bus: constant power, constant current and constant admittance parts.\n\n"
        "Load(nt, name='Load', idtag='', code='', G=0.0, B=0.0, Ir=0.0, Ii=0.0, P=0.0, Q=0.0, Cost=1200.0, "
        "active=True, ...); set load.bus, then MultiCircuit.add_load. It draws P + jQ (MW, MVAr) whatever the "
        "voltage, the current Ir + jIi and the admittance G + jB, each a profile given as the MW and MVAr it makes "
        "at 1 p.u. voltage: the power drawn is |V| (Ir - j Ii) and |V|^2 (G - j B), so a positive Ii or B supplies "
        "reactive power.",
        py::module_local());
    // The type list picks the C++ constructor by position, and the keywords below must follow the
    // same order, 17 of each. Exchanging two neighbours of the same type, such as G and B, still
    // compiles and silently mixes up the values. Only nt has no default, so a call without it is a
    // TypeError.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, double, double, double, double, double,
                     double, double, bool, double, double, double, double, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("Load"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("G") = 0.0, py::arg("B") = 0.0, py::arg("Ir") = 0.0,
            py::arg("Ii") = 0.0, py::arg("P") = 0.0, py::arg("Q") = 0.0, py::arg("Cost") = 1200.0,
            py::arg("active") = true, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("capex") = 0.0,
            py::arg("opex") = 0.0, py::arg("build_status") = BuildStatus::Commissioned);
    VZ_PROFILE(cls, Load, G, "Profile for conductance in MW.");
    VZ_PROFILE(cls, Load, B, "Profile for susceptance in MVAr.");
    VZ_PROFILE(cls, Load, Ir, "Profile for real current in MW.");
    VZ_PROFILE(cls, Load, Ii, "Profile for imaginary current in MVAr.");
    // The address of each setter is taken without a cast, which compiles only while the setter has
    // a single overload. Adding a second one in the model means choosing between them here, for
    // instance with py::overload_cast.
    cls.def("set_G_val", &Load::set_G_val, py::arg("val"), "Set scalar value for conductance profile.");
    cls.def("set_B_val", &Load::set_B_val, py::arg("val"), "Set scalar value for susceptance profile.");
    cls.def("set_Ir_val", &Load::set_Ir_val, py::arg("val"), "Set scalar value for real current profile.");
    cls.def("set_Ii_val", &Load::set_Ii_val, py::arg("val"), "Set scalar value for imaginary current profile.");
}

// Only the constructor is added to what DeviceClass and ShuntParent provide. Its argument order is
// its own: there is no Cost, and G0 and B0 come after mttr, whereas in ControllableShunt they come
// before vset. A positional argument list therefore cannot be carried over from one shunt class to
// the other.
void bindShunt(py::module_& m) {
    DeviceClass<Shunt, ShuntParent> cls(
        m, "Shunt",
        "A fixed shunt admittance at one bus.\n\n"
        "Shunt(nt, name='Shunt', idtag='', code='', G=0.0, B=0.0, active=True, ...); set shunt.bus, then "
        "MultiCircuit.add_shunt. G and B (profiles) are its conductance and susceptance as the MW and MVAr at 1 "
        "p.u. voltage: it draws |V|^2 (G - j B), so a positive B supplies reactive power (a capacitor).",
        py::module_local());
    // The container names the shunts it creates "Shunt" and a number; one made from Python is "Shunt" alone.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, double, double, bool, double, double, double,
                     double, double, double, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("Shunt"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("G") = 0.0, py::arg("B") = 0.0, py::arg("active") = true,
            py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("G0") = 0.0, py::arg("B0") = 0.0,
            py::arg("capex") = 0.0, py::arg("opex") = 0.0, py::arg("build_status") = BuildStatus::Commissioned);
}

// Shares ShuntParent with the fixed shunt and adds the step table, the present step and the
// voltage control. The number of steps and the amounts per step are constructor arguments without
// a property here; after construction, Python reaches the table through g_steps and b_steps.
void bindControllableShunt(py::module_& m) {
    DeviceClass<ControllableShunt, ShuntParent> cls(
        m, "ControllableShunt",
        "A switched shunt: an admittance in steps that can hold a bus voltage.\n\n"
        "ControllableShunt(nt, name='Controllable Shunt', ..., number_of_steps=1, step=1, g_per_step=0.0, "
        "b_per_step=0.0, ..., G=1e-20, B=1e-20, ..., vset=1.0, ..., is_controlled=True, control_bus=None, ...); set "
        "shunt.bus, then MultiCircuit.add_controllable_shunt. G and B (MW and MVAr at 1 p.u. voltage) are its "
        "present admittance; g_steps and b_steps the admittance of each step. When is_controlled, it holds the "
        "voltage of its bus (or of control_bus) at vset (p.u.) within the range of its steps (get_bmin, "
        "get_bmax).",
        py::module_local());
    // control_bus defaults to None, which pybind11 passes on as an empty BusPtr, so no Bus object
    // is needed when the class is registered. G, B, G0 and B0 default to 1e-20 and not to 0, so
    // the constructor receives a tiny non-zero number when the caller leaves them out. A
    // comparison with exactly zero would not recognise such a default.
    cls.def(
        py::init<std::uint64_t, std::string, std::string, std::string, bool, int, int, double, double, double, bool,
                 double, double, double, double, double, double, double, double, double, bool, BusPtr, BuildStatus>(),
        py::arg("nt"), py::arg("name") = std::string("Controllable Shunt"), py::arg("idtag") = std::string(),
        py::arg("code") = std::string(), py::arg("is_nonlinear") = false, py::arg("number_of_steps") = 1,
        py::arg("step") = 1, py::arg("g_per_step") = 0.0, py::arg("b_per_step") = 0.0, py::arg("Cost") = 1200.0,
        py::arg("active") = true, py::arg("G") = 1e-20, py::arg("B") = 1e-20, py::arg("G0") = 1e-20,
        py::arg("B0") = 1e-20, py::arg("vset") = 1.0, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0,
        py::arg("capex") = 0.0, py::arg("opex") = 0.0, py::arg("is_controlled") = true,
        py::arg("control_bus") = py::none(), py::arg("build_status") = BuildStatus::Commissioned);
    // Matches the constructor keyword of the same name, which defaults to true: a shunt made
    // without it takes part in voltage control, and a shunt meant to stay at a fixed admittance
    // has to switch it off.
    VZ_FIELD(cls, ControllableShunt, is_controlled, "Whether the shunt is controlled.");
    VZ_FIELD(cls, ControllableShunt, is_nonlinear, "Whether the shunt is nonlinear.");
    // Lists both ways: a read is a copy, an assignment replaces the whole table.
    VZ_FIELD(cls, ControllableShunt, g_steps, "Conductance steps.");
    // Since a read gives a copy, shunt.b_steps.append(5.0) lengthens a temporary list and leaves
    // the shunt as it was. Read the list, change it and assign it back.
    VZ_FIELD(cls, ControllableShunt, b_steps, "Susceptance steps.");
    // The step profile holds 32-bit integers, which have no Python profile class: reading it is a TypeError, and
    // set_step_val is the way to change it from Python. Its generated signature would name the C++ class.
    {
        // py::options restores the previous settings when it is destroyed, so the surrounding
        // braces limit the change to this one property. Without them, the registrations that
        // follow in this function would lose their generated signatures too.
        py::options docs;
        docs.disable_function_signatures();
        VZ_PROFILE(cls, ControllableShunt, step,
                   "Current step.\n\nA profile of 32-bit integers, which has no Python class: reading it raises "
                   "TypeError and no profile can be assigned; set_step_val sets the step of every time step.");
    }
    cls.def("set_step_val", &ControllableShunt::set_step_val, py::arg("val"), "Set step value.");
    // The bus type has to be known to pybind11 by the time Python reads or assigns a bus through
    // this class, though not for the None default of the constructor.
    VZ_PROFILE(cls, ControllableShunt, control_bus, "Control bus.");
    cls.def("set_control_bus_val", &ControllableShunt::set_control_bus_val, py::arg("val"), "Set control bus value.");
    VZ_PROFILE(cls, ControllableShunt, vset, "Voltage setpoint.");
    cls.def("set_vset_val", &ControllableShunt::set_vset_val, py::arg("val"), "Set voltage setpoint value.");
    // Both range queries are bound as methods, so Python writes shunt.get_bmin() with parentheses.
    // Without them the expression yields the bound method and no number.
    cls.def("get_bmin", &ControllableShunt::get_bmin, "Get minimum susceptance.");
    cls.def("get_bmax", &ControllableShunt::get_bmax, "Get maximum susceptance.");
}

// The sign is opposite to that of a load's current part: this device injects. With 10 MW given for
// the real current, at 0.9 p.u. it adds 9 MW to its bus, where the same figure in a Load takes 9
// MW away. Its base is InjectionParent, and its constructor has no constant power arguments.
void bindCurrentInjection(py::module_& m) {
    DeviceClass<CurrentInjection, InjectionParent> cls(
        m, "CurrentInjection",
        "A constant-current injection at one bus.\n\n"
        "CurrentInjection(nt, name='CurrentInjection', idtag='', code='', Ir=0.0, Ii=0.0, ...); set device.bus, "
        "then MultiCircuit.add_current_injection. It injects the current Ir + jIi (profiles, given as the MW and "
        "MVAr it makes at 1 p.u. voltage): the power injected is |V| (Ir - j Ii).",
        py::module_local());
    // Cost sits between the two current parts and active, as it does in Load, but without the
    // admittance and power arguments in front. The fifth positional argument is thus Ir here and G
    // in Load.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, double, double, double, bool, double, double,
                     double, double, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("CurrentInjection"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("Ir") = 0.0, py::arg("Ii") = 0.0, py::arg("Cost") = 1200.0,
            py::arg("active") = true, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("capex") = 0.0,
            py::arg("opex") = 0.0, py::arg("build_status") = BuildStatus::Commissioned);
    VZ_PROFILE(cls, CurrentInjection, Ir, "Profile for real current injection.");
    // The setters of this class are spelled in lower case, set_ir_val and set_ii_val, while Load
    // has set_Ir_val and set_Ii_val. Python names are case-sensitive, so code that handles both
    // classes has to tell them apart, and renaming either breaks scripts.
    cls.def("set_ir_val", &CurrentInjection::set_ir_val, py::arg("val"), "Set the real current injection value.");
    VZ_PROFILE(cls, CurrentInjection, Ii, "Profile for imaginary current injection.");
    cls.def("set_ii_val", &CurrentInjection::set_ii_val, py::arg("val"), "Set the imaginary current injection value.");
}

// Builds on LoadParent although the class text describes its power as injected, so the base class
// says nothing about the sign. Code that sums devices through their common base has to treat loads
// and external grids differently.
void bindExternalGrid(py::module_& m) {
    DeviceClass<ExternalGrid, LoadParent> cls(
        m, "ExternalGrid",
        "The connection to a grid outside the model, at one bus.\n\n"
        "ExternalGrid(nt, name='External grid', ..., Vm=1.0, Va=0.0, P=0.0, Q=0.0, ..., mode=ExternalGridMode.PQ, "
        "...); set device.bus, then MultiCircuit.add_external_grid. It injects P (MW) and Q (MVAr); by its mode "
        "(ExternalGridMode) it also makes its bus a slack bus (VD), which holds the angle Va (radians), or holds "
        "its voltage at Vm (p.u., PV) while in service.",
        py::module_local());
    // active and substituted_device_id come before the electrical values, unlike in Load, so
    // keywords are the safer way to call it. The default mode is PQ, so a grid made without a mode
    // neither makes its bus a slack bus nor holds its voltage.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, bool, std::string, double, double, double,
                     double, double, double, ExternalGridMode, double, double, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("External grid"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("active") = true, py::arg("substituted_device_id") = std::string(),
            py::arg("Vm") = 1.0, py::arg("Va") = 0.0, py::arg("P") = 0.0, py::arg("Q") = 0.0, py::arg("mttf") = 0.0,
            py::arg("mttr") = 0.0, py::arg("mode") = ExternalGridMode::PQ, py::arg("capex") = 0.0,
            py::arg("opex") = 0.0, py::arg("build_status") = BuildStatus::Commissioned);
    // Exposes the same enumeration as the constructor keyword, so the role of the grid can be
    // changed after construction without building a new object.
    VZ_FIELD(cls, ExternalGrid, mode, "External grid operation mode.");
    VZ_FIELD(cls, ExternalGrid, substituted_device_id, "Substituted device ID.");
    VZ_PROFILE(cls, ExternalGrid, Vm, "Profile for voltage magnitude.");
    // As in CurrentInjection, the setters are in lower case while the profiles keep their
    // capitals.
    cls.def("set_vm_val", &ExternalGrid::set_vm_val, py::arg("val"), "Set voltage magnitude value.");
    VZ_PROFILE(cls, ExternalGrid, Va, "Profile for voltage angle.");
    cls.def("set_va_val", &ExternalGrid::set_va_val, py::arg("val"), "Set voltage angle value.");
}

// Another device on LoadParent whose power is injected and not drawn. It adds no property of its
// own here, so what Python can read or change after construction comes from DeviceClass and its
// base.
void bindStaticGenerator(py::module_& m) {
    DeviceClass<StaticGenerator, LoadParent> cls(
        m, "StaticGenerator",
        "A generation of given power at one bus, without voltage control.\n\n"
        "StaticGenerator(nt, name='StaticGenerator', idtag='', code='', G=0.0, B=0.0, Ir=0.0, Ii=0.0, P=0.0, Q=0.0, "
        "...); G, B, Ir and Ii are accepted and dropped. Set device.bus, then MultiCircuit.add_static_generator. It "
        "injects P (MW) and Q (MVAr), both profiles.",
        py::module_local());
    // The load's argument list: G, B, Ir and Ii are converted like the others and then dropped, since a static
    // generator has only its P and Q.
    cls.def(py::init([](std::uint64_t nt, std::string name, std::string idtag, std::string code, double /*G*/,
                        double /*B*/, double /*Ir*/, double /*Ii*/, double P, double Q, double Cost, bool active,
                        double mttf, double mttr, double capex, double opex, BuildStatus build_status) {
                // With the placeholders dropped, the positional call StaticGenerator(nt, 'sg', '',
                // '', 1, 2, 3, 4, 5, 6) passes P=5 and Q=6 to the model, while 1 to 4 vanish. The
                // strings arrive by value and can be moved. The factory returns a shared_ptr,
                // which the class's holder type has to accept.
                return std::make_shared<StaticGenerator>(nt, std::move(name), std::move(idtag), std::move(code), P, Q,
                                                         Cost, active, mttf, mttr, capex, opex, build_status);
            }),
            py::arg("nt"), py::arg("name") = std::string("StaticGenerator"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("G") = 0.0, py::arg("B") = 0.0, py::arg("Ir") = 0.0,
            py::arg("Ii") = 0.0, py::arg("P") = 0.0, py::arg("Q") = 0.0, py::arg("Cost") = 1200.0,
            py::arg("active") = true, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("capex") = 0.0,
            py::arg("opex") = 0.0, py::arg("build_status") = BuildStatus::Commissioned);
}

} // namespace ondrix
