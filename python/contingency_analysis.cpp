/*
 * Exposes the contingency study to Python as an options class, a results class and the function
 * run_contingencies. The caller fills the options; the function checks the given flows and time
 * steps against the grid, takes its own copy of the options, runs the study and hands back a
 * results object whose extreme values are read through views. Messages go to the caller's logger
 * when there is one; otherwise they are gathered during the study and can end in a Python warning.
 * The functions have an order to keep: types used here as defaults or as a base class must be
 * registered first.
 */
#include "python/bindings.h"
#include "python/interruptible.h"
#include "python/unlogged_errors.h"
#include "python/casters.h"
#include "model/circuit/grid_counts.h"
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

// T is deduced from the member pointer, so one template serves the bool, number, enum and optional
// vector options. The setter accepts what pybind11 can convert to T; anything else raises
// TypeError before the field is touched. For srap_top_n, 3000000000 lies beyond the 32-bit range,
// so the old value stays.
template <class T>
void plainField(OptionsClass& cls, const char* name, T ContingencyAnalysisOptions::*field, const char* doc) {
    // The getter returns T by value, so Python receives a copy. For a number that makes no
    // difference, but a change made inside a vector read this way stays in the copy, and the whole
    // value has to be assigned back. Members meant to be edited in place are bound separately, as
    // pf_options and lin_options are. The member pointer is captured by value because the lambdas
    // outlive this call.
    cls.def_property(
        name, [field](const ContingencyAnalysisOptions& o) { return o.*field; },
        [field](ContingencyAnalysisOptions& o, T value) { o.*field = value; }, doc);
}

// Flows the linear method takes as given: one per branch, refused before any step is studied.
void checkProvidedFlows(const MultiCircuit& grid, const ContingencyAnalysisOptions& options) {
    // The length matters only when all three conditions hold. A Pf of the wrong length passes
    // unnoticed with the PowerFlow method or with use_provided_flows off, and is refused once the
    // options are switched to use it.
    if (options.contingency_method == ContingencyMethod::PTDF && options.use_provided_flows && options.Pf) {
        // The expected length comes from the grid itself and not from a compiled time step, which
        // is what lets the check run first. A grid whose only branches are 7 lines and 3
        // transformers needs a Pf of 10 entries.
        requireLength("ContingencyAnalysisOptions.Pf", options.Pf->n_elem, branchColumns(grid), "one flow per branch");
    }
}

// The docstring of an option that only travels with the options, before its default.
#define VZ_STORED_ONLY "Stored with the options; the study does not read it.\n\n"

// Defaults are written down more than once: in the py::arg list of the constructor, in the
// docstring of each property and, for some, in this text. Nothing compares them, so a changed
// default has to be carried through by hand.
const char* const kOptionsDoc =
    "Settings of a contingency analysis (run_contingencies).\n\n"
    "ContingencyAnalysisOptions(use_provided_flows=False, Pf=None, pf_options=..., lin_options=..., ..., "
    "contingency_method=ContingencyMethod.PowerFlow) takes every option as a keyword with its default; each option "
    "is a read-write property of the same name, documented with its meaning, unit, default and range.\n\n"
    "contingency_method chooses how each contingency group is studied: PowerFlow solves one power flow per group "
    "with pf_options (solver, tolerance, controls), PTDF evaluates each group with linear factors made with "
    "lin_options. pf_options also holds the switches with which every time step is compiled (use_stored_guess, "
    "control_remote_voltage, apply_temperature_correction, branch_impedance_tolerance_mode, control_taps_modules, "
    "control_taps_phase). The PTDF method starts from the branch flows Pf when use_provided_flows is set and Pf is "
    "given, else from PTDF times the bus injections. use_srap, srap_max_power, srap_top_n, srap_dead_band, "
    "srap_rever_to_nominal_rating, detailed_massive_report and contingency_dead_band are stored and not read.";

