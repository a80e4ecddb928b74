#include "io/psse_conversion.h"

#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

namespace ondrix {
namespace {

constexpr double unlimitedRate = 9999.0;
constexpr double tiny = 1e-20;

std::string key(int a, int b) {
    return std::to_string(a) + "_" + std::to_string(b);
}
std::string key(int a, const std::string& b) {
    return std::to_string(a) + "_" + b;
}
std::string key(int a, int b, const std::string& c) {
    return key(a, b) + "_" + c;
}

std::shared_ptr<Shunt> makeShunt(std::uint64_t nt, std::string name, std::string code, double G, double B,
                                 bool active) {
    return std::make_shared<Shunt>(nt, std::move(name), "", std::move(code), G, B, active, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                   BuildStatus::Commissioned);
}

std::shared_ptr<HvdcLine> makeHvdc(std::uint64_t nt, BusPtr from, BusPtr to, const std::string& name, bool active,
                                   double rate) {
    return std::make_shared<HvdcLine>(nt, std::move(from), std::move(to), name, "", active, name, rate, 0.0, tiny, 0.0,
                                      1.0, 1.0, 1.0, 0.0, 0.0, 1000.0, -1.0, 1.0, -1.0, 1.0, 1.0, 1.4,
                                      HvdcControlType::type_1_Pset, true, 0.0, 0.0, 0.0, BuildStatus::Commissioned,
                                      200.0);
}

// Series impedance of winding 1-2 in per unit on the system base, from the CZ form of the record.
void transformerImpedance(const PsseTransformer& t, double sbase, double voltageFactor, double& R, double& X) {
    R = t.R1_2;
    X = t.X1_2;
    if (t.CZ != 2 && t.CZ != 3)
        return;
    const double sw = t.SBASE1_2 > 0.0 ? t.SBASE1_2 : sbase;
    if (t.CZ == 3) {
        // R is the load loss in W, X the impedance magnitude, both on the winding base.
        const double z = t.X1_2;
        R = t.R1_2 / 1e6 / sw;
        X = z * z > R * R ? std::sqrt(z * z - R * R) : 0.0;
    }
    const double factor = sbase / sw * voltageFactor;
    R *= factor;
    X *= factor;
}

// Magnetising admittance in per unit on the system base, from the CM form of the record.
void transformerMagnetising(const PsseTransformer& t, double sbase, double& G, double& B) {
    G = t.MAG1;
    B = t.MAG2;
    if (t.CM != 2)
        return;
    // MAG1 is the no-load loss in W, MAG2 the exciting current in per unit of the winding base; the admittance is
    // inductive.
    const double sw = t.SBASE1_2 > 0.0 ? t.SBASE1_2 : sbase;
    G = t.MAG1 / 1e6 / sbase;
    const double y = t.MAG2 * sw / sbase;
    B = y * y > G * G ? -std::sqrt(y * y - G * G) : 0.0;
}

class Converter {
public:
    Converter(const PsseModel& m, std::uint64_t nt, Logger& log) : m_(m), nt_(nt), log_(log) {
        out_.Sbase = m.caseIdentification.SBASE;
    }

    PsseGridDevices run() {
        areas();
        zones();
        buses();
        each(m_.loads, [&](const PsseLoad& r) { load(r); });
        each(m_.generators, [&](const PsseGenerator& r) { generator(r); });
        each(m_.fixedShunts, [&](const PsseFixedShunt& r) { fixedShunt(r); });
        each(m_.switchedShunts, [&](const PsseSwitchedShunt& r) { switchedShunt(r); });
        each(m_.transformers, [&](const PsseTransformer& r) { transformer(r); });
        each(m_.branches, [&](const PsseBranch& r) { branch(r); });
        each(m_.switchingDevices, [&](const PsseSwitchingDevice& r) { switchingDevice(r); });
        each(m_.twoTerminalDcLines, [&](const PsseTwoTerminalDcLine& r) { twoTerminalDc(r); });
        each(m_.vscDcLines, [&](const PsseVscDcLine& r) { vscDc(r); });
        each(m_.factsDevices, [&](const PsseFactsDevice& r) { facts(r); });
        for (const PsseInductionMachine& r : m_.inductionMachines)
            log_.add_warning("Induction machine not converted", key(r.I, r.ID));
        notConverted("Impedance correction tables not converted", m_.impedanceCorrections.size());
        notConverted("Inter-area transfers not converted", m_.interAreaTransfers.size());
        notConverted("Owners not converted", m_.owners.size());
        return std::move(out_);
    }

private:
    // One record that a device rejects is reported and skipped; the rest of the file still converts.
    template <class R, class F> void each(const std::vector<R>& records, F convert) {
        for (const R& r : records) {
            try {
                convert(r);
            } catch (const std::exception& e) {
                log_.add_error("Record not converted", "", e.what());
            }
        }
    }

