/*
 * Runs read_file on names and files and checks the grid, the log entries and, in some tests, the
 * printed text. The first tests cover how the ending of a name selects a reader; the later ones
 * cover paths that cannot be read and archives with damaged bytes. Most calls go through
 * readCaptured, which gathers everything a call leaves behind. The random damage test calls
 * read_file itself, because there an exception is an accepted result. The archive tests start from
 * kSmallArchive and change copies, so its device count and profile values hold throughout.
 */
#include "io/read_file.h"

#include "model/circuit/all_devices.h"
#include "zip_writer.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

struct Outcome {
    std::optional<MultiCircuit> grid;
    Logger logger;
    std::string out;
    std::string err;
};

// Fit only for input on which read_file returns: the captures end in the Get calls after it, and
// googletest allows one capturer for each stream at a time. An exception in between would leave
// both open for the next test.
Outcome readCaptured(const std::string& name, std::int32_t verbose = 0) {
    Outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    o.grid = read_file(name, o.logger, verbose);
    o.out = ::testing::internal::GetCapturedStdout();
    // Progress output is taken off so that a test can compare err with an empty string.
    o.err = ondrix::testing::withoutProgressBar(::testing::internal::GetCapturedStderr());
    return o;
}

// A file that cannot be opened gives an empty string and no failure here, so the caller has to
// assert that the text is not empty.
std::string sourceFile(const std::string& relative) {
    std::ifstream in(test::sourceDir() + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two buses, a load, a generator and a line: five devices, the number the random damage test
// compares with. Adding or removing a device here means changing that number too.
const std::vector<ondrix::testing::ZipEntry> kSmallArchive = {
    {"config.csv", "Key,Value\nVersion,5\n"},
    {"model_data/circuit.model", R"({"Sbase": 100, "fBase": 50})"},
    {"model_data/time.model", R"({"unix": [0, 3600, 7200]})"},
    {"model_data/bus.model", R"([{"idtag": "b1", "Vnom": 20}, {"idtag": "b2", "Vnom": 20}])"},
    {"model_data/load.model", R"([{"idtag": "ld", "bus": "b2", "P": 4,
        "P_prof": {"is_sparse": true, "size": 3, "default": 4, "sparse_data": {"map": {"1": 6}}}}])"},
    {"model_data/generator.model", R"([{"idtag": "g", "bus": "b1", "P": 4}])"},
    {"model_data/line.model", R"([{"idtag": "l", "bus_from": "b1", "bus_to": "b2", "R": 0.01, "X": 0.1}])"},
};

} // namespace

TEST(ReadFile, UnrecognisedNamesAreOneErrorAndNothingPrinted) {
    // Near misses: "gridraw" has the letters but no dot, "grid.lattora.bak" has a known ending but
    // not at the end, "grid.ra" is cut short, and the empty name has nothing to compare.
    for (const std::string name : {"grid.zip", "grid", "gridraw", "", "grid.lattora.bak", "grid.ra", "/data/Case.M"}) {
        SCOPED_TRACE("name \"" + name + "\"");
        const auto o = readCaptured(name);
        EXPECT_FALSE(o.grid.has_value());
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        ASSERT_EQ(o.logger.entries.size(), 1u);
        const LogEntry& e = o.logger.entries[0];
        EXPECT_EQ(e.msg, "Unrecognized file format :(");
        EXPECT_EQ(e.severity, LogSeverity::Error);
        EXPECT_FALSE(e.time.empty()) << "stamped with the time of the call";
        EXPECT_EQ(e.device, name) << "the entry names the file as given";
        // The four texts are joined so that one comparison shows each of them to be empty.
        EXPECT_EQ(e.device_class + e.device_property + e.value + e.expected_value, "");
    }
}

TEST(ReadFile, ArchiveEndingInAnyCaseGoesToTheArchiveReader) {
    for (const std::string name : {"small.lattora", "SMALL.LATTORA", "Small.LaTTora"}) {
        SCOPED_TRACE(name);
        const auto o = readCaptured(ondrix::testing::writeZip(name, kSmallArchive));
        ASSERT_TRUE(o.grid.has_value()) << o.err;
        EXPECT_EQ(o.grid->n_time_steps, 3u);
        EXPECT_EQ(o.grid->buses.size(), 2u);
        // The sparse profile holds 6 for index 1 and a default of 4, so step 1 reads the stored
        // value and step 2 falls back to the default.
        EXPECT_DOUBLE_EQ(o.grid->loads[0]->P.get(1), 6.0);
        EXPECT_DOUBLE_EQ(o.grid->loads[0]->P.get(2), 4.0);
        EXPECT_TRUE(o.logger.entries.empty());
    }
    // A missing archive is reported under its name as given, letters unchanged.
    const std::string missing = ::testing::TempDir() + "Absent.LATTORA";
    const auto o = readCaptured(missing);
    EXPECT_FALSE(o.grid.has_value());
    EXPECT_EQ(o.err, "");
    ASSERT_EQ(o.logger.entries.size(), 1u);
    EXPECT_EQ(o.logger.entries[0].msg, "File not found");
    EXPECT_EQ(o.logger.entries[0].device, missing);
}

