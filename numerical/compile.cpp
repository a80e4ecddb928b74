#include "numerical/compile.h"

#include "core/checked.h"
#include "core/enum_texts.h"
#include "core/number_text.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/bounds_checks.h"
#include "numerical/compile_checks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ondrix {

namespace {

template <class List> std::uint64_t sizeOf(const List& list) {
    return static_cast<std::uint64_t>(list.size());
}

// Position of each device of a list, by object: one open-addressed table in a single allocation. A node-based map
// cost one allocation per device and a cache miss per look-up, several percent of a single power flow. The first
// of repeated objects keeps its position.
template <class T> class Positions {
public:
    Positions() = default;
    explicit Positions(const DeviceList<T>& list) { assign(list); }

    // The table of list, in the memory this one holds.
    void assign(const DeviceList<T>& list) {
        std::size_t size = 2;
        while (size < 2 * list.size()) {
            size *= 2;
        }
        mask_ = size - 1;
        slots_.assign(size, Slot{nullptr, -1});
        arma::sword i = 0;
        for (const auto& device : list) {
            const T* key = device.get();
            if (key != nullptr) {
                Slot& slot = slots_[slotOf(key)];
                if (slot.key == nullptr) {
                    slot = Slot{key, i};
                }
            }
            ++i;
        }
    }

    arma::sword at(const T* key) const { return key == nullptr ? -1 : slots_[slotOf(key)].position; }

private:
    struct Slot {
        const T* key;
        arma::sword position;
    };

    // The table is at most half full, so a free slot always ends the probe.
    std::size_t slotOf(const T* key) const {
        std::size_t i = (reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15ULL >> 17) & mask_;
        while (slots_[i].key != nullptr && slots_[i].key != key) {
            i = (i + 1) & mask_;
        }
        return i;
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

template <class T, class Ptr> arma::sword lookup(const Positions<T>& map, const Ptr& p) {
    return p ? map.at(p.get()) : -1;
}

// The value of a profile of pointers at t without copying the pointer: a copy would touch the shared count, which
// every worker of a study would then queue on.
template <class T> const T& valueAt(const Profile<T>& profile, std::uint64_t t) {
    return profile.is_sparse() ? profile.sparse_array().get(t) : checkedAt(profile.dense_array(), t);
}

// Whether a profile has the same value at every step of the grid, so that a plan may read it once: a sparse one
// without entries, or a dense one as long as the grid's steps with all its values equal.
template <class T> bool fixedOver(const Profile<T>& profile, std::uint64_t nt) {
    if (nt == 0) {
        return false;
    }
    if (profile.is_sparse()) {
        return profile.sparse_array().data().empty();
    }
    const std::vector<T>& v = profile.dense_array();
    if (v.size() < nt) {
        return false; // the steps past its end fail in the fill as they would in compile
    }
    for (const T& x : v) {
        if (!(x == v.front())) {
            return false;
        }
    }
    return true;
}

// A profile a plan reads at every step, without the device: the values of a dense one covering the grid's steps
// (one read where the device and its profile object would cost a cache miss each), else the profile itself.
// column: its place in the plan's StepBlock, -1 for none.
struct SeriesRef {
    const double* dense = nullptr;
    std::uint64_t n = 0;
    const Profile<double>* profile = nullptr;
    std::int64_t column = -1;

    SeriesRef() = default;
    explicit SeriesRef(const Profile<double>& p) : profile(&p) {
        if (!p.is_sparse()) {
            dense = p.dense_array().data();
            n = p.dense_array().size();
        }
    }
    double at(std::uint64_t t) const { return t < n ? dense[t] : valueAt(*profile, t); }
};

// The dense profiles a plan reads at every step, eight steps at a time: the values of one step lie side by side,
// where the profiles' own arrays would cost a cache miss per profile at every step. Each profile covers the grid's
// steps.
class StepBlock {
public:
    void clear() {
        columns_.clear();
        first_ = kNone;
    }

    std::int64_t add(const double* values) {
        columns_.push_back(values);
        first_ = kNone;
        return static_cast<std::int64_t>(columns_.size()) - 1;
    }

    // The values of every column at step t (t < nt).
    const double* at(std::uint64_t t, std::uint64_t nt) {
        if (first_ == kNone || t < first_ || t >= first_ + kSteps) {
            load(t - t % kSteps, nt);
        }
        return values_.data() + (t - first_) * columns_.size();
    }

private:
    static constexpr std::uint64_t kSteps = 8;
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    void load(std::uint64_t first, std::uint64_t nt) {
        const std::size_t n = columns_.size();
        values_.resize(kSteps * n);
        const std::uint64_t count = std::min(kSteps, nt - first);
        for (std::size_t c = 0; c < n; ++c) {
            const double* v = columns_[c] + first;
            for (std::uint64_t k = 0; k < count; ++k) {
                values_[k * n + c] = v[k];
            }
        }
        first_ = first;
    }

    std::vector<const double*> columns_;
    std::vector<double> values_;
    std::uint64_t first_ = kNone;
};

// The bus a device's pointer profile names at a step, remembered from the last step: the profile mostly names the
// same bus at every step, and a pointer comparison then replaces the look-up.
struct RememberedBus {
    const Bus* bus = nullptr;
    arma::sword position = -1;
};

// A branch whose resistance a plan corrects at every step for the temperature of the step: what the correction
// reads, without the branch.
struct HeatedBranch {
    arma::uword k;
    SeriesRef temperature;
    double R, temp_base, alpha, tolerance;
};

// A tap control a plan applies at every step; planned: its row written by the plan, a step applies only its effects.
struct PlannedControl {
    const ControllableBranchParent* branch;
    arma::uword k;
    char planned;
};

// A generator or battery whose state, reserve flag and controlled bus hold over the study (fixed): what its
// controls need besides its row; curve: its reactive limits follow its moving P.
struct FixedUnit {
    char fixed = 0;
    char srap = 0;
    char has_control = 0;
    char curve = 0;
    arma::sword control = -1;
};

// A moving profile of a unit with fixed state, read into its row at every step.
enum class UnitField : std::uint8_t { Pmax, Pmin, P, Pf, Vset, Cost0, Cost1, Cost2, Qmin, Qmax };
struct UnitSeries {
    arma::uword row;
    UnitField field;
    SeriesRef series;
};

// Exchanges the arrays of two matrices without allocating: std::swap would construct a temporary, whose element
// cache allocates.
void swapArrays(IntSparseMatrix& a, IntSparseMatrix& b) {
    for (IntSparseMatrix* m : {&a, &b}) {
        m->sync();
        m->mem_resize(m->n_nonzero); // drops the element cache, which would still describe the old arrays
    }
    std::swap(arma::access::rw(a.n_rows), arma::access::rw(b.n_rows));
    std::swap(arma::access::rw(a.n_cols), arma::access::rw(b.n_cols));
    std::swap(arma::access::rw(a.n_elem), arma::access::rw(b.n_elem));
    std::swap(arma::access::rw(a.n_nonzero), arma::access::rw(b.n_nonzero));
    std::swap(arma::access::rw(a.values), arma::access::rw(b.values));
    std::swap(arma::access::rw(a.row_indices), arma::access::rw(b.row_indices));
    std::swap(arma::access::rw(a.col_ptrs), arma::access::rw(b.col_ptrs));
}

// The block sizes of a grid's circuit.
struct CircuitSizes {
    std::uint64_t nbus, nbr, nhvdc, nvsc, nload, ngen, nbatt, nshunt;
};

CircuitSizes sizesOf(const MultiCircuit& grid) {
    return {sizeOf(grid.buses),
            sizeOf(grid.dc_lines) + sizeOf(grid.lines) + sizeOf(grid.series_reactances) + sizeOf(grid.switches) +
                sizeOf(grid.transformers) + sizeOf(grid.upfcs) + sizeOf(grid.windings),
            sizeOf(grid.hvdc_lines),
            sizeOf(grid.vscs),
            sizeOf(grid.loads) + sizeOf(grid.static_generators) + sizeOf(grid.external_grids) +
                sizeOf(grid.current_injections),
            sizeOf(grid.generators),
            sizeOf(grid.batteries),
            sizeOf(grid.shunts) + sizeOf(grid.controllable_shunts)};
}

NumericalCircuit sizedCircuit(const MultiCircuit& grid) {
    const CircuitSizes n = sizesOf(grid);
    return NumericalCircuit(n.nbus, n.nbr, n.nhvdc, n.nvsc, n.nload, n.ngen, n.nbatt, n.nshunt, grid.Sbase, 0);
}

} // namespace

// The compilation, split in two: the structure passes write what comes from the grid alone, the value passes what
// comes from the profiles at one step, in the order a single pass would have written them. A plan runs the
// structure passes once in its constructor and the value passes at every fill; a single compile (compileOnce) runs
// each structure pass right before its value pass.
class CompilePlan::Impl {
public:
    Impl(const MultiCircuit& grid, bool use_stored_guess, bool control_remote_voltage, bool apply_temperature,
         BranchImpedanceMode tolerance_mode, bool control_taps_modules, bool control_taps_phase, bool keep_blank)
        : grid_(&grid), use_stored_guess_(use_stored_guess), control_remote_voltage_(control_remote_voltage),
          apply_temperature_(apply_temperature), tolerance_mode_(tolerance_mode),
          control_taps_modules_(control_taps_modules), control_taps_phase_(control_taps_phase),
          nc_(sizedCircuit(grid)) {
        start(keep_blank);
    }

    // A compiler for grid (a plan with keep_blank) in the storage of this one (the circuit and the scratch of an
    // earlier compile or plan, which may have failed half-way): afterwards everything is as a new compiler would
    // have it, with the arrays in the memory they held.
    void restart(const MultiCircuit& grid, bool use_stored_guess, bool control_remote_voltage, bool apply_temperature,
                 BranchImpedanceMode tolerance_mode, bool control_taps_modules, bool control_taps_phase,
                 bool keep_blank) {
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
        nc_.reset(n.nbus, n.nbr, n.nhvdc, n.nvsc, n.nload, n.ngen, n.nbatt, n.nshunt, grid.Sbase, 0);
        start(keep_blank);
    }

    // One compile: each structure pass right before its value pass, while the devices it read are still in the
    // cache.
    NumericalCircuit& compileOnce(std::uint64_t t, Logger& logger) {
        startStep(t, logger);
        planBuses();
        buses();
        planLoadLike();
        loadLike();
        planShunts();
        shunts();
        planGenerators();
        generators();
        planBatteries();
        batteries();
        evenOutReactiveShares();
        planBranches();
        leftOutBranches();
        controlsOnce();
        planConverters();
        converters();
        planHvdcLinks();
        hvdcLinks();
        return finishStep();
    }

    void planGenerators() {
        for (arma::uword g = 0; g < grid_->generators.size(); ++g) {
            planGenerator(*grid_->generators[g], nc_.generator_data, g, generator_bus_, generator_fixed_[g],
                          generator_series_);
        }
    }

    void generators() {
        unitSeries(nc_.generator_data, generator_series_);
        for (arma::uword g = 0; g < grid_->generators.size(); ++g) {
            generator(*grid_->generators[g], nc_.generator_data, g, generator_bus_[g], generator_control_[g],
                      generator_fixed_[g]);
        }
    }

    // The circuit at t. The first fill writes over the structure pass; every later one first resets the circuit to
    // it (which needs the blank copy the plan keeps).
    NumericalCircuit& fill(std::uint64_t t, Logger& logger) {
        if (filled_) {
            resetToBlank();
        }
        filled_ = true;
        startStep(t, logger);
        step_values_ = step_block_.at(t, grid_->time_array.size());
        buses();
        loadLike();
        shunts();
        generators();
        batteries();
        evenOutReactiveShares();
        leftOutBranches();
        branches();
        converters();
        hvdcLinks();
        return finishStep();
    }

private:
    // What every compiler starts from, with nc_ as constructed for grid_: the scratch as new (in the memory it
    // holds) and, for a plan, the structure passes and their blank copy.
    void start(bool keep_blank) {
        const std::size_t nbus = grid_->buses.size();
        const std::size_t ngen = grid_->generators.size();
        planning_ = keep_blank;
        logger_ = nullptr;
        t_ = 0;
        blank_.reset();
        filled_ = false;
        merge_pending_ = false;
        merge_memo_.valid = false;
        stamp_ = 0;
        topology_.clear();
        bus_pos_.assign(grid_->buses);
        bus_ids_.clear();
        connected_.clear();
        connected_.reserve(nc_.passive_branch_data.nelm);
        varying_branches_.clear();
        controlled_branches_.clear();
        heated_branches_.clear();
        step_block_.clear();
        step_values_ = nullptr;
        varying_buses_.clear();
        stored_turns_.clear();
        generator_bus_.assign(ngen, 0);
        generator_control_.assign(ngen, RememberedBus{});
        generator_fixed_.assign(ngen, FixedUnit{});
        generator_series_.clear();
        battery_series_.clear();
        marks_.assign(nbus, 0);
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
        // The blank holds what a reset reads and nothing else: a worker of a study keeps one per plan.
        blank_ = std::make_unique<NumericalCircuit>(0, 0, 0, 0, 0, 0, 0, 0, nc_.Sbase, 0);
        copyStepFields(*blank_, nc_, true, true);
    }

    void startStep(std::uint64_t t, Logger& logger) {
        t_ = t;
        logger_ = &logger;
        nc_.t_idx = t;
        std::fill(marks_.begin(), marks_.end(), 0);
        std::fill(remote_holder_.begin(), remote_holder_.end(), -1);
    }

    // A stored guess is a start only: it gives every bus its angle, and the magnitude of the buses that no device
    // holds, while a voltage-controlled bus starts at the set point that the solve holds it at (written over the
    // stored magnitude above). Its stored magnitude would make another problem, not another start.
    void storedAngles() {
        BusData& bd = nc_.bus_data;
        if (planning_) {
            // The turns the plan took from the buses: polar() multiplies the magnitude by the same cosine and sine.
            for (arma::uword i = 0; i < stored_turns_.size(); ++i) {
                const double r = bd.Vbus(i).real();
                bd.Vbus(i) = {r * stored_turns_[i].real(), r * stored_turns_[i].imag()};
            }
            return;
        }
        for (arma::uword i = 0; i < grid_->buses.size(); ++i) {
            bd.Vbus(i) = std::polar(bd.Vbus(i).real(), grid_->buses[i]->Va0);
        }
    }

    NumericalCircuit& finishStep() {
        if (use_stored_guess_) {
            storedAngles();
        }
        warnImplausibleDeviceData(*grid_, nc_, t_, *logger_);
        ActiveBranchData& abd = nc_.active_branch_data;
        if (!abd.any_pf_control && nc_.vsc_data.nelm > 0) {
            abd.any_pf_control = true;
        }
        // Stamped from the flags before the merge: they decide the merge, while after it a bus merged away and a
        // bus out of service look alike.
        if (blank_) {
            stampTopology();
        }
        // Flagged while it runs: a merge that failed half-way is undone by the next reset all the same.
        merge_pending_ = true;
        nc_.mergeReducibleBranches(merge_memo_, blank_ != nullptr);
        merge_pending_ = false;
        return nc_;
    }

    // Back to the structure pass in every field a step adds to, writes in some steps only, or the bus merge
    // changes. The others hold what the structure pass wrote, or what this step writes over whole in the same rows
    // at every step: those need no reset.
    void resetToBlank() {
        copyStepFields(nc_, *blank_, nc_.is_reduced || merge_pending_, false);
        // The external grids' rows add their powers to the row.
        const std::size_t first = grid_->loads.size() + grid_->static_generators.size();
        for (std::size_t r = first; r < first + grid_->external_grids.size(); ++r) {
            nc_.load_data.S(r) = blank_->load_data.S(r);
        }
    }

    // The fields a step writes, and with merged those only the bus merge changes, from `from` into `to`: one list
    // for both the reset of a step (from the blank) and the blank itself (from the structure pass, all). Without
    // all, the fields that every step writes whole in the same rows are left as they are.
    static void copyStepFields(NumericalCircuit& to, const NumericalCircuit& from, bool merged, bool all) {
#define VZ_RESET(field) to.field = from.field
        // What only the bus merge changes, when the last step merged buses.
        if (merged) {
            VZ_RESET(load_data.bus_idx);
            VZ_RESET(shunt_data.bus_idx);
            VZ_RESET(generator_data.bus_idx);
            VZ_RESET(battery_data.bus_idx);
            VZ_RESET(active_branch_data.tap_controlled_buses);
            for (auto [block, blank] : {std::pair<BranchParentData*, const BranchParentData*>{
                                            &to.passive_branch_data, &from.passive_branch_data},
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

    static void resetUnits(GeneratorData& d, const GeneratorData& b) {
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

    // What a step writes in every two-terminal block.
    static void resetLinks(BranchParentData& d, const BranchParentData& b) {
        d.rates = b.rates;
        d.active = b.active;
        d.contingency_rates = b.contingency_rates;
        d.protection_rates = b.protection_rates;
        d.overload_cost = b.overload_cost;
        d.contingency_enabled = b.contingency_enabled;
        d.monitor_loading = b.monitor_loading;
    }

    // A new stamp whenever the elements in service differ from the last fill's: from one counter for the process,
    // so that no two plans share one.
    void stampTopology() {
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

    // Whether the elements in service are those of the stamp, compared in place.
    bool sameTopology() const {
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

    // Only a plan looks for profiles that hold over the study: a single compile would pay for the scan of dense
    // profiles and gain nothing.
    template <class T> bool fixed(const Profile<T>& profile) const {
        return planning_ && fixedOver(profile, grid_->time_array.size());
    }

    // A moving profile of a plan, in the step block when it is dense over the grid's steps.
    SeriesRef series(const Profile<double>& profile) {
        SeriesRef s(profile);
        if (s.dense != nullptr && s.n >= grid_->time_array.size()) {
            s.column = step_block_.add(s.dense);
        }
        return s;
    }

    double valueOf(const SeriesRef& s) const {
        return s.column >= 0 ? step_values_[s.column] : s.at(t_);
    }

    arma::sword busOf(const BusPtr& bus) const {
        return lookup(bus_pos_, bus);
    }

    arma::sword busOf(const BusPtr& bus, RememberedBus& memo) const {
        if (bus.get() != memo.bus) {
            memo.bus = bus.get();
            memo.position = busOf(bus);
        }
        return memo.position;
    }

    // V1: bus a carries a voltage-controlling device with set point v, regulating bus b when remote applies.
    void registerVoltageControl(arma::sword a, arma::sword b, bool remote, const std::string& device, double v) {
        BusData& bd = nc_.bus_data;
        checkSubscript(static_cast<std::size_t>(a), bd.bus_types.n_elem);
        const bool useRemote = remote && b != -1 && b != a;
        if (useRemote && bd.bus_types(b) == static_cast<int>(BusMode::Slack)) {
            // The slack already fixes that voltage: a second controller there would make it a PQV bus.
            logger_->add_warning("Remote voltage control of a slack bus not applied", device, bd.names[b]);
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
                logger_->add_error("Different control voltage set points", device, shortNumber(v),
                                   shortNumber(std::abs(bd.Vbus(b))));
            }
            return;
        }
        if (marks_[a] != 0) {
            const double vm = std::abs(bd.Vbus(a));
            if (!(vm == v)) {
                logger_->add_error("Different control voltage set points", device, shortNumber(v), shortNumber(vm));
            }
        } else if (useRemote) {
            bd.Vbus(b) = {v, 0.0};
            marks_[b] = 1;
        } else {
            bd.Vbus(a) = {v, 0.0};
            marks_[a] = 1;
        }
    }

    // Bus a's own units hold it while a remote plant held it so far: that plant's bus shares it from now on, as a PQ
    // bus.
    void releaseRemoteHolder(arma::sword a) {
        const arma::sword h = remote_holder_[a];
        if (h >= 0 && nc_.bus_data.bus_types(h) == static_cast<int>(BusMode::P)) {
            nc_.bus_data.setBusTypeAt(h, static_cast<int>(BusMode::PQ));
        }
        // No remote plant holds the bus now: a later unit of that plant shares it, as the others do.
        remote_holder_[a] = -1;
    }

    // V2, on the marks as step 8 left them: a converter's control is seen by no other control.
    void registerConverterVoltageControl(arma::sword g, const std::string& device, double v) {
        BusData& bd = nc_.bus_data;
        checkSubscript(static_cast<std::size_t>(g), bd.bus_types.n_elem);
        if (bd.bus_types(g) != static_cast<int>(BusMode::Slack)) {
            bd.is_p_controlled[g] = true;
            bd.is_vm_controlled[g] = true;
        }
        if (marks_[g] == 0) {
            bd.Vbus(g) = {v, 0.0};
        } else if (!(std::abs(bd.Vbus(g)) == v)) {
            logger_->add_error("Different control voltage set points", bd.names[g], shortNumber(v),
                               shortNumber(std::abs(bd.Vbus(g))));
        }
    }

    void planBuses() {
        BusData& bd = nc_.bus_data;
        Positions<Area>& areas = area_pos_;
        Positions<Substation>& substations = substation_pos_;
        areas.assign(grid_->areas);
        substations.assign(grid_->substations);
        for (arma::uword i = 0; i < grid_->buses.size(); ++i) {
            const Bus& bus = *grid_->buses[i];
            bd.names[i] = bus.name;
            bd.idtag[i] = bus.idtag;
            bd.Vmin(i) = bus.vmin;
            bd.Vmax(i) = bus.vmax;
            bd.Vnom(i) = bus.Vnom;
            bd.cost_v(i) = bus.Vm_cost;
            // A stored guess: its magnitude now, its angle when the step ends (storedAngles).
            bd.Vbus(i) = {use_stored_guess_ ? bus.Vm0 : 1.0, 0.0};
            bd.is_dc(i) = bus.is_dc ? 1 : 0;
            bd.angle_min(i) = bus.angle_min;
            bd.angle_max(i) = bus.angle_max;
            bd.setBusTypeAt(i, static_cast<int>(bus.is_slack ? BusMode::Slack : BusMode::PQ));
            bd.substations(i) = lookup(substations, bus.substation);
            bd.areas(i) = lookup(areas, bus.area);
            if (fixed(bus.active)) {
                bd.active(i) = bus.active.get(0) ? 1 : 0;
            } else {
                varying_buses_.push_back(i);
            }
            if (planning_ && use_stored_guess_) {
                stored_turns_.push_back(std::polar(1.0, bus.Va0));
            }
        }
    }

    void buses() {
        BusData& bd = nc_.bus_data;
        for (const arma::uword i : varying_buses_) {
            bd.active(i) = grid_->buses[i]->active.get(t_) ? 1 : 0;
        }
    }

    // The fields every injection row shares, once its bus is known.
    template <class Block, class D> static void injectionCommon(Block& blk, arma::uword r, arma::sword b, const D& d) {
        blk.bus_idx(r) = b;
        blk.names[r] = d.name;
        blk.idtag[r] = d.idtag;
        blk.mttf(r) = d.mttf;
        blk.mttr(r) = d.mttr;
    }

    // The bus of an injection: -1 (and the row stays as constructed, out of service) when it has none or when it
    // is not one of the grid's buses.
    template <class D> arma::sword planInjectionBus(const D& device, Int64Vector& bus_idx, arma::uword r) const {
        const arma::sword b = device.bus ? busOf(device.bus) : -1;
        if (b < 0) {
            bus_idx(r) = -1;
        }
        return b;
    }

    // The one warning for any device left out of the circuit because a bus of it is missing or not the grid's.
    void warnLeftOut(const std::string& name, const std::string& kind) const {
        logger_->add_warning("Device without a bus left out", name, std::string(), std::string(), kind);
    }

    // At every step, as a single pass would: the warning for an injection left out.
    template <class D> bool injectionKept(const D& device, arma::sword b) const {
        if (b < 0) {
            warnLeftOut(device.name, deviceTypeToString(device.device_type));
            return false;
        }
        return true;
    }

    void planLoadLike() {
        LoadData& ld = nc_.load_data;
        load_bus_.assign(ld.nelm, -1);
        arma::uword r = 0;
        load_fixed_.assign(ld.nelm, 0);
        load_powers_.clear();
        // Rows whose profiles hold over the study get their values here; a step then reads them back from the
        // row to add them to the bus sums, as it would have read them from the profiles.
        for (const auto& p : grid_->loads) {
            const Load& d = *p;
            const arma::sword b = load_bus_[r] = planInjectionBus(d, ld.bus_idx, r);
            if (b >= 0) {
                injectionCommon(ld, r, b, d);
                if (!planning_) {
                    // A single compile reads the step's values while the load is at hand (2: done).
                    loadValues(d, r, b);
                    load_fixed_[r] = 2;
                } else if (fixed(d.P) && fixed(d.Q) && fixed(d.Ir) && fixed(d.Ii) && fixed(d.G) && fixed(d.B) &&
                           fixed(d.active) && fixed(d.cost)) {
                    load_fixed_[r] = 1;
                    ld.S(r) = {d.P.get(0), d.Q.get(0)};
                    ld.I(r) = {d.Ir.get(0), d.Ii.get(0)};
                    ld.Y(r) = {d.G.get(0), d.B.get(0)};
                    ld.active(r) = d.active.get(0) ? 1 : 0;
                    ld.cost(r) = d.cost.get(0);
                } else if (fixed(d.Ir) && fixed(d.Ii) && fixed(d.G) && fixed(d.B) && fixed(d.active) && fixed(d.cost)) {
                    // The usual profile grid: the powers move, the rest holds.
                    load_fixed_[r] = 3;
                    ld.I(r) = {d.Ir.get(0), d.Ii.get(0)};
                    ld.Y(r) = {d.G.get(0), d.B.get(0)};
                    ld.active(r) = d.active.get(0) ? 1 : 0;
                    ld.cost(r) = d.cost.get(0);
                    load_powers_.resize(grid_->loads.size());
                    load_powers_[r] = {series(d.P), series(d.Q)};
                }
            }
            ++r;
        }
        for (const auto& p : grid_->static_generators) {
            const StaticGenerator& d = *p;
            const arma::sword b = load_bus_[r] = planInjectionBus(d, ld.bus_idx, r);
            if (b >= 0) {
                ld.bus_idx(r) = b;
                ld.names[r] = d.name;
                ld.idtag[r] = d.idtag;
                if (fixed(d.P) && fixed(d.Q) && fixed(d.active) && fixed(d.cost)) {
                    load_fixed_[r] = 1;
                    ld.S(r) = -std::complex<double>(d.P.get(0), d.Q.get(0));
                    ld.active(r) = d.active.get(0) ? 1 : 0;
                    ld.cost(r) = d.cost.get(0);
                }
            }
            ++r;
        }
        for (const auto& p : grid_->external_grids) {
            const arma::sword b = load_bus_[r] = planInjectionBus(*p, ld.bus_idx, r);
            if (b >= 0) {
                ld.bus_idx(r) = b;
                ld.names[r] = p->name;
                ld.idtag[r] = p->idtag;
            }
            ++r;
        }
        for (const auto& p : grid_->current_injections) {
            const arma::sword b = load_bus_[r] = planInjectionBus(*p, ld.bus_idx, r);
            if (b >= 0) {
                injectionCommon(ld, r, b, *p);
            }
            ++r;
        }
    }

    // The values of a load at the step and its part of the bus sums.
    void loadValues(const Load& d, arma::uword r, arma::sword b) {
        LoadData& ld = nc_.load_data;
        BusData& bd = nc_.bus_data;
        const double Q = d.Q.get(t_);
        const double Ii = d.Ii.get(t_);
        const double B = d.B.get(t_);
        ld.S(r) = {d.P.get(t_), Q};
        ld.I(r) = {d.Ir.get(t_), Ii};
        ld.Y(r) = {d.G.get(t_), B};
        const bool active = d.active.get(t_);
        ld.active(r) = active ? 1 : 0;
        ld.cost(r) = d.cost.get(t_);
        if (active) {
            bd.q_fixed(b) -= Q;
            bd.ii_fixed(b) -= Ii;
            bd.b_fixed(b) -= B;
        }
    }

    void loadLike() {
        LoadData& ld = nc_.load_data;
        BusData& bd = nc_.bus_data;
        arma::uword r = 0;
        for (const auto& p : grid_->loads) {
            const Load& d = *p;
            const arma::sword b = load_bus_[r];
            if (load_fixed_[r] == 1) {
                if (injectionKept(d, b) && ld.active(r) != 0) {
                    bd.q_fixed(b) -= ld.S(r).imag();
                    bd.ii_fixed(b) -= ld.I(r).imag();
                    bd.b_fixed(b) -= ld.Y(r).imag();
                }
            } else if (load_fixed_[r] == 3) {
                if (injectionKept(d, b)) {
                    // As loadValues with the held values from the row.
                    const double Q = valueOf(load_powers_[r].second);
                    ld.S(r) = {valueOf(load_powers_[r].first), Q};
                    if (ld.active(r) != 0) {
                        bd.q_fixed(b) -= Q;
                        bd.ii_fixed(b) -= ld.I(r).imag();
                        bd.b_fixed(b) -= ld.Y(r).imag();
                    }
                }
            } else if (load_fixed_[r] == 0 && injectionKept(d, b)) {
                loadValues(d, r, b);
            }
            ++r;
        }
        // Generation is stored with a load's sign (negated), matching the positive injection in q_fixed.
        for (const auto& p : grid_->static_generators) {
            const StaticGenerator& d = *p;
            const arma::sword b = load_bus_[r];
            if (load_fixed_[r] == 1) {
                if (injectionKept(d, b) && ld.active(r) != 0) {
                    bd.q_fixed(b) += -ld.S(r).imag();
                }
            } else if (injectionKept(d, b)) {
                const double Q = d.Q.get(t_);
                ld.S(r) = -std::complex<double>(d.P.get(t_), Q);
                const bool active = d.active.get(t_);
                ld.active(r) = active ? 1 : 0;
                ld.cost(r) = d.cost.get(t_);
                if (active) {
                    bd.q_fixed(b) += Q;
                }
            }
            ++r;
        }
        for (const auto& p : grid_->external_grids) {
            const ExternalGrid& d = *p;
            const arma::sword b = load_bus_[r];
            if (injectionKept(d, b)) {
                const bool active = d.active.get(t_);
                // An external grid out of service controls nothing.
                if (active && d.mode == ExternalGridMode::VD) {
                    bd.setBusTypeAt(b, static_cast<int>(BusMode::Slack));
                } else if (active && d.mode == ExternalGridMode::PV) {
                    registerVoltageControl(b, -1, false, d.bus->name, d.Vm.get(t_));
                }
                const double Q = d.Q.get(t_);
                ld.S(r) -= std::complex<double>(d.P.get(t_), Q);
                ld.active(r) = active ? 1 : 0;
                if (active) {
                    bd.q_fixed(b) += Q;
                }
            }
            ++r;
        }
        for (const auto& p : grid_->current_injections) {
            const CurrentInjection& d = *p;
            const arma::sword b = load_bus_[r];
            if (injectionKept(d, b)) {
                const double Ii = d.Ii.get(t_);
                ld.I(r) = -std::complex<double>(d.Ir.get(t_), Ii);
                const bool active = d.active.get(t_);
                ld.active(r) = active ? 1 : 0;
                ld.cost(r) = d.cost.get(t_);
                if (active) {
                    bd.ii_fixed(b) += Ii;
                }
            }
            ++r;
        }
    }

    void planShunts() {
        ShuntData& sd = nc_.shunt_data;
        shunt_bus_.assign(sd.nelm, -1);
        shunt_control_.assign(sd.nelm, RememberedBus{});
        arma::uword r = 0;
        for (const auto& p : grid_->shunts) {
            const arma::sword b = shunt_bus_[r] = planInjectionBus(*p, sd.bus_idx, r);
            if (b >= 0) {
                injectionCommon(sd, r, b, *p);
            }
            ++r;
        }
        for (const auto& p : grid_->controllable_shunts) {
            const arma::sword b = shunt_bus_[r] = planInjectionBus(*p, sd.bus_idx, r);
            if (b >= 0) {
                injectionCommon(sd, r, b, *p);
                sd.controllable(r) = p->is_controlled ? 1 : 0;
            }
            ++r;
        }
    }

    void shunts() {
        ShuntData& sd = nc_.shunt_data;
        BusData& bd = nc_.bus_data;
        arma::uword r = 0;
        for (const auto& p : grid_->shunts) {
            const Shunt& d = *p;
            const arma::sword b = shunt_bus_[r];
            if (injectionKept(d, b)) {
                const bool active = d.active.get(t_);
                sd.active(r) = active ? 1 : 0;
                const double B = d.B.get(t_);
                sd.Y(r) = {d.G.get(t_), B};
                if (active) {
                    bd.b_fixed(b) += B;
                }
            }
            ++r;
        }
        for (const auto& p : grid_->controllable_shunts) {
            const ControllableShunt& d = *p;
            const arma::sword b = shunt_bus_[r];
            if (injectionKept(d, b)) {
                const double vset = d.vset.get(t_);
                sd.vset(r) = vset;
                const double B = d.B.get(t_);
                // B(t) is already in the bus admittance: the regulating range is what the steps add to it or take
                // from it, at the voltage the shunt holds. Without steps the range is the wide default.
                const double reach = d.b_steps.empty() ? 0.0 : B;
                const double v2 = d.b_steps.empty() ? 1.0 : vset * vset;
                sd.qmin(r) = (d.get_bmin() - reach) * v2;
                sd.qmax(r) = (d.get_bmax() - reach) * v2;
                sd.Y(r) = {d.G.get(t_), B};
                const bool active = d.active.get(t_);
                sd.active(r) = active ? 1 : 0;
                sd.cost(r) = d.cost.get(t_);
                if (d.is_controlled && active) {
                    const BusPtr& control = valueAt(d.control_bus, t_);
                    const arma::sword c = busOf(control, shunt_control_[r]);
                    sd.controllable_bus_idx(r) = c;
                    registerVoltageControl(b, c, control && control_remote_voltage_, d.bus->name, vset);
                }
                if (active) {
                    if (d.is_controlled) {
                        bd.q_shared_total(b) += B;
                        sd.q_share(r) = B;
                    } else {
                        bd.b_fixed(b) += B;
                    }
                }
            }
            ++r;
        }
    }

    void planGenerator(const Generator& d, GeneratorData& gd, arma::uword g, std::vector<arma::sword>& buses,
                       FixedUnit& fixed_unit, std::vector<UnitSeries>& series_out) {
        BusData& bd = nc_.bus_data;
        const arma::sword b = buses[g] = planInjectionBus(d, gd.bus_idx, g);
        if (b < 0) {
            return;
        }
        gd.bus_idx(g) = b;
        gd.names[g] = d.name;
        gd.idtag[g] = d.idtag;
        gd.mttf(g) = d.mttf;
        gd.mttr(g) = d.mttr;
        gd.controllable(g) = d.is_controlled ? 1 : 0;
        gd.installed_p(g) = d.Snom;
        gd.rmpct(g) = d.rmpct;
        gd.r0(g) = d.R0;
        gd.r1(g) = d.R1;
        gd.r2(g) = d.R2;
        gd.x0(g) = d.X0;
        gd.x1(g) = d.X1;
        gd.x2(g) = d.X2;
        gd.availability(g) = 1.0;
        gd.ramp_up(g) = d.RampUp;
        gd.ramp_down(g) = d.RampDown;
        gd.min_time_up(g) = d.MinTimeUp;
        gd.min_time_down(g) = d.MinTimeDown;
        gd.dispatchable(g) = d.enabled_dispatch ? 1 : 0;
        gd.snom(g) = d.Snom;
        bd.installed_power(b) += d.Snom;
        // A unit whose state, reserve flag and controlled bus hold over the study gets here the values of the
        // profiles that hold too; a step reads the others into its row and applies its controls and shares from the
        // row.
        if (!(fixed(d.active) && fixed(d.srap_enabled) && fixed(d.control_bus))) {
            return;
        }
        fixed_unit.fixed = 1;
        const auto take = [&](const Profile<double>& profile, UnitField field, double& value) {
            if (fixed(profile)) {
                value = profile.get(0);
            } else {
                series_out.push_back({g, field, series(profile)});
            }
        };
        take(d.Pmax, UnitField::Pmax, gd.pmax(g));
        take(d.Pmin, UnitField::Pmin, gd.pmin(g));
        take(d.P, UnitField::P, gd.p(g));
        gd.active(g) = d.active.get(0) ? 1 : 0;
        take(d.Pf, UnitField::Pf, gd.pf(g));
        take(d.Vset, UnitField::Vset, gd.v(g));
        take(d.Cost0, UnitField::Cost0, gd.cost_0(g));
        take(d.cost, UnitField::Cost1, gd.cost_1(g));
        take(d.Cost2, UnitField::Cost2, gd.cost_2(g));
        fixed_unit.srap = d.srap_enabled.get(0) ? 1 : 0;
        const BusPtr& control = valueAt(d.control_bus, 0);
        fixed_unit.has_control = control ? 1 : 0;
        fixed_unit.control = busOf(control);
        if (!d.use_reactive_power_curve) {
            take(d.qmin_set, UnitField::Qmin, gd.qmin(g));
            take(d.qmax_set, UnitField::Qmax, gd.qmax(g));
        } else if (fixed(d.P)) {
            const auto [qmin, qmax] = d.q_curve.get_q_limits(gd.p(g));
            gd.qmin(g) = qmin;
            gd.qmax(g) = qmax;
        } else {
            fixed_unit.curve = 1;
        }
    }

    // The moving profiles of the units with a row path, into their rows.
    void unitSeries(GeneratorData& gd, const std::vector<UnitSeries>& list) const {
        for (const UnitSeries& s : list) {
            const double v = valueOf(s.series);
            switch (s.field) {
            case UnitField::Pmax:
                gd.pmax(s.row) = v;
                break;
            case UnitField::Pmin:
                gd.pmin(s.row) = v;
                break;
            case UnitField::P:
                gd.p(s.row) = v;
                break;
            case UnitField::Pf:
                gd.pf(s.row) = v;
                break;
            case UnitField::Vset:
                gd.v(s.row) = v;
                break;
            case UnitField::Cost0:
                gd.cost_0(s.row) = v;
                break;
            case UnitField::Cost1:
                gd.cost_1(s.row) = v;
                break;
            case UnitField::Cost2:
                gd.cost_2(s.row) = v;
                break;
            case UnitField::Qmin:
                gd.qmin(s.row) = v;
                break;
            case UnitField::Qmax:
                gd.qmax(s.row) = v;
                break;
            }
        }
    }

    void generator(const Generator& d, GeneratorData& gd, arma::uword g, arma::sword b, RememberedBus& control_memo,
                   const FixedUnit& fixed_unit) {
        BusData& bd = nc_.bus_data;
        if (!injectionKept(d, b)) {
            return;
        }
        if (fixed_unit.fixed != 0) {
            if (fixed_unit.curve != 0) {
                const auto [qmin, qmax] = d.q_curve.get_q_limits(gd.p(g));
                gd.qmin(g) = qmin;
                gd.qmax(g) = qmax;
            }
            fixedUnit(gd, g, b, fixed_unit);
            return;
        }
        gd.pmax(g) = d.Pmax.get(t_);
        gd.pmin(g) = d.Pmin.get(t_);

        const double P = d.P.get(t_);
        const bool active = d.active.get(t_);
        gd.p(g) = P;
        gd.active(g) = active ? 1 : 0;
        gd.pf(g) = d.Pf.get(t_);
        const double vset = d.Vset.get(t_);
        gd.v(g) = vset;
        gd.cost_0(g) = d.Cost0.get(t_);
        gd.cost_1(g) = d.cost.get(t_);
        gd.cost_2(g) = d.Cost2.get(t_);

        if (active) {
            if (d.srap_enabled.get(t_) && P > 0.0) {
                bd.srap_available_power(b) += P;
            }
            if (d.is_controlled) {
                const BusPtr& control = valueAt(d.control_bus, t_);
                const arma::sword c = busOf(control, control_memo);
                gd.controllable_bus_idx(g) = c;
                registerVoltageControl(b, c, control && control_remote_voltage_, d.bus->name, vset);
            }
        }
        if (d.use_reactive_power_curve) {
            const auto [qmin, qmax] = d.q_curve.get_q_limits(P);
            gd.qmin(g) = qmin;
            gd.qmax(g) = qmax;
        } else {
            gd.qmin(g) = d.qmin_set.get(t_);
            gd.qmax(g) = d.qmax_set.get(t_);
        }
        if (active) {
            reactiveShare(gd, g, b, d.is_controlled);
        }
    }

    // A unit in service at bus b: a controlled one takes a share of the bus's reactive power by its P, any other
    // adds the fixed reactive power of its power factor.
    void reactiveShare(GeneratorData& gd, arma::uword g, arma::sword b, bool controlled) {
        BusData& bd = nc_.bus_data;
        if (controlled) {
            gd.q_share(g) = gd.p(g);
            bd.addQSharedTotalAt(b, gd.p(g));
        } else {
            const double pf = gd.pf(g);
            const double s = (pf + 1e-20) / std::abs(pf + 1e-20);
            bd.addQFixedAt(b, gd.p(g) * s * std::sqrt((1.0 - pf * pf) / (pf * pf + 1e-20)));
        }
    }

    // What a step does for a unit whose values the plan wrote: the same controls and shares as generator(), from
    // the row (the bus's name is the unit's bus's).
    void fixedUnit(GeneratorData& gd, arma::uword g, arma::sword b, const FixedUnit& u) {
        BusData& bd = nc_.bus_data;
        const bool active = gd.active(g) != 0;
        const bool controlled = gd.controllable(g) != 0;
        const double P = gd.p(g);
        if (active) {
            if (u.srap != 0 && P > 0.0) {
                bd.srap_available_power(b) += P;
            }
            if (controlled) {
                gd.controllable_bus_idx(g) = u.control;
                registerVoltageControl(b, u.control, u.has_control != 0 && control_remote_voltage_, bd.names[b],
                                       gd.v(g));
            }
            reactiveShare(gd, g, b, controlled);
        }
    }

    void planBatteries() {
        BatteryData& bt = nc_.battery_data;
        battery_bus_.assign(grid_->batteries.size(), 0);
        battery_control_.assign(grid_->batteries.size(), RememberedBus{});
        battery_fixed_.assign(grid_->batteries.size(), FixedUnit{});
        for (arma::uword i = 0; i < grid_->batteries.size(); ++i) {
            const Battery& d = *grid_->batteries[i];
            planGenerator(d, bt, i, battery_bus_, battery_fixed_[i], battery_series_);
            bt.enom(i) = d.Enom;
            bt.e_min(i) = d.Enom * d.min_soc;
            bt.e_max(i) = d.Enom * d.max_soc;
            bt.min_soc(i) = d.min_soc;
            bt.max_soc(i) = d.max_soc;
            bt.soc_0(i) = d.soc_0;
            bt.discharge_efficiency(i) = d.discharge_efficiency;
            bt.charge_efficiency(i) = d.charge_efficiency;
            bt.efficiency(i) = (d.discharge_efficiency + d.charge_efficiency) * 0.5;
        }
    }

    void batteries() {
        unitSeries(nc_.battery_data, battery_series_);
        for (arma::uword i = 0; i < grid_->batteries.size(); ++i) {
            generator(*grid_->batteries[i], nc_.battery_data, i, battery_bus_[i], battery_control_[i],
                      battery_fixed_[i]);
        }
    }

    // The reactive power of a bus is split among its voltage-controlling devices by their P. Where those weights sum
    // to 0 (synchronous condensers, units at P = 0) the split falls back to Snom, or to equal parts when a sharing
    // device has no Snom, so that the devices still carry the bus's reactive power.
    void evenOutReactiveShares() {
        BusData& bd = nc_.bus_data;
        GeneratorData& gd = nc_.generator_data;
        BatteryData& bt = nc_.battery_data;
        ShuntData& sd = nc_.shunt_data;
        const arma::uword nbus = bd.nbus;
        std::vector<arma::uword>& count = share_count_;
        std::vector<char>& all_snom = share_all_snom_;
        std::fill(count.begin(), count.end(), 0);
        std::fill(all_snom.begin(), all_snom.end(), 1);
        const auto sharing = [](const GeneratorData& d, arma::uword i) {
            return d.active(i) != 0 && d.controllable(i) != 0 && d.bus_idx(i) >= 0;
        };
        const auto shuntSharing = [&sd](arma::uword i) {
            return sd.active(i) != 0 && sd.controllable(i) != 0 && sd.bus_idx(i) >= 0;
        };
        bool any = false;
        const auto tally = [&](const GeneratorData& d) {
            for (arma::uword i = 0; i < d.nelm; ++i) {
                if (sharing(d, i)) {
                    const auto b = static_cast<arma::uword>(d.bus_idx(i));
                    ++count[b];
                    all_snom[b] = all_snom[b] != 0 && d.snom(i) > 0.0 ? 1 : 0;
                    any = any || bd.q_shared_total(b) == 0.0;
                }
            }
        };
        tally(gd);
        tally(bt);
        for (arma::uword i = 0; i < sd.nelm; ++i) {
            if (shuntSharing(i)) {
                const auto b = static_cast<arma::uword>(sd.bus_idx(i));
                ++count[b];
                all_snom[b] = 0;
                any = any || bd.q_shared_total(b) == 0.0;
            }
        }
        if (!any) {
            return;
        }
        std::vector<char>& redo = share_redo_;
        for (arma::uword b = 0; b < nbus; ++b) {
            redo[b] = count[b] > 0 && bd.q_shared_total(b) == 0.0 ? 1 : 0;
        }
        const auto spread = [&](GeneratorData& d) {
            for (arma::uword i = 0; i < d.nelm; ++i) {
                if (sharing(d, i) && redo[static_cast<arma::uword>(d.bus_idx(i))] != 0) {
                    const auto b = static_cast<arma::uword>(d.bus_idx(i));
                    d.q_share(i) = all_snom[b] != 0 ? d.snom(i) : 1.0;
                    bd.q_shared_total(b) += d.q_share(i);
                }
            }
        };
        spread(gd);
        spread(bt);
        for (arma::uword i = 0; i < sd.nelm; ++i) {
            if (shuntSharing(i) && redo[static_cast<arma::uword>(sd.bus_idx(i))] != 0) {
                const auto b = static_cast<arma::uword>(sd.bus_idx(i));
                sd.q_share(i) = 1.0;
                bd.q_shared_total(b) += 1.0;
            }
        }
    }

    double tolerated(double R, double tolerance) const {
        switch (tolerance_mode_) {
        case BranchImpedanceMode::Upper:
            return R * (1.0 + tolerance / 100.0);
        case BranchImpedanceMode::Lower:
            return R * (1.0 - tolerance / 100.0);
        default:
            return R;
        }
    }

    // The common part of every branch kind, from the grid alone; false when an end is missing or not one of the
    // grid's buses.
    bool planBranchCommon(const BranchParent& d, arma::uword k) {
        PassiveBranchData& br = nc_.passive_branch_data;
        const arma::sword f = busOf(d.bus_from);
        const arma::sword t = busOf(d.bus_to);
        if (f < 0 || t < 0) {
            // Left out as converters and links are: out of service with no end bus, so that nothing reads a bus
            // for it (an end of 0 would tie it to the first bus).
            br.active(k) = 0;
            br.F(k) = -1;
            br.T(k) = -1;
            branch_connected_[k] = 0;
            left_out_branches_.push_back(&d);
            return false;
        }
        branch_connected_[k] = 1;
        br.names[k] = d.name;
        br.idtag[k] = d.idtag;
        br.mttf(k) = d.mttf;
        br.mttr(k) = d.mttr;
        br.reducible[k] = d.reducible;
        // F, T and original_idx as setBranchConnection writes them; the two incidence matrices are built in one
        // pass at the end, since inserting entry by entry costs a tree node each.
        br.F(k) = f;
        br.T(k) = t;
        br.original_idx(k) = k;
        connected_.push_back(k);
        const auto [vf, vt] = d.get_virtual_taps();
        br.virtual_tap_f(k) = vf;
        br.virtual_tap_t(k) = vt;
        // Most branches keep their state and ratings over a study: those are written here once, and the fill skips
        // them (a branch being the grid's most numerous device, its profiles are most of what a step would read).
        if (!planning_) {
            // A single compile reads the step's values while the branch is at hand.
            branchValues(d, k);
            branch_connected_[k] = 2;
            return true;
        }
        if (fixed(d.rate) && fixed(d.active) && fixed(d.contingency_factor) && fixed(d.protection_rating_factor) &&
            fixed(d.cost) && fixed(d.contingency_enabled) && fixed(d.monitor_loading)) {
            t_ = 0;
            branchValues(d, k);
            branch_connected_[k] = 2;
        }
        return true;
    }

    void branchValues(const BranchParent& d, arma::uword k) {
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

    void planBranchControls(const ControllableBranchParent& d, arma::uword k) {
        ActiveBranchData& ab = nc_.active_branch_data;
        if (control_taps_modules_) {
            ab.tap_controlled_buses(k) = busOf(d.regulation_bus ? d.regulation_bus : d.bus_from);
        }
        ab.is_controlled(k) = 1;
        ab.tap_module_min(k) = d.tap_module_min;
        ab.tap_module_max(k) = d.tap_module_max;
        ab.tap_angle_min(k) = d.tap_phase_min;
        ab.tap_angle_max(k) = d.tap_phase_max;
    }

    void branchControls(const ControllableBranchParent& d, arma::uword k) {
        branchControlValues(d, k);
        branchControlEffects(d, k);
    }

    // The control's own row at the step.
    void branchControlValues(const ControllableBranchParent& d, arma::uword k) {
        ActiveBranchData& ab = nc_.active_branch_data;
        if (control_taps_phase_) {
            ab.tap_phase_control_mode[k] = d.tap_phase_control_mode.get(t_);
        }
        if (control_taps_modules_) {
            ab.tap_module_control_mode[k] = d.tap_module_control_mode.get(t_);
        }
        ab.Pset(k) = d.Pset.get(t_) / nc_.Sbase;
        ab.Qset(k) = d.Qset.get(t_) / nc_.Sbase;
        ab.vset(k) = d.vset.get(t_);
        ab.tap_module(k) = d.tap_module.get(t_);
        ab.tap_angle(k) = d.tap_phase.get(t_);
    }

    // What the control's row does beyond it: the flags, warnings and the voltage it holds.
    void branchControlEffects(const ControllableBranchParent& d, arma::uword k) {
        ActiveBranchData& ab = nc_.active_branch_data;
        BusData& bd = nc_.bus_data;
        if (control_taps_modules_ && !d.regulation_bus && ab.tap_module_control_mode[k] == TapModuleControl::Vm) {
            logger_->add_warning("Unspecified regulation bus", deviceTypeToString(d.device_type), d.name);
        }
        const double vset = ab.vset(k);
        if (ab.tap_module_control_mode[k] != TapModuleControl::fixed ||
            ab.tap_phase_control_mode[k] != TapPhaseControl::fixed) {
            ab.any_pf_control = true;
        }
        if (ab.tap_module_control_mode[k] == TapModuleControl::Vm) {
            ab.any_pf_control = true;
            const arma::sword c = ab.tap_controlled_buses(k);
            if (c < 0) {
                return; // the controlled bus is not in the grid: nothing to write a voltage into
            }
            if (marks_[c] != 0) {
                if (bd.Vbus(c) != std::complex<double>(vset, 0.0)) {
                    logger_->add_error("Different control voltage set points", bd.names[c], shortNumber(vset),
                                       shortNumber(std::abs(bd.Vbus(c))));
                }
            } else if (vset > 0.0) {
                bd.Vbus(c) = {vset, 0.0};
            } else {
                logger_->add_warning("Branch control voltage out of bounds", deviceTypeToString(d.device_type), d.name,
                                     shortNumber(vset));
            }
        }
    }

    void planTransformerLike(const Transformer2W& d, arma::uword k) {
        PassiveBranchData& br = nc_.passive_branch_data;
        if (!planBranchCommon(d, k)) {
            return; // a transformer left out controls nothing either
        }
        planBranchControls(d, k);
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
        putTable(nc_.active_branch_data.tap_module_tables, k, &d.tap_changer.get_m_array());
        putTable(nc_.active_branch_data.tap_angle_tables, k, &d.tap_changer.get_tau_array());
        resistanceOnce(d, k);
    }

    // A single compile's resistance at the step, written with the rest of the branch.
    template <class D> void resistanceOnce(const D& d, arma::uword k) {
        if (!planning_) {
            nc_.passive_branch_data.R(k) = tolerated(resistanceAt(d), d.tolerance);
        }
    }

    // tables[k] = table, in a node of the pool when it holds one.
    void putTable(IndexMap& tables, arma::uword k, const RealVector* table) {
        if (tap_nodes_.empty()) {
            tables.map[k] = table;
            return;
        }
        TapNode node = std::move(tap_nodes_.back());
        tap_nodes_.pop_back();
        node.key() = k;
        node.mapped() = table;
        const auto put = tables.map.insert(std::move(node));
        put.position->second = table;
    }

    // At every step: the warnings for the branches left out, in row order, before any other branch entry.
    void leftOutBranches() const {
        for (const BranchParent* d : left_out_branches_) {
            warnLeftOut(d->name, deviceTypeToString(d->device_type));
        }
    }

    void planBranches() {
        PassiveBranchData& br = nc_.passive_branch_data;
        branch_connected_.assign(br.nelm, 0);
        left_out_branches_.clear();
        arma::uword k = 0;
        for (const auto& p : grid_->lines) {
            const Line& d = *p;
            if (planBranchCommon(d, k)) {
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
            ++k;
        }
        for (const auto& p : grid_->dc_lines) {
            if (planBranchCommon(*p, k)) {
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
            if (planBranchCommon(*p, k)) {
                planUpfc(*p, k);
            }
            ++k;
        }
        for (const auto& p : grid_->series_reactances) {
            const SeriesReactance& d = *p;
            if (planBranchCommon(d, k)) {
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
            if (planBranchCommon(*p, k)) {
                br.reducible[k] = true;
            }
            ++k;
        }
        buildIncidence(br, connected_, spare_f_, spare_t_);
        if (planning_) {
            planResistances();
        }
    }

    void branches() {
        // Only the branches with moving profiles and the controls are visited, in row order (only the controls have
        // effects beyond their own row).
        PassiveBranchData& br = nc_.passive_branch_data;
        for (const auto& [d, k] : varying_branches_) {
            branchValues(*d, k);
        }
        for (const HeatedBranch& h : heated_branches_) {
            br.R(h.k) = tolerated(((valueOf(h.temperature) - h.temp_base) * h.alpha + 1.0) * h.R, h.tolerance);
        }
        for (const PlannedControl& c : controlled_branches_) {
            if (c.planned == 0) {
                branchControlValues(*c.branch, c.k);
            }
            branchControlEffects(*c.branch, c.k);
        }
    }

    // The resistance of a branch at its temperature of the step, as the branch itself corrects it.
    template <class D> void planResistance(const D& d, arma::uword k) {
        if (!apply_temperature_ || fixed(d.temp_oper)) {
            t_ = 0;
            nc_.passive_branch_data.R(k) = tolerated(resistanceAt(d), d.tolerance);
        } else {
            heated_branches_.push_back({k, series(d.temp_oper), d.R, d.temp_base, d.alpha, d.tolerance});
        }
    }

    double resistanceAt(const Line& d) const {
        return apply_temperature_ ? d.R * ((d.temp_oper.get(t_) - d.temp_base) * d.alpha + 1.0) : d.R;
    }

    template <class D> double resistanceAt(const D& d) const {
        return apply_temperature_ ? d.get_r_corrected(t_) : d.R;
    }

    // The resistances the plan fixes, the rows whose values a step reads, and the controls.
    void planResistances() {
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
        k += grid_->upfcs.size();
        put(grid_->series_reactances);
        k = 0;
        const auto visit = [&](const auto& list, bool controlled) {
            for (const auto& p : list) {
                if (branch_connected_[k] == 1) {
                    varying_branches_.emplace_back(p.get(), k);
                }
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

    // A control whose profiles hold over the study has its row written here; a step applies only its effects, and
    // none at all when it holds neither the tap module nor the angle.
    void planControl(const ControllableBranchParent& d, arma::uword k) {
        const bool held = (!control_taps_phase_ || fixed(d.tap_phase_control_mode)) &&
                          (!control_taps_modules_ || fixed(d.tap_module_control_mode)) && fixed(d.vset) &&
                          fixed(d.Pset) && fixed(d.Qset) && fixed(d.tap_module) && fixed(d.tap_phase);
        if (!held) {
            controlled_branches_.push_back({&d, k, 0});
            return;
        }
        t_ = 0;
        branchControlValues(d, k);
        const ActiveBranchData& ab = nc_.active_branch_data;
        if (ab.tap_module_control_mode[k] != TapModuleControl::fixed ||
            ab.tap_phase_control_mode[k] != TapPhaseControl::fixed) {
            controlled_branches_.push_back({&d, k, 1});
        }
    }

    // A single compile's tap controls at the step, in row order after the warnings of the branches left out (the
    // other values of the step were written with the rest of each branch).
    void controlsOnce() {
        arma::uword k = grid_->lines.size() + grid_->dc_lines.size();
        const auto visit = [&](const auto& list) {
            for (const auto& p : list) {
                if (branch_connected_[k] != 0) {
                    branchControls(*p, k);
                }
                ++k;
            }
        };
        visit(grid_->transformers);
        visit(grid_->windings);
    }

    // A UPFC's series element is its impedance; its series converter holds the active flow at the from end, which
    // the generalized formulation does as it does for a phase shifter (the angle of the injected voltage is the
    // unknown, within a half turn either way). Its shunt converter (Qset, Vsh) is not modelled: the compile's
    // checks name the device.
    void planUpfc(const Upfc& d, arma::uword k) {
        PassiveBranchData& br = nc_.passive_branch_data;
        ActiveBranchData& ab = nc_.active_branch_data;
        br.R(k) = d.R;
        br.X(k) = d.X;
        br.R0(k) = d.R0;
        br.X0(k) = d.X0;
        br.R2(k) = d.R2;
        br.X2(k) = d.X2;
        ab.is_controlled(k) = 1;
        ab.tap_angle_min(k) = -M_PI;
        ab.tap_angle_max(k) = M_PI;
        if (control_taps_phase_) {
            ab.tap_phase_control_mode[k] = TapPhaseControl::Pf;
            ab.Pset(k) = d.Pfset / nc_.Sbase;
            ab.any_pf_control = true;
        }
    }

    // One entry of 1 at (k, ends[k]) for every row k of rows (ascending), written into out: in its memory when it has
    // this shape and entry count already. The rows come in order, so a counting sort by column suffices.
    void incidence(const std::vector<arma::uword>& rows, const Int64Vector& ends, arma::uword nbus,
                   IntSparseMatrix& out) {
        const arma::uword n_rows = ends.n_elem;
        std::vector<arma::uword>& next = incidence_next_;
        next.assign(nbus + 1, 0);
        for (const arma::uword k : rows) {
            const auto col = static_cast<arma::uword>(ends(k));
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
        for (arma::uword j = 0; j <= nbus; ++j) {
            col_ptrs[j] = next[j];
        }
        for (const arma::uword k : rows) {
            const arma::uword p = next[static_cast<arma::uword>(ends(k))]++;
            row_indices[p] = k;
            values[p] = 1;
        }
    }

    // The two incidence matrices of a two-terminal block with the given connected rows, built in the spares, which
    // then hold the block's empty matrices: restart hands the built ones back.
    void buildIncidence(BranchParentData& block, const std::vector<arma::uword>& rows, IntSparseMatrix& spare_f,
                        IntSparseMatrix& spare_t) {
        incidence(rows, block.F, block.nbus, spare_f);
        incidence(rows, block.T, block.nbus, spare_t);
        swapArrays(block.C_branch_bus_f, spare_f);
        swapArrays(block.C_branch_bus_t, spare_t);
    }

    // F, T and original_idx of row i as setBranchConnection writes them; the matrices follow in buildIncidence.
    static void connect(BranchParentData& block, arma::uword i, arma::sword f, arma::sword t,
                        std::vector<arma::uword>& rows) {
        block.original_idx(i) = i;
        block.F(i) = f;
        block.T(i) = t;
        rows.push_back(i);
    }

    // One converter control: the bus or converter whose quantity it acts on.
    void converterControl(const Vsc& d, arma::uword i, ConverterControlType mode, const PhysicalDevicePtr& dev,
                          double value, Int64Vector& bus_field, Int64Vector& branch_field) {
        const bool voltage = mode == ConverterControlType::Vm_dc || mode == ConverterControlType::Vm_ac;
        if (dev && dev->device_type != DeviceType::BusDevice) {
            std::cerr << "the formulation does not allow for VSC remote control yet\n";
            branch_field(i) = static_cast<arma::sword>(i);
        } else if (dev) {
            if (bus_ids_.empty()) {
                // Made at the first control that names a device: most converters name none.
                bus_ids_.reserve(nc_.bus_data.idtag.size());
                for (std::size_t b = 0; b < nc_.bus_data.idtag.size(); ++b) {
                    bus_ids_.emplace(nc_.bus_data.idtag[b], static_cast<arma::sword>(b));
                }
            }
            const auto it = bus_ids_.find(dev->idtag);
            if (it == bus_ids_.end()) {
                throw std::out_of_range("invalid unordered_map<K, T> key");
            }
            bus_field(i) = it->second;
            if (voltage) {
                registerConverterVoltageControl(it->second, nc_.bus_data.names[it->second], value);
            }
        } else if (voltage) {
            const arma::sword b = mode == ConverterControlType::Vm_dc ? vsc_from_[i] : vsc_to_[i];
            bus_field(i) = b;
            registerConverterVoltageControl(b, b >= 0 ? nc_.bus_data.names[b] : std::string(), value);
        } else {
            branch_field(i) = static_cast<arma::sword>(i);
        }
    }

    void planConverters() {
        if (grid_->vscs.empty()) {
            return;
        }
        VscData& vd = nc_.vsc_data;
        connected_links_.clear();
        vsc_from_.assign(grid_->vscs.size(), -1);
        vsc_to_.assign(grid_->vscs.size(), -1);
        for (arma::uword i = 0; i < grid_->vscs.size(); ++i) {
            const Vsc& d = *grid_->vscs[i];
            vd.names[i] = d.name;
            vd.idtag[i] = d.idtag;
            vd.mttf(i) = d.mttf;
            vd.mttr(i) = d.mttr;
            const arma::sword f = vsc_from_[i] = busOf(d.bus_from);
            const arma::sword t = vsc_to_[i] = busOf(d.bus_to);
            if (f < 0 || t < 0) {
                vd.F(i) = -1;
                vd.T(i) = -1;
                continue;
            }
            connect(vd, i, f, t, connected_links_);
            vd.Kdp(i) = d.kdp;
            vd.alpha1(i) = d.alpha1;
            vd.alpha2(i) = d.alpha2;
            vd.alpha3(i) = d.alpha3;
        }
        buildIncidence(vd, connected_links_, spare_vsc_f_, spare_vsc_t_);
    }

    void converters() {
        VscData& vd = nc_.vsc_data;
        for (arma::uword i = 0; i < grid_->vscs.size(); ++i) {
            const Vsc& d = *grid_->vscs[i];
            const double rate = d.rate.get(t_);
            vd.rates(i) = rate;
            vd.active(i) = d.active.get(t_) ? 1 : 0;
            vd.contingency_rates(i) = rate * d.contingency_factor.get(t_);
            vd.protection_rates(i) = rate * d.protection_rating_factor.get(t_);
            vd.overload_cost(i) = d.cost.get(t_);
            if (!connectedOrLeftOut(vd, i, vsc_from_[i], vsc_to_[i], "Vsc", d.name)) {
                continue;
            }
            vd.contingency_enabled(i) = d.contingency_enabled.get(t_) ? 1 : 0;
            vd.monitor_loading(i) = d.monitor_loading.get(t_) ? 1 : 0;
            vd.control1[i] = d.control1.get(t_);
            vd.control2[i] = d.control2.get(t_);
            vd.control1_val(i) = d.control1_val.get(t_);
            vd.control2_val(i) = d.control2_val.get(t_);
            converterControl(d, i, vd.control1[i], valueAt(d.control1_dev, t_), vd.control1_val(i), vd.control1_bus_idx,
                             vd.control1_branch_idx);
            converterControl(d, i, vd.control2[i], valueAt(d.control2_dev, t_), vd.control2_val(i), vd.control2_bus_idx,
                             vd.control2_branch_idx);
        }
    }

    // A converter or link whose bus did not resolve (an archive reference to nothing) is left out of the circuit:
    // its row stays out of service with no end bus (-1), so no island takes it and no matrix has its entry.
    bool connectedOrLeftOut(BranchParentData& d, arma::uword i, arma::sword f, arma::sword t, const char* kind,
                            const std::string& name) {
        if (f >= 0 && t >= 0) {
            return true;
        }
        d.active(i) = 0;
        d.F(i) = -1;
        d.T(i) = -1;
        warnLeftOut(name, kind);
        return false;
    }

    void planHvdcLinks() {
        HvdcData& hd = nc_.hvdc_data;
        connected_links_.clear();
        hvdc_from_.assign(grid_->hvdc_lines.size(), -1);
        hvdc_to_.assign(grid_->hvdc_lines.size(), -1);
        for (arma::uword i = 0; i < grid_->hvdc_lines.size(); ++i) {
            const HvdcLine& d = *grid_->hvdc_lines[i];
            const arma::sword f = hvdc_from_[i] = busOf(d.bus_from);
            const arma::sword t = hvdc_to_[i] = busOf(d.bus_to);
            hd.names[i] = d.name;
            hd.idtag[i] = d.idtag;
            if (f < 0 || t < 0) {
                hd.active(i) = 0;
                hd.F(i) = -1;
                hd.T(i) = -1;
                continue;
            }
            connect(hd, i, f, t, connected_links_);
            hd.dispatchable(i) = d.dispatchable ? 1 : 0;
            hd.control_mode[i] = d.control_mode;
            hd.r(i) = d.r;
            hd.Vnf(i) = d.bus_from->Vnom;
            hd.Vnt(i) = d.bus_to->Vnom;
        }
        buildIncidence(hd, connected_links_, spare_hvdc_f_, spare_hvdc_t_);
    }

    void hvdcLinks() {
        HvdcData& hd = nc_.hvdc_data;
        const double c = std::cos(1.0471975511965976);
        for (arma::uword i = 0; i < grid_->hvdc_lines.size(); ++i) {
            const HvdcLine& d = *grid_->hvdc_lines[i];
            const arma::sword f = hvdc_from_[i];
            const arma::sword t = hvdc_to_[i];
            if (!connectedOrLeftOut(hd, i, f, t, "HvdcLine", d.name)) {
                continue;
            }
            const double rate = d.rate.get(t_);
            hd.rates(i) = rate;
            const bool active = d.active.get(t_);
            hd.active(i) = active ? 1 : 0;
            hd.contingency_rates(i) = rate * d.contingency_factor.get(t_);
            hd.protection_rates(i) = rate * d.protection_rating_factor.get(t_);
            hd.angle_droop(i) = d.angle_droop.get(t_);
            const double P = d.Pset.get(t_);
            hd.Pset(i) = P;
            const double vf = d.Vset_f.get(t_);
            const double vt = d.Vset_t.get(t_);
            hd.Vset_f(i) = vf;
            hd.Vset_t(i) = vt;
            if (active) {
                registerVoltageControl(f, -1, true, d.bus_from->name, vf);
                registerVoltageControl(t, -1, true, d.bus_to->name, vt);
            }
            hd.Qmin_f(i) = std::tan(d.min_firing_angle_f) * P;
            hd.Qmax_f(i) = std::tan(std::acos((std::cos(d.max_firing_angle_f) + c) * 0.5)) * P;
            hd.Qmin_t(i) = std::tan(d.min_firing_angle_t) * P;
            hd.Qmax_t(i) = std::tan(std::acos((std::cos(d.max_firing_angle_t) + c) * 0.5)) * P;
        }
    }

    using TapNode = std::map<std::uint64_t, const RealVector*>::node_type;

    const MultiCircuit* grid_;
    Logger* logger_ = nullptr;
    std::uint64_t t_ = 0;
    bool use_stored_guess_;
    bool control_remote_voltage_;
    bool apply_temperature_;
    BranchImpedanceMode tolerance_mode_;
    bool control_taps_modules_;
    bool control_taps_phase_;
    NumericalCircuit nc_;
    std::unique_ptr<NumericalCircuit> blank_; // the structure pass alone, without name lists; none for one compile
    bool filled_ = false;
    bool merge_pending_ = false;
    bool planning_ = false;   // a plan for many steps, not a single compile
    BusMergeMemo merge_memo_; // the last step's merge, reused while buses and reducible branches keep their state
    std::uint64_t stamp_ = 0;
    std::vector<char> topology_; // in-service flags of buses, branches, converters and links at the stamp
    Positions<Bus> bus_pos_;
    Positions<Area> area_pos_;
    Positions<Substation> substation_pos_;
    IntSparseMatrix spare_f_; // the incidence matrices' other storage (see planBranches)
    IntSparseMatrix spare_t_;
    IntSparseMatrix spare_vsc_f_;
    IntSparseMatrix spare_vsc_t_;
    IntSparseMatrix spare_hvdc_f_;
    IntSparseMatrix spare_hvdc_t_;
    std::vector<arma::uword> incidence_next_;
    std::vector<TapNode> tap_nodes_; // tap table nodes of an earlier compile, for the next one's tables
    std::unordered_map<std::string, arma::sword> bus_ids_; // bus idtag -> position, for converter controls
    std::vector<arma::uword> connected_;                   // branch rows with both buses
    std::vector<arma::uword> connected_links_;             // the same, of the converters or HVDC links
    std::vector<char> branch_connected_; // per branch row: 0 an end is not the grid's, 1 connected, 2 and fixed
    std::vector<const BranchParent*> left_out_branches_; // the rows with 0 there, ascending
    std::vector<std::pair<const BranchParent*, arma::uword>> varying_branches_;
    std::vector<PlannedControl> controlled_branches_;
    std::vector<HeatedBranch> heated_branches_; // rows whose resistance follows a moving temperature
    StepBlock step_block_;                      // the moving dense profiles of a plan
    const double* step_values_ = nullptr;       // their values at the step filled
    std::vector<arma::sword> load_bus_; // per load-like row, -1 when left out
    std::vector<char> load_fixed_;      // per load-like row: 1 its values written by the plan, 2 by a single compile,
                                        // 3 all but the powers written by the plan
    std::vector<std::pair<SeriesRef, SeriesRef>> load_powers_; // per load with 3 there: its P and Q
    std::vector<arma::sword> shunt_bus_;
    std::vector<arma::sword> generator_bus_;
    std::vector<arma::sword> battery_bus_;
    std::vector<arma::sword> vsc_from_;
    std::vector<arma::sword> vsc_to_;
    std::vector<arma::sword> hvdc_from_;
    std::vector<arma::sword> hvdc_to_;
    std::vector<RememberedBus> shunt_control_;
    std::vector<RememberedBus> generator_control_;
    std::vector<FixedUnit> generator_fixed_;
    std::vector<FixedUnit> battery_fixed_;
    std::vector<UnitSeries> generator_series_;
    std::vector<UnitSeries> battery_series_;
    std::vector<arma::uword> varying_buses_; // buses whose state a step reads
    std::vector<std::complex<double>> stored_turns_; // per bus of a plan with a stored guess: cos and sin of Va0
    std::vector<RememberedBus> battery_control_;
    std::vector<char> marks_; // a voltage-controlling device has written its set point into the bus's Vbus
    std::vector<arma::sword> remote_holder_; // per PQV bus: the P bus whose units hold it, -1 for none
    std::vector<arma::uword> share_count_;
    std::vector<char> share_all_snom_;
    std::vector<char> share_redo_;
};

namespace {

// A dense profile shorter than the grid's time steps fails its read with the library's bare "invalid vector
// subscript": the compile that meets one names the device and the property instead.
template <class Compile> decltype(auto) namingShortProfiles(const MultiCircuit& grid, std::uint64_t t, Compile&& run) {
    try {
        return run();
    } catch (const std::out_of_range&) {
        const std::string where = shortProfileAt(grid, t);
        if (where.empty()) {
            throw;
        }
        throw std::out_of_range("Profile shorter than the time steps of the grid: " + where + ", step " +
                                std::to_string(t) + " was read");
    }
}

void checkTimeIndex(const MultiCircuit& grid, std::uint64_t t_idx) {
    // Every profile has one value per time step: a later index would fail deep inside, on whichever device comes
    // first, with a text that names neither.
    if (t_idx >= grid.time_array.size()) {
        throw std::out_of_range("Index out of range for time steps: time index " + std::to_string(t_idx) + " with " +
                                std::to_string(grid.time_array.size()) + " time steps");
    }
}

} // namespace

struct CircuitLease::Slot {
    std::unique_ptr<CompilePlan::Impl> compiler; // none until the first compile
    const MultiCircuit* grid = nullptr;          // of the last compile, only compared
    bool busy = false;
    std::uint64_t last_use = 0;
};

namespace {

// The compilers of this thread's leased circuits, busy or idle. An idle one keeps the last circuit it compiled and
// its scratch, for the next compile to write into.
class CompileStore {
public:
    static CompileStore& forThisThread() {
        thread_local CompileStore store;
        return store;
    }

    // The store of this thread, or none once the thread's exit has destroyed it (a plan may end later).
    static CompileStore* ofThisThreadWhileOpen() { return closed() ? nullptr : &forThisThread(); }

    ~CompileStore() { closed() = true; }

    // Circuits kept idle per thread: the one of the last compile and one of a compile nested in its use.
    static constexpr std::size_t kKept = 2;

    // An idle compiler, the one that compiled grid last when there is one (its arrays have the sizes to come).
    CircuitLease::Slot* acquire(const MultiCircuit& grid) {
        ++tick_;
        CircuitLease::Slot* chosen = nullptr;
        const auto rank = [&grid](const CircuitLease::Slot& s) { return std::pair(s.grid == &grid, s.last_use); };
        for (const auto& s : slots_) {
            if (!s->busy && (!chosen || rank(*s) > rank(*chosen))) {
                chosen = s.get();
            }
        }
        if (!chosen) {
            slots_.push_back(std::make_unique<CircuitLease::Slot>());
            chosen = slots_.back().get();
        }
        chosen->busy = true;
        chosen->last_use = tick_;
        chosen->grid = &grid;
        // Beyond the count kept, idle ones go, the least recently used first.
        dropIdleBeyondKept();
        return chosen;
    }

    // An idle compiler taken out of the store for a plan's own use (none when no idle one has one).
    std::unique_ptr<CompilePlan::Impl> take(const MultiCircuit& grid) {
        auto chosen = slots_.end();
        const auto rank = [&grid](const CircuitLease::Slot& s) { return std::pair(s.grid == &grid, s.last_use); };
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (!(*it)->busy && (*it)->compiler && (chosen == slots_.end() || rank(**it) > rank(**chosen))) {
                chosen = it;
            }
        }
        if (chosen == slots_.end()) {
            return nullptr;
        }
        std::unique_ptr<CompilePlan::Impl> compiler = std::move((*chosen)->compiler);
        slots_.erase(chosen);
        return compiler;
    }

    // A plan's compiler, idle from now on (the least recently used idle one goes when more are kept).
    void keep(std::unique_ptr<CompilePlan::Impl> compiler, const MultiCircuit* grid) {
        auto slot = std::make_unique<CircuitLease::Slot>();
        slot->compiler = std::move(compiler);
        slot->grid = grid;
        slot->last_use = ++tick_;
        slots_.push_back(std::move(slot));
        dropIdleBeyondKept();
    }

private:
    void dropIdleBeyondKept() {
        while (slots_.size() > kKept) {
            auto oldest = slots_.end();
            for (auto it = slots_.begin(); it != slots_.end(); ++it) {
                if (!(*it)->busy && (oldest == slots_.end() || (*it)->last_use < (*oldest)->last_use)) {
                    oldest = it;
                }
            }
            if (oldest == slots_.end()) {
                return;
            }
            slots_.erase(oldest);
        }
    }

    // Trivially destructible, so readable on the thread until it ends.
    static bool& closed() {
        thread_local bool flag = false;
        return flag;
    }

    std::vector<std::unique_ptr<CircuitLease::Slot>> slots_;
    std::uint64_t tick_ = 0;
};

} // namespace

CircuitLease::CircuitLease(CircuitLease&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), circuit_(std::exchange(other.circuit_, nullptr)) {}

CircuitLease& CircuitLease::operator=(CircuitLease&& other) noexcept {
    if (this != &other) {
        if (slot_) {
            slot_->busy = false;
        }
        slot_ = std::exchange(other.slot_, nullptr);
        circuit_ = std::exchange(other.circuit_, nullptr);
    }
    return *this;
}

CircuitLease::~CircuitLease() {
    if (slot_) {
        slot_->busy = false;
    }
}

CircuitLease compileLeased(const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx, bool use_stored_guess,
                           bool control_remote_voltage, bool apply_temperature,
                           BranchImpedanceMode branch_tolerance_mode, bool control_taps_modules,
                           bool control_taps_phase) {
    checkTimeIndex(grid, t_idx);
    CircuitLease lease;
    lease.slot_ = CompileStore::forThisThread().acquire(grid);
    // From here a failure gives the slot back through the lease; the next compile in it starts afresh.
    std::unique_ptr<CompilePlan::Impl>& compiler = lease.slot_->compiler;
    if (compiler) {
        compiler->restart(grid, use_stored_guess, control_remote_voltage, apply_temperature, branch_tolerance_mode,
                          control_taps_modules, control_taps_phase, false);
    } else {
        compiler =
            std::make_unique<CompilePlan::Impl>(grid, use_stored_guess, control_remote_voltage, apply_temperature,
                                                branch_tolerance_mode, control_taps_modules, control_taps_phase, false);
    }
    lease.circuit_ =
        &namingShortProfiles(grid, t_idx, [&]() -> NumericalCircuit& { return compiler->compileOnce(t_idx, logger); });
    return lease;
}

// A plan takes an idle compiler of the thread's store when there is one, and leaves its own there when it ends (on
// whichever thread that is): a study's plans build in the memory of the last one.
CompilePlan::CompilePlan(const MultiCircuit& grid, bool use_stored_guess, bool control_remote_voltage,
                         bool apply_temperature, BranchImpedanceMode branch_tolerance_mode, bool control_taps_modules,
                         bool control_taps_phase)
    : grid_(&grid) {
    CompileStore* store = CompileStore::ofThisThreadWhileOpen();
    impl_ = store ? store->take(grid) : nullptr;
    if (impl_) {
        impl_->restart(grid, use_stored_guess, control_remote_voltage, apply_temperature, branch_tolerance_mode,
                       control_taps_modules, control_taps_phase, true);
    } else {
        impl_ = std::make_unique<Impl>(grid, use_stored_guess, control_remote_voltage, apply_temperature,
                                       branch_tolerance_mode, control_taps_modules, control_taps_phase, true);
    }
}

CompilePlan::~CompilePlan() {
    CompileStore* store = CompileStore::ofThisThreadWhileOpen();
    if (impl_ && store) {
        store->keep(std::move(impl_), grid_);
    }
}

CompilePlan::CompilePlan(CompilePlan&&) noexcept = default;
CompilePlan& CompilePlan::operator=(CompilePlan&&) noexcept = default;

const NumericalCircuit& CompilePlan::fill(std::uint64_t t_idx, Logger& logger) {
    checkTimeIndex(*grid_, t_idx);
    return namingShortProfiles(*grid_, t_idx, [&]() -> const NumericalCircuit& { return impl_->fill(t_idx, logger); });
}

NumericalCircuit compile(const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx, bool use_stored_guess,
                         bool control_remote_voltage, bool apply_temperature, BranchImpedanceMode branch_tolerance_mode,
                         bool control_taps_modules, bool control_taps_phase) {
    checkTimeIndex(grid, t_idx);
    CompilePlan::Impl compiler(grid, use_stored_guess, control_remote_voltage, apply_temperature, branch_tolerance_mode,
                               control_taps_modules, control_taps_phase, false);
    return std::move(
        namingShortProfiles(grid, t_idx, [&]() -> NumericalCircuit& { return compiler.compileOnce(t_idx, logger); }));
}

} // namespace ondrix
