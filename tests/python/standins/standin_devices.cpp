// Minimal device classes for the container tests, until the module binds its own: enough to build, add, delete and
// list devices of a few kinds from Python. They use the module's device holder, as the real classes will. When the
// module already has a Bus class nothing is registered here (two registrations of one C++ type would clash) and
// `available` is False.

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "python/device_class.h"

#include <pybind11/pybind11.h>

#include <cstdint>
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

PYBIND11_MODULE(vz_standins, m) {
    const bool available = !py::hasattr(py::module_::import("vudezaza"), "Bus");
    m.attr("available") = available;
    if (!available) {
        return;
    }
    // The base lets a Bus stand where a PhysicalDevice is taken (the device-pointer profiles).
    DeviceClass<PhysicalDevice>(m, "PhysicalDevice");
    bindTimed<Bus, PhysicalDevice>(m, "Bus");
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
