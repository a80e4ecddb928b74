#include "io/psse_reader.h"
#include "core/cancellation.h"
#include "model/circuit/all_devices.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace ondrix {
namespace {

// Named by the process too: the temporary folder is shared with every other test run on the machine.
std::string tempFile(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

bool hasError(const Logger& log, const std::string& msg) {
    for (const LogEntry& e : log.entries)
        if (e.severity == LogSeverity::Error && e.msg == msg)
            return true;
    return false;
}

TEST(PsseReader, BadFilesGiveAClearOutcome) {
    struct Case {
        const char* why;
        std::string path;
        bool grid;
        std::string error; // empty: no entry at all
    };
    const std::string v33 = "0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n0\n0\n0\n0\n0\n";
    const Case cases[] = {
        {"missing file", ::testing::TempDir() + "no_such_file.raw", false, "File not found"},
        {"a directory named .raw", ::testing::TempDir(), false, "Not a regular file"},
        {"empty file", tempFile("empty.raw", ""), false, "The file is empty"},
        {"binary file", tempFile("binary.raw", std::string("PK\x03\x04\0\0\x08\0", 8)), false,
         "The file is not a PSS/E raw text file: it holds binary data"},
        {"one-line file", tempFile("one.raw", "0, 100.0, 33 / PSS/E-33\n"), false, "No buses in the .raw file! :("},
        {"revision 36", tempFile("rev36.raw", "0, 100.0, 36\nT\nT\n1,'A',230.0,3\n"), false,
         "Unsupported PSS/E revision"},
        {"transformer section cut mid-record", tempFile("cut.raw", v33 + "1,2,0,'1',1,1,1,0,0,2\n0.0,0.1,100.0\n"),
         true, "Incomplete record at the end of the section"},
    };
    for (const Case& c : cases) {
        Logger log;
        const std::optional<MultiCircuit> grid = readPsseRaw(c.path, log);
        EXPECT_EQ(grid.has_value(), c.grid) << c.why;
        if (c.error.empty())
            EXPECT_TRUE(log.entries.empty()) << c.why;
        else
            EXPECT_TRUE(hasError(log, c.error)) << c.why;
    }
}

TEST(PsseReader, FixtureBecomesAGrid) {
    const std::string path = test::sourceDir() + "/tests/data/psse/rev34.raw";
    Logger log;
    const std::optional<MultiCircuit> grid = readPsseRaw(path, log);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->name, "rev34.raw");
    EXPECT_DOUBLE_EQ(grid->Sbase, 100.0);
    EXPECT_EQ(grid->get_n_time_steps(), 1u);
    EXPECT_EQ(grid->get_buses().size(), 3u);
    EXPECT_EQ(grid->get_loads().size(), 1u);
    EXPECT_EQ(grid->get_generators().size(), 1u);
    EXPECT_EQ(grid->get_lines().size(), 1u);
    EXPECT_EQ(grid->get_switches().size(), 2u);
    EXPECT_EQ(grid->get_transformers().size(), 1u);
    EXPECT_EQ(grid->get_hvdc_lines().size(), 2u);
    EXPECT_EQ(grid->get_upfcs().size(), 1u);
    EXPECT_EQ(grid->get_controllable_shunts().size(), 1u);
    EXPECT_EQ(grid->get_shunts().size(), 1u);
}

TEST(PsseReader, SbaseOfTheCaseIsTheGridBase) {
    Logger log;
    const std::optional<MultiCircuit> grid =
        readPsseRaw(tempFile("sbase.raw", "0, 1000.0, 33, 0, 1, 50.00\nT\nT\n1,'A',230.0,3\n"), log);
    ASSERT_TRUE(grid);
    EXPECT_DOUBLE_EQ(grid->Sbase, 1000.0);
}

// A base power outside 0.001 .. 1e6 MVA gives no grid (per-unit values would over- or underflow, and a solve would
// "converge" to infinite flows); the entry shows the value as the file writes it, NaN and Inf included (a base
// power is no limit, so Inf is refused as a token).
TEST(PsseReader, BasePowerOutsideItsRangeGivesNoGrid) {
    struct Case {
        const char* sbase;
        bool grid;
        const char* message; // empty: no entry at all
        const char* field;
        LogSeverity severity = LogSeverity::Error;
        const char* value = nullptr; // the entry's value when it is not the base power as written
    };
    const Case cases[] = {
        {"1e308", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"1.0E+7", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"inf", false, "Infinite value in a field that is no limit", "SBASE"},
        {"-Infinity", false, "Infinite value in a field that is no limit", "SBASE"},
        {"0.0", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"-100", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"0.000999", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"nan", false, "Not a number", "SBASE"},
        {"1e400", false, "Number out of range", "SBASE"},
        {"0.001", true, "", ""},
        {"1e6", true, "", ""},
        // Written empty: 100, which the reading then assumes.
        {"", true, "Case identification field left empty: its default is assumed", "SBASE", LogSeverity::Warning,
         "100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sbase);
        Logger log;
        const std::optional<MultiCircuit> grid =
            readPsseRaw(tempFile("sbase_range.raw", std::string("0, ") + c.sbase +
                                                        ", 33\nT\nT\n1,'A',230.0,3\n0\n0\n0\n1,'1',0.0\n0\nQ\n"),
                        log);
        EXPECT_EQ(grid.has_value(), c.grid);
        if (*c.message == '\0') {
            EXPECT_TRUE(log.entries.empty());
            continue;
        }
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].severity, c.severity);
        EXPECT_EQ(log.entries[0].msg, c.message);
        EXPECT_EQ(log.entries[0].value, c.value ? c.value : c.sbase);
        EXPECT_EQ(log.entries[0].device_property, c.field);
    }
}

