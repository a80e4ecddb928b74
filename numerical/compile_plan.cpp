#include "numerical/compile_plan_impl.h"

#include "core/number_text.h"
#include "core/unlogged_warnings.h"
#include "numerical/bounds_checks.h"
#include "numerical/compile_checks.h"
#include "numerical/simulation_indices.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

using namespace compile_parts;

void CompilePlan::Impl::restart(const MultiCircuit& grid, bool use_stored_guess, bool control_remote_voltage,
                                bool apply_temperature, BranchImpedanceMode tolerance_mode, bool control_taps_modules,
                                bool control_taps_phase, bool keep_blank) {
    grid_ = &grid;
    use_stored_guess_ = use_stored_guess;
    control_remote_voltage_ = control_remote_voltage;
    apply_temperature_ = apply_temperature;
    tolerance_mode_ = tolerance_mode;
    control_taps_modules_ = control_taps_modules;
    control_taps_phase_ = control_taps_phase;
    // The incidence matrices of the last compile go back to the spares they were built in, and the tap tables'
    // nodes to the pool, so that the next ones are written in their memory.
    PassiveBranchData& br = nc_.passive_branch_data;
    swapArrays(br.C_branch_bus_f, spare_f_);
    swapArrays(br.C_branch_bus_t, spare_t_);
    swapArrays(nc_.vsc_data.C_branch_bus_f, spare_vsc_f_);
    swapArrays(nc_.vsc_data.C_branch_bus_t, spare_vsc_t_);
    swapArrays(nc_.hvdc_data.C_branch_bus_f, spare_hvdc_f_);
    swapArrays(nc_.hvdc_data.C_branch_bus_t, spare_hvdc_t_);
    for (IndexMap* tables : {&nc_.active_branch_data.tap_module_tables, &nc_.active_branch_data.tap_angle_tables}) {
        while (!tables->map.empty()) {
            tap_nodes_.push_back(tables->map.extract(tables->map.begin()));
        }
    }
    const CircuitSizes n = sizesOf(grid);
    blocks_pending_ = false;
    if (keep_blank) {
        nc_.reset(n.nbus, n.nbr, n.nhvdc, n.nvsc, n.nload, n.ngen, n.nbatt, n.nshunt, grid.Sbase, 0);
    } else {
        // The single compile that follows resets each block right before its pass writes it: reset all at once
        // here, the circuit's arrays (megabytes) would have left the cache again by the time the passes write them.
        nc_.resetAllButBlocks(n.nbus, grid.Sbase, 0);
        pending_blocks_ = n;
        blocks_pending_ = true;
    }
    start(keep_blank);
}

void CompilePlan::Impl::readShared(std::shared_ptr<const Shared> shared) {
    const Shared& s = *shared;
    if (s.grid != grid_ || s.use_stored_guess != use_stored_guess_ ||
        s.control_remote_voltage != control_remote_voltage_ || s.apply_temperature != apply_temperature_ ||
        s.tolerance_mode != tolerance_mode_ || s.control_taps_modules != control_taps_modules_ ||
        s.control_taps_phase != control_taps_phase_ || !s.blank) {
        throw std::invalid_argument("Compile plan tables of another grid or other options: grid " + s.grid->name);
    }
    // The same grid and options made them alike, bit for bit.
    tables_ = std::move(shared);
    own_.reset();
}

NumericalCircuit& CompilePlan::Impl::compileOnce(std::uint64_t t, Logger& logger) {
    return folding(logger, [this, t]() -> NumericalCircuit& { return compileStep(t); });
}

NumericalCircuit& CompilePlan::Impl::fill(std::uint64_t t, Logger& logger) {
    return folding(logger, [this, t]() -> NumericalCircuit& { return fillStep(t); });
}

NumericalCircuit& CompilePlan::Impl::compileStep(std::uint64_t t) {
    // After restart the blocks still hold the last compile: each is reset as the constructor would have it before
    // anything reads or writes it (no pass touches a block of a later pass).
    const bool reset = std::exchange(blocks_pending_, false);
    const CircuitSizes& n = pending_blocks_;
    startStep(t);
    if (reset) {
        nc_.bus_data.reset(n.nbus, ResetFill::ExceptCompiled); // planBuses writes the rest for every bus
    }
    planBuses(); // with the buses' state of the step (what buses() reads in a plan's fill)
    if (reset) {
        nc_.load_data.reset(n.nload, n.nbus, ResetFill::ExceptCompiled);
    }
    planLoadLike();
    loadLike();
    if (reset) {
        nc_.shunt_data.reset(n.nshunt, n.nbus, ResetFill::ExceptCompiled);
    }
    planShunts();
    shunts();
    if (reset) {
        nc_.generator_data.reset(n.ngen, n.nbus, ResetFill::ExceptCompiled);
    }
    planGenerators(); // and the units' values of the step, unit by unit
    if (reset) {
        nc_.battery_data.reset(n.nbatt, n.nbus, ResetFill::ExceptCompiled);
    }
    planBatteries();
    if (reset) {
        nc_.active_branch_data.reset(n.nbr, n.nbus);
        nc_.passive_branch_data.reset(n.nbr, n.nbus, ResetFill::ExceptCompiled); // planBranches writes the rest
    }
    planBranches();
    leftOutBranches();
    controlsOnce();
    if (reset) {
        nc_.vsc_data.reset(n.nvsc, n.nbus);
    }
    planConverters();
    converters();
    if (reset) {
        nc_.hvdc_data.reset(n.nhvdc, n.nbus);
    }
    planHvdcLinks();
    hvdcLinks();
    return finishStep();
}

