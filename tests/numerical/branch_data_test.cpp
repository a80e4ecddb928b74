/*
 * Checks how branch data keeps bus ends in two forms, the F and T arrays and the two sparse
 * connectivity matrices, and how slicing and remapping change them. Connecting a branch writes
 * both forms; slicing builds a new block in island numbering, while remapping rewrites F and T
 * alone. Controls and sparse tap tables are followed through the same slices. The failure cases
 * expect std::out_of_range when an index or a replaced array does not fit.
 */
#include "numerical/active_branch_data.h"
#include "numerical/passive_branch_data.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ondrix {
namespace {

TEST(BranchData, DefaultsAfterConstruction) {
    const PassiveBranchData p(2, 3);
    const ActiveBranchData a(2, 3);
    EXPECT_EQ(p.nelm, 2u);
    EXPECT_EQ(p.nbus, 3u);
    EXPECT_EQ(a.nelm, 2u);
    EXPECT_EQ(a.nbus, 3u);
    for (arma::uword k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(p.active(k), 1);
        EXPECT_EQ(p.contingency_enabled(k), 1);
        EXPECT_EQ(p.monitor_loading(k), 1);
        // Bus 0 is also a real bus, so F and T alone cannot show that a branch is unconnected. The
        // empty matrices checked below do show it.
        EXPECT_EQ(p.F(k), 0);
        EXPECT_EQ(p.T(k), 0);
        EXPECT_FALSE(p.reducible[k]);
        EXPECT_DOUBLE_EQ(p.virtual_tap_t(k), 1.0);
        EXPECT_DOUBLE_EQ(p.virtual_tap_f(k), 1.0);
        EXPECT_DOUBLE_EQ(p.R(k), 0.0);
        EXPECT_DOUBLE_EQ(p.B2(k), 0.0);
        EXPECT_EQ(p.conn[k], WindingsConnection::GG);
        EXPECT_EQ(a.is_controlled(k), 0);
        EXPECT_DOUBLE_EQ(a.tap_module(k), 1.0);
        EXPECT_DOUBLE_EQ(a.tap_module_min(k), 0.1);
        EXPECT_DOUBLE_EQ(a.tap_module_max(k), 1.5);
        EXPECT_DOUBLE_EQ(a.tap_angle(k), 0.0);
        // The limit is the literal 6.28, not two pi; the comparison is tight enough to tell them
        // apart.
        EXPECT_DOUBLE_EQ(a.tap_angle_min(k), -6.28);
        EXPECT_DOUBLE_EQ(a.tap_angle_max(k), 6.28);
        EXPECT_DOUBLE_EQ(a.vset(k), 1.0);
        EXPECT_DOUBLE_EQ(a.m_taps(k), 0.0);
        EXPECT_EQ(a.tap_module_control_mode[k], TapModuleControl::fixed);
        EXPECT_EQ(a.tap_phase_control_mode[k], TapPhaseControl::fixed);
    }
    EXPECT_EQ(p.C_branch_bus_f.n_rows, 2u);
    EXPECT_EQ(p.C_branch_bus_f.n_cols, 3u);
    EXPECT_EQ(p.C_branch_bus_f.n_nonzero, 0u);
    EXPECT_EQ(p.C_branch_bus_t.n_rows, 2u);
    EXPECT_EQ(p.C_branch_bus_t.n_cols, 3u);
    EXPECT_EQ(p.C_branch_bus_t.n_nonzero, 0u);
    EXPECT_FALSE(a.any_pf_control);
    // The count follows the number of branches even with no table stored, since the map holds
    // entries just for branches that have one.
    EXPECT_EQ(a.tap_module_tables.count, 2u);
    EXPECT_TRUE(a.tap_module_tables.map.empty());
}

TEST(BranchData, SetBranchConnection) {
    BranchParentData b(2, 3);
    b.setBranchConnection(1, 0, 2);
    b.setBranchConnection(1, 0, 2); // assigned, not added
    EXPECT_EQ(b.C_branch_bus_f(1, 0), 1);
    EXPECT_EQ(b.C_branch_bus_t(1, 2), 1);
    EXPECT_EQ(b.C_branch_bus_f.n_nonzero, 1u);
    EXPECT_EQ(b.C_branch_bus_t.n_nonzero, 1u);
    EXPECT_EQ(b.F(1), 0);
    EXPECT_EQ(b.T(1), 2);
    // Connecting a branch leaves its own position as the original index.
    EXPECT_EQ(b.original_idx(1), 1u);

    struct Case {
        const char* why;
        std::uint64_t k, f, t;
        const char* text;
    };
    // A 2 by 3 matrix accepts rows 0 to 1 and columns 0 to 2, so each case goes one past a single
    // limit. The text shows that the sparse matrix access raises the error.
    const Case cases[] = {
        {"branch past the rows", 2, 0, 1, "SpMat::operator(): out of bounds"},
        {"from bus past the columns", 0, 3, 1, "SpMat::operator(): out of bounds"},
        {"to bus past the columns", 0, 1, 3, "SpMat::operator(): out of bounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BranchParentData d(2, 3);
        try {
            d.setBranchConnection(c.k, c.f, c.t);
            FAIL() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        // The matrices must be written before F and T: in the last case the from bus 1 is valid,
        // yet F(0) has to stay 0 when the to bus fails.
        EXPECT_EQ(d.F(0), 0);
        EXPECT_EQ(d.T(0), 0);
    }

    // The indices fit both matrices, so the shortened F is what has to raise the error.
    BranchParentData shortF(2, 3);
    shortF.F = Int64Vector(1, arma::fill::zeros);
    EXPECT_THROW(shortF.setBranchConnection(1, 0, 2), std::out_of_range);
}

// Four buses, three branches:  0 -b0- 1 -b1- 2 -b2- 3 ; the island is buses {2, 1}.
PassiveBranchData chain() {
    PassiveBranchData p(3, 4);
    for (arma::uword k = 0; k < 3; ++k) {
        p.setBranchConnection(k, k, k + 1);
        p.names[k] = "br" + std::to_string(k);
        p.idtag[k] = "tag" + std::to_string(k);
        p.rates(k) = 100.0 + static_cast<double>(k);
        p.R(k) = 0.01 * static_cast<double>(k + 1);
        p.X(k) = 0.1 * static_cast<double>(k + 1);
        p.B0(k) = 0.5 + static_cast<double>(k);
        p.virtual_tap_f(k) = 1.0 + 0.01 * static_cast<double>(k);
        // A different value per branch lets the slice test notice entries copied from the wrong
        // position.
        p.conn[k] = static_cast<WindingsConnection>(k);
        p.reducible[k] = k == 1;
    }
    return p;
}

TEST(BranchData, SliceRenumbersBusesAndDeactivatesOutsideEnds) {
    const PassiveBranchData p = chain();
    // The reversed order makes position and source branch differ at both ends, so a slice that
    // ignored the order would fail.
    const IndexVector elements{2, 1, 0};
    const IndexVector buses{2, 1};
    // Indexed by old bus and holding the new position, or -1 for a bus outside the island. It must
    // agree with the bus list: old bus 2 is first there, so entry 2 is 0, and old bus 1 maps to 1.
    const Int64Vector bus_map{-1, 1, 0, -1};
    const PassiveBranchData s = p.slice(elements, buses, bus_map);

    ASSERT_EQ(s.nelm, 3u);
    ASSERT_EQ(s.nbus, 2u);
    struct Row {
        arma::uword k;
        arma::sword F, T;
        int active;
    };
    // Branch 2 runs from bus 2 to bus 3, which map to 0 and -1, so it is kept but inactive. Branch
    // 1 runs from 1 to 2, giving 1 and 0, and stays active. Branch 0 loses its from end instead.
    const Row rows[] = {{2, 0, -1, 0}, {1, 1, 0, 1}, {0, -1, 1, 0}};
    for (arma::uword i = 0; i < 3; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.k);
        EXPECT_EQ(s.F(i), r.F);
        EXPECT_EQ(s.T(i), r.T);
        EXPECT_EQ(s.active(i), r.active);
        EXPECT_EQ(s.original_idx(i), r.k);
        EXPECT_EQ(s.names[i], p.names[r.k]);
        EXPECT_EQ(s.idtag[i], p.idtag[r.k]);
        EXPECT_EQ(s.rates(i), p.rates(r.k));
        EXPECT_EQ(s.R(i), p.R(r.k));
        EXPECT_EQ(s.X(i), p.X(r.k));
        EXPECT_EQ(s.B0(i), p.B0(r.k));
        EXPECT_EQ(s.virtual_tap_f(i), p.virtual_tap_f(r.k));
        EXPECT_EQ(s.conn[i], p.conn[r.k]);
        EXPECT_EQ(s.reducible[i], p.reducible[r.k]);
        // Connectivity keeps only the ends inside the island.
        for (arma::uword j = 0; j < 2; ++j) {
            // An end of -1 equals no column, so that row is expected to be all zero.
            EXPECT_EQ(s.C_branch_bus_f(i, j), (r.F == static_cast<arma::sword>(j)) ? 1 : 0);
            EXPECT_EQ(s.C_branch_bus_t(i, j), (r.T == static_cast<arma::sword>(j)) ? 1 : 0);
        }
    }
    EXPECT_EQ(s.C_branch_bus_f.n_rows, 3u);
    EXPECT_EQ(s.C_branch_bus_f.n_cols, 2u);
    // Three branches, with one from end and one to end outside the island, leave two entries in
    // each matrix.
    EXPECT_EQ(s.C_branch_bus_f.n_nonzero, 2u);
    EXPECT_EQ(s.C_branch_bus_t.n_nonzero, 2u);
}

TEST(BranchData, SliceOfNothing) {
    const PassiveBranchData p = chain();
    // The column count comes from the bus list, so it stays 2 even when no branch is kept.
    const PassiveBranchData s = p.slice(IndexVector(), IndexVector{0, 1}, Int64Vector{0, 1, -1, -1});
    EXPECT_EQ(s.nelm, 0u);
    EXPECT_EQ(s.nbus, 2u);
    EXPECT_EQ(s.C_branch_bus_f.n_cols, 2u);
}

TEST(BranchData, SliceOutOfRange) {
    struct Case {
        const char* why;
        IndexVector elements;
        Int64Vector bus_map;
        void (*damage)(PassiveBranchData&);
    };
    const Int64Vector full{0, 1, 2, 3};
    // Each case selects the branch that meets the damage. Branch 2 ends at bus 3, which a map of
    // length 3 does not cover, and rates of length 1 fail for branch 1. A from bus of -1 is an
    // error in the input, although -1 is a normal result of a slice.
    const Case cases[] = {
        {"element index equal to nelm", IndexVector{3}, full, [](PassiveBranchData&) {}},
        {"bus map shorter than the buses", IndexVector{2}, Int64Vector{0, 1, 2}, [](PassiveBranchData&) {}},
        {"negative from bus", IndexVector{0}, full, [](PassiveBranchData& p) { p.F(0) = -1; }},
        {"to bus past the map", IndexVector{0}, full, [](PassiveBranchData& p) { p.T(0) = 4; }},
        {"rates replaced by a shorter array", IndexVector{1}, full,
         [](PassiveBranchData& p) { p.rates = RealVector(1, arma::fill::zeros); }},
        {"X replaced by a shorter array", IndexVector{2}, full,
         [](PassiveBranchData& p) { p.X = RealVector(2, arma::fill::zeros); }},
        {"names shorter than nelm", IndexVector{2}, full, [](PassiveBranchData& p) { p.names.resize(2); }},
        {"connection list shorter than nelm", IndexVector{2}, full, [](PassiveBranchData& p) { p.conn.resize(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PassiveBranchData p = chain();
        c.damage(p);
        EXPECT_THROW(p.slice(c.elements, IndexVector{0, 1, 2, 3}, c.bus_map), std::out_of_range);
    }
}

TEST(BranchData, ActiveSliceKeepsControlsAndFlag) {
    ActiveBranchData a(3, 4);
    // The table maps store addresses of these vectors, so the vectors must outlive both the source
    // block and its slice.
    const RealVector table5{0.9, 1.0, 1.1};
    const RealVector table2{-0.1, 0.0, 0.1};
    for (arma::uword k = 0; k < 3; ++k) {
        a.tap_module(k) = 1.0 + 0.01 * static_cast<double>(k);
        a.tap_angle(k) = 0.1 * static_cast<double>(k);
        // Gives 3, 2, 1, values that differ from the branch positions, so renumbering would be
        // noticed.
        a.tap_controlled_buses(k) = 3 - static_cast<arma::sword>(k);
        a.Pset(k) = static_cast<double>(k);
        a.vset(k) = 1.02;
        a.m_taps(k) = 7.0 + static_cast<double>(k);
    }
    // Branch 0 alone gets control modes and is left out of the slice below.
    a.tap_module_control_mode[0] = TapModuleControl::Vm;
    a.tap_phase_control_mode[0] = TapPhaseControl::Pf;
    a.tap_module_tables.map[0] = &table5;
    a.tap_angle_tables.map[2] = &table2;
    a.any_pf_control = true;

    // This overload takes no bus map, which is why the controlled buses stay in the old numbering.
    const ActiveBranchData s = a.slice(IndexVector{2, 1}, IndexVector{0, 1});
    ASSERT_EQ(s.nelm, 2u);
    EXPECT_EQ(s.nbus, 2u);
    const arma::uword src[] = {2, 1};
    for (arma::uword i = 0; i < 2; ++i) {
        SCOPED_TRACE(src[i]);
        EXPECT_EQ(s.tap_module(i), a.tap_module(src[i]));
        EXPECT_EQ(s.tap_angle(i), a.tap_angle(src[i]));
        EXPECT_EQ(s.tap_controlled_buses(i), a.tap_controlled_buses(src[i])); // not renumbered
        EXPECT_EQ(s.Pset(i), a.Pset(src[i]));
        EXPECT_EQ(s.m_taps(i), a.m_taps(src[i]));
        EXPECT_EQ(s.tap_module_control_mode[i], TapModuleControl::fixed);
    }
    EXPECT_TRUE(s.any_pf_control); // even though no kept branch has a control
    // The module table belonged to branch 0, which was dropped.
    EXPECT_TRUE(s.tap_module_tables.map.empty());
    ASSERT_EQ(s.tap_angle_tables.map.size(), 1u);
    // The key changes from branch 2 to its new position 0, while the pointer still leads to the
    // same vector.
    EXPECT_EQ(s.tap_angle_tables.map.at(0), &table2);
    EXPECT_EQ(s.tap_angle_tables.count, 2u);

    EXPECT_THROW(a.slice(IndexVector{3}, IndexVector{0}), std::out_of_range);
    // Element 1 is a valid branch, so the error has to come from the vset array of length 1.
    a.vset = RealVector(1, arma::fill::ones);
    EXPECT_THROW(a.slice(IndexVector{1}, IndexVector{0}), std::out_of_range);
}

TEST(BranchData, IndexMapSlice) {
    const RealVector t2{1.0}, t7{2.0};
    IndexMap m(8);
    m.map[2] = &t2;
    m.map[7] = &t7;
    // Slices in place. Key 2 is found at position 1 and becomes key 1, key 5 has no table and adds
    // nothing, and key 7 is dropped. The count becomes the length of the list.
    m.slice(IndexVector{5, 2});
    EXPECT_EQ(m.count, 2u);
    ASSERT_EQ(m.map.size(), 1u);
    EXPECT_EQ(m.map.at(1), &t2);

    IndexMap source(3);
    source.map[1] = &t2;
    IndexMap moved(std::move(source));
    EXPECT_EQ(moved.map.size(), 1u);
    // The moved-from map has to be empty, so the same tables are not reachable from both objects.
    EXPECT_TRUE(source.map.empty());
}

TEST(BranchData, MonitoredIndices) {
    BranchParentData b(4, 1);
    // A branch counts as monitored when its value is above zero: 2 is accepted, and 0 and -1 are
    // not.
    b.monitor_loading = IntVector{1, 0, 2, -1};
    const IndexVector m = b.getMonitoredIndices();
    ASSERT_EQ(m.n_elem, 2u);
    EXPECT_EQ(m(0), 0u);
    EXPECT_EQ(m(1), 2u);
    EXPECT_EQ(BranchParentData(0, 3).getMonitoredIndices().n_elem, 0u);
}

TEST(BranchData, RemapBuses) {
    BranchParentData b(2, 4);
    b.setBranchConnection(0, 3, 2);
    b.setBranchConnection(1, 0, 3);
    // The map is indexed by old bus and may repeat a target: bus 3 is merged into bus 1. Branch 0
    // goes from 3 and 2 to 1 and 2, branch 1 from 0 and 3 to 0 and 1.
    b.remapBuses(IndexVector{0, 1, 2, 1});
    EXPECT_EQ(b.F(0), 1);
    EXPECT_EQ(b.T(0), 2);
    EXPECT_EQ(b.F(1), 0);
    EXPECT_EQ(b.T(1), 1);
    // After a remap the matrices still use the old numbering and no longer agree with F and T.
    EXPECT_EQ(b.C_branch_bus_f(0, 3), 1); // connectivity untouched
    EXPECT_EQ(b.C_branch_bus_t(1, 3), 1);

    struct Case {
        const char* why;
        void (*damage)(BranchParentData&);
    };
    // The damage is on branch 1, so the loop has to check each branch and not just the first.
    const Case cases[] = {
        {"bus past the map", [](BranchParentData& d) { d.T(1) = 4; }},
        {"negative bus", [](BranchParentData& d) { d.F(1) = -1; }},
        {"T shorter than nelm", [](BranchParentData& d) { d.T = Int64Vector(1, arma::fill::zeros); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BranchParentData d(2, 4);
        d.setBranchConnection(0, 3, 2);
        d.setBranchConnection(1, 0, 3);
        c.damage(d);
        EXPECT_THROW(d.remapBuses(IndexVector{0, 1, 2, 1}), std::out_of_range);
    }
}

TEST(BranchData, FlowSetPointReferences) {
    ActiveBranchData a(2, 2);
    a.getPsetAt(1) = 0.5;
    // The accessors return references, so compound assignment works on the stored value: 0 minus
    // 0.25 gives -0.25.
    a.getQsetAt(0) -= 0.25;
    EXPECT_DOUBLE_EQ(a.Pset(1), 0.5);
    EXPECT_DOUBLE_EQ(a.Qset(0), -0.25);
    EXPECT_THROW(a.getPsetAt(2), std::out_of_range);
    EXPECT_THROW(a.getQsetAt(2), std::out_of_range);
}

} // namespace
} // namespace ondrix
