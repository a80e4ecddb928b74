#pragma once

#include "core/logger.h"
#include "core/study_log_fold.h"
#include "powerflow/power_flow_options.h"
#include "powerflow/power_flow_results.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ondrix {

class MultiCircuit;

// Power flow over time steps of a grid: compile, solve and store one row per time index. n_threads 0 or less
// means defaultThreadCount(), and more is taken as that (threadsAsked); no more workers start than time steps.
// time_indices none means every time step. Every index is checked before any work
// starts (std::out_of_range). When logger is given it receives the compile and solve entries of every time step,
// in time-index order. An exception in a worker is raised on the calling thread after every worker has joined.
PowerFlowResults multi_island_pf(const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t n_threads = 0,
                                 const std::optional<std::vector<std::uint64_t>>& time_indices = std::nullopt,
                                 Logger* logger = nullptr,
                                 const std::optional<ClusteringResults>& clustering_results = std::nullopt,
                                 bool force_generalized = false);

// multi_island_pf without a logger that fills errors (the solvers then log into each step's own scratch log).
PowerFlowResults multiIslandPfUnlogged(const MultiCircuit& grid, const PowerFlowOptions& options,
                                       std::int32_t n_threads,
                                       const std::optional<std::vector<std::uint64_t>>& time_indices,
                                       const std::optional<ClusteringResults>& clustering_results,
                                       bool force_generalized, UnloggedErrors& errors);

// Seconds spent per entry of the time-index list, by stage: compile, snapshot solve, and the write of the row; of
// the solve, the Newton iterations' Jacobian, factorisation and solve stages. analyses: the symbolic LU analyses the
// step ran (a step whose patterns its thread has met before runs none).
struct PfStepTimes {
    std::vector<double> compile;
    std::vector<double> solve;
    // The step's results: those the solve computes (within solve) and the write of its row.
    std::vector<double> results_in_solve;
    std::vector<double> store;
    std::vector<std::uint64_t> store_page_faults; // taken by the write of the row (0 where the system does not say)
    std::vector<double> jacobian;
    std::vector<double> factorisation;
    std::vector<double> linear_solve;
    std::vector<std::uint64_t> iterations;
    std::vector<std::uint64_t> factorisations;
    std::vector<std::uint64_t> analyses;
    // The worker that ran each step (0 .. threads - 1): which steps share a thread's kept state.
    std::vector<std::uint32_t> worker;
};

// multi_island_pf that also fills times (resized to the number of time indices) for benchmarks.
PowerFlowResults multiIslandPfTimed(const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t n_threads,
                                    const std::optional<std::vector<std::uint64_t>>& time_indices, Logger* logger,
                                    const std::optional<ClusteringResults>& clustering_results, bool force_generalized,
                                    PfStepTimes& times);

// Runs body(i) for i in [0, count) on native threads and returns when all have finished; the first exception
// thrown by a body is raised again on the calling thread after the join.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

// The [begin, end) item ranges that parallelFor gives its threads for count items and the given thread count:
// step = round((count + 1) / threads), at least 1; at most threads - 1 ranges of step items, then the rest.
std::vector<std::pair<std::size_t, std::size_t>> parallelForRanges(std::size_t count, std::uint32_t threads);

} // namespace ondrix