TEST(ReadFile, RawEndingInAnyCaseGoesToThePsseReaderWithTheCallersLog) {
    const std::string fixture = sourceFile("tests/data/psse/rev33.raw");
    ASSERT_FALSE(fixture.empty()) << "tests/data/psse/rev33.raw is part of the repository";
    // The load moves to bus 9, which the case does not have: the conversion's entry must reach this log.
    std::string moved = fixture;
    // The leading newline ties the match to the start of a record; the same digits further along a
    // line do not count.
    const std::string load = "\n2,'1',1,1,1,30.0";
    const auto at = moved.find(load);
    ASSERT_NE(at, std::string::npos);
    moved.replace(at, load.size(), "\n9,'1',1,1,1,30.0");
    // What the unchanged case logs is the baseline; the moved load adds exactly one entry to it.
    const auto base = readCaptured(ondrix::testing::writeFile("base.raw", fixture));
    ASSERT_TRUE(base.grid.has_value());
    const std::size_t loads = base.grid->loads.size();
    ASSERT_GE(loads, 1u);
    // The last name is nothing but the ending, and it still has to reach the reader.
    for (const std::string name : {"case.raw", "CASE.RAW", ".raw"}) {
        SCOPED_TRACE(name);
        const auto o = readCaptured(ondrix::testing::writeFile(name, moved));
        ASSERT_TRUE(o.grid.has_value());
        EXPECT_EQ(o.grid->buses.size(), base.grid->buses.size());
        // Only the load is dropped; the grid itself is still returned, with all its buses.
        EXPECT_EQ(o.grid->loads.size(), loads - 1);
        ASSERT_EQ(o.logger.entries.size(), base.logger.entries.size() + 1);
        int missing = 0;
        for (const auto& e : o.logger.entries) {
            // The comparison adds 1 or 0, so this counts matching entries. The text must match
            // exactly, including the blank at its end.
            missing += e.msg == "Load bus is missing! " && e.severity == LogSeverity::Error;
        }
        EXPECT_EQ(missing, 1);
    }
}

