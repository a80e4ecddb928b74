#include "io/psse_sections.h"

#include "core/cancellation.h"
#include "core/folded_log.h"
#include "core/first_few.h"
#include "io/input_file.h"
#include "io/psse_record_keys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace ondrix {
namespace {

using S = PsseSection;

struct Alias {
    const char* text; // lower case, words separated by one blank
    PsseSection section;
};

// Texts seen in terminators of files written by PSS/E and by other tools. The longest match wins, so that
// "fixed bus shunt" is not read as a bus and "area transaction" not as an area.
const Alias aliases[] = {
    {"system wide", S::SystemWide},
    {"bus", S::Bus},
    {"load", S::Load},
    {"fixed shunt", S::FixedShunt},
    {"fixed bus shunt", S::FixedShunt},
    {"generator", S::Generator},
    {"unit", S::Generator},
    {"branch", S::Branch},
    {"non transformer branch", S::Branch},
    {"nontransformer branch", S::Branch},
    {"system switching device", S::SwitchingDevice},
    {"switching device", S::SwitchingDevice},
    {"transformer", S::Transformer},
    {"area", S::Area},
    {"area interchange", S::Area},
    {"two terminal", S::TwoTerminalDc},
    {"2 terminal", S::TwoTerminalDc},
    {"vsc", S::VscDc},
    {"voltage source converter", S::VscDc},
    {"impedance correction", S::ImpedanceCorrection},
    {"transformer impedance correction", S::ImpedanceCorrection},
    {"imp corr", S::ImpedanceCorrection},
    {"multi terminal", S::MultiTerminalDc},
    {"multi section", S::MultiSectionLine},
    {"zone", S::Zone},
    {"inter area", S::InterAreaTransfer},
    {"interarea", S::InterAreaTransfer},
    {"area transaction", S::InterAreaTransfer},
    {"owner", S::Owner},
    {"facts", S::Facts},
    {"switched shunt", S::SwitchedShunt},
    {"shunt", S::SwitchedShunt},
    {"gne", S::Gne},
    {"induction machine", S::InductionMachine},
    {"substation", S::Substation},
};

const char* const sectionNames[psseSectionCount] = {
    "system-wide",
    "bus",
    "load",
    "fixed shunt",
    "generator",
    "branch",
    "system switching device",
    "transformer",
    "area",
    "two-terminal dc",
    "vsc dc line",
    "impedance correction",
    "multi-terminal dc",
    "multi-section line",
    "zone",
    "inter-area transfer",
    "owner",
    "facts device",
    "switched shunt",
    "gne",
    "induction machine",
    "substation",
};

// Lower case, every run of characters other than letters and digits one blank, with a blank in front.
std::string normalise(std::string_view text) {
    std::string out = " ";
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum)
            out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        else if (out.back() != ' ')
            out.push_back(' ');
    }
    return out;
}

struct Line {
    std::string_view text;
    size_t number; // 1-based line number in the file
};

bool isComment(std::string_view trimmed) {
    return !trimmed.empty() && trimmed[0] == '@';
}

// The revision named in the comment of line 1, as "PSS/E-33.2", "PSS(tm)E-30" or "PSS(R)E 33"; 0 when none.
int revisionFromComment(std::string_view comment) {
    const std::string low = toLower(comment);
    for (size_t at = low.find("pss"); at != std::string::npos; at = low.find("pss", at + 1)) {
        for (size_t e = at + 3; e < low.size() && e <= at + 8; ++e) {
            if (low[e] != 'e')
                continue;
            size_t d = e + 1;
            if (d < low.size() && (low[d] == '-' || low[d] == ' '))
                ++d;
            if (d + 1 < low.size() && low[d] >= '0' && low[d] <= '9' && low[d + 1] >= '0' && low[d + 1] <= '9')
                return (low[d] - '0') * 10 + (low[d + 1] - '0');
        }
    }
    return 0;
}

std::string lineText(size_t number) {
    return "line " + std::to_string(number);
}

// Kinds that other records name by number (buses, areas, zones, owners, impedance correction tables): a repeat of
// one would make those references ambiguous, so it is refused. Devices keep their repeats, as the files' other
// readers do: files of other tools give parallel devices one identity.
bool refusesRepeats(PsseSection section) {
    switch (section) {
    case S::Bus:
    case S::Area:
    case S::ImpedanceCorrection:
    case S::Zone:
    case S::Owner:
        return true;
    default:
        return false;
    }
}

