/*
 * Turns a circuit and its bus index sets into the lists that say which quantities are unknown and
 * which equations and setpoints answer them, for AC buses, controlled taps, converters and HVDC
 * links. The constructors end in build, which starts from four flags per bus (voltage module,
 * angle, P balance, Q balance), lets the device classifiers raise more of them, and then reads the
 * flags out as index lists. Flows with a setpoint and free flows go into separate lists in the
 * same pass. The methods share their state through members, so the order of calls in build is part
 * of the design. When units reach a reactive limit or a remote control is released,
 * applyQLimitFlags rewrites the flags concerned.
 */
#include "powerflow/pf_generalized_formulation.h"

#include "core/enum_texts.h"
#include "numerical/branch_primitives.h"
#include "numerical/connectivity_matrices.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

// A list filled through a count at its largest length, cut when it is handed out: no growth in the loops.
template <class Vec> struct Filler {
    Vec v;
    // Number of entries in use; what lies in v beyond it has no meaning.
    arma::uword n = 0;
    explicit Filler(arma::uword capacity) : v(capacity) {}
    // The vector does not grow, so the capacity must cover all pushes. The classifiers size by
    // element count because each element pushes at most once into a given list.
    void push(typename Vec::elem_type x) { v(n++) = x; }
    Vec done() const { return n == 0 ? Vec() : Vec(v.head(n)); }
};

// Degrees per radian, about 57.2958. Multiplying a slope given per degree by it gives the slope
// per radian.
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// Device name for a message. A name list shorter than the device list gives an empty name instead
// of a read past its end.
std::string nameAt(const StringList& names, arma::uword i) {
    return i < names.size() ? names[i] : std::string();
}

} // namespace

// The temporary is copied, not moved: the other arguments may be parts of it (its start voltages).
PfGeneralizedFormulation::PfGeneralizedFormulation(const ComplexVector& V0, const ComplexVector& S0_,
                                                   const ComplexVector& I0_, const ComplexVector& Y0_,
                                                   const RealVector& Qmin_, const RealVector& Qmax_,
                                                   NumericalCircuit&& circuit, const PowerFlowOptions& options_,
                                                   FormulationFindings* findings)
    : PfGeneralizedFormulation(V0, S0_, I0_, Y0_, Qmin_, Qmax_, std::make_unique<const NumericalCircuit>(circuit),
                               options_, findings) {}

// nc is set up from *owned_circuit_, so the class must declare owned_circuit_ before nc: members
// are initialised in declaration order, whatever the order written here.
PfGeneralizedFormulation::PfGeneralizedFormulation(const ComplexVector& V0, const ComplexVector& S0_,
                                                   const ComplexVector& I0_, const ComplexVector& Y0_,
                                                   const RealVector& Qmin_, const RealVector& Qmax_,
                                                   std::unique_ptr<const NumericalCircuit> owned,
                                                   const PowerFlowOptions& options_, FormulationFindings* findings)
    : PfFormulationTemplate(V0, options_), owned_circuit_(std::move(owned)), S0(S0_), I0(I0_), Y0(Y0_), Qmin(Qmin_),
      Qmax(Qmax_), nc(*owned_circuit_), bus_origins_(nc.bus_data.original_idx), findings_(findings) {
    // No index sets come with this constructor, so build derives them from the circuit and the
    // active part of S0.
    build(nullptr);
}

// Works on the caller's circuit, and owned_circuit_ stays empty. bus_origins replaces the
// circuit's own original_idx as the numbering in which controlled buses are looked up; null keeps
// original_idx.
PfGeneralizedFormulation::PfGeneralizedFormulation(const ComplexVector& V0, const ComplexVector& S0_,
                                                   const ComplexVector& I0_, const ComplexVector& Y0_,
                                                   const RealVector& Qmin_, const RealVector& Qmax_,
                                                   const NumericalCircuit& circuit, const PowerFlowOptions& options_,
                                                   const IndexVector* bus_origins, FormulationFindings* findings,
                                                   const SimulationIndices* indices)
    : PfFormulationTemplate(V0, options_), S0(S0_), I0(I0_), Y0(Y0_), Qmin(Qmin_), Qmax(Qmax_), nc(circuit),
      bus_origins_(bus_origins ? *bus_origins : circuit.bus_data.original_idx), findings_(findings) {
    build(indices);
}

