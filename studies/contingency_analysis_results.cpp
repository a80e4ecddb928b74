/*
 * Folds the results of contingency groups, one time step per row, into running maxima and minima
 * by magnitude and into overload counts. Groups come in one at a time, as a full power flow or as
 * linear flows, or already gathered into extremes over several groups. The merging methods check
 * the row and the sizes first, then consult row_started_: the first merge into a row stores its
 * values outright, later ones compare. setFailed stands apart and touches just the convergence
 * flags and errors.
 */
#include "studies/contingency_analysis_results.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

void checkRow(arma::uword t, arma::uword nt) {
    if (t >= nt) {
        throw std::out_of_range("Mat::operator(): index out of bounds");
    }
}

template <class V> void checkSize(const V& v, arma::uword n, const char* what) {
    if (v.n_elem != n) {
        throw std::invalid_argument(std::string("ContingencyAnalysisResults: ") + what + " has " +
                                    std::to_string(v.n_elem) + " entries, expected " + std::to_string(n));
    }
}

} // namespace

ContingencyAnalysisResults::ContingencyAnalysisResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc,
                                                       arma::uword nvsc, arma::uword ngen, arma::uword nbatt,
                                                       arma::uword nsh, const TimeArray& time_array_,
                                                       const std::optional<ClusteringResults>& clustering_results_)
    : ResultsTemplate("Contingency analysis", time_array_, StudyResultsType::ContingencyAnalysis, clustering_results_),
      max_values(nbus, nbr, nhvdc, nvsc, ngen, nbatt, nsh, time_array_),
      min_values(nbus, nbr, nhvdc, nvsc, ngen, nbatt, nsh, time_array_),
      avg_values(nbus, nbr, nhvdc, nvsc, ngen, nbatt, nsh, time_array_),
      std_values(nbus, nbr, nhvdc, nvsc, ngen, nbatt, nsh, time_array_),
      br_overload_count(time_array_.size(), nbr, arma::fill::zeros), row_started_(time_array_.size(), 0) {}

void ContingencyAnalysisResults::setContingency(const NumericPowerFlowResults& r, arma::uword t_idx) {
    checkRow(t_idx, row_started_.size());
    checkSnapshotSizes(r, max_values);
    const arma::uword nbr = max_values.Sf.n_cols;
    if (row_started_[t_idx]) {
        max_values.setMaxAt(r, t_idx);
        min_values.setMinAt(r, t_idx);
    } else {
        // Merging into the zeros of a fresh row would keep every minimum at 0.
        max_values.setAt(r, t_idx);
        min_values.setAt(r, t_idx);
        // The flags are chars, so each row's flag is its own memory location. Workers on different
        // rows can set theirs at the same time, which the packed bits of a std::vector<bool> would
        // not allow.
        row_started_[t_idx] = 1;
    }
    for (arma::uword i = 0; i < nbr; ++i) {
        // The magnitude must be strictly above 1: a loading of -1.2 counts, one of exactly 1.0
        // does not.
        if (std::abs(r.loading(i)) > 1.0) {
            br_overload_count(t_idx, i) += 1;
        }
    }
}

void ContingencyAnalysisResults::setContingency(const RealVector& Pf, const RealVector& loading, arma::uword t_idx) {
    checkRow(t_idx, row_started_.size());
    const arma::uword nbr = max_values.Sf.n_cols;
    checkSize(Pf, nbr, "Pf");
    checkSize(loading, nbr, "loading");

    // Read once before the loop, because the flag covers the whole row: every branch of a first
    // group must see it as false, so it is set after the last branch.
    const bool started = row_started_[t_idx] != 0;
    // Magnitude against magnitude (squared: this runs per branch and group), keeping the signed value.
    const auto merge = [started](ComplexStepMatrix& M, arma::uword t, arma::uword i, double x, bool keep_larger) {
        std::complex<double>& stored = M(t, i);
        const double s2 = std::norm(stored);
        const double x2 = x * x;
        // Ties go to the newcomer. With -80 stored as a maximum, a flow of 80 gives 6400 >= 6400
        // and replaces it, sign included, while 60 gives 3600 and leaves it.
        if (!started || (keep_larger ? x2 >= s2 : x2 <= s2)) {
            stored = std::complex<double>(x, 0.0);
        }
    };
    for (arma::uword i = 0; i < nbr; ++i) {
        merge(max_values.Sf, t_idx, i, Pf(i), true);
        merge(max_values.St, t_idx, i, -Pf(i), true);
        merge(max_values.loading, t_idx, i, loading(i), true);
        merge(min_values.Sf, t_idx, i, Pf(i), false);
        merge(min_values.St, t_idx, i, -Pf(i), false);
        merge(min_values.loading, t_idx, i, loading(i), false);
        if (std::abs(loading(i)) > 1.0) {
            br_overload_count(t_idx, i) += 1;
        }
    }
    row_started_[t_idx] = 1;
}