// Findings of one kind fold after five into one entry with the count and the first places, so a file of 100,000
// bad records costs a few entries; the records are still refused or skipped one by one.
TEST(PsseReader, RepeatedFindingsFoldIntoOneEntryPerKind) {
    constexpr int kRecords = 100000;
    std::string loads;
    std::string branches;
    for (int i = 1; i <= kRecords; ++i) {
        loads += "99,'" + std::to_string(i) + "',1,1,1,1.0,0.5\n";
        branches += "1,2,'" + std::to_string(i % 100) + "',0.0x1,0.1\n";
    }
    const std::string text = "0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n0\n" + loads +
                             "0\n0\n1,'1',0.0\n0\n1,2,'1',0.01,0.1\n1,3,'1',0.01,0.1\n" + branches + "0\nQ\n";
    Logger log;
    const std::optional<MultiCircuit> grid = readPsseRaw(tempFile("flood.raw", text), log);
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->loads.empty());
    EXPECT_EQ(grid->lines.size(), 1u);
    ASSERT_EQ(log.entries.size(), 4u);
    // Load IDs from 100 on are longer than PSS/E's two characters: kept, each noted, in one entry. The loads start
    // on line 7, after the header, two buses and a terminator.
    const LogEntry& ids = log.entries[0];
    EXPECT_EQ(ids.msg, "ID of more than two characters: kept as written");
    EXPECT_EQ(ids.severity, LogSeverity::Warning);
    EXPECT_EQ(ids.value, std::to_string(kRecords - 99) + " times");
    EXPECT_EQ(ids.device_property,
              "first at load line 106, load line 107, load line 108, load line 109, load line 110");
    const LogEntry& tokens = log.entries[1];
    EXPECT_EQ(tokens.msg, "Not a number");
    EXPECT_EQ(tokens.value, "100000 times");
    // Branch lines start after the header (3), two buses, a terminator, the loads, three terminators and the swing
    // bus's machine, and the two good branches.
    const int first = 3 + 2 + 1 + kRecords + 3 + 1 + 2 + 1;
    std::string places = "first at";
    for (int k = 0; k < 5; ++k)
        places += (k ? ", branch line " : " branch line ") + std::to_string(first + k);
    EXPECT_EQ(tokens.device_property, places);
    const LogEntry& loadsMissing = log.entries[2];
    EXPECT_EQ(loadsMissing.msg, "Load bus is missing! ");
    EXPECT_EQ(loadsMissing.severity, LogSeverity::Error);
    EXPECT_EQ(loadsMissing.value, "100000 times");
    EXPECT_EQ(loadsMissing.device_property, "first at 99_1, 99_2, 99_3, 99_4, 99_5");
    // Fewer than six of a kind stay as they are.
    EXPECT_EQ(log.entries[3].msg, "Branch bus is missing! ");
    EXPECT_EQ(log.entries[3].device, "1_3_1");
    EXPECT_EQ(log.entries[3].value, "3");
}

size_t countSeverity(const Logger& log, LogSeverity severity) {
    size_t n = 0;
    for (const LogEntry& e : log.entries)
        n += e.severity == severity;
    return n;
}

