#pragma once

#include <pybind11/pybind11.h>

namespace ondrix {

// Registration functions of the binding families, called by bindModule in dependency order.
void bindModule(pybind11::module_& m);

// All model enumerations, registered right after get_version.
void bindEnums(pybind11::module_& m);

} // namespace ondrix
