#include "powerflow/merged_branch_flows.h"

#include "numerical/merged_buses.h"
#include "powerflow/sparse_lu.h"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <type_traits>

namespace ondrix {

namespace {

// The graph of the merged branches in service and the system of their loops, kept by the thread: a study's steps,
// and the blocks of columns of the linear factors, reuse the memory and (for the same system) the factors.
struct CarryWork {
    std::vector<arma::uword> adj_start; // per slot, into adj
    std::vector<arma::uword> adj;       // link indices
    std::vector<arma::uword> fill;
    std::vector<arma::sword> parent; // per slot: the link towards the root of its part, -1 at a root
    std::vector<char> reached;
    std::vector<arma::uword> order; // the slots of one part, root first, parents before children
    std::vector<char> in_service;   // per link
    // The loop-holding parts side by side: their buses but the roots, one row each, and their links.
    std::vector<arma::sword> row;        // per slot: its row in the loops' system, -1 where it has none
    std::vector<arma::uword> row_slot;   // per row: its slot
    std::vector<arma::uword> loop_links; // the links of the loop-holding parts
    arma::umat locations;
    RealVector values;
    RealSparseLu lu{true};
    RealMatrix x;
};

CarryWork& carryWork() {
    thread_local CarryWork work;
    return work;
}

// The Laplacian of the loop-holding parts, each with its root's row and column left out (x = 0 there), block by
// block: one factorisation for them all. Parallel links add up.
void assembleLoopLaplacian(const MergedBuses& m, CarryWork& w, SparseMatrix& L) {
    const arma::uword n = w.row_slot.size();
    arma::uword nnz = n;
    for (const arma::uword l : w.loop_links) {
        const bool both = w.row[m.links[l].from] >= 0 && w.row[m.links[l].to] >= 0;
        nnz += both ? 2 : 0;
    }
    w.locations.set_size(2, nnz);
    w.values.set_size(nnz);
    arma::uword k = 0;
    for (arma::uword r = 0; r < n; ++r) {
        w.locations(0, k) = r;
        w.locations(1, k) = r;
        w.values(k++) = 0.0;
    }
    for (const arma::uword l : w.loop_links) {
        const arma::sword a = w.row[m.links[l].from];
        const arma::sword b = w.row[m.links[l].to];
        for (const arma::sword r : {a, b}) {
            if (r >= 0) {
                w.values(static_cast<arma::uword>(r)) += 1.0;
            }
        }
        if (a >= 0 && b >= 0) {
            w.locations(0, k) = static_cast<arma::uword>(a);
            w.locations(1, k) = static_cast<arma::uword>(b);
            w.values(k++) = -1.0;
            w.locations(0, k) = static_cast<arma::uword>(b);
            w.locations(1, k) = static_cast<arma::uword>(a);
            w.values(k++) = -1.0;
        }
    }
    L = SparseMatrix(true, w.locations, w.values, n, n, true, false);
}

} // namespace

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
    w.row.assign(nslot, -1);
    w.row_slot.clear();
    w.loop_links.clear();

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
            // A loop: its buses but the root join the loops' system; its links, as met from their from ends.
            for (arma::uword i = 1; i < n; ++i) {
                w.row[w.order[i]] = static_cast<arma::sword>(w.row_slot.size());
                w.row_slot.push_back(w.order[i]);
            }
            const std::size_t first = w.loop_links.size();
            for (arma::uword i = 0; i < n; ++i) {
                const arma::uword s = w.order[i];
                for (arma::uword p = w.adj_start[s]; p < w.adj_start[s + 1]; ++p) {
                    if (m.links[w.adj[p]].from == s) {
                        w.loop_links.push_back(w.adj[p]);
                    }
                }
            }
            if (loops) {
                std::vector<arma::uword> names(w.loop_links.begin() + static_cast<std::ptrdiff_t>(first),
                                               w.loop_links.end());
                std::sort(names.begin(), names.end());
                loops->push_back(std::move(names));
            }
        }
    }
    if (w.row_slot.empty()) {
        return;
    }

    // The smallest balancing flows of every loop-holding part at once: L x = R, f = x_from - x_to, by a sparse
    // factorisation of the parts' grounded Laplacians (a ring of thousands of switches costs what a tree does). The
    // Laplacian is real: complex powers solve their real and imaginary parts side by side.
    SparseMatrix L;
    assembleLoopLaplacian(m, w, L);
    const arma::uword n = w.row_slot.size();
    constexpr bool complex = !std::is_same_v<T, double>;
    const arma::uword ncol = R.n_cols;
    w.x.set_size(n, complex ? 2 * ncol : ncol);
    for (arma::uword r = 0; r < n; ++r) {
        const arma::uword s = w.row_slot[r];
        for (arma::uword c = 0; c < ncol; ++c) {
            if constexpr (complex) {
                w.x(r, c) = R(s, c).real();
                w.x(r, ncol + c) = R(s, c).imag();
            } else {
                w.x(r, c) = R(s, c);
            }
        }
    }
    // A connected part's grounded Laplacian is regular: a failure is not met, and would leave the loops at zero.
    if (!w.lu.factorize(L) || !w.lu.solveInPlace(w.x)) {
        return;
    }
    const auto xAt = [&](arma::sword r, arma::uword c) -> T {
        if (r < 0) {
            return T(0.0);
        }
        const auto i = static_cast<arma::uword>(r);
        if constexpr (complex) {
            return T(w.x(i, c), w.x(i, ncol + c));
        } else {
            return w.x(i, c);
        }
    };
    for (const arma::uword l : w.loop_links) {
        const arma::sword a = w.row[m.links[l].from];
        const arma::sword b = w.row[m.links[l].to];
        for (arma::uword c = 0; c < ncol; ++c) {
            flows(l, c) = xAt(a, c) - xAt(b, c);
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
