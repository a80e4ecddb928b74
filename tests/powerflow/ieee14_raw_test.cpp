#include "io/psse_reader.h"
#include "model/devices/bus.h"
#include "numerical/compile.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"

#include "support/grid_fixtures.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// The shipped example grid: the IEEE 14-bus system as a revision 33 .raw file.
std::string exampleGridPath() {
    return test::sourceDir() + "/examples/data/ieee14.raw";
}

PowerFlowOptions tightOptions() {
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    options.max_iter = 30;
    return options;
}

struct Solved {
    ComplexVector V; // per IEEE bus number - 1
    ComplexVector S; // bus injections, MW and MVAr
    bool converged = false;
    double error = 0.0;
};

Solved solve(const NumericalCircuit& nc, const PowerFlowOptions& options, Logger& logger) {
    const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
    PfBasicFormulation pf(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                          nc.get_admittance_injections_pu(), Qmin, Qmax, nc, options);
    const NumericPowerFlowResults r = solveNewtonRaphson(pf, options.tolerance, options.max_iter, 1.0, logger);
    return {r.V, r.S, r.converged, r.error};
}

// Reads, compiles and solves the example grid; the result is ordered by IEEE bus number.
Solved solveExampleGrid(const PowerFlowOptions& options, std::string& failure) {
    Logger logger;
    const std::optional<MultiCircuit> grid = readPsseRaw(exampleGridPath(), logger);
    if (!grid) {
        failure = "the file was not read";
        return {};
    }
    const NumericalCircuit nc = compile(*grid, logger, 0);
    const auto islands = nc.split_into_islands(logger, false, false);
    if (islands.size() != 1 || islands[0].bus_data.nbus != 14) {
        failure = "expected one island of 14 buses";
        return {};
    }
    const Solved raw = solve(islands[0], options, logger);
    Solved out = raw;
    const auto& buses = grid->get_buses();
    for (arma::uword i = 0; i < 14; ++i) {
        const long number = std::stol(buses[islands[0].bus_data.original_idx(i)]->get_code());
        if (number < 1 || number > 14) {
            failure = "unexpected bus number " + std::to_string(number);
            return {};
        }
        out.V(number - 1) = raw.V(i);
        out.S(number - 1) = raw.S(i);
    }
    for (const LogEntry& e : logger.entries) {
        if (e.severity == LogSeverity::Error) {
            failure = "error entry: " + e.to_string();
        }
    }
    return out;
}

double degrees(std::complex<double> v) {
    return std::arg(v) * 180.0 / M_PI;
}

TEST(Ieee14Raw, ReadsWithoutEntriesIntoTheFullGrid) {
    Logger logger;
    const std::optional<MultiCircuit> grid = readPsseRaw(exampleGridPath(), logger);
    ASSERT_TRUE(grid) << exampleGridPath();
    // The shipped file uses only what the reader converts: not even a warning.
    for (const LogEntry& e : logger.entries) {
        ADD_FAILURE() << e.to_string();
    }
    EXPECT_DOUBLE_EQ(grid->Sbase, 100.0);
    EXPECT_EQ(grid->get_buses().size(), 14u);
    EXPECT_EQ(grid->get_loads().size(), 11u);
    EXPECT_EQ(grid->get_generators().size(), 5u);
    EXPECT_EQ(grid->get_lines().size(), 17u);
    EXPECT_EQ(grid->get_transformers().size(), 3u);
    EXPECT_EQ(grid->get_shunts().size(), 1u);
}

// The solution table published with the IEEE 14-bus system, rounded to 3 decimals in |V| and 2 in degrees.
TEST(Ieee14Raw, NewtonRaphsonMatchesThePublishedSolution) {
    struct Row {
        double vm, va_deg;
    };
    const Row published[14] = {
        {1.060, 0.00},   {1.045, -4.98},  {1.010, -12.72}, {1.019, -10.33}, {1.020, -8.78},
        {1.070, -14.22}, {1.062, -13.37}, {1.090, -13.36}, {1.056, -14.94}, {1.051, -15.10},
        {1.057, -14.79}, {1.055, -15.07}, {1.050, -15.16}, {1.036, -16.04},
    };
    // Reactive output of the four PV units (bus, MVAr of load there, range of the unit). The published table's unit
    // outputs come from a less exact solution than its voltages and are not compared; every unit stays in range.
    struct Unit {
        int bus;
        double load_q, qmin, qmax;
    };
    const Unit units[] = {{2, 12.7, -40, 50}, {3, 19.0, 0, 40}, {6, 7.5, -6, 24}, {8, 0.0, -6, 24}};
    // With every unit in range, reactive limits on or off must give the same result.
    for (const bool control_Q : {false, true}) {
        PowerFlowOptions options = tightOptions();
        options.control_Q = control_Q;
        std::string failure;
        const Solved s = solveExampleGrid(options, failure);
        const std::string row = control_Q ? "with reactive limits" : "without reactive limits";
        ASSERT_TRUE(failure.empty()) << row << ": " << failure;
        ASSERT_TRUE(s.converged) << row << ": error " << s.error;
        for (int b = 0; b < 14; ++b) {
            EXPECT_NEAR(std::abs(s.V(b)), published[b].vm, 1.5e-3) << row << ": |V| at bus " << b + 1;
            EXPECT_NEAR(degrees(s.V(b)) - degrees(s.V(0)), published[b].va_deg, 0.02)
                << row << ": angle at bus " << b + 1;
        }
        EXPECT_NEAR(s.S(0).real(), 232.4, 0.05) << row;
        for (const Unit& u : units) {
            const double q = s.S(u.bus - 1).imag() + u.load_q;
            EXPECT_GT(q, u.qmin) << row << ": unit Q at bus " << u.bus;
            EXPECT_LT(q, u.qmax) << row << ": unit Q at bus " << u.bus;
        }
        // Losses: what the buses inject in total, 272.4 MW of generation less 259 MW of load.
        EXPECT_NEAR(arma::accu(arma::real(s.S)), 13.4, 0.05) << row;
    }
}

// The file and the hand-built fixture hold the same published data, so both give one solution.
TEST(Ieee14Raw, MatchesTheHandBuiltFixture) {
    const PowerFlowOptions options = tightOptions();
    std::string failure;
    const Solved read = solveExampleGrid(options, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(read.converged) << read.error;
    Logger logger;
    const Solved fixture = solve(test::ieee14Circuit(), options, logger);
    ASSERT_TRUE(fixture.converged) << fixture.error;
    for (arma::uword b = 0; b < 14; ++b) {
        EXPECT_NEAR(std::abs(read.V(b)), std::abs(fixture.V(b)), 1e-8) << "|V| at bus " << b + 1;
        EXPECT_NEAR(std::arg(read.V(b)), std::arg(fixture.V(b)), 1e-8) << "angle at bus " << b + 1;
        EXPECT_NEAR(std::abs(read.S(b) - fixture.S(b)), 0.0, 1e-6) << "injection at bus " << b + 1;
    }
}

} // namespace
} // namespace ondrix
