// Newton-Raphson on the largest shared reference grid read from its .raw file: time per iteration split into
// Jacobian assembly, factorisation and solve. Usage: bench_newton_reference [file.raw]
// (default case2383wp.raw of the shared reference cases beside the source tree).
#include "core/logger.h"
#include "io/psse_reader.h"
#include "numerical/compile.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/sparse_lu.h"

#include "factor_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace ondrix;

namespace {

} // namespace

int main(int argc, char** argv) {
    const char* src = std::getenv("VZ_SOURCE_DIR");
    // Without the variable the default path is relative to the working directory, so the program
    // then has to be started from the source tree's root.
    const std::string root = src ? src : ".";
    std::string file = argc > 1 ? argv[1] : root + "/../shared/data/reference-cases/case2383wp.raw";
    // Only the default path has a second place to look; a file named on the command line is used
    // as given, and the error below then shows that name.
    if (argc == 1 && !std::ifstream(file)) {
        file = root + "/../../shared/data/reference-cases/case2383wp.raw"; // a worktree one level further down
    }
    Logger logger;
    const auto t0 = std::chrono::steady_clock::now();
    const std::optional<MultiCircuit> grid = readPsseRaw(file, logger);
    // Nothing else is measured here, so an unreadable grid ends the run with status 1 instead of
    // being skipped.
    if (!grid) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    // Compiled once for the whole grid, outside the solver's timings; the islands below are all
    // cut from this circuit.
    const NumericalCircuit nc = compile(*grid, logger, 0);
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("%s: read %.3f ms, compile %.3f ms\n", file.c_str(),
                1e3 * std::chrono::duration<double>(t1 - t0).count(),
                1e3 * std::chrono::duration<double>(t2 - t1).count());
    PowerFlowOptions options;
    options.control_Q = false;
    options.tolerance = 1e-8; // the formulation judges convergence by this one
    // Each island is a power flow of its own and prints its own block; no totals over the islands
    // are formed.
    for (const NumericalCircuit& island : nc.split_into_islands(logger, true, false)) {
        const auto [Qmax, Qmin] = island.get_reactive_power_limits();
        PfBasicFormulation pf(island.bus_data.Vbus, island.get_power_injections_pu(),
                              island.get_current_injections_pu(), island.get_admittance_injections_pu(), Qmin, Qmax,
                              island, options);
        // Declared inside the loop so that one island's times and iteration count do not add to
        // the next one's.
        SolverTimings t;
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, options.tolerance, 25, 1.0, logger, &t);
        // An island that needs no iteration is divided by 1, not 0. Otherwise, 0.05 s of
        // factorisation over 5 iterations prints as 10 ms.
        const double it = t.iterations > 0 ? static_cast<double>(t.iterations) : 1.0;
        std::printf("island: buses %llu, branches %llu, unknowns %llu, threads 1\n",
                    static_cast<unsigned long long>(island.bus_data.nbus),
                    static_cast<unsigned long long>(island.passive_branch_data.nelm),
                    static_cast<unsigned long long>(pf.size()));
        // A solve that does not converge is only reported here: the loop goes on to the next
        // island and the exit status stays 0.
        std::printf("converged %d, error %.3e, iterations %llu, total %.4f s\n", r.converged ? 1 : 0, r.error,
                    static_cast<unsigned long long>(r.iterations), r.elapsed);
        std::printf("per iteration: jacobian %.3f ms, factorisation %.3f ms, solve %.3f ms\n", 1e3 * t.jacobian / it,
                    1e3 * t.factorisation / it, 1e3 * t.solve / it);
        printFactorFigures(pf);
    }
    return 0;
}
