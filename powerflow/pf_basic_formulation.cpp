#include "powerflow/pf_basic_formulation.h"

#include "core/vector_helpers.h"
#include "numerical/bus_sums.h"
#include "numerical/connectivity_matrices.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/solver_workspace.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {

// The temporary is copied, not moved: the other arguments may be parts of it (its start voltages).
PfBasicFormulation::PfBasicFormulation(const ComplexVector& V0, const ComplexVector& S0_, const ComplexVector& I0_,
                                       const ComplexVector& Y0_, const RealVector& Qmin_, const RealVector& Qmax_,
                                       NumericalCircuit&& circuit, const PowerFlowOptions& options_)
    : PfBasicFormulation(V0, S0_, I0_, Y0_, Qmin_, Qmax_, std::make_unique<const NumericalCircuit>(circuit), options_) {
}

PfBasicFormulation::PfBasicFormulation(const ComplexVector& V0, const ComplexVector& S0_, const ComplexVector& I0_,
                                       const ComplexVector& Y0_, const RealVector& Qmin_, const RealVector& Qmax_,
                                       std::unique_ptr<const NumericalCircuit> owned, const PowerFlowOptions& options_)
    : PfFormulationTemplate(V0, options_), owned_circuit_(std::move(owned)), S0(S0_), I0(I0_), Y0(Y0_), Qmin(Qmin_),
      Qmax(Qmax_), nc(*owned_circuit_), network_(SolverWorkspace::forThisThread().admittancesOf(nc)),
      admittances(*network_) {
    build(nullptr);
}

PfBasicFormulation::PfBasicFormulation(const ComplexVector& V0, const ComplexVector& S0_, const ComplexVector& I0_,
                                       const ComplexVector& Y0_, const RealVector& Qmin_, const RealVector& Qmax_,
                                       const NumericalCircuit& circuit, const PowerFlowOptions& options_,
                                       const IndexVector* bus_origins)
    : PfFormulationTemplate(V0, options_), S0(S0_), I0(I0_), Y0(Y0_), Qmin(Qmin_), Qmax(Qmax_), nc(circuit),
      network_(SolverWorkspace::forThisThread().admittancesOf(nc)), admittances(*network_) {
    build(bus_origins);
}

void PfBasicFormulation::build(const IndexVector* bus_origins) {
    simulation_indices = nc.get_simulation_indices(RealVector(arma::real(S0)));
    Qconst = RealVector(arma::imag(S0)) - controlledUnitsQ(nc);
    regulated_by_ = pairRemoteControls(simulation_indices, admittances.Ybus,
                                       remoteControlBuses(nc, bus_origins ? *bus_origins : nc.bus_data.original_idx));
    q_limits = QLimitState(Vm);
    const ComplexSparseMatrix& Y = admittances.Ybus;
    Y.sync();
    diag_pos_.assign(Y.n_cols, -1);
    for (arma::uword j = 0; j < Y.n_cols; ++j) {
        for (arma::uword k = Y.col_ptrs[j]; k < Y.col_ptrs[j + 1]; ++k) {
            if (Y.row_indices[k] == j) {
                diag_pos_[j] = static_cast<long long>(k);
            }
        }
    }
    buildIndexLists();
    buildNewtonLayout();
}

void PfBasicFormulation::buildNewtonLayout() {
    const arma::uword nbus = V.n_elem;
    const SimulationIndices& si = simulation_indices;
    fixed_a_.assign(nbus, -1);
    fixed_m_.assign(2 * nbus, -1); // magnitude column places, then reactive row places
    for (arma::uword i = 0; i < idx_dVa.n_elem; ++i) {
        fixed_a_[idx_dVa(i)] = static_cast<long long>(i);
    }
    for (arma::uword j = 0; j < idx_dVm.n_elem; ++j) {
        fixed_m_[idx_dVm(j)] = static_cast<long long>(j);
    }
    for (arma::uword i = 0; i < idx_dQ.n_elem; ++i) {
        fixed_m_[nbus + idx_dQ(i)] = static_cast<long long>(i);
    }
    fixed_na_ = idx_dVa.n_elem;
    arma::uword ncols_m = idx_dVm.n_elem;
    arma::uword nrows_q = idx_dQ.n_elem;
    // A PV bus that reaches a reactive limit becomes PQ: its magnitude column and reactive row are kept from now.
    newton_switchable_ = options.control_Q && si.pv.n_elem > 0;
    newton_pv_.assign(nbus, 0);
    if (newton_switchable_) {
        for (const arma::uword b : si.pv) {
            newton_pv_[b] = 1;
            fixed_m_[b] = static_cast<long long>(ncols_m++);
            fixed_m_[nbus + b] = static_cast<long long>(nrows_q++);
        }
    }
    fixed_nm_ = ncols_m;
    newton_row_bus_.assign(fixed_na_ + nrows_q, 0);
    newton_row_q_.assign(fixed_na_ + nrows_q, 0);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (fixed_a_[b] >= 0) {
            newton_row_bus_[static_cast<arma::uword>(fixed_a_[b])] = static_cast<long long>(b);
        }
        if (fixed_m_[nbus + b] >= 0) {
            const arma::uword r = fixed_na_ + static_cast<arma::uword>(fixed_m_[nbus + b]);
            newton_row_bus_[r] = static_cast<long long>(b);
            newton_row_q_[r] = 1;
        }
    }
    newton_pattern_stale_ = true;
    newton_places_stale_ = true;
}