// The entry of a record given again, by its section: an Error for the kinds that refuse their repeats, a Warning for
// the others; none for the sections whose records are not read.
const char* repeatMessage(PsseSection section) {
    switch (section) {
    case S::Bus:
        return "Bus number already given: the repeat is refused";
    case S::Load:
        return "Load given again with the same ID: kept as a load of its own";
    case S::FixedShunt:
        return "Fixed shunt given again with the same ID: kept as a shunt of its own";
    case S::Generator:
        return "Generator given again with the same ID: kept as a unit of its own";
    case S::Branch:
        return "Branch given again with the same circuit id: kept as a parallel circuit";
    case S::SwitchingDevice:
        return "Switching device given again with the same circuit id: kept as a parallel switch";
    case S::Transformer:
        return "Transformer given again with the same circuit id: kept as a parallel transformer";
    case S::Area:
        return "Area number already given: the repeat is refused";
    case S::TwoTerminalDc:
        return "Two-terminal dc line given again with the same name: kept as a line of its own";
    case S::VscDc:
        return "VSC dc line given again with the same name: kept as a line of its own";
    case S::ImpedanceCorrection:
        return "Impedance correction table already given: the repeat is refused";
    case S::Zone:
        return "Zone number already given: the repeat is refused";
    case S::InterAreaTransfer:
        return "Inter-area transfer given again with the same ID: kept as a transfer of its own";
    case S::Owner:
        return "Owner number already given: the repeat is refused";
    case S::Facts:
        return "FACTS device given again with the same name: kept as a device of its own";
    case S::SwitchedShunt:
        return "Switched shunt given again at the same bus: kept as a shunt of its own";
    case S::InductionMachine:
        return "Induction machine given again with the same ID: kept as a machine of its own";
    default:
        return "";
    }
}

// The fields that make a record's identity, as the format names them.
const char* identityFields(PsseSection section, int rev) {
    switch (section) {
    case S::Bus:
    case S::Area:
    case S::ImpedanceCorrection:
    case S::Zone:
    case S::Owner:
        return "I";
    case S::Load:
    case S::FixedShunt:
    case S::Generator:
    case S::InductionMachine:
        return "I, ID";
    case S::SwitchedShunt:
        return rev >= 35 ? "I, ID" : "I";
    case S::Branch:
    case S::SwitchingDevice:
        return "I, J, CKT";
    case S::Transformer:
        return "I, J, K, CKT";
    case S::InterAreaTransfer:
        return "ARFROM, ARTO, TRID";
    case S::TwoTerminalDc:
    case S::VscDc:
    case S::Facts:
        return "NAME";
    default:
        return "";
    }
}

// Builds the records of one section from its lines. A record with a fault is refused with one Error entry that
// names its line, its section, the field and the token; the findings go to the fold record by record.
class SectionReader {
public:
    SectionReader(PsseModel& model, Logger& scratch, FoldedLog& fold) : m_(model), log_(scratch), fold_(fold) {}

    void read(PsseSection section, const std::vector<Line>& lines) {
        if (lines.empty())
            return;
        forms_.reserve(forms_.size() + lines.size());
        records(section, lines);
        repeatsNoted();
    }

