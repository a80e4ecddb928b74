#include "studies/contingency_analysis.h"

#include "core/progress_bar.h"
#include "core/work_division.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/groups.h"
#include "numerical/compile.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/snapshot_power_flow.h"
#include "studies/linear_analysis.h"
#include "studies/network_factor_cache.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

// Memory the PTDF method may give to the dense factors of the networks it holds at once: with the compiled
// circuits and the results of the workers, a study of a 10,000-bus grid stays within 24 GB.
constexpr double kFactorBudgetBytes = 16.0 * 1024.0 * 1024.0 * 1024.0;

std::vector<std::uint64_t> chosenTimeIndices(const std::optional<std::vector<std::uint64_t>>& given, std::uint64_t nt) {
    if (!given) {
        std::vector<std::uint64_t> all(nt);
        for (std::uint64_t t = 0; t < nt; ++t) {
            all[t] = t;
        }
        return all;
    }
    for (const std::uint64_t t : *given) {
        if (t >= nt) {
            throw std::out_of_range("Index out of range for time steps: time index " + std::to_string(t) + " with " +
                                    std::to_string(nt) + " time steps");
        }
    }
    return *given;
}

NumericalCircuit compileAt(const MultiCircuit& grid, const ContingencyAnalysisOptions& options, Logger& logger,
                           std::uint64_t t) {
    const PowerFlowOptions& o = options.pf_options;
    NumericalCircuit nc =
        compile(grid, logger, t, o.use_stored_guess, o.control_remote_voltage, o.apply_temperature_correction,
                o.branch_impedance_tolerance_mode, o.control_taps_modules, o.control_taps_phase);
    nc.build_idtag_lookup();
    return nc;
}

void append(Logger& to, const Logger& from) {
    for (const LogEntry& e : from.entries) {
        to.entries.push_back(e);
    }
    for (const std::string& line : from.debug_entries) {
        to.debug_entries.push_back(line);
    }
}

std::shared_ptr<const NetworkFactors> buildFactors(const NumericalCircuit& nc,
                                                   const ContingencyAnalysisOptions& options,
                                                   const LinearMultiContingencies& factors) {
    auto out = std::make_shared<NetworkFactors>(NetworkFactors{RealMatrix(), factors, Logger()});
    LinearAnalysis la(nc, options.lin_options.distribute_slack, options.lin_options.correct_values);
    out->factors.compute(la.LODF, la.PTDF, options.lin_options.ptdf_threshold, options.lin_options.lodf_threshold,
                         &la.logger);
    out->PTDF = std::move(la.PTDF);
    out->logger = std::move(la.logger);
    return out;
}

// The bus power change of a group's injection events as an injection: set_contingencies_status counts a load's or
// shunt's own power, whose increase is a withdrawal, so those parts change sign here.
RealVector injectionChange(const NumericalCircuit& before, NumericalCircuit& after,
                           const DeviceList<Contingency>& contingencies) {
    RealVector dP = after.set_contingencies_status(contingencies, false);
    const auto fix = [&dP](arma::sword bus, double own_change) {
        if (bus >= 0 && own_change != 0.0) {
            dP(static_cast<arma::uword>(bus)) -= 2.0 * own_change;
        }
    };
    for (arma::uword i = 0; i < before.load_data.S.n_elem; ++i) {
        fix(before.load_data.bus_idx(i), after.load_data.S(i).real() - before.load_data.S(i).real());
    }
    for (arma::uword i = 0; i < before.shunt_data.Y.n_elem; ++i) {
        fix(before.shunt_data.bus_idx(i), after.shunt_data.Y(i).real() - before.shunt_data.Y(i).real());
    }
    return dP;
}

// flows += factors * x(at): the flow formula of LinearMultiContingency written into a buffer that the groups
// reuse, so that a study of many groups allocates nothing per group.
void addFactors(const SparseMatrix& factors, const IndexVector& at, const RealVector& x, RealVector& flows) {
    if (at.n_elem == 0) {
        return;
    }
    if (factors.n_cols != at.n_elem || factors.n_rows != flows.n_elem) {
        throw std::logic_error(
            "matrix multiplication: incompatible matrix dimensions: " + std::to_string(factors.n_rows) + "x" +
            std::to_string(factors.n_cols) + " and " + std::to_string(at.n_elem) + "x1");
    }
    factors.sync();
    for (arma::uword j = 0; j < at.n_elem; ++j) {
        const double xj = x(at[j]);
        for (arma::uword p = factors.col_ptrs[j]; p < factors.col_ptrs[j + 1]; ++p) {
            flows[factors.row_indices[p]] += factors.values[p] * xj;
        }
    }
}

} // namespace

