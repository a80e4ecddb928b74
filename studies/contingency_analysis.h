#pragma once

#include "core/logger.h"
#include "core/placed_entries.h"
#include "core/study_log_fold.h"
#include "studies/contingency_analysis_options.h"
#include "studies/contingency_analysis_results.h"
#include "studies/linear_multi_contingency.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ondrix {

class MultiCircuit;
class NetworkFactorCache;
class ProgressBar;

// Every contingency group of the grid at the chosen time steps, by one power flow per group (PowerFlow) or by
// PTDF and LODF factors (PTDF). n_threads 0 or less means defaultThreadCount(), and more is taken as that
// (threadsAsked): the steps in flight and their groups' workers never hold more, and no worker starts without a
// step or a group to take. time_indices none means every step. Before any work, a time index past the grid's steps
// throws std::out_of_range and a method outside the enumeration std::invalid_argument. OptimalPowerFlow and HELM throw
// std::runtime_error at their first time step. An exception in a worker is raised on the calling thread after all
// workers have joined. When logger is given it receives, in time-index order, each step's compile, linear-analysis and
// power-flow entries; once for the study, a Warning for each group without events and each event that finds nothing
// (the PTDF method: that its factors cannot place), named by the group, whose results are then those without the event.
ContingencyAnalysisResults
run_contingencies(const MultiCircuit& grid, const ContingencyAnalysisOptions& options, std::int32_t n_threads = 0,
                  const std::optional<std::vector<std::uint64_t>>& time_indices = std::nullopt,
                  Logger* logger = nullptr, const std::optional<ClusteringResults>& clustering_results = std::nullopt);

// run_contingencies without a logger that fills errors with the entries a caller must still hear of
// (toldWithoutLogger): those of the study, then those of the steps.
ContingencyAnalysisResults runContingenciesUnlogged(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                                                    std::int32_t n_threads,
                                                    const std::optional<std::vector<std::uint64_t>>& time_indices,
                                                    const std::optional<ClusteringResults>& clustering_results,
                                                    UnloggedErrors& errors);

// One time step by full power flows: the base case, then each group's power flow warm-started from the base
// voltages (ContingencyPowerFlow: the events applied to a worker's copy of the compiled circuit and put back). A
// group whose events split an island is solved island by island (the buses it leaves without a unit at zero) and
// named in a Warning with their count. A group whose power flow does not converge is left out of the extremes and
// counts and named in a Warning; the step's converged flags become false and its errors the largest error of such
// groups. The groups run on `threads` workers; the results are the same bits for any count. bar, when given,
// advances by one per group. name_events: a Warning for each group without events and each event that finds no
// device of the compiled circuit (its group solved as the base case), named by the group; a study asks one step.
// grouped, when given, receives which entries of logger the groups logged and the tally of their kinds, for the
// study's fold of them (foldKinds); a kind that a group logs in many forms then keeps only its first few in logger.
// cut_off, when given, takes the groups' entries of controls cut off from the buses they hold, each at its group.
void contingencyByPowerFlow(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                            const LinearMultiContingencies& factors, Logger& logger, std::uint64_t t,
                            ContingencyAnalysisResults& results, std::uint32_t threads = 1, ProgressBar* bar = nullptr,
                            bool name_events = false, GroupedEntries* grouped = nullptr,
                            PlacedEntries* cut_off = nullptr);

// One time step by linear factors. The factors of a network are computed once and shared by every step whose
// compiled network (reactances, taps, topology, bus types) is the same; cache may be null (no sharing). Groups whose
// outages split the grid are left out, with a Warning naming them in logger. The groups run on `threads` workers;
// the results are the same bits for any count. bar, when given, advances by one per group. grouped, when given,
// receives which entries of logger the groups logged and the tally of their kinds.
void contingencyByPtdf(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                       const LinearMultiContingencies& factors, Logger& logger, std::uint64_t t,
                       ContingencyAnalysisResults& results, NetworkFactorCache* cache = nullptr,
                       std::uint32_t threads = 1, ProgressBar* bar = nullptr, GroupedEntries* grouped = nullptr);

} // namespace ondrix
