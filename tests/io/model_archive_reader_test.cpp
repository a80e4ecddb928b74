/*
 * Checks how readModelArchive turns a zip of CSV and JSON entries into a MultiCircuit, and what it
 * logs, prints or throws on the way. A test lists the entries, writeZip stores them and returns
 * the path, and the reader runs on that path, usually through readCaptured, which gathers the
 * grid, the log and the text of both streams in one Outcome. A read ends in one of three ways: a
 * grid, perhaps with log entries; no grid and an Error entry; or an exception. The log is compared
 * in order, so the order of findings is part of what is tested. Stream captures must be closed
 * before the next one starts, also when the reader throws.
 */
#include "io/model_archive_reader.h"
#include "core/cancellation.h"

#include "io/zip_archive.h"
#include "model/circuit/all_devices.h"
#include "support/terminal.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ondrix;
using ondrix::testing::writeZip;
using ondrix::testing::ZipEntry;

namespace {

// The shortest config that passes the version gate. The header line is needed, because the reader
// skips the first line whatever it holds.
constexpr const char* kVersion5 = "Key,Value\nVersion,5\n";

// Puts a name under the model_data/ folder. config.csv and gui_config.json lie at the root of the
// archive, so the tests name those two without this helper.
std::string entry(const char* file) {
    return std::string("model_data/") + file;
}

// An archive with every device kind once, a 24-step day, a dense and a sparse profile, references between devices,
// the bus idtag "b1" twice and one load whose bus is nowhere.
std::vector<ZipEntry> completeArchive() {
    // Builds hourly stamps as JSON text, with a comma before every element but the first:
    // 1700000000, 1700003600 and so on up to 1700082800 at step 23. The length of 24 has to match
    // the "size" of the two profiles below.
    std::string unix = "[";
    for (int i = 0; i < 24; ++i) {
        unix += (i ? "," : "") + std::to_string(1700000000ULL + 3600ULL * static_cast<unsigned>(i));
    }
    unix += "]";
    // Gives 10 at step 0 up to 33 at step 23. The load that uses it also has a plain P of 5, a
    // value that occurs nowhere in the profile, so a reader that ignored the profile would be
    // noticed.
    std::string dense = "[";
    for (int i = 0; i < 24; ++i) {
        dense += (i ? "," : "") + std::to_string(10 + i);
    }
    dense += "]";
    // The idtags are the links between entries: "su1" points to "ar1", "vl1" to "su1", "b2" to
    // "vl1", and the converter's control1_dev to the line "l1". CompleteArchiveLoadsEveryKind also
    // relies on positions within an entry, so adding, moving or renaming an element here means
    // changing its indices and counts. There are 45 device entries, the number of draws the
    // progress bar test expects.
    return {
        {"config.csv", "Key,Value\r\nVersion,5\r\nName,Grid\r\n"},
        {entry("circuit.model"), R"({"fBase": 60, "Sbase": 250.5, "idtag": "grid-1"})"},
        {entry("time.model"), "{\"unix\": " + unix + "}"},
        {entry("modelling_authority.model"), R"([{"idtag": "ma1", "name": "TSO"}])"},
        {entry("area.model"), R"([{"idtag": "ar1", "name": "North", "latitude": 52.5}])"},
        {entry("zone.model"), R"([{"idtag": "zo1"}])"},
        {entry("country.model"), R"([{"idtag": "co1"}])"},
        {entry("community.model"), R"([{"idtag": "cm1"}])"},
        {entry("region.model"), R"([{"idtag": "re1"}])"},
        {entry("municipality.model"), R"([{"idtag": "mu1"}])"},
        {entry("facility.model"), R"([{"idtag": "fa1"}])"},
        {entry("technology.model"), R"([{"idtag": "te1"}])"},
        {entry("fuel.model"), R"([{"idtag": "fu1"}])"},
        {entry("emission.model"), R"([{"idtag": "em1"}])"},
        {entry("substation.model"), R"([{"idtag": "su1", "area": "ar1"}])"},
        {entry("voltage_level.model"), R"([{"idtag": "vl1", "Vnom": 110, "substation": "su1"}])"},
        {entry("bus.model"), R"([{"idtag": "b1", "name": "one", "Vnom": 110, "area": "ar1", "group": "ma1"},
                                 {"idtag": "b1", "name": "twin", "Vnom": 20},
                                 {"idtag": "b2", "name": "two", "Vnom": 110, "voltage_level": "vl1"},
                                 {"idtag": "bdc", "name": "dc", "Vnom": 300, "is_dc": true}])"},
        {entry("bus_bar.model"), R"([{"idtag": "bb1", "voltage_level": "vl1"}])"},
        {entry("load.model"), "[{\"idtag\": \"ld1\", \"bus\": \"b2\", \"P\": 5, \"P_prof\": {\"is_sparse\": false, "
                              "\"size\": 24, \"default\": 10, \"dense_data\": " +
                                  dense +
                                  "}},"
                                  "{\"idtag\": \"ld2\", \"bus\": \"ghost\", \"P\": 3}]"},
        {entry("static_generator.model"), R"([{"idtag": "sg1", "bus": "b2", "P": 2}])"},
        {entry("battery.model"), R"([{"idtag": "bt1", "bus": "b1", "Enom": 40}])"},
        {entry("generator.model"),
         R"([{"idtag": "g1", "bus": "b1", "control_bus": "b2",
              "P_prof": {"is_sparse": true, "size": 24, "default": 10, "sparse_data": {"map": {"3": 50, "7": 80}}}}])"},
        {entry("shunt.model"), R"([{"idtag": "sh1", "bus": "b2", "B": 0.5}])"},
        {entry("linear_shunt.model"), R"([{"idtag": "cs1", "bus": "b2"}])"},
        {entry("external_grid.model"), R"([{"idtag": "eg1", "bus": "b1", "mode": "VD"}])"},
        {entry("current_injection.model"), R"([{"idtag": "ci1", "bus": "b2"}])"},
        {entry("wires.model"), R"([{"idtag": "w1"}])"},
        {entry("overhead_line_types.model"), R"([{"idtag": "ot1"}])"},
        {entry("underground_cable_types.model"), R"([{"idtag": "ut1"}])"},
        {entry("sequence_line_types.model"), R"([{"idtag": "st1"}])"},
        {entry("transformer_types.model"), R"([{"idtag": "tt1"}])"},
        {entry("branch_group.model"), R"([{"idtag": "bg1"}])"},
        {entry("transformer2w.model"), R"([{"idtag": "t1", "bus_from": "b1", "bus_to": "b2", "HV": 110, "LV": 20}])"},
        {entry("windings.model"), R"([{"idtag": "wd1", "bus_to": "b2", "HV": 110}])"},
        {entry("transformer3w.model"), R"([{"idtag": "t3"}])"},
        {entry("line.model"),
         R"([{"idtag": "l1", "bus_from": "b1", "bus_to": "b2", "R": 0.01, "X": 0.1, "rate": 90}])"},
        {entry("dc_line.model"), R"([{"idtag": "dl1", "bus_from": "bdc", "bus_to": "bdc", "R": 0.05}])"},
        {entry("hvdc.model"), R"([{"idtag": "h1", "bus_from": "b1", "bus_to": "b2", "Pset": 40, "mttf": 8}])"},
        {entry("vsc.model"),
         R"([{"idtag": "v1", "bus_from": "bdc", "bus_to": "b2", "control1": "P_ac", "control1_dev": "l1"}])"},
        {entry("upfc.model"), R"([{"idtag": "u1", "bus_from": "b1", "bus_to": "b2", "Rs": 0.1}])"},
        {entry("series_reactance.model"), R"([{"idtag": "sr1", "bus_from": "b1", "bus_to": "b2", "X": 0.2}])"},
        {entry("switch.model"), R"([{"idtag": "sw1", "bus_from": "b1", "bus_to": "b2"}])"},
        {entry("contingency_group.model"), R"([{"idtag": "cg1"}])"},
        {entry("contingency.model"), R"([{"idtag": "cn1"}])"},
        {entry("investments_group.model"), R"([{"idtag": "ig1"}])"},
        {entry("investment.model"), R"([{"idtag": "in1"}])"},
        {entry("remedial_actions_group.model"), R"([{"idtag": "rg1"}])"},
        {entry("remedial_action.model"), R"([{"idtag": "ra1"}])"},
    };
}