NumericalCircuit& CompilePlan::Impl::fillStep(std::uint64_t t) {
    if (filled_) {
        resetToBlank();
    }
    filled_ = true;
    startStep(t);
    step_values_ = step_block_.at(tables().step_columns, t, grid_->time_array.size());
    buses();
    loadLike();
    shunts();
    generators();
    batteries();
    leftOutBranches();
    branches();
    converters();
    hvdcLinks();
    return finishStep();
}

void CompilePlan::Impl::start(bool keep_blank) {
    const std::size_t nbus = grid_->buses.size();
    const std::size_t ngen = grid_->generators.size();
    planning_ = keep_blank;
    t_ = 0;
    filled_ = false;
    mended_rates_.clear();
    known_finite_ = KnownFinite{};
    merge_pending_ = false;
    merge_memo_.valid = false;
    stamp_ = 0;
    topology_.clear();
    // Tables that other plans may still read are left to them: the passes write new ones.
    const bool new_tables = !own_ || own_handed_out_;
    if (new_tables) {
        own_ = std::make_shared<Shared>();
        own_handed_out_ = false;
    }
    tables_ = own_;
    Shared& tab = own();
    tab.grid = grid_;
    tab.use_stored_guess = use_stored_guess_;
    tab.control_remote_voltage = control_remote_voltage_;
    tab.apply_temperature = apply_temperature_;
    tab.tolerance_mode = tolerance_mode_;
    tab.control_taps_modules = control_taps_modules_;
    tab.control_taps_phase = control_taps_phase_;
    tab.blank.reset();
    // The positions of the same buses are the same table: only other buses (or new tables) need a new one.
    const bool same_buses = sameBuses();
    if (!same_buses || !bus_pos_built_ || new_tables) {
        bus_pos_built_ = false; // until the table is whole
        tab.bus_pos.assign(grid_->buses);
        bus_pos_built_ = true;
    }
    const CircuitSizes n = sizesOf(*grid_);
    for (auto [memo, rows] : {std::pair{&branch_ends_, 2 * n.nbr},
                              {&load_memo_, n.nload},
                              {&shunt_memo_, n.nshunt},
                              {&generator_memo_, n.ngen},
                              {&battery_memo_, n.nbatt}}) {
        if (!same_buses) {
            memo->clear();
        }
        memo->resize(rows);
    }
    bus_ids_.clear();
    connected_.clear();
    connected_.reserve(nc_.passive_branch_data.nelm);
    tab.varying_branches.clear();
    tab.controlled_branches.clear();
    tab.heated_branches.clear();
    tab.step_columns.clear();
    step_block_.clear();
    step_values_ = nullptr;
    tab.varying_buses.clear();
    tab.stored_turns.clear();
    tab.generator_bus.assign(ngen, 0);
    generator_control_.assign(ngen, RememberedBus{});
    tab.generator_fixed.assign(ngen, FixedUnit{});
    tab.generator_series.clear();
    tab.battery_series.clear();
    marks_.assign(nbus, 0);
    grid_angle_set_.assign(nbus, 0);
    grid_angle_.assign(nbus, 0.0);
    grid_angle_buses_.clear();
    remote_holder_.assign(nbus, -1);
    share_count_.assign(nbus, 0);
    share_all_snom_.assign(nbus, 1);
    share_redo_.assign(nbus, 0);
    if (!planning_) {
        return; // compileOnce runs each structure pass just before its value pass
    }
    planBuses();
    planLoadLike();
    planShunts();
    planGenerators();
    planBatteries();
    planBranches();
    planConverters();
    planHvdcLinks();
    // The blank holds what a reset reads and nothing else.
    tab.blank = std::make_unique<NumericalCircuit>(0, 0, 0, 0, 0, 0, 0, 0, nc_.Sbase, 0);
    copyStepFields(*tab.blank, nc_, true, true);
    known_finite_ = knownFinite(nc_, tab.heated_branches.empty());
}

