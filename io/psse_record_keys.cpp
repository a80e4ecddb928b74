/*
 * Reduces a record to a key for finding duplicates and to a text for showing it. The key functions
 * go through a few helpers that put buses and identifiers into one comparable form; equality and
 * the hash then use a, b, c and id, but not `written`. The texts are built from the record's own
 * fields instead, so they keep its order and letter case. A key does not hold the kind of its
 * record: bus 5 and area 5 give equal keys, so each kind needs a table of its own.
 */
#include "io/psse_record_keys.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace ondrix {
namespace {

// Identifiers reach here trimmed by the token rules; only the letter case is left to fold.
std::string identifier(const std::string& text) {
    std::string out = text;
    // Only ASCII letters change, whatever the locale; the bytes of other characters pass through
    // as they are.
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Leaves b, c and id alone, so the key must come in freshly constructed: leftovers from another
// record would count in the comparison.
void number(int n, PsseRecordKey& key) {
    key.a = n;
    key.written = {n, 0, 0};
}

void atBus(int bus, const std::string& id, PsseRecordKey& key) {
    key.a = bus;
    key.id = identifier(id);
    key.written = {bus, 0, 0};
}

void between(int i, int j, int k, const std::string& ckt, PsseRecordKey& key) {
    // Taken before the swaps below change i and j.
    key.written = {i, j, k};
    // Ascending; a branch and a two-winding record (K 0) keep their two buses first and the 0 last.
    if (i > j)
        std::swap(i, j);
    // Three compare-and-swap steps sort any three numbers: 3, 2, 1 becomes 2, 3, 1, then 2, 1, 3,
    // then 1, 2, 3.
    if (k != 0) {
        if (j > k)
            std::swap(j, k);
        if (i > j)
            std::swap(i, j);
    }
    key.a = i;
    key.b = j;
    key.c = k;
    key.id = identifier(ckt);
}

// An empty name leaves the key untouched and returns false, so that records without a name do not
// pass for duplicates of one another.
bool named(const std::string& name, PsseRecordKey& key) {
    if (name.empty())
        return false;
    key.id = name;
    return true;
}

std::string joined(int a, const std::string& b) {
    return std::to_string(a) + "_" + b;
}

// Builds from the right: 4, 5 and "1" give "5_1" first, then "4_5_1".
std::string joined(int a, int b, const std::string& c) {
    return std::to_string(a) + "_" + joined(b, c);
}

} // namespace

size_t PsseRecordKeyHash::operator()(const PsseRecordKey& k) const {
    // `written` must stay out of the hash as it does out of operator==: branches 4-5 and 5-4 are
    // equal keys and need equal hashes.
    std::uint64_t h = std::hash<std::string>()(k.id);
    for (const int n : {k.a, k.b, k.c})
        h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    // The low bits pick the slot of an open-addressed table: they must depend on every bit.
    h ^= h >> 33;
    // The multiplication carries low bits upwards and the shifts around it bring high bits down.
    // The factor is odd, so no two values of h merge here.
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<size_t>(h);
}

bool psseRecordKey(const PsseBus& r, int, PsseRecordKey& key) {
    number(r.I, key);
    return true;
}

bool psseRecordKey(const PsseLoad& r, int, PsseRecordKey& key) {
    atBus(r.I, r.ID, key);
    return true;
}

bool psseRecordKey(const PsseFixedShunt& r, int, PsseRecordKey& key) {
    atBus(r.I, r.ID, key);
    return true;
}

bool psseRecordKey(const PsseGenerator& r, int, PsseRecordKey& key) {
    atBus(r.I, r.ID, key);
    return true;
}

bool psseRecordKey(const PsseBranch& r, int, PsseRecordKey& key) {
    between(r.I, r.J, 0, r.CKT, key);
    return true;
}

bool psseRecordKey(const PsseSwitchingDevice& r, int, PsseRecordKey& key) {
    between(r.I, r.J, 0, r.CKT, key);
    return true;
}

bool psseRecordKey(const PsseTransformer& r, int, PsseRecordKey& key) {
    // K counts only in a three-winding record; otherwise c is 0 and the two buses alone are
    // sorted.
    between(r.I, r.J, r.windings == 3 ? r.K : 0, r.CKT, key);
    return true;
}

bool psseRecordKey(const PsseArea& r, int, PsseRecordKey& key) {
    number(r.I, key);
    return true;
}

bool psseRecordKey(const PsseZone& r, int, PsseRecordKey& key) {
    number(r.I, key);
    return true;
}

// The transfer from one area to another, in that direction: the reverse is a transfer of its own.
bool psseRecordKey(const PsseInterAreaTransfer& r, int, PsseRecordKey& key) {
    // Set by hand because between() would sort the areas and make 1 to 2 equal to 2 to 1.
    key.a = r.ARFROM;
    key.b = r.ARTO;
    key.id = identifier(r.TRID);
    key.written = {r.ARFROM, r.ARTO, 0};
    return true;
}

bool psseRecordKey(const PsseImpedanceCorrection& r, int, PsseRecordKey& key) {
    number(r.I, key);
    return true;
}

// Before revision 31 the name is the line's number.
bool psseRecordKey(const PsseTwoTerminalDcLine& r, int, PsseRecordKey& key) {
    return named(r.NAME, key);
}

bool psseRecordKey(const PsseVscDcLine& r, int, PsseRecordKey& key) {
    return named(r.NAME, key);
}

bool psseRecordKey(const PsseFactsDevice& r, int, PsseRecordKey& key) {
    return named(r.NAME, key);
}

// Before revision 35 a bus holds one switched shunt; the record's ID is then its default, the same for all.
bool psseRecordKey(const PsseSwitchedShunt& r, int, PsseRecordKey& key) {
    // Two such shunts at one bus therefore get equal keys, while from revision 35 on differing IDs
    // keep them apart.
    atBus(r.I, r.ID, key);
    return true;
}

bool psseRecordKey(const PsseInductionMachine& r, int, PsseRecordKey& key) {
    atBus(r.I, r.ID, key);
    return true;
}

std::string psseRecordText(const PsseBus& r, int) {
    return std::to_string(r.I);
}

std::string psseRecordText(const PsseLoad& r, int) {
    // The ID is shown unfolded: a load 'a' at bus 5 reads 5_a, though its key holds A.
    return joined(r.I, r.ID);
}

std::string psseRecordText(const PsseFixedShunt& r, int) {
    return joined(r.I, r.ID);
}

std::string psseRecordText(const PsseGenerator& r, int) {
    return joined(r.I, r.ID);
}

std::string psseRecordText(const PsseBranch& r, int) {
    // The buses stay in record order, so a branch written 5-4 reads 5_4_1 while its key holds 4
    // and 5.
    return joined(r.I, r.J, r.CKT);
}

std::string psseRecordText(const PsseSwitchingDevice& r, int) {
    return joined(r.I, r.J, r.CKT);
}

std::string psseRecordText(const PsseTransformer& r, int) {
    if (r.windings == 3)
        return std::to_string(r.I) + "_" + joined(r.J, r.K, r.CKT);
    return joined(r.I, r.J, r.CKT);
}

std::string psseRecordText(const PsseArea& r, int) {
    return std::to_string(r.I);
}

std::string psseRecordText(const PsseZone& r, int) {
    return std::to_string(r.I);
}

std::string psseRecordText(const PsseInterAreaTransfer& r, int) {
    return joined(r.ARFROM, r.ARTO, r.TRID);
}

std::string psseRecordText(const PsseImpedanceCorrection& r, int) {
    return std::to_string(r.I);
}

std::string psseRecordText(const PsseTwoTerminalDcLine& r, int) {
    return r.NAME;
}

std::string psseRecordText(const PsseVscDcLine& r, int) {
    return r.NAME;
}

std::string psseRecordText(const PsseFactsDevice& r, int) {
    return r.NAME;
}

std::string psseRecordText(const PsseSwitchedShunt& r, int rev) {
    // The one text that depends on the revision: a shunt at bus 7 with ID 1 reads 7_1 from 35 on
    // and 7 before, where the ID was not in the record.
    return rev >= 35 ? joined(r.I, r.ID) : std::to_string(r.I);
}

std::string psseRecordText(const PsseInductionMachine& r, int) {
    return joined(r.I, r.ID);
}

} // namespace ondrix