// Without a findings object the message is dropped and the classification goes on just the same,
// so a skipped control leaves no trace then.
void PfGeneralizedFormulation::warn(const std::string& msg, const std::string& device, const std::string& value,
                                    const std::string& device_property) {
    if (findings_ != nullptr) {
        findings_->warn(msg, device, value, device_property);
    }
}

// The order below matters: index sets first, then flags, then the classifiers that raise flags,
// then the bus lists read from them, and last the remote controls, which need the admittance
// matrix.
void PfGeneralizedFormulation::build(const SimulationIndices* indices) {
    // The island solve's own sets when given: its slack is the bus that takes the balance, the one it names.
    if (indices && indices->types.size() == nc.bus_data.bus_types.n_elem) {
        // Sets are taken over only when they hold one type per bus of this circuit; with another
        // length they are ignored and computed afresh.
        simulation_indices = *indices;
    } else {
        simulation_indices = nc.get_simulation_indices(RealVector(arma::real(S0)));
    }
    const std::vector<long long> known = remoteControlBuses(nc, bus_origins_);
    // Must come before started_pv_ is filled: a bus given over to its link leaves pv here and is
    // then not treated as a bus whose units can reach a reactive limit.
    leaveLinkTerminalsToTheLinks(known);
    // Remembers which buses began as PV. applyQLimitFlags rewrites the voltage and Q flags of
    // these, and pv itself may change later without losing that record.
    started_pv_.assign(nc.bus_data.nbus, 0);
    for (const arma::uword b : simulation_indices.pv) {
        started_pv_[b] = 1;
    }
    // Must exist before resetBusFlags, which through applyQLimitFlags reads the limit side of each
    // bus in started_pv_.
    q_limits = QLimitState(Vm);
    Qconst = RealVector(arma::imag(S0)) - controlledUnitsQ(nc);
    resetBusFlags();
    // The classifier reads these modes, and m and tau are later cut from these taps, so they are
    // filled before classifyTapControls.
    tap_module_control_mode = nc.active_branch_data.tap_module_control_mode;
    tap_phase_control_mode = nc.active_branch_data.tap_phase_control_mode;
    tap_module = nc.active_branch_data.tap_module;
    tap_angle = nc.active_branch_data.tap_angle;
    // Has to precede classifyHvdcLinks, which indexes the bus flags with the link ends without a
    // range check of its own.
    checkDeviceBuses();

    const arma::uword nvsc = nc.vsc_data.nelm;
    const arma::uword nhvdc = nc.hvdc_data.nelm;
    // All device flows start at zero. Those with a setpoint are overwritten below; the others keep
    // zero as their starting value.
    Pf_vsc.zeros(nvsc);
    Pt_vsc.zeros(nvsc);
    Qt_vsc.zeros(nvsc);
    Pf_hvdc.zeros(nhvdc);
    Qf_hvdc.zeros(nhvdc);
    Pt_hvdc.zeros(nhvdc);
    Qt_hvdc.zeros(nhvdc);
    hvdc_droop.zeros(nhvdc);
    hvdc_q_ratio_f.set_size(nhvdc);
    hvdc_q_ratio_t.set_size(nhvdc);
    for (arma::uword l = 0; l < nhvdc; ++l) {
        hvdc_q_ratio_f(l) = hvdcReactiveRatio(nc.hvdc_data.pf_f(l));
        hvdc_q_ratio_t(l) = hvdcReactiveRatio(nc.hvdc_data.pf_t(l));
    }

    // Taps go first because a tap claims a bus only if nothing holds its voltage yet.
    // buildBusIndexSets goes last because it reads the flags that all three classifiers may have
    // raised.
    classifyTapControls();
    classifyVscControls();
    classifyHvdcLinks();
    buildBusIndexSets();

    // Kept in list order, not branch order: m(k) is the module of branch
    // module_controlled_branches(k), and tau(k) pairs with angle_controlled_branches(k) in the
    // same way.
    m = tap_module.elem(module_controlled_branches);
    tau = tap_angle.elem(angle_controlled_branches);
    for (arma::uword k = 0; k < vsc_pf_controlled.n_elem; ++k) {
        // The lists hold setpoints in device units, converted here: 50 on an Sbase of 100 becomes
        // 0.5 per unit.
        Pf_vsc(vsc_pf_controlled(k)) = vsc_pf_setpoints(k) / nc.Sbase;
    }
    for (arma::uword k = 0; k < vsc_pt_controlled.n_elem; ++k) {
        Pt_vsc(vsc_pt_controlled(k)) = vsc_pt_setpoints(k) / nc.Sbase;
    }
    for (arma::uword k = 0; k < vsc_qt_controlled.n_elem; ++k) {
        Qt_vsc(vsc_qt_controlled(k)) = vsc_qt_setpoints(k) / nc.Sbase;
    }
    // MW per degree to per unit per radian, once: residual and Jacobian both read this.
    for (const arma::uword l : hvdc_free_links) {
        // For example, 1 MW per degree on an Sbase of 100 gives 1 * 57.2958 / 100, about 0.573 per
        // unit per radian. Links in another mode keep the zero set above.
        hvdc_droop(l) = nc.hvdc_data.angle_droop(l) * kRadToDeg / nc.Sbase;
    }

    const PassiveBranchData& pb = nc.passive_branch_data;
    ys.set_size(pb.nelm);
    for (arma::uword k = 0; k < pb.nelm; ++k) {
        // The tiny addend keeps a branch with R = X = 0 from handing two zeros to the inverse. On
        // an ordinary X such as 0.1 it is lost in rounding and changes nothing.
        ys(k) = inverse(pb.R(k), pb.X(k) + 1e-20);
    }
    Yshunt_bus = nc.get_yshunt_bus_pu();
    // Out-of-service branches leave the matrices (the connectivity drops them), as in the basic formulation.
    admittances = nc.get_admittance_matrices(nc.get_connectivity_matrices());
    // Indexed by the bus that does the regulating; the value is the bus whose voltage it holds,
    // negative for none. So regulated_by_[4] = 9 means that bus 4 holds bus 9.
    regulated_by_ = pairRemoteControls(simulation_indices, admittances.Ybus, known);
    shared_control_ = findSharedVoltageControl(nc, simulation_indices, known, regulated_by_);
    // Sized only now: during the first resetBusFlags this vector is empty, so the remote loop of
    // applyQLimitFlags does nothing before regulated_by_ exists.
    remote_released_.assign(nc.bus_data.nbus, 0);
    remote_base_q_.assign(nc.bus_data.nbus, 0);
    for (arma::uword a = 0; a < regulated_by_.size() && a < remote_base_q_.size(); ++a) {
        // Taken after the classifiers, so a Q balance that a link end asked for is part of the
        // state a bus returns to when its remote control is taken up again.
        remote_base_q_[a] = is_q_controlled[a] ? 1 : 0;
    }
}

