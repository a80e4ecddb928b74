// What the flows of closed switches cost, whose buses compile merges: one power-flow step (Newton-Raphson, one
// thread, compile included) of
//   - a ring of closed switches, a load on each of its buses and one line from the slack into it, against the same
//     switches as a tree (the switch that closes the ring left out): time (median of the runs) and the extra memory
//     of the first step (peak resident above the resident before it), each measure in a child process;
//   - a reference grid with every branch made a closed switch, against the file as read;
// and, on that grid, what a group of the power-flow contingency method that opens one switch costs (a study of three
// such groups against one of one group), beside the group's own work (the compile with the switch open, its idtag
// lookup and its power flow) and a compile of the grid.
//   bench_closed_switches [switches] [runs] [grid]   defaults: 6000 switches, 5 runs (median), case2383wp

#include "core/logger.h"
#include "model/circuit/all_devices.h"
#include "numerical/compile.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/snapshot_power_flow.h"
#include "studies/contingency_analysis.h"

#include "bench_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

// Slack G -- line -- B0 -S- B1 -S- ... -S- Bn-1 (-S- B0 when ring), 10 kW + 2 kvar at every B.
MultiCircuit switchChain(std::uint64_t n, bool ring) {
    MultiCircuit grid(1, "switches", 100.0, 50.0, "");
    auto slack = Bus::makeDefault(1, "G");
    slack->is_slack = true;
    grid.buses.push_back(slack);
    auto unit = Generator::makeDefault(1, "G1");
    unit->bus = slack;
    grid.generators.push_back(unit);
    for (std::uint64_t i = 0; i < n; ++i) {
        auto bus = Bus::makeDefault(1, "B" + std::to_string(i));
        grid.buses.push_back(bus);
        auto load = Load::makeDefault(1, "D" + std::to_string(i));
        load->bus = bus;
        load->P.fill(0.01);
        load->Q.fill(0.002);
        grid.loads.push_back(load);
    }
    auto line = Line::makeDefault(1, "L");
    line->bus_from = slack;
    line->bus_to = grid.buses[1];
    line->R = 0.01;
    line->X = 0.1;
    grid.lines.push_back(line);
    for (std::uint64_t i = 0; i + 1 < n + (ring ? 1 : 0); ++i) {
        auto sw = Switch::makeDefault(1, "S" + std::to_string(i));
        sw->bus_from = grid.buses[1 + i];
        sw->bus_to = grid.buses[1 + (i + 1) % n];
        grid.switches.push_back(sw);
    }
    return grid;
}

// Every line and two-winding transformer of the grid replaced by a closed switch between the same buses.
void everyBranchASwitch(MultiCircuit& grid) {
    const auto add = [&](const BranchParent& br) {
        auto sw = Switch::makeDefault(1, "S " + br.name);
        sw->bus_from = br.bus_from;
        sw->bus_to = br.bus_to;
        sw->active = br.active;
        grid.switches.push_back(sw);
    };
    for (const auto& line : grid.lines) {
        add(*line);
    }
    for (const auto& tr : grid.transformers) {
        add(*tr);
    }
    grid.lines.clear();
    grid.transformers.clear();
}

struct Figures {
    double seconds = 0.0;  // median
    double extra_mb = 0.0; // of the first run
    bool converged = false;
};