void contingencyByPowerFlow(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                            const LinearMultiContingencies& factors, Logger& logger, std::uint64_t t,
                            ContingencyAnalysisResults& results) {
    const NumericalCircuit nc = compileAt(grid, options, logger, t);
    const NumericPowerFlowResults base =
        snapshotPowerFlow(nc, options.pf_options, std::nullopt, std::nullopt, false, &logger);
    for (const auto& group : factors.contingency_groups_used) {
        const auto it = factors.contingency_group_dict.find(group->idtag);
        NumericalCircuit copy = nc;
        if (it != factors.contingency_group_dict.end()) {
            copy.set_contingencies_status(it->second, false);
        }
        const NumericPowerFlowResults res =
            snapshotPowerFlow(copy, options.pf_options, base.V, std::nullopt, false, &logger);
        results.setContingency(res, t);
    }
}

void contingencyByPtdf(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                       const LinearMultiContingencies& factors, Logger& logger, std::uint64_t t,
                       ContingencyAnalysisResults& results, NetworkFactorCache* cache) {
    const NumericalCircuit nc = compileAt(grid, options, logger, t);
    NetworkFactorCache single(1);
    const NetworkFactorCache::Lease lease =
        (cache ? *cache : single).get(nc, [&] { return buildFactors(nc, options, factors); });
    append(logger, lease->logger);
    const RealVector base = options.use_provided_flows && options.Pf
                                ? *options.Pf
                                : RealVector(lease->PTDF * RealVector(arma::real(nc.get_power_injections())));
    const RealVector rates = nc.passive_branch_data.contingency_rates + 1e-9;
    if (base.n_elem != rates.n_elem) {
        throw std::logic_error("element-wise division: incompatible matrix dimensions: " + std::to_string(base.n_elem) +
                               "x1 and " + std::to_string(rates.n_elem) + "x1");
    }
    // The step's extremes gather here and reach the shared results in one row write.
    const arma::uword nbr = base.n_elem;
    RealVector flows(nbr);
    RealVector max_Pf(nbr, arma::fill::zeros), min_Pf(nbr, arma::fill::zeros);
    RealVector max_loading(nbr, arma::fill::zeros), min_loading(nbr, arma::fill::zeros);
    IndexVector overloads(nbr, arma::fill::zeros);
    bool any = false;
    const auto& items = lease->factors.multi_contingencies;
    for (std::size_t j = 0; j < items.size(); ++j) {
        const LinearMultiContingency& J = *items[j];
        if (J.islanding) {
            continue; // reported with the factors: flows that split the grid mean nothing here
        }
        std::copy(base.begin(), base.end(), flows.begin());
        addFactors(J.mlodf_factors, J.branch_indices, base, flows);
        if (J.has_injection_contingencies()) {
            const auto& group = lease->factors.contingency_groups_used.at(j);
            const auto it = lease->factors.contingency_group_dict.find(group->idtag);
            NumericalCircuit copy = nc; // every group starts from the compiled state of step t
            const RealVector dP = it == lease->factors.contingency_group_dict.end()
                                      ? RealVector(nc.bus_data.nbus, arma::fill::zeros)
                                      : injectionChange(nc, copy, it->second);
            addFactors(J.compensated_ptdf_factors, J.bus_indices, dP, flows);
        }
        for (arma::uword i = 0; i < nbr; ++i) {
            const double f = flows[i];
            const double l = f / rates[i];
            // Magnitude against magnitude, the later group winning ties, as setContingency merges.
            if (!any || f * f >= max_Pf[i] * max_Pf[i]) {
                max_Pf[i] = f;
            }
            if (!any || f * f <= min_Pf[i] * min_Pf[i]) {
                min_Pf[i] = f;
            }
            if (!any || l * l >= max_loading[i] * max_loading[i]) {
                max_loading[i] = l;
            }
            if (!any || l * l <= min_loading[i] * min_loading[i]) {
                min_loading[i] = l;
            }
            overloads[i] += std::abs(l) > 1.0 ? 1 : 0;
        }
        any = true;
    }
    if (any) {
        results.mergeLinearExtremes(max_Pf, max_loading, min_Pf, min_loading, overloads, t);
    }
}

