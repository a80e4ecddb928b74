/*
 * Registers the places of the grid, substations, voltage levels and buses, as Python classes on
 * the given module. Each function opens a class on its base, describes the constructor, then
 * attaches properties for single values, links and profiles. The objects refer upwards: a voltage
 * level can name a substation, and a bus can name both, each link being optional and set on its
 * own. Registering the substation first, then the voltage level, then the bus lets pybind11 print
 * Python names instead of C++ names in the later signatures. The complex-number header is needed
 * because a bus returns its voltage guess as a complex value.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"

#include "model/devices/bus.h"
#include "model/devices/groups.h"

#include <pybind11/complex.h>

#include <cstdint>
#include <memory>
#include <string>

namespace py = pybind11;

namespace ondrix {

// The base is GenericAreaGroup, while voltage levels and buses build on PhysicalDevice, so the
// inherited members can differ. nt has no default, so the number of time steps has to be stated at
// construction.
void bindSubstation(py::module_& m) {
    DeviceClass<Substation, GenericAreaGroup> cls(
        m, "Substation",
        "A substation: the site of buses and voltage levels, with its geographic groups and weather profiles.\n\n"
        "Substation(nt, name='', idtag='', code=''); nt is the number of time steps of its profiles. Add it with "
        "MultiCircuit.add_substation. Members: the links area, zone, country, community, region and municipality, "
        "the profiles irradiation, temperature and wind_speed, and terrain_roughness. Buses name theirs "
        "(Bus.substation); compile records each bus's position in grid.substations, or -1 "
        "(BusData.substations).",
        py::module_local());
    // Only the step count and the three text values can be given here. The geographic links, the
    // weather profiles and the terrain roughness are assigned afterwards through the properties.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string>(), py::arg("nt"),
            py::arg("name") = std::string(), py::arg("idtag") = std::string(), py::arg("code") = std::string(),
            "Constructor for Substation.\n\n:param nt: Number of timesteps\n:param name: Name of the "
            "substation\n:param idtag: ID tag for the substation\n:param code: Code for the substation");
    // Each geographic link is a field of its own; nothing here derives one from another, so
    // setting a municipality does not fill in its region or country.
    VZ_FIELD(cls, Substation, area, "The associated area.\n\n:getter: Get the area.\n:setter: Set the area.");
    VZ_FIELD(cls, Substation, zone, "The associated zone.\n\n:getter: Get the zone.\n:setter: Set the zone.");
    VZ_FIELD(cls, Substation, country,
             "The associated country.\n\n:getter: Get the country.\n:setter: Set the country.");
    VZ_FIELD(cls, Substation, community,
             "The associated community.\n\n:getter: Get the community.\n:setter: Set the community.");
    VZ_FIELD(cls, Substation, region, "The associated region.\n\n:getter: Get the region.\n:setter: Set the region.");
    VZ_FIELD(cls, Substation, municipality,
             "The associated municipality.\n\n:getter: Get the municipality.\n:setter: Set the municipality.");
    // The weather profiles have one value per time step, with the count coming from nt. They have
    // no value setter here, unlike profiles bound with a second docstring.
    VZ_PROFILE(cls, Substation, irradiation,
               "The irradiation profile.\n\n:getter: Get the irradiation profile.\n:setter: Set the irradiation "
               "profile.");
    VZ_PROFILE(cls, Substation, temperature,
               "The temperature profile.\n\n:getter: Get the temperature profile.\n:setter: Set the temperature "
               "profile.");
    VZ_PROFILE(cls, Substation, wind_speed,
               "The wind speed profile.\n\n:getter: Get the wind speed profile.\n:setter: Set the wind speed "
               "profile.");
    VZ_FIELD(cls, Substation, terrain_roughness,
             "The terrain roughness value.\n\n:getter: Get the terrain roughness.\n:setter: Set the terrain "
             "roughness.");
}

// No nt argument, as nothing bound here is a profile; a level can be built without knowing the
// grid's time steps.
void bindVoltageLevel(py::module_& m) {
    DeviceClass<VoltageLevel, PhysicalDevice> cls(
        m, "VoltageLevel",
        "A voltage level of a substation.\n\n"
        "VoltageLevel(name='VoltageLevel', idtag='', code='', Vnom=1.0, substation=None); add it with "
        "MultiCircuit.add_voltage_level. Members: Vnom (kV) and substation. Buses name theirs "
        "(Bus.voltage_level); the studies read each bus's own Vnom.",
        py::module_local());
    // The substation is passed as a shared pointer, so the level refers to the caller's object and
    // keeps it alive. Leaving it at None gives a level without a substation.
    cls.def(py::init<std::string, std::string, std::string, double, std::shared_ptr<Substation>>(),
            py::arg("name") = std::string("VoltageLevel"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("Vnom") = 1.0, py::arg("substation") = py::none(),
            "Constructor for VoltageLevel.\n\n:param name: Name of the voltage level\n:param idtag: ID tag for the "
            "voltage level\n:param code: Code for the voltage level\n:param Vnom: Nominal voltage\n:param "
            "substation: Associated substation");
    // Independent of the buses' own Vnom: raising it from 1.0 to 132.0 leaves a bus of this level
    // at its default of 10.0 until that bus is changed too. Studies would go on using 10.0.
    VZ_FIELD(cls, VoltageLevel, Vnom,
             "Nominal voltage of the voltage level.\n\n:getter: Get the nominal voltage.\n:setter: Set the nominal "
             "voltage.");
    VZ_FIELD(cls, VoltageLevel, substation,
             "Associated substation.\n\n:getter: Get the associated substation.\n:setter: Set the associated "
             "substation.");
}

// The per-unit limits refer to Vnom: with the defaults, 0.9 and 1.1 of 10 kV allow 9 to 11 kV.
// Since nt defaults to 1, a bus for a grid with 24 steps must be built with nt=24 to be accepted
// by add_bus.
void bindBus(py::module_& m) {
    DeviceClass<Bus, PhysicalDevice> cls(
        m, "Bus",
        "A node of the grid, AC or DC, where branches and injections connect.\n\n"
        "Bus(nt=1, name='Bus', Vnom=10.0, vmin=0.9, vmax=1.1, is_slack=False, is_dc=False, ...): nt is the number "
        "of time steps of its profiles; MultiCircuit.add_bus refuses a bus with another nt than the grid's "
        "(IndexError). Main members: Vnom (nominal voltage, kV), vmin and vmax (p.u.), angle_min and angle_max "
        "(radians), is_slack (the bus holds its voltage and angle: the reference of its island), is_dc, Vm0 (p.u.) "
        "and Va0 (radians), the start that PowerFlowOptions.use_stored_guess takes (a slack bus holds Va0 from "
        "any start), the profile active (in service "
        "per time step), and the links area, zone, substation, voltage_level and country.\n\n"
        "Its type in a study (PQ, PV, Slack, ...) is decided by compile from is_slack and the devices that hold "
        "its voltage; the type property is not read by compile.",
        py::module_local());
    // Types, argument names and the documentation table are three parallel lists; a new argument
    // goes into all of them at the same position. The text from constructorDoc is a temporary
    // string whose pointer stays valid until this statement ends, which is enough because pybind11
    // copies docstrings while registering the function. The five links default to None, so a bus
    // can exist outside any area or substation.
    cls.def(py::init<std::uint64_t, std::string, std::string, std::string, double, double, double, double, double,
                     double, double, double, double, double, double, bool, bool, bool, bool, std::shared_ptr<Area>,
                     std::shared_ptr<Zone>, std::shared_ptr<Substation>, std::shared_ptr<VoltageLevel>,
                     std::shared_ptr<Country>, double, double, double, double>(),
            py::arg("nt") = 1, py::arg("name") = std::string("Bus"), py::arg("idtag") = std::string(),
            py::arg("code") = std::string(), py::arg("Vnom") = 10.0, py::arg("vmin") = 0.9, py::arg("vmax") = 1.1,
            py::arg("angle_min") = -6.28, py::arg("angle_max") = 6.28, py::arg("r_fault") = 0.0,
            py::arg("x_fault") = 0.0, py::arg("xpos") = 0.0, py::arg("ypos") = 0.0, py::arg("height") = 0.0,
            py::arg("width") = 0.0, py::arg("active_default") = true, py::arg("is_slack") = false,
            py::arg("is_dc") = false, py::arg("is_internal") = false, py::arg("area") = py::none(),
            py::arg("zone") = py::none(), py::arg("substation") = py::none(), py::arg("voltage_level") = py::none(),
            py::arg("country") = py::none(), py::arg("longitude") = 0.0, py::arg("latitude") = 0.0,
            py::arg("Vm0") = 1.0, py::arg("Va0") = 0.0,
            binding::constructorDoc("Bus", {{"nt", "Number of time steps"},
                                            {"name", "Name of the bus"},
                                            {"idtag", "ID tag for the bus"},
                                            {"code", "Code for the bus"},
                                            {"Vnom", "Nominal voltage"},
                                            {"vmin", "Minimum voltage"},
                                            {"vmax", "Maximum voltage"},
                                            {"angle_min", "Minimum angle"},
                                            {"angle_max", "Maximum angle"},
                                            {"r_fault", "Fault resistance"},
                                            {"x_fault", "Fault reactance"},
                                            {"xpos", "X position"},
                                            {"ypos", "Y position"},
                                            {"height", "Height of the bus"},
                                            {"width", "Width of the bus"},
                                            {"active_default", "Default active state"},
                                            {"is_slack", "Whether the bus is slack"},
                                            {"is_dc", "Whether the bus is DC"},
                                            {"is_internal", "Whether the bus is internal"},
                                            {"area", "Associated area"},
                                            {"zone", "Associated zone"},
                                            {"substation", "Associated substation"},
                                            {"voltage_level", "Associated voltage level"},
                                            {"country", "Associated country"},
                                            {"longitude", "Longitude"},
                                            {"latitude", "Latitude"},
                                            {"Vm0", "Initial voltage magnitude"},
                                            {"Va0", "Initial voltage angle"}})
                .c_str());
    // The constructor takes a single active_default, while this property is the profile with one
    // state per time step.
    VZ_PROFILE(cls, Bus, active, "Active state.");
    VZ_FIELD(cls, Bus, Vnom, "Nominal voltage.");
    VZ_FIELD(cls, Bus, vmin, "Minimum voltage.");
    VZ_FIELD(cls, Bus, vmax, "Maximum voltage.");
    // Stored start values, used by a power flow only on request. Va0 matters more on a slack bus,
    // which holds that angle from any start.
    VZ_FIELD(cls, Bus, Vm0, "Initial voltage magnitude.");
    VZ_FIELD(cls, Bus, Va0, "Initial voltage angle.");
    // In radians: the defaults of ±6.28 are about ±360 degrees, so they hardly restrict an angle.
    // A limit of 30 degrees is entered as 0.5236.
    VZ_FIELD(cls, Bus, angle_min, "Minimum angle.");
    VZ_FIELD(cls, Bus, angle_max, "Maximum angle.");
    VZ_FIELD(cls, Bus, angle_cost, "Cost of angle deviation.");
    VZ_FIELD(cls, Bus, Qmin_sum, "Sum of minimum reactive power.");
    VZ_FIELD(cls, Bus, Qmax_sum, "Sum of maximum reactive power.");
    VZ_FIELD(cls, Bus, r_fault, "Fault resistance.");
    VZ_FIELD(cls, Bus, x_fault, "Fault reactance.");
    VZ_FIELD(cls, Bus, longitude, "Longitude of the bus.");
    VZ_FIELD(cls, Bus, latitude, "Latitude of the bus.");
    // The position and size properties have shorter names than the constructor's keywords xpos,
    // ypos, height and width, so the two sets cannot be interchanged in Python code.
    VZ_FIELD(cls, Bus, x, "X position.");
    VZ_FIELD(cls, Bus, y, "Y position.");
    VZ_FIELD(cls, Bus, h, "Height of the bus.");
    VZ_FIELD(cls, Bus, w, "Width of the bus.");
    VZ_FIELD(cls, Bus, country, "Associated country.");
    VZ_FIELD(cls, Bus, area, "Associated area.");
    VZ_FIELD(cls, Bus, zone, "Associated zone.");
    VZ_FIELD(cls, Bus, substation, "Associated substation.");
    VZ_FIELD(cls, Bus, voltage_level, "Associated voltage level.");
    // Assigning it does not change how a study treats the bus. To make a bus the reference set
    // is_slack; voltage control comes from the devices that hold its voltage.
    VZ_FIELD(cls, Bus, type, "Bus type.");
    VZ_FIELD(cls, Bus, is_slack, "Whether the bus is a slack bus.");
    VZ_FIELD(cls, Bus, is_dc, "Whether the bus is DC.");
    VZ_FIELD(cls, Bus, is_internal, "Whether the bus is internal.");
    // The stored pair is ignored unless use_stored_guess=True is passed. As a polar value, Vm0 =
    // 1.02 with Va0 = 0.1 rad corresponds to about 1.015 + 0.102j. Without the pybind11 complex
    // header this would compile, but the call would fail when converting the result.
    cls.def("get_voltage_guess", &Bus::get_voltage_guess, py::arg("use_stored_guess") = false,
            "Get the voltage guess.\n\n:param use_stored_guess: Whether to use the stored guess.\n:return: Complex "
            "voltage guess.");
    // Bound by hand because the active profile uses VZ_PROFILE, which has no docstring for a value
    // setter. No py::arg is given, so the value can be passed by position only, and it replaces
    // the state of all time steps.
    cls.def("set_active_val", &Bus::set_active_val, "set all the active profile values");
}

} // namespace ondrix
