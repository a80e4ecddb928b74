#include "python/interruptible.h"

#include "python/bindings.h"

namespace py = pybind11;

namespace ondrix {

bool pythonSignalsPending() {
    return PyErr_CheckSignals() != 0;
}

// A cancelled call raises the Python error its signal handler left pending (KeyboardInterrupt, or what a handler of
// the program's own raised), else KeyboardInterrupt.
void bindCancellation(py::module_& /*m*/) {
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const StudyCancelled&) {
            if (PyErr_Occurred() == nullptr) {
                PyErr_SetNone(PyExc_KeyboardInterrupt);
            }
        }
    });
}

} // namespace ondrix
