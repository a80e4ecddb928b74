#include "core/enums.h"
#include "core/vector_helpers.h"
#include "numerical/compile.h"
#include "powerflow/attempt_mismatch.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/solver_workspace.h"

#include "support/grid_fixtures.h"
#include "support/jacobian_check.h"
#include "support/same_bits.h"

#include "island_grids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace ondrix {
namespace {

using test::sameBits;

using C = std::complex<double>;

PfBasicFormulation makeBasic(const NumericalCircuit& nc, const PowerFlowOptions& options = PowerFlowOptions()) {
    const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
    return PfBasicFormulation(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                              nc.get_admittance_injections_pu(), Qmin, Qmax, nc, options);
}

TEST(BasicFormulation, JacobianEqualsCentralDifferenceOfResiduals) {
    struct Case {
        std::string why;
        std::function<NumericalCircuit()> make;
        double shift; // added to every unknown so the point is not the stored one
    };
    // In this order what the thread keeps of the last network model (the places of Ybus's diagonal, where the ZIP
    // load's derivative goes) must not serve the next one.
    const std::vector<Case> cases = {
        {"IEEE 14 with three tapped transformers", test::ieee14Circuit, -0.02},
        {"meshed grid with tap, phase shifter, PQV and P buses, ZIP load", test::meshedControlCircuit, 0.0},
        {"meshed grid away from its start", test::meshedControlCircuit, 0.013},
    };
    for (const auto& c : cases) {
        const NumericalCircuit nc = c.make(); // read by the formulation: it outlives it
        PfBasicFormulation pf = makeBasic(nc);
        // Current and admittance parts at every bus, whose derivatives go on the diagonal.
        pf.I0 += C(0.03, 0.01);
        pf.Y0 += C(0.02, -0.01);
        const RealVector x = pf.get_unknowns() + c.shift;
        const double dev = test::jacobianDeviation(pf, x);
        EXPECT_LT(dev, 1e-6) << c.why;
        const SparseMatrix J = pf.get_jacobian();
        EXPECT_EQ(J.n_rows, J.n_cols) << c.why;
        // No explicit zeros stored.
        for (arma::uword k = 0; k < J.n_nonzero; ++k) {
            EXPECT_NE(J.values[k], 0.0) << c.why;
        }
    }
}

TEST(BasicFormulation, OneFormulationFollowsItsStateThroughPatternChanges) {
    // The Jacobian is rewritten in place while its pattern holds. At equal angles the lossless transformers of the
    // IEEE 14 grid give exact zeros that are not stored, so going between flat and spread angles changes the pattern
    // both ways. Each state is compared with a fresh formulation at that state and with central differences.
    const NumericalCircuit nc = test::ieee14Circuit();
    PfBasicFormulation pf = makeBasic(nc);
    const arma::uword na = pf.idx_dVa.n_elem;
    const arma::uword n = pf.size();
    RealVector flat(n, arma::fill::zeros);
    flat.tail(n - na).ones();
    RealVector spread = flat;
    RealVector spread2 = flat;
    for (arma::uword i = 0; i < n; ++i) {
        spread(i) += (i < na ? -0.05 : 0.01) * std::sin(1.0 + static_cast<double>(i));
        spread2(i) += (i < na ? 0.03 : -0.02) * std::cos(2.0 + static_cast<double>(i));
    }
    struct Step {
        std::string why;
        const RealVector* x;
    };
    const std::vector<Step> steps = {
        {"flat start", &flat},
        {"spread angles", &spread},
        {"other spread angles: same pattern, new values", &spread2},
        {"back to flat", &flat},
        {"spread once more", &spread},
    };
    arma::uword flat_nnz = 0;
    arma::uword spread_nnz = 0;
    for (const auto& step : steps) {
        pf.update(*step.x, 0.0);
        const SparseMatrix J = pf.get_jacobian();
        PfBasicFormulation fresh = makeBasic(nc);
        fresh.update(*step.x, 0.0);
        const SparseMatrix expected = fresh.get_jacobian();
        ASSERT_EQ(J.n_nonzero, expected.n_nonzero) << step.why;
        for (arma::uword k = 0; k < J.n_nonzero; ++k) {
            EXPECT_EQ(J.row_indices[k], expected.row_indices[k]) << step.why << ", entry " << k;
            EXPECT_EQ(J.values[k], expected.values[k]) << step.why << ", entry " << k;
            EXPECT_NE(J.values[k], 0.0) << step.why << ": no explicit zeros";
        }
        for (arma::uword c = 0; c <= J.n_cols; ++c) {
            EXPECT_EQ(J.col_ptrs[c], expected.col_ptrs[c]) << step.why << ", column " << c;
        }
        EXPECT_LT(test::jacobianDeviation(pf, *step.x), 1e-6) << step.why;
        (step.x == &flat ? flat_nnz : spread_nnz) = J.n_nonzero;
    }
    EXPECT_LT(flat_nnz, spread_nnz) << "the steps must change the pattern";
}

TEST(BasicFormulation, KernelsIntoKeptVectorsGiveTheBitsOfTheirValueForms) {
    // The formulation's residuals are computed into vectors it keeps; a solve must give the same bits as the
    // value forms did. Below 200 rows the library multiplies a sparse matrix by a vector through its transpose,
    // from 200 rows column by column: both sizes are checked, with signed zeros among the values.
    arma::arma_rng::set_seed(7);
    const auto randomGrid = [](arma::uword n) {
        // A ring with chords and a diagonal: the pattern of a meshed grid.
        arma::umat locations(2, 3 * n);
        ComplexVector values(3 * n);
        for (arma::uword i = 0; i < n; ++i) {
            const arma::uword next = (i + 1) % n;
            const arma::uword chord = (i * 7 + 3) % n;
            locations(0, 3 * i) = i;
            locations(1, 3 * i) = i;
            locations(0, 3 * i + 1) = i;
            locations(1, 3 * i + 1) = next;
            locations(0, 3 * i + 2) = chord;
            locations(1, 3 * i + 2) = i;
        }
        values.randn();
        values(1) = C(-0.0, 0.0);
        return ComplexSparseMatrix(true, locations, values, n, n, true, false);
    };
    struct Case {
        const char* why;
        ComplexSparseMatrix Y;
    };
    const NumericalCircuit ieee14 = test::ieee14Circuit();
    const std::vector<Case> cases = {
        {"IEEE 14", ieee14.get_admittance_matrices().Ybus},
        {"150 buses", randomGrid(150)},
        {"300 buses", randomGrid(300)},
    };
    for (const Case& c : cases) {
        const arma::uword n = c.Y.n_rows;
        RealVector Vm = 0.9 + 0.2 * RealVector(n, arma::fill::randu);
        RealVector Va = 0.3 * RealVector(n, arma::fill::randn);
        Va(0) = -0.0;
        ComplexVector S0(n, arma::fill::randn);
        ComplexVector I0(n, arma::fill::randn);
        ComplexVector Y0(n, arma::fill::randn);
        S0(1) = C(-0.0, -0.0);
        const IndexVector idx_P = arma::regspace<IndexVector>(1, n - 1);
        const IndexVector idx_Q = arma::regspace<IndexVector>(2, 3, n - 1);
        // Kept vectors of another length and with old contents, as a formulation reusing them would have.
        ComplexVector V(3, arma::fill::ones), Sbus(n, arma::fill::ones), Ibus(n + 1, arma::fill::ones), S;
        RealVector f(2, arma::fill::ones);
        for (int pass = 0; pass < 2; ++pass) {
            polarToComplexInto(Vm, Va, V);
            computeZipPowerInto(S0, I0, Y0, Vm, Sbus);
            computeBusPowerInto(c.Y, V, Ibus, S);
            const double largest = computeMismatchInto(S, Sbus, idx_P, idx_Q, f);
            const ComplexVector V_value = polarToComplex(Vm, Va);
            const ComplexVector S_value = computeBusPower(c.Y, V_value);
            const ComplexVector Sbus_value = computeZipPower(S0, I0, Y0, Vm);
            const RealVector f_value = computeMismatch(S_value, Sbus_value, idx_P, idx_Q);
            EXPECT_TRUE(sameBits(V, V_value)) << c.why << ", pass " << pass;
            EXPECT_TRUE(sameBits(Sbus, Sbus_value)) << c.why << ", pass " << pass;
            EXPECT_TRUE(sameBits(S, S_value)) << c.why << ", pass " << pass;
            EXPECT_TRUE(sameBits(f, f_value)) << c.why << ", pass " << pass;
            EXPECT_EQ(maxAbsMismatch(S, Sbus, idx_P, idx_Q), maxAbs(f_value)) << c.why;
            EXPECT_TRUE(sameBits(largest, maxAbs(f_value))) << c.why;
            // A branch-by-bus matrix (more rows than columns) times V, as the branch currents are computed.
            ComplexSparseMatrix Yf(n + n / 2, n);
            for (arma::uword k = 0; k < Yf.n_rows; ++k) {
                Yf(k, k % n) = C(1.0 + 0.01 * k, -0.5);
                Yf(k, (k * 7 + 3) % n) += C(-0.25, 2.0 - 0.01 * k);
            }
            ComplexVector If(1, arma::fill::ones);
            sparseTimesInto(Yf, V_value, If);
            EXPECT_TRUE(sameBits(If, ComplexVector(Yf * V_value))) << c.why << ", pass " << pass;
            // And the values themselves, from the dense matrix.
            const ComplexVector S_dense = V_value % arma::conj(ComplexMatrix(c.Y) * V_value);
            EXPECT_LT(arma::abs(S - S_dense).max(), 1e-12 * (1.0 + arma::abs(S_dense).max())) << c.why;
            Vm *= 1.01; // the second pass writes over the first one's results
        }
    }
    // A NaN mismatch must never read as converged, as in maxAbs, wherever it stands: a larger value after it used
    // to replace it.
    const double nan = std::nan("");
    for (const ComplexVector& Snan : {ComplexVector{C(0.0, 0.0), C(nan, 0.0)}, ComplexVector{C(nan, 0.0), C(2.0, 0.0)},
                                      ComplexVector{C(0.0, 3.0), C(0.0, nan)}}) {
        const ComplexVector Szero(2, arma::fill::zeros);
        EXPECT_TRUE(std::isnan(maxAbsMismatch(Snan, Szero, IndexVector{0, 1}, IndexVector{0, 1})));
        EXPECT_TRUE(std::isnan(maxAbs(computeMismatch(Snan, Szero, IndexVector{0, 1}, IndexVector{0, 1}))));
        RealVector f;
        EXPECT_TRUE(std::isnan(computeMismatchInto(Snan, Szero, IndexVector{0, 1}, IndexVector{0, 1}, f)));
    }
}

TEST(BasicFormulation, RowMajorProductsGiveTheBitsOfTheColumnProducts) {
    // The formulation multiplies by row-major copies of Ybus, Yf and Yt; each must give the bits of the column
    // product it stands for, whatever the matrix stores: stored zeros of both signs, an empty row and column, an
    // infinite and a NaN entry, and voltages of signed zeros, an infinity and a NaN. Which of two NaNs a sum passes
    // on (their signs differ: inf * 0 gives a negative one on this machine) is the compiler's choice of operand
    // order, in the column product as well: a NaN matches any NaN. A result holding one is never an answer.
    const auto sameBits = [](const ComplexVector& a, const ComplexVector& b) {
        if (a.n_elem != b.n_elem) {
            return false;
        }
        for (arma::uword i = 0; i < a.n_elem; ++i) {
            const bool re =
                std::isnan(a[i].real()) ? std::isnan(b[i].real()) : test::sameBits(a[i].real(), b[i].real());
            const bool im =
                std::isnan(a[i].imag()) ? std::isnan(b[i].imag()) : test::sameBits(a[i].imag(), b[i].imag());
            if (!re || !im) {
                return false;
            }
        }
        return true;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // (row, column, value) of a 5 x 5 matrix: row 3 and column 2 are empty.
    const std::vector<std::tuple<arma::uword, arma::uword, C>> entries = {
        {0, 0, C(1.5, -2.0)},     {1, 0, C(-0.0, 0.0)}, {4, 0, C(0.25, 3.0)},  {0, 1, C(-1.0, 0.5)},
        {1, 1, C(2.0, -7.0)},     {4, 1, C(0.0, -0.0)}, {0, 3, C(inf, 1.0)},   {1, 3, C(-3.0, 0.125)},
        {2, 4, C(1e300, -1e300)}, {4, 4, C(nan, 2.0)},  {2, 3, C(-0.5, -0.5)},
    };
    arma::umat locations(2, entries.size());
    ComplexVector values(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        locations(0, k) = std::get<0>(entries[k]);
        locations(1, k) = std::get<1>(entries[k]);
        values(k) = std::get<2>(entries[k]);
    }
    const ComplexSparseMatrix odd(true, locations, values, 5, 5, true, false);
    ASSERT_EQ(odd.n_nonzero, entries.size()) << "the stored zeros must stay stored";
    const NumericalCircuit nc = test::meshedControlCircuit();
    const AdmittanceMatrices adm = nc.get_admittance_matrices();
    struct Case {
        const char* why;
        ComplexSparseMatrix M;
        ComplexVector V;
    };
    const ComplexVector V5 = {C(1.0, -0.1), C(-0.0, 0.0), C(0.9, 0.2), C(0.0, -0.0), C(1.05, -0.0)};
    const ComplexVector V5odd = {C(1.0, -0.1), C(inf, 0.0), C(-0.0, -0.0), C(nan, 1.0), C(1e200, 1e-300)};
    ComplexVector Vnc(nc.bus_data.nbus);
    for (arma::uword b = 0; b < Vnc.n_elem; ++b) {
        Vnc(b) = std::polar(1.0 + 0.01 * static_cast<double>(b), -0.05 * static_cast<double>(b));
    }
    const std::vector<Case> cases = {
        {"odd entries", odd, V5},
        {"odd entries, odd voltages", odd, V5odd},
        {"Ybus of a grid with a phase shifter", adm.Ybus, Vnc},
        {"Yf (more rows than columns)", adm.Yf, Vnc},
        {"Yt", adm.Yt, Vnc},
        {"a wide matrix", ComplexSparseMatrix(odd.rows(0, 2)), V5},
        {"no entries", ComplexSparseMatrix(4, 5), V5},
    };
    for (const Case& c : cases) {
        const RowMajorMatrix rows(c.M);
        ComplexVector column_product(2, arma::fill::ones);
        ComplexVector row_product(7, arma::fill::ones); // kept vectors of other lengths
        sparseTimesInto(c.M, c.V, column_product);
        sparseTimesInto(rows, c.V, row_product);
        EXPECT_TRUE(sameBits(row_product, column_product)) << c.why;
        if (c.M.n_rows == c.M.n_cols) {
            ComplexVector I, S, I_rows(1), S_rows;
            computeBusPowerInto(c.M, c.V, I, S);
            computeBusPowerInto(rows, c.V, I_rows, S_rows);
            EXPECT_TRUE(sameBits(I_rows, I)) << c.why;
            EXPECT_TRUE(sameBits(S_rows, S)) << c.why;
        }
        EXPECT_THROW(sparseTimesInto(rows, ComplexVector(c.M.n_cols + 1), row_product), std::invalid_argument);
        // Values changed in place in the same pattern (a contingency's branches), and a matrix of another pattern.
        ComplexSparseMatrix changed = c.M;
        changed.sync();
        for (arma::uword k = 0; k < changed.n_nonzero; ++k) {
            arma::access::rw(changed.values[k]) = c.M.values[k] * C(0.5, static_cast<double>(k));
        }
        for (const ComplexSparseMatrix* other : {static_cast<const ComplexSparseMatrix*>(&changed), &odd}) {
            RowMajorMatrix kept = rows;
            kept.assignValues(*other);
            sparseTimesInto(*other, c.V.n_elem == other->n_cols ? c.V : V5, column_product);
            sparseTimesInto(kept, c.V.n_elem == other->n_cols ? c.V : V5, row_product);
            EXPECT_TRUE(sameBits(row_product, column_product)) << c.why << ", values assigned";
        }
    }
    // The branch results through both forms, on voltages with signed zeros and a dead bus.
    PfBasicFormulation pf = makeBasic(nc);
    for (const C v1 : {C(0.98, -0.03), C(-0.0, 0.0), C(0.0, -0.0)}) {
        ComplexVector V = Vnc;
        V(1) = v1;
        NumericPowerFlowResults by_columns(nc.bus_data.nbus, nc.passive_branch_data.nelm, 0, 0);
        NumericPowerFlowResults by_rows(0, 0, 0, 0);
        by_columns.S = V;
        by_rows.S = V;
        computeBranchResults(by_columns, nc, pf.S0, adm.Yshunt_bus, V, arma::abs(V), pf.simulation_indices.vd,
                             pf.simulation_indices.pv, adm.Ybus, adm.Yf, adm.Yt);
        computeBranchResults(by_rows, nc, pf.S0, V, pf.simulation_indices.vd, pf.simulation_indices.pv, adm.Ybus,
                             RowMajorMatrix(adm.Yf), RowMajorMatrix(adm.Yt), nullptr);
        EXPECT_TRUE(sameBits(by_rows.S, by_columns.S)) << v1;
        EXPECT_TRUE(sameBits(by_rows.If, by_columns.If)) << v1;
        EXPECT_TRUE(sameBits(by_rows.It, by_columns.It)) << v1;
        EXPECT_TRUE(sameBits(by_rows.Sf, by_columns.Sf)) << v1;
        EXPECT_TRUE(sameBits(by_rows.St, by_columns.St)) << v1;
        EXPECT_TRUE(sameBits(by_rows.losses, by_columns.losses)) << v1;
        EXPECT_TRUE(sameBits(by_rows.loading, by_columns.loading)) << v1;
    }
}

TEST(BasicFormulation, BusPowerDerivativesMatchTheirDenseFormulas) {
    const NumericalCircuit nc = test::meshedControlCircuit();
    PfBasicFormulation pf = makeBasic(nc);
    const ComplexSparseMatrix& Y = pf.admittances.Ybus;
    const ComplexVector V = pf.V;
    const auto [dVa, dVm] = dSbus_dV(Y, V, pf.Vm);
    const ComplexMatrix Yd(Y);
    const ComplexVector I = Yd * V;
    const ComplexMatrix dV = arma::diagmat(V);
    const ComplexVector E = V / pf.Vm;
    const C j(0.0, 1.0);
    const ComplexMatrix dSa = j * dV * arma::conj(ComplexMatrix(arma::diagmat(I)) - Yd * dV);
    const ComplexMatrix dSm = dV * arma::conj(Yd * arma::diagmat(E)) + arma::diagmat(E) * arma::conj(arma::diagmat(I));
    Y.sync();
    for (arma::uword col = 0; col < Y.n_cols; ++col) {
        for (arma::uword k = Y.col_ptrs[col]; k < Y.col_ptrs[col + 1]; ++k) {
            const arma::uword row = Y.row_indices[k];
            EXPECT_LT(std::abs(dVa(k) - dSa(row, col)), 1e-12) << row << "," << col;
            EXPECT_LT(std::abs(dVm(k) - dSm(row, col)), 1e-12) << row << "," << col;
        }
    }
}

TEST(BasicFormulation, UnknownAndResidualLayout) {
    const NumericalCircuit nc = test::meshedControlCircuit();
    PfBasicFormulation pf = makeBasic(nc);
    // types 3, 2, 1, 4, 5: Va of pv, pq, pqv, p; Vm of pq, p; P rows as Va; Q rows of pq, pqv.
    const StringList unknowns = {"dVa_1", "dVa_2", "dVa_3", "dVa_4", "dVm_2", "dVm_4"};
    const StringList residuals = {"dP_1", "dP_2", "dP_3", "dP_4", "dQ_2", "dQ_3"};
    EXPECT_EQ(pf.get_unknown_names(), unknowns);
    EXPECT_EQ(pf.get_residual_names(), residuals);
    EXPECT_EQ(pf.size(), 6u);

    const NumericalCircuit ieee14 = test::ieee14Circuit();
    PfBasicFormulation big = makeBasic(ieee14);
    const StringList names = big.get_unknown_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "dVa_12"), names.end());
}

