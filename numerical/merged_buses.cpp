#include "numerical/merged_buses.h"

#include <algorithm>
#include <complex>
#include <stdexcept>

namespace ondrix {

namespace {

// The graph of the merged branches in service, kept by the thread: a study's steps reuse it.
struct CarryWork {
    std::vector<arma::uword> adj_start; // per slot, into adj
    std::vector<arma::uword> adj;       // link indices
    std::vector<arma::uword> fill;
    std::vector<arma::sword> parent; // per slot: the link towards the root of its part, -1 at a root
    std::vector<char> reached;
    std::vector<arma::uword> order; // the slots of one part, root first, parents before children
    std::vector<arma::uword> local; // per slot: its place in order, for a loop's system
    std::vector<char> in_service;   // per link
};

CarryWork& carryWork() {
    thread_local CarryWork work;
    return work;
}

} // namespace

void endsAsTheGridNumbersThem(const MergedBuses& m, Int64Vector& F, Int64Vector& T) {
    for (const MergedBuses::End& e : m.branch_from) {
        F(e.pos) = static_cast<arma::sword>(m.buses[e.slot]);
    }
    for (const MergedBuses::End& e : m.branch_to) {
        T(e.pos) = static_cast<arma::sword>(m.buses[e.slot]);
    }
}

template <class T>
void carryThroughMergedBranches(const MergedBuses& m, const IntVector& active, arma::Mat<T>& R, arma::Mat<T>& flows,
                                std::vector<std::vector<arma::uword>>* loops) {
    const arma::uword nslot = m.buses.size();
    const arma::uword nlink = m.links.size();
    if (R.n_rows != nslot) {
        throw std::logic_error("merged branch flows: one row per bus of the merged groups expected");
    }
    flows.zeros(nlink, R.n_cols);
    CarryWork& w = carryWork();
    w.in_service.assign(nlink, 0);
    w.adj_start.assign(nslot + 1, 0);
    for (arma::uword l = 0; l < nlink; ++l) {
        const MergedBuses::Link& link = m.links[l];
        if (link.pos >= active.n_elem || active(link.pos) == 0 || link.from == link.to) {
            continue; // out of service or from a bus to itself: it carries nothing
        }
        w.in_service[l] = 1;
        ++w.adj_start[link.from + 1];
        ++w.adj_start[link.to + 1];
    }
    for (arma::uword s = 0; s < nslot; ++s) {
        w.adj_start[s + 1] += w.adj_start[s];
    }
    w.adj.resize(w.adj_start[nslot]);
    w.fill.assign(w.adj_start.begin(), w.adj_start.end() - 1);
    for (arma::uword l = 0; l < nlink; ++l) {
        if (w.in_service[l] != 0) {
            w.adj[w.fill[m.links[l].from]++] = l;
            w.adj[w.fill[m.links[l].to]++] = l;
        }
    }
    w.parent.assign(nslot, -1);
    w.reached.assign(nslot, 0);
    w.local.resize(nslot);

    for (std::size_t g = 0; g < m.groups(); ++g) {
        const arma::uword size = m.starts[g + 1] - m.starts[g];
        for (arma::uword pass = 0; pass <= size; ++pass) {
            const arma::uword root = pass == 0 ? m.roots[g] : m.starts[g] + pass - 1;
            if (w.reached[root] != 0) {
                continue;
            }
            w.order.clear();
            w.order.push_back(root);
            w.reached[root] = 1;
            arma::uword edges = 0;
            for (std::size_t i = 0; i < w.order.size(); ++i) {
                const arma::uword s = w.order[i];
                for (arma::uword p = w.adj_start[s]; p < w.adj_start[s + 1]; ++p) {
                    const MergedBuses::Link& link = m.links[w.adj[p]];
                    const arma::uword other = link.from == s ? link.to : link.from;
                    edges += link.from == s ? 1 : 0; // each link counted once, at its from end
                    if (w.reached[other] == 0) {
                        w.reached[other] = 1;
                        w.parent[other] = static_cast<arma::sword>(w.adj[p]);
                        w.order.push_back(other);
                    }
                }
            }
            const arma::uword n = w.order.size();
            if (n < 2) {
                continue;
            }
            if (edges + 1 == n) {
                // A tree: from the leaves in, each branch carries what the part beyond it pushes.
                for (arma::uword i = n; i-- > 1;) {
                    const arma::uword s = w.order[i];
                    const auto l = static_cast<arma::uword>(w.parent[s]);
                    const MergedBuses::Link& link = m.links[l];
                    if (link.from == s) {
                        flows.row(l) = R.row(s);
                    } else {
                        flows.row(l) = -R.row(s);
                    }
                    R.row(link.from == s ? link.to : link.from) += R.row(s);
                }
                continue;
            }
            // A loop. Parts of a group are a substation's few buses: a dense system is the cheap one.
            for (arma::uword i = 0; i < n; ++i) {
                w.local[w.order[i]] = i;
            }
            arma::Mat<T> L(n - 1, n - 1, arma::fill::zeros);
            arma::Mat<T> rhs(n - 1, R.n_cols);
            for (arma::uword i = 1; i < n; ++i) {
                rhs.row(i - 1) = R.row(w.order[i]);
            }
            std::vector<arma::uword> names;
            for (arma::uword i = 0; i < n; ++i) {
                const arma::uword s = w.order[i];
                for (arma::uword p = w.adj_start[s]; p < w.adj_start[s + 1]; ++p) {
                    const MergedBuses::Link& link = m.links[w.adj[p]];
                    if (link.from != s) {
                        continue;
                    }
                    names.push_back(w.adj[p]);
                    const arma::uword a = w.local[link.from];
                    const arma::uword b = w.local[link.to];
                    // The root's row and column are left out: x = 0 there.
                    if (a > 0) {
                        L(a - 1, a - 1) += 1.0;
                    }
                    if (b > 0) {
                        L(b - 1, b - 1) += 1.0;
                    }
                    if (a > 0 && b > 0) {
                        L(a - 1, b - 1) -= 1.0;
                        L(b - 1, a - 1) -= 1.0;
                    }
                }
            }
            arma::Mat<T> x;
            if (!arma::solve(x, L, rhs, arma::solve_opts::no_approx)) {
                x.zeros(n - 1, R.n_cols); // a connected part's reduced Laplacian is regular: not met
            }
            for (const arma::uword l : names) {
                const MergedBuses::Link& link = m.links[l];
                const arma::uword a = w.local[link.from];
                const arma::uword b = w.local[link.to];
                if (a > 0) {
                    flows.row(l) += x.row(a - 1);
                }
                if (b > 0) {
                    flows.row(l) -= x.row(b - 1);
                }
            }
            if (loops) {
                std::sort(names.begin(), names.end());
                loops->push_back(std::move(names));
            }
        }
    }
}

template void carryThroughMergedBranches<double>(const MergedBuses&, const IntVector&, arma::Mat<double>&,
                                                 arma::Mat<double>&, std::vector<std::vector<arma::uword>>*);
template void carryThroughMergedBranches<std::complex<double>>(const MergedBuses&, const IntVector&,
                                                               arma::Mat<std::complex<double>>&,
                                                               arma::Mat<std::complex<double>>&,
                                                               std::vector<std::vector<arma::uword>>*);

} // namespace ondrix
