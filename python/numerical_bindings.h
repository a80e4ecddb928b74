#pragma once

#include <pybind11/pybind11.h>

namespace ondrix {

// The parts of the compiled model that bindNumericalCircuit registers before NumericalCircuit itself: the ten data
// blocks (bases first), then the index sets and network matrices.
void bindBusData(pybind11::module_& m);
void bindBranchParentData(pybind11::module_& m);
void bindPassiveBranchData(pybind11::module_& m);
void bindActiveBranchData(pybind11::module_& m);
void bindHvdcData(pybind11::module_& m);
void bindVscData(pybind11::module_& m);
void bindGeneratorData(pybind11::module_& m);
void bindBatteryData(pybind11::module_& m);
void bindLoadData(pybind11::module_& m);
void bindShuntData(pybind11::module_& m);
void bindSimulationIndicesAndMatrices(pybind11::module_& m);

} // namespace ondrix