TEST(BasicFormulation, SlackOnlyIslandHasNoUnknowns) {
    NumericalCircuit nc(2, 1, 0, 0, 0, 0, 0, 0, 100.0, 0);
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.setBusTypeAt(1, 3);
    nc.bus_data.Vbus = {C(1, 0), C(1, 0)};
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    nc.passive_branch_data.X(0) = 0.1;
    PfBasicFormulation pf = makeBasic(nc);
    EXPECT_EQ(pf.size(), 0u);
    const PfUpdateResult r = pf.update(RealVector(), 1e-6);
    EXPECT_EQ(r.f.n_elem, 0u);
    EXPECT_EQ(r.error, 0.0);
    EXPECT_TRUE(r.converged);
    const SparseMatrix J = pf.get_jacobian();
    EXPECT_EQ(J.n_rows, 0u);
    EXPECT_EQ(J.n_cols, 0u);
}

TEST(BasicFormulation, NetworkWithoutAnyBranchGivesASingularSystemNotACrash) {
    // (0) slack    (1) a load, the two joined by nothing the basic model holds (a converter, which it leaves out):
    // Ybus stores no entry, so no derivative has a place in the Newton matrix. Bus 1 as PQ and as PV.
    for (const int type : {1, 2}) {
        NumericalCircuit nc(2, 0, 0, 0, 1, 0, 0, 0, 100.0, 0);
        nc.bus_data.setBusTypeAt(0, 3);
        nc.bus_data.setBusTypeAt(1, type);
        nc.bus_data.Vbus = {C(1, 0), C(1, 0)};
        nc.load_data.bus_idx(0) = 1;
        nc.load_data.active(0) = 1;
        nc.load_data.S(0) = C(20.0, 5.0);
        PfBasicFormulation pf = makeBasic(nc);
        for (int i = 0; i < 2; ++i) { // built, then refilled
            const NewtonSystem s = pf.get_newton_system();
            EXPECT_EQ(s.rows, s.cols) << type;
            const RealMatrix A(*s.A);
            EXPECT_TRUE(A.is_finite()) << type;
            EXPECT_EQ(arma::accu(A != 0.0), type == 2 ? 1u : 0u) << type << ": only a held magnitude's 1";
        }
        Logger logger;
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-8, 10, 1.0, logger);
        EXPECT_FALSE(r.converged) << type;
        ASSERT_FALSE(logger.entries.empty()) << type;
        EXPECT_EQ(logger.entries[0].msg, "Newton-Raphson's Jacobian is singular") << type;
    }
}

