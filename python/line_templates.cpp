/*
 * Makes the line templates usable from Python: a conductor, its place in a tower, the tower
 * itself, and two templates described by sequence impedances. Each bind function registers one
 * Python class on the module it is given, with its constructor defaults, and forwards attributes
 * and calls to the C++ model. The two sequence templates share one result type for get_values, a
 * named tuple kept as an attribute of the module, so the first of them to be bound creates it and
 * the other picks it up. A get_values call then goes from Python to the model's C++ record and
 * comes back as that tuple.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"

#include "model/devices/line_templates.h"
#include "model/devices/wire.h"

#include <pybind11/complex.h>

#include <string>

namespace py = pybind11;

namespace ondrix {

namespace {

// The record both get_values return: a named tuple, so it unpacks like a tuple and reads like the model's record
// (pu.R, pu.rate). Made once, by the first template that needs it, as the module's own vudezaza.PerUnitValues:
// pickle finds its class there.
py::object perUnitValuesType(py::module_& m) {
    // The module attribute is the cache. Without this test the second template would make another
    // class of the same name and overwrite the attribute, and pickle would then refuse the first
    // template's tuples, because the class it finds by name would not be theirs.
    if (py::hasattr(m, "PerUnitValues")) {
        return m.attr("PerUnitValues");
    }
    // The module argument sets the type's __module__. Left out, namedtuple takes the name from the
    // Python frame that called it, and a call from C++ has no frame of this module, so pickle
    // would look for the class in the wrong place.
    py::object type = py::module_::import("collections")
                          .attr("namedtuple")("PerUnitValues", py::make_tuple("R", "X", "B", "R0", "X0", "B0", "rate"),
                                              py::arg("module") = m.attr("__name__"));
    // Replaces the bare list of field names that namedtuple writes as its help text. By the
    // formula given here, a line of 20 kV and 0.4 kA is rated 1.732 * 20 * 0.4 = 13.86 MVA; kV
    // times kA is already MVA, so no factor of 1000 appears.
    type.attr("__doc__") = "Per-unit values of a line of a given length: R, X and B (series resistance and reactance, "
                           "shunt susceptance) and R0, X0 and B0 (their zero-sequence values), in p.u. on the base "
                           "power; rate, the rating sqrt(3) Vnom Imax in MVA.";
    // From here on the module holds a reference, so the type lives as long as the module does, and
    // the next call returns at the test above.
    m.attr("PerUnitValues") = type;
    return type;
}

// Builds the function bound as get_values for one template class. The type is captured by value,
// which takes a Python reference of its own; captured by reference it would dangle, since the
// parameter is gone once the bind function returns.
template <class Template> auto getValuesOf(py::object type) {
    return [type](const Template& self, double Sbase, double length) {
        const PerUnitValues v = self.get_values(Sbase, length);
        // The values are passed by position, so their order has to follow the field names given to
        // namedtuple. Two exchanged values would raise nothing and come out under the wrong names;
        // a missing one would raise TypeError at the call, not at import.
        return type(v.R, v.X, v.B, v.R0, v.X0, v.B0, v.rate);
    };
}

} // namespace

// The constructor's keywords are gmr, r and x, while the attributes are GMR, R and X. Scripts
// depend on both spellings, so neither can be brought in line with the other without breaking
// callers.
void bindWire(py::module_& m) {
    DeviceClass<Wire, EditableDevice> cls(
        m, "Wire",
        "A conductor type of overhead lines.\n\n"
        "Wire(name='', idtag='', gmr=0.01, r=0.01, x=0.0, max_current=1.0, stranding='', material='', "
        "diameter=0.0, code=''); add it with MultiCircuit.add_wire, and place it in an OverheadLineType. R and X "
        "are Ohm/km, max_current kA.",
        py::module_local());
    // Names and defaults are matched to the C++ parameters by position. The four doubles from gmr
    // to max_current stand side by side, so exchanging two of the names still compiles and hands
    // the values to the wrong parameters.
    cls.def(py::init<std::string, std::string, double, double, double, double, std::string, std::string, double,
                     std::string>(),
            py::arg("name") = std::string(), py::arg("idtag") = std::string(), py::arg("gmr") = 0.01,
            py::arg("r") = 0.01, py::arg("x") = 0.0, py::arg("max_current") = 1.0, py::arg("stranding") = std::string(),
            py::arg("material") = std::string(), py::arg("diameter") = 0.0, py::arg("code") = std::string());
    VZ_FIELD(cls, Wire, stranding, "Stranding of the wire.");
    VZ_FIELD(cls, Wire, material, "Material of the wire.");
    VZ_FIELD(cls, Wire, diameter, "Diameter of the wire.");
    VZ_FIELD(cls, Wire, R, "Resistance of the wire (Ohm/km).");
    VZ_FIELD(cls, Wire, X, "Reactance of the wire (Ohm/km).");
    VZ_FIELD(cls, Wire, GMR, "Geometric mean radius (GMR) of the wire.");
    VZ_FIELD(cls, Wire, max_current, "Maximum current carrying capacity (kA).");
}

void bindWireInTower(py::module_& m) {
    // A value inside its overhead line type: the sole-owner holder, no Python base.
    py::class_<WireInTower> cls(
        m, "WireInTower",
        "A wire at its place in a tower: the wire, its x and y position (m) and its phase.\n\n"
        "WireInTower(name='', xpos=0.0, ypos=0.0, phase=1): phase 0 is the neutral, 1 to 3 the phases A to C. "
        "OverheadLineType.add_wire_relationship makes them.",
        py::module_local());
    // Phase goes on to the model as a plain integer, and this layer does not test it against the
    // codes 0 to 3. A wire placed without a phase gets 1, phase A, not the neutral.
    cls.def(py::init<std::string, double, double, int>(), py::arg("name") = std::string(), py::arg("xpos") = 0.0,
            py::arg("ypos") = 0.0, py::arg("phase") = 1,
            "Constructor for WireInTower.\n\n:param name: Name of the wire\n:param xpos: x position in meters\n:param "
            "ypos: y position in meters\n:param phase: Phase (0 -> Neutral, 1 -> A, 2 -> B, 3 -> C)");
    // A view of the member wire; assignment copies every field of the given wire in, its idtag included.
    VZ_FIELD(cls, WireInTower, wire, "The Wire instance.");
    VZ_FIELD(cls, WireInTower, name, "Name of the wire.");
    VZ_FIELD(cls, WireInTower, xpos, "x position in meters.");
    VZ_FIELD(cls, WireInTower, ypos, "y position in meters.");
    VZ_FIELD(cls, WireInTower, phase, "Phase (0 -> Neutral, 1 -> A, 2 -> B, 3 -> C).");
    // Shown as the plain integer code, as a position's other numbers are.
    cls.def_property(
        "device_type", [](const WireInTower& self) { return static_cast<int>(self.device_type); },
        [](WireInTower& self, int value) { self.device_type = static_cast<DeviceType>(value); },
        "Device type (assumed to be WireDevice).");
}

// The tower starts from a name and an idtag alone; its wires come afterwards, one for each call of
// add_wire_relationship.
void bindOverheadLineType(py::module_& m) {
    DeviceClass<OverheadLineType, EditableDevice> cls(
        m, "OverheadLineType",
        "A tower geometry: the wires of an overhead line and their positions.\n\n"
        "OverheadLineType(name='Tower', idtag=''); add_wire_relationship(wire, xpos, ypos, phase) places a copy of "
        "a Wire. Add it with MultiCircuit.add_overhead_line_type; a Line may name it (overhead_template), which "
        "does not change the line's own impedances.",
        py::module_local());
    cls.def(py::init<std::string, std::string>(), py::arg("name") = std::string("Tower"),
            py::arg("idtag") = std::string(),
            "Constructor for OverheadLineType.\n\n:param name: Name of the overhead line type\n:param idtag: ID tag "
            "for the overhead line type");
    // Bound by the method's address, so pybind11 reads the argument types from its signature. A
    // member pointer carries no C++ default arguments, which is why the defaults for the position
    // and the phase are written out here.
    cls.def("add_wire_relationship", &OverheadLineType::add_wire_relationship, py::arg("wire"), py::arg("xpos") = 0.0,
            py::arg("ypos") = 0.0, py::arg("phase") = 1,
            "Add a wire relationship to the tower.\n\n:param wire: Wire instance\n:param xpos: x position in "
            "meters\n:param ypos: y position in meters\n:param phase: Phase (0 -> Neutral, 1 -> A, 2 -> B, 3 -> C)");
}

void bindSequenceLineType(py::module_& m) {
    DeviceClass<SequenceLineType, EditableDevice> cls(
        m, "SequenceLineType",
        "A line template given by its sequence impedances per km.\n\n"
        "SequenceLineType(name='SequenceLine', idtag='', Imax=1.0, Vnom=1.0, R=0.0, X=0.0, B=0.0, R0=0.0, X0=0.0, "
        "B0=0.0): Imax in kA, Vnom in kV, R and X in Ohm/km, B in uS/km. Add it with "
        "MultiCircuit.add_sequence_line_type. get_values(Sbase, length) gives the per-unit "
        "values of a line of that length (PerUnitValues). A Line may name it (sequence_template), which does not "
        "change the line's own impedances.",
        py::module_local());
    // Two strings, then eight doubles in the order Imax, Vnom, R, X, B, R0, X0, B0. The compiler
    // cannot tell the doubles apart, so a change of order in the C++ constructor has to be
    // repeated in this list by hand.
    cls.def(py::init<std::string, std::string, double, double, double, double, double, double, double, double>(),
            py::arg("name") = std::string("SequenceLine"), py::arg("idtag") = std::string(), py::arg("Imax") = 1.0,
            py::arg("Vnom") = 1.0, py::arg("R") = 0.0, py::arg("X") = 0.0, py::arg("B") = 0.0, py::arg("R0") = 0.0,
            py::arg("X0") = 0.0, py::arg("B0") = 0.0,
            "Constructor for SequenceLineType.\n\n:param name: Name of the sequence line type\n:param idtag: ID tag "
            "for the sequence line type\n:param Imax: Line rating current in kA\n:param Vnom: Nominal voltage in "
            "kV\n:param R: Positive-sequence resistance per unit length\n:param X: Positive-sequence reactance per "
            "unit length\n:param B: Positive-sequence susceptance per unit length\n:param R0: Zero-sequence "
            "resistance per unit length\n:param X0: Zero-sequence reactance per unit length\n:param B0: "
            "Zero-sequence susceptance per unit length");
    // perUnitValuesType runs once, while the module is being set up, and not at each get_values
    // call; the bound function keeps the type it returned.
    cls.def("get_values", getValuesOf<SequenceLineType>(perUnitValuesType(m)), py::arg("Sbase"), py::arg("length"),
            "Get the per-unit values for the sequence line.\n\n:param Sbase: Base power in MVA\n:param length: Line "
            "length in kilometers\n:return: PerUnitValues object.");
}

void bindUndergroundLineType(py::module_& m) {
    DeviceClass<UndergroundLineType, EditableDevice> cls(
        m, "UndergroundLineType",
        "A cable template given by its sequence impedances per km.\n\n"
        "UndergroundLineType(name='UndergroundLine', idtag='', Imax=1.0, Vnom=1.0, R=0.0, X=0.0, B=0.0, R0=0.0, "
        "X0=0.0, B0=0.0): Imax in kA, Vnom in kV, R and X in Ohm/km, B in uS/km. Add it with "
        "MultiCircuit.add_underground_line_type. get_values(Sbase, length) gives the per-unit values of a line of "
        "that length (PerUnitValues). A Line may name it (underground_template), which does not change the line's "
        "own impedances.",
        py::module_local());
    cls.def(py::init<std::string, std::string, double, double, double, double, double, double, double, double>(),
            py::arg("name") = std::string("UndergroundLine"), py::arg("idtag") = std::string(), py::arg("Imax") = 1.0,
            py::arg("Vnom") = 1.0, py::arg("R") = 0.0, py::arg("X") = 0.0, py::arg("B") = 0.0, py::arg("R0") = 0.0,
            py::arg("X0") = 0.0, py::arg("B0") = 0.0);
    // Returns the same PerUnitValues class as SequenceLineType, so code that takes one template's
    // result takes the other's. A method here that returns std::complex needs the
    // pybind11/complex.h include: without it the binding would still compile, and the call would
    // raise TypeError.
    cls.def("get_values", getValuesOf<UndergroundLineType>(perUnitValuesType(m)), py::arg("Sbase"), py::arg("length"),
            "Get the per-unit values for the underground line.\n\n:param Sbase: Base power in MVA\n:param length: "
            "Line length in kilometers\n:return: PerUnitValues object.")
        .def("z_series", &UndergroundLineType::z_series,
             "Get the positive sequence series impedance (Ohm per unit of length).")
        .def("y_shunt", &UndergroundLineType::y_shunt,
             "Get the positive sequence shunt admittance (S per unit of length).")
        .def("change_base", &UndergroundLineType::change_base, py::arg("Sbase_old"), py::arg("Sbase_new"),
             "Change the per-unit base for the underground line.\n\n:param Sbase_old: Old base power in MVA\n:param "
             "Sbase_new: New base power in MVA.");
    VZ_FIELD(cls, UndergroundLineType, Imax, "Current rating (kA).");
    VZ_FIELD(cls, UndergroundLineType, Vnom, "Nominal voltage (kV).");
    VZ_FIELD(cls, UndergroundLineType, R, "Positive sequence resistance (Ohm/km).");
    VZ_FIELD(cls, UndergroundLineType, X, "Positive sequence reactance (Ohm/km).");
    // Mind the units in the help texts: B is in microsiemens per km but y_shunt in siemens, so 100
    // uS/km corresponds to 0.0001 S/km.
    VZ_FIELD(cls, UndergroundLineType, B, "Positive sequence susceptance (uS/km).");
    VZ_FIELD(cls, UndergroundLineType, R0, "Zero-sequence resistance (Ohm/km).");
    VZ_FIELD(cls, UndergroundLineType, X0, "Zero-sequence reactance (Ohm/km).");
    VZ_FIELD(cls, UndergroundLineType, B0, "Zero-sequence susceptance (uS/km).");
}

} // namespace ondrix