    void notConverted(const char* what, size_t count) {
        if (count > 0)
            log_.add_warning(what, "", std::to_string(count));
    }

    BusPtr bus(int number) const {
        const auto it = buses_.find(number);
        return it == buses_.end() ? nullptr : it->second;
    }

    void areas() {
        for (const PsseArea& r : m_.areas) {
            auto a = std::make_shared<Area>(r.ARNAME, "", std::to_string(r.I));
            areas_.emplace(r.I, a);
            out_.areas.push_back(std::move(a));
        }
    }

    void zones() {
        for (const PsseZone& r : m_.zones) {
            auto z = std::make_shared<Zone>(r.NAME, "", std::to_string(r.I));
            zones_.emplace(r.I, z);
            out_.zones.push_back(std::move(z));
        }
    }

    void buses() {
        out_.buses.reserve(m_.buses.size());
        for (const PsseBus& r : m_.buses) {
            auto b = std::make_shared<Bus>(nt_, r.NAME, "", std::to_string(r.I), r.BASKV, 0.9, 1.1, -6.28, 6.28, 0.0,
                                           0.0, 0.0, 0.0, 0.0, 0.0, true, r.IDE == 3, false, false, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, 0.0, 0.0, 1.0, 0.0);
            if (r.IDE == 4)
                b->active.fill(false);
            buses_.emplace(r.I, b);
            const auto z = zones_.find(r.ZONE);
            if (z != zones_.end())
                b->zone = z->second;
            const auto a = areas_.find(r.AREA);
            if (a != areas_.end())
                b->area = a->second;
            out_.buses.push_back(b);
            // The bus shunt of revision 30 files, already in MW and MVAr at 1 p.u.
            if (r.GL != 0.0 || r.BL != 0.0 || std::isnan(r.GL) || std::isnan(r.BL)) {
                const std::string name = std::to_string(r.I) + "_1";
                auto s = makeShunt(nt_, name, name, r.GL, r.BL, true);
                s->bus = b;
                out_.shunts.push_back(std::move(s));
            }
        }
    }

    void load(const PsseLoad& r) {
        const std::string name = key(r.I, r.ID);
        const BusPtr b = bus(r.I);
        if (!b) {
            log_.add_error("Load bus is missing! ", name);
            return;
        }
        auto l = std::make_shared<Load>(nt_, name, "", name, r.YP, r.YQ, r.IP, -r.IQ, r.PL, r.QL, 1200.0, r.STATUS > 0,
                                        0.0, 0.0, 0.0, 0.0, BuildStatus::Commissioned);
        l->bus = b;
        out_.loads.push_back(std::move(l));
    }

    void generator(const PsseGenerator& r) {
        const std::string name = key(r.I, r.ID);
        const BusPtr b = bus(r.I);
        if (!b) {
            log_.add_error("Generator bus is missing! ", name);
            return;
        }
        const double s2 = r.PG * r.PG + r.QG * r.QG;
        const double pf = s2 > 0.0 ? r.PG / std::sqrt(s2) : 0.8;
        auto g = std::make_shared<Generator>(nt_, name, "", name, r.PG, pf, r.VS, true, r.QB, r.QT, r.MBASE, r.STAT > 0,
                                             r.PB, r.PT, 1.0, 0.0, 0.0, out_.Sbase, true, 0.0, 0.0,
                                             GeneratorQCurve::Rows{}, false, tiny, tiny, tiny, tiny, tiny, tiny, 0.0,
                                             0.0, true, BuildStatus::Commissioned);
        g->bus = b;
        out_.generators.push_back(std::move(g));
    }