// Takes buses whose voltage an HVDC link end holds out of the generator-type sets, so that the
// voltage is not also counted as held by units. Ends with a power factor are passed over. known
// gives, for each bus, the bus it regulates remotely, or a negative number.
void PfGeneralizedFormulation::leaveLinkTerminalsToTheLinks(const std::vector<long long>& known) {
    const HvdcData& hd = nc.hvdc_data;
    const arma::uword nbus = nc.bus_data.nbus;
    // Filled before the early returns, since applyQLimitFlags reads it whether or not any set is
    // changed here.
    link_end_.assign(nbus, 0);
    if (hd.nelm == 0) {
        return;
    }
    // 1: the end holds its own bus; 2: it holds the bus known names, which leaves pqv (3).
    std::vector<char> terminal(nbus, 0);
    bool remote = false;
    for (arma::uword l = 0; l < hd.nelm; ++l) {
        for (const bool from : {true, false}) {
            const arma::sword b = from ? hd.F(l) : hd.T(l);
            // This runs before checkDeviceBuses, so an end outside the island is skipped here; the
            // check throws for it afterwards. A non-zero power factor means that the end's
            // reactive flow follows its active flow and does not hold a voltage.
            if (b < 0 || static_cast<arma::uword>(b) >= nbus || (from ? hd.pf_f(l) : hd.pf_t(l)) != 0.0) {
                continue;
            }
            const auto at = static_cast<arma::uword>(b);
            if ((from ? hd.control_bus_f(l) : hd.control_bus_t(l)) < 0) {
                terminal[at] = 1;
                link_end_[at] = 1;
            } else if (at < known.size() && known[at] >= 0 && static_cast<arma::uword>(known[at]) < nbus) {
                terminal[at] = 2;
                terminal[static_cast<arma::uword>(known[at])] = 3;
                remote = true;
            }
        }
    }
    if (simulation_indices.pv.n_elem + simulation_indices.p.n_elem == 0) {
        return;
    }
    // Units in service that hold the voltage (generators, batteries), per bus: with reactive limits they keep an
    // end that holds its own bus among the PV buses.
    std::vector<char> units(nbus, 0);
    // Without reactive limits units stays all zero, and each bus marked 1 leaves pv even if
    // generators stand there.
    if (options.control_Q) {
        // Runs to the shortest of the three arrays, and marks a bus when at least one unit on it
        // is both active and controllable.
        const auto mark = [&](const Int64Vector& bus, const IntVector& active, const IntVector& controllable) {
            for (arma::uword k = 0; k < bus.n_elem && k < active.n_elem && k < controllable.n_elem; ++k) {
                if (active(k) != 0 && controllable(k) != 0 && bus(k) >= 0 && static_cast<arma::uword>(bus(k)) < nbus) {
                    units[static_cast<arma::uword>(bus(k))] = 1;
                }
            }
        };
        mark(nc.generator_data.bus_idx, nc.generator_data.active, nc.generator_data.controllable);
        mark(nc.battery_data.bus_idx, nc.battery_data.active, nc.battery_data.controllable);
    }
    // Copies a set without the buses marked gone. With pv = {2, 5, 7} and terminal[5] = 1 the
    // result is {2, 7}, but if units[5] is set, bus 5 stays. The range test comes first so that
    // terminal is not read past its end.
    const auto keep = [&](const IndexVector& set, char gone) {
        Filler<IndexVector> out(set.n_elem);
        for (const arma::uword b : set) {
            if (b >= nbus || terminal[b] != gone || (gone == 1 && units[b] != 0)) {
                out.push(b);
            }
        }
        return out.done();
    };
    if (simulation_indices.pv.n_elem > 0) {
        simulation_indices.pv = keep(simulation_indices.pv, 1);
    }
    // The marks 2 and 3 are written as a pair, one for the regulating bus and one for the bus it
    // holds, so p and pqv are trimmed together.
    if (remote) {
        simulation_indices.p = keep(simulation_indices.p, 2);
        simulation_indices.pqv = keep(simulation_indices.pqv, 3);
    }
}

