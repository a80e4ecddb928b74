#pragma once

// Grids and independent DC models for the linear-analysis and contingency tests.

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"

#include <armadillo>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ondrix::test {

// A grid built device by device. Every line has R = 0, so its DC model is just 1 / X.
class StudyGrid {
public:
    explicit StudyGrid(std::uint64_t nt = 1) : grid(nt, "study", 100.0, 50.0, ""), nt_(nt) {}

    MultiCircuit grid;

    std::shared_ptr<Bus> addBus(bool slack = false) {
        auto bus = Bus::makeDefault(nt_, "b" + std::to_string(grid.buses.size()));
        bus->is_slack = slack;
        grid.buses.push_back(bus);
        return bus;
    }
    std::shared_ptr<Line> addLine(std::size_t f, std::size_t t, double x, double rate = 100.0) {
        auto line = Line::makeDefault(nt_, "l" + std::to_string(grid.lines.size()));
        line->bus_from = grid.buses[f];
        line->bus_to = grid.buses[t];
        line->R = 0.0;
        line->X = x;
        line->B = 0.0;
        line->rate.fill(rate);
        grid.lines.push_back(line);
        return line;
    }
    std::shared_ptr<Load> addLoad(std::size_t bus, double P) {
        auto load = Load::makeDefault(nt_, "ld" + std::to_string(grid.loads.size()));
        load->bus = grid.buses[bus];
        load->P.fill(P);
        load->Q.fill(0.0);
        grid.loads.push_back(load);
        return load;
    }
    std::shared_ptr<Generator> addGenerator(std::size_t bus, double P) {
        auto g = Generator::makeDefault(nt_, "g" + std::to_string(grid.generators.size()));
        g->bus = grid.buses[bus];
        g->P.fill(P);
        g->Vset.fill(1.0);
        grid.generators.push_back(g);
        return g;
    }
    // G and B in MW and MVAr at 1 p.u.
    std::shared_ptr<Shunt> addShunt(std::size_t bus, double G, double B) {
        auto shunt = Shunt::makeDefault(nt_, "sh" + std::to_string(grid.shunts.size()));
        shunt->bus = grid.buses[bus];
        shunt->G.fill(G);
        shunt->B.fill(B);
        grid.shunts.push_back(shunt);
        return shunt;
    }
    // A group of events: (device idtag, operation, value) each.
    std::shared_ptr<ContingencyGroup>
    addGroup(const std::string& name,
             const std::vector<std::tuple<std::string, ContingencyOperationTypes, double>>& events) {
        auto group = ContingencyGroup::makeDefault(name);
        grid.contingency_groups.push_back(group);
        for (const auto& [idtag, prop, value] : events) {
            grid.contingencies.push_back(
                std::make_shared<Contingency>("", idtag, name + " event", "", prop, value, group));
        }
        return group;
    }
    std::shared_ptr<ContingencyGroup> addOutage(const std::string& name, const std::vector<std::size_t>& lines) {
        std::vector<std::tuple<std::string, ContingencyOperationTypes, double>> events;
        for (const std::size_t k : lines) {
            events.emplace_back(grid.lines[k]->idtag, ContingencyOperationTypes::Active, 0.0);
        }
        return addGroup(name, events);
    }

private:
    std::uint64_t nt_;
};

// The ring of four buses with a spur, every reactance 0.1:
//
//      (0) slack --l0-- (1)
//       |                |
//       l3               l1
//       |                |
//      (3) -----l2----- (2) --l4-- (4)
//
// PTDF by hand (unit injection, taken at bus 0): at bus 2 the two paths of two lines share it equally; at bus 1 or
// 3 the direct line takes 3/4 and the three-line path 1/4; at bus 4 the spur carries all of it, then as bus 2.
// Outage of a ring line moves all its flow around the ring (LODF +-1); the spur's outage cuts bus 4 off.
inline StudyGrid ringGrid() {
    StudyGrid g;
    g.addBus(true);
    for (int i = 0; i < 4; ++i) {
        g.addBus();
    }
    g.addLine(0, 1, 0.1);
    g.addLine(1, 2, 0.1);
    g.addLine(2, 3, 0.1);
    g.addLine(3, 0, 0.1);
    g.addLine(2, 4, 0.1);
    return g;
}

