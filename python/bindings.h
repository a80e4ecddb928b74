#pragma once

#include <pybind11/pybind11.h>

namespace ondrix {

// Registration functions of the binding families, called by bindModule in dependency order.
void bindModule(pybind11::module_& m);

// All model enumerations, registered right after get_version.
void bindEnums(pybind11::module_& m);

// Option and result bases, then the power-flow options, results and study.
void bindOptionsTemplate(pybind11::module_& m);
void bindClusteringResults(pybind11::module_& m);
void bindResultsTemplate(pybind11::module_& m);
void bindPowerFlowOptions(pybind11::module_& m);
void bindPowerFlowResults(pybind11::module_& m);

} // namespace ondrix
