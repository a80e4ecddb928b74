/*
 * Exposes the settings and the results of a power flow to Python as two pybind11 classes. Settings
 * are read and written in place through pointers to struct fields, while results leave as copies
 * through read-only properties, so data flows in by the options and out by the results. The
 * enumerations used as default arguments must be registered before the options are bound, because
 * pybind11 converts defaults while defining the constructor. ResultsTemplate must likewise be
 * registered before the class that derives from it.
 */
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
template <class T> void optionField(OptionsClass& cls, const char* name, T PowerFlowOptions::*field, const char* doc) {
    // Both lambdas capture the member pointer by value, so they stay valid after this call
    // returns. pybind11 converts the value before the setter runs: a refused one, such as 1.5 for
    // an integer option, raises TypeError and leaves the field as it was. Bool options use
    // pybind11's plain conversion, so assigning 0 stores False.
    cls.def_property(
        name, [field](const PowerFlowOptions& o) { return o.*field; },
        [field](PowerFlowOptions& o, T value) { o.*field = value; }, doc);
}

// Every read copies the whole array into a new numpy array; nothing is cached.
void realMatrix(ResultsClass& cls, const char* name, RealStepMatrix PowerFlowResults::*field) {
    // One string serves as property name and as argument of the docstring lookup, so a renamed
    // property needs its documentation entry renamed too. Without a setter, assignment from Python
    // raises AttributeError.
    cls.def_property_readonly(
        name, [field](const PowerFlowResults& r) { return stepMatrixToNdarray(r.*field); }, powerFlowResultDoc(name));
}

// Separate from realMatrix because the member pointer has another type, which makes the compiler
// reject a field passed to the wrong helper.
void complexMatrix(ResultsClass& cls, const char* name, ComplexStepMatrix PowerFlowResults::*field) {
    cls.def_property_readonly(
        name, [field](const PowerFlowResults& r) { return stepMatrixToNdarray(r.*field); }, powerFlowResultDoc(name));
}

} // namespace

