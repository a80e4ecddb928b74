#include "python/bindings.h"

namespace py = pybind11;

namespace ondrix {

// Every class after its Python base; the container comes last because its lists name every device class.
void bindGridModel(py::module_& m) {
    bindProfiles(m);
    bindAssets(m);
    bindMultiCircuit(m);
}

} // namespace ondrix
