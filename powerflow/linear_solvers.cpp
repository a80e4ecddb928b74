#include "powerflow/linear_solvers.h"

#include "core/vector_helpers.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "numerical/sparse_submatrix.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/results_template.h"
#include "powerflow/sparse_lu.h"
#include "powerflow/verbose_print.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ondrix {

namespace {

void finish(NumericPowerFlowResults& r) {
    r.iterations = 1;
    r.elapsed = static_cast<double>(monotonicNowNs() - r.start_time) / 1e9;
}

// The fall-back answer when nothing could be solved: the start voltages, their power and their mismatch, so that a
// failed solve is never taken for an exact one.
void keepStart(NumericPowerFlowResults& r, const ComplexSparseMatrix& Ybus, const ComplexVector& V0, double Sbase,
               const ComplexVector& S0, const IndexVector& idx_P, const IndexVector& idx_Q) {
    r.V = V0;
    const ComplexVector S = computeBusPower(Ybus, V0);
    r.error = maxAbs(computeMismatch(S, S0, idx_P, idx_Q));
    if (!std::isfinite(r.error)) {
        r.error = 1e20;
    }
    r.S = S * Sbase;
    r.converged = false;
}

// One factorisation and one solve of A x = b (sparseSolve's), telling why it failed; busOf maps a column of A to
// the bus of its unknown.
template <class BusOf>
bool solveTelling(const SparseMatrix& A, const RealVector& b, RealVector& x, LinearSolveFailure* failure,
                  BusOf&& busOf) {
    RealSparseLu lu;
    if (lu.factorize(A) && lu.solve(b, x)) {
        return true;
    }
    if (failure) {
        using Cause = LinearSolveFailure::Cause;
        if (lu.ok()) {
            failure->cause = Cause::NoSolution;
        } else {
            failure->cause = A.is_finite() ? Cause::Singular : Cause::NotFinite;
            const long long column = lu.failedColumn();
            failure->bus = column >= 0 && static_cast<arma::uword>(column) < A.n_cols
                               ? static_cast<long long>(busOf(static_cast<arma::uword>(column)))
                               : -1;
        }
    }
    return false;
}

// The DC model has no value for a branch in service without reactance: true, with the branch told in failure, when
// the circuit has one.
bool zeroReactanceIn(const NumericalCircuit& circuit, LinearSolveFailure* failure) {
    const PassiveBranchData& br = circuit.passive_branch_data;
    const IndexVector found = zeroReactanceBranches(br.X, circuit.active_branch_data.tap_module, br.active,
                                                    br.C_branch_bus_f, br.C_branch_bus_t);
    if (found.n_elem > 0 && failure) {
        failure->cause = LinearSolveFailure::Cause::ZeroReactance;
        failure->branch = static_cast<long long>(found(0));
        failure->branches = found.n_elem;
    }
    return found.n_elem > 0;
}

} // namespace

SparseMatrix stackSparseBlocks(const SparseMatrix& A11, const SparseMatrix& A12, const SparseMatrix& A21,
                               const SparseMatrix& A22) {
    if (A11.n_cols != A21.n_cols || A12.n_cols != A22.n_cols || A11.n_rows != A12.n_rows || A21.n_rows != A22.n_rows) {
        throw std::invalid_argument("stackSparseBlocks: blocks do not fit");
    }
    for (const SparseMatrix* A : {&A11, &A12, &A21, &A22}) {
        A->sync();
    }
    const arma::uword nr = A11.n_rows + A21.n_rows;
    const arma::uword nc = A11.n_cols + A12.n_cols;
    std::vector<arma::uword> ri;
    std::vector<double> vals;
    ri.reserve(A11.n_nonzero + A12.n_nonzero + A21.n_nonzero + A22.n_nonzero);
    vals.reserve(ri.capacity());
    IndexVector cp(nc + 1);
    cp(0) = 0;
    const auto append = [&](const SparseMatrix& A, arma::uword j, arma::uword row_off) {
        for (arma::uword k = A.col_ptrs[j]; k < A.col_ptrs[j + 1]; ++k) {
            if (A.values[k] != 0.0) {
                ri.push_back(A.row_indices[k] + row_off);
                vals.push_back(A.values[k]);
            }
        }
    };
    for (arma::uword j = 0; j < A11.n_cols; ++j) {
        append(A11, j, 0);
        append(A21, j, A11.n_rows);
        cp(j + 1) = ri.size();
    }
    for (arma::uword j = 0; j < A12.n_cols; ++j) {
        append(A12, j, 0);
        append(A22, j, A12.n_rows);
        cp(A11.n_cols + j + 1) = ri.size();
    }
    return SparseMatrix(IndexVector(ri), cp, RealVector(vals), nr, nc);
}