void PfBasicFormulation::buildNewtonPattern() {
    // The pattern follows from Ybus's and the column and row places alone: the thread keeps the last ones it built.
    SolverWorkspace& workspace = SolverWorkspace::forThisThread();
    if (const SolverWorkspace::NewtonPattern* kept = workspace.newtonPatternOf(network_, fixed_a_, fixed_m_)) {
        newton_ = kept->matrix;
        newton_slot_ = kept->slot;
        newton_imag_ = kept->imag;
    } else {
        buildNewtonPatternAnew();
        SolverWorkspace::NewtonPattern pattern;
        pattern.network = network_;
        pattern.fixed_a = fixed_a_;
        pattern.fixed_m = fixed_m_;
        pattern.matrix = newton_;
        pattern.slot = newton_slot_;
        pattern.imag = newton_imag_;
        workspace.keepNewtonPattern(std::move(pattern));
    }
    newton_rule_.assign(newton_slot_.size(), 0);
    newton_pattern_stale_ = false;
    newton_places_stale_ = true;
}

void PfBasicFormulation::buildNewtonPatternAnew() {
    const ComplexSparseMatrix& Ybus = admittances.Ybus;
    Ybus.sync();
    const arma::uword nbus = V.n_elem;
    const arma::uword* ri = Ybus.row_indices;
    const arma::uword* cp = Ybus.col_ptrs;
    const arma::uword ncols = fixed_na_ + fixed_nm_;
    const arma::uword nrows = newton_row_bus_.size();
    // The bus and kind of every column.
    std::vector<arma::uword> col_bus(ncols, 0);
    std::vector<char> col_m(ncols, 0);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (fixed_a_[b] >= 0) {
            col_bus[static_cast<arma::uword>(fixed_a_[b])] = b;
        }
        if (fixed_m_[b] >= 0) {
            const arma::uword c = fixed_na_ + static_cast<arma::uword>(fixed_m_[b]);
            col_bus[c] = b;
            col_m[c] = 1;
        }
    }
    std::vector<arma::uword> ptr(ncols + 1, 0);
    std::vector<arma::uword> rows;
    newton_slot_.clear();
    newton_imag_.clear();
    rows.reserve(4 * Ybus.n_nonzero);
    newton_slot_.reserve(4 * Ybus.n_nonzero);
    newton_imag_.reserve(4 * Ybus.n_nonzero);
    for (arma::uword c = 0; c < ncols; ++c) {
        const arma::uword b = col_bus[c];
        const std::size_t start = rows.size();
        bool has_diagonal_q = false;
        for (arma::uword k = cp[b]; k < cp[b + 1]; ++k) {
            const arma::uword r = ri[k];
            if (fixed_a_[r] >= 0) {
                rows.push_back(static_cast<arma::uword>(fixed_a_[r]));
                newton_slot_.push_back(static_cast<long long>(k));
                newton_imag_.push_back(0);
            }
            if (fixed_m_[nbus + r] >= 0) {
                rows.push_back(fixed_na_ + static_cast<arma::uword>(fixed_m_[nbus + r]));
                newton_slot_.push_back(static_cast<long long>(k));
                newton_imag_.push_back(1);
                has_diagonal_q = has_diagonal_q || r == b;
            }
        }
        // A held magnitude needs its diagonal even where Ybus stores none.
        if (col_m[c] && !has_diagonal_q && fixed_m_[nbus + b] >= 0) {
            rows.push_back(fixed_na_ + static_cast<arma::uword>(fixed_m_[nbus + b]));
            newton_slot_.push_back(-1);
            newton_imag_.push_back(1);
        }
        // Rows follow the list order, not the bus order: sort the few entries of the column.
        for (std::size_t i = start + 1; i < rows.size(); ++i) {
            const arma::uword r = rows[i];
            const long long k = newton_slot_[i];
            const char q = newton_imag_[i];
            std::size_t j = i;
            while (j > start && rows[j - 1] > r) {
                rows[j] = rows[j - 1];
                newton_slot_[j] = newton_slot_[j - 1];
                newton_imag_[j] = newton_imag_[j - 1];
                --j;
            }
            rows[j] = r;
            newton_slot_[j] = k;
            newton_imag_[j] = q;
        }
        ptr[c + 1] = rows.size();
    }
    newton_ = SparseMatrix(nrows, ncols);
    newton_.mem_resize(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        arma::access::rw(newton_.row_indices[k]) = rows[k];
        arma::access::rw(newton_.values[k]) = 0.0;
    }
    for (arma::uword c = 0; c <= ncols; ++c) {
        arma::access::rw(newton_.col_ptrs[c]) = ptr[c];
    }
}