// Everything one read leaves behind. The grid stays empty when the reader refuses the file, so
// tests check has_value before they dereference it.
struct Outcome {
    std::optional<MultiCircuit> grid;
    Logger logger;
    std::string out;
    std::string err; // standard error without the progress bar
    std::string bar; // the bar's draws and its closing line end
};

// Runs the reader with both streams captured at the descriptor level (the bar writes through C stdio).
Outcome readCaptured(const std::string& path, std::int32_t verbose = 0) {
    // The reader fills this object's logger by reference, so entries logged before a refusal are
    // still there when the Outcome is returned without a grid.
    Outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one capture per stream at a time and aborts on a second. The catch
    // therefore closes both captures before it rethrows, or the next test to capture would bring
    // the whole run down. The Outcome is lost with the exception, so a test that needs the log
    // after a throw has to call the reader itself.
    try {
        o.grid = readModelArchive(path, o.logger, verbose);
    } catch (...) {
        o.out = ::testing::internal::GetCapturedStdout();
        o.err = ondrix::testing::withoutProgressBar(::testing::internal::GetCapturedStderr(), &o.bar);
        throw;
    }
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ondrix::testing::withoutProgressBar(::testing::internal::GetCapturedStderr(), &o.bar);
    return o;
}

// Each entry as "severity: msg @ device", to compare a log with a list.
std::vector<std::string> entryTexts(const Logger& logger) {
    std::vector<std::string> texts;
    for (const LogEntry& e : logger.entries) {
        // Any severity other than Error and Warning is labelled "Information". The value of an
        // entry is not part of the text, so tests that care about it compare it separately.
        const char* level = e.severity == LogSeverity::Error     ? "Error"
                            : e.severity == LogSeverity::Warning ? "Warning"
                                                                 : "Information";
        texts.push_back(std::string(level) + ": " + e.msg + " @ " + e.device);
    }
    return texts;
}

} // namespace

