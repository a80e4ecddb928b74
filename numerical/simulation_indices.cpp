#include "numerical/simulation_indices.h"

#include "core/enums.h"
#include "numerical/bounds_checks.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace ondrix {

namespace {

constexpr std::int32_t code(BusMode m) {
    return static_cast<std::int32_t>(m);
}

void takeOver(IndexVector& to, IndexVector& from) {
    to = std::move(from);
    from.reset();
}

} // namespace

SimulationIndices::SimulationIndices(const RealVector& P, const std::vector<std::int32_t>& bus_types)
    : types(bus_types) {
    build(P, nullptr);
}

SimulationIndices::SimulationIndices(const RealVector& P, const IntVector& bus_types)
    : types(bus_types.begin(), bus_types.end()) {
    build(P, nullptr);
}

SimulationIndices::SimulationIndices(const RealVector& P, const std::vector<std::int32_t>& bus_types,
                                     const std::vector<char>& eligible)
    : types(bus_types) {
    build(P, &eligible);
}

// Works on `types`, a copy of the caller's codes, so the promotion never reaches the caller. Each bus's code is read
// before the bus itself may be rewritten.
void SimulationIndices::build(const RealVector& P, const std::vector<char>* eligible) {
    const arma::uword n = types.size();
    if (n > P.n_elem || (eligible && n > eligible->size())) {
        throwIndexOutOfBounds();
    }
    // A slack bus that nothing feeds would take the island's balance from no device: it is a PQ bus here, and the
    // island gets its slack as one without any.
    if (eligible) {
        for (arma::uword i = 0; i < n; ++i) {
            if (types[i] == code(BusMode::Slack) && (*eligible)[i] == 0) {
                types[i] = code(BusMode::PQ);
            }
        }
    }
    const auto canHold = [eligible](arma::uword i) { return !eligible || (*eligible)[i] != 0; };
    const std::vector<std::int32_t>& bus_types = types;

    arma::uword nSlack = 0;
    arma::uword candidate = 0;
    for (arma::uword i = 0; i < n; ++i) {
        if (bus_types[i] == code(BusMode::Slack)) {
            ++nSlack;
        } else if (bus_types[i] == code(BusMode::PV) && P[i] > 0.0 && canHold(i)) {
            candidate = i;
        }
    }

    // The sets' lengths first, so that each is sized once: this runs at every solve of every island.
    const bool promoted = nSlack == 0 && n > 0 && bus_types[candidate] == code(BusMode::PV) && canHold(candidate);
    arma::uword nPq = 0, nPv = 0, nPqv = 0, nP = 0;
    for (arma::uword i = 0; i < n; ++i) {
        switch (bus_types[i]) {
        case code(BusMode::PQ):
            ++nPq;
            break;
        case code(BusMode::PV):
            ++nPv;
            break;
        case code(BusMode::Slack):
            break;
        case code(BusMode::PQV):
            ++nPqv;
            break;
        case code(BusMode::P):
            ++nP;
            break;
        default:
            throw std::runtime_error("Unhandled bus type " + std::to_string(bus_types[i]));
        }
    }
    if (promoted) {
        --nPv;
    }
    pq.set_size(nPq);
    pv.set_size(nPv);
    pqv.set_size(nPqv);
    p.set_size(nP);
    vd.set_size(nSlack + (promoted ? 1 : 0));
    no_slack.set_size(nPq + nPv + nPqv + nP);
    nPq = nPv = nPqv = nP = 0;
    arma::uword nVd = 0, nNoSlack = 0;
    for (arma::uword i = 0; i < n; ++i) {
        switch (bus_types[i]) {
        case code(BusMode::PQ):
            pq[nPq++] = i;
            no_slack[nNoSlack++] = i;
            break;
        case code(BusMode::PV):
            if (!promoted || i != candidate) {
                pv[nPv++] = i;
                no_slack[nNoSlack++] = i;
            } else {
                vd[nVd++] = i;
                types[i] = code(BusMode::Slack);
            }
            break;
        case code(BusMode::Slack):
            vd[nVd++] = i;
            break;
        case code(BusMode::PQV):
            pqv[nPqv++] = i;
            no_slack[nNoSlack++] = i;
            break;
        default: // P: the first pass let no other code through
            p[nP++] = i;
            no_slack[nNoSlack++] = i;
            break;
        }
    }
}

SimulationIndices::SimulationIndices(SimulationIndices&& other) noexcept {
    *this = std::move(other);
}

SimulationIndices& SimulationIndices::operator=(SimulationIndices&& other) noexcept {
    if (this != &other) {
        takeOver(pq, other.pq);
        takeOver(pv, other.pv);
        takeOver(pqv, other.pqv);
        takeOver(p, other.p);
        takeOver(vd, other.vd);
        takeOver(no_slack, other.no_slack);
        types = std::move(other.types);
        other.types.clear();
    }
    return *this;
}

void SimulationIndices::update_bus_types(const IndexVector& pq_, const IndexVector& pv_, const IndexVector& pqv_,
                                         const IndexVector& p_) {
    // Copies first: an argument may be another of these members (a PV set handed in as the new PQ set).
    IndexVector newPq(pq_), newPv(pv_), newPqv(pqv_), newP(p_);
    pq = std::move(newPq);
    pv = std::move(newPv);
    pqv = std::move(newPqv);
    p = std::move(newP);
}

void SimulationIndices::update_bus_types(const IndexVector& pq_, const IndexVector& pv_) {
    IndexVector newPq(pq_), newPv(pv_);
    pq = std::move(newPq);
    pv = std::move(newPv);
}

} // namespace ondrix
