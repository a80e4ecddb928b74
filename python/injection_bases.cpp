/*
 * Registers the base classes that the injection devices share in Python, in two passes. The first
 * creates InjectionParent and then the generator, load and shunt bases on top of it, with the
 * profiles and plain fields that need no other device class. The second, made of the functions
 * whose names end in Links, fetches the same classes again and adds what mentions Bus or another
 * linked class: the constructors and the link properties. So each first-pass function runs before
 * its Links partner, the linked classes are registered by then, and bindInjectionParent precedes
 * the other three bases.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"

#include "model/devices/bus.h"
#include "model/devices/groups.h"
#include "model/devices/injection_parent.h"

#include <cstdint>
#include <string>

namespace py = pybind11;

namespace ondrix {

// After this call the class exists, but without a constructor and without bus, facility and
// technologies, although the docstring already names those links; bindInjectionParentLinks adds
// them. Until then, calling InjectionParent directly from Python raises a TypeError.
void bindInjectionParent(py::module_& m) {
    // pybind11 resolves the base while it creates the class, so PhysicalDevice must be registered
    // before this line.
    DeviceClass<InjectionParent, PhysicalDevice> cls(
        m, "InjectionParent",
        "Base of every device connected to a single bus: loads, generators, batteries, shunts, current "
        "injections, external grids and static generators.\n\n"
        "Injections are made without a bus: set device.bus, then add the device to the grid (add_load, "
        "add_generator, ...). Members: the links bus, facility and technologies (Associations); the profiles "
        "active (in service per time step) and cost; mttf, mttr, capex, opex and build_status.",
        py::module_local());
    // A profile takes two docstrings, one for the profile itself and one for the setter that takes
    // a plain value. Fields such as mttf hold one number for the whole horizon and take one.
    VZ_PROFILE_VAL(cls, InjectionParent, active, "The active state profile.", "Set the active state value.");
    VZ_FIELD(cls, InjectionParent, mttf, "Mean time to failure.");
    VZ_FIELD(cls, InjectionParent, mttr, "Mean time to repair.");
    VZ_PROFILE_VAL(cls, InjectionParent, cost, "The cost profile.", "Set the cost value.");
    VZ_FIELD(cls, InjectionParent, capex, "Capital expenditure.");
    VZ_FIELD(cls, InjectionParent, opex, "Operational expenditure.");
    // No default value is converted here, so the BuildStatus enum has to be registered only by the
    // time Python reads or sets the property.
    VZ_FIELD(cls, InjectionParent, build_status, "Build status of the injection device.");
}

// control_bus is in the docstring but is not bound here: its entries are buses, and
// bindGeneratorParentLinks adds it. Generator and Battery get the members of both passes, even
// those added after they were registered themselves, because Python looks an inherited attribute
// up in the base class at the moment of access.
void bindGeneratorParent(py::module_& m) {
    DeviceClass<GeneratorParent, InjectionParent> cls(
        m, "GeneratorParent",
        "Base of the generating units, Generator and Battery.\n\n"
        "Adds the active power P (MW, a profile), its limits Pmin and Pmax (MW; profiles read as copies), "
        "control_bus (a ProfileBus: per time step the bus whose voltage the unit holds, None for its own) and "
        "srap_enabled.",
        py::module_local());
    VZ_PROFILE_VAL(cls, GeneratorParent, P,
                   "Active power profile (MW).\n\n:getter: Get the active power profile.\n:setter: Set the active "
                   "power profile.",
                   "Set the active power value.\n\n:param val: Active power value (MW).");
    // Reads one step without handing the whole profile to Python. The index goes to the C++ method
    // as given, so counting back from the end with -1, as in Python lists, is not something this
    // binding provides.
    cls.def("get_P_at", &GeneratorParent::get_P_at, py::arg("t"),
            "Get active power at a specific timestep.\n\n:param t: Timestep index.\n:return: Active power at the "
            "specified timestep.");
    // Pmin and Pmax hand out copies: change them by assignment or through their companions.
    binding::profileCopy(cls, "Pmin", &GeneratorParent::Pmin,
                         "Minimum active power profile (MW).\n\n:getter: Get the minimum active power "
                         "profile.\n:setter: Set the minimum active power profile.");
    // Acts on the C++ object itself, so the copy rule for reading does not apply. By contrast,
    // after p = gen.Pmin, edits to p leave the unit as it was until gen.Pmin = p is run.
    cls.def("set_Pmin_val", &GeneratorParent::set_Pmin_val, py::arg("val"),
            "Set the minimum active power value.\n\n:param val: Minimum active power value (MW).");
    // Asks the unit directly, so it gives the current limit, where a copy of Pmin taken earlier
    // keeps the old numbers.
    cls.def("get_Pmin_at", &GeneratorParent::get_Pmin_at, py::arg("t"),
            "Get minimum active power at a specific timestep.\n\n:param t: Timestep index.\n:return: Minimum active "
            "power at the specified timestep.");
    // Pmax follows the same pattern as Pmin: a property that copies, a setter for one value and a
    // reader for one step. A change to how one limit is exposed should be made to the other as
    // well.
    binding::profileCopy(cls, "Pmax", &GeneratorParent::Pmax,
                         "Maximum active power profile (MW).\n\n:getter: Get the maximum active power "
                         "profile.\n:setter: Set the maximum active power profile.");
    cls.def("set_Pmax_val", &GeneratorParent::set_Pmax_val, py::arg("val"),
            "Set the maximum active power value.\n\n:param val: Maximum active power value (MW).");
    cls.def("get_Pmax_at", &GeneratorParent::get_Pmax_at, py::arg("t"),
            "Get maximum active power at a specific timestep.\n\n:param t: Timestep index.\n:return: Maximum active "
            "power at the specified timestep.");
    // Participation can differ from step to step here, while the constructor bound in
    // bindGeneratorParentLinks takes a single bool for it.
    VZ_PROFILE_VAL(cls, GeneratorParent, srap_enabled,
                   "SRAP participation profile.\n\n:getter: Get the SRAP participation profile.\n:setter: Set the "
                   "SRAP participation profile.",
                   "Set the SRAP participation value.\n\n:param val: SRAP enabled state.");
}

// Consumers and sources share this base, so the direction of the power lies in the derived class:
// P = 10 is 10 MW drawn from the bus on a Load, but 10 MW injected on a StaticGenerator. Code that
// sums P over LoadParent objects has to look at the type of each device first.
void bindLoadParent(py::module_& m) {
    DeviceClass<LoadParent, InjectionParent> cls(
        m, "LoadParent",
        "Base of the devices given a power at their bus: Load, StaticGenerator and ExternalGrid.\n\n"
        "Adds the profiles P (MW) and Q (MVAr): a Load draws them, a StaticGenerator and an ExternalGrid inject "
        "them.",
        py::module_local());
    VZ_PROFILE_VAL(cls, LoadParent, P,
                   "Active power profile (MW).\n\n:getter: Get the active power profile.\n:setter: Set the active "
                   "power profile.",
                   "Set the active power value.\n\n:param val: Active power value (MW).");
    // Q follows the direction of P: a positive value is drawn by a Load and supplied by a
    // StaticGenerator or an ExternalGrid.
    VZ_PROFILE_VAL(cls, LoadParent, Q,
                   "Reactive power profile (MVAr).\n\n:getter: Get the reactive power profile.\n:setter: Set the "
                   "reactive power profile.",
                   "Set the reactive power value.\n\n:param val: Reactive power value (MVAr).");
}

// G and B are powers at 1 p.u. voltage and not siemens, so the real exchange grows with the square
// of the voltage. With G = 2 at 1.05 p.u., the shunt draws 1.1025 * 2 = 2.205 MW.
void bindShuntParent(py::module_& m) {
    DeviceClass<ShuntParent, InjectionParent> cls(
        m, "ShuntParent",
        "Base of the shunts, Shunt and ControllableShunt.\n\n"
        "Adds the profiles G and B, the conductance and susceptance as the MW and MVAr at 1 p.u. voltage (the "
        "shunt draws |V|^2 (G - j B): a positive B supplies reactive power), and their zero-sequence values G0 and "
        "B0.",
        py::module_local());
    VZ_PROFILE_VAL(cls, ShuntParent, G,
                   "Positive conductance profile (MW @ v=1 p.u.).\n\n:getter: Get the positive conductance "
                   "profile.\n:setter: Set the positive conductance profile.",
                   "Set the positive conductance value.\n\n:param val: Positive conductance value (MW @ v=1 p.u.).");
    // Mind the sign against a load's Q: B = 10 at 1.05 p.u. gives -11.025 MVAr drawn, that is
    // 11.025 MVAr supplied. A capacitor thus has a positive B and a reactor a negative one.
    VZ_PROFILE_VAL(cls, ShuntParent, B,
                   "Positive susceptance profile (MVAr @ v=1 p.u.).\n\n:getter: Get the positive susceptance "
                   "profile.\n:setter: Set the positive susceptance profile.",
                   "Set the positive susceptance value.\n\n:param val: Positive susceptance value (MVAr @ v=1 p.u.).");
    // The zero-sequence values are profiles of their own with their own setters, so code that
    // resizes a shunt through G and B has to set G0 and B0 too if they are to follow.
    VZ_PROFILE_VAL(cls, ShuntParent, G0,
                   "Zero-sequence conductance profile (MW @ v=1 p.u.).\n\n:getter: Get the zero-sequence conductance "
                   "profile.\n:setter: Set the zero-sequence conductance profile.",
                   "Set the zero-sequence conductance value.\n\n:param val: Zero-sequence conductance value (MW @ v=1 "
                   "p.u.).");
    VZ_PROFILE_VAL(cls, ShuntParent, B0,
                   "Zero-sequence susceptance profile (MVAr @ v=1 p.u.).\n\n:getter: Get the zero-sequence "
                   "susceptance profile.\n:setter: Set the zero-sequence susceptance profile.",
                   "Set the zero-sequence susceptance value.\n\n:param val: Zero-sequence susceptance value (MVAr @ "
                   "v=1 p.u.).");
}

// The constructor and the links to the bus, the facility and the technologies, once those classes are registered.
void bindInjectionParentLinks(py::module_& m) {
    // Fetches the class that bindInjectionParent made, so that function must have run. The
    // template arguments repeat the ones used there; a change of base in one place has to be made
    // in the other.
    auto cls = registeredClass<DeviceClass<InjectionParent, PhysicalDevice>>();
    // No argument has a default, so a caller gives all 13. active and cost are single values here,
    // although the properties of the same names are profiles. nt is unsigned, and pybind11 refuses
    // a negative number for it with a TypeError. Running this def before Bus is registered would
    // leave the raw C++ type name in the generated signature.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, bool, double, double, double, double,
                     double, BuildStatus, DeviceType>(),
            py::arg("nt"), py::arg("name"), py::arg("idtag"), py::arg("code"), py::arg("bus"), py::arg("active"),
            py::arg("cost"), py::arg("mttf"), py::arg("mttr"), py::arg("capex"), py::arg("opex"),
            py::arg("build_status"), py::arg("device_type"),
            binding::constructorDoc("InjectionParent", {{"nt", "Number of timesteps"},
                                                        {"name", "Name of the injection device"},
                                                        {"idtag", "ID tag for the injection device"},
                                                        {"code", "Code for the injection device"},
                                                        {"bus", "Associated bus"},
                                                        {"active", "Active state"},
                                                        {"cost", "Cost profile"},
                                                        {"mttf", "Mean time to failure"},
                                                        {"mttr", "Mean time to repair"},
                                                        {"capex", "Capital expenditure"},
                                                        {"opex", "Operational expenditure"},
                                                        {"build_status", "Build status"},
                                                        {"device_type", "Device type"}})
                .c_str());
    // A plain link and not a profile: the device has one bus for all time steps, unlike the
    // control_bus of a generating unit.
    VZ_FIELD(cls, InjectionParent, bus, "The associated bus.");
    // Takes the class bound by bindFacility; another kind of group, such as an Area, is refused
    // with a TypeError.
    VZ_FIELD(cls, InjectionParent, facility, "Associated facility.");
    VZ_FIELD(cls, InjectionParent, technologies, "Associated technologies.");
}

// The constructor and the control bus, once Bus is registered.
void bindGeneratorParentLinks(py::module_& m) {
    // Needs bindGeneratorParent to have run. The bus property is not bound again, because it is
    // inherited from InjectionParent.
    auto cls = registeredClass<DeviceClass<GeneratorParent, InjectionParent>>();
    // bus and control_bus are neighbours of the same type, so swapping their py::arg names would
    // still compile and would exchange the two buses without an error. P, Pmin and Pmax stand
    // between active and cost, as the own values of the load and shunt bases do, and srap_enabled
    // comes after opex.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, BusPtr, bool, double, double, double,
                     double, double, double, double, double, bool, BuildStatus, DeviceType>(),
            py::arg("nt"), py::arg("name"), py::arg("idtag"), py::arg("code"), py::arg("bus"), py::arg("control_bus"),
            py::arg("active"), py::arg("P"), py::arg("Pmin"), py::arg("Pmax"), py::arg("cost"), py::arg("mttf"),
            py::arg("mttr"), py::arg("capex"), py::arg("opex"), py::arg("srap_enabled"), py::arg("build_status"),
            py::arg("device_type"),
            binding::constructorDoc("GeneratorParent", {{"nt", "Number of timesteps"},
                                                        {"name", "Name of the generator"},
                                                        {"idtag", "ID tag for the generator"},
                                                        {"code", "Code for the generator"},
                                                        {"bus", "Associated bus"},
                                                        {"control_bus", "Associated control bus"},
                                                        {"active", "Active state"},
                                                        {"P", "Active power (MW)"},
                                                        {"Pmin", "Minimum active power (MW)"},
                                                        {"Pmax", "Maximum active power (MW)"},
                                                        {"cost", "Cost of operation"},
                                                        {"mttf", "Mean time to failure"},
                                                        {"mttr", "Mean time to repair"},
                                                        {"capex", "Capital expenditure"},
                                                        {"opex", "Operational expenditure"},
                                                        {"srap_enabled", "SRAP participation enabled"},
                                                        {"build_status", "Build status"},
                                                        {"device_type", "Device type"}})
                .c_str());
    // Being a profile, the controlled bus can change with time: None in step 0 makes the unit hold
    // the voltage of its own bus, and another bus in step 1 moves the control there.
    VZ_PROFILE_VAL(cls, GeneratorParent, control_bus,
                   "Control bus profile.\n\n:getter: Get the control bus profile.\n:setter: Set the control bus "
                   "profile.",
                   "Set the control bus value.\n\n:param val: Control bus pointer.");
}

// The constructor, once Bus is registered.
void bindLoadParentLinks(py::module_& m) {
    // Adds the constructor alone: P and Q are numeric profiles already bound in bindLoadParent,
    // and the bus link comes from InjectionParent.
    auto cls = registeredClass<DeviceClass<LoadParent, InjectionParent>>();
    // Seven doubles stand in a row, from P to opex. Leaving one out changes the argument count and
    // raises a TypeError, but swapping two goes unnoticed, so keywords are the better choice for
    // callers. The text from constructorDoc only has to live until def returns, because pybind11
    // keeps its own copy of a docstring; that is why c_str() on a temporary is enough.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, bool, double, double, double, double,
                     double, double, double, BuildStatus, DeviceType>(),
            py::arg("nt"), py::arg("name"), py::arg("idtag"), py::arg("code"), py::arg("bus"), py::arg("active"),
            py::arg("P"), py::arg("Q"), py::arg("cost"), py::arg("mttf"), py::arg("mttr"), py::arg("capex"),
            py::arg("opex"), py::arg("build_status"), py::arg("device_type"),
            binding::constructorDoc("LoadParent", {{"nt", "Number of timesteps"},
                                                   {"name", "Name of the load"},
                                                   {"idtag", "ID tag for the load"},
                                                   {"code", "Code for the load"},
                                                   {"bus", "Associated bus"},
                                                   {"active", "Active state"},
                                                   {"P", "Active power (MW)"},
                                                   {"Q", "Reactive power (MVAr)"},
                                                   {"cost", "Cost profile"},
                                                   {"mttf", "Mean time to failure"},
                                                   {"mttr", "Mean time to repair"},
                                                   {"capex", "Capital expenditure"},
                                                   {"opex", "Operational expenditure"},
                                                   {"build_status", "Build status"},
                                                   {"device_type", "Device type"}})
                .c_str());
}

// The constructor, once Bus is registered.
void bindShuntParentLinks(py::module_& m) {
    // As for the load base, only the constructor is added, and bindShuntParent must have run
    // before.
    auto cls = registeredClass<DeviceClass<ShuntParent, InjectionParent>>();
    // The values are ordered by sequence, G and B and then G0 and B0, and not by quantity. Numbers
    // given as G, G0, B, B0 pass the type checks: 0, 0, 10, 8 would set B to 0 and G0 to 10. The
    // py::arg list and the documentation list below have to keep this same order.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, bool, double, double, double, double,
                     double, double, double, double, double, BuildStatus, DeviceType>(),
            py::arg("nt"), py::arg("name"), py::arg("idtag"), py::arg("code"), py::arg("bus"), py::arg("active"),
            py::arg("G"), py::arg("B"), py::arg("G0"), py::arg("B0"), py::arg("cost"), py::arg("mttf"), py::arg("mttr"),
            py::arg("capex"), py::arg("opex"), py::arg("build_status"), py::arg("device_type"),
            binding::constructorDoc("ShuntParent", {{"nt", "Number of timesteps"},
                                                    {"name", "Name of the shunt"},
                                                    {"idtag", "ID tag for the shunt"},
                                                    {"code", "Code for the shunt"},
                                                    {"bus", "Associated bus"},
                                                    {"active", "Active state"},
                                                    {"G", "Positive conductance (MW @ v=1 p.u.)"},
                                                    {"B", "Positive susceptance (MVAr @ v=1 p.u.)"},
                                                    {"G0", "Zero-sequence conductance (MW @ v=1 p.u.)"},
                                                    {"B0", "Zero-sequence susceptance (MVAr @ v=1 p.u.)"},
                                                    {"cost", "Cost profile"},
                                                    {"mttf", "Mean time to failure"},
                                                    {"mttr", "Mean time to repair"},
                                                    {"capex", "Capital expenditure"},
                                                    {"opex", "Operational expenditure"},
                                                    {"build_status", "Build status"},
                                                    {"device_type", "Device type"}})
                .c_str());
}

} // namespace ondrix