RealVector dcInjections(const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                        const ComplexVector& Yshunt) {
    return RealVector(arma::real(S0 + I0 + Y0 - Yshunt));
}

RealVector dcInjections(const NumericalCircuit& nc) {
    // In MW throughout: the sum is the same in any unit. The first call checks the blocks' lengths.
    const ComplexVector S0 = nc.get_power_injections();
    RealVector P =
        dcInjections(S0, nc.get_current_injections(), nc.get_admittance_injections(), nc.shunt_data.getYshuntBus());
    const HvdcInjections hvdc = nc.hvdc_data.getInjections(nc.Sbase, RealVector(nc.bus_data.nbus, arma::fill::zeros));
    P += hvdc.Pbus * nc.Sbase;
    return P;
}

RealVector dcInjectionsAtGridBuses(const NumericalCircuit& nc) {
    RealVector P = dcInjections(nc);
    const MergedBuses& m = nc.merged_buses;
    if (!nc.is_reduced || m.buses.empty()) {
        return P;
    }
    // Each device's part moves from its representative to its own bus; the terms are those dcInjections sums.
    const IndexVector& map = nc.bus_reduction_map;
    const auto move = [&](arma::uword slot, double x) {
        const arma::uword b = m.buses[slot];
        P(map(b)) -= x;
        P(b) += x;
    };
    const LoadData& ld = nc.load_data;
    for (const MergedBuses::End& e : m.loads) {
        if (ld.active(e.pos) != 0) {
            move(e.slot, -(ld.S(e.pos) + ld.I(e.pos) + ld.Y(e.pos)).real());
        }
    }
    for (const auto& [d, ends] :
         {std::pair<const GeneratorData*, const std::vector<MergedBuses::End>*>{&nc.generator_data, &m.generators},
          {&nc.battery_data, &m.batteries}}) {
        for (const MergedBuses::End& e : *ends) {
            if (d->active(e.pos) != 0) {
                move(e.slot, d->p(e.pos));
            }
        }
    }
    const ShuntData& sd = nc.shunt_data;
    for (const MergedBuses::End& e : m.shunts) {
        if (sd.active(e.pos) != 0) {
            move(e.slot, -sd.Y(e.pos).real());
        }
    }
    if (!m.hvdc_from.empty() || !m.hvdc_to.empty()) {
        const HvdcInjections hvdc =
            nc.hvdc_data.getInjections(nc.Sbase, RealVector(nc.bus_data.nbus, arma::fill::zeros));
        for (const MergedBuses::End& e : m.hvdc_from) {
            move(e.slot, hvdc.Pf(e.pos) * nc.Sbase);
        }
        for (const MergedBuses::End& e : m.hvdc_to) {
            move(e.slot, hvdc.Pt(e.pos) * nc.Sbase);
        }
    }
    return P;
}

