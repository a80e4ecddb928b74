#include "studies/contingency_power_flow.h"

#include "core/cancellation.h"
#include "core/vector_helpers.h"
#include "numerical/cut_off_controls.h"
#include "numerical/hvdc_data.h"
#include "numerical/simulation_indices.h"
#include "powerflow/merged_branch_flows.h"
#include "powerflow/results_template.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_list.h"
#include "powerflow/solver_workspace.h"
#include "powerflow/warm_start.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

namespace ondrix {

namespace {

constexpr arma::uword kNoEntry = AdmittanceMatrices::kNoEntry;

// Whether the device at pos of block is in another state than in the step's circuit.
bool differs(const NumericalCircuit& a, const NumericalCircuit& b, EventBlock block, arma::uword k) {
    const EventUndo::Change x = a.event_state(block, k);
    const EventUndo::Change y = b.event_state(block, k);
    return x.active != y.active || x.value != y.value;
}

// Per passive branch, whether it is a bridge of the links that join islands (as get_islands counts them: branches
// and converters in service with both ends on buses in service, HVDC links when asked), by one depth-first walk
// that keeps each bus's lowest reachable discovery time. A branch in parallel with another link is no bridge.
std::vector<char> bridges(const NumericalCircuit& nc, bool hvdc_links) {
    const arma::uword nbus = nc.bus_data.nbus;
    const arma::uword npassive = nc.passive_branch_data.nelm;
    // Links as (bus, bus, id); passive branches keep their position as id, the others come after.
    std::vector<std::vector<std::pair<arma::uword, arma::uword>>> adjacent(nbus);
    arma::uword next_id = npassive;
    const auto links = [&](const BranchParentData& block, bool passive) {
        for (arma::uword k = 0; k < block.nelm; ++k) {
            const arma::uword id = passive ? k : next_id++;
            const arma::sword f = block.F(k);
            const arma::sword t = block.T(k);
            if (block.active(k) == 0 || f < 0 || t < 0 || f == t || nc.bus_data.active(f) == 0 ||
                nc.bus_data.active(t) == 0) {
                continue;
            }
            adjacent[static_cast<arma::uword>(f)].emplace_back(static_cast<arma::uword>(t), id);
            adjacent[static_cast<arma::uword>(t)].emplace_back(static_cast<arma::uword>(f), id);
        }
    };
    links(nc.passive_branch_data, true);
    links(nc.vsc_data, false);
    if (hvdc_links) {
        links(nc.hvdc_data, false);
    }
    std::vector<char> bridge(npassive, 0);
    constexpr arma::uword kNone = std::numeric_limits<arma::uword>::max();
    std::vector<arma::uword> discovered(nbus, kNone), low(nbus, 0);
    struct Frame {
        arma::uword bus;
        arma::uword via; // the link it was reached by
        std::size_t next;
    };
    std::vector<Frame> stack;
    arma::uword clock = 0;
    for (arma::uword root = 0; root < nbus; ++root) {
        if (discovered[root] != kNone) {
            continue;
        }
        discovered[root] = low[root] = clock++;
        stack.push_back({root, kNone, 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < adjacent[top.bus].size()) {
                const auto [to, id] = adjacent[top.bus][top.next++];
                if (id == top.via) {
                    continue;
                }
                if (discovered[to] == kNone) {
                    discovered[to] = low[to] = clock++;
                    stack.push_back({to, id, 0});
                } else {
                    low[top.bus] = std::min(low[top.bus], discovered[to]);
                }
                continue;
            }
            const Frame done = top;
            stack.pop_back();
            if (!stack.empty()) {
                const arma::uword parent = stack.back().bus;
                low[parent] = std::min(low[parent], low[done.bus]);
                if (low[done.bus] > discovered[parent] && done.via < npassive) {
                    bridge[done.via] = 1;
                }
            }
        }
    }
    return bridge;
}

// Whether the island of these buses has a unit that its solve takes as the reference: the island solve's own index
// sets (a slack bus, or the generator bus they promote) from the island's bus types and powers P (MW, per bus of the
// circuit).
bool hasUnit(const NumericalCircuit& c, const IndexVector& island, const RealVector& P) {
    std::vector<std::int32_t> types(island.n_elem);
    std::vector<char> eligible(island.n_elem);
    const std::vector<char> reference = c.referenceBuses();
    for (arma::uword i = 0; i < island.n_elem; ++i) {
        types[i] = c.bus_data.bus_types(island(i));
        eligible[i] = reference.at(island(i));
    }
    return SimulationIndices(RealVector(P.elem(island)), types, eligible).vd.n_elem > 0;
}

// The controls a group cuts off from the buses they hold, made local in the worker's circuit for that group alone
// (the island solve would do so in a copy, but the islands of the group are judged first: a unit's island keeps its
// unit as reference), with the start holding each released bus at its device's set point.
class CutOffRelease {
public:
    CutOffRelease(NumericalCircuit& circuit, bool hvdc_links, const ComplexVector& start, Logger& logger)
        : circuit_(circuit) {
        // The islands of the complete formulation are those whose solve reads the converters' controls.
        if (!holdsRemoteBuses(circuit, hvdc_links)) {
            return;
        }
        const std::deque<IndexVector> islands = circuit.get_islands(hvdc_links);
        const CutOffControls cut = findCutOffControls(circuit, &islands, hvdc_links);
        if (cut.empty()) {
            return;
        }
        saved_.emplace(circuit);
        start_ = start;
        releaseCutOffControls(circuit, cut, start_.n_elem == circuit.bus_data.nbus ? &start_ : nullptr, &logger);
    }
    ~CutOffRelease() {
        if (saved_) {
            saved_->restore(circuit_);
        }
    }
    CutOffRelease(const CutOffRelease&) = delete;
    CutOffRelease& operator=(const CutOffRelease&) = delete;

