#include "io/psse_conversion.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ondrix {
namespace {

std::string entries(const Logger& log) {
    std::string s;
    for (const LogEntry& e : log.entries)
        s += std::to_string(static_cast<int>(e.severity)) + " " + e.msg + " [" + e.device + "]\n";
    return s;
}

bool hasEntry(const Logger& log, LogSeverity severity, const std::string& msg, const std::string& device) {
    for (const LogEntry& e : log.entries)
        if (e.severity == severity && e.msg == msg && e.device == device)
            return true;
    return false;
}

PsseGridDevices convert(const std::string& text, Logger& log) {
    const std::optional<PsseModel> m = parsePsseRaw(text, log);
    EXPECT_TRUE(m.has_value()) << entries(log);
    return m ? psseToDevices(*m, 1, log) : PsseGridDevices{};
}

// Revision 33 sections after the bus data, so that a test fills only the ones it needs.
std::string rev33(const std::string& sbase, const std::string& buses, const std::string& loads,
                  const std::string& shunts, const std::string& gens, const std::string& branches,
                  const std::string& transformers, const std::string& tail = "") {
    return "0, " + sbase + ", 33\nT\nT\n" + buses + "0\n" + loads + "0\n" + shunts + "0\n" + gens + "0\n" + branches +
           "0\n" + transformers + "0\n" + tail;
}

const std::string twoBuses = "1,'A',138.0,3\n2,'B',69.0,1\n";

TEST(PsseConversion, WindingRatioFollowsCw) {
    struct Case {
        const char* why;
        int CW;
        double WINDV, NOMV, busKV, ratio;
    };
    const Case cases[] = {
        {"CW 1: per unit of the bus base", 1, 1.05, 0.0, 138.0, 1.05},
        {"CW 2: kV over the bus base", 2, 144.9, 0.0, 138.0, 1.05},
        {"CW 3: per unit of NOMV", 3, 1.0, 144.9, 138.0, 1.05},
        {"CW 3 with NOMV 0: NOMV is the bus base", 3, 1.02, 0.0, 138.0, 1.02},
        {"CW 2 on a bus without base kV uses NOMV", 2, 144.9, 138.0, 0.0, 1.05},
        {"CW 1 on a bus without base kV", 1, 0.978, 0.0, 0.0, 0.978},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(psseWindingRatio(c.CW, c.WINDV, c.NOMV, c.busKV), c.ratio, 1e-12) << c.why;
}

TEST(PsseConversion, TransformerUnitsFollowCzCmAndCw) {
    struct Case {
        const char* why;
        std::string sbase;
        std::string line1; // I,J,K,CKT,CW,CZ,CM,MAG1,MAG2
        std::string line2;
        std::string windings;
        double R, X, G, B, tap, rate;
    };
    const Case cases[] = {
        {"system base as given", "100.0", "1,2,0,'1',1,1,1,0.001,-0.002", "0.01,0.1,100.0",
         "1.05,0.0,30.0,80.0\n1.0,0.0\n", 0.01, 0.1, 0.001, -0.002, 1.05, 80.0},
        // CZ 2 on a 50 MVA winding base: Z_sys = Z * 100 / 50.
        {"CZ 2", "100.0", "1,2,0,'1',1,2,1,0.0,0.0", "0.01,0.1,50.0", "1.0\n1.0\n", 0.02, 0.2, 0.0, 0.0, 1.0, 9999.0},
        // CZ 3: R = 50 kW on 50 MVA = 0.001 p.u., X = sqrt(0.1^2 - 0.001^2), both times 100 / 50.
        {"CZ 3", "100.0", "1,2,0,'1',1,3,1,0.0,0.0", "50000.0,0.1,50.0", "1.0\n1.0\n", 0.002,
         2.0 * std::sqrt(0.01 - 1e-6), 0.0, 0.0, 1.0, 9999.0},
        // CM 2: G = 100 kW / 100 MVA = 0.001, |Y| = 0.01 * 50 / 100 = 0.005, B = -sqrt(0.005^2 - 0.001^2).
        {"CM 2", "100.0", "1,2,0,'1',1,1,2,100000.0,0.01", "0.0,0.1,50.0", "1.0\n1.0\n", 0.0, 0.1, 0.001,
         -std::sqrt(0.005 * 0.005 - 0.001 * 0.001), 1.0, 9999.0},
        // CW 2: t1 = 144.9 / 138 = 1.05, t2 = 69 / 69 = 1.
        {"CW 2 in kV", "100.0", "1,2,0,'1',2,1,1,0.0,0.0", "0.0,0.1,100.0", "144.9,138.0\n69.0,69.0\n", 0.0, 0.1, 0.0,
         0.0, 1.05, 9999.0},
        // t2 = 1.1: one tap 1.05 / 1.1 at the from side with Z * 1.1^2.
        {"ratio at both sides", "100.0", "1,2,0,'1',1,1,1,0.0,0.0", "0.01,0.1,100.0", "1.05\n1.1\n", 0.0121, 0.121, 0.0,
         0.0, 1.05 / 1.1, 9999.0},
        {"another SBASE", "50.0", "1,2,0,'1',1,2,1,0.0,0.0", "0.01,0.1,100.0", "1.0\n1.0\n", 0.005, 0.05, 0.0, 0.0, 1.0,
         9999.0},
    };
    for (const Case& c : cases) {
        Logger log;
        const PsseGridDevices d =
            convert(rev33(c.sbase, twoBuses, "", "", "", "", c.line1 + "\n" + c.line2 + "\n" + c.windings), log);
        ASSERT_EQ(d.transformers.size(), 1u) << c.why << "\n" << entries(log);
        const Transformer2W& t = *d.transformers[0];
        EXPECT_NEAR(t.R, c.R, 1e-12) << c.why;
        EXPECT_NEAR(t.X, c.X, 1e-12) << c.why;
        EXPECT_NEAR(t.G, c.G, 1e-12) << c.why;
        EXPECT_NEAR(t.B, c.B, 1e-12) << c.why;
        EXPECT_NEAR(t.tap_module.get(0), c.tap, 1e-12) << c.why;
        EXPECT_DOUBLE_EQ(t.rate.get(0), c.rate) << c.why;
        // The whole ratio is in the tap: no virtual tap on top of it.
        const auto [vf, vt] = t.get_virtual_taps();
        EXPECT_DOUBLE_EQ(vf, 1.0) << c.why;
        EXPECT_DOUBLE_EQ(vt, 1.0) << c.why;
    }
    Logger log;
    const PsseGridDevices d =
        convert(rev33("100.0", twoBuses, "", "", "", "", "1,2,0,'1',1,1,1,0,0\n0.0,0.1\n1.0,0.0,30.0\n1.0\n"), log);
    ASSERT_EQ(d.transformers.size(), 1u);
    EXPECT_NEAR(d.transformers[0]->tap_phase.get(0), M_PI / 6.0, 1e-12);
}

TEST(PsseConversion, SbaseIsTheBaseOfLineEndShunts) {
    // GI 0.01 and BJ 0.2 p.u.: 1 MW and 20 MVAr on 100 MVA, 10 MW and 200 MVAr on 1000 MVA.
    for (double sbase : {100.0, 1000.0}) {
        Logger log;
        const PsseGridDevices d = convert(
            rev33(std::to_string(sbase), twoBuses, "", "", "", "1,2,'1',0.01,0.1,0.02,0,0,0,0.01,0.0,0.0,0.2\n", ""),
            log);
        EXPECT_DOUBLE_EQ(d.Sbase, sbase);
        ASSERT_EQ(d.shunts.size(), 2u);
        EXPECT_DOUBLE_EQ(d.shunts[0]->G.get(0), 0.01 * sbase);
        EXPECT_EQ(d.shunts[0]->bus, d.buses[0]);
        EXPECT_DOUBLE_EQ(d.shunts[1]->B.get(0), 0.2 * sbase);
        EXPECT_EQ(d.shunts[1]->bus, d.buses[1]);
        ASSERT_EQ(d.lines.size(), 1u);
        EXPECT_DOUBLE_EQ(d.lines[0]->rate.get(0), 9999.0); // RATEA 0: unlimited
    }
}

TEST(PsseConversion, RecordsNamingMissingBusesAreErrorsAndSkipped) {
    const std::string text = rev33("100.0", twoBuses, "9,'1',1,1,1,5.0,1.0\n2,'1',1,1,1,5.0,1.0\n", "9,'1',1,0.0,5.0\n",
                                   "9,'G',10.0\n1,'1',10.0\n", "1,9,'1',0.0,0.1\n1,2,'1',0.0,0.1\n0,2,'1',0.0,0.1\n",
                                   "1,9,0,'1'\n0.0,0.1\n1.0\n1.0\n1,2,0,'1'\n0.0,0.1\n1.0\n1.0\n",
                                   "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n9,1,0,1,1.0,1.0,0,100.0,'',5.0\n0\n");
    Logger log;
    const PsseGridDevices d = convert(text, log);
    EXPECT_EQ(d.loads.size(), 1u);
    EXPECT_EQ(d.generators.size(), 1u);
    EXPECT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.transformers.size(), 1u);
    EXPECT_EQ(d.shunts.size(), 0u);
    EXPECT_EQ(d.controllable_shunts.size(), 0u);
    const struct {
        const char* msg;
        const char* device;
    } expected[] = {
        {"Load bus is missing! ", "9_1"},
        {"Shunt bus is missing! ", "9_1"},
        {"Generator bus is missing! ", "9_G"},
        {"Branch bus is missing! ", "1_9_1"},
        {"Invalid branch ", "0_2_1"},
        {"Transformer bus is missing! ", "1_9_1"},
        {"Switched shunt bus is missing! ", "CtrlShunt_9"},
    };
    for (const auto& e : expected)
        EXPECT_TRUE(hasEntry(log, LogSeverity::Error, e.msg, e.device)) << e.msg << e.device << "\n" << entries(log);
    EXPECT_EQ(log.entries.size(), std::size(expected)) << entries(log);
}

TEST(PsseConversion, BusesLoadsAndInjections) {
    const std::string buses = "1,'A',138.0,3,1,1\n2,'B',0.0,4,1,7\n3,'C',138.0,2\n";
    const std::string text = rev33("100.0", buses, "3,'1',1,1,1,30.0,10.0,1.5,2.5,3.0,4.0\n", "",
                                   "1,'1',3.0,4.0,50.0,-20.0,1.02,0,90.0\n", "", "",
                                   "1,0,0.0,10.0,'AREA 1'\n0\n0\n0\n0\n0\n0\n1,'ZONE 1'\n0\n0\n0\n"
                                   "0\n3,2,0,0,1.0,1.0,0,80.0,'',50.0\n0\n");
    Logger log;
    const PsseGridDevices d = convert(text, log);
    EXPECT_TRUE(log.entries.empty()) << entries(log);
    ASSERT_EQ(d.buses.size(), 3u);
    EXPECT_TRUE(d.buses[0]->is_slack);
    EXPECT_TRUE(d.buses[0]->active.get(0));
    EXPECT_FALSE(d.buses[1]->is_slack);
    EXPECT_FALSE(d.buses[1]->active.get(0)); // IDE 4: isolated
    EXPECT_DOUBLE_EQ(d.buses[1]->Vnom, 0.0); // base kV 0 is allowed
    EXPECT_EQ(d.buses[0]->area, d.areas.at(0));
    EXPECT_EQ(d.buses[0]->zone, d.zones.at(0));
    EXPECT_EQ(d.buses[1]->zone, nullptr); // zone 7 is not in the file
    ASSERT_EQ(d.loads.size(), 1u);
    EXPECT_DOUBLE_EQ(d.loads[0]->P.get(0), 30.0);
    EXPECT_DOUBLE_EQ(d.loads[0]->Ii.get(0), -2.5);
    EXPECT_DOUBLE_EQ(d.loads[0]->G.get(0), 3.0);
    ASSERT_EQ(d.generators.size(), 1u);
    EXPECT_DOUBLE_EQ(d.generators[0]->Pf.get(0), 0.6); // 3 / sqrt(3^2 + 4^2)
    EXPECT_DOUBLE_EQ(d.generators[0]->Snom, 90.0);
    ASSERT_EQ(d.controllable_shunts.size(), 1u);
    EXPECT_FALSE(d.controllable_shunts[0]->active.get(0));      // STAT 0
    EXPECT_DOUBLE_EQ(d.controllable_shunts[0]->B.get(0), 40.0); // MODSW 2: BINIT 50 at RMPCT 80 %
}

TEST(PsseConversion, Revision34SwitchesAndLinks) {
    Logger log;
    std::string text;
    {
        std::FILE* f = std::fopen((test::sourceDir() + "/tests/data/psse/rev34.raw").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    const PsseGridDevices d = convert(text, log);
    ASSERT_EQ(d.switches.size(), 2u);
    EXPECT_TRUE(d.switches[0]->active.get(0));  // closed
    EXPECT_FALSE(d.switches[1]->active.get(0)); // open
    EXPECT_EQ(d.switches[0]->bus_from, d.buses[1]);
    EXPECT_EQ(d.switches[0]->bus_to, d.buses[2]);
    ASSERT_EQ(d.hvdc_lines.size(), 2u);
    EXPECT_DOUBLE_EQ(d.hvdc_lines[0]->Pset.get(0), 100.0);  // MDC 1: SETVL in MW
    EXPECT_DOUBLE_EQ(d.hvdc_lines[1]->rate.get(0), 9999.0); // SMAX 0 on both sides
    EXPECT_DOUBLE_EQ(d.hvdc_lines[1]->Pset.get(0), 95.0);   // converter 2 in power control: 95 MW into bus 3
    ASSERT_EQ(d.upfcs.size(), 1u);                          // MODE 3
    EXPECT_NEAR(d.upfcs[0]->X, 0.1 + 0.05, 1e-12);
    ASSERT_EQ(d.shunts.size(), 1u); // BI -0.02 p.u. at bus 1
    EXPECT_DOUBLE_EQ(d.shunts[0]->B.get(0), -2.0);
}

TEST(PsseConversion, BlockedDcLineIsInactive) {
    const std::string text = rev33("100.0", twoBuses, "", "", "", "", "",
                                   "0\n\"DC\",0,5.0,100.0,500.0\n1,2\n2,2\n\"DC2\",2,5.0,1000.0,500.0\n1,2\n2,2\n0\n");
    Logger log;
    const PsseGridDevices d = convert(text, log);
    ASSERT_EQ(d.hvdc_lines.size(), 2u) << entries(log);
    EXPECT_FALSE(d.hvdc_lines[0]->active.get(0));
    EXPECT_TRUE(d.hvdc_lines[1]->active.get(0));
    EXPECT_DOUBLE_EQ(d.hvdc_lines[1]->Pset.get(0), 500.0); // MDC 2: 1000 A at 500 kV
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

// Devices counted in the files by hand; the entries each file deserves (Errors only for records that name buses
// missing from the file, Warnings for data that becomes no device).
TEST(PsseConversion, SharedSampleFilesConvert) {
    struct Case {
        const char* file;
        size_t buses, loads, gens, shunts, cshunts, lines, trafos, hvdc, switches;
        size_t errors, warnings;
    };
    const Case cases[] = {
        // -112 generator, DC inverter 2222, VSC buses 1117 and 114 are not buses of the file.
        {"psse/synthetic_data_v30.raw", 3, 2, 2, 0, 1, 3, 1, 0, 0, 3, 6},
        {"psse/case5_2_lcc.raw", 5, 3, 3, 0, 0, 4, 0, 2, 0, 0, 0},
        {"psse/frankenstein_70.raw", 9, 3, 5, 1, 2, 3, 2, 2, 0, 0, 6},
        {"psse/IEEE14_PTIv33.raw", 14, 11, 5, 1, 0, 17, 3, 0, 0, 0, 1},
        {"psse/240busWECC_2018_PSS_fixedshunt.raw", 243, 139, 146, 7, 0, 329, 122, 0, 0, 0, 1},
        {"reference-cases/case14.raw", 14, 11, 5, 1, 0, 17, 3, 0, 0, 0, 0},
        {"reference-cases/case30.raw", 30, 20, 6, 2, 0, 41, 0, 0, 0, 0, 0},
        {"reference-cases/case118.raw", 118, 99, 54, 14, 0, 175, 11, 0, 0, 0, 0},
        {"reference-cases/case300.raw", 300, 199, 69, 29, 0, 282, 129, 0, 0, 0, 0},
        {"reference-cases/case2383wp.raw", 2383, 1822, 327, 0, 0, 2726, 170, 0, 0, 0, 0},
    };
    const std::string shared = test::sharedDataDir();
    if (shared.empty())
        GTEST_SKIP() << test::kSharedDataMissing;
    for (const Case& c : cases) {
        std::string text;
        std::FILE* f = std::fopen((shared + c.file).c_str(), "rb");
        ASSERT_NE(f, nullptr) << c.file;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        Logger log;
        const PsseGridDevices d = convert(text, log);
        EXPECT_EQ(d.buses.size(), c.buses) << c.file;
        EXPECT_EQ(d.loads.size(), c.loads) << c.file;
        EXPECT_EQ(d.generators.size(), c.gens) << c.file;
        EXPECT_EQ(d.shunts.size(), c.shunts) << c.file;
        EXPECT_EQ(d.controllable_shunts.size(), c.cshunts) << c.file;
        EXPECT_EQ(d.lines.size(), c.lines) << c.file;
        EXPECT_EQ(d.transformers.size(), c.trafos) << c.file;
        EXPECT_EQ(d.hvdc_lines.size(), c.hvdc) << c.file;
        EXPECT_EQ(d.switches.size(), c.switches) << c.file;
        size_t errors = 0, warnings = 0;
        for (const LogEntry& e : log.entries) {
            errors += e.severity == LogSeverity::Error;
            warnings += e.severity == LogSeverity::Warning;
        }
        EXPECT_EQ(errors, c.errors) << c.file << "\n" << entries(log);
        EXPECT_EQ(warnings, c.warnings) << c.file << "\n" << entries(log);
    }
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

// A branch end outside the range of int, or the most negative int (whose negation would overflow), is a bad
// record: logged, the branch left out, the others converted.
TEST(PsseConversion, BranchEndsOutsideTheRangeOfIntAreLoggedBadRecords) {
    const std::string text =
        "0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n0\n0\n0\n0\n"
        "1,2,'1',0.01,0.1,0.0\n1,-2147483648,'2',0.01,0.1,0.0\n1,2147483648,'3',0.01,0.1,0.0\n0\nQ\n";
    Logger log;
    const std::optional<PsseModel> m = parsePsseRaw(text, log);
    ASSERT_TRUE(m);
    const PsseGridDevices d = psseToDevices(*m, 1, log);
    EXPECT_EQ(d.lines.size(), 1u);
    std::vector<std::string> logged;
    for (const LogEntry& e : log.entries)
        logged.push_back(e.msg);
    EXPECT_EQ(logged, (std::vector<std::string>{"Invalid branch ", "Invalid branch "}));
}

// The last line of a text that is not a comment ("@!", or the "@" a cut leaves of one), trimmed.
std::string_view lastLine(std::string_view text) {
    for (;;) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.remove_suffix(1);
        const size_t nl = text.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (line.empty() || line.front() != '@' || nl == std::string_view::npos)
            return line;
        text = text.substr(0, nl);
    }
}

// Every prefix of a fixture, and the fixture with bytes overwritten, reads without reading out of range, and says
// what happened: no model comes without an Error entry, and a file cut anywhere but after a section terminator or
// the end-of-data line is never read in silence (the file ends early, a record is incomplete, ...).
TEST(PsseConversion, CutAndGarbledFilesSayWhatHappened) {
    for (const char* name : {"rev30.raw", "rev33.raw", "rev34.raw", "rev35.raw"}) {
        std::string text;
        std::FILE* f = std::fopen((test::sourceDir() + "/tests/data/psse/" + name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        const auto hasError = [](const Logger& log) {
            for (const LogEntry& e : log.entries)
                if (e.severity == LogSeverity::Error)
                    return true;
            return false;
        };
        int cut_files = 0;
        for (size_t cut = 0; cut <= text.size(); cut += 7) {
            Logger log;
            const std::string_view prefix = std::string_view(text).substr(0, cut);
            const std::optional<PsseModel> m = parsePsseRaw(prefix, log);
            if (m)
                psseToDevices(*m, 1, log);
            else
                EXPECT_TRUE(hasError(log)) << name << " cut at " << cut;
            const std::string_view last = lastLine(prefix);
            const bool complete = last == "Q" || last == "0" || last.rfind("0 ", 0) == 0 || last.rfind("0/", 0) == 0;
            if (!complete && cut < text.size()) {
                ++cut_files;
                EXPECT_FALSE(log.entries.empty()) << name << " cut at " << cut << " after \"" << last << "\"";
            }
        }
        EXPECT_GT(cut_files, 10) << name;
        const char garbage[] = {',', '\'', '"', '/', '0', '\n', '-', 'E', '@', ' '};
        for (size_t at = 0; at < text.size(); at += 5) {
            std::string g = text;
            g[at] = garbage[at % sizeof garbage];
            Logger log;
            const std::optional<PsseModel> m = parsePsseRaw(g, log);
            if (m)
                psseToDevices(*m, 1, log);
            else
                EXPECT_TRUE(hasError(log)) << name << " garbled at " << at;
            for (const LogEntry& e : log.entries)
                EXPECT_FALSE(e.msg.empty()) << name << " garbled at " << at;
        }
    }
}

} // namespace
} // namespace ondrix