    // Names of the file that were not UTF-8 and were read as Latin-1: one Warning for the whole file, at the first.
    void textsNoted() {
        if (latin1Records_ == 0)
            return;
        log_.add_warning("Names that are not UTF-8 read as Latin-1", latin1First_,
                         std::to_string(latin1Records_) + (latin1Records_ == 1 ? " record" : " records"));
        fold_.take(log_);
    }

private:
    void records(PsseSection section, const std::vector<Line>& lines) {
        const int rev = m_.caseIdentification.REV;
        const double sbase = m_.caseIdentification.SBASE;
        switch (section) {
        case S::SystemWide:
            return; // solution settings; nothing of the grid
        case S::Bus:
            return buses(lines, rev);
        case S::Load:
            return single(section, lines, m_.loads,
                          [&](const PsseTokenLine& t, PsseLoad& r, PsseFault& f) { parsePsseLoad(t, rev, r, f); });
        case S::FixedShunt:
            return single(section, lines, m_.fixedShunts, [&](const PsseTokenLine& t, PsseFixedShunt& r, PsseFault& f) {
                parsePsseFixedShunt(t, rev, r, f);
            });
        case S::Generator:
            return single(section, lines, m_.generators, [&](const PsseTokenLine& t, PsseGenerator& r, PsseFault& f) {
                parsePsseGenerator(t, rev, sbase, r, f);
            });
        case S::Branch:
            return single(section, lines, m_.branches,
                          [&](const PsseTokenLine& t, PsseBranch& r, PsseFault& f) { parsePsseBranch(t, rev, r, f); });
        case S::SwitchingDevice:
            return single(section, lines, m_.switchingDevices,
                          [&](const PsseTokenLine& t, PsseSwitchingDevice& r, PsseFault& f) {
                              parsePsseSwitchingDevice(t, rev, r, f);
                          });
        case S::Area:
            return single(section, lines, m_.areas,
                          [&](const PsseTokenLine& t, PsseArea& r, PsseFault& f) { parsePsseArea(t, rev, r, f); });
        case S::Zone:
            return single(section, lines, m_.zones,
                          [&](const PsseTokenLine& t, PsseZone& r, PsseFault& f) { parsePsseZone(t, rev, r, f); });
        case S::Owner:
            return single(section, lines, m_.owners,
                          [&](const PsseTokenLine& t, PsseZone& r, PsseFault& f) { parsePsseZone(t, rev, r, f); });
        case S::InterAreaTransfer:
            return single(section, lines, m_.interAreaTransfers,
                          [&](const PsseTokenLine& t, PsseInterAreaTransfer& r, PsseFault& f) {
                              parsePsseInterAreaTransfer(t, rev, r, f);
                          });
        case S::Facts:
            return single(
                section, lines, m_.factsDevices,
                [&](const PsseTokenLine& t, PsseFactsDevice& r, PsseFault& f) { parsePsseFactsDevice(t, rev, r, f); });
        case S::SwitchedShunt:
            return single(section, lines, m_.switchedShunts,
                          [&](const PsseTokenLine& t, PsseSwitchedShunt& r, PsseFault& f) {
                              parsePsseSwitchedShunt(t, rev, r, f);
                          });
        case S::InductionMachine:
            return single(section, lines, m_.inductionMachines,
                          [&](const PsseTokenLine& t, PsseInductionMachine& r, PsseFault& f) {
                              parsePsseInductionMachine(t, rev, r, f);
                          });
        case S::Transformer:
            return transformers(lines, rev, sbase);
        case S::TwoTerminalDc:
            return triple(section, lines, m_.twoTerminalDcLines, [&](PsseTwoTerminalDcLine& r, PsseFault& f) {
                parsePsseTwoTerminalDcLine(tok_.data(), rev, r, f);
            });
        case S::VscDc:
            return triple(section, lines, m_.vscDcLines,
                          [&](PsseVscDcLine& r, PsseFault& f) { parsePsseVscDcLine(tok_.data(), rev, r, f); });
        case S::ImpedanceCorrection:
            return impedanceCorrections(lines, rev);
        case S::MultiTerminalDc:
        case S::MultiSectionLine:
        case S::Gne:
        case S::Substation:
            log_.add_warning("Section not read", psseSectionName(section), std::to_string(lines.size()) + " lines");
            fold_.take(log_);
            return;
        }
    }

    const PsseTokenLine& tokens(size_t slot, const Line& l) {
        splitPsseTokens(l.text, tok_[slot]);
        return tok_[slot];
    }

    // What a record's fields noted without a fault: a name read as Latin-1, an ID longer than PSS/E's two
    // characters (of a record that is read).
    void noteTexts(PsseSection section, const Line& first, const PsseFault& fault) {
        if (!fault && !fault.longId.empty()) {
            log_.add_warning("ID of more than two characters: kept as written",
                             std::string(psseSectionName(section)) + " " + lineText(first.number), fault.longId,
                             std::string(), std::string(), std::string(), fault.longIdField);
            fold_.take(log_);
        }
        if (!fault.latin1)
            return;
        if (latin1Records_++ == 0)
            latin1First_ = std::string(psseSectionName(section)) + " " + lineText(first.number);
    }

    // A bus number given again is refused: a second bus of one number would be a second node of the grid that
    // the other records cannot reach.
    void buses(const std::vector<Line>& lines, int rev) {
        m_.buses.reserve(lines.size());
        for (const Line& l : lines) {
            PsseBus r;
            PsseFault fault;
            parsePsseBus(tokens(0, l), rev, r, fault);
            noteTexts(S::Bus, l, fault);
            if (fault) {
                // Records on a bus refused for one of its other fields go with it, without errors of their own.
                if (fault.field != "I")
                    m_.refusedBuses.push_back(r.I);
                refuse(S::Bus, &l, fault);
                continue;
            }
            if (r.I <= 0) {
                log_.add_error("Invalid bus number", lineText(l.number), std::string(trimView(l.text)));
                fold_.take(log_);
                continue;
            }
            if (admit(S::Bus, r, l))
                m_.buses.push_back(std::move(r));
        }
    }

