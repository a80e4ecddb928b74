#include "powerflow/shared_voltage_control.h"

#include "core/enums.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ondrix {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The weight of the plant at bus b: the RMPCT of its regulating units (a controllable shunt, which has none, counts
// as 100); a plant whose weights are no positive sum counts as 100.
double plantWeight(const NumericalCircuit& nc, arma::uword b) {
    double w = 0.0;
    bool any = false;
    for (const GeneratorData* g :
         {static_cast<const GeneratorData*>(&nc.generator_data), static_cast<const GeneratorData*>(&nc.battery_data)}) {
        for (arma::uword k = 0; k < g->nelm; ++k) {
            if (g->active(k) != 0 && g->controllable(k) != 0 && g->bus_idx(k) == static_cast<arma::sword>(b)) {
                w += std::isfinite(g->rmpct(k)) ? std::max(g->rmpct(k), 0.0) : 0.0;
                any = true;
            }
        }
    }
    const ShuntData& sd = nc.shunt_data;
    for (arma::uword k = 0; k < sd.nelm; ++k) {
        if (sd.active(k) != 0 && sd.controllable(k) != 0 && sd.bus_idx(k) == static_cast<arma::sword>(b)) {
            w += 100.0;
            any = true;
        }
    }
    return any && w > 0.0 ? w : 100.0;
}

} // namespace

SharedVoltageControl findSharedVoltageControl(const NumericalCircuit& nc, const SimulationIndices& indices,
                                              const std::vector<long long>& known,
                                              const std::vector<long long>& regulated_by) {
    SharedVoltageControl out;
    // Most circuits have no PQ bus whose units hold another bus: nothing to look for.
    bool any = false;
    for (const arma::uword f : indices.pq) {
        if (f < known.size() && known[f] >= 0) {
            any = true;
            break;
        }
    }
    if (!any) {
        return out;
    }
    const arma::uword nbus = nc.bus_data.nbus;
    std::vector<long long> followers(nbus, -1); // per held bus: its group, once it has a follower
    std::vector<long long> leader(nbus, -1);    // per held bus: the bus that leads it
    for (const arma::uword b : indices.pv) {
        leader[b] = static_cast<long long>(b);
    }
    // A PV bus made the slack of an island without one still holds its voltage and leads (a true slack does not: a
    // plant naming it from afar is refused when the circuit is compiled).
    for (const arma::uword b : indices.vd) {
        if (b < nc.bus_data.bus_types.n_elem && nc.bus_data.bus_types(b) == static_cast<int>(BusMode::PV)) {
            leader[b] = static_cast<long long>(b);
        }
    }
    for (const arma::uword a : indices.p) {
        const long long b = a < regulated_by.size() ? regulated_by[a] : -1;
        if (b >= 0 && static_cast<arma::uword>(b) < nbus) {
            leader[static_cast<std::size_t>(b)] = static_cast<long long>(a);
        }
    }
    for (const arma::uword f : indices.pq) {
        const long long b = f < known.size() ? known[f] : -1;
        if (b < 0 || static_cast<arma::uword>(b) >= nbus || leader[static_cast<std::size_t>(b)] < 0) {
            continue;
        }
        long long& g = followers[static_cast<std::size_t>(b)];
        if (g < 0) {
            g = static_cast<long long>(out.groups.size());
            SharedVoltageControl::Group group;
            group.held = static_cast<arma::uword>(b);
            const auto l = static_cast<arma::uword>(leader[static_cast<std::size_t>(b)]);
            group.plants.push_back(l);
            group.weights.push_back(plantWeight(nc, l));
            out.groups.push_back(std::move(group));
        }
        SharedVoltageControl::Group& group = out.groups[static_cast<std::size_t>(g)];
        group.plants.push_back(f);
        group.weights.push_back(plantWeight(nc, f));
    }
    return out;
}

