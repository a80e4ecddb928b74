#include "numerical/compile_checks.h"

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/bus_sets.h"
#include "numerical/numerical_circuit.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace ondrix {

namespace {

constexpr double kTapMin = 0.5;
constexpr double kTapMax = 2.0;
constexpr double kSetPointMin = 0.5;
constexpr double kSetPointMax = 1.5;

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

std::string nameAt(const StringList& names, arma::uword i) {
    return i < names.size() ? names[i] : std::string();
}

bool within(double x, double lo, double hi) {
    return x >= lo && x <= hi; // NaN is outside
}

void setPoint(CompileFindings& findings, const std::string& device, const char* property, double v) {
    if (!within(v, kSetPointMin, kSetPointMax)) {
        findings.at(device).add_warning("Voltage set point outside 0.5 .. 1.5 p.u.", device, number(v), "0.5 .. 1.5",
                                        std::string(), std::string(), property);
    }
}

// Units of a generator block (generators, batteries): limits and set points of those in service.
template <class Units> void units(const Units& d, CompileFindings& findings) {
    for (arma::uword g = 0; g < d.active.n_elem; ++g) {
        if (d.active(g) == 0 || d.bus_idx(g) < 0) {
            continue;
        }
        if (!(d.qmin(g) <= d.qmax(g))) {
            findings.at(nameAt(d.names, g))
                .add_warning("Qmin above Qmax", nameAt(d.names, g), number(d.qmin(g)), number(d.qmax(g)), std::string(),
                             std::string(), "Qmin");
        }
        if (d.controllable(g) != 0) {
            setPoint(findings, nameAt(d.names, g), "Vset", d.v(g));
        }
    }
}

bool controlsVoltage(ConverterControlType c) {
    return c == ConverterControlType::Vm_ac || c == ConverterControlType::Vm_dc;
}

} // namespace

void warnImplausibleDeviceData(const MultiCircuit& grid, const NumericalCircuit& nc, std::uint64_t t,
                               CompileFindings& findings) {
    const PassiveBranchData& br = nc.passive_branch_data;
    const ActiveBranchData& ab = nc.active_branch_data;
    // Transformer and winding rows follow the lines and DC lines.
    const arma::uword first = grid.lines.size() + grid.dc_lines.size();
    const arma::uword last = first + grid.transformers.size() + grid.windings.size();
    for (arma::uword k = first; k < last && k < br.nelm; ++k) {
        if (br.active(k) == 0 || br.F(k) < 0 || br.T(k) < 0) {
            continue;
        }
        for (const auto& [tap, property] : {std::pair<double, const char*>{br.virtual_tap_f(k), "virtual_tap_f"},
                                            std::pair<double, const char*>{br.virtual_tap_t(k), "virtual_tap_t"}}) {
            if (!within(tap, kTapMin, kTapMax)) {
                findings.at(nameAt(br.names, k))
                    .add_warning("Virtual tap outside 0.5 .. 2: HV or LV far from the nominal voltage of the bus",
                                 nameAt(br.names, k), number(tap), "0.5 .. 2", std::string(), std::string(), property);
            }
        }
    }
    // UPFC rows follow the windings: each one in service is its series impedance, its set points not held.
    const arma::uword upfc_end = last + grid.upfcs.size();
    for (arma::uword k = last; k < upfc_end && k < br.nelm; ++k) {
        if (br.active(k) != 0 && br.F(k) >= 0 && br.T(k) >= 0) {
            findings.at(nameAt(br.names, k))
                .add_warning("UPFC controls not applied", nameAt(br.names, k), "Pset, Qset, Vsh");
        }
    }
    units(nc.generator_data, findings);
    units(nc.battery_data, findings);
    const ShuntData& sd = nc.shunt_data;
    for (arma::uword r = 0; r < sd.active.n_elem; ++r) {
        if (sd.active(r) != 0 && sd.controllable(r) != 0 && sd.bus_idx(r) >= 0) {
            setPoint(findings, nameAt(sd.names, r), "vset", sd.vset(r));
        }
    }
    for (const auto& eg : grid.external_grids) {
        if (eg->bus && eg->mode == ExternalGridMode::PV && eg->active.get(t)) {
            setPoint(findings, eg->name, "Vm", eg->Vm.get(t));
        }
    }
    // A branch set point of 0 or less has its own Warning ("Branch control voltage out of bounds") and is not used.
    for (arma::uword k = 0; k < br.nelm && k < ab.tap_module_control_mode.size(); ++k) {
        if (br.active(k) != 0 && ab.tap_module_control_mode[k] == TapModuleControl::Vm && ab.vset(k) > 0.0) {
            setPoint(findings, nameAt(br.names, k), "vset", ab.vset(k));
        }
    }
    const HvdcData& hv = nc.hvdc_data;
    for (arma::uword i = 0; i < hv.nelm; ++i) {
        if (hv.active(i) != 0) {
            setPoint(findings, nameAt(hv.names, i), "Vset_f", hv.Vset_f(i));
            setPoint(findings, nameAt(hv.names, i), "Vset_t", hv.Vset_t(i));
        }
    }
    const VscData& vsc = nc.vsc_data;
    for (arma::uword i = 0; i < vsc.nelm; ++i) {
        if (vsc.active(i) == 0) {
            continue;
        }
        if (i < vsc.control1.size() && controlsVoltage(vsc.control1[i])) {
            setPoint(findings, nameAt(vsc.names, i), "control1_val", vsc.control1_val(i));
        }
        if (i < vsc.control2.size() && controlsVoltage(vsc.control2[i])) {
            setPoint(findings, nameAt(vsc.names, i), "control2_val", vsc.control2_val(i));
        }
    }
}

