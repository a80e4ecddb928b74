#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/results_template.h"

#include <optional>

namespace ondrix {

// The time series of a power-flow study: one row per time step of the grid, one column per element. Rows of time
// steps that were not studied stay zero. Workers write disjoint rows, so no lock is needed.
class PowerFlowResults : public ResultsTemplate {
public:
    PowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc, arma::uword ngen,
                     arma::uword nbatt, arma::uword nsh, const TimeArray& time_array,
                     const std::optional<ClusteringResults>& clustering_results = std::nullopt);

    // Writes one snapshot into row t.
    void setAt(const NumericPowerFlowResults& snapshot, arma::uword t);
    // Merge a snapshot into row t keeping the largest (smallest) values: complex ones by modulus, real ones by sign.
    void setMaxAt(const NumericPowerFlowResults& snapshot, arma::uword t);
    void setMinAt(const NumericPowerFlowResults& snapshot, arma::uword t);
    // Merge linear branch flows and loadings into row t: a stored modulus is compared with the signed new value.
    void setMaxFlowsAt(const RealVector& Pf, const RealVector& loading, arma::uword t);
    void setMinFlowsAt(const RealVector& Pf, const RealVector& loading, arma::uword t);

    ComplexMatrix voltage;
    ComplexMatrix S;
    ComplexMatrix Sf;
    ComplexMatrix St;
    ComplexMatrix If;
    ComplexMatrix It;
    RealMatrix tap_module;
    RealMatrix tap_angle;
    ComplexMatrix loading;
    ComplexMatrix losses;
    RealMatrix losses_hvdc;
    RealMatrix Pf_hvdc;
    RealMatrix Pt_hvdc;
    RealMatrix loading_hvdc;
    RealMatrix Pf_vsc;
    ComplexMatrix St_vsc;
    RealMatrix If_vsc;
    ComplexMatrix It_vsc;
    RealMatrix losses_vsc;
    RealMatrix loading_vsc;
    RealMatrix gen_q;
    RealMatrix battery_q;
    RealMatrix shunt_q;
    RealVector error_values;
    IntVector converged_values;

private:
    template <bool Max> void mergeAt(const NumericPowerFlowResults& snapshot, arma::uword t);
    template <bool Max> void mergeFlowsAt(const RealVector& Pf, const RealVector& loading, arma::uword t);
};

} // namespace ondrix