TEST(BasicFormulation, MorePqvThanPBusesGivesANonSquareJacobian) {
    NumericalCircuit nc = test::meshedControlCircuit();
    nc.bus_data.setBusTypeAt(4, 4); // the P bus becomes PQV: two PQV, no P
    PfBasicFormulation pf = makeBasic(nc);
    const SparseMatrix J = pf.get_jacobian();
    EXPECT_EQ(J.n_rows, 7u);
    EXPECT_EQ(J.n_cols, 5u);
}

TEST(ReactiveLimits, SwitchOnlyBeyondALimit) {
    struct Case {
        std::string why;
        double Qcalc;  // Im(Scalc) at the PV bus
        double Qconst; // its fixed constant-power part
        double Qvar;   // its voltage-dependent fixed part
        bool switched;
        double S0_imag; // Im(S0) afterwards
    };
    // Limits of the units: -0.2 .. 0.5
    const std::vector<Case> cases = {
        {"inside", 0.1, 0.0, 0.0, false, 0.0},
        {"exactly at Qmax", 0.5, 0.0, 0.0, false, 0.0},
        {"exactly at Qmin", -0.2, 0.0, 0.0, false, 0.0},
        {"above Qmax", 0.6, 0.0, 0.0, true, 0.5},
        {"below Qmin", -0.3, 0.0, 0.0, true, -0.2},
        {"a load's Q is not the units' Q: -0.127 load keeps 0.4 inside", 0.4 - 0.127, -0.127, 0.0, false, 0.0},
        {"units above Qmax under a load: limit plus the load", 0.55 - 0.127, -0.127, 0.0, true, 0.5 - 0.127},
        {"admittance part counts as fixed", 0.45 + 0.1, 0.0, 0.1, false, 0.0},
    };
    for (const auto& c : cases) {
        SimulationIndices si(RealVector{1, 1, 0}, std::vector<std::int32_t>{3, 2, 1});
        ComplexVector Scalc = {C(0, 0), C(0.4, c.Qcalc), C(0, 0)};
        ComplexVector S0 = {C(0, 0), C(0.4, c.Qconst), C(-0.3, -0.1)};
        const RealVector Qmin = {-1, -0.2, -1};
        const RealVector Qmax = {1, 0.5, 1};
        const RealVector Qconst = {0, c.Qconst, 0};
        const RealVector Qvar = {0, c.Qvar, 0};
        const arma::uword n = applyQLimits(si, Scalc, S0, Qmin, Qmax, Qconst, Qvar);
        EXPECT_EQ(n, c.switched ? 1u : 0u) << c.why;
        EXPECT_DOUBLE_EQ(S0(1).imag(), c.switched ? c.S0_imag : c.Qconst) << c.why;
        EXPECT_EQ(S0(1).real(), 0.4) << c.why;
        if (c.switched) {
            EXPECT_EQ(si.pv.n_elem, 0u) << c.why;
            EXPECT_TRUE(arma::all(si.pq == IndexVector{1, 2})) << c.why << ": pq stays sorted";
        } else {
            EXPECT_EQ(si.pv.n_elem, 1u) << c.why;
        }
    }
}

TEST(ReactiveLimits, RemoteRegulationEndsWithItsUnitsLimit) {
    // Bus 0 slack, bus 1 a unit (P) holding bus 2 (PQV), bus 3 a load. Limits of bus 1: -0.2 .. 0.5.
    const std::vector<std::int32_t> types{3, 5, 4, 1};
    const struct {
        const char* why;
        double Qcalc;
        bool switched;
    } cases[] = {{"inside", 0.3, false}, {"above Qmax", 0.7, true}, {"below Qmin", -0.4, true}};
    // Bus 1 joins bus 2 strongly and bus 3 weakly; the pairing takes the strong link.
    ComplexMatrix dense(4, 4, arma::fill::zeros);
    dense(1, 2) = dense(2, 1) = C(0, -10);
    dense(1, 3) = dense(3, 1) = C(0, -1);
    dense(0, 1) = dense(1, 0) = C(0, -5);
    const ComplexSparseMatrix Ybus(dense);
    for (const auto& c : cases) {
        SimulationIndices si(RealVector{1, 0.4, 0, -0.3}, types);
        const std::vector<long long> pairs = pairRemoteControls(si, Ybus, {});
        EXPECT_EQ(pairs, (std::vector<long long>{-1, 2, -1, -1}));
        ComplexVector Scalc = {C(0, 0), C(0.4, c.Qcalc), C(0, 0), C(0, 0)};
        ComplexVector S0 = {C(0, 0), C(0.4, 0), C(0, 0), C(-0.3, -0.1)};
        const RealVector none(4, arma::fill::zeros);
        const arma::uword n =
            applyQLimits(si, Scalc, S0, RealVector{-1, -0.2, -1, -1}, RealVector{1, 0.5, 1, 1}, none, none, pairs);
        EXPECT_EQ(n, c.switched ? 2u : 0u) << c.why;
        if (c.switched) {
            EXPECT_DOUBLE_EQ(S0(1).imag(), c.Qcalc > 0 ? 0.5 : -0.2) << c.why;
            EXPECT_TRUE(arma::all(si.pq == IndexVector{1, 2, 3})) << c.why;
            EXPECT_EQ(si.p.n_elem + si.pqv.n_elem, 0u) << c.why;
        } else {
            EXPECT_TRUE(arma::all(si.p == IndexVector{1})) << c.why;
            EXPECT_TRUE(arma::all(si.pqv == IndexVector{2})) << c.why;
        }
    }
}

