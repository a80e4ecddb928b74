// Minimal device classes for the container tests, until the module binds its own: enough to build, add, delete and
// list devices of a few kinds from Python. They use the module's device holder, as the real classes will. When the
// module already has a Bus class nothing is registered here (two registrations of one C++ type would clash) and
// `available` is False.

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "python/device_class.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

namespace py = pybind11;
using namespace ondrix;

namespace {

template <class T, class... Bases> void bindTimed(py::module_& m, const char* name) {
    DeviceClass<T, Bases...>(m, name)
        .def(py::init([](std::uint64_t nt, const std::string& label) { return T::makeDefault(nt, label); }),
             py::arg("nt") = 1, py::arg("name") = std::string())
        .def_readwrite("name", &T::name)
        .def_readonly("nt", &T::nt);
}

} // namespace

// Contingencies and remedial actions for the circuit's event lists, on the same condition as the devices above.
void bindEvents(py::module_& m) {
    const bool available = !py::hasattr(py::module_::import("vudezaza"), "Contingency");
    m.attr("events_available") = available;
    if (!available) {
        return;
    }
    DeviceClass<Contingency>(m, "Contingency")
        .def(py::init([](const std::string& device_idtag, ContingencyOperationTypes prop, double value) {
                 return std::make_shared<Contingency>(std::string(), device_idtag, std::string(), std::string(), prop,
                                                      value, nullptr);
             }),
             py::arg("device_idtag"), py::arg("prop"), py::arg("value"));
    DeviceClass<RemedialAction>(m, "RemedialAction")
        .def(py::init([](const std::string& device_idtag, ContingencyOperationTypes prop, double value) {
                 return std::make_shared<RemedialAction>(std::string(), device_idtag, std::string(), std::string(),
                                                         prop, value, nullptr);
             }),
             py::arg("device_idtag"), py::arg("prop"), py::arg("value"));
}

PYBIND11_MODULE(vz_standins, m) {
    bindEvents(m);
    const bool available = !py::hasattr(py::module_::import("vudezaza"), "Bus");
    m.attr("available") = available;
    if (!available) {
        return;
    }
    bindTimed<Bus>(m, "Bus");
    bindTimed<Line>(m, "Line");
    bindTimed<Transformer2W>(m, "Transformer2W");
    bindTimed<Winding, Transformer2W>(m, "Winding");
    DeviceClass<Area>(m, "Area")
        .def(py::init([](const std::string& label) { return Area::makeDefault(label); }),
             py::arg("name") = std::string())
        .def_readwrite("name", &Area::name);

    // Bus bars have no Python class at all; this puts some into a grid the way a file reader would.
    m.def(
        "create_bus_bars",
        [](MultiCircuit& grid, int count) {
            for (int i = 0; i < count; ++i) {
                grid.create_bus_bar();
            }
        },
        py::arg("grid"), py::arg("count"));
    m.def("bus_bar_count", [](const MultiCircuit& grid) { return grid.bus_bars.size(); });
}
