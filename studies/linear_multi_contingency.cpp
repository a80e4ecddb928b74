#include "studies/linear_multi_contingency.h"

#include "core/cancellation.h"
#include "core/unlogged_warnings.h"
#include "core/vector_helpers.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/groups.h"

#include <stdexcept>
#include <vector>

namespace ondrix {

namespace {

// Below this reciprocal condition number the outage matrix of a group is taken as singular: the outages together
// split the grid (an exactly singular matrix rounds to values about this size).
constexpr double kSingularRcond = 1e-10;

// -1 at (branch_indices[j], j): the outaged branches drop to zero and nothing else moves.
SparseMatrix zeroingFactors(const IndexVector& branches, arma::uword nbr) {
    SparseMatrix M(nbr, branches.n_elem);
    for (arma::uword j = 0; j < branches.n_elem; ++j) {
        M(branches[j], j) = -1.0;
    }
    return M;
}

// Whether the outage of branch c alone splits its island: it carries flow (a PTDF row that is not zero) and no
// other branch takes any of it (computeLodf zeroes the column of such a branch).
bool splitsIsland(const RealMatrix& lodf, const RealMatrix& ptdf, arma::uword c) {
    if (c >= lodf.n_cols || c >= ptdf.n_rows) {
        throw std::out_of_range("Mat::operator(): index out of bounds");
    }
    const double* col = lodf.colptr(c);
    for (arma::uword m = 0; m < lodf.n_rows; ++m) {
        if (m != c && col[m] != 0.0) {
            return false;
        }
    }
    for (arma::uword b = 0; b < ptdf.n_cols; ++b) {
        if (ptdf(c, b) != 0.0) {
            return true;
        }
    }
    return false;
}

} // namespace

LinearMultiContingency::LinearMultiContingency(IndexVector branch_indices_, IndexVector bus_indices_,
                                               SparseMatrix mlodf_factors_, SparseMatrix compensated_ptdf_factors_,
                                               RealVector injections_factor_, bool islanding_)
    : branch_indices(std::move(branch_indices_)), bus_indices(std::move(bus_indices_)),
      mlodf_factors(std::move(mlodf_factors_)), compensated_ptdf_factors(std::move(compensated_ptdf_factors_)),
      injections_factor(std::move(injections_factor_)), islanding(islanding_) {}

RealVector LinearMultiContingency::get_contingency_flows(const RealVector& base_flow) const {
    RealVector flows = base_flow;
    if (branch_indices.n_elem > 0) {
        flows += mlodf_factors * RealVector(base_flow.elem(branch_indices));
    }
    return flows;
}

RealVector LinearMultiContingency::get_contingency_flows(const RealVector& base_flow,
                                                         const RealVector& injections) const {
    RealVector flows = get_contingency_flows(base_flow);
    if (bus_indices.n_elem > 0) {
        flows += compensated_ptdf_factors * RealVector(injections.elem(bus_indices));
    }
    return flows;
}

LinearMultiContingencies::LinearMultiContingencies(const MultiCircuit& grid,
                                                   const DeviceList<ContingencyGroup>& contingency_groups_used_,
                                                   Logger* logger)
    : contingency_groups_used(contingency_groups_used_), contingency_group_dict(grid.get_contingency_group_dict()) {
    const IdtagIndexMap bus_idx = grid.get_bus_idx_dict();
    const IdtagIndexMap branches = grid.get_branches_dict();
    // Every injection device that a power-percentage event can scale, not only generators: leaving loads out would
    // drop their events from the linear study while the power-flow study applies them.
    IdtagIndexMap generator_bus = grid.get_generator_bus_idx_dict(bus_idx);
    const auto addInjections = [&](const auto& devices) {
        for (const auto& d : devices) {
            if (d && d->bus) {
                const auto it = bus_idx.find(d->bus->idtag);
                if (it != bus_idx.end()) {
                    generator_bus.try_emplace(d->idtag, it->second);
                }
            }
        }
    };
    addInjections(grid.batteries);
    addInjections(grid.static_generators);
    addInjections(grid.external_grids);
    addInjections(grid.loads);
    addInjections(grid.shunts);
    addInjections(grid.controllable_shunts);
    for (const auto& group : contingency_groups_used) {
        if (!group) {
            throw std::invalid_argument("Empty contingency group in the list of groups");
        }
        const auto it = contingency_group_dict.find(group->idtag);
        if (it == contingency_group_dict.end()) {
            if (logger != nullptr) {
                logger->add_warning(kGroupWithoutEvents, group->name, group->idtag);
            }
            contingency_indices_list.emplace_back();
        } else {
            contingency_indices_list.emplace_back(it->second, branches, generator_bus, logger);
        }
    }
}

LinearMultiContingencies::LinearMultiContingencies(const LinearMultiContingencies& other)
    : contingency_groups_used(other.contingency_groups_used), contingency_indices_list(other.contingency_indices_list),
      contingency_group_dict(other.contingency_group_dict) {
    for (const auto& item : other.multi_contingencies) {
        multi_contingencies.push_back(std::make_shared<LinearMultiContingency>(*item));
    }
}

LinearMultiContingencies& LinearMultiContingencies::operator=(const LinearMultiContingencies& other) {
    if (this != &other) {
        LinearMultiContingencies copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void LinearMultiContingencies::compute(const RealMatrix& lodf, const RealMatrix& ptdf, double ptdf_threshold,
                                       double lodf_threshold, Logger* logger, const std::vector<char>* merged) {
    std::deque<std::shared_ptr<LinearMultiContingency>> result;
    const arma::uword nbr = lodf.n_rows;
    // Per branch: -1 not looked at yet, else whether its outage alone splits its island.
    std::vector<signed char> splits(lodf.n_cols, -1);
    for (std::size_t g = 0; g < contingency_indices_list.size(); ++g) {
        throwIfStopRequested();
        const ContingencyIndices& ci = contingency_indices_list[g];
        const IndexVector& c = ci.branch_contingency_indices;
        const IndexVector& b = ci.bus_contingency_indices;
        const arma::uword k = c.n_elem;

        bool islanding = false;
        bool opens_merged = false;
        for (arma::uword i = 0; i < k && merged != nullptr; ++i) {
            opens_merged = opens_merged || (c[i] < merged->size() && (*merged)[c[i]] != 0);
        }
        for (arma::uword i = 0; i < k && !opens_merged; ++i) {
            if (c[i] < splits.size() && splits[c[i]] < 0) {
                splits[c[i]] = splitsIsland(lodf, ptdf, c[i]) ? 1 : 0;
            } else if (c[i] >= splits.size()) {
                throw std::out_of_range("Mat::operator(): index out of bounds");
            }
            islanding = islanding || splits[c[i]] > 0;
        }

        SparseMatrix mlodf;
        if (opens_merged) {
            mlodf = zeroingFactors(c, nbr);
        } else if (k == 1) {
            mlodf = sparsifyColumns(lodf, c, lodf_threshold);
        } else if (k >= 2) {
            RealMatrix M(k, k, arma::fill::eye);
            for (arma::uword i = 0; i < k; ++i) {
                for (arma::uword j = 0; j < k; ++j) {
                    if (i != j) {
                        M(i, j) = -lodf(c[i], c[j]);
                    }
                }
            }
            RealMatrix W;
            // A singular M: the outages together split the grid, and no inverse (nor pseudo-inverse) gives flows
            // that mean anything.
            if (!islanding && (arma::rcond(M) < kSingularRcond || !arma::inv(W, M))) {
                islanding = true;
            }
            mlodf = islanding ? zeroingFactors(c, nbr) : sparsify(RealMatrix(lodf.cols(c) * W), lodf_threshold);
        }
        if (islanding && k == 1) {
            mlodf = zeroingFactors(c, nbr);
        }

        SparseMatrix cptdf;
        if (b.n_elem > 0) {
            cptdf = sparsifyColumns(ptdf, b, ptdf_threshold);
            if (k > 0) {
                // sparsifyRowsColumns takes the columns first: entry (r, q) is ptdf(c[r], b[q]).
                cptdf += mlodf * sparsifyRowsColumns(ptdf, b, c, ptdf_threshold);
            }
        }
        if (islanding && logger != nullptr) {
            const auto& group = contingency_groups_used[g];
            logger->add_warning("The contingency group splits the grid: its linear factors only zero the outaged "
                                "branches",
                                group ? group->name : std::string(), group ? group->idtag : std::string());
        }
        result.push_back(std::make_shared<LinearMultiContingency>(IndexVector(c), IndexVector(b), std::move(mlodf),
                                                                  std::move(cptdf), RealVector(ci.injections_factors),
                                                                  islanding || opens_merged));
    }
    multi_contingencies = std::move(result);
}

DeviceList<Contingency> LinearMultiContingencies::queryGroup(const std::shared_ptr<ContingencyGroup>& cg) const {
    if (!cg) {
        throw std::invalid_argument("Empty contingency group");
    }
    const auto it = contingency_group_dict.find(cg->idtag);
    return it == contingency_group_dict.end() ? DeviceList<Contingency>() : it->second;
}

} // namespace ondrix
