#include "powerflow/pf_basic_formulation.h"

#include "core/enums.h"
#include "core/vector_helpers.h"
#include "numerical/bus_sums.h"
#include "numerical/connectivity_matrices.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/solver_workspace.h"
#include "powerflow/verbose_print.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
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
    : PfFormulationTemplate(V0, options_), owned_circuit_(std::move(owned)), kept_(keptWork().lease()), w_(*kept_),
      S0(w_.s0), I0(w_.i0), Y0(w_.y0), Qmin(w_.qmin), Qmax(w_.qmax), nc(*owned_circuit_),
      network_(SolverWorkspace::forThisThread().admittancesOf(nc)), admittances(*network_),
      simulation_indices(w_.simulation_indices), idx_dVa(w_.idx_dva), idx_dVm(w_.idx_dvm), idx_dP(w_.idx_dp),
      idx_dQ(w_.idx_dq), Qconst(w_.qconst), q_limits(w_.q_limits) {
    setInputs(S0_, I0_, Y0_, Qmin_, Qmax_);
    build(nullptr, nullptr);
}

PfBasicFormulation::PfBasicFormulation(const ComplexVector& V0, const ComplexVector& S0_, const ComplexVector& I0_,
                                       const ComplexVector& Y0_, const RealVector& Qmin_, const RealVector& Qmax_,
                                       const NumericalCircuit& circuit, const PowerFlowOptions& options_,
                                       const IndexVector* bus_origins, const SimulationIndices* indices)
    : PfFormulationTemplate(V0, options_), kept_(keptWork().lease()), w_(*kept_), S0(w_.s0), I0(w_.i0), Y0(w_.y0),
      Qmin(w_.qmin), Qmax(w_.qmax), nc(circuit), network_(SolverWorkspace::forThisThread().admittancesOf(nc)),
      admittances(*network_), simulation_indices(w_.simulation_indices), idx_dVa(w_.idx_dva), idx_dVm(w_.idx_dvm),
      idx_dP(w_.idx_dp), idx_dQ(w_.idx_dq), Qconst(w_.qconst), q_limits(w_.q_limits) {
    setInputs(S0_, I0_, Y0_, Qmin_, Qmax_);
    build(bus_origins, indices);
}

void PfBasicFormulation::setInputs(const ComplexVector& S0_, const ComplexVector& I0_, const ComplexVector& Y0_,
                                   const RealVector& Qmin_, const RealVector& Qmax_) {
    // Into the kept storage: an assignment of the same length reuses it.
    S0 = S0_;
    I0 = I0_;
    Y0 = Y0_;
    Qmin = Qmin_;
    Qmax = Qmax_;
}

SolverWorkspace::Kept<PfBasicFormulation::Work>& PfBasicFormulation::keptWork() {
    thread_local SolverWorkspace::Kept<Work> kept;
    return kept;
}

namespace {

// dst = src, in dst's own arrays when it has src's shape and entry count (a kept matrix of a pattern met before).
void assignSparse(SparseMatrix& dst, const SparseMatrix& src) {
    src.sync();
    if (dst.n_rows != src.n_rows || dst.n_cols != src.n_cols || dst.n_nonzero != src.n_nonzero) {
        dst = src;
        return;
    }
    dst.mem_resize(src.n_nonzero); // drops any cached element view
    std::copy(src.col_ptrs, src.col_ptrs + src.n_cols + 1, arma::access::rwp(dst.col_ptrs));
    std::copy(src.row_indices, src.row_indices + src.n_nonzero, arma::access::rwp(dst.row_indices));
    std::copy(src.values, src.values + src.n_nonzero, arma::access::rwp(dst.values));
}

// Newton matrix entries that are not derivatives: a held row or column, a held diagonal.
constexpr long long kZero = -1;
constexpr long long kOne = -2;

} // namespace