TEST(ReactiveLimits, RemotePlantsAreJudgedAfterTheGeneratorBusesSwitched) {
    // Bus 0 slack, bus 1 a unit (P) holding bus 2 (PQV), bus 3 a generator bus (PV); limits -0.2 .. 0.5 at buses 1
    // and 3. Both pass a limit at once: the generator bus switches, and the plant, whose reactive power its switch
    // moves, is judged at the next call only. A remote plant that passed a limit is no solution till then.
    ComplexMatrix dense(4, 4, arma::fill::zeros);
    dense(1, 2) = dense(2, 1) = C(0, -10);
    dense(2, 3) = dense(3, 2) = C(0, -4);
    dense(0, 1) = dense(1, 0) = C(0, -5);
    const ComplexSparseMatrix Ybus(dense);
    const RealVector Qmin{-1, -0.2, -1, -0.2};
    const RealVector Qmax{1, 0.5, 1, 0.5};
    const RealVector none(4, arma::fill::zeros);
    for (const double plant_q : {0.3, 0.7}) {
        SimulationIndices si(RealVector{1, 0.4, 0, 0.2}, std::vector<std::int32_t>{3, 5, 4, 2});
        const std::vector<long long> pairs = pairRemoteControls(si, Ybus, {});
        ComplexVector Scalc = {C(0, 0), C(0.4, plant_q), C(0, 0), C(0.2, 0.9)};
        ComplexVector S0 = {C(0, 0), C(0.4, 0), C(0, 0), C(0.2, 0)};
        QLimitState state(RealVector{1, 1, 1.02, 1.01});
        RealVector Vm{1, 1, 1.02, 1.01};
        EXPECT_EQ(applyQLimits(si, Scalc, S0, Qmin, Qmax, none, none, &state, &Vm, pairs), 1u) << plant_q;
        EXPECT_TRUE(arma::all(si.pq == IndexVector{3})) << plant_q;
        EXPECT_TRUE(arma::all(si.p == IndexVector{1})) << plant_q;
        EXPECT_EQ(S0(1).imag(), 0.0) << plant_q << ": the plant's power untouched";
        EXPECT_EQ(state.remote_pending, plant_q > 0.5) << plant_q;
        // The next call, with the generator bus's switch solved for.
        Scalc(3) = C(0.2, 0.5);
        EXPECT_EQ(applyQLimits(si, Scalc, S0, Qmin, Qmax, none, none, &state, &Vm, pairs), plant_q > 0.5 ? 2u : 0u);
        EXPECT_FALSE(state.remote_pending) << plant_q;
        EXPECT_EQ(si.p.n_elem, plant_q > 0.5 ? 0u : 1u) << plant_q;
        EXPECT_DOUBLE_EQ(S0(1).imag(), plant_q > 0.5 ? 0.5 : 0.0) << plant_q;
    }
}

