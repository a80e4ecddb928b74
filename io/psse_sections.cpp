#include "io/psse_sections.h"

#include <array>
#include <cmath>
#include <cstring>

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

// Builds the records of one section from its lines.
class SectionReader {
public:
    SectionReader(PsseModel& model, Logger& logger) : m_(model), log_(logger) {}

    void read(PsseSection section, const std::vector<Line>& lines) {
        if (lines.empty())
            return;
        const int rev = m_.caseIdentification.REV;
        const double sbase = m_.caseIdentification.SBASE;
        switch (section) {
        case S::SystemWide:
            return; // solution settings; nothing of the grid
        case S::Bus:
            for (const Line& l : lines) {
                PsseBus r;
                parsePsseBus(tokens(0, l), rev, r);
                if (r.I <= 0) {
                    log_.add_error("Invalid bus number", lineText(l.number), std::string(trimView(l.text)));
                    continue;
                }
                m_.buses.push_back(std::move(r));
            }
            return;
        case S::Load:
            return single(lines, m_.loads, [&](const PsseTokenLine& t, PsseLoad& r) { parsePsseLoad(t, rev, r); });
        case S::FixedShunt:
            return single(lines, m_.fixedShunts,
                          [&](const PsseTokenLine& t, PsseFixedShunt& r) { parsePsseFixedShunt(t, rev, r); });
        case S::Generator:
            return single(lines, m_.generators,
                          [&](const PsseTokenLine& t, PsseGenerator& r) { parsePsseGenerator(t, rev, sbase, r); });
        case S::Branch:
            return single(lines, m_.branches,
                          [&](const PsseTokenLine& t, PsseBranch& r) { parsePsseBranch(t, rev, r); });
        case S::SwitchingDevice:
            return single(lines, m_.switchingDevices,
                          [&](const PsseTokenLine& t, PsseSwitchingDevice& r) { parsePsseSwitchingDevice(t, rev, r); });
        case S::Area:
            return single(lines, m_.areas, [&](const PsseTokenLine& t, PsseArea& r) { parsePsseArea(t, rev, r); });
        case S::Zone:
            return single(lines, m_.zones, [&](const PsseTokenLine& t, PsseZone& r) { parsePsseZone(t, rev, r); });
        case S::Owner:
            return single(lines, m_.owners, [&](const PsseTokenLine& t, PsseZone& r) { parsePsseZone(t, rev, r); });
        case S::InterAreaTransfer:
            return single(lines, m_.interAreaTransfers, [&](const PsseTokenLine& t, PsseInterAreaTransfer& r) {
                parsePsseInterAreaTransfer(t, rev, r);
            });
        case S::Facts:
            return single(lines, m_.factsDevices,
                          [&](const PsseTokenLine& t, PsseFactsDevice& r) { parsePsseFactsDevice(t, rev, r); });
        case S::SwitchedShunt:
            return single(lines, m_.switchedShunts,
                          [&](const PsseTokenLine& t, PsseSwitchedShunt& r) { parsePsseSwitchedShunt(t, rev, r); });
        case S::InductionMachine:
            return single(lines, m_.inductionMachines, [&](const PsseTokenLine& t, PsseInductionMachine& r) {
                parsePsseInductionMachine(t, rev, r);
            });
        case S::Transformer:
            return transformers(lines, rev, sbase);
        case S::TwoTerminalDc:
            return triple(section, lines, m_.twoTerminalDcLines,
                          [&](PsseTwoTerminalDcLine& r) { parsePsseTwoTerminalDcLine(tok_.data(), rev, r); });
        case S::VscDc:
            return triple(section, lines, m_.vscDcLines,
                          [&](PsseVscDcLine& r) { parsePsseVscDcLine(tok_.data(), rev, r); });
        case S::ImpedanceCorrection:
            return impedanceCorrections(lines, rev);
        case S::MultiTerminalDc:
        case S::MultiSectionLine:
        case S::Gne:
        case S::Substation:
            log_.add_warning("Section not read", psseSectionName(section), std::to_string(lines.size()) + " lines");
            return;
        }
    }

private:
    const PsseTokenLine& tokens(size_t slot, const Line& l) {
        splitPsseTokens(l.text, tok_[slot]);
        return tok_[slot];
    }

    template <class R, class F> void single(const std::vector<Line>& lines, std::vector<R>& out, F parse) {
        out.reserve(out.size() + lines.size());
        for (const Line& l : lines) {
            R r;
            parse(tokens(0, l), r);
            out.push_back(std::move(r));
        }
    }

    void incomplete(PsseSection section, const Line& first, size_t have, size_t need) {
        log_.add_error("Incomplete record at the end of the section",
                       std::string(psseSectionName(section)) + " " + lineText(first.number),
                       std::to_string(have) + " lines", std::to_string(need) + " lines");
    }