NumericPowerFlowResults solveDcPowerFlow(const NumericalCircuit& circuit, const ComplexSparseMatrix& Ybus,
                                         const SparseMatrix& Bpqpv, const SparseMatrix& Bslack, const SparseMatrix& Bf,
                                         const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                                         const ComplexVector& V0, const RealVector& tau, const IndexVector& vd,
                                         const IndexVector& no_slack, const SimulationIndices& indices,
                                         const IndexVector& pv, int verbose, LinearSolveFailure* failure) {
    const auto& br = circuit.passive_branch_data;
    NumericPowerFlowResults r(circuit.bus_data.nbus, br.nelm, circuit.hvdc_data.nelm, circuit.vsc_data.nelm);
    r.start_time = monotonicNowNs();
    const double Sbase = circuit.Sbase;
    if (zeroReactanceIn(circuit, failure)) {
        keepStart(r, Ybus, V0, Sbase, S0, no_slack, indices.pq);
        finish(r);
        return r;
    }
    const arma::uword nbus = V0.n_elem;
    RealVector theta_vd(vd.n_elem);
    for (arma::uword i = 0; i < vd.n_elem; ++i) {
        theta_vd(i) = std::arg(V0(vd(i)));
    }
    // The angles are solved relative to the first slack's and turned by it: each slack keeps its own, and an
    // island of one slack angle has the answer of a slack at 0 turned by that angle.
    const double ref = vd.n_elem > 0 ? heldAngleOf(V0(vd(0))) : 0.0;
    const bool turned = ref != 0.0;
    const RealVector Vm0 = arma::abs(V0);
    RealVector Va(nbus, arma::fill::zeros);
    const bool only_slacks = pv.n_elem == 0 && indices.pq.n_elem == 0;
    if (only_slacks) {
        // Nothing to solve for: the island is its slack buses, whose angles alone give the flows between them.
        keepStart(r, Ybus, V0, Sbase, S0, no_slack, indices.pq);
        r.error = 0.0;
    } else {
        // The DC model takes every magnitude at 1 p.u. (the answer keeps the start's): the angles, and so the flows,
        // follow from the injections and the reference angles alone, as PTDF x P gives them.
        const RealVector P = dcInjections(S0, I0, Y0, circuit.get_yshunt_bus_pu());
        const RealVector Pshift = Bf.t() * tau;
        const RealVector coupling = Bslack * (turned ? RealVector(theta_vd - ref) : theta_vd);
        RealVector Pinj(no_slack.n_elem);
        for (arma::uword i = 0; i < no_slack.n_elem; ++i) {
            const arma::uword b = no_slack(i);
            Pinj(i) = P(b) - coupling(i) + Pshift(b);
        }
        if (verbose > 1) {
            printDense("Bpqpv:\n", Bpqpv);
            printDense("Pinj:\n", Pinj);
        }
        RealVector theta;
        if (!solveTelling(Bpqpv, Pinj, theta, failure, [&](arma::uword j) { return no_slack(j); })) {
            keepStart(r, Ybus, V0, Sbase, S0, no_slack, indices.pq);
            finish(r);
            return r;
        }
        for (arma::uword i = 0; i < no_slack.n_elem; ++i) {
            Va(no_slack(i)) = turned ? theta(i) + ref : theta(i);
        }
    }
    for (arma::uword i = 0; i < vd.n_elem; ++i) {
        Va(vd(i)) = theta_vd(i);
    }
    if (!only_slacks) {
        r.V = polarToComplex(Vm0, Va);
        if (turned) {
            for (const arma::uword b : vd) {
                r.V(b) = V0(b); // held as given, not as its magnitude and angle give it back
            }
        }
        const ComplexVector S = computeBusPower(Ybus, r.V);
        r.error = maxAbs(computeMismatch(S, S0, no_slack, indices.pq));
        r.S = S * Sbase;
    }
    const RealVector& m = circuit.active_branch_data.tap_module;
    const RealVector theta_f = gatherAtIndices(Va, br.F);
    const RealVector theta_t = gatherAtIndices(Va, br.T);
    const ComplexVector Vf = gatherComplexAtIndices(r.V, br.F);
    const ComplexVector Vt = gatherComplexAtIndices(r.V, br.T);
    // The currents in p.u., as the AC solvers give them: S = V conj(I) at each end, Pf in p.u.
    const auto current = [](double P, const std::complex<double>& V) {
        return V != 0.0 ? std::complex<double>(P, 0.0) / std::conj(V) : std::complex<double>(0.0, 0.0);
    };
    for (arma::uword k = 0; k < br.nelm; ++k) {
        // Guarded like Bbus: a connected branch without reactance does not come this far, and a closed switch,
        // its ends merged into one bus, carries 0.
        const double b = static_cast<double>(br.active(k)) / (br.X(k) * m(k) + 1e-20);
        const double Pf = b * (theta_f(k) - theta_t(k) - tau(k));
        r.Sf(k) = std::complex<double>(Pf * Sbase, 0.0);
        r.St(k) = -r.Sf(k);
        r.If(k) = current(Pf, Vf(k));
        r.It(k) = current(-Pf, Vt(k));
        r.loading(k) = r.Sf(k) / (br.rates(k) + 1e-20);
    }
    r.converged = true;
    finish(r);
    return r;
}

void setDcBusPower(const NumericalCircuit& circuit, NumericPowerFlowResults& r) {
    const PassiveBranchData& br = circuit.passive_branch_data;
    const arma::uword nbus = circuit.bus_data.nbus;
    if (r.S.n_elem != nbus || r.Sf.n_elem != br.nelm || r.St.n_elem != br.nelm || br.F.n_elem != br.nelm ||
        br.T.n_elem != br.nelm) {
        throw std::logic_error("setDcBusPower: answer and circuit of different sizes");
    }
    circuit.checkBlockLengths();
    RealVector P = arma::real(circuit.shunt_data.getYshuntBus()); // MW at 1 p.u.
    if (P.n_elem != nbus) {
        throw std::logic_error("setDcBusPower: the shunts are sized for another number of buses");
    }
    const auto onBus = [nbus](arma::sword b) { return b >= 0 && static_cast<arma::uword>(b) < nbus; };
    for (arma::uword k = 0; k < br.nelm; ++k) {
        if (onBus(br.F(k))) {
            P(static_cast<arma::uword>(br.F(k))) += r.Sf(k).real();
        }
        if (onBus(br.T(k))) {
            P(static_cast<arma::uword>(br.T(k))) += r.St(k).real();
        }
    }
    r.S = ComplexVector(P, RealVector(nbus, arma::fill::zeros));
}