    const ComplexVector& start(const ComplexVector& given) const { return saved_ ? start_ : given; }

private:
    NumericalCircuit& circuit_;
    std::optional<ControlState> saved_;
    ComplexVector start_;
};

// The slot of entry (b, b) among the stored values of Y, kNoEntry when it is not stored.
arma::uword diagonalSlot(const ComplexSparseMatrix& Y, arma::uword b) {
    Y.sync();
    for (arma::uword p = Y.col_ptrs[b]; p < Y.col_ptrs[b + 1]; ++p) {
        if (Y.row_indices[p] == b) {
            return p;
        }
    }
    return kNoEntry;
}

// The bus powers with the HVDC links' injections, as the limited-features solve takes them.
ComplexVector withHvdc(const ComplexVector& S0, const HvdcInjections& hvdc) {
    ComplexVector out = S0;
    for (arma::uword k = 0; k < out.n_elem && k < hvdc.Pbus.n_elem; ++k) {
        out(k) += hvdc.Pbus(k);
    }
    for (arma::uword k = 0; k < out.n_elem && k < hvdc.Qbus.n_elem; ++k) {
        out(k) += std::complex<double>(0.0, hvdc.Qbus(k));
    }
    return out;
}

} // namespace

ContingencyStep::ContingencyStep(const NumericalCircuit& circuit_, const PowerFlowOptions& options_, Logger& logger)
    : circuit(circuit_), options(options_),
      base(snapshotPowerFlow(circuit_, options_, std::nullopt, std::nullopt, false, &logger)) {
    // The step's own circuit is all it reads: a safe point between its parts, each up to a tenth of a second on the
    // largest grids.
    throwIfStopRequested();
    const arma::uword nbus = circuit.bus_data.nbus;
    if (!warmStartVoltages(circuit, base.V, base_start)) {
        base_start = base.V;
    }
    // The islands of the formulation tried first.
    hvdc_links = circuit.active_branch_data.any_pf_control;
    const std::deque<IndexVector> islands = circuit.get_islands(hvdc_links);
    island_of.assign(nbus, -1);
    supplied.assign(islands.size(), 0);
    const RealVector P(arma::real(circuit.get_power_injections()));
    // An island's units as its solve takes them: a control cut off from the bus it holds made local.
    std::optional<NumericalCircuit> released;
    if (const CutOffControls cut = findCutOffControls(circuit, &islands); !cut.empty()) {
        released.emplace(circuit);
        releaseCutOffControls(*released, cut, nullptr, nullptr);
    }
    for (std::size_t i = 0; i < islands.size(); ++i) {
        for (const arma::uword b : islands[i]) {
            island_of[b] = static_cast<long long>(i);
        }
        supplied[i] = hasUnit(released ? *released : circuit, islands[i], P) ? 1 : 0;
    }
    cuts_alone = bridges(circuit, hvdc_links);
    throwIfStopRequested();
    std::vector<arma::uword> idle;
    for (arma::uword k = 0; k < circuit.passive_branch_data.nelm; ++k) {
        if (circuit.passive_branch_data.active(k) == 0) {
            idle.push_back(k);
        }
    }
    idle_branches = IndexVector(idle);
    // As the reactive split of a snapshot takes them: the shunts that hold no voltage (a holding one shares what it
    // gives beyond its own B).
    Bshunt.zeros(nbus);
    const ShuntData& sd = circuit.shunt_data;
    for (arma::uword i = 0; i < sd.nelm; ++i) {
        const arma::sword b = sd.bus_idx(i);
        if (sd.active(i) != 0 && sd.controllable(i) == 0 && b >= 0 && static_cast<arma::uword>(b) < nbus) {
            Bshunt(static_cast<arma::uword>(b)) += sd.Y(i).imag();
        }
    }

    // What the kept network model stands in for: the snapshot solve of a circuit that is one island of every bus,
    // by the limited-features formulation alone, from the given voltages.
    const SolverType s = options.solver_type;
    const bool dc_start =
        options.initialize_angles && s != SolverType::DC && s != SolverType::HELM && s != SolverType::LACPF;
    if (!circuit.active_branch_data.any_pf_control && !dc_start && runsInBasicSolve(s) && circuit.vsc_data.nelm == 0 &&
        nbus >= 2 && islands.size() == 1 && islands[0].n_elem == nbus) {
        network = SolverWorkspace::forThisThread().admittancesOf(circuit);
        throwIfStopRequested();
        hvdc = circuit.hvdc_data.getInjections(circuit.Sbase, RealVector(nbus, arma::fill::zeros));
        S0 = circuit.get_power_injections_pu();
        indices = circuit.get_simulation_indices(RealVector(arma::real(S0)));
        // Only a solver that iterates from its start gains by one: for DC, LACPF and HELM the start's update (the
        // dense part of a group of many injection changes above all) would be work for nothing.
        iterates = s == SolverType::NR || s == SolverType::PowellDogLeg || s == SolverType::LM;
        if (base.V.n_elem == nbus && iterates) {
            start = std::make_unique<const OutageStartModel>(circuit, *network, base.V, withHvdc(S0, *hvdc), options);
        }
    }
}

ContingencyPowerFlow::ContingencyPowerFlow(const ContingencyStep& step)
    : step_(step), circuit_(step.circuit), all_buses_(indexRange(step.circuit.bus_data.nbus)),
      zero_angles_(step.circuit.bus_data.nbus, arma::fill::zeros) {
    // The worker's copies, each of a large grid a tenth of a second or more the first time its memory is touched:
    // a safe point between them (the step they copy from is only read).
    throwIfStopRequested();
    if (step.network) {
        // Made by the constructor, whose matrices are then safe to write in place (as a tap change does).
        const AdmittanceMatrices& b = *step.network;
        network_ = std::make_shared<AdmittanceMatrices>(b.Ybus, b.Yf, b.Yt, b.Yshunt_bus, b.ys, b.ysh2, b.vtap_f,
                                                        b.vtap_t, b.yff, b.yft, b.ytf, b.ytt, b.F, b.T);
        if (step.start) {
            throwIfStopRequested();
            start_from_ = std::make_unique<OutageStart>(*step.start);
        }
    }
}

ContingencyPowerFlow::Outcome ContingencyPowerFlow::solve(const DeviceList<Contingency>& events, Logger& logger,
                                                          NumericPowerFlowResults& result) {
    throwIfStopRequested();
    circuit_.apply_contingencies(events, undo_);
    struct Restore {
        NumericalCircuit& circuit;
        EventUndo& undo;
        ~Restore() { circuit.restore_events(undo); }
    } restore{circuit_, undo_};

    bool changed = false;
    bool topology = false;
    bool only_outages = true; // the topology changes by branches switched off alone
    bool on_kept_network = network_ != nullptr;
    injections_changed_ = false;
    outaged_.clear();
    dead_buses_.clear();
    dead_branches_.clear();
    for (const EventUndo::Change& c : undo_.changes) {
        if (!differs(circuit_, step_.circuit, c.block, c.pos)) {
            continue;
        }
        changed = true;
        switch (c.block) {
        case EventBlock::Branch:
            topology = true;
            if (circuit_.passive_branch_data.active(c.pos) != 0) {
                on_kept_network = false; // switched on: the model has no entries for it
                only_outages = false;
            } else if (std::find(outaged_.begin(), outaged_.end(), c.pos) == outaged_.end()) {
                outaged_.push_back(c.pos);
            }
            break;
        case EventBlock::Bus:
        case EventBlock::Converter:
            topology = true;
            on_kept_network = false;
            only_outages = false;
            break;
        case EventBlock::Shunt:
            on_kept_network = false; // the shunts sit in the model's diagonal
            break;
        case EventBlock::Hvdc:
            injections_changed_ = true;
            if (step_.hvdc_links && circuit_.hvdc_data.active(c.pos) != step_.circuit.hvdc_data.active(c.pos)) {
                topology = true; // a link between islands
                only_outages = false;
            }
            break;
        default:
            injections_changed_ = true;
            break;
        }
    }
    changed_nothing_ = !changed;
    if (!changed) {
        result = step_.base;
        return Outcome::Solved;
    }
    const bool splits =
        only_outages && outaged_.size() == 1 ? step_.cuts_alone[outaged_[0]] != 0 : topology && splitsAnIsland();
    if (splits) {
        // The linear solvers and HELM build their matrices from the circuit's branches, where the bridge is out.
        if (on_kept_network && step_.iterates && !injections_changed_ && outaged_.size() == 1 &&
            cutsOffDeadSide(outaged_[0])) {
            ++kept_network_solves_;
            result = solveOnKeptNetwork(logger);
            return Outcome::Splits;
        }
        // The islands are the snapshot power flow's to solve; the undo record puts the buses taken out back.
        const CutOffRelease release(circuit_, step_.hvdc_links, step_.base_start, logger);
        unsupplied_ = leaveOutUnsupplied();
        ++snapshot_solves_;
        // A loop of closed switches was told by the base case.
        result = snapshotPowerFlow(circuit_, step_.options, release.start(step_.base_start), std::nullopt, false,
                                   &logger, nullptr, false);
        return Outcome::Splits;
    }
    if (on_kept_network) {
        ++kept_network_solves_;
        result = solveOnKeptNetwork(logger);
    } else {
        ++snapshot_solves_;
        // A loop of closed switches was told by the base case.
        result =
            snapshotPowerFlow(circuit_, step_.options, step_.base_start, std::nullopt, false, &logger, nullptr, false);
    }
    return Outcome::Solved;
}

bool ContingencyPowerFlow::splitsAnIsland() const {
    const std::deque<IndexVector> islands = circuit_.get_islands(step_.hvdc_links);
    // Each island of the changed circuit lies inside one island of the step's (nothing is joined by switching
    // off); a step island met twice has been cut. Buses switched on start islands of their own.
    std::vector<char> met(step_.circuit.bus_data.nbus + 1, 0);
    for (const IndexVector& island : islands) {
        const long long label = step_.island_of[island(0)];
        if (label < 0) {
            continue;
        }
        if (met[static_cast<std::size_t>(label)] != 0) {
            return true;
        }
        met[static_cast<std::size_t>(label)] = 1;
    }
    return false;
}

// Takes the buses of the changed circuit's islands that have no unit (but lay in a step island with one) out of
// service, recorded in the undo record, and returns their count. Islands that had no unit before the group are left
// as the step has them.
arma::uword ContingencyPowerFlow::leaveOutUnsupplied() {
    const std::deque<IndexVector> islands = circuit_.get_islands(step_.hvdc_links);
    const RealVector P(arma::real(circuit_.get_power_injections()));
    arma::uword count = 0;
    for (const IndexVector& island : islands) {
        const long long label = step_.island_of[island(0)];
        if (label < 0 || step_.supplied[static_cast<std::size_t>(label)] == 0 || hasUnit(circuit_, island, P)) {
            continue;
        }
        for (const arma::uword b : island) {
            undo_.changes.push_back(circuit_.event_state(EventBlock::Bus, b));
            circuit_.bus_data.active(b) = 0;
        }
        count += island.n_elem;
    }
    return count;
}

// Whether the outage of bridge k cuts off a side without a unit that the kept model can carry along current-free:
// PQ buses alone, no HVDC link on them, and the side with the bridge a tree or made of branches without taps, so
// that with their shunt terms and the buses' injections taken out the side's voltages follow the bridge's other end
// and no current flows. dead_buses_ and dead_branches_ (the side's branches in service) are set when it does.
bool ContingencyPowerFlow::cutsOffDeadSide(arma::uword bridge) {
    dead_buses_.clear();
    dead_branches_.clear();
    const NumericalCircuit& c = circuit_;
    const PassiveBranchData& br = c.passive_branch_data;
    const std::deque<IndexVector> islands = c.get_islands(step_.hvdc_links);
    if (islands.size() != 2) {
        return false;
    }
    const RealVector P(arma::real(c.get_power_injections()));
    const bool first = hasUnit(c, islands[0], P);
    const bool second = hasUnit(c, islands[1], P);
    if (first == second) {
        return false;
    }
    const IndexVector& dead = first ? islands[1] : islands[0];
    for (const arma::uword b : dead) {
        if (c.bus_data.bus_types(b) != static_cast<int>(BusMode::PQ)) {
            return false;
        }
    }
    const AdmittanceMatrices& m = *network_;
    const HvdcInjections& hvdc = *step_.hvdc;
    is_dead_.resize(c.bus_data.nbus, 0);
    for (const arma::uword b : dead) {
        is_dead_[b] = 1;
    }
    struct Unmark {
        std::vector<char>& marks;
        const IndexVector& buses;
        ~Unmark() {
            for (const arma::uword b : buses) {
                marks[b] = 0;
            }
        }
    } unmark{is_dead_, dead};
    for (const arma::uword b : dead) {
        if (b < hvdc.Pbus.n_elem && hvdc.Pbus(b) != 0.0) {
            return false;
        }
    }
    bool plain = true;
    const auto noTaps = [&m](arma::uword k) {
        const std::complex<double> whole = m.ys(k) + m.ysh2(k);
        return m.yft(k) == -m.ys(k) && m.ytf(k) == -m.ys(k) && m.yff(k) == whole && m.ytt(k) == whole;
    };
    for (arma::uword k = 0; k < br.nelm; ++k) {
        if (br.active(k) != 0 &&
            (is_dead_[static_cast<arma::uword>(br.F(k))] != 0 || is_dead_[static_cast<arma::uword>(br.T(k))] != 0)) {
            dead_branches_.push_back(k);
            plain = plain && noTaps(k);
        }
    }
    // A tree with the bridge: any taps let the voltages follow without a current.
    const bool tree = dead_branches_.size() + 1 == dead.n_elem;
    dead_branches_.push_back(bridge);
    bool fits = tree || (plain && noTaps(bridge));
    // Without its shunt terms a branch must still have its series admittance, to carry the voltage along.
    for (const arma::uword k : dead_branches_) {
        fits = fits && m.ys(k) != 0.0 && m.ys(k) + m.ysh2(k) != 0.0 && m.idx_ff_Ybus[k] != kNoEntry &&
               m.idx_tt_Ybus[k] != kNoEntry;
    }
    dead_shunt_slots_.clear();
    for (const arma::uword b : dead) {
        if (fits && m.Yshunt_bus(b) != 0.0) {
            const arma::uword slot = diagonalSlot(m.Ybus, b);
            fits = slot != kNoEntry;
            dead_shunt_slots_.emplace_back(b, slot);
        }
    }
    if (!fits) {
        dead_branches_.clear();
        return false;
    }
    dead_buses_.assign(dead.begin(), dead.end());
    unsupplied_ = dead.n_elem;
    return true;
}

// The branch's shunt terms out of the kept model, recorded as takeOut records: its series admittance stays, seen
// through its taps (the model's own ratio of its full terms).
void ContingencyPowerFlow::keepSeriesOnly(arma::uword k) {
    AdmittanceMatrices& m = *network_;
    std::complex<double>* ybus = arma::access::rwp(m.Ybus.values);
    std::complex<double>* matrices[] = {ybus, arma::access::rwp(m.Yf.values), arma::access::rwp(m.Yt.values)};
    const std::complex<double> series_share = m.ys(k) / (m.ys(k) + m.ysh2(k));
    const auto end = [&](int which, arma::uword slot, arma::uword bus_slot) {
        if (slot == kNoEntry) {
            return;
        }
        std::complex<double>* values = matrices[which];
        const std::complex<double> shunt = values[slot] * (1.0 - series_share);
        saved_.push_back({which, slot, values[slot]});
        values[slot] -= shunt;
        if (bus_slot != kNoEntry) {
            saved_.push_back({0, bus_slot, ybus[bus_slot]});
            ybus[bus_slot] -= shunt;
        }
    };
    end(1, m.idx_ff_Yf[k], m.idx_ff_Ybus[k]);
    end(2, m.idx_tt_Yt[k], m.idx_tt_Ybus[k]);
}

// The buses of the cut-off side without their shunts in the kept model, and without their devices in the circuit
// (recorded in the undo record): nothing is drawn or injected there.
void ContingencyPowerFlow::emptyDeadSide() {
    AdmittanceMatrices& m = *network_;
    std::complex<double>* ybus = arma::access::rwp(m.Ybus.values);
    const arma::uword nbus = circuit_.bus_data.nbus;
    for (const auto& [b, slot] : dead_shunt_slots_) {
        saved_.push_back({0, slot, ybus[slot]});
        ybus[slot] -= m.Yshunt_bus(b);
    }
    for (const arma::uword b : dead_buses_) {
        is_dead_[b] = 1;
    }
    const auto off = [&](EventBlock block, const Int64Vector& bus_idx, const IntVector& active) {
        for (arma::uword k = 0; k < bus_idx.n_elem; ++k) {
            const arma::sword b = bus_idx(k);
            if (active(k) != 0 && b >= 0 && static_cast<arma::uword>(b) < nbus &&
                is_dead_[static_cast<arma::uword>(b)] != 0) {
                EventUndo::Change state = circuit_.event_state(block, k);
                undo_.changes.push_back(state);
                state.active = 0;
                circuit_.set_event_state(state);
            }
        }
    };
    off(EventBlock::Load, circuit_.load_data.bus_idx, circuit_.load_data.active);
    off(EventBlock::Generator, circuit_.generator_data.bus_idx, circuit_.generator_data.active);
    off(EventBlock::Battery, circuit_.battery_data.bus_idx, circuit_.battery_data.active);
    off(EventBlock::Shunt, circuit_.shunt_data.bus_idx, circuit_.shunt_data.active);
    for (const arma::uword b : dead_buses_) {
        is_dead_[b] = 0;
    }
}

void ContingencyPowerFlow::takeOut(arma::uword k) {
    AdmittanceMatrices& m = *network_;
    std::complex<double>* ybus = arma::access::rwp(m.Ybus.values);
    std::complex<double>* matrices[] = {ybus, arma::access::rwp(m.Yf.values), arma::access::rwp(m.Yt.values)};
    // Row k of Yf sits in Ybus's row of the from bus and row k of Yt in that of the to bus: each stored entry
    // leaves Ybus and becomes a stored zero.
    const auto out = [&](int which, arma::uword slot, arma::uword bus_slot) {
        if (slot == kNoEntry) {
            return;
        }
        std::complex<double>* values = matrices[which];
        saved_.push_back({which, slot, values[slot]});
        if (bus_slot != kNoEntry) {
            saved_.push_back({0, bus_slot, ybus[bus_slot]});
            ybus[bus_slot] -= values[slot];
        }
        values[slot] = 0.0;
    };
    out(1, m.idx_ff_Yf[k], m.idx_ff_Ybus[k]);
    if (m.idx_ft_Yf[k] != m.idx_ff_Yf[k]) { // one entry when both ends are on one bus
        out(1, m.idx_ft_Yf[k], m.idx_ft_Ybus[k]);
    }
    out(2, m.idx_tt_Yt[k], m.idx_tt_Ybus[k]);
    if (m.idx_tf_Yt[k] != m.idx_tt_Yt[k]) {
        out(2, m.idx_tf_Yt[k], m.idx_tf_Ybus[k]);
    }
}

void ContingencyPowerFlow::putBack() {
    AdmittanceMatrices& m = *network_;
    std::complex<double>* matrices[] = {arma::access::rwp(m.Ybus.values), arma::access::rwp(m.Yf.values),
                                        arma::access::rwp(m.Yt.values)};
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        matrices[it->matrix][it->slot] = it->value;
    }
    saved_.clear();
}

