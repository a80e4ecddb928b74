// Newton-Raphson on a generated meshed grid: time per iteration split into Jacobian assembly, factorisation and
// solve. Usage: bench_newton [side]  (side x side buses, default 100 -> 10,000 buses).
#include "core/logger.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/sparse_lu.h"

#include "factor_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace ondrix;

namespace {

// A side x side lattice with a few diagonals, a slack in the corner, a PV bus every 37 buses and a load everywhere.
NumericalCircuit lattice(arma::uword side) {
    const arma::uword n = side * side;
    std::vector<std::pair<arma::uword, arma::uword>> branches;
    for (arma::uword r = 0; r < side; ++r) {
        for (arma::uword c = 0; c < side; ++c) {
            // Buses are numbered row by row: with side 100, row 2, column 3 is bus 203, joined to
            // 204 on its right and 303 below.
            const arma::uword b = r * side + c;
            if (c + 1 < side) {
                branches.emplace_back(b, b + 1);
            }
            if (r + 1 < side) {
                branches.emplace_back(b, b + side);
            }
            // Both bounds matter: from the last column, b + side + 1 would land in column 0 two
            // rows further down.
            if (r + 1 < side && c + 1 < side && b % 7 == 0) {
                branches.emplace_back(b, b + side + 1);
            }
        }
    }
    std::vector<arma::uword> pv;
    // Starting at 37 keeps bus 0, the slack, out of the PV list; side 100 gives 270 entries, the
    // last at bus 9990.
    for (arma::uword b = 37; b < n; b += 37) {
        pv.push_back(b);
    }
    // The sizes are fixed here, so the branch and PV lists have to be complete first.
    NumericalCircuit nc(n, branches.size(), 0, 0, n, pv.size(), 0, 0, 100.0, 0);
    for (arma::uword b = 0; b < n; ++b) {
        nc.bus_data.Vbus(b) = 1.0;
        nc.bus_data.setBusTypeAt(b, b == 0 ? 3 : 1);
        nc.load_data.bus_idx(b) = static_cast<arma::sword>(b);
        nc.load_data.active(b) = 1;
        // The real part runs between 0.4 and 1.2. At side 100 the loads sum to about 8000 and the
        // 270 generators below give 25 each, 6750, so the slack supplies the difference and the
        // losses.
        nc.load_data.S(b) = std::complex<double>(0.8 + 0.4 * std::sin(0.1 * b), 0.3);
    }
    for (arma::uword k = 0; k < branches.size(); ++k) {
        nc.passive_branch_data.setBranchConnection(k, branches[k].first, branches[k].second);
        nc.passive_branch_data.R(k) = 0.002;
        // X cycles through five values, 0.01 to 0.018, so the branches do not all have the same
        // impedance.
        nc.passive_branch_data.X(k) = 0.01 + 0.002 * (k % 5);
        nc.passive_branch_data.B(k) = 0.002;
        nc.passive_branch_data.rates(k) = 100;
    }
    for (arma::uword i = 0; i < pv.size(); ++i) {
        auto& g = nc.generator_data;
        g.bus_idx(i) = static_cast<arma::sword>(pv[i]);
        g.active(i) = 1;
        g.controllable(i) = 1;
        g.p(i) = 25.0;
        g.pf(i) = 1.0;
        g.qmin(i) = -100;
        g.qmax(i) = 100;
        // Replaces the type 1 and the voltage 1.0 that the bus loop gave this bus, so this loop
        // must come after it.
        nc.bus_data.setBusTypeAt(pv[i], 2);
        nc.bus_data.Vbus(pv[i]) = 1.01;
    }
    return nc;
}

} // namespace

int main(int argc, char** argv) {
    const arma::uword side = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const NumericalCircuit nc = lattice(side);
    PowerFlowOptions options;
    options.control_Q = false;
    const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
    // The lattice is connected, so the whole circuit is solved as one island without a split. The
    // limits come back as maximum, minimum but are passed here as minimum, maximum.
    PfBasicFormulation pf(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                          nc.get_admittance_injections_pu(), Qmin, Qmax, nc, options);
    Logger logger;
    SolverTimings t;
    const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-8, 25, 1.0, logger, &t);
    // The timings are sums over the iterations; dividing by 1 when there were none avoids a
    // division by zero.
    const double it = t.iterations > 0 ? static_cast<double>(t.iterations) : 1.0;
    std::printf(
        "buses %llu, branches %llu, unknowns %llu, threads 1\n", static_cast<unsigned long long>(nc.bus_data.nbus),
        static_cast<unsigned long long>(nc.passive_branch_data.nelm), static_cast<unsigned long long>(pf.size()));
    std::printf("converged %d, error %.3e, iterations %llu, total %.4f s\n", r.converged ? 1 : 0, r.error,
                static_cast<unsigned long long>(r.iterations), r.elapsed);
    std::printf("per iteration: jacobian %.3f ms, factorisation %.3f ms, solve %.3f ms\n", 1e3 * t.jacobian / it,
                1e3 * t.factorisation / it, 1e3 * t.solve / it);
    // Called after the timings are printed, so its own work is not counted in them.
    printFactorFigures(pf);
    return 0;
}