// The nine-bus grid with the record of bus 5 on lines 8, 9 and 14: the repeats are refused, with one Error that
// names their lines, and the records on bus 5 attach to the one bus 5.
//
//   1 --T-- 4 ------ 5 ------ 7 --T-- 2
//           |                 |
//           6 ------ 9 ------ 8
//                    |
//                    T-- 3
TEST(PsseReader, ARepeatedBusNumberIsRefused) {
    Logger log;
    const std::optional<MultiCircuit> grid =
        readPsseRaw(test::sourceDir() + "/tests/data/psse/case9_repeated_bus.raw", log);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->buses.size(), 9u);
    for (size_t k = 0; k < 9; ++k)
        EXPECT_EQ(grid->buses[k]->code, std::to_string(k + 1));
    ASSERT_EQ(log.entries.size(), 1u) << log.entries[0].to_string();
    const LogEntry& e = log.entries[0];
    EXPECT_EQ(e.severity, LogSeverity::Error);
    EXPECT_EQ(e.msg, "Bus number already given: the repeat is refused");
    EXPECT_EQ(e.device, "bus lines 9, 14");
    EXPECT_EQ(e.value, "5");
    EXPECT_EQ(e.expected_value, "once, at bus line 8");
    EXPECT_EQ(e.device_property, "I");
    const BusPtr bus5 = grid->buses[4];
    EXPECT_EQ(grid->loads[0]->bus, bus5);
    EXPECT_EQ(grid->lines[1]->bus_to, bus5);   // 4-5
    EXPECT_EQ(grid->lines[3]->bus_from, bus5); // 5-7

    // One repeat names its line; repeats of many numbers fold after five into one entry with the count.
    std::string repeats = "0, 100.0, 33\nT\nT\n";
    for (int i = 1; i <= 8; ++i)
        repeats += std::to_string(i) + ",'B',230.0,1\n";
    for (int i = 1; i <= 7; ++i)
        repeats += std::to_string(i) + ",'again',230.0,1\n";
    repeats += "0\nQ\n";
    Logger many;
    const std::optional<MultiCircuit> folded = readPsseRaw(tempFile("repeats.raw", repeats), many);
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->buses.size(), 8u);
    for (const BusPtr& b : folded->buses)
        EXPECT_EQ(b->name, "B");
    ASSERT_EQ(many.entries.size(), 1u);
    EXPECT_EQ(many.entries[0].msg, "Bus number already given: the repeat is refused");
    EXPECT_EQ(many.entries[0].value, "7 times");
    EXPECT_EQ(many.entries[0].device_property,
              "first at bus line 12, bus line 13, bus line 14, bus line 15, bus line 16");

    // A bus refused for a bad field leaves its number free for a later record of it.
    Logger second;
    const std::optional<MultiCircuit> fixed =
        readPsseRaw(tempFile("second.raw", "0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1,1,1,1,1.0x\n"
                                           "2,'B2',230.0,1\n0\n0\n0\n1,'1',0.0\n0\nQ\n"),
                    second);
    ASSERT_TRUE(fixed);
    ASSERT_EQ(fixed->buses.size(), 2u);
    EXPECT_EQ(fixed->buses[1]->name, "B2");
    ASSERT_EQ(second.entries.size(), 1u);
    EXPECT_EQ(second.entries[0].msg, "Not a number");
}

