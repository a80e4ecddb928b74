#pragma once

#include "model/circuit/device_kinds.h"
#include "model/circuit/device_list_index.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ondrix {

// Device idtag -> position, ordered by idtag text.
using IdtagIndexMap = std::map<std::string, std::uint64_t>;
// Contingency-group idtag -> the group's contingencies in list order.
using ContingencyGroupMap = std::map<std::string, DeviceList<Contingency>>;

// The devices of a grid: its time steps and one list per device kind. Devices are shared, never copied: a copy of
// a container holds the same device objects. Not safe for concurrent modification; concurrent readers are fine.
// The lists hold no empty pointers: adds and setters refuse them with std::invalid_argument.
class Assets {
public:
    explicit Assets(std::uint64_t nt);
    Assets(const Assets& other) = default;
    // Takes over the time array and the lists, leaving them empty in the source.
    Assets(Assets&& other);
    Assets& operator=(const Assets& other) = default;
    Assets& operator=(Assets&& other);
    // Virtual so that a grid held through a pointer to its Assets part is still destroyed whole.
    virtual ~Assets() = default;

    std::uint64_t get_n_time_steps() const { return n_time_steps; }
    // The time stamps in seconds, one per step.
    std::vector<std::uint64_t> get_time_array() const;

    // Every list has add_<kind> (appends; refuses with std::invalid_argument a device already in the list, the same
    // object or another with its idtag, and the kinds with time profiles first check the device's number of steps),
    // delete_<kind> (removes every entry pointing to that object), delete_<kind>_at (erases one position), and a
    // getter and setter named after the list: add_bus, delete_bus, delete_bus_at, get_buses, set_buses, and so on
    // for every row of VZ_DEVICE_KINDS.
#define VZ_DECLARE_LIST(Class, list, kind, checked, message)                                                           \
    void add_##kind(const std::shared_ptr<Class>& device);                                                             \
    void delete_##kind(const std::shared_ptr<Class>& device);                                                          \
    void delete_##kind##_at(std::uint64_t index);                                                                      \
    DeviceList<Class>& get_##list() {                                                                                  \
        return list;                                                                                                   \
    }                                                                                                                  \
    const DeviceList<Class>& get_##list() const {                                                                      \
        return list;                                                                                                   \
    }                                                                                                                  \
    void set_##list(const DeviceList<Class>& value);
    VZ_DEVICE_KINDS(VZ_DECLARE_LIST)
#undef VZ_DECLARE_LIST

    // A new device with its default values and a numbered text (kind prefix + list size + 1), appended to its list.
    std::shared_ptr<Area> create_area();
    std::shared_ptr<Zone> create_zone();
    std::shared_ptr<BranchGroup> create_branch_group();
    std::shared_ptr<Community> create_community();
    std::shared_ptr<Contingency> create_contingency();
    std::shared_ptr<ContingencyGroup> create_contingency_group();
    std::shared_ptr<Country> create_country();
    std::shared_ptr<Facility> create_facility();
    std::shared_ptr<Investment> create_investment();
    std::shared_ptr<InvestmentGroup> create_investment_group();
    std::shared_ptr<ModellingAuthority> create_modelling_authority();
    std::shared_ptr<Municipality> create_municipality();
    std::shared_ptr<Region> create_region();
    std::shared_ptr<RemedialAction> create_remedial_action();
    std::shared_ptr<RemedialActionGroup> create_remedial_action_group();
    std::shared_ptr<EmissionGas> create_emission_gas();
    std::shared_ptr<Fuel> create_fuel();
    std::shared_ptr<Technology> create_technology();
    std::shared_ptr<Bus> create_bus();
    std::shared_ptr<BusBar> create_bus_bar();
    std::shared_ptr<VoltageLevel> create_voltage_level();
    std::shared_ptr<Substation> create_substation();
    std::shared_ptr<OverheadLineType> create_overhead_line_type();
    std::shared_ptr<SequenceLineType> create_sequence_line_type();
    std::shared_ptr<UndergroundLineType> create_underground_line_type();
    std::shared_ptr<Wire> create_wire();
    std::shared_ptr<TransformerType> create_transformer_type();
    std::shared_ptr<DcLine> create_dc_line();
    std::shared_ptr<Line> create_line();
    std::shared_ptr<SeriesReactance> create_series_reactance();
    std::shared_ptr<Transformer2W> create_transformer();
    std::shared_ptr<Battery> create_battery();
    std::shared_ptr<ControllableShunt> create_controllable_shunt();
    std::shared_ptr<CurrentInjection> create_current_injection();
    std::shared_ptr<ExternalGrid> create_external_grid();
    std::shared_ptr<Generator> create_generator();
    std::shared_ptr<Load> create_load();
    std::shared_ptr<Shunt> create_shunt();
    std::shared_ptr<StaticGenerator> create_static_generator();

    // Bus idtag -> position in buses; a repeated idtag keeps its first position.
    IdtagIndexMap get_bus_idx_dict() const;
    // Branch idtag -> row of the branch in a compiled circuit: lines, dc_lines, transformers, windings, upfcs,
    // series_reactances, switches, numbered in that order.
    IdtagIndexMap get_branches_dict() const;
    // Generator idtag -> index of its bus in bus_idx; generators without a bus or with a bus not there are left out.
    IdtagIndexMap get_generator_bus_idx_dict(const IdtagIndexMap& bus_idx) const;
    // Contingency-group idtag -> its contingencies; a contingency without a group belongs to none.
    ContingencyGroupMap get_contingency_group_dict() const;

    // The summary of the grid on standard output: step count and the size of every list that is not empty.
    virtual void print_stats() const;

    std::uint64_t n_time_steps;
    // One time stamp per step in seconds; hourly from 0 until a file gives its own.
    std::deque<std::uint64_t> time_array;

#define VZ_DECLARE_MEMBER(Class, list, kind, checked, message) DeviceList<Class> list;
    VZ_DEVICE_KINDS(VZ_DECLARE_MEMBER)
#undef VZ_DECLARE_MEMBER

protected:
    // The stats text; idtag, when given, is printed as the second line.
    void writeStats(std::ostream& out, const std::string* idtag) const;

private:
    // The duplicate test of the adds, one index per list (buses_index, ...).
#define VZ_DECLARE_INDEX(Class, list, kind, checked, message) DeviceListIndex list##_index;
    VZ_DEVICE_KINDS(VZ_DECLARE_INDEX)
#undef VZ_DECLARE_INDEX
};

} // namespace ondrix