// A worked case of the modulus rule: if two groups give a branch the flows 60+80j and 90+0j MVA,
// the moduli are 100 and 90. max_values keeps 60+80j and min_values keeps 90+0j, so the real part
// in max_values (60) is smaller than the one in min_values (90).
const char* const kResultsDoc =
    "Results of run_contingencies: one row per time step of the grid; rows of steps not studied stay zero.\n\n"
    "max_values and min_values are PowerFlowResults whose row t holds, per element and column by column, the value "
    "of the contingency group studied at step t whose modulus is the largest (max_values) or the smallest "
    "(min_values), as that group gave it, sign included. Complex quantities (voltage, S, Sf, St, If, It, loading, "
    "losses and the converters' complex ones) compare by modulus, a later group winning a tie: the modulus of a "
    "complex flow is its MVA, so the real part of max_values.Sf is the MW of the group with the most MVA on the "
    "branch, not the largest MW over the groups. The PTDF method's flows are MW alone: there a flow of -250 MW "
    "outranks one of +200 MW. Real quantities (tap_module, tap_angle, the HVDC and converter quantities) compare by "
    "value, sign included. gen_q, battery_q and shunt_q are those of the first group studied. error_values holds "
    "the largest (smallest) error of the groups; for a step where a group's power flow failed, converged_values is 0 "
    "and error_values the largest error of the failed groups.\n\n"
    "The PowerFlow method solves a group whose outages split the grid island by island (buses left without a unit "
    "at 0); the PTDF method leaves such groups out. Groups whose power flow does not converge are left out. "
    "run_contingencies names each in a Warning of its logger (more than five of one text: one Warning with their "
    "count, naming every one of them). The PowerFlow method loads a branch by its rate, the "
    "PTDF method by its contingency rate and fills Sf (the flow, MW), St (its negative) and loading only.";

// Two parts of the text describe work done by the binding at the end of this file: turning down
// time indices out of range, and the single UserWarning when no logger is passed. The rest
// describes the study, so a change on either side may need a change here.
const char* const kRunDoc =
    "Contingency analysis of the grid's contingency groups at the chosen time steps.\n\n"
    "For each time step the grid is compiled and, by options.contingency_method:\n"
    "- PowerFlow: the base case is solved, then one power flow per contingency group with the group's events "
    "applied (branches or devices switched, injections scaled), started from the base case's voltages. A group "
    "whose events split an island is solved island by island, as multi_island_pf solves the grid without its "
    "branches (an island with a unit keeps one as its reference, the buses of one without stay at 0); a group whose "
    "power flow does not converge is left out of the extremes and overload counts, and the step's converged flag "
    "becomes 0. Each is named in a Warning.\n"
    "- PTDF: each group's flows from the PTDF and LODF factors (options.lin_options); groups whose outages split "
    "the grid are left out, with a Warning naming them.\n"
    "A group without events, and an event whose idtag finds no device of the compiled grid (PTDF: no branch for an "
    "Active event, no injection for a PowerPercentage one), are named in a Warning once for the study, by the "
    "group's name and the idtag; the group is studied without the event (with none, as the base case).\n"
    "HELM and OptimalPowerFlow raise RuntimeError. A grid without contingency groups gives zero results and a "
    "Warning.\n\n"
    ":param grid: the MultiCircuit, read only\n"
    ":param options: the ContingencyAnalysisOptions\n"
    ":param n_threads: threads to use, 0 or less for all cores, and never more than the cores (a count beyond them "
    "runs as 0 does); the time steps are shared out first and the groups of each step over the threads left, so a "
    "single step uses them all, and no thread starts without a step or group to take. The results are the same for "
    "any count.\n"
    ":param time_indices: the time steps to study, all by default; an index past the grid's steps raises "
    "IndexError before any work\n"
    ":param logger: receives, step after step, the compilation and solver entries and the Warnings above; an "
    "entry that every group of a step logs alike comes once with their count, and a kind of entry (severity and "
    "message) that the groups leave more than five of comes once for the study, where its first stood, with the "
    "number of times they logged it (value \"3176273 times\") and the first five devices it names (every group, for "
    "a kind that says a group did not converge, split the grid or was left out); without one, the "
    "call issues one UserWarning when there were Error or Warning entries among them (devices "
    "without a bus of the grid, controls of a bus not in the grid, events that find nothing, groups without events, "
    "groups left out, ...): their count and the first Error, else the first Warning, with its device\n"
    ":param clustering_results: stored in the results only\n"
    ":return: ContingencyAnalysisResults: per step, branch and bus the values of the groups of largest and "
    "smallest modulus (MVA for a complex flow), as those groups gave them, and the overload counts";

} // namespace