// Reads the archive of completeArchive once and checks it in layers: circuit data and time steps,
// list sizes, references between devices, profiles, and last the log. The sizes are asserted
// before elements are indexed, so that a short list ends the test instead of reading past its end.
TEST(ModelArchive, CompleteArchiveLoadsEveryKind) {
    const auto o = readCaptured(writeZip("complete.lattora", completeArchive()));
    ASSERT_TRUE(o.grid.has_value()) << o.err;
    const MultiCircuit& g = *o.grid;

    EXPECT_DOUBLE_EQ(g.fBase, 60.0);
    EXPECT_DOUBLE_EQ(g.Sbase, 250.5);
    EXPECT_EQ(g.idtag, "grid-1");
    // config.csv says "Name,Grid" and circuit.model has no name, so an empty name here shows that
    // the config's name does not reach the grid.
    EXPECT_EQ(g.name, "");
    ASSERT_EQ(g.n_time_steps, 24u);
    ASSERT_EQ(g.time_array.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(g.time_array[i], 1700000000ULL + 3600ULL * i) << "step " << i;
    }

    // Every list holds its one element; the buses hold all four, the duplicate included.
    const std::vector<std::pair<const char*, std::size_t>> counts = {
        {"modelling_authorities", g.modelling_authorities.size()},
        {"areas", g.areas.size()},
        {"zones", g.zones.size()},
        {"countries", g.countries.size()},
        {"communities", g.communities.size()},
        {"regions", g.regions.size()},
        {"municipalities", g.municipalities.size()},
        {"facilities", g.facilities.size()},
        {"technologies", g.technologies.size()},
        {"fuels", g.fuels.size()},
        {"emission_gases", g.emission_gases.size()},
        {"substations", g.substations.size()},
        {"voltage_levels", g.voltage_levels.size()},
        {"bus_bars", g.bus_bars.size()},
        {"static_generators", g.static_generators.size()},
        {"batteries", g.batteries.size()},
        {"generators", g.generators.size()},
        {"shunts", g.shunts.size()},
        {"controllable_shunts", g.controllable_shunts.size()},
        {"external_grids", g.external_grids.size()},
        {"current_injections", g.current_injections.size()},
        {"wires", g.wires.size()},
        {"overhead_line_types", g.overhead_line_types.size()},
        {"underground_line_types", g.underground_line_types.size()},
        {"sequence_line_types", g.sequence_line_types.size()},
        {"transformer_types", g.transformer_types.size()},
        {"branch_groups", g.branch_groups.size()},
        {"transformers", g.transformers.size()},
        {"windings", g.windings.size()},
        {"transformer_3ws", g.transformer_3ws.size()},
        {"lines", g.lines.size()},
        {"dc_lines", g.dc_lines.size()},
        {"hvdc_lines", g.hvdc_lines.size()},
        {"vscs", g.vscs.size()},
        {"upfcs", g.upfcs.size()},
        {"series_reactances", g.series_reactances.size()},
        {"switches", g.switches.size()},
        {"contingency_groups", g.contingency_groups.size()},
        {"contingencies", g.contingencies.size()},
        {"investment_groups", g.investment_groups.size()},
        {"investments", g.investments.size()},
        {"remedial_action_groups", g.remedial_action_groups.size()},
        {"remedial_actions", g.remedial_actions.size()}};
    // Buses and loads are missing from the table because the archive holds four and two of them;
    // they are asserted on their own below. These 43 lists and those two make up the 45 device
    // kinds.
    for (const auto& [list, n] : counts) {
        EXPECT_EQ(n, 1u) << list;
    }
    ASSERT_EQ(g.buses.size(), 4u);
    ASSERT_EQ(g.loads.size(), 2u);

    // References point at the very objects registered earlier; the first of two equal idtags is the one found.
    const auto& b1 = g.buses[0];
    // Index 2, not 1: the second "b1" keeps its place in the list although its idtag was already
    // taken, which moves "b2" one further.
    const auto& b2 = g.buses[2];
    EXPECT_EQ(b1->name, "one");
    EXPECT_EQ(g.buses[1]->idtag, "b1");
    EXPECT_EQ(b1->area, g.areas[0]);
    EXPECT_EQ(b1->modelling_authority, g.modelling_authorities[0]);
    EXPECT_EQ(b2->voltage_level, g.voltage_levels[0]);
    EXPECT_EQ(g.voltage_levels[0]->substation, g.substations[0]);
    EXPECT_EQ(g.substations[0]->area, g.areas[0]);
    EXPECT_EQ(g.loads[0]->bus, b2);
    // The load with the unknown bus "ghost" is kept in the list with an empty reference; only the
    // link is lost, not the device.
    EXPECT_FALSE(g.loads[1]->bus);
    EXPECT_EQ(g.batteries[0]->bus, b1);
    EXPECT_EQ(g.generators[0]->control_bus.get(0), b2);
    EXPECT_EQ(g.lines[0]->bus_from, b1);
    EXPECT_EQ(g.lines[0]->bus_to, b2);
    EXPECT_EQ(g.transformers[0]->bus_from, b1);
    EXPECT_EQ(g.windings[0]->bus_to, b2);
    EXPECT_EQ(g.vscs[0]->bus_from, g.buses[3]);
    // The archive gives control1 and control1_dev as plain values without a profile, so they hold
    // at every step and step 5 is an arbitrary choice. The same goes for Pset at step 23, the last
    // of the day.
    EXPECT_EQ(g.vscs[0]->control1_dev.get(5), g.lines[0]);
    EXPECT_EQ(g.vscs[0]->control1.get(5), ConverterControlType::P_ac);
    EXPECT_DOUBLE_EQ(g.hvdc_lines[0]->mttf, 8.0);
    EXPECT_DOUBLE_EQ(g.hvdc_lines[0]->Pset.get(23), 40.0);
    // The archive key is "Rs", while the field it fills is Rsh.
    EXPECT_DOUBLE_EQ(g.upfcs[0]->Rsh, 0.1);
    EXPECT_DOUBLE_EQ(g.lines[0]->rate.get(0), 90.0);

    // The dense profile gives 10 + t at step t; the sparse one its two entries over a default of 10.
    const auto& P = g.loads[0]->P;
    // At step 0 this expects 10 and not the plain P of 5 given beside the profile, so the profile
    // wins when both are present.
    for (std::uint64_t t = 0; t < 24; ++t) {
        EXPECT_DOUBLE_EQ(P.get(t), 10.0 + static_cast<double>(t)) << "step " << t;
    }
    // This load has a plain P of 3 and no profile, so the same value answers at any step.
    EXPECT_DOUBLE_EQ(g.loads[1]->P.get(11), 3.0);
    const auto& Pg = g.generators[0]->P;
    // The sparse form has to survive the read; a profile expanded to 24 values would pass the loop
    // below but fail here.
    EXPECT_TRUE(Pg.is_sparse());
    for (std::uint64_t t = 0; t < 24; ++t) {
        const double expected = t == 3 ? 50.0 : t == 7 ? 80.0 : 10.0;
        EXPECT_DOUBLE_EQ(Pg.get(t), expected) << "step " << t;
    }

    // Kinds read without a parser keep fresh identifiers, not the file's.
    EXPECT_NE(g.wires[0]->idtag, "w1");
    EXPECT_NE(g.transformer_3ws[0]->idtag, "t3");

    // Exactly two entries: the second "b1" and the load's unknown bus.
    ASSERT_EQ(o.logger.entries.size(), 2u);
    // The bus finding comes first and the load finding second. The value of both entries is the
    // idtag concerned, which is what lets a user find the element in the archive.
    EXPECT_EQ(o.logger.entries[0].msg, "UUID existing already");
    EXPECT_EQ(o.logger.entries[0].severity, LogSeverity::Error);
    EXPECT_EQ(o.logger.entries[0].value, "b1");
    EXPECT_EQ(o.logger.entries[1].msg, "UUID not found");
    EXPECT_EQ(o.logger.entries[1].severity, LogSeverity::Error);
    EXPECT_EQ(o.logger.entries[1].value, "ghost");
    EXPECT_EQ(o.err, "");
}

