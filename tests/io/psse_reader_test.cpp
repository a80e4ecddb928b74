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

} // namespace
} // namespace ondrix
