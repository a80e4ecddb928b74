#pragma once

#include "core/logger.h"
#include "io/psse_records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrix {

// The data sections of a .raw file. A file holds them in the order of its revision (psseSectionOrder); each one ends
// at a line whose only field is 0.
enum class PsseSection : int {
    SystemWide,
    Bus,
    Load,
    FixedShunt,
    Generator,
    Branch,
    SwitchingDevice,
    Transformer,
    Area,
    TwoTerminalDc,
    VscDc,
    ImpedanceCorrection,
    MultiTerminalDc,
    MultiSectionLine,
    Zone,
    InterAreaTransfer,
    Owner,
    Facts,
    SwitchedShunt,
    Gne,
    InductionMachine,
    Substation,
};
constexpr int psseSectionCount = 22;

// The sections of revision `rev` (30 to 35) in file order; empty for other revisions.
const std::vector<PsseSection>& psseSectionOrder(int rev);
const char* psseSectionName(PsseSection section);
// The section a terminator comment names ("END OF BUS DATA, BEGIN LOAD DATA" names the load section, "end of bus
// cards" the bus section); false when the text names none. `begins` tells whether it names the section that starts.
bool psseTerminatorSection(std::string_view comment, PsseSection& section, bool& begins);

// Everything read from one .raw file, record by record in file order.
struct PsseModel {
    PsseCaseIdentification caseIdentification;
    std::string title1;
    std::string title2;
    std::vector<PsseBus> buses;
    std::vector<PsseLoad> loads;
    std::vector<PsseFixedShunt> fixedShunts;
    std::vector<PsseGenerator> generators;
    std::vector<PsseBranch> branches;
    std::vector<PsseSwitchingDevice> switchingDevices;
    std::vector<PsseTransformer> transformers;
    std::vector<PsseArea> areas;
    std::vector<PsseTwoTerminalDcLine> twoTerminalDcLines;
    std::vector<PsseVscDcLine> vscDcLines;
    std::vector<PsseImpedanceCorrection> impedanceCorrections;
    std::vector<PsseZone> zones;
    std::vector<PsseInterAreaTransfer> interAreaTransfers;
    std::vector<PsseZone> owners;
    std::vector<PsseFactsDevice> factsDevices;
    std::vector<PsseSwitchedShunt> switchedShunts;
    std::vector<PsseInductionMachine> inductionMachines;
    // Numbers of bus records refused for a field other than their number: the records on them are left out too.
    std::vector<int> refusedBuses;
};

// Reads the whole text of a .raw file into records. Problems go to the logger: an Error entry and no model when the
// text cannot be read as a .raw file of revision 30 to 35 (or its base power is outside 0.001 .. 1e6 MVA), a file
// that gives no REV taking the revision its first line's comment names, or else "29 or older" when its first bus
// record has that layout; an Error entry for each record that cannot be read (a field that is no number of its
// type, quoted text in a numeric field, a quote left open, a real where an ID is read, a branch or winding from a bus
// to itself, a negative winding ratio, a field without a default left out), which is refused, and for each bus,
// area, zone, owner or impedance table number given again, whose repeats are refused; Warning entries for IC or
// SBASE written empty, which take their defaults, for devices given again (psse_record_keys.h), which are kept, each
// record's origin telling which copy it is, for IDs longer than two characters and for data that is passed over.
// Findings of one kind beyond five fold into one entry with the count and the first lines.
std::optional<PsseModel> parsePsseRaw(std::string_view content, Logger& logger);

} // namespace ondrix