bool CompilePlan::Impl::sameBuses() {
    const std::size_t n = grid_->buses.size();
    bool same = buses_.size() == n;
    for (std::size_t i = 0; same && i < n; ++i) {
        same = buses_[i] == grid_->buses[i].get();
    }
    if (!same) {
        buses_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            buses_[i] = grid_->buses[i].get();
        }
    }
    return same;
}

void CompilePlan::Impl::startStep(std::uint64_t t) {
    t_ = t;
    nc_.t_idx = t;
    std::fill(marks_.begin(), marks_.end(), 0);
    std::fill(remote_holder_.begin(), remote_holder_.end(), -1);
    for (const arma::uword b : grid_angle_buses_) {
        grid_angle_set_[b] = 0;
    }
    grid_angle_buses_.clear();
}

void CompilePlan::Impl::noteGridAngle(arma::sword b, double va) {
    const auto bus = static_cast<arma::uword>(b);
    if (b < 0 || bus >= grid_angle_set_.size() || grid_angle_set_[bus] != 0) {
        return;
    }
    grid_angle_set_[bus] = 1;
    grid_angle_[bus] = va;
    grid_angle_buses_.push_back(bus);
}

double CompilePlan::Impl::heldAngle(arma::uword b) const {
    return grid_angle_set_[b] != 0 ? grid_angle_[b] : grid_->buses[b]->Va0;
}

void CompilePlan::Impl::storedAngles() {
    BusData& bd = nc_.bus_data;
    // A slack bus of an external grid holds the grid's angle rather than its own stored one: its magnitude first.
    std::vector<std::complex<double>>& held = grid_held_;
    held.clear();
    for (const arma::uword b : grid_angle_buses_) {
        if (bd.bus_types(b) == static_cast<int>(BusMode::Slack)) {
            const double r = bd.Vbus(b).real();
            held.emplace_back(r * std::cos(grid_angle_[b]), r * std::sin(grid_angle_[b]));
        }
    }
    const auto gridHeld = [&] {
        std::size_t k = 0;
        for (const arma::uword b : grid_angle_buses_) {
            if (bd.bus_types(b) == static_cast<int>(BusMode::Slack)) {
                bd.Vbus(b) = held[k++];
            }
        }
    };
    if (planning_) {
        // The turns the plan took from the buses: polar() multiplies the magnitude by the same cosine and sine.
        const std::vector<std::complex<double>>& turns = tables().stored_turns;
        for (arma::uword i = 0; i < turns.size(); ++i) {
            const double r = bd.Vbus(i).real();
            bd.Vbus(i) = {r * turns[i].real(), r * turns[i].imag()};
        }
        gridHeld();
        return;
    }
    for (arma::uword i = 0; i < grid_->buses.size(); ++i) {
        bd.Vbus(i) = std::polar(bd.Vbus(i).real(), grid_->buses[i]->Va0);
    }
    gridHeld();
}

void CompilePlan::Impl::slackAngles() {
    BusData& bd = nc_.bus_data;
    const MergedBuses& record = nc_.merged_buses;
    const bool merged = nc_.is_reduced && record.groups() > 0;
    const auto hold = [&](arma::uword b, arma::uword own) {
        const double a = heldAngle(own);
        if (!std::isfinite(a)) {
            const bool grid_angle = grid_angle_set_[own] != 0;
            const EditableDevice* device = grid_->buses[own].get();
            if (grid_angle) {
                for (const auto& eg : grid_->external_grids) {
                    if (eg->bus.get() == grid_->buses[own].get() && eg->mode == ExternalGridMode::VD &&
                        eg->active.get(t_)) {
                        device = eg.get();
                        break;
                    }
                }
            }
            reportNotFinite(findings_, *device, grid_angle ? "Va" : "Va0", a);
        }
        // The stored start turned every bus already; a flat one stands at angle 0 until here.
        if (!use_stored_guess_ && a != 0.0) {
            const double r = bd.Vbus(b).real();
            bd.Vbus(b) = {r * std::cos(a), r * std::sin(a)}; // as the stored start turns it
        }
    };
    const auto holds = [&bd](arma::uword b) {
        return bd.bus_types(b) == static_cast<int>(BusMode::Slack) && bd.is_dc(b) == 0 && bd.active(b) != 0;
    };
    for (arma::uword b = 0; b < bd.nbus; ++b) {
        if (holds(b) && !(merged && merge_memo_.slot[b] >= 0)) {
            hold(b, b);
        }
    }
    for (std::size_t g = 0; merged && g < record.groups(); ++g) {
        const arma::uword rep = record.buses[record.starts[g]];
        if (holds(rep)) {
            hold(rep, record.buses[record.roots[g]]);
            tellJoinedSlackAngles(g, record.buses[record.roots[g]]);
        }
    }
}

