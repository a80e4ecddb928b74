#include "python/bindings.h"

#include "core/logger.h"
#include "io/read_file.h"
#include "model/circuit/multi_circuit.h"

#include <pybind11/stl.h>

#include <string>

namespace py = pybind11;

namespace ondrix {

void bindReadFile(py::module_& m) {
    bindLogger(m);
    // The default logger is converted once, here, so every call without a logger appends to that one object.
    // The grid is returned by value and moved into the Python MultiCircuit: its devices are not copied.
    m.def("read_file", &read_file, py::arg("file_name"), py::arg("logger") = Logger(), py::arg("verbose") = 0,
          "Reads a file and returns a MultiCircuit object");
}

} // namespace ondrix
