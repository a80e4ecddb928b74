#include "powerflow/warm_start.h"

#include "core/enums.h"
#include "numerical/numerical_circuit.h"

#include <cmath>

namespace ondrix {

namespace {

// Whether |v| is positive and finite. Its parts tell without the magnitude itself while they are finite and far
// from overflow, as they are at any solution.
bool usableMagnitude(const std::complex<double>& v) {
    const double re = std::abs(v.real());
    const double im = std::abs(v.imag());
    if (re < 1e150 && im < 1e150) {
        return re > 0.0 || im > 0.0;
    }
    const double vm = std::abs(v);
    return vm > 0.0 && std::isfinite(vm);
}

} // namespace

bool warmStartVoltages(const NumericalCircuit& circuit, const ComplexVector& earlier, ComplexVector& V0) {
    const BusData& bd = circuit.bus_data;
    const arma::uword nbus = bd.Vbus.n_elem;
    if (earlier.n_elem != nbus || bd.bus_types.n_elem != nbus || bd.is_vm_controlled.size() != nbus) {
        return false;
    }
    V0.set_size(nbus);
    for (arma::uword b = 0; b < nbus; ++b) {
        const std::complex<double> own = bd.Vbus(b);
        const std::complex<double> was = earlier(b);
        const int type = bd.bus_types(b);
        if (!usableMagnitude(was) || type == static_cast<int>(BusMode::Slack)) {
            V0(b) = own;
        } else if (bd.is_vm_controlled[b] || type == static_cast<int>(BusMode::PV)) {
            V0(b) = std::polar(std::abs(own), std::arg(was));
        } else {
            V0(b) = was;
        }
    }
    return true;
}

} // namespace ondrix
