#include "powerflow/numeric_power_flow_results.h"

#include "powerflow/results_template.h"

#include <algorithm>

namespace ondrix {

NumericPowerFlowResults::NumericPowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc)
    : V(nbus, arma::fill::zeros), S(nbus, arma::fill::zeros), Sf(nbr, arma::fill::zeros), St(nbr, arma::fill::zeros),
      If(nbr, arma::fill::zeros), It(nbr, arma::fill::zeros), loading(nbr, arma::fill::zeros),
      losses(nbr, arma::fill::zeros), tap_module(nbr, arma::fill::zeros), tap_angle(nbr, arma::fill::zeros),
      Pf_vsc(nvsc, arma::fill::zeros), St_vsc(nvsc, arma::fill::zeros), If_vsc(nvsc, arma::fill::zeros),
      It_vsc(nvsc, arma::fill::zeros), losses_vsc(nvsc, arma::fill::zeros), loading_vsc(nvsc, arma::fill::zeros),
      Pf_hvdc(nhvdc, arma::fill::zeros), Pt_hvdc(nhvdc, arma::fill::zeros), losses_hvdc(nhvdc, arma::fill::zeros),
      loading_hvdc(nhvdc, arma::fill::zeros) {}

void NumericPowerFlowResults::apply_from_island(const NumericPowerFlowResults& island, const IndexVector& bus_idx,
                                                const IndexVector& branch_idx, const IndexVector& hvdc_idx,
                                                const IndexVector& vsc_idx) {
    // Checked element access: an index beyond this circuit throws instead of writing past the end.
    for (arma::uword i = 0; i < bus_idx.n_elem; ++i) {
        V(bus_idx(i)) = island.V(i);
        S(bus_idx(i)) = island.S(i);
    }
    for (arma::uword i = 0; i < branch_idx.n_elem; ++i) {
        const arma::uword k = branch_idx(i);
        tap_module(k) = island.tap_module(i);
        tap_angle(k) = island.tap_angle(i);
        Sf(k) = island.Sf(i);
        St(k) = island.St(i);
        If(k) = island.If(i);
        It(k) = island.It(i);
        loading(k) = island.loading(i);
        losses(k) = island.losses(i);
    }
    for (arma::uword i = 0; i < hvdc_idx.n_elem; ++i) {
        const arma::uword k = hvdc_idx(i);
        Pf_hvdc(k) = island.Pf_hvdc(i);
        Pt_hvdc(k) = island.Pt_hvdc(i);
        losses_hvdc(k) = island.losses_hvdc(i);
        loading_hvdc(k) = island.loading_hvdc(i);
    }
    for (arma::uword i = 0; i < vsc_idx.n_elem; ++i) {
        const arma::uword k = vsc_idx(i);
        Pf_vsc(k) = island.Pf_vsc(i);
        St_vsc(k) = island.St_vsc(i);
        If_vsc(k) = island.If_vsc(i);
        It_vsc(k) = island.It_vsc(i);
        losses_vsc(k) = island.losses_vsc(i);
        loading_vsc(k) = island.loading_vsc(i);
    }
    error = std::max(error, island.error);
    converged = converged && island.converged;
}

double NumericPowerFlowResults::toc() {
    elapsed = static_cast<double>(monotonicNowNs() - start_time) / 1e9;
    return elapsed;
}

} // namespace ondrix