    // The records already read, by identity, to find a record given again (psse_record_keys.h). One given again as
    // written is kept as a device of its own, its origin counting the copies before it, with one Warning per section
    // that names the repeats' lines and identities; of the kinds that others name by number it is refused, with one
    // Error per identity that names the first record's line and the repeats' lines. One that PSS/E would take for the
    // same record but that is written otherwise (a branch the other way round, a branch and a two-winding transformer
    // of the same buses and circuit, a three-winding transformer of its buses in another order) is kept with a Warning
    // of its own: files written by other tools hold such pairs for parallel devices of their own data (MATPOWER numbers
    // the circuits of each direction and of each kind apart).
    static constexpr uint32_t none = 0xffffffffu;
    // One record kept: the first of its identity holds the key; the others kept are linked from it.
    struct Form {
        PsseRecordKey key;
        size_t hash;
        size_t line;
        PsseSection section;
        uint32_t next = none;  // the next form of the identity
        uint32_t group = none; // its entry in repeats_, once given again in this section
        int copies = 0;        // records given again as this one, kept
    };
    struct Repeat {
        uint32_t form;
        PsseSection section;
        std::string text;
        std::vector<size_t> lines;
    };

    // Branches and transformers share one identity: PSS/E's branch.
    static int identitySpace(PsseSection section) {
        return static_cast<int>(section == S::Transformer ? S::Branch : section);
    }

    // The first form of the key in its space, or none after inserting `form` as its first. Open addressing: a table
    // of form indices, at most half full.
    uint32_t firstOf(int space, uint32_t form) {
        std::vector<uint32_t>& slots = slots_[space];
        size_t& used = used_[space];
        if (2 * (used + 1) > slots.size()) {
            std::vector<uint32_t> grown(std::max<size_t>(64, 2 * slots.size()), none);
            for (const uint32_t f : slots) {
                if (f == none)
                    continue;
                size_t i = forms_[f].hash & (grown.size() - 1);
                while (grown[i] != none)
                    i = (i + 1) & (grown.size() - 1);
                grown[i] = f;
            }
            slots.swap(grown);
        }
        const Form& x = forms_[form];
        size_t i = x.hash & (slots.size() - 1);
        while (slots[i] != none) {
            const Form& y = forms_[slots[i]];
            if (y.hash == x.hash && y.key == x.key)
                return slots[i];
            i = (i + 1) & (slots.size() - 1);
        }
        slots[i] = form;
        ++used;
        return none;
    }

    // Whether the record is to be kept: false for a record given again as written, of a kind that refuses its
    // repeats. A kept record learns its line and which copy of its identity it is.
    template <class R> bool admit(PsseSection section, R& r, const Line& l) {
        const int rev = m_.caseIdentification.REV;
        r.origin.line = l.number;
        Form& added = forms_.emplace_back();
        if (!psseRecordKey(r, rev, added.key)) {
            forms_.pop_back();
            return true;
        }
        added.hash = PsseRecordKeyHash()(added.key);
        added.line = l.number;
        added.section = section;
        const uint32_t index = static_cast<uint32_t>(forms_.size() - 1);
        const uint32_t first = firstOf(identitySpace(section), index);
        if (first == none)
            return true;
        uint32_t same = first;
        uint32_t last = first;
        for (uint32_t f = first; f != none; f = forms_[f].next) {
            last = f;
            if (forms_[f].section == section && forms_[f].key.written == added.key.written)
                break;
            same = forms_[f].next;
        }
        if (same != none) {
            forms_.pop_back();
            Form& f = forms_[same];
            if (f.group == none) {
                f.group = static_cast<uint32_t>(repeats_.size());
                repeats_.push_back(Repeat{same, section, psseRecordText(r, rev), {}});
            }
            repeats_[f.group].lines.push_back(l.number);
            if (refusesRepeats(section))
                return false;
            r.origin.repeat = ++f.copies;
            return true;
        }
        const Form& f = forms_[first];
        log_.add_warning("Same buses and circuit as a record already given, in another order or of another kind: "
                         "both kept",
                         std::string(psseSectionName(section)) + " " + lineText(l.number), psseRecordText(r, rev),
                         "once, at " + std::string(psseSectionName(f.section)) + " " + lineText(f.line), std::string(),
                         std::string(), identityFields(section, rev));
        fold_.take(log_);
        forms_[last].next = index;
        return true;
    }

    // After the section just read: one Error per identity given again of a kind that refuses its repeats, else one
    // Warning for the section, naming the first few repeats' lines and identities.
    void repeatsNoted() {
        if (repeats_.empty())
            return;
        const int rev = m_.caseIdentification.REV;
        const PsseSection section = repeats_.front().section;
        const std::string name = psseSectionName(section);
        if (refusesRepeats(section)) {
            for (const Repeat& r : repeats_) {
                std::string where = name + (r.lines.size() == 1 ? " line " : " lines ");
                for (size_t k = 0; k < r.lines.size(); ++k)
                    where += (k ? ", " : "") + std::to_string(r.lines[k]);
                log_.add_error(repeatMessage(r.section), where, r.text,
                               "once, at " + name + " " + lineText(forms_[r.form].line), std::string(), std::string(),
                               identityFields(r.section, rev));
                fold_.take(log_);
            }
        } else {
            std::vector<size_t> lines;
            for (const Repeat& r : repeats_)
                lines.insert(lines.end(), r.lines.begin(), r.lines.end());
            std::sort(lines.begin(), lines.end());
            log_.add_warning(repeatMessage(section),
                             name + (lines.size() == 1 ? " line " : " lines ") +
                                 firstFew(lines, [](size_t n) { return std::to_string(n); }),
                             firstFew(repeats_, [](const Repeat& r) { return r.text; }), std::string(), std::string(),
                             std::string(), identityFields(section, rev));
            fold_.take(log_);
        }
        for (const Repeat& r : repeats_)
            forms_[r.form].group = none;
        repeats_.clear();
    }

