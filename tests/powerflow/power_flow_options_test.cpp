/*
 * Builds option sets by the default, the full and the one-argument constructor and by copy, then
 * compares what they hold with literal values. The first two tests turn a set into rows of numbers
 * through fields(), which pairs them by position with an expected list, so that a failure names
 * the field. The last test follows idtag, which a copy shares with its source and a separately
 * built set does not.
 */
#include "powerflow/power_flow_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace ondrix {
namespace {

struct FieldCase {
    std::string field;
    double actual;
    double expected;
};

// Every field as a number, in declaration order, so that one table covers the 21 of them.
std::vector<FieldCase> fields(const PowerFlowOptions& o, const std::vector<double>& expected) {
    // The i-th expected number belongs to the i-th entry here, so an entry added or moved needs
    // the same change in the lists of both calling tests.
    const std::vector<std::pair<std::string, double>> actual = {
        {"solver_type", static_cast<double>(o.solver_type)},
        {"retry_with_other_methods", o.retry_with_other_methods},
        {"tolerance", o.tolerance},
        {"max_iter", o.max_iter},
        {"max_outer_loop_iter", o.max_outer_loop_iter},
        {"control_Q", o.control_Q},
        {"verbose", o.verbose},
        {"initialize_with_existing_solution", o.initialize_with_existing_solution},
        {"control_taps_modules", o.control_taps_modules},
        {"control_taps_phase", o.control_taps_phase},
        {"control_remote_voltage", o.control_remote_voltage},
        {"orthogonalize_controls", o.orthogonalize_controls},
        {"apply_temperature_correction", o.apply_temperature_correction},
        {"branch_impedance_tolerance_mode", static_cast<double>(o.branch_impedance_tolerance_mode)},
        {"distributed_slack", o.distributed_slack},
        {"ignore_single_node_islands", o.ignore_single_node_islands},
        {"trust_radius", o.trust_radius},
        {"backtracking_parameter", o.backtracking_parameter},
        {"use_stored_guess", o.use_stored_guess},
        {"initialize_angles", o.initialize_angles},
        {"generate_report", o.generate_report},
    };
    std::vector<FieldCase> out;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // at() throws if the expected list is shorter than the table; surplus numbers at its end
        // would pass unnoticed.
        out.push_back({actual[i].first, actual[i].second, expected.at(i)});
    }
    return out;
}

TEST(PowerFlowOptions, DefaultsOfEveryField) {
    const PowerFlowOptions o;
    const std::vector<double> defaults = {0, 1, 1e-6, 25, 100, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1.0, 0.05, 0, 0, 0};
    const auto table = fields(o, defaults);
    ASSERT_EQ(table.size(), 21u);
    for (const auto& c : table) {
        EXPECT_EQ(c.actual, c.expected) << c.field;
    }
    EXPECT_EQ(o.name, "PowerFlowOptions");
    EXPECT_EQ(o.device_type, DeviceType::SimulationOptionsDevice);
    ASSERT_EQ(o.idtag.size(), 32u);
    // The cast matters because isdigit is undefined for a negative char. Upper-case hex digits
    // fail the check.
    for (char ch : o.idtag) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'a' && ch <= 'f')) << o.idtag;
    }
}

TEST(PowerFlowOptions, ConstructorTakesVerboseThirdAndStoresAsGiven) {
    // Values differ from the defaults and from each other where the type allows; out-of-range ones are kept.
    const PowerFlowOptions o(SolverType::LM, false, 3, true, -1e-3, 0, 7, false, false, false, false, false, false,
                             BranchImpedanceMode::Lower, true, true, 2.5, 0.5, true, true, true);
    // Declaration order, not argument order: the third argument, 3, is verbose and stands seventh
    // here, while the fifth, -1e-3, is the tolerance and stands third.
    const std::vector<double> expected = {11, 0, -1e-3, 0, 7, 0, 3, 1, 0, 0, 0, 0, 0, 2, 1, 1, 2.5, 0.5, 1, 1, 1};
    for (const auto& c : fields(o, expected)) {
        EXPECT_EQ(c.actual, c.expected) << c.field;
    }
    const PowerFlowOptions unknown(SolverType::GA_OPF);
    EXPECT_EQ(unknown.solver_type, SolverType::GA_OPF);
}

TEST(PowerFlowOptions, NewSetsGetNewIdtagsAndCopiesKeepThem) {
    PowerFlowOptions a;
    const PowerFlowOptions b;
    EXPECT_NE(a.idtag, b.idtag);
    // Both values differ from the defaults 1e-6 and 25, so a copy that fell back to defaults would
    // fail below.
    a.tolerance = 1e-9;
    a.max_iter = 40;
    const PowerFlowOptions copy(a);
    EXPECT_EQ(copy.idtag, a.idtag);
    EXPECT_EQ(copy.name, "PowerFlowOptions");
    EXPECT_EQ(copy.tolerance, 1e-9);
    EXPECT_EQ(copy.max_iter, 40);
}

} // namespace
} // namespace ondrix