void PfBasicFormulation::placeNewtonEntries() {
    const arma::uword nbus = V.n_elem;
    // A bus still PV while it could switch: its magnitude column and reactive row are held.
    const auto held = [&](arma::uword b) { return newton_pv_[b] != 0 && posQ_[b] < 0; };
    const arma::uword ncols = newton_.n_cols;
    std::vector<long long> col_bus(ncols, -1);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (fixed_m_[b] >= 0) {
            col_bus[fixed_na_ + static_cast<arma::uword>(fixed_m_[b])] = static_cast<long long>(b);
        }
    }
    for (arma::uword c = 0; c < ncols; ++c) {
        const bool col_held = col_bus[c] >= 0 && held(static_cast<arma::uword>(col_bus[c]));
        for (arma::uword k = newton_.col_ptrs[c]; k < newton_.col_ptrs[c + 1]; ++k) {
            const arma::uword r = newton_.row_indices[k];
            const bool row_held = newton_row_q_[r] && held(static_cast<arma::uword>(newton_row_bus_[r]));
            if (!col_held && !row_held) {
                newton_rule_[k] = newton_slot_[k] >= 0 ? 0 : 1;
            } else {
                newton_rule_[k] = col_held && row_held && newton_row_bus_[r] == col_bus[c] ? 2 : 1;
            }
        }
    }
    newton_rows_.set_size(idx_dP.n_elem + idx_dQ.n_elem);
    newton_cols_.set_size(idx_dVa.n_elem + idx_dVm.n_elem);
    bool placed = true;
    for (arma::uword i = 0; i < idx_dP.n_elem; ++i) {
        placed = placed && fixed_a_[idx_dP(i)] >= 0;
        newton_rows_(i) = static_cast<arma::uword>(fixed_a_[idx_dP(i)]);
    }
    for (arma::uword i = 0; i < idx_dQ.n_elem; ++i) {
        const long long q = fixed_m_[nbus + idx_dQ(i)];
        placed = placed && q >= 0;
        newton_rows_(idx_dP.n_elem + i) = fixed_na_ + static_cast<arma::uword>(q);
    }
    for (arma::uword j = 0; j < idx_dVa.n_elem; ++j) {
        placed = placed && fixed_a_[idx_dVa(j)] >= 0;
        newton_cols_(j) = static_cast<arma::uword>(fixed_a_[idx_dVa(j)]);
    }
    for (arma::uword j = 0; j < idx_dVm.n_elem; ++j) {
        const long long m = fixed_m_[idx_dVm(j)];
        placed = placed && m >= 0;
        newton_cols_(idx_dVa.n_elem + j) = fixed_na_ + static_cast<arma::uword>(m);
    }
    if (!placed) {
        // The lists moved in a way the layout did not foresee: a new layout from the present lists.
        buildNewtonLayout();
        buildNewtonPattern();
        placeNewtonEntries();
        return;
    }
    newton_places_stale_ = false;
}

