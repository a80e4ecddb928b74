#include "io/psse_reader.h"
#include "model/devices/bus.h"
#include "numerical/compile.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/snapshot_power_flow.h"

#include "support/reference_cases.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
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
        GTEST_SKIP() << test::kSharedDataMissing;
    }
    // case2383wp's branch record 1244-90 joins a 110 kV and a 220 kV bus; its per-unit data carries no ratio.
    const std::vector<std::string> cases = {"case14", "case30", "case118", "case300", "case2383wp"};
    for (const std::string& name : cases) {
        std::string failure;
        const Deviation dev = solveAndCompare(dir, name, failure);
        EXPECT_TRUE(failure.empty()) << name << ": " << failure;
        EXPECT_LT(dev.vm, 1e-6) << name << ": |V| off at bus " << dev.vm_bus;
        EXPECT_LT(dev.va, 1e-5) << name << ": angle off at bus " << dev.va_bus;
    }
}

// The whole road of one time step, from the .raw file through snapshotPowerFlow with the default options (reactive
// limits off, as in the published solution), compared bus by bus and branch by branch. A stored guess is a start
// only: the same solution comes from the file's stored voltages.
std::string compareSnapshot(const std::string& dir, const std::string& name, bool use_stored_guess) {
    const test::ReferenceSolution ref = test::readReferenceSolution(dir + "/" + name + ".json");
    Logger logger;
    const std::optional<MultiCircuit> grid = readPsseRaw(dir + "/" + name + ".raw", logger);
    if (!grid) {
        return "the .raw file was not read";
    }
    const NumericalCircuit nc = compile(*grid, logger, 0, use_stored_guess);
    PowerFlowOptions options;
    options.control_Q = false;
    options.tolerance = 1e-8;
    options.use_stored_guess = use_stored_guess;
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
    // The solution lists branch records, then transformers; a branch record between voltage levels is a
    // transformer of the grid, listed after the file's transformers. So the published transformers pair first,
    // each with the next transformer row joining the same two buses, and the branch records then with the next
    // row left, of either kind (a line and a transformer in parallel would swap otherwise).
    const arma::uword nlines = grid->lines.size();
    std::map<std::pair<std::string, std::string>, std::deque<arma::uword>> rows;
    for (arma::uword k = 0; k < nc.passive_branch_data.nelm; ++k) {
        rows[{buses[nc.passive_branch_data.F(k)]->get_code(), buses[nc.passive_branch_data.T(k)]->get_code()}]
            .push_back(k);
    }
    std::vector<arma::uword> order;
    for (const bool transformers : {true, false}) {
        for (arma::uword i = 0; i < ref.pf_mw.n_elem; ++i) {
            const bool is_transformer =
                ref.branch_is_transformer.n_elem == ref.pf_mw.n_elem && ref.branch_is_transformer(i) != 0.0;
            if (is_transformer == transformers) {
                order.push_back(i);
            }
        }
    }
    for (const arma::uword i : order) {
        const std::string from = std::to_string(std::lround(ref.branch_from(i)));
        const std::string to = std::to_string(std::lround(ref.branch_to(i)));
        auto it = rows.find({from, to});
        const bool is_transformer =
            ref.branch_is_transformer.n_elem == ref.pf_mw.n_elem && ref.branch_is_transformer(i) != 0.0;
        const auto row = it == rows.end() ? std::deque<arma::uword>::iterator()
                                          : std::find_if(it->second.begin(), it->second.end(),
                                                         [&](arma::uword k) { return !is_transformer || k >= nlines; });
        if (it == rows.end() || row == it->second.end()) {
            return "published branch " + std::to_string(i) + " (" + from + "-" + to + ") has no branch in the engine";
        }
        const arma::uword k = *row;
        it->second.erase(row);
        const double df = std::abs(r.Sf(k).real() - ref.pf_mw(i));
        const double dt = std::abs(r.St(k).real() - ref.pt_mw(i));
        if (df > 1e-3 || dt > 1e-3) {
            return "branch " + from + "-" + to + ": P off by " + std::to_string(std::max(df, dt)) + " MW";
        }
    }
    return out;
}

TEST(ReferenceCases, SnapshotPowerFlowMatchesThePublishedSolutions) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << test::kSharedDataMissing;
    }
    // case13659pegase from a flat start has a second, non-physical solution near (170 degrees on the branch
    // 3876-1); case_ACTIVSg10k is out of reach of Newton from a flat start.
    for (const std::string name :
         {"case14", "case30", "case118", "case300", "case2383wp", "case13659pegase", "case_ACTIVSg10k"}) {
        for (const bool stored : {false, true}) {
            EXPECT_EQ(compareSnapshot(dir, name, stored), "") << name << (stored ? ", stored guess" : ", flat start");
        }
    }
}

} // namespace
} // namespace ondrix