namespace {

// At most this many names in one entry, then ", ...".
constexpr std::size_t kNamesShown = 5;

void appendName(std::string& list, std::size_t& count, const std::string& name) {
    if (count < kNamesShown) {
        list += (count == 0 ? "" : ", ") + name;
    } else if (count == kNamesShown) {
        list += ", ...";
    }
    ++count;
}

bool controlsPower(ConverterControlType c) {
    return c == ConverterControlType::P_dc || c == ConverterControlType::P_ac;
}

} // namespace

void reportDcNetworksWithoutReference(const NumericalCircuit& nc, CompileFindings& findings) {
    const VscData& vsc = nc.vsc_data;
    const BusData& bd = nc.bus_data;
    const arma::uword nbus = bd.nbus;
    if (vsc.nelm == 0 || bd.is_dc.n_elem != nbus || bd.bus_types.n_elem != nbus || bd.active.n_elem != nbus) {
        return;
    }
    const auto dcBus = [&](arma::sword b) {
        return b >= 0 && static_cast<arma::uword>(b) < nbus && bd.is_dc(b) != 0 && bd.active(b) != 0;
    };
    // The DC networks: DC buses joined by branches. The work arrays are kept by the thread: every step of a study
    // with converters runs this.
    thread_local std::vector<arma::uword> roots;
    thread_local std::vector<char> state; // per network root: 1 reached by a converter, 2 held
    BusSets sets(roots, nbus);
    const auto find = [&sets](arma::sword b) { return sets.find(static_cast<arma::uword>(b)); };
    const PassiveBranchData& br = nc.passive_branch_data;
    for (arma::uword k = 0; k < br.nelm && k < br.active.n_elem; ++k) {
        if (br.active(k) != 0 && dcBus(br.F(k)) && dcBus(br.T(k))) {
            sets.join(static_cast<arma::uword>(br.F(k)), static_cast<arma::uword>(br.T(k)));
        }
    }
    state.assign(nbus, 0);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (dcBus(static_cast<arma::sword>(b)) && bd.bus_types(b) == static_cast<int>(BusMode::Slack)) {
            state[sets.find(b)] = 2;
        }
    }
    for (arma::uword i = 0; i < vsc.nelm; ++i) {
        if (i >= vsc.active.n_elem || vsc.active(i) == 0 || !dcBus(vsc.F(i)) || i >= vsc.control1.size() ||
            i >= vsc.control2.size()) {
            continue;
        }
        const arma::uword net = find(vsc.F(i));
        const ConverterControlType c1 = vsc.control1[i];
        const ConverterControlType c2 = vsc.control2[i];
        const auto holds = [&](ConverterControlType c, arma::sword b) {
            return c == ConverterControlType::Vm_dc && dcBus(b) && find(b) == net;
        };
        const bool held = c1 != c2 && !controlsPower(c1) && !controlsPower(c2) &&
                          (holds(c1, vsc.control1_bus_idx(i)) || holds(c2, vsc.control2_bus_idx(i)));
        state[net] = held ? 2 : std::max<char>(state[net], 1);
    }
    for (arma::uword net = 0; net < nbus; ++net) {
        if (state[net] != 1) {
            continue;
        }
        std::string buses, converters;
        std::size_t nb = 0, nv = 0;
        for (arma::uword b = 0; b < nbus; ++b) {
            if (dcBus(static_cast<arma::sword>(b)) && sets.find(b) == net) {
                appendName(buses, nb, nameAt(bd.names, b));
            }
        }
        for (arma::uword i = 0; i < vsc.nelm && i < vsc.active.n_elem; ++i) {
            if (vsc.active(i) != 0 && dcBus(vsc.F(i)) && find(vsc.F(i)) == net) {
                appendName(converters, nv, nameAt(vsc.names, i));
            }
        }
        findings.at(buses).add_error("DC network without a voltage reference", buses, converters,
                         "a converter holding Vm_dc with its active power free");
    }
}

namespace {

// Visits the profiles that compile reads, device by device in compile order, until found() says stop.
class ShortProfile {
public:
    explicit ShortProfile(std::uint64_t t) : t_(t) {}