    // `lines` are the record's lines; the fault names the one it was found on.
    void refuse(PsseSection section, const Line* lines, const PsseFault& fault) {
        log_.add_error(fault.message, std::string(psseSectionName(section)) + " " + lineText(lines[fault.line].number),
                       fault.token, std::string(), std::string(), std::string(), fault.field);
        fold_.take(log_);
    }

    template <class R, class F>
    void single(PsseSection section, const std::vector<Line>& lines, std::vector<R>& out, F parse) {
        out.reserve(out.size() + lines.size());
        for (const Line& l : lines) {
            R r;
            PsseFault fault;
            parse(tokens(0, l), r, fault);
            noteTexts(section, l, fault);
            if (fault) {
                refuse(section, &l, fault);
                continue;
            }
            if (admit(section, r, l))
                out.push_back(std::move(r));
        }
    }

    void incomplete(PsseSection section, const Line& first, size_t have, size_t need) {
        log_.add_error("Incomplete record at the end of the section",
                       std::string(psseSectionName(section)) + " " + lineText(first.number),
                       std::to_string(have) + " lines", std::to_string(need) + " lines");
        fold_.take(log_);
    }

    template <class R, class F>
    void triple(PsseSection section, const std::vector<Line>& lines, std::vector<R>& out, F parse) {
        size_t i = 0;
        for (; i + 3 <= lines.size(); i += 3) {
            for (size_t k = 0; k < 3; ++k)
                tokens(k, lines[i + k]);
            R r;
            PsseFault fault;
            parse(r, fault);
            noteTexts(section, lines[i], fault);
            if (fault) {
                refuse(section, &lines[i], fault);
                continue;
            }
            if (admit(section, r, lines[i]))
                out.push_back(std::move(r));
        }
        if (i < lines.size())
            incomplete(section, lines[i], lines.size() - i, 3);
    }

    void transformers(const std::vector<Line>& lines, int rev, double sbase) {
        size_t i = 0;
        while (i < lines.size()) {
            const size_t need = static_cast<size_t>(psseTransformerLineCount(tokens(0, lines[i])));
            if (i + need > lines.size()) {
                incomplete(S::Transformer, lines[i], lines.size() - i, need);
                return;
            }
            for (size_t k = 1; k < need; ++k)
                tokens(k, lines[i + k]);
            PsseTransformer r;
            PsseFault fault;
            parsePsseTransformer(tok_.data(), static_cast<int>(need), rev, sbase, r, fault);
            noteTexts(S::Transformer, lines[i], fault);
            if (fault)
                refuse(S::Transformer, &lines[i], fault);
            else if (admit(S::Transformer, r, lines[i]))
                m_.transformers.push_back(std::move(r));
            i += need;
        }
    }

    void impedanceCorrections(const std::vector<Line>& lines, int rev) {
        bool first = true;
        size_t start = 0;
        PsseFault fault;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (first) {
                m_.impedanceCorrections.emplace_back();
                start = i;
                fault = PsseFault{};
            }
            const bool done = parsePsseImpedanceCorrectionLine(
                tokens(0, lines[i]), first, rev, m_.impedanceCorrections.back(), static_cast<int>(i - start), fault);
            first = done;
            if (done && fault) {
                refuse(S::ImpedanceCorrection, &lines[start], fault);
                m_.impedanceCorrections.pop_back();
            } else if (done && !admit(S::ImpedanceCorrection, m_.impedanceCorrections.back(), lines[start])) {
                m_.impedanceCorrections.pop_back();
            }
        }
        if (!first) {
            incomplete(S::ImpedanceCorrection, lines[start], lines.size() - start, lines.size() - start + 1);
            m_.impedanceCorrections.pop_back();
        }
    }

    PsseModel& m_;
    Logger& log_;
    FoldedLog& fold_;
    std::array<PsseTokenLine, 5> tok_;
    size_t latin1Records_ = 0;
    std::string latin1First_;
    std::vector<Form> forms_;
    std::array<std::vector<uint32_t>, psseSectionCount> slots_;
    std::array<size_t, psseSectionCount> used_{};
    std::vector<Repeat> repeats_;
};

} // namespace

