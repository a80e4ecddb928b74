#include "io/psse_conversion.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::string zeros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "0\n";
    return s;
}

// A machine at bus 1, so that a swing bus 1 is no infinite bus of its own (which the conversion tells).
const std::string swingMachine = "1,'1',0.0\n";

const std::string twoBuses = "1,'A',138.0,3\n2,'B',69.0,1\n";
const std::string sameLevel = "1,'A',138.0,3\n2,'B',138.0,1\n";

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

// A WINDV of 0, or as good as 0, is no ratio: the files' writers mean 1 by it (MATPOWER writes a pure phase shifter
// so), and it is read as 1 with a Warning naming the transformer and the field. A negative WINDV is refused with an
// Error naming its line and the field. A WINDV left empty keeps its default without a word.
TEST(PsseConversion, AWindingRatioOfZeroIsOneAndANegativeOneIsRefused) {
    // With two buses the transformer record starts at line 12 of the text, its ratios at lines 14 and 15; with three
    // buses one line later.
    const std::string threeBuses = "1,'H',138.0,3\n2,'M',138.0,1\n3,'L',138.0,1\n";
    const auto two = [](const std::string& cw, const std::string& windv1, const std::string& windv2) {
        return "1,2,0,'1'," + cw + ",1,1,0.0,0.0\n0.0,0.085,100.0\n" + windv1 + ",0.0,-5.0\n" + windv2 + ",0.0\n";
    };
    const auto three = [](const std::string& windv2, const std::string& windv3) {
        return "1,2,3,'1',1,1,1,0.0,0.0\n0.0,0.1,100.0,0.0,0.2,100.0,0.0,0.15,100.0\n1.0,0.0,0.0\n" + windv2 +
               ",0.0,0.0\n" + windv3 + ",0.0,0.0\n";
    };
    const struct {
        const char* why;
        std::string buses, transformers;
        std::vector<double> taps; // the two-winding tap, or the three windings' taps; none: refused
        LogSeverity severity;
        const char* msg; // the one entry; empty: none
        const char* device;
        const char* field;
        const char* value;
    } cases[] = {
        {"WINDV1 0",
         sameLevel,
         two("1", "0", "1.0"),
         {1.0},
         LogSeverity::Warning,
         "Winding ratio of 0: read as ratio 1",
         "1_2_1",
         "WINDV1",
         "0"},
        {"WINDV1 -0.0",
         sameLevel,
         two("1", "-0.0", "1.0"),
         {1.0},
         LogSeverity::Warning,
         "Winding ratio of 0: read as ratio 1",
         "1_2_1",
         "WINDV1",
         "-0"},
        {"WINDV1 1e-320, below the smallest normal double",
         sameLevel,
         two("1", "1e-320", "1.0"),
         {1.0},
         LogSeverity::Warning,
         "Winding ratio of 0: read as ratio 1",
         "1_2_1",
         "WINDV1",
         "1e-320"},
        {"WINDV1 -1e-7: as good as 0",
         sameLevel,
         two("1", "-1e-7", "1.0"),
         {1.0},
         LogSeverity::Warning,
         "Winding ratio of 0: read as ratio 1",
         "1_2_1",
         "WINDV1",
         "-1e-07"},
        {"WINDV1 1e-6 is a ratio", sameLevel, two("1", "1e-6", "1.0"), {1e-6}, LogSeverity::Warning, "", "", "", ""},
        {"WINDV1 -1",
         sameLevel,
         two("1", "-1", "1.0"),
         {},
         LogSeverity::Error,
         "A negative winding ratio",
         "transformer line 14",
         "WINDV1",
         "-1"},
        {"WINDV2 0 under WINDV1 1.05",
         sameLevel,
         two("1", "1.05", "0.0"),
         {1.05},
         LogSeverity::Warning,
         "Winding ratio of 0: read as ratio 1",
         "1_2_1",
         "WINDV2",
         "0"},
        {"WINDV2 -1.0",
         sameLevel,
         two("1", "1.05", "-1.0"),
         {},
         LogSeverity::Error,
         "A negative winding ratio",
         "transformer line 15",
         "WINDV2",
         "-1.0"},
        {"CW 2: 0 kV",
         sameLevel,
         two("2", "0.0", "138.0"),
         {1.0},
         LogSeverity::Warning,
         "Winding ratio of 0: read as ratio 1",
         "1_2_1",
         "WINDV1",
         "0"},
        {"WINDV1 left empty keeps 1", sameLevel, two("1", "", "1.0"), {1.0}, LogSeverity::Warning, "", "", "", ""},
        {"three windings, WINDV3 0",
         threeBuses,
         three("1.05", "0"),
         {1.0, 1.0 / 1.05, 1.0},
         LogSeverity::Warning,
         "Winding ratio of 0: read as ratio 1",
         "1_2_3_1",
         "WINDV3",
         "0"},
        {"three windings, WINDV2 -1.05",
         threeBuses,
         three("-1.05", "1.0"),
         {},
         LogSeverity::Error,
         "A negative winding ratio",
         "transformer line 16",
         "WINDV2",
         "-1.05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Logger log;
        const PsseGridDevices d = convert(rev33("100.0", c.buses, "", "", swingMachine, "", c.transformers), log);
        std::vector<double> taps;
        for (const auto& t : d.transformers)
            taps.push_back(t->tap_module.get(0));
        for (const auto& t : d.transformers3w)
            for (const Winding* w : {t->winding1.get(), t->winding2.get(), t->winding3.get()})
                taps.push_back(w->tap_module.get(0));
        ASSERT_EQ(taps.size(), c.taps.size()) << entries(log);
        for (size_t k = 0; k < taps.size(); ++k)
            EXPECT_NEAR(taps[k], c.taps[k], 1e-15) << k;
        // The shift stays where it is given.
        if (!d.transformers.empty()) {
            EXPECT_NEAR(d.transformers[0]->tap_phase.get(0), -5.0 * M_PI / 180.0, 1e-15);
        }
        if (*c.msg == '\0') {
            EXPECT_TRUE(log.entries.empty()) << entries(log);
            continue;
        }
        ASSERT_EQ(log.entries.size(), 1u) << entries(log);
        const LogEntry& e = log.entries[0];
        EXPECT_EQ(e.severity, c.severity);
        EXPECT_EQ(e.msg, c.msg);
        EXPECT_EQ(e.device, c.device);
        EXPECT_EQ(e.device_property, c.field);
        EXPECT_EQ(e.value, c.value);
    }
}

TEST(PsseConversion, SbaseIsTheBaseOfLineEndShunts) {
    // GI 0.01 and BJ 0.2 p.u.: 1 MW and 20 MVAr on 100 MVA, 10 MW and 200 MVAr on 1000 MVA.
    for (double sbase : {100.0, 1000.0}) {
        Logger log;
        const PsseGridDevices d = convert(
            rev33(std::to_string(sbase), sameLevel, "", "", "", "1,2,'1',0.01,0.1,0.02,0,0,0,0.01,0.0,0.0,0.2\n", ""),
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
    const std::string text =
        rev33("100.0", sameLevel, "9,'1',1,1,1,5.0,1.0\n2,'1',1,1,1,5.0,1.0\n", "9,'1',1,0.0,5.0\n",
              "9,'G',10.0\n1,'1',10.0\n", "1,9,'1',0.0,0.1\n1,2,'1',0.0,0.1\n0,2,'1',0.0,0.1\n",
              "1,9,0,'T'\n0.0,0.1\n1.0\n1.0\n1,2,0,'T'\n0.0,0.1\n1.0\n1.0\n",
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
        {"Transformer bus is missing! ", "1_9_T"},
        {"Switched shunt bus is missing! ", "CtrlShunt_9"},
    };
    for (const auto& e : expected)
        EXPECT_TRUE(hasEntry(log, LogSeverity::Error, e.msg, e.device)) << e.msg << e.device << "\n" << entries(log);
    EXPECT_EQ(log.entries.size(), std::size(expected)) << entries(log);
}

// A swing bus takes its island's balance through its machines. One with no machine record at all is kept as an
// infinite bus and said so, naming the bus; one whose machines are out of service is the compile's to judge.
TEST(PsseConversion, ASwingBusWithoutAMachineIsSaid) {
    const std::string twoSwings = "1,'A',138.0,3\n2,'B',138.0,3\n";
    const struct {
        const char* why;
        std::string buses, gens;
        std::vector<std::string> said; // "device value" of each Warning
        size_t errors;
    } cases[] = {
        {"a machine in service", sameLevel, "1,'1',10.0\n", {}, 0},
        {"its machine out of service", sameLevel, "1,'1',10.0,0.0,9999.0,-9999.0,1.0,0,100.0,0,1,0,0,1,0\n", {}, 0},
        {"no machine", sameLevel, "", {"A 1"}, 0},
        {"a machine at another bus only", sameLevel, "2,'1',10.0\n", {"A 1"}, 0},
        {"two swing buses, one bare", twoSwings, "2,'1',10.0\n", {"A 1"}, 0},
        {"its machine refused for a typo", sameLevel, "1,'1',1x0.0\n", {"A 1"}, 1},
    };
    for (const auto& c : cases) {
        Logger log;
        convert(rev33("100.0", c.buses, "", "", c.gens, "1,2,'1',0.0,0.1\n", ""), log);
        std::vector<std::string> said;
        size_t errors = 0;
        for (const LogEntry& e : log.entries) {
            if (e.severity == LogSeverity::Error) {
                ++errors;
            } else {
                EXPECT_EQ(e.msg, "Swing bus without a machine: kept as an infinite bus") << c.why;
                said.push_back(e.device + " " + e.value);
            }
        }
        EXPECT_EQ(said, c.said) << c.why << "\n" << entries(log);
        EXPECT_EQ(errors, c.errors) << c.why << "\n" << entries(log);
    }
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
    EXPECT_DOUBLE_EQ(d.controllable_shunts[0]->B.get(0), 50.0); // BINIT: RMPCT 80 is a share, not a scale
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

// Devices counted in the files by hand; the entries each file deserves (Errors for records that name buses missing
// from the file, Warnings for data that becomes no device and for a device given again, which is kept).
TEST(PsseConversion, SharedSampleFilesConvert) {
    struct Case {
        const char* file;
        size_t buses, loads, gens, shunts, cshunts, lines, trafos, trafos3w, hvdc, switches;
        size_t errors, warnings;
    };
    // Branch records between buses of different base kV count as transformers, and transformers with tap or phase
    // controls are held at their ratios (one Warning per file for each).
    const Case cases[] = {
        // -112 generator, DC inverter 2222, VSC buses 1117 and 114 are not buses of the file; two of its three
        // branch records join 138 kV to other levels.
        {"psse/synthetic_data_v30.raw", 3, 2, 2, 0, 1, 1, 3, 1, 0, 0, 3, 5},
        {"psse/case5_2_lcc.raw", 5, 3, 3, 0, 0, 4, 0, 0, 2, 0, 0, 0},
        // Its two FACTS device records are both named 1 (written as numbers, in the revision 30 layout): the second
        // is kept, with a Warning; neither is of the series mode that makes a device (a Warning each).
        {"psse/frankenstein_70.raw", 9, 3, 5, 1, 2, 3, 2, 1, 2, 0, 0, 6},
        {"psse/IEEE14_PTIv33.raw", 14, 11, 5, 1, 0, 17, 3, 0, 0, 0, 0, 1},
        {"psse/240busWECC_2018_PSS_fixedshunt.raw", 243, 139, 146, 7, 0, 329, 122, 0, 0, 0, 0, 2},
        {"reference-cases/case14.raw", 14, 11, 5, 1, 0, 17, 3, 0, 0, 0, 0, 0},
        {"reference-cases/case30.raw", 30, 20, 6, 2, 0, 41, 0, 0, 0, 0, 0, 0},
        {"reference-cases/case118.raw", 118, 99, 54, 14, 0, 175, 11, 0, 0, 0, 0, 0},
        {"reference-cases/case300.raw", 300, 199, 69, 29, 0, 282, 129, 0, 0, 0, 0, 0},
        // Branch records 346-344 and 344-346 are both circuit 1 (two lines of their own data): kept, with a Warning.
        {"reference-cases/case2383wp.raw", 2383, 1822, 327, 0, 0, 2725, 171, 0, 0, 0, 0, 2},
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
        EXPECT_EQ(d.transformers3w.size(), c.trafos3w) << c.file;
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
        "0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n0\n0\n0\n1,'1',0.0\n0\n"
        "1,2,'1',0.01,0.1,0.0\n1,-2147483648,'2',0.01,0.1,0.0\n1,2147483648,'3',0.01,0.1,0.0\n0\nQ\n";
    Logger log;
    const std::optional<PsseModel> m = parsePsseRaw(text, log);
    ASSERT_TRUE(m);
    const PsseGridDevices d = psseToDevices(*m, 1, log);
    EXPECT_EQ(d.lines.size(), 1u);
    std::vector<std::string> logged;
    for (const LogEntry& e : log.entries)
        logged.push_back(e.msg);
    // The most negative int names no bus; a number beyond 32 bits is refused as it is read.
    EXPECT_EQ(logged, (std::vector<std::string>{"Integer beyond 32 bits", "Invalid branch "}));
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

namespace ondrix {
namespace {

// Bus 1 slack, 2 and 4 plain, 3 a generator bus with its unit; all 138 kV.
const std::string fourBuses = "1,'A',138.0,3\n2,'B',138.0,1\n3,'C',138.0,2\n4,'D',138.0,1\n";

TEST(PsseConversion, SwitchedShuntsFollowModswBandAndBlocks) {
    struct Case {
        const char* why;
        std::string record; // I,MODSW,ADJM,STAT,VSWHI,VSWLO,SWREM,RMPCT,RMIDNT,BINIT,N1,B1,...
        bool active, controlled;
        double vset, B, bmin, bmax;
        int controlBus; // position in the buses, -1 for none
        size_t warnings;
    };
    const Case cases[] = {
        {"MODSW 0: fixed at BINIT", "2,0,0,1,1.02,1.02,0,100.0,'',50.0,2,25.0", true, false, 1.0, 50.0, 0.0, 50.0, -1,
         0},
        {"one value: regulates its bus; reach from all reactors to all capacitors",
         "2,1,0,1,1.02,1.02,0,80.0,'',-20.0,1,-40.0,2,30.0", true, true, 1.02, -20.0, -40.0, 60.0, -1, 0},
        {"a band: held at BINIT", "2,1,0,1,1.05,0.95,0,100.0,'',10.0,1,10.0", true, false, 1.0, 10.0, 0.0, 10.0, -1, 0},
        {"SWREM: regulates bus 4", "2,2,0,1,1.01,1.01,4,100.0,'',0.0,1,10.0", true, true, 1.01, 0.0, 0.0, 10.0, 3, 0},
        {"SWREM at a bus a unit holds", "2,1,0,1,1.01,1.01,3,100.0,'',0.0,1,10.0", true, false, 1.0, 0.0, 0.0, 10.0, -1,
         0},
        {"at the slack", "1,1,0,1,1.01,1.01,0,100.0,'',0.0,1,10.0", true, false, 1.0, 0.0, 0.0, 10.0, -1, 0},
        {"STAT 0", "2,1,0,0,1.01,1.01,0,100.0,'',5.0,1,10.0", false, false, 1.0, 5.0, 0.0, 10.0, -1, 0},
        {"MODSW 3 is another device's control", "2,3,0,1,1.01,1.01,0,100.0,'',5.0,1,10.0", true, false, 1.0, 5.0, 0.0,
         10.0, -1, 1},
        {"SWREM not in the file", "2,1,0,1,1.01,1.01,9,100.0,'',5.0,1,10.0", true, false, 1.0, 5.0, 0.0, 10.0, -1, 1},
        {"SWREM from a bus a unit holds", "3,1,0,1,1.01,1.01,4,100.0,'',0.0,1,10.0", true, false, 1.0, 0.0, 0.0, 10.0,
         -1, 0},
    };
    for (const Case& c : cases) {
        Logger log;
        const PsseGridDevices d =
            convert(rev33("100.0", fourBuses, "", "", swingMachine + "3,'1',10.0,0.0,50.0,-50.0,1.02\n", "", "",
                          zeros(10) + c.record + "\n0\n"),
                    log);
        ASSERT_EQ(d.controllable_shunts.size(), 1u) << c.why << "\n" << entries(log);
        const ControllableShunt& s = *d.controllable_shunts[0];
        EXPECT_EQ(s.active.get(0), c.active) << c.why;
        EXPECT_EQ(s.is_controlled, c.controlled) << c.why;
        EXPECT_DOUBLE_EQ(s.vset.get(0), c.vset) << c.why;
        EXPECT_DOUBLE_EQ(s.B.get(0), c.B) << c.why;
        EXPECT_DOUBLE_EQ(s.get_bmin(), c.bmin) << c.why;
        EXPECT_DOUBLE_EQ(s.get_bmax(), c.bmax) << c.why;
        EXPECT_EQ(s.control_bus.get(0), c.controlBus < 0 ? nullptr : d.buses[c.controlBus]) << c.why;
        EXPECT_EQ(log.entries.size(), c.warnings) << c.why << "\n" << entries(log);
    }
    // One regulator per voltage: the second shunt holding bus 4 stays at its BINIT.
    Logger log;
    const PsseGridDevices d = convert(
        rev33("100.0", fourBuses, "", "", swingMachine, "", "",
              zeros(10) + "2,1,0,1,1.01,1.01,4,100.0,'',0.0,1,10.0\n" + "4,1,0,1,1.01,1.01,0,100.0,'',0.0,1,10.0\n0\n"),
        log);
    ASSERT_EQ(d.controllable_shunts.size(), 2u) << entries(log);
    EXPECT_TRUE(d.controllable_shunts[0]->is_controlled);
    EXPECT_FALSE(d.controllable_shunts[1]->is_controlled);
}

TEST(PsseConversion, UnitsRegulateTheirIregBus) {
    // Buses 3 and 5 are generator buses; 3 regulates 4, and 5 shares 4 with it; bus 6 is isolated.
    const std::string buses = fourBuses + "5,'E',138.0,2\n6,'F',138.0,4\n";
    const std::string gens = "1,'1',0.0,0.0,50.0,-50.0,1.01,4\n"                       // the slack holds its own bus
                             "3,'1',10.0,0.0,50.0,-50.0,1.02,4,100.0,0,1,0,0,1,1,60\n" // regulates bus 4
                             "3,'2',10.0,0.0,50.0,-50.0,1.02,3\n"                      // IREG = its own bus
                             "5,'1',10.0,0.0,50.0,-50.0,1.02,4,100.0,0,1,0,0,1,1,40\n" // shares bus 4 with plant 3
                             "5,'2',10.0,0.0,50.0,-50.0,1.02,9\n"                      // no bus 9
                             "5,'3',10.0,0.0,50.0,-50.0,1.02,6\n"  // isolated: the unit holds its own bus
                             "5,'4',10.0,0.0,50.0,-50.0,1.02,1\n"; // the swing bus holds its own voltage
    Logger log;
    const PsseGridDevices d = convert(rev33("100.0", buses, "", "", gens, "", ""), log);
    ASSERT_EQ(d.generators.size(), 7u);
    const BusPtr expected[] = {nullptr, d.buses[3], nullptr, d.buses[3], nullptr, nullptr, nullptr};
    const double rmpct[] = {100.0, 60.0, 100.0, 40.0, 100.0, 100.0, 100.0};
    for (size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(d.generators[k]->control_bus.get(0), expected[k]) << d.generators[k]->name;
        EXPECT_EQ(d.generators[k]->rmpct, rmpct[k]) << d.generators[k]->name;
    }
    EXPECT_TRUE(
        hasEntry(log, LogSeverity::Warning, "Generator regulated bus is missing: the unit holds its own bus", "5_2"))
        << entries(log);
    EXPECT_TRUE(hasEntry(log, LogSeverity::Warning,
                         "Generator remote regulation of a swing bus not converted: the unit holds its own bus", "5_4"))
        << entries(log);
    EXPECT_EQ(log.entries.size(), 2u) << entries(log);
}

TEST(PsseConversion, BusesStartFromTheStoredState) {
    Logger log;
    const PsseGridDevices d = convert(
        rev33("100.0", "1,'A',138.0,3,1,1,1,1.02,-30.0\n2,'B',138.0,1,1,1,1,0.0,12.5\n", "", "", "", "", ""), log);
    ASSERT_EQ(d.buses.size(), 2u);
    EXPECT_DOUBLE_EQ(d.buses[0]->Vm0, 1.02);
    EXPECT_NEAR(d.buses[0]->Va0, -M_PI / 6.0, 1e-15);
    EXPECT_DOUBLE_EQ(d.buses[1]->Vm0, 1.0); // a magnitude of 0 is no starting point
    EXPECT_NEAR(d.buses[1]->Va0, 12.5 * M_PI / 180.0, 1e-15);
}

TEST(PsseConversion, LoadsNetOutTheirDistributedGeneration) {
    const std::string head = "0, 100.0, 34\nT\nT\n0\n1,'A',138.0,3\n0\n";
    struct Case {
        const char* record;
        double P, Q;
    } cases[] = {
        {"1,'1',1,1,1,50.0,10.0,0,0,0,0,1,1,0,20.0,4.0,1", 30.0, 6.0},
        {"1,'1',1,1,1,50.0,10.0,0,0,0,0,1,1,0,20.0,4.0,0", 50.0, 10.0},
    };
    for (const auto& c : cases) {
        Logger log;
        const PsseGridDevices d = convert(head + c.record + "\n0\n", log);
        ASSERT_EQ(d.loads.size(), 1u) << entries(log);
        EXPECT_DOUBLE_EQ(d.loads[0]->P.get(0), c.P) << c.record;
        EXPECT_DOUBLE_EQ(d.loads[0]->Q.get(0), c.Q) << c.record;
    }
}

TEST(PsseConversion, ThreeWindingTransformerIsAStarOfWindings) {
    // 138/69/13.8 kV, CZ 1: z12 = 0.004 + j0.10, z23 = 0.006 + j0.20, z31 = 0.008 + j0.15 give the star
    // z1 = 0.003 + j0.025, z2 = 0.001 + j0.075, z3 = 0.005 + j0.125. Winding 2 at ratio 1.05 carries tap 1 / 1.05
    // and z2 * 1.05^2; winding 3's 5 degrees become -5 at the star side.
    const std::string buses = "1,'H',138.0,3\n2,'M',69.0,1\n3,'L',13.8,1\n";
    const auto record = [](int stat) {
        return "1,2,3,'1',1,1,1,0.0,0.0,2,'T3'," + std::to_string(stat) +
               "\n0.004,0.10,100.0,0.006,0.20,100.0,0.008,0.15,100.0,1.01,-2.0\n"
               "1.0,0.0,0.0,80.0\n1.05,0.0,0.0,40.0\n1.0,0.0,5.0\n";
    };
    Logger log;
    const PsseGridDevices d = convert(rev33("100.0", buses, "", "", swingMachine, "", record(1)), log);
    EXPECT_TRUE(log.entries.empty()) << entries(log);
    ASSERT_EQ(d.transformers3w.size(), 1u);
    EXPECT_TRUE(d.transformers.empty());
    const Transformer3W& t = *d.transformers3w[0];
    EXPECT_EQ(t.name, "1_2_3_1");
    EXPECT_EQ(t.bus1, d.buses[0]);
    EXPECT_EQ(t.bus3, d.buses[2]);
    EXPECT_DOUBLE_EQ(t.bus0->Vm0, 1.01); // VMSTAR, ANSTAR
    EXPECT_NEAR(t.bus0->Va0, -2.0 * M_PI / 180.0, 1e-15);
    const struct {
        const Winding* w;
        double R, X, tap, phase, rate;
    } rows[] = {
        {t.winding1.get(), 0.003, 0.025, 1.0, 0.0, 80.0},
        {t.winding2.get(), 0.001 * 1.1025, 0.075 * 1.1025, 1.0 / 1.05, 0.0, 40.0},
        {t.winding3.get(), 0.005, 0.125, 1.0, -5.0 * M_PI / 180.0, 9999.0},
    };
    for (const auto& r : rows) {
        EXPECT_NEAR(r.w->R, r.R, 1e-15) << r.w->name;
        EXPECT_NEAR(r.w->X, r.X, 1e-15) << r.w->name;
        EXPECT_NEAR(r.w->tap_module.get(0), r.tap, 1e-15) << r.w->name;
        EXPECT_NEAR(r.w->tap_phase.get(0), r.phase, 1e-15) << r.w->name;
        EXPECT_DOUBLE_EQ(r.w->rate.get(0), r.rate) << r.w->name;
        EXPECT_EQ(r.w->bus_from, t.bus0) << r.w->name;
        // Rated at its terminal's base kV: no virtual tap on top of the ratio.
        const auto [vf, vt] = r.w->get_virtual_taps();
        EXPECT_DOUBLE_EQ(vf, 1.0) << r.w->name;
        EXPECT_DOUBLE_EQ(vt, 1.0) << r.w->name;
    }
    // STAT: 0 all out, 1 all in, 2 winding 2 out, 3 winding 3 out, 4 winding 1 out.
    const struct {
        int stat;
        bool w1, w2, w3, star;
    } states[] = {{0, false, false, false, false},
                  {1, true, true, true, true},
                  {2, true, false, true, true},
                  {3, true, true, false, true},
                  {4, false, true, true, true}};
    for (const auto& s : states) {
        Logger l;
        const PsseGridDevices x = convert(rev33("100.0", buses, "", "", "", "", record(s.stat)), l);
        ASSERT_EQ(x.transformers3w.size(), 1u);
        const Transformer3W& y = *x.transformers3w[0];
        EXPECT_EQ(y.winding1->active.get(0), s.w1) << "STAT " << s.stat;
        EXPECT_EQ(y.winding2->active.get(0), s.w2) << "STAT " << s.stat;
        EXPECT_EQ(y.winding3->active.get(0), s.w3) << "STAT " << s.stat;
        EXPECT_EQ(y.bus0->active.get(0), s.star) << "STAT " << s.stat;
    }
}

TEST(PsseConversion, ImpedanceCorrectionScalesTheImpedance) {
    PsseImpedanceCorrection table;
    table.points = {{0.9, 1.2, 0.0}, {1.0, 1.0, 0.0}, {1.1, 0.9, 0.1}};
    const struct {
        double x;
        std::complex<double> F;
    } cases[] = {{0.8, {1.2, 0.0}}, {0.9, {1.2, 0.0}}, {0.95, {1.1, 0.0}}, {1.05, {0.95, 0.05}}, {1.3, {0.9, 0.1}}};
    for (const auto& c : cases) {
        EXPECT_NEAR(std::abs(psseImpedanceCorrection(table, c.x) - c.F), 0.0, 1e-12) << c.x;
    }
    EXPECT_EQ(psseImpedanceCorrection(PsseImpedanceCorrection{}, 1.0), std::complex<double>(1.0, 0.0));

    // Revision 33 table 1: F 1.1 at 0.95, 1.0 at 1.05. A transformer at ratio 1.0 on table 1 gets F 1.05; a phase
    // shifter (COD 3) is looked up at its angle (and its control is reported as held); a table not in the file leaves
    // the impedance and warns.
    const std::string tables = zeros(3) + "1,0.95,1.1,1.05,1.0\n2,-10.0,1.2,10.0,1.0\n";
    struct Case {
        const char* winding1;
        double X;
        size_t warnings;
    } trafos[] = {
        {"1.0,0.0,0.0,0,0,0,0,0,1.1,0.9,1.1,0.9,33,1", 0.1 * 1.05, 0},
        {"1.0,0.0,5.0,0,0,0,3,0,1.1,0.9,1.1,0.9,33,2", 0.1 * (1.2 - 0.2 * 15.0 / 20.0), 1},
        {"1.0,0.0,0.0,0,0,0,0,0,1.1,0.9,1.1,0.9,33,7", 0.1, 1},
    };
    for (const auto& c : trafos) {
        Logger log;
        const PsseGridDevices d = convert(
            rev33("100.0", sameLevel, "", "", swingMachine, "",
                  "1,2,0,'1',1,1,1,0.0,0.0\n0.0,0.1\n" + std::string(c.winding1) + "\n1.0\n", tables + zeros(8)),
            log);
        ASSERT_EQ(d.transformers.size(), 1u) << entries(log);
        EXPECT_NEAR(d.transformers[0]->X, c.X, 1e-12) << c.winding1;
        EXPECT_EQ(log.entries.size(), c.warnings) << entries(log);
    }
}

// A value on its way into the grid must be a number in per unit whose square is one too (the power flow squares
// powers, admittances and voltages): 1e154 per unit is the last decade that passes. One that is not is an Error that
// names the record's line and field, and the record is refused.
TEST(PsseConversion, ValuesOutOfRangeInPerUnitRefuseTheirRecord) {
    struct Case {
        const char* why;
        std::string text;
        const char* device; // the Error's record and line; empty: no Error
        const char* field;
        const char* value;
    };
    const std::string gens = swingMachine;
    const Case cases[] = {
        {"a load of 1e156 MW is 1e154 per unit", rev33("100.0", sameLevel, "2,'1',1,1,1,1e156,0.0\n", "", gens, "", ""),
         "", "", ""},
        {"a load of 1e157 MW", rev33("100.0", sameLevel, "2,'1',1,1,1,1e157,0.0\n", "", gens, "", ""), "load line 7",
         "PL", "1e+157"},
        {"1e153 MW over a base of 0.001 MVA", rev33("0.001", sameLevel, "2,'1',1,1,1,1e153,0.0\n", "", gens, "", ""),
         "load line 7", "PL", "1e+153"},
        {"a line-end shunt in MW", rev33("100.0", sameLevel, "", "", gens, "1,2,'1',0.01,0.1,0.0,0,0,0,0,-1e307\n", ""),
         "branch line 11", "BI", "-1e+307"},
        {"a tap ratio whose square is no number",
         rev33("100.0", sameLevel, "", "", gens, "", "1,2,0,'1',1,1,1,0,0\n0.01,0.1\n1.0\n1e160\n"),
         "transformer line 12", "WINDV2", "1e+160"},
        {"an impedance times the square of a ratio",
         rev33("100.0", sameLevel, "", "", gens, "", "1,2,0,'1',1,1,1,0,0\n1e100,0.1\n1.0\n1e100\n"),
         "transformer line 12", "R1-2", "1e+100"},
        {"a dc line current times its voltage",
         rev33("100.0", sameLevel, "", "", gens, "", "", "0\n'DC',2,5.0,1e200,1e200\n1,2\n2,2\n0\n"),
         "two-terminal dc line 14", "SETVL", "1e+200"},
        {"a share of a regulated voltage",
         rev33("100.0", sameLevel, "", "", gens + "2,'1',0.0,0.0,9999,-9999,1.0,0,100.0,0,1,0,0,1,1,1e300\n", "", ""),
         "generator line 10", "RMPCT", "1e+300"},
        {"a switched shunt's set point",
         rev33("100.0", sameLevel, "", "", gens, "", "", zeros(10) + "2,1,0,1,1e300,1e300,0,100.0,'',0.0,1,10.0\n0\n"),
         "switched shunt line 23", "VSWHI", "1e+300"},
        {"a band of 1e300 is no set point",
         rev33("100.0", sameLevel, "", "", gens, "", "", zeros(10) + "2,1,0,1,1e300,0.9,0,100.0,'',0.0,1,10.0\n0\n"),
         "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Logger log;
        const PsseGridDevices d = convert(c.text, log);
        std::vector<const LogEntry*> errors;
        for (const LogEntry& e : log.entries)
            if (e.severity == LogSeverity::Error)
                errors.push_back(&e);
        // The swing bus's machine apart.
        const size_t devices = d.loads.size() + d.lines.size() + d.shunts.size() + d.transformers.size() +
                               d.hvdc_lines.size() + d.controllable_shunts.size() + d.generators.size() - 1;
        if (*c.device == '\0') {
            EXPECT_TRUE(errors.empty()) << entries(log);
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << entries(log);
        EXPECT_EQ(errors[0]->msg, "Number out of range in per unit");
        EXPECT_EQ(errors[0]->device, c.device);
        EXPECT_EQ(errors[0]->device_property, c.field);
        EXPECT_EQ(errors[0]->value, c.value);
        EXPECT_EQ(devices, 0u) << "the record is refused";
    }
}

// A device given again keeps its identity's name with its place among the copies; a record that is no repeat keeps
// the name it is given, even where it shares it (a fixed shunt's name holds no ID, a DC line's no name).
TEST(PsseConversion, RepeatsAreNamedApart) {
    const std::string text =
        rev33("100.0", sameLevel, "2,'1',1,1,1,5.0\n2,'1',1,1,1,6.0\n2,'1',1,1,1,7.0\n",
              "2,'1',1,0,5\n2,'2',1,0,6\n2,'1',1,0,7\n", swingMachine,
              "1,2,'BL',0.01,0.1,0.0,0,0,0,0.0,0.1\n1,2,'BL',0.01,0.1,0.0,0,0,0,0.0,0.1\n"
              "1,2,'bl',0.01,0.1\n",
              "", "0\n'A',1,1.0,10.0\n1,2\n2,2\n'B',1,1.0,10.0\n1,2\n2,2\n'A',1,1.0,10.0\n1,2\n2,2\n0\n");
    Logger log;
    const PsseGridDevices d = convert(text, log);
    const auto names = [](const auto& list) {
        std::vector<std::string> out;
        for (const auto& x : list)
            out.push_back(x->name);
        return out;
    };
    EXPECT_EQ(names(d.loads), (std::vector<std::string>{"2_1", "2_1 (2)", "2_1 (3)"}));
    // Fixed shunts 2_1, 2_2 and a repeat of 2_1: the third of that name.
    // A line's end shunts are named as the line.
    EXPECT_EQ(names(d.shunts), (std::vector<std::string>{"2_1", "2_1", "2_1 (3)", "1_2_BL", "1_2_BL (2)"}));
    // Circuit bl is a third copy of BL, whose name needs no number.
    EXPECT_EQ(names(d.lines), (std::vector<std::string>{"1_2_BL", "1_2_BL (2)", "1_2_bl"}));
    EXPECT_EQ(names(d.hvdc_lines), (std::vector<std::string>{"1_2_1", "1_2_1", "1_2_1 (3)"}));
    EXPECT_EQ(d.loads[0]->code, "2_1");
    EXPECT_EQ(d.loads[1]->code, "2_1 (2)");
    std::vector<std::string> idtags;
    for (const auto& l : d.loads)
        idtags.push_back(l->idtag);
    std::sort(idtags.begin(), idtags.end());
    EXPECT_EQ(std::unique(idtags.begin(), idtags.end()), idtags.end());
}

// The entry on branch records solved as transformers names the first five, then counts the rest.
TEST(PsseConversion, BranchesAcrossVoltageLevelsAreNamed) {
    const std::string buses = "1,'A',138.0,3\n2,'B',69.0,1\n";
    for (int n : {1, 5, 7}) {
        std::string branches;
        for (int k = 1; k <= n; ++k)
            branches += "1,2,'" + std::to_string(k) + "',0.01,0.1\n";
        Logger log;
        convert(rev33("100.0", buses, "", "", swingMachine, branches, ""), log);
        ASSERT_EQ(log.entries.size(), 1u) << entries(log);
        const LogEntry& e = log.entries[0];
        EXPECT_EQ(e.msg,
                  "Non-transformer branches between buses of different base kV solved as transformers of ratio 1");
        std::string named;
        for (int k = 1; k <= n && k <= 5; ++k)
            named += (k > 1 ? ", 1_2_" : "1_2_") + std::to_string(k);
        if (n > 5)
            named += " and " + std::to_string(n - 5) + " more";
        EXPECT_EQ(e.device, named);
        EXPECT_EQ(e.value, std::to_string(n));
    }
}

} // namespace
} // namespace ondrix