void CompilePlan::Impl::tellJoinedSlackAngles(std::size_t g, arma::uword root) {
    // Stored angles turned by their own rounding are one angle.
    constexpr double kSameAngle = 1e-12;
    const BusData& bd = nc_.bus_data;
    const MergedBuses& record = nc_.merged_buses;
    const arma::uword first = record.starts[g];
    const arma::uword end = record.starts[g + 1];
    // The merge gave the representative the root's type; the others keep their own.
    const auto wasSlack = [&](arma::uword slot) {
        const arma::uword b = record.buses[slot];
        const int type = slot == first && g < merge_memo_.rep_types.size() ? merge_memo_.rep_types[g] : bd.bus_types(b);
        return type == static_cast<int>(BusMode::Slack) && bd.is_dc(b) == 0;
    };
    const double kept = heldAngle(root);
    if (!std::isfinite(kept)) {
        return; // the Error on the root says it
    }
    bool differ = false;
    for (arma::uword s = first; s < end; ++s) {
        differ = differ || (wasSlack(s) && !(std::abs(heldAngle(record.buses[s]) - kept) <= kSameAngle));
    }
    if (!differ) {
        return;
    }
    std::string buses;
    std::string angles;
    for (arma::uword s = first; s < end; ++s) {
        if (wasSlack(s)) {
            const arma::uword b = record.buses[s];
            buses += (buses.empty() ? "" : ", ") + bd.names[b];
            angles += (angles.empty() ? "" : ", ") + shortNumber(heldAngle(b) * 180.0 / M_PI);
        }
    }
    findings_.at(buses).add_warning(kJoinedSlackAnglesMessage, buses, angles,
                                    shortNumber(kept * 180.0 / M_PI) + " (" + bd.names[root] + ")", "Bus");
}

NumericalCircuit& CompilePlan::Impl::finishStep() {
    if (use_stored_guess_) {
        storedAngles();
    }
    reportNonFiniteValues(*grid_, nc_, t_, findings_, mended_rates_, known_finite_);
    warnImplausibleDeviceData(*grid_, nc_, t_, findings_);
    reportDcNetworksWithoutReference(nc_, findings_);
    ActiveBranchData& abd = nc_.active_branch_data;
    if (!abd.any_pf_control && nc_.vsc_data.nelm > 0) {
        abd.any_pf_control = true;
    }
    for (const auto& [k, active] : held_branch_states_) {
        if (k >= nc_.passive_branch_data.active.n_elem) {
            throw std::out_of_range("Branch state held for row " + std::to_string(k) + " of " +
                                    std::to_string(nc_.passive_branch_data.active.n_elem) + " branches");
        }
        nc_.passive_branch_data.active(k) = active;
    }
    held_branch_states_.clear();
    // Stamped from the flags before the merge: they decide the merge, while after it a bus merged away and a
    // bus out of service look alike.
    if (planning_) {
        stampTopology();
    }
    // Flagged while it runs: a merge that failed half-way is undone by the next reset all the same.
    merge_pending_ = true;
    nc_.mergeReducibleBranches(merge_memo_, planning_);
    merge_pending_ = false;
    joinMergedControls();
    // On the merged buses: the units a merge joined share their bus's reactive power as the units of one bus do.
    evenOutReactiveShares();
    tellJoinedSetPoints();
    // After the merge: a swing bus switched to a bus with a unit holds one.
    demoteSlacksWithoutSource();
    slackAngles();
    return nc_;
}

