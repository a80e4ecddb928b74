#pragma once

#include "core/types.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace ondrix {

// Time stamps of a grid's time steps, seconds.
using TimeArray = std::deque<std::uint64_t>;

// Kind of a results object; only these two values are in use.
enum class StudyResultsType : std::int32_t {
    PowerFlow = 1,
    ContingencyAnalysis = 6,
};

// Clustering data carried along unchanged so that Python can read it back.
struct ClusteringResults {
    TimeArray time_array;
    Int64Vector time_indices;
    Int64Vector original_sample_idx;
    RealVector sampled_probabilities;
};

// Nanoseconds of the monotonic clock since its epoch.
std::int64_t monotonicNowNs();

// Base of study results: name, time array, study kind, clustering data and the elapsed time of the study.
class ResultsTemplate {
public:
    ResultsTemplate(std::string name, const TimeArray& time_array, StudyResultsType study_results_type,
                    const std::optional<ClusteringResults>& clustering_results);

    void tic() { start_time = monotonicNowNs(); }
    // Seconds since tic(), kept in elapsed.
    double toc() {
        elapsed = static_cast<double>(monotonicNowNs() - start_time) / 1e9;
        return elapsed;
    }

    std::string name;
    TimeArray time_array;
    StudyResultsType study_results_type;
    std::optional<ClusteringResults> clustering_results;
    double elapsed = 0.0;
    std::int64_t start_time = 0;
};

} // namespace ondrix