// The default objects are converted to Python while this function runs, not when a user first
// calls the constructor. If pybind11 does not know PowerFlowOptions, LinearAnalysisOptions or the
// enums by then, the conversion throws and the registration fails.
void bindContingencyAnalysisOptions(py::module_& m) {
    // Converted once here; the constructor copies what it is given, so no two options objects share these.
    py::object default_pf = py::cast(std::make_shared<PowerFlowOptions>(SolverType::DC));
    // The temporary is handed over to a new Python object that owns it. Constructor calls that
    // leave out lin_options read this same object as their argument.
    py::object default_lin = py::cast(LinearAnalysisOptions());
    // The shared_ptr holder named in OptionsClass is needed by the pf_options getter below, which
    // takes its owner as a shared_ptr. module_local keeps the registration to this extension
    // module, so another one can register the same C++ type without a clash.
    OptionsClass cls(m, "ContingencyAnalysisOptions", kOptionsDoc, py::module_local());
    // pybind11 matches the py::arg entries to the lambda's parameters by position, not by name.
    // srap_max_power and srap_dead_band are both doubles, so exchanging their entries would
    // compile and quietly exchange their values. arg_v supplies the text that the signature shows
    // for a default object, in place of the object's repr.
    cls.def(
        py::init([](bool use_provided_flows, const std::optional<RealVector>& Pf, const PowerFlowOptions& pf_options,
                    const LinearAnalysisOptions& lin_options, bool use_srap, double srap_max_power,
                    std::int32_t srap_top_n, double srap_dead_band, bool srap_rever_to_nominal_rating,
                    bool detailed_massive_report, double contingency_dead_band, ContingencyMethod contingency_method) {
            // The returned shared_ptr becomes the holder of the Python instance. The lambda passes
            // the values on without checking a length or range; the length of Pf can only be
            // judged once a grid is known, in checkProvidedFlows.
            return std::make_shared<ContingencyAnalysisOptions>(
                use_provided_flows, Pf, pf_options, lin_options, use_srap, srap_max_power, srap_top_n, srap_dead_band,
                srap_rever_to_nominal_rating, detailed_massive_report, contingency_dead_band, contingency_method);
        }),
        py::arg("use_provided_flows") = false, py::arg("Pf") = py::none(),
        py::arg_v("pf_options", default_pf, "PowerFlowOptions(solver_type=SolverType.DC)"),
        py::arg_v("lin_options", default_lin, "LinearAnalysisOptions()"), py::arg("use_srap") = false,
        py::arg("srap_max_power") = 1400.0, py::arg("srap_top_n") = 5, py::arg("srap_dead_band") = 10.0,
        py::arg("srap_rever_to_nominal_rating") = false, py::arg("detailed_massive_report") = false,
        py::arg("contingency_dead_band") = 0.0, py::arg("contingency_method") = ContingencyMethod::PowerFlow);
    // The flag and Pf are set independently, in either order. Turning the flag on while Pf is None
    // is accepted, and checkProvidedFlows lets that pair through too.
    plainField(cls, "use_provided_flows", &ContingencyAnalysisOptions::use_provided_flows,
               "Whether the PTDF method starts from the given branch flows Pf.\n\n"
               "When True and Pf is given, the PTDF method takes Pf as the base flows of every time step; otherwise "
               "it uses PTDF times the compiled bus injections (MW) of each step. The PowerFlow method does not "
               "read it.\n\n"
               "Default False.");
    // run_contingencies reads the choice anew at each call, so one options object can serve a
    // PowerFlow run and then a PTDF run. The setter stores any member of the enum; an unsupported
    // one is turned down by the study, not here.
    plainField(cls, "contingency_method", &ContingencyAnalysisOptions::contingency_method,
               "How each contingency group is studied, a ContingencyMethod member.\n\n"
               "PowerFlow: one power flow per group with pf_options, started from the base case's voltages. PTDF: "
               "each group's flows from the PTDF and LODF factors made with lin_options. HELM and OptimalPowerFlow "
               "are not implemented: run_contingencies raises RuntimeError when it studies a step with them.\n\n"
               "Default ContingencyMethod.PowerFlow. Range: any ContingencyMethod member (a plain int raises "
               "TypeError).");
    // Views of the options' own members: the returned object shares the owner's lifetime.
    cls.def_property(
        "pf_options",
        [](const std::shared_ptr<ContingencyAnalysisOptions>& self) {
            // This shared_ptr points at the member but counts as an owner of the whole options
            // object. A view kept in Python therefore stays valid after the last reference to the
            // options themselves is dropped, and the member is never deleted on its own. Assigning
            // pf_options writes into the same member, so a view taken earlier shows the new
            // settings.
            return std::shared_ptr<PowerFlowOptions>(self, &self->pf_options);
        },
        [](ContingencyAnalysisOptions& self, const PowerFlowOptions& value) { self.pf_options = value; },
        "The power-flow settings of the study, a PowerFlowOptions.\n\n"
        "The PowerFlow method solves the base case and every group with them (a tolerance or max_iter it cannot run "
        "with raises ValueError); both methods compile each time step with its six compile switches "
        "(use_stored_guess, control_remote_voltage, apply_temperature_correction, branch_impedance_tolerance_mode, "
        "control_taps_modules, control_taps_phase). Reading gives a view of the options' own object, through which "
        "changes reach these options; assigning copies the given one.\n\n"
        "Default PowerFlowOptions(solver_type=SolverType.DC): the groups are solved by the DC power flow.");
    // The getter returns a reference, and reference_internal makes the Python view keep its owner
    // alive without owning the member. If a copy were returned instead, setting an attribute on
    // options.lin_options would change the copy and be lost without an error.
    cls.def_property(
        "lin_options", [](ContingencyAnalysisOptions& self) -> LinearAnalysisOptions& { return self.lin_options; },
        [](ContingencyAnalysisOptions& self, const LinearAnalysisOptions& value) { self.lin_options = value; },
        py::return_value_policy::reference_internal,
        "The settings of the PTDF method's factors, a LinearAnalysisOptions.\n\n"
        "Slack distribution and LODF correction of the PTDF and LODF of each step, and the thresholds at or below "
        "which the factors of each group are dropped. The PowerFlow method does not read them. Reading gives a view of "
        "the options' own object, through which changes reach these options; assigning copies the given one.\n\n"
        "Default LinearAnalysisOptions().");
    // The macro is a string literal that the compiler joins to the one after it, so no comma may
    // stand between them. If the study starts to read one of these options, drop the macro from
    // its docstring and also correct the last sentence of kOptionsDoc.
    plainField(cls, "use_srap", &ContingencyAnalysisOptions::use_srap, VZ_STORED_ONLY "Default False.");
    plainField(cls, "srap_max_power", &ContingencyAnalysisOptions::srap_max_power,
               VZ_STORED_ONLY "Default 1400.0. Range: any float.");
    plainField(cls, "srap_top_n", &ContingencyAnalysisOptions::srap_top_n,
               VZ_STORED_ONLY "Default 5. Range: any int from -2147483648 to 2147483647.");
    plainField(cls, "srap_dead_band", &ContingencyAnalysisOptions::srap_dead_band,
               VZ_STORED_ONLY "Default 10.0. Range: any float.");
    plainField(cls, "srap_rever_to_nominal_rating", &ContingencyAnalysisOptions::srap_rever_to_nominal_rating,
               VZ_STORED_ONLY "Default False.");
    plainField(cls, "detailed_massive_report", &ContingencyAnalysisOptions::detailed_massive_report,
               VZ_STORED_ONLY "Default False.");
    plainField(cls, "contingency_dead_band", &ContingencyAnalysisOptions::contingency_dead_band,
               VZ_STORED_ONLY "Default 0.0. Range: any float.");
    // The optional maps to None in Python through the casters of pybind11/stl.h. Reading gives a
    // copy, so changing an entry of options.Pf in place does not alter the stored flows; assign a
    // complete vector instead.
    plainField(cls, "Pf", &ContingencyAnalysisOptions::Pf,
               "Base branch flows of the PTDF method, MW, or None.\n\n"
               "One flow per branch of the compiled circuit, in the order lines, dc_lines, transformers, windings, "
               "upfcs, series_reactances, switches; read only when use_provided_flows is set. Any length is stored; "
               "run_contingencies with the PTDF method and use_provided_flows raises ValueError before any step "
               "when it is not one flow per branch. Assigning None removes it.\n\n"
               "Default None.");
}

