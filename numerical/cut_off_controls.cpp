#include "numerical/cut_off_controls.h"

#include "core/enum_texts.h"
#include "core/enums.h"
#include "numerical/numerical_circuit.h"

#include <cmath>
#include <utility>

namespace ondrix {

namespace {

constexpr int kPQ = static_cast<int>(BusMode::PQ);
constexpr int kPV = static_cast<int>(BusMode::PV);
constexpr int kPQV = static_cast<int>(BusMode::PQV);
constexpr int kP = static_cast<int>(BusMode::P);

// Calls visit(device, element, bus, held, v) for every device in service that holds another bus than its own.
template <class Visit> void forEachRemoteControl(const NumericalCircuit& nc, Visit&& visit) {
    const arma::uword nbus = nc.bus_data.nbus;
    const auto valid = [nbus](arma::sword b) { return b >= 0 && static_cast<arma::uword>(b) < nbus; };
    const auto units = [&](const GeneratorData& g, CutOffControl::Device kind) {
        for (arma::uword k = 0; k < g.nelm; ++k) {
            const arma::sword a = g.bus_idx(k);
            const arma::sword b = g.controllable_bus_idx(k);
            if (g.active(k) != 0 && g.controllable(k) != 0 && valid(a) && valid(b) && a != b) {
                visit(kind, k, static_cast<arma::uword>(a), static_cast<arma::uword>(b), g.v(k));
            }
        }
    };
    units(nc.generator_data, CutOffControl::Device::Generator);
    units(nc.battery_data, CutOffControl::Device::Battery);
    const ShuntData& sd = nc.shunt_data;
    for (arma::uword k = 0; k < sd.nelm; ++k) {
        const arma::sword a = sd.bus_idx(k);
        const arma::sword b = sd.controllable_bus_idx(k);
        if (sd.active(k) != 0 && sd.controllable(k) != 0 && valid(a) && valid(b) && a != b) {
            visit(CutOffControl::Device::Shunt, k, static_cast<arma::uword>(a), static_cast<arma::uword>(b),
                  sd.vset(k));
        }
    }
    const HvdcData& hd = nc.hvdc_data;
    for (arma::uword k = 0; k < hd.nelm; ++k) {
        if (hd.active(k) == 0) {
            continue;
        }
        // An end that holds a power factor holds no bus.
        if (hd.pf_f(k) == 0.0 && valid(hd.F(k)) && valid(hd.control_bus_f(k)) && hd.F(k) != hd.control_bus_f(k)) {
            visit(CutOffControl::Device::HvdcFrom, k, static_cast<arma::uword>(hd.F(k)),
                  static_cast<arma::uword>(hd.control_bus_f(k)), hd.Vset_f(k));
        }
        if (hd.pf_t(k) == 0.0 && valid(hd.T(k)) && valid(hd.control_bus_t(k)) && hd.T(k) != hd.control_bus_t(k)) {
            visit(CutOffControl::Device::HvdcTo, k, static_cast<arma::uword>(hd.T(k)),
                  static_cast<arma::uword>(hd.control_bus_t(k)), hd.Vset_t(k));
        }
    }
}

// Calls visit(device, element, bus, held, v) for every voltage control of a converter in service that names another
// bus of that kind than the converter's own: its AC bus for Vm_ac and Va_ac, its DC bus for Vm_dc. A second control
// equal to the first is one the formulation skips.
template <class Visit> void forEachConverterControl(const NumericalCircuit& nc, Visit&& visit) {
    const VscData& vd = nc.vsc_data;
    const BusData& bd = nc.bus_data;
    const arma::uword nbus = bd.nbus;
    const auto valid = [nbus](arma::sword b) { return b >= 0 && static_cast<arma::uword>(b) < nbus; };
    if (vd.control1.size() != vd.nelm || vd.control2.size() != vd.nelm || bd.is_dc.n_elem != nbus) {
        return;
    }
    for (arma::uword k = 0; k < vd.nelm; ++k) {
        if (vd.active(k) == 0) {
            continue;
        }
        const auto control = [&](ConverterControlType type, arma::sword held, double v, CutOffControl::Device kind) {
            const bool ac = type == ConverterControlType::Vm_ac || type == ConverterControlType::Va_ac;
            if (!ac && type != ConverterControlType::Vm_dc) {
                return;
            }
            const arma::sword own = ac ? vd.T(k) : vd.F(k); // the compile puts the DC side first
            // A control that names a bus of the other kind is no voltage it could hold: left as given.
            if (valid(own) && valid(held) && own != held && (bd.is_dc(own) != 0) != ac &&
                bd.is_dc(held) == bd.is_dc(own)) {
                visit(kind, k, static_cast<arma::uword>(own), static_cast<arma::uword>(held), v);
            }
        };
        control(vd.control1[k], vd.control1_bus_idx(k), vd.control1_val(k), CutOffControl::Device::Converter1);
        if (vd.control2[k] != vd.control1[k]) {
            control(vd.control2[k], vd.control2_bus_idx(k), vd.control2_val(k), CutOffControl::Device::Converter2);
        }
    }
}

bool isConverter(const CutOffControl& c) {
    return c.device == CutOffControl::Device::Converter1 || c.device == CutOffControl::Device::Converter2;
}

// Whether the compile applied the control of a device on bus a that names bus b: a leads the hold (P), or shares a
// bus that others hold (PQ next to a PV or PQV bus). A device on a PV bus, or one whose remote control was not
// applied, holds its own bus already.
bool applied(const IntVector& types, arma::uword a, arma::uword b) {
    return types(a) == kP || (types(a) == kPQ && (types(b) == kPV || types(b) == kPQV));
}

// Per PQV bus of an island, whether a P bus of the same island leads it.
std::vector<char> ledBuses(const NumericalCircuit& nc, const std::vector<long long>& island_of) {
    const IntVector& types = nc.bus_data.bus_types;
    std::vector<char> led(nc.bus_data.nbus, 0);
    forEachRemoteControl(nc, [&](CutOffControl::Device, arma::uword, arma::uword a, arma::uword b, double) {
        if (types(a) == kP && island_of[a] >= 0 && island_of[a] == island_of[b]) {
            led[b] = 1;
        }
    });
    return led;
}

// Per bus in service its AC island: the buses its branches in service join, as a unit's reactive power reaches them
// (an HVDC link or a converter, which joins the islands of a complete-features solve, carries none); -1 for a bus out
// of service. Numbered by each island's smallest bus.
std::vector<long long> acIslands(const NumericalCircuit& nc) {
    const arma::uword nbus = nc.bus_data.nbus;
    std::vector<long long> root(nbus);
    for (arma::uword b = 0; b < nbus; ++b) {
        root[b] = static_cast<long long>(b);
    }
    const auto find = [&](long long b) {
        while (root[static_cast<std::size_t>(b)] != b) {
            const long long up = root[static_cast<std::size_t>(root[static_cast<std::size_t>(b)])];
            root[static_cast<std::size_t>(b)] = up;
            b = up;
        }
        return b;
    };
    const IntVector& active = nc.bus_data.active;
    const PassiveBranchData& br = nc.passive_branch_data;
    for (arma::uword k = 0; k < br.nelm; ++k) {
        const arma::sword f = br.F(k);
        const arma::sword t = br.T(k);
        if (br.active(k) == 0 || f < 0 || t < 0 || static_cast<arma::uword>(f) >= nbus ||
            static_cast<arma::uword>(t) >= nbus || active(f) == 0 || active(t) == 0) {
            continue;
        }
        const long long a = find(f);
        const long long b = find(t);
        if (a != b) {
            root[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
        }
    }
    std::vector<long long> out(nbus, -1);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (active(b) != 0) {
            out[b] = find(static_cast<long long>(b));
        }
    }
    return out;
}

// The islands among these that no bus can take the balance of, as the island solve's index sets would find it (an
// eligible slack bus, else the last eligible generator bus of positive power, else the island's first bus when it is
// an eligible generator bus), while a bus of units that hold other buses could: the controls of such a bus's units,
// the one of most power in each island, join out. A bus released as cut off counts as a generator bus.
void addBalanceTakers(const NumericalCircuit& nc, const std::deque<IndexVector>& islands, CutOffControls& out) {
    const IntVector& types = nc.bus_data.bus_types;
    const arma::uword nbus = nc.bus_data.nbus;
    bool any_p = false;
    for (arma::uword b = 0; b < nbus && !any_p; ++b) {
        any_p = types(b) == kP;
    }
    if (!any_p) {
        return;
    }
    // Most islands have their slack bus: only the others are looked at.
    std::vector<const IndexVector*> open;
    for (const IndexVector& island : islands) {
        bool slack = false;
        for (const arma::uword b : island) {
            slack = slack || (b < nbus && types(b) == static_cast<int>(BusMode::Slack));
        }
        if (!slack && island.n_elem > 0) {
            open.push_back(&island);
        }
    }
    if (open.empty()) {
        return;
    }
    std::vector<char> released(nbus, 0);
    for (const CutOffControl& c : out.controls) {
        if (out.island_of[c.bus] >= 0 && !isConverter(c)) {
            released[c.bus] = 1;
        }
    }
    const std::vector<char> reference = nc.referenceBuses();
    const RealVector P(arma::real(nc.get_power_injections()));
    std::vector<char> taker(nbus, 0);
    for (const IndexVector* part : open) {
        const IndexVector& island = *part;
        const auto eligible = [&](arma::uword b) { return b < reference.size() && reference[b] != 0; };
        const auto generator = [&](arma::uword b) { return types(b) == kPV || released[b] != 0; };
        bool balanced = generator(island(0)) && eligible(island(0));
        long long best = -1;
        for (const arma::uword b : island) {
            if (!eligible(b)) {
                continue;
            }
            if (types(b) == static_cast<int>(BusMode::Slack) || (generator(b) && P(b) > 0.0)) {
                balanced = true;
                break;
            }
            if (types(b) == kP && released[b] == 0 && P(b) > 0.0 &&
                (best < 0 || P(b) > P(static_cast<arma::uword>(best)))) {
                best = static_cast<long long>(b);
            }
        }
        if (!balanced && best >= 0) {
            taker[static_cast<arma::uword>(best)] = 1;
        }
    }
    forEachRemoteControl(nc, [&](CutOffControl::Device kind, arma::uword k, arma::uword a, arma::uword b, double v) {
        if (taker[a] != 0 && applied(types, a, b)) {
            out.controls.push_back({kind, k, a, b, v, true});
        }
    });
}

bool isVoltageMagnitude(ConverterControlType type) {
    return type == ConverterControlType::Vm_ac || type == ConverterControlType::Vm_dc;
}

// The converter's control names its own bus. A magnitude control holds that bus as the compile registers it: a
// voltage-controlled bus with the converter's set point, unless a unit's set point is there already.
void releaseConverterControl(NumericalCircuit& nc, const CutOffControl& c, std::vector<char>& set, ComplexVector* V0) {
    VscData& vd = nc.vsc_data;
    const bool first = c.device == CutOffControl::Device::Converter1;
    (first ? vd.control1_bus_idx : vd.control2_bus_idx)(c.element) = static_cast<arma::sword>(c.bus);
    if (!isVoltageMagnitude(first ? vd.control1[c.element] : vd.control2[c.element])) {
        return; // an angle control: the formulation reads it from the index alone
    }
    BusData& bd = nc.bus_data;
    const int type = bd.bus_types(c.bus);
    if (type != static_cast<int>(BusMode::Slack)) {
        bd.is_p_controlled[c.bus] = true;
        bd.is_vm_controlled[c.bus] = true;
    }
    if (set[c.bus] == 0 && (type == kPQ || type == kP)) {
        set[c.bus] = 1;
        bd.Vbus(c.bus) = std::polar(c.v, std::arg(bd.Vbus(c.bus)));
        if (V0 && c.bus < V0->n_elem) {
            (*V0)(c.bus) = std::polar(c.v, std::arg((*V0)(c.bus)));
        }
    }
}

// Each bus a released converter held, in service, that no converter's magnitude control names any more: its flags
// are those of its bus type again, and a bus left free starts flat, as the compile starts one nothing holds.
void freeConverterHeldBuses(NumericalCircuit& nc, const CutOffControls& cut, ComplexVector* V0) {
    BusData& bd = nc.bus_data;
    const VscData& vd = nc.vsc_data;
    std::vector<char> still(bd.nbus, 0); // still held, or freed already
    for (arma::uword k = 0; k < vd.nelm; ++k) {
        for (const auto& [type, b] :
             {std::pair{vd.control1[k], vd.control1_bus_idx(k)}, std::pair{vd.control2[k], vd.control2_bus_idx(k)}}) {
            if (isVoltageMagnitude(type) && b >= 0 && static_cast<arma::uword>(b) < bd.nbus) {
                still[static_cast<arma::uword>(b)] = 1;
            }
        }
    }
    for (const CutOffControl& c : cut.controls) {
        const arma::uword b = c.held;
        if (!isConverter(c) || cut.island_of[b] < 0 || still[b] != 0) {
            continue;
        }
        const bool first = c.device == CutOffControl::Device::Converter1;
        if (!isVoltageMagnitude(first ? vd.control1[c.element] : vd.control2[c.element])) {
            continue;
        }
        bd.setBusTypeAt(b, bd.bus_types(b));
        const double held_at = std::abs(bd.Vbus(b));
        if (!bd.is_vm_controlled[b] && held_at == c.v) {
            bd.Vbus(b) = std::polar(1.0, std::arg(bd.Vbus(b)));
            if (V0 && b < V0->n_elem && std::abs((*V0)(b)) == held_at) {
                (*V0)(b) = std::polar(1.0, std::arg((*V0)(b)));
            }
        }
        still[b] = 1;
    }
}

} // namespace

CutOffControls findCutOffControls(const NumericalCircuit& nc, const std::deque<IndexVector>* islands, bool converters) {
    CutOffControls out;
    const IntVector& types = nc.bus_data.bus_types;
    const arma::uword nbus = nc.bus_data.nbus;
    // Most circuits have no device that holds another bus than its own: nothing to look for.
    if (!holdsRemoteBuses(nc, converters) || types.n_elem != nbus || nc.bus_data.active.n_elem != nbus) {
        return out;
    }
    out.island_of = acIslands(nc);
    const std::vector<long long>& island_of = out.island_of;
    forEachRemoteControl(nc, [&](CutOffControl::Device kind, arma::uword k, arma::uword a, arma::uword b, double v) {
        if (island_of[a] != island_of[b] && (island_of[a] >= 0 || island_of[b] >= 0) && applied(types, a, b)) {
            out.controls.push_back({kind, k, a, b, v});
        }
    });
    if (converters) {
        // The formulation applies every voltage control of a converter: no bus type tells of it.
        const auto apart = [&](CutOffControl::Device kind, arma::uword k, arma::uword a, arma::uword b, double v) {
            if (island_of[a] != island_of[b] && (island_of[a] >= 0 || island_of[b] >= 0)) {
                out.controls.push_back({kind, k, a, b, v});
            }
        };
        forEachConverterControl(nc, apart);
    }
    if (islands) {
        addBalanceTakers(nc, *islands, out);
    }
    return out;
}

bool holdsRemoteBuses(const NumericalCircuit& nc, bool converters) {
    bool remote = false;
    const auto found = [&](CutOffControl::Device, arma::uword, arma::uword, arma::uword, double) { remote = true; };
    forEachRemoteControl(nc, found);
    if (converters && !remote) {
        forEachConverterControl(nc, found);
    }
    return remote;
}

std::vector<std::string> releasedControlMessages() {
    return {kCutOffControlMessage, kBalanceControlMessage};
}

void releaseCutOffControls(NumericalCircuit& nc, const CutOffControls& cut, ComplexVector* V0, Logger* logger) {
    BusData& bd = nc.bus_data;
    const std::vector<long long>& island_of = cut.island_of;
    if (cut.empty() || island_of.size() != bd.nbus) {
        return;
    }
    std::vector<char> set(bd.nbus, 0); // the buses whose set point a released device gave
    bool converters = false;
    for (const CutOffControl& c : cut.controls) {
        converters = converters || isConverter(c);
        if (island_of[c.bus] < 0) {
            // Its bus is out of service: only the bus it held is released, below (a converter there holds nothing).
            if (c.device == CutOffControl::Device::Converter1) {
                nc.vsc_data.control1_bus_idx(c.element) = -1;
            } else if (c.device == CutOffControl::Device::Converter2) {
                nc.vsc_data.control2_bus_idx(c.element) = -1;
            }
            continue;
        }
        if (logger) {
            logger->add_warning(c.takes_balance ? kBalanceControlMessage : kCutOffControlMessage,
                                cutOffDeviceName(nc, c), busName(bd, c.held), std::string(), cutOffDeviceClass(c));
        }
        if (isConverter(c)) {
            releaseConverterControl(nc, c, set, V0);
            continue;
        }
        switch (c.device) {
        case CutOffControl::Device::Generator:
            nc.generator_data.controllable_bus_idx(c.element) = -1;
            break;
        case CutOffControl::Device::Battery:
            nc.battery_data.controllable_bus_idx(c.element) = -1;
            break;
        case CutOffControl::Device::Shunt:
            nc.shunt_data.controllable_bus_idx(c.element) = -1;
            break;
        case CutOffControl::Device::HvdcFrom:
            nc.hvdc_data.control_bus_f(c.element) = -1;
            break;
        case CutOffControl::Device::HvdcTo:
            nc.hvdc_data.control_bus_t(c.element) = -1;
            break;
        default:
            break;
        }
        const int type = bd.bus_types(c.bus);
        if (type == kP || type == kPQ) {
            bd.setBusTypeAt(c.bus, kPV);
        }
        // The first device that makes the bus hold its own voltage gives the set point, as the compile takes it.
        if (set[c.bus] == 0 && bd.bus_types(c.bus) == kPV) {
            set[c.bus] = 1;
            const auto at = [&](std::complex<double>& V) {
                const double angle = std::arg(V);
                V = std::polar(c.v, angle);
            };
            at(bd.Vbus(c.bus));
            if (V0 && c.bus < V0->n_elem) {
                at((*V0)(c.bus));
            }
        }
    }
    // Each held bus of an island that no plant of its own island leads any more: a plant there that shares it takes
    // the lead, else the bus is free (PQ). Devices whose own bus is in no island lead nothing.
    const std::vector<char> led = ledBuses(nc, island_of);
    std::vector<long long> follower(bd.nbus, -1);
    forEachRemoteControl(nc, [&](CutOffControl::Device, arma::uword, arma::uword a, arma::uword b, double) {
        if (follower[b] < 0 && bd.bus_types(a) == kPQ && island_of[a] >= 0 && island_of[a] == island_of[b]) {
            follower[b] = static_cast<long long>(a);
        }
    });
    for (const CutOffControl& c : cut.controls) {
        const arma::uword b = c.held;
        if (isConverter(c) || bd.bus_types(b) != kPQV || island_of[b] < 0 || led[b] != 0) {
            continue;
        }
        if (follower[b] >= 0) {
            bd.setBusTypeAt(static_cast<arma::uword>(follower[b]), kP);
            continue;
        }
        bd.setBusTypeAt(b, kPQ);
        // A free bus starts flat, as the compile starts a bus nothing holds (the linear solvers report that
        // magnitude); a start of the solve's own (the step before) is kept.
        const double held_at = std::abs(bd.Vbus(b));
        bd.Vbus(b) = std::polar(1.0, std::arg(bd.Vbus(b)));
        if (V0 && b < V0->n_elem && std::abs((*V0)(b)) == held_at) {
            (*V0)(b) = std::polar(1.0, std::arg((*V0)(b)));
        }
    }
    if (converters) {
        freeConverterHeldBuses(nc, cut, V0);
    }
}

ControlState::ControlState(const NumericalCircuit& nc)
    : bus_types_(nc.bus_data.bus_types), p_(nc.bus_data.is_p_controlled), q_(nc.bus_data.is_q_controlled),
      vm_(nc.bus_data.is_vm_controlled), va_(nc.bus_data.is_va_controlled), Vbus_(nc.bus_data.Vbus),
      generators_(nc.generator_data.controllable_bus_idx), batteries_(nc.battery_data.controllable_bus_idx),
      shunts_(nc.shunt_data.controllable_bus_idx), hvdc_f_(nc.hvdc_data.control_bus_f),
      hvdc_t_(nc.hvdc_data.control_bus_t), vsc1_(nc.vsc_data.control1_bus_idx), vsc2_(nc.vsc_data.control2_bus_idx) {}

void ControlState::restore(NumericalCircuit& nc) const {
    nc.bus_data.bus_types = bus_types_;
    nc.bus_data.is_p_controlled = p_;
    nc.bus_data.is_q_controlled = q_;
    nc.bus_data.is_vm_controlled = vm_;
    nc.bus_data.is_va_controlled = va_;
    nc.bus_data.Vbus = Vbus_;
    nc.generator_data.controllable_bus_idx = generators_;
    nc.battery_data.controllable_bus_idx = batteries_;
    nc.shunt_data.controllable_bus_idx = shunts_;
    nc.hvdc_data.control_bus_f = hvdc_f_;
    nc.hvdc_data.control_bus_t = hvdc_t_;
    nc.vsc_data.control1_bus_idx = vsc1_;
    nc.vsc_data.control2_bus_idx = vsc2_;
}

std::string cutOffDeviceName(const NumericalCircuit& nc, const CutOffControl& c) {
    const auto name = [&](const StringList& names) {
        return c.element < names.size() ? names[c.element] : std::to_string(c.element);
    };
    switch (c.device) {
    case CutOffControl::Device::Generator:
        return name(nc.generator_data.names);
    case CutOffControl::Device::Battery:
        return name(nc.battery_data.names);
    case CutOffControl::Device::Shunt:
        return name(nc.shunt_data.names);
    case CutOffControl::Device::HvdcFrom:
        return name(nc.hvdc_data.names) + " (from end)";
    case CutOffControl::Device::HvdcTo:
        return name(nc.hvdc_data.names) + " (to end)";
    case CutOffControl::Device::Converter1:
    case CutOffControl::Device::Converter2:
        return name(nc.vsc_data.names);
    }
    return std::string();
}

std::string cutOffDeviceClass(const CutOffControl& c) {
    switch (c.device) {
    case CutOffControl::Device::Generator:
        return deviceTypeToString(DeviceType::GeneratorDevice);
    case CutOffControl::Device::Battery:
        return deviceTypeToString(DeviceType::BatteryDevice);
    case CutOffControl::Device::Shunt:
        return deviceTypeToString(DeviceType::ControllableShuntDevice);
    case CutOffControl::Device::HvdcFrom:
    case CutOffControl::Device::HvdcTo:
        return deviceTypeToString(DeviceType::HVDCLineDevice);
    case CutOffControl::Device::Converter1:
    case CutOffControl::Device::Converter2:
        return deviceTypeToString(DeviceType::VscDevice);
    }
    return std::string();
}

} // namespace ondrix