// Names of older files are often Latin-1: a name that is not UTF-8 keeps each byte as its Latin-1 letter, with one
// Warning for the whole file; names that are UTF-8 stay as they are.
TEST(PsseReader, NamesThatAreNotUtf8ReadAsLatin1) {
    const std::string text = "0, 100.0, 33\nT\nT\n"
                             "1,'B\xdcS 1',230.0,3\n"
                             "2,'K\xc3\xb6ln',230.0,1\n"
                             "3,'Z\xfcrich',230.0,1\n"
                             "0\n"
                             "2,'\xe9',1,1,1,10.0,5.0\n"
                             "0\n0\n1,'1',0.0\n0\n"
                             "1,2,'1',0.0,0.1\n"
                             "2,3,'1',0.0,0.1\n"
                             "0\nQ\n";
    Logger log;
    const std::optional<MultiCircuit> grid = readPsseRaw(tempFile("latin1.raw", text), log);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->buses.size(), 3u);
    EXPECT_EQ(grid->buses[0]->name, "B\xc3\x9cS 1"); // BÜS 1
    EXPECT_EQ(grid->buses[1]->name, "K\xc3\xb6ln");  // Köln, already UTF-8
    EXPECT_EQ(grid->buses[2]->name, "Z\xc3\xbcrich");
    ASSERT_EQ(grid->loads.size(), 1u);
    EXPECT_EQ(grid->loads[0]->name, "2_\xc3\xa9");
    ASSERT_EQ(log.entries.size(), 1u);
    const LogEntry& e = log.entries[0];
    EXPECT_EQ(e.severity, LogSeverity::Warning);
    EXPECT_EQ(e.msg, "Names that are not UTF-8 read as Latin-1");
    EXPECT_EQ(e.device, "bus line 4");
    EXPECT_EQ(e.value, "3 records");

    // Many such names are still one Warning.
    std::string many = "0, 100.0, 33\nT\nT\n";
    for (int i = 1; i <= 50; ++i)
        many += std::to_string(i) + ",'\xc4" + std::to_string(i) + "',230.0," + (i == 1 ? "3" : "1") + "\n";
    many += "0\n0\n0\n1,'1',0.0\n0\nQ\n";
    Logger manyLog;
    const std::optional<MultiCircuit> manyGrid = readPsseRaw(tempFile("latin1_many.raw", many), manyLog);
    ASSERT_TRUE(manyGrid);
    EXPECT_EQ(manyGrid->buses[49]->name, std::string("\xc3\x84") + "50");
    EXPECT_EQ(countSeverity(manyLog, LogSeverity::Warning), 1u);
    EXPECT_EQ(manyLog.entries.size(), 1u);
    EXPECT_EQ(manyLog.entries[0].value, "50 records");
}

// A host's poll during a read: asked at every line and record; says yes once, at the call numbered yes_at.
std::atomic<int> read_polls{0};
std::atomic<int> read_yes_at{0};
std::atomic<int> read_serves{0};
std::atomic<bool> read_go_on{true};

bool readPoll() {
    return ++read_polls == read_yes_at.load();
}

bool readServe() {
    ++read_serves;
    return read_go_on.load();
}

// A long read stops on request at a line or a record (the Python module's signal handlers raising), or goes on
// from there and reads what an undisturbed read gives (handlers that do not raise).
TEST(PsseReader, AHostPausesOrStopsARead) {
    const std::string path = test::sourceDir() + "/examples/data/ieee14.raw";
    Logger plain_log;
    const std::optional<MultiCircuit> plain = readPsseRaw(path, plain_log);
    ASSERT_TRUE(plain.has_value());
    // The polls of a whole read: one per line, then one per record converted.
    read_polls = 0;
    read_yes_at = 0;
    {
        Cancellation counting(&readPoll, &readServe);
        const CancellationScope scope(&counting, true);
        Logger log;
        ASSERT_TRUE(readPsseRaw(path, log).has_value());
    }
    const int all = read_polls.load();
    ASSERT_GT(all, 40) << "a line and a record of ieee14 each poll";
    for (const int at : {1, all / 2, all}) {
        for (const bool go_on : {true, false}) {
            SCOPED_TRACE("yes at poll " + std::to_string(at) + " of " + std::to_string(all) +
                         (go_on ? ", served" : ", stopped"));
            read_polls = 0;
            read_yes_at = at;
            read_serves = 0;
            read_go_on = go_on;
            Cancellation cancellation(&readPoll, &readServe);
            const CancellationScope scope(&cancellation, true);
            Logger log;
            if (!go_on) {
                EXPECT_THROW(readPsseRaw(path, log), StudyCancelled);
                EXPECT_EQ(read_polls.load(), at) << "nothing is asked once the read stopped";
            } else {
                const std::optional<MultiCircuit> grid = readPsseRaw(path, log);
                ASSERT_TRUE(grid.has_value());
                EXPECT_EQ(grid->buses.size(), plain->buses.size());
                EXPECT_EQ(grid->lines.size(), plain->lines.size());
                EXPECT_EQ(grid->transformers.size(), plain->transformers.size());
                EXPECT_EQ(grid->loads.size(), plain->loads.size());
                EXPECT_EQ(grid->generators.size(), plain->generators.size());
                EXPECT_EQ(log.entries.size(), plain_log.entries.size());
            }
            EXPECT_EQ(read_serves.load(), 1);
        }
    }
}

} // namespace
} // namespace ondrix
