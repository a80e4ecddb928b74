/*
 * Gives Python the DC sensitivities of a compiled circuit and the contingency factors derived from
 * them. The usual path builds a LinearAnalysis from a NumericalCircuit, hands its LODF and PTDF to
 * LinearMultiContingencies.compute, and asks the resulting items for post-contingency flows. Small
 * check functions stand before the engine and turn a None or a wrong array shape into a Python
 * exception. Building a LinearAnalysis and running compute go through interruptible, so Python's
 * signal handlers can run during them. The constructors that read contingency events fall back on
 * a local Logger when the caller passes none, and its entries are then reported to Python.
 */
#include "python/bindings.h"
#include "python/interruptible.h"
#include "python/casters.h"
#include "python/shape_checks.h"
#include "python/unlogged_errors.h"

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
    // Stops at the first empty pointer; an empty list passes. It has to run before the engine's
    // constructor, which is handed the same list. The text in what completes the message, as in
    // "None is not a Contingency".
    for (const auto& d : devices) {
        if (!d) {
            throw py::type_error(std::string("None is not a ") + what);
        }
    }
}

// The factors of one group must fit its index sets: one column per outaged branch and per changed bus, one row per
// branch in both matrices.
void checkFactorShapes(const IndexVector& branches, const IndexVector& buses, const SparseMatrix& mlodf,
                       const SparseMatrix& cptdf) {
    // With 2 outaged branches in a grid of 100, a 100 x 2 matrix passes and a 100 x 3 one is
    // refused. A group without outages may also bring a matrix that has no elements, whatever its
    // column count, such as 0 x 5; a 100 x 5 one is still refused.
    if (mlodf.n_cols != branches.n_elem && !(branches.n_elem == 0 && mlodf.n_elem == 0)) {
        throwWrongShape("mlodf_factors_",
                        "(branches, " + std::to_string(branches.n_elem) + ") (one column per outaged branch)",
                        shapeText({mlodf.n_rows, mlodf.n_cols}));
    }
    // Without a changed bus there is nothing to hold the injection factors against, so a matrix of
    // any shape is let through.
    if (buses.n_elem == 0) {
        return;
    }
    // Used in the message only. Without outages mlodf does not tell the number of branches, so the
    // text reads "(branches, 3)" where it would otherwise give the number, as in "(100, 3)".
    const std::string rows = branches.n_elem > 0 ? std::to_string(mlodf.n_rows) : std::string("branches");
    // The rows are compared only when there are outages. Both products are then added to the same
    // base flows, so the two matrices must cover the same branches; with no outage, mlodf may be
    // empty and its row count means nothing.
    if (cptdf.n_cols != buses.n_elem || (branches.n_elem > 0 && cptdf.n_rows != mlodf.n_rows)) {
        throwWrongShape("compensated_ptdf_factors_",
                        "(" + rows + ", " + std::to_string(buses.n_elem) + ") (one column per changed bus)",
                        shapeText({cptdf.n_rows, cptdf.n_cols}));
    }
}

// Base flows: one per branch of the factors (any length when the group outages nothing).
void checkBaseFlows(const LinearMultiContingency& c, const RealVector& base_flow) {
    // The outage factors are asked first. When a group has both kinds of change, checkFactorShapes
    // has already made the two row counts equal for an item built from Python, so one comparison
    // covers both matrices. With mlodf of 100 x 2, the base flows must have 100 entries, not 2.
    if (c.branch_indices.n_elem > 0) {
        requireLength("base flows", base_flow.n_elem, c.mlodf_factors.n_rows, "one flow per branch");
    } else if (c.bus_indices.n_elem > 0) {
        requireLength("base flows", base_flow.n_elem, c.compensated_ptdf_factors.n_rows, "one flow per branch");
    }
}

// Injections: one per bus; the factors do not know the bus count, only that it reaches past every changed bus.
void checkInjections(const LinearMultiContingency& c, const RealVector& injections) {
    // Returning here also keeps max() below from being called on an empty vector, which has no
    // largest element. Injections of any length, even none, pass for a group that changes no bus.
    if (c.bus_indices.n_elem == 0) {
        return;
    }
    const arma::uword last = c.bus_indices.max();
    // Positions count from 0, so a group that changes buses 4 and 17 needs at least 18 injections:
    // with 17 entries, 17 >= 17 holds and the call is refused. A longer vector passes.
    if (last >= injections.n_elem) {
        throwWrongShape("injections", "(buses,) (one per bus; the group changes bus " + std::to_string(last) + ")",
                        shapeText({injections.n_elem}));
    }
}

