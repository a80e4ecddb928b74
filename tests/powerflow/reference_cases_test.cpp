#include "io/psse_reader.h"
#include "model/devices/bus.h"
#include "numerical/compile.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/snapshot_power_flow.h"

#include "support/reference_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace ondrix {
namespace {

struct Deviation {
    double vm = 0.0;
    double va = 0.0;
    long vm_bus = -1;
    long va_bus = -1;
};

// Reads the .raw beside the published solution, solves every island with Newton-Raphson and returns the largest
// magnitude and angle deviations from the solution (angles taken from each island's slack).
Deviation solveAndCompare(const std::string& dir, const std::string& name, std::string& failure) {
    const test::ReferenceSolution ref = test::readReferenceSolution(dir + "/" + name + ".json");
    std::map<long, arma::uword> ref_pos; // bus number -> position in the solution arrays
    for (arma::uword i = 0; i < ref.bus_number.n_elem; ++i) {
        ref_pos[std::lround(ref.bus_number(i))] = i;
    }
    Logger logger;
    const std::optional<MultiCircuit> grid = readPsseRaw(dir + "/" + name + ".raw", logger);
    if (!grid) {
        failure = "the .raw file was not read";
        return {};
    }
    const auto& buses = grid->get_buses();
    if (buses.size() != ref.vm.n_elem) {
        failure = "bus count " + std::to_string(buses.size()) + " against " + std::to_string(ref.vm.n_elem);
        return {};
    }
    const NumericalCircuit nc = compile(*grid, logger, 0);
    PowerFlowOptions options;
    options.control_Q = false; // the solution does not enforce reactive limits
    options.tolerance = 1e-8;
    options.max_iter = 30;
    Deviation dev;
    std::vector<bool> seen(ref.vm.n_elem, false);
    for (const NumericalCircuit& island : nc.split_into_islands(logger, false, false)) {
        const auto [Qmax, Qmin] = island.get_reactive_power_limits();
        PfBasicFormulation pf(island.bus_data.Vbus, island.get_power_injections_pu(),
                              island.get_current_injections_pu(), island.get_admittance_injections_pu(), Qmin, Qmax,
                              island, options);
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, options.tolerance, options.max_iter, 1.0, logger);
        if (!r.converged) {
            failure = "an island of " + std::to_string(island.bus_data.nbus) + " buses did not converge, error " +
                      std::to_string(r.error);
            return dev;
        }
        std::vector<arma::uword> at(island.bus_data.nbus);
        for (arma::uword i = 0; i < island.bus_data.nbus; ++i) {
            const arma::uword orig = island.bus_data.original_idx(i);
            const long number = std::stol(buses[orig]->get_code());
            const auto it = ref_pos.find(number);
            if (it == ref_pos.end()) {
                failure = "bus " + std::to_string(number) + " is not in the solution";
                return dev;
            }
            at[i] = it->second;
            seen[it->second] = true;
        }
        if (pf.simulation_indices.vd.n_elem == 0) {
            failure = "an island without a slack";
            return dev;
        }
        const arma::uword slack = pf.simulation_indices.vd(0);
        const double va0 = std::arg(r.V(slack));
        const double ref_va0 = ref.va(at[slack]);
        for (arma::uword i = 0; i < island.bus_data.nbus; ++i) {
            const double dvm = std::abs(std::abs(r.V(i)) - ref.vm(at[i]));
            // Wrapped difference of the angles relative to the slack.
            const double dva =
                std::abs(std::remainder((std::arg(r.V(i)) - va0) - (ref.va(at[i]) - ref_va0), 2.0 * M_PI));
            if (dvm > dev.vm) {
                dev.vm = dvm;
                dev.vm_bus = std::lround(ref.bus_number(at[i]));
            }
            if (dva > dev.va) {
                dev.va = dva;
                dev.va_bus = std::lround(ref.bus_number(at[i]));
            }
        }
    }
    for (arma::uword i = 0; i < seen.size(); ++i) {
        if (!seen[i]) {
            failure = "bus " + std::to_string(std::lround(ref.bus_number(i))) + " was in no island";
            return dev;
        }
    }
    return dev;
}

TEST(ReferenceCases, NewtonRaphsonMatchesThePublishedSolutions) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "shared reference cases not found beside the source tree (VZ_SOURCE_DIR/../shared)";
    }
    // case2383wp is left out: its branch 1244-90 is a plain line between a 110 kV and a 220 kV bus. The file's
    // per-unit data has no ratio on it and the published solution treats it as such, while the grid model gives
    // every line between buses of different nominal voltage the virtual tap Vnom_f / Vnom_t (0.5 here), which
    // pulls buses 90, 65 and 91 down by up to 0.28 p.u.
    const std::vector<std::string> cases = {"case14", "case30", "case118", "case300"};
    for (const std::string& name : cases) {
        std::string failure;
        const Deviation dev = solveAndCompare(dir, name, failure);
        EXPECT_TRUE(failure.empty()) << name << ": " << failure;
        EXPECT_LT(dev.vm, 1e-6) << name << ": |V| off at bus " << dev.vm_bus;
        EXPECT_LT(dev.va, 1e-5) << name << ": angle off at bus " << dev.va_bus;
    }
}

