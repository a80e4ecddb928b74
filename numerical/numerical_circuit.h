#pragma once

#include "core/enums.h"
#include "core/logger.h"
#include "core/types.h"
#include "model/circuit/device_kinds.h"
#include "numerical/active_branch_data.h"
#include "numerical/battery_data.h"
#include "numerical/bus_data.h"
#include "numerical/generator_data.h"
#include "numerical/hvdc_data.h"
#include "numerical/load_data.h"
#include "numerical/merged_buses.h"
#include "numerical/passive_branch_data.h"
#include "numerical/shunt_data.h"
#include "numerical/vsc_data.h"

#include <complex>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {

struct IslandRows;
class SimulationIndices;
class ConnectivityMatrices;
class AdmittanceMatrices;
class SeriesAdmittanceMatrices;
class FastDecoupledAdmittanceMatrices;

// What a merge of the buses joined by reducible branches derives from the connectivity alone: the groups, the bus
// map and the merged incidence matrices. A compile plan keeps one for the steps whose buses and reducible branches
// are in the same state; it is valid only for circuits with the blocks and connectivity of the one it came from.
struct BusMergeMemo {
    bool valid = false;
    std::vector<char> state; // active flags of the buses, then of the reducible branches
    std::vector<char> scratch;
    std::int64_t count = 0;
    std::vector<char> merged;
    std::deque<IndexVector> groups; // those of two buses or more
    IndexVector map;
    IntSparseMatrix branch_f, branch_t, vsc_f, vsc_t, hvdc_f, hvdc_t;
    std::vector<arma::sword> slot; // per bus: its slot in the groups listed one after the other, -1 for none

    // The groups of the last merge whose buses held different voltage set points (slack, PV and PQV buses), as they
    // were before it: each group's holders in bus order, the one whose set point the merged bus took marked kept.
    // Refilled by every merge, whether or not the structure above was reused.
    struct SetPointHolder {
        arma::uword bus;
        std::int32_t type;
        double vm;
        bool kept;
    };
    std::vector<SetPointHolder> joined_set_points;
    std::vector<std::size_t> joined_ends; // group g: joined_set_points up to joined_ends[g], from the group before
    std::vector<std::int32_t> rep_types; // per group of the last merge: its representative's bus type before it
};

// The data block an event acts on.
enum class EventBlock : std::uint8_t { Bus, Branch, Hvdc, Generator, Battery, Load, Shunt, Converter };

// What events changed in a circuit, so that it can be put back exactly: undoing by the opposite event writes the
// opposite state rather than the one before, and a scaling divided out again need not give the same bits. Each
// change holds the device's active flag and scalable value (HVDC Pset, generator or battery p, load S, shunt Y) as
// they were before the event.
struct EventUndo {
    struct Change {
        EventBlock block;
        arma::uword pos;
        std::int32_t active;
        std::complex<double> value;
    };
    std::vector<Change> changes; // in the order applied
    std::uint64_t topology_stamp = 0;

    void clear() { changes.clear(); }
};

// The compiled snapshot of a grid at one time index: one data block per device kind, all sized for the same buses.
class NumericalCircuit {
public:
    double Sbase = 100.0; // MVA
    std::uint64_t t_idx = 0;
    BusData bus_data;
    ActiveBranchData active_branch_data;
    PassiveBranchData passive_branch_data;
    HvdcData hvdc_data;
    VscData vsc_data;
    GeneratorData generator_data;
    BatteryData battery_data;
    LoadData load_data;
    ShuntData shunt_data;
    IndexVector bus_reduction_map; // bus -> the bus that represents it after bus reduction
    bool is_reduced = false;
    MergedBuses merged_buses; // the grid's numbering of the merged groups, for the flows of their branches
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> idtag_lookup; // idtag -> (position, kind)
    // 0, or the stamp of a compile plan's topology: two circuits with the same nonzero stamp come from one plan at
    // steps with the same buses, branches, converters and HVDC links in service (and so the same bus merge), and
    // thus have the same islands and the same admittance patterns and branch entry positions. A solve may key what
    // it keeps of those on it. Events on the circuit set it back to 0.
    std::uint64_t topology_stamp = 0;