void PfBasicFormulation::build(const IndexVector* bus_origins, const SimulationIndices* indices) {
    w_.work_.holds = false; // the kept work arrays hold another formulation's state
    // The caller's sets when given: the slack its island solve chose (and names) is the bus that takes the balance.
    // Found here from the powers with the HVDC links in them, they could make a converter bus the slack.
    if (indices && indices->types.size() == nc.bus_data.bus_types.n_elem) {
        simulation_indices = *indices; // into the kept storage
    } else {
        simulation_indices = nc.get_simulation_indices(RealVector(arma::real(S0)));
    }
    Qconst = RealVector(arma::imag(S0)) - controlledUnitsQ(nc);
    const std::vector<long long> known = remoteControlBuses(nc, bus_origins ? *bus_origins : nc.bus_data.original_idx);
    regulated_by_ = pairRemoteControls(simulation_indices, admittances.Ybus, known);
    shared_control_ = findSharedVoltageControl(nc, simulation_indices, known, regulated_by_);
    q_limits.side.assign(Vm.n_elem, 0);
    q_limits.returns.assign(Vm.n_elem, 0);
    q_limits.Vset = Vm;
    q_limits.remote_pending = false;
    q_limits.last_side = 0;
    // The diagonal's slots follow from Ybus's pattern, which a network model keeps: found again only for another.
    SolverWorkspace& workspace = SolverWorkspace::forThisThread();
    if (w_.diag_of_.lock() != network_) {
        w_.diag_of_.reset();
        w_.shared_rows_.reset();
        const ComplexSparseMatrix& Y = admittances.Ybus;
        Y.sync();
        w_.diag_pos_.assign(Y.n_cols, -1);
        for (arma::uword j = 0; j < Y.n_cols; ++j) {
            for (arma::uword k = Y.col_ptrs[j]; k < Y.col_ptrs[j + 1]; ++k) {
                if (Y.row_indices[k] == j) {
                    w_.diag_pos_[j] = static_cast<long long>(k);
                }
            }
        }
        w_.diag_of_ = network_;
    }
    // The row copies: in a study's share, the one copy of its workers; otherwise the work's own. The values of a
    // lent model may change in place between solves (a contingency's branches): its copies take them anew where
    // they differ.
    const bool lent = workspace.lends(network_.get());
    if (lent) {
        w_.shared_rows_.reset();
    } else if (!w_.shared_rows_) {
        w_.shared_rows_ = workspace.sharedRowsOf(network_);
    }
    if (w_.shared_rows_) {
        rows_ = w_.shared_rows_.get();
        if (!w_.own_rows_.ybus.row_ptrs.empty()) {
            w_.own_rows_ = SolverWorkspace::NetworkRows(); // a copy of its own would only hold memory
            w_.own_rows_of_.reset();
        }
    } else {
        SolverWorkspace::NetworkRows& own = w_.own_rows_;
        if (w_.own_rows_of_.lock() != network_) {
            w_.own_rows_of_.reset();
            own.ybus.assign(admittances.Ybus, lent);
            own.yf.assign(admittances.Yf, lent);
            own.yt.assign(admittances.Yt, lent);
            w_.own_rows_of_ = network_;
        } else if (lent) {
            own.ybus.assignValues(admittances.Ybus);
            own.yf.assignValues(admittances.Yf);
            own.yt.assignValues(admittances.Yt);
        }
        rows_ = &own;
    }
    buildIndexLists();
    buildNewtonLayout();
}

void PfBasicFormulation::buildNewtonLayout() {
    const arma::uword nbus = V.n_elem;
    const SimulationIndices& si = simulation_indices;
    // A PV bus that reaches a reactive limit becomes PQ: its magnitude column and reactive row are kept from now.
    newton_switchable_ = options.control_Q && si.pv.n_elem > 0;
    newton_pattern_stale_ = true;
    newton_places_stale_ = true;
    fixed_na_ = idx_dVa.n_elem;
    if (w_.layout_kept_ && w_.fixed_a_.size() == nbus && w_.layout_switchable_ == newton_switchable_ &&
        sameBits(w_.layout_dva_, idx_dVa) && sameBits(w_.layout_dvm_, idx_dVm) && sameBits(w_.layout_dq_, idx_dQ) &&
        (!newton_switchable_ || sameBits(w_.layout_pv_, si.pv))) {
        fixed_nm_ = w_.layout_nm_;
        return;
    }
    w_.layout_kept_ = false; // until the arrays are whole
    w_.fixed_a_.assign(nbus, -1);
    w_.fixed_m_.assign(2 * nbus, -1); // magnitude column places, then reactive row places
    for (arma::uword i = 0; i < idx_dVa.n_elem; ++i) {
        w_.fixed_a_[idx_dVa(i)] = static_cast<long long>(i);
    }
    for (arma::uword j = 0; j < idx_dVm.n_elem; ++j) {
        w_.fixed_m_[idx_dVm(j)] = static_cast<long long>(j);
    }
    for (arma::uword i = 0; i < idx_dQ.n_elem; ++i) {
        w_.fixed_m_[nbus + idx_dQ(i)] = static_cast<long long>(i);
    }
    arma::uword ncols_m = idx_dVm.n_elem;
    arma::uword nrows_q = idx_dQ.n_elem;
    w_.newton_pv_.assign(nbus, 0);
    if (newton_switchable_) {
        for (const arma::uword b : si.pv) {
            w_.newton_pv_[b] = 1;
            w_.fixed_m_[b] = static_cast<long long>(ncols_m++);
            w_.fixed_m_[nbus + b] = static_cast<long long>(nrows_q++);
        }
    }
    fixed_nm_ = ncols_m;
    w_.newton_row_bus_.assign(fixed_na_ + nrows_q, 0);
    w_.newton_row_q_.assign(fixed_na_ + nrows_q, 0);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (w_.fixed_a_[b] >= 0) {
            w_.newton_row_bus_[static_cast<arma::uword>(w_.fixed_a_[b])] = static_cast<long long>(b);
        }
        if (w_.fixed_m_[nbus + b] >= 0) {
            const arma::uword r = fixed_na_ + static_cast<arma::uword>(w_.fixed_m_[nbus + b]);
            w_.newton_row_bus_[r] = static_cast<long long>(b);
            w_.newton_row_q_[r] = 1;
        }
    }
    w_.layout_dva_ = idx_dVa;
    w_.layout_dvm_ = idx_dVm;
    w_.layout_dq_ = idx_dQ;
    w_.layout_pv_ = si.pv;
    w_.layout_switchable_ = newton_switchable_;
    w_.layout_nm_ = fixed_nm_;
    w_.layout_kept_ = true;
}

