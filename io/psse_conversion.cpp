#include "io/psse_conversion.h"

#include "core/cancellation.h"
#include "core/folded_log.h"
#include "core/first_few.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ondrix {
namespace {

using S = PsseSection;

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

// A value as the file has it, in the fewest digits that read back to it.
std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, r.ptr);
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

// Series impedance of one winding pair in per unit on the system base, from the CZ form of the record: R, X as
// given, on the winding base Swinding (MVA) with the winding's nominal voltage over the bus base kV squared as
// voltageFactor.
void pairImpedance(int CZ, double R0, double X0, double Swinding, double sbase, double voltageFactor, double& R,
                   double& X) {
    R = R0;
    X = X0;
    if (CZ != 2 && CZ != 3)
        return;
    const double sw = Swinding > 0.0 ? Swinding : sbase;
    if (CZ == 3) {
        // R is the load loss in W, X the impedance magnitude, both on the winding base.
        const double z = X0;
        R = R0 / 1e6 / sw;
        X = z * z > R * R ? std::sqrt(z * z - R * R) : 0.0;
    }
    const double factor = sbase / sw * voltageFactor;
    R *= factor;
    X *= factor;
}

// (NOMV / bus base kV)^2 when the CZ form puts the impedance on the winding's own voltage base.
double nominalVoltageFactor(int CZ, double NOMV, double busKV) {
    if ((CZ == 2 || CZ == 3) && NOMV > 0.0 && busKV > 0.0)
        return (NOMV / busKV) * (NOMV / busKV);
    return 1.0;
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

// WINDV as the ratio rule reads it: with CW 2 a WINDV left out is the winding's nominal voltage in kV.
double windingVoltage(const PsseWinding& w, int CW, double busKV) {
    if (!w.WINDVgiven && CW == 2)
        return w.NOMV > 0.0 ? w.NOMV : busKV;
    return w.WINDV;
}

class Converter {
public:
    Converter(const PsseModel& m, std::uint64_t nt, Logger& log)
        : m_(m), nt_(nt), fold_(log, std::string(), "first at"), log_(scratch_),
          refused_(m.refusedBuses.begin(), m.refusedBuses.end()) {
        out_.Sbase = m.caseIdentification.SBASE;
    }

    // Findings fold by kind over the whole file, at the records their entries name.
    PsseGridDevices run() {
        try {
            convert();
        } catch (...) {
            fold_.take(scratch_);
            fold_.finish();
            throw;
        }
        fold_.take(scratch_);
        fold_.finish();
        return std::move(out_);
    }

private:
    void convert() {
        noteRepeats(S::Load, m_.loads);
        noteRepeats(S::Generator, m_.generators);
        noteRepeats(S::FixedShunt, m_.fixedShunts);
        noteRepeats(S::SwitchedShunt, m_.switchedShunts);
        noteRepeats(S::Transformer, m_.transformers);
        noteRepeats(S::Branch, m_.branches);
        noteRepeats(S::SwitchingDevice, m_.switchingDevices);
        noteRepeats(S::TwoTerminalDc, m_.twoTerminalDcLines);
        noteRepeats(S::VscDc, m_.vscDcLines);
        noteRepeats(S::Facts, m_.factsDevices);
        noteRepeats(S::InductionMachine, m_.inductionMachines);
        areas();
        zones();
        buses();
        each(m_.loads, [&](const PsseLoad& r) { load(r); });
        heldBuses();
        each(m_.generators, [&](const PsseGenerator& r) { generator(r); });
        swingBusesWithoutMachines();
        each(m_.fixedShunts, [&](const PsseFixedShunt& r) { fixedShunt(r); });
        each(m_.switchedShunts, [&](const PsseSwitchedShunt& r) { switchedShunt(r); });
        each(m_.transformers, [&](const PsseTransformer& r) { transformer(r); });
        each(m_.branches, [&](const PsseBranch& r) { branch(r); });
        each(m_.switchingDevices, [&](const PsseSwitchingDevice& r) { switchingDevice(r); });
        each(m_.twoTerminalDcLines, [&](const PsseTwoTerminalDcLine& r) { twoTerminalDc(r); });
        each(m_.vscDcLines, [&](const PsseVscDcLine& r) { vscDc(r); });
        each(m_.factsDevices, [&](const PsseFactsDevice& r) { facts(r); });
        for (const PsseInductionMachine& r : m_.inductionMachines) {
            log_.add_warning("Induction machine not converted", named(S::InductionMachine, key(r.I, r.ID), r.origin));
            fold_.take(scratch_);
        }
        if (!acrossLevels_.empty()) {
            log_.add_warning(
                "Non-transformer branches between buses of different base kV solved as transformers of ratio 1",
                firstFew(acrossLevels_), std::to_string(acrossLevels_.size()));
        }
        notConverted("Transformer tap and phase controls not converted: held at their ratio and angle",
                     controlledWindings_);
        notConverted("Inter-area transfers not converted", m_.interAreaTransfers.size());
        notConverted("Owners not converted", m_.owners.size());
    }

    // One record that a device rejects is reported and skipped; the rest of the file still converts.
    template <class R, class F> void each(const std::vector<R>& records, F convert) {
        for (const R& r : records) {
            // Outside the try: a stop on request is no record's fault.
            throwIfStopRequested();
            try {
                convert(r);
            } catch (const std::exception& e) {
                log_.add_error("Record not converted", "", e.what());
            }
            fold_.take(scratch_);
        }
    }

    // A record naming a bus that is not in the file is an error; one on a bus refused for a bad field is left out
    // with it, the bus's own entry having said why.
    void missingBus(const std::string& msg, const std::string& name, int number, std::string value) {
        if (refused_.count(number) > 0)
            log_.add_warning("Left out with its refused bus", name, std::to_string(number));
        else
            log_.add_error(msg, name, std::move(value));
    }

    void notConverted(const char* what, size_t count) {
        if (count > 0)
            log_.add_warning(what, "", std::to_string(count));
    }

    static double storedVm(double vm) { return std::isfinite(vm) && vm > 0.0 ? vm : 1.0; }
    static double storedVa(double degrees) { return std::isfinite(degrees) ? degrees * M_PI / 180.0 : 0.0; }

    // A value on its way into the grid, in per unit (a power in MW over the base): a number whose square is one too,
    // since the power flow squares powers, admittances and voltages. A file's finite value that is not (1e308 MW, a
    // line-end shunt of 1e308 per unit in MW, a product of two large values) is an Error naming the record's line
    // and the field, as a number that cannot be read is; the caller refuses the record or keeps the field's default.
    bool inRange(PsseSection section, const PsseOrigin& at, const char* field, double read, double value,
                 bool power = false) {
        const double pu = power ? value / out_.Sbase : value;
        if (std::isfinite(pu * pu))
            return true;
        log_.add_error("Number out of range in per unit",
                       std::string(psseSectionName(section)) + " line " + std::to_string(at.line), shortest(read),
                       std::string(), std::string(), std::string(), field);
        return false;
    }

    // The name of a device made from a record of `kind`: the name its identity gives, which a record given again
    // shares with the one it repeats; the repeat then takes its place among them, " (2)" on, so that the names
    // tell the devices apart while the first keeps its own. (Records that are no repeat keep their names as given.)
    std::string named(PsseSection kind, std::string name, const PsseOrigin& at) {
        // Only a kind with a repeat counts its names: most files have none.
        if (!repeats_[static_cast<int>(kind)])
            return name;
        const int n = ++names_[static_cast<int>(kind)][name];
        if (at.repeat > 0 && n > 1)
            name += " (" + std::to_string(n) + ")";
        return name;
    }

    template <class R> void noteRepeats(PsseSection kind, const std::vector<R>& records) {
        for (const R& r : records)
            if (r.origin.repeat > 0) {
                repeats_[static_cast<int>(kind)] = true;
                return;
            }
    }

    int ide(int number) const {
        const auto it = ide_.find(number);
        return it == ide_.end() ? 0 : it->second;
    }

    // The bus a unit regulates when it is not its own: IREG of a unit in service at a generator bus (IDE 2). A
    // swing bus holds its own voltage, and so does a unit whose IREG bus is isolated (IDE 4).
    int regulatedNumber(const PsseGenerator& r) const {
        if (r.IREG == 0 || r.IREG == r.I || ide(r.I) != 2 || ide(r.IREG) == 4)
            return r.I;
        return r.IREG;
    }

    // The voltages that units in service hold, each at its own bus or at its IREG bus; the plants that name one bus
    // share it (the power flow splits its reactive power among them by RMPCT).
    void heldBuses() {
        for (const PsseBus& r : m_.buses)
            if (r.IDE == 3)
                held_.insert(r.I);
        for (const PsseGenerator& r : m_.generators) {
            if (r.STAT <= 0 || (ide(r.I) != 2 && ide(r.I) != 3))
                continue;
            const int n = regulatedNumber(r);
            // A unit whose regulated bus is missing or the swing bus holds its own (remoteBus says so).
            held_.insert(bus(n) && ide(n) != 3 ? n : r.I);
        }
    }

    // PSS/E solves a swing bus only with a machine on it. One without any machine record is kept as the file has it,
    // an infinite bus that takes its island's balance with no unit behind it: said, since no unit reports that power.
    // (A swing bus whose machines are all out of service is the compile's to tell: it is then no reference.)
    void swingBusesWithoutMachines() {
        std::unordered_set<int> machines;
        for (const PsseGenerator& r : m_.generators)
            machines.insert(r.I);
        for (const PsseBus& r : m_.buses)
            if (r.IDE == 3 && machines.count(r.I) == 0 && buses_.count(r.I) > 0) {
                log_.add_warning("Swing bus without a machine: kept as an infinite bus", r.NAME, std::to_string(r.I));
                fold_.take(scratch_);
            }
    }

    // The remote bus a unit regulates (through the grid's remote-voltage control), or none: its own bus.
    BusPtr remoteBus(const PsseGenerator& r) {
        const int n = regulatedNumber(r);
        if (n == r.I)
            return nullptr;
        const BusPtr b = bus(n);
        if (!b) {
            log_.add_warning("Generator regulated bus is missing: the unit holds its own bus", key(r.I, r.ID),
                             std::to_string(n));
            return nullptr;
        }
        if (ide(n) == 3) {
            // The swing bus's voltage is its own units'.
            log_.add_warning("Generator remote regulation of a swing bus not converted: the unit holds its own bus",
                             key(r.I, r.ID), std::to_string(n));
            return nullptr;
        }
        return b;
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
            // A stored voltage out of range leaves the flat start, and a bus shunt out of range none: the bus stays.
            const double vm = inRange(S::Bus, r.origin, "VM", r.VM, r.VM) ? storedVm(r.VM) : 1.0;
            const double va = inRange(S::Bus, r.origin, "VA", r.VA, storedVa(r.VA)) ? storedVa(r.VA) : 0.0;
            auto b = std::make_shared<Bus>(nt_, r.NAME, "", std::to_string(r.I), r.BASKV, 0.9, 1.1, -6.28, 6.28, 0.0,
                                           0.0, 0.0, 0.0, 0.0, 0.0, true, r.IDE == 3, false, false, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, 0.0, 0.0, vm, va);
            if (r.IDE == 4)
                b->active.fill(false);
            buses_.emplace(r.I, b);
            ide_.emplace(r.I, r.IDE);
            const auto z = zones_.find(r.ZONE);
            if (z != zones_.end())
                b->zone = z->second;
            const auto a = areas_.find(r.AREA);
            if (a != areas_.end())
                b->area = a->second;
            out_.buses.push_back(b);
            // The bus shunt of revision 30 files, already in MW and MVAr at 1 p.u.
            if ((r.GL != 0.0 || r.BL != 0.0 || std::isnan(r.GL) || std::isnan(r.BL)) &&
                inRange(S::Bus, r.origin, "GL", r.GL, r.GL, true) &&
                inRange(S::Bus, r.origin, "BL", r.BL, r.BL, true)) {
                const std::string name = std::to_string(r.I) + "_1";
                auto s = makeShunt(nt_, name, name, r.GL, r.BL, true);
                s->bus = b;
                out_.shunts.push_back(std::move(s));
            }
        }
    }

    void load(const PsseLoad& r) {
        const std::string name = named(S::Load, key(r.I, r.ID), r.origin);
        const BusPtr b = bus(r.I);
        if (!b) {
            missingBus("Load bus is missing! ", name, r.I, "");
            return;
        }
        // DGENF 1: the distributed generation of the load is in service and nets out of it.
        const double P = r.DGENM == 1 ? r.PL - r.DGENP : r.PL;
        const double Q = r.DGENM == 1 ? r.QL - r.DGENQ : r.QL;
        const PsseOrigin& at = r.origin;
        if (!(inRange(S::Load, at, "PL", r.PL, P, true) && inRange(S::Load, at, "QL", r.QL, Q, true) &&
              inRange(S::Load, at, "IP", r.IP, r.IP, true) && inRange(S::Load, at, "IQ", r.IQ, r.IQ, true) &&
              inRange(S::Load, at, "YP", r.YP, r.YP, true) && inRange(S::Load, at, "YQ", r.YQ, r.YQ, true)))
            return;
        auto l = std::make_shared<Load>(nt_, name, "", name, r.YP, r.YQ, r.IP, -r.IQ, P, Q, 1200.0, r.STATUS > 0, 0.0,
                                        0.0, 0.0, 0.0, BuildStatus::Commissioned);
        // A file gives each value once: held as the profile's one value (sparse), so that a grid of more steps
        // reads it at every step, as every other profile of the conversion.
        l->P.fill(P);
        l->Q.fill(Q);
        l->bus = b;
        out_.loads.push_back(std::move(l));
    }

    void generator(const PsseGenerator& r) {
        const std::string name = named(S::Generator, key(r.I, r.ID), r.origin);
        const BusPtr b = bus(r.I);
        if (!b) {
            missingBus("Generator bus is missing! ", name, r.I, "");
            return;
        }
        // The limits are bounds: a value beyond any power, infinite included, is no limit. MBASE and RMPCT weigh
        // the units that share a bus's reactive power or the slack's balance: sums of them must stay numbers.
        const PsseOrigin& at = r.origin;
        if (!(inRange(S::Generator, at, "PG", r.PG, r.PG, true) && inRange(S::Generator, at, "QG", r.QG, r.QG, true) &&
              inRange(S::Generator, at, "VS", r.VS, r.VS) &&
              inRange(S::Generator, at, "MBASE", r.MBASE, r.MBASE, true) &&
              inRange(S::Generator, at, "RMPCT", r.RMPCT, r.RMPCT)))
            return;
        // The square of a power in range may still be no double.
        const double s2 = r.PG * r.PG + r.QG * r.QG;
        const double pf = s2 > 0.0 ? r.PG / (std::isfinite(s2) ? std::sqrt(s2) : std::hypot(r.PG, r.QG)) : 0.8;
        auto g = std::make_shared<Generator>(nt_, name, "", name, r.PG, pf, r.VS, true, r.QB, r.QT, r.MBASE, r.STAT > 0,
                                             r.PB, r.PT, 1.0, 0.0, 0.0, out_.Sbase, true, 0.0, 0.0,
                                             GeneratorQCurve::Rows{}, false, tiny, tiny, tiny, tiny, tiny, tiny, 0.0,
                                             0.0, true, BuildStatus::Commissioned);
        g->P.fill(r.PG); // one value for every step, as the loads'
        g->bus = b;
        g->rmpct = r.RMPCT;
        const BusPtr regulated = remoteBus(r);
        if (regulated)
            g->control_bus.fill(regulated);
        out_.generators.push_back(std::move(g));
    }

    void fixedShunt(const PsseFixedShunt& r) {
        const std::string name = named(S::FixedShunt, std::to_string(r.I) + "_1", r.origin);
        const BusPtr b = bus(r.I);
        if (!b) {
            missingBus("Shunt bus is missing! ", key(r.I, r.ID), r.I, "");
            return;
        }
        if (!(inRange(S::FixedShunt, r.origin, "GL", r.GL, r.GL, true) &&
              inRange(S::FixedShunt, r.origin, "BL", r.BL, r.BL, true)))
            return;
        auto s = makeShunt(nt_, name, name, r.GL, r.BL, r.STATUS > 0);
        s->bus = b;
        out_.shunts.push_back(std::move(s));
    }

    void switchedShunt(const PsseSwitchedShunt& r) {
        const std::string name = named(S::SwitchedShunt, "CtrlShunt_" + std::to_string(r.I), r.origin);
        const BusPtr b = bus(r.I);
        if (!b) {
            missingBus("Switched shunt bus is missing! ", name, r.I, "");
            return;
        }
        static const char* const blocks[8] = {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"};
        // The susceptances the blocks can reach, from all reactors in to all capacitors in (MVAr at 1 p.u.). A block
        // of revision 35 with S 0 is out of service.
        std::vector<double> reach{0.0};
        double reactors = 0.0;
        double capacitors = 0.0;
        for (size_t k = 0; k < r.N.size(); ++k) {
            if (r.S[k] == 0 || !(r.N[k] > 0) || !std::isfinite(r.B[k]))
                continue;
            for (int n = 0; n < r.N[k] && n < 1000; ++n) {
                double& total = r.B[k] < 0.0 ? reactors : capacitors;
                total += r.B[k];
                if (!inRange(S::SwitchedShunt, r.origin, blocks[k], r.B[k], total, true))
                    return;
                reach.push_back(total);
            }
        }
        if (!inRange(S::SwitchedShunt, r.origin, "BINIT", r.BINIT, r.BINIT, true))
            return;
        // A BINIT that is no number would leave the sort below without an order.
        const double binit = std::isfinite(r.BINIT) ? r.BINIT : 0.0;
        reach.push_back(binit);
        std::sort(reach.begin(), reach.end());
        reach.erase(std::unique(reach.begin(), reach.end()), reach.end());
        const auto at = std::lower_bound(reach.begin(), reach.end(), binit);
        const int step = static_cast<int>(at - reach.begin()) + 1;

        const bool inService = r.STAT > 0;
        // MODSW 1 and 2 regulate a voltage; with a band (VSWLO < VSWHI, or unlimited) a solved case lies inside it
        // and the shunt stays at BINIT. A voltage that generators already hold is theirs.
        bool regulating = inService && (r.MODSW == 1 || r.MODSW == 2) && r.VSWHI == r.VSWLO && r.VSWHI > 0.0 &&
                          std::isfinite(r.VSWHI);
        // The one value of such a band is a set point, no bound.
        if (regulating && !inRange(S::SwitchedShunt, r.origin, "VSWHI", r.VSWHI, r.VSWHI))
            return;
        BusPtr control;
        if (regulating && r.SWREM != 0 && r.SWREM != r.I) {
            control = ide(r.SWREM) == 4 ? nullptr : bus(r.SWREM);
            if (!control) {
                log_.add_warning("Switched shunt regulated bus is missing or isolated: held at BINIT", name,
                                 std::to_string(r.SWREM));
                regulating = false;
            }
        }
        // A remote regulator leaves its own voltage free, which a unit there would hold.
        if (regulating && (held_.count(control ? r.SWREM : r.I) > 0 || (control && held_.count(r.I) > 0)))
            regulating = false;
        if (regulating)
            held_.insert(control ? r.SWREM : r.I); // one regulator per voltage: later shunts there stay at BINIT
        else
            control = nullptr;
        if (inService && r.MODSW >= 3)
            log_.add_warning("Switched shunt control of another device's reactive power not converted: held at BINIT",
                             name, "MODSW " + std::to_string(r.MODSW));

        auto s = std::make_shared<ControllableShunt>(nt_, name, "", std::to_string(r.I) + "_1", false,
                                                     static_cast<int>(reach.size()), step, 0.0, 0.0, 1200.0, inService,
                                                     tiny, tiny, tiny, tiny, regulating ? r.VSWHI : 1.0, 0.0, 0.0, 0.0,
                                                     0.0, regulating, control, BuildStatus::Commissioned);
        s->b_steps = reach;
        s->B.fill(binit);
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
            const int number = !from ? i : j;
            missingBus(missing, name, number, std::to_string(number));
            return false;
        }
        return true;
    }

    // The impedance correction of a winding: the factor of its table at its ratio, or at its angle for a phase
    // shifter (|COD| 3). No table, or a table not in the file (with a Warning), leaves the impedance as it is.
    std::complex<double> correction(const PsseWinding& w, double ratio, const std::string& name) {
        if (w.TAB == 0)
            return {1.0, 0.0};
        for (const PsseImpedanceCorrection& t : m_.impedanceCorrections)
            if (t.I == w.TAB)
                return psseImpedanceCorrection(t, std::abs(w.COD) == 3 ? w.ANG : ratio);
        log_.add_warning("Impedance correction table missing: impedance not corrected", name, std::to_string(w.TAB));
        return {1.0, 0.0};
    }

    // A winding's off-nominal ratio. A WINDV of 0 (or as good as 0) is no ratio, which would cut the branch from
    // its bus: the files' writers mean ratio 1 by it (MATPOWER writes a pure phase shifter so, and reads it back so).
    double windingRatio(int CW, const PsseWinding& w, double busKV, const std::string& name, const char* field) {
        if (w.WINDVgiven && std::fabs(w.WINDV) < psseNoRatio) {
            log_.add_warning("Winding ratio of 0: read as ratio 1", name, shortest(w.WINDV), "1", std::string(),
                             std::string(), field);
            return 1.0;
        }
        return psseWindingRatio(CW, windingVoltage(w, CW, busKV), w.NOMV, busKV);
    }

    void transformer(const PsseTransformer& r) {
        if (r.windings == 3) {
            threeWinding(r);
            return;
        }
        const std::string name = named(S::Transformer, key(r.I, r.J, r.CKT), r.origin);
        BusPtr from;
        BusPtr to;
        if (!ends(r.I, r.J, "Invalid transformer ", "Transformer bus is missing! ", name, from, to))
            return;
        const PsseWinding& w1 = r.winding[0];
        const PsseWinding& w2 = r.winding[1];
        const double kv1 = from->Vnom;
        const double kv2 = to->Vnom;
        const double t1 = windingRatio(r.CW, w1, kv1, name, "WINDV1");
        const double t2 = windingRatio(r.CW, w2, kv2, name, "WINDV2");
        // The winding impedance base is the winding's nominal voltage; the system base is the bus base kV.
        double R = 0.0, X = 0.0, G = 0.0, B = 0.0;
        pairImpedance(r.CZ, r.R1_2, r.X1_2, r.SBASE1_2, out_.Sbase, nominalVoltageFactor(r.CZ, w1.NOMV, kv1), R, X);
        const std::complex<double> z = std::complex<double>(R, X) * correction(w1, t1, name);
        R = z.real();
        X = z.imag();
        transformerMagnetising(r, out_.Sbase, G, B);
        // One tap t1/t2 at the from side holds the same admittances as t1 and t2 at both sides with Z scaled by t2².
        const double tap = t2 != 0.0 ? t1 / t2 : t1;
        R *= t2 * t2;
        X *= t2 * t2;
        const double phase = w1.ANG * M_PI / 180.0;
        const PsseOrigin& at = r.origin;
        if (!(inRange(S::Transformer, at, "WINDV1", w1.WINDV, t1) &&
              inRange(S::Transformer, at, "WINDV2", w2.WINDV, t2) &&
              inRange(S::Transformer, at, "WINDV1", w1.WINDV, tap) && inRange(S::Transformer, at, "R1-2", r.R1_2, R) &&
              inRange(S::Transformer, at, "X1-2", r.X1_2, X) && inRange(S::Transformer, at, "MAG1", r.MAG1, G) &&
              inRange(S::Transformer, at, "MAG2", r.MAG2, B) && inRange(S::Transformer, at, "ANG1", w1.ANG, phase)))
            return;
        controlledWindings_ += w1.COD > 0; // a negative COD is a control switched off
        const double rate = w1.RATA > 0.0 ? w1.RATA : unlimitedRate;
        out_.transformers.push_back(twoWinding(name, from, to, r.STAT > 0, rate, R, X, G, B, tap, phase));
    }

    // The whole ratio sits in the tap: rated voltages equal to the bus voltages leave no virtual tap.
    std::shared_ptr<Transformer2W> twoWinding(const std::string& name, const BusPtr& from, const BusPtr& to,
                                              bool active, double rate, double R, double X, double G, double B,
                                              double tap, double phase) {
        const double kv1 = from->Vnom;
        const double kv2 = to->Vnom;
        return std::make_shared<Transformer2W>(
            nt_, name, "", name, from, to, std::max(kv1, kv2), std::min(kv1, kv2), 0.001, 0.0, 0.0, 0.0, 0.0, active,
            rate, R, X, G, B, tap, 1.1, 0.9, phase, 0.5, -0.5, 0.0, 100.0, 0.0, 0.0, 1.0, 0.0, 0.0, 20.0, 20.0, 0.0033,
            TapModuleControl::fixed, TapPhaseControl::fixed, 1.0, 1.4, true, true, tiny, tiny, tiny, tiny, tiny, tiny,
            tiny, tiny, WindingsConnection::GG, 0.0, 0.0, BuildStatus::Commissioned, 5, 2, 2, 0.01, 90.0,
            TapChangerTypes::NoRegulation);
    }

    // A star bus and three windings. PSS/E puts each winding's ratio t (and angle) at its terminal bus; the
    // winding runs from the star bus, so it carries the tap 1 / t, the angle -ANG and the impedance z t².
    void threeWinding(const PsseTransformer& r) {
        const std::string name = named(S::Transformer, key(r.I, r.J, std::to_string(r.K)) + "_" + r.CKT, r.origin);
        BusPtr b1;
        BusPtr b2;
        if (!ends(r.I, r.J, "Invalid transformer ", "Transformer bus is missing! ", name, b1, b2))
            return;
        BusPtr b3;
        BusPtr unused;
        if (!ends(r.K, r.I, "Invalid transformer ", "Transformer bus is missing! ", name, b3, unused))
            return;
        const BusPtr terminals[3] = {b1, b2, b3};
        const PsseOrigin& at = r.origin;
        static const char* const windv[3] = {"WINDV1", "WINDV2", "WINDV3"};
        static const char* const ang[3] = {"ANG1", "ANG2", "ANG3"};
        // The pair each winding's impedance comes from first, for the entry of one out of range.
        static const char* const pairR[3] = {"R1-2", "R2-3", "R3-1"};
        static const char* const pairX[3] = {"X1-2", "X2-3", "X3-1"};
        const double readR[3] = {r.R1_2, r.R2_3, r.R3_1};
        const double readX[3] = {r.X1_2, r.X2_3, r.X3_1};
        double kv[3];
        double t[3];
        for (int i = 0; i < 3; ++i) {
            const PsseWinding& w = r.winding[i];
            kv[i] = terminals[i]->Vnom;
            t[i] = windingRatio(r.CW, w, kv[i], name, windv[i]);
            if (!inRange(S::Transformer, at, windv[i], w.WINDV, t[i]))
                return;
        }
        // Pairwise impedances on the system base; each pair is on the voltage base of its first winding.
        double R12, X12, R23, X23, R31, X31;
        pairImpedance(r.CZ, r.R1_2, r.X1_2, r.SBASE1_2, out_.Sbase,
                      nominalVoltageFactor(r.CZ, r.winding[0].NOMV, kv[0]), R12, X12);
        pairImpedance(r.CZ, r.R2_3, r.X2_3, r.SBASE2_3, out_.Sbase,
                      nominalVoltageFactor(r.CZ, r.winding[1].NOMV, kv[1]), R23, X23);
        pairImpedance(r.CZ, r.R3_1, r.X3_1, r.SBASE3_1, out_.Sbase,
                      nominalVoltageFactor(r.CZ, r.winding[2].NOMV, kv[2]), R31, X31);
        if (!(inRange(S::Transformer, at, "R1-2", r.R1_2, R12) && inRange(S::Transformer, at, "X1-2", r.X1_2, X12) &&
              inRange(S::Transformer, at, "R2-3", r.R2_3, R23) && inRange(S::Transformer, at, "X2-3", r.X2_3, X23) &&
              inRange(S::Transformer, at, "R3-1", r.R3_1, R31) && inRange(S::Transformer, at, "X3-1", r.X3_1, X31)))
            return;
        const auto rateOf = [](const PsseWinding& w) { return w.RATA > 0.0 ? w.RATA : unlimitedRate; };
        const double vm = inRange(S::Transformer, at, "VMSTAR", r.VMSTAR, r.VMSTAR) ? storedVm(r.VMSTAR) : 1.0;
        const double va =
            inRange(S::Transformer, at, "ANSTAR", r.ANSTAR, storedVa(r.ANSTAR)) ? storedVa(r.ANSTAR) : 0.0;
        auto star = std::make_shared<Bus>(nt_, name + "_bus", "", name, 1.0, 0.9, 1.1, -6.28, 6.28, 0.0, 0.0, 0.0, 0.0,
                                          0.0, 0.0, true, false, false, false, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, 0.0, 0.0, vm, va);
        star->area = b1->area;
        star->zone = b1->zone;
        auto x = std::make_shared<Transformer3W>(nt_, "", name, name, star, b1, b2, b3, "", "", "", kv[0], kv[1], kv[2],
                                                 r.STAT != 0, R12, R23, R31, X12, X23, X31, rateOf(r.winding[0]),
                                                 rateOf(r.winding[1]), rateOf(r.winding[2]), 0.0, 0.0);
        // STAT: 0 all out, 1 all in, 2 winding 2 out, 3 winding 3 out, 4 winding 1 out.
        const int out = r.STAT == 4 ? 0 : (r.STAT == 2 || r.STAT == 3) ? r.STAT - 1 : -1;
        Winding* w[3] = {x->winding1.get(), x->winding2.get(), x->winding3.get()};
        for (int i = 0; i < 3; ++i) {
            const PsseWinding& pw = r.winding[i];
            const std::complex<double> z = std::complex<double>(w[i]->R, w[i]->X) * correction(pw, t[i], name);
            const double scale = t[i] * t[i];
            w[i]->R = z.real() * scale;
            w[i]->X = z.imag() * scale;
            const double tap = t[i] != 0.0 ? 1.0 / t[i] : 1.0;
            const double phase = -pw.ANG * M_PI / 180.0;
            if (!(inRange(S::Transformer, at, pairR[i], readR[i], w[i]->R) &&
                  inRange(S::Transformer, at, pairX[i], readX[i], w[i]->X) &&
                  inRange(S::Transformer, at, windv[i], pw.WINDV, tap) &&
                  inRange(S::Transformer, at, ang[i], pw.ANG, phase)))
                return;
            w[i]->tap_module.fill(tap);
            w[i]->tap_phase.fill(phase);
            w[i]->active.fill(r.STAT != 0 && i != out);
        }
        // The magnetising admittance goes with winding 1, as a two-winding record's goes with its branch.
        transformerMagnetising(r, out_.Sbase, w[0]->G, w[0]->B);
        if (!(inRange(S::Transformer, at, "MAG1", r.MAG1, w[0]->G) &&
              inRange(S::Transformer, at, "MAG2", r.MAG2, w[0]->B)))
            return;
        for (const PsseWinding& pw : r.winding)
            controlledWindings_ += pw.COD > 0;
        if (r.STAT == 0)
            star->active.fill(false);
        out_.transformers3w.push_back(std::move(x));
    }

    void branch(const PsseBranch& r) {
        const std::string name = named(S::Branch, key(r.I, r.J, r.CKT), r.origin);
        BusPtr from;
        BusPtr to;
        if (!ends(r.I, r.J, "Invalid branch ", "Branch bus is missing! ", name, from, to))
            return;
        // The line-end shunts below take their per-unit values in MW.
        const double sb = out_.Sbase;
        const PsseOrigin& at = r.origin;
        if (!(inRange(S::Branch, at, "R", r.R, r.R) && inRange(S::Branch, at, "X", r.X, r.X) &&
              inRange(S::Branch, at, "B", r.B, r.B) && inRange(S::Branch, at, "GI", r.GI, r.GI * sb, true) &&
              inRange(S::Branch, at, "BI", r.BI, r.BI * sb, true) &&
              inRange(S::Branch, at, "GJ", r.GJ, r.GJ * sb, true) &&
              inRange(S::Branch, at, "BJ", r.BJ, r.BJ * sb, true)))
            return;
        const double rate = r.RATEA > 0.0 ? r.RATEA : unlimitedRate;
        const bool active = r.ST != 0;
        if (from->Vnom > 0.0 && to->Vnom > 0.0 && from->Vnom != to->Vnom) {
            // The branch's per-unit data carries no ratio, while a line of the model between two voltage levels
            // takes one from the base voltages: a transformer rated at the two base kV keeps the ratio at 1.
            out_.transformers.push_back(twoWinding(name, from, to, active, rate, r.R, r.X, 0.0, r.B, 1.0, 0.0));
            acrossLevels_.push_back(name);
        } else {
            out_.lines.push_back(std::make_shared<Line>(nt_, name, "", name, from, to, r.R, r.X, r.B, rate, active, 0.0,
                                                        100.0, 0.0, 0.0, 0.0, 0.0, 0.5, 1.0, 20.0, 20.0, 0.0033,
                                                        nullptr, nullptr, nullptr, 1.0, 1.4, true, true, tiny, tiny,
                                                        tiny, tiny, tiny, tiny, 0.0, 0.0, BuildStatus::Commissioned));
        }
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
        const std::string name = named(S::SwitchingDevice, key(r.I, r.J, r.CKT), r.origin);
        BusPtr from;
        BusPtr to;
        if (!ends(r.I, r.J, "Invalid switch ", "Switch bus is missing! ", name, from, to))
            return;
        if (!inRange(S::SwitchingDevice, r.origin, "X", r.X, r.X))
            return;
        const double rate = r.RATE[0] > 0.0 ? r.RATE[0] : unlimitedRate;
        auto s = std::make_shared<Switch>(nt_, from, to, name, "", name, tiny, r.X > 0.0 ? r.X : tiny, rate,
                                          r.STAT == 1, 1.0, 1.4, true, r.NSTAT == 0, 0.0);
        out_.switches.push_back(std::move(s));
    }

    void twoTerminalDc(const PsseTwoTerminalDcLine& r) {
        const int i = r.rectifier.IP;
        const int j = r.inverter.IP;
        const std::string name = named(S::TwoTerminalDc, key(i, j, "1"), r.origin);
        BusPtr from;
        BusPtr to;
        if (!ends(i, j, "Invalid two-terminal dc line ", "Two-terminal dc line bus is missing! ", name, from, to))
            return;
        double P = 0.0;
        if (r.MDC == 0 || r.MDC == 1)
            P = r.SETVL;
        else if (r.MDC == 2)
            P = r.VSCHD * r.SETVL / 1000.0;
        if (!(inRange(S::TwoTerminalDc, r.origin, "SETVL", r.SETVL, P, true) &&
              inRange(S::TwoTerminalDc, r.origin, "RDC", r.RDC, r.RDC)))
            return;
        // MDC 0 is a blocked line.
        auto h = makeHvdc(nt_, from, to, name, r.MDC != 0, unlimitedRate);
        h->Pset.fill(P);
        h->r = r.RDC;
        h->min_firing_angle_f = r.rectifier.ANMN;
        h->max_firing_angle_f = r.rectifier.ANMX;
        h->min_firing_angle_t = r.inverter.ANMN;
        h->max_firing_angle_t = r.inverter.ANMX;
        out_.hvdc_lines.push_back(std::move(h));
    }

    // A VSC converter's AC control as the model takes it: a power factor (0: it holds a voltage), the bus it holds
    // when not its own, and its voltage set point (also the voltage of its losses when it sends).
    struct VscControl {
        double pf = 0.0;
        BusPtr bus;
        double vset = 1.0;
    };

    // MODE 1 holds ACSET at the converter's bus or at VSREG (REMOT before revision 34); MODE 2 holds the power
    // factor ACSET, Q with P's sign when positive and against it when negative.
    VscControl vscControl(const PsseVscConverter& c, int k, const std::string& name, bool active) {
        VscControl out;
        const std::string which = "converter " + std::to_string(k) + " MODE " + std::to_string(c.MODE);
        if (c.MODE == 2) {
            if (c.ACSET != 0.0 && std::abs(c.ACSET) <= 1.0) {
                out.pf = c.ACSET;
            } else {
                log_.add_warning("VSC converter power factor out of range: held at 1, without reactive power", name,
                                 which + " ACSET " + shortest(c.ACSET));
                out.pf = 1.0;
            }
            return out;
        }
        if (c.MODE == 0)
            return out; // out of service: the caller says so
        if (c.MODE != 1) {
            log_.add_warning("VSC converter control mode not converted: the converter holds its own bus at 1.0 p.u.",
                             name, which);
            return out;
        }
        out.vset = c.ACSET;
        const int n = c.REMOT;
        if (n == 0 || n == c.IBUS)
            return out;
        const std::string remote =
            which + (m_.caseIdentification.REV >= 34 ? " VSREG " : " REMOT ") + std::to_string(n);
        if (!bus(n) || ide(n) == 4) {
            log_.add_warning("VSC converter regulated bus is missing or isolated: the converter holds its own bus",
                             name, remote);
        } else if (ide(n) == 3) {
            // The swing bus's voltage is its own units'.
            log_.add_warning(
                "VSC converter remote regulation of a swing bus not converted: the converter holds its own bus", name,
                remote);
        } else if (held_.count(n) > 0) {
            // The model shares a held bus among units alone.
            log_.add_warning("VSC converter regulated bus held by another device: the converter holds its own bus",
                             name, remote);
        } else {
            out.bus = bus(n);
            if (active)
                held_.insert(n); // a line out of service holds nothing
        }
        return out;
    }

    void vscDc(const PsseVscDcLine& r) {
        const PsseVscConverter& c1 = r.converter[0];
        const PsseVscConverter& c2 = r.converter[1];
        const std::string name = named(S::VscDc, key(c1.IBUS, c2.IBUS, "1"), r.origin);
        BusPtr from;
        BusPtr to;
        if (!ends(c1.IBUS, c2.IBUS, "Invalid vsc dc line ", "VSC dc line bus is missing! ", name, from, to))
            return;
        // The power-controlled converter (TYPE 2) sets the flow; its DCSET in MW is positive into its AC bus.
        double P = 0.0;
        if (c2.TYPE == 2)
            P = c2.DCSET;
        else if (c1.TYPE == 2)
            P = -c1.DCSET;
        const PsseOrigin& at = r.origin;
        // ACSET is a voltage in AC voltage control (MODE 1); a power factor is taken only within 0 .. 1.
        const double vf = c1.MODE == 1 ? c1.ACSET : 1.0;
        const double vt = c2.MODE == 1 ? c2.ACSET : 1.0;
        if (!(inRange(S::VscDc, at, "RDC", r.RDC, r.RDC) && inRange(S::VscDc, at, "ACSET1", c1.ACSET, vf) &&
              inRange(S::VscDc, at, "ACSET2", c2.ACSET, vt) &&
              inRange(S::VscDc, at, c2.TYPE == 2 ? "DCSET2" : "DCSET1", c2.TYPE == 2 ? c2.DCSET : c1.DCSET, P, true)))
            return;
        // TYPE 0 or MODE 0 is a converter out of service: a link of the model carries power through both or none.
        bool active = r.MDC != 0;
        for (int k = 0; k < 2; ++k) {
            const PsseVscConverter& c = r.converter[k];
            if (active && (c.TYPE == 0 || c.MODE == 0)) {
                log_.add_warning("VSC converter out of service: the dc line is out of service", name,
                                 "converter " + std::to_string(k + 1) + (c.TYPE == 0 ? " TYPE 0" : " MODE 0"));
                active = false;
            }
        }
        const VscControl f = vscControl(c1, 1, name, active);
        const VscControl t = vscControl(c2, 2, name, active);
        // SMAX 0 on both sides means no limit, not a rate of 0.
        const double smax = std::max(c1.SMAX, c2.SMAX);
        auto h = makeHvdc(nt_, from, to, name, active, smax > 0.0 ? smax : unlimitedRate);
        h->r = r.RDC;
        h->Vset_f.fill(f.vset);
        h->Vset_t.fill(t.vset);
        h->Pset.fill(P);
        h->pf_f = f.pf;
        h->pf_t = t.pf;
        h->control_bus_f = f.bus;
        h->control_bus_t = t.bus;
        out_.hvdc_lines.push_back(std::move(h));
    }

    void facts(const PsseFactsDevice& r) {
        const std::string name = named(S::Facts, key(r.I, r.J, "1"), r.origin);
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
        if (!(inRange(S::Facts, r.origin, "LINX", r.LINX, r.LINX) &&
              inRange(S::Facts, r.origin, "SET1", r.SET1, r.SET1 + tiny) &&
              inRange(S::Facts, r.origin, "SET2", r.SET2, r.SET2 + r.LINX + tiny)))
            return;
        auto u = std::make_shared<Upfc>(nt_, from, to, name, name, "", true, r.SET1 + tiny, r.SET2 + r.LINX + tiny, 0.0,
                                        0.0, 1.0, 0.0, 0.0, unlimitedRate, 0.0, 0.0, 100.0, 1.0, 1.4, true, true, 0.0,
                                        1e-5, 0.0, 0.0, 0.0, 1e-5, 0.0, 0.0, 0.0, 0.0, BuildStatus::Commissioned);
        out_.upfcs.push_back(std::move(u));
    }

    const PsseModel& m_;
    std::uint64_t nt_;
    Logger scratch_;
    FoldedLog fold_;
    Logger& log_;
    std::unordered_set<int> refused_; // bus records refused for a bad field
    PsseGridDevices out_;
    // One record per number: the reader refuses repeated bus, area and zone numbers.
    std::unordered_map<int, std::shared_ptr<Area>> areas_;
    std::unordered_map<int, std::shared_ptr<Zone>> zones_;
    std::unordered_map<int, BusPtr> buses_;
    std::unordered_map<int, int> ide_;
    std::array<bool, psseSectionCount> repeats_{};                             // kinds with a record given again
    std::array<std::unordered_map<std::string, int>, psseSectionCount> names_; // names given, by kind: how often
    std::unordered_set<int> held_;          // buses whose voltage a unit or a shunt holds
    std::vector<std::string> acrossLevels_; // branch records converted to transformers of ratio 1, by name
    size_t controlledWindings_ = 0;         // windings with a tap or phase control in service (COD > 0)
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

std::complex<double> psseImpedanceCorrection(const PsseImpedanceCorrection& table, double x) {
    const auto& p = table.points;
    if (p.empty())
        return {1.0, 0.0};
    if (x <= p.front()[0])
        return {p.front()[1], p.front()[2]};
    for (size_t k = 1; k < p.size(); ++k) {
        if (x <= p[k][0]) {
            const double span = p[k][0] - p[k - 1][0];
            const double w = span > 0.0 ? (x - p[k - 1][0]) / span : 1.0;
            return {p[k - 1][1] + w * (p[k][1] - p[k - 1][1]), p[k - 1][2] + w * (p[k][2] - p[k - 1][2])};
        }
    }
    return {p.back()[1], p.back()[2]};
}

PsseGridDevices psseToDevices(const PsseModel& model, std::uint64_t nt, Logger& logger) {
    return Converter(model, nt, logger).run();
}

} // namespace ondrix
