/*
 * Exposes the compiled grid model to Python: the data blocks and index types first, then the
 * NumericalCircuit class, then the compile function that makes such circuits. Many methods go
 * straight to the engine; lambdas stand where the arguments or the result need work, such as
 * choosing an overload for None, checking lists and lengths, or moving islands out one by one.
 * Blocks are handed out as references into the circuit, so later calls work on what Python changed
 * through them. Calls of compile without a logger share one default logger, recognised by its
 * address.
 */
#include "python/bindings.h"
#include "python/numerical_bindings.h"
#include "python/casters.h"
#include "python/unlogged_errors.h"

#include "core/enums.h"
#include "core/logger.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/groups.h"
#include "numerical/admittance_matrices.h"
#include "numerical/compile.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/fast_decoupled_admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/series_admittance_matrices.h"
#include "numerical/simulation_indices.h"
#include "powerflow/linear_solvers.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace ondrix {

namespace {

// The argument conversion lets None through as an empty device; the engine needs a device behind every item, so the
// whole list is refused before the circuit changes.
template <class Event> void refuseEmptyItems(const DeviceList<Event>& events, const char* what) {
    // Stops at the first empty item and gives its zero-based position: for [a, None, b] the error
    // names position 1. An empty list passes.
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i]) {
            throw py::type_error(std::string("The ") + what + " list holds None at position " + std::to_string(i) +
                                 "; every item must be a device.");
        }
    }
}

// A view of one block of the circuit: no copy, and the view keeps the circuit's Python object alive.
template <class Block>
void blockView(py::class_<NumericalCircuit>& cls, const char* name, Block NumericalCircuit::*member) {
    // The reference in the return type is needed: without it the lambda would return a copy of the
    // block, and assignments from Python would be lost. The property has no setter, so nc.bus_data
    // = other raises AttributeError, while nc.bus_data.Vbus = v writes into the circuit.
    cls.def_property_readonly(
        name, [member](NumericalCircuit& self) -> Block& { return self.*member; },
        py::return_value_policy::reference_internal);
}

