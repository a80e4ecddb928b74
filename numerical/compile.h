#pragma once

#include "core/enums.h"
#include "core/logger.h"
#include "numerical/numerical_circuit.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ondrix {

class MultiCircuit;

// The circuit of the grid at time index t_idx, with the buses joined by reducible branches already merged.
// Inconsistent control data is appended to logger; the grid is only read. Injections keep the sign of a load in
// load_data: generation (static generators, external grids, current injections) is stored negated, so that every
// per-bus sum treats it as the power it injects.
NumericalCircuit compile(const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx = 0,
                         bool use_stored_guess = false, bool control_remote_voltage = true,
                         bool apply_temperature = false,
                         BranchImpedanceMode branch_tolerance_mode = BranchImpedanceMode::Specified,
                         bool control_taps_modules = true, bool control_taps_phase = true);

// In-service flags (0 or 1) of passive branch rows, by position.
using BranchStates = std::vector<std::pair<arma::uword, std::int32_t>>;

// compile() with the in-service flags (position, 0 or 1) of some passive branch rows set before the buses joined by
// reducible branches merge: the circuit of the grid with those switches opened or closed, which events applied to
// a compiled circuit cannot give (its buses are merged already). A position beyond the branches throws
// std::out_of_range.
NumericalCircuit compileWithBranchStates(const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx,
                                         BranchStates states,
                                         bool use_stored_guess = false, bool control_remote_voltage = true,
                                         bool apply_temperature = false,
                                         BranchImpedanceMode branch_tolerance_mode = BranchImpedanceMode::Specified,
                                         bool control_taps_modules = true, bool control_taps_phase = true);

// A circuit compiled into storage the calling thread keeps, from compileLeased. The circuit is exactly what
// compile() gives; the storage is that of an earlier leased circuit of the thread that is no longer in use (its
// arrays, texts and the compiler's scratch), so that compiling the same grid again allocates almost nothing. A lease
// is not shared: while it lives, other compiles on the thread (nested ones included) get other storage. It must
// end on the thread that made it, and the circuit is valid while it lives.
class CircuitLease {
public:
    CircuitLease() = default;
    CircuitLease(CircuitLease&& other) noexcept;
    CircuitLease& operator=(CircuitLease&& other) noexcept;
    CircuitLease(const CircuitLease&) = delete;
    CircuitLease& operator=(const CircuitLease&) = delete;
    ~CircuitLease();

    explicit operator bool() const { return circuit_ != nullptr; }
    const NumericalCircuit& operator*() const { return *circuit_; }
    const NumericalCircuit* operator->() const { return circuit_; }

    struct Slot;

private:
    friend CircuitLease compileLeased(const MultiCircuit&, Logger&, std::uint64_t, bool, bool, bool,
                                      BranchImpedanceMode, bool, bool);
    Slot* slot_ = nullptr;
    const NumericalCircuit* circuit_ = nullptr;
};

// compile() into the calling thread's kept storage; the same arguments, results and failures.
CircuitLease compileLeased(const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx = 0,
                           bool use_stored_guess = false, bool control_remote_voltage = true,
                           bool apply_temperature = false,
                           BranchImpedanceMode branch_tolerance_mode = BranchImpedanceMode::Specified,
                           bool control_taps_modules = true, bool control_taps_phase = true);

// compile for the many steps of one study. The plan resolves once what the grid alone fixes (the bus of every
// device, names, fixed device data, the branch-bus incidence); fill then reads only the profiles' values at a step,
// into a circuit the plan keeps and rewrites in place. Each fill gives exactly what compile gives at that step, the
// logger entries included, whatever steps came before. The grid must not change while the plan lives; one plan
// serves one thread. A plan is built in the storage the thread kept from an earlier compileLeased or plan no
// longer in use, and leaves its own to the thread it ends on.
class CompilePlan {
public:
    explicit CompilePlan(const MultiCircuit& grid, bool use_stored_guess = false, bool control_remote_voltage = true,
                         bool apply_temperature = false,
                         BranchImpedanceMode branch_tolerance_mode = BranchImpedanceMode::Specified,
                         bool control_taps_modules = true, bool control_taps_phase = true);

    // What a plan derives from the grid and the options alone and its fills only read: the blank circuit every
    // fill starts from and the tables of the devices. Read-only once made, by any number of threads.
    struct Shared;

    // What this plan's fills read, for other plans of the grid and options to read in place of their own.
    std::shared_ptr<const Shared> shared();

    // This plan reads shared, which a plan of the same grid and options made (std::invalid_argument otherwise), in
    // place of its own, which it gives up: the plans of a study's workers hold those once. Its circuit stays its
    // own, and every fill gives what it gave before. shared lives as long as a plan reads it.
    void readShared(std::shared_ptr<const Shared> shared);

    ~CompilePlan();
    CompilePlan(CompilePlan&&) noexcept;
    CompilePlan& operator=(CompilePlan&&) noexcept;
    CompilePlan(const CompilePlan&) = delete;
    CompilePlan& operator=(const CompilePlan&) = delete;

    // The circuit at t_idx (std::out_of_range past the grid's steps), valid until the next fill.
    const NumericalCircuit& fill(std::uint64_t t_idx, Logger& logger);

    class Impl; // the compiler itself, shared with compile()

private:
    const MultiCircuit* grid_;
    std::unique_ptr<Impl> impl_;
};

} // namespace ondrix
