#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/power_flow_results.h"
#include "powerflow/results_template.h"
#include "studies/contingency_extremes.h"

#include <optional>
#include <vector>

namespace ondrix {

// Per time step, the extremes over the contingency groups studied and the count of groups that overload each
// branch. The first group merged into a row sets its extremes; later groups replace a value when theirs is at
// least as large (max_values) or at most as small (min_values) in magnitude, so the stored values keep their sign.
// Workers may fill different rows at the same time; one row takes one writer at a time.
class ContingencyAnalysisResults : public ResultsTemplate {
public:
    ContingencyAnalysisResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc, arma::uword ngen,
                               arma::uword nbatt, arma::uword nsh, const TimeArray& time_array_,
                               const std::optional<ClusteringResults>& clustering_results_ = std::nullopt);
    ContingencyAnalysisResults(const ContingencyAnalysisResults&) = default;
    ContingencyAnalysisResults(ContingencyAnalysisResults&&) = default;
    ContingencyAnalysisResults& operator=(const ContingencyAnalysisResults&) = default;
    ContingencyAnalysisResults& operator=(ContingencyAnalysisResults&&) = default;
    ~ContingencyAnalysisResults() = default;

    // One solved contingency into row t_idx. Vectors of other sizes than the results throw std::invalid_argument
    // and a row past the time steps std::out_of_range, before anything is written.
    void setContingency(const NumericPowerFlowResults& results, arma::uword t_idx);
    // One contingency's linear flows (MW) and loadings (p.u.), one per branch, into row t_idx: Sf takes the flow,
    // St its negative, loading the loading. A row past the time steps throws std::out_of_range, vectors of another
    // length std::invalid_argument, before anything is written.
    void setContingency(const RealVector& Pf, const RealVector& loading, arma::uword t_idx);

    // Extremes that a worker gathered over several groups of one step, merged into row t_idx as that many linear
    // setContingency calls would (overloads: groups per branch above 1 p.u.). Writing a row once per step keeps
    // workers from sharing cache lines of neighbouring rows group after group. All vectors have one entry per branch.
    void mergeLinearExtremes(const RealVector& max_Pf, const RealVector& max_loading, const RealVector& min_Pf,
                             const RealVector& min_loading, const IndexVector& overloads, arma::uword t_idx);

    // Consecutive groups of one step gathered apart (a step's groups on several threads), merged into row t_idx as
    // setContingency merges its groups one by one. Nothing gathered merges nothing. Other sizes throw
    // std::invalid_argument and a row past the time steps std::out_of_range, before anything is written.
    void mergeExtremes(const ContingencyExtremes& run, arma::uword t_idx);
    // Groups of step t_idx failed and were left out: the step's converged flags (of max_values and min_values)
    // become false, whatever the groups merged say, and its errors the largest error of those groups (error).
    void setFailed(arma::uword t_idx, double error);

    PowerFlowResults max_values;
    PowerFlowResults min_values;
    PowerFlowResults avg_values; // allocated, not written by the study
    PowerFlowResults std_values; // allocated, not written by the study
    IndexMatrix br_overload_count;

private:
    std::vector<char> row_started_; // whether a group has been merged into the row
};

} // namespace ondrix
