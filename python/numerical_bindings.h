#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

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

// One power per bus type, or std::invalid_argument: the check shared by both ways of building index sets.
void requireOnePowerPerBus(std::uint64_t n_powers, std::uint64_t n_types);

} // namespace ondrix
