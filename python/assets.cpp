#include "python/bindings.h"
#include "python/casters.h"
#include "python/device_class.h"

#include "model/circuit/all_devices.h"
#include "model/circuit/assets.h"
#include "model/circuit/multi_circuit.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace ondrix {

namespace {

// A new Python list of the devices, each through its shared holder, so a device that Python already wraps comes
// back as that very object. pybind11's own conversion of an unregistered class fails with a bare "unable to convert
// the return value"; the text here names the list and the class instead.
template <class Class>
py::list devicesToPython(const DeviceList<Class>& devices, const char* list, const char* class_name) {
    py::list out(devices.size());
    std::size_t i = 0;
    for (const DeviceHolder<Class>& device : devices) {
        py::object item = py::reinterpret_steal<py::object>(py::detail::make_caster<DeviceHolder<Class>>::cast(
            device, py::return_value_policy::automatic, py::handle()));
        if (!item) {
            PyErr_Clear();
            throw py::type_error(std::string("Cannot read ") + list + ": its devices (" + class_name +
                                 ") have no Python class.");
        }
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i++), item.release().ptr());
    }
    return out;
}

// The argument conversion lets None through as an empty pointer; a list holds devices only, so the whole
// assignment is refused before the container's list is touched.
template <class Class> void refuseNone(const DeviceList<Class>& devices, const char* list) {
    for (const DeviceHolder<Class>& device : devices) {
        if (!device) {
            throw py::type_error(std::string("A list holding None cannot be assigned to ") + list + ".");
        }
    }
}

// Two kinds the archive reader fills have no Python class: their lists and methods are registered all the same.
template <class Class>
constexpr bool hasPythonClass = !std::is_same_v<Class, BusBar> && !std::is_same_v<Class, TransformerType>;

// The list property and the add, delete and delete-by-position methods of one device kind.
template <class Class>
void bindDeviceKind(py::class_<Assets>& cls, const char* list, const char* class_name,
                    DeviceList<Class> Assets::*member, void (Assets::*setter)(const DeviceList<Class>&),
                    const char* add_name, void (Assets::*add)(const DeviceHolder<Class>&), const char* delete_name,
                    void (Assets::*remove)(const DeviceHolder<Class>&), const char* delete_at_name,
                    void (Assets::*remove_at)(std::uint64_t)) {
    // For a kind without a Python class the generated signatures would name the C++ class: they are left out and
    // the docstrings say what Python can do instead.
    std::string list_doc, add_doc, delete_doc;
    py::options docs;
    if constexpr (!hasPythonClass<Class>) {
        docs.disable_function_signatures();
        const std::string why = std::string(class_name) + " has no Python class";
        list_doc = std::string("The ") + list + " of the grid.\n\n" + why +
                   ": reading a list that holds any raises TypeError, and only an empty list can be assigned.";
        add_doc = std::string(add_name) + "(self: vudezaza.Assets, val) -> None\n\n" + why +
                  ": no Python value can be given.";
        delete_doc = std::string(delete_name) + "(self: vudezaza.Assets, val) -> None\n\n" + why +
                     ": no Python value can be given; " + delete_at_name + " removes by position.";
    }
    cls.def_property(
        list,
        [member, list, class_name](const Assets& self) { return devicesToPython(self.*member, list, class_name); },
        [setter, list](Assets& self, const DeviceList<Class>& devices) {
            refuseNone(devices, list);
            (self.*setter)(devices);
        },
        list_doc.c_str());
    // none(false): None is refused by the argument conversion, so no empty device reaches the engine.
    cls.def(add_name, add, py::arg("val").none(false), add_doc.c_str());
    cls.def(delete_name, remove, py::arg("val").none(false), delete_doc.c_str());
    docs.enable_function_signatures();
    cls.def(delete_at_name, remove_at, py::arg("index"));
}

} // namespace

void bindAssets(py::module_& m) {
    py::class_<Assets> cls(
        m, "Assets",
        "The device lists of a grid and its time array: the base of MultiCircuit.\n\n"
        "Assets(nt=1) makes an empty container of nt time steps, time_array 0, 3600, 7200, ... (seconds). Each of "
        "the 45 device kinds has a list property (buses, lines, transformers, generators, loads, ...: a new Python "
        "list of the grid's own device objects at each read; assigning a sequence replaces the list) and the "
        "methods add_<kind>, delete_<kind> and delete_<kind>_at(index). Adding a bus, branch or injection whose nt "
        "is not the container's raises IndexError.",
        py::module_local());
    cls.def(py::init<std::uint64_t>(), py::arg("nt") = 1);
    cls.def_property_readonly("time_array", &Assets::get_time_array);

    // The container's list order, except that transformer_types is registered before wires.
#define VZ_BIND_KIND(Class, list, kind, checked, message)                                                              \
    bindDeviceKind<Class>(cls, #list, #Class, &Assets::list, &Assets::set_##list, "add_" #kind, &Assets::add_##kind,   \
                          "delete_" #kind, &Assets::delete_##kind, "delete_" #kind "_at",                              \
                          &Assets::delete_##kind##_at);
#define VZ_BIND_KIND_UNLESS_WIRE(Class, list, kind, checked, message)                                                  \
    if constexpr (!std::is_same_v<Class, Wire>) {                                                                      \
        VZ_BIND_KIND(Class, list, kind, checked, message)                                                              \
    }                                                                                                                  \
    if constexpr (std::is_same_v<Class, TransformerType>) {                                                            \
        VZ_BIND_KIND(Wire, wires, wire, false, "")                                                                     \
    }
    VZ_DEVICE_KINDS(VZ_BIND_KIND_UNLESS_WIRE)
#undef VZ_BIND_KIND_UNLESS_WIRE
#undef VZ_BIND_KIND
}

void bindMultiCircuit(py::module_& m) {
    py::class_<MultiCircuit, Assets>(
        m, "MultiCircuit",
        "A grid: its devices, its time steps, its base power and its nominal frequency.\n\n"
        "MultiCircuit(nt=1, name='', Sbase=100.0, fBase=50.0, idtag='') makes an empty grid of nt time steps, with "
        "the base power Sbase (MVA) of every per-unit value and the nominal frequency fBase (Hz); read_file returns "
        "one read from a file. Build it with add_bus, add_line, add_generator, ... (every device made with the same "
        "nt), then study it with multi_island_pf, run_contingencies or compile. The device lists come from Assets; "
        "the name, Sbase and fBase have no Python attribute (print(grid) shows the name and Sbase).",
        py::module_local())
        .def(py::init<std::uint64_t, std::string, double, double, std::string>(), py::arg("nt") = 1,
             py::arg("name") = std::string(), py::arg("Sbase") = 100.0, py::arg("fBase") = 50.0,
             py::arg("idtag") = std::string());
}

} // namespace ondrix