TEST(ReactiveLimits, RemotePlantsSwitchOneSideAtATimeAndReturnOnce) {
    // Bus 0 slack; plants at buses 1 and 3 (P) hold buses 2 and 4 (PQV) at 1.02 and 1.01; bus 5 a load. Limits of
    // both plants -0.2 .. 0.5. Each step is one call with the plants' reactive power and the held buses' magnitudes
    // of that point; the steps run in order on one state.
    ComplexMatrix dense(6, 6, arma::fill::zeros);
    for (const auto& [a, b] : {std::pair<int, int>{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}) {
        dense(a, b) = dense(b, a) = C(0, -10);
    }
    const ComplexSparseMatrix Ybus(dense);
    const RealVector Qmin{-1, -0.2, -1, -0.2, -1, -1};
    const RealVector Qmax{1, 0.5, 1, 0.5, 1, 1};
    const RealVector none(6, arma::fill::zeros);
    SimulationIndices si(RealVector{1, 0.4, 0, 0.3, 0, -0.3}, std::vector<std::int32_t>{3, 5, 4, 5, 4, 1});
    const std::vector<long long> pairs = pairRemoteControls(si, Ybus, {-1, 2, -1, 4, -1, -1});
    ASSERT_EQ(pairs, (std::vector<long long>{-1, 2, -1, 4, -1, -1}));
    const RealVector Vset{1, 1, 1.02, 1, 1.01, 1};
    QLimitState state(Vset);
    ComplexVector S0 = {C(0, 0), C(0.4, 0), C(0, 0), C(0.3, 0), C(0, 0), C(-0.3, -0.1)};
    struct Step {
        std::string why;
        double Q1, Q3; // the plants' reactive power
        double V2, V4; // the held buses' magnitudes
        arma::uword switched;
        long long p, pqv; // the plant still holding its bus from afar, and that bus (-1: none)
        bool pending;
    };
    const std::vector<Step> steps = {
        {"1 above its upper limit, 3 below its lower one: the upper side alone switches, 3 waits", 0.7, -0.4, 1.02,
         1.01, 2, 3, 4, true},
        {"3 still below: it switches now; 1 stays, bus 2 below its set point as at the upper limit", 0.5, -0.45, 1.0,
         1.01, 2, -1, -1, false},
        {"bus 2 above its set point at the upper limit: 1 returns, bus 2 back at 1.02; 3 stays, bus 4 above 1.01", 0.5,
         -0.2, 1.03, 1.02, 2, 1, 2, false},
        {"1 above its upper limit again: to it", 0.6, -0.2, 1.02, 1.02, 2, -1, -1, false},
        {"bus 2 above its set point again: a second return would only swing, 1 stays", 0.5, -0.2, 1.03, 1.02, 0, -1, -1,
         false},
        {"bus 4 below its set point at the lower limit: 3 returns", 0.5, -0.2, 1.03, 1.0, 2, 3, 4, false},
    };
    RealVector Vm = Vset;
    for (const Step& st : steps) {
        ComplexVector Scalc = {C(0, 0), C(0.4, st.Q1), C(0, 0), C(0.3, st.Q3), C(0, 0), C(-0.3, -0.1)};
        Vm(2) = st.V2;
        Vm(4) = st.V4;
        EXPECT_EQ(applyQLimits(si, Scalc, S0, Qmin, Qmax, none, none, &state, &Vm, pairs), st.switched) << st.why;
        const auto one = [](long long b) { return b < 0 ? IndexVector() : IndexVector{static_cast<arma::uword>(b)}; };
        EXPECT_TRUE(sameBits(si.p, one(st.p))) << st.why << ": p " << si.p.t();
        EXPECT_TRUE(sameBits(si.pqv, one(st.pqv))) << st.why << ": pqv " << si.pqv.t();
        EXPECT_EQ(state.remote_pending, st.pending) << st.why;
        // Every bus not held by a plant is PQ, in order; the plants' buses at a limit carry it in S0.
        std::vector<arma::uword> pq;
        for (arma::uword b = 1; b < 6; ++b) {
            if (!arma::any(si.p == b) && !arma::any(si.pqv == b)) {
                pq.push_back(b);
            }
        }
        EXPECT_TRUE(sameBits(si.pq, IndexVector(pq))) << st.why << ": pq " << si.pq.t();
        for (const arma::uword a : {1u, 3u}) {
            const bool held = arma::any(si.pq == a);
            EXPECT_EQ(state.side[a] != 0, held) << st.why << ": plant " << a;
            if (held) {
                EXPECT_DOUBLE_EQ(S0(a).imag(), state.side[a] > 0 ? 0.5 : -0.2) << st.why << ": plant " << a;
            } else {
                // A plant back at its bus holds it at its set point.
                EXPECT_EQ(Vm(pairs[a]), Vset(pairs[a])) << st.why << ": plant " << a;
            }
        }
    }
    EXPECT_EQ(state.returns[1], 1);
    EXPECT_EQ(state.returns[3], 1);
}

TEST(ReactiveLimits, AfterRemotePlantsSwitchTheOtherSideGoesFirst) {
    // Bus 0 slack; plants at buses 1, 3 and 5 (P) hold buses 2, 4 and 6 (PQV); bus 7 a load. Limits of every plant
    // -0.2 .. 0.5. Plant 5 passes its upper limit only once plant 1 is at its own (the switch pushed it there); plant
    // 3, below its lower one from the start, switches before it: its setting may take 5 back within its range.
    ComplexMatrix dense(8, 8, arma::fill::zeros);
    for (arma::uword b = 0; b + 1 < 8; ++b) {
        dense(b, b + 1) = dense(b + 1, b) = C(0, -10);
    }
    const ComplexSparseMatrix Ybus(dense);
    const RealVector Qmin{-1, -0.2, -1, -0.2, -1, -0.2, -1, -1};
    const RealVector Qmax{1, 0.5, 1, 0.5, 1, 0.5, 1, 1};
    const RealVector none(8, arma::fill::zeros);
    SimulationIndices si(RealVector{1, 0.4, 0, 0.3, 0, 0.2, 0, -0.9},
                         std::vector<std::int32_t>{3, 5, 4, 5, 4, 5, 4, 1});
    const std::vector<long long> pairs = pairRemoteControls(si, Ybus, {-1, 2, -1, 4, -1, 6, -1, -1});
    ASSERT_EQ(pairs, (std::vector<long long>{-1, 2, -1, 4, -1, 6, -1, -1}));
    const RealVector Vset{1, 1, 1.02, 1, 1.01, 1, 1.03, 1};
    QLimitState state(Vset);
    RealVector Vm = Vset;
    ComplexVector S0 = {C(0, 0), C(0.4, 0), C(0, 0), C(0.3, 0), C(0, 0), C(0.2, 0), C(0, 0), C(-0.9, -0.1)};
    struct Step {
        std::string why;
        // The plants' reactive power, the plants still holding their buses from afar and the plants' sides after.
        double Q1, Q3, Q5;
        std::vector<arma::uword> p;
        signed char side1, side3, side5;
        bool pending;
    };
    const std::vector<Step> steps = {
        {"1 above, 3 below: the upper side first, 3 waits", 0.7, -0.4, 0.3, {3, 5}, 1, 0, 0, true},
        {"5 above too, 3 still below: after the upper side the lower goes first", 0.5, -0.4, 0.6, {5}, 1, -1, 0, true},
        {"5 still above: to its limit", 0.5, -0.2, 0.55, {}, 1, -1, 1, false},
    };
    for (const Step& st : steps) {
        const ComplexVector Scalc = {C(0, 0), C(0.4, st.Q1), C(0, 0), C(0.3, st.Q3),
                                     C(0, 0), C(0.2, st.Q5), C(0, 0), C(-0.9, -0.1)};
        EXPECT_EQ(applyQLimits(si, Scalc, S0, Qmin, Qmax, none, none, &state, &Vm, pairs), 2u) << st.why;
        EXPECT_TRUE(sameBits(si.p, IndexVector(st.p))) << st.why << ": p " << si.p.t();
        EXPECT_EQ(state.side[1], st.side1) << st.why;
        EXPECT_EQ(state.side[3], st.side3) << st.why;
        EXPECT_EQ(state.side[5], st.side5) << st.why;
        EXPECT_EQ(state.remote_pending, st.pending) << st.why;
    }
    EXPECT_DOUBLE_EQ(S0(3).imag(), -0.2);
    EXPECT_DOUBLE_EQ(S0(5).imag(), 0.5);
}

TEST(ReactiveLimits, RemoteControlBusesFollowTheOrigins) {
    // The unit at bus 1 names the bus it holds in the numbering of the circuit this one was cut from; origins lead
    // back from it. Narrow and wide ranges of origins take different look-ups.
    NumericalCircuit nc = test::meshedControlCircuit();
    nc.generator_data.controllable(1) = 1;
    nc.generator_data.active(1) = 1;
    const std::vector<long long> none(5, -1);
    const std::vector<long long> holds3{-1, 3, -1, -1, -1};
    // (origins, control bus of the unit, expected, why)
    const std::vector<std::tuple<std::vector<arma::uword>, long long, std::vector<long long>, std::string>> rows = {
        {{0, 1, 2, 3, 4}, 3, holds3, "an uncut circuit"},
        {{50, 51, 52, 53, 54}, 53, holds3, "a cut of consecutive buses"},
        {{10000, 20001, 5, 7, 300000}, 7, holds3, "a cut of scattered buses of a large grid"},
        {{10000, 20001, 5, 7, 300000}, 8, none, "a control bus outside the cut"},
        {{0, 1, 2, 3, 4}, 1, none, "its own bus"},
        {{0, 1, 2, 3, 4}, 1LL << 40, none, "far past every origin"},
        {{0, 1, 1, 3, 4}, 3, none, "repeated origins"},
        {{10000, 20001, 20001, 7, 300000}, 7, none, "repeated scattered origins"},
        {{0, 1, 2, 3, 4}, -1, none, "no control bus"},
    };
    for (const auto& [origins, control, expected, why] : rows) {
        nc.generator_data.controllable_bus_idx(1) = control;
        EXPECT_EQ(remoteControlBuses(nc, IndexVector(origins)), expected) << why;
    }
}

TEST(ReactiveLimits, RemotePairingPrefersTheDevicesOwnControlBus) {
    // Bus 1 (P) joins PQV bus 2 strongly and PQV bus 3 weakly; its unit says it holds bus 3.
    ComplexMatrix dense(4, 4, arma::fill::zeros);
    dense(1, 2) = dense(2, 1) = C(0, -10);
    dense(1, 3) = dense(3, 1) = C(0, -1);
    const ComplexSparseMatrix Ybus(dense);
    const SimulationIndices si(RealVector{1, 0.4, 0, 0}, std::vector<std::int32_t>{3, 5, 4, 4});
    EXPECT_EQ(pairRemoteControls(si, Ybus, {-1, 3, -1, -1}), (std::vector<long long>{-1, 3, -1, -1}));
    EXPECT_EQ(pairRemoteControls(si, Ybus, {}), (std::vector<long long>{-1, 2, -1, -1}));
    // A known bus that is no PQV bus is no pairing.
    EXPECT_EQ(pairRemoteControls(si, Ybus, {-1, 0, -1, -1}), (std::vector<long long>{-1, 2, -1, -1}));
}

TEST(BasicFormulation, ControlsRunOnlyBelowBothThresholds) {
    NumericalCircuit nc = test::ieee14Circuit();
    PowerFlowOptions options;
    options.distributed_slack = true;
    PfBasicFormulation pf = makeBasic(nc, options);
    const ComplexVector S0 = pf.S0;
    pf.update(pf.get_unknowns(), 0.0);
    EXPECT_TRUE(arma::all(arma::abs(pf.S0 - S0) == 0.0)) << "control tolerance 0 keeps the controls off";
    // Flat start error is far above 0.01: no control even with a large tolerance.
    pf.update(pf.get_unknowns(), 1.0);
    EXPECT_TRUE(arma::all(arma::abs(pf.S0 - S0) == 0.0));
}

TEST(BranchResults, OpenEndsAndZeroRates) {
    NumericalCircuit nc = test::meshedControlCircuit();
    PfBasicFormulation pf = makeBasic(nc);
    pf.update(pf.get_unknowns(), 0.0);
    NumericalCircuit cut = pf.nc;
    cut.passive_branch_data.T(1) = -1;
    cut.passive_branch_data.rates(2) = 0.0;
    NumericPowerFlowResults r(5, 6, 0, 0);
    computeBranchResults(r, cut, pf.S0, pf.admittances.Yshunt_bus, pf.V, pf.Vm, pf.simulation_indices.vd,
                         pf.simulation_indices.pv, pf.admittances.Ybus, pf.admittances.Yf, pf.admittances.Yt);
    EXPECT_EQ(r.St(1), C(0, 0));
    EXPECT_LT(std::abs(r.loading(2) - r.Sf(2) / 1e-9), 1e-6 * std::abs(r.Sf(2) / 1e-9));
    // Losses are what the two ends draw together.
    EXPECT_LT(std::abs(r.losses(0) - (r.Sf(0) + r.St(0))), 1e-12);
}

TEST(BasicFormulation, UpdateAfterAnEvaluationIsTheUpdateOfAFreshFormulation) {
    // An update may take the state its last evaluation computed: only when that was the very same point and
    // injections. (what happens between the evaluation and the update, why)
    const NumericalCircuit nc = test::meshedControlCircuit();
    const std::vector<std::pair<std::function<void(PfBasicFormulation&, RealVector&)>, std::string>> rows = {
        {[](PfBasicFormulation&, RealVector&) {}, "the point evaluated"},
        {[](PfBasicFormulation&, RealVector& x) { x(0) += 1e-3; }, "another angle"},
        {[](PfBasicFormulation&, RealVector& x) { x(x.n_elem - 1) = std::nextafter(x(x.n_elem - 1), 2.0); },
         "a magnitude one bit away"},
        {[](PfBasicFormulation& pf, RealVector&) { pf.S0(2) += C(0.1, 0.0); }, "a load changed"},
        {[](PfBasicFormulation& pf, RealVector&) { pf.I0(2) *= 2.0; }, "a current injection changed"},
        {[](PfBasicFormulation& pf, RealVector&) { pf.Y0(2) = C(0.0, 0.0); }, "an admittance injection changed"},
        {[](PfBasicFormulation& pf, RealVector&) { pf.Vm(0) = 1.05; }, "a set point changed"},
        {[](PfBasicFormulation& pf, RealVector&) { pf.get_residuals(); }, "residuals in between"},
    };
    for (const auto& [between, why] : rows) {
        PfBasicFormulation pf = makeBasic(nc);
        RealVector x = pf.get_unknowns() + 0.01;
        pf.evaluate(x);
        between(pf, x);
        // The same state reached without any evaluation.
        PfBasicFormulation fresh = makeBasic(nc);
        fresh.S0 = pf.S0;
        fresh.I0 = pf.I0;
        fresh.Y0 = pf.Y0;
        fresh.Vm = pf.Vm;
        fresh.Va = pf.Va;
        const PfUpdateResult a = pf.update(x, 0.0);
        const PfUpdateResult b = fresh.update(x, 0.0);
        ASSERT_EQ(a.f.n_elem, b.f.n_elem) << why;
        EXPECT_TRUE(sameBits(a.f, b.f)) << why;
        for (arma::uword i = 0; i < pf.V.n_elem; ++i) {
            EXPECT_TRUE(sameBits(pf.V(i), fresh.V(i))) << why << ", bus " << i;
            EXPECT_TRUE(sameBits(pf.Scalc(i), fresh.Scalc(i))) << why << ", bus " << i;
        }
    }
}

TEST(BasicFormulation, UnknownsOfAnotherLengthAreReadAsBefore) {
    // The unknowns are scattered unchecked only when x has their length. A shorter x is an index error, at an
    // update and at an evaluation alike; a longer one is read up to the unknowns' length, its tail ignored: the
    // state of x cut to that length, to the bit.
    const NumericalCircuit nc = test::meshedControlCircuit();
    PfBasicFormulation reference = makeBasic(nc);
    const RealVector x = reference.get_unknowns() + 0.01;
    const PfUpdateResult expected = reference.update(x, 0.0);
    const RealVector shorter = x.head(x.n_elem - 1);
    RealVector longer(x.n_elem + 3);
    longer.head(x.n_elem) = x;
    longer.tail(3).fill(7.0);
    PfBasicFormulation pf = makeBasic(nc);
    EXPECT_THROW(pf.update(shorter, 0.0), std::logic_error);
    EXPECT_THROW(pf.evaluate(shorter), std::logic_error);
    PfBasicFormulation other = makeBasic(nc);
    EXPECT_TRUE(sameBits(other.evaluate(longer).error, other.evaluate(x).error));
    const PfUpdateResult r = other.update(longer, 0.0);
    EXPECT_TRUE(sameBits(r.f, expected.f));
    EXPECT_TRUE(sameBits(other.Va, reference.Va));
    EXPECT_TRUE(sameBits(other.Vm, reference.Vm));
}

TEST(BasicFormulation, JacobianAndResultsAfterAnUpdateHaveTheBitsOfTheirOwnProducts) {
    // After an update the Jacobian and the results take the bus currents it computed; whatever comes between (a
    // line search's evaluation of another point writes its own currents), they are those of the present state.
    const NumericalCircuit nc = test::meshedControlCircuit();
    const std::vector<std::pair<std::function<void(PfBasicFormulation&, const RealVector&)>, std::string>> rows = {
        {[](PfBasicFormulation&, const RealVector&) {}, "nothing"},
        {[](PfBasicFormulation& pf, const RealVector& x) { pf.evaluate(x + 0.02); }, "an evaluation elsewhere"},
        {[](PfBasicFormulation& pf, const RealVector&) { pf.get_residuals(); }, "residuals"},
        {[](PfBasicFormulation& pf, const RealVector& x) {
             pf.evaluate(x);
             pf.update(x + 0.003, 0.0);
         },
         "an evaluation and an update elsewhere"},
    };
    for (const auto& [between, why] : rows) {
        PfBasicFormulation pf = makeBasic(nc);
        const RealVector x = pf.get_unknowns() + 0.01;
        pf.update(x, 0.0);
        between(pf, x);
        // The same state in a formulation that computes every product itself.
        PfBasicFormulation own = makeBasic(nc);
        own.V = pf.V;
        own.Vm = pf.Vm;
        own.Va = pf.Va;
        own.Scalc = pf.Scalc;
        const SparseMatrix J = pf.get_jacobian();
        const SparseMatrix expected = own.get_jacobian();
        ASSERT_EQ(J.n_nonzero, expected.n_nonzero) << why;
        for (arma::uword k = 0; k < J.n_nonzero; ++k) {
            EXPECT_TRUE(sameBits(J.values[k], expected.values[k])) << why << ", entry " << k;
        }
        const NumericPowerFlowResults r = pf.get_results(0);
        const NumericPowerFlowResults e = own.get_results(0);
        EXPECT_TRUE(sameBits(r.S, e.S)) << why;
        EXPECT_TRUE(sameBits(r.Sf, e.Sf)) << why;
    }
}

TEST(BranchResults, FlowsAndLoadingAreTheComplexExpressionsToTheBit) {
    // The flows as Vf conj(If) Sbase and the loading as the complex quotient Sf / (rate + 1e-9, 0), signed zeros
    // and overflow included: dead ends (a bus at 0 or -0), a zero rate, rates far below and above the flows.
    NumericalCircuit nc = test::meshedControlCircuit();
    PfBasicFormulation pf = makeBasic(nc);
    pf.update(pf.get_unknowns(), 0.0);
    const double inf = std::numeric_limits<double>::infinity();
    // (a voltage change, rates, why)
    const std::vector<std::tuple<std::vector<std::pair<arma::uword, C>>, std::vector<double>, std::string>> rows = {
        {{}, {}, "the solved state"},
        {{{1, C(0.0, 0.0)}, {2, C(-0.0, -0.0)}}, {}, "buses at zero of both signs"},
        {{{0, C(-0.0, 0.0)}, {1, C(0.0, -0.0)}, {2, C(-0.0, 0.0)}, {3, C(-0.0, -0.0)}, {4, C(0.0, 0.0)}},
         {},
         "every bus at a signed zero"},
        {{}, {0.0, 1e-300, 1e300, 5e-324, 2.5, 1e-12}, "zero, tiny, huge and subnormal rates"},
        {{{1, C(0.0, 0.0)}, {2, C(-0.0, -0.0)}}, {-2.5, -1e-300, -1.0, -1e300, -3.0, -1e-9}, "negative rates"},
        {{{3, C(1e200, -1e200)}}, {1e-300, 1e-300, 1e-300, 1e-300, 1e-300, 1e-300}, "flows that overflow"},
        {{{3, C(inf, 0.0)}}, {}, "an infinite voltage"},
    };
    for (const auto& [changes, rates, why] : rows) {
        ComplexVector V = pf.V;
        for (const auto& [b, v] : changes) {
            V(b) = v;
        }
        NumericalCircuit cut = pf.nc;
        if (!rates.empty()) {
            cut.passive_branch_data.rates = RealVector(rates);
        }
        NumericPowerFlowResults r(5, 6, 0, 0);
        r.S = V;
        computeBranchResults(r, cut, pf.S0, pf.admittances.Yshunt_bus, V, arma::abs(V), pf.simulation_indices.vd,
                             pf.simulation_indices.pv, pf.admittances.Ybus, pf.admittances.Yf, pf.admittances.Yt);
        const auto& br = cut.passive_branch_data;
        const ComplexVector If = pf.admittances.Yf * V;
        const ComplexVector It = pf.admittances.Yt * V;
        for (arma::uword k = 0; k < br.nelm; ++k) {
            const C vf = br.F(k) >= 0 ? V(static_cast<arma::uword>(br.F(k))) : C(0.0, 0.0);
            const C vt = br.T(k) >= 0 ? V(static_cast<arma::uword>(br.T(k))) : C(0.0, 0.0);
            const C sf = vf * std::conj(If(k)) * C(cut.Sbase, 0.0);
            const C st = vt * std::conj(It(k)) * C(cut.Sbase, 0.0);
            // A volatile divisor keeps the division the library's run-time one.
            volatile double rate = br.rates(k) + 1e-9;
            const C loading = sf / C(rate, 0.0);
            EXPECT_TRUE(sameBits(r.Sf(k), sf)) << why << ", branch " << k;
            EXPECT_TRUE(sameBits(r.St(k), st)) << why << ", branch " << k;
            EXPECT_TRUE(sameBits(r.losses(k), sf + st)) << why << ", branch " << k;
            EXPECT_TRUE(sameBits(r.loading(k), loading))
                << why << ", branch " << k << ": " << r.loading(k) << " against " << loading;
        }
    }
}

// Every value of the Newton matrix to the bit of the derivative it stands for (dSbus_dV of the present state, less
// the injections' dS/dVm = conj(I0) + 2 conj(Y0) Vm on the diagonals of the magnitude unknowns), its stored zeros
// +0 and a held row or column 0 but for a 1 on the held diagonal.
void expectNewtonValuesAreTheDerivatives(PfBasicFormulation& pf, const std::string& why) {
    const NewtonSystem s = pf.get_newton_system();
    const SparseMatrix& A = *s.A;
    const ComplexSparseMatrix& Y = pf.admittances.Ybus;
    auto [dVa, dVm] = dSbus_dV(Y, pf.V, pf.Vm);
    Y.sync();
    const auto slotOf = [&](arma::uword row, arma::uword col) -> long long {
        for (arma::uword k = Y.col_ptrs[col]; k < Y.col_ptrs[col + 1]; ++k) {
            if (Y.row_indices[k] == row) {
                return static_cast<long long>(k);
            }
        }
        return -1;
    };
    for (const arma::uword b : pf.idx_dVm) {
        const long long k = slotOf(b, b);
        if (k >= 0) {
            dVm(static_cast<arma::uword>(k)) -= std::conj(pf.I0(b)) + 2.0 * std::conj(pf.Y0(b)) * pf.Vm(b);
        }
    }
    // Newton row and column -> Jacobian row and column, -1 when held.
    std::vector<long long> row_of(A.n_rows, -1);
    std::vector<long long> col_of(A.n_cols, -1);
    for (arma::uword p = 0; p < s.rows; ++p) {
        row_of[s.row_places ? (*s.row_places)(p) : p] = static_cast<long long>(p);
    }
    for (arma::uword q = 0; q < s.cols; ++q) {
        col_of[s.col_places ? (*s.col_places)(q) : q] = static_cast<long long>(q);
    }
    const arma::uword nP = pf.idx_dP.n_elem;
    const arma::uword na = pf.idx_dVa.n_elem;
    arma::uword derivatives = 0;
    for (arma::uword c = 0; c < A.n_cols; ++c) {
        for (arma::uword k = A.col_ptrs[c]; k < A.col_ptrs[c + 1]; ++k) {
            const arma::uword r = A.row_indices[k];
            const double v = A.values[k];
            if (row_of[r] < 0 || col_of[c] < 0) {
                EXPECT_TRUE(sameBits(v, 0.0) || sameBits(v, 1.0)) << why << ", held entry " << k << ": " << v;
                continue;
            }
            const auto p = static_cast<arma::uword>(row_of[r]);
            const auto q = static_cast<arma::uword>(col_of[c]);
            const arma::uword row_bus = p < nP ? pf.idx_dP(p) : pf.idx_dQ(p - nP);
            const arma::uword col_bus = q < na ? pf.idx_dVa(q) : pf.idx_dVm(q - na);
            const long long slot = slotOf(row_bus, col_bus);
            if (slot < 0) {
                EXPECT_TRUE(sameBits(v, 0.0)) << why << ", entry " << k << " without a Ybus entry: " << v;
                continue;
            }
            const C d = (q < na ? dVa : dVm)(static_cast<arma::uword>(slot));
            EXPECT_TRUE(sameBits(v, p < nP ? d.real() : d.imag()))
                << why << ", entry " << k << " (" << row_bus << ", " << col_bus << "): " << v << " against "
                << (p < nP ? d.real() : d.imag());
            ++derivatives;
        }
    }
    EXPECT_GT(derivatives, 0u) << why;
}

// The Newton system's matrix against the Jacobian: the Jacobian's entries at its places, a held bus's row and
// column as an identity row, zero everywhere else.
void expectNewtonSystemHoldsTheJacobian(PfBasicFormulation& pf, const std::string& why) {
    expectNewtonValuesAreTheDerivatives(pf, why);
    const RealMatrix J(pf.get_jacobian());
    const NewtonSystem s = pf.get_newton_system();
    const RealMatrix A(*s.A);
    ASSERT_EQ(s.rows, J.n_rows) << why;
    ASSERT_EQ(s.cols, J.n_cols) << why;
    ASSERT_NE(s.row_places, nullptr) << why;
    const IndexVector& rows = *s.row_places;
    const IndexVector& cols = *s.col_places;
    EXPECT_EQ(arma::abs(A(rows, cols) - J).max(), 0.0) << why;
    RealMatrix rest = A;
    rest(rows, cols).zeros();
    // What is left: one 1 in every row and column that the Jacobian does not use, on a shared bus.
    const arma::uword held = A.n_rows - rows.n_elem;
    EXPECT_EQ(A.n_rows, A.n_cols) << why;
    EXPECT_EQ(arma::accu(rest != 0.0), held) << why;
    EXPECT_EQ(arma::accu(rest), static_cast<double>(held)) << why;
    // The Newton step through the held system is the step of the Jacobian alone.
    RealSparseLu lu;
    ASSERT_TRUE(factorNewtonSystem(lu, s, true)) << why;
    const RealVector f = pf.f;
    RealVector dx;
    RealVector work;
    ASSERT_TRUE(solveNewtonSystem(lu, s, f, dx, work)) << why;
    const RealVector expected = arma::solve(J, RealVector(-f));
    EXPECT_LT(arma::abs(dx - expected).max(), 1e-10 * std::max(1.0, arma::abs(expected).max())) << why;
}

TEST(BasicFormulation, NewtonMatrixValuesAreTheDerivativesToTheBit) {
    // The values are written straight from the derivatives into their places: at a flat start (exact zeros of the
    // lossless transformers, stored), away from it, with current and admittance injections on every bus, with and
    // without reactive limits (held rows and columns), and with the bus currents of an update or computed anew.
    struct Case {
        std::string why;
        std::function<NumericalCircuit()> make;
        bool control_Q;
        double shift;
        bool evaluate_between; // an evaluation elsewhere: the currents of the update are no longer at hand
    };
    const std::vector<Case> cases = {
        {"IEEE 14, flat start, limits on", test::ieee14Circuit, true, 0.0, false},
        {"IEEE 14, flat start, limits off", test::ieee14Circuit, false, 0.0, false},
        {"IEEE 14 away from the start, currents computed anew", test::ieee14Circuit, true, 0.02, true},
        {"meshed grid with phase shifter, PQV and P buses", test::meshedControlCircuit, true, 0.013, false},
        {"meshed grid, limits off, currents computed anew", test::meshedControlCircuit, false, -0.01, true},
    };
    for (const Case& c : cases) {
        const NumericalCircuit nc = c.make();
        PowerFlowOptions options;
        options.control_Q = c.control_Q;
        PfBasicFormulation pf = makeBasic(nc, options);
        pf.I0 += C(0.03, -0.01);
        pf.Y0 += C(0.02, 0.01);
        const RealVector x = pf.get_unknowns() + c.shift;
        pf.update(x, 0.0);
        if (c.evaluate_between) {
            pf.evaluate(x + 0.05);
        }
        expectNewtonValuesAreTheDerivatives(pf, c.why);
        // Once more with other values in the same places.
        pf.update(x + 0.004, 0.0);
        expectNewtonValuesAreTheDerivatives(pf, c.why + ", second state");
    }
}

struct Pattern {
    std::vector<arma::uword> col_ptrs;
    std::vector<arma::uword> row_indices;
    bool operator==(const Pattern& o) const { return col_ptrs == o.col_ptrs && row_indices == o.row_indices; }
};

Pattern patternOf(const SparseMatrix& A) {
    A.sync();
    return {std::vector<arma::uword>(A.col_ptrs, A.col_ptrs + A.n_cols + 1),
            std::vector<arma::uword>(A.row_indices, A.row_indices + A.n_nonzero)};
}

TEST(BasicFormulation, NewtonSystemKeepsOnePatternThroughReactiveLimitSwitches) {
    // IEEE 14 with the units of bus 8 limited to 10 MVAr (they give about 17 at their set point): the bus turns
    // PQ near the solution. The Newton matrix keeps its pattern from the flat start (where the lossless
    // transformers give exact zeros) through the switch, and one LU analysis serves the whole solve.
    NumericalCircuit nc = test::ieee14Circuit();
    nc.generator_data.qmax(4) = 10.0;
    PowerFlowOptions options;
    options.max_iter = 60;
    PfBasicFormulation pf = makeBasic(nc, options);
    const arma::uword bus = 7;
    ASSERT_TRUE(arma::any(pf.simulation_indices.pv == bus));
    pf.update(pf.get_unknowns(), 0.0);
    expectNewtonSystemHoldsTheJacobian(pf, "flat start");
    const Pattern before = patternOf(*pf.get_newton_system().A);
    const arma::uword unknowns_before = pf.size();

    // The solve on a thread of its own, whose workspace has met no pattern yet.
    NumericPowerFlowResults r(0, 0, 0, 0);
    std::uint64_t analyses = 0;
    std::thread worker([&] {
        Logger logger;
        r = solveNewtonRaphson(pf, options.tolerance, static_cast<std::uint64_t>(options.max_iter),
                               options.trust_radius, logger);
        analyses = SolverWorkspace::forThisThread().analyses();
    });
    worker.join();
    ASSERT_TRUE(r.converged) << r.error;
    ASSERT_TRUE(arma::any(pf.simulation_indices.pq == bus)) << "the limit must have switched the bus";
    EXPECT_EQ(pf.size(), unknowns_before + 1) << "its magnitude is an unknown now";
    EXPECT_EQ(analyses, 1u) << "one analysis for the whole solve, the switch included";
    expectNewtonSystemHoldsTheJacobian(pf, "after the switch");
    EXPECT_TRUE(patternOf(*pf.get_newton_system().A) == before) << "the switch must not change the pattern";
}

TEST(BasicFormulation, NewtonSystemFollowsARemotePlantBackToItsBus) {
    // (0) slack 1.0 --- x 0.1 --- (1) plant of 0 MW within +-200 MVAr, holding bus 2 at 1.03 --- x 0.1 --- (2) load
    // j30; and (0) --- x 0.1 --- (3) a unit of its own at 1.0, so that buses can switch from the start. Driven by
    // hand: the plant is set to its upper limit at a point where it gives far more, then comes back when bus 2 stands
    // above 1.03 there. Back at its bus it leaves its reactive row and bus 2's magnitude column, of two buses, which
    // the Newton system must not keep.
    test::IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.0, 0.1, 0.0);
    g.addLine(1, 2, 0.0, 0.1, 0.0);
    g.addLine(0, 3, 0.0, 0.1, 0.0);
    const auto plant = g.addGenerator(1, 0.0, 1.03);
    plant->qmax_set.fill(200.0);
    plant->qmin_set.fill(-200.0);
    plant->control_bus.fill(g.grid.buses[2]);
    g.addGenerator(3, 0.0, 1.0);
    g.addLoad(2, 0.0, 30.0);
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    ASSERT_EQ(nc.bus_data.bus_types(1), static_cast<int>(BusMode::P));
    ASSERT_EQ(nc.bus_data.bus_types(3), static_cast<int>(BusMode::PV));
    PowerFlowOptions options;
    options.tolerance = 1e-10;
    PfBasicFormulation pf = makeBasic(nc, options);
    pf.control_error_threshold = std::numeric_limits<double>::infinity(); // judge the limits at any point
    const auto withVm = [&](arma::uword bus, double vm) {
        RealVector x = pf.get_unknowns();
        const arma::uword na = pf.idx_dVa.n_elem;
        for (arma::uword j = 0; j < pf.idx_dVm.n_elem; ++j) {
            if (pf.idx_dVm(j) == bus) {
                x(na + j) = vm;
            }
        }
        return x;
    };
    // At |V1| 1.2 the plant gives 10 (1.44 - 1.2) + 10 (1.44 - 1.2 * 1.03) p.u., some 440 MVAr.
    pf.update(withVm(1, 1.2), 1e9);
    ASSERT_TRUE(arma::any(pf.simulation_indices.pq == 1u) && arma::any(pf.simulation_indices.pq == 2u));
    expectNewtonSystemHoldsTheJacobian(pf, "at its upper limit");
    pf.update(withVm(2, 1.05), 1e9);
    ASSERT_TRUE(arma::any(pf.simulation_indices.p == 1u) && arma::any(pf.simulation_indices.pqv == 2u));
    expectNewtonSystemHoldsTheJacobian(pf, "back at its bus");
    // From there Newton lands on the solution: V2 = 1.03, 10 (V1 V2 - V2^2) = 0.3, 93.5 MVAr from the plant.
    pf.control_error_threshold = 0.01;
    Logger logger;
    const NumericPowerFlowResults r = solveNewtonRaphson(pf, options.tolerance, 30, options.trust_radius, logger);
    ASSERT_TRUE(r.converged) << r.error;
    EXPECT_NEAR(std::abs(r.V(2)), 1.03, 1e-9);
    EXPECT_NEAR(std::abs(r.V(1)), 1.03 + 0.03 / 1.03, 1e-9);
}

