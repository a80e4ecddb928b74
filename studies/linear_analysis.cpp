#include "studies/linear_analysis.h"

#include "core/cancellation.h"
#include "core/first_few.h"
#include "core/vector_helpers.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/cut_off_controls.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "numerical/sparse_submatrix.h"
#include "core/work_division.h"
#include "powerflow/merged_branch_flows.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/sparse_lu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace ondrix {

namespace {

// Columns of the merged buses' factors made at once: small enough that the block (n x 256 doubles) stays a few
// megabytes on the largest grids.
constexpr arma::uword kBlock = 256;
// The PTDF's unit injections solved and spread between two safe points: a few milliseconds of work on the largest
// grids. A multiple of the solver's own group of right-hand sides (4), so that each column gets the same bits.
constexpr arma::uword kSolveBlock = 32;
// Doubles a worker zeroes between two safe points (8 MB): first writes to fresh memory fault its pages in, which
// takes seconds for the factors of the largest grids.
constexpr arma::uword kZeroStretch = arma::uword(1) << 20;
// The PTDF's solves, in units of about a nanosecond, that make a second worker pay: it starts a thread, which waits
// milliseconds for a core on a busy machine, and makes its own factorisation.
constexpr double kWorkPerWorker = 4.0e6;

// Asks the system to back the large matrix m with huge pages, as numpy does for its large arrays: a first write
// then faults in one page per 2 MB rather than per 4 kB, several times faster for the factors of the largest grids.
// Nothing where the system has no such advice or refuses it.
void adviseHugePages(RealMatrix& m) {
#ifdef __linux__
    constexpr std::uintptr_t kHuge = std::uintptr_t(1) << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(m.memptr());
    const std::uintptr_t end = begin + m.n_elem * sizeof(double);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = end & ~(kHuge - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)m;
#endif
}

// m as a rows x cols matrix whose values are yet to be written, a large one on huge pages: each column is first
// written whole by the worker that fills it (or zeroed at the end, zeroColumnsLeft), so that no pass zeroes what is
// then overwritten and the pages fault in on the workers, between their safe points.
void sizeUnset(RealMatrix& m, arma::uword rows, arma::uword cols) {
    m.set_size(rows, cols);
    if (m.n_elem > kZeroStretch) {
        adviseHugePages(m);
    }
}

// Zeros in the columns of m that written does not flag, with a safe point every stretch. The factors of a grid
// without branches have columns without rows: nothing to zero, and no memory behind them to point into.
void zeroColumnsLeft(RealMatrix& m, const std::vector<char>& written) {
    if (m.n_rows == 0) {
        return;
    }
    arma::uword zeroed = 0;
    for (arma::uword c = 0; c < m.n_cols; ++c) {
        if (written[c] != 0) {
            continue;
        }
        if (zeroed >= kZeroStretch) {
            throwIfStopRequested();
            zeroed = 0;
        }
        std::fill(m.colptr(c), m.colptr(c) + m.n_rows, 0.0);
        zeroed += m.n_rows;
    }
}

// out(rows(:), col) += Bf(:, bus) * x for every bus of the island, x being the angle response of one injection;
// rows maps the island's branch rows to rows of out.
void addBranchFlows(const SparseMatrix& Bf, const IndexVector& no_slack, const IndexVector& rows, const double* x,
                    double* out) {
    for (arma::uword j = 0; j < no_slack.n_elem; ++j) {
        const double xj = x[j];
        if (xj == 0.0) {
            continue;
        }
        const arma::uword b = no_slack[j];
        for (arma::uword p = Bf.col_ptrs[b]; p < Bf.col_ptrs[b + 1]; ++p) {
            out[rows[Bf.row_indices[p]]] += Bf.values[p] * xj;
        }
    }
}

// The island's reference-bus PTDF written straight into out at rows(island branch) and cols(island bus), so that the
// full-size factors are never assembled from copies of island blocks. Each column of a non-slack bus is written
// whole (zeros outside the island's rows) and flagged in written; the others are left as they were. workers as for
// computePtdf. Returns the reason of a failure (no column is then written), empty on success.
std::string ptdfInto(const SparseMatrix& Bred, const SparseMatrix& Bf, const IndexVector& no_slack, RealMatrix& out,
                     const IndexVector& rows, const IndexVector& cols, std::vector<char>& written,
                     std::uint32_t workers_asked = 0) {
    const arma::uword ns = no_slack.n_elem;
    if (Bred.n_rows != Bred.n_cols || Bred.n_rows != ns) {
        return "the reduced matrix is " + std::to_string(Bred.n_rows) + " x " + std::to_string(Bred.n_cols) + " for " +
               std::to_string(ns) + " buses";
    }
    if (ns == 0) {
        return std::string();
    }
    Bf.sync();
    RealSparseLu lu(true);
    if (!lu.factorize(Bred)) {
        return lu.message();
    }

    for (arma::uword j = 0; j < ns; ++j) {
        written[cols[no_slack[j]]] = 1;
    }
    if (out.n_rows == 0) {
        return std::string(); // no branch: every column is empty, and no solve has a flow to write
    }

    // Unit injection at each non-slack bus, taken at the slack: column no_slack[j] = Bf(:, no_slack) Bred^-1 e_j.
    // Blocks of buses go to threads where the solves pay for them: per bus, about the factors' nonzeros, its
    // branch flows and its column of unit injections. Each thread solves with its own factorisation of Bred (the
    // solver's work arrays are its own), which gives the same bits as the first, so the result does not depend on
    // the threads.
    const arma::uword blocks = (ns + kSolveBlock - 1) / kSolveBlock;
    const double work = static_cast<double>(ns) * (static_cast<double>(lu.factorNonzeros()) +
                                                   static_cast<double>(Bf.n_nonzero) + static_cast<double>(ns));
    const std::size_t paid = static_cast<std::size_t>(std::max(1.0, work / kWorkPerWorker));
    const std::size_t workers = workers_asked > 0 ? std::min<std::size_t>(workers_asked, blocks)
                                                  : std::min<std::size_t>({defaultThreadCount(), blocks, paid});
    const arma::uword nrows = out.n_rows;
    const auto solveBlocks = [&](RealSparseLu& solver, std::size_t first, std::size_t stride) {
        RealMatrix X;
        for (arma::uword block = first; block < blocks; block += stride) {
            throwIfStopRequested();
            const arma::uword j0 = block * kSolveBlock;
            const arma::uword nb = std::min(kSolveBlock, ns - j0);
            X.zeros(ns, nb);
            for (arma::uword q = 0; q < nb; ++q) {
                X(j0 + q, q) = 1.0;
            }
            solver.solveInPlace(X);
            for (arma::uword q = 0; q < nb; ++q) {
                const double* x = X.colptr(q);
                double* column = out.colptr(cols[no_slack[j0 + q]]);
                std::fill(column, column + nrows, 0.0);
                if (!std::all_of(x, x + ns, [](double v) { return std::isfinite(v); })) {
                    continue; // this bus keeps a zero column
                }
                addBranchFlows(Bf, no_slack, rows, x, column);
            }
        }
    };
    if (workers <= 1) {
        solveBlocks(lu, 0, 1);
    } else {
        parallelFor(workers, [&](std::size_t w) {
            if (w == 0) {
                solveBlocks(lu, 0, workers);
                return;
            }
            RealSparseLu own(true);
            if (!own.factorize(Bred)) {
                throw std::runtime_error("Sparse LU: a second factorisation of the reduced B matrix failed");
            }
            solveBlocks(own, w, workers);
        });
    }
    return std::string();
}

// The slack shared by the island's buses with uniform weights w (summing to 1): PTDF_ref - (PTDF_ref w) 1', which
// superposes, since PTDF_ref (P - w 1'P) is the flow of injections P whose imbalance every bus takes its share of.
void distributeSlackInto(RealMatrix& out, const IndexVector& rows, const IndexVector& cols,
                         const std::vector<arma::uword>* merged = nullptr) {
    if (cols.n_elem == 0 || rows.n_elem == 0) {
        return; // no flow to share out (nor a column of rows to read when out has none)
    }
    RealVector spread(rows.n_elem, arma::fill::zeros);
    for (arma::uword i = 0; i < cols.n_elem; ++i) {
        if (i % 64 == 0) {
            throwIfStopRequested();
        }
        const double* col = out.colptr(cols[i]);
        for (arma::uword r = 0; r < rows.n_elem; ++r) {
            spread[r] += col[rows[r]];
        }
    }
    spread /= static_cast<double>(cols.n_elem);
    for (arma::uword i = 0; i < cols.n_elem; ++i) {
        if (i % 64 == 0) {
            throwIfStopRequested();
        }
        double* col = out.colptr(cols[i]);
        for (arma::uword r = 0; r < rows.n_elem; ++r) {
            col[rows[r]] -= spread[r];
        }
    }
    // A bus merged into one of the island's shares the imbalance as the bus it was merged into; it is not one
    // more bus to share it among.
    for (arma::uword i = 0; merged && i < merged->size(); ++i) {
        if (i % 64 == 0) {
            throwIfStopRequested();
        }
        double* col = out.colptr((*merged)[i]);
        for (arma::uword r = 0; r < rows.n_elem; ++r) {
            col[rows[r]] -= spread[r];
        }
    }
}

// Columns for the buses merged into others and rows for the merged branches, which the islands' blocks leave
// zero: a merged bus injects into the network as the bus it was merged into, and the merged branches carry what
// Kirchhoff's current law at their buses (as the grid numbers them) leaves of a unit injection at each bus once the
// other branches have taken theirs. studied_bus: per bus, 1 in an island with factors; groups elsewhere keep zeros.
void mergedFactorsInto(RealMatrix& ptdf, const MergedBuses& m, const IndexVector& map, const IntVector& active,
                       const std::vector<char>& studied_bus, std::vector<std::vector<arma::uword>>& loops) {
    const arma::uword nbus = ptdf.n_cols;
    for (const arma::uword b : m.buses) {
        if (map(b) != b) {
            ptdf.col(b) = ptdf.col(map(b));
        }
    }
    const arma::uword nslot = m.buses.size();
    RealMatrix R;
    RealMatrix flows;
    // Columns in blocks: R holds one row per bus of the groups.
    for (arma::uword j0 = 0; j0 < nbus; j0 += kBlock) {
        throwIfStopRequested();
        const arma::uword j1 = std::min(nbus, j0 + kBlock);
        R.zeros(nslot, j1 - j0);
        for (arma::uword s = 0; s < nslot; ++s) {
            const arma::uword b = m.buses[s];
            if (b >= j0 && b < j1) {
                R(s, b - j0) = 1.0;
            }
        }
        for (const MergedBuses::End& e : m.branch_from) {
            R.row(e.slot) -= ptdf(arma::span(e.pos), arma::span(j0, j1 - 1));
        }
        for (const MergedBuses::End& e : m.branch_to) {
            R.row(e.slot) += ptdf(arma::span(e.pos), arma::span(j0, j1 - 1));
        }
        for (std::size_t g = 0; g < m.groups(); ++g) {
            if (studied_bus[map(m.buses[m.starts[g]])] == 0) {
                R.rows(m.starts[g], m.starts[g + 1] - 1).zeros();
            }
        }
        carryThroughMergedBranches(m, active, R, flows, j0 == 0 ? &loops : nullptr);
        for (arma::uword l = 0; l < m.links.size(); ++l) {
            ptdf(arma::span(m.links[l].pos), arma::span(j0, j1 - 1)) = flows.row(l);
        }
    }
}

// The rows of the merged branches in the LODF: an outage of branch k acts as injections at its ends as the grid
// numbers them, which the merged branches feel apart (computeLodf took the representative buses).
void mergedLodfRowsInto(RealMatrix& lodf, const RealMatrix& ptdf, const MergedBuses& m, const Int64Vector& F,
                        const Int64Vector& T, const IntVector& active, bool correct_values, double threshold) {
    const arma::uword nbr = lodf.n_cols;
    Int64Vector Fo = F;
    Int64Vector To = T;
    endsAsTheGridNumbersThem(m, Fo, To);
    std::vector<char> link(nbr, 0);
    for (const MergedBuses::Link& l : m.links) {
        link[l.pos] = 1;
    }
    for (arma::uword k = 0; k < nbr; ++k) {
        if (k % 256 == 0) {
            throwIfStopRequested();
        }
        if (link[k] != 0) {
            continue; // a merged branch's own outage keeps what computeLodf gave it
        }
        // A branch out of service, or whose ends were merged into one bus, has no outage to spread (as computeLodf
        // finds no flow for it to move).
        const bool ends = active(k) != 0 && F(k) >= 0 && T(k) >= 0 && F(k) != T(k);
        const double d =
            ends ? 1.0 - (ptdf(k, static_cast<arma::uword>(F(k))) - ptdf(k, static_cast<arma::uword>(T(k)))) : 0.0;
        for (const MergedBuses::Link& l : m.links) {
            double h = 0.0;
            if (ends && std::abs(d) > threshold) {
                h = (ptdf(l.pos, static_cast<arma::uword>(Fo(k))) - ptdf(l.pos, static_cast<arma::uword>(To(k)))) / d;
                if (correct_values && (h < -1.2 || h > 1.2)) {
                    h = 0.0;
                }
            }
            lodf(l.pos, k) = h;
        }
    }
}

} // namespace

