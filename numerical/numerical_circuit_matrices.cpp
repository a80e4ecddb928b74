/*
 * Turns the compiled data blocks into what a power flow solver starts from: the index sets of the
 * bus types, the branch connectivity and the admittance matrices. The overloads without arguments
 * derive the missing input from the circuit and pass it on, so the assembly happens in the fullest
 * overload. Each matrix getter checks the block lengths, then the shape of the connectivity, and
 * only then hands the arrays to a free compute function. A caller that needs several matrices can
 * build the connectivity once and pass it to each getter. Nothing here changes the circuit.
 */
#include "core/enums.h"
#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/fast_decoupled_admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/series_admittance_matrices.h"
#include "numerical/simulation_indices.h"

#include <initializer_list>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {

namespace {

// A connectivity from another circuit would give matrices of that circuit's size, or fail deep in the assembly.
void requireConnectivityOf(const ConnectivityMatrices& conn, arma::uword nbr, arma::uword nbus) {
    // Both matrices hold one row per branch and one column per bus: a circuit of 3 branches and 4
    // buses accepts only 3 x 4.
    for (const auto& [name, C] : {std::pair<const char*, const IntSparseMatrix*>{"Cf", &conn.Cf}, {"Ct", &conn.Ct}}) {
        if (C->n_rows != nbr || C->n_cols != nbus) {
            throw std::length_error(std::string("Connectivity shape does not match the circuit: ") + name + " is " +
                                    std::to_string(C->n_rows) + " x " + std::to_string(C->n_cols) +
                                    ", the circuit has " + std::to_string(nbr) + " branches and " +
                                    std::to_string(nbus) + " buses");
        }
    }
}

} // namespace

SimulationIndices NumericalCircuit::get_simulation_indices() const {
    // P is in MW here, not per unit, and counts only the devices in service.
    return get_simulation_indices(RealVector(arma::real(get_power_injections())));
}

SimulationIndices NumericalCircuit::get_simulation_indices(const RealVector& P) const {
    return get_simulation_indices(P, referenceBuses());
}

SimulationIndices NumericalCircuit::get_simulation_indices(const RealVector& P,
                                                           const std::vector<char>& reference) const {
    // The types are read straight from bus_data below, and the caller may have come here without
    // passing any other check.
    checkBlockLengths();
    // The index sets keep their own copy of the types: a promotion to slack never reaches bus_data.
    const std::vector<std::int32_t> types(bus_data.bus_types.begin(), bus_data.bus_types.end());
    return SimulationIndices(P, types, reference);
}

std::vector<char> NumericalCircuit::referenceBuses() const {
    std::vector<char> out;
    referenceBusesInto(out);
    return out;
}

// Works in two passes with out as scratch: the devices first mark their buses with 0, 1 or 2, then
// the loop over the buses reduces the marks to 0 or 1.
void NumericalCircuit::referenceBusesInto(std::vector<char>& out, std::vector<char>* bare_slacks) const {
    checkBlockLengths();
    const arma::uword nbus = bus_data.nbus;
    // 1: a source in service; 2: sources, none in service.
    out.assign(nbus, 0);
    // With only given, a device counts just where its entry there is nonzero. A device whose bus
    // index is negative or past the last bus is skipped; the sign is tested before the cast, which
    // would turn -1 into a huge position.
    const auto mark = [&](const IntVector& active, const Int64Vector& bus_idx, const IntVector* only) {
        for (arma::uword k = 0; k < active.n_elem; ++k) {
            const arma::sword b = bus_idx(k);
            if ((!only || (*only)(k) != 0) && b >= 0 && static_cast<arma::uword>(b) < nbus) {
                char& at = out[static_cast<arma::uword>(b)];
                // A 1 is final, so the order of the devices does not matter: active flags 0, 1, 0
                // on one bus give 2, 1, 1.
                at = active(k) != 0 ? 1 : (at == 1 ? 1 : 2);
            }
        }
    };
    mark(generator_data.active, generator_data.bus_idx, nullptr);
    mark(battery_data.active, battery_data.bus_idx, nullptr);
    // A load can hold the balance only as an external grid, so ordinary loads leave no mark.
    mark(load_data.active, load_data.bus_idx, &load_data.external_grid);
    if (bare_slacks) {
        bare_slacks->assign(nbus, 0);
    }
    for (arma::uword b = 0; b < nbus; ++b) {
        // A slack bus without any source device is the grid's own infinite bus: it holds the reference as given.
        const bool bare_slack = out[b] == 0 && bus_data.bus_types(b) == static_cast<int>(BusMode::Slack);
        // A slack whose sources are all out of service has mark 2, so it is not bare and ends as 0
        // if it is an AC bus. This has to be read before the line below overwrites the mark.
        if (bare_slacks && bare_slack && bus_data.is_dc(b) == 0) {
            (*bare_slacks)[b] = 1;
        }
        // The conditional covers the whole chain of ors: mark 2 becomes 0 unless the bus is DC.
        out[b] = out[b] == 1 || bare_slack || bus_data.is_dc(b) != 0 ? 1 : 0;
    }
}