TEST(ReadFile, FilesThatCannotBeReadAreNoGridAndOneError) {
    const std::string dir = ::testing::TempDir() + "folder_case/";
    // Folders that carry a known ending pass the choice of reader, so the error comes from the
    // kind of path and not from its name. This call also creates the parent folder, in which the
    // absent files are then looked for.
    std::filesystem::create_directories(dir + "x.raw");
    std::filesystem::create_directories(dir + "x.lattora");
    struct Row {
        std::string path;
        const char* msg;
    };
    const std::vector<Row> rows = {
        {dir + "absent.Raw", "File not found"},         {dir + "absent.lattora", "File not found"},
        {dir + "x.raw", "Not a regular file"},          {dir + "x.lattora", "Not a regular file"},
        {dir + "no_folder/grid.raw", "File not found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto o = readCaptured(row.path);
        EXPECT_FALSE(o.grid.has_value());
        ASSERT_EQ(o.logger.entries.size(), 1u);
        EXPECT_EQ(o.logger.entries[0].msg, row.msg);
        EXPECT_EQ(o.logger.entries[0].severity, LogSeverity::Error);
        EXPECT_EQ(o.logger.entries[0].device, row.path);
    }
}

TEST(ReadFile, MemberWithABadChecksumIsAnErrorNamingIt) {
    std::vector<ondrix::testing::ZipEntry> entries = kSmallArchive;
    for (auto& e : entries) {
        e.stored = true; // the content lies in the file as it is, so one digit can be changed in place
    }
    const std::string path = ondrix::testing::writeZip("crc.lattora", entries);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string bus = R"("idtag": "b2", "Vnom": 20)";
    // The text can be found because the members are stored uncompressed. Its last character is the
    // 0 of 20, so the change below turns the voltage of b2 into 21.
    const auto at = bytes.find(bus);
    ASSERT_NE(at, std::string::npos);
    bytes[at + bus.size() - 1] = '1'; // still valid JSON: only the checksum tells
    const auto o = readCaptured(ondrix::testing::writeFile("crc_bad.lattora", bytes));
    ASSERT_TRUE(o.grid.has_value());
    // Both buses are gone, not just the altered one: a member that fails its checksum is dropped
    // whole, while the grid is still returned.
    EXPECT_TRUE(o.grid->buses.empty());
    // Counts just the entry for the bus member; the total is left open, since the load, generator
    // and line name buses that are now absent.
    int extract = 0;
    for (const auto& e : o.logger.entries) {
        extract += e.msg == "Failed to extract file from ZIP" && e.device == "model_data/bus.model" &&
                   e.severity == LogSeverity::Error;
    }
    EXPECT_EQ(extract, 1);
}

TEST(ReadFile, DamagedArchivesNeverLoseDataSilently) {
    // A valid archive, stored and deflated, cut and flipped at random places. Each read ends in a grid or none,
    // or in one of the exceptions the reader documents for content it cannot take; no grid comes with an Error
    // entry, and a grid with fewer devices than the original says why in an Error entry.
    std::vector<std::string> originals;
    for (bool stored : {true, false}) {
        std::vector<ondrix::testing::ZipEntry> entries = kSmallArchive;
        for (auto& e : entries) {
            e.stored = stored;
        }
        const std::string path =
            ondrix::testing::writeZip(stored ? "fuzz_stored.lattora" : "fuzz_deflated.lattora", entries);
        std::ifstream in(path, std::ios::binary);
        originals.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(originals.back().size(), 100u);
    }
    const auto devices = [](const MultiCircuit& g) {
        return g.buses.size() + g.loads.size() + g.generators.size() + g.lines.size();
    };
    // A fixed seed repeats the same damage on each run with the same standard library, so a
    // failing round can be reproduced by its number.
    std::mt19937 random(20240607u);
    int empties = 0;
    int short_grids = 0;
    for (int round = 0; round < 400; ++round) {
        // Even rounds damage the stored archive, odd rounds the deflated one.
        std::string bytes = originals[round % 2];
        // One round in five cuts the file: rounds 4, 9, 14 and so on, which alternate between the
        // two archives. The new length is at most one byte short of the original and can be 0.
        if (round % 5 == 4) {
            bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random));
        } else {
            const int flips = std::uniform_int_distribution<int>(1, 6)(random);
            for (int f = 0; f < flips; ++f) {
                const auto at = std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random);
                // Flips one bit, for example bit 3 turns '0' (0x30) into '8' (0x38). Two flips can
                // hit the same bit and cancel out, so a round may leave the archive intact.
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(random)));
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = ondrix::testing::writeFile("fuzz.lattora", bytes);
        Logger logger;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Declared outside the try block so that it stays empty after an exception; such a round
        // then counts among the empties. Both captures are ended after the catches, whichever way
        // the call went.
        std::optional<MultiCircuit> grid;
        try {
            grid = read_file(path, logger, 0);
        } catch (const std::runtime_error&) {
            // Content errors: an enumeration text that is no member, a malformed profile or time stamp.
        } catch (const std::invalid_argument&) {
            // A sparse profile index that is no number.
        } catch (const std::out_of_range&) {
            // A sparse profile index beyond 32 bits.
        }
        ::testing::internal::GetCapturedStdout();
        const std::string err = ondrix::testing::withoutProgressBar(::testing::internal::GetCapturedStderr());
        bool error = false;
        for (const auto& e : logger.entries) {
            error = error || e.severity == LogSeverity::Error;
        }
        if (!grid) {
            ++empties;
            continue;
        }
        // A member whose name was hit is absent for the reader, as any missing member is: nothing tells it.
        bool names_intact = true;
        // A ZIP file holds each member name twice, in the local header and in the central
        // directory, so both copies must be found before the name counts as intact.
        for (const auto& e : kSmallArchive) {
            const auto first = bytes.find(e.name);
            names_intact =
                names_intact && first != std::string::npos && bytes.find(e.name, first + 1) != std::string::npos;
        }
        // Fewer than the five original devices needs an Error entry, but only with all names
        // intact.
        if (names_intact && devices(*grid) < 5) {
            ++short_grids;
            EXPECT_TRUE(error) << "devices lost without an Error entry; standard error: " << err << " buses "
                               << grid->buses.size() << " loads " << grid->loads.size() << " generators "
                               << grid->generators.size() << " lines " << grid->lines.size() << " entries "
                               << logger.entries.size();
        }
    }
    // These two counts keep the test from passing without having tried anything: a loop that met
    // neither outcome would have checked nothing.
    EXPECT_GT(empties, 0) << "some damage must be detected";
    EXPECT_GT(short_grids, 0) << "some damage must hit a member only";
}