NewtonSystem PfBasicFormulation::get_newton_system() {
    computeDerivatives();
    if (newton_pattern_stale_) {
        buildNewtonPattern();
    }
    if (newton_places_stale_) {
        placeNewtonEntries();
    }
    const arma::uword ncols = newton_.n_cols;
    double* values = arma::access::rwp(newton_.values);
    for (arma::uword c = 0; c < ncols; ++c) {
        const std::complex<double>* d = c < fixed_na_ ? dVa_.memptr() : dVm_.memptr();
        for (arma::uword k = newton_.col_ptrs[c]; k < newton_.col_ptrs[c + 1]; ++k) {
            switch (newton_rule_[k]) {
            case 0: {
                const std::complex<double> v = d[newton_slot_[k]];
                values[k] = newton_imag_[k] ? v.imag() : v.real();
                break;
            }
            case 1:
                values[k] = 0.0;
                break;
            default:
                values[k] = 1.0;
                break;
            }
        }
    }
    NewtonSystem s;
    s.A = &newton_;
    s.rows = idx_dP.n_elem + idx_dQ.n_elem;
    s.cols = idx_dVa.n_elem + idx_dVm.n_elem;
    if (newton_switchable_) {
        s.row_places = &newton_rows_;
        s.col_places = &newton_cols_;
    }
    return s;
}

void PfBasicFormulation::buildIndexLists() {
    const SimulationIndices& si = simulation_indices;
    idx_dVa = joinIndices({&si.pv, &si.pq, &si.pqv, &si.p});
    idx_dVm = joinIndices({&si.pq, &si.p});
    idx_dP = idx_dVa;
    idx_dQ = joinIndices({&si.pq, &si.pqv});
    const arma::uword nbus = V.n_elem;
    posP_.assign(nbus, -1);
    posQ_.assign(nbus, -1);
    for (arma::uword i = 0; i < idx_dP.n_elem; ++i) {
        posP_[idx_dP(i)] = static_cast<long long>(i);
    }
    for (arma::uword i = 0; i < idx_dQ.n_elem; ++i) {
        posQ_[idx_dQ(i)] = static_cast<long long>(i);
    }
    jac_pattern_stale_ = true;
    newton_places_stale_ = true;
}

void PfBasicFormulation::set_unknowns(const RealVector& x) {
    const arma::uword na = idx_dVa.n_elem;
    for (arma::uword i = 0; i < na; ++i) {
        Va(idx_dVa(i)) = x(i);
    }
    for (arma::uword j = 0; j < idx_dVm.n_elem; ++j) {
        Vm(idx_dVm(j)) = x(na + j);
    }
}

RealVector PfBasicFormulation::get_unknowns() const {
    const arma::uword na = idx_dVa.n_elem;
    RealVector x(na + idx_dVm.n_elem);
    for (arma::uword i = 0; i < na; ++i) {
        x(i) = Va(idx_dVa(i));
    }
    for (arma::uword j = 0; j < idx_dVm.n_elem; ++j) {
        x(na + j) = Vm(idx_dVm(j));
    }
    return x;
}

arma::uword PfBasicFormulation::size() const {
    return idx_dVa.n_elem + idx_dVm.n_elem;
}

PfEvaluationResult PfBasicFormulation::evaluate(const RealVector& x) const {
    // Trial points of the line search: the work vectors are the formulation's, kept from one call to the next.
    EvaluationWork& w = work_;
    w.va = Va;
    w.vm = Vm;
    const arma::uword na = idx_dVa.n_elem;
    for (arma::uword i = 0; i < na; ++i) {
        w.va(idx_dVa(i)) = x(i);
    }
    for (arma::uword j = 0; j < idx_dVm.n_elem; ++j) {
        w.vm(idx_dVm(j)) = x(na + j);
    }
    polarToComplexInto(w.vm, w.va, w.v);
    computeZipPowerInto(S0, I0, Y0, w.vm, w.sbus);
    computeBusPowerInto(admittances.Ybus, w.v, w.ibus, w.s);
    return {x, maxAbsMismatch(w.s, w.sbus, idx_dP, idx_dQ)};
}

RealVector PfBasicFormulation::get_residuals() {
    computeZipPowerInto(S0, I0, Y0, Vm, work_.sbus);
    computeBusPowerInto(admittances.Ybus, V, work_.ibus, Scalc);
    computeMismatchInto(Scalc, work_.sbus, idx_dP, idx_dQ, f);
    return f;
}