// The runs in a child process, which starts from this one's memory, so that every measure starts from the same
// state: the extra memory of the first run is what it needs itself, unmasked by what earlier runs left for the
// allocator to reuse.
template <class Run> Figures measure(int runs, Run&& run) {
    Figures f;
    int fds[2];
    if (pipe(fds) != 0) {
        return f;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            bench::resetPeakResident();
            const double before = bench::residentBytes();
            const auto t0 = std::chrono::steady_clock::now();
            f.converged = run();
            times.push_back(bench::secondsSince(t0));
            if (r == 0) {
                f.extra_mb = (bench::peakResidentBytes() - before) / 1e6;
            }
        }
        f.seconds = bench::median(times);
        const ssize_t written = write(fds[1], &f, sizeof f);
        _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    if (child < 0 || read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) {
        f = Figures{};
    }
    close(fds[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return f;
}

bool powerFlow(const MultiCircuit& grid) {
    PowerFlowOptions options;
    options.retry_with_other_methods = false;
    const PowerFlowResults res = multi_island_pf(grid, options, 1, std::vector<std::uint64_t>{0});
    return res.converged_values(0) != 0;
}

void print(const char* what, const Figures& f) {
    std::printf("  %-44s %9.4f s  %+8.1f MB  %s\n", what, f.seconds, f.extra_mb,
                f.converged ? "converged" : "NOT converged");
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 6000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string name = argc > 3 ? argv[3] : "case2383wp";
    std::printf("closed switches, one power-flow step (NR, 1 thread, compile included); %d runs, median; load %s\n",
                runs, bench::loadAverage().c_str());

    // The thread's kept work memory and the code's first use, before anything is measured.
    powerFlow(switchChain(10, false));
    powerFlow(switchChain(10, true));
    const MultiCircuit tree = switchChain(n, false);
    const MultiCircuit ring = switchChain(n, true);
    const Figures t = measure(runs, [&] { return powerFlow(tree); });
    const Figures r = measure(runs, [&] { return powerFlow(ring); });
    std::printf("%llu buses behind one line:\n", static_cast<unsigned long long>(n));
    print((std::to_string(tree.switches.size()) + " switches as a tree").c_str(), t);
    print((std::to_string(ring.switches.size()) + " switches as a ring").c_str(), r);
    std::printf("  ring / tree: %.2f x the time\n\n", r.seconds / t.seconds);

    std::optional<MultiCircuit> read = bench::readReferenceCase(name);
    if (!read) {
        return 0;
    }
    std::optional<MultiCircuit> switched = bench::readReferenceCase(name);
    everyBranchASwitch(*switched);
    const Figures plain = measure(runs, [&] { return powerFlow(*read); });
    const Figures merged = measure(runs, [&] { return powerFlow(*switched); });
    std::printf("%s:\n", name.c_str());
    print("as read", plain);
    print((std::to_string(switched->switches.size()) + " branches made closed switches").c_str(), merged);

    // Groups each opening one switch in service, by the power-flow method: one group, then three; the two more
    // cost what any group does beyond what the study prepares once.
    ContingencyAnalysisOptions options;
    options.contingency_method = ContingencyMethod::PowerFlow;
    options.pf_options.solver_type = SolverType::NR;
    const arma::uword first_switch = switched->lines.size() + switched->dc_lines.size() +
                                     switched->transformers.size() + switched->windings.size() +
                                     switched->upfcs.size() + switched->series_reactances.size();
    BranchStates opened;
    const auto withGroups = [&](std::size_t count) {
        MultiCircuit grid = *switched;
        for (std::size_t k = 0; k < grid.switches.size() && grid.contingency_groups.size() < count; ++k) {
            const auto& sw = grid.switches[k];
            if (sw->active.get(0)) {
                auto group = ContingencyGroup::makeDefault("open " + sw->name);
                grid.contingency_groups.push_back(group);
                grid.contingencies.push_back(std::make_shared<Contingency>(
                    "", sw->idtag, "", "", ContingencyOperationTypes::Active, 0.0, group));
                if (opened.empty()) {
                    opened.emplace_back(first_switch + k, 0);
                }
            }
        }
        return grid;
    };
    const MultiCircuit one_group = withGroups(1);
    const MultiCircuit three_groups = withGroups(3);
    const auto study = [&](const MultiCircuit& grid) {
        Logger logger;
        run_contingencies(grid, options, 1, std::vector<std::uint64_t>{0}, &logger);
        return true;
    };
    const Figures one = measure(runs, [&] { return study(one_group); });
    const Figures three = measure(runs, [&] { return study(three_groups); });
    const Figures own = measure(runs, [&] {
        Logger logger;
        NumericalCircuit nc = compileWithBranchStates(*switched, logger, 0, opened);
        nc.build_idtag_lookup();
        return snapshotPowerFlow(nc, options.pf_options, std::nullopt, std::nullopt, false, &logger).converged;
    });
    const Figures compiled = measure(runs, [&] {
        Logger logger;
        return compile(*switched, logger, 0).bus_data.nbus > 0;
    });
    std::printf("  contingency study (power flow, NR), groups opening a switch: one %.4f s, three %.4f s\n",
                one.seconds, three.seconds);
    std::printf("  a group %.4f s; its compile with the switch open, idtag lookup and power flow %.4f s; a compile"
                " of the grid %.4f s\n",
                (three.seconds - one.seconds) / 2.0, own.seconds, compiled.seconds);
    return 0;
}
