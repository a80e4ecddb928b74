#include "io/psse_reader.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace ondrix {
namespace {

std::string tempFile(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + name;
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
// "converge" to infinite flows); the entry shows the value as the file writes it, NaN and Inf included.
TEST(PsseReader, BasePowerOutsideItsRangeGivesNoGrid) {
    struct Case {
        const char* sbase;
        bool grid;
        const char* message; // empty: no entry at all
        const char* field;
    };
    const Case cases[] = {
        {"1e308", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"1.0E+7", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"inf", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"-Infinity", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"0.0", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"-100", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"0.000999", false, "Base power outside 0.001 to 1000000 MVA", ""},
        {"nan", false, "Not a number", "SBASE"},
        {"1e400", false, "Number out of range", "SBASE"},
        {"0.001", true, "", ""},
        {"1e6", true, "", ""},
        {"", true, "", ""}, // left out: 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sbase);
        Logger log;
        const std::optional<MultiCircuit> grid = readPsseRaw(
            tempFile("sbase_range.raw", std::string("0, ") + c.sbase + ", 33\nT\nT\n1,'A',230.0,3\nQ\n"), log);
        EXPECT_EQ(grid.has_value(), c.grid);
        if (*c.message == '\0') {
            EXPECT_TRUE(log.entries.empty());
            continue;
        }
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].severity, LogSeverity::Error);
        EXPECT_EQ(log.entries[0].msg, c.message);
        EXPECT_EQ(log.entries[0].value, c.sbase);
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
                             "0\n0\n0\n1,2,'1',0.01,0.1\n1,3,'1',0.01,0.1\n" + branches + "0\nQ\n";
    Logger log;
    const std::optional<MultiCircuit> grid = readPsseRaw(tempFile("flood.raw", text), log);
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->loads.empty());
    EXPECT_EQ(grid->lines.size(), 1u);
    ASSERT_EQ(log.entries.size(), 3u);
    const LogEntry& tokens = log.entries[0];
    EXPECT_EQ(tokens.msg, "Not a number");
    EXPECT_EQ(tokens.value, "100000 times");
    // Branch lines start after the header (3), two buses, a terminator, the loads and three terminators, and the
    // two good branches.
    const int first = 3 + 2 + 1 + kRecords + 3 + 2 + 1;
    std::string places = "first at";
    for (int k = 0; k < 5; ++k)
        places += (k ? ", branch line " : " branch line ") + std::to_string(first + k);
    EXPECT_EQ(tokens.device_property, places);
    const LogEntry& loadsMissing = log.entries[1];
    EXPECT_EQ(loadsMissing.msg, "Load bus is missing! ");
    EXPECT_EQ(loadsMissing.severity, LogSeverity::Error);
    EXPECT_EQ(loadsMissing.value, "100000 times");
    EXPECT_EQ(loadsMissing.device_property, "first at 99_1, 99_2, 99_3, 99_4, 99_5");
    // Fewer than six of a kind stay as they are.
    EXPECT_EQ(log.entries[2].msg, "Branch bus is missing! ");
    EXPECT_EQ(log.entries[2].device, "1_3_1");
    EXPECT_EQ(log.entries[2].value, "3");
}

} // namespace
} // namespace ondrix
