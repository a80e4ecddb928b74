// Builds the network matrices of a generated meshed grid many times and prints the time per build.
//   bench_ybus [side] [repeats]    side x side buses in a lattice (default 100, i.e. 10,000 buses)

#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/linear_admittance_matrices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

using namespace ondrix;

namespace {

// Branch arrays share one index k; Yshunt is indexed by bus. F and T name the same end buses as
// the ones in row k of Cf and Ct, so they must be filled from the same list.
struct Grid {
    arma::uword nbus = 0;
    RealVector R, X, G, B, m, tau, vf, vt;
    Int64Vector F, T;
    IntVector active;
    ComplexVector Yshunt;
    IntSparseMatrix Cf, Ct;
};

// A side x side lattice (every bus tied to its right and lower neighbour) with one chord in twenty, one branch in
// fifteen a phase-shifting transformer, one line in a hundred out of service and a shunt at one bus in ten.
Grid meshedGrid(arma::uword side) {
    // The fixed seed and the order of the draws determine the grid, so runs with the same side and
    // standard library time the same work. An added or moved u(rng) call changes the values drawn
    // after it.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::pair<arma::uword, arma::uword>> ends;
    for (arma::uword r = 0; r < side; ++r) {
        for (arma::uword c = 0; c < side; ++c) {
            const arma::uword i = r * side + c;
            if (c + 1 < side) {
                ends.emplace_back(i, i + 1);
            }
            if (r + 1 < side) {
                ends.emplace_back(i, i + side);
            }
            // The draw comes last, so it happens only where a diagonal neighbour exists. With side
            // 3, bus 0 may get the chord 0-4, while bus 2 in the last column draws nothing.
            if (r + 1 < side && c + 1 < side && u(rng) < 0.05) {
                ends.emplace_back(i, i + side + 1);
            }
        }
    }
    Grid g;
    g.nbus = side * side;
    const arma::uword nbr = ends.size();
    // Pointers let the loop size the members themselves rather than copies. set_size leaves the
    // contents undefined, so the branch loop below has to write every element.
    for (RealVector* v : {&g.R, &g.X, &g.G, &g.B, &g.m, &g.tau, &g.vf, &g.vt}) {
        v->set_size(nbr);
    }
    g.F.set_size(nbr);
    g.T.set_size(nbr);
    g.active.set_size(nbr);
    arma::umat fLoc(2, nbr), tLoc(2, nbr);
    for (arma::uword k = 0; k < nbr; ++k) {
        g.F[k] = static_cast<arma::sword>(ends[k].first);
        g.T[k] = static_cast<arma::sword>(ends[k].second);
        g.R[k] = 0.005 + 0.02 * u(rng);
        g.X[k] = 0.05 + 0.2 * u(rng);
        g.G[k] = 0.0;
        g.B[k] = 0.02 * u(rng);
        const bool transformer = u(rng) < 1.0 / 15.0;
        // Lines get exactly 1.0, which main relies on to pick out the transformers; their ratios
        // lie from 0.9 to 1.1 and their shifts from -0.1 to 0.1.
        g.m[k] = transformer ? 0.9 + 0.2 * u(rng) : 1.0;
        g.tau[k] = transformer ? 0.2 * (u(rng) - 0.5) : 0.0;
        g.vf[k] = 1.0;
        g.vt[k] = 1.0;
        g.active[k] = u(rng) < 0.01 ? 0 : 1;
        // Each column of a location matrix is one entry: first its row, the branch, then its
        // column, the bus. Branch 0 from bus 0 to bus 1 puts a one at (0, 0) in Cf and at (0, 1)
        // in Ct.
        fLoc(0, k) = k;
        fLoc(1, k) = ends[k].first;
        tLoc(0, k) = k;
        tLoc(1, k) = ends[k].second;
    }
    g.Yshunt.zeros(g.nbus);
    for (arma::uword i = 0; i < g.nbus; i += 10) {
        g.Yshunt[i] = std::complex<double>(0.0, 0.1 * u(rng));
    }
    const arma::Col<std::int32_t> ones(nbr, arma::fill::ones);
    g.Cf = IntSparseMatrix(fLoc, ones, nbr, g.nbus);
    g.Ct = IntSparseMatrix(tLoc, ones, nbr, g.nbus);
    return g;
}

// Median and fastest wall time of one call, in milliseconds.
void timeIt(const char* label, int repeats, const std::function<void()>& run) {
    // One untimed call first keeps first-use costs, such as the initial allocations, out of the
    // samples.
    run();
    std::vector<double> ms;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // For an even count this takes the upper of the two middle samples: with 100 repeats, ms[50],
    // the 51st fastest.
    std::printf("%-40s median %8.3f ms   min %8.3f ms\n", label, ms[ms.size() / 2], ms.front());
}

} // namespace

int main(int argc, char** argv) {
    const arma::uword side = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 100;
    const Grid g = meshedGrid(side);
    std::printf("buses %llu  branches %llu  repeats %d  threads 1\n", static_cast<unsigned long long>(g.nbus),
                static_cast<unsigned long long>(g.R.n_elem), repeats);

    // Declared outside the lambdas because the last build must survive its timing: modify_taps
    // works on it and the final line reads its Ybus.
    AdmittanceMatrices a;
    timeIt("Ybus, Yf, Yt from bus indices", repeats, [&] {
        a = computeAdmittancesFromIndices(g.nbus, g.R, g.X, g.G, g.B, g.m, g.tau, g.vf, g.vt, g.F, g.T, g.Yshunt);
    });
    // Has to be built before the two later timings that read its Cf and Ct.
    ConnectivityMatrices c;
    timeIt("connectivity of the active branches", repeats, [&] { c = ConnectivityMatrices(g.Cf, g.Ct, g.active); });
    timeIt("Ybus, Yf, Yt from the connectivity", repeats,
           [&] { a = computeAdmittances(g.R, g.X, g.G, g.B, g.m, g.tau, g.vf, g.vt, c.Cf, c.Ct, g.F, g.T, g.Yshunt); });
    const arma::uvec taps = arma::find(g.m != 1.0);
    // Computed once from the grid's own ratios, so repeated calls pass the same values instead of
    // compounding: a ratio of 0.95 is passed as 0.9595 every time.
    const RealVector newM = g.m.elem(taps) * 1.01;
    const RealVector newTau = g.tau.elem(taps);
    char label[64];
    std::snprintf(label, sizeof label, "modify_taps on %llu transformers",
                  static_cast<unsigned long long>(taps.n_elem));
    timeIt(label, repeats, [&] { a.modify_taps(taps, newM, newTau); });
    LinearAdmittanceMatrices l;
    timeIt("Bbus, Bf", repeats, [&] { l = computeLinearAdmittances(g.X, g.m, c.Cf, c.Ct); });
    std::printf("Ybus stored entries %llu\n", static_cast<unsigned long long>(a.Ybus.n_nonzero));
    return 0;
}
