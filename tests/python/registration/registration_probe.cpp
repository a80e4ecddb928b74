// A module that runs real registration functions of the injection family in the order the environment variable
// VZ_PROBE names, so the tests can watch what a failed registration does to an import. Its classes are
// module-local, like the shipped module's, so the two never meet;
// only the enumerations come from the shipped module.
//
//   VZ_PROBE=ok            the Python bases, then Shunt: imports
//   VZ_PROBE=missing-base  Shunt without its Python base
//   VZ_PROBE=twice         Shunt registered twice

#include "model/devices/injection_parent.h"
#include "python/device_class.h"
#include "python/injection_bindings.h"

#include <pybind11/pybind11.h>

#include <cstdlib>
#include <string>

namespace py = pybind11;
using namespace ondrix;

namespace {

void bindBaseChain(py::module_& m) {
    DeviceClass<EditableDevice>(m, "EditableDevice", py::module_local());
    DeviceClass<PhysicalDevice, EditableDevice>(m, "PhysicalDevice", py::module_local());
    DeviceClass<InjectionParent, PhysicalDevice>(m, "InjectionParent", py::module_local());
    DeviceClass<ShuntParent, InjectionParent>(m, "ShuntParent", py::module_local());
}

} // namespace

PYBIND11_MODULE(vz_registration_probe, m) {
    // The enumerations are shared between modules (not module-local): the constructor defaults need them.
    py::module_::import("vudezaza");
    const char* env = std::getenv("VZ_PROBE");
    const std::string scenario = env != nullptr ? env : "ok";
    if (scenario != "missing-base") {
        bindBaseChain(m);
    }
    bindShunt(m);
    if (scenario == "twice") {
        bindShunt(m);
    }
}