    template <class R, class F>
    void triple(PsseSection section, const std::vector<Line>& lines, std::vector<R>& out, F parse) {
        size_t i = 0;
        for (; i + 3 <= lines.size(); i += 3) {
            for (size_t k = 0; k < 3; ++k)
                tokens(k, lines[i + k]);
            R r;
            parse(r);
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
            parsePsseTransformer(tok_.data(), static_cast<int>(need), rev, sbase, r);
            m_.transformers.push_back(std::move(r));
            i += need;
        }
    }

    void impedanceCorrections(const std::vector<Line>& lines, int rev) {
        bool first = true;
        size_t start = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (first) {
                m_.impedanceCorrections.emplace_back();
                start = i;
            }
            const bool done =
                parsePsseImpedanceCorrectionLine(tokens(0, lines[i]), first, rev, m_.impedanceCorrections.back());
            first = done;
        }
        if (!first) {
            incomplete(S::ImpedanceCorrection, lines[start], lines.size() - start, lines.size() - start + 1);
            m_.impedanceCorrections.pop_back();
        }
    }

    PsseModel& m_;
    Logger& log_;
    std::array<PsseTokenLine, 5> tok_;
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

std::optional<PsseModel> parsePsseRaw(std::string_view content, Logger& logger) {
    if (trimView(content).empty()) {
        logger.add_error("The file is empty");
        return std::nullopt;
    }
    if (std::memchr(content.data(), '\0', content.size()) != nullptr) {
        logger.add_error("The file is not a PSS/E raw text file: it holds binary data");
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
            if (tokens.empty() || !isPsseNumber(tokens[0].text)) {
                logger.add_error("The first line is not a PSS/E case identification", lineText(number),
                                 std::string(line.substr(0, 80)));
                return std::nullopt;
            }
            PsseCaseIdentification& id = model.caseIdentification;
            const bool revGiven = tokens.size() > 2 && !trimView(tokens[2].text).empty();
            parsePsseCaseIdentification(tokens, id);
            if (!revGiven) {
                const int named = revisionFromComment(psseLineComment(line));
                if (named != 0) {
                    id.REV = named;
                } else {
                    id.REV = 33;
                    logger.add_warning("The PSS/E revision is not given: 33 is assumed", lineText(number));
                }
            }
            if (id.REV < 30 || id.REV > 35) {
                logger.add_error("Unsupported PSS/E revision", lineText(number), std::to_string(id.REV), "30 to 35");
                return std::nullopt;
            }
            if (!(id.SBASE > 0.0) || !std::isfinite(id.SBASE)) {
                logger.add_warning("SBASE is not a positive number: 100 MVA is used", lineText(number),
                                   std::to_string(id.SBASE), "100");
                id.SBASE = 100.0;
            }
            order = &psseSectionOrder(id.REV);
            continue;
        }

        if (line.empty())
            continue;
        const char c0 = line[0];
        if (c0 == '0' || c0 == '\'' || c0 == '"' || c0 == 'Q' || c0 == 'q') {
            splitPsseTokens(line, tokens);
            if (tokens.size() == 1) {
                const std::string_view t = trimView(tokens[0].text);
                if (!tokens[0].quoted && (t == "Q" || t == "q")) {
                    endOfData = true;
                    break;
                }
                if (t == "0") {
                    lastWasTerminator = true;
                    if (afterLast)
                        continue;
                    const PsseSection current = (*order)[sectionIndex];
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
                            logger.add_warning("The section terminator names another section than the file's order",
                                               lineText(number), std::string(line), psseSectionName(expected));
                    }
                    if (hasNext)
                        ++sectionIndex;
                    else
                        afterLast = true;
                    continue;
                }
            }
        }
        if (afterLast) {
            logger.add_warning("Data after the last section is not read", lineText(number));
            break;
        }
        // A file of revision 34 or 35 without its system-wide block starts with the bus data.
        if ((*order)[sectionIndex] == S::SystemWide) {
            splitPsseTokens(line, tokens);
            if (!tokens.empty() && isPsseNumber(tokens[0].text))
                ++sectionIndex;
        }
        sections[static_cast<int>((*order)[sectionIndex])].push_back(Line{line, number});
        lastWasTerminator = false;
    }

    if (order == nullptr) {
        logger.add_error("The first line is not a PSS/E case identification", lineText(1));
        return std::nullopt;
    }
    // A record as the last line, with neither the end-of-data line nor the last section's terminator after it: the
    // file was cut short inside a section, and only the part before the cut is read. (Files that simply stop after
    // a terminator, without "Q", are common and complete.)
    if (!endOfData && !afterLast && !lastWasTerminator && sectionIndex + 1 < order->size()) {
        logger.add_warning("The file ends early", psseSectionName((*order)[sectionIndex]), lineText(number));
    }
    SectionReader reader(model, logger);
    for (PsseSection s : *order)
        reader.read(s, sections[static_cast<int>(s)]);
    if (model.buses.empty()) {
        logger.add_error("No buses in the .raw file! :(");
        return std::nullopt;
    }
    return model;
}

} // namespace ondrix
