/*
 * Reads the steady clock, which setting the system time does not shift, and builds the results
 * base whose tic() and toc() subtract two such readings to time a study.
 */
#include "powerflow/results_template.h"

#include <chrono>
#include <utility>

namespace ondrix {

std::int64_t monotonicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ResultsTemplate::ResultsTemplate(std::string name, const TimeArray& time_array, StudyResultsType study_results_type,
                                 const std::optional<ClusteringResults>& clustering_results)
    : name(std::move(name)), time_array(time_array), study_results_type(study_results_type),
      clustering_results(clustering_results) {}

} // namespace ondrix