ZeroReactanceBranches::ZeroReactanceBranches(const StringList& names)
    : std::invalid_argument("Branch of zero reactance: no linear factors: " + firstFew(names)),
      names_(firstFew(names)) {}

RealMatrix computePtdf(const SparseMatrix& Bred, const SparseMatrix& Bf, const IndexVector& no_slack,
                       bool distribute_slack, std::string* failure, std::uint32_t workers) {
    RealMatrix ptdf;
    sizeUnset(ptdf, Bf.n_rows, Bf.n_cols);
    const IndexVector rows = indexRange(Bf.n_rows);
    const IndexVector cols = indexRange(Bf.n_cols);
    std::vector<char> written(Bf.n_cols, 0);
    const std::string why = ptdfInto(Bred, Bf, no_slack, ptdf, rows, cols, written, workers);
    zeroColumnsLeft(ptdf, written);
    if (why.empty() && distribute_slack) {
        distributeSlackInto(ptdf, rows, cols);
    }
    if (failure) {
        *failure = why;
    }
    return ptdf;
}

RealMatrix computeLodf(const IntSparseMatrix& Cf, const IntSparseMatrix& Ct, const RealMatrix& ptdf,
                       bool correct_values, double threshold) {
    const arma::uword nbr = ptdf.n_rows;
    // Row k of C = Cf - Ct, as columns of its transpose.
    const SparseMatrix CT =
        SparseMatrix(arma::conv_to<SparseMatrix>::from(Cf) - arma::conv_to<SparseMatrix>::from(Ct)).t();
    CT.sync();
    if (CT.n_cols != nbr || CT.n_rows != ptdf.n_cols) {
        throw std::logic_error("computeLodf: connectivity of " + std::to_string(CT.n_cols) + " x " +
                               std::to_string(CT.n_rows) + " for a PTDF of " + std::to_string(nbr) + " x " +
                               std::to_string(ptdf.n_cols));
    }
    // L starts as H = ptdf C', one column per outaged branch, and is scaled in place; columns are independent,
    // so ranges of them go to threads.
    // Each column is first written by the worker that fills it, so that the pages of a large L fault in on the
    // threads, between their safe points, rather than in one pass before them.
    RealMatrix L;
    sizeUnset(L, nbr, nbr);
    const auto columns = [&](arma::uword k0, arma::uword k1) {
        for (arma::uword k = k0; k < k1; ++k) {
            if ((k - k0) % 64 == 0) {
                throwIfStopRequested();
            }
            double* h = L.colptr(k);
            arma::uword p = CT.col_ptrs[k];
            if (p == CT.col_ptrs[k + 1]) {
                std::fill(h, h + nbr, 0.0);
            } else {
                // The first term as the sum from zero gives it (0 + -0 is 0), so the bits are those of a sum.
                const double c = CT.values[p];
                const double* col = ptdf.colptr(CT.row_indices[p]);
                for (arma::uword m = 0; m < nbr; ++m) {
                    h[m] = 0.0 + c * col[m];
                }
                ++p;
            }
            for (; p < CT.col_ptrs[k + 1]; ++p) {
                const double c = CT.values[p];
                const double* col = ptdf.colptr(CT.row_indices[p]);
                for (arma::uword m = 0; m < nbr; ++m) {
                    h[m] += c * col[m];
                }
            }
            const double d = 1.0 - h[k];
            if (std::abs(d) > threshold) {
                const double inv = 1.0 / d;
                for (arma::uword m = 0; m < nbr; ++m) {
                    h[m] *= inv;
                }
            } else {
                std::fill(h, h + nbr, 0.0); // the outage splits the island
            }
            h[k] = -1.0;
            if (correct_values) {
                for (arma::uword m = 0; m < nbr; ++m) {
                    if (h[m] < -1.2 || h[m] > 1.2) {
                        h[m] = 0.0;
                    }
                }
            }
        }
    };
    // Below a few hundred branches threads cost more than they save.
    const std::size_t workers = nbr < 512 ? 1 : std::min<std::size_t>(defaultThreadCount(), nbr / 256);
    if (workers <= 1) {
        columns(0, nbr);
    } else {
        parallelFor(workers, [&](std::size_t w) { columns(w * nbr / workers, (w + 1) * nbr / workers); });
    }
    return L;
}

