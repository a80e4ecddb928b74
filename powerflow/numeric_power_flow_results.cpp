/*
 * Holds the answer of a power flow for a whole circuit and gathers into it the answers of the
 * circuit's islands. A result starts as zeros of the circuit's size, and islands then enter either
 * element by element through index vectors or, when one island is the whole circuit, by moving its
 * vectors in. Both ways fold the island's error and convergence into the running values in the
 * same manner, and neither touches the generator, battery and shunt reactive powers, the iteration
 * count, the method or the timing.
 */
#include "powerflow/numeric_power_flow_results.h"

#include "powerflow/results_template.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace ondrix {

// Positions that no island maps to keep these zeros after the merge. gen_q, battery_q and shunt_q
// are not sized here and start empty.
NumericPowerFlowResults::NumericPowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc)
    : V(nbus, arma::fill::zeros), S(nbus, arma::fill::zeros), Sf(nbr, arma::fill::zeros), St(nbr, arma::fill::zeros),
      If(nbr, arma::fill::zeros), It(nbr, arma::fill::zeros), loading(nbr, arma::fill::zeros),
      losses(nbr, arma::fill::zeros), tap_module(nbr, arma::fill::zeros), tap_angle(nbr, arma::fill::zeros),
      Pf_vsc(nvsc, arma::fill::zeros), St_vsc(nvsc, arma::fill::zeros), If_vsc(nvsc, arma::fill::zeros),
      It_vsc(nvsc, arma::fill::zeros), losses_vsc(nvsc, arma::fill::zeros), loading_vsc(nvsc, arma::fill::zeros),
      Pf_hvdc(nhvdc, arma::fill::zeros), Pt_hvdc(nhvdc, arma::fill::zeros), losses_hvdc(nhvdc, arma::fill::zeros),
      loading_hvdc(nhvdc, arma::fill::zeros) {}

// The index vectors set the loop lengths, so the island needs at least as many elements as each of
// them. A throw midway leaves the elements already written in place.
void NumericPowerFlowResults::apply_from_island(const NumericPowerFlowResults& island, const IndexVector& bus_idx,
                                                const IndexVector& branch_idx, const IndexVector& hvdc_idx,
                                                const IndexVector& vsc_idx) {
    // Checked element access: an index beyond this circuit throws instead of writing past the end.
    for (arma::uword i = 0; i < bus_idx.n_elem; ++i) {
        // With bus_idx = {4, 7}, the island's V(1) lands in V(7); if two islands name the same
        // position, the later merge wins.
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
    // The circuit is as bad as its worst island: errors 1e-7 and 3e-5 merge to 3e-5.
    error = std::max(error, island.error);
    // One unconverged island makes the whole unconverged for good. The member starts as false, so
    // it has to be set to true before the first merge for the result to ever be true.
    converged = converged && island.converged;
}

bool NumericPowerFlowResults::take_whole(NumericPowerFlowResults&& island, arma::uword nbus, arma::uword nbr,
                                         arma::uword nhvdc, arma::uword nvsc) {
    NumericPowerFlowResults& r = island;
    const auto all = [](arma::uword n, std::initializer_list<arma::uword> lengths) {
        for (const arma::uword m : lengths) {
            if (m != n) {
                return false;
            }
        }
        return true;
    };
    // Every length is compared before the first move, so a false return leaves both objects as
    // they were and the caller can still merge by index.
    if (!all(nbus, {r.V.n_elem, r.S.n_elem}) ||
        !all(nbr, {r.tap_module.n_elem, r.tap_angle.n_elem, r.Sf.n_elem, r.St.n_elem, r.If.n_elem, r.It.n_elem,
                   r.loading.n_elem, r.losses.n_elem}) ||
        !all(nhvdc, {r.Pf_hvdc.n_elem, r.Pt_hvdc.n_elem, r.losses_hvdc.n_elem, r.loading_hvdc.n_elem}) ||
        !all(nvsc, {r.Pf_vsc.n_elem, r.St_vsc.n_elem, r.If_vsc.n_elem, r.It_vsc.n_elem, r.losses_vsc.n_elem,
                    r.loading_vsc.n_elem})) {
        return false;
    }
    // The moves replace this object's vectors whole, so their earlier lengths do not matter.
    V = std::move(r.V);
    S = std::move(r.S);
    tap_module = std::move(r.tap_module);
    tap_angle = std::move(r.tap_angle);
    Sf = std::move(r.Sf);
    St = std::move(r.St);
    If = std::move(r.If);
    It = std::move(r.It);
    loading = std::move(r.loading);
    losses = std::move(r.losses);
    Pf_hvdc = std::move(r.Pf_hvdc);
    Pt_hvdc = std::move(r.Pt_hvdc);
    losses_hvdc = std::move(r.losses_hvdc);
    loading_hvdc = std::move(r.loading_hvdc);
    Pf_vsc = std::move(r.Pf_vsc);
    St_vsc = std::move(r.St_vsc);
    If_vsc = std::move(r.If_vsc);
    It_vsc = std::move(r.It_vsc);
    losses_vsc = std::move(r.losses_vsc);
    loading_vsc = std::move(r.loading_vsc);
    error = std::max(error, r.error);
    converged = converged && r.converged;
    return true;
}

double NumericPowerFlowResults::toc() {
    // Subtracts as integers before converting, so a large clock reading costs no precision:
    // 2500000000 ns gives 2.5 s. start_time must be set beforehand, and each call overwrites
    // elapsed.
    elapsed = static_cast<double>(monotonicNowNs() - start_time) / 1e9;
    return elapsed;
}

} // namespace ondrix