// Compares the bar byte for byte with a text built here from integer arithmetic, once for an
// archive with all device entries and once for one with none. Both must give the same 45 draws, so
// the bar counts the device kinds the reader goes through and not the entries it finds.
TEST(ModelArchive, ProgressBarDrawsFortyFiveTimesOnStandardErrorThenEndsTheLine) {
    // Draw k of 45 shows floor(100 k / 45) percent and floor(50 k / 45) dots: 20 k / 9 and 10 k / 9 are integers
    // only at multiples of 9, and there the float quotients round up, so truncation gives these exact figures.
    std::string expected;
    // For example, k = 1 gives 2 percent and 1 dot, k = 23 gives 51 percent and 25 dots, and k =
    // 45 gives 100 percent and 50 dots.
    for (int k = 1; k <= 45; ++k) {
        char percent[8];
        std::snprintf(percent, sizeof(percent), "%3d", 100 * k / 45);
        const int dots = 50 * k / 45;
        // After the carriage return a draw is always 58 characters wide: three for the number,
        // three for "% [", fifty for dots and blanks, two for the end. The fixed width lets each
        // draw cover the one before it completely.
        expected += std::string("\r") + percent + "% [" + std::string(dots, '.') + std::string(50 - dots, ' ') + "] ";
    }
    expected += "\n";
    const std::vector<std::vector<ZipEntry>> archives = {completeArchive(),
                                                         {{entry("time.model"), R"({"unix": [0]})"}}};
    for (std::size_t a = 0; a < archives.size(); ++a) {
        SCOPED_TRACE(a == 0 ? "complete archive" : "archive with no device entry");
        const std::string path = writeZip("bar" + std::to_string(a) + ".lattora", archives[a]);
        Outcome o;
        ::testing::internal::CaptureStdout();
        // The bar appears only when standard error is a terminal, so this run cannot go through
        // readCaptured, which redirects the stream to a file. Only standard output is captured
        // here; the text of standard error comes back as the return value and is split into bar
        // and diagnostics afterwards.
        const std::string err = test::onTerminal([&] { o.grid = readModelArchive(path, o.logger, 0); });
        o.out = ::testing::internal::GetCapturedStdout();
        o.err = ondrix::testing::withoutProgressBar(err, &o.bar);
        ASSERT_TRUE(o.grid.has_value());
        EXPECT_EQ(o.bar, expected);
        EXPECT_EQ(o.out, "") << "nothing of the bar on standard output";
        // Standard error that is no terminal (a file, a pipe) gets no bar, and the same diagnostics.
        const auto to_file = readCaptured(path);
        // The same archive read with standard error redirected must differ in the bar alone.
        EXPECT_EQ(to_file.bar, "");
        EXPECT_EQ(to_file.err, o.err);
    }
}

// A read that its host asks to stop ends at the next device entry or element with StudyCancelled.
TEST(ModelArchive, CancelledReadStops) {
    const std::string path = writeZip("cancelled.lattora", completeArchive());
    Cancellation cancellation;
    // The request is made before the read starts, so the first point at which the reader looks for
    // it already ends the read and the test does not depend on timing.
    cancellation.request();
    // Declared after the cancellation it points to, so it is destroyed first and never outlives
    // it.
    const CancellationScope scope(&cancellation, true);
    Logger logger;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(readModelArchive(path, logger, 0), StudyCancelled);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
}

