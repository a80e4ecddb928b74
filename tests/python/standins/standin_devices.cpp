// Minimal device classes for the container tests, for the kinds the module does not bind yet: enough to build, add,
// delete and list devices from Python. They use the module's device holder, as the real classes do. A kind the
// module already binds is not registered here (the tests take the module's class instead), so the two never meet.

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
        .def("get_name", [](const T& self) { return self.name; })
        .def("set_name", [](T& self, const std::string& value) { self.name = value; })
        .def_readonly("nt", &T::nt);
}

} // namespace

PYBIND11_MODULE(vz_standins, m) {
    const py::module_ module = py::module_::import("vudezaza");
    py::list bound;
    if (!py::hasattr(module, "Line")) {
        bindTimed<Line>(m, "Line");
        bound.append("Line");
    }
    if (!py::hasattr(module, "Transformer2W")) {
        bindTimed<Transformer2W>(m, "Transformer2W");
        bindTimed<Winding, Transformer2W>(m, "Winding");
        bound.append("Transformer2W");
        bound.append("Winding");
    }
    m.attr("bound") = bound;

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
