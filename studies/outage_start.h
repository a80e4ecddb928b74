#pragma once

#include "core/types.h"
#include "numerical/admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/power_flow_options.h"
#include "powerflow/sparse_lu.h"

#include <vector>

namespace ondrix {

// The start of a group of branch outages and injection changes: the base case with one Newton step of the changed
// grid taken, made from the base case's own Jacobian. At the base voltages, switching branches off changes the
// residuals f = Scalc - Sbus of their end buses alone, by -s (s: the powers the branches drew there), and the
// Jacobian in those buses' rows and columns alone, by -E_R C E_C' (C: the derivatives of s in the rows R and the
// columns C of the end buses); a changed constant-power injection dS changes the residuals of its bus by -dS
// (rows of their own, I, where its bus is no end bus, with no derivatives: how the other injection parts follow the
// voltage is left to the solve). By Woodbury's identity the step solves
//   (J0 - E_R C E_C') dx = E_R (s + dS_R) + E_I dS_I:
//   dx = w + Z (I - C E_C' Z)^-1 (s + dS_R + C E_C' w),   Z = J0^-1 E_R,   w = J0^-1 E_I dS_I,
// with one solve of the base factors per row in R (at most four per branch), one for all the injection changes
// elsewhere, and a dense system of R's count. When that system would cost more than the solve's own factorisation
// (flops estimated from the factors of J0), there is no start: the group's solve factors its own Jacobian. The
// base residuals (below the tolerance) are left out. The start is the point the Newton solve of the group would
// reach in its first iteration from the base case, without its search on the step: the solve from there meets
// the same solution in fewer iterations. For branch outages alone, chord steps with that same outaged Jacobian
// and the outaged grid's residuals follow, one solve of the base factors each: where they reach far below the
// tolerance, the solve finds the start converged and factors nothing.
class OutageStartModel {
public:
    // The base case of circuit (one island of every bus, on the network model network) at voltages V, with the bus
    // powers S0 (p.u.) of its formulation; the Jacobian is that of the limited-features formulation there.
    OutageStartModel(const NumericalCircuit& circuit, const AdmittanceMatrices& network, const ComplexVector& V,
                     const ComplexVector& S0, const PowerFlowOptions& options);

    arma::uword nbus = 0;
    SparseMatrix J;
    // The formulation's bus powers: S0 + conj(I0 + Y0 Vm) Vm, and its reactive rows' buses.
    ComplexVector S0, I0, Y0;
    IndexVector idx_dQ;
    double target = 0.0; // the mismatch the chord steps stop at
    // Per bus, its active row (= angle column) and its reactive row and magnitude column in J, -1 for none.
    std::vector<long long> row_p, row_q, col_m;
    IndexVector idx_dVa, idx_dVm; // the buses of J's columns, angles then magnitudes
    RealVector Va, Vm;
    ComplexVector V;
    const AdmittanceMatrices& network; // yff, yft, ytf, ytt, F and T of the branches
};

// A worker's means to turn the model into starts: the factors of J, made once, and work arrays.
class OutageStart {
public:
    explicit OutageStart(const OutageStartModel& model);

    // A bus whose constant-power injection changes by S (p.u.).
    struct BusChange {
        arma::uword bus;
        std::complex<double> S;
    };
    // V = the start of the outage of these branches (in service in the model's circuit) with these injection
    // changes; false, with V untouched, when the model cannot tell (J singular, a branch onto its own bus, a group
    // that cuts the linear model apart) or the step is not small enough to trust without a search.
    // With the outaged grid's Ybus given and no injection change, chord steps follow: the same outaged Jacobian
    // (base Jacobian and Woodbury's update) with the outaged grid's residuals, one solve of the base factors each,
    // while the mismatch falls fast, until it is below the model's target.
    bool start(const std::vector<arma::uword>& outaged, const std::vector<BusChange>& injected, ComplexVector& V,
               const ComplexSparseMatrix* outaged_ybus = nullptr);
    // The chord steps taken, over all starts.
    std::uint64_t chordSteps() const { return chord_steps_; }
    // The starts given up because their update would cost more than the solve's own factorisation.
    std::uint64_t freshStarts() const { return fresh_starts_; }

private:
    // The local index of the place (a row or column of J) among places, appended when new; local maps places to it.
    static arma::uword localOf(std::vector<long long>& places, std::vector<long long>& local, long long place);
    // Flops of the update of nr rows and nc columns: the nr solves of Z, M = I - C E_C' Z and its elimination.
    double updateCost(arma::uword nr, arma::uword nc) const;
    // Va_, Vm_ += dx_ on the model's unknowns, false when the step is too long to trust.
    bool step();
    void addZy(); // dx_ += Z_ y_
    void chord(const ComplexSparseMatrix& Ybus, ComplexVector& V);

    const OutageStartModel& model_;
    SparseLu<double> lu_;
    bool factored_ = false;
    double solve_cost_ = 0.0;                      // flops of one solve with the factors of J
    double factor_cost_ = 0.0;                     // flops of a fresh factorisation of J, as estimated from its factors
    std::vector<long long> rows_, cols_;           // places in J of the rows R and the columns C of the update
    std::vector<long long> injected_rows_;         // rows of injection changes outside R
    std::vector<long long> row_local_, col_local_; // per place in J, its local index, -1 for none
    RealMatrix C_, Z_, M_;                         // M_ holds the factors of M
    std::vector<arma::uword> pivots_;
    RealVector s_, y_, w_, dx_, Va_, Vm_, f_;
    ComplexVector sbus_, ibus_, scalc_, best_;
    std::uint64_t chord_steps_ = 0;
    std::uint64_t fresh_starts_ = 0;
};

} // namespace ondrix
