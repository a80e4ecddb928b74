/*
 * Registers the reactive capability curve, the generator that owns one, and the battery that
 * extends the generator. The order matters: pybind11 needs a base class registered before a class
 * derived from it, and the curve should be known before the generator's q_curve property mentions
 * it. Limit queries on a curve pass through binding::asValueError, so a failure in the model
 * reaches Python as ValueError. Settings the battery shares with the generator are registered
 * once, on Generator, and inherited.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"
#include "python/injection_bindings.h"

#include "model/devices/battery.h"
#include "model/devices/generator.h"
#include "model/devices/generator_q_curve.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <utility>

namespace py = pybind11;

namespace ondrix {

namespace {

// Copies a numeric vector into a new Python list, so the result shares no memory with the model
// and can be changed freely. An empty vector gives an empty list.
py::list toList(const RealVector& values) {
    // The list is created at its full length with unfilled slots, so the loop has to assign each
    // index before the list is handed to Python.
    py::list out(values.n_elem);
    for (arma::uword i = 0; i < values.n_elem; ++i) {
        out[i] = values[i];
    }
    return out;
}

} // namespace

// Uses py::class_ directly and not DeviceClass, since a curve is a part of a generator and not a
// device: it has no bus, name or profile of its own.
void bindGeneratorQCurve(py::module_& m) {
    // Held by value in every generator, so the single-owner holder; a generator's curve reaches Python as a view.
    py::class_<GeneratorQCurve> cls(
        m, "GeneratorQCurve",
        "A generator's reactive capability curve: rows (P, Qmin, Qmax) in MW and MVAr, in increasing P.\n\n"
        "GeneratorQCurve() is empty; a Generator builds its own from q_points (Generator.q_curve is a view of it) "
        "and uses it for its reactive limits when use_reactive_power_curve is set. get_q_limits(P) interpolates "
        "the limits linearly between rows and takes those of the end rows outside them; asking an empty curve "
        "raises ValueError. make_default_q_curve(Snom, Qmin, Qmax, n=3) draws n rows from P = 0 to Snom within the "
        "circle of radius Snom.",
        py::module_local());
    // An object made this way has no rows, so its limit queries raise ValueError until it is given
    // some, for instance by make_default_q_curve.
    cls.def(py::init<>());
    // The conversion to Python lists comes from pybind11/stl.h and makes a copy, so editing the
    // returned rows does not change the curve.
    cls.def("get_data", &GeneratorQCurve::get_data, "Retrieve the Q-curve data as a vector of arrays.");
    cls.def(
        "get_data_by_type",
        [](const GeneratorQCurve& self) {
            // Turns the rows into columns: a curve with the rows (0, -5, 5) and (10, -3, 3)
            // returns ([0, 10], [-5, -3], [5, 3]). The vectors go through toList because
            // pybind11/stl.h converts standard containers, not Armadillo ones.
            const auto [p, qmin, qmax] = self.get_data_by_type();
            return py::make_tuple(toList(p), toList(qmin), toList(qmax));
        },
        "Retrieve Q-curve data as separate vectors for P, Qmin, and Qmax.");
    // The circle ties reactive to active power: with Snom = 10, a row at 6 MW has room for at most
    // 8 MVAr either way, as 6² + 8² = 10², and the row at 10 MW has none left.
    cls.def("make_default_q_curve", &GeneratorQCurve::make_default_q_curve, py::arg("Snom"), py::arg("Qmin"),
            py::arg("Qmax"), py::arg("n") = 3, "Generate a default Q-curve based on the given parameters.");
    // A curve without rows has no limits: the model's error, as ValueError.
    cls.def(
        "get_q_limits",
        [](const GeneratorQCurve& self, double P) {
            // The inner lambda runs before the outer one returns, so capturing by reference is
            // valid. Given the rows (0, -10, 10) and (100, -6, 6), a query at 50 MW yields -8 and
            // 8, and one at 150 MW yields the end row's -6 and 6.
            return binding::asValueError([&] { return self.get_q_limits(P); });
        },
        "Get the Qmin and Qmax limits for a given P value.");
    // Binding the member function directly would let pybind11 translate the model's
    // std::runtime_error to RuntimeError. The wrapper keeps the exception type the same across the
    // three limit queries.
    cls.def(
        "get_qmax",
        [](const GeneratorQCurve& self, double P) { return binding::asValueError([&] { return self.get_qmax(P); }); },
        "Get the Qmax value for a given P.");
    cls.def(
        "get_qmin",
        [](const GeneratorQCurve& self, double P) { return binding::asValueError([&] { return self.get_qmin(P); }); },
        "Get the Qmin value for a given P.");
    // A plain method: another operand than a curve is a TypeError rather than False. pybind11 then also makes the
    // class unhashable.
    cls.def(
        "__eq__", [](const GeneratorQCurve& self, const GeneratorQCurve& other) { return self == other; },
        "Compare two Q-curves for equality.");
}

// Adds voltage control, reactive limits, costs, unit commitment data and sequence impedances to
// GeneratorParent. Battery inherits whatever is registered on this class, so a property renamed or
// removed here changes for batteries too.
void bindGenerator(py::module_& m) {
    DeviceClass<Generator, GeneratorParent> cls(
        m, "Generator",
        "A generating unit at one bus: it injects P and can hold a bus voltage.\n\n"
        "Generator(nt, name='gen', idtag='', code='', P=0.0, power_factor=0.8, vset=1.0, is_controlled=True, "
        "Qmin=-9999, Qmax=9999, Snom=9999, active=True, Pmin=0.0, Pmax=9999.0, ...); set gen.bus, then "
        "MultiCircuit.add_generator. It injects P (MW, a profile). When is_controlled, it holds the voltage of its "
        "bus (or of control_bus) at Vset (p.u., a profile) within its reactive limits qmin_set and qmax_set "
        "(MVAr, profiles read as copies) or, with use_reactive_power_curve, those of q_curve at its P; at a slack "
        "bus it takes up the island's balance. Snom (MVA) is its installed power: the weight of its share in the "
        "distributed slack.",
        py::module_local());
    // Types and keywords pair up by position, 33 of each, with long runs of doubles where a swap
    // would compile unnoticed. Qmin, Qmax, Snom and Sbase have integer defaults, which Python's
    // help shows as integers; they become doubles when the constructor is called. The default for
    // q_points is an empty list of rows.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, double, double, double, bool, double, double,
                     double, bool, double, double, double, double, double, double, bool, double, double,
                     const GeneratorQCurve::Rows&, bool, double, double, double, double, double, double, double, double,
                     bool, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("gen"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("P") = 0.0, py::arg("power_factor") = 0.8, py::arg("vset") = 1.0,
            py::arg("is_controlled") = true, py::arg("Qmin") = -9999, py::arg("Qmax") = 9999, py::arg("Snom") = 9999,
            py::arg("active") = true, py::arg("Pmin") = 0.0, py::arg("Pmax") = 9999.0, py::arg("Cost") = 1.0,
            py::arg("Cost2") = 0.0, py::arg("Cost0") = 0.0, py::arg("Sbase") = 100, py::arg("enabled_dispatch") = true,
            py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("q_points") = GeneratorQCurve::Rows{},
            py::arg("use_reactive_power_curve") = false, py::arg("r1") = 1e-20, py::arg("x1") = 1e-20,
            py::arg("r0") = 1e-20, py::arg("x0") = 1e-20, py::arg("r2") = 1e-20, py::arg("x2") = 1e-20,
            py::arg("capex") = 0.0, py::arg("opex") = 0.0, py::arg("srap_enabled") = true,
            py::arg("build_status") = BuildStatus::Commissioned);
    VZ_PROFILE(cls, Generator, Pf, "Profile for active power factor.");
    cls.def("set_pf_val", &Generator::set_pf_val, py::arg("val"), "Set scalar value for active power factor profile.");
    // The attribute has a capital letter while the constructor keyword is vset. A script that
    // passes vset to the constructor has to read Vset afterwards.
    VZ_PROFILE(cls, Generator, Vset, "Profile for voltage setpoint.");
    cls.def("set_vset_val", &Generator::set_vset_val, py::arg("val"), "Set scalar value for voltage setpoint profile.");
    // Cost2 and Cost0 are registered here, but Cost, though a constructor argument, is not.
    VZ_PROFILE(cls, Generator, Cost2, "Profile for quadratic cost.");
    cls.def("set_cost2_val", &Generator::set_cost2_val, py::arg("val"), "Set scalar value for quadratic cost profile.");
    VZ_PROFILE(cls, Generator, Cost0, "Profile for constant cost.");
    cls.def("set_cost0_val", &Generator::set_cost0_val, py::arg("val"), "Set scalar value for constant cost profile.");
    // The reactive limits hand out copies: change them by assignment or through their companions.
    binding::profileCopy(cls, "qmin_set", &Generator::qmin_set, "Profile for reactive power minimum limit.");
    // The name doubles "set" because the property itself is called qmin_set. The constructor uses
    // yet another name for the limit, Qmin.
    cls.def("set_qmin_set_val", &Generator::set_qmin_set_val, py::arg("val"),
            "Set scalar value for reactive power minimum limit.");
    binding::profileCopy(cls, "qmax_set", &Generator::qmax_set, "Profile for reactive power maximum limit.");
    cls.def("set_qmax_set_val", &Generator::set_qmax_set_val, py::arg("val"),
            "Set scalar value for reactive power maximum limit.");
    // This and the next two switches are also constructor keywords, with the defaults true, true
    // and false.
    VZ_FIELD(cls, Generator, enabled_dispatch, "Enable or disable dispatch.");
    VZ_FIELD(cls, Generator, is_controlled, "Control mode of the generator.");
    // Selects the source of the reactive limits: false takes qmin_set and qmax_set, true takes the
    // curve at the present active power. Passing q_points to the constructor does not turn it on,
    // as the keyword for it is separate and defaults to false.
    VZ_FIELD(cls, Generator, use_reactive_power_curve, "Use reactive power curve.");
    VZ_FIELD(cls, Generator, custom_q_points, "Enable custom reactive power points.");
    // From here to RampDown the fields have no constructor keyword, so Python assigns them after
    // the generator has been built.
    VZ_FIELD(cls, Generator, StartupCost, "Generator startup cost.");
    VZ_FIELD(cls, Generator, ShutdownCost, "Generator shutdown cost.");
    VZ_FIELD(cls, Generator, MinTimeUp, "Minimum up time.");
    VZ_FIELD(cls, Generator, MinTimeDown, "Minimum down time.");
    VZ_FIELD(cls, Generator, RampUp, "Ramp-up rate.");
    VZ_FIELD(cls, Generator, RampDown, "Ramp-down rate.");
    // The constructor takes these six in lower case, r1 to x2, while the attributes are in
    // capitals. Both lists run 1, 0, 2 and not in numeric order, which matters for positional
    // calls.
    VZ_FIELD(cls, Generator, R1, "Positive sequence resistance.");
    VZ_FIELD(cls, Generator, X1, "Positive sequence reactance.");
    VZ_FIELD(cls, Generator, R0, "Zero sequence resistance.");
    VZ_FIELD(cls, Generator, X0, "Zero sequence reactance.");
    VZ_FIELD(cls, Generator, R2, "Negative sequence resistance.");
    VZ_FIELD(cls, Generator, X2, "Negative sequence reactance.");
    // As a weight in the distributed slack only its ratio to the other units counts: units of 100
    // and 300 MVA share a 40 MW imbalance as 10 and 30 MW. The default of 9999 gives a unit whose
    // rating was never entered a far larger share than a rated one.
    VZ_FIELD(cls, Generator, Snom, "Nominal power in MVA.");
    VZ_FIELD(cls, Generator, Sbase, "Base power for per-unit values.");
    VZ_FIELD(cls, Generator, emissions, "Emissions associated with the generator.");
    VZ_FIELD(cls, Generator, fuels, "Fuels associated with the generator.");
    // The view refers to the curve inside the generator, so gen.q_curve.make_default_q_curve(...)
    // changes the generator's own limits, which apply once use_reactive_power_curve is on.
    VZ_FIELD(cls, Generator, q_curve, "Reactive power curve.");
}

// Declares Generator as the base, so the generator's properties, q_curve among them, work on a
// battery without being repeated. Registration fails if bindGenerator has not run before.
void bindBattery(py::module_& m) {
    DeviceClass<Battery, Generator> cls(
        m, "Battery",
        "A battery: a Generator with stored energy.\n\n"
        "Battery(nt, name='batt', ..., P=0.0, ..., Snom=9999.0, Enom=9999.0, Pmin=-9999.0, Pmax=9999.0, ..., "
        "charge_efficiency=0.9, discharge_efficiency=0.9, max_soc=0.99, min_soc=0.3, soc=0.8, ...); set batt.bus, "
        "then MultiCircuit.add_battery. A power flow solves it as a generator at its P (MW). Enom (MWh) is its "
        "capacity and soc, min_soc and max_soc fractions of it; energy, min_energy and min_soc_charge are "
        "computed from them at each read.",
        py::module_local());
    // The 37 arguments are not those of Generator with some appended: the twelfth is Enom here and
    // active there, and Cost2, Cost0, q_points and use_reactive_power_curve are absent. Pmin
    // defaults to -9999.0 where Generator has 0.0, since a battery that charges injects negative
    // power.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, double, double, double, bool, double, double,
                     double, double, double, double, double, bool, double, bool, double, double, double, double, double,
                     double, double, double, double, double, double, double, double, double, double, double, double,
                     bool, BuildStatus>(),
            py::arg("nt"), py::arg("name") = std::string("batt"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("P") = 0.0, py::arg("power_factor") = 0.8, py::arg("vset") = 1.0,
            py::arg("is_controlled") = true, py::arg("Qmin") = -9999.0, py::arg("Qmax") = 9999.0,
            py::arg("Snom") = 9999.0, py::arg("Enom") = 9999.0, py::arg("Pmin") = -9999.0, py::arg("Pmax") = 9999.0,
            py::arg("Cost") = 1.0, py::arg("active") = true, py::arg("Sbase") = 100.0,
            py::arg("enabled_dispatch") = true, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0,
            py::arg("charge_efficiency") = 0.9, py::arg("discharge_efficiency") = 0.9, py::arg("max_soc") = 0.99,
            py::arg("min_soc") = 0.3, py::arg("soc") = 0.8, py::arg("charge_per_cycle") = 0.1,
            py::arg("discharge_per_cycle") = 0.1, py::arg("r1") = 1e-20, py::arg("x1") = 1e-20, py::arg("r0") = 1e-20,
            py::arg("x0") = 1e-20, py::arg("r2") = 1e-20, py::arg("x2") = 1e-20, py::arg("capex") = 0.0,
            py::arg("opex") = 0.0, py::arg("srap_enabled") = true, py::arg("build_status") = BuildStatus::Commissioned);
    // The battery has one device type, the one get_device_type reads: this is a view of that field.
    VZ_FIELD(cls, Battery, device_type, "Device type of the battery.");
    VZ_FIELD(cls, Battery, charge_efficiency, "Charging efficiency.");
    VZ_FIELD(cls, Battery, discharge_efficiency, "Discharging efficiency.");
    // The state of charge limits are fractions and not percentages: 0.99 means 99 % of Enom.
    VZ_FIELD(cls, Battery, max_soc, "Maximum state of charge.");
    VZ_FIELD(cls, Battery, min_soc, "Minimum state of charge.");
    // Derived from the fields above at every read, so read-only.
    cls.def_property_readonly("min_soc_charge", &Battery::min_soc_charge, "Minimum state of charge for charging.");
    VZ_FIELD(cls, Battery, charge_per_cycle, "Charge per cycle.");
    VZ_FIELD(cls, Battery, discharge_per_cycle, "Discharge per cycle.");
    VZ_FIELD(cls, Battery, Enom, "Nominal energy in MWh.");
    // soc_0 has no constructor keyword of its own; the constructor takes soc alone. The two are
    // separate attributes, so assigning one from Python is not a way to set the other.
    VZ_FIELD(cls, Battery, soc_0, "Initial state of charge.");
    VZ_FIELD(cls, Battery, soc, "Current state of charge.");
    // With Enom = 100 and min_soc = 0.3 this is 30 MWh, and with soc = 0.8 the energy below is 80
    // MWh. Changing Enom therefore moves both at the next read, with no update call.
    cls.def_property_readonly("min_energy", &Battery::min_energy, "Minimum energy in MWh.");
    cls.def_property_readonly("energy", &Battery::energy, "Current energy in MWh.");
    // Read-only like the two energies: assigning to it raises AttributeError, and the way to
    // change it is through the efficiency fields.
    cls.def_property_readonly("avg_efficiency", &Battery::avg_efficiency, "Average efficiency of the battery.");
}

} // namespace ondrix