// There is no test for an empty gathering: a call that passes the checks marks the row as started,
// so the vectors must come from at least one group.
void ContingencyAnalysisResults::mergeLinearExtremes(const RealVector& max_Pf, const RealVector& max_loading,
                                                     const RealVector& min_Pf, const RealVector& min_loading,
                                                     const IndexVector& overloads, arma::uword t_idx) {
    checkRow(t_idx, row_started_.size());
    const arma::uword nbr = max_values.Sf.n_cols;
    for (const RealVector* v : {&max_Pf, &max_loading, &min_Pf, &min_loading}) {
        checkSize(*v, nbr, "an extreme");
    }
    checkSize(overloads, nbr, "overloads");
    const bool started = row_started_[t_idx] != 0;
    const auto merge = [started](ComplexStepMatrix& M, arma::uword t, arma::uword i, double x, bool keep_larger) {
        std::complex<double>& stored = M(t, i);
        const double s2 = std::norm(stored);
        const double x2 = x * x;
        if (!started || (keep_larger ? x2 >= s2 : x2 <= s2)) {
            stored = std::complex<double>(x, 0.0);
        }
    };
    for (arma::uword i = 0; i < nbr; ++i) {
        merge(max_values.Sf, t_idx, i, max_Pf(i), true);
        merge(max_values.St, t_idx, i, -max_Pf(i), true);
        merge(max_values.loading, t_idx, i, max_loading(i), true);
        merge(min_values.Sf, t_idx, i, min_Pf(i), false);
        merge(min_values.St, t_idx, i, -min_Pf(i), false);
        merge(min_values.loading, t_idx, i, min_loading(i), false);
        // Adds the gathered count, not 1, since an entry may stand for several groups: 2 from one
        // call and 3 from the next leave 5 for the branch.
        br_overload_count(t_idx, i) += overloads(i);
    }
    row_started_[t_idx] = 1;
}

void ContingencyAnalysisResults::mergeExtremes(const ContingencyExtremes& run, arma::uword t_idx) {
    checkRow(t_idx, row_started_.size());
    // Returning here leaves the row unstarted, so the next run with groups still stores its values
    // outright. The row index has been checked by then, but the sizes of an empty run are not.
    if (!run.started()) {
        return;
    }
    checkSnapshotSizes(run.max(), max_values);
    checkSnapshotSizes(run.min(), max_values);
    checkSize(run.overloads(), max_values.Sf.n_cols, "overloads");
    if (row_started_[t_idx]) {
        max_values.setMaxAt(run.max(), t_idx);
        min_values.setMinAt(run.min(), t_idx);
    } else {
        max_values.setAt(run.max(), t_idx);
        min_values.setAt(run.min(), t_idx);
        row_started_[t_idx] = 1;
    }
    // Element by element: a row view of a matrix without columns binds a reference to its (null) memory.
    const IndexVector& overloads = run.overloads();
    for (arma::uword i = 0; i < overloads.n_elem; ++i) {
        br_overload_count(t_idx, i) += overloads(i);
    }
}

// The error overwrites what is stored and is not compared with it, so the caller must pass the
// largest one itself. row_started_ stays as it is: a row whose groups all failed still counts as
// fresh.
void ContingencyAnalysisResults::setFailed(arma::uword t_idx, double error) {
    checkRow(t_idx, row_started_.size());
    for (PowerFlowResults* r : {&max_values, &min_values}) {
        r->converged_values(t_idx) = 0;
        r->error_values(t_idx) = error;
    }
}

} // namespace ondrix
