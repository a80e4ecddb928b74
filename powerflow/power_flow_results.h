#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/results_template.h"
#include "powerflow/step_matrix.h"

#include <optional>
#include <vector>

namespace ondrix {

// The time series of a power-flow study: one row per time step of the grid, one column per element, each step's row
// contiguous (StepMatrix). Rows of time steps that were not studied stay zero. Workers write disjoint rows, so no lock
// is needed.
class PowerFlowResults : public ResultsTemplate {
public:
    PowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc, arma::uword ngen,
                     arma::uword nbatt, arma::uword nsh, const TimeArray& time_array,
                     const std::optional<ClusteringResults>& clustering_results = std::nullopt);
    // For a study: the matrix rows of the steps flagged in rows_written (one flag per time step) are left unset for
    // setAt to write whole; every other row is zero. error_values and converged_values start zero.
    PowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc, arma::uword ngen,
                     arma::uword nbatt, arma::uword nsh, const TimeArray& time_array,
                     const std::optional<ClusteringResults>& clustering_results, const std::vector<char>& rows_written);

    // Writes one snapshot into row t.
    void setAt(const NumericPowerFlowResults& snapshot, arma::uword t);
    // Merge a snapshot into row t keeping the largest (smallest) values: complex ones by modulus, real ones by sign.
    void setMaxAt(const NumericPowerFlowResults& snapshot, arma::uword t);
    void setMinAt(const NumericPowerFlowResults& snapshot, arma::uword t);
    // Merge linear branch flows and loadings into row t: a stored modulus is compared with the signed new value.
    void setMaxFlowsAt(const RealVector& Pf, const RealVector& loading, arma::uword t);
    void setMinFlowsAt(const RealVector& Pf, const RealVector& loading, arma::uword t);

    ComplexStepMatrix voltage;
    ComplexStepMatrix S;
    ComplexStepMatrix Sf;
    ComplexStepMatrix St;
    ComplexStepMatrix If;
    ComplexStepMatrix It;
    RealStepMatrix tap_module;
    RealStepMatrix tap_angle;
    ComplexStepMatrix loading;
    ComplexStepMatrix losses;
    RealStepMatrix losses_hvdc;
    RealStepMatrix Pf_hvdc;
    RealStepMatrix Pt_hvdc;
    RealStepMatrix loading_hvdc;
    RealStepMatrix Pf_vsc;
    ComplexStepMatrix St_vsc;
    RealStepMatrix If_vsc;
    ComplexStepMatrix It_vsc;
    RealStepMatrix losses_vsc;
    RealStepMatrix loading_vsc;
    RealStepMatrix gen_q;
    RealStepMatrix battery_q;
    RealStepMatrix shunt_q;
    RealVector error_values;
    IntVector converged_values;

private:
    template <bool Max> void mergeAt(const NumericPowerFlowResults& snapshot, arma::uword t);
    template <bool Max> void mergeFlowsAt(const RealVector& Pf, const RealVector& loading, arma::uword t);
};

} // namespace ondrix
