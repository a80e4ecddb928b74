#include "studies/linear_multi_contingency.h"

#include "core/cancellation.h"
#include "core/group_outcomes.h"
#include "core/unlogged_warnings.h"
#include "core/vector_helpers.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/groups.h"

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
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

namespace {

// Texts copied one after the other into one buffer: a copy of thousands of idtags is one allocation, and the build
// reads them in order.
class Texts {
public:
    std::size_t add(const std::string& text) {
        text_ += text;
        ends_.push_back(text_.size());
        return ends_.size() - 1;
    }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

constexpr std::size_t kNoText = static_cast<std::size_t>(-1);

// What the index tables are built from, copied out of the grid's devices in one pass that has no safe point. The
// build, which costs tens of times as much (a tree of strings), reads only these copies and stops at safe points as
// it goes: a signal handler that edits devices meanwhile changes the grid, not the tables, which are those of the
// grid as it was when the study began.
struct TableSources {
    struct Event {
        std::shared_ptr<Contingency> device;
        std::size_t group_idtag;
        ContingencyEvent event;
    };
    struct Group {
        std::size_t idtag = kNoText; // kNoText: an empty pointer in the list
        std::size_t name = kNoText;
    };
    Texts texts;
    // The idtag of each bus and branch position; kNoText for an empty pointer, which takes its position.
    std::vector<std::size_t> buses;
    std::vector<std::size_t> branches;
    // Every injection device that a power-percentage event can scale, generators first: its idtag, its bus's.
    std::vector<std::pair<std::size_t, std::size_t>> injections;
    // The grid's contingencies of a group, in list order.
    std::vector<Event> events;
    std::vector<Group> groups;

    TableSources(const MultiCircuit& grid, const DeviceList<ContingencyGroup>& groups_used) {
        buses.reserve(grid.buses.size());
        for (const auto& bus : grid.buses) {
            buses.push_back(bus ? texts.add(bus->idtag) : kNoText);
        }
        const auto addBranches = [this](const auto& list) {
            for (const auto& branch : list) {
                branches.push_back(branch ? texts.add(branch->idtag) : kNoText);
            }
        };
        addBranches(grid.lines);
        addBranches(grid.dc_lines);
        addBranches(grid.transformers);
        addBranches(grid.windings);
        addBranches(grid.upfcs);
        addBranches(grid.series_reactances);
        addBranches(grid.switches);
        const auto addInjections = [this](const auto& devices) {
            for (const auto& d : devices) {
                if (d && d->bus) {
                    const std::size_t idtag = texts.add(d->idtag);
                    injections.emplace_back(idtag, texts.add(d->bus->idtag));
                }
            }
        };
        addInjections(grid.generators);
        addInjections(grid.batteries);
        addInjections(grid.static_generators);
        addInjections(grid.external_grids);
        addInjections(grid.loads);
        addInjections(grid.shunts);
        addInjections(grid.controllable_shunts);
        events.reserve(grid.contingencies.size());
        for (const auto& c : grid.contingencies) {
            if (c && c->group) {
                events.push_back(Event{c, texts.add(c->group->idtag), ContingencyEvent::of(c)});
            }
        }
        groups.reserve(groups_used.size());
        for (const auto& group : groups_used) {
            if (group) {
                const std::size_t idtag = texts.add(group->idtag);
                groups.push_back(Group{idtag, texts.add(group->name)});
            } else {
                groups.emplace_back();
            }
        }
    }
};

// The positions of idtags given in position order; the first of a repeated idtag keeps it.
IdtagIndexMap positionsOf(const Texts& texts, const std::vector<std::size_t>& idtags) {
    IdtagIndexMap map;
    std::string key;
    for (std::size_t i = 0; i < idtags.size(); ++i) {
        throwIfStopRequested();
        if (idtags[i] != kNoText) {
            key.assign(texts[idtags[i]]);
            map.try_emplace(key, i);
        }
    }
    return map;
}

} // namespace

LinearMultiContingencies::LinearMultiContingencies(const MultiCircuit& grid,
                                                   const DeviceList<ContingencyGroup>& contingency_groups_used_,
                                                   Logger* logger)
    : contingency_groups_used(contingency_groups_used_) {
    TableSources from(grid, contingency_groups_used);
    const Texts& texts = from.texts;
    const IdtagIndexMap bus_idx = positionsOf(texts, from.buses);
    const IdtagIndexMap branches = positionsOf(texts, from.branches);
    // Every injection device that a power-percentage event can scale, not only generators: leaving loads out would
    // drop their events from the linear study while the power-flow study applies them.
    IdtagIndexMap generator_bus;
    std::string key;
    for (const auto& [idtag, bus] : from.injections) {
        throwIfStopRequested();
        key.assign(texts[bus]);
        const auto it = bus_idx.find(key);
        if (it != bus_idx.end()) {
            key.assign(texts[idtag]);
            generator_bus.try_emplace(key, it->second);
        }
    }
    // The copies of each group's events beside the devices that the dictionary hands out, in list order, keyed by
    // the group's list there.
    std::unordered_map<const DeviceList<Contingency>*, std::vector<ContingencyEvent>> events_of;
    for (TableSources::Event& e : from.events) {
        throwIfStopRequested();
        key.assign(texts[e.group_idtag]);
        auto it = contingency_group_dict.lower_bound(key);
        if (it == contingency_group_dict.end() || it->first != key) {
            it = contingency_group_dict.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key),
                                                     std::forward_as_tuple());
        }
        it->second.push_back(std::move(e.device));
        events_of[&it->second].push_back(std::move(e.event));
    }
    for (const TableSources::Group& group : from.groups) {
        throwIfStopRequested();
        if (group.idtag == kNoText) {
            throw std::invalid_argument("Empty contingency group in the list of groups");
        }
        key.assign(texts[group.idtag]);
        const auto it = contingency_group_dict.find(key);
        if (it == contingency_group_dict.end()) {
            if (logger != nullptr) {
                logger->add_warning(kGroupWithoutEvents, std::string(texts[group.name]), key);
            }
            contingency_indices_list.emplace_back();
        } else {
            contingency_indices_list.emplace_back(events_of[&it->second], branches, generator_bus, logger);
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
            logger->add_warning(std::string(kGroupSplitsHead) + kGroupSplitsLinearTail,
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