// ResultsTemplate has to be registered before this runs, because pybind11 refuses a class whose
// C++ base it does not know.
void bindContingencyAnalysisResults(py::module_& m) {
    // No holder is named, so pybind11 uses its default one. It requires a class and its base to
    // agree on this, so a change of holder here has to go together with one in ResultsTemplate.
    py::class_<ContingencyAnalysisResults, ResultsTemplate> cls(m, "ContingencyAnalysisResults", kResultsDoc,
                                                                py::module_local());
    // The first seven arguments are counts of one and the same type, so neither the compiler nor
    // pybind11 notices two of them exchanged; passing them by keyword avoids that. There are no
    // defaults: clustering_results_ must be given too, as None when there is none.
    cls.def(py::init<arma::uword, arma::uword, arma::uword, arma::uword, arma::uword, arma::uword, arma::uword,
                     const TimeArray&, const std::optional<ClusteringResults>&>(),
            py::arg("nbus"), py::arg("nbr"), py::arg("nhvdc"), py::arg("nvsc"), py::arg("ngen"), py::arg("nbatt"),
            py::arg("nsh"), py::arg("time_array_"), py::arg("clustering_results_"));
    // Two C++ overloads share one Python name, and overload_cast picks each, since the bare member
    // name would be ambiguous. pybind11 tells the calls apart by their arguments: (results, t_idx)
    // has two and (Pf, loading, t_idx) has three, so neither form hides the other.
    cls.def("setContingency",
            py::overload_cast<const NumericPowerFlowResults&, arma::uword>(&ContingencyAnalysisResults::setContingency),
            py::arg("results"), py::arg("t_idx"));
    cls.def("setContingency",
            py::overload_cast<const RealVector&, const RealVector&, arma::uword>(
                &ContingencyAnalysisResults::setContingency),
            py::arg("Pf"), py::arg("loading"), py::arg("t_idx"));
    // One row per property below: its Python name, the member it shows and its docstring. The
    // member pointer lets a single lambda serve them all, so a further PowerFlowResults member
    // needs only a new row.
    struct Block {
        const char* name;
        PowerFlowResults ContingencyAnalysisResults::*member;
        const char* doc;
    };
    const Block blocks[] = {
        {"max_values", &ContingencyAnalysisResults::max_values,
         "Per time step and element, the value of the contingency group of largest modulus (MVA for a complex flow, "
         "so Sf.real is that group's MW, not the largest MW), as it gave it (real quantities: the largest value). "
         "A view of the results' own PowerFlowResults."},
        {"min_values", &ContingencyAnalysisResults::min_values,
         "Per time step and element, the value of the contingency group of smallest modulus (MVA for a complex flow), "
         "as it gave it (real quantities: the smallest value). A view of the results' own PowerFlowResults."},
        {"avg_values", &ContingencyAnalysisResults::avg_values, "Allocated and not written: zeros."},
        {"std_values", &ContingencyAnalysisResults::std_values, "Allocated and not written: zeros."},
    };
    for (const Block& b : blocks) {
        // The member pointer is copied into the lambda because b refers to an array that is gone
        // when this function returns, while the property lives on. Read-only means that the
        // attribute cannot be rebound; the object it returns is still the results' own, and it
        // keeps the results alive.
        cls.def_property_readonly(
            b.name, [member = b.member](ContingencyAnalysisResults& self) -> PowerFlowResults& { return self.*member; },
            py::return_value_policy::reference_internal, b.doc);
    }
    // The lambda returns by value, so each read copies the whole steps x branches matrix; code
    // that loops over it should read the property once. Groups loading a branch at 1.0, 1.2 and
    // -1.3 count as 2, as exactly 1.0 is not above the limit.
    cls.def_property_readonly(
        "br_overload_count", [](const ContingencyAnalysisResults& self) { return self.br_overload_count; },
        "Per time step and branch (uint64, steps x branches), the number of contingency groups that load the branch "
        "above 1 p.u. (|loading| > 1); a copy.");
}

