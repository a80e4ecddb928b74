#pragma once

#include "core/types.h"
#include "numerical/block_reset.h"

#include <cstdint>
#include <map>
#include <string>

namespace ondrix {

// Generators of a compiled circuit; powers in MW and MVAr, bus positions into the circuit's buses.
class GeneratorData {
public:
    std::uint64_t nelm = 0;
    std::uint64_t nbus = 0;
    StringList names;
    StringList idtag;
    IntVector controllable; // 1: reactive power from the solution, 0: from the power factor
    RealVector installed_p;
    IntVector active;
    RealVector p;
    RealVector pf;
    RealVector v;
    RealVector qmin;
    RealVector qmax;
    RealVector q_share;
    RealVector rmpct; // share of a regulated bus's reactive power among the plants that hold it together
    RealVector mttf;
    RealVector mttr;
    Int64Vector bus_idx; // -1 when the bus is not in the circuit
    Int64Vector controllable_bus_idx;
    RealVector r0;
    RealVector r1;
    RealVector r2;
    RealVector x0;
    RealVector x1;
    RealVector x2;
    IntVector dispatchable;
    RealVector pmax;
    RealVector pmin;
    RealVector snom;
    RealVector cost_1;
    RealVector cost_0;
    RealVector cost_2;
    RealVector startup_cost;
    RealVector availability;
    RealVector ramp_up;
    RealVector ramp_down;
    RealVector min_time_up;
    RealVector min_time_down;
    IndexVector original_idx;
    std::map<std::string, std::int64_t> name_to_idx;
    IntVector is_at_dc_bus;

    explicit GeneratorData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold (the derived block's own arrays are
    // left as they are: its reset calls this one).
    void reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill = ResetFill::Defaults);

    // Every array has `nelm` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    // bus_idx is renumbered through bus_map (controllable_bus_idx is not); a unit whose bus maps to -1 is inactive.
    GeneratorData slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                        const Int64Vector& bus_map) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                   GeneratorData& out) const;

    // p + jQ per unit with Q from the power factor (its sign gives the sign of Q); 0 for inactive units.
    ComplexVector getPowerInjections() const;

    // Active power of the active units summed at their buses (MW).
    RealVector getBusActivePower() const;
};

} // namespace ondrix
