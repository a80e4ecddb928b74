#include "python/bindings.h"
#include "python/casters.h"

#include "core/logger.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/groups.h"
#include "numerical/numerical_circuit.h"
#include "studies/contingency_indices.h"
#include "studies/linear_analysis.h"
#include "studies/linear_analysis_options.h"
#include "studies/linear_multi_contingency.h"

#include <pybind11/stl.h>

#include <memory>
#include <string>

namespace py = pybind11;

namespace ondrix {

namespace {

// The list conversion lets None through as an empty pointer; the engine would follow it.
template <class T> void refuseNone(const DeviceList<T>& devices, const char* what) {
    for (const auto& d : devices) {
        if (!d) {
            throw py::type_error(std::string("None is not a ") + what);
        }
    }
}

void bindLinearAnalysisOptions(py::module_& m) {
    py::class_<LinearAnalysisOptions> cls(m, "LinearAnalysisOptions", py::module_local());
    cls.def(py::init<bool, bool, double, double>(), py::arg("distributeSlack") = false, py::arg("correctValues") = true,
            py::arg("ptdfThreshold") = 0.001, py::arg("lodfThreshold") = 0.001);
    cls.def_readwrite("distribute_slack", &LinearAnalysisOptions::distribute_slack);
    cls.def_readwrite("correct_values", &LinearAnalysisOptions::correct_values);
    cls.def_readwrite("ptdf_threshold", &LinearAnalysisOptions::ptdf_threshold);
    cls.def_readwrite("lodf_threshold", &LinearAnalysisOptions::lodf_threshold);
}

// Shared holder: the items of LinearMultiContingencies.multi_contingencies co-own their factors, so an item read
// before the next compute stays whole after it.
void bindLinearMultiContingency(py::module_& m) {
    py::class_<LinearMultiContingency, std::shared_ptr<LinearMultiContingency>> cls(m, "LinearMultiContingency",
                                                                                    py::module_local());
    cls.def(py::init([](IndexVector branch_indices, IndexVector bus_indices, SparseMatrix mlodf, SparseMatrix cptdf,
                        RealVector injections_factor) {
                return std::make_shared<LinearMultiContingency>(std::move(branch_indices), std::move(bus_indices),
                                                                std::move(mlodf), std::move(cptdf),
                                                                std::move(injections_factor));
            }),
            py::arg("branch_indices_"), py::arg("bus_indices_"), py::arg("mlodf_factors_"),
            py::arg("compensated_ptdf_factors_"), py::arg("injections_factor_"));
    cls.def("has_injection_contingencies", &LinearMultiContingency::has_injection_contingencies);
    cls.def("get_contingency_flows", py::overload_cast<const RealVector&, const RealVector&>(
                                         &LinearMultiContingency::get_contingency_flows, py::const_));
    cls.def("get_contingency_flows",
            py::overload_cast<const RealVector&>(&LinearMultiContingency::get_contingency_flows, py::const_));
    cls.def_property_readonly("islanding", [](const LinearMultiContingency& self) { return self.islanding; });
}

void bindContingencyIndices(py::module_& m) {
    py::class_<ContingencyIndices> cls(m, "ContingencyIndices", py::module_local());
    cls.def(py::init<>());
    cls.def(py::init([](const DeviceList<Contingency>& contingencies, const IdtagIndexMap& branches_dict,
                        const IdtagIndexMap& generator_bus_idx_dict) {
                refuseNone(contingencies, "Contingency");
                return ContingencyIndices(contingencies, branches_dict, generator_bus_idx_dict);
            }),
            py::arg("contingencies"), py::arg("branches_dict"), py::arg("generator_bus_idx_dict"));
    cls.def_readwrite("branch_contingency_indices", &ContingencyIndices::branch_contingency_indices);
    cls.def_readwrite("bus_contingency_indices", &ContingencyIndices::bus_contingency_indices);
    cls.def_readwrite("injections_factors", &ContingencyIndices::injections_factors);
}

void bindLinearMultiContingencies(py::module_& m) {
    py::class_<LinearMultiContingencies> cls(m, "LinearMultiContingencies", py::module_local());
    cls.def(py::init([](const MultiCircuit& grid, const DeviceList<ContingencyGroup>& groups) {
                refuseNone(groups, "ContingencyGroup");
                return LinearMultiContingencies(grid, groups);
            }),
            py::arg("grid"), py::arg("contingency_groups_used_"));
    // logger: where the groups whose outages split the grid are reported (a Warning each).
    cls.def(
        "compute",
        [](LinearMultiContingencies& self, const RealMatrix& lodf, const RealMatrix& ptdf, double ptdf_threshold,
           double lodf_threshold, Logger* logger) { self.compute(lodf, ptdf, ptdf_threshold, lodf_threshold, logger); },
        py::arg("lodf"), py::arg("ptdf"), py::arg("ptdf_threshold"), py::arg("lodf_threshold"),
        py::arg("logger") = py::none());
    cls.def_property_readonly("contingency_group_dict", [](const LinearMultiContingencies& self) {
        py::dict out;
        for (const auto& [idtag, contingencies] : self.contingency_group_dict) {
            out[py::str(idtag)] = py::cast(contingencies);
        }
        return out;
    });
    cls.def_property_readonly("contingency_groups_used",
                              [](const LinearMultiContingencies& self) { return self.contingency_groups_used; });
    cls.def_property_readonly("contingency_indices_list", [](py::object self) {
        auto& mc = self.cast<LinearMultiContingencies&>();
        py::list out;
        for (ContingencyIndices& ci : mc.contingency_indices_list) {
            out.append(py::cast(&ci, py::return_value_policy::reference_internal, self));
        }
        return out;
    });
    cls.def_property_readonly("multi_contingencies", [](const LinearMultiContingencies& self) {
        py::list out;
        for (const auto& item : self.multi_contingencies) {
            out.append(py::cast(item));
        }
        return out;
    });
    cls.def("queryGroup", &LinearMultiContingencies::queryGroup, py::arg("cg").none(false));
}

void bindLinearAnalysis(py::module_& m) {
    py::class_<LinearAnalysis> cls(m, "LinearAnalysis", py::module_local());
    cls.def(py::init<const NumericalCircuit&, bool, bool>(), py::arg("nc"), py::arg("distributed_slack_"),
            py::arg("correct_values_"));
    // The form follows the array's number of dimensions: one step (buses) or a time series (steps x buses).
    cls.def(
        "get_flows",
        [](const LinearAnalysis& self, py::object Sbus) -> py::object {
            const int ndim = py::module_::import("numpy").attr("ndim")(Sbus).cast<int>();
            if (ndim == 1) {
                ComplexVector S;
                if (!ndarrayToComplexVector(Sbus, true, S)) {
                    throw py::type_error("Sbus must convert to a complex128 array");
                }
                return realVectorToNdarray(self.get_flows(S));
            }
            if (ndim == 2) {
                ComplexMatrix S;
                if (!ndarrayToComplexMatrix(Sbus, true, S)) {
                    throw py::type_error("Sbus must convert to a complex128 array");
                }
                return realMatrixToNdarray(self.get_flows(S));
            }
            throw py::type_error("Sbus must have one dimension (buses) or two (time steps x buses), not " +
                                 std::to_string(ndim));
        },
        py::arg("Sbus"));
    cls.def_property_readonly("PTDF", [](const LinearAnalysis& self) { return realMatrixToNdarray(self.PTDF); });
    cls.def_property_readonly("LODF", [](const LinearAnalysis& self) { return realMatrixToNdarray(self.LODF); });
    cls.def_property_readonly(
        "logger", [](LinearAnalysis& self) -> Logger& { return self.logger; },
        py::return_value_policy::reference_internal);
}

} // namespace

void bindLinearAnalysisFamily(py::module_& m) {
    bindLinearAnalysisOptions(m);
    bindLinearMultiContingency(m);
    bindContingencyIndices(m);
    bindLinearMultiContingencies(m);
    bindLinearAnalysis(m);
}

} // namespace ondrix