// Overwrites the flags with the circuit's own and then corrects them by the index sets. Whatever
// the classifiers had raised is lost, so they and buildBusIndexSets must run again afterwards.
void PfGeneralizedFormulation::resetBusFlags() {
    const BusData& bd = nc.bus_data;
    is_vm_controlled = bd.is_vm_controlled;
    is_va_controlled = bd.is_va_controlled;
    is_p_controlled = bd.is_p_controlled;
    is_q_controlled = bd.is_q_controlled;
    // A slack bus without any source is a PQ bus of the index sets (its units went out after the compile): it
    // balances its powers like any other.
    const std::vector<std::int32_t>& types = simulation_indices.types;
    for (arma::uword b = 0; b < types.size() && b < bd.bus_types.n_elem; ++b) {
        if (bd.bus_types(b) == static_cast<int>(BusMode::Slack) && types[b] == static_cast<int>(BusMode::PQ)) {
            is_vm_controlled[b] = false;
            is_va_controlled[b] = false;
            is_p_controlled[b] = true;
            is_q_controlled[b] = true;
        }
    }
    // An island without a slack bus gets one from its index sets (a PV bus promoted); the flags follow them, or the
    // island would keep a P balance at every bus and no angle reference.
    for (const arma::uword b : simulation_indices.vd) {
        is_vm_controlled[b] = true;
        is_va_controlled[b] = true;
        is_p_controlled[b] = false;
        is_q_controlled[b] = false;
    }
    // Comes last so that a limit already reached overrides the circuit's flags at the started PV
    // buses.
    applyQLimitFlags();
}

