#include "numerical/compile.h"

#include "numerical/compile_checks.h"
#include "numerical/compile_plan_impl.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {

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

std::shared_ptr<const CompilePlan::Shared> CompilePlan::shared() {
    return impl_->share();
}

void CompilePlan::readShared(std::shared_ptr<const Shared> shared) {
    if (!shared) {
        throw std::invalid_argument("Compile plan tables missing: none given");
    }
    impl_->readShared(std::move(shared));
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
    const std::size_t logged_before = logger.entries.size();
    NumericalCircuit nc = std::move(
        namingShortProfiles(grid, t_idx, [&]() -> NumericalCircuit& { return compiler.compileOnce(t_idx, logger); }));
    leaveOutBareSlacksTheReaderTold(logger, logged_before);
    return nc;
}

NumericalCircuit compileWithBranchStates(const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx,
                                         BranchStates states,
                                         bool use_stored_guess, bool control_remote_voltage, bool apply_temperature,
                                         BranchImpedanceMode branch_tolerance_mode, bool control_taps_modules,
                                         bool control_taps_phase) {
    checkTimeIndex(grid, t_idx);
    CompilePlan::Impl compiler(grid, use_stored_guess, control_remote_voltage, apply_temperature, branch_tolerance_mode,
                               control_taps_modules, control_taps_phase, false);
    compiler.holdBranchStates(std::move(states));
    return std::move(
        namingShortProfiles(grid, t_idx, [&]() -> NumericalCircuit& { return compiler.compileOnce(t_idx, logger); }));
}

} // namespace ondrix