void CompilePlan::Impl::joinMergedControls() {
    const BusMergeMemo& memo = merge_memo_;
    const MergedBuses& record = nc_.merged_buses;
    if (!nc_.is_reduced || record.groups() == 0) {
        return;
    }
    BusData& bd = nc_.bus_data;
    const arma::uword nbus = bd.nbus;
    const IndexVector& map = nc_.bus_reduction_map;
    enum : std::uint8_t {
        kGroup = 1,       // the representative of a group
        kKept = 2,        // before the merge: the bus whose set point its group kept
        kLocal = 4,       // its own units (or another device of it) hold it
        kHeld = 8,        // a plant held it from afar
        kLeads = 16,      // it holds a bus afar
        kHoldsOther = 32, // it holds a bus afar that no merge touched
        kTouched = 64,    // its type is decided here
    };
    std::vector<std::int32_t>& types = join_types_;
    types.assign(bd.bus_types.begin(), bd.bus_types.end());
    std::vector<std::uint8_t>& flags = join_flags_;
    flags.assign(nbus, 0);
    for (std::size_t g = 0; g < record.groups(); ++g) {
        const arma::uword rep = record.buses[record.starts[g]];
        types[rep] = memo.rep_types.at(g);
        flags[rep] |= kGroup | kTouched;
        flags[record.buses[record.roots[g]]] |= kKept;
        for (arma::uword i = record.starts[g]; i < record.starts[g + 1]; ++i) {
            if (types[record.buses[i]] == static_cast<int>(BusMode::PV)) {
                flags[rep] |= kLocal;
            }
        }
    }
    // A unit that named a bus of its own group (a plant switched to the bus it holds, a plant sharing a bus of the
    // group) holds the merged bus as its own.
    const auto ownHolds = [&](const Int64Vector& bus, const IntVector& active, const IntVector& controllable,
                              const Int64Vector& control) {
        for (arma::uword k = 0; k < bus.n_elem; ++k) {
            const arma::sword b = bus(k);
            if (b >= 0 && active(k) != 0 && controllable(k) != 0 && control(k) == b &&
                (flags[static_cast<arma::uword>(b)] & kGroup) != 0) {
                flags[static_cast<arma::uword>(b)] |= kLocal;
            }
        }
    };
    for (const GeneratorData* d : {static_cast<const GeneratorData*>(&nc_.generator_data),
                                   static_cast<const GeneratorData*>(&nc_.battery_data)}) {
        ownHolds(d->bus_idx, d->active, d->controllable, d->controllable_bus_idx);
    }
    const ShuntData& sd = nc_.shunt_data;
    ownHolds(sd.bus_idx, sd.active, sd.controllable, sd.controllable_bus_idx);

    // The remote holds of the step, after the merge; those that no merge touched stay as they are.
    std::vector<RemoteHold>& holds = join_holds_;
    holds.clear();
    for (arma::uword r = 0; r < nbus; ++r) {
        const arma::sword h = remote_holder_[r];
        if (h < 0 || types[r] != static_cast<int>(BusMode::PQV) ||
            types[static_cast<arma::uword>(h)] != static_cast<int>(BusMode::P)) {
            continue;
        }
        const auto hu = static_cast<arma::uword>(h);
        const arma::uword x = map(r);
        const arma::uword y = map(hu);
        if (memo.slot[r] < 0 && memo.slot[hu] < 0) {
            flags[y] |= kHoldsOther;
        } else if (x == y) {
            flags[x] |= kLocal; // a plant switched to the bus it held
        } else {
            holds.push_back({x, y, r, hu});
            flags[x] |= kHeld | kTouched;
            flags[y] |= kTouched;
        }
    }
    const auto slack = [&bd](arma::uword b) { return bd.bus_types(b) == static_cast<int>(BusMode::Slack); };
    // A bus whose voltage is held in any way holds none afar.
    const auto canHold = [&](arma::uword y) {
        return (flags[y] & (kLocal | kHeld | kLeads | kHoldsOther)) == 0 && !slack(y);
    };
    std::vector<arma::sword>& leader = join_leader_;
    leader.assign(nbus, -1);
    // The plant of the kept set point leads its bus first; a bus whose plant cannot takes the next one that can.
    for (const bool kept_only : {true, false}) {
        for (const RemoteHold& e : holds) {
            const bool open = leader[e.held] < 0 && !slack(e.held) && (flags[e.held] & kLocal) == 0;
            const bool kept = (flags[e.held] & kGroup) == 0 || (flags[e.held_was] & kKept) != 0;
            if (open && (kept || !kept_only) && canHold(e.holder)) {
                leader[e.held] = static_cast<arma::sword>(e.holder);
                flags[e.holder] |= kLeads;
            }
        }
    }
    for (const RemoteHold& e : holds) {
        if (slack(e.held)) {
            // As for a plant that names a slack bus: the slack fixes that voltage already.
            findings_.at(bd.names[e.holder_was])
                .add_warning("Remote voltage control of a slack bus not applied", bd.names[e.holder_was],
                             bd.names[e.held_was]);
        }
    }
    for (arma::uword b = 0; b < nbus; ++b) {
        if ((flags[b] & kTouched) == 0 || slack(b)) {
            continue;
        }
        BusMode mode = BusMode::PQ;
        if ((flags[b] & kLocal) != 0) {
            mode = BusMode::PV;
        } else if (leader[b] >= 0) {
            mode = BusMode::PQV;
        } else if ((flags[b] & (kLeads | kHoldsOther)) != 0) {
            mode = BusMode::P;
        }
        if (bd.bus_types(b) != static_cast<int>(mode)) {
            bd.setBusTypeAt(b, static_cast<int>(mode));
        }
    }
}

void CompilePlan::Impl::tellJoinedSetPoints() {
    const BusMergeMemo& memo = merge_memo_;
    const BusData& bd = nc_.bus_data;
    std::size_t begin = 0;
    for (const std::size_t end : memo.joined_ends) {
        std::string buses;
        std::string set_points;
        std::string kept;
        for (std::size_t i = begin; i < end; ++i) {
            const BusMergeMemo::SetPointHolder& h = memo.joined_set_points[i];
            const std::string& name = bd.names[h.bus];
            const std::string v = shortNumber(h.vm);
            buses += (i == begin ? "" : ", ") + name;
            set_points += (i == begin ? "" : ", ") + v + " (" + busModeToString(static_cast<BusMode>(h.type)) + ")";
            if (h.kept) {
                kept = v + " (" + name + ")";
            }
        }
        findings_.at(buses).add_warning(kJoinedSetPointsMessage, buses, set_points, kept, "Bus");
        begin = end;
    }
}