// Side 0 means the units still hold the voltage. Any other side frees the voltage and adds the Q
// balance, one unknown for one equation. A link end has its Q balance in both cases, so there the
// freed voltage is met by fixing the link's reactive flow instead. Only flags and the held link
// lists change here; the bus index lists must be rebuilt from them.
void PfGeneralizedFormulation::applyQLimitFlags() {
    arma::uword nf = 0; // link ends held at a limit
    for (arma::uword b = 0; b < started_pv_.size(); ++b) {
        if (started_pv_[b] != 0) {
            const bool held = q_limits.side[b] != 0;
            is_vm_controlled[b] = !held;
            // A link end balances its reactive power with the link's flow whether its units hold the bus or not.
            is_q_controlled[b] = held || (b < link_end_.size() && link_end_[b] != 0);
            nf += held && b < link_end_.size() && link_end_[b] != 0 ? 1 : 0;
        }
    }
    // The ends whose units are held at a limit: the link gives no reactive power there (its flow is held at 0),
    // so that the bus's reactive power, which its units take in the results, is theirs at the limit.
    const HvdcData& hd = nc.hvdc_data;
    // With no held link end the lists have zero capacity and the loop below is skipped, which
    // leaves both held lists empty.
    Filler<IndexVector> held_f(nf == 0 ? 0 : hd.nelm), held_t(nf == 0 ? 0 : hd.nelm);
    for (arma::uword l = 0; nf > 0 && l < hd.nelm; ++l) {
        const auto heldAt = [&](arma::sword b) {
            return b >= 0 && static_cast<arma::uword>(b) < started_pv_.size() &&
                   started_pv_[static_cast<arma::uword>(b)] != 0 && q_limits.side[static_cast<arma::uword>(b)] != 0;
        };
        // Only an end that holds its own bus: a power-factor end's flow has its own equation.
        if (heldAt(hd.F(l)) && hd.pf_f(l) == 0.0 && hd.control_bus_f(l) < 0) {
            held_f.push(l);
        }
        if (heldAt(hd.T(l)) && hd.pf_t(l) == 0.0 && hd.control_bus_t(l) < 0) {
            held_t.push(l);
        }
    }
    held_link_f_ = held_f.done();
    held_link_t_ = held_t.done();
    for (arma::uword a = 0; a < remote_released_.size(); ++a) {
        if (regulated_by_[a] < 0) {
            continue;
        }
        const auto held = static_cast<arma::uword>(regulated_by_[a]);
        // While released, the regulating bus gets its own Q balance and the remote bus's voltage
        // becomes unknown. For regulated_by_[4] = 9 that sets the Q flag of bus 4 and clears the
        // voltage flag of bus 9.
        if (remote_released_[a] != 0) {
            is_q_controlled[a] = true;
            is_vm_controlled[held] = false;
        } else {
            // Back at its held bus (or never away): the flags the classification gave them.
            is_q_controlled[a] = remote_base_q_[a] != 0;
            is_vm_controlled[held] = true;
        }
    }
}

// A regulating bus that is no longer in p counts as released: with regulated_by_[4] = 9, bus 4
// gets 0 while p contains it and 1 once it has left. This only records the state; the flags follow
// at the next applyQLimitFlags.
void PfGeneralizedFormulation::noteReleasedRemotes() {
    std::vector<char> still(remote_released_.size(), 0);
    for (const arma::uword a : simulation_indices.p) {
        still[a] = 1;
    }
    for (arma::uword a = 0; a < regulated_by_.size() && a < still.size(); ++a) {
        remote_released_[a] = regulated_by_[a] >= 0 && still[a] == 0 ? 1 : 0;
    }
}

void PfGeneralizedFormulation::checkDeviceBuses() const {
    const auto nbus = static_cast<arma::sword>(nc.bus_data.nbus);
    const auto check = [nbus](const BranchParentData& d, const char* what) {
        for (arma::uword i = 0; i < d.nelm; ++i) {
            if (d.F(i) < 0 || d.F(i) >= nbus || d.T(i) < 0 || d.T(i) >= nbus) {
                // The constructors reach this through build, so a device on a bad bus stops the
                // construction. The number in the message is the device's position, not its bus.
                throw std::invalid_argument(std::string(what) + " with a bus outside the island: " + std::to_string(i));
            }
        }
    };
    check(nc.vsc_data, "Converter");
    check(nc.hvdc_data, "HVDC link");
}