void PfBasicFormulation::buildNewtonPattern() {
    // The pattern follows from Ybus's and the column and row places alone: the thread keeps the last ones it built.
    SolverWorkspace& workspace = SolverWorkspace::forThisThread();
    bool built_here = false;
    const std::shared_ptr<const SolverWorkspace::NewtonPattern> kept =
        workspace.newtonPatternOf(network_, w_.fixed_a_, w_.fixed_m_, [&](SolverWorkspace::NewtonPattern& pattern) {
            w_.newton_from_ = 0;
            buildNewtonPatternAnew();
            built_here = true;
            pattern.matrix = w_.newton_;
            pattern.sources = w_.newton_sources_;
        });
    // The work arrays of the last formulation on this thread hold it already when it was the same pattern.
    if (w_.newton_from_ != kept->id) {
        w_.newton_from_ = 0; // until the copy is whole
        if (!built_here) {
            assignSparse(w_.newton_, kept->matrix);
        }
        w_.newton_sources_ = kept->sources;
        w_.newton_from_ = kept->id;
    }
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
    const arma::uword nrows = w_.newton_row_bus_.size();
    // The bus and kind of every column.
    std::vector<arma::uword> col_bus(ncols, 0);
    std::vector<char> col_m(ncols, 0);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (w_.fixed_a_[b] >= 0) {
            col_bus[static_cast<arma::uword>(w_.fixed_a_[b])] = b;
        }
        if (w_.fixed_m_[b] >= 0) {
            const arma::uword c = fixed_na_ + static_cast<arma::uword>(w_.fixed_m_[b]);
            col_bus[c] = b;
            col_m[c] = 1;
        }
    }
    std::vector<arma::uword> ptr(ncols + 1, 0);
    std::vector<arma::uword> rows;
    auto sources = std::make_shared<SolverWorkspace::NewtonSources>();
    std::vector<long long>& slots = sources->slot;
    std::vector<char>& imags = sources->imag;
    rows.reserve(4 * Ybus.n_nonzero);
    slots.reserve(4 * Ybus.n_nonzero);
    imags.reserve(4 * Ybus.n_nonzero);
    for (arma::uword c = 0; c < ncols; ++c) {
        const arma::uword b = col_bus[c];
        const std::size_t start = rows.size();
        bool has_diagonal_q = false;
        for (arma::uword k = cp[b]; k < cp[b + 1]; ++k) {
            const arma::uword r = ri[k];
            if (w_.fixed_a_[r] >= 0) {
                rows.push_back(static_cast<arma::uword>(w_.fixed_a_[r]));
                slots.push_back(static_cast<long long>(k));
                imags.push_back(0);
            }
            if (w_.fixed_m_[nbus + r] >= 0) {
                rows.push_back(fixed_na_ + static_cast<arma::uword>(w_.fixed_m_[nbus + r]));
                slots.push_back(static_cast<long long>(k));
                imags.push_back(1);
                has_diagonal_q = has_diagonal_q || r == b;
            }
        }
        // A held magnitude needs its diagonal even where Ybus stores none.
        if (col_m[c] && !has_diagonal_q && w_.fixed_m_[nbus + b] >= 0) {
            rows.push_back(fixed_na_ + static_cast<arma::uword>(w_.fixed_m_[nbus + b]));
            slots.push_back(-1);
            imags.push_back(1);
        }
        // Rows follow the list order, not the bus order: sort the few entries of the column.
        for (std::size_t i = start + 1; i < rows.size(); ++i) {
            const arma::uword r = rows[i];
            const long long k = slots[i];
            const char q = imags[i];
            std::size_t j = i;
            while (j > start && rows[j - 1] > r) {
                rows[j] = rows[j - 1];
                slots[j] = slots[j - 1];
                imags[j] = imags[j - 1];
                --j;
            }
            rows[j] = r;
            slots[j] = k;
            imags[j] = q;
        }
        ptr[c + 1] = rows.size();
    }
    w_.newton_ = SparseMatrix(nrows, ncols);
    w_.newton_.mem_resize(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        arma::access::rw(w_.newton_.row_indices[k]) = rows[k];
        arma::access::rw(w_.newton_.values[k]) = 0.0;
    }
    for (arma::uword c = 0; c <= ncols; ++c) {
        arma::access::rw(w_.newton_.col_ptrs[c]) = ptr[c];
    }
    // Kept for as long as the pattern is: no room beyond its entries.
    slots.shrink_to_fit();
    imags.shrink_to_fit();
    w_.newton_sources_ = std::move(sources);
}