TEST(PolarKernels, FlatStartShortcutsGiveTheBitsOfTheLibraryCalls) {
    // Points on the positive real axis skip hypot, atan2 and the polar form; every other point takes them.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<C> points = {
        C(1.0, 0.0),  C(1.05, -0.0),  C(1e-300, 0.0), C(inf, 0.0), C(-1.0, 0.0), C(-1.0, -0.0), C(0.0, 0.0),
        C(-0.0, 0.0), C(1.0, 1e-300), C(0.98, -0.2),  C(nan, 0.0), C(0.0, -0.0), C(1.0, nan),   C(-inf, 0.0),
    };
    for (const C& m : points) {
        double vm = 0.0;
        double va = 0.0;
        polarParts(m, vm, va);
        EXPECT_TRUE(sameBits(vm, std::hypot(m.real(), m.imag()))) << m;
        EXPECT_TRUE(sameBits(va, std::atan2(m.imag(), m.real()))) << m;
        for (const C& a : points) {
            const double magnitude = std::abs(m);
            if (!(magnitude >= 0.0)) {
                continue; // std::polar asks for a magnitude of zero or more
            }
            EXPECT_TRUE(sameBits(magnitudeAtAngleOf(m, a), std::polar(magnitude, std::arg(a)))) << m << " at " << a;
        }
    }
}