// Gives each tap control one unknown, the module or the angle, and one thing it fixes: a bus
// voltage or a branch flow. Setpoint lists run parallel to their branch lists, so qf_setpoints(k)
// belongs to qf_controlled_branches(k).
void PfGeneralizedFormulation::classifyTapControls() {
    const ActiveBranchData& ab = nc.active_branch_data;
    const arma::uword nbr = ab.nelm;
    Filler<IndexVector> mod(nbr), ang(nbr), pf(nbr), pt(nbr), qf(nbr), qt(nbr);
    Filler<RealVector> pfs(nbr), pts(nbr), qfs(nbr), qts(nbr);
    // tap_controlled_buses are numbered as the circuit before the island cut.
    const IndexVector& orig = bus_origins_;
    const StringList& branch_names = nc.passive_branch_data.names;
    for (arma::uword i = 0; i < nbr; ++i) {
        switch (tap_module_control_mode[i]) {
        case TapModuleControl::fixed:
            break;
        case TapModuleControl::Vm: {
            const arma::sword b = ab.tap_controlled_buses(i);
            if (b < 0) {
                break;
            }
            // Translates the original bus number into the island position. With orig = {10, 12,
            // 15}, bus 12 gives k = 1, and a bus cut away with another island leaves k at -1.
            arma::sword k = -1;
            for (arma::uword j = 0; j < orig.n_elem; ++j) {
                if (orig(j) == static_cast<arma::uword>(b)) {
                    k = static_cast<arma::sword>(j);
                    break;
                }
            }
            if (k < 0) {
                warn("Controlled bus index outside of the island, skipping control", nameAt(branch_names, i));
                break;
            }
            // If a generator, the slack or an earlier tap already holds this voltage, the module
            // stays fixed. Making it unknown would add an unknown without removing the bus voltage
            // from the unknowns.
            if (!is_vm_controlled[k]) {
                is_vm_controlled[k] = true;
                mod.push(i);
            }
            break;
        }
        case TapModuleControl::Qf:
            mod.push(i);
            qf.push(i);
            qfs.push(ab.Qset(i));
            break;
        case TapModuleControl::Qt:
            mod.push(i);
            qt.push(i);
            qts.push(ab.Qset(i));
            break;
        default:
            warn("Unhandled TapModuleControl in PfGeneralizedFormulation", nameAt(branch_names, i),
                 std::to_string(static_cast<int>(tap_module_control_mode[i])));
        }
        // Independent of the module switch above, whose breaks leave only that switch, so one
        // branch can control both its module and its angle.
        switch (tap_phase_control_mode[i]) {
        case TapPhaseControl::fixed:
            break;
        case TapPhaseControl::Pf:
            ang.push(i);
            pf.push(i);
            pfs.push(ab.Pset(i));
            break;
        case TapPhaseControl::Pt:
            ang.push(i);
            pt.push(i);
            pts.push(ab.Pset(i));
            break;
        default:
            warn("Unhandled TapPhaseControl in PfAdvancedFormulation", nameAt(branch_names, i),
                 std::to_string(static_cast<int>(tap_phase_control_mode[i])));
        }
    }
    module_controlled_branches = mod.done();
    angle_controlled_branches = ang.done();
    // Sorted and without repeats: modules {1, 4} and angles {2, 4} give {1, 2, 4}. A position in
    // this list therefore does not carry over to the module or angle lists.
    tap_controlled_branches =
        IndexVector(arma::unique(arma::join_cols(module_controlled_branches, angle_controlled_branches)));
    pf_controlled_branches = pf.done();
    pt_controlled_branches = pt.done();
    qf_controlled_branches = qf.done();
    qt_controlled_branches = qt.done();
    pf_setpoints = pfs.done();
    pt_setpoints = pts.done();
    qf_setpoints = qfs.done();
    qt_setpoints = qts.done();
}

