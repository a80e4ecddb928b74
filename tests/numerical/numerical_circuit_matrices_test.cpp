#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/fast_decoupled_admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/series_admittance_matrices.h"
#include "numerical/simulation_indices.h"

#include <gtest/gtest.h>

#include <complex>

namespace ondrix {
namespace {

using cx = std::complex<double>;

TEST(NumericalCircuitIndices, PromotionStaysInTheIndexSets) {
    // PV, PQ, PV, PV with generation at buses 0 and 2 and a unit at 0 MW at bus 3: bus 2 is the last PV bus with
    // P > 0.
    NumericalCircuit nc(4, 0, 0, 0, 0, 3, 0, 0, 100.0, 0);
    nc.bus_data.bus_types = IntVector{2, 1, 2, 2};
    nc.generator_data.active.fill(1);
    nc.generator_data.pf.fill(1.0);
    nc.generator_data.bus_idx = Int64Vector{0, 2, 3};
    nc.generator_data.p = RealVector{10.0, 20.0, 0.0};
    const SimulationIndices idx = nc.get_simulation_indices();
    ASSERT_EQ(idx.vd.n_elem, 1u);
    EXPECT_EQ(idx.vd(0), 2u);
    ASSERT_EQ(idx.pv.n_elem, 2u);
    EXPECT_EQ(idx.pv(0), 0u);
    EXPECT_EQ(idx.pv(1), 3u);
    EXPECT_EQ(nc.bus_data.bus_types(2), 2); // the circuit keeps the PV code

    // An explicit P overrides the injections: now bus 3 is the last PV bus with P > 0.
    const SimulationIndices given = nc.get_simulation_indices(RealVector{1.0, 0.0, 0.0, 5.0});
    ASSERT_EQ(given.vd.n_elem, 1u);
    EXPECT_EQ(given.vd(0), 3u);
}

// Which bus takes an island's balance: only one with a source in service. Four buses (PV, PQ, PV, slack) with units
// at buses 0 and 2 (P 10 and 20 MW) and a unit at bus 3 in or out of service, or none there.
TEST(NumericalCircuitIndices, OnlyABusWithASourceInServiceTakesTheBalance) {
    struct Case {
        const char* why;
        int unit_at_3;                   // -1 none, 0 out of service, 1 in service
        std::vector<char> reference;     // referenceBuses()
        arma::uword vd;                  // the slack of the index sets
        std::vector<std::int32_t> types; // of the index sets
    };
    const std::vector<Case> cases = {
        {"the slack holds a unit in service", 1, {1, 0, 1, 1}, 3, {2, 1, 2, 3}},
        {"the slack's unit is out: the last PV bus with power and a unit is made the slack",
         0,
         {1, 0, 1, 0},
         2,
         {2, 1, 3, 1}},
        {"a slack without any unit is the grid's own infinite bus", -1, {1, 0, 1, 1}, 3, {2, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        NumericalCircuit nc(4, 0, 0, 0, 0, 3, 0, 0, 100.0, 0);
        nc.bus_data.bus_types = IntVector{2, 1, 2, 3};
        nc.generator_data.pf.fill(1.0);
        nc.generator_data.bus_idx = Int64Vector{0, 2, c.unit_at_3 < 0 ? -1 : 3};
        nc.generator_data.active = IntVector{1, 1, c.unit_at_3 > 0 ? 1 : 0};
        nc.generator_data.p = RealVector{10.0, 20.0, 5.0};
        EXPECT_EQ(nc.referenceBuses(), c.reference) << c.why;
        const SimulationIndices idx = nc.get_simulation_indices();
        ASSERT_EQ(idx.vd.n_elem, 1u) << c.why;
        EXPECT_EQ(idx.vd(0), c.vd) << c.why;
        EXPECT_EQ(idx.types, c.types) << c.why;
        EXPECT_EQ(idx.no_slack.n_elem, 3u) << c.why;
        EXPECT_EQ(nc.bus_data.bus_types(3), 3) << c.why << ": the circuit keeps its own types";
    }
    // A PV bus without a source in service (an HVDC end, a shunt holding its voltage) is never made the slack,
    // whatever its power: PQ, PQ, PV with the unit at bus 2 out of service.
    NumericalCircuit nc(3, 0, 0, 0, 0, 1, 0, 0, 100.0, 0);
    nc.bus_data.bus_types = IntVector{1, 1, 2};
    nc.generator_data.pf.fill(1.0);
    nc.generator_data.bus_idx = Int64Vector{2};
    nc.generator_data.p = RealVector{30.0};
    EXPECT_EQ(nc.get_simulation_indices(RealVector{0.0, 0.0, 30.0}).vd.n_elem, 0u);
    // The flags of another circuit's buses may be given instead (an island cut holds only the devices in service).
    const SimulationIndices flagged = nc.get_simulation_indices(RealVector{0.0, 0.0, 30.0}, {0, 0, 1});
    ASSERT_EQ(flagged.vd.n_elem, 1u);
    EXPECT_EQ(flagged.vd(0), 2u);
}

// Two buses, two parallel lines 0-1: line 0 R 0.01 X 0.1 B 0.02, line 1 R 0 X 0.2 B 0, and a shunt of j10 MVAr
// at bus 1 (0.1 p.u. on 100 MVA).
NumericalCircuit twoLines() {
    NumericalCircuit nc(2, 2, 0, 0, 0, 0, 0, 1, 100.0, 0);
    PassiveBranchData& p = nc.passive_branch_data;
    p.setBranchConnection(0, 0, 1);
    p.setBranchConnection(1, 0, 1);
    p.R = RealVector{0.01, 0.0};
    p.X = RealVector{0.1, 0.2};
    p.B = RealVector{0.02, 0.0};
    nc.shunt_data.active(0) = 1;
    nc.shunt_data.bus_idx(0) = 1;
    nc.shunt_data.Y(0) = cx(0.0, 10.0);
    return nc;
}

TEST(NumericalCircuitMatrices, GivenConnectivityLeavesBranchesOut) {
    const NumericalCircuit nc = twoLines();
    const ConnectivityMatrices own = nc.get_connectivity_matrices();
    // Only line 0 connected, although line 1 is active in the circuit.
    ConnectivityMatrices onlyFirst = own;
    onlyFirst.Cf.row(1).zeros();
    onlyFirst.Ct.row(1).zeros();

    const cx ys0 = 1.0 / cx(0.01, 0.1);
    const cx ys1 = 1.0 / cx(0.0, 0.2);
    const cx ysh0(0.0, 0.01); // half the charging
    const cx shunt1 = nc.get_yshunt_bus_pu()(1);
    struct Case {
        const char* why;
        AdmittanceMatrices Y;
        cx y00, y01, y11;
    };
    const Case cases[] = {
        {"own connectivity", nc.get_admittance_matrices(), ys0 + ysh0 + ys1, -ys0 - ys1, ys0 + ysh0 + ys1 + shunt1},
        {"line 1 left out", nc.get_admittance_matrices(onlyFirst), ys0 + ysh0, -ys0, ys0 + ysh0 + shunt1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const arma::cx_mat Y(c.Y.Ybus);
        EXPECT_NEAR(std::abs(Y(0, 0) - c.y00), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(Y(0, 1) - c.y01), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(Y(1, 0) - c.y01), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(Y(1, 1) - c.y11), 0.0, 1e-12);
    }
    EXPECT_NEAR(std::abs(shunt1 - cx(0.0, 0.1)), 0.0, 1e-15);
}

TEST(NumericalCircuitMatrices, SeriesSplitAndFastDecoupledFollowTheCircuit) {
    NumericalCircuit nc = twoLines();
    nc.active_branch_data.tap_module(0) = 1.05; // off-nominal tap on line 0
    const arma::cx_mat Ybus(nc.get_admittance_matrices().Ybus);
    const SeriesAdmittanceMatrices s = nc.get_series_admittances();
    const arma::cx_mat rebuilt = arma::cx_mat(s.Yseries) + arma::diagmat(s.Yshunt);
    EXPECT_LT(arma::abs(rebuilt - Ybus).max(), 1e-12);

    const FastDecoupledAdmittanceMatrices fd = nc.get_fast_decoupled_admittances();
    const double b1 = 1.0 / 0.1 + 1.0 / 0.2; // series reactances alone
    EXPECT_NEAR(fd.B1(0, 0), b1, 1e-9);
    EXPECT_NEAR(fd.B1(0, 1), -b1, 1e-9);
}

} // namespace
} // namespace ondrix