void PfBasicFormulation::placeNewtonEntries() {
    const arma::uword nbus = V.n_elem;
    // The places follow from the pattern, the buses held as PV and the index lists alone: a formulation that meets
    // the ones of the last placement on this thread (the next step of a study) finds its places made.
    const bool same_as_placed = w_.placed_from_ != 0 && w_.placed_from_ == w_.newton_from_ &&
                                w_.placed_pv_ == w_.newton_pv_ && sameBits(w_.placed_dp_, idx_dP) &&
                                sameBits(w_.placed_dq_, idx_dQ) && sameBits(w_.placed_dva_, idx_dVa) &&
                                sameBits(w_.placed_dvm_, idx_dVm);
    if (same_as_placed) {
        newton_places_stale_ = false;
        return;
    }
    w_.placed_from_ = 0; // until the places are whole
    w_.layout_ = 0;
    const std::vector<long long>& slots = w_.newton_sources_->slot;
    const std::vector<char>& imags = w_.newton_sources_->imag;
    w_.newton_source_.assign(slots.size(), -1);
    // A bus still PV while it could switch: its magnitude column and reactive row are held.
    const auto held = [&](arma::uword b) { return w_.newton_pv_[b] != 0 && w_.posQ_[b] < 0; };
    const arma::uword ncols = w_.newton_.n_cols;
    std::vector<long long>& col_bus = w_.newton_col_bus_;
    col_bus.assign(ncols, -1);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (w_.fixed_m_[b] >= 0) {
            col_bus[fixed_na_ + static_cast<arma::uword>(w_.fixed_m_[b])] = static_cast<long long>(b);
        }
    }
    arma::uword held_cols = 0;
    for (arma::uword c = 0; c < ncols; ++c) {
        const bool col_held = col_bus[c] >= 0 && held(static_cast<arma::uword>(col_bus[c]));
        held_cols += col_held ? 1 : 0;
        for (arma::uword k = w_.newton_.col_ptrs[c]; k < w_.newton_.col_ptrs[c + 1]; ++k) {
            const arma::uword r = w_.newton_.row_indices[k];
            const bool row_held = w_.newton_row_q_[r] && held(static_cast<arma::uword>(w_.newton_row_bus_[r]));
            const long long slot = slots[k];
            if (!col_held && !row_held) {
                w_.newton_source_[k] = slot >= 0 ? 2 * slot + (imags[k] ? 1 : 0) : kZero;
            } else {
                w_.newton_source_[k] = col_held && row_held && w_.newton_row_bus_[r] == col_bus[c] ? kOne : kZero;
            }
        }
    }
    w_.newton_rows_.set_size(idx_dP.n_elem + idx_dQ.n_elem);
    w_.newton_cols_.set_size(idx_dVa.n_elem + idx_dVm.n_elem);
    bool placed = true;
    for (arma::uword i = 0; i < idx_dP.n_elem; ++i) {
        placed = placed && w_.fixed_a_[idx_dP(i)] >= 0;
        w_.newton_rows_(i) = static_cast<arma::uword>(w_.fixed_a_[idx_dP(i)]);
    }
    for (arma::uword i = 0; i < idx_dQ.n_elem; ++i) {
        const long long q = w_.fixed_m_[nbus + idx_dQ(i)];
        placed = placed && q >= 0;
        w_.newton_rows_(idx_dP.n_elem + i) = fixed_na_ + static_cast<arma::uword>(q);
    }
    for (arma::uword j = 0; j < idx_dVa.n_elem; ++j) {
        placed = placed && w_.fixed_a_[idx_dVa(j)] >= 0;
        w_.newton_cols_(j) = static_cast<arma::uword>(w_.fixed_a_[idx_dVa(j)]);
    }
    for (arma::uword j = 0; j < idx_dVm.n_elem; ++j) {
        const long long m = w_.fixed_m_[idx_dVm(j)];
        placed = placed && m >= 0;
        w_.newton_cols_(idx_dVa.n_elem + j) = fixed_na_ + static_cast<arma::uword>(m);
    }
    // A layout that holds no row or column (no bus could switch when it was made) is the Jacobian's own: it serves
    // lists of its size alone. A bus back at its set point would leave its column and row in it, not held.
    placed = placed && (newton_switchable_ ||
                        (w_.newton_rows_.n_elem == w_.newton_.n_rows && w_.newton_cols_.n_elem == w_.newton_.n_cols));
    // Every row and column of the layout is the lists' or held. One that is neither (a plant back at the remote bus
    // it holds leaves its reactive row and that bus's magnitude column, two buses that no 1 can hold; a bus back at
    // its set point that was PQ when the layout was made) would keep its old equation in the system.
    arma::uword held_rows = 0;
    for (arma::uword r = 0; placed && r < w_.newton_.n_rows; ++r) {
        held_rows += w_.newton_row_q_[r] && held(static_cast<arma::uword>(w_.newton_row_bus_[r])) ? 1 : 0;
    }
    placed = placed && w_.newton_rows_.n_elem + held_rows == w_.newton_.n_rows &&
             w_.newton_cols_.n_elem + held_cols == w_.newton_.n_cols;
    if (!placed) {
        // The lists moved in a way the layout did not foresee: a new layout from the present lists.
        buildNewtonLayout();
        buildNewtonPattern();
        placeNewtonEntries();
        return;
    }
    placeNewtonDestinations();
    w_.placed_pv_ = w_.newton_pv_;
    w_.placed_dp_ = idx_dP;
    w_.placed_dq_ = idx_dQ;
    w_.placed_dva_ = idx_dVa;
    w_.placed_dvm_ = idx_dVm;
    w_.placed_from_ = w_.newton_from_;
    // The pattern's id names the network model too: a placement of its own names them both. Unique in the process,
    // so that the sparse LU may take it as the key of the pattern (SparseLu::factorize) on whatever thread.
    static std::atomic<std::uint64_t> layouts{0};
    w_.layout_ = ++layouts;
    newton_places_stale_ = false;
}

