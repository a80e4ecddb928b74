#include "python/bindings.h"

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
#include <vector>

namespace py = pybind11;

namespace ondrix {

void bindMultiIslandPf(py::module_& m) {
    // Converted once here: every call that leaves out the options reads this one object.
    py::object default_options = py::cast(std::make_shared<PowerFlowOptions>());
    // The bus and area maps are converted (a wrong key type is a TypeError) but the study does not read them. The
    // interpreter lock stays held for the whole study: the grid, the options and the logger are the caller's
    // Python-visible objects, read or appended to in place, and no other Python thread may change them meanwhile.
    m.def(
        "multi_island_pf",
        [](const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t n_threads,
           const std::optional<std::vector<std::uint64_t>>& time_indices, Logger* logger,
           const std::optional<std::map<BusPtr, int>>& /*bus_dict*/,
           const std::optional<std::map<std::shared_ptr<Area>, int>>& /*area_dict*/,
           const std::optional<ClusteringResults>& clustering_results, bool force_generalized) {
            return multi_island_pf(grid, options, n_threads, time_indices, logger, clustering_results,
                                   force_generalized);
        },
        py::arg("grid"), py::arg("options") = default_options, py::arg("n_threads") = 0,
        py::arg("time_indices") = py::none(), py::arg("logger") = py::none(), py::arg("bus_dict") = py::none(),
        py::arg("area_dict") = py::none(), py::arg("clustering_results") = py::none(),
        py::arg("force_generalized") = false);
}

} // namespace ondrix
