#include "python/bindings.h"

#include "powerflow/numeric_power_flow_results.h"

namespace py = pybind11;

namespace ondrix {

// The first form of ContingencyAnalysisResults.setContingency takes one of these; the class is registered so that
// its signature names it as Python does. Python makes none: the studies build and merge their own.
void bindNumericPowerFlowResults(py::module_& m) {
    py::class_<NumericPowerFlowResults>(m, "NumericPowerFlowResults", py::module_local(),
                                        "The answer of one power flow of one compiled circuit, as a study merges it "
                                        "into its results. Python has no way to make one.");
}

} // namespace ondrix
