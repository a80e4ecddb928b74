#pragma once

// The compiler behind compile(), compileLeased and CompilePlan, for the files of its passes alone:
// compile_plan.cpp (steps, resets, voltage controls), compile_injections.cpp (buses, loads, shunts, units),
// compile_branches.cpp (branches and tap controls), compile_links.cpp (converters and HVDC links).

#include "numerical/compile.h"
#include "numerical/compile_checks.h"
#include "numerical/compile_findings.h"

#include "core/checked.h"
#include "core/enum_texts.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ondrix {

namespace compile_parts {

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

// Whether two texts are equal, compared inline eight bytes at a time: the texts of a circuit are short, and a call
// of memcmp for each costs more than the comparison.
inline bool sameText(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    if (n != b.size()) {
        return false;
    }
    const char* x = a.data();
    const char* y = b.data();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t u;
        std::uint64_t v;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        if (u != v) {
            return false;
        }
    }
    for (; i < n; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

// A device's text into a circuit's list. A compile into kept storage mostly finds the same text there: compared in
// place it costs less than the out-of-line assignment, which copies even then.
inline void putText(std::string& to, const std::string& from) {
    if (!sameText(to, from)) {
        to = from;
    }
}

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
// steps. Only steps taken in order read ahead: after a jump (every 24th hour, the steps of a cluster) a block of
// eight would be copied for the one step used. The profiles are a list of the plan's tables, which plans share;
// the block of values read is the plan's own.
class StepBlock {
public:
    using Columns = std::vector<const double*>;

    void clear() { first_ = kNone; }

    static std::int64_t add(Columns& columns, const double* values) {
        columns.push_back(values);
        return static_cast<std::int64_t>(columns.size()) - 1;
    }

    // The values of every column at step t (t < nt).
    const double* at(const Columns& columns, std::uint64_t t, std::uint64_t nt) {
        if (first_ == kNone || t < first_ || t >= first_ + count_) {
            load(columns, t, last_ != kNone && t == last_ + 1 ? kSteps : 1, nt);
        }
        last_ = t;
        return values_.data() + (t - first_) * columns.size();
    }

private:
    static constexpr std::uint64_t kSteps = 8;
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    void load(const Columns& columns, std::uint64_t first, std::uint64_t steps, std::uint64_t nt) {
        const std::size_t n = columns.size();
        values_.resize(kSteps * n);
        const std::uint64_t count = std::min(steps, nt - first);
        for (std::size_t c = 0; c < n; ++c) {
            const double* v = columns[c] + first;
            for (std::uint64_t k = 0; k < count; ++k) {
                values_[k * n + c] = v[k];
            }
        }
        first_ = first;
        count_ = count;
    }

    std::vector<double> values_;
    std::uint64_t first_ = kNone;
    std::uint64_t count_ = 0;
    std::uint64_t last_ = kNone; // the step read last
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
inline void swapArrays(IntSparseMatrix& a, IntSparseMatrix& b) {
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

inline CircuitSizes sizesOf(const MultiCircuit& grid) {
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

inline NumericalCircuit sizedCircuit(const MultiCircuit& grid) {
    const CircuitSizes n = sizesOf(grid);
    return NumericalCircuit(n.nbus, n.nbr, n.nhvdc, n.nvsc, n.nload, n.ngen, n.nbatt, n.nshunt, grid.Sbase, 0);
}

} // namespace compile_parts

// What the structure passes derive from the grid and the options alone and the steps only read: the blank circuit a
// plan's fill resets to, the positions and the tables per row. Each compiler builds its own; a plan may read
// another's in place of its own (readShared), and no compiler writes them once others may read them (a restart
// builds new ones then), so that the plans of a study's workers hold them once.
struct CompilePlan::Shared {
    template <class T> using Positions = compile_parts::Positions<T>;

    // The grid and the options they were built for: only a plan of those may read them.
    const MultiCircuit* grid = nullptr;
    bool use_stored_guess = false;
    bool control_remote_voltage = true;
    bool apply_temperature = false;
    BranchImpedanceMode tolerance_mode = BranchImpedanceMode::Specified;
    bool control_taps_modules = true;
    bool control_taps_phase = true;

    std::unique_ptr<NumericalCircuit> blank; // the structure pass alone, without name lists; none for one compile
    Positions<Bus> bus_pos;
    compile_parts::StepBlock::Columns step_columns;     // the moving dense profiles of a plan
    std::vector<const BranchParent*> left_out_branches; // the branch rows an end of which is not the grid's, ascending
    std::vector<std::pair<const BranchParent*, arma::uword>> varying_branches;
    std::vector<compile_parts::PlannedControl> controlled_branches;
    std::vector<compile_parts::HeatedBranch> heated_branches; // rows whose resistance follows a moving temperature
    std::vector<arma::sword> load_bus;                        // per load-like row, -1 when left out
    std::vector<char> load_fixed; // per load-like row: 1 its values written by the plan, 2 by a single compile,
                                  // 3 all but the powers written by the plan
    std::vector<std::pair<compile_parts::SeriesRef, compile_parts::SeriesRef>> load_powers; // per load with 3 there
    std::vector<arma::sword> shunt_bus;
    std::vector<arma::sword> generator_bus;
    std::vector<arma::sword> battery_bus;
    std::vector<arma::sword> vsc_from; // the DC side
    std::vector<arma::sword> vsc_to;   // the AC side
    std::vector<char> vsc_one_kind;    // per converter: both buses AC or both DC (an Error at each step)
    std::vector<arma::sword> hvdc_from;
    std::vector<arma::sword> hvdc_to;
    std::vector<compile_parts::FixedUnit> generator_fixed;
    std::vector<compile_parts::FixedUnit> battery_fixed;
    std::vector<compile_parts::UnitSeries> generator_series;
    std::vector<compile_parts::UnitSeries> battery_series;
    std::vector<arma::uword> varying_buses;         // buses whose state a step reads
    std::vector<std::complex<double>> stored_turns; // per bus of a plan with a stored guess: cos and sin of Va0
};

// The compilation, split in two: the structure passes write what comes from the grid alone, the value passes what
// comes from the profiles at one step, in the order a single pass would have written them. A plan runs the
// structure passes once in its constructor and the value passes at every fill; a single compile (compileOnce) runs
// each structure pass right before its value pass.
class CompilePlan::Impl {
private:
    template <class T> using Positions = compile_parts::Positions<T>;
    using FixedUnit = compile_parts::FixedUnit;
    using HeatedBranch = compile_parts::HeatedBranch;
    using PlannedControl = compile_parts::PlannedControl;
    using RememberedBus = compile_parts::RememberedBus;
    using SeriesRef = compile_parts::SeriesRef;
    using StepBlock = compile_parts::StepBlock;
    using UnitField = compile_parts::UnitField;
    using UnitSeries = compile_parts::UnitSeries;

public:
    Impl(const MultiCircuit& grid, bool use_stored_guess, bool control_remote_voltage, bool apply_temperature,
         BranchImpedanceMode tolerance_mode, bool control_taps_modules, bool control_taps_phase, bool keep_blank)
        : grid_(&grid), use_stored_guess_(use_stored_guess), control_remote_voltage_(control_remote_voltage),
          apply_temperature_(apply_temperature), tolerance_mode_(tolerance_mode),
          control_taps_modules_(control_taps_modules), control_taps_phase_(control_taps_phase),
          nc_(compile_parts::sizedCircuit(grid)) {
        start(keep_blank);
    }

    // A compiler for grid (a plan with keep_blank) in the storage of this one (the circuit and the scratch of an
    // earlier compile or plan, which may have failed half-way): afterwards everything is as a new compiler would
    // have it, with the arrays in the memory they held.
    void restart(const MultiCircuit& grid, bool use_stored_guess, bool control_remote_voltage, bool apply_temperature,
                 BranchImpedanceMode tolerance_mode, bool control_taps_modules, bool control_taps_phase,
                 bool keep_blank);

    // The tables the steps read, for other plans to read: from now on no restart writes them.
    std::shared_ptr<const Shared> share() {
        own_handed_out_ = own_handed_out_ || tables_ == own_;
        return tables_;
    }

    // A plan reads shared, another plan's of the same grid and options, in place of its own, which go.
    void readShared(std::shared_ptr<const Shared> shared);

    // One compile: each structure pass right before its value pass, while the devices it read are still in the
    // cache.
    NumericalCircuit& compileOnce(std::uint64_t t, Logger& logger);

    // The in-service flags (position, 0 or 1) the next single compile gives these passive branch rows before the
    // buses joined by reducible branches merge: the circuit of an event that opens or closes a switch.
    void holdBranchStates(BranchStates states) {
        held_branch_states_ = std::move(states);
    }

    // In a single compile with each unit's values of the step (generators() then has nothing left to do).
    void planGenerators();

    void generators();

    // The circuit at t. The first fill writes over the structure pass; every later one first resets the circuit to
    // it (which needs the blank copy the plan keeps).
    NumericalCircuit& fill(std::uint64_t t, Logger& logger);

private:
    // What every compiler starts from, with nc_ as constructed for grid_: the scratch as new (in the memory it
    // holds) and, for a plan, the structure passes and their blank copy.
    void start(bool keep_blank);

    // Whether the grid's buses are those (the same objects in the same order) that the bus positions and the memos
    // of the buses of rows were taken from; they are from now on.
    bool sameBuses();

    // The tables the structure passes write, and those the steps read (the same until the plan reads another's).
    Shared& own() { return *own_; }
    const Shared& tables() const { return *tables_; }

    // The steps of compileOnce and fill, their findings folded into the caller's logger.
    NumericalCircuit& compileStep(std::uint64_t t);
    NumericalCircuit& fillStep(std::uint64_t t);

    // step() with its findings folded into logger, those before a failure included.
    template <class Step> NumericalCircuit& folding(Logger& logger, Step step) {
        findings_.start(logger);
        NumericalCircuit* nc = nullptr;
        try {
            nc = &step();
        } catch (...) {
            findings_.finish();
            throw;
        }
        findings_.finish();
        return *nc;
    }

    void startStep(std::uint64_t t);

    // A stored guess is a start only: it gives every bus its angle, and the magnitude of the buses that no device
    // holds, while a voltage-controlled bus starts at the set point that the solve holds it at (written over the
    // stored magnitude above). Its stored magnitude would make another problem, not another start.
    void storedAngles();
    // An external grid in VD mode at bus b makes it a slack holding the grid's angle va (the first one's, when
    // several are).
    void noteGridAngle(arma::sword b, double va);
    // The angle that bus b of the grid holds as a slack: its external grid's, else its stored Va0.
    double heldAngle(arma::uword b) const;
    // A flat start puts each slack bus at its own angle (the stored start has it already): after the merge, a
    // merged bus at that of the slack whose set point it kept. A held angle that is not finite is an Error.
    void slackAngles();
    // A Warning for group g of the merge when its slack buses held different angles before it: the merged bus holds
    // that of root, the bus whose role the group took.
    void tellJoinedSlackAngles(std::size_t g, arma::uword root);

    NumericalCircuit& finishStep();
    // The voltage controls of the buses the merge joined, as if their devices had named the merged bus from the
    // start: the merged bus holds the kept set point by its own units when any unit of the group holds a bus of
    // the group, else by the plant that held the kept bus from afar, and every other plant that held a bus of the
    // group shares it (a PQ bus). A plant can hold one bus, and a bus that holds a voltage holds none afar.
    void joinMergedControls();
    // One Warning per group of buses that closed switches joined holding different voltage set points: the merge
    // keeps one of them.
    void tellJoinedSetPoints();
    // A slack bus without a source in service is no reference: it takes the type its other devices give it. One
    // without any source device is kept as the grid's infinite bus, with a Warning.
    void demoteSlacksWithoutSource();

    // Back to the structure pass in every field a step adds to, writes in some steps only, or the bus merge
    // changes. The others hold what the structure pass wrote, or what this step writes over whole in the same rows
    // at every step: those need no reset.
    void resetToBlank();

    // The fields a step writes, and with merged those only the bus merge changes, from `from` into `to`: one list
    // for both the reset of a step (from the blank) and the blank itself (from the structure pass, all). Without
    // all, the fields that every step writes whole in the same rows are left as they are.
    static void copyStepFields(NumericalCircuit& to, const NumericalCircuit& from, bool merged, bool all);

    static void resetUnits(GeneratorData& d, const GeneratorData& b);

    // What a step writes in every two-terminal block.
    static void resetLinks(BranchParentData& d, const BranchParentData& b);

    // A new stamp whenever the elements in service differ from the last fill's: from one counter for the process,
    // so that no two plans share one.
    void stampTopology();

    // Whether the elements in service are those of the stamp, compared in place.
    bool sameTopology() const;

    // Only a plan looks for profiles that hold over the study: a single compile would pay for the scan of dense
    // profiles and gain nothing.
    template <class T> bool fixed(const Profile<T>& profile) const {
        return planning_ && compile_parts::fixedOver(profile, grid_->time_array.size());
    }

    // A moving profile of a plan, in the step block when it is dense over the grid's steps.
    SeriesRef series(const Profile<double>& profile);

    double valueOf(const SeriesRef& s) const { return s.column >= 0 ? step_values_[s.column] : s.at(t_); }

    arma::sword busOf(const BusPtr& bus) const { return lookup(tables().bus_pos, bus); }

    arma::sword busOf(const BusPtr& bus, RememberedBus& memo) const {
        if (bus.get() != memo.bus) {
            memo.bus = bus.get();
            memo.position = busOf(bus);
        }
        return memo.position;
    }

    // V1: bus a carries a voltage-controlling device with set point v, regulating bus b when remote applies.
    void registerVoltageControl(arma::sword a, arma::sword b, bool remote, const std::string& device, double v);

    // Bus a's own units hold it while a remote plant held it so far: that plant's bus shares it from now on, as a PQ
    // bus.
    void releaseRemoteHolder(arma::sword a);

    // An HVDC link end on bus b in service: it holds b or the bus control (-1: none; named: the device's own
    // pointer, for the entry of one that is not the grid's) at v, or nothing with a power factor pf other than 0.
    void holdEnd(const HvdcLine& d, arma::sword b, arma::sword control, const BusPtr& named, double pf,
                 const std::string& device, double v);

    // V2, on the marks as step 8 left them: a converter's control is seen by no other control.
    void registerConverterVoltageControl(arma::sword g, const std::string& device, double v);

    // In a single compile with the buses' state of the step.
    void planBuses();

    void buses();

    // The fields every injection row shares, once its bus is known.
    template <class Block, class D> static void injectionCommon(Block& blk, arma::uword r, arma::sword b, const D& d) {
        blk.bus_idx(r) = b;
        compile_parts::putText(blk.names[r], d.name);
        compile_parts::putText(blk.idtag[r], d.idtag);
        blk.mttf(r) = d.mttf;
        blk.mttr(r) = d.mttr;
    }

    // The bus of an injection: -1 (and the row stays as constructed, out of service, without texts) when it has
    // none or when it is not one of the grid's buses.
    // memo: the row's bus from the last compile (see sameBuses).
    template <class Block, class D>
    arma::sword planInjectionBus(const D& device, Block& blk, arma::uword r, RememberedBus& memo) const {
        const arma::sword b = busOf(device.bus, memo);
        if (b < 0) {
            blk.bus_idx(r) = -1;
            blk.names[r].clear(); // the block's reset leaves the texts of a single compile to it
            blk.idtag[r].clear();
        }
        return b;
    }

    // The warning for a device left out of the circuit because a bus of it (bus, or other when given) is missing,
    // or else is not one of the grid's buses: the entry says which, and names the buses not in the grid.
    void warnLeftOut(const std::string& name, const std::string& kind, const BusPtr& bus,
                     const BusPtr* other = nullptr);

    // The warning for a control whose bus is set but is not one of the grid's: what says what the control does
    // instead (kForeignTapControl, kForeignControlOwnBus), the entry names the device and the bus.
    void warnForeignControl(const EditableDevice& device, const Bus& bus, const char* what);

    // At every step, as a single pass would: the warning for an injection left out.
    template <class D> bool injectionKept(const D& device, arma::sword b) {
        if (b < 0) {
            warnLeftOut(device.name, deviceTypeToString(device.device_type), device.bus);
            return false;
        }
        return true;
    }

    void planLoadLike();

    // The values of a load at the step and its part of the bus sums.
    void loadValues(const Load& d, arma::uword r, arma::sword b);

    void loadLike();

    void planShunts();

    void shunts();

    void planGenerator(const Generator& d, GeneratorData& gd, arma::uword g, std::vector<arma::sword>& buses,
                       RememberedBus& bus_memo, FixedUnit& fixed_unit, std::vector<UnitSeries>& series_out);

    // The moving profiles of the units with a row path, into their rows.
    void unitSeries(GeneratorData& gd, const std::vector<UnitSeries>& list) const;

    void generator(const Generator& d, GeneratorData& gd, arma::uword g, arma::sword b, RememberedBus& control_memo,
                   const FixedUnit& fixed_unit);

    // A unit in service at bus b: a controlled one takes a share of the bus's reactive power by its P, any other
    // adds the fixed reactive power of its power factor.
    void reactiveShare(GeneratorData& gd, arma::uword g, arma::sword b, bool controlled);

    // What a step does for a unit whose values the plan wrote: the same controls and shares as generator(), from
    // the row (the bus's name is the unit's bus's).
    void fixedUnit(const Generator& d, GeneratorData& gd, arma::uword g, arma::sword b, const FixedUnit& u);

    // In a single compile with each unit's values of the step, as planGenerators.
    void planBatteries();

    void batteries();

    // The reactive power of a bus is split among its voltage-controlling devices by their P. Where those weights sum
    // to 0 (synchronous condensers, units at P = 0) the split falls back to Snom, or to equal parts when a sharing
    // device has no Snom, so that the devices still carry the bus's reactive power.
    void evenOutReactiveShares();

    double tolerated(double R, double tolerance) const;

    // The common part of every branch kind, from the grid alone; false when an end is missing or not one of the
    // grid's buses. base_taps: the kind keeps the virtual taps of every branch, which then come from the buses'
    // rows (written already) rather than from the bus objects, a cache miss each; without, the caller writes them.
    bool planBranchCommon(const BranchParent& d, arma::uword k, bool base_taps);

    // Whether branch kind D keeps the virtual taps of every branch (of every transformer with Base = Transformer2W).
    template <class D, class Base = BranchParent> static constexpr bool baseTaps() {
        return std::is_same_v<decltype(&D::get_virtual_taps), decltype(&Base::get_virtual_taps)>;
    }

    // The virtual taps of a transformer's row k, from the buses' rows where its kind keeps the transformer's rule.
    template <class D> void transformerTaps(const D& d, arma::uword k) {
        PassiveBranchData& br = nc_.passive_branch_data;
        const BusData& bd = nc_.bus_data;
        const auto [vf, vt] = baseTaps<D, Transformer2W>()
                                  ? transformerVirtualTaps(d.HV, d.LV, bd.Vnom(br.F(k)), bd.Vnom(br.T(k)))
                                  : d.get_virtual_taps();
        br.virtual_tap_f(k) = vf;
        br.virtual_tap_t(k) = vt;
    }

    void branchValues(const BranchParent& d, arma::uword k);

    void planBranchControls(const ControllableBranchParent& d, arma::uword k);

    // The control's own row at the step.
    void branchControlValues(const ControllableBranchParent& d, arma::uword k);

    // What the control's row does beyond it: the flags, warnings and the voltage it holds.
    void branchControlEffects(const ControllableBranchParent& d, arma::uword k);

    template <class D> void planTransformerLike(const D& d, arma::uword k);

    // A single compile's resistance at the step, written with the rest of the branch.
    template <class D> void resistanceOnce(const D& d, arma::uword k) {
        if (!planning_) {
            nc_.passive_branch_data.R(k) = tolerated(resistanceAt(d), d.tolerance);
        }
    }

    // tables[k] = table, in a node of the pool when it holds one.
    void putTable(IndexMap& tables, arma::uword k, const RealVector* table);

    // At every step: the warnings for the branches left out, in row order, before any other branch entry.
    void leftOutBranches();

    void planBranches();

    void branches();

    // The resistance of a branch at its temperature of the step, as the branch itself corrects it.
    template <class D> void planResistance(const D& d, arma::uword k) {
        if (!apply_temperature_ || fixed(d.temp_oper)) {
            t_ = 0;
            nc_.passive_branch_data.R(k) = tolerated(resistanceAt(d), d.tolerance);
        } else {
            own().heated_branches.push_back({k, series(d.temp_oper), d.R, d.temp_base, d.alpha, d.tolerance});
        }
    }

    double resistanceAt(const Line& d) const;

    template <class D> double resistanceAt(const D& d) const {
        return apply_temperature_ ? d.get_r_corrected(t_) : d.R;
    }

    // The resistances the plan fixes, the rows whose values a step reads, and the controls.
    void planResistances();

    // A control whose profiles hold over the study has its row written here; a step applies only its effects, and
    // none at all when it holds neither the tap module nor the angle.
    void planControl(const ControllableBranchParent& d, arma::uword k);

    // A single compile's tap control effects at the step, in row order after the warnings of the branches left out
    // (the values of the step, the controls' rows included, were written with the rest of each branch).
    void controlsOnce();

    // A UPFC is its series impedance and no more: its set points (Pset, Qset, Vsh) are not held, as a FACTS record
    // in fixed-impedance mode asks (its Pset 0 held would cut its flow). The compile's checks name the device.
    void planUpfc(const Upfc& d, arma::uword k);

    // One entry of 1 at (k, ends[k]) for every row k of rows (ascending), written into out: in its memory when it has
    // this shape and entry count already. The rows come in order, so a counting sort by column suffices.
    void incidence(const std::vector<arma::uword>& rows, const Int64Vector& ends, arma::uword nbus,
                   IntSparseMatrix& out);

    // The two incidence matrices of a two-terminal block with the given connected rows, built in the spares, which
    // then hold the block's empty matrices: restart hands the built ones back.
    void buildIncidence(BranchParentData& block, const std::vector<arma::uword>& rows, IntSparseMatrix& spare_f,
                        IntSparseMatrix& spare_t);

    // F, T and original_idx of row i as setBranchConnection writes them; the matrices follow in buildIncidence.
    static void connect(BranchParentData& block, arma::uword i, arma::sword f, arma::sword t,
                        std::vector<arma::uword>& rows);

    // One converter control: the bus or converter whose quantity it acts on.
    void converterControl(const Vsc& d, arma::uword i, ConverterControlType mode, const PhysicalDevicePtr& dev,
                          double value, Int64Vector& bus_field, Int64Vector& branch_field);

    void planConverters();

    void converters();

    // A converter or link whose bus did not resolve (an archive reference to nothing) is left out of the circuit:
    // its row stays out of service with no end bus (-1), so no island takes it and no matrix has its entry.
    bool connectedOrLeftOut(BranchParentData& d, arma::uword i, arma::sword f, arma::sword t, const char* kind,
                            const BranchParent& device);

    void planHvdcLinks();

    void hvdcLinks();

    using TapNode = std::map<std::uint64_t, const RealVector*>::node_type;

    const MultiCircuit* grid_;
    CompileFindings findings_; // of the compile or fill running
    std::uint64_t t_ = 0;
    bool use_stored_guess_;
    bool control_remote_voltage_;
    bool apply_temperature_;
    BranchImpedanceMode tolerance_mode_;
    bool control_taps_modules_;
    bool control_taps_phase_;
    NumericalCircuit nc_;
    std::shared_ptr<Shared> own_;          // the tables the structure passes write; none once another's are read
    std::shared_ptr<const Shared> tables_; // the tables the steps read: own_ or another plan's
    bool own_handed_out_ = false;          // other plans may read own_
    bool filled_ = false;
    bool blocks_pending_ = false; // restart left the blocks for compileOnce to reset, to these sizes
    compile_parts::CircuitSizes pending_blocks_{};
    bool merge_pending_ = false;
    BranchStates held_branch_states_;
    bool planning_ = false;   // a plan for many steps, not a single compile
    BusMergeMemo merge_memo_; // the last step's merge, reused while buses and reducible branches keep their state
    std::uint64_t stamp_ = 0;
    std::vector<char> topology_; // in-service flags of buses, branches, converters and links at the stamp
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
    std::vector<char> branch_connected_;  // per branch row: 0 an end is not the grid's, 1 connected, 2 and fixed
    StepBlock step_block_;                // the values of the moving dense profiles around the step filled
    const double* step_values_ = nullptr; // their values at the step filled
    std::vector<const Bus*> buses_;       // the buses of the positions and memos below, in the grid's order
    bool bus_pos_built_ = false;          // own().bus_pos holds the positions of buses_
    // The buses of rows as the last compile found them while the grid's buses stay the same: a memo that holds is
    // read in order, where a look-up would cost a cache miss.
    std::vector<RememberedBus> branch_ends_; // two per branch row: from, to
    std::vector<RememberedBus> load_memo_;
    std::vector<RememberedBus> shunt_memo_;
    std::vector<RememberedBus> generator_memo_;
    std::vector<RememberedBus> battery_memo_;
    std::vector<RememberedBus> shunt_control_;
    std::vector<RememberedBus> generator_control_;
    std::vector<RememberedBus> battery_control_;
    std::vector<char> marks_;           // a voltage-controlling device has written its set point into the bus's Vbus
    std::vector<char> reference_buses_; // of the step, where a slack bus needs them
    std::vector<char> bare_slacks_;     // of the step with them: the slack buses without any source device
    std::vector<arma::sword> remote_holder_; // per PQV bus: the P bus whose units hold it, -1 for none
    // The external grids in VD mode of the step: per bus whether one gives its angle, that angle, the buses with one
    // (cleared at the next step), and storedAngles' work, their start voltages.
    std::vector<char> grid_angle_set_;
    std::vector<double> grid_angle_;
    std::vector<arma::uword> grid_angle_buses_;
    std::vector<std::complex<double>> grid_held_;
    std::vector<arma::uword> share_count_;
    std::vector<char> share_all_snom_;
    std::vector<char> share_redo_;
    std::vector<arma::uword> mended_rates_; // branch rows whose ratings the last step took as no limit
    KnownFinite known_finite_;              // what the structure pass of a plan wrote finite, for its steps
    // joinMergedControls' work, per bus of the step that merged buses.
    struct RemoteHold {
        arma::uword held, holder;         // after the merge
        arma::uword held_was, holder_was; // before it
    };
    std::vector<std::int32_t> join_types_; // the bus types before the merge
    std::vector<std::uint8_t> join_flags_;
    std::vector<arma::sword> join_leader_;
    std::vector<RemoteHold> join_holds_;
};

} // namespace ondrix