PfUpdateResult PfBasicFormulation::update(const RealVector& x, double control_tolerance) {
    RealVector x_out = x;
    set_unknowns(x);
    polarToComplexInto(Vm, Va, V);
    ComplexVector& Sbus = work_.sbus;
    computeZipPowerInto(S0, I0, Y0, Vm, Sbus);
    computeBusPowerInto(admittances.Ybus, V, work_.ibus, Scalc);
    computeMismatchInto(Scalc, Sbus, idx_dP, idx_dQ, f);
    error = maxAbs(f);

    if (error < 100.0 * control_tolerance && error < control_error_threshold) {
        bool switched = false;
        if (options.control_Q &&
            (simulation_indices.pv.n_elem > 0 || simulation_indices.p.n_elem > 0 || q_limits.anyHeld())) {
            const RealVector Qvar = RealVector(arma::imag(Sbus)) - RealVector(arma::imag(S0));
            if (applyQLimits(simulation_indices, Scalc, S0, Qmin, Qmax, Qconst, Qvar, &q_limits, &Vm, regulated_by_) >
                0) {
                // The switched buses' magnitudes become unknowns or set points again: new lists, new x.
                V = polarToComplex(Vm, Va);
                buildIndexLists();
                x_out = get_unknowns();
                switched = true;
            }
        }
        bool slack_moved = false;
        if (options.distributed_slack) {
            slack_moved = distributeSlack(Scalc, S0, simulation_indices.vd, nc.bus_data.installed_power);
        }
        if (slack_moved || switched) {
            ++control_changes;
            get_residuals();
            error = maxAbs(f);
        }
    }
    converged = error < options.tolerance;
    return {f, x_out, converged, error};
}

void PfBasicFormulation::buildJacobianPattern() {
    const ComplexSparseMatrix& Ybus = admittances.Ybus;
    Ybus.sync();
    const arma::uword na = idx_dVa.n_elem;
    const arma::uword ncols = na + idx_dVm.n_elem;
    const arma::uword q_off = idx_dP.n_elem;
    const arma::uword* ri = Ybus.row_indices;
    const arma::uword* cp = Ybus.col_ptrs;
    jac_cand_ptr_.assign(ncols + 1, 0);
    jac_cand_row_.clear();
    jac_cand_slot_.clear();
    jac_cand_imag_.clear();
    // Each stored entry of Ybus gives at most its P and Q rows in its angle and magnitude columns.
    jac_cand_row_.reserve(4 * Ybus.n_nonzero);
    jac_cand_slot_.reserve(4 * Ybus.n_nonzero);
    jac_cand_imag_.reserve(4 * Ybus.n_nonzero);
    for (arma::uword c = 0; c < ncols; ++c) {
        const arma::uword b = c < na ? idx_dVa(c) : idx_dVm(c - na);
        const std::size_t start = jac_cand_row_.size();
        for (arma::uword k = cp[b]; k < cp[b + 1]; ++k) {
            if (posP_[ri[k]] >= 0) {
                jac_cand_row_.push_back(static_cast<arma::uword>(posP_[ri[k]]));
                jac_cand_slot_.push_back(k);
                jac_cand_imag_.push_back(0);
            }
        }
        for (arma::uword k = cp[b]; k < cp[b + 1]; ++k) {
            if (posQ_[ri[k]] >= 0) {
                jac_cand_row_.push_back(q_off + static_cast<arma::uword>(posQ_[ri[k]]));
                jac_cand_slot_.push_back(k);
                jac_cand_imag_.push_back(1);
            }
        }
        // Residual rows follow the list order, not the bus order: sort the few entries of the column.
        for (std::size_t i = start + 1; i < jac_cand_row_.size(); ++i) {
            const arma::uword r = jac_cand_row_[i];
            const arma::uword k = jac_cand_slot_[i];
            const char q = jac_cand_imag_[i];
            std::size_t j = i;
            while (j > start && jac_cand_row_[j - 1] > r) {
                jac_cand_row_[j] = jac_cand_row_[j - 1];
                jac_cand_slot_[j] = jac_cand_slot_[j - 1];
                jac_cand_imag_[j] = jac_cand_imag_[j - 1];
                --j;
            }
            jac_cand_row_[j] = r;
            jac_cand_slot_[j] = k;
            jac_cand_imag_[j] = q;
        }
        jac_cand_ptr_[c + 1] = jac_cand_row_.size();
    }
    jac_cand_val_.resize(jac_cand_row_.size());
    jac_pattern_stale_ = false;
}

void PfBasicFormulation::computeDerivatives() {
    dSbus_dV(admittances.Ybus, V, Vm, dVa_, dVm_, Ibus_);
    // The specified power depends on Vm through its current and admittance parts:
    // dSbus/dVm = conj(I0) + 2 conj(Y0) Vm, on the diagonal.
    for (const arma::uword b : idx_dVm) {
        const long long k = diag_pos_[b];
        if (k >= 0) {
            dVm_[static_cast<arma::uword>(k)] -= std::conj(I0[b]) + 2.0 * std::conj(Y0[b]) * Vm[b];
        }
    }
}