NumericPowerFlowResults solveLacpf(const NumericalCircuit& circuit, const ComplexSparseMatrix& Ybus,
                                   const ComplexSparseMatrix& Yf, const ComplexSparseMatrix& Yt,
                                   const ComplexSparseMatrix& Yseries, const ComplexVector& Yshunt,
                                   const ComplexVector& S0, const ComplexVector& V0, const IndexVector& vd,
                                   const IndexVector& pq, const IndexVector& pv, int verbose,
                                   LinearSolveFailure* failure) {
    const auto& br = circuit.passive_branch_data;
    NumericPowerFlowResults r(circuit.bus_data.nbus, br.nelm, circuit.hvdc_data.nelm, circuit.vsc_data.nelm);
    r.start_time = monotonicNowNs();
    const double Sbase = circuit.Sbase;
    if (pv.n_elem == 0 && pq.n_elem == 0) {
        // Only slack buses: their start is the answer, and the branches among them (those of buses merged into
        // one) carry what that start gives them.
        r.V = V0;
        r.S = computeBusPower(Ybus, V0);
        computeBranchResults(r, circuit, S0, Yshunt, r.V, RealVector(arma::abs(V0)), vd, pv, Ybus, Yf, Yt);
        r.S *= Sbase;
        r.error = 0.0;
        r.converged = true;
        finish(r);
        return r;
    }
    const IndexVector pvpq = joinIndices({&pv, &pq});
    const arma::uword npvpq = pvpq.n_elem;
    // Angles relative to the first slack's, turned by it at the end: each slack holds its own angle (the model is
    // no rotation of the network's, its shunts see the angles), and one slack angle only turns the answer.
    RealVector theta_vd(vd.n_elem);
    for (arma::uword i = 0; i < vd.n_elem; ++i) {
        theta_vd(i) = heldAngleOf(V0(vd(i)));
    }
    const double ref = vd.n_elem > 0 ? theta_vd(0) : 0.0;
    const RealVector relative = theta_vd - ref;
    const bool several = arma::any(relative != 0.0);
    const SparseMatrix A11 = -SparseMatrix(arma::imag(sparseSubmatrix(Ybus, pvpq, pvpq)));
    const SparseMatrix A12 = SparseMatrix(arma::real(sparseSubmatrix(Ybus, pvpq, pq)));
    const SparseMatrix A21 = -SparseMatrix(arma::real(sparseSubmatrix(Yseries, pq, pvpq)));
    const SparseMatrix A22 = -SparseMatrix(arma::imag(sparseSubmatrix(Yseries, pq, pq)));
    const SparseMatrix Asys = stackSparseBlocks(A11, A12, A21, A22);
    RealVector Vm = arma::abs(V0);
    RealVector Va(V0.n_elem, arma::fill::zeros);
    RealVector P = realAtIndices(S0, pvpq);
    RealVector Q = imagAtIndices(S0, pq);
    if (several) {
        // The other slacks' angles, in the terms of the angle columns they would have.
        P += SparseMatrix(arma::imag(sparseSubmatrix(Ybus, pvpq, vd))) * relative;
        Q += SparseMatrix(arma::real(sparseSubmatrix(Yseries, pq, vd))) * relative;
    }
    const RealVector rhs = joinVectors({&P, &Q});
    if (verbose > 1) {
        printDense("A11:\n", A11);
        printDense("A12:\n", A12);
        printDense("A21:\n", A21);
        printDense("A22:\n", A22);
        printDense("Asys:\n", Asys);
        printDense("rhs:\n", rhs);
    }
    RealVector x;
    // The unknowns: the angles of pvpq, then the magnitudes of pq.
    const auto busOf = [&](arma::uword j) { return j < npvpq ? pvpq(j) : pq(j - npvpq); };
    if (!solveTelling(Asys, rhs, x, failure, busOf)) {
        keepStart(r, Ybus, V0, Sbase, S0, pvpq, pq);
        finish(r);
        return r;
    }
    const bool turned = ref != 0.0 || several;
    for (arma::uword i = 0; i < npvpq; ++i) {
        Va(pvpq(i)) = turned ? x(i) + ref : x(i);
    }
    for (arma::uword i = 0; i < pq.n_elem; ++i) {
        Vm(pq(i)) = 1.0 - x(npvpq + i);
    }
    r.V = polarToComplex(Vm, Va);
    if (turned) {
        for (const arma::uword b : vd) {
            r.V(b) = V0(b); // held as given
        }
    }
    r.S = computeBusPower(Ybus, r.V);
    r.error = maxAbs(computeMismatch(r.S, S0, pvpq, pq));
    computeBranchResults(r, circuit, S0, Yshunt, r.V, Vm, vd, pv, Ybus, Yf, Yt);
    r.S *= Sbase;
    r.converged = true;
    finish(r);
    return r;
}

} // namespace ondrix
