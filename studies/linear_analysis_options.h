#pragma once

namespace ondrix {

// Settings of the linear factors: slack distribution and LODF correction for LinearAnalysis, sparsity thresholds
// for the multi-contingency factors.
struct LinearAnalysisOptions {
    bool distribute_slack;
    bool correct_values;
    double ptdf_threshold;
    double lodf_threshold;

    explicit LinearAnalysisOptions(bool distributeSlack = false, bool correctValues = true,
                                   double ptdfThreshold = 0.001, double lodfThreshold = 0.001)
        : distribute_slack(distributeSlack), correct_values(correctValues), ptdf_threshold(ptdfThreshold),
          lodf_threshold(lodfThreshold) {}
};

} // namespace ondrix