// The start of a group on the kept model from the base case's Jacobian, in start_; false to start from the base case.
// The group's formulation must have the step's bus types: the model's rows and columns are theirs, and a slack
// bus of another formulation holds the angle the model moves.
bool ContingencyPowerFlow::startOf(const ComplexVector& S0, const HvdcInjections& hvdc,
                                   const SimulationIndices& indices) {
    const SimulationIndices& si = step_.indices;
    if (!start_from_ || (injections_changed_ &&
                         !(sameBits(indices.vd, si.vd) && sameBits(indices.pq, si.pq) && sameBits(indices.pv, si.pv) &&
                           sameBits(indices.pqv, si.pqv) && sameBits(indices.p, si.p)))) {
        return false;
    }
    injected_.clear();
    if (injections_changed_) {
        const HvdcInjections& base = *step_.hvdc;
        for (arma::uword k = 0; k < S0.n_elem; ++k) {
            const std::complex<double> dS = (S0(k) + hvdc.Pbus(k)) - (step_.S0(k) + base.Pbus(k));
            if (dS != 0.0) {
                injected_.push_back({k, dS});
            }
        }
    }
    // Chord steps only for outages alone: they take the model's injections, and a change of a current or admittance
    // part is no constant-power change the step sees.
    return start_from_->start(outaged_, injected_, start_, injections_changed_ ? nullptr : &network_->Ybus);
}