// LODF: branches x branches; PTDF: the same branches x buses.
void checkLinearFactors(const RealMatrix& lodf, const RealMatrix& ptdf) {
    // The square test comes first because the next one takes lodf.n_rows as the number of
    // branches. With lodf of 100 x 100, a ptdf of 100 x 80 passes, and its transpose, 80 x 100, is
    // refused.
    if (lodf.n_rows != lodf.n_cols) {
        throwWrongShape("lodf", "(branches, branches)", shapeText({lodf.n_rows, lodf.n_cols}));
    }
    if (ptdf.n_rows != lodf.n_rows) {
        throwWrongShape("ptdf", "(" + std::to_string(lodf.n_rows) + ", buses) (one row per branch of lodf)",
                        shapeText({ptdf.n_rows, ptdf.n_cols}));
    }
}

// Each property reads and writes the C++ member directly, so a value set after construction takes
// effect on the object itself.
void bindLinearAnalysisOptions(py::module_& m) {
    py::class_<LinearAnalysisOptions> cls(
        m, "LinearAnalysisOptions",
        "Settings of the linear factors of a contingency study's PTDF method.\n\n"
        "LinearAnalysisOptions(distributeSlack=False, correctValues=True, ptdfThreshold=0.001, lodfThreshold=0.001): "
        "the keywords are camelCase, the read-write properties distribute_slack, correct_values, ptdf_threshold and "
        "lodf_threshold snake_case. The first two shape the PTDF and LODF of each time step (as LinearAnalysis "
        "computes them), the thresholds the sparse factors of each contingency group "
        "(LinearMultiContingencies.compute). ContingencyAnalysisOptions.lin_options holds the one of a study; no "
        "value is checked.",
        py::module_local());
    // The defaults stand here and again in the help texts, so change them together. pybind11
    // converts a number to bool, so a threshold passed by position in one of the first two places
    // is taken as True without an error; keywords avoid that.
    cls.def(py::init<bool, bool, double, double>(), py::arg("distributeSlack") = false, py::arg("correctValues") = true,
            py::arg("ptdfThreshold") = 0.001, py::arg("lodfThreshold") = 0.001);
    // In an island of 4 buses, 1 MW injected at a bus is met by 0.25 MW withdrawn at each of the
    // four, which leaves a net 0.75 MW at that bus. The LODF does not change because it rests on
    // differences between two PTDF columns of one island, where the common shift cancels.
    cls.def_readwrite(
        "distribute_slack", &LinearAnalysisOptions::distribute_slack,
        "Whether the PTDF balances each bus's injection over its whole island.\n\n"
        "When True, a unit of power injected at a bus is withdrawn in equal parts from every bus of its island "
        "(that bus and the slack included); when False, by the island's slack bus alone. The LODF is "
        "the same either way.\n\n"
        "Default False (keyword distributeSlack).");
    // With positive reactances a true LODF lies between -1 and 1, so the band leaves room for
    // rounding. An entry of 1.15 stays as it is, and one of 1.3 becomes 0.
    cls.def_readwrite("correct_values", &LinearAnalysisOptions::correct_values,
                      "Whether LODF entries outside [-1.2, 1.2] are set to 0.\n\n"
                      "Such entries are the noise of outages that nearly split an island.\n\n"
                      "Default True (keyword correctValues).");
    // At the default, an entry of exactly 0.001 is dropped and one of 0.0011 is kept. A dropped
    // entry costs a flow at most 0.001 times the change of injection: 0.5 MW for a change of 500
    // MW.
    cls.def_readwrite("ptdf_threshold", &LinearAnalysisOptions::ptdf_threshold,
                      "Magnitude at or below which PTDF entries are dropped from each group's factors, MW per MW.\n\n"
                      "It keeps the factors of the groups that change injections sparse; 0 or less keeps every "
                      "non-zero entry.\n\n"
                      "Default 0.001 (keyword ptdfThreshold). Range: any float.");
    // The same trade as for the PTDF, measured against the flow of an outaged branch: with 300 MW
    // on it before the outage, one dropped entry leaves out at most 0.3 MW.
    cls.def_readwrite("lodf_threshold", &LinearAnalysisOptions::lodf_threshold,
                      "Magnitude at or below which LODF entries are dropped from each group's factors, MW per MW.\n\n"
                      "It keeps the factors of the groups with branch outages sparse; 0 or less keeps every non-zero "
                      "entry.\n\n"
                      "Default 0.001 (keyword lodfThreshold). Range: any float.");
}