LinearAnalysis::LinearAnalysis(const NumericalCircuit& nc, bool distributed_slack_, bool correct_values_) {
    const arma::uword nbr = nc.passive_branch_data.nelm;
    const arma::uword nbus = nc.bus_data.nbus;
    // The PTDF is sized first, its memory not yet touched, and the LODF (computeLodf) once the islands' work is
    // freed: so placed, repeated calls on one grid find memory the process already has more often than pages the
    // system hands out afresh (a first-touch fault costs tens of microseconds on a virtual machine).
    sizeUnset(PTDF, nbr, nbus);
    studied_branches.assign(nbr, 0);

    // 1 for the branches of studied islands, 2 for those of islands left out; the buses of studied islands.
    std::vector<char> branch_island(nbr, 0);
    std::vector<char> studied_bus(nbus, 0);
    // The branch and bus positions of the islands whose factors were made, for the slack distribution.
    std::vector<std::pair<IndexVector, IndexVector>> spread_over;
    // What is read of nc is read before the first block of factors: the host of a long call may change nc at the
    // safe points that come after (a Python signal handler).
    const ConnectivityMatrices conn = nc.get_connectivity_matrices();
    const Int64Vector F = nc.passive_branch_data.F;
    const Int64Vector T = nc.passive_branch_data.T;
    const MergedBuses merged_buses = nc.merged_buses;
    const bool merged = nc.is_reduced && !merged_buses.links.empty();
    const IndexVector reduction_map = nc.bus_reduction_map;
    const IntVector branch_active = nc.passive_branch_data.active;
    StringList link_names;
    for (const MergedBuses::Link& l : merged_buses.links) {
        link_names.push_back(branchName(nc.passive_branch_data, l.pos));
    }
    // A unit cut off from the bus it holds holds its own, as in the power flow: its island may need it as its slack.
    std::optional<NumericalCircuit> released;
    if (holdsRemoteBuses(nc)) {
        const std::deque<IndexVector> parts = nc.get_islands(false);
        if (const CutOffControls cut = findCutOffControls(nc, &parts); !cut.empty()) {
            released.emplace(nc);
            releaseCutOffControls(*released, cut, nullptr, &logger);
        }
    }
    std::deque<NumericalCircuit> islands = (released ? *released : nc).split_into_islands(logger, true, false);
    released.reset();
    std::vector<SimulationIndices> island_indices;
    island_indices.reserve(islands.size());
    const auto skipReason = [](const SimulationIndices& indices) -> const char* {
        return indices.vd.n_elem == 0         ? "No slack bus"
               : indices.vd.n_elem > 1        ? "More than one slack bus"
               : indices.no_slack.n_elem == 0 ? "No PQ or PV buses"
                                              : nullptr;
    };
    // Refused before any factor is made: the factors of such an island would all be wrong, and zero blocks in
    // their place would read as no flow. Islands left out keep their zero blocks and their entry, as without one.
    StringList zero_x;
    for (const NumericalCircuit& island : islands) {
        island_indices.push_back(island.get_simulation_indices());
        if (skipReason(island_indices.back()) != nullptr) {
            continue;
        }
        const PassiveBranchData& br = island.passive_branch_data;
        for (const arma::uword k : zeroReactanceBranches(br.X, island.active_branch_data.tap_module, br.active,
                                                         br.C_branch_bus_f, br.C_branch_bus_t)) {
            zero_x.push_back(k < br.names.size()          ? br.names[k]
                             : k < br.original_idx.n_elem ? "branch " + std::to_string(br.original_idx(k))
                                                          : "branch " + std::to_string(k));
        }
    }
    if (!zero_x.empty()) {
        throw ZeroReactanceBranches(zero_x);
    }
    std::vector<char> written(nbus, 0);
    for (std::size_t i = 0; i < islands.size(); ++i) {
        const NumericalCircuit& island = islands[i];
        const SimulationIndices& indices = island_indices[i];
        const char* skipped = skipReason(indices);
        const PassiveBranchData& br = island.passive_branch_data;
        for (const arma::uword k : br.original_idx) {
            branch_island[k] = skipped ? 2 : 1;
        }
        if (skipped) {
            logger.add_error(skipped);
            continue;
        }
        for (const arma::uword b : island.bus_data.original_idx) {
            studied_bus[b] = 1;
        }
        const ConnectivityMatrices conn(br.C_branch_bus_f, br.C_branch_bus_t, br.active);
        const LinearAdmittanceMatrices lin =
            computeLinearAdmittances(br.X, island.active_branch_data.tap_module, conn.Cf, conn.Ct);
        const SparseMatrix Bred = sparseSubmatrix(lin.Bbus, indices.no_slack, indices.no_slack);
        const std::string failure =
            ptdfInto(Bred, lin.Bf, indices.no_slack, PTDF, br.original_idx, island.bus_data.original_idx, written);
        if (!failure.empty()) {
            const std::string first = island.bus_data.names.empty() ? std::string() : island.bus_data.names[0];
            const std::string where = "island " + std::to_string(i) + " (bus " + first + ")";
            logger.add_error("The B matrix of the island cannot be factorised", where, failure);
            unfactorised.push_back(where);
            continue;
        }
        for (const arma::uword k : br.original_idx) {
            studied_branches[k] = 1;
        }
        if (distributed_slack_) {
            spread_over.emplace_back(br.original_idx, island.bus_data.original_idx);
        }
    }
    islands.clear();
    island_indices.clear();
    zeroColumnsLeft(PTDF, written);
    if (merged) {
        std::vector<std::vector<arma::uword>> loops;
        mergedFactorsInto(PTDF, merged_buses, reduction_map, branch_active, studied_bus, loops);
        for (const std::vector<arma::uword>& loop : loops) {
            std::string names;
            for (const arma::uword l : loop) {
                names += (names.empty() ? "" : ", ") + link_names[l];
            }
            logger.add_warning(kMergedLoopMessage, names);
        }
    }

    // PTDF is zero outside each island's rows and columns, so H = PTDF C' of the whole circuit is block diagonal
    // by island: one LODF of the whole circuit equals the island blocks placed side by side.
    // From the reference-bus factors whatever the slack: an outage moves flows the same way, and the distributed
    // columns differ from those by one vector per island, which C' cancels only up to rounding.
    LODF = computeLodf(conn.Cf, conn.Ct, PTDF, correct_values_, 1e-10);
    if (merged) {
        mergedLodfRowsInto(LODF, PTDF, merged_buses, F, T, branch_active, correct_values_, 1e-10);
    }
    std::vector<std::vector<arma::uword>> merged_into(merged ? nbus : 0);
    if (merged) {
        for (const arma::uword b : merged_buses.buses) {
            if (reduction_map(b) != b) {
                merged_into[reduction_map(b)].push_back(b);
            }
        }
    }
    std::vector<arma::uword> extra;
    for (const auto& [rows, cols] : spread_over) {
        extra.clear();
        for (arma::uword i = 0; merged && i < cols.n_elem; ++i) {
            extra.insert(extra.end(), merged_into[cols(i)].begin(), merged_into[cols(i)].end());
        }
        distributeSlackInto(PTDF, rows, cols, &extra);
    }
    // Islands left out keep zero factors, their diagonal included; so does a branch out of service that no island
    // holds unless both its ends are in studied islands (then its outage reads as the loss of its zero flow).
    for (arma::uword k = 0; k < nbr; ++k) {
        const arma::sword f = F(k);
        const arma::sword t = T(k);
        const bool ends_studied = f >= 0 && t >= 0 && studied_bus[f] && studied_bus[t];
        if (branch_island[k] == 2 || (branch_island[k] == 0 && !ends_studied)) {
            LODF(k, k) = 0.0;
        }
    }
}