void PfBasicFormulation::placeNewtonDestinations() {
    const std::size_t nnz = w_.newton_source_.size();
    const arma::uword nslots = admittances.Ybus.n_nonzero;
    w_.newton_dest_.clear();
    w_.newton_fixed_at_.clear();
    w_.newton_fixed_value_.clear();
    // Without any entry of Ybus (buses joined by converters alone) no value has a place: the sources serve.
    if (nnz >= static_cast<std::size_t>(INT32_MAX) || nslots == 0) {
        return; // the values are gathered from the derivatives instead
    }
    w_.newton_dest_.assign(4 * nslots, -1);
    const arma::uword ncols = w_.newton_.n_cols;
    for (arma::uword c = 0; c < ncols; ++c) {
        for (arma::uword k = w_.newton_.col_ptrs[c]; k < w_.newton_.col_ptrs[c + 1]; ++k) {
            const long long source = w_.newton_source_[k];
            if (source < 0) {
                w_.newton_fixed_at_.push_back(k);
                w_.newton_fixed_value_.push_back(source == kZero ? 0.0 : 1.0);
                continue;
            }
            // 2 slot + imag of dVa in the angle columns, of dVm in the magnitude ones.
            std::int32_t& slot = w_.newton_dest_[4 * static_cast<std::size_t>(source / 2) + (c < fixed_na_ ? 0 : 2) +
                                                 static_cast<std::size_t>(source % 2)];
            if (slot >= 0) {
                w_.newton_dest_.clear(); // two places for one value: not a table of places
                return;
            }
            slot = static_cast<std::int32_t>(k);
        }
    }
    // The table of places serves every Jacobian from now on: the sources are read again only by a new placement,
    // which writes them whole, and holding them would keep a word per entry of the matrix on every thread.
    std::vector<long long>().swap(w_.newton_source_);
}

NewtonSystem PfBasicFormulation::get_newton_layout() {
    if (newton_pattern_stale_) {
        buildNewtonPattern();
    }
    if (newton_places_stale_) {
        placeNewtonEntries();
    }
    NewtonSystem s;
    s.A = &w_.newton_;
    s.rows = idx_dP.n_elem + idx_dQ.n_elem;
    s.cols = idx_dVa.n_elem + idx_dVm.n_elem;
    if (newton_switchable_) {
        s.row_places = &w_.newton_rows_;
        s.col_places = &w_.newton_cols_;
    }
    s.layout = w_.layout_;
    return s;
}

NewtonSystem PfBasicFormulation::get_newton_system() {
    const NewtonSystem s = get_newton_layout();
    double* values = arma::access::rwp(w_.newton_.values);
    if (!w_.newton_dest_.empty()) {
        // The derivatives straight into their places, and the places that hold none.
        const ComplexVector* Ibus = &w_.work_.ibus;
        if (!ibus_of_V_) {
            sparseTimesInto(rows_->ybus, V, w_.Ibus_);
            Ibus = &w_.Ibus_;
        }
        busPowerDerivativesInto(admittances.Ybus, V, Vm, *Ibus, I0, Y0, w_.zip_bus_, w_.newton_dest_.data(), values,
                                w_.jv_);
        for (std::size_t i = 0; i < w_.newton_fixed_at_.size(); ++i) {
            values[w_.newton_fixed_at_[i]] = w_.newton_fixed_value_[i];
        }
        return s;
    }
    computeDerivatives();
    const arma::uword ncols = w_.newton_.n_cols;
    for (arma::uword c = 0; c < ncols; ++c) {
        // The derivatives as their real and imaginary parts in turn, as std::complex lays them out.
        const double* d = reinterpret_cast<const double*>(c < fixed_na_ ? w_.dVa_.memptr() : w_.dVm_.memptr());
        for (arma::uword k = w_.newton_.col_ptrs[c]; k < w_.newton_.col_ptrs[c + 1]; ++k) {
            const long long source = w_.newton_source_[k];
            values[k] = source >= 0 ? d[source] : (source == kZero ? 0.0 : 1.0);
        }
    }
    return s;
}

