#pragma once

#include "core/types.h"
#include "numerical/block_reset.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ondrix {

// Per-bus arrays of a compiled circuit: position i of every array is bus i.
class BusData {
public:
    std::uint64_t nbus = 0;
    StringList idtag;
    StringList names;
    IntVector active;
    ComplexVector Vbus;
    RealVector Vmin;
    RealVector Vmax;
    RealVector Vnom;
    RealVector cost_v;
    RealVector angle_min;
    RealVector angle_max;
    IntVector bus_types; // BusMode codes; 0 until a type is set
    std::vector<bool> is_p_controlled;
    std::vector<bool> is_q_controlled;
    std::vector<bool> is_va_controlled;
    std::vector<bool> is_vm_controlled;
    RealVector installed_power;
    RealVector srap_available_power;
    Int64Vector is_dc;
    Int64Vector areas;
    Int64Vector substations;
    RealVector q_shared_total;
    RealVector q_fixed;
    RealVector ii_fixed;
    RealVector b_fixed;
    IndexVector original_idx;

    explicit BusData(std::uint64_t nbus = 0);

    // As constructed for nbus buses, in the memory the arrays already hold.
    void reset(std::uint64_t nbus, ResetFill fill = ResetFill::Defaults);

    // Every array has `nbus` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    // The island of the given buses (positions in this block), in that order.
    BusData slice(const IndexVector& bus_indices) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& bus_indices, BusData& out) const;

    // Stores the type and derives the four control flags from it and from whether the bus is a DC bus.
    void setBusTypeAt(std::uint64_t i, int type);

    void addQSharedTotalAt(std::uint64_t i, double x);
    void addQFixedAt(std::uint64_t i, double x);

    std::map<std::uint64_t, std::uint64_t> getOriginalIndexMap() const;
};

// A bus as the log entries name it: its name, or "bus b" for a block without names.
inline std::string busName(const BusData& bd, arma::uword b) {
    return b < bd.names.size() ? bd.names[b] : "bus " + std::to_string(b);
}

} // namespace ondrix
