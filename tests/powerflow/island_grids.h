#pragma once

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/numeric_power_flow_results.h"

#include <complex>
#include <memory>
#include <string>
#include <vector>

namespace ondrix::test {

// Small grids built device by device, with what the tests need to check a solution on their own: the line data and
// the specified bus powers, so that the mismatch is computed from a dense Ybus written out here, not by the engine.
struct LineSpec {
    arma::uword f, t;
    double r, x, b;
};

class IslandGrid {
public:
    MultiCircuit grid{1, "islands", 100.0, 50.0, ""};
    std::vector<std::shared_ptr<Bus>> buses;
    std::vector<LineSpec> lines;
    std::vector<std::complex<double>> S_mw; // specified injection per bus (MW + j MVAr)

    arma::uword addBus(bool slack = false) {
        auto bus = Bus::makeDefault(1, "b" + std::to_string(buses.size()));
        bus->is_slack = slack;
        bus->active.fill(true);
        grid.buses.push_back(bus);
        buses.push_back(bus);
        S_mw.emplace_back(0.0, 0.0);
        return buses.size() - 1;
    }

    void addLine(arma::uword f, arma::uword t, double r, double x, double b) {
        auto line = Line::makeDefault(1, "l" + std::to_string(lines.size()));
        line->bus_from = buses[f];
        line->bus_to = buses[t];
        line->active.fill(true);
        line->R = r;
        line->X = x;
        line->B = b;
        grid.lines.push_back(line);
        lines.push_back({f, t, r, x, b});
    }

    void addLoad(arma::uword bus, double P, double Q) {
        auto load = Load::makeDefault(1, "load" + std::to_string(bus));
        load->bus = buses[bus];
        load->active.fill(true);
        load->P.fill(P);
        load->Q.fill(Q);
        grid.loads.push_back(load);
        S_mw[bus] -= std::complex<double>(P, Q);
    }

    std::shared_ptr<Generator> addGenerator(arma::uword bus, double P, double vset, double Snom = 100.0) {
        auto g = Generator::makeDefault(1, "gen" + std::to_string(grid.generators.size()));
        g->bus = buses[bus];
        g->active.fill(true);
        g->P.fill(P);
        g->Vset.fill(vset);
        g->is_controlled = true;
        g->Snom = Snom;
        g->use_reactive_power_curve = false;
        g->qmin_set.fill(-9999.0);
        g->qmax_set.fill(9999.0);
        g->control_bus.fill(nullptr);
        grid.generators.push_back(g);
        S_mw[bus] += std::complex<double>(P, 0.0);
        return g;
    }

    // A unit at a fixed power (no voltage control, power factor 1): a source that cannot be a slack.
    std::shared_ptr<Generator> addFixedUnit(arma::uword bus, double P) {
        std::shared_ptr<Generator> g = addGenerator(bus, P, 1.0);
        g->is_controlled = false;
        g->Pf.fill(1.0);
        return g;
    }

    // Dense Ybus of the lines (pi model, no taps), per unit.
    arma::cx_mat Ybus() const {
        arma::cx_mat Y(buses.size(), buses.size(), arma::fill::zeros);
        for (const LineSpec& l : lines) {
            const std::complex<double> ys = 1.0 / std::complex<double>(l.r, l.x);
            const std::complex<double> ysh(0.0, l.b / 2.0);
            Y(l.f, l.f) += ys + ysh;
            Y(l.t, l.t) += ys + ysh;
            Y(l.f, l.t) -= ys;
            Y(l.t, l.f) -= ys;
        }
        return Y;
    }

    // V .* conj(Ybus V) in MW and MVAr at the voltages V.
    arma::cx_vec busPower(const ComplexVector& V) const { return 100.0 * (V % arma::conj(Ybus() * V)); }
};

} // namespace ondrix::test
