#include "powerflow/multi_island_pf.h"

#include "io/psse_reader.h"
#include "model/circuit/all_devices.h"

#include "support/reference_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ondrix {
namespace {

struct Worst {
    double vm = 0.0;
    double va = 0.0;
    double p = 0.0;
    double q = 0.0;
    std::string vm_at;
    std::string va_at;
    std::string p_at;
    std::string q_at;

    void take(double d, double& worst, std::string& at, const std::string& where) {
        if (!(d <= worst)) { // NaN counts as worst
            worst = d;
            at = where;
        }
    }
};

long busNumber(const BusPtr& bus) {
    return bus ? std::stol(bus->get_code()) : -1;
}

// Runs the case through multi_island_pf and compares bus voltages (angles from the slack) and the flows at both
// ends of every branch with the published solution. failure tells what could not be compared.
Worst runCase(const std::string& dir, const std::string& name, std::string& failure) {
    const test::ReferenceSolution ref = test::readReferenceSolution(dir + "/" + name + ".json");
    const test::ReferenceBranchFlows flows = test::readReferenceBranchFlows(dir + "/" + name + ".json");
    Logger logger;
    const std::optional<MultiCircuit> grid = readPsseRaw(dir + "/" + name + ".raw", logger);
    if (!grid) {
        failure = "the .raw file was not read";
        return {};
    }
    PowerFlowOptions options;
    options.control_Q = false; // the solution does not enforce reactive limits
    options.tolerance = 1e-8;
    const PowerFlowResults r = multi_island_pf(*grid, options, 0);
    Worst w;
    if (r.converged_values.n_elem != 1 || r.converged_values(0) != 1) {
        failure = "not converged";
        return w;
    }
    std::map<long, arma::uword> at; // bus number -> column of the results
    const auto& buses = grid->get_buses();
    for (arma::uword i = 0; i < buses.size(); ++i) {
        at[busNumber(buses[i])] = i;
    }
    const auto slack = at.find(std::lround(flows.slack_bus));
    if (buses.size() != ref.vm.n_elem || slack == at.end()) {
        failure = "bus count or slack bus differs from the solution";
        return w;
    }
    double ref_va0 = 0.0;
    for (arma::uword i = 0; i < ref.bus_number.n_elem; ++i) {
        if (std::lround(ref.bus_number(i)) == slack->first) {
            ref_va0 = ref.va(i);
        }
    }
    const double va0 = std::arg(r.voltage(0, slack->second));
    for (arma::uword i = 0; i < ref.bus_number.n_elem; ++i) {
        const long number = std::lround(ref.bus_number(i));
        const auto it = at.find(number);
        if (it == at.end()) {
            failure = "bus " + std::to_string(number) + " is not in the grid";
            return w;
        }
        const std::complex<double> v = r.voltage(0, it->second);
        const std::string where = "bus " + std::to_string(number);
        w.take(std::abs(std::abs(v) - ref.vm(i)), w.vm, w.vm_at, where);
        w.take(std::abs(std::remainder((std::arg(v) - va0) - (ref.va(i) - ref_va0), 2.0 * M_PI)), w.va, w.va_at, where);
    }
    // Branch columns: lines, then transformers, as the file lists them; the ends must match the solution's.
    std::vector<std::pair<long, long>> ends;
    for (const auto& line : grid->lines) {
        ends.emplace_back(busNumber(line->bus_from), busNumber(line->bus_to));
    }
    for (const auto& tr : grid->transformers) {
        ends.emplace_back(busNumber(tr->bus_from), busNumber(tr->bus_to));
    }
    const bool only_lines_and_transformers = ends.size() == r.Sf.n_cols;
    if (!only_lines_and_transformers || ends.size() != flows.pf.n_elem) {
        failure = "branch count " + std::to_string(r.Sf.n_cols) + " against " + std::to_string(flows.pf.n_elem);
        return w;
    }
    for (arma::uword k = 0; k < ends.size(); ++k) {
        if (ends[k].first != std::lround(flows.from(k)) || ends[k].second != std::lround(flows.to(k))) {
            failure = "branch " + std::to_string(k) + " joins other buses than in the solution";
            return w;
        }
        const std::string where = "branch " + std::to_string(ends[k].first) + "-" + std::to_string(ends[k].second);
        w.take(std::abs(r.Sf(0, k).real() - flows.pf(k)), w.p, w.p_at, where + " from end");
        w.take(std::abs(r.St(0, k).real() - flows.pt(k)), w.p, w.p_at, where + " to end");
        w.take(std::abs(r.Sf(0, k).imag() - flows.qf(k)), w.q, w.q_at, where + " from end");
        w.take(std::abs(r.St(0, k).imag() - flows.qt(k)), w.q, w.q_at, where + " to end");
    }
    return w;
}

TEST(MultiIslandPfReference, MatchesThePublishedSolutions) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "shared reference cases not found beside the source tree (VZ_SOURCE_DIR/../shared)";
    }
    // case2383wp is left out of the strict table: its branch 1244-90 is a plain line between a 110 kV and a
    // 220 kV bus, which the file's per-unit data and the published solution treat without a ratio, while the grid
    // model gives every line between buses of different nominal voltage the virtual tap Vnom_f / Vnom_t.
    for (const std::string name : {"case14", "case30", "case118", "case300"}) {
        std::string failure;
        const Worst w = runCase(dir, name, failure);
        EXPECT_TRUE(failure.empty()) << name << ": " << failure;
        std::printf("%s: |V| off by %.2g, angle by %.2g rad, P by %.2g MW, Q by %.2g MVAr\n", name.c_str(), w.vm, w.va,
                    w.p, w.q);
        EXPECT_LT(w.vm, 1e-6) << name << ": |V| off by " << w.vm << " at " << w.vm_at;
        EXPECT_LT(w.va, 1e-5) << name << ": angle off by " << w.va << " at " << w.va_at;
        EXPECT_LT(w.p, 1e-3) << name << ": P off by " << w.p << " MW at " << w.p_at;
        EXPECT_LT(w.q, 1e-3) << name << ": Q off by " << w.q << " MVAr at " << w.q_at;
    }
}

// The virtual tap on the one line between voltage levels moves the solution near it (bus 90 by 0.28 p.u.), so the
// case is only required to converge; its deviations are printed.
TEST(MultiIslandPfReference, LargestCaseConvergesWithItsKnownDifference) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "shared reference cases not found beside the source tree (VZ_SOURCE_DIR/../shared)";
    }
    std::string failure;
    const Worst w = runCase(dir, "case2383wp", failure);
    EXPECT_TRUE(failure.empty()) << failure;
    std::printf("case2383wp: |V| off by %g at %s, angle by %g at %s, P by %g MW at %s, Q by %g MVAr at %s\n", w.vm,
                w.vm_at.c_str(), w.va, w.va_at.c_str(), w.p, w.p_at.c_str(), w.q, w.q_at.c_str());
}

} // namespace
} // namespace ondrix