// Shared holder: the items of LinearMultiContingencies.multi_contingencies co-own their factors, so an item read
// before the next compute stays whole after it.
void bindLinearMultiContingency(py::module_& m) {
    py::class_<LinearMultiContingency, std::shared_ptr<LinearMultiContingency>> cls(
        m, "LinearMultiContingency",
        "The linear factors of one contingency group: the post-contingency flows of every branch in one step.\n\n"
        "LinearMultiContingencies.compute makes one per group (its multi_contingencies); "
        "LinearMultiContingency(branch_indices_, bus_indices_, mlodf_factors_, compensated_ptdf_factors_, "
        "injections_factor_) one from given factors (shapes checked, ValueError). get_contingency_flows(base_flow, "
        "injections) gives base + MLODF base[branch_indices] + CPTDF injections[bus_indices] (MW in, MW out). "
        "islanding is True when the group's outages split the grid: its factors then only zero the outaged "
        "branches.",
        py::module_local());
    // The arguments arrive by value and are moved into the new item, so the shape check has to
    // come first: after the moves the vectors may be empty. make_shared gives the object the
    // holder type named in class_.
    cls.def(py::init([](IndexVector branch_indices, IndexVector bus_indices, SparseMatrix mlodf, SparseMatrix cptdf,
                        RealVector injections_factor) {
                checkFactorShapes(branch_indices, bus_indices, mlodf, cptdf);
                return std::make_shared<LinearMultiContingency>(std::move(branch_indices), std::move(bus_indices),
                                                                std::move(mlodf), std::move(cptdf),
                                                                std::move(injections_factor));
            }),
            py::arg("branch_indices_"), py::arg("bus_indices_"), py::arg("mlodf_factors_"),
            py::arg("compensated_ptdf_factors_"), py::arg("injections_factor_"));
    cls.def("has_injection_contingencies", &LinearMultiContingency::has_injection_contingencies);
    // By the formula in the class help, a branch at 50 MW with an MLODF of 0.25 towards an outaged
    // branch that carried 80 MW, and a CPTDF of 0.1 for an injection entry of 30 MW, ends at 50 +
    // 20 + 3 = 73 MW. No argument names are given, so Python can pass the arguments by position
    // only.
    cls.def("get_contingency_flows",
            [](const LinearMultiContingency& self, const RealVector& base_flow, const RealVector& injections) {
                // The vectors come from the caller at each call, so both lengths are tested each
                // time, before the engine multiplies the factors by them or picks entries by
                // index.
                checkBaseFlows(self, base_flow);
                checkInjections(self, injections);
                return self.get_contingency_flows(base_flow, injections);
            });
    // The form for callers without injections. pybind11 tells the two apart by the number of
    // arguments, and the injection check has nothing to test here.
    cls.def("get_contingency_flows", [](const LinearMultiContingency& self, const RealVector& base_flow) {
        checkBaseFlows(self, base_flow);
        return self.get_contingency_flows(base_flow);
    });
    // Worth reading before the flows are used: by the class help, the factors of such a group only
    // zero the outaged branches, so the other flows stay at their base values and are no solution
    // of the split grid.
    cls.def_property_readonly("islanding", [](const LinearMultiContingency& self) { return self.islanding; });
}

