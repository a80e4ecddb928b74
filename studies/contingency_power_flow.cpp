#include "studies/contingency_power_flow.h"

#include "core/vector_helpers.h"
#include "numerical/hvdc_data.h"
#include "numerical/simulation_indices.h"
#include "powerflow/results_template.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_list.h"
#include "powerflow/solver_workspace.h"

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

// The bus powers with the HVDC links' injections, as the limited-features solve takes them.
ComplexVector withHvdc(const ComplexVector& S0, const HvdcInjections& hvdc) {
    ComplexVector out = S0;
    for (arma::uword k = 0; k < out.n_elem && k < hvdc.Pbus.n_elem; ++k) {
        out(k) += hvdc.Pbus(k);
    }
    return out;
}

} // namespace

ContingencyStep::ContingencyStep(const NumericalCircuit& circuit_, const PowerFlowOptions& options_, Logger& logger)
    : circuit(circuit_), options(options_),
      base(snapshotPowerFlow(circuit_, options_, std::nullopt, std::nullopt, false, &logger)) {
    const arma::uword nbus = circuit.bus_data.nbus;
    // The islands of the formulation tried first.
    hvdc_links = circuit.active_branch_data.any_pf_control;
    const std::deque<IndexVector> islands = circuit.get_islands(hvdc_links);
    island_of.assign(nbus, -1);
    for (std::size_t i = 0; i < islands.size(); ++i) {
        for (const arma::uword b : islands[i]) {
            island_of[b] = static_cast<long long>(i);
        }
    }
    cuts_alone = bridges(circuit, hvdc_links);
    std::vector<arma::uword> idle;
    for (arma::uword k = 0; k < circuit.passive_branch_data.nelm; ++k) {
        if (circuit.passive_branch_data.active(k) == 0) {
            idle.push_back(k);
        }
    }
    idle_branches = IndexVector(idle);
    Bshunt = RealVector(arma::imag(circuit.get_yshunt_bus_pu())) * circuit.Sbase;

    // What the kept network model stands in for: the snapshot solve of a circuit that is one island of every bus,
    // by the limited-features formulation alone, from the given voltages.
    const SolverType s = options.solver_type;
    const bool dc_start =
        options.initialize_angles && s != SolverType::DC && s != SolverType::HELM && s != SolverType::LACPF;
    if (!circuit.active_branch_data.any_pf_control && !dc_start && runsInBasicSolve(s) && circuit.vsc_data.nelm == 0 &&
        nbus >= 2 && islands.size() == 1 && islands[0].n_elem == nbus) {
        network = SolverWorkspace::forThisThread().admittancesOf(circuit);
        hvdc = circuit.hvdc_data.getInjections(circuit.Sbase, RealVector(nbus, arma::fill::zeros));
        S0 = circuit.get_power_injections_pu();
        indices = circuit.get_simulation_indices(RealVector(arma::real(S0)));
        if (base.V.n_elem == nbus) {
            start = std::make_unique<const OutageStartModel>(circuit, *network, base.V, withHvdc(S0, *hvdc), options);
        }
    }
}

ContingencyPowerFlow::ContingencyPowerFlow(const ContingencyStep& step)
    : step_(step), circuit_(step.circuit), all_buses_(indexRange(step.circuit.bus_data.nbus)),
      zero_angles_(step.circuit.bus_data.nbus, arma::fill::zeros) {
    if (step.network) {
        // Made by the constructor, whose matrices are then safe to write in place (as a tap change does).
        const AdmittanceMatrices& b = *step.network;
        network_ = std::make_shared<AdmittanceMatrices>(b.Ybus, b.Yf, b.Yt, b.Yshunt_bus, b.ys, b.ysh2, b.vtap_f,
                                                        b.vtap_t, b.yff, b.yft, b.ytf, b.ytt, b.F, b.T);
        if (step.start) {
            start_from_ = std::make_unique<OutageStart>(*step.start);
        }
    }
}

ContingencyPowerFlow::Outcome ContingencyPowerFlow::solve(const DeviceList<Contingency>& events, Logger& logger,
                                                          NumericPowerFlowResults& result) {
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
    if (!changed) {
        result = step_.base;
        return Outcome::Solved;
    }
    const bool splits =
        only_outages && outaged_.size() == 1 ? step_.cuts_alone[outaged_[0]] != 0 : topology && splitsAnIsland();
    if (splits) {
        return Outcome::Splits;
    }
    if (on_kept_network) {
        ++kept_network_solves_;
        result = solveOnKeptNetwork(logger);
    } else {
        ++snapshot_solves_;
        result = snapshotPowerFlow(circuit_, step_.options, step_.base.V, std::nullopt, false, &logger);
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
    for (const arma::uword k : outaged_) {
        takeOut(k);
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
    const bool moved = startOf(S0, hvdc, indices);
    NumericPowerFlowResults r = [&] {
        const SolverWorkspace::NetworkLoan loan(circuit_, network_);
        return solveIslandBasic(c, indices, step_.options, moved ? start_ : step_.base.V, S0, hvdc.Pbus, logger,
                                report_, &all_buses_);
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
    r.toc();
    if (c.is_reduced) {
        r.V = c.expand_reduced_buses(r.V);
    }
    const RealVector Vm = arma::abs(r.V);
    splitReactivePower(c, RealVector(arma::imag(r.S) - step_.Bshunt % arma::square(Vm)), r);
    return r;
}

} // namespace ondrix