void CompilePlan::Impl::demoteSlacksWithoutSource() {
    BusData& bd = nc_.bus_data;
    bool found = false;
    for (arma::uword b = 0; b < bd.nbus; ++b) {
        if (bd.bus_types(b) != static_cast<int>(BusMode::Slack) || bd.active(b) == 0) {
            continue;
        }
        if (!found) {
            nc_.referenceBusesInto(reference_buses_, &bare_slacks_);
            found = true;
        }
        if (bare_slacks_[b] != 0) {
            // It takes its island's balance with no device to report that power: said, as the reader says it.
            findings_.at(bd.names[b]).add_warning(kBareSlackMessage, bd.names[b], std::string(), std::string(), "Bus");
            continue;
        }
        if (reference_buses_[b] != 0) {
            continue;
        }
        // A device that holds a voltage there (an HVDC terminal, a shunt) keeps it held; the bus's own set point
        // or that of a bus merged into it.
        bool held = marks_[b] != 0;
        for (arma::uword m = 0; !held && nc_.is_reduced && m < bd.nbus; ++m) {
            held = marks_[m] != 0 && nc_.bus_reduction_map(m) == b;
        }
        bd.setBusTypeAt(b, static_cast<int>(held ? BusMode::PV : BusMode::PQ));
        findings_.at(bd.names[b]).add_warning(kSlackWithoutSourceMessage, bd.names[b]);
    }
}

void CompilePlan::Impl::resetToBlank() {
    const NumericalCircuit& blank = *tables().blank;
    copyStepFields(nc_, blank, nc_.is_reduced || merge_pending_, false);
    // Ratings the last step took as no limit, a fixed row's among them: back to the row's own for this step.
    PassiveBranchData& br = nc_.passive_branch_data;
    for (const arma::uword k : mended_rates_) {
        br.rates(k) = blank.passive_branch_data.rates(k);
        br.contingency_rates(k) = blank.passive_branch_data.contingency_rates(k);
        br.protection_rates(k) = blank.passive_branch_data.protection_rates(k);
    }
    mended_rates_.clear();
    // The external grids' rows add their powers to the row.
    const std::size_t first = grid_->loads.size() + grid_->static_generators.size();
    for (std::size_t r = first; r < first + grid_->external_grids.size(); ++r) {
        nc_.load_data.S(r) = blank.load_data.S(r);
    }
}