const SparseMatrix& PfBasicFormulation::get_jacobian() {
    if (options.verbose >= 2) {
        std::cout << "Ybus:\n"
                  << "\n";
        ComplexMatrix(admittances.Ybus).print();
    }
    computeDerivatives();
    if (jac_pattern_stale_) {
        buildJacobianPattern();
    }
    const arma::uword na = idx_dVa.n_elem;
    const arma::uword ncols = na + idx_dVm.n_elem;
    const arma::uword nrows = idx_dP.n_elem + idx_dQ.n_elem;

    // Values of every possible entry; exact zeros are not stored.
    arma::uword nnz = 0;
    for (arma::uword c = 0; c < ncols; ++c) {
        const std::complex<double>* d = c < na ? dVa_.memptr() : dVm_.memptr();
        for (arma::uword i = jac_cand_ptr_[c]; i < jac_cand_ptr_[c + 1]; ++i) {
            const std::complex<double> v = d[jac_cand_slot_[i]];
            const double x = jac_cand_imag_[i] ? v.imag() : v.real();
            jac_cand_val_[i] = x;
            nnz += x != 0.0 ? 1 : 0;
        }
    }
    // The stored pattern holds when the same entries are non-zero; then only the values are rewritten.
    bool same = jac_.n_rows == nrows && jac_.n_cols == ncols && jac_.n_nonzero == nnz;
    for (arma::uword c = 0, k = 0; same && c < ncols; ++c) {
        for (arma::uword i = jac_cand_ptr_[c]; i < jac_cand_ptr_[c + 1]; ++i) {
            if (jac_cand_val_[i] != 0.0) {
                if (jac_.row_indices[k] != jac_cand_row_[i]) {
                    same = false;
                    break;
                }
                ++k;
            }
        }
        same = same && jac_.col_ptrs[c + 1] == k;
    }
    if (!same) {
        if (jac_.n_rows != nrows || jac_.n_cols != ncols) {
            jac_ = SparseMatrix(nrows, ncols);
        }
    }
    jac_.mem_resize(nnz); // also drops any cached element view
    arma::uword k = 0;
    for (arma::uword c = 0; c < ncols; ++c) {
        for (arma::uword i = jac_cand_ptr_[c]; i < jac_cand_ptr_[c + 1]; ++i) {
            if (jac_cand_val_[i] != 0.0) {
                if (!same) {
                    arma::access::rw(jac_.row_indices[k]) = jac_cand_row_[i];
                }
                arma::access::rw(jac_.values[k]) = jac_cand_val_[i];
                ++k;
            }
        }
        if (!same) {
            arma::access::rw(jac_.col_ptrs[c + 1]) = k;
        }
    }
    return jac_;
}

NumericPowerFlowResults PfBasicFormulation::get_results(std::uint64_t iterations) const {
    NumericPowerFlowResults results(nc.bus_data.nbus, nc.passive_branch_data.nelm, nc.hvdc_data.nelm, nc.vsc_data.nelm);
    results.V = V;
    results.S = Scalc;
    results.tap_module = nc.active_branch_data.tap_module;
    results.tap_angle = nc.active_branch_data.tap_angle;
    computeBranchResults(results, nc, S0, admittances.Yshunt_bus, V, Vm, simulation_indices.vd, simulation_indices.pv,
                         admittances.Ybus, admittances.Yf, admittances.Yt);
    results.S *= nc.Sbase;
    results.converged = converged;
    results.iterations = iterations;
    results.error = error;
    return results;
}

StringList PfBasicFormulation::get_unknown_names() const {
    StringList names;
    names.reserve(size());
    for (const arma::uword b : idx_dVa) {
        names.push_back("dVa_" + std::to_string(b));
    }
    for (const arma::uword b : idx_dVm) {
        names.push_back("dVm_" + std::to_string(b));
    }
    return names;
}

StringList PfBasicFormulation::get_residual_names() const {
    StringList names;
    names.reserve(idx_dP.n_elem + idx_dQ.n_elem);
    for (const arma::uword b : idx_dP) {
        names.push_back("dP_" + std::to_string(b));
    }
    for (const arma::uword b : idx_dQ) {
        names.push_back("dQ_" + std::to_string(b));
    }
    return names;
}

} // namespace ondrix