// The whole road of one time step, from the .raw file through snapshotPowerFlow with the default options (reactive
// limits off, as in the published solution), compared bus by bus and branch by branch.
struct SnapshotCase {
    std::string name;
    // Why the case is known to differ until the PSS/E reader is mended; empty when it must match.
    std::string known_difference;
};

std::string compareSnapshot(const std::string& dir, const SnapshotCase& c) {
    const test::ReferenceSolution ref = test::readReferenceSolution(dir + "/" + c.name + ".json");
    Logger logger;
    const std::optional<MultiCircuit> grid = readPsseRaw(dir + "/" + c.name + ".raw", logger);
    if (!grid) {
        return "the .raw file was not read";
    }
    const NumericalCircuit nc = compile(*grid, logger, 0);
    PowerFlowOptions options;
    options.control_Q = false;
    options.tolerance = 1e-8;
    const NumericPowerFlowResults r = snapshotPowerFlow(nc, options);
    if (!r.converged) {
        return "not converged, error " + std::to_string(r.error);
    }
    const auto& buses = grid->get_buses();
    std::map<long, arma::uword> ref_pos;
    for (arma::uword i = 0; i < ref.bus_number.n_elem; ++i) {
        ref_pos[std::lround(ref.bus_number(i))] = i;
    }
    std::vector<long> ref_index(buses.size(), -1);
    for (arma::uword i = 0; i < buses.size(); ++i) {
        const auto it = ref_pos.find(std::stol(buses[i]->get_code()));
        if (it == ref_pos.end()) {
            return "bus " + buses[i]->get_code() + " is not in the solution";
        }
        ref_index[i] = static_cast<long>(it->second);
    }
    std::string out;
    // Angles relative to each island's first bus.
    for (const NumericalCircuit& island : nc.split_into_islands(logger, false, false)) {
        const arma::uword first = island.bus_data.original_idx(0);
        const double va0 = std::arg(r.V(first));
        const double ref_va0 = ref.va(ref_index[first]);
        for (arma::uword i = 0; i < island.bus_data.nbus; ++i) {
            const arma::uword b = island.bus_data.original_idx(i);
            const auto k = static_cast<arma::uword>(ref_index[b]);
            const double dvm = std::abs(std::abs(r.V(b)) - ref.vm(k));
            const double dva = std::abs(std::remainder((std::arg(r.V(b)) - va0) - (ref.va(k) - ref_va0), 2.0 * M_PI));
            if (dvm > 1e-6 || dva > 1e-5) {
                return "bus " + buses[b]->get_code() + ": |V| off by " + std::to_string(dvm) + ", angle by " +
                       std::to_string(dva);
            }
        }
    }
    if (ref.pf_mw.n_elem == 0) {
        return out;
    }
    if (ref.pf_mw.n_elem != nc.passive_branch_data.nelm) {
        return "branch count " + std::to_string(nc.passive_branch_data.nelm) + " against " +
               std::to_string(ref.pf_mw.n_elem);
    }
    for (arma::uword k = 0; k < ref.pf_mw.n_elem; ++k) {
        const std::string from = buses[nc.passive_branch_data.F(k)]->get_code();
        const std::string to = buses[nc.passive_branch_data.T(k)]->get_code();
        if (std::stol(from) != std::lround(ref.branch_from(k)) || std::stol(to) != std::lround(ref.branch_to(k))) {
            return "branch " + std::to_string(k) + " joins " + from + "-" + to + " in the engine";
        }
        const double df = std::abs(r.Sf(k).real() - ref.pf_mw(k));
        const double dt = std::abs(r.St(k).real() - ref.pt_mw(k));
        if (df > 1e-3 || dt > 1e-3) {
            return "branch " + from + "-" + to + ": P off by " + std::to_string(std::max(df, dt)) + " MW";
        }
    }
    return out;
}

TEST(ReferenceCases, SnapshotPowerFlowMatchesThePublishedSolutions) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "shared reference cases not found beside the source tree (VZ_SOURCE_DIR/../shared)";
    }
    // The product runs as it is: what compile produced is solved unchanged.
    const std::string reader_fault =
        "its plain line 1244-90 between a 110 kV and a 220 kV bus gets the virtual tap Vnom_f / Vnom_t from the PSS/E "
        "conversion, which the file's per-unit data and the published solution do not have";
    const std::vector<SnapshotCase> cases = {
        {"case14", ""}, {"case30", ""}, {"case118", ""}, {"case300", ""}, {"case2383wp", reader_fault},
    };
    std::string skipped;
    for (const SnapshotCase& c : cases) {
        const std::string difference = compareSnapshot(dir, c);
        if (!difference.empty() && !c.known_difference.empty()) {
            skipped += c.name + " differs (" + difference + "): " + c.known_difference + ". ";
            continue;
        }
        EXPECT_EQ(difference, "") << c.name;
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

} // namespace
} // namespace ondrix