inline arma::mat ringPtdfByHand() {
    // Rows: l0 (0->1), l1 (1->2), l2 (2->3), l3 (3->0), l4 (2->4). Columns: buses 0..4.
    return arma::mat{{0.0, -0.75, -0.5, -0.25, -0.5},
                     {0.0, 0.25, -0.5, -0.25, -0.5},
                     {0.0, 0.25, 0.5, -0.25, 0.5},
                     {0.0, 0.25, 0.5, 0.75, 0.5},
                     {0.0, 0.0, 0.0, 0.0, -1.0}};
}

// A meshed AC grid with a spur, lines of R 0.02, X 0.1, B 0.02 p.u. (x 0.3 for l8, out of service):
//
//   (0) slack --l0-- (1) gen 40 MW --l1-- (2) load 60 + j20
//    |  \             |                    |
//    l4   l5          l2                   l6
//    |      \         |                    |
//   (5) --l7------- (4) -------l3------- (3) load 50 + j15, shunt 10 MVAr --l9-- (6) load 20 + j5
//   load 30 + j10                                                  (l8: 2 - 5, out of service)
// Every line but the spur l9 lies on a loop; the spur's outage cuts bus 6 off.
inline StudyGrid acMesh() {
    StudyGrid g;
    g.addBus(true);
    for (int i = 0; i < 6; ++i) {
        g.addBus();
    }
    const std::vector<std::pair<std::size_t, std::size_t>> ends{{0, 1}, {1, 2}, {1, 4}, {4, 3}, {0, 5},
                                                                {0, 4}, {2, 3}, {5, 4}, {2, 5}, {3, 6}};
    for (const auto& [f, t] : ends) {
        auto line = g.addLine(f, t, 0.1, 120.0);
        line->R = 0.02;
        line->B = 0.02;
    }
    g.grid.lines[8]->X = 0.3;
    g.grid.lines[8]->active.fill(false);
    g.addGenerator(1, 40.0)->Vset.fill(1.02);
    for (const auto& [bus, P, Q] : std::vector<std::tuple<std::size_t, double, double>>{
             {2, 60.0, 20.0}, {3, 50.0, 15.0}, {5, 30.0, 10.0}, {6, 20.0, 5.0}}) {
        g.addLoad(bus, P)->Q.fill(Q);
    }
    g.addShunt(3, 0.0, 10.0);
    return g;
}

// The DC model of a PSS/E revision 33 file as written by the reference cases' writer (CW = CZ = 1), read here
// without the engine: buses in file order, then branches in file order (lines, then two-winding transformers).
struct RawDcModel {
    std::vector<long> bus_number;
    std::vector<int> bus_type;
    arma::uvec from, to;
    arma::vec x, tap;
    arma::uvec status;
    std::size_t slack = 0;

    std::size_t nbus() const { return bus_number.size(); }
    std::size_t nbr() const { return x.n_elem; }
};