// The load entry holds an object where an array belongs, which shows that the closing "done!" of a
// parsing line does not depend on the content being usable.
TEST(ModelArchive, VerboseLevels) {
    const std::vector<ZipEntry> files = {{entry("time.model"), R"({"unix": [0]})"},
                                         {entry("bus.model"), R"([{"idtag": "b"}])"},
                                         {entry("load.model"), R"({"not": "an array"})"}};
    const std::string path = writeZip("verbose.lattora", files);
    struct Row {
        std::int32_t verbose;
        bool parsing_lines;
        bool listing;
    };
    // Any value other than 0 turns on the parsing lines, -1 included, but of these levels only 2
    // lists the contents. The -1 row keeps the two conditions apart: it prints lines like 1 and no
    // listing.
    for (const Row& row : {Row{0, false, false}, Row{1, true, false}, Row{-1, true, false}, Row{2, true, true}}) {
        SCOPED_TRACE("verbose " + std::to_string(row.verbose));
        const auto o = readCaptured(path, row.verbose);
        ASSERT_TRUE(o.grid.has_value());
        EXPECT_EQ(o.out.find("Parsing model_data/bus.model... done!\n") != std::string::npos, row.parsing_lines);
        // An object root adds no load, yet the line still ends.
        EXPECT_EQ(o.out.find("Parsing model_data/load.model... done!\n") != std::string::npos, row.parsing_lines);
        // The expected text has time.model directly after the heading, so that entry must stay
        // first in the list of files above.
        EXPECT_EQ(o.out.find("Contents of " + path + "\nmodel_data/time.model\n") != std::string::npos, row.listing);
        EXPECT_EQ(o.grid->buses.size(), 1u);
        EXPECT_TRUE(o.grid->loads.empty());
    }
}

// Covers which config.csv contents let a model through. An archive without the file loads, but a
// file that is present must yield the version: rows whose version line is skipped or malformed are
// refused just like a wrong number.
TEST(ModelArchive, ConfigVersionGate) {
    // Nothing is printed: a refused version is an Error entry, a malformed line a Warning that quotes it.
    const std::string refused = "Error: Only Lattora models formatted from 5 and up are supported @ config.csv";
    const std::string malformed = "Warning: Malformed line in CSV @ config.csv";
    struct Row {
        std::string why;
        std::vector<ZipEntry> files;
        bool loads;
        std::vector<std::string> entries;
        std::string quoted; // the malformed line, as the Warning's value
    };
    const ZipEntry time = {entry("time.model"), R"({"unix": [0]})"};
    // The version is compared as text, not as a number, so "5.0" and "5 " with a trailing blank
    // are refused although both would read as 5. A malformed line does not end the reading of the
    // config: the row "blank line before the version" gets its Warning first and then the refusal,
    // while a version read before the broken line still counts.
    const std::vector<Row> rows = {
        {"no config at all", {time}, true, {}, ""},
        {"version 5", {{"config.csv", kVersion5}, time}, true, {}, ""},
        {"Windows line ends", {{"config.csv", "Key,Value\r\nVersion,5\r\nName,x\r\n"}, time}, true, {}, ""},
        {"last line without a line end", {{"config.csv", "Key,Value\nVersion,5"}, time}, true, {}, ""},
        {"version 6", {{"config.csv", "Key,Value\nVersion,6\n"}, time}, false, {refused}, ""},
        {"version 5.0", {{"config.csv", "Key,Value\nVersion,5.0\n"}, time}, false, {refused}, ""},
        {"version with a trailing blank", {{"config.csv", "Key,Value\nVersion,5 \n"}, time}, false, {refused}, ""},
        {"no header: the version line is skipped", {{"config.csv", "Version,5\n"}, time}, false, {refused}, ""},
        {"blank line before the version",
         {{"config.csv", "Key,Value\n\nVersion,5\n"}, time},
         false,
         {malformed, refused},
         ""},
        {"line without a comma",
         {{"config.csv", "Key,Value\nVersion 5\n"}, time},
         false,
         {malformed, refused},
         "Version 5"},
        {"malformed after the version",
         {{"config.csv", "Key,Value\nVersion,5\nbroken\n"}, time},
         true,
         {malformed},
         "broken"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.why);
        std::vector<ZipEntry> files = row.files;
        // Without a circuit entry the reader looks for gui_config.json and logs an Information
        // entry when that is absent too. The empty object avoids that entry, so the log holds
        // nothing but what the config caused.
        files.push_back({entry("circuit.model"), "{}"});
        const auto o = readCaptured(writeZip("config" + std::to_string(i) + ".lattora", files));
        EXPECT_EQ(o.grid.has_value(), row.loads);
        EXPECT_EQ(o.err, "");
        if (!row.loads) {
            EXPECT_EQ(o.out, "") << "the gate prints nothing";
            EXPECT_EQ(o.bar, "") << "and draws no bar";
        }
        EXPECT_EQ(entryTexts(o.logger), row.entries);
        // Only rows that expect the Warning first have a quoted line to compare. For the blank
        // line the quoted text is empty, as the line itself is.
        if (!row.entries.empty() && row.entries[0] == malformed) {
            EXPECT_EQ(o.logger.entries[0].value, row.quoted);
        }
    }
}