void PfBasicFormulation::buildIndexLists() {
    const SimulationIndices& si = simulation_indices;
    joinInto(idx_dVa, {&si.pv, &si.pq, &si.pqv, &si.p});
    joinInto(idx_dVm, {&si.pq, &si.p});
    idx_dP = idx_dVa;
    joinInto(idx_dQ, {&si.pq, &si.pqv});
    const arma::uword nbus = V.n_elem;
    w_.posP_.assign(nbus, -1);
    w_.posQ_.assign(nbus, -1);
    for (arma::uword i = 0; i < idx_dP.n_elem; ++i) {
        w_.posP_[idx_dP(i)] = static_cast<long long>(i);
    }
    for (arma::uword i = 0; i < idx_dQ.n_elem; ++i) {
        w_.posQ_[idx_dQ(i)] = static_cast<long long>(i);
    }
    w_.zip_bus_.assign(nbus, 0);
    for (const arma::uword b : idx_dVm) {
        w_.zip_bus_[b] = 1;
    }
    jac_pattern_stale_ = true;
    newton_places_stale_ = true;
}

namespace {

// va(idx_dva) = x(0 .. na - 1), vm(idx_dvm) = x(na ..). The lists hold buses of the formulation's circuit: with x of
// their joint length every access is in range, and the loop runs unchecked (it runs at every update and trial).
void scatterUnknowns(const RealVector& x, const IndexVector& idx_dva, const IndexVector& idx_dvm, RealVector& va,
                     RealVector& vm) {
    const arma::uword na = idx_dva.n_elem;
    const arma::uword nm = idx_dvm.n_elem;
    if (x.n_elem != na + nm) {
        for (arma::uword i = 0; i < na; ++i) {
            va(idx_dva(i)) = x(i);
        }
        for (arma::uword j = 0; j < nm; ++j) {
            vm(idx_dvm(j)) = x(na + j); // the library's index error
        }
        return;
    }
    const double* xs = x.memptr();
    double* a = va.memptr();
    double* m = vm.memptr();
    for (arma::uword i = 0; i < na; ++i) {
        a[idx_dva[i]] = xs[i];
    }
    for (arma::uword j = 0; j < nm; ++j) {
        m[idx_dvm[j]] = xs[na + j];
    }
}

} // namespace

void PfBasicFormulation::set_unknowns(const RealVector& x) {
    scatterUnknowns(x, idx_dVa, idx_dVm, Va, Vm);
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
    PfEvaluationResult out;
    evaluate_into(x, out);
    return out;
}

void PfBasicFormulation::evaluate_into(const RealVector& x, PfEvaluationResult& out) const {
    // Trial points of the line search: the work vectors are the formulation's, kept from one call to the next.
    EvaluationWork& w = w_.work_;
    ibus_of_V_ = false;
    w.va = Va;
    w.vm = Vm;
    scatterUnknowns(x, idx_dVa, idx_dVm, w.va, w.vm);
    polarToComplexInto(w.vm, w.va, w.v);
    computeZipPowerInto(S0, I0, Y0, w.vm, w.sbus);
    computeBusPowerInto(rows_->ybus, w.v, w.ibus, w.s);
    out.error = maxAbsMismatch(w.s, w.sbus, idx_dP, idx_dQ);
    out.x = x;
    w.holds = true;
}

RealVector PfBasicFormulation::get_residuals() {
    w_.work_.holds = false;
    computeZipPowerInto(S0, I0, Y0, Vm, w_.work_.sbus);
    computeBusPowerInto(rows_->ybus, V, w_.work_.ibus, Scalc);
    ibus_of_V_ = true;
    computeMismatchInto(Scalc, w_.work_.sbus, idx_dP, idx_dQ, f);
    return f;
}

PfUpdateResult PfBasicFormulation::update(const RealVector& x, double control_tolerance) {
    PfUpdateResult out;
    update_into(x, control_tolerance, out);
    return out;
}

