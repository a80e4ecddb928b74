// Minimal device classes for the container tests, for the kinds the module does not bind yet: enough to build, add,
// delete and list devices from Python. They use the module's device holder, as the real classes do. A kind the
// module already binds is not registered here (the tests take the module's class instead), so the two never meet.

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "python/device_class.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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
        // The impedance keywords of the real class. Buses of the module cannot be handed over as shared owners
        // (they are local to it), so connect() takes them from a grid.
        DeviceClass<Line>(m, "Line")
            .def(py::init([](std::uint64_t nt, const std::string& name, double r, double x, double b, double rate) {
                     return std::make_shared<Line>(nt, name, "", "", nullptr, nullptr, r, x, b, rate, true, 0.0, 100.0,
                                                   0.0, 0.0, 0.0, 0.0, 0.5, 1.0, 20.0, 20.0, 0.0033, nullptr, nullptr,
                                                   nullptr, 1.0, 1.4, true, true, 1e-20, 1e-20, 1e-20, 1e-20, 1e-20,
                                                   1e-20, 0.0, 0.0, BuildStatus::Commissioned);
                 }),
                 py::arg("nt") = 1, py::arg("name") = std::string(), py::arg("r") = 1e-20, py::arg("x") = 1e-05,
                 py::arg("b") = 1e-20, py::arg("rate") = 1.0)
            .def("get_name", [](const Line& self) { return self.name; })
            .def("set_name", [](Line& self, const std::string& value) { self.name = value; })
            .def_readonly("nt", &Line::nt);
        m.def(
            "connect",
            [](const MultiCircuit& grid, Line& line, std::size_t from, std::size_t to) {
                line.bus_from = grid.buses.at(from);
                line.bus_to = grid.buses.at(to);
            },
            py::arg("grid"), py::arg("line"), py::arg("bus_from"), py::arg("bus_to"));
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