    void fixedShunt(const PsseFixedShunt& r) {
        const BusPtr b = bus(r.I);
        if (!b) {
            log_.add_error("Shunt bus is missing! ", key(r.I, r.ID));
            return;
        }
        const std::string name = std::to_string(r.I) + "_1";
        auto s = makeShunt(nt_, name, name, r.GL, r.BL, r.STATUS > 0);
        s->bus = b;
        out_.shunts.push_back(std::move(s));
    }

    void switchedShunt(const PsseSwitchedShunt& r) {
        const std::string name = "CtrlShunt_" + std::to_string(r.I);
        const BusPtr b = bus(r.I);
        if (!b) {
            log_.add_error("Switched shunt bus is missing! ", name);
            return;
        }
        auto s = std::make_shared<ControllableShunt>(nt_, name, "", std::to_string(r.I) + "_1", false, 1, 1, 0.0, 0.0,
                                                     1200.0, r.STAT > 0, tiny, tiny, tiny, tiny, 1.0, 0.0, 0.0, 0.0,
                                                     0.0, true, nullptr, BuildStatus::Commissioned);
        s->B.fill((r.MODSW == 1 || r.MODSW == 2) ? r.BINIT * r.RMPCT / 100.0 : r.BINIT);
        s->bus = b;
        out_.controllable_shunts.push_back(std::move(s));
    }

    // Both ends must be buses of the file; otherwise an Error entry names the record.
    bool ends(int i, int j, const std::string& invalid, const std::string& missing, const std::string& name,
              BusPtr& from, BusPtr& to) {
        if (i < 1 || j < 1) {
            log_.add_error(invalid, name);
            return false;
        }
        from = bus(i);
        to = bus(j);
        if (!from || !to) {
            log_.add_error(missing, name, std::to_string(!from ? i : j));
            return false;
        }
        return true;
    }

    void transformer(const PsseTransformer& r) {
        if (r.windings == 3) {
            log_.add_warning("Three-winding transformer not converted",
                             key(r.I, r.J, std::to_string(r.K)) + "_" + r.CKT);
            return;
        }
        const std::string name = key(r.I, r.J, r.CKT);
        BusPtr from;
        BusPtr to;
        if (!ends(r.I, r.J, "Invalid transformer ", "Transformer bus is missing! ", name, from, to))
            return;
        const PsseWinding& w1 = r.winding[0];
        const PsseWinding& w2 = r.winding[1];
        const double kv1 = from->Vnom;
        const double kv2 = to->Vnom;
        const double windv1 = (!w1.WINDVgiven && r.CW == 2) ? (w1.NOMV > 0.0 ? w1.NOMV : kv1) : w1.WINDV;
        const double windv2 = (!w2.WINDVgiven && r.CW == 2) ? (w2.NOMV > 0.0 ? w2.NOMV : kv2) : w2.WINDV;
        const double t1 = psseWindingRatio(r.CW, windv1, w1.NOMV, kv1);
        const double t2 = psseWindingRatio(r.CW, windv2, w2.NOMV, kv2);
        // The winding impedance base is the winding's nominal voltage; the system base is the bus base kV.
        double voltageFactor = 1.0;
        if ((r.CZ == 2 || r.CZ == 3) && w1.NOMV > 0.0 && kv1 > 0.0)
            voltageFactor = (w1.NOMV / kv1) * (w1.NOMV / kv1);
        double R = 0.0, X = 0.0, G = 0.0, B = 0.0;
        transformerImpedance(r, out_.Sbase, voltageFactor, R, X);
        transformerMagnetising(r, out_.Sbase, G, B);
        // One tap t1/t2 at the from side holds the same admittances as t1 and t2 at both sides with Z scaled by t2².
        const double tap = t2 != 0.0 ? t1 / t2 : t1;
        R *= t2 * t2;
        X *= t2 * t2;
        // The whole ratio sits in the tap: rated voltages equal to the bus voltages leave no virtual tap.
        const double HV = std::max(kv1, kv2);
        const double LV = std::min(kv1, kv2);
        const double rate = w1.RATA > 0.0 ? w1.RATA : unlimitedRate;
        auto t = std::make_shared<Transformer2W>(
            nt_, name, "", name, from, to, HV, LV, 0.001, 0.0, 0.0, 0.0, 0.0, r.STAT > 0, rate, R, X, G, B, tap, 1.1,
            0.9, w1.ANG * M_PI / 180.0, 0.5, -0.5, 0.0, 100.0, 0.0, 0.0, 1.0, 0.0, 0.0, 20.0, 20.0, 0.0033,
            TapModuleControl::fixed, TapPhaseControl::fixed, 1.0, 1.4, true, true, tiny, tiny, tiny, tiny, tiny, tiny,
            tiny, tiny, WindingsConnection::GG, 0.0, 0.0, BuildStatus::Commissioned, 5, 2, 2, 0.01, 90.0,
            TapChangerTypes::NoRegulation);
        out_.transformers.push_back(std::move(t));
    }