// The snapshot power flow of the changed circuit as one island of every bus (solveIslandsBasic and
// snapshotPowerFlow on a circuit of one island), on the kept model with the outaged branches taken out.
NumericPowerFlowResults ContingencyPowerFlow::solveOnKeptNetwork(Logger& logger) {
    const std::int64_t start = monotonicNowNs();
    const NumericalCircuit& c = circuit_;
    struct PutBack {
        ContingencyPowerFlow& self;
        ~PutBack() { self.putBack(); }
    } put_back{*this};
    // A side cut off without a unit stays in the model current-free: its bridge and branches keep their series
    // terms alone, its buses draw nothing.
    const bool dead_side = !dead_buses_.empty();
    if (dead_side) {
        for (const arma::uword k : dead_branches_) {
            keepSeriesOnly(k);
        }
        emptyDeadSide();
        injections_changed_ = true;
    } else {
        for (const arma::uword k : outaged_) {
            takeOut(k);
        }
    }
    // HVDC links enter the limited-features formulation as fixed injections, taken at zero angles.
    const HvdcInjections& hvdc =
        injections_changed_ ? hvdc_.emplace(c.hvdc_data.getInjections(c.Sbase, zero_angles_)) : *step_.hvdc;
    if (injections_changed_) {
        S0_ = c.get_power_injections_pu();
        indices_ = c.get_simulation_indices(RealVector(arma::real(S0_)));
    }
    const ComplexVector& S0 = injections_changed_ ? S0_ : step_.S0;
    const SimulationIndices& indices = injections_changed_ ? indices_ : step_.indices;
    report_.clear();
    // The start's model has the outaged branches taken out, not a side carried along.
    const bool moved = !dead_side && startOf(S0, hvdc, indices) && warmStartVoltages(c, start_, set_point_start_);
    NumericPowerFlowResults r = [&] {
        const SolverWorkspace::NetworkLoan loan(circuit_, network_);
        return solveIslandBasic(c, indices, step_.options, moved ? set_point_start_ : step_.base_start, S0, hvdc.Pbus,
                                hvdc.Qbus, logger, report_, &all_buses_);
    }();
    r.start_time = start;
    r.error = std::max(0.0, r.error); // as the merge of island answers takes it
    const auto complexOf = [&c](const RealVector& x) {
        return ComplexVector(RealVector(x * c.Sbase), RealVector(x.n_elem, arma::fill::zeros));
    };
    r.Pf_hvdc = complexOf(hvdc.Pf);
    r.Pt_hvdc = complexOf(hvdc.Pt);
    r.losses_hvdc = complexOf(hvdc.losses);
    r.loading_hvdc = hvdc.loading;
    // Branches out of service belong to no island: the merge leaves their flows at zero and their taps their own.
    const auto idle = [&r](arma::uword k) { r.Sf(k) = r.St(k) = r.If(k) = r.It(k) = r.loading(k) = r.losses(k) = 0.0; };
    for (const arma::uword k : step_.idle_branches) {
        idle(k);
    }
    for (const arma::uword k : outaged_) {
        idle(k);
    }
    // The cut-off side as the island solve leaves an island without a unit: at zero.
    for (const arma::uword k : dead_branches_) {
        idle(k);
    }
    for (const arma::uword b : dead_buses_) {
        r.V(b) = r.S(b) = 0.0;
    }
    dead_buses_.clear();
    dead_branches_.clear();
    r.toc();
    if (c.is_reduced) {
        r.V = c.expand_reduced_buses(r.V);
    }
    // As the snapshot solve gives a DC answer; an answer of another solver where the DC one failed keeps its
    // reactive power.
    const SolverType method = r.method;
    // The links entered the solve as injections, as the limited-features solve takes them; a loop of closed
    // switches was told by the base case.
    if (step_.options.solver_type == SolverType::DC && (method == SolverType::DC || method == SolverType::NoSolver)) {
        dropReactivePower(c, r);
        setMergedBranchFlows(c, r, HvdcTerminals::Injected, true, IslandBalance::AtSlack, nullptr);
        return r;
    }
    const RealVector Vm = arma::abs(r.V);
    splitReactivePower(c, RealVector(arma::imag(r.S) - step_.Bshunt % arma::square(Vm)), r);
    setMergedBranchFlows(c, r, HvdcTerminals::Injected, false, islandBalance(step_.options, method), nullptr);
    return r;
}

} // namespace ondrix