// Tests the config parser directly, without an archive. One logger serves all the calls, so the
// check that it is empty covers every well-formed input above it, and the single entry at the end
// can only come from the last call.
TEST(ModelArchive, ConfigCsvFields) {
    Logger logger;
    const ModelConfig c =
        readConfigCsv("Key,Value\r\nVersion,5\r\nName,North,South\r\nBaseMVA,100\r\nVersion,5\r\n", logger);
    EXPECT_EQ(c.Version, "5");
    // A line is split at its first comma only, so "North,South" stays whole. The carriage return
    // of a Windows line end is removed from Version, where the gate compares the text exactly, but
    // stays on Name and BaseMVA.
    EXPECT_EQ(c.Name, "North,South\r");
    EXPECT_EQ(c.BaseMVA, "100\r");
    // "0" is the value when no version line was recognised. It is not an accepted version, which
    // is why the gate refuses a config that lacks the line.
    EXPECT_EQ(readConfigCsv("", logger).Version, "0");
    EXPECT_EQ(readConfigCsv("h\nversion,5\n", logger).Version, "0") << "keys are case-sensitive";
    EXPECT_TRUE(logger.entries.empty());
    // A malformed line is quoted, cut short when long.
    readConfigCsv("h\n" + std::string(300, 'x') + "\n", logger);
    // The 300 characters are cut to the first 80 plus three dots, 83 in all, so a huge line cannot
    // swell the log.
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].value, std::string(80, 'x') + "...");
}

// Checks where frequency, base power, identifier and time steps come from, and what stands in when
// an entry is absent. circuit.model takes precedence over gui_config.json, and the defaults are a
// frequency of 50, a base power of 100 and a single step at 0.
TEST(ModelArchive, CircuitAndTimeEntries) {
    struct Row {
        std::string why;
        std::vector<ZipEntry> files;
        double fBase;
        double Sbase;
        std::vector<std::uint64_t> stamps;
        std::vector<std::string> entries; // of the log; nothing is printed
        std::string idtag;                // empty: a generated one
    };
    const ZipEntry time = {entry("time.model"), R"({"unix": [0]})"};
    // Expected only when circuit.model is absent as well. Rows that have a circuit entry, even a
    // broken one, never get this line, because the gui config is then not looked up.
    const std::vector<std::string> missingGui = {"Information: Failed to extract file from ZIP @ gui_config.json"};
    const std::vector<Row> rows = {
        {"circuit entry", {{entry("circuit.model"), R"({"fBase": 60, "Sbase": 10})"}, time}, 60, 10, {0}, {}, ""},
        {"circuit entry without numbers", {{entry("circuit.model"), R"({})"}, time}, 50, 100, {0}, {}, ""},
        {"gui config instead",
         {{"gui_config.json", R"({"general": {"frequency": 60, "base_power": 200}})"}, time},
         60,
         200,
         {0},
         {},
         ""},
        {"gui config with one value",
         {{"gui_config.json", R"({"general": {"base_power": 30}})"}, time},
         50,
         30,
         {0},
         {},
         ""},
        {"neither: defaults and one line", {time}, 50, 100, {0}, missingGui, ""},
        {"broken circuit entry keeps the defaults and skips the gui config",
         {{entry("circuit.model"), "{"}, {"gui_config.json", R"({"general": {"frequency": 60}})"}, time},
         50,
         100,
         {0},
         {"Error: Invalid JSON @ model_data/circuit.model"},
         ""},
        {"no time entry: one step at 0",
         {{entry("circuit.model"), R"({"idtag": "grid-7"})"}},
         50,
         100,
         {0},
         {"Information: Failed to extract file from ZIP @ model_data/time.model"},
         "grid-7"},
        {"two stamps in order",
         {{entry("circuit.model"), "{}"}, {entry("time.model"), R"({"unix": [20, 10]})"}},
         50,
         100,
         {20, 10},
         {},
         ""},
        {"empty stamps: one step at 0",
         {{entry("circuit.model"), "{}"}, {entry("time.model"), R"({"unix": []})"}},
         50,
         100,
         {0},
         {},
         ""},
        {"no unix member",
         {{entry("circuit.model"), "{}"}, {entry("time.model"), R"({"other": [5]})"}},
         50,
         100,
         {0},
         {},
         ""},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.why);
        const auto o = readCaptured(writeZip("circuit" + std::to_string(i) + ".lattora", row.files));
        ASSERT_TRUE(o.grid.has_value());
        EXPECT_DOUBLE_EQ(o.grid->fBase, row.fBase);
        EXPECT_DOUBLE_EQ(o.grid->Sbase, row.Sbase);
        // The number of steps is at least one: an empty "unix" list, a missing member and a
        // missing entry all give the single stamp 0.
        EXPECT_EQ(o.grid->n_time_steps, row.stamps.size());
        // Stamps keep the order of the file; [20, 10] is neither sorted nor refused.
        EXPECT_EQ(std::vector<std::uint64_t>(o.grid->time_array.begin(), o.grid->time_array.end()), row.stamps);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(entryTexts(o.logger), row.entries);
        if (row.idtag.empty()) {
            EXPECT_EQ(o.grid->idtag.size(), 32u) << "a generated identifier";
        } else {
            EXPECT_EQ(o.grid->idtag, row.idtag);
        }
    }
}