// A new option needs three edits that agree: its type in py::init, its py::arg with a default at
// the same position, and an optionField call. Names meet types by position only. The six bools
// from control_Q to apply_temperature_correction are adjacent, so swapping two of their names
// still compiles and makes each keyword set the other option.
void bindPowerFlowOptions(py::module_& m) {
    // The shared_ptr holder lets C++ code that takes the same pointer type share this object with
    // Python, so later property writes are seen on both sides. module_local keeps the registration
    // private to this extension, so another one can bind the same C++ type.
    OptionsClass cls(
        m, "PowerFlowOptions",
        "Settings of a power-flow study: the solver, its limits, the controls and the compile switches.\n\n"
        "PowerFlowOptions(solver_type=SolverType.NR, tolerance=1e-06, ...) takes every option as a keyword "
        "with its default; each option is a read-write property of the same name, documented with its "
        "meaning, unit, default and range. multi_island_pf takes one (a default object when none is "
        "given), and ContingencyAnalysisOptions.pf_options holds the one of a contingency study.\n\n"
        "Six options are the switches with which compile builds each time step (use_stored_guess, "
        "control_remote_voltage, apply_temperature_correction, branch_impedance_tolerance_mode, "
        "control_taps_modules, control_taps_phase); the others steer the solve of each island. Values "
        "are stored as given: a study checks tolerance, max_iter and trust_radius before it solves and "
        "raises ValueError for a value it cannot run with. max_outer_loop_iter, backtracking_parameter "
        "and generate_report are stored and not read. A study reads the options in place and never "
        "changes them; print(options) shows those that differ from the defaults.",
        py::module_local());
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
    optionField(cls, "solver_type", &PowerFlowOptions::solver_type,
                "Solver tried first on every island, a SolverType member.\n\n"
                "The limited-features solve (the default) runs NR (Newton-Raphson), PowellDogLeg, LM "
                "(Levenberg-Marquardt), HELM, DC and LACPF; the complete-features solve (a branch that controls its "
                "taps or flow, a converter, or force_generalized) runs NR, PowellDogLeg and LM. Another member gives a "
                "Warning and no "
                "attempt of its own. DC and LACPF are linear approximations: their answer counts as converged when "
                "their linear system solves, whatever the tolerance; an island whose system they cannot solve gets "
                "a Warning with the cause and, with retry_with_other_methods, the answer of the solver that "
                "converges there instead (another Warning names it). With initialize_angles, every solver but DC, "
                "HELM and LACPF starts from a DC power flow.\n\n"
                "Default SolverType.NR. Range: any SolverType member (a plain int raises TypeError).");
    // With solver_type LM, for example, the limited-features order becomes LM, NR, PowellDogLeg,
    // HELM, LACPF, and the complete-features order LM, NR, PowellDogLeg.
    optionField(cls, "retry_with_other_methods", &PowerFlowOptions::retry_with_other_methods,
                "Whether an island that solver_type does not solve is tried with the other solvers in turn.\n\n"
                "The order is NR, PowellDogLeg, HELM, LM, LACPF in the limited-features solve and NR, PowellDogLeg, "
                "LM in the complete-features one (solver_type first); each attempt starts from the best one accepted "
                "so far, and an AC attempt whose mismatch is 0.1 p.u. or more is not taken as the start of the next. "
                "An island that a Newton-Raphson attempt (or the whole list) leaves unconverged gets one more "
                "Newton-Raphson attempt from the DC angles, unless initialize_angles is set or solver_type is DC or "
                "LACPF. When False, solver_type alone runs, followed by that attempt only when solver_type is NR.\n\n"
                "Default True.");
    // With Sbase at 100 MVA, the default of 1e-6 p.u. stands for a mismatch of 1e-4 MW. The setter
    // checks the type and not the range, so 0.0 is stored here and the error appears when a study
    // starts.
    optionField(cls, "tolerance", &PowerFlowOptions::tolerance,
                "Convergence threshold on the largest absolute mismatch, p.u. of the grid's base power Sbase.\n\n"
                "An island has converged when the largest of its residuals (active and reactive power balances, "
                "p.u., and those of the controls) is below it; error_values reports that largest residual.\n\n"
                "Default 1e-06. Range: a finite float above 0; multi_island_pf and the power flows of "
                "run_contingencies raise ValueError for any other value.");
    // The field has 32 bits, which splits the errors in two: 2147483648 does not fit and raises
    // TypeError on assignment, while 0 fits, is stored, and is refused later by the study.
    optionField(cls, "max_iter", &PowerFlowOptions::max_iter,
                "Iteration limit of each NR, PowellDogLeg and LM attempt, and the number of series terms HELM "
                "computes at most.\n\n"
                "Default 25. Range: an int from 1 to 2147483647; multi_island_pf and the power flows of "
                "run_contingencies raise ValueError for a value below 1.");
    optionField(cls, "max_outer_loop_iter", &PowerFlowOptions::max_outer_loop_iter,
                "Stored with the options; no computation reads it.\n\n"
                "Default 100. Range: any int from -2147483648 to 2147483647.");
    // Limits add up per bus: two units with Qmax 30 and 20 MVAr on one bus hold it up to 50 MVAr,
    // and a need of 60 turns it into a PQ bus at 50.
    optionField(cls, "control_Q", &PowerFlowOptions::control_Q,
                "Whether the reactive-power limits of the voltage-controlling devices are applied.\n\n"
                "A voltage-controlled bus whose devices would need more reactive power than the sum of their Qmax "
                "(or less than the sum of their Qmin, MVAr) is held at that limit as a PQ bus. NR, PowellDogLeg and "
                "LM apply the limits; HELM does not (a Warning says so), and its answer beyond them is not "
                "converged. The units of a slack bus take the balance whatever their limits. The linear solvers "
                "hold none and are converged when their system solves: DC has no reactive power (gen_q 0 but on "
                "an island another solver answered), LACPF "
                "gives a Warning naming the bus whose units are furthest beyond their limits.\n\n"
                "Default True.");
    // This is a level and not a flag: True converts to 1, which is below 2 and prints nothing.
    optionField(cls, "verbose", &PowerFlowOptions::verbose,
                "Diagnostic printing of the solvers on standard output.\n\n"
                "Below 2 nothing is printed; 2 or more prints Newton-Raphson's iterations, the limited-features "
                "solve's bus admittance matrix and the linear systems of the DC and LACPF solvers.\n\n"
                "Default 0. Range: any int from -2147483648 to 2147483647.");
    // If 24 steps are split into four runs of six, steps 0, 6, 12 and 18 have no predecessor in
    // their run and start cold. A step after an unconverged one starts cold as well.
    optionField(cls, "initialize_with_existing_solution", &PowerFlowOptions::initialize_with_existing_solution,
                "Whether multi_island_pf starts each time step from the solution of the step before (warm start).\n\n"
                "Within each thread's run of consecutive steps, a step starts from the previous step's voltages when "
                "that step converged (slack voltages and voltage set points stay the step's own); the first step of "
                "a run starts as without it. Results then agree within the tolerance rather than to the bit from "
                "one thread count to another (see multi_island_pf). run_contingencies does not read it.\n\n"
                "Default False.");
    // With tap_module_max at 1.1, for example, a control that would need 1.12 is fixed at 1.1 and
    // its target is then not met.
    optionField(cls, "control_taps_modules", &PowerFlowOptions::control_taps_modules,
                "Whether the transformers' tap-module controls are applied.\n\n"
                "When True, compile reads each branch's tap_module_control_mode and regulation bus, and the "
                "complete-features solve moves each controlled tap module, fixing it at tap_module_min or "
                "tap_module_max when it would pass one. When False, every tap module is compiled as fixed at its "
                "tap_module.\n\n"
                "Default True.");
    optionField(cls, "control_taps_phase", &PowerFlowOptions::control_taps_phase,
                "Whether the transformers' tap-phase (phase shifter) controls are applied.\n\n"
                "When True, compile reads each branch's tap_phase_control_mode, and the complete-features solve "
                "moves each controlled tap angle (radians), fixing it at tap_phase_min or tap_phase_max when it "
                "would pass one. When False, every tap angle is compiled as fixed at its tap_phase.\n\n"
                "Default True.");
    // Take a generator on bus 3 whose control bus is 7. When True, bus 7 becomes PQV and bus 3
    // becomes P; when False, the generator holds the voltage of bus 3 and bus 7 is left without
    // that control.
    optionField(cls, "control_remote_voltage", &PowerFlowOptions::control_remote_voltage,
                "Whether a device holds the voltage of a bus other than its own.\n\n"
                "When True, compile makes a generator or controllable shunt whose control bus is another bus hold "
                "that bus's voltage (that bus becomes PQV and its own bus P); when False, every voltage-controlling "
                "device holds its own bus.\n\n"
                "Default True.");
    // With positions 0.95, 0.975 and 1.0, a module solved as 0.98 is set to 0.975, so the
    // controlled quantity can end slightly off its set point.
    optionField(cls, "orthogonalize_controls", &PowerFlowOptions::orthogonalize_controls,
                "Whether controlled taps move in the steps of their tap changer.\n\n"
                "In the complete-features solve, a controlled tap module or tap angle within its limits is set to "
                "the closest position of the branch's tap changer (TapChanger.m_array, tau_array), when it has "
                "positions; when False, it takes any value between its limits.\n\n"
                "Default True.");
    // For R = 0.1, alpha = 0.004, temp_base = 20 and temp_oper = 75, the factor is 1 + 0.004 * 55
    // = 1.22 and R becomes 0.122.
    optionField(cls, "apply_temperature_correction", &PowerFlowOptions::apply_temperature_correction,
                "Whether branch resistances are taken at their operating temperature.\n\n"
                "When True, compile uses R (1 + alpha (temp_oper - temp_base)) for the lines, DC lines, "
                "transformers, windings and series reactances (temperatures in degrees Celsius, alpha in 1/degree); "
                "when False, R as given.\n\n"
                "Default True (the module function compile has its own apply_temperature, default False).");
    // The tolerance is a percentage: R = 0.02 with a tolerance of 10 gives 0.022 for Upper and
    // 0.018 for Lower.
    optionField(cls, "branch_impedance_tolerance_mode", &PowerFlowOptions::branch_impedance_tolerance_mode,
                "Which resistance compile takes from each branch's tolerance (percent), a BranchImpedanceMode "
                "member.\n\n"
                "Specified: R as given; Upper: R (1 + tolerance / 100); Lower: R (1 - tolerance / 100), for the "
                "lines, DC lines, transformers, windings and series reactances. Reactances are not changed.\n\n"
                "Default BranchImpedanceMode.Specified. Range: any BranchImpedanceMode member (a plain int raises "
                "TypeError).");
    // With 300 MVA installed on one bus and 100 MVA on another, a pick-up of 40 MW is split into
    // 30 and 10.
    optionField(cls, "distributed_slack", &PowerFlowOptions::distributed_slack,
                "Whether the slack's pick-up is shared among the units.\n\n"
                "What the slack buses would supply beyond their own set point (load, losses and any imbalance of the "
                "dispatch) is spread over the buses in proportion to their installed power (the Snom of their "
                "units), the slack's included; each unit keeps its own dispatch. Nothing is shared on an island "
                "without installed power.\n\n"
                "Default False.");
    optionField(cls, "ignore_single_node_islands", &PowerFlowOptions::ignore_single_node_islands,
                "Whether islands of a single bus are left out of the solve.\n\n"
                "When True, their voltages stay 0 in the results and they do not count in the step's convergence. "
                "When False, each is answered on its own: a slack or PV bus keeps its start voltage, and a bus of "
                "another type, which has no slack, gets an Error entry.\n\n"
                "Default False.");
    // The two solvers treat large values differently: 2.0 gives Newton-Raphson min(2, 1) = 1, the
    // full step, but gives the dog leg an initial radius of 2. A value of 0.5 halves the first
    // Newton trial.
    optionField(cls, "trust_radius", &PowerFlowOptions::trust_radius,
                "Step size parameter of the NR and PowellDogLeg solvers.\n\n"
                "Newton-Raphson's line search tries min(trust_radius, 1) times the Newton step first; Powell's dog "
                "leg starts with it as its trust-region radius, in the units of the unknowns (angles in radians, "
                "magnitudes in p.u.). LM and the other solvers do not read it.\n\n"
                "Default 1.0. Range: a float above 0; a study raises ValueError for any other value.");
    optionField(cls, "backtracking_parameter", &PowerFlowOptions::backtracking_parameter,
                "Stored with the options; no computation reads it.\n\n"
                "Default 0.05. Range: any float.");
    // A PQ bus with Vm0 = 1.02 and Va0 = -0.1 starts there when this is True, and at 1 p.u. and
    // the slack angle otherwise. A bus controlled to 1.05 starts with magnitude 1.05 in both
    // cases.
    optionField(cls, "use_stored_guess", &PowerFlowOptions::use_stored_guess,
                "Whether each bus starts from its stored voltage instead of a flat start.\n\n"
                "When True, compile starts each bus at Bus.Vm0 (p.u.) and Bus.Va0 (radians); a voltage-controlled "
                "bus still starts at its set point magnitude. When False, every bus starts at 1 p.u. (or its set "
                "point) and at the angle of its island's first slack bus. Only the start changes: the solution is "
                "the one a flat start finds. Either way each slack bus holds its own angle, its Va0 (or the Va of "
                "an external grid in VD mode on it), and a generator bus made slack holds angle 0.\n\n"
                "Default False.");
    // Combined with initialize_with_existing_solution, the warm start takes precedence. The DC
    // start then serves the first step of each run and the steps whose predecessor did not
    // converge.
    optionField(cls, "initialize_angles", &PowerFlowOptions::initialize_angles,
                "Whether a DC power flow gives the start of the AC solve.\n\n"
                "When True, each step is first solved by the DC power flow, whose voltages start the solvers; it is "
                "not done when solver_type is DC, HELM or LACPF, nor for a step that starts from the step before "
                "(initialize_with_existing_solution). When False, the start is compile's (see use_stored_guess).\n\n"
                "Default False.");
    optionField(cls, "generate_report", &PowerFlowOptions::generate_report,
                "Stored with the options; no computation reads it.\n\n"
                "Default False.");
}