void CompilePlan::Impl::copyStepFields(NumericalCircuit& to, const NumericalCircuit& from, bool merged, bool all) {
#define VZ_RESET(field) to.field = from.field
    // What only the bus merge changes, when the last step merged buses.
    if (merged) {
        VZ_RESET(load_data.bus_idx);
        VZ_RESET(shunt_data.bus_idx);
        VZ_RESET(generator_data.bus_idx);
        VZ_RESET(battery_data.bus_idx);
        VZ_RESET(active_branch_data.tap_controlled_buses);
        VZ_RESET(hvdc_data.control_bus_f);
        VZ_RESET(hvdc_data.control_bus_t);
        for (auto [block, blank] :
             {std::pair<BranchParentData*, const BranchParentData*>{&to.passive_branch_data, &from.passive_branch_data},
              {&to.vsc_data, &from.vsc_data},
              {&to.hvdc_data, &from.hvdc_data}}) {
            block->F = blank->F;
            block->T = blank->T;
            block->C_branch_bus_f = blank->C_branch_bus_f;
            block->C_branch_bus_t = blank->C_branch_bus_t;
        }
        VZ_RESET(bus_reduction_map);
        VZ_RESET(is_reduced);
    }
    VZ_RESET(bus_data.active);
    VZ_RESET(bus_data.Vbus);
    VZ_RESET(bus_data.bus_types);
    VZ_RESET(bus_data.is_p_controlled);
    VZ_RESET(bus_data.is_q_controlled);
    VZ_RESET(bus_data.is_va_controlled);
    VZ_RESET(bus_data.is_vm_controlled);
    VZ_RESET(bus_data.installed_power);
    VZ_RESET(bus_data.srap_available_power);
    VZ_RESET(bus_data.q_shared_total);
    VZ_RESET(bus_data.q_fixed);
    VZ_RESET(bus_data.ii_fixed);
    VZ_RESET(bus_data.b_fixed);

    if (all) {
        VZ_RESET(load_data.S);
        VZ_RESET(load_data.I);
        VZ_RESET(load_data.Y);
        VZ_RESET(load_data.active);
        VZ_RESET(load_data.cost);

        VZ_RESET(shunt_data.active);
        VZ_RESET(shunt_data.Y);
        VZ_RESET(shunt_data.vset);
        VZ_RESET(shunt_data.qmin);
        VZ_RESET(shunt_data.qmax);
        VZ_RESET(shunt_data.cost);

        resetUnits(to.generator_data, from.generator_data);
        resetUnits(to.battery_data, from.battery_data);

        VZ_RESET(passive_branch_data.R);
        resetLinks(to.passive_branch_data, from.passive_branch_data);
        VZ_RESET(active_branch_data.tap_phase_control_mode);
        VZ_RESET(active_branch_data.tap_module_control_mode);
        VZ_RESET(active_branch_data.Pset);
        VZ_RESET(active_branch_data.Qset);
        VZ_RESET(active_branch_data.vset);
        VZ_RESET(active_branch_data.tap_module);
        VZ_RESET(active_branch_data.tap_angle);
    }
    // Written by a unit or a shunt only while it controls, and by the even-out of the shares.
    VZ_RESET(shunt_data.controllable_bus_idx);
    VZ_RESET(shunt_data.q_share);
    VZ_RESET(generator_data.controllable_bus_idx);
    VZ_RESET(generator_data.q_share);
    VZ_RESET(battery_data.controllable_bus_idx);
    VZ_RESET(battery_data.q_share);
    VZ_RESET(active_branch_data.any_pf_control);

    resetLinks(to.vsc_data, from.vsc_data);
    VZ_RESET(vsc_data.control1);
    VZ_RESET(vsc_data.control2);
    VZ_RESET(vsc_data.control1_val);
    VZ_RESET(vsc_data.control2_val);
    VZ_RESET(vsc_data.control1_bus_idx);
    VZ_RESET(vsc_data.control2_bus_idx);
    VZ_RESET(vsc_data.control1_branch_idx);
    VZ_RESET(vsc_data.control2_branch_idx);

    resetLinks(to.hvdc_data, from.hvdc_data);
    VZ_RESET(hvdc_data.angle_droop);
    VZ_RESET(hvdc_data.Pset);
    VZ_RESET(hvdc_data.Vset_f);
    VZ_RESET(hvdc_data.Vset_t);
    VZ_RESET(hvdc_data.Qmin_f);
    VZ_RESET(hvdc_data.Qmax_f);
    VZ_RESET(hvdc_data.Qmin_t);
    VZ_RESET(hvdc_data.Qmax_t);

#undef VZ_RESET
}

void CompilePlan::Impl::resetUnits(GeneratorData& d, const GeneratorData& b) {
    d.pmax = b.pmax;
    d.pmin = b.pmin;
    d.p = b.p;
    d.active = b.active;
    d.pf = b.pf;
    d.v = b.v;
    d.cost_0 = b.cost_0;
    d.cost_1 = b.cost_1;
    d.cost_2 = b.cost_2;
    d.qmin = b.qmin;
    d.qmax = b.qmax;
}

void CompilePlan::Impl::resetLinks(BranchParentData& d, const BranchParentData& b) {
    d.rates = b.rates;
    d.active = b.active;
    d.contingency_rates = b.contingency_rates;
    d.protection_rates = b.protection_rates;
    d.overload_cost = b.overload_cost;
    d.contingency_enabled = b.contingency_enabled;
    d.monitor_loading = b.monitor_loading;
}

