#include "python/bindings.h"
#include "python/interruptible.h"
#include "python/time_indices.h"
#include "python/unlogged_errors.h"

#include "core/logger.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/bus.h"
#include "model/devices/groups.h"
#include "powerflow/multi_island_pf.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace ondrix {

namespace {

constexpr const char* kMultiIslandPfDoc =
    R"(multi_island_pf(grid: MultiCircuit, options: PowerFlowOptions = PowerFlowOptions(), n_threads: int = 0, time_indices: Optional[List[int]] = None, logger: Optional[Logger] = None, bus_dict: Optional[Dict[Bus, int]] = None, area_dict: Optional[Dict[Area, int]] = None, clustering_results: Optional[ClusteringResults] = None, force_generalized: bool = False) -> PowerFlowResults

Solves the power flow of each chosen time step of a grid and returns the results of all of them.

Every time step is compiled on its own, split into islands, and each island with a slack bus is solved
by the solver of the options (and the others in turn when retry_with_other_methods is set).

Arguments:
    grid: the grid to study; it is not changed.
    options: the power-flow options, read in place for the length of the call.
    n_threads: native threads to run the time steps on; 0 or less means all cores, and a count beyond the
        cores runs as 0 does (no more threads start than there are steps). Results are the same for any
        count, unless options.initialize_with_existing_solution is set: then each thread runs consecutive
        steps, each starting from the solution of the step before it when that one converged
        (slack voltages and voltage set points still this step's own; the first step of a thread's run
        starts as it would without the option), which saves work (fewer Jacobians and factorisations), and
        results agree within the tolerance rather than to the bit. A thread that runs out of steps takes
        over the back half of another's, starting a new run: on several threads the last bits can differ
        from call to call.
    time_indices: the time steps to solve, in this order; None solves every step of the grid. An index
        past the grid's steps raises IndexError before any work starts.
    logger: receives each step's compilation and solver entries, in the order of time_indices; None
        discards them, and the call issues one UserWarning when there were Error or Warning entries among
        them (devices left out, controls of a bus not in the grid or not applied, islands left at zero,
        ...): their count and the first Error, else the first Warning, with its device.
    bus_dict, area_dict: accepted and not used.
    clustering_results: kept in the results as given.
    force_generalized: solve with the generalized formulation even where the basic one would do.

Returns a PowerFlowResults with one row per time step of the grid (nt) and zero rows for steps not
solved: voltage (nt x buses, complex p.u.), S (nt x buses, MW + j MVAr), Sf, St, losses, loading
(nt x branches), converged_values (nt, int32: 1 when every island converged) and error_values
(nt, float64: the largest final mismatch of the step's islands, p.u.).)";

// None or a Logger. Taken as an object and converted here: pybind's own conversion of None to a pointer first
// looks for the class in other modules, which raises and clears an AttributeError at every call.
Logger* callerLogger(const py::object& given) {
    if (given.is_none()) {
        return nullptr;
    }
    if (!py::isinstance<Logger>(given)) {
        throw py::type_error(
            "multi_island_pf(): incompatible function arguments: logger must be a Logger or None, not " +
            py::str(py::type::handle_of(given).attr("__name__")).cast<std::string>());
    }
    return given.cast<Logger*>();
}

} // namespace

void bindMultiIslandPf(py::module_& m) {
    // Converted once here: every call that leaves out the options reads this one object.
    py::object default_options = py::cast(std::make_shared<PowerFlowOptions>());
    // The bus and area maps are converted (a wrong key type is a TypeError) but the study does not read them. The
    // interpreter lock stays held for the whole study: the grid, the options and the logger are the caller's
    // Python-visible objects, read or appended to in place, and no other Python thread may change them meanwhile.
    // The generated signature would name C++ types for classes Python does not know yet (ondrix::Bus): the
    // docstring carries its own, in Python's names.
    py::options docs;
    docs.disable_function_signatures();
    m.def(
        "multi_island_pf",
        [](const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t n_threads,
           const py::object& given_indices, const py::object& logger,
           const std::optional<std::map<BusPtr, int>>& /*bus_dict*/,
           const std::optional<std::map<std::shared_ptr<Area>, int>>& /*area_dict*/,
           const std::optional<ClusteringResults>& clustering_results, bool force_generalized) {
            // The logger first: a wrong one failed the call's conversion, before the time indices were read.
            Logger* const log = callerLogger(logger);
            const auto indices = timeIndices(given_indices, grid.time_array.size(), "multi_island_pf");
            // The study's own options, and its own lists of the grid's devices while a program's signal handler may
            // run: a handler that changes the caller's while the study waits for it leaves these as they were.
            const StudiedGrid studied(grid);
            const PowerFlowOptions own(options);
            if (log != nullptr) {
                return interruptible([&] {
                    return multi_island_pf(studied.get(), own, n_threads, indices, log, clustering_results,
                                           force_generalized);
                });
            }
            UnloggedErrors errors;
            PowerFlowResults results = interruptible([&] {
                return multiIslandPfUnlogged(studied.get(), own, n_threads, indices, clustering_results,
                                             force_generalized, errors);
            });
            warnOfUnloggedErrors("multi_island_pf", errors);
            return results;
        },
        py::arg("grid"), py::arg("options") = default_options, py::arg("n_threads") = 0,
        py::arg("time_indices") = py::none(), py::arg("logger") = py::none(), py::arg("bus_dict") = py::none(),
        py::arg("area_dict") = py::none(), py::arg("clustering_results") = py::none(),
        py::arg("force_generalized") = false, kMultiIslandPfDoc);
}

} // namespace ondrix
