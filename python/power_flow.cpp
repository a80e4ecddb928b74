#include "python/bindings.h"
#include "python/casters.h"
#include "python/result_docs.h"

#include "powerflow/power_flow_options.h"
#include "powerflow/power_flow_results.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace py = pybind11;

namespace ondrix {

namespace {

using OptionsClass = py::class_<PowerFlowOptions, std::shared_ptr<PowerFlowOptions>>;
using ResultsClass = py::class_<PowerFlowResults, ResultsTemplate>;

// Read by value, so an enumeration member read out is a new object and never an alias of the field.
template <class T> void optionField(OptionsClass& cls, const char* name, T PowerFlowOptions::*field) {
    cls.def_property(
        name, [field](const PowerFlowOptions& o) { return o.*field; },
        [field](PowerFlowOptions& o, T value) { o.*field = value; });
}

// Every read copies the whole array into a new numpy array; nothing is cached.
void realMatrix(ResultsClass& cls, const char* name, RealStepMatrix PowerFlowResults::*field) {
    cls.def_property_readonly(
        name, [field](const PowerFlowResults& r) { return stepMatrixToNdarray(r.*field); }, powerFlowResultDoc(name));
}

void complexMatrix(ResultsClass& cls, const char* name, ComplexStepMatrix PowerFlowResults::*field) {
    cls.def_property_readonly(
        name, [field](const PowerFlowResults& r) { return stepMatrixToNdarray(r.*field); }, powerFlowResultDoc(name));
}

} // namespace

void bindPowerFlowOptions(py::module_& m) {
    OptionsClass cls(m, "PowerFlowOptions", py::module_local());
    // The keyword order is the engine constructor's, which is not the field order below.
    cls.def(py::init<SolverType, bool, std::int32_t, bool, double, std::int32_t, std::int32_t, bool, bool, bool, bool,
                     bool, bool, BranchImpedanceMode, bool, bool, double, double, bool, bool, bool>(),
            py::arg("solver_type") = SolverType::NR, py::arg("retry_with_other_methods") = true, py::arg("verbose") = 0,
            py::arg("initialize_with_existing_solution") = false, py::arg("tolerance") = 1e-6, py::arg("max_iter") = 25,
            py::arg("max_outer_loop_iter") = 100, py::arg("control_Q") = true, py::arg("control_taps_modules") = true,
            py::arg("control_taps_phase") = true, py::arg("control_remote_voltage") = true,
            py::arg("orthogonalize_controls") = true, py::arg("apply_temperature_correction") = true,
            py::arg("branch_impedance_tolerance_mode") = BranchImpedanceMode::Specified,
            py::arg("distributed_slack") = false, py::arg("ignore_single_node_islands") = false,
            py::arg("trust_radius") = 1.0, py::arg("backtracking_parameter") = 0.05,
            py::arg("use_stored_guess") = false, py::arg("initialize_angles") = false,
            py::arg("generate_report") = false);
    optionField(cls, "solver_type", &PowerFlowOptions::solver_type);
    optionField(cls, "retry_with_other_methods", &PowerFlowOptions::retry_with_other_methods);
    optionField(cls, "tolerance", &PowerFlowOptions::tolerance);
    optionField(cls, "max_iter", &PowerFlowOptions::max_iter);
    optionField(cls, "max_outer_loop_iter", &PowerFlowOptions::max_outer_loop_iter);
    optionField(cls, "control_Q", &PowerFlowOptions::control_Q);
    optionField(cls, "verbose", &PowerFlowOptions::verbose);
    optionField(cls, "initialize_with_existing_solution", &PowerFlowOptions::initialize_with_existing_solution);
    optionField(cls, "control_taps_modules", &PowerFlowOptions::control_taps_modules);
    optionField(cls, "control_taps_phase", &PowerFlowOptions::control_taps_phase);
    optionField(cls, "control_remote_voltage", &PowerFlowOptions::control_remote_voltage);
    optionField(cls, "orthogonalize_controls", &PowerFlowOptions::orthogonalize_controls);
    optionField(cls, "apply_temperature_correction", &PowerFlowOptions::apply_temperature_correction);
    optionField(cls, "branch_impedance_tolerance_mode", &PowerFlowOptions::branch_impedance_tolerance_mode);
    optionField(cls, "distributed_slack", &PowerFlowOptions::distributed_slack);
    optionField(cls, "ignore_single_node_islands", &PowerFlowOptions::ignore_single_node_islands);
    optionField(cls, "trust_radius", &PowerFlowOptions::trust_radius);
    optionField(cls, "backtracking_parameter", &PowerFlowOptions::backtracking_parameter);
    optionField(cls, "use_stored_guess", &PowerFlowOptions::use_stored_guess);
    optionField(cls, "initialize_angles", &PowerFlowOptions::initialize_angles);
    optionField(cls, "generate_report", &PowerFlowOptions::generate_report);
}

void bindPowerFlowResults(py::module_& m) {
    ResultsClass cls(m, "PowerFlowResults", py::module_local());
    cls.def(py::init<arma::uword, arma::uword, arma::uword, arma::uword, arma::uword, arma::uword, arma::uword,
                     const TimeArray&, const std::optional<ClusteringResults>&>(),
            py::arg("nbus"), py::arg("nbr"), py::arg("nhvdc"), py::arg("nvsc"), py::arg("ngen"), py::arg("nbatt"),
            py::arg("nsh"), py::arg("time_array"), py::arg("clustering_results") = py::none());
    complexMatrix(cls, "voltage", &PowerFlowResults::voltage);
    complexMatrix(cls, "S", &PowerFlowResults::S);
    complexMatrix(cls, "Sf", &PowerFlowResults::Sf);
    complexMatrix(cls, "St", &PowerFlowResults::St);
    complexMatrix(cls, "If", &PowerFlowResults::If);
    complexMatrix(cls, "It", &PowerFlowResults::It);
    realMatrix(cls, "tap_module", &PowerFlowResults::tap_module);
    realMatrix(cls, "tap_angle", &PowerFlowResults::tap_angle);
    complexMatrix(cls, "loading", &PowerFlowResults::loading);
    complexMatrix(cls, "losses", &PowerFlowResults::losses);
    realMatrix(cls, "losses_hvdc", &PowerFlowResults::losses_hvdc);
    realMatrix(cls, "Pf_hvdc", &PowerFlowResults::Pf_hvdc);
    realMatrix(cls, "Pt_hvdc", &PowerFlowResults::Pt_hvdc);
    realMatrix(cls, "loading_hvdc", &PowerFlowResults::loading_hvdc);
    realMatrix(cls, "Pf_vsc", &PowerFlowResults::Pf_vsc);
    complexMatrix(cls, "St_vsc", &PowerFlowResults::St_vsc);
    realMatrix(cls, "If_vsc", &PowerFlowResults::If_vsc);
    complexMatrix(cls, "It_vsc", &PowerFlowResults::It_vsc);
    realMatrix(cls, "losses_vsc", &PowerFlowResults::losses_vsc);
    realMatrix(cls, "loading_vsc", &PowerFlowResults::loading_vsc);
    realMatrix(cls, "gen_q", &PowerFlowResults::gen_q);
    realMatrix(cls, "battery_q", &PowerFlowResults::battery_q);
    realMatrix(cls, "shunt_q", &PowerFlowResults::shunt_q);
    cls.def_property_readonly(
        "error_values", [](const PowerFlowResults& r) { return realVectorToNdarray(r.error_values); },
        powerFlowResultDoc("error_values"));
    cls.def_property_readonly(
        "converged_values", [](const PowerFlowResults& r) { return intVectorToNdarray(r.converged_values); },
        powerFlowResultDoc("converged_values"));
}

} // namespace ondrix