void bindNumericalCircuitClass(py::module_& m) {
    py::class_<NumericalCircuit> cls(
        m, "NumericalCircuit",
        "The compiled model of a grid at one time step: the data blocks the solvers read, with its islands and "
        "network matrices.\n\n"
        "compile(grid, logger, t_idx=0, ...) makes one. NumericalCircuit(nbus, nbr, nhvdc, nvsc, nload, ngen, "
        "nbatt, nshunt, Sbase, t_idx) makes an empty one of those sizes, NumericalCircuit(Sbase, t_idx, bus_data, "
        "active_branch_data, passive_branch_data, hvdc_data, vsc_data, generator_data, battery_data, load_data, "
        "shunt_data) one from copies of blocks that fit together (ValueError otherwise).\n\n"
        "Sbase (MVA) and t_idx are read-only; the nine blocks bus_data, passive_branch_data, active_branch_data, "
        "hvdc_data, vsc_data, generator_data, battery_data, load_data and shunt_data are views, through which "
        "changes reach the circuit. The methods give its islands (split_into_islands), index sets "
        "(get_simulation_indices), matrices (get_connectivity_matrices, get_admittance_matrices, ...), bus "
        "injections (get_power_injections, MW + j MVAr per bus; the _pu forms divide by Sbase) and reactive limits, "
        "and apply contingencies and remedial actions in place (set_contingencies_status, "
        "set_remedial_actions_status).");
    // No argument names are registered, so both constructors take their arguments by position.
    // This one has ten and the other eleven, so the count alone decides between them.
    cls.def(py::init<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                     std::uint64_t, std::uint64_t, double, std::uint64_t>());
    // The blocks are copied, so the circuit and the Python blocks passed in never share arrays. Blocks that do not
    // fit together (counts, array lengths) are refused here, where the mistake is made.
    cls.def(
        py::init([](double Sbase, std::uint64_t t_idx, const BusData& bus, const ActiveBranchData& active,
                    const PassiveBranchData& passive, const HvdcData& hvdc, const VscData& vsc,
                    const GeneratorData& gen, const BatteryData& batt, const LoadData& load, const ShuntData& shunt) {
            NumericalCircuit nc(Sbase, t_idx, bus, active, passive, hvdc, vsc, gen, batt, load, shunt);
            // Runs before the circuit is handed over: if the check throws, the constructor call
            // raises and Python gets no circuit.
            nc.checkBlockLengths();
            return nc;
        }));

    cls.def_property_readonly("Sbase", [](const NumericalCircuit& self) { return self.Sbase; });
    cls.def_property_readonly("t_idx", [](const NumericalCircuit& self) { return self.t_idx; });
    blockView(cls, "bus_data", &NumericalCircuit::bus_data);
    blockView(cls, "active_branch_data", &NumericalCircuit::active_branch_data);
    blockView(cls, "passive_branch_data", &NumericalCircuit::passive_branch_data);
    blockView(cls, "hvdc_data", &NumericalCircuit::hvdc_data);
    blockView(cls, "vsc_data", &NumericalCircuit::vsc_data);
    blockView(cls, "generator_data", &NumericalCircuit::generator_data);
    blockView(cls, "battery_data", &NumericalCircuit::battery_data);
    blockView(cls, "load_data", &NumericalCircuit::load_data);
    blockView(cls, "shunt_data", &NumericalCircuit::shunt_data);

    cls.def("get_adjacency", &NumericalCircuit::get_adjacency);
    cls.def("process_reducible_branches", &NumericalCircuit::process_reducible_branches);
    cls.def("get_island", &NumericalCircuit::get_island);
    // Each island moves into its Python object and gives its slot back before the next: the objects take the memory
    // of the slots instead of as much again (a grid of 10,000 islands holds 200 MB of them).
    cls.def(
        "split_into_islands",
        [](const NumericalCircuit& self, Logger& logger, bool ignore_single_node_islands,
           bool consider_hvdc_as_island_links) {
            // The deque lets the loop below destroy its first element without moving the others;
            // in a vector each removal at the front would shift the rest.
            std::deque<NumericalCircuit> islands =
                self.split_into_islands(logger, ignore_single_node_islands, consider_hvdc_as_island_links);
            py::list out;
            while (!islands.empty()) {
                // std::move makes py::cast move the island into its new object; from the plain
                // reference it would copy, and both would be alive until pop_front.
                out.append(py::cast(std::move(islands.front())));
                islands.pop_front();
            }
            return out;
        },
        py::arg("logger") = Logger(), py::arg("ignore_single_node_islands") = true,
        py::arg("consider_hvdc_as_island_links") = false);
    cls.def("get_power_injections", &NumericalCircuit::get_power_injections);
    cls.def("get_current_injections", &NumericalCircuit::get_current_injections);
    cls.def("get_admittance_injections", &NumericalCircuit::get_admittance_injections);
    cls.def("get_power_injections_pu", &NumericalCircuit::get_power_injections_pu);
    cls.def("get_current_injections_pu", &NumericalCircuit::get_current_injections_pu);
    cls.def("get_admittance_injections_pu", &NumericalCircuit::get_admittance_injections_pu);
    cls.def("get_yshunt_bus_pu", &NumericalCircuit::get_yshunt_bus_pu);
    cls.def(
        "get_dc_injections", [](const NumericalCircuit& self) { return dcInjectionsAtGridBuses(self); },
        "Active power injection per bus (MW) of the DC model, as the DC power flow takes it: units and loads, the "
        "loads' constant-current and constant-admittance parts and the shunts' conductances at 1 p.u., and the HVDC "
        "links at their set power (less losses at the receiving end). A device on a bus that closed switches merged "
        "into another counts at its own bus, where LinearAnalysis's factors find the switches' flows. Phase shifts "
        "are not in it: LinearAnalysis.get_shift_flows gives their flows.");
    cls.def("get_reactive_power_limits", &NumericalCircuit::get_reactive_power_limits);
    // std::optional lets None through as no value. The argument has no default, so Python writes
    // get_simulation_indices(None) to ask for the form without powers.
    cls.def("get_simulation_indices", [](const NumericalCircuit& self, const std::optional<RealVector>& P) {
        if (P) {
            // With 3 powers for 4 bus types this throws std::invalid_argument, a ValueError in
            // Python, before the index sets are built.
            requireOnePowerPerBus(P->n_elem, self.bus_data.bus_types.n_elem);
        }
        // The two calls are overloads of one engine method, so the choice is made here at run
        // time; a single member pointer could not stand for both.
        return P ? self.get_simulation_indices(*P) : self.get_simulation_indices();
    });
    cls.def("get_connectivity_matrices", &NumericalCircuit::get_connectivity_matrices);
    // None builds the connectivity from the passive branches; a given object is only read.
    cls.def("get_admittance_matrices", [](const NumericalCircuit& self, const ConnectivityMatrices* conn) {
        // pybind11 passes None as a null pointer for a registered class, which selects the
        // overload without connectivity, here and in the two methods below.
        return conn ? self.get_admittance_matrices(*conn) : self.get_admittance_matrices();
    });
    cls.def("get_series_admittances", [](const NumericalCircuit& self, const ConnectivityMatrices* conn) {
        return conn ? self.get_series_admittances(*conn) : self.get_series_admittances();
    });
    cls.def("get_fast_decoupled_admittances", [](const NumericalCircuit& self, const ConnectivityMatrices* conn) {
        return conn ? self.get_fast_decoupled_admittances(*conn) : self.get_fast_decoupled_admittances();
    });
    cls.def("set_contingencies_status",
            [](NumericalCircuit& self, const DeviceList<Contingency>& contingencies, bool revert) {
                // Has to come before the engine call, which changes the circuit in place: [c1,
                // None] raises with c1 not applied either.
                refuseEmptyItems(contingencies, "contingency");
                return self.set_contingencies_status(contingencies, revert);
            });
    cls.def("set_remedial_actions_status",
            [](NumericalCircuit& self, const DeviceList<RemedialAction>& actions, bool revert) {
                refuseEmptyItems(actions, "remedial action");
                // Nothing is returned, unlike in the contingency form, so Python sees None and
                // finds the effect in the circuit itself.
                self.set_remedial_actions_status(actions, revert);
            });
}

} // namespace

