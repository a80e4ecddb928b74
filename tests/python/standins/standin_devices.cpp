// Helpers for the container tests that reach what Python cannot: bus bars have no Python class, so they are made
// here the way a file reader makes them. Every device kind the tests build from Python is the module's own class.

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;
using namespace ondrix;

PYBIND11_MODULE(vz_standins, m) {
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