// Sorts the three flows of a converter (Pf, Pt, Qt) into unknown and controlled ones. Two voltage
// controls leave three flows unknown, a flow and a voltage control leave two, and a pair such as 4
// and 5 leaves one.
void PfGeneralizedFormulation::classifyVscControls() {
    const VscData& vd = nc.vsc_data;
    const arma::uword n = vd.nelm;
    const auto nbus = static_cast<arma::sword>(nc.bus_data.nbus);
    // Each converter adds at most three unknowns and two fixed flows.
    Filler<IndexVector> pfu(n), ptu(n), qtu(n), pfc(n), ptc(n), qtc(n);
    Filler<RealVector> pfs(n), pts(n), qts(n);

    // A negative bus means that there is none and passes silently; one beyond the island gives a
    // warning. The flag is only ever raised here, so several converters may name the same bus.
    const auto flag = [&](std::vector<bool>& flags, arma::sword b, arma::uword i) {
        if (b >= nbus) {
            warn("Converter control bus outside of the island, skipping control", nameAt(vd.names, i));
        } else if (b >= 0) {
            flags[b] = true;
        }
    };
    const auto flagVm = [&](arma::sword b, arma::uword i) { flag(is_vm_controlled, b, i); };
    const auto flagVa = [&](arma::sword b, arma::uword i) { flag(is_va_controlled, b, i); };
    const auto V = [&](arma::uword i) {
        pfu.push(i);
        ptu.push(i);
        qtu.push(i);
    };
    // The three helpers below fix one flow and free the other two. They act on converter r, the
    // one named by the control, and a negative r adds nothing.
    const auto Q = [&](arma::sword r, double s) {
        if (r >= 0) {
            pfu.push(r);
            ptu.push(r);
            qtc.push(r);
            qts.push(s);
        }
    };
    const auto Pdc = [&](arma::sword r, double s) {
        if (r >= 0) {
            ptu.push(r);
            qtu.push(r);
            pfc.push(r);
            pfs.push(s);
        }
    };
    const auto Pac = [&](arma::sword r, double s) {
        if (r >= 0) {
            pfu.push(r);
            qtu.push(r);
            ptc.push(r);
            pts.push(s);
        }
    };

    for (arma::uword i = 0; i < n; ++i) {
        // As used below, 1 and 2 hold a bus voltage module and 3 an angle; 4 fixes Qt, 5 fixes Pf
        // and 6 fixes Pt.
        const int c1 = static_cast<int>(vd.control1.at(i));
        const int c2 = static_cast<int>(vd.control2.at(i));
        const arma::sword b1 = vd.control1_bus_idx(i);
        const arma::sword b2 = vd.control2_bus_idx(i);
        const arma::sword r1 = vd.control1_branch_idx(i);
        const arma::sword r2 = vd.control2_branch_idx(i);
        const double s1 = vd.control1_val(i);
        const double s2 = vd.control2_val(i);
        // Raises control 1's bus flag for every pairing, so the cases below deal with the flag of
        // control 2 alone.
        if (c1 == 1 || c1 == 2) {
            flagVm(b1, i);
        } else if (c1 == 3) {
            flagVa(b1, i);
        }
        if (c1 == c2 && c1 >= 1 && c1 <= 6) {
            warn("VSC control1 and control2 are the same", nameAt(vd.names, i),
                 converterControlTypeToString(vd.control1.at(i)));
            continue;
        }
        if (c1 >= 1 && c1 <= 3) {
            // A voltage control first: control 2 decides the flows.
            switch (c2) {
            case 1:
            case 2:
                flagVm(b2, i);
                V(i);
                break;
            case 3:
                flagVa(b2, i);
                V(i);
                break;
            case 4:
                Q(r2, s2);
                break;
            case 5:
                Pdc(r2, s2);
                break;
            case 6:
                Pac(r2, s2);
                break;
            default:
                break;
            }
        } else if (c1 == 4) {
            switch (c2) {
            case 1:
            case 2:
                Q(r1, s1);
                flagVm(b2, i);
                break;
            case 3:
                Q(r1, s1);
                flagVa(b2, i);
                break;
            case 5:
                // With r1 = r2 = 0, s1 = 20 and s2 = 50, Qt and Pf of converter 0 are fixed and
                // only Pt is unknown. On an Sbase of 100, build then stores 0.2 and 0.5.
                if (r1 >= 0) {
                    ptu.push(r1);
                    qtc.push(r1);
                    qts.push(s1);
                }
                if (r2 >= 0) {
                    pfc.push(r2);
                    pfs.push(s2);
                }
                break;
            case 6:
                if (r1 >= 0) {
                    pfu.push(r1);
                    qtc.push(r1);
                    qts.push(s1);
                }
                if (r2 >= 0) {
                    ptc.push(r2);
                    pts.push(s2);
                }
                break;
            default:
                break;
            }
        } else if (c1 == 5) {
            switch (c2) {
            case 1:
            case 2:
                Pdc(r1, s1);
                flagVm(b2, i);
                break;
            case 3:
                Pdc(r1, s1);
                flagVa(b2, i);
                break;
            case 4:
                // The same pairing as 4 with 5, with the controls in the other order: Pf comes
                // from control 1, Qt from control 2, and Pt stays unknown.
                if (r1 >= 0) {
                    pfc.push(r1);
                    pfs.push(s1);
                    ptu.push(r1);
                }
                if (r2 >= 0) {
                    qtc.push(r2);
                    qts.push(s2);
                }
                break;
            case 6:
                // As a voltage control second, without its bus flag: only control 1 counts.
                Pdc(r1, s1);
                break;
            default:
                break;
            }
        } else if (c1 == 6) {
            switch (c2) {
            case 1:
            case 2:
                Pac(r1, s1);
                flagVm(b2, i);
                break;
            case 3:
                Pac(r1, s1);
                flagVa(b2, i);
                break;
            case 4:
                if (r1 >= 0) {
                    pfu.push(r1);
                    ptc.push(r1);
                    qtc.push(r1);
                    pts.push(s1);
                    qts.push(s2);
                }
                break;
            case 5:
                Pac(r1, s1);
                break;
            default:
                break;
            }
        }
    }
    vsc_pf_unknown = pfu.done();
    vsc_pt_unknown = ptu.done();
    vsc_qt_unknown = qtu.done();
    vsc_pf_controlled = pfc.done();
    vsc_pt_controlled = ptc.done();
    vsc_qt_controlled = qtc.done();
    // Each push of a controlled flow above comes with a push of its setpoint, so entry k of a
    // setpoint list belongs to entry k of the matching controlled list.
    vsc_pf_setpoints = pfs.done();
    vsc_pt_setpoints = pts.done();
    vsc_qt_setpoints = qts.done();
}