    // Sbase must be positive and finite (std::invalid_argument otherwise): every per-unit value divides by it.
    NumericalCircuit(std::uint64_t nbus, std::uint64_t nbr, std::uint64_t nhvdc, std::uint64_t nvsc,
                     std::uint64_t nload, std::uint64_t ngen, std::uint64_t nbatt, std::uint64_t nshunt, double Sbase,
                     std::uint64_t t_idx);

    // The circuit the constructor above gives, in the memory this one holds: arrays of the same length or shorter
    // keep their allocations, so that a circuit compiled again into kept storage allocates (almost) nothing. A block
    // added here is reset in CompilePlan::Impl::compileOnce too, which resets the blocks one by one.
    void reset(std::uint64_t nbus, std::uint64_t nbr, std::uint64_t nhvdc, std::uint64_t nvsc, std::uint64_t nload,
               std::uint64_t ngen, std::uint64_t nbatt, std::uint64_t nshunt, double Sbase, std::uint64_t t_idx);

    // What reset writes besides the blocks, for nbus buses: for a compile that resets each block itself right
    // before its pass writes the block, while the block's arrays are still in the cache.
    void resetAllButBlocks(std::uint64_t nbus, double Sbase, std::uint64_t t_idx);

    // Takes the blocks over without copying their arrays.
    NumericalCircuit(double Sbase, std::uint64_t t_idx, BusData bus_data, ActiveBranchData active_branch_data,
                     PassiveBranchData passive_branch_data, HvdcData hvdc_data, VscData vsc_data,
                     GeneratorData generator_data, BatteryData battery_data, LoadData load_data, ShuntData shunt_data);

    NumericalCircuit(const NumericalCircuit&) = default;
    NumericalCircuit(NumericalCircuit&&) noexcept = default;
    NumericalCircuit& operator=(const NumericalCircuit&) = default;
    NumericalCircuit& operator=(NumericalCircuit&&) noexcept = default;

    // Every block's arrays as long as its count, every block sized for bus_data.nbus buses, and the bus map one
    // entry per bus: std::length_error naming the field otherwise. Called first by every operation that reads the
    // blocks, since Python may assign arrays of any length.
    void checkBlockLengths() const;

    // Per-bus injections: generators and batteries positive, loads negative; inactive devices add nothing.
    ComplexVector get_power_injections() const; // MW + j MVAr
    ComplexVector get_current_injections() const;
    ComplexVector get_admittance_injections() const;
    ComplexVector get_power_injections_pu() const;
    ComplexVector get_current_injections_pu() const;
    ComplexVector get_admittance_injections_pu() const;
    ComplexVector get_yshunt_bus_pu() const;

    // (Qmax, Qmin) per bus in per unit: the sums over the bus's in-service voltage-controlling generators, batteries
    // and shunts and its HVDC ends; a bus with none of them is unlimited (+-1e20 MVAr).
    std::pair<RealVector, RealVector> get_reactive_power_limits() const;

    // Index sets from the bus types; P defaults to the real part of get_power_injections(). The circuit's own
    // bus_types are never changed. Only a bus of referenceBuses() (or of the given flags, one per bus) is a slack:
    // one without is a PQ bus in the sets, and a PV bus made the slack of a circuit without one is such a bus.
    SimulationIndices get_simulation_indices() const;
    SimulationIndices get_simulation_indices(const RealVector& P) const;
    SimulationIndices get_simulation_indices(const RealVector& P, const std::vector<char>& reference) const;

    // Per bus, 1 where it can take an island's balance: an AC bus with a generator, battery or external grid in
    // service, a slack bus without any of them (in service or not: the grid's own infinite bus), and every DC bus
    // (its converters hold it); 0 elsewhere. A cut island holds only the devices in service: the flags of its
    // circuit's buses are the ones to take for it.
    std::vector<char> referenceBuses() const;
    // The same into out, in the memory it holds; bare_slacks, when given, receives 1 per AC slack bus without any
    // generator, battery or external grid (the infinite buses), 0 elsewhere.
    void referenceBusesInto(std::vector<char>& out, std::vector<char>* bare_slacks = nullptr) const;

    ConnectivityMatrices get_connectivity_matrices() const;

