#include "python/bindings.h"

namespace py = pybind11;

namespace ondrix {

namespace {
constexpr const char* kModuleVersion = "0.3.3";
}

void bindModule(py::module_& m) {
    m.def("get_version", []() { return std::string(kModuleVersion); });
    bindEnums(m);
    bindGridModel(m);
    bindReadFile(m);
    bindNumericalCircuit(m);
    bindOptionsTemplate(m);
    bindClusteringResults(m);
    bindResultsTemplate(m);
    bindPowerFlowOptions(m);
    bindPowerFlowResults(m);
    bindMultiIslandPf(m);
    bindLinearAnalysisFamily(m);
    bindContingencyAnalysisOptions(m);
    bindNumericPowerFlowResults(m);
    bindContingencyAnalysisResults(m);
    bindRunContingencies(m);
    bindReprs(m);
    bindCancellation(m);
}

} // namespace ondrix

// pybind11's entry checks the interpreter against the major.minor version of the headers it was built with,
// creates the module without a docstring and turns failures of bindModule into ImportError.
PYBIND11_MODULE(vudezaza, m) {
    ondrix::bindModule(m);
}