    void branch(const PsseBranch& r) {
        const std::string name = key(r.I, r.J, r.CKT);
        BusPtr from;
        BusPtr to;
        if (!ends(r.I, r.J, "Invalid branch ", "Branch bus is missing! ", name, from, to))
            return;
        const double rate = r.RATEA > 0.0 ? r.RATEA : unlimitedRate;
        const bool active = r.ST != 0;
        auto l =
            std::make_shared<Line>(nt_, name, "", name, from, to, r.R, r.X, r.B, rate, active, 0.0, 100.0, 0.0, 0.0,
                                   0.0, 0.0, 0.5, 1.0, 20.0, 20.0, 0.0033, nullptr, nullptr, nullptr, 1.0, 1.4, true,
                                   true, tiny, tiny, tiny, tiny, tiny, tiny, 0.0, 0.0, BuildStatus::Commissioned);
        out_.lines.push_back(std::move(l));
        // Line-end shunts are per unit on SBASE; a shunt takes MW and MVAr at 1 p.u. They go out with the line.
        if (r.GI != 0.0 || r.BI != 0.0) {
            auto s = makeShunt(nt_, name, std::to_string(r.I) + "_1", r.GI * out_.Sbase, r.BI * out_.Sbase, active);
            s->bus = from;
            out_.shunts.push_back(std::move(s));
        }
        if (r.GJ != 0.0 || r.BJ != 0.0) {
            auto s = makeShunt(nt_, name, std::to_string(r.J) + "_1", r.GJ * out_.Sbase, r.BJ * out_.Sbase, active);
            s->bus = to;
            out_.shunts.push_back(std::move(s));
        }
    }

    void switchingDevice(const PsseSwitchingDevice& r) {
        const std::string name = key(r.I, r.J, r.CKT);
        BusPtr from;
        BusPtr to;
        if (!ends(r.I, r.J, "Invalid switch ", "Switch bus is missing! ", name, from, to))
            return;
        const double rate = r.RATE[0] > 0.0 ? r.RATE[0] : unlimitedRate;
        auto s = std::make_shared<Switch>(nt_, from, to, name, "", name, tiny, r.X > 0.0 ? r.X : tiny, rate,
                                          r.STAT == 1, 1.0, 1.4, true, r.NSTAT == 0, 0.0);
        out_.switches.push_back(std::move(s));
    }

