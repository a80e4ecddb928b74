#include "io/psse_reader.h"
#include "model/circuit/all_devices.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ondrix {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Named by the process too: the temporary folder is shared with every other test run on the machine.
std::string tempFile(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

std::string busName(const BusPtr& b) {
    return b ? b->name : "<none>";
}

// Every device of a grid by kind and name, with the values a typo could change: two grids with the same fingerprint
// solve alike.
std::map<std::string, std::string> fingerprint(const MultiCircuit& g) {
    std::map<std::string, std::string> out;
    const auto put = [&out](const std::string& key, const std::string& value) {
        EXPECT_TRUE(out.emplace(key, value).second) << "two devices named " << key;
    };
    for (const auto& b : g.buses)
        put("bus " + b->name, num(b->Vnom) + " " + num(b->Vm0) + " " + num(b->Va0) + " " + std::to_string(b->is_slack) +
                                  std::to_string(b->active.get(0)));
    for (const auto& l : g.loads)
        put("load " + l->name, busName(l->bus) + " " + num(l->P.get(0)) + " " + num(l->Q.get(0)));
    for (const auto& u : g.generators)
        put("generator " + u->name, busName(u->bus) + " " + num(u->P.get(0)) + " " + num(u->Vset.get(0)) + " " +
                                        num(u->qmin_set.get(0)) + " " + num(u->qmax_set.get(0)));
    for (const auto& s : g.shunts)
        put("shunt " + s->name, busName(s->bus) + " " + num(s->G.get(0)) + " " + num(s->B.get(0)));
    for (const auto& l : g.lines)
        put("line " + l->name, busName(l->bus_from) + " " + busName(l->bus_to) + " " + num(l->R) + " " + num(l->X) +
                                   " " + num(l->B) + " " + num(l->rate.get(0)));
    for (const auto& t : g.transformers)
        put("transformer " + t->name, busName(t->bus_from) + " " + busName(t->bus_to) + " " + num(t->R) + " " +
                                          num(t->X) + " " + num(t->tap_module.get(0)) + " " + num(t->tap_phase.get(0)));
    return out;
}

using Edit = std::function<std::string(const std::string&)>;

// Replaces the first `from` of a line by `to`.
Edit swap(std::string from, std::string to) {
    return [from, to](const std::string& line) {
        const size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from << " not in " << line;
        return at == std::string::npos ? line : line.substr(0, at) + to + line.substr(at + from.size());
    };
}

// The text with `edit` applied to the one line that begins with `lineStart`, whose number (from 1) goes to
// `lineNumber` (0 when no line begins so).
std::string editLine(const std::string& text, const std::string& lineStart, const Edit& edit, size_t& lineNumber) {
    std::string out;
    lineNumber = 0;
    std::istringstream in(text);
    std::string line;
    for (size_t n = 1; std::getline(in, line); ++n) {
        if (line.rfind(lineStart, 0) == 0) {
            EXPECT_EQ(lineNumber, 0u) << "two lines begin with " << lineStart;
            lineNumber = n;
            line = edit(line);
        }
        out += line + "\n";
    }
    return out;
}

// Reads the text with `edit` applied to the one line that begins with `lineStart`; no grid when no line does.
std::optional<MultiCircuit> readEdited(const std::string& text, const std::string& lineStart, const Edit& edit,
                                       Logger& log, size_t& lineNumber) {
    const std::string edited = editLine(text, lineStart, edit, lineNumber);
    EXPECT_NE(lineNumber, 0u) << "no line begins with " << lineStart;
    if (lineNumber == 0)
        return std::nullopt;
    return readPsseRaw(tempFile("edited.raw", edited), log);
}

// The fingerprint of the clean file, which reads without an entry.
void cleanFingerprint(const std::string& text, std::map<std::string, std::string>& print) {
    Logger log;
    const std::optional<MultiCircuit> grid = readPsseRaw(tempFile("ieee14_clean.raw", text), log);
    ASSERT_TRUE(grid);
    ASSERT_TRUE(log.entries.empty());
    print = fingerprint(*grid);
}

// Copies of the shipped IEEE 14-bus file with one typo each. Every typo is one Error entry that names its line and
// field; its record is refused (a refused bus takes its load and branches with it, each with a Warning, no Error),
// and every other device is as in the clean file.
TEST(PsseTypos, OneErrorPerTypoAndNothingElseChanges) {
    const std::string clean = readText(test::sourceDir() + "/examples/data/ieee14.raw");
    ASSERT_FALSE(clean.empty());
    std::map<std::string, std::string> cleanPrint;
    ASSERT_NO_FATAL_FAILURE(cleanFingerprint(clean, cleanPrint));

    struct Case {
        const char* why;
        const char* lineStart; // the line the typo is on begins so
        Edit edit;
        const char* message;
        const char* device; // the Error's device text, with {} for the line number
        const char* field;
        const char* token;
        std::set<std::string> removed;
    };
    const Case cases[] = {
        {"branch R",
         "    1,     5,",
         swap("0.05403", "0.O5403"),
         "Not a number",
         "branch line {}",
         "R",
         "0.O5403",
         {"line 1_5_1"}},
        {"load P", "    2,'1 ',1,", swap("21.700", "2l.7"), "Not a number", "load line {}", "PL", "2l.7", {"load 2_1"}},
        {"generator PG",
         "    2,'1 ',    40.000",
         swap("40.000", "4x0.0"),
         "Not a number",
         "generator line {}",
         "PG",
         "4x0.0",
         {"generator 2_1"}},
        {"bus VM",
         "   14,'Bus 14",
         swap("1.00000", "1.0l9"),
         "Not a number",
         "bus line {}",
         "VM",
         "1.0l9",
         {"bus Bus 14 LV", "load 14_1", "line 9_14_1", "line 13_14_1"}},
        {"bus type",
         "   12,'Bus 12",
         swap("33.0000,1,", "33.0000,Z,"),
         "Not a number",
         "bus line {}",
         "IDE",
         "Z",
         {"bus Bus 12 LV", "load 12_1", "line 6_12_1", "line 12_13_1"}},
        {"branch cut after its fourth field",
         "    2,     3,",
         [](const std::string& line) { return line.substr(0, line.find(",0.19797")); },
         "Required field missing",
         "branch line {}",
         "X",
         "",
         {"line 2_3_1"}},
        {"integer beyond 32 bits",
         "    4,     5,",
         swap("   1,1.0000,   0,1.0000", "   4294967297,1.0000,   0,1.0000"),
         "Integer beyond 32 bits",
         "branch line {}",
         "O1",
         "4294967297",
         {"line 4_5_1"}},
        {"infinity where no limit is meant",
         "    3,'1 ',1,",
         swap("94.200", "inf"),
         "Infinite value in a field that is no limit",
         "load line {}",
         "PL",
         "inf",
         {"load 3_1"}},
        {"NaN", "    4,'1 ',1,", swap("-3.900", "nan"), "Not a number", "load line {}", "QL", "nan", {"load 4_1"}},
        {"a bus type with a fraction",
         "   11,'Bus 11",
         swap("33.0000,1,", "33.0000,1.5,"),
         "Not an integer",
         "bus line {}",
         "IDE",
         "1.5",
         {"bus Bus 11 LV", "load 11_1", "line 6_11_1", "line 10_11_1"}},
        // A record that lost a field is read shifted unless a field tells: a quoted token where a number is read,
        // a real where the ID is, a branch from a bus to itself.
        {"branch 1-5 without its J",
         "    1,     5,",
         swap("    1,     5,'1 ',", "    1,'1 ',"),
         "Text in quotes where a number is read",
         "branch line {}",
         "J",
         "'1 '",
         {"line 1_5_1"}},
        {"branch 2-3 without its circuit id",
         "    2,     3,",
         swap("'1 ',0.04699", "0.04699"),
         "A real number where an ID is read",
         "branch line {}",
         "CKT",
         "0.04699",
         {"line 2_3_1"}},
        {"a number in quotes",
         "    6,'1 ',1,",
         swap("11.200", "'11.200'"),
         "Text in quotes where a number is read",
         "load line {}",
         "PL",
         "'11.200'",
         {"load 6_1"}},
        {"a branch from a bus to itself",
         "    2,     5,",
         swap("    2,     5,", "    2,     2,"),
         "From a bus to itself",
         "branch line {}",
         "J",
         "2",
         {"line 2_5_1"}},
        {"a transformer with both windings on one bus",
         "    4,     7,     0,",
         swap("    4,     7,", "    4,     4,"),
         "From a bus to itself",
         "transformer line {}",
         "J",
         "4",
         {"transformer 4_7_1"}},
        // A quote left open takes the rest of its line: the fields after it are lost, in a text field as in a
        // numeric one. The entry shows the token as written, to the end of the line.
        {"a load ID whose quote is left open",
         "   11,'1 ',1,",
         swap("'1 ',", "'1,"),
         "A quote left open",
         "load line {}",
         "ID",
         "'1,1,   1,   1,     3.500,     1.800,     0.000,     0.000,     0.000,     0.000,   1,1,0",
         {"load 11_1"}},
        {"a load P whose quote is left open",
         "   12,'1 ',1,",
         swap("6.100", "'6.100"),
         "A quote left open",
         "load line {}",
         "PL",
         "'6.100,     1.600,     0.000,     0.000,     0.000,     0.000,   1,1,0",
         {"load 12_1"}},
        {"a bus name whose quote is left open",
         "   13,'Bus 13",
         swap("LV   '", "LV   "),
         "A quote left open",
         "bus line {}",
         "NAME",
         "'Bus 13 LV   ,  33.0000,1,   1,   1,   1,1.00000,   0.0000,1.10000,0.90000,1.10000,0.90000",
         {"bus Bus 13 LV", "load 13_1", "line 6_13_1", "line 12_13_1", "line 13_14_1"}},
        // No transformer has a negative ratio.
        {"a negative winding ratio",
         "0.97800, 132.000",
         swap("0.97800", "-0.97800"),
         "A negative winding ratio",
         "transformer line {}",
         "WINDV1",
         "-0.97800",
         {"transformer 4_7_1"}},
        // A finite value that is no number in per unit, or whose square is none (the power flow squares them).
        {"a real beyond a double",
         "   10,'1 ',1,",
         swap("9.000", "1e309"),
         "Number out of range",
         "load line {}",
         "PL",
         "1e309",
         {"load 10_1"}},
        {"a load of 1e308 MW",
         "    9,'1 ',1,   1,",
         swap("29.500", "1e308"),
         "Number out of range in per unit",
         "load line {}",
         "PL",
         "1e+308",
         {"load 9_1"}},
        {"a unit of -1e308 MW",
         "    3,'1 ',     0.000",
         swap("     0.000,    23.400", "-1e308,    23.400"),
         "Number out of range in per unit",
         "generator line {}",
         "PG",
         "-1e+308",
         {"generator 3_1"}},
        {"a fixed shunt of 1e308 MVAr",
         "    9,'1 ',1,     0.000",
         swap("19.000", "1e308"),
         "Number out of range in per unit",
         "fixed shunt line {}",
         "BL",
         "1e+308",
         {"shunt 9_1"}},
        {"a line-end conductance of 1e308 per unit: no double in MW",
         "    2,     4,",
         swap("0.00,  0.00000,", "0.00,  1e308,"),
         "Number out of range in per unit",
         "branch line {}",
         "GI",
         "1e+308",
         {"line 2_4_1"}},
        {"a branch reactance of -1e308",
         "    9,    10,",
         swap("0.08450", "-1e308"),
         "Number out of range in per unit",
         "branch line {}",
         "X",
         "-1e+308",
         {"line 9_10_1"}},
        {"a magnetising susceptance of 1e308",
         "    4,     9,     0,",
         swap("0.00000E+0,2,", "1e308,2,"),
         "Number out of range in per unit",
         "transformer line {}",
         "MAG2",
         "1e+308",
         {"transformer 4_9_1"}},
        {"section end with O for 0",
         "0 / END OF BUS DATA",
         swap("0 /", "O /"),
         "A section end that does not read as 0: taken as the end of the section",
         "line {}",
         "",
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Logger log;
        size_t lineNumber = 0;
        const std::optional<MultiCircuit> grid = readEdited(clean, c.lineStart, c.edit, log, lineNumber);
        ASSERT_TRUE(grid);
        std::vector<const LogEntry*> errors;
        for (const LogEntry& e : log.entries) {
            if (e.severity == LogSeverity::Error)
                errors.push_back(&e);
            else
                EXPECT_EQ(e.msg, "Left out with its refused bus") << e.to_string();
        }
        ASSERT_EQ(errors.size(), 1u);
        std::string device = c.device;
        device.replace(device.find("{}"), 2, std::to_string(lineNumber));
        EXPECT_EQ(errors[0]->msg, c.message);
        EXPECT_EQ(errors[0]->device, device);
        EXPECT_EQ(errors[0]->device_property, c.field);
        if (*c.field != '\0') {
            EXPECT_EQ(errors[0]->value, c.token);
        }

        std::map<std::string, std::string> expected = cleanPrint;
        for (const std::string& key : c.removed)
            ASSERT_EQ(expected.erase(key), 1u) << key;
        EXPECT_EQ(fingerprint(*grid), expected);
        const bool busRefused = !c.removed.empty() && c.removed.begin()->rfind("bus ", 0) == 0;
        EXPECT_EQ(log.entries.size() - 1, busRefused ? c.removed.size() - 1 : 0u)
            << "one Warning for each record on a refused bus";
    }
}

// Numbers written in other forms that mean the same, and unlimited bounds: read without an entry. Integer fields
// written as whole reals give the clean grid; Inf in a limit field is that limit, unlimited.
TEST(PsseTypos, OtherFormsOfTheSameValueReadAlike) {
    const std::string clean = readText(test::sourceDir() + "/examples/data/ieee14.raw");
    ASSERT_FALSE(clean.empty());
    std::map<std::string, std::string> cleanPrint;
    ASSERT_NO_FATAL_FAILURE(cleanFingerprint(clean, cleanPrint));

    struct Case {
        const char* why;
        const char* lineStart;
        Edit edit;
        std::string device; // the one device whose fingerprint changes (empty: none)
        std::string was;    // the end of its fingerprint in the clean file, and what it becomes
        std::string becomes;
    };
    const Case cases[] = {
        {"swing bus type 3.0", "    1,'Bus 1", swap("132.0000,3,", "132.0000,3.0,"), "", "", ""},
        {"generator bus type 2.", "    2,'Bus 2", swap("132.0000,2,", "132.0000,2.,"), "", "", ""},
        {"load bus type 1E0 and area 1.000", "    4,'Bus 4", swap("132.0000,1,   1,", "132.0000,1E0,1.000,"), "", "",
         ""},
        {"load status 1.0", "    5,'1 ',1,", swap("'1 ',1,", "'1 ',1.0,"), "", "", ""},
        {"branch status and metered end 1.0", "    2,     4,", swap("0.00000,1,1,", "0.00000,1.0,1.0,"), "", "", ""},
        {"branch ends 1.0 and 2.0", "    1,     2,", swap("    1,     2,", "1.0,2.0,"), "", "", ""},
        {"a rating of Inf", "    1,     5,", swap("0.04920,   0.00,", "0.04920,   inf,"), "line 1_5_1", " 9999",
         " inf"},
        {"a reactive limit of INF", "    2,'1 ',    40.000", swap("50.000,", "INF,"), "generator 2_1", " 50", " inf"},
        {"a reactive limit of -Infinity", "    3,'1 ',     0.000", swap("40.000,     0.000,", "40.000, -Infinity,"),
         "generator 3_1", " 0 40", " -inf 40"},
        {"a voltage limit of inf", "    7,'Bus 7", swap("1.10000,0.90000,1.10000", "inf,0.90000,1.10000"), "", "", ""},
        // A bound beyond any power is no limit, as Inf is.
        {"a rating of 1e308", "    1,     5,", swap("0.04920,   0.00,", "0.04920,   1e308,"), "line 1_5_1", " 9999",
         " 1e+308"},
        {"a reactive limit of -1e308", "    6,'1 ',     0.000", swap("-6.000,", "-1e308,"), "generator 6_1", " -6 24",
         " -1e+308 24"},
        {"a transformer rating of 1e308", "0.97800, 132.000", swap("0.00,     0.00,     0.00,", "1e308,0,0,"), "", "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Logger log;
        size_t lineNumber = 0;
        const std::optional<MultiCircuit> grid = readEdited(clean, c.lineStart, c.edit, log, lineNumber);
        ASSERT_TRUE(grid);
        for (const LogEntry& e : log.entries)
            ADD_FAILURE() << e.to_string();
        std::map<std::string, std::string> expected = cleanPrint;
        if (!c.device.empty()) {
            std::string& value = expected.at(c.device);
            ASSERT_GE(value.size(), c.was.size());
            ASSERT_EQ(value.substr(value.size() - c.was.size()), c.was) << value;
            value = value.substr(0, value.size() - c.was.size()) + c.becomes;
        }
        EXPECT_EQ(fingerprint(*grid), expected);
    }
}

// PSS/E's circuit and device IDs hold two characters: a longer one is kept as written, with a Warning that names its
// line. Blanks around an ID do not count, and a letter of two bytes is one character.
TEST(PsseTypos, AnIdOfMoreThanTwoCharactersIsKeptWithAWarning) {
    const std::string clean = readText(test::sourceDir() + "/examples/data/ieee14.raw");
    ASSERT_FALSE(clean.empty());
    std::map<std::string, std::string> cleanPrint;
    ASSERT_NO_FATAL_FAILURE(cleanFingerprint(clean, cleanPrint));
    struct Case {
        const char* ckt; // as written
        const char* id;  // as kept
        bool warned;
    };
    const Case cases[] = {
        {"'ABC'", "ABC", true},
        {"LONG", "LONG", true},
        {"'AB '", "AB", false},
        {"'\xc3\x84"
         "1'",
         "\xc3\x84"
         "1",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ckt);
        Logger log;
        size_t lineNumber = 0;
        const std::optional<MultiCircuit> grid =
            readEdited(clean, "    2,     4,", swap("'1 '", c.ckt), log, lineNumber);
        ASSERT_TRUE(grid);
        std::map<std::string, std::string> expected = cleanPrint;
        const auto node = expected.extract("line 2_4_1");
        expected.emplace(std::string("line 2_4_") + c.id, node.mapped());
        EXPECT_EQ(fingerprint(*grid), expected);
        if (!c.warned) {
            EXPECT_TRUE(log.entries.empty());
            continue;
        }
        ASSERT_EQ(log.entries.size(), 1u);
        const LogEntry& e = log.entries[0];
        EXPECT_EQ(e.severity, LogSeverity::Warning);
        EXPECT_EQ(e.msg, "ID of more than two characters: kept as written");
        EXPECT_EQ(e.device, "branch line " + std::to_string(lineNumber));
        EXPECT_EQ(e.value, c.id);
        EXPECT_EQ(e.device_property, "CKT");
    }
}

// A writer that puts every number as a real: case14 with each bus type written 3.0, 2.0 or 1.0 is the clean case.
TEST(PsseTypos, BusTypesWrittenAsRealsGiveTheCleanGrid) {
    const std::string shared = test::sharedDataDir();
    if (shared.empty())
        GTEST_SKIP() << test::kSharedDataMissing;
    const std::string clean = readText(shared + "reference-cases/case14.raw");
    ASSERT_FALSE(clean.empty());
    // The bus records: after the case identification and the two title lines, up to the first line of 0.
    std::string text;
    std::istringstream in(clean);
    std::string line;
    int buses = 0;
    for (size_t n = 1; std::getline(in, line); ++n) {
        if (n > 3 && buses >= 0) {
            if (line.rfind("0 ", 0) == 0 || line == "0") {
                buses = -buses; // done
            } else {
                // I, NAME, BASKV, IDE, ...: the fourth field gets a ".0".
                size_t at = 0;
                for (int k = 0; k < 3; ++k)
                    at = line.find(',', at) + 1;
                const size_t end = line.find(',', at);
                ASSERT_NE(end, std::string::npos) << line;
                line.insert(end, ".0");
                ++buses;
            }
        }
        text += line + "\n";
    }
    ASSERT_EQ(buses, -14) << "case14 has 14 bus records";
    ASSERT_NE(text.find(", 3.0,"), std::string::npos);

    Logger cleanLog;
    const std::optional<MultiCircuit> cleanGrid = readPsseRaw(tempFile("case14_clean.raw", clean), cleanLog);
    ASSERT_TRUE(cleanGrid);
    Logger log;
    const std::optional<MultiCircuit> grid = readPsseRaw(tempFile("case14_reals.raw", text), log);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->buses.size(), 14u);
    EXPECT_EQ(fingerprint(*grid), fingerprint(*cleanGrid));
    std::vector<std::string> messages;
    std::vector<std::string> cleanMessages;
    for (const LogEntry& e : log.entries)
        messages.push_back(e.msg);
    for (const LogEntry& e : cleanLog.entries)
        cleanMessages.push_back(e.msg);
    EXPECT_EQ(messages, cleanMessages);
}

} // namespace
} // namespace ondrix
