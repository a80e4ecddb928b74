#pragma once

#include "core/types.h"

#include <cstdint>
#include <vector>

namespace ondrix {

// The buses of a circuit or island split by bus type into the sets that the power-flow formulations use for their
// unknowns and residuals. Each set is ascending. With no slack bus among the types, the last PV bus with positive
// power (or bus 0 when that is a PV bus) is made the slack, in these sets and in `types` only.
// Given which buses can hold the reference (`eligible`, one flag per bus: a bus with a source in service), a slack
// bus that cannot is no slack (a PQ bus, in the sets and in `types`), and only an eligible PV bus is made the slack.
// The entry of a slack bus that is no slack for want of a source in service (device: the bus's name).
inline constexpr const char* kSlackWithoutSourceMessage = "Slack bus without a source in service is no reference";

class SimulationIndices {
public:
    IndexVector pq;
    IndexVector pv;
    IndexVector pqv;
    IndexVector p;
    IndexVector vd;
    IndexVector no_slack;
    std::vector<std::int32_t> types;

    SimulationIndices() = default;

    // P: per-bus active power (only its sign is read); bus_types: one BusMode code per bus, in the same order.
    // A code outside PQ..P throws std::runtime_error "Unhandled bus type <code>"; more types than powers throws
    // the library's index error.
    SimulationIndices(const RealVector& P, const std::vector<std::int32_t>& bus_types);
    // The same from the bus types as a bus data block stores them.
    SimulationIndices(const RealVector& P, const IntVector& bus_types);
    // The same with the buses that can hold the reference; eligible shorter than the types throws the library's
    // index error.
    SimulationIndices(const RealVector& P, const std::vector<std::int32_t>& bus_types,
                      const std::vector<char>& eligible);

    SimulationIndices(const SimulationIndices&) = default;
    SimulationIndices& operator=(const SimulationIndices&) = default;
    SimulationIndices(SimulationIndices&& other) noexcept;
    SimulationIndices& operator=(SimulationIndices&& other) noexcept;

    // Replace the type sets (for instance after a PV bus hit a reactive limit); vd, no_slack and types stay.
    void update_bus_types(const IndexVector& pq_, const IndexVector& pv_, const IndexVector& pqv_,
                          const IndexVector& p_);
    void update_bus_types(const IndexVector& pq_, const IndexVector& pv_);

private:
    void build(const RealVector& P, const std::vector<char>* eligible);
};

} // namespace ondrix
