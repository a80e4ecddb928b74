#include "powerflow/reactive_split.h"

#include "core/vector_helpers.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/numeric_power_flow_results.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <complex>
#include <vector>

namespace ondrix {

namespace {

// Per bus, what the split reads of it: the units' reactive power (MVAr), found at the first device there, and the
// sums over the bus's sharing units. Kept by the thread, so that a study's steps allocate nothing; only the buses
// that hold a device are computed.
struct BusWork {
    std::vector<double> qdev;
    std::vector<char> known;
    std::vector<std::complex<double>> yshunt; // the fixed shunts' admittance per bus, as get_yshunt_bus_pu sums it
    struct Sums {
        std::uint32_t units = 0;
        double qmin = 0.0;      // of the units' lower limits
        double range = 0.0;     // of their ranges
        double unlimited = 0.0; // of the ranges of the units without a finite limit
        double share = 0.0;     // of their weights for a bus whose units have no range
        double limited_q = 0.0; // of what the units with finite limits take
    };
    std::vector<Sums> sums;

    void reset(arma::uword nbus) {
        known.assign(nbus, 0);
        qdev.resize(nbus);
        sums.assign(nbus, Sums{});
    }
};

BusWork& busWork() {
    thread_local BusWork work;
    return work;
}

// The units' reactive power at bus b from the bus's reactive injection Qbus (MVAr) at |V| = Vm: each value as the
// vector expression Qbus - q_fixed + ii_fixed % Vm + b_fixed % Vm % Vm gives it.
double unitsReactivePower(const BusData& bd, arma::uword b, double Qbus, double Vm) {
    return ((Qbus - bd.q_fixed(b)) + bd.ii_fixed(b) * Vm) + (bd.b_fixed(b) * Vm) * Vm;
}

// A limit beyond this (or not finite) is no limit; it counts as this much, so that a unit without limits has a range
// beyond any other.
constexpr double kNoLimit = 1e20;

struct UnitLimits {
    double qmin;
    double qmax;
    bool unlimited;
    double range() const { return std::max(qmax - qmin, 0.0); }
};

UnitLimits limitsOf(double qmin, double qmax) {
    const bool low_open = !(qmin > -kNoLimit);
    const bool high_open = !(qmax < kNoLimit);
    return {low_open ? -kNoLimit : qmin, high_open ? kNoLimit : qmax, low_open || high_open};
}

// The units that share a bus's reactive power: those in service that control a voltage, on a bus. Each device
// kind is given as (bus_idx, active, controllable, qmin, qmax, q_share, out).
struct UnitKind {
    const Int64Vector& bus_idx;
    const IntVector& active;
    const IntVector& controllable;
    const RealVector& qmin;
    const RealVector& qmax;
    const RealVector& q_share;
    RealVector& q;
};

bool shares(const UnitKind& u, arma::uword i) {
    return u.bus_idx(i) >= 0 && u.active(i) != 0 && u.controllable(i) != 0;
}

// Each bus's units take its reactive power Qbus in proportion to their reactive ranges, from their lower limits:
//   Q_i = Qmin_i + (Qbus - sum Qmin) (Qmax_i - Qmin_i) / sum (Qmax - Qmin)
// so that every unit is within its own limits whenever the bus total is within their sum (MATPOWER's rule). A unit
// without a finite limit has the widest range: the units with limits then stand at the middle of theirs (at their
// lower limit when the unlimited ones are open upwards only, the upper one when downwards), and the unlimited ones
// take the rest in proportion to their ranges, which keeps the bus total exact. Units without any range
// (Qmin = Qmax, or no limits declared) share the bus's deviation from their limits by the compile's weights
// (active power, else rated power, else equally), and equally when those add up to nothing. A device that shares
// nothing gets 0.
template <class QdevOf> void split(const NumericalCircuit& circuit, NumericPowerFlowResults& results, QdevOf&& qdevOf) {
    const GeneratorData& gd = circuit.generator_data;
    const BatteryData& bt = circuit.battery_data;
    const ShuntData& sd = circuit.shunt_data;
    const UnitKind kinds[] = {
        {gd.bus_idx, gd.active, gd.controllable, gd.qmin, gd.qmax, gd.q_share, results.gen_q},
        {bt.bus_idx, bt.active, bt.controllable, bt.qmin, bt.qmax, bt.q_share, results.battery_q},
        {sd.bus_idx, sd.active, sd.controllable, sd.qmin, sd.qmax, sd.q_share, results.shunt_q},
    };
    std::vector<BusWork::Sums>& sums = busWork().sums;
    const auto sumsAt = [&](arma::sword b) -> BusWork::Sums& {
        if (static_cast<arma::uword>(b) >= sums.size()) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
        return sums[static_cast<arma::uword>(b)];
    };
    for (const UnitKind& u : kinds) {
        u.q.zeros(u.bus_idx.n_elem);
        for (arma::uword i = 0; i < u.bus_idx.n_elem; ++i) {
            if (!shares(u, i)) {
                continue;
            }
            const UnitLimits l = limitsOf(u.qmin(i), u.qmax(i));
            BusWork::Sums& s = sumsAt(u.bus_idx(i));
            ++s.units;
            s.qmin += l.qmin;
            s.range += l.range();
            s.unlimited += l.unlimited ? l.range() : 0.0;
            s.share += u.q_share(i);
        }
    }
    // The units with limits first, then the unlimited ones from what is left.
    for (const bool unlimited : {false, true}) {
        for (const UnitKind& u : kinds) {
            for (arma::uword i = 0; i < u.bus_idx.n_elem; ++i) {
                if (!shares(u, i)) {
                    continue;
                }
                const UnitLimits l = limitsOf(u.qmin(i), u.qmax(i));
                if (l.unlimited != unlimited) {
                    continue;
                }
                const arma::sword b = u.bus_idx(i);
                BusWork::Sums& s = sumsAt(b);
                const double Qbus = qdevOf(static_cast<arma::uword>(b));
                if (s.units == 1) {
                    u.q(i) = Qbus; // a bus's only unit takes it all, to the bit
                    continue;
                }
                if (unlimited) {
                    u.q(i) = (Qbus - s.limited_q) * (l.range() / s.unlimited);
                    continue;
                }
                const double weight = s.range > 0.0    ? l.range() / s.range
                                      : s.share != 0.0 ? u.q_share(i) / s.share
                                                       : 1.0 / static_cast<double>(s.units);
                u.q(i) = l.qmin + (Qbus - s.qmin) * weight;
                s.limited_q += u.q(i);
            }
        }
    }
}

} // namespace

void splitBusReactivePower(const NumericalCircuit& circuit, NumericPowerFlowResults& results) {
    circuit.checkBlockLengths();
    const BusData& bd = circuit.bus_data;
    const ShuntData& sd = circuit.shunt_data;
    BusWork& work = busWork();
    work.reset(bd.nbus);
    // The bus power holds what the shunts in Ybus give at the bus's voltage. Those that control nothing are counted
    // in b_fixed too, so that Im(Yshunt) Vm^2 comes off again; a shunt that holds a voltage shares what it gives
    // beyond its own B (its limits are those of that part), so its B stays out of this sum.
    work.yshunt.assign(sd.nbus, std::complex<double>(0.0, 0.0));
    for (arma::uword i = 0; i < sd.nelm; ++i) {
        const arma::sword b = sd.bus_idx(i);
        if (b >= 0) {
            if (static_cast<arma::uword>(b) >= sd.nbus) {
                throw std::out_of_range("Mat::operator(): index out of bounds");
            }
            const bool fixed = sd.active(i) != 0 && sd.controllable(i) == 0;
            work.yshunt[static_cast<arma::uword>(b)] += fixed ? sd.Y(i) : std::complex<double>(0.0, 0.0);
        }
    }
    const double Sbase = circuit.Sbase;
    split(circuit, results, [&](arma::uword b) {
        if (b >= work.known.size()) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
        if (!work.known[b]) {
            const double Vm = std::abs(results.V(b));
            const double Bshunt = divideByReal(work.yshunt.at(b), Sbase).imag() * Sbase;
            work.qdev[b] = unitsReactivePower(bd, b, results.S(b).imag() - Bshunt * (Vm * Vm), Vm);
            work.known[b] = 1;
        }
        return work.qdev[b];
    });
}

void splitReactivePower(const NumericalCircuit& circuit, const RealVector& Qbus, NumericPowerFlowResults& results) {
    const BusData& bd = circuit.bus_data;
    BusWork& work = busWork();
    work.reset(bd.nbus);
    split(circuit, results, [&](arma::uword b) {
        if (b >= work.known.size()) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
        if (!work.known[b]) {
            work.qdev[b] = unitsReactivePower(bd, b, Qbus(b), std::abs(results.V(b)));
            work.known[b] = 1;
        }
        return work.qdev[b];
    });
}

namespace {

void keepRealPart(ComplexVector& x) {
    for (std::complex<double>& v : x) {
        v.imag(0.0);
    }
}

} // namespace

void dropReactivePower(const NumericalCircuit& circuit, NumericPowerFlowResults& results) {
    results.gen_q.zeros(circuit.generator_data.bus_idx.n_elem);
    results.battery_q.zeros(circuit.battery_data.bus_idx.n_elem);
    results.shunt_q.zeros(circuit.shunt_data.bus_idx.n_elem);
    for (ComplexVector* x : {&results.S, &results.Sf, &results.St, &results.losses, &results.loading}) {
        keepRealPart(*x);
    }
}

void dropReactivePowerBut(const NumericalCircuit& circuit, const std::vector<char>& kept,
                          NumericPowerFlowResults& results) {
    const arma::uword nbus = circuit.bus_data.nbus;
    if (kept.size() != nbus) {
        throw std::logic_error("dropReactivePowerBut: one entry per bus expected");
    }
    const bool merged = circuit.is_reduced && circuit.bus_reduction_map.n_elem == nbus;
    const auto keeps = [&](arma::sword b) {
        if (b < 0 || static_cast<arma::uword>(b) >= nbus) {
            return false;
        }
        const auto at = static_cast<arma::uword>(b);
        return kept[at] != 0 || (merged && kept[circuit.bus_reduction_map(at)] != 0);
    };
    const auto drop = [&](const Int64Vector& bus_idx, RealVector& q) {
        for (arma::uword i = 0; i < q.n_elem && i < bus_idx.n_elem; ++i) {
            if (!keeps(bus_idx(i))) {
                q(i) = 0.0;
            }
        }
    };
    drop(circuit.generator_data.bus_idx, results.gen_q);
    drop(circuit.battery_data.bus_idx, results.battery_q);
    drop(circuit.shunt_data.bus_idx, results.shunt_q);
    for (arma::uword b = 0; b < results.S.n_elem; ++b) {
        if (!keeps(static_cast<arma::sword>(b))) {
            results.S(b).imag(0.0);
        }
    }
    const PassiveBranchData& br = circuit.passive_branch_data;
    for (arma::uword k = 0; k < br.nelm && k < br.F.n_elem && k < br.T.n_elem; ++k) {
        if (keeps(br.F(k) >= 0 ? br.F(k) : br.T(k))) {
            continue;
        }
        for (ComplexVector* x : {&results.Sf, &results.St, &results.losses, &results.loading}) {
            if (k < x->n_elem) {
                (*x)(k).imag(0.0);
            }
        }
    }
}

} // namespace ondrix