void PfBasicFormulation::update_into(const RealVector& x, double control_tolerance, PfUpdateResult& out) {
    set_unknowns(x);
    // x is read no further: out may hold it.
    bool switched = false;
    EvaluationWork& w = w_.work_;
    ComplexVector& Sbus = w.sbus;
    if (w.holds && sameBits(Vm, w.vm) && sameBits(Va, w.va)) {
        // The voltages and network powers the last evaluate() computed, by the same operations on the same bits.
        // Taken, not copied: the next evaluate() rewrites its work vectors whole.
        V.swap(w.v);
        Scalc.swap(w.s);
    } else {
        polarToComplexInto(Vm, Va, V);
        computeBusPowerInto(rows_->ybus, V, w.ibus, Scalc);
    }
    // The specified powers anew: a pass over the injections costs less than keeping a copy of them at every trial
    // to compare, and they may have changed since.
    computeZipPowerInto(S0, I0, Y0, Vm, Sbus);
    w.holds = false;
    ibus_of_V_ = true; // the trial's currents, or those just computed
    error = computeMismatchInto(Scalc, Sbus, idx_dP, idx_dQ, f);

    if (error < 100.0 * control_tolerance && error < control_error_threshold) {
        // Plants sharing a bus take their shares first (only their followers' S0 moves, PQ buses the limits do not
        // judge), and the limits then judge each leader by its group's range.
        const bool shared = !shared_control_.empty() &&
                            shareHeldVoltages(shared_control_, simulation_indices, Scalc, S0, I0, Y0, Vm, Qmin, Qmax,
                                              Qconst, options.control_Q, 0.1 * options.tolerance) > 0;
        const bool judged = options.control_Q && !shared_control_.empty();
        if (options.control_Q &&
            (simulation_indices.pv.n_elem > 0 || simulation_indices.p.n_elem > 0 || q_limits.anyHeld())) {
            const RealVector Qvar = RealVector(arma::imag(Sbus)) - RealVector(arma::imag(S0));
            if (applyQLimits(simulation_indices, Scalc, S0, judged ? shared_control_.Qmin : Qmin,
                             judged ? shared_control_.Qmax : Qmax, Qconst, Qvar, &q_limits, &Vm, regulated_by_) > 0) {
                // The switched buses' magnitudes become unknowns or set points again: new lists, new x.
                V = polarToComplex(Vm, Va);
                buildIndexLists();
                switched = true;
            }
        }
        bool slack_moved = false;
        if (options.distributed_slack) {
            slack_moved = distributeSlack(Scalc, S0, simulation_indices.vd, inServiceInstalledPower(nc));
        }
        if (slack_moved || switched || shared) {
            ++control_changes;
            get_residuals();
            error = maxAbs(f);
        }
    }
    converged = error < options.tolerance && !q_limits.remote_pending;
    if (switched) {
        out.x = get_unknowns();
    } else {
        out.x = x;
    }
    out.f = f;
    out.converged = converged;
    out.error = error;
}

void PfBasicFormulation::buildJacobianPattern() {
    const ComplexSparseMatrix& Ybus = admittances.Ybus;
    Ybus.sync();
    const arma::uword na = idx_dVa.n_elem;
    const arma::uword ncols = na + idx_dVm.n_elem;
    const arma::uword q_off = idx_dP.n_elem;
    const arma::uword* ri = Ybus.row_indices;
    const arma::uword* cp = Ybus.col_ptrs;
    w_.jac_cand_ptr_.assign(ncols + 1, 0);
    w_.jac_cand_row_.clear();
    w_.jac_cand_slot_.clear();
    w_.jac_cand_imag_.clear();
    // Each stored entry of Ybus gives at most its P and Q rows in its angle and magnitude columns.
    w_.jac_cand_row_.reserve(4 * Ybus.n_nonzero);
    w_.jac_cand_slot_.reserve(4 * Ybus.n_nonzero);
    w_.jac_cand_imag_.reserve(4 * Ybus.n_nonzero);
    for (arma::uword c = 0; c < ncols; ++c) {
        const arma::uword b = c < na ? idx_dVa(c) : idx_dVm(c - na);
        const std::size_t start = w_.jac_cand_row_.size();
        for (arma::uword k = cp[b]; k < cp[b + 1]; ++k) {
            if (w_.posP_[ri[k]] >= 0) {
                w_.jac_cand_row_.push_back(static_cast<arma::uword>(w_.posP_[ri[k]]));
                w_.jac_cand_slot_.push_back(k);
                w_.jac_cand_imag_.push_back(0);
            }
        }
        for (arma::uword k = cp[b]; k < cp[b + 1]; ++k) {
            if (w_.posQ_[ri[k]] >= 0) {
                w_.jac_cand_row_.push_back(q_off + static_cast<arma::uword>(w_.posQ_[ri[k]]));
                w_.jac_cand_slot_.push_back(k);
                w_.jac_cand_imag_.push_back(1);
            }
        }
        // Residual rows follow the list order, not the bus order: sort the few entries of the column.
        for (std::size_t i = start + 1; i < w_.jac_cand_row_.size(); ++i) {
            const arma::uword r = w_.jac_cand_row_[i];
            const arma::uword k = w_.jac_cand_slot_[i];
            const char q = w_.jac_cand_imag_[i];
            std::size_t j = i;
            while (j > start && w_.jac_cand_row_[j - 1] > r) {
                w_.jac_cand_row_[j] = w_.jac_cand_row_[j - 1];
                w_.jac_cand_slot_[j] = w_.jac_cand_slot_[j - 1];
                w_.jac_cand_imag_[j] = w_.jac_cand_imag_[j - 1];
                --j;
            }
            w_.jac_cand_row_[j] = r;
            w_.jac_cand_slot_[j] = k;
            w_.jac_cand_imag_[j] = q;
        }
        w_.jac_cand_ptr_[c + 1] = w_.jac_cand_row_.size();
    }
    w_.jac_cand_val_.resize(w_.jac_cand_row_.size());
    jac_pattern_stale_ = false;
}