    // Without an argument the circuit's own connectivity is used.
    SeriesAdmittanceMatrices get_series_admittances() const;
    SeriesAdmittanceMatrices get_series_admittances(const ConnectivityMatrices& conn) const;
    AdmittanceMatrices get_admittance_matrices() const;
    AdmittanceMatrices get_admittance_matrices(const ConnectivityMatrices& conn) const;
    FastDecoupledAdmittanceMatrices get_fast_decoupled_admittances() const;
    FastDecoupledAdmittanceMatrices get_fast_decoupled_admittances(const ConnectivityMatrices& conn) const;

    // Topology (numerical/topology.cpp).

    // Bus adjacency (nbus x nbus): (a, a) counts the links ending at a, (a, b) the links between a and b. Links are
    // the active branches and converters with both ends on active buses, and the HVDC links when asked.
    IntSparseMatrix get_adjacency(bool consider_hvdc_as_island_links) const;
    // The islands of those links: findIslands(get_adjacency(...), bus_data.active), without building the matrix.
    std::deque<IndexVector> get_islands(bool consider_hvdc_as_island_links) const;

    // Merges the buses joined by active reducible branches into the smallest bus of each group and returns the
    // number of such branches. The merged branches leave the connectivity; every bus reference follows the map.
    std::int64_t process_reducible_branches();
    // The same, reusing memo when the buses and reducible branches are in the state it was made for (and storing
    // the new structure in it otherwise): the circuit afterwards is the one the call without memo gives. Without
    // keep the merged matrices move out of the memo, which is then no longer valid.
    std::int64_t mergeReducibleBranches(BusMergeMemo& memo, bool keep = true);

    // The circuit of the given buses (ascending positions): its active devices with all buses inside.
    NumericalCircuit get_island(const IndexVector& bus_idx, Logger& logger) const;
    // The same written into out (not this circuit) in the memory it holds, as cutIslandInto does.
    void getIslandInto(const IndexVector& bus_idx, Logger& logger, NumericalCircuit& out) const;

    // The circuit of each island of get_islands, in time linear in the circuit's size however many islands.
    std::deque<NumericalCircuit> split_into_islands(Logger& logger, bool ignore_single_node_islands,
                                                    bool consider_hvdc_as_island_links) const;

    // Bus voltages of this circuit spread over the merged buses: bus j takes the voltage of its representative.
    ComplexVector expand_reduced_buses(const ComplexVector& V) const;
    template <class Results> ComplexVector expand_reduced_buses(const Results& results) const {
        return expand_reduced_buses(results.V);
    }

    // Contingency and remedial-action events (numerical/events.cpp).

    void build_idtag_lookup();
    // The same with a safe point of the current thread's cancellation at each device, for a caller that holds
    // nothing of the host's meanwhile (the lookup reads only this circuit). A stop leaves the lookup empty.
    void buildIdtagLookupAtSafePoints();

    // Applies the list (or undoes it with revert) and returns the change of the buses' active power (MW) caused by
    // the power-percentage events.
    RealVector set_contingencies_status(const DeviceList<Contingency>& contingencies, bool revert);
    // Applies the list as set_contingencies_status(contingencies, false) does, recording in undo (cleared first)
    // what restore_events needs to put the circuit back bit for bit. dP, when given, receives the change of the
    // buses' active power (MW) and must have one entry per bus.
    void apply_contingencies(const DeviceList<Contingency>& contingencies, EventUndo& undo, RealVector* dP = nullptr);
    // Puts back what the recorded events changed, the last change first, and the topology stamp; undo is cleared.
    void restore_events(EventUndo& undo);
    // The active flag and scalable value of the device at pos of block (an index past the block throws the
    // library's index error), and the same written back.
    EventUndo::Change event_state(EventBlock block, arma::uword pos) const;
    void set_event_state(const EventUndo::Change& state);
    void set_remedial_actions_status(const DeviceList<RemedialAction>& actions, bool revert);

    // One event on the device with this idtag (skipped when no compiled device has it); dP may be null.
    void apply_event(const std::string& device_idtag, ContingencyOperationTypes prop, double value, bool revert,
                     RealVector* dP, EventUndo* undo = nullptr);

private:
    friend void cutIslandInto(const NumericalCircuit&, const IndexVector&, const Int64Vector&, const IslandRows&,
                              Logger&, NumericalCircuit&);
    void resetOwn(double Sbase, std::uint64_t t_idx);
};

} // namespace ondrix
