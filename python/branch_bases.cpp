/*
 * Exposes to Python the two branch base classes of the grid model, each in two phases. The first
 * phase creates the Python class and the members whose types are known by then; the second, run
 * once buses, branch groups and the tap changer are registered, fetches that same class and adds
 * its constructor and remaining links. Both phases work on one Python type, so what the second
 * adds also reaches classes already derived from it. No state is kept here: the properties read
 * and write the C++ device directly, and BranchParent must be registered before
 * ControllableBranchParent, which names it as its base.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"
#include "python/unlogged_errors.h"

#include "model/devices/branch_parent.h"
#include "model/devices/bus.h"
#include "model/devices/groups.h"

#include <cstdint>
#include <memory>
#include <string>

namespace py = pybind11;

namespace ondrix {

// First phase for BranchParent. PhysicalDevice has to be registered already, because pybind11
// refuses a class whose base it does not know. No constructor is defined here, so Python cannot
// create a bare BranchParent until bindBranchParentLinks has run.
void bindBranchParent(py::module_& m) {
    // module_local keeps this registration private to the extension module, so another module in
    // the same interpreter can bind the same C++ type without a clash.
    DeviceClass<BranchParent, PhysicalDevice> cls(
        m, "BranchParent",
        "Base of every branch: a device between two buses.\n\n"
        "Lines, DC lines, HVDC lines, series reactances, switches, transformers and windings, UPFCs and converters "
        "derive from it. Members: the links bus_from and bus_to and group (a BranchGroup); the profiles active (in "
        "service per time step), rate (rating, MVA: loading is the flow over it), contingency_factor and "
        "protection_rating_factor (the contingency and protection ratings are rate times these), "
        "contingency_enabled, monitor_loading and cost; mttf, mttr, capex, opex, build_status, and "
        "reducible (compile merges the two buses of a reducible branch in service, as it does for a closed "
        "switch).",
        py::module_local());
    // VZ_PROFILE and VZ_FIELD expand to the same call; the two names only tell the reader whether
    // a member varies by time step. Either way assignment goes straight into the C++ member, which
    // is why rate, whose setter checks its values, is bound through accessors instead.
    VZ_PROFILE(cls, BranchParent, active, "The active profile of the branch.");
    VZ_PROFILE(cls, BranchParent, contingency_enabled, "Contingency enabled state.");
    // A multiplier, not a rating in MVA: with a rate of 100 and a factor of 1.3 at some step, the
    // contingency rating at that step is 130 MVA. The protection factor below works the same way.
    VZ_PROFILE(cls, BranchParent, contingency_factor, "Contingency factor profile.");
    VZ_PROFILE(cls, BranchParent, protection_rating_factor, "Protection rating factor profile.");
    VZ_PROFILE(cls, BranchParent, cost, "The cost profile of the branch.");
    // 9999 is the engine's "no limit", as the file readers write it for a missing rating.
    VZ_ACCESSORS(cls, BranchParent, rate, get_rate, set_rate,
                 "The rate profile of the branch.\n\nA profile holding a value that is not positive is not stored: "
                 "the rate becomes 9999 (no limit) at every time step. A value set in place (rate.set(t, v)) that is "
                 "NaN or not positive is taken as 9999 by compile, with an Error (NaN) or a Warning in the log; an "
                 "infinite rate is no limit as it is.");
    VZ_FIELD(cls, BranchParent, mttf, "Mean time to failure.");
    VZ_FIELD(cls, BranchParent, mttr, "Mean time to repair.");
    VZ_FIELD(cls, BranchParent, capex, "Capital expenditure.");
    VZ_FIELD(cls, BranchParent, opex, "Operational expenditure.");
    // Reading this gives a view, not a snapshot: a value kept from branch.build_status shows the
    // new status after the branch is assigned another one. Code that needs the old status must
    // copy it first.
    VZ_FIELD(cls, BranchParent, build_status, "Build status of the branch.");
    VZ_PROFILE(cls, BranchParent, monitor_loading, "Loading monitoring status.");
    // One flag for the whole study, unlike active, which is a profile: whether the branch counts
    // as in service can change from step to step, but whether it is reducible cannot.
    VZ_FIELD(cls, BranchParent, reducible, "Reducibility status of the branch.");
    // Virtual: a derived branch answers with its own version.
    cls.def("get_virtual_taps", &BranchParent::get_virtual_taps, "Get the virtual taps for the branch.")
        .def("has_bus_from", &BranchParent::has_bus_from, "Check if the 'from' bus is set.")
        .def("has_bus_to", &BranchParent::has_bus_to, "Check if the 'to' bus is set.");
}

// First phase for ControllableBranchParent, to be run after bindBranchParent. Only members whose
// types are registered by then belong here; those that need Bus or TapChanger wait for
// bindControllableBranchParentLinks.
void bindControllableBranchParent(py::module_& m) {
    DeviceClass<ControllableBranchParent, BranchParent> cls(
        m, "ControllableBranchParent",
        "Base of the branches with taps and controls: two-winding transformers and windings.\n\n"
        "Adds to BranchParent the series impedance R, X and the magnetising admittance G, B (p.u. on the grid's "
        "base power Sbase and the transformer's rated voltages HV and LV; where those differ from the buses' Vnom, "
        "the virtual taps HV/Vnom and LV/Vnom take up the difference; half of G + jB at each end), the tap "
        "module (p.u.) and tap angle (radians) with their limits and control modes (profiles), the set points "
        "vset (p.u.), Pset (MW) and Qset (MVAr), the regulation bus, the tap changer and the temperature data of "
        "the resistance (temp_base and temp_oper in degrees Celsius, alpha in 1/degree).",
        py::module_local());
    // Given in percent, so 10 stands for a tenth of the resistance, not for ten times it.
    VZ_FIELD(cls, ControllableBranchParent, tolerance,
             "Tolerance of the resistance, percent (PowerFlowOptions.branch_impedance_tolerance_mode).");
    // Rated voltages that differ from the buses' Vnom do not call for rescaling these values. A
    // 225 kV winding on a 220 kV bus keeps its R and X, and the virtual tap 225/220, about 1.023,
    // carries the difference.
    VZ_FIELD(cls, ControllableBranchParent, R,
             "Series resistance, p.u. on the grid's base power Sbase and the transformer's rated voltages HV and "
             "LV.");
    VZ_FIELD(cls, ControllableBranchParent, X,
             "Series reactance, p.u. on the grid's base power Sbase and the transformer's rated voltages HV and LV.");
    // Enter the total of the branch, not the value of one end: a G of 0.002 puts 0.001 at each
    // end. B below follows the same rule.
    VZ_FIELD(cls, ControllableBranchParent, G,
             "Magnetising conductance, p.u. on the grid's base power Sbase and the transformer's rated voltages HV "
             "and LV; half of it at each end.");
    VZ_FIELD(cls, ControllableBranchParent, B,
             "Magnetising susceptance, p.u. on the grid's base power Sbase and the transformer's rated voltages HV "
             "and LV; half of it at each end.");
    // The zero- and negative-sequence values are stored separately from R, X, G and B. Changing
    // the series impedance above leaves them as they were, so a caller who rescales a branch has
    // to set them too.
    VZ_FIELD(cls, ControllableBranchParent, R0, "Zero-sequence resistance.");
    VZ_FIELD(cls, ControllableBranchParent, X0, "Zero-sequence reactance.");
    VZ_FIELD(cls, ControllableBranchParent, G0, "Zero-sequence conductance.");
    VZ_FIELD(cls, ControllableBranchParent, B0, "Zero-sequence susceptance.");
    VZ_FIELD(cls, ControllableBranchParent, R2, "Negative-sequence resistance.");
    VZ_FIELD(cls, ControllableBranchParent, X2, "Negative-sequence reactance.");
    VZ_FIELD(cls, ControllableBranchParent, G2, "Negative-sequence conductance.");
    VZ_FIELD(cls, ControllableBranchParent, B2, "Negative-sequence susceptance.");
    // temp_base and alpha are single numbers for the branch, while temp_oper below is a profile,
    // so only the operating temperature can vary over the time steps.
    VZ_FIELD(cls, ControllableBranchParent, temp_base, "Base temperature.");
    VZ_FIELD(cls, ControllableBranchParent, alpha, "Thermal constant.");
    // The limits hold for all time steps, whereas tap_module is a profile. Assigning a limit
    // changes that number only and leaves the stored tap modules untouched.
    VZ_FIELD(cls, ControllableBranchParent, tap_module_max, "Maximum tap module.");
    VZ_FIELD(cls, ControllableBranchParent, tap_module_min, "Minimum tap module.");
    VZ_PROFILE(cls, ControllableBranchParent, tap_module, "Tap module profile.");
    // The elements are enumeration members, so the Profile class for this enumeration must be
    // registered before this line for the property to be usable; bindProfiles comes first in the
    // grid model for that reason.
    VZ_PROFILE(cls, ControllableBranchParent, tap_module_control_mode, "Tap module control mode profile.");
    // Tap angles and their limits are in radians: a limit of 30 degrees is entered as about
    // 0.5236.
    VZ_FIELD(cls, ControllableBranchParent, tap_phase_max, "Maximum tap phase.");
    VZ_FIELD(cls, ControllableBranchParent, tap_phase_min, "Minimum tap phase.");
    VZ_PROFILE(cls, ControllableBranchParent, tap_phase, "Tap phase profile.");
    VZ_PROFILE(cls, ControllableBranchParent, tap_phase_control_mode, "Tap phase control mode profile.");
    VZ_PROFILE(cls, ControllableBranchParent, temp_oper, "Operating temperature profile.");
    // Pset and Qset are in MW and MVAr, unlike vset and the impedances, which are per unit. On a
    // base of 100 MVA, a flow of 0.5 p.u. is entered as 50.
    VZ_PROFILE(cls, ControllableBranchParent, Pset, "Active power setpoint profile.");
    VZ_PROFILE(cls, ControllableBranchParent, Qset, "Reactive power setpoint profile.");
    VZ_PROFILE(cls, ControllableBranchParent, vset, "Voltage setpoint profile.");
    // This link can be bound in the first phase because it points to a BranchParent, which is
    // registered by now as the base of this class. Its counterpart regulation_bus has to wait for
    // Bus.
    VZ_FIELD(cls, ControllableBranchParent, regulation_branch, "Regulation branch pointer.");
}

// The constructor and the links to buses and the branch group, once those classes are registered.
void bindBranchParentLinks(py::module_& m) {
    // Looks up the existing Python class rather than creating another, so bindBranchParent must
    // have run before.
    auto cls = registeredClass<DeviceClass<BranchParent, PhysicalDevice>>();
    // The type list, the py::arg names and the model's constructor must keep the same order.
    // pybind11 checks the number of names but not their meaning: swapping mttf and mttr, both
    // double, would still compile and exchange the two values. The text from constructorDoc is a
    // temporary, which is enough because pybind11 copies it during this call.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, BusPtr, bool, bool, double, double,
                     double, bool, bool, double, double, BuildStatus, double, double, double, DeviceType>(),
            py::arg("nt"), py::arg("name"), py::arg("idtag"), py::arg("code"), py::arg("bus_from_default"),
            py::arg("bus_to_default"), py::arg("active_default"), py::arg("reducible_default"), py::arg("rate_default"),
            py::arg("contingency_factor"), py::arg("protection_rating_factor"), py::arg("contingency_enabled"),
            py::arg("monitor_loading"), py::arg("mttf"), py::arg("mttr"), py::arg("build_status"), py::arg("capex"),
            py::arg("opex"), py::arg("cost_default"), py::arg("device_type"),
            binding::constructorDoc("BranchParent", {{"nt", "Number of timesteps"},
                                                     {"name", "Name of the branch"},
                                                     {"idtag", "ID tag for the branch"},
                                                     {"code", "Code for the branch"},
                                                     {"bus_from_default", "Default 'from' bus"},
                                                     {"bus_to_default", "Default 'to' bus"},
                                                     {"active_default", "Default active state"},
                                                     {"reducible_default", "Default reducibility"},
                                                     {"rate_default", "Default rate"},
                                                     {"contingency_factor", "Contingency factor"},
                                                     {"protection_rating_factor", "Protection rating factor"},
                                                     {"contingency_enabled", "Whether contingency is enabled"},
                                                     {"monitor_loading", "Whether to monitor loading"},
                                                     {"mttf", "Mean time to failure"},
                                                     {"mttr", "Mean time to repair"},
                                                     {"build_status", "Build status"},
                                                     {"capex", "Capital expenditure"},
                                                     {"opex", "Operational expenditure"},
                                                     {"cost_default", "Default cost"},
                                                     {"device_type", "Device type"}})
                .c_str());
    // Assigning a bus or group links that same object instead of copying it, so later edits to the
    // bus are seen through the branch.
    VZ_FIELD(cls, BranchParent, bus_from, "The 'from' bus connection.");
    VZ_FIELD(cls, BranchParent, bus_to, "The 'to' bus connection.");
    VZ_FIELD(cls, BranchParent, group, "The branch group.");
}

// The constructor, the regulation bus and the tap changer, once Bus and TapChanger are registered.
void bindControllableBranchParentLinks(py::module_& m) {
    // Needs bindControllableBranchParent to have created the class, and the enumerations to be
    // registered, since pybind11 converts the default of tc_type to a Python object right here,
    // not at the first call.
    auto cls = registeredClass<DeviceClass<ControllableBranchParent, BranchParent>>();
    // Fifteen doubles in a row, rate to Qset, and thirteen more, r0 to opex, make order the main
    // hazard when editing this list. It also differs from BranchParent's: the cost comes before
    // mttf, and keywords read bus_from, not bus_from_default. The guard exists only while the
    // constructor runs and is destroyed even if that throws. Only the tc_ arguments have defaults;
    // a link without a target must be passed as None.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, BusPtr, BusPtr, bool, bool, double, double,
                     double, double, double, double, double, double, double, double, double, double, double, double,
                     double, std::shared_ptr<BranchParent>, BusPtr, double, double, double, TapModuleControl,
                     TapPhaseControl, double, double, bool, bool, double, double, double, double, double, double,
                     double, double, double, double, double, double, double, BuildStatus, DeviceType, int, int, int,
                     double, double, TapChangerTypes>(),
            py::call_guard<CorrectionWarnings>(), py::arg("nt"), py::arg("name"), py::arg("idtag"), py::arg("code"),
            py::arg("bus_from"), py::arg("bus_to"), py::arg("active"), py::arg("reducible"), py::arg("rate"),
            py::arg("r"), py::arg("x"), py::arg("g"), py::arg("b"), py::arg("tap_module"), py::arg("tap_module_max"),
            py::arg("tap_module_min"), py::arg("tap_phase"), py::arg("tap_phase_max"), py::arg("tap_phase_min"),
            py::arg("tolerance"), py::arg("vset"), py::arg("Pset"), py::arg("Qset"), py::arg("regulation_branch"),
            py::arg("regulation_bus"), py::arg("temp_base"), py::arg("temp_oper"), py::arg("alpha"),
            py::arg("tap_module_control_mode"), py::arg("tap_phase_control_mode"), py::arg("contingency_factor"),
            py::arg("protection_rating_factor"), py::arg("contingency_enabled"), py::arg("monitor_loading"),
            py::arg("r0"), py::arg("x0"), py::arg("g0"), py::arg("b0"), py::arg("r2"), py::arg("x2"), py::arg("g2"),
            py::arg("b2"), py::arg("Cost"), py::arg("mttf"), py::arg("mttr"), py::arg("capex"), py::arg("opex"),
            py::arg("build_status"), py::arg("device_type"), py::arg("tc_total_positions") = 5,
            py::arg("tc_neutral_position") = 2, py::arg("tc_normal_position") = 2, py::arg("tc_dV") = 0.01,
            py::arg("tc_asymmetry_angle") = 90.0, py::arg("tc_type") = TapChangerTypes::NoRegulation,
            "Constructor for ControllableBranchParent.\n\n:param nt: Number of timesteps\n:param name: Name of the "
            "branch\n:param idtag: ID tag for the branch\n:param code: Code for the branch\n... (additional parameter "
            "documentation)");
    VZ_FIELD(cls, ControllableBranchParent, regulation_bus, "Regulation bus pointer.");
    // A view of the branch's own tap changer; assignment copies every member and table in.
    VZ_FIELD(cls, ControllableBranchParent, tap_changer, "Tap changer.");
}

} // namespace ondrix