void PfBasicFormulation::computeDerivatives() {
    if (ibus_of_V_) {
        dSbus_dVFromCurrents(admittances.Ybus, V, Vm, w_.work_.ibus, w_.dVa_, w_.dVm_);
    } else {
        sparseTimesInto(rows_->ybus, V, w_.Ibus_);
        dSbus_dVFromCurrents(admittances.Ybus, V, Vm, w_.Ibus_, w_.dVa_, w_.dVm_);
    }
    // The specified power depends on Vm through its current and admittance parts:
    // dSbus/dVm = conj(I0) + 2 conj(Y0) Vm, on the diagonal.
    for (const arma::uword b : idx_dVm) {
        const long long k = w_.diag_pos_[b];
        if (k >= 0) {
            w_.dVm_[static_cast<arma::uword>(k)] -= std::conj(I0[b]) + 2.0 * std::conj(Y0[b]) * Vm[b];
        }
    }
}

const SparseMatrix& PfBasicFormulation::get_jacobian() {
    if (options.verbose >= 2) {
        printDense("Ybus:\n", admittances.Ybus);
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
        const std::complex<double>* d = c < na ? w_.dVa_.memptr() : w_.dVm_.memptr();
        for (arma::uword i = w_.jac_cand_ptr_[c]; i < w_.jac_cand_ptr_[c + 1]; ++i) {
            const std::complex<double> v = d[w_.jac_cand_slot_[i]];
            const double x = w_.jac_cand_imag_[i] ? v.imag() : v.real();
            w_.jac_cand_val_[i] = x;
            nnz += x != 0.0 ? 1 : 0;
        }
    }
    // The stored pattern holds when the same entries are non-zero; then only the values are rewritten.
    bool same = w_.jac_.n_rows == nrows && w_.jac_.n_cols == ncols && w_.jac_.n_nonzero == nnz;
    for (arma::uword c = 0, k = 0; same && c < ncols; ++c) {
        for (arma::uword i = w_.jac_cand_ptr_[c]; i < w_.jac_cand_ptr_[c + 1]; ++i) {
            if (w_.jac_cand_val_[i] != 0.0) {
                if (w_.jac_.row_indices[k] != w_.jac_cand_row_[i]) {
                    same = false;
                    break;
                }
                ++k;
            }
        }
        same = same && w_.jac_.col_ptrs[c + 1] == k;
    }
    if (!same) {
        if (w_.jac_.n_rows != nrows || w_.jac_.n_cols != ncols) {
            w_.jac_ = SparseMatrix(nrows, ncols);
        }
    }
    w_.jac_.mem_resize(nnz); // also drops any cached element view
    arma::uword k = 0;
    for (arma::uword c = 0; c < ncols; ++c) {
        for (arma::uword i = w_.jac_cand_ptr_[c]; i < w_.jac_cand_ptr_[c + 1]; ++i) {
            if (w_.jac_cand_val_[i] != 0.0) {
                if (!same) {
                    arma::access::rw(w_.jac_.row_indices[k]) = w_.jac_cand_row_[i];
                }
                arma::access::rw(w_.jac_.values[k]) = w_.jac_cand_val_[i];
                ++k;
            }
        }
        if (!same) {
            arma::access::rw(w_.jac_.col_ptrs[c + 1]) = k;
        }
    }
    return w_.jac_;
}

NumericPowerFlowResults PfBasicFormulation::get_results(std::uint64_t iterations) const {
    // The bus and branch vectors are written whole below: zeroing them first would be a pass over them for nothing.
    NumericPowerFlowResults results(0, 0, nc.hvdc_data.nelm, nc.vsc_data.nelm);
    results.V = V;
    results.S = Scalc;
    results.tap_module = nc.active_branch_data.tap_module;
    results.tap_angle = nc.active_branch_data.tap_angle;
    computeBranchResults(results, nc, S0, V, simulation_indices.vd, simulation_indices.pv, admittances.Ybus, rows_->yf,
                         rows_->yt, ibus_of_V_ ? &w_.work_.ibus : nullptr, ZipInjections{&I0, &Y0, &Vm});
    results.S *= nc.Sbase;
    results.converged = converged;
    results.iterations = iterations;
    results.error = error;
    return results;
}

const ComplexVector* PfBasicFormulation::busCurrentsAt(const ComplexVector& V_) const {
    return ibus_of_V_ && w_.work_.ibus.n_elem == V.n_elem && sameBits(V_, V) ? &w_.work_.ibus : nullptr;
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