inline std::vector<std::string> rawFields(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (const char ch : line) {
        if (ch == '\'') {
            quoted = !quoted;
        } else if (ch == '/' && !quoted) {
            break;
        } else if (ch == ',' && !quoted) {
            out.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    out.push_back(current);
    for (auto& f : out) {
        const auto a = f.find_first_not_of(' ');
        const auto b = f.find_last_not_of(' ');
        f = a == std::string::npos ? std::string() : f.substr(a, b - a + 1);
    }
    return out;
}

inline RawDcModel readRawDc(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    RawDcModel m;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        lines.push_back(l);
    }
    const auto isEnd = [](const std::string& l) {
        const auto f = rawFields(l);
        return !f.empty() && f[0] == "0" && l.find("END OF") != std::string::npos;
    };
    std::size_t i = 3;
    std::map<long, std::size_t> pos;
    for (; i < lines.size() && !isEnd(lines[i]); ++i) {
        const auto f = rawFields(lines[i]);
        if (f.size() < 4) {
            continue;
        }
        pos[std::stol(f[0])] = m.bus_number.size();
        m.bus_number.push_back(std::stol(f[0]));
        m.bus_type.push_back(std::stoi(f[3]));
        if (m.bus_type.back() == 3) {
            m.slack = m.bus_number.size() - 1;
        }
    }
    const auto skipTo = [&](const std::string& what) {
        while (i < lines.size() && lines[i].find("BEGIN " + what) == std::string::npos) {
            ++i;
        }
        ++i;
    };
    std::vector<arma::uword> from, to, status;
    std::vector<double> x, tap;
    skipTo("BRANCH DATA");
    for (; i < lines.size() && !isEnd(lines[i]); ++i) {
        const auto f = rawFields(lines[i]);
        from.push_back(pos.at(std::stol(f[0])));
        to.push_back(pos.at(std::abs(std::stol(f[1]))));
        x.push_back(std::stod(f[4]));
        tap.push_back(1.0);
        status.push_back(std::stoi(f[13]) != 0 ? 1 : 0);
    }
    skipTo("TRANSFORMER DATA");
    while (i < lines.size() && !isEnd(lines[i])) {
        const auto f1 = rawFields(lines[i]);
        if (std::stol(f1[2]) != 0) {
            throw std::runtime_error("three-winding transformers are not read here");
        }
        if (f1[4] != "1" || f1[5] != "1") {
            throw std::runtime_error("only CW = CZ = 1 is read here");
        }
        const auto f2 = rawFields(lines[i + 1]);
        const auto f3 = rawFields(lines[i + 2]);
        const auto f4 = rawFields(lines[i + 3]);
        from.push_back(pos.at(std::stol(f1[0])));
        to.push_back(pos.at(std::stol(f1[1])));
        x.push_back(std::stod(f2[1]));
        tap.push_back(std::stod(f3[0]) / std::stod(f4[0]));
        status.push_back(std::stoi(f1[11]) != 0 ? 1 : 0);
        i += 4;
    }
    m.from = arma::uvec(from);
    m.to = arma::uvec(to);
    m.x = arma::vec(x);
    m.tap = arma::vec(tap);
    m.status = arma::uvec(status);
    return m;
}

// Dense DC factors of a connected grid with one slack: b = 1 / (x tap) per branch in service, Bred = B without the
// slack row and column, PTDF = diag(b) A(:, ns) Bred^-1 with a zero slack column, LODF(:, k) = H(:, k) / (1 -
// H(k, k)) with H = PTDF A', the diagonal -1 and a zero column where 1 - H(k, k) vanishes (the outage splits).
struct DenseDc {
    arma::mat ptdf;
    arma::mat lodf;
    std::vector<bool> splits;
};

inline DenseDc denseDc(const arma::uvec& from, const arma::uvec& to, const arma::vec& x, const arma::vec& tap,
                       const arma::uvec& status, std::size_t nbus, std::size_t slack) {
    const std::size_t nbr = x.n_elem;
    arma::mat A(nbr, nbus, arma::fill::zeros);
    arma::vec b(nbr, arma::fill::zeros);
    for (std::size_t k = 0; k < nbr; ++k) {
        if (status(k) != 0) {
            A(k, from(k)) += 1.0;
            A(k, to(k)) -= 1.0;
            b(k) = 1.0 / (x(k) * tap(k));
        }
    }
    const arma::mat Bf = arma::diagmat(b) * A;
    const arma::mat B = A.t() * Bf;
    std::vector<arma::uword> ns_list;
    for (std::size_t i = 0; i < nbus; ++i) {
        if (i != slack) {
            ns_list.push_back(i);
        }
    }
    const arma::uvec ns(ns_list);
    DenseDc out;
    out.ptdf.zeros(nbr, nbus);
    out.ptdf.cols(ns) = arma::solve(B.submat(ns, ns), Bf.cols(ns).t()).t();
    const arma::mat H = out.ptdf * A.t();
    out.lodf.zeros(nbr, nbr);
    out.splits.assign(nbr, false);
    for (std::size_t k = 0; k < nbr; ++k) {
        const double d = 1.0 - H(k, k);
        if (std::abs(d) > 1e-8) {
            out.lodf.col(k) = H.col(k) / d;
        } else {
            out.splits[k] = status(k) != 0;
        }
        out.lodf(k, k) = -1.0;
    }
    return out;
}

// Whether removing branch k (in service) disconnects its ends, by a walk over the other branches in service.
inline bool disconnects(const arma::uvec& from, const arma::uvec& to, const arma::uvec& status, std::size_t nbus,
                        std::size_t k) {
    std::vector<std::vector<std::size_t>> adj(nbus);
    for (std::size_t e = 0; e < from.n_elem; ++e) {
        if (e != k && status(e) != 0) {
            adj[from(e)].push_back(to(e));
            adj[to(e)].push_back(from(e));
        }
    }
    std::vector<bool> seen(nbus, false);
    std::vector<std::size_t> stack{from(k)};
    seen[from(k)] = true;
    while (!stack.empty()) {
        const std::size_t v = stack.back();
        stack.pop_back();
        for (const std::size_t w : adj[v]) {
            if (!seen[w]) {
                seen[w] = true;
                stack.push_back(w);
            }
        }
    }
    return !seen[to(k)];
}

} // namespace ondrix::test
