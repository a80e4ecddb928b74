#include "python/bindings.h"
#include "python/casters.h"
#include "python/grid_counts.h"
#include "python/shape_checks.h"
#include "python/time_indices.h"

#include "core/logger.h"
#include "model/circuit/multi_circuit.h"
#include "studies/contingency_analysis.h"
#include "studies/contingency_analysis_options.h"
#include "studies/contingency_analysis_results.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace py = pybind11;

namespace ondrix {

namespace {

using OptionsClass = py::class_<ContingencyAnalysisOptions, std::shared_ptr<ContingencyAnalysisOptions>>;

template <class T> void plainField(OptionsClass& cls, const char* name, T ContingencyAnalysisOptions::*field) {
    cls.def_property(
        name, [field](const ContingencyAnalysisOptions& o) { return o.*field; },
        [field](ContingencyAnalysisOptions& o, T value) { o.*field = value; });
}

// Flows the linear method takes as given: one per branch, refused before any step is studied.
void checkProvidedFlows(const MultiCircuit& grid, const ContingencyAnalysisOptions& options) {
    if (options.contingency_method == ContingencyMethod::PTDF && options.use_provided_flows && options.Pf) {
        requireLength("ContingencyAnalysisOptions.Pf", options.Pf->n_elem, branchColumns(grid), "one flow per branch");
    }
}

} // namespace

void bindContingencyAnalysisOptions(py::module_& m) {
    // Converted once here; the constructor copies what it is given, so no two options objects share these.
    py::object default_pf = py::cast(std::make_shared<PowerFlowOptions>(SolverType::DC));
    py::object default_lin = py::cast(LinearAnalysisOptions());
    OptionsClass cls(m, "ContingencyAnalysisOptions", py::module_local());
    cls.def(
        py::init([](bool use_provided_flows, const std::optional<RealVector>& Pf, const PowerFlowOptions& pf_options,
                    const LinearAnalysisOptions& lin_options, bool use_srap, double srap_max_power,
                    std::int32_t srap_top_n, double srap_dead_band, bool srap_rever_to_nominal_rating,
                    bool detailed_massive_report, double contingency_dead_band, ContingencyMethod contingency_method) {
            return std::make_shared<ContingencyAnalysisOptions>(
                use_provided_flows, Pf, pf_options, lin_options, use_srap, srap_max_power, srap_top_n, srap_dead_band,
                srap_rever_to_nominal_rating, detailed_massive_report, contingency_dead_band, contingency_method);
        }),
        py::arg("use_provided_flows") = false, py::arg("Pf") = py::none(), py::arg("pf_options") = default_pf,
        py::arg("lin_options") = default_lin, py::arg("use_srap") = false, py::arg("srap_max_power") = 1400.0,
        py::arg("srap_top_n") = 5, py::arg("srap_dead_band") = 10.0, py::arg("srap_rever_to_nominal_rating") = false,
        py::arg("detailed_massive_report") = false, py::arg("contingency_dead_band") = 0.0,
        py::arg("contingency_method") = ContingencyMethod::PowerFlow);
    plainField(cls, "use_provided_flows", &ContingencyAnalysisOptions::use_provided_flows);
    plainField(cls, "contingency_method", &ContingencyAnalysisOptions::contingency_method);
    // Views of the options' own members: the returned object shares the owner's lifetime.
    cls.def_property(
        "pf_options",
        [](const std::shared_ptr<ContingencyAnalysisOptions>& self) {
            return std::shared_ptr<PowerFlowOptions>(self, &self->pf_options);
        },
        [](ContingencyAnalysisOptions& self, const PowerFlowOptions& value) { self.pf_options = value; });
    cls.def_property(
        "lin_options", [](ContingencyAnalysisOptions& self) -> LinearAnalysisOptions& { return self.lin_options; },
        [](ContingencyAnalysisOptions& self, const LinearAnalysisOptions& value) { self.lin_options = value; },
        py::return_value_policy::reference_internal);
    plainField(cls, "use_srap", &ContingencyAnalysisOptions::use_srap);
    plainField(cls, "srap_max_power", &ContingencyAnalysisOptions::srap_max_power);
    plainField(cls, "srap_top_n", &ContingencyAnalysisOptions::srap_top_n);
    plainField(cls, "srap_dead_band", &ContingencyAnalysisOptions::srap_dead_band);
    plainField(cls, "srap_rever_to_nominal_rating", &ContingencyAnalysisOptions::srap_rever_to_nominal_rating);
    plainField(cls, "detailed_massive_report", &ContingencyAnalysisOptions::detailed_massive_report);
    plainField(cls, "contingency_dead_band", &ContingencyAnalysisOptions::contingency_dead_band);
    plainField(cls, "Pf", &ContingencyAnalysisOptions::Pf);
}

void bindContingencyAnalysisResults(py::module_& m) {
    py::class_<ContingencyAnalysisResults, ResultsTemplate> cls(m, "ContingencyAnalysisResults", py::module_local());
    cls.def(py::init<arma::uword, arma::uword, arma::uword, arma::uword, arma::uword, arma::uword, arma::uword,
                     const TimeArray&, const std::optional<ClusteringResults>&>(),
            py::arg("nbus"), py::arg("nbr"), py::arg("nhvdc"), py::arg("nvsc"), py::arg("ngen"), py::arg("nbatt"),
            py::arg("nsh"), py::arg("time_array_"), py::arg("clustering_results_"));
    cls.def("setContingency",
            py::overload_cast<const NumericPowerFlowResults&, arma::uword>(&ContingencyAnalysisResults::setContingency),
            py::arg("results"), py::arg("t_idx"));
    cls.def("setContingency",
            py::overload_cast<const RealVector&, const RealVector&, arma::uword>(
                &ContingencyAnalysisResults::setContingency),
            py::arg("Pf"), py::arg("loading"), py::arg("t_idx"));
    for (const auto& [name, member] : {std::pair<const char*, PowerFlowResults ContingencyAnalysisResults::*>{
                                           "max_values", &ContingencyAnalysisResults::max_values},
                                       {"min_values", &ContingencyAnalysisResults::min_values},
                                       {"avg_values", &ContingencyAnalysisResults::avg_values},
                                       {"std_values", &ContingencyAnalysisResults::std_values}}) {
        cls.def_property_readonly(
            name, [member = member](ContingencyAnalysisResults& self) -> PowerFlowResults& { return self.*member; },
            py::return_value_policy::reference_internal);
    }
    cls.def_property_readonly("br_overload_count",
                              [](const ContingencyAnalysisResults& self) { return self.br_overload_count; });
}

void bindRunContingencies(py::module_& m) {
    // The interpreter lock stays held for the whole study, as for multi_island_pf: the grid, the options and the
    // logger are the caller's objects, read or appended to in place.
    m.def(
        "run_contingencies",
        [](const MultiCircuit& grid, const ContingencyAnalysisOptions& options, std::int32_t n_threads,
           const TimeIndexList& time_indices, Logger* logger,
           const std::optional<ClusteringResults>& clustering_results) {
            checkProvidedFlows(grid, options);
            return run_contingencies(grid, options, n_threads,
                                     timeIndices(time_indices.given, grid.time_array.size(), "run_contingencies"),
                                     logger, clustering_results);
        },
        py::arg("grid"), py::arg("options"), py::arg("n_threads") = 0, py::arg("time_indices") = py::none(),
        py::arg("logger") = py::none(), py::arg("clustering_results") = py::none());
}

} // namespace ondrix
