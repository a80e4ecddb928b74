#include "io/psse_reader.h"
#include "numerical/compile.h"
#include "powerflow/snapshot_power_flow.h"

#include "support/grid_fixtures.h"
#include "support/reference_cases.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

using test::sameBits;

// A thread keeps what its solves allocate (formulation arrays, Newton patterns, LU factors, attempt reports) for
// the next solve. Each solve below runs once on a thread of its own, which has kept nothing, and again on one
// thread after every other: larger grids before smaller ones, other bus types, a solve that fails, other solvers.
// The answers must be the same to the bit.
struct Solve {
    std::string why;
    NumericalCircuit circuit;
    PowerFlowOptions options;
};

void expectSameAnswer(const NumericPowerFlowResults& a, const NumericPowerFlowResults& b, const std::string& why) {
    EXPECT_TRUE(sameBits(a.V, b.V)) << why;
    EXPECT_TRUE(sameBits(a.S, b.S)) << why;
    EXPECT_TRUE(sameBits(a.Sf, b.Sf)) << why;
    EXPECT_TRUE(sameBits(a.St, b.St)) << why;
    EXPECT_TRUE(sameBits(a.If, b.If)) << why;
    EXPECT_TRUE(sameBits(a.It, b.It)) << why;
    EXPECT_TRUE(sameBits(a.loading, b.loading)) << why;
    EXPECT_TRUE(sameBits(a.losses, b.losses)) << why;
    EXPECT_TRUE(sameBits(a.gen_q, b.gen_q)) << why;
    EXPECT_TRUE(sameBits(a.shunt_q, b.shunt_q)) << why;
    EXPECT_TRUE(sameBits(a.error, b.error)) << why << ": " << a.error << " against " << b.error;
    EXPECT_EQ(a.converged, b.converged) << why;
    EXPECT_EQ(a.iterations, b.iterations) << why;
    EXPECT_EQ(a.method, b.method) << why;
}

NumericPowerFlowResults solveOnANewThread(const Solve& s) {
    NumericPowerFlowResults out(0, 0, 0, 0);
    std::thread([&] { out = snapshotPowerFlow(s.circuit, s.options); }).join();
    return out;
}

PowerFlowOptions optionsWith(bool control_Q, SolverType solver = SolverType::NR) {
    PowerFlowOptions o;
    o.control_Q = control_Q;
    o.solver_type = solver;
    o.tolerance = 1e-8;
    o.max_iter = 30;
    return o;
}

std::vector<Solve> solves() {
    std::vector<Solve> out;
    const std::string dir = test::referenceCasesDir();
    for (const char* name : {"case300", "case118"}) {
        const std::string path = dir + "/" + name + ".raw";
        if (!dir.empty() && std::filesystem::exists(path)) {
            Logger logger;
            const std::optional<MultiCircuit> grid = readPsseRaw(path, logger);
            if (grid) {
                out.push_back(
                    {std::string(name) + " with reactive limits", compile(*grid, logger, 0), optionsWith(true)});
                out.push_back({std::string(name) + " without", compile(*grid, logger, 0), optionsWith(false)});
            }
        }
    }
    out.push_back({"IEEE 14 with reactive limits", test::ieee14Circuit(), optionsWith(true)});
    // Every bus type, both kinds of tap.
    out.push_back({"every bus type", test::meshedControlCircuit(), optionsWith(true)});
    out.push_back(
        {"every bus type, Levenberg-Marquardt", test::meshedControlCircuit(), optionsWith(true, SolverType::LM)});
    // Loads far beyond what the grid carries: every attempt fails, the answer is the closest one.
    NumericalCircuit heavy = test::ieee14Circuit();
    heavy.load_data.S *= 12.0;
    PowerFlowOptions no_retry = optionsWith(false);
    no_retry.retry_with_other_methods = false;
    out.push_back({"a solve that fails", heavy, no_retry});
    out.push_back({"a solve that fails, every solver tried", heavy, optionsWith(true)});
    out.push_back({"IEEE 14 after the failures", test::ieee14Circuit(), optionsWith(false)});
    out.push_back({"every bus type, Powell's dog leg", test::meshedControlCircuit(),
                   optionsWith(false, SolverType::PowellDogLeg)});
    return out;
}

TEST(SolverReuse, AnswersAfterOtherSolvesAreThoseOfAFreshThread) {
    const std::vector<Solve> list = solves();
    std::vector<NumericPowerFlowResults> fresh;
    for (const Solve& s : list) {
        fresh.push_back(solveOnANewThread(s));
    }
    const auto failing =
        std::find_if(list.begin(), list.end(), [](const Solve& s) { return s.why == "a solve that fails"; });
    ASSERT_NE(failing, list.end());
    ASSERT_FALSE(fresh[static_cast<std::size_t>(failing - list.begin())].converged)
        << "the failing solve must fail to test what it leaves behind";
    std::thread([&] {
        // Twice round: the second time every solve meets what its own first run left.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                expectSameAnswer(snapshotPowerFlow(list[i].circuit, list[i].options), fresh[i],
                                 list[i].why + ", round " + std::to_string(round));
            }
        }
        // Smaller before larger too.
        for (std::size_t i = list.size(); i-- > 0;) {
            expectSameAnswer(snapshotPowerFlow(list[i].circuit, list[i].options), fresh[i],
                             list[i].why + ", backwards");
        }
    }).join();
}

} // namespace
} // namespace ondrix