// The order matters: pybind11 refuses a class whose base is not registered yet, so
// BranchParentData goes before PassiveBranchData, HvdcData and VscData, and GeneratorData before
// BatteryData. A wrong order fails when the module is imported.
void bindNumericalCircuit(py::module_& m) {
    bindBusData(m);
    bindBranchParentData(m);
    bindPassiveBranchData(m);
    bindActiveBranchData(m);
    bindHvdcData(m);
    bindVscData(m);
    bindGeneratorData(m);
    bindBatteryData(m);
    bindLoadData(m);
    bindShuntData(m);
    bindSimulationIndicesAndMatrices(m);
    bindNumericalCircuitClass(m);

    // The default logger is converted once, here: calls without a logger append to that one object, and warn of
    // the Error entries and the Warnings of devices left out that they appended, which their caller would not see
    // otherwise.
    py::object default_logger = py::cast(Logger());
    // Points at the C++ logger inside the default object. The function registered below keeps that
    // object as the default of its logger argument, so the pointer stays valid as long as the
    // function exists, although the lambda holds no reference of its own.
    const Logger* const shared = default_logger.cast<const Logger*>();
    m.def(
        "compile",
        [shared](const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx, bool use_stored_guess,
                 bool control_remote_voltage, bool apply_temperature, BranchImpedanceMode branch_tolerance_mode,
                 bool control_taps_modules, bool control_taps_phase) {
            // Entries of earlier calls are still in the shared logger, so the count is noted
            // first: with 5 entries before and 7 after, those at positions 5 and 6 belong to this
            // call.
            const std::size_t before = logger.entries.size();
            NumericalCircuit nc =
                compile(grid, logger, t_idx, use_stored_guess, control_remote_voltage, apply_temperature,
                        branch_tolerance_mode, control_taps_modules, control_taps_phase);
            // Compares addresses, not contents: an empty logger passed by the caller is another
            // object and brings no warning, as its owner can read it. If compile throws, this is
            // not reached and the exception alone reports the failure.
            if (&logger == shared) {
                warnOfUnloggedErrors("compile", logger, before);
            }
            return nc;
        },
        py::arg("grid"), py::arg("logger") = default_logger, py::arg("t_idx") = 0, py::arg("use_stored_guess") = false,
        py::arg("control_remote_voltage") = true, py::arg("apply_temperature") = false,
        py::arg("branch_tolerance_mode") = BranchImpedanceMode::Specified, py::arg("control_taps_modules") = true,
        py::arg("control_taps_phase") = true,
        "Compiles a NumericalCircuit from a MultiCircuit instance.\n\n"
        "Without a logger, the call issues one UserWarning when it recorded Error or Warning entries (devices left "
        "out, without a bus or on a bus not in the grid, controls of a bus not in the grid, ...): their count and the "
        "first Error, else the first Warning, with its device.");
}

} // namespace ondrix