void shareByWeight(const std::vector<double>& w, const std::vector<double>& lo, const std::vector<double>& hi,
                   double total, std::vector<double>& q) {
    const std::size_t n = w.size();
    q.assign(n, 0.0);
    double sumLo = 0.0;
    double sumHi = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sumLo += std::min(lo[i], hi[i]);
        sumHi += std::max(lo[i], hi[i]);
    }
    const auto at = [&](double lambda, std::size_t i) {
        const double a = std::min(lo[i], hi[i]);
        const double b = std::max(lo[i], hi[i]);
        return std::min(std::max(w[i] * lambda, a), b);
    };
    const auto sumAt = [&](double lambda) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            s += at(lambda, i);
        }
        return s;
    };
    if (total >= sumHi || total <= sumLo) {
        for (std::size_t i = 0; i < n; ++i) {
            q[i] = total >= sumHi ? std::max(lo[i], hi[i]) : std::min(lo[i], hi[i]);
        }
        return;
    }
    // Breakpoints of the sum: where a plant meets one of its limits.
    std::vector<double> bp;
    bp.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (w[i] > 0.0) {
            for (const double x : {lo[i], hi[i]}) {
                if (std::isfinite(x)) {
                    bp.push_back(x / w[i]);
                }
            }
        }
    }
    std::sort(bp.begin(), bp.end());
    // The slope of the sum beyond the breakpoints: the weights of the plants without a limit on that side.
    const auto slopeBeyond = [&](bool above) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (w[i] > 0.0 && !std::isfinite(above ? std::max(lo[i], hi[i]) : std::min(lo[i], hi[i]))) {
                s += w[i];
            }
        }
        return s;
    };
    double lambda = 0.0;
    if (bp.empty()) {
        const double s = slopeBeyond(true);
        lambda = s > 0.0 ? total / s : 0.0;
    } else {
        std::size_t k = 0;
        while (k < bp.size() && sumAt(bp[k]) < total) {
            ++k;
        }
        if (k == bp.size()) {
            const double s = slopeBeyond(true);
            lambda = bp.back() + (s > 0.0 ? (total - sumAt(bp.back())) / s : 0.0);
        } else if (k == 0) {
            const double s = slopeBeyond(false);
            lambda = bp.front() - (s > 0.0 ? (sumAt(bp.front()) - total) / s : 0.0);
        } else {
            const double a = bp[k - 1];
            const double b = bp[k];
            const double ga = sumAt(a);
            const double gb = sumAt(b);
            lambda = gb > ga ? a + (total - ga) / (gb - ga) * (b - a) : b;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        q[i] = at(lambda, i);
    }
}

arma::uword shareHeldVoltages(SharedVoltageControl& shared, const SimulationIndices& indices,
                              const ComplexVector& Scalc, ComplexVector& S0, const ComplexVector& I0,
                              const ComplexVector& Y0, const RealVector& Vm, const RealVector& Qmin,
                              const RealVector& Qmax, const RealVector& Qconst, bool limits, double step) {
    if (limits) {
        shared.Qmin = Qmin;
        shared.Qmax = Qmax;
    }
    // The units' reactive power at bus b: the bus's injection less its fixed parts at the present voltage.
    const auto units = [&](arma::uword b) {
        const std::complex<double> vm(Vm(b), 0.0);
        const double Qvar = std::imag(std::conj(I0(b) + Y0(b) * vm) * vm);
        return Scalc(b).imag() - Qconst(b) - Qvar;
    };
    const auto listed = [](const IndexVector& set, arma::uword b) {
        return std::find(set.begin(), set.end(), b) != set.end();
    };
    std::vector<double> lo;
    std::vector<double> hi;
    std::vector<double> q;
    arma::uword moved = 0;
    for (const SharedVoltageControl::Group& g : shared.groups) {
        const arma::uword leader = g.plants.front();
        const bool remote = leader != g.held;
        // A leader at its limit has let the bus go: the followers stay where the range ran out.
        const bool holds =
            remote ? listed(indices.p, leader) : listed(indices.pv, leader) || listed(indices.vd, leader);
        if (!holds) {
            continue;
        }
        const std::size_t n = g.plants.size();
        lo.assign(n, -kInf);
        hi.assign(n, kInf);
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const arma::uword b = g.plants[i];
            total += units(b);
            if (limits) {
                lo[i] = Qmin(b);
                hi[i] = Qmax(b);
            }
        }
        if (listed(indices.vd, leader)) {
            lo[0] = -kInf; // a slack takes whatever is left
            hi[0] = kInf;
        }
        shareByWeight(g.weights, lo, hi, total, q);
        if (limits && !listed(indices.vd, leader)) {
            double sumLo = 0.0;
            double sumHi = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                sumLo += lo[i];
                sumHi += hi[i];
            }
            // Within the group's range the leader gives what its followers cannot; beyond it, it is judged by its own
            // limit, which it then passes (the followers are at theirs), and held there with the bus let go.
            if (total < sumHi && total > sumLo) {
                shared.Qmin(leader) = -1e20;
                shared.Qmax(leader) = 1e20;
            }
        }
        for (std::size_t i = 1; i < n; ++i) {
            const arma::uword f = g.plants[i];
            const double now = S0(f).imag() - Qconst(f);
            if (std::abs(q[i] - now) > step) {
                S0(f) = std::complex<double>(S0(f).real(), q[i] + Qconst(f));
                ++moved;
            }
        }
    }
    return moved;
}

} // namespace ondrix