void bindContingencyIndices(py::module_& m) {
    py::class_<ContingencyIndices> cls(
        m, "ContingencyIndices",
        "One contingency group as positions: the branches it takes out and the buses whose injection it "
        "scales.\n\n"
        "ContingencyIndices() is empty; ContingencyIndices(contingencies, branches_dict, generator_bus_idx_dict, "
        "logger=None) "
        "reads a list of Contingency with maps from idtag to branch and bus position (events in neither map are "
        "Warnings in logger, or one UserWarning without one). Members: "
        "branch_contingency_indices, bus_contingency_indices and injections_factors (value / 100 of each scaled "
        "injection). LinearMultiContingencies.contingency_indices_list holds one per group.",
        py::module_local());
    // Starts empty, for scripts that fill the three properties themselves.
    cls.def(py::init<>());
    // logger: where the events whose idtag is in neither map are named (a Warning each); without one, they are
    // told in a UserWarning.
    cls.def(py::init([](const DeviceList<Contingency>& contingencies, const IdtagIndexMap& branches_dict,
                        const IdtagIndexMap& generator_bus_idx_dict, Logger* logger) {
                refuseNone(contingencies, "Contingency");
                // Takes the entries when the caller passes no logger. When one is passed, this one
                // stays empty and there is nothing in it to report afterwards.
                Logger own;
                // A None from Python arrives as a null pointer, so the engine is handed the local
                // logger in its place. That logger ends with this function, so the constructor
                // must not keep the pointer in the object it builds.
                ContingencyIndices out(contingencies, branches_dict, generator_bus_idx_dict, logger ? logger : &own);
                warnOfUnloggedErrors("ContingencyIndices", own);
                return out;
            }),
            py::arg("contingencies"), py::arg("branches_dict"), py::arg("generator_bus_idx_dict"),
            py::arg("logger") = py::none());
    cls.def_readwrite("branch_contingency_indices", &ContingencyIndices::branch_contingency_indices);
    cls.def_readwrite("bus_contingency_indices", &ContingencyIndices::bus_contingency_indices);
    // By the class help, an event value of 50 is kept as 0.5. The three properties are set
    // independently of one another, so a script that replaces one has to keep the others in step.
    cls.def_readwrite("injections_factors", &ContingencyIndices::injections_factors);
}

void bindLinearMultiContingencies(py::module_& m) {
    py::class_<LinearMultiContingencies> cls(
        m, "LinearMultiContingencies",
        "The linear factors of chosen contingency groups of a grid: index sets once, numeric factors per "
        "compute().\n\n"
        "LinearMultiContingencies(grid, contingency_groups_used_, logger=None) reads the groups' events from the "
        "grid (events whose idtag it cannot place, and groups without events, are Warnings in logger, or one "
        "UserWarning without one); "
        "compute(lodf, ptdf, ptdf_threshold, lodf_threshold, logger=None) fills multi_contingencies (one "
        "LinearMultiContingency per group) from a LinearAnalysis of the grid, dropping factors of magnitude at or "
        "below the thresholds and naming in logger the groups whose outages split the grid. queryGroup(cg) gives "
        "a group's events.",
        py::module_local());
    // Follows the same pattern as ContingencyIndices: refuse None, build with the caller's logger
    // or a local one, then report what the local one holds. The groups' events are read here once,
    // so compute can be called repeatedly with new factors. Construction does not go through
    // interruptible, so Python's signal handlers wait until it has returned.
    cls.def(py::init([](const MultiCircuit& grid, const DeviceList<ContingencyGroup>& groups, Logger* logger) {
                refuseNone(groups, "ContingencyGroup");
                Logger own;
                LinearMultiContingencies out(grid, groups, logger ? logger : &own);
                warnOfUnloggedErrors("LinearMultiContingencies", own);
                return out;
            }),
            py::arg("grid"), py::arg("contingency_groups_used_"), py::arg("logger") = py::none());
    // logger: where the groups whose outages split the grid are reported (a Warning each).
    cls.def(
        "compute",
        [](LinearMultiContingencies& self, const RealMatrix& lodf, const RealMatrix& ptdf, double ptdf_threshold,
           double lodf_threshold, Logger* logger) {
            // Tested before the long call begins, so a wrong shape raises at once and leaves self
            // as it was.
            checkLinearFactors(lodf, ptdf);
            // Capturing by reference works because interruptible returns or throws only after the
            // lambda has ended. A handler that raises stops the work early, so a script that
            // catches KeyboardInterrupt should run compute again before it reads
            // multi_contingencies. A missing logger is passed on as null here, without a local one
            // in its place.
            interruptible([&] { self.compute(lodf, ptdf, ptdf_threshold, lodf_threshold, logger); });
        },
        py::arg("lodf"), py::arg("ptdf"), py::arg("ptdf_threshold"), py::arg("lodf_threshold"),
        py::arg("logger") = py::none());
    // Builds a new dict at each read, from a group's idtag to its events. Adding or removing keys
    // in it does not change the map the engine uses.
    cls.def_property_readonly("contingency_group_dict", [](const LinearMultiContingencies& self) {
        py::dict out;
        for (const auto& [idtag, contingencies] : self.contingency_group_dict) {
            out[py::str(idtag)] = py::cast(contingencies);
        }
        return out;
    });
    // The lambda returns by value, so Python gets a list of its own whose entries point to the
    // same groups.
    cls.def_property_readonly("contingency_groups_used",
                              [](const LinearMultiContingencies& self) { return self.contingency_groups_used; });
    // Takes self as a Python object, not a C++ reference, because each item needs it as its
    // parent. The list is new at each read, but its items are the engine's own index sets, so an
    // edit to one changes this object.
    cls.def_property_readonly("contingency_indices_list", [](py::object self) {
        auto& mc = self.cast<LinearMultiContingencies&>();
        py::list out;
        for (ContingencyIndices& ci : mc.contingency_indices_list) {
            // reference_internal ties the item to self: the item is not copied, and self stays
            // alive while a script holds it. The container must therefore not move its elements
            // once they have been handed out.
            out.append(py::cast(&ci, py::return_value_policy::reference_internal, self));
        }
        return out;
    });
    // No parent is named here, unlike in contingency_indices_list, because the shared holder keeps
    // an item alive without its owner. The list is built at each read, so changing it leaves the
    // engine's own sequence alone.
    cls.def_property_readonly("multi_contingencies", [](const LinearMultiContingencies& self) {
        py::list out;
        for (const auto& item : self.multi_contingencies) {
            out.append(py::cast(item));
        }
        return out;
    });
    // none(false) makes pybind11 raise TypeError for None before the method runs; otherwise None
    // could arrive as an empty pointer.
    cls.def("queryGroup", &LinearMultiContingencies::queryGroup, py::arg("cg").none(false));
}