const std::vector<PsseSection>& psseSectionOrder(int rev) {
    static const std::vector<PsseSection> v30 = {S::Bus,
                                                 S::Load,
                                                 S::Generator,
                                                 S::Branch,
                                                 S::Transformer,
                                                 S::Area,
                                                 S::TwoTerminalDc,
                                                 S::VscDc,
                                                 S::SwitchedShunt,
                                                 S::ImpedanceCorrection,
                                                 S::MultiTerminalDc,
                                                 S::MultiSectionLine,
                                                 S::Zone,
                                                 S::InterAreaTransfer,
                                                 S::Owner,
                                                 S::Facts};
    static const std::vector<PsseSection> v31 = {S::Bus,
                                                 S::Load,
                                                 S::FixedShunt,
                                                 S::Generator,
                                                 S::Branch,
                                                 S::Transformer,
                                                 S::Area,
                                                 S::TwoTerminalDc,
                                                 S::VscDc,
                                                 S::ImpedanceCorrection,
                                                 S::MultiTerminalDc,
                                                 S::MultiSectionLine,
                                                 S::Zone,
                                                 S::InterAreaTransfer,
                                                 S::Owner,
                                                 S::Facts,
                                                 S::SwitchedShunt};
    static const std::vector<PsseSection> v32 = [] {
        std::vector<PsseSection> v = v31;
        v.push_back(S::Gne);
        return v;
    }();
    static const std::vector<PsseSection> v33 = [] {
        std::vector<PsseSection> v = v32;
        v.push_back(S::InductionMachine);
        return v;
    }();
    static const std::vector<PsseSection> v34 = {S::SystemWide,
                                                 S::Bus,
                                                 S::Load,
                                                 S::FixedShunt,
                                                 S::Generator,
                                                 S::Branch,
                                                 S::SwitchingDevice,
                                                 S::Transformer,
                                                 S::Area,
                                                 S::TwoTerminalDc,
                                                 S::VscDc,
                                                 S::ImpedanceCorrection,
                                                 S::MultiTerminalDc,
                                                 S::MultiSectionLine,
                                                 S::Zone,
                                                 S::InterAreaTransfer,
                                                 S::Owner,
                                                 S::Facts,
                                                 S::SwitchedShunt,
                                                 S::Gne,
                                                 S::InductionMachine,
                                                 S::Substation};
    static const std::vector<PsseSection> none;
    switch (rev) {
    case 30:
        return v30;
    case 31:
        return v31;
    case 32:
        return v32;
    case 33:
        return v33;
    case 34:
    case 35:
        return v34;
    default:
        return none;
    }
}

const char* psseSectionName(PsseSection section) {
    const int i = static_cast<int>(section);
    return (i >= 0 && i < psseSectionCount) ? sectionNames[i] : "";
}

bool psseTerminatorSection(std::string_view comment, PsseSection& section, bool& begins) {
    const std::string text = normalise(comment);
    std::string phrase;
    const size_t b = text.find(" begin ");
    if (b != std::string::npos) {
        begins = true;
        phrase = text.substr(b + 6);
    } else {
        const size_t e = text.find(" end of ");
        if (e == std::string::npos)
            return false;
        begins = false;
        phrase = text.substr(e + 7);
        // "END OF FACTS DEVICE DATA, END OF CASE DATA": only the first name counts.
        const size_t next = phrase.find(" end ");
        if (next != std::string::npos)
            phrase.resize(next);
    }
    size_t best = 0;
    for (const Alias& a : aliases) {
        const std::string word = std::string(" ") + a.text;
        const size_t len = std::strlen(a.text);
        if (len > best && phrase.find(word) != std::string::npos) {
            best = len;
            section = a.section;
        }
    }
    return best > 0;
}

namespace {

// A line whose data part is one token that is no number, where a section end could stand: "O / END OF BUS DATA",
// an O typed for the 0. It is taken as the section end when its comment names a section, or when the token is a
// letter O; anything else is a record (and, in most sections, one that is refused).
bool mistypedSectionEnd(std::string_view line, const PsseTokenLine& tokens) {
    if (tokens.size() != 1 || tokens[0].quoted || isPsseNumber(tokens[0].text))
        return false;
    const std::string_view t = trimView(tokens[0].text);
    if (t == "O" || t == "o")
        return true;
    PsseSection named;
    bool begins = false;
    return psseTerminatorSection(psseLineComment(line), named, begins);
}

// The first record after the two title lines that follow the case identification, which ends at `pos`: comment
// lines are skipped and blank lines count as titles, as the reading takes them. Its number is 0 when there is none.
Line firstRecord(std::string_view content, size_t pos, size_t number) {
    size_t titles = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string_view::npos)
            end = content.size();
        const std::string_view line = trimView(content.substr(pos, end - pos));
        pos = end + 1;
        ++number;
        if (isComment(line))
            continue;
        if (titles < 2) {
            ++titles;
            continue;
        }
        if (!line.empty())
            return Line{line, number};
    }
    return Line{{}, 0};
}

