#pragma once

#include "io/psse_records.h"

#include <array>
#include <cstddef>
#include <string>

namespace ondrix {

// The identity by which PSS/E tells two records of one kind apart: a bus number (buses), a bus and an identifier
// (loads, machines, shunts), the buses and a circuit identifier (branches, transformers, switching devices), a
// number (areas, zones, owners, impedance correction tables) or a name (DC lines, FACTS devices).
//
// Bus sets are unordered: I-J and J-I name the same branch, and a three-winding transformer is its three buses in
// any order; `written` keeps the order of the record, for telling a record written again from one written the other
// way round. Identifiers are compared without their blanks (PSS/E pads them to two characters) and without regard to
// case: the format's identifiers are upper case, so 'a' and 'A' are one identifier. Names are compared as written,
// without blanks at their ends.
struct PsseRecordKey {
    int a = 0, b = 0, c = 0;
    std::string id;
    std::array<int, 3> written{};

    bool operator==(const PsseRecordKey& o) const { return a == o.a && b == o.b && c == o.c && id == o.id; }
};

struct PsseRecordKeyHash {
    size_t operator()(const PsseRecordKey& k) const;
};

// Each gives the record's key and returns true; false when the record has none to compare (a DC line or FACTS
// device without a name).
bool psseRecordKey(const PsseBus& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseLoad& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseFixedShunt& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseGenerator& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseBranch& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseSwitchingDevice& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseTransformer& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseArea& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseZone& r, int rev, PsseRecordKey& key); // zones and owners
bool psseRecordKey(const PsseInterAreaTransfer& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseImpedanceCorrection& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseTwoTerminalDcLine& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseVscDcLine& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseFactsDevice& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseSwitchedShunt& r, int rev, PsseRecordKey& key);
bool psseRecordKey(const PsseInductionMachine& r, int rev, PsseRecordKey& key);

// The record's identity as its entries show it, as written: 5 (a bus), 5_1 (a load), 4_5_1 (a branch), 1_2_3_1
// (a three-winding transformer), the name of a DC line.
std::string psseRecordText(const PsseBus& r, int rev);
std::string psseRecordText(const PsseLoad& r, int rev);
std::string psseRecordText(const PsseFixedShunt& r, int rev);
std::string psseRecordText(const PsseGenerator& r, int rev);
std::string psseRecordText(const PsseBranch& r, int rev);
std::string psseRecordText(const PsseSwitchingDevice& r, int rev);
std::string psseRecordText(const PsseTransformer& r, int rev);
std::string psseRecordText(const PsseArea& r, int rev);
std::string psseRecordText(const PsseZone& r, int rev);
std::string psseRecordText(const PsseInterAreaTransfer& r, int rev);
std::string psseRecordText(const PsseImpedanceCorrection& r, int rev);
std::string psseRecordText(const PsseTwoTerminalDcLine& r, int rev);
std::string psseRecordText(const PsseVscDcLine& r, int rev);
std::string psseRecordText(const PsseFactsDevice& r, int rev);
std::string psseRecordText(const PsseSwitchedShunt& r, int rev);
std::string psseRecordText(const PsseInductionMachine& r, int rev);

} // namespace ondrix
