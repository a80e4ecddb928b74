/*
 * Registers two Python classes: the clustering description that a study carries along, and the
 * base of the study results that may hold one. ClusteringResults is filled once by its constructor
 * and offers only getters. ResultsTemplate takes an optional description and hands it back as a
 * view, while tic and toc set the elapsed time. bindClusteringResults should run first: pybind11
 * writes signatures as it registers, and they name the Python class only if it is known by then.
 */
#include "python/bindings.h"
#include "python/casters.h"

#include "powerflow/results_template.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace py = pybind11;

namespace ondrix {

void bindClusteringResults(py::module_& m) {
    py::class_<ClusteringResults> cls(
        m, "ClusteringResults",
        "A description of a clustering of the time steps, carried by the studies into their results.\n\n"
        "ClusteringResults(time_array, time_indices, original_sample_idx, sampled_probabilities); its members are "
        "read-only copies of what was given. The studies store it unchanged (ResultsTemplate.clustering_results) "
        "and do not read it.",
        py::module_local());
    cls.def(py::init([](const TimeArray& time_array, const Int64Vector& time_indices,
                        const Int64Vector& original_sample_idx, const RealVector& sampled_probabilities) {
                // The four values fill the struct by position, so this list has to follow the
                // order in which ClusteringResults declares its members. time_indices and
                // original_sample_idx share a type, and swapping them would still compile.
                return ClusteringResults{time_array, time_indices, original_sample_idx, sampled_probabilities};
            }),
            py::arg("time_array"), py::arg("time_indices"), py::arg("original_sample_idx"),
            py::arg("sampled_probabilities"));
    // The lambda declares no return type and so yields the array by value: what Python receives is
    // detached from the stored description.
    cls.def_property_readonly(
           "time_array", [](const ClusteringResults& c) { return c.time_array; },
           "The time stamps, seconds, as given; the studies carry the description unchanged.")
        .def_property_readonly(
            "time_indices", [](const ClusteringResults& c) { return int64VectorToNdarray(c.time_indices); },
            "The time indices, int64, as given.")
        .def_property_readonly(
            "original_sample_idx",
            [](const ClusteringResults& c) { return int64VectorToNdarray(c.original_sample_idx); },
            "The original sample indices, int64, as given.")
        .def_property_readonly(
            "sampled_probabilities",
            [](const ClusteringResults& c) { return realVectorToNdarray(c.sampled_probabilities); },
            "The sampled probabilities, float64, as given.");
}

void bindResultsTemplate(py::module_& m) {
    // module_local keeps the registration inside this extension module, so another module can
    // register the same C++ type without a clash. A class that names this one as its pybind11 base
    // has to be registered after it, because the base is looked up when the derived class is
    // created.
    py::class_<ResultsTemplate> cls(
        m, "ResultsTemplate",
        "Base of the study results, PowerFlowResults and ContingencyAnalysisResults: the kind of study, its time "
        "axis and its duration.\n\n"
        "ResultsTemplate(name, time_array, study_results_type, clustering_results=None). Members: name, time_array "
        "(seconds, one stamp per row of the result arrays), study_results_type (1 power flow, 6 contingency "
        "analysis), clustering_results, elapsed (seconds), tic() and toc().",
        py::module_local());
    // The study kind crosses as its integer code (1 power flow, 6 contingency analysis): it has no Python
    // enumeration of its own, and without one neither the constructor nor the property would be usable.
    cls.def(py::init([](std::string name, const TimeArray& time_array, std::int32_t study_results_type,
                        const std::optional<ClusteringResults>& clustering_results) {
                // The cast takes the integer as the enumerator's value, so 6 becomes the
                // contingency analysis kind, and the study_results_type property casts the other
                // way. Renumbering the enumeration would therefore change what existing Python
                // code asks for.
                return ResultsTemplate(std::move(name), time_array, static_cast<StudyResultsType>(study_results_type),
                                       clustering_results);
            }),
            py::arg("name"), py::arg("time_array"), py::arg("study_results_type"),
            py::arg("clustering_results") = py::none());
    cls.def_property_readonly(
           "name", [](const ResultsTemplate& r) { return r.name; },
           "The kind of study as text: 'Power flow' or 'Contingency analysis'.")
        .def_property_readonly(
            "time_array", [](const ResultsTemplate& r) { return r.time_array; },
            "The time stamp of each time step, seconds: one per row of the result arrays.")
        .def_property_readonly(
            "study_results_type",
            [](const ResultsTemplate& r) { return static_cast<std::int32_t>(r.study_results_type); },
            "The kind of study as its code: 1 power flow, 6 contingency analysis.")
        // A view of the stored description: reading it keeps the results alive and copies nothing.
        .def_property_readonly(
            "clustering_results",
            [](const ResultsTemplate& r) -> const ClusteringResults* {
                // A null pointer reaches Python as None. Returning the optional itself would copy
                // the description on each read.
                return r.clustering_results ? &*r.clustering_results : nullptr;
            },
            py::return_value_policy::reference_internal, "The clustering description given to the study, or None.")
        .def_property_readonly(
            "elapsed", [](const ResultsTemplate& r) { return r.elapsed; },
            "Seconds the study took (monotonic clock); toc sets it.");
    // elapsed has no setter, so calling tic and then toc is how Python code fills it.
    cls.def(
        "tic", [](ResultsTemplate& r) { r.tic(); }, "Start the clock that toc reads.");
    cls.def(
        "toc", [](ResultsTemplate& r) { r.toc(); }, "Set elapsed to the seconds since tic.");
}

} // namespace ondrix