void CompilePlan::Impl::stampTopology() {
    if (stamp_ == 0 || !sameTopology()) {
        std::vector<char>& now = topology_;
        now.clear();
        const auto add = [&now](const IntVector& active) {
            for (arma::uword i = 0; i < active.n_elem; ++i) {
                now.push_back(active(i) != 0 ? 1 : 0);
            }
        };
        add(nc_.bus_data.active);
        add(nc_.passive_branch_data.active);
        add(nc_.vsc_data.active);
        add(nc_.hvdc_data.active);
        static std::atomic<std::uint64_t> counter{0};
        stamp_ = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    nc_.topology_stamp = stamp_;
}

bool CompilePlan::Impl::sameTopology() const {
    std::size_t at = 0;
    for (const IntVector* active :
         {&nc_.bus_data.active, &nc_.passive_branch_data.active, &nc_.vsc_data.active, &nc_.hvdc_data.active}) {
        if (at + active->n_elem > topology_.size()) {
            return false;
        }
        const int* v = active->memptr();
        for (arma::uword i = 0; i < active->n_elem; ++i) {
            if ((v[i] != 0 ? 1 : 0) != topology_[at + i]) {
                return false;
            }
        }
        at += active->n_elem;
    }
    return at == topology_.size();
}

SeriesRef CompilePlan::Impl::series(const Profile<double>& profile) {
    SeriesRef s(profile);
    if (s.dense != nullptr && s.n >= grid_->time_array.size()) {
        s.column = StepBlock::add(own().step_columns, s.dense);
    }
    return s;
}

void CompilePlan::Impl::registerVoltageControl(arma::sword a, arma::sword b, bool remote, const std::string& device,
                                               double v) {
    BusData& bd = nc_.bus_data;
    checkSubscript(static_cast<std::size_t>(a), bd.bus_types.n_elem);
    const bool useRemote = remote && b != -1 && b != a;
    if (useRemote && bd.bus_types(b) == static_cast<int>(BusMode::Slack)) {
        // The slack already fixes that voltage: a second controller there would make it a PQV bus.
        findings_.at(device).add_warning("Remote voltage control of a slack bus not applied", device, bd.names[b]);
        return;
    }
    // A bus that one plant holds already (PV: its own units; PQV: a remote plant) is shared by every further
    // plant that names it: those stay PQ, and the power flow gives them their share of its reactive power.
    const auto held = [&bd](arma::sword bus) {
        return bd.bus_types(bus) == static_cast<int>(BusMode::PV) ||
               bd.bus_types(bus) == static_cast<int>(BusMode::PQV);
    };
    const bool shares = useRemote && held(b) && remote_holder_[b] != a;
    if (bd.bus_types(a) != static_cast<int>(BusMode::Slack) && !shares) {
        if (useRemote) {
            bd.setBusTypeAt(b, static_cast<int>(BusMode::PQV));
            bd.setBusTypeAt(a, static_cast<int>(BusMode::P));
            remote_holder_[b] = a;
        } else {
            if (bd.bus_types(a) == static_cast<int>(BusMode::PQV)) {
                releaseRemoteHolder(a);
            }
            bd.setBusTypeAt(a, static_cast<int>(BusMode::PV));
        }
    }
    if (shares) {
        if (!(std::abs(bd.Vbus(b)) == v)) {
            findings_.at(device).add_error("Different control voltage set points", device, shortNumber(v),
                                           shortNumber(std::abs(bd.Vbus(b))));
        }
        return;
    }
    if (marks_[a] != 0) {
        const double vm = std::abs(bd.Vbus(a));
        if (!(vm == v)) {
            findings_.at(device).add_error("Different control voltage set points", device, shortNumber(v),
                                           shortNumber(vm));
        }
    } else if (useRemote) {
        bd.Vbus(b) = {v, 0.0};
        marks_[b] = 1;
    } else {
        bd.Vbus(a) = {v, 0.0};
        marks_[a] = 1;
    }
}

void CompilePlan::Impl::releaseRemoteHolder(arma::sword a) {
    const arma::sword h = remote_holder_[a];
    if (h >= 0 && nc_.bus_data.bus_types(h) == static_cast<int>(BusMode::P)) {
        nc_.bus_data.setBusTypeAt(h, static_cast<int>(BusMode::PQ));
    }
    // No remote plant holds the bus now: a later unit of that plant shares it, as the others do.
    remote_holder_[a] = -1;
}

void CompilePlan::Impl::registerConverterVoltageControl(arma::sword g, const std::string& device, double v) {
    BusData& bd = nc_.bus_data;
    checkSubscript(static_cast<std::size_t>(g), bd.bus_types.n_elem);
    if (bd.bus_types(g) != static_cast<int>(BusMode::Slack)) {
        bd.is_p_controlled[g] = true;
        bd.is_vm_controlled[g] = true;
    }
    if (marks_[g] == 0) {
        bd.Vbus(g) = {v, 0.0};
    } else if (!(std::abs(bd.Vbus(g)) == v)) {
        findings_.at(bd.names[g])
            .add_error("Different control voltage set points", bd.names[g], shortNumber(v),
                       shortNumber(std::abs(bd.Vbus(g))));
    }
}

void CompilePlan::Impl::warnLeftOut(const std::string& name, const std::string& kind, const BusPtr& bus,
                                    const BusPtr* other) {
    if (!bus || (other != nullptr && !*other)) {
        findings_.at(name).add_warning(kNoBusLeftOut, name, std::string(), std::string(), kind);
        return;
    }
    // A bus made and linked but never added to the grid: named, so that the user finds the one to add.
    std::string foreign;
    for (const BusPtr* b : {&bus, other}) {
        if (b != nullptr && busOf(*b) < 0) {
            foreign += (foreign.empty() ? "" : ", ") + ((*b)->name.empty() ? (*b)->idtag : (*b)->name);
        }
    }
    findings_.at(name).add_warning(kForeignBusLeftOut, name, foreign, std::string(), kind);
}

void CompilePlan::Impl::warnForeignControl(const EditableDevice& device, const Bus& bus, const char* what) {
    findings_.at(device.name)
        .add_warning(what, device.name, bus.name.empty() ? bus.idtag : bus.name, std::string(),
                     deviceTypeToString(device.device_type));
}

} // namespace ondrix