    void twoTerminalDc(const PsseTwoTerminalDcLine& r) {
        const int i = r.rectifier.IP;
        const int j = r.inverter.IP;
        const std::string name = key(i, j, "1");
        BusPtr from;
        BusPtr to;
        if (!ends(i, j, "Invalid two-terminal dc line ", "Two-terminal dc line bus is missing! ", name, from, to))
            return;
        // MDC 0 is a blocked line.
        auto h = makeHvdc(nt_, from, to, name, r.MDC != 0, unlimitedRate);
        double P = 0.0;
        if (r.MDC == 0 || r.MDC == 1)
            P = r.SETVL;
        else if (r.MDC == 2)
            P = r.VSCHD * r.SETVL / 1000.0;
        h->Pset.fill(P);
        h->r = r.RDC;
        h->min_firing_angle_f = r.rectifier.ANMN;
        h->max_firing_angle_f = r.rectifier.ANMX;
        h->min_firing_angle_t = r.inverter.ANMN;
        h->max_firing_angle_t = r.inverter.ANMX;
        out_.hvdc_lines.push_back(std::move(h));
    }

    void vscDc(const PsseVscDcLine& r) {
        const PsseVscConverter& c1 = r.converter[0];
        const PsseVscConverter& c2 = r.converter[1];
        const std::string name = key(c1.IBUS, c2.IBUS, "1");
        BusPtr from;
        BusPtr to;
        if (!ends(c1.IBUS, c2.IBUS, "Invalid vsc dc line ", "VSC dc line bus is missing! ", name, from, to))
            return;
        // SMAX 0 on both sides means no limit, not a rate of 0.
        const double smax = std::max(c1.SMAX, c2.SMAX);
        auto h = makeHvdc(nt_, from, to, name, r.MDC != 0, smax > 0.0 ? smax : unlimitedRate);
        h->r = r.RDC;
        // ACSET is a voltage in AC voltage control (MODE 1) and a power factor otherwise.
        h->Vset_f.fill(c1.MODE == 1 ? c1.ACSET : 1.0);
        h->Vset_t.fill(c2.MODE == 1 ? c2.ACSET : 1.0);
        // The power-controlled converter (TYPE 2) sets the flow; its DCSET in MW is positive into its AC bus.
        double P = 0.0;
        if (c2.TYPE == 2)
            P = c2.DCSET;
        else if (c1.TYPE == 2)
            P = -c1.DCSET;
        h->Pset.fill(P);
        out_.hvdc_lines.push_back(std::move(h));
    }

    void facts(const PsseFactsDevice& r) {
        const std::string name = key(r.I, r.J, "1");
        if (r.I < 1) {
            log_.add_error("Invalid upfc ", name);
            return;
        }
        if (r.MODE != 3 || r.J < 1) {
            log_.add_warning("FACTS device not converted", name, "MODE " + std::to_string(r.MODE));
            return;
        }
        BusPtr from;
        BusPtr to;
        if (!ends(r.I, r.J, "Invalid upfc ", "FACTS device bus is missing! ", name, from, to))
            return;
        auto u = std::make_shared<Upfc>(nt_, from, to, name, name, "", true, r.SET1 + tiny, r.SET2 + r.LINX + tiny, 0.0,
                                        0.0, 1.0, 0.0, 0.0, unlimitedRate, 0.0, 0.0, 100.0, 1.0, 1.4, true, true, 0.0,
                                        1e-5, 0.0, 0.0, 0.0, 1e-5, 0.0, 0.0, 0.0, 0.0, BuildStatus::Commissioned);
        out_.upfcs.push_back(std::move(u));
    }

    const PsseModel& m_;
    std::uint64_t nt_;
    Logger& log_;
    PsseGridDevices out_;
    // Repeated numbers: the first record wins the look-up, every record still becomes a device.
    std::unordered_map<int, std::shared_ptr<Area>> areas_;
    std::unordered_map<int, std::shared_ptr<Zone>> zones_;
    std::unordered_map<int, BusPtr> buses_;
};

} // namespace

double psseWindingRatio(int CW, double WINDV, double NOMV, double busKV) {
    if (CW == 2) {
        if (busKV > 0.0)
            return WINDV / busKV;
        return NOMV > 0.0 ? WINDV / NOMV : 1.0;
    }
    if (CW == 3 && NOMV > 0.0 && busKV > 0.0)
        return WINDV * NOMV / busKV;
    return WINDV;
}

PsseGridDevices psseToDevices(const PsseModel& model, std::uint64_t nt, Logger& logger) {
    return Converter(model, nt, logger).run();
}

} // namespace ondrix
