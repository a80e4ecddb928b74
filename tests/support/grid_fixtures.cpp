/*
 * Builds small power grids for tests by writing straight into the data arrays of a
 * NumericalCircuit. The constructor call in each fixture gives the element counts, and the helpers
 * then fill branch, generator and load rows by index, so tables and counts have to agree. Order
 * matters for the start voltages: setGenerator also writes the voltage of its bus, so a flat
 * profile has to be laid down before it and a custom profile after it. The finished circuit is
 * returned by value, and no state is kept between calls.
 */
#include "support/grid_fixtures.h"

#include <vector>

namespace ondrix::test {

namespace {

// Rows are brace-initialised by position, so the field order here is the column order of the
// branch tables below. Swapping two of the doubles would still compile and quietly change the
// grid.
struct BranchRow {
    arma::uword f, t;
    double R, X, B, tap, shift;
};

// Row k becomes branch k in both the passive and the active arrays, which therefore need room for
// at least rows.size() branches. The order of a table is thus the branch numbering that tests see.
void setBranches(NumericalCircuit& nc, const std::vector<BranchRow>& rows) {
    auto& br = nc.passive_branch_data;
    auto& ab = nc.active_branch_data;
    for (arma::uword k = 0; k < rows.size(); ++k) {
        const BranchRow& r = rows[k];
        br.setBranchConnection(k, r.f, r.t);
        br.R(k) = r.R;
        br.X(k) = r.X;
        br.B(k) = r.B;
        br.rates(k) = 100.0;
        ab.tap_module(k) = r.tap;
        ab.tap_angle(k) = r.shift;
    }
}

// Fills generator i and also moves the start voltage of its bus to the set point at angle zero.
// With two generators on one bus, the later call would decide that voltage.
void setGenerator(NumericalCircuit& nc, arma::uword i, arma::uword bus, double P, double qmin, double qmax,
                  double vset) {
    auto& g = nc.generator_data;
    g.bus_idx(i) = static_cast<arma::sword>(bus);
    g.active(i) = 1;
    g.controllable(i) = 1;
    g.p(i) = P;
    g.pf(i) = 1.0;
    g.qmin(i) = qmin;
    g.qmax(i) = qmax;
    g.v(i) = vset;
    g.installed_p(i) = 100.0;
    // In the 14-bus grid, generator 4 turns bus 7 from 1 + j0 into 1.09 + j0 here.
    nc.bus_data.Vbus(bus) = std::complex<double>(vset, 0.0);
}

// The load index and the bus index are independent: in the 14-bus grid, load 5 sits on bus 8. S is
// the one power component written, so a fixture that wants current or admittance parts sets them
// itself afterwards.
void setLoad(NumericalCircuit& nc, arma::uword i, arma::uword bus, std::complex<double> S) {
    auto& l = nc.load_data;
    l.bus_idx(i) = static_cast<arma::sword>(bus);
    l.active(i) = 1;
    l.S(i) = S;
}

} // namespace

// The counts 14, 20, 11, 5 and 1 match the bus types, branch rows, loads, generators and shunt
// written below. Adding a row means raising the matching count too.
NumericalCircuit ieee14Circuit() {
    // nbus, nbr, nhvdc, nvsc, nload, ngen, nbatt, nshunt, Sbase, t_idx
    NumericalCircuit nc(14, 20, 0, 0, 11, 5, 0, 1, 100.0, 0);
    // Type codes: 3 is the slack, 2 a PV bus and 1 a PQ bus.
    const int types[14] = {3, 2, 2, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1};
    for (arma::uword i = 0; i < 14; ++i) {
        nc.bus_data.Vbus(i) = std::complex<double>(1.0, 0.0);
        nc.bus_data.setBusTypeAt(i, types[i]);
    }
    // Bus indices are zero-based, so {3, 6, ...} joins IEEE buses 4 and 7. Branches 0 to 16 have
    // tap 1, including the two from bus 6 with zero resistance; branches 17 to 19 carry the ratios
    // 0.978, 0.969 and 0.932.
    setBranches(nc, {
                        {0, 1, 0.01938, 0.05917, 0.0528, 1, 0},
                        {0, 4, 0.05403, 0.22304, 0.0492, 1, 0},
                        {1, 2, 0.04699, 0.19797, 0.0438, 1, 0},
                        {1, 3, 0.05811, 0.17632, 0.034, 1, 0},
                        {1, 4, 0.05695, 0.17388, 0.0346, 1, 0},
                        {2, 3, 0.06701, 0.17103, 0.0128, 1, 0},
                        {3, 4, 0.01335, 0.04211, 0, 1, 0},
                        {5, 10, 0.09498, 0.1989, 0, 1, 0},
                        {5, 11, 0.12291, 0.25581, 0, 1, 0},
                        {5, 12, 0.06615, 0.13027, 0, 1, 0},
                        {6, 7, 0, 0.17615, 0, 1, 0},
                        {6, 8, 0, 0.11001, 0, 1, 0},
                        {8, 9, 0.03181, 0.0845, 0, 1, 0},
                        {8, 13, 0.12711, 0.27038, 0, 1, 0},
                        {9, 10, 0.08205, 0.19207, 0, 1, 0},
                        {11, 12, 0.22092, 0.19988, 0, 1, 0},
                        {12, 13, 0.17093, 0.34802, 0, 1, 0},
                        {3, 6, 0, 0.20912, 0, 0.978, 0},
                        {3, 8, 0, 0.55618, 0, 0.969, 0},
                        {4, 5, 0, 0.25202, 0, 0.932, 0},
                    });
    setGenerator(nc, 0, 0, 232.4, 0, 10, 1.06);
    setGenerator(nc, 1, 1, 40, -40, 50, 1.045);
    setGenerator(nc, 2, 2, 0, 0, 40, 1.01);
    setGenerator(nc, 3, 5, 0, -6, 24, 1.07);
    setGenerator(nc, 4, 7, 0, -6, 24, 1.09);
    // Powers are in MW and MVAr on the 100 MVA base, so {21.7, 12.7} is 0.217 + j0.127 p.u. The
    // negative reactive part at bus 3 feeds reactive power into the grid.
    const std::vector<std::pair<arma::uword, std::complex<double>>> loads = {
        {1, {21.7, 12.7}}, {2, {94.2, 19}},  {3, {47.8, -3.9}}, {4, {7.6, 1.6}},   {5, {11.2, 7.5}}, {8, {29.5, 16.6}},
        {9, {9, 5.8}},     {10, {3.5, 1.8}}, {11, {6.1, 1.6}},  {12, {13.5, 5.8}}, {13, {14.9, 5}},
    };
    for (arma::uword i = 0; i < loads.size(); ++i) {
        setLoad(nc, i, loads[i].first, loads[i].second);
    }
    // 19 MVAr of capacitive susceptance at bus 9 (index 8): +j0.19 p.u. on the Ybus diagonal.
    nc.shunt_data.bus_idx(0) = 8;
    nc.shunt_data.active(0) = 1;
    nc.shunt_data.Y(0) = std::complex<double>(0.0, 19.0);
    return nc;
}

NumericalCircuit meshedControlCircuit() {
    NumericalCircuit nc(5, 6, 0, 0, 3, 2, 0, 1, 100.0, 0);
    // Codes 4 and 5 are the PQV and P buses, so each of the five types occurs once.
    const int types[5] = {3, 2, 1, 4, 5};
    for (arma::uword i = 0; i < 5; ++i) {
        nc.bus_data.Vbus(i) = std::complex<double>(1.0, 0.0);
        nc.bus_data.setBusTypeAt(i, types[i]);
    }
    setBranches(nc, {
                        {0, 1, 0.02, 0.06, 0.03, 1, 0},
                        {1, 2, 0.05, 0.19, 0.02, 1, 0},
                        {0, 2, 0.06, 0.17, 0.02, 1, 0},
                        {2, 3, 0.01, 0.20, 0, 1.05, 0},
                        {3, 4, 0.01, 0.25, 0.01, 0.98, 0.1},
                        {4, 0, 0.04, 0.12, 0.01, 1, 0},
                    });
    setGenerator(nc, 0, 0, 0, -100, 100, 1.02);
    setGenerator(nc, 1, 1, 40, -30, 30, 1.01);
    setLoad(nc, 0, 2, {60, 20});
    // Current and admittance parts make the load at bus 2 depend on its voltage, which adds terms
    // to the derivatives that a constant-power load lacks.
    nc.load_data.I(0) = {5, 2};
    nc.load_data.Y(0) = {3, -1};
    setLoad(nc, 1, 3, {20, 8});
    setLoad(nc, 2, 4, {15, 5});
    nc.shunt_data.bus_idx(0) = 2;
    nc.shunt_data.active(0) = 1;
    nc.shunt_data.Y(0) = std::complex<double>(1.0, 5.0);
    // Start away from the flat profile so that every derivative term is exercised.
    const double Vm[5] = {1.02, 1.01, 0.97, 0.99, 0.96};
    const double Va[5] = {0.0, -0.03, -0.08, -0.11, -0.05};
    // This has to stay after the setGenerator calls, which would otherwise reset buses 0 and 1 to
    // angle zero. Bus 2, for example, becomes 0.97 at -0.08 rad, about 0.9669 - j0.0775.
    for (arma::uword i = 0; i < 5; ++i) {
        nc.bus_data.Vbus(i) = std::polar(Vm[i], Va[i]);
    }
    return nc;
}

NumericalCircuit loneSlackWithSelfLoop() {
    NumericalCircuit nc(1, 1, 0, 0, 1, 0, 0, 1, 100.0, 0);
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.Vbus = {std::complex<double>(1.03, 0.1)};
    nc.load_data.bus_idx(0) = 0;
    nc.load_data.active(0) = 1;
    nc.load_data.S(0) = std::complex<double>(10, 4);
    nc.shunt_data.bus_idx(0) = 0;
    nc.shunt_data.active(0) = 1;
    nc.shunt_data.Y(0) = std::complex<double>(2, 20);
    nc.passive_branch_data.setBranchConnection(0, 0, 0);
    nc.passive_branch_data.R(0) = 0.01;
    nc.passive_branch_data.X(0) = 0.1;
    nc.passive_branch_data.B(0) = 0.04;
    nc.passive_branch_data.rates(0) = 100;
    return nc;
}

} // namespace ondrix::test
