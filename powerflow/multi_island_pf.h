#pragma once

#include "core/logger.h"
#include "powerflow/power_flow_options.h"
#include "powerflow/power_flow_results.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ondrix {

class MultiCircuit;

// Power flow over time steps of a grid: compile, solve and store one row per time index. n_threads 0 or less
// means defaultThreadCount(). time_indices none means every time step. Every index is checked before any work
// starts (std::out_of_range). When logger is given it receives the compile and solve entries of every time step,
// in time-index order. An exception in a worker is raised on the calling thread after every worker has joined.
PowerFlowResults multi_island_pf(const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t n_threads = 0,
                                 const std::optional<std::vector<std::uint64_t>>& time_indices = std::nullopt,
                                 Logger* logger = nullptr,
                                 const std::optional<ClusteringResults>& clustering_results = std::nullopt,
                                 bool force_generalized = false);

// Runs body(i) for i in [0, count) on native threads and returns when all have finished; the first exception
// thrown by a body is raised again on the calling thread after the join.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

} // namespace ondrix
