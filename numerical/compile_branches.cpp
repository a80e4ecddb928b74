/*
 * Builds the branch rows of the circuit, the fixed part once and the moving part step by step.
 * planBranches walks the grid's branch lists in one order, which numbers the rows, and writes what
 * stays the same; when planning it also lists the rows and controls that branches() must revisit
 * at each step. A single compile reads the step's values during that walk, and controlsOnce
 * applies the control effects afterwards. branch_connected_ ties the passes together: 0 is a row
 * without end buses, 1 a row whose values are read at each step, 2 a row whose values are already
 * written.
 */
#include "numerical/compile_plan_impl.h"

#include "core/enum_texts.h"
#include "core/number_text.h"
#include "core/unlogged_warnings.h"
#include "numerical/bounds_checks.h"

#include <cmath>

namespace ondrix {

using namespace compile_parts;

// The tolerance is a percentage of R: 0.1 with a tolerance of 10 becomes 0.11 in Upper mode and
// 0.09 in Lower mode; other modes return R as it is.
double CompilePlan::Impl::tolerated(double R, double tolerance) const {
    switch (tolerance_mode_) {
    case BranchImpedanceMode::Upper:
        return R * (1.0 + tolerance / 100.0);
    case BranchImpedanceMode::Lower:
        return R * (1.0 - tolerance / 100.0);
    default:
        return R;
    }
}

// Returns false when either end has no bus; the caller must then write nothing more to row k.
// Transformer-like rows pass base_taps as false and get their virtual taps from transformerTaps
// instead.
bool CompilePlan::Impl::planBranchCommon(const BranchParent& d, arma::uword k, bool base_taps) {
    Shared& tab = own();
    PassiveBranchData& br = nc_.passive_branch_data;
    // branch_ends_ holds two entries per row, from then to: row 3 uses entries 6 and 7.
    const arma::sword f = busOf(d.bus_from, branch_ends_[2 * k]);
    const arma::sword t = busOf(d.bus_to, branch_ends_[2 * k + 1]);
    if (f < 0 || t < 0) {
        // Left out as converters and links are: out of service with no end bus, so that nothing reads a bus
        // for it (an end of 0 would tie it to the first bus), its other entries as reset.
        br.resetCompiledRow(k);
        br.active(k) = 0;
        br.F(k) = -1;
        br.T(k) = -1;
        branch_connected_[k] = 0;
        // Kept for leftOutBranches, which logs the warnings later from this list, in row order.
        tab.left_out_branches.push_back(&d);
        return false;
    }
    branch_connected_[k] = 1;
    putText(br.names[k], d.name);
    putText(br.idtag[k], d.idtag);
    br.mttf(k) = d.mttf;
    br.mttr(k) = d.mttr;
    br.reducible[k] = d.reducible;
    // F, T and original_idx as setBranchConnection writes them; the two incidence matrices are built in one
    // pass at the end, since inserting entry by entry costs a tree node each.
    br.F(k) = f;
    br.T(k) = t;
    br.original_idx(k) = k;
    // Rows are appended with k rising, an order incidence() relies on to keep row indices
    // ascending within each column.
    connected_.push_back(k);
    if (base_taps) {
        const BusData& bd = nc_.bus_data;
        const auto [vf, vt] = virtualTapsOf(bd.Vnom(f), bd.Vnom(t));
        br.virtual_tap_f(k) = vf;
        br.virtual_tap_t(k) = vt;
    }
    // Most branches keep their state and ratings over a study: those are written here once, and the fill skips
    // them (a branch being the grid's most numerous device, its profiles are most of what a step would read).
    if (!planning_) {
        // A single compile reads the step's values while the branch is at hand.
        branchValues(d, k);
        branch_connected_[k] = 2;
        return true;
    }
    // One moving profile is enough to leave the row at 1, which makes planResistances list it
    // among the varying branches.
    if (fixed(d.rate) && fixed(d.active) && fixed(d.contingency_factor) && fixed(d.protection_rating_factor) &&
        fixed(d.cost) && fixed(d.contingency_enabled) && fixed(d.monitor_loading)) {
        // A fixed profile gives the same value at every step, so step 0 stands for all of them;
        // branchValues reads at t_, which has to be set first.
        t_ = 0;
        branchValues(d, k);
        branch_connected_[k] = 2;
    }
    return true;
}

// Reads at step t_, which the caller sets. Both factors apply to the plain rate, not to each
// other: rate 100 with factors 1.2 and 1.5 gives a contingency rate of 120 and a protection rate
// of 150.
void CompilePlan::Impl::branchValues(const BranchParent& d, arma::uword k) {
    PassiveBranchData& br = nc_.passive_branch_data;
    const double rate = d.rate.get(t_);
    br.rates(k) = rate;
    br.active(k) = d.active.get(t_) ? 1 : 0;
    br.contingency_rates(k) = rate * d.contingency_factor.get(t_);
    br.protection_rates(k) = rate * d.protection_rating_factor.get(t_);
    br.overload_cost(k) = d.cost.get(t_);
    br.contingency_enabled(k) = d.contingency_enabled.get(t_) ? 1 : 0;
    br.monitor_loading(k) = d.monitor_loading.get(t_) ? 1 : 0;
}

void CompilePlan::Impl::planBranchControls(const ControllableBranchParent& d, arma::uword k) {
    ActiveBranchData& ab = nc_.active_branch_data;
    if (control_taps_modules_) {
        // Without a regulation bus the branch regulates its from bus; branchControlEffects warns
        // about that when the mode is Vm. The result can be negative, which is checked there too.
        ab.tap_controlled_buses(k) = busOf(d.regulation_bus ? d.regulation_bus : d.bus_from);
    }
    ab.is_controlled(k) = 1;
    ab.tap_module_min(k) = d.tap_module_min;
    ab.tap_module_max(k) = d.tap_module_max;
    ab.tap_angle_min(k) = d.tap_phase_min;
    ab.tap_angle_max(k) = d.tap_phase_max;
}

// Copies the control's profiles at step t_ into its own row and touches nothing else, so it can
// run in any row order. With an option off, the matching mode keeps what the row already holds.
void CompilePlan::Impl::branchControlValues(const ControllableBranchParent& d, arma::uword k) {
    ActiveBranchData& ab = nc_.active_branch_data;
    if (control_taps_phase_) {
        ab.tap_phase_control_mode[k] = d.tap_phase_control_mode.get(t_);
    }
    if (control_taps_modules_) {
        ab.tap_module_control_mode[k] = d.tap_module_control_mode.get(t_);
    }
    // Powers are stored per unit of Sbase: a set point of 50 with Sbase 100 is stored as 0.5.
    ab.Pset(k) = d.Pset.get(t_) / nc_.Sbase;
    ab.Qset(k) = d.Qset.get(t_) / nc_.Sbase;
    ab.vset(k) = d.vset.get(t_);
    ab.tap_module(k) = d.tap_module.get(t_);
    ab.tap_angle(k) = d.tap_phase.get(t_);
}

// Reads the row that branchControlValues wrote, so it must come after it. It writes bus voltages
// and log entries that other rows may share, hence the calls in row order.
void CompilePlan::Impl::branchControlEffects(const ControllableBranchParent& d, arma::uword k) {
    ActiveBranchData& ab = nc_.active_branch_data;
    BusData& bd = nc_.bus_data;
    if (control_taps_modules_ && !d.regulation_bus && ab.tap_module_control_mode[k] == TapModuleControl::Vm) {
        // Its device text is the kind: the branch's name is what tells one from another.
        findings_.at(d.name).add_warning("Unspecified regulation bus", deviceTypeToString(d.device_type), d.name);
    }
    const double vset = ab.vset(k);
    // Either control being active is enough, and the flag is only ever raised here, so one
    // controlled branch sets it for the whole circuit.
    if (ab.tap_module_control_mode[k] != TapModuleControl::fixed ||
        ab.tap_phase_control_mode[k] != TapPhaseControl::fixed) {
        ab.any_pf_control = true;
    }
    if (ab.tap_module_control_mode[k] == TapModuleControl::Vm) {
        ab.any_pf_control = true;
        const arma::sword c = ab.tap_controlled_buses(k);
        if (c < 0) {
            // The regulated bus is not in the grid: nothing to write a voltage into, and the power flow, finding no
            // bus to hold, leaves the tap module where it is.
            if (d.regulation_bus) {
                warnForeignControl(d, *d.regulation_bus, kForeignTapControl);
            }
            return;
        }
        // A marked bus keeps its voltage and a different set point is only logged: with 1.02 on
        // the bus and a vset of 1.05, the error names both and 1.02 stays. An unmarked bus takes
        // vset if it is positive; otherwise its voltage is left alone and a warning is logged.
        if (marks_[c] != 0) {
            if (bd.Vbus(c) != std::complex<double>(vset, 0.0)) {
                findings_.at(bd.names[c])
                    .add_error("Different control voltage set points", bd.names[c], shortNumber(vset),
                               shortNumber(std::abs(bd.Vbus(c))));
            }
        } else if (vset > 0.0) {
            bd.Vbus(c) = {vset, 0.0};
        } else {
            findings_.at(d.name).add_warning("Branch control voltage out of bounds", deviceTypeToString(d.device_type),
                                             d.name, shortNumber(vset));
        }
    }
}

template <class D> void CompilePlan::Impl::planTransformerLike(const D& d, arma::uword k) {
    PassiveBranchData& br = nc_.passive_branch_data;
    if (!planBranchCommon(d, k, false)) {
        return; // a transformer left out controls nothing either
    }
    transformerTaps(d, k);
    planBranchControls(d, k);
    if (!planning_) {
        // A single compile reads the control's row of the step while the transformer is at hand; its effects,
        // which may log, follow in row order after the warnings of the branches left out (controlsOnce).
        branchControlValues(d, k);
    }
    br.X(k) = d.X;
    br.G(k) = d.G;
    br.B(k) = d.B;
    br.R0(k) = d.R0;
    br.X0(k) = d.X0;
    br.G0(k) = d.G0;
    br.B0(k) = d.B0;
    br.R2(k) = d.R2;
    br.X2(k) = d.X2;
    br.G2(k) = d.G2;
    br.B2(k) = d.B2;
    br.conn[k] = d.conn;
    // The maps hold the addresses of the device's own tap tables, not copies, so the grid must
    // outlive the circuit's use of them and stay unchanged.
    putTable(nc_.active_branch_data.tap_module_tables, k, &d.tap_changer.get_m_array());
    putTable(nc_.active_branch_data.tap_angle_tables, k, &d.tap_changer.get_tau_array());
    resistanceOnce(d, k);
}

// Takes map nodes from the tap_nodes_ pool while there are some, which spares an allocation per
// transformer, and falls back to a plain map insertion when the pool is empty.
void CompilePlan::Impl::putTable(IndexMap& tables, arma::uword k, const RealVector* table) {
    if (tap_nodes_.empty()) {
        tables.map[k] = table;
        return;
    }
    TapNode node = std::move(tap_nodes_.back());
    tap_nodes_.pop_back();
    node.key() = k;
    node.mapped() = table;
    // If k is already in the map, insert keeps the old entry and does not take the node; the
    // assignment below then puts the new table into that entry. For a new key it just repeats the
    // value.
    const auto put = tables.map.insert(std::move(node));
    put.position->second = table;
}

void CompilePlan::Impl::leftOutBranches() {
    const Shared& tab = tables();
    for (const BranchParent* d : tab.left_out_branches) {
        warnLeftOut(d->name, deviceTypeToString(d->device_type), d->bus_from, &d->bus_to);
    }
}

// The order of these lists is the row numbering. planResistances and controlsOnce count through
// the same lists again, so a list that is added or moved here has to change there as well.
void CompilePlan::Impl::planBranches() {
    Shared& tab = own();
    PassiveBranchData& br = nc_.passive_branch_data;
    branch_connected_.assign(br.nelm, 0);
    tab.left_out_branches.clear();
    arma::uword k = 0;
    for (const auto& p : grid_->lines) {
        const Line& d = *p;
        if (planBranchCommon(d, k, baseTaps<Line>())) {
            br.X(k) = d.X;
            br.B(k) = d.B;
            br.R0(k) = d.R0;
            br.X0(k) = d.X0;
            br.B0(k) = d.B0;
            br.R2(k) = d.R2;
            br.X2(k) = d.X2;
            br.B2(k) = d.B2;
            resistanceOnce(d, k);
        }
        // The row counter moves on even for a branch left out, since its row exists; otherwise
        // every later device would land one row too early.
        ++k;
    }
    for (const auto& p : grid_->dc_lines) {
        if (planBranchCommon(*p, k, baseTaps<DcLine>())) {
            resistanceOnce(*p, k);
        }
        ++k;
    }
    for (const auto& p : grid_->transformers) {
        planTransformerLike(*p, k++);
    }
    for (const auto& p : grid_->windings) {
        planTransformerLike(*p, k++);
    }
    for (const auto& p : grid_->upfcs) {
        if (planBranchCommon(*p, k, baseTaps<Upfc>())) {
            planUpfc(*p, k);
        }
        ++k;
    }
    for (const auto& p : grid_->series_reactances) {
        const SeriesReactance& d = *p;
        if (planBranchCommon(d, k, baseTaps<SeriesReactance>())) {
            br.X(k) = d.X;
            br.R0(k) = d.R0;
            br.X0(k) = d.X0;
            br.R2(k) = d.R2;
            br.X2(k) = d.X2;
            resistanceOnce(d, k);
        }
        ++k;
    }
    for (const auto& p : grid_->switches) {
        if (planBranchCommon(*p, k, baseTaps<Switch>())) {
            // Overrides the device's own flag copied by planBranchCommon: a connected switch is
            // always reducible.
            br.reducible[k] = true;
        }
        ++k;
    }
    buildIncidence(br, connected_, spare_f_, spare_t_);
    if (planning_) {
        planResistances();
    }
}

// Expects t_ to be set to the step and the fixed rows to be in place from planBranches.
void CompilePlan::Impl::branches() {
    const Shared& tab = tables();
    // Only the branches with moving profiles and the controls are visited, in row order (only the controls have
    // effects beyond their own row).
    PassiveBranchData& br = nc_.passive_branch_data;
    for (const auto& [d, k] : tab.varying_branches) {
        branchValues(*d, k);
    }
    for (const HeatedBranch& h : tab.heated_branches) {
        // Temperature comes first and the tolerance is then a percentage of the heated resistance,
        // not of the value at base temperature.
        br.R(h.k) = tolerated(resistanceAtTemperature(h.R, valueOf(h.temperature), h.temp_base, h.alpha), h.tolerance);
    }
    for (const PlannedControl& c : tab.controlled_branches) {
        // A control with planned at 1 has constant values already in its row, so only its effects
        // on buses and log are repeated.
        if (c.planned == 0) {
            branchControlValues(*c.branch, c.k);
        }
        branchControlEffects(*c.branch, c.k);
    }
}

double CompilePlan::Impl::resistanceAt(const Line& d) const {
    return apply_temperature_ ? resistanceAtTemperature(d.R, d.temp_oper.get(t_), d.temp_base, d.alpha) : d.R;
}

// Goes over the rows twice with the same numbering: first the resistances, then the lists of
// branches and controls that later fills visit. It needs branch_connected_ complete, so it runs
// after the walk in planBranches.
void CompilePlan::Impl::planResistances() {
    Shared& tab = own();
    arma::uword k = 0;
    const auto put = [&](const auto& list) {
        for (const auto& p : list) {
            if (branch_connected_[k] != 0) {
                planResistance(*p, k);
            }
            ++k;
        }
    };
    put(grid_->lines);
    put(grid_->dc_lines);
    put(grid_->transformers);
    put(grid_->windings);
    // planUpfc has already written the resistance of these rows. They are stepped over but must be
    // counted, or the series reactances would be matched with the wrong rows.
    k += grid_->upfcs.size();
    put(grid_->series_reactances);
    k = 0;
    const auto visit = [&](const auto& list, bool controlled) {
        for (const auto& p : list) {
            if (branch_connected_[k] == 1) {
                tab.varying_branches.emplace_back(p.get(), k);
            }
            // The compile-time test keeps planControl from being instantiated for device types it
            // cannot take; the controlled flag then limits it to transformers and windings.
            if constexpr (std::is_base_of_v<ControllableBranchParent, typename std::decay_t<decltype(*p)>>) {
                if (controlled && branch_connected_[k] != 0) {
                    planControl(*p, k);
                }
            }
            ++k;
        }
    };
    visit(grid_->lines, false);
    visit(grid_->dc_lines, false);
    visit(grid_->transformers, true);
    visit(grid_->windings, true);
    visit(grid_->upfcs, false);
    visit(grid_->series_reactances, false);
    visit(grid_->switches, false);
}

// Sorts a control into one of three cases: a moving profile means its values are read at every
// step; constant values with an active mode mean only its effects repeat; constant values with
// both modes fixed mean it is written once here and never visited again.
void CompilePlan::Impl::planControl(const ControllableBranchParent& d, arma::uword k) {
    Shared& tab = own();
    // A mode profile counts only if its option is on, because branchControlValues does not read it
    // otherwise.
    const bool held = (!control_taps_phase_ || fixed(d.tap_phase_control_mode)) &&
                      (!control_taps_modules_ || fixed(d.tap_module_control_mode)) && fixed(d.vset) && fixed(d.Pset) &&
                      fixed(d.Qset) && fixed(d.tap_module) && fixed(d.tap_phase);
    if (!held) {
        tab.controlled_branches.push_back({&d, k, 0});
        return;
    }
    t_ = 0;
    branchControlValues(d, k);
    const ActiveBranchData& ab = nc_.active_branch_data;
    // With both modes fixed, branchControlEffects would neither log nor write anything, so the
    // control needs no entry.
    if (ab.tap_module_control_mode[k] != TapModuleControl::fixed ||
        ab.tap_phase_control_mode[k] != TapPhaseControl::fixed) {
        tab.controlled_branches.push_back({&d, k, 1});
    }
}

// The single compile's counterpart of the control loop in branches(); planTransformerLike has
// already read the values of these rows.
void CompilePlan::Impl::controlsOnce() {
    // Transformers follow the lines and DC lines: with 4 lines and 1 DC line, the first
    // transformer is row 5.
    arma::uword k = grid_->lines.size() + grid_->dc_lines.size();
    const auto visit = [&](const auto& list) {
        for (const auto& p : list) {
            if (branch_connected_[k] != 0) {
                branchControlEffects(*p, k);
            }
            ++k;
        }
    };
    visit(grid_->transformers);
    visit(grid_->windings);
}

// R is written directly here, without temperature or tolerance, which is why planResistances
// passes over these rows.
void CompilePlan::Impl::planUpfc(const Upfc& d, arma::uword k) {
    PassiveBranchData& br = nc_.passive_branch_data;
    br.R(k) = d.R;
    br.X(k) = d.X;
    br.R0(k) = d.R0;
    br.X0(k) = d.X0;
    br.R2(k) = d.R2;
    br.X2(k) = d.X2;
}

// Writes the compressed columns directly by a counting sort: one entry of 1 per listed row, in the
// column of its end bus. Rows must be listed in ascending order, since each column keeps the order
// in which they come. Unlisted rows stay empty, so their ends of -1 are never read.
void CompilePlan::Impl::incidence(const std::vector<arma::uword>& rows, const Int64Vector& ends, arma::uword nbus,
                                  IntSparseMatrix& out) {
    const arma::uword n_rows = ends.n_elem;
    if (rows.empty()) {
        resetSparse(out, n_rows, nbus); // no entries (a grid without HVDC links), without the count over the buses
        return;
    }
    // Counts are stored one place to the right, so that the running sum turns them into column
    // starts. Ends {1, 0, 1} on 2 buses count to {0, 1, 2} and sum to {0, 1, 3}; the row indices
    // then come out as {1, 0, 2}.
    std::vector<arma::uword>& next = incidence_next_;
    next.assign(nbus + 1, 0);
    for (const arma::uword k : rows) {
        const auto col = static_cast<arma::uword>(ends(k));
        // A negative end becomes a huge unsigned number in the cast, so the upper bound catches it
        // as well.
        if (k >= n_rows || col >= nbus) {
            throwSparseOutOfBounds();
        }
        ++next[col + 1];
    }
    for (arma::uword j = 0; j < nbus; ++j) {
        next[j + 1] += next[j];
    }
    if (out.col_ptrs == nullptr || out.n_rows != n_rows || out.n_cols != nbus) {
        out = IntSparseMatrix(n_rows, nbus);
    }
    out.mem_resize(rows.size()); // also drops a cached element view
    arma::uword* col_ptrs = arma::access::rwp(out.col_ptrs);
    arma::uword* row_indices = arma::access::rwp(out.row_indices);
    std::int32_t* values = arma::access::rwp(out.values);
    // The starts must be copied before the next loop, which uses next as the write position of
    // each column and advances it.
    for (arma::uword j = 0; j <= nbus; ++j) {
        col_ptrs[j] = next[j];
    }
    for (const arma::uword k : rows) {
        const arma::uword p = next[static_cast<arma::uword>(ends(k))]++;
        row_indices[p] = k;
        values[p] = 1;
    }
}

void CompilePlan::Impl::buildIncidence(BranchParentData& block, const std::vector<arma::uword>& rows,
                                       IntSparseMatrix& spare_f, IntSparseMatrix& spare_t) {
    // Both matrices are built in the spares before either is swapped in, so an index error leaves
    // the block's matrices as they were. The arrays swapped out serve the next build.
    incidence(rows, block.F, block.nbus, spare_f);
    incidence(rows, block.T, block.nbus, spare_t);
    swapArrays(block.C_branch_bus_f, spare_f);
    swapArrays(block.C_branch_bus_t, spare_t);
}

// Does not check the ends: both must be real buses, as a negative one makes incidence() throw
// later. Calls must come with i rising, to keep rows in the order it needs.
void CompilePlan::Impl::connect(BranchParentData& block, arma::uword i, arma::sword f, arma::sword t,
                                std::vector<arma::uword>& rows) {
    block.original_idx(i) = i;
    block.F(i) = f;
    block.T(i) = t;
    rows.push_back(i);
}

} // namespace ondrix
