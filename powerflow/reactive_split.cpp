#include "powerflow/reactive_split.h"

#include "core/vector_helpers.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/numeric_power_flow_results.h"

#include <cmath>
#include <complex>
#include <vector>

namespace ondrix {

namespace {

// Per bus, what the split reads of it, found at the first device there: the units' reactive power (MVAr). Kept by
// the thread, so that a study's steps allocate nothing; only the buses that hold a device are computed.
struct BusWork {
    std::vector<double> qdev;
    std::vector<char> known;
    std::vector<std::complex<double>> yshunt; // the fixed shunts' admittance per bus, as get_yshunt_bus_pu sums it

    void reset(arma::uword nbus) {
        known.assign(nbus, 0);
        qdev.resize(nbus);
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

template <class QdevOf> void split(const NumericalCircuit& circuit, NumericPowerFlowResults& results, QdevOf&& qdevOf) {
    const BusData& bd = circuit.bus_data;
    const auto share = [&](const Int64Vector& bus_idx, const RealVector& q_share, RealVector& q) {
        q.zeros(bus_idx.n_elem);
        for (arma::uword i = 0; i < bus_idx.n_elem; ++i) {
            const arma::sword b = bus_idx(i);
            if (b >= 0) {
                const auto k = static_cast<arma::uword>(b);
                q(i) = qdevOf(k) * q_share(i) / (bd.q_shared_total(k) + 1e-20);
            }
        }
    };
    share(circuit.generator_data.bus_idx, circuit.generator_data.q_share, results.gen_q);
    share(circuit.battery_data.bus_idx, circuit.battery_data.q_share, results.battery_q);
    share(circuit.shunt_data.bus_idx, circuit.shunt_data.q_share, results.shunt_q);
}

} // namespace

void splitBusReactivePower(const NumericalCircuit& circuit, NumericPowerFlowResults& results) {
    circuit.checkBlockLengths();
    const BusData& bd = circuit.bus_data;
    const ShuntData& sd = circuit.shunt_data;
    BusWork& work = busWork();
    work.reset(bd.nbus);
    // The fixed shunts draw their part at the bus's voltage: Im(Yshunt) Vm^2 of the bus power is not the units'.
    work.yshunt.assign(sd.nbus, std::complex<double>(0.0, 0.0));
    for (arma::uword i = 0; i < sd.nelm; ++i) {
        const arma::sword b = sd.bus_idx(i);
        if (b >= 0) {
            if (static_cast<arma::uword>(b) >= sd.nbus) {
                throw std::out_of_range("Mat::operator(): index out of bounds");
            }
            work.yshunt[static_cast<arma::uword>(b)] += sd.active(i) != 0 ? sd.Y(i) : std::complex<double>(0.0, 0.0);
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

} // namespace ondrix