// Sorts the link ends by how their reactive flow is settled. With pf_f = 0.95 and pf_t = 0, the
// link joins hvdc_pf_from, and the bus at its to end gets a Q balance.
void PfGeneralizedFormulation::classifyHvdcLinks() {
    const HvdcData& hd = nc.hvdc_data;
    Filler<IndexVector> free_links(hd.nelm), pf_from(hd.nelm), pf_to(hd.nelm);
    for (arma::uword l = 0; l < hd.nelm; ++l) {
        // An end that holds a power factor balances nothing beyond its bus's own equations.
        if (hd.pf_f(l) == 0.0) {
            // Raised even where the bus voltage is held, because the link's own reactive flow then
            // has to close the balance.
            is_q_controlled[hd.F(l)] = true;
        } else {
            pf_from.push(l);
        }
        if (hd.pf_t(l) == 0.0) {
            is_q_controlled[hd.T(l)] = true;
        } else {
            pf_to.push(l);
        }
        // The free links are the ones for which build computes an angle droop.
        if (hd.control_mode.at(l) == HvdcControlType::type_0_free) {
            free_links.push(l);
        }
    }
    hvdc_free_links = free_links.done();
    hvdc_pf_from = pf_from.done();
    hvdc_pf_to = pf_to.done();
}

// Reads the final flags into four lists in ascending bus order. The voltage and angle flags mean
// held, so a clear one makes an unknown, while a set P or Q flag makes an equation. An ordinary PQ
// bus enters all four lists, a PV bus only the angle and P lists, and a slack bus none.
void PfGeneralizedFormulation::buildBusIndexSets() {
    const arma::uword nbus = nc.bus_data.nbus;
    Filler<IndexVector> vm(nbus), va(nbus), p(nbus), q(nbus);
    for (arma::uword k = 0; k < nbus; ++k) {
        if (!is_vm_controlled[k]) {
            vm.push(k);
        }
        if (!is_va_controlled[k]) {
            va.push(k);
        }
        if (is_p_controlled[k]) {
            p.push(k);
        }
        if (is_q_controlled[k]) {
            q.push(k);
        }
    }
    vm_unknown_buses = vm.done();
    va_unknown_buses = va.done();
    p_balance_buses = p.done();
    q_balance_buses = q.done();
}

} // namespace ondrix