// Each call pairs a Python name with a field, and nothing checks the pair: passing the field St
// under the name "Sf" would compile and return the wrong array with the documentation of the right
// one.
void bindPowerFlowResults(py::module_& m) {
    // No holder type is given, so pybind11's default one applies. ResultsTemplate has to use the
    // default too, because pybind11 refuses to register a class whose holder differs in this
    // respect from its base's.
    ResultsClass cls(m, "PowerFlowResults",
                     "The results of a power-flow study: one row per time step of the grid and one column per "
                     "element, zeros in the rows of steps not studied.\n\n"
                     "multi_island_pf returns one (and ContingencyAnalysisResults holds four); PowerFlowResults(nbus, "
                     "nbr, nhvdc, nvsc, ngen, nbatt, nsh, time_array, clustering_results=None) makes an empty one. "
                     "Each property (voltage, S, Sf, St, If, It, tap_module, tap_angle, loading, losses, the HVDC and "
                     "converter arrays, gen_q, battery_q, shunt_q, error_values, converged_values) returns a new numpy "
                     "array and states its unit and shape; the branch columns are lines, dc_lines, transformers, "
                     "windings, upfcs, series_reactances, switches, in this order. print(results) shows the study "
                     "and the shapes.",
                     py::module_local());
    // The first seven arguments are counts of one type, so swapped positional values are accepted
    // and give arrays of the wrong widths; keywords avoid this. The counts are unsigned, so a
    // negative one raises TypeError. None for clustering_results arrives as an empty optional
    // through pybind11/stl.h.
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
    // The branch loading and losses are complex, whereas the HVDC and converter arrays of similar
    // name are real, so Python code that joins them has to handle both element types.
    complexMatrix(cls, "loading", &PowerFlowResults::loading);
    complexMatrix(cls, "losses", &PowerFlowResults::losses);
    realMatrix(cls, "losses_hvdc", &PowerFlowResults::losses_hvdc);
    realMatrix(cls, "Pf_hvdc", &PowerFlowResults::Pf_hvdc);
    realMatrix(cls, "Pt_hvdc", &PowerFlowResults::Pt_hvdc);
    realMatrix(cls, "loading_hvdc", &PowerFlowResults::loading_hvdc);
    // Among the converter arrays, St_vsc and It_vsc are complex and the others real, hence the
    // alternating helpers.
    realMatrix(cls, "Pf_vsc", &PowerFlowResults::Pf_vsc);
    complexMatrix(cls, "St_vsc", &PowerFlowResults::St_vsc);
    realMatrix(cls, "If_vsc", &PowerFlowResults::If_vsc);
    complexMatrix(cls, "It_vsc", &PowerFlowResults::It_vsc);
    realMatrix(cls, "losses_vsc", &PowerFlowResults::losses_vsc);
    realMatrix(cls, "loading_vsc", &PowerFlowResults::loading_vsc);
    realMatrix(cls, "gen_q", &PowerFlowResults::gen_q);
    realMatrix(cls, "battery_q", &PowerFlowResults::battery_q);
    realMatrix(cls, "shunt_q", &PowerFlowResults::shunt_q);
    // The last two results are vectors and not matrices, so they bypass the helpers and name their
    // own converters.
    cls.def_property_readonly(
        "error_values", [](const PowerFlowResults& r) { return realVectorToNdarray(r.error_values); },
        powerFlowResultDoc("error_values"));
    // This goes through the integer converter, so callers should compare the values instead of
    // using the array as a boolean mask: numpy reads integers in an index as positions.
    cls.def_property_readonly(
        "converged_values", [](const PowerFlowResults& r) { return intVectorToNdarray(r.converged_values); },
        powerFlowResultDoc("converged_values"));
}

} // namespace ondrix
