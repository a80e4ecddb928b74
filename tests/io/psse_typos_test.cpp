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
#include <vector>

namespace ondrix {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string tempFile(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + name;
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

// Copies of the shipped IEEE 14-bus file with one typo each. Every typo is one Error entry that names its line and
// field; its record is refused (a refused bus takes its load and branches with it, each with a Warning, no Error),
// and every other device is as in the clean file.
TEST(PsseTypos, OneErrorPerTypoAndNothingElseChanges) {
    const std::string clean = readText(test::sourceDir() + "/examples/data/ieee14.raw");
    ASSERT_FALSE(clean.empty());
    Logger cleanLog;
    const std::optional<MultiCircuit> cleanGrid = readPsseRaw(tempFile("ieee14_clean.raw", clean), cleanLog);
    ASSERT_TRUE(cleanGrid);
    ASSERT_TRUE(cleanLog.entries.empty());
    const std::map<std::string, std::string> cleanPrint = fingerprint(*cleanGrid);

    using Edit = std::function<std::string(const std::string&)>;
    const auto swap = [](std::string from, std::string to) -> Edit {
        return [from, to](const std::string& line) {
            const size_t at = line.find(from);
            EXPECT_NE(at, std::string::npos) << from << " not in " << line;
            return at == std::string::npos ? line : line.substr(0, at) + to + line.substr(at + from.size());
        };
    };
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
         "    1,'1 ',   232.400",
         swap("232.400", "2x32.4"),
         "Not a number",
         "generator line {}",
         "PG",
         "2x32.4",
         {"generator 1_1"}},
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
        // The typo goes on the one line that begins so.
        std::string text;
        size_t lineNumber = 0;
        std::istringstream in(clean);
        std::string line;
        for (size_t n = 1; std::getline(in, line); ++n) {
            if (line.rfind(c.lineStart, 0) == 0) {
                ASSERT_EQ(lineNumber, 0u) << "two lines begin with " << c.lineStart;
                lineNumber = n;
                line = c.edit(line);
            }
            text += line + "\n";
        }
        ASSERT_NE(lineNumber, 0u);

        Logger log;
        const std::optional<MultiCircuit> grid = readPsseRaw(tempFile("ieee14_typo.raw", text), log);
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

} // namespace
} // namespace ondrix