TEST(BasicFormulation, AnswerJudgedWithItsOwnCurrentsHasTheBitsOfAFreshProduct) {
    // After a solve the formulation holds Ybus V of the answer: the island solve judges the answer with it instead
    // of another product, which must not move a bit of the error. IEEE 14 with the units of bus 8 limited switches
    // that bus to PQ on the way (the residuals are computed again after the switch).
    const auto limited14 = [] {
        NumericalCircuit nc = test::ieee14Circuit();
        nc.generator_data.qmax(4) = 10.0;
        return nc;
    };
    const std::vector<std::pair<std::function<NumericalCircuit()>, std::string>> grids = {
        {test::ieee14Circuit, "IEEE 14"},
        {limited14, "IEEE 14 with a reactive limit reached"},
        {test::meshedControlCircuit, "meshed grid with PQV and P buses, ZIP load"},
    };
    for (const auto& [make, why] : grids) {
        const NumericalCircuit nc = make();
        PowerFlowOptions options;
        options.max_iter = 60;
        PfBasicFormulation pf = makeBasic(nc, options);
        pf.I0 += C(0.01, 0.005); // current and admittance parts on every bus
        pf.Y0 += C(0.01, -0.005);
        Logger logger;
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-10, 60, 1.0, logger);
        ASSERT_TRUE(r.converged) << why;
        const SimulationIndices& si = pf.simulation_indices;
        const IndexVector held = joinIndices({&si.vd, &si.pv, &si.pqv});
        const ComplexVector* Ibus = pf.busCurrentsAt(r.V);
        ASSERT_NE(Ibus, nullptr) << why;
        // The currents themselves against a dense product.
        const ComplexVector dense = ComplexMatrix(pf.admittances.Ybus) * r.V;
        EXPECT_LT(arma::abs(*Ibus - dense).max(), 1e-12) << why;
        const double own = injectionMismatch(pf.admittances.Ybus, r.V, pf.S0, pf.I0, pf.Y0, pf.idx_dP, pf.idx_dQ, held,
                                             nc.bus_data.Vbus, Ibus);
        const double fresh = injectionMismatch(pf.admittances.Ybus, r.V, pf.S0, pf.I0, pf.Y0, pf.idx_dP, pf.idx_dQ,
                                               held, nc.bus_data.Vbus);
        EXPECT_TRUE(sameBits(own, fresh)) << why << ": " << own << " against " << fresh;
        EXPECT_LT(own, 1e-6) << why << ": the answer solves its model";

        // Held only for the very voltages of the present state.
        ComplexVector other = r.V;
        other(1) = C(std::nextafter(other(1).real(), 2.0), other(1).imag());
        EXPECT_EQ(pf.busCurrentsAt(other), nullptr) << why << ": a voltage one bit away";
        EXPECT_EQ(pf.busCurrentsAt(ComplexVector(r.V.head(2))), nullptr) << why << ": another length";
        pf.evaluate(pf.get_unknowns() + 0.01);
        EXPECT_EQ(pf.busCurrentsAt(r.V), nullptr) << why << ": a trial elsewhere wrote its own currents";
        pf.get_residuals();
        EXPECT_NE(pf.busCurrentsAt(r.V), nullptr) << why << ": the residuals compute them again";
    }
}