TEST(ModelArchive, NonIntegerTimeStampsThrow) {
    // The third case is a whole number in value, 1000, but RapidJSON reads a number with an
    // exponent as a double, so it counts as non-integer like 2.5.
    for (const std::string stamps : {"[1, 2.5]", "[\"a\"]", "[1e3]"}) {
        SCOPED_TRACE(stamps);
        const auto path = writeZip("time_bad.lattora", {{entry("time.model"), "{\"unix\": " + stamps + "}"}});
        try {
            // readCaptured closes its captures before it passes the exception on, so the next
            // round of the loop can capture again.
            readCaptured(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Array contains non-integer elements");
        }
    }
}

TEST(ModelArchive, MissingAndBrokenFiles) {
    // Every file the reader cannot take is no grid and one Error entry naming the path and the reason.
    struct Row {
        const char* why;
        std::string path;
        const char* msg;
    };
    const std::string missing = ::testing::TempDir() + "no_such_archive.lattora";
    const std::string notZip = ondrix::testing::writeFile("plain.lattora", "this is no zip");
    const std::string folder = ::testing::TempDir() + "folder.lattora";
    // Does nothing when the folder is left from an earlier run, so the test can be repeated. The
    // folder carries the extension of a model, so its name alone does not give it away.
    std::filesystem::create_directories(folder);
    const std::vector<Row> rows = {
        {"missing", missing, "File not found"},
        {"no zip", notZip, "Failed to open ZIP file"},
        {"a directory", folder, "Not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const auto o = readCaptured(row.path);
        EXPECT_FALSE(o.grid.has_value());
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.bar, "") << "no bar for a file that is not read";
        EXPECT_EQ(o.err, "") << "the entry says it; nothing is printed";
        ASSERT_EQ(o.logger.entries.size(), 1u);
        EXPECT_EQ(o.logger.entries[0].msg, row.msg);
        EXPECT_EQ(o.logger.entries[0].severity, LogSeverity::Error);
        // When the file itself is refused, the device of the entry is the full path. Findings
        // inside an archive name the entry instead, such as model_data/bus.model.
        EXPECT_EQ(o.logger.entries[0].device, row.path);
    }
}

TEST(ModelArchive, EntryNamesAreExactAndBadElementsAreLeftOut) {
    const auto o = readCaptured(writeZip("names.lattora", {{entry("time.model"), R"({"unix": [0]})"},
                                                           {entry("circuit.model"), "{}"},
                                                           {"model_data/Bus.model", R"([{"idtag": "b"}])"},
                                                           {entry("load.model"), R"([3, {"idtag": "ld"}])"},
                                                           {entry("wires.model"), R"([{}, {}, {}])"}}));
    ASSERT_TRUE(o.grid.has_value());
    EXPECT_TRUE(o.grid->buses.empty()) << "a capital letter hides the entry";
    ASSERT_EQ(o.grid->loads.size(), 1u);
    EXPECT_EQ(o.grid->loads[0]->idtag, "ld");
    // The single entry also shows that absent device entries are silent: no bus.model was found,
    // yet nothing is logged for it, unlike a missing time.model.
    ASSERT_EQ(o.logger.entries.size(), 1u) << "the number element";
    EXPECT_EQ(o.logger.entries[0].msg, "Wrong JSON type");
    ASSERT_EQ(o.grid->wires.size(), 3u);
    // The wires in the archive are empty objects, so the name is made from the kind and the
    // position counted from 1: the element at index 2 becomes "Wire3".
    EXPECT_EQ(o.grid->wires[2]->name, "Wire3");
}

// The load's unknown bus is logged and the read goes on, whereas the line's build status "Built"
// is a value the reader does not know and ends the read with an exception.
TEST(ModelArchive, ContentErrorsLeaveTheReadWithTheirEntriesKept) {
    const std::string path =
        writeZip("enum.lattora", {{entry("time.model"), R"({"unix": [0]})"},
                                  {entry("circuit.model"), "{}"},
                                  {entry("load.model"), R"([{"idtag": "ld", "bus": "ghost"}])"},
                                  {entry("line.model"), R"([{"idtag": "l", "build_status": "Built"}])"}});
    // Owned by the test rather than by readCaptured, whose Outcome would vanish with the
    // exception, and with it the entry to be checked.
    Logger logger;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(readModelArchive(path, logger, 0), std::runtime_error);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].msg, "UUID not found");
    EXPECT_EQ(err, "") << "nothing printed, and no bar off a terminal";
}