void bindLinearAnalysis(py::module_& m) {
    py::class_<LinearAnalysis> cls(
        m, "LinearAnalysis",
        "DC sensitivities of a compiled circuit: PTDF and LODF, computed at construction.\n\n"
        "LinearAnalysis(nc, distributed_slack_, correct_values_) for a NumericalCircuit nc. PTDF (branches x "
        "buses) and LODF (branches x branches) are numpy arrays in MW per MW; get_flows(Sbus) gives PTDF times the "
        "real part of Sbus. An island without exactly one slack bus (or whose B matrix cannot be factorised) keeps "
        "zero factors, with an Error entry in logger. A branch in service of zero reactance (X tap = 0) in an island "
        "with a slack has no DC model: the constructor raises ValueError \"Branch of zero reactance: no linear "
        "factors: \" with its name (the first five, then \"and N more\"), as the DC power flow refuses such an "
        "island; a closed switch, whose buses compile merges, is none.",
        py::module_local());
    // The lambda returns the finished object by value, and interruptible hands it on only if no
    // signal handler raised. An interrupted construction therefore raises, and Python never
    // receives a half-built LinearAnalysis.
    cls.def(py::init([](const NumericalCircuit& nc, bool distributed_slack, bool correct_values) {
                return interruptible([&] { return LinearAnalysis(nc, distributed_slack, correct_values); });
            }),
            py::arg("nc"), py::arg("distributed_slack_"), py::arg("correct_values_"),
            "Factorises each island's reduced B matrix once and computes PTDF and LODF.\n\n"
            ":param nc: the NumericalCircuit of one time step (compile)\n"
            ":param distributed_slack_: False: the slack at each island's reference bus; True: shared by every bus of "
            "the island in equal parts (the LODF is the same either way)\n"
            ":param correct_values_: set LODF entries beyond +-1.2 (the noise of outages that nearly split an island) "
            "to 0\n"
            ":raises ValueError: \"Branch of zero reactance: no linear factors: \" and the branches' names, for a "
            "branch in service of zero reactance, whose factors (and those of its whole island) would be wrong");
    // The form follows the array's number of dimensions: one step (buses) or a time series (steps x buses).
    cls.def(
        "get_flows",
        [](const LinearAnalysis& self, py::object Sbus) -> py::object {
            // numpy's own ndim accepts lists as well as arrays, so a list of 3 numbers counts as
            // one dimension and a list of 2 such lists as two. After the first call the import is
            // only a lookup among the loaded modules.
            const py::object numpy = py::module_::import("numpy");
            const int ndim = numpy.attr("ndim")(Sbus).cast<int>();
            const std::string nbus = std::to_string(self.PTDF.n_cols);
            if (ndim == 1) {
                ComplexVector S;
                if (!ndarrayToComplexVector(Sbus, true, S)) {
                    throw py::type_error("Sbus must convert to a complex128 array");
                }
                // The product needs one entry for each PTDF column: with a PTDF of 100 x 80, Sbus
                // must have 80 entries, and 100 flows come back.
                requireLength("Sbus", S.n_elem, self.PTDF.n_cols, "one power injection per bus");
                return realVectorToNdarray(self.get_flows(S));
            }
            if (ndim == 2) {
                ComplexMatrix S;
                if (!ndarrayToComplexMatrix(Sbus, true, S)) {
                    throw py::type_error("Sbus must convert to a complex128 array");
                }
                // Only the columns are fixed; the number of time steps is free. With 80 buses, a
                // 24 x 80 array gives 24 x 100 flows for 100 branches, and its transpose, 80 x 24,
                // is refused.
                if (S.n_cols != self.PTDF.n_cols) {
                    throwWrongShape("Sbus", "(time steps, " + nbus + ")", shapeText({S.n_rows, S.n_cols}));
                }
                return realMatrixToNdarray(self.get_flows(S));
            }
            // Reached by a single number, whose shape prints as (), and by arrays of three or more
            // dimensions. It throws, which is why the lambda needs no return after it.
            throwWrongShape("Sbus", "(" + nbus + ",) or (time steps, " + nbus + ")",
                            py::repr(numpy.attr("shape")(Sbus)).cast<std::string>());
        },
        py::arg("Sbus"),
        "Branch flows PTDF times the real part of Sbus, in Sbus's unit (MW in, MW out).\n\n"
        ":param Sbus: one injection per bus (shape (buses,)) or per step and bus (shape (time steps, buses))\n"
        ":return: flows of shape (branches,) or (time steps, branches); another shape raises ValueError");
    // Take two equal parallel branches of b = 100 MW per radian and a shift of 0.1 on the first: b
    // tau is 10 MW. The PTDF spreads that injection as 5 MW on each branch, and the shifter's own
    // -10 brings it to -5, so 5 MW circulate and the sum between the buses is 0.
    cls.def(
        "get_shift_flows",
        [](const LinearAnalysis& self, const NumericalCircuit& nc) {
            return realVectorToNdarray(self.get_shift_flows(nc));
        },
        py::arg("nc"),
        "Branch flows (MW) that the phase shifts of nc drive with no injection: P_f = b (theta_f - theta_t - "
        "tau) with the shifts as bus injections b tau at the ends, through the PTDF, and -b tau on the shifter "
        "itself. Zero on the branches of islands without factors. get_flows(nc.get_dc_injections()) + "
        "get_shift_flows(nc) is the DC power flow of nc (with distributed_slack_, the flows with the imbalance "
        "shared).\n\n"
        ":param nc: the circuit the factors were made from, or one of the same network at another step; another "
        "number of buses or branches raises ValueError\n"
        ":return: flows of shape (branches,)");
    // Read it once and keep the array. Each access copies the whole matrix, even for a single
    // entry in a loop: 10,000 branches by 8,000 buses at 8 bytes make 640 MB a time.
    cls.def_property_readonly(
        "PTDF", [](const LinearAnalysis& self) { return realMatrixToNdarray(self.PTDF); },
        "Power transfer distribution factors, float64 (branches, buses), MW of branch flow per MW injected at the bus; "
        "branch columns in the compiled order (lines, dc_lines, transformers, windings, upfcs, series_reactances, "
        "switches). A new array at each read.");
    // By the help text the diagonal separates the cases: -1 marks an outage whose flow is shared
    // out among the others, and 0 one that splits its island or lies in an island without factors.
    cls.def_property_readonly(
        "LODF", [](const LinearAnalysis& self) { return realMatrixToNdarray(self.LODF); },
        "Line outage distribution factors, float64 (branches, branches): column c is the share of branch c's flow "
        "that each branch takes when c goes out (-1 on the diagonal; zeros for an outage that splits an island). A "
        "new array at each read.");
    // The explicit Logger& return type matters: without it the lambda would return a copy.
    // reference_internal keeps the LinearAnalysis alive for as long as a script holds its logger.
    cls.def_property_readonly(
        "logger", [](LinearAnalysis& self) -> Logger& { return self.logger; },
        py::return_value_policy::reference_internal);
}

} // namespace

// The list properties of LinearMultiContingencies cast their items to LinearMultiContingency and
// ContingencyIndices. pybind11 raises TypeError when it casts a class that is not registered, so
// both have to be bound by the time a script reads those lists.
void bindLinearAnalysisFamily(py::module_& m) {
    bindLinearAnalysisOptions(m);
    bindLinearMultiContingency(m);
    bindContingencyIndices(m);
    bindLinearMultiContingencies(m);
    bindLinearAnalysis(m);
}

} // namespace ondrix