ConnectivityMatrices NumericalCircuit::get_connectivity_matrices() const {
    checkBlockLengths();
    return ConnectivityMatrices(passive_branch_data.C_branch_bus_f, passive_branch_data.C_branch_bus_t,
                                passive_branch_data.active);
}

SeriesAdmittanceMatrices NumericalCircuit::get_series_admittances() const {
    return get_series_admittances(get_connectivity_matrices());
}

// The bus shunts are read from the circuit at each call, while the connectivity is taken as given:
// after an event that switches a branch, build conn again before calling this.
SeriesAdmittanceMatrices NumericalCircuit::get_series_admittances(const ConnectivityMatrices& conn) const {
    checkBlockLengths();
    requireConnectivityOf(conn, passive_branch_data.nelm, bus_data.nbus);
    const PassiveBranchData& p = passive_branch_data;
    return computeSeriesAdmittances(p.R, p.X, p.G, p.B, active_branch_data.tap_module, active_branch_data.tap_angle,
                                    p.virtual_tap_f, p.virtual_tap_t, conn.Cf, conn.Ct, get_yshunt_bus_pu());
}

AdmittanceMatrices NumericalCircuit::get_admittance_matrices() const {
    return get_admittance_matrices(get_connectivity_matrices());
}

AdmittanceMatrices NumericalCircuit::get_admittance_matrices(const ConnectivityMatrices& conn) const {
    checkBlockLengths();
    requireConnectivityOf(conn, passive_branch_data.nelm, bus_data.nbus);
    const PassiveBranchData& p = passive_branch_data;
    // Unlike the series variant, this also passes the branch end positions F and T.
    return computeAdmittances(p.R, p.X, p.G, p.B, active_branch_data.tap_module, active_branch_data.tap_angle,
                              p.virtual_tap_f, p.virtual_tap_t, conn.Cf, conn.Ct, p.F, p.T, get_yshunt_bus_pu());
}

FastDecoupledAdmittanceMatrices NumericalCircuit::get_fast_decoupled_admittances() const {
    return get_fast_decoupled_admittances(get_connectivity_matrices());
}

FastDecoupledAdmittanceMatrices
NumericalCircuit::get_fast_decoupled_admittances(const ConnectivityMatrices& conn) const {
    checkBlockLengths();
    requireConnectivityOf(conn, passive_branch_data.nelm, bus_data.nbus);
    const PassiveBranchData& p = passive_branch_data;
    // Resistance, conductance, tap angle and bus shunts do not enter these matrices; a change to
    // those alone leaves them as they are.
    return computeFastDecoupledAdmittances(p.X, p.B, active_branch_data.tap_module, p.virtual_tap_f, p.virtual_tap_t,
                                           conn.Cf, conn.Ct);
}

} // namespace ondrix