TEST(BasicFormulation, GivenSimulationIndicesAreTheFormulations) {
    // The island solve hands the formulation the indices it chose, whose slack it names: the formulation takes them
    // as they are. Found again from the formulation's own S0 (which holds the HVDC links' injections) another PV
    // bus could become the slack of a circuit without one, and take the balance unnamed. Without indices the
    // formulation finds them from its S0.
    NumericalCircuit no_slack = test::ieee14Circuit();
    const arma::uword slack = 0;
    ASSERT_EQ(no_slack.bus_data.bus_types(slack), static_cast<int>(BusMode::Slack));
    no_slack.bus_data.bus_types(slack) = static_cast<int>(BusMode::PV);
    const NumericalCircuit with_slack = test::meshedControlCircuit();
    struct Case {
        const NumericalCircuit* nc;
        std::function<SimulationIndices(const NumericalCircuit&)> given;
        std::string why;
    };
    const auto onesP = [](const NumericalCircuit& nc) {
        return nc.get_simulation_indices(RealVector(nc.bus_data.nbus, arma::fill::ones));
    };
    const auto otherTypes = [](const NumericalCircuit& nc) {
        std::vector<std::int32_t> types(nc.bus_data.bus_types.begin(), nc.bus_data.bus_types.end());
        types[1] = static_cast<std::int32_t>(BusMode::PQ);
        return SimulationIndices(RealVector(types.size(), arma::fill::ones), types);
    };
    const std::vector<Case> cases = {
        {&with_slack, onesP, "a slack bus"},
        {&no_slack, onesP, "no slack bus: the given powers promoted another PV bus"},
        {&with_slack, otherTypes, "indices of other bus types"},
    };
    for (const Case& c : cases) {
        const NumericalCircuit& nc = *c.nc;
        const SimulationIndices given = c.given(nc);
        const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
        const ComplexVector S0 = nc.get_power_injections_pu();
        for (const bool pass : {true, false}) {
            const SimulationIndices expected = pass ? given : nc.get_simulation_indices(RealVector(arma::real(S0)));
            const std::string why = c.why + (pass ? ", given" : ", none given");
            PfBasicFormulation pf(nc.bus_data.Vbus, S0, nc.get_current_injections_pu(),
                                  nc.get_admittance_injections_pu(), Qmin, Qmax, nc, PowerFlowOptions(), nullptr,
                                  pass ? &given : nullptr);
            const SimulationIndices& si = pf.simulation_indices;
            EXPECT_TRUE(sameBits(si.vd, expected.vd)) << why;
            EXPECT_TRUE(sameBits(si.pq, expected.pq)) << why;
            EXPECT_TRUE(sameBits(si.pv, expected.pv)) << why;
            EXPECT_TRUE(sameBits(si.pqv, expected.pqv)) << why;
            EXPECT_TRUE(sameBits(si.p, expected.p)) << why;
            EXPECT_TRUE(sameBits(si.no_slack, expected.no_slack)) << why;
            EXPECT_EQ(si.types, expected.types) << why;
        }
    }
    // The case without a slack is only a test when the given powers do promote another bus.
    EXPECT_FALSE(
        sameBits(onesP(no_slack).vd,
                 no_slack.get_simulation_indices(RealVector(arma::real(no_slack.get_power_injections_pu()))).vd));
}

TEST(BasicFormulation, NewtonLayoutOfTheLastFormulationServesOnlyTheSameLists) {
    // A formulation takes the Newton layout its thread made last when its index lists and the reactive-limit switch
    // are those it was made from. In this order each system must be the one a thread that met nothing before makes.
    const auto pvMadePq = [] {
        NumericalCircuit nc = test::ieee14Circuit();
        nc.bus_data.bus_types(5) = static_cast<int>(BusMode::PQ);
        return nc;
    };
    struct Step {
        std::function<NumericalCircuit()> make;
        bool control_Q;
        std::string why;
    };
    const std::vector<Step> steps = {
        {test::ieee14Circuit, true, "IEEE 14, limits on"},
        {test::ieee14Circuit, true, "the same again"},
        {test::ieee14Circuit, false, "the same lists, limits off"},
        {test::ieee14Circuit, true, "limits on again"},
        {pvMadePq, true, "a PV bus made PQ: other lists, as many buses"},
        {test::meshedControlCircuit, true, "another grid"},
        {test::ieee14Circuit, true, "IEEE 14 after it"},
    };
    struct System {
        RealMatrix A;
        arma::uword rows = 0, cols = 0;
        IndexVector row_places, col_places;
    };
    const auto systemOf = [](const Step& step) {
        const NumericalCircuit nc = step.make();
        PowerFlowOptions options;
        options.control_Q = step.control_Q;
        PfBasicFormulation pf = makeBasic(nc, options);
        pf.update(pf.get_unknowns() + 0.01, 0.0);
        const NewtonSystem s = pf.get_newton_system();
        System out;
        out.A = RealMatrix(*s.A);
        out.rows = s.rows;
        out.cols = s.cols;
        if (s.row_places) {
            out.row_places = *s.row_places;
            out.col_places = *s.col_places;
        }
        return out;
    };
    for (const Step& step : steps) {
        const System kept = systemOf(step);
        System fresh;
        std::thread([&] { fresh = systemOf(step); }).join();
        ASSERT_EQ(kept.A.n_rows, fresh.A.n_rows) << step.why;
        ASSERT_EQ(kept.A.n_cols, fresh.A.n_cols) << step.why;
        EXPECT_TRUE(sameBits(kept.A, fresh.A)) << step.why;
        EXPECT_EQ(kept.rows, fresh.rows) << step.why;
        EXPECT_EQ(kept.cols, fresh.cols) << step.why;
        EXPECT_TRUE(sameBits(kept.row_places, fresh.row_places)) << step.why;
        EXPECT_TRUE(sameBits(kept.col_places, fresh.col_places)) << step.why;
    }
}

} // namespace
} // namespace ondrix
