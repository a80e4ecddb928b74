#pragma once

#include <pybind11/pybind11.h>

namespace ondrix {

// Registration functions of the binding families, called by bindModule in dependency order.
void bindModule(pybind11::module_& m);

// All model enumerations, registered right after get_version.
void bindEnums(pybind11::module_& m);

// The grid model, bases before derived classes, ending with the container.
void bindGridModel(pybind11::module_& m);
void bindAssets(pybind11::module_& m);
void bindMultiCircuit(pybind11::module_& m);

// LogEntry and Logger, then read_file, whose default logger needs the Logger class.
void bindReadFile(pybind11::module_& m);
void bindLogger(pybind11::module_& m);

// The compiled model (its parts in python/numerical_bindings.h), then compile.
void bindNumericalCircuit(pybind11::module_& m);

// Option and result bases, then the power-flow options, results and study.
void bindOptionsTemplate(pybind11::module_& m);
void bindClusteringResults(pybind11::module_& m);
void bindResultsTemplate(pybind11::module_& m);
void bindPowerFlowOptions(pybind11::module_& m);
void bindPowerFlowResults(pybind11::module_& m);
void bindMultiIslandPf(pybind11::module_& m);

// The linear-analysis classes, then the contingency options, results and study.
void bindLinearAnalysisFamily(pybind11::module_& m);
void bindContingencyAnalysisOptions(pybind11::module_& m);
void bindContingencyAnalysisResults(pybind11::module_& m);
void bindRunContingencies(pybind11::module_& m);

} // namespace ondrix
