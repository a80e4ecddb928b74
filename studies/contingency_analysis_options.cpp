/*
 * Carries the settings of a contingency study from the constructor's arguments into the fields,
 * with no computation or check of its own.
 */
#include "studies/contingency_analysis_options.h"

namespace ondrix {

// Arguments are stored as given: neither the length of Pf nor the sign of a limit is tested here,
// and use_provided_flows does not depend on Pf holding a value. Inside the parentheses a name is
// the parameter, outside them the field.
ContingencyAnalysisOptions::ContingencyAnalysisOptions(bool use_provided_flows, const std::optional<RealVector>& Pf,
                                                       const PowerFlowOptions& pf_options,
                                                       const LinearAnalysisOptions& lin_options, bool use_srap,
                                                       double srap_max_power, std::int32_t srap_top_n,
                                                       double srap_dead_band, bool srap_rever_to_nominal_rating,
                                                       bool detailed_massive_report, double contingency_dead_band,
                                                       ContingencyMethod contingency_method)
    : OptionsTemplate("ContingencyAnalysisOptions"), use_provided_flows(use_provided_flows), Pf(Pf),
      contingency_method(contingency_method), pf_options(pf_options), lin_options(lin_options), use_srap(use_srap),
      srap_max_power(srap_max_power), srap_top_n(srap_top_n), srap_dead_band(srap_dead_band),
      srap_rever_to_nominal_rating(srap_rever_to_nominal_rating), detailed_massive_report(detailed_massive_report),
      contingency_dead_band(contingency_dead_band) {}

} // namespace ondrix