// Registering this after the options and results classes lets pybind11 write their Python names
// into the signature; types unknown at that moment appear there under their C++ names.
void bindRunContingencies(py::module_& m) {
    // The interpreter lock stays held for the whole study, as for multi_island_pf: the grid, the options and the
    // logger are the caller's objects, read or appended to in place.
    m.def(
        "run_contingencies",
        [](const MultiCircuit& grid, const ContingencyAnalysisOptions& options, std::int32_t n_threads,
           const TimeIndexList& time_indices, Logger* logger,
           const std::optional<ClusteringResults>& clustering_results) {
            // Both checks come before the grid and the options are taken over for the study, so
            // bad input costs no compilation and leaves the logger without entries from a
            // half-done run.
            checkProvidedFlows(grid, options);
            // The number of entries in time_array is the bound: with 24 steps the last index is
            // 23, and 24 raises IndexError. The function name is passed along with the list and
            // the bound.
            const auto indices = timeIndices(time_indices.given, grid.time_array.size(), "run_contingencies");
            // As multi_island_pf: the study's own options, and lists while a program's signal handler may run.
            const StudiedGrid studied(grid);
            // pf_options and lin_options are members held by value, so they are copied along.
            // Changes made later through a view of the caller's options do not reach a study that
            // is under way.
            const ContingencyAnalysisOptions own(options);
            // With a logger the entries land in the caller's object and no summary warning is
            // issued here, so it is up to the caller to look at them.
            if (logger != nullptr) {
                return interruptible([&] {
                    return run_contingencies(studied.get(), own, n_threads, indices, logger, clustering_results);
                });
            }
            // Declared outside the lambda because the study fills it and the warning reads it
            // afterwards.
            UnloggedErrors errors;
            ContingencyAnalysisResults results = interruptible([&] {
                return runContingenciesUnlogged(studied.get(), own, n_threads, indices, clustering_results, errors);
            });
            // The results are kept in a variable so that the warning can come after the study and
            // cover all of its steps. If the study throws, this line is not reached and the
            // exception alone goes to the caller.
            warnOfUnloggedErrors("run_contingencies", errors);
            return results;
        },
        py::arg("grid"), py::arg("options"), py::arg("n_threads") = 0, py::arg("time_indices") = py::none(),
        py::arg("logger") = py::none(), py::arg("clustering_results") = py::none(), kRunDoc);
}

#undef VZ_STORED_ONLY

} // namespace ondrix