// Whether a first bus record has the layout of revision 29 and older: I, IDE, PL, QL, GL, BL, IA, VM, VA, 'NAME',
// BASKV, ZONE. From revision 30 on the name follows the bus number, and no other field of the record is text.
bool olderBusLayout(std::string_view line) {
    PsseTokenLine t;
    splitPsseTokens(line, t);
    if (t.size() < 3 || t[0].quoted || t[1].quoted || !isPsseNumber(t[0].text) || !isPsseNumber(t[1].text))
        return false;
    for (size_t k = 2; k < t.size(); ++k)
        if (t[k].quoted)
            return true;
    return false;
}

std::optional<PsseModel> parseRaw(std::string_view content, Logger& log, FoldedLog& fold) {
    if (trimView(content).empty()) {
        log.add_error("The file is empty");
        return std::nullopt;
    }
    if (std::memchr(content.data(), '\0', content.size()) != nullptr) {
        log.add_error("The file is not a PSS/E raw text file: it holds binary data");
        return std::nullopt;
    }

    PsseModel model;
    PsseTokenLine tokens;
    std::array<std::vector<Line>, psseSectionCount> sections;
    const std::vector<PsseSection>* order = nullptr;
    size_t sectionIndex = 0;
    size_t headerLines = 0;
    bool afterLast = false;
    bool endOfData = false;
    bool lastWasTerminator = false;

    size_t pos = 0;
    size_t number = 0;
    while (pos < content.size()) {
        // A line is a safe point of a long read: the host may stop it, or serve its signals, here.
        throwIfStopRequested();
        if (!log.entries.empty())
            fold.take(log);
        size_t end = content.find('\n', pos);
        if (end == std::string_view::npos)
            end = content.size();
        const std::string_view raw = content.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        const std::string_view line = trimView(raw);
        if (isComment(line))
            continue;

        // The first three lines are the case identification and two titles, whatever they hold.
        if (headerLines < 3) {
            ++headerLines;
            if (headerLines == 2) {
                model.title1 = std::string(line);
                continue;
            }
            if (headerLines == 3) {
                model.title2 = std::string(line);
                continue;
            }
            splitPsseTokens(line, tokens);
            // Every field of the case identification has a default, so a card of empty fields (",,,,,") is one.
            const auto writtenEmpty = [&](size_t k) {
                return k < tokens.size() && !tokens[k].quoted && trimView(tokens[k].text).empty();
            };
            if (tokens.empty() || !(isPsseNumber(tokens[0].text) || writtenEmpty(0))) {
                log.add_error("The first line is not a PSS/E case identification", lineText(number),
                              std::string(line.substr(0, 80)));
                return std::nullopt;
            }
            PsseCaseIdentification& id = model.caseIdentification;
            const bool revGiven = tokens.size() > 2 && !trimView(tokens[2].text).empty();
            PsseFault fault;
            parsePsseCaseIdentification(tokens, id, fault);
            if (fault) {
                // Without its base power and revision no record of the file can be read.
                log.add_error(fault.message, "case identification " + lineText(number), fault.token, std::string(),
                              std::string(), std::string(), fault.field);
                return std::nullopt;
            }
            if (!revGiven) {
                const int named = revisionFromComment(psseLineComment(line));
                if (named != 0) {
                    id.REV = named;
                } else {
                    // Files of revision 29 and older often give no REV: their bus records tell them, and they are
                    // refused as such rather than read in a later layout, record by record.
                    const Line first = firstRecord(content, pos, number);
                    if (olderBusLayout(first.text)) {
                        log.add_error("Unsupported PSS/E revision", "bus " + lineText(first.number), "29 or older",
                                      "30 to 35");
                        return std::nullopt;
                    }
                    id.REV = 33;
                    log.add_warning("The PSS/E revision is not given: 33 is assumed", lineText(number));
                }
            }
            if (id.REV < 30 || id.REV > 35) {
                log.add_error("Unsupported PSS/E revision", lineText(number),
                              revGiven ? std::string(trimView(tokens[2].text)) : std::to_string(id.REV), "30 to 35");
                return std::nullopt;
            }
            const bool sbaseGiven = tokens.size() > 1 && !trimView(tokens[1].text).empty();
            if (!checkBasePower(id.SBASE, sbaseGiven ? std::string(trimView(tokens[1].text)) : std::string("100"),
                                "SBASE " + lineText(number), log))
                return std::nullopt;
            // A field written empty takes its default, which the reading then relies on: a whole case (IC 0) on
            // 100 MVA (REV has its own entry above). XFRRAT, NXFRAT and BASFRQ are not used: their defaults change
            // nothing, and trailing ones left empty are common. A field left out at the end of the line is silent.
            static const char* const assumed[2][2] = {{"IC", "0"}, {"SBASE", "100"}};
            for (size_t k = 0; k < 2; ++k)
                if (writtenEmpty(k))
                    log.add_warning("Case identification field left empty: its default is assumed", lineText(number),
                                    assumed[k][1], std::string(), std::string(), std::string(), assumed[k][0]);
            order = &psseSectionOrder(id.REV);
            continue;
        }

        if (line.empty())
            continue;
        const char c0 = line[0];
        // Only a line of one field can end a section or the data: the others need not be split here (their
        // section's reader splits them), which keeps this pass cheap for large files.
        const size_t cut = line.find_first_of(",/");
        const bool oneField = c0 == '0' || c0 == '\'' || c0 == '"' || cut == std::string_view::npos || line[cut] == '/';
        if (oneField)
            splitPsseTokens(line, tokens);
        else
            tokens.clear();
        bool terminator = false;
        if (tokens.size() == 1 && (c0 == '0' || c0 == '\'' || c0 == '"' || c0 == 'Q' || c0 == 'q')) {
            const std::string_view t = trimView(tokens[0].text);
            if (!tokens[0].quoted && (t == "Q" || t == "q")) {
                endOfData = true;
                break;
            }
            terminator = t == "0";
        }
        const PsseSection current = (*order)[sectionIndex];
        if (!terminator && !afterLast && current != S::SystemWide && current != S::Substation &&
            mistypedSectionEnd(line, tokens)) {
            log.add_error("A section end that does not read as 0: taken as the end of the section", lineText(number),
                          std::string(line), "0");
            terminator = true;
        }
        if (terminator) {
            lastWasTerminator = true;
            if (afterLast)
                continue;
            // Substation data hold nested groups, each closed by its own 0 line, up to the end of the file.
            if (current == S::Substation)
                continue;
            const bool hasNext = sectionIndex + 1 < order->size();
            PsseSection named;
            bool begins = false;
            if (psseTerminatorSection(psseLineComment(line), named, begins)) {
                const bool known = begins ? hasNext : true;
                const PsseSection expected = begins && hasNext ? (*order)[sectionIndex + 1] : current;
                if (known && named != expected)
                    log.add_warning("The section terminator names another section than the file's order",
                                    lineText(number), std::string(line), psseSectionName(expected));
            }
            if (hasNext)
                ++sectionIndex;
            else
                afterLast = true;
            continue;
        }
        if (afterLast) {
            log.add_warning("Data after the last section is not read", lineText(number));
            break;
        }
        // A file of revision 34 or 35 without its system-wide block starts with the bus data.
        if (current == S::SystemWide) {
            splitPsseTokens(line, tokens);
            if (!tokens.empty() && isPsseNumber(tokens[0].text))
                ++sectionIndex;
        }
        sections[static_cast<int>((*order)[sectionIndex])].push_back(Line{line, number});
        lastWasTerminator = false;
    }

    if (order == nullptr) {
        log.add_error("The first line is not a PSS/E case identification", lineText(1));
        return std::nullopt;
    }
    // A record as the last line, with neither the end-of-data line nor the last section's terminator after it: the
    // file was cut short inside a section, and only the part before the cut is read. (Files that simply stop after
    // a terminator, without "Q", are common and complete.)
    if (!endOfData && !afterLast && !lastWasTerminator && sectionIndex + 1 < order->size()) {
        log.add_warning("The file ends early", psseSectionName((*order)[sectionIndex]), lineText(number));
    }
    fold.take(log);
    SectionReader reader(model, log, fold);
    for (PsseSection s : *order)
        reader.read(s, sections[static_cast<int>(s)]);
    reader.textsNoted();
    if (model.buses.empty()) {
        log.add_error("No buses in the .raw file! :(");
        return std::nullopt;
    }
    return model;
}

} // namespace

std::optional<PsseModel> parsePsseRaw(std::string_view content, Logger& logger) {
    // Findings fold by kind over the whole file, at the places (lines) their entries name.
    Logger scratch;
    FoldedLog fold(logger, std::string(), "first at");
    try {
        std::optional<PsseModel> model = parseRaw(content, scratch, fold);
        fold.take(scratch);
        fold.finish();
        return model;
    } catch (...) {
        fold.take(scratch);
        fold.finish();
        throw;
    }
}

} // namespace ondrix