    template <class T> void check(const EditableDevice& d, const char* property, const Profile<T>& p) {
        if (found_.empty() && !p.is_sparse() && p.size() <= t_) {
            found_ = d.name + "." + property + " has " + std::to_string(p.size()) + " values";
        }
    }
    void injection(const InjectionParent& d) {
        check(d, "active", d.active);
        check(d, "cost", d.cost);
    }
    void load(const LoadParent& d) {
        injection(d);
        check(d, "P", d.P);
        check(d, "Q", d.Q);
    }
    void shunt(const ShuntParent& d) {
        injection(d);
        check(d, "G", d.G);
        check(d, "B", d.B);
    }
    void unit(const Generator& d) {
        injection(d);
        check(d, "P", d.P);
        check(d, "Pmin", d.Pmin);
        check(d, "Pmax", d.Pmax);
        check(d, "srap_enabled", d.srap_enabled);
        check(d, "control_bus", d.control_bus);
        check(d, "Pf", d.Pf);
        check(d, "Vset", d.Vset);
        check(d, "Cost0", d.Cost0);
        check(d, "Cost2", d.Cost2);
        check(d, "qmin_set", d.qmin_set);
        check(d, "qmax_set", d.qmax_set);
    }
    void branch(const BranchParent& d) {
        check(d, "active", d.active);
        check(d, "rate", d.rate);
        check(d, "contingency_factor", d.contingency_factor);
        check(d, "protection_rating_factor", d.protection_rating_factor);
        check(d, "cost", d.cost);
        check(d, "contingency_enabled", d.contingency_enabled);
        check(d, "monitor_loading", d.monitor_loading);
    }
    void controlled(const ControllableBranchParent& d) {
        branch(d);
        check(d, "temp_oper", d.temp_oper);
        check(d, "tap_module", d.tap_module);
        check(d, "tap_phase", d.tap_phase);
        check(d, "tap_module_control_mode", d.tap_module_control_mode);
        check(d, "tap_phase_control_mode", d.tap_phase_control_mode);
        check(d, "Pset", d.Pset);
        check(d, "Qset", d.Qset);
        check(d, "vset", d.vset);
    }

    const std::string& found() const { return found_; }

private:
    std::uint64_t t_;
    std::string found_;
};

} // namespace

std::string shortProfileAt(const MultiCircuit& grid, std::uint64_t t) {
    ShortProfile s(t);
    for (const auto& d : grid.buses) {
        s.check(*d, "active", d->active);
    }
    for (const auto& d : grid.loads) {
        s.load(*d);
        s.check(*d, "Ir", d->Ir);
        s.check(*d, "Ii", d->Ii);
        s.check(*d, "G", d->G);
        s.check(*d, "B", d->B);
    }
    for (const auto& d : grid.static_generators) {
        s.load(*d);
    }
    for (const auto& d : grid.external_grids) {
        s.load(*d);
        s.check(*d, "Vm", d->Vm);
    }
    for (const auto& d : grid.current_injections) {
        s.injection(*d);
        s.check(*d, "Ir", d->Ir);
        s.check(*d, "Ii", d->Ii);
    }
    for (const auto& d : grid.shunts) {
        s.shunt(*d);
    }
    for (const auto& d : grid.controllable_shunts) {
        s.shunt(*d);
        s.check(*d, "vset", d->vset);
        s.check(*d, "control_bus", d->control_bus);
    }
    for (const auto& d : grid.generators) {
        s.unit(*d);
    }
    for (const auto& d : grid.batteries) {
        s.unit(*d);
    }
    for (const auto& d : grid.lines) {
        s.branch(*d);
        s.check(*d, "temp_oper", d->temp_oper);
    }
    for (const auto& d : grid.dc_lines) {
        s.branch(*d);
        s.check(*d, "temp_oper", d->temp_oper);
    }
    for (const auto& d : grid.transformers) {
        s.controlled(*d);
    }
    for (const auto& d : grid.windings) {
        s.controlled(*d);
    }
    for (const auto& d : grid.upfcs) {
        s.branch(*d);
    }
    for (const auto& d : grid.series_reactances) {
        s.branch(*d);
        s.check(*d, "temp_oper", d->temp_oper);
    }
    for (const auto& d : grid.switches) {
        s.branch(*d);
    }
    for (const auto& d : grid.vscs) {
        s.branch(*d);
        s.check(*d, "control1", d->control1);
        s.check(*d, "control2", d->control2);
        s.check(*d, "control1_val", d->control1_val);
        s.check(*d, "control2_val", d->control2_val);
        s.check(*d, "control1_dev", d->control1_dev);
        s.check(*d, "control2_dev", d->control2_dev);
    }
    for (const auto& d : grid.hvdc_lines) {
        s.branch(*d);
        s.check(*d, "Pset", d->Pset);
        s.check(*d, "Vset_f", d->Vset_f);
        s.check(*d, "Vset_t", d->Vset_t);
        s.check(*d, "angle_droop", d->angle_droop);
    }
    return s.found();
}

} // namespace ondrix