DcShiftTerms dcShiftTerms(const NumericalCircuit& nc, const std::vector<char>& studied) {
    nc.checkBlockLengths();
    const PassiveBranchData& br = nc.passive_branch_data;
    const ActiveBranchData& ab = nc.active_branch_data;
    if (studied.size() != br.nelm) {
        throw std::invalid_argument("The circuit has " + std::to_string(br.nelm) +
                                    " branches; the factors were made for " + std::to_string(studied.size()));
    }
    DcShiftTerms out{RealVector(nc.bus_data.nbus, arma::fill::zeros), RealVector(br.nelm, arma::fill::zeros)};
    // The ends as the grid numbers them: a merged branch carries a shifter's terms at the bus they enter.
    const MergedBuses& m = nc.merged_buses;
    Int64Vector Fo, To;
    if (nc.is_reduced && !m.buses.empty()) {
        Fo = br.F;
        To = br.T;
        endsAsTheGridNumbersThem(m, Fo, To);
    }
    const Int64Vector& Fg = Fo.n_elem == br.nelm ? Fo : br.F;
    const Int64Vector& Tg = To.n_elem == br.nelm ? To : br.T;
    for (arma::uword k = 0; k < br.nelm; ++k) {
        const double tau = ab.tap_angle(k);
        if (studied[k] == 0 || tau == 0.0 || br.active(k) == 0 || br.F(k) < 0 || br.T(k) < 0) {
            continue;
        }
        // b as the B matrices and the DC power flow take it, guarded alike.
        const double bt = nc.Sbase * tau / (br.X(k) * ab.tap_module(k) + 1e-20);
        out.bus(static_cast<arma::uword>(Fg(k))) += bt;
        out.bus(static_cast<arma::uword>(Tg(k))) -= bt;
        out.branch(k) = -bt;
    }
    return out;
}

RealVector LinearAnalysis::get_shift_flows(const NumericalCircuit& nc) const {
    if (nc.bus_data.nbus != PTDF.n_cols) {
        throw std::invalid_argument("The circuit has " + std::to_string(nc.bus_data.nbus) +
                                    " buses; the factors were made for " + std::to_string(PTDF.n_cols));
    }
    const DcShiftTerms shifts = dcShiftTerms(nc, studied_branches);
    return PTDF * shifts.bus + shifts.branch;
}

RealVector LinearAnalysis::get_flows(const ComplexVector& Sbus) const {
    return PTDF * RealVector(arma::real(Sbus));
}

RealMatrix LinearAnalysis::get_flows(const ComplexMatrix& Sbus) const {
    // (PTDF real(Sbus)')' without forming the transposes of the large factor.
    return RealMatrix(arma::real(Sbus)) * PTDF.t();
}

} // namespace ondrix