ContingencyAnalysisResults run_contingencies(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                                             std::int32_t n_threads,
                                             const std::optional<std::vector<std::uint64_t>>& time_indices,
                                             Logger* logger,
                                             const std::optional<ClusteringResults>& clustering_results) {
    const arma::uword nbr = grid.lines.size() + grid.dc_lines.size() + grid.transformers.size() + grid.windings.size() +
                            grid.upfcs.size() + grid.series_reactances.size() + grid.switches.size();
    ContingencyAnalysisResults results(
        grid.buses.size(), nbr, grid.hvdc_lines.size(), grid.vscs.size(), grid.generators.size(), grid.batteries.size(),
        grid.shunts.size() + grid.controllable_shunts.size(), grid.time_array, clustering_results);
    results.tic();
    const std::vector<std::uint64_t> indices = chosenTimeIndices(time_indices, results.time_array.size());
    const ContingencyMethod method = options.contingency_method;
    if (method != ContingencyMethod::PowerFlow && method != ContingencyMethod::OptimalPowerFlow &&
        method != ContingencyMethod::HELM && method != ContingencyMethod::PTDF) {
        throw std::invalid_argument("Unknown contingency method " + std::to_string(static_cast<int>(method)));
    }
    const std::size_t count = indices.size();
    const std::uint32_t n = n_threads > 0 ? static_cast<std::uint32_t>(n_threads) : defaultThreadCount();
    const std::size_t k = std::min<std::size_t>(n, count);

    // Rows named more than once are written under one lock, taken for the whole step.
    std::vector<std::uint32_t> seen(results.time_array.size(), 0);
    for (const std::uint64_t t : indices) {
        ++seen[t];
    }
    std::mutex repeated_row_mutex;

    const LinearMultiContingencies factors(grid, grid.contingency_groups);
    NetworkFactorCache cache(std::min(NetworkFactorCache::capacityFor(grid.buses.size(), nbr, kFactorBudgetBytes),
                                      std::max<std::size_t>(k, 1)));
    std::vector<Logger> logs(count);
    ProgressBar bar(count, std::string());
    std::atomic<bool> stop{false};

    const auto step = [&](std::size_t p) {
        const std::uint64_t t = indices[p];
        std::unique_lock<std::mutex> row_lock(repeated_row_mutex, std::defer_lock);
        if (seen[t] > 1) {
            row_lock.lock();
        }
        switch (method) {
        case ContingencyMethod::PowerFlow:
            contingencyByPowerFlow(grid, options, factors, logs[p], t, results);
            break;
        case ContingencyMethod::OptimalPowerFlow:
            throw std::runtime_error("Optimal power contingency analysis not implemented");
        case ContingencyMethod::HELM:
            throw std::runtime_error("HELM contingency analysis not implemented");
        case ContingencyMethod::PTDF:
            contingencyByPtdf(grid, options, factors, logs[p], t, results, &cache);
            break;
        }
        if (row_lock.owns_lock()) {
            row_lock.unlock();
        }
        bar.increment();
    };

    std::exception_ptr failure;
    try {
        if (k <= 1 || count == 1) {
            for (std::size_t p = 0; p < count; ++p) {
                step(p);
            }
        } else {
            const std::deque<IndexChunk> chunks = splitWork(indices, static_cast<std::int32_t>(k));
            parallelFor(chunks.size(), [&](std::size_t c) {
                for (const std::uint64_t p : chunks[c].positions) {
                    if (stop.load(std::memory_order_relaxed)) {
                        return;
                    }
                    try {
                        step(static_cast<std::size_t>(p));
                    } catch (...) {
                        stop.store(true, std::memory_order_relaxed);
                        throw;
                    }
                }
            });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The entries of the steps that ran reach the caller even when one failed: they may tell why.
    if (logger) {
        for (const Logger& log : logs) {
            append(*logger, log);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    results.toc();
    return results;
}

} // namespace ondrix
