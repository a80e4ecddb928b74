/*
 * Holds the choices that steer a contingency study in one copyable object: the method, the
 * settings for the power flows and the linear analysis, and optional base flows. It is a bundle of
 * public fields, so a caller can construct it with the defaults and then change single fields
 * before a run. The class does nothing to keep the fields consistent with one another.
 */
#pragma once

#include "core/enums.h"
#include "core/types.h"
#include "powerflow/options_template.h"
#include "powerflow/power_flow_options.h"
#include "studies/linear_analysis_options.h"

#include <cstdint>
#include <optional>

namespace ondrix {

// Settings of a contingency study. The srap settings, detailed_massive_report and contingency_dead_band are
// carried for the caller; no computation here reads them.
class ContingencyAnalysisOptions : public OptionsTemplate {
public:
    // With no argument at all the method is PowerFlow with a DC solver, not linear factors:
    // contingency_method and the solver inside pf_options are separate choices. The explicit
    // keyword keeps a lone bool from converting into options.
    explicit ContingencyAnalysisOptions(bool use_provided_flows = false,
                                        const std::optional<RealVector>& Pf = std::nullopt,
                                        const PowerFlowOptions& pf_options = PowerFlowOptions(SolverType::DC),
                                        const LinearAnalysisOptions& lin_options = LinearAnalysisOptions(),
                                        bool use_srap = false, double srap_max_power = 1400.0,
                                        std::int32_t srap_top_n = 5, double srap_dead_band = 10.0,
                                        bool srap_rever_to_nominal_rating = false, bool detailed_massive_report = false,
                                        double contingency_dead_band = 0.0,
                                        ContingencyMethod contingency_method = ContingencyMethod::PowerFlow);
    ContingencyAnalysisOptions(const ContingencyAnalysisOptions&) = default;
    ContingencyAnalysisOptions& operator=(const ContingencyAnalysisOptions&) = default;
    ~ContingencyAnalysisOptions() override = default;

    bool use_provided_flows;
    std::optional<RealVector> Pf; // base branch flows (MW) for the PTDF method
    ContingencyMethod contingency_method;
    PowerFlowOptions pf_options;
    LinearAnalysisOptions lin_options;
    bool use_srap;
    double srap_max_power;
    std::int32_t srap_top_n;
    double srap_dead_band;
    bool srap_rever_to_nominal_rating;
    bool detailed_massive_report;
    double contingency_dead_band;
};

} // namespace ondrix
