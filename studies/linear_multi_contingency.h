#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "model/circuit/assets.h"
#include "studies/contingency_indices.h"

#include <deque>
#include <memory>
#include <vector>

namespace ondrix {

class MultiCircuit;

// The compensated factors of one contingency group: post-contingency flows of every branch from the base flows
// (and the injection changes) in one step.
class LinearMultiContingency {
public:
    LinearMultiContingency(IndexVector branch_indices_, IndexVector bus_indices_, SparseMatrix mlodf_factors_,
                           SparseMatrix compensated_ptdf_factors_, RealVector injections_factor_,
                           bool islanding_ = false);
    LinearMultiContingency(const LinearMultiContingency&) = default;
    LinearMultiContingency& operator=(const LinearMultiContingency&) = default;

    bool has_injection_contingencies() const { return bus_indices.n_elem > 0; }

    // base + MLODF base(branch_indices) [+ CPTDF dP(bus_indices)].
    RealVector get_contingency_flows(const RealVector& base_flow, const RealVector& injections) const;
    RealVector get_contingency_flows(const RealVector& base_flow) const;

    IndexVector branch_indices;
    IndexVector bus_indices;
    SparseMatrix mlodf_factors;            // nbr x k
    SparseMatrix compensated_ptdf_factors; // nbr x m when m > 0, else empty
    RealVector injections_factor;
    // The outages split the grid: the linear factors cannot redistribute the flows. The factors then only zero
    // the outaged branches and leave every other flow as it was.
    bool islanding = false;
};

// The factors of chosen contingency groups of one grid: index sets once, numeric factors per compute().
class LinearMultiContingencies {
public:
    // Power-percentage events index the bus of any injection device (generators, batteries, loads, static
    // generators, external grids, shunts); events whose device is not found, and groups without events, are named in
    // logger when one is given (ContingencyIndices; a group: its name and idtag). An empty pointer among the groups
    // throws std::invalid_argument.
    LinearMultiContingencies(const MultiCircuit& grid, const DeviceList<ContingencyGroup>& contingency_groups_used_,
                             Logger* logger = nullptr);
    LinearMultiContingencies(const LinearMultiContingencies& other);
    LinearMultiContingencies& operator=(const LinearMultiContingencies& other);
    LinearMultiContingencies(LinearMultiContingencies&&) noexcept = default;
    LinearMultiContingencies& operator=(LinearMultiContingencies&&) noexcept = default;

    // Rebuilds multi_contingencies from a LinearAnalysis of a circuit of the same grid (LODF first). A group whose
    // outages split the grid is marked islanding and, when logger is given, reported there as a Warning. A group
    // that opens a branch marked in merged (a closed switch whose buses the compile merged: no outage the factors
    // can take) is marked islanding too, so that it is left out, but not reported: its caller names the switch.
    void compute(const RealMatrix& lodf, const RealMatrix& ptdf, double ptdf_threshold, double lodf_threshold,
                 Logger* logger = nullptr, const std::vector<char>* merged = nullptr);

    // The grid's contingencies of this group (a copy); empty when it has none. An empty pointer throws
    // std::invalid_argument.
    DeviceList<Contingency> queryGroup(const std::shared_ptr<ContingencyGroup>& cg) const;

    DeviceList<ContingencyGroup> contingency_groups_used;
    std::deque<ContingencyIndices> contingency_indices_list;
    // Items are shared so that handles given out stay valid after the next compute, which replaces the list.
    std::deque<std::shared_ptr<LinearMultiContingency>> multi_contingencies;
    ContingencyGroupMap contingency_group_dict;
};

} // namespace ondrix