// Repeated findings of one kind in one member fold into one entry with the count and the first positions, so a
// member of many bad elements costs a few entries; fewer than six of a kind stay as they are, in their order.
TEST(ModelArchive, RepeatedFindingsInOneMemberAreOneEntryPerKind) {
    constexpr int kElements = 200000;
    std::string zeros = "[";
    for (int i = 0; i < kElements; ++i) {
        zeros += i ? ",0" : "0";
    }
    zeros += "]";
    const ZipEntry time = {entry("time.model"), R"({"unix": [0]})"};
    {
        SCOPED_TRACE("a bus member of 200,000 zeros");
        // The clock also covers writing the archive, since writeZip runs inside the timed
        // expression. The limit below is wide enough for that.
        const auto start = std::chrono::steady_clock::now();
        const auto o = readCaptured(
            writeZip("flood.lattora", {time, {entry("circuit.model"), "{}"}, {entry("bus.model"), zeros}}));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(o.grid.has_value());
        EXPECT_TRUE(o.grid->buses.empty());
        ASSERT_EQ(o.logger.entries.size(), 1u);
        const LogEntry& e = o.logger.entries[0];
        EXPECT_EQ(e.msg, "Wrong JSON type");
        EXPECT_EQ(e.severity, LogSeverity::Error);
        EXPECT_EQ(e.device, "model_data/bus.model");
        EXPECT_EQ(e.value, "200000 times");
        EXPECT_EQ(e.expected_value, "object");
        // At most five positions are listed, counted from 0. In a folded entry the value gives the
        // count instead of the offending content.
        EXPECT_EQ(e.device_property, "first at elements 0, 1, 2, 3, 4");
        // Half a second on a quiet machine; a read quadratic in the member would take minutes.
        EXPECT_LT(seconds, 20.0) << "reading is linear in the member";
    }
    {
        SCOPED_TRACE("few findings of two kinds keep their entries and order");
        const auto o = readCaptured(
            writeZip("few.lattora",
                     {time,
                      {entry("circuit.model"), "{}"},
                      {entry("bus.model"), R"([{"idtag": "b"}])"},
                      {entry("load.model"), R"([{"bus": "x1"}, 7, {"bus": "x2"}, {"bus": "b"}, {"bus": "x3"}])"}}));
        ASSERT_TRUE(o.grid.has_value());
        // Elements 0, 2 and 4 name unknown buses and element 1 is a number, while element 3
        // resolves to "b". That makes three findings of one kind and one of the other, both below
        // six, so they stay separate and follow the order of the elements.
        ASSERT_EQ(o.logger.entries.size(), 4u);
        EXPECT_EQ(o.logger.entries[0].msg, "UUID not found");
        EXPECT_EQ(o.logger.entries[0].value, "x1");
        EXPECT_EQ(o.logger.entries[1].msg, "Wrong JSON type");
        EXPECT_EQ(o.logger.entries[1].device_property, "[1]");
        EXPECT_EQ(o.logger.entries[2].value, "x2");
        EXPECT_EQ(o.logger.entries[3].value, "x3");
    }
    {
        SCOPED_TRACE("six unresolved buses fold, kinds of other members stay apart");
        std::string loads = "[";
        // Six is the smallest number that folds; with five, the entries would stay separate.
        for (int i = 0; i < 6; ++i) {
            loads += std::string(i ? "," : "") + "{\"bus\": \"ghost" + std::to_string(i) + "\"}";
        }
        loads += "]";
        const auto o = readCaptured(writeZip("six.lattora", {time,
                                                             {entry("circuit.model"), "{}"},
                                                             {entry("load.model"), loads},
                                                             {entry("generator.model"), R"([{"bus": "ghost"}])"}}));
        ASSERT_TRUE(o.grid.has_value());
        EXPECT_EQ(o.grid->loads.size(), 6u);
        // The generator's finding is of the same kind but belongs to another member, so it neither
        // raises the count to 7 nor loses its value "ghost".
        ASSERT_EQ(o.logger.entries.size(), 2u);
        EXPECT_EQ(o.logger.entries[0].msg, "UUID not found");
        EXPECT_EQ(o.logger.entries[0].device, "model_data/load.model");
        EXPECT_EQ(o.logger.entries[0].value, "6 times");
        EXPECT_EQ(o.logger.entries[0].device_property, "first at elements 0, 1, 2, 3, 4");
        EXPECT_EQ(o.logger.entries[1].msg, "UUID not found");
        EXPECT_EQ(o.logger.entries[1].value, "ghost");
    }
}

// A base power outside 0.001 .. 1e6 MVA would only fail later, in a solve (or give infinite flows that look
// converged): the archive is refused, with the value as the archive writes it.
TEST(ModelArchive, BasePowerMustBeAPositiveNumber) {
    // The last field is the refused value as the log should quote it; accepted rows leave it at
    // its empty default, as they have no refusal to compare.
    struct Row {
        const char* why;
        ZipEntry circuit;
        bool loads;
        const char* written = "";
    };
    const ZipEntry time = {entry("time.model"), R"({"unix": [0]})"};
    // Both limits belong to the accepted range: 0.001 and 1000000 load, 0.000999 does not. The
    // text "100" is refused although its digits are in range, and its quotes are kept in the log,
    // so it can be told from the number 100. The gui config row has no circuit entry and shows
    // that the check covers both sources.
    const std::vector<Row> rows = {
        {"zero", {entry("circuit.model"), R"({"Sbase": 0})"}, false, "0"},
        {"negative", {entry("circuit.model"), R"({"Sbase": -100})"}, false, "-100"},
        {"a text", {entry("circuit.model"), R"({"Sbase": "100"})"}, false, "\"100\""},
        {"zero in the gui config", {"gui_config.json", R"({"general": {"base_power": 0}})"}, false, "0"},
        {"a tiny positive number", {entry("circuit.model"), R"({"Sbase": 1e-300})"}, false, "1e-300"},
        {"the largest doubles' order", {entry("circuit.model"), R"({"Sbase": 1e308})"}, false, "1e308"},
        {"just below the range", {entry("circuit.model"), R"({"Sbase": 0.000999})"}, false, "0.000999"},
        {"the smallest accepted", {entry("circuit.model"), R"({"Sbase": 0.001})"}, true},
        {"the largest accepted", {entry("circuit.model"), R"({"Sbase": 1000000})"}, true},
        {"absent: 100", {entry("circuit.model"), R"({"fBase": 60})"}, true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].why);
        const auto o = readCaptured(writeZip("sbase" + std::to_string(i) + ".lattora", {time, rows[i].circuit}));
        EXPECT_EQ(o.grid.has_value(), rows[i].loads);
        // Only refusals are counted, so other entries in the log do not disturb the test. Exactly
        // one is expected for a refused value, which also catches a reader that reports the same
        // value twice.
        int refused = 0;
        for (const LogEntry& e : o.logger.entries) {
            if (e.msg == "Base power outside 0.001 to 1000000 MVA" && e.severity == LogSeverity::Error) {
                ++refused;
                EXPECT_EQ(e.value, rows[i].written);
            }
        }
        EXPECT_EQ(refused, rows[i].loads ? 0 : 1);
    }
}
