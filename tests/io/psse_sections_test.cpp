#include "io/psse_sections.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using test::sharedDataDir;
using test::sourceDir;

bool slurp(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

PsseModel fixture(const std::string& name, Logger& log) {
    std::string text;
    EXPECT_TRUE(slurp(sourceDir() + "/tests/data/psse/" + name, text)) << name;
    std::optional<PsseModel> m = parsePsseRaw(text, log);
    EXPECT_TRUE(m.has_value()) << name;
    return m ? *m : PsseModel{};
}

size_t countEntries(const Logger& log, LogSeverity severity) {
    size_t n = 0;
    for (const LogEntry& e : log.entries)
        n += e.severity == severity;
    return n;
}

std::string allEntries(const Logger& log) {
    std::string s;
    for (const LogEntry& e : log.entries)
        s += e.msg + " [" + e.device + "] " + e.value + "\n";
    return s;
}

TEST(PsseRecords, Revision30Layouts) {
    Logger log;
    const PsseModel m = fixture("rev30.raw", log);
    EXPECT_EQ(log.entries.size(), 0u) << allEntries(log);
    EXPECT_EQ(m.caseIdentification.REV, 30);
    ASSERT_EQ(m.buses.size(), 3u);
    EXPECT_EQ(m.buses[0].NAME, "BUS 1");
    EXPECT_DOUBLE_EQ(m.buses[0].GL, 5.0); // GL and BL sit after IDE up to revision 30
    EXPECT_DOUBLE_EQ(m.buses[0].BL, -10.0);
    EXPECT_EQ(m.buses[2].AREA, 2);
    ASSERT_EQ(m.loads.size(), 1u);
    EXPECT_DOUBLE_EQ(m.loads[0].IQ, 2.5);
    ASSERT_EQ(m.generators.size(), 2u);
    EXPECT_DOUBLE_EQ(m.generators[1].MBASE, 50.0);
    EXPECT_DOUBLE_EQ(m.generators[1].WPF, 1.0); // no wind fields before 31
    ASSERT_EQ(m.branches.size(), 1u);
    EXPECT_EQ(m.branches[0].J, 2); // -2: bus 2, the metered end
    EXPECT_EQ(m.branches[0].MET, 2);
    EXPECT_DOUBLE_EQ(m.branches[0].LEN, 5.0); // no MET field before 31: LEN follows ST
    EXPECT_DOUBLE_EQ(m.branches[0].GI, 0.01);
    ASSERT_EQ(m.transformers.size(), 1u);
    EXPECT_EQ(m.transformers[0].windings, 2);
    EXPECT_DOUBLE_EQ(m.transformers[0].winding[0].ANG, 30.0);
    EXPECT_DOUBLE_EQ(m.transformers[0].winding[0].RATA, 90.0);
    EXPECT_DOUBLE_EQ(m.transformers[0].winding[0].VMA, 1.05);
    EXPECT_DOUBLE_EQ(m.transformers[0].winding[1].NOMV, 13.8);
    EXPECT_EQ(m.areas.size(), 2u);
    ASSERT_EQ(m.twoTerminalDcLines.size(), 1u);
    EXPECT_EQ(m.twoTerminalDcLines[0].inverter.IP, 3);
    ASSERT_EQ(m.vscDcLines.size(), 1u); // three lines also in revision 30
    EXPECT_EQ(m.vscDcLines[0].converter[1].IBUS, 2);
    EXPECT_DOUBLE_EQ(m.vscDcLines[0].converter[0].DCSET, -209.0);
    EXPECT_DOUBLE_EQ(m.vscDcLines[0].converter[1].ACSET, 0.95); // a real number
    ASSERT_EQ(m.switchedShunts.size(), 1u);
    EXPECT_EQ(m.switchedShunts[0].STAT, 1); // no ADJM and STAT fields before 32
    EXPECT_DOUBLE_EQ(m.switchedShunts[0].BINIT, 10.0);
    EXPECT_EQ(m.switchedShunts[0].N[0], 2);
    EXPECT_DOUBLE_EQ(m.switchedShunts[0].B[1], 20.0);
    ASSERT_EQ(m.impedanceCorrections.size(), 1u);
    EXPECT_EQ(m.impedanceCorrections[0].points.size(), 3u);
    EXPECT_EQ(m.zones.size(), 1u);
    EXPECT_EQ(m.owners.size(), 1u);
    ASSERT_EQ(m.factsDevices.size(), 1u);
    EXPECT_EQ(m.factsDevices[0].I, 2);
    EXPECT_DOUBLE_EQ(m.factsDevices[0].SHMX, 50.0);
    EXPECT_DOUBLE_EQ(m.factsDevices[0].LINX, 0.05); // left out: PSS/E's default
}

TEST(PsseRecords, Revision31Layouts) {
    Logger log;
    const PsseModel m = fixture("rev31.raw", log);
    EXPECT_EQ(log.entries.size(), 0u) << allEntries(log);
    ASSERT_EQ(m.buses.size(), 3u);
    EXPECT_EQ(m.buses[2].AREA, 2); // nine-field bus: AREA right after IDE
    EXPECT_DOUBLE_EQ(m.buses[2].VA, -3.0);
    ASSERT_EQ(m.fixedShunts.size(), 1u);
    EXPECT_DOUBLE_EQ(m.fixedShunts[0].BL, 25.0);
    ASSERT_EQ(m.generators.size(), 1u);
    EXPECT_EQ(m.generators[0].WMOD, 2);
    EXPECT_DOUBLE_EQ(m.generators[0].WPF, 0.95);
    ASSERT_EQ(m.branches.size(), 1u);
    EXPECT_EQ(m.branches[0].MET, 2);
    EXPECT_DOUBLE_EQ(m.branches[0].LEN, 12.5);
    ASSERT_EQ(m.transformers.size(), 1u);
    EXPECT_EQ(m.transformers[0].winding[0].CONT, 103);
    EXPECT_EQ(m.transformers[0].winding[0].NTP, 17);
    ASSERT_EQ(m.vscDcLines.size(), 1u);
    EXPECT_EQ(m.vscDcLines[0].converter[1].IBUS, 103); // three lines in revision 31 too
    EXPECT_DOUBLE_EQ(m.vscDcLines[0].converter[1].SMAX, 320.0);
    ASSERT_EQ(m.factsDevices.size(), 1u);
    EXPECT_EQ(m.factsDevices[0].NAME, "FACTS 1");
    EXPECT_EQ(m.factsDevices[0].REMOT, 101);
    EXPECT_EQ(m.factsDevices[0].MNAME, "MON 1");
    ASSERT_EQ(m.switchedShunts.size(), 1u); // the revision 30 layout, no ADJM and STAT
    EXPECT_EQ(m.switchedShunts[0].STAT, 1);
    EXPECT_DOUBLE_EQ(m.switchedShunts[0].VSWHI, 1.045);
    EXPECT_DOUBLE_EQ(m.switchedShunts[0].BINIT, -15.0);
    EXPECT_DOUBLE_EQ(m.switchedShunts[0].B[0], -7.5);
}

TEST(PsseRecords, Revision32Layouts) {
    Logger log;
    const PsseModel m = fixture("rev32.raw", log);
    // The GNE section holds data that is not read: one Warning naming it.
    ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
    EXPECT_EQ(log.entries[0].severity, LogSeverity::Warning);
    EXPECT_EQ(log.entries[0].device, "gne");
    ASSERT_EQ(m.loads.size(), 1u);
    EXPECT_DOUBLE_EQ(m.loads[0].SCALE, 0.0);
    ASSERT_EQ(m.generators.size(), 1u);
    EXPECT_DOUBLE_EQ(m.generators[0].PT, 9999.0); // cut line: defaults
    EXPECT_EQ(m.generators[0].STAT, 1);
    ASSERT_EQ(m.transformers.size(), 1u);
    EXPECT_DOUBLE_EQ(m.transformers[0].winding[0].CNXA, 12.5);
    ASSERT_EQ(m.switchedShunts.size(), 1u);
    EXPECT_EQ(m.switchedShunts[0].STAT, 0); // ADJM and STAT from 32 on
    EXPECT_DOUBLE_EQ(m.switchedShunts[0].BINIT, 20.0);
}

TEST(PsseRecords, Revision33Layouts) {
    Logger log;
    const PsseModel m = fixture("rev33.raw", log);
    EXPECT_EQ(log.entries.size(), 0u) << allEntries(log);
    ASSERT_EQ(m.loads.size(), 1u);
    EXPECT_DOUBLE_EQ(m.loads[0].IQ, 2.5);
    EXPECT_EQ(m.loads[0].INTRPT, 1);
    ASSERT_EQ(m.transformers.size(), 2u);
    const PsseTransformer& t3 = m.transformers[0];
    EXPECT_EQ(t3.windings, 3);
    EXPECT_EQ(t3.VECGRP, "YNyn0d1");
    EXPECT_DOUBLE_EQ(t3.X3_1, 0.3);
    EXPECT_DOUBLE_EQ(t3.winding[2].NOMV, 13.8);
    EXPECT_DOUBLE_EQ(t3.winding[2].RATA, 50.0);
    const PsseTransformer& t2 = m.transformers[1]; // read on after the five-line record
    EXPECT_EQ(t2.windings, 2);
    EXPECT_EQ(t2.CKT, "2");
    EXPECT_DOUBLE_EQ(t2.winding[0].RMA, 22.68); // real numbers
    EXPECT_DOUBLE_EQ(t2.winding[0].RMI, 20.52);
    EXPECT_DOUBLE_EQ(t2.winding[1].NOMV, 138.0);
    ASSERT_EQ(m.inductionMachines.size(), 2u); // one line each
    EXPECT_EQ(m.inductionMachines[0].ID, "1");
    EXPECT_DOUBLE_EQ(m.inductionMachines[0].H, 0.5);
    EXPECT_EQ(m.inductionMachines[1].STAT, 0);
    EXPECT_DOUBLE_EQ(m.inductionMachines[1].PSET, 8.0);
}

TEST(PsseRecords, Revision34Layouts) {
    Logger log;
    const PsseModel m = fixture("rev34.raw", log);
    EXPECT_EQ(log.entries.size(), 0u) << allEntries(log);
    EXPECT_EQ(m.title1, "TITLE 1"); // the leading @! line is no header line
    ASSERT_EQ(m.buses.size(), 3u);  // the system-wide block is skipped, never read as buses
    EXPECT_EQ(m.buses[0].I, 1);
    ASSERT_EQ(m.loads.size(), 1u);
    EXPECT_DOUBLE_EQ(m.loads[0].DGENP, 1.5);
    EXPECT_EQ(m.loads[0].DGENM, 1);
    ASSERT_EQ(m.generators.size(), 1u);
    EXPECT_EQ(m.generators[0].NREG, 2); // last in 34
    EXPECT_DOUBLE_EQ(m.generators[0].PT, 60.0);
    ASSERT_EQ(m.branches.size(), 1u);
    EXPECT_EQ(m.branches[0].NAME, "LINE A");
    EXPECT_DOUBLE_EQ(m.branches[0].RATEA, 100.0);
    EXPECT_DOUBLE_EQ(m.branches[0].RATE[11], 140.0);
    EXPECT_DOUBLE_EQ(m.branches[0].BI, -0.02);
    EXPECT_DOUBLE_EQ(m.branches[0].LEN, 3.0);
    ASSERT_EQ(m.switchingDevices.size(), 2u);
    EXPECT_EQ(m.switchingDevices[0].STYPE, 2);
    EXPECT_EQ(m.switchingDevices[1].STAT, 0);
    EXPECT_EQ(m.switchingDevices[1].NAME, "SWITCH 2");
    ASSERT_EQ(m.transformers.size(), 1u);
    const PsseWinding& w = m.transformers[0].winding[0];
    EXPECT_DOUBLE_EQ(w.RATA, 250.0);
    EXPECT_DOUBLE_EQ(w.RATE[2], 270.0);
    EXPECT_EQ(w.COD, 1);
    EXPECT_EQ(w.CONT, 3);
    EXPECT_EQ(w.NODE, 7); // last in 34
    EXPECT_DOUBLE_EQ(w.RMA, 1.1);
    ASSERT_EQ(m.twoTerminalDcLines.size(), 1u);
    EXPECT_EQ(m.twoTerminalDcLines[0].NAME, "DC 1");
    EXPECT_EQ(m.twoTerminalDcLines[0].rectifier.ND, 11);
    EXPECT_EQ(m.twoTerminalDcLines[0].inverter.ND, 12);
    ASSERT_EQ(m.vscDcLines.size(), 1u);
    EXPECT_DOUBLE_EQ(m.vscDcLines[0].converter[0].RMPCT, 90.0);
    EXPECT_EQ(m.vscDcLines[0].converter[1].NREG, 22);
    ASSERT_EQ(m.impedanceCorrections.size(), 1u); // two lines, closed by 0, 0, 0
    ASSERT_EQ(m.impedanceCorrections[0].points.size(), 3u);
    EXPECT_DOUBLE_EQ(m.impedanceCorrections[0].points[2][0], 30.0);
    ASSERT_EQ(m.factsDevices.size(), 1u);
    EXPECT_EQ(m.factsDevices[0].MODE, 3);
    EXPECT_EQ(m.factsDevices[0].MNAME, "MON");
    EXPECT_EQ(m.factsDevices[0].NREG, 31);
    ASSERT_EQ(m.switchedShunts.size(), 1u);
    EXPECT_EQ(m.switchedShunts[0].NREG, 41);
}

TEST(PsseRecords, Revision35Layouts) {
    Logger log;
    const PsseModel m = fixture("rev35.raw", log);
    // Its branch and its transformer are both 1-2 circuit 1: both are kept.
    ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
    EXPECT_EQ(log.entries[0].severity, LogSeverity::Warning);
    EXPECT_EQ(log.entries[0].device, "transformer line 17");
    ASSERT_EQ(m.buses.size(), 2u); // an empty system-wide block
    ASSERT_EQ(m.loads.size(), 1u);
    EXPECT_EQ(m.loads[0].LOADTYPE, "COMMERCIAL");
    ASSERT_EQ(m.generators.size(), 1u);
    const PsseGenerator& g = m.generators[0];
    EXPECT_EQ(g.NREG, 3); // after IREG
    EXPECT_DOUBLE_EQ(g.MBASE, 90.0);
    EXPECT_DOUBLE_EQ(g.PT, 60.0);
    EXPECT_EQ(g.BASLOD, 1);
    EXPECT_EQ(g.owners.O[0], 1);
    ASSERT_EQ(m.branches.size(), 1u);
    EXPECT_DOUBLE_EQ(m.branches[0].RATEA, 100.0);
    EXPECT_DOUBLE_EQ(m.branches[0].RATE[5], 0.0); // ",," fields keep their defaults
    EXPECT_EQ(m.branches[0].ST, 1);
    ASSERT_EQ(m.switchingDevices.size(), 1u);
    EXPECT_EQ(m.switchingDevices[0].NAME, "BRK");
    ASSERT_EQ(m.transformers.size(), 1u);
    const PsseWinding& w = m.transformers[0].winding[0];
    EXPECT_EQ(w.COD, 1);
    EXPECT_EQ(w.CONT, 2);
    EXPECT_EQ(w.NODE, 9); // after CONT in 35
    EXPECT_DOUBLE_EQ(w.RMA, 1.1);
    EXPECT_EQ(w.NTP, 33);
    ASSERT_EQ(m.twoTerminalDcLines.size(), 1u);
    EXPECT_EQ(m.twoTerminalDcLines[0].rectifier.ND, 11); // after ICR in 35
    EXPECT_EQ(m.twoTerminalDcLines[0].rectifier.ID, "1");
    ASSERT_EQ(m.vscDcLines.size(), 1u);
    EXPECT_EQ(m.vscDcLines[0].converter[0].NREG, 21);
    EXPECT_DOUBLE_EQ(m.vscDcLines[0].converter[0].RMPCT, 90.0);
    ASSERT_EQ(m.factsDevices.size(), 1u);
    EXPECT_EQ(m.factsDevices[0].NREG, 31);
    EXPECT_EQ(m.factsDevices[0].MNAME, "MON");
    ASSERT_EQ(m.switchedShunts.size(), 1u);
    const PsseSwitchedShunt& s = m.switchedShunts[0];
    EXPECT_EQ(s.ID, "S1");
    EXPECT_EQ(s.NREG, 41);
    EXPECT_DOUBLE_EQ(s.BINIT, 15.0);
    EXPECT_EQ(s.S[1], 0);
    EXPECT_EQ(s.N[0], 2);
    EXPECT_DOUBLE_EQ(s.B[1], 5.0);
}

// Record counts of the shared sample files, counted in the files section by section.
struct SampleCase {
    const char* file;
    int rev;
    size_t buses, loads, fixedShunts, generators, branches, switches, transformers, areas, twoTerminal, vsc,
        switchedShunts, facts, zones, owners;
    size_t warnings;
    size_t errors = 0;
};

TEST(PsseRecords, SharedSampleFilesReadWhole) {
    const SampleCase cases[] = {
        {"psse/synthetic_data_v30.raw", 30, 3, 2, 0, 3, 3, 0, 2, 1, 1, 1, 1, 1, 3, 2, 1},
        {"psse/case5_2_lcc.raw", 33, 5, 3, 0, 3, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0},
        // The second of its two FACTS devices named 1 is kept, with a Warning.
        {"psse/frankenstein_70.raw", 33, 9, 3, 1, 5, 3, 0, 3, 1, 1, 1, 2, 2, 1, 1, 2, 0},
        {"psse/IEEE14_PTIv33.raw", 33, 14, 11, 1, 5, 17, 0, 3, 1, 0, 0, 0, 0, 1, 1, 0},
        {"psse/240busWECC_2018_PSS_fixedshunt.raw", 34, 243, 139, 7, 146, 329, 0, 122, 4, 0, 0, 0, 0, 14, 1, 0},
        {"reference-cases/case14.raw", 33, 14, 11, 1, 5, 17, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},
        {"reference-cases/case30.raw", 33, 30, 20, 2, 6, 41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"reference-cases/case118.raw", 33, 118, 99, 14, 54, 175, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0},
        {"reference-cases/case300.raw", 33, 300, 199, 29, 69, 282, 0, 129, 0, 0, 0, 0, 0, 0, 0, 0},
        // Branches 346-344 and 344-346 are both circuit 1: kept, with a Warning.
        {"reference-cases/case2383wp.raw", 33, 2383, 1822, 0, 327, 2726, 0, 170, 0, 0, 0, 0, 0, 0, 0, 1},
    };
    const std::string shared = sharedDataDir();
    std::string probe;
    if (!slurp(shared + cases[0].file, probe))
        GTEST_SKIP() << test::kSharedDataMissing;
    for (const SampleCase& c : cases) {
        std::string text;
        ASSERT_TRUE(slurp(shared + c.file, text)) << c.file;
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw(text, log);
        ASSERT_TRUE(m.has_value()) << c.file << "\n" << allEntries(log);
        EXPECT_EQ(m->caseIdentification.REV, c.rev) << c.file;
        EXPECT_EQ(m->buses.size(), c.buses) << c.file;
        EXPECT_EQ(m->loads.size(), c.loads) << c.file;
        EXPECT_EQ(m->fixedShunts.size(), c.fixedShunts) << c.file;
        EXPECT_EQ(m->generators.size(), c.generators) << c.file;
        EXPECT_EQ(m->branches.size(), c.branches) << c.file;
        EXPECT_EQ(m->switchingDevices.size(), c.switches) << c.file;
        EXPECT_EQ(m->transformers.size(), c.transformers) << c.file;
        EXPECT_EQ(m->areas.size(), c.areas) << c.file;
        EXPECT_EQ(m->twoTerminalDcLines.size(), c.twoTerminal) << c.file;
        EXPECT_EQ(m->vscDcLines.size(), c.vsc) << c.file;
        EXPECT_EQ(m->switchedShunts.size(), c.switchedShunts) << c.file;
        EXPECT_EQ(m->factsDevices.size(), c.facts) << c.file;
        EXPECT_EQ(m->zones.size(), c.zones) << c.file;
        EXPECT_EQ(m->owners.size(), c.owners) << c.file;
        EXPECT_EQ(countEntries(log, LogSeverity::Error), c.errors) << c.file << "\n" << allEntries(log);
        EXPECT_EQ(countEntries(log, LogSeverity::Warning), c.warnings) << c.file << "\n" << allEntries(log);
    }
}

TEST(PsseRecords, SampleValuesLandInTheirFields) {
    const std::string shared = sharedDataDir() + "psse/";
    std::string text;
    if (!slurp(shared + "synthetic_data_v30.raw", text))
        GTEST_SKIP() << test::kSharedDataMissing;
    Logger log;
    std::optional<PsseModel> m = parsePsseRaw(text, log);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->branches[1].CKT, "B"); // unquoted text
    EXPECT_EQ(m->branches[1].J, 113);
    EXPECT_EQ(m->generators[1].I, -112); // a bus that does not exist: the conversion reports it
    EXPECT_EQ(m->transformers[1].windings, 3);
    EXPECT_DOUBLE_EQ(m->transformers[1].ANSTAR, 1.01893);
    EXPECT_EQ(m->twoTerminalDcLines[0].NAME, "11");
    EXPECT_EQ(m->twoTerminalDcLines[0].inverter.IP, 2222);
    EXPECT_EQ(m->factsDevices[0].I, 113);
    EXPECT_EQ(m->factsDevices[0].J, 0);

    ASSERT_TRUE(slurp(shared + "240busWECC_2018_PSS_fixedshunt.raw", text));
    m = parsePsseRaw(text, log);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->caseIdentification.XFRRAT, 0); // blank fields keep their defaults
    EXPECT_DOUBLE_EQ(m->caseIdentification.BASFRQ, 60.0);
    EXPECT_EQ(m->buses.back().I, 8034); // read to the end
    EXPECT_DOUBLE_EQ(m->buses.back().BASKV, 20.0);
    EXPECT_EQ(m->buses.front().NAME, "FOURCORN");
}

struct TextCase {
    const char* why;
    std::string text;
    bool model;
    std::string message; // the message of an entry that must be there
    LogSeverity severity;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string v33Head = "0, 100.0, 33 / t\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n0 / END OF BUS DATA\n";

TEST(PsseRecords, BadInputGivesAClearOutcome) {
    std::string binary("\x7f"
                       "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                       16);
    const TextCase cases[] = {
        {"empty file", "", false, "The file is empty", LogSeverity::Error},
        {"blank file", "  \n\n", false, "The file is empty", LogSeverity::Error},
        {"binary file", binary, false, "The file is not a PSS/E raw text file: it holds binary data",
         LogSeverity::Error},
        {"one-line file", "0, 100.0, 33 / PSS/E-33", false, "No buses in the .raw file! :(", LogSeverity::Error},
        {"text that is no case identification", "hello world\nsecond\nthird\n1,'A',1.0\n", false,
         "The first line is not a PSS/E case identification", LogSeverity::Error},
        {"revision 36", "0, 100.0, 36\nT\nT\n1,'A',230.0,3\n", false, "Unsupported PSS/E revision", LogSeverity::Error},
        {"revision 29", "0, 100.0, 29\nT\nT\n1,'A',230.0,3\n", false, "Unsupported PSS/E revision", LogSeverity::Error},
        {"revision 29 named only in the comment", "0, 100.0 / PSS/E-29\nT\nT\n1,'A',230.0,3\n", false,
         "Unsupported PSS/E revision", LogSeverity::Error},
        {"missing REV, no revision named", "0, 100.0 / a comment, with commas\nT\nT\n1,'A',230.0,3\n", true,
         "The PSS/E revision is not given: 33 is assumed", LogSeverity::Warning},
        {"transformer cut mid-record", v33Head + "0\n0\n0\n0\n1,2,0,'1',1,1,1,0,0,2,'T',1\n0.0,0.1,100.0\n", true,
         "Incomplete record at the end of the section", LogSeverity::Error},
        {"file cut inside a transformer record", v33Head + "0\n0\n0\n0\n1,2,0,'1',1,1,1,0,0,2,'T',1\n0.0,0.1", true,
         "Incomplete record at the end of the section", LogSeverity::Error},
        {"two-terminal DC line cut", v33Head + "0\n0\n0\n0\n0\n0\n\"DC\",1,5.0\n1,2\n0\n", true,
         "Incomplete record at the end of the section", LogSeverity::Error},
        {"garbled bus line", "0, 100.0, 33\nT\nT\n1,'A',230.0,3\n#$%^ garbage\n", true, "Not a number",
         LogSeverity::Error},
        {"SBASE zero", "0, 0.0, 33\nT\nT\n1,'A',230.0,3\n", false, "Base power outside 0.001 to 1000000 MVA",
         LogSeverity::Error},
        {"data after the last section", v33Head + repeat("0\n", 18) + "1,2,3\n", true,
         "Data after the last section is not read", LogSeverity::Warning},
        {"file cut inside the bus section", "0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1", true,
         "The file ends early", LogSeverity::Warning},
        {"file cut inside the branch section", v33Head + "0\n0\n0\n1,2,'1',0.01,0.1,0.0\n", true, "The file ends early",
         LogSeverity::Warning},
    };
    for (const TextCase& c : cases) {
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw(c.text, log);
        EXPECT_EQ(m.has_value(), c.model) << c.why << "\n" << allEntries(log);
        if (c.message.empty())
            continue;
        bool found = false;
        for (const LogEntry& e : log.entries)
            found = found || (e.msg == c.message && e.severity == c.severity);
        EXPECT_TRUE(found) << c.why << ": no entry \"" << c.message << "\"\n" << allEntries(log);
    }
}

// A revision named only in the first line's comment is the value an unsupported one is reported with: the line has
// no revision field to show.
TEST(PsseRecords, AnUnsupportedRevisionFromTheCommentIsReportedByItsNumber) {
    Logger log;
    EXPECT_FALSE(parsePsseRaw("0, 100.0 / PSS/E-29\nT\nT\n1,'A',230.0,3\n", log).has_value());
    ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
    EXPECT_EQ(log.entries[0].msg, "Unsupported PSS/E revision");
    EXPECT_EQ(log.entries[0].value, "29");
}

// Only a record as the last line, with neither "Q" nor the last terminator, is a file cut short.
TEST(PsseRecords, CompleteFilesDoNotEndEarly) {
    const std::pair<const char*, std::string> cases[] = {
        {"end-of-data line", v33Head + "Q\n"},
        {"stops after a terminator", v33Head + "0\n0\n"},
        {"every terminator", v33Head + repeat("0\n", 18)},
    };
    for (const auto& [why, text] : cases) {
        Logger log;
        ASSERT_TRUE(parsePsseRaw(text, log)) << why;
        for (const LogEntry& e : log.entries)
            EXPECT_NE(e.msg, "The file ends early") << why;
    }
}

// A negative J marks the metered end; the most negative int has no positive counterpart and must not be negated
// (signed overflow). It stays as it is, names no bus, and the conversion logs the branch as one with a missing bus.
TEST(PsseRecords, MostNegativeBranchEndIsNotNegated) {
    Logger log;
    const auto m = parsePsseRaw(v33Head + "0\n0\n0\n1,-2,'1',0.01,0.1,0.0\n1,-2147483648,'2',0.01,0.1,0.0\n"
                                          "1,2147483648,'3',0.01,0.1,0.0\n0\nQ\n",
                                log);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->branches.size(), 2u) << "beyond the range of int: refused";
    EXPECT_EQ(m->branches[0].J, 2);
    EXPECT_EQ(m->branches[0].MET, 2);
    EXPECT_EQ(m->branches[1].J, std::numeric_limits<int>::min());
    EXPECT_EQ(m->branches[1].MET, 1);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].msg, "Integer beyond 32 bits");
    EXPECT_EQ(log.entries[0].value, "2147483648");
}

TEST(PsseRecords, RevisionFromTheHeaderComment) {
    struct Case {
        const char* line1;
        int rev;
        size_t warnings;
    };
    const Case cases[] = {
        {"0,   100.00          / PSS/E-30.0    TUE, MAY 11 2004  13:26", 30, 0},
        {"0,  100.000\t\t / PSS/E-33.2    SUN, MAR 10 2013  17:41", 33, 0},
        {"0, 100.0 / PSS(tm)E-31 RAW created", 31, 0},
        {"0, 100.0, 32 / PSS/E-30.0 comment disagrees", 32, 0},
        {"0, 100.0, 33.9", 33, 0},
        {"0, 100.0 / no name here", 33, 1},
    };
    for (const Case& c : cases) {
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw(std::string(c.line1) + "\nT\nT\n1,'A',230.0,3\nQ\n", log);
        ASSERT_TRUE(m) << c.line1;
        EXPECT_EQ(m->caseIdentification.REV, c.rev) << c.line1;
        EXPECT_EQ(countEntries(log, LogSeverity::Warning), c.warnings) << c.line1;
    }
}

// Every field of the case identification has a default. One written empty takes it with a Warning when the reading
// relies on it (IC: a whole case; SBASE; REV has its own entry); fields left out at the end of the line, and empty
// XFRRAT, NXFRAT and BASFRQ, which are not used, are silent.
TEST(PsseRecords, ACaseIdentificationOfEmptyFieldsReadsWithItsDefaults) {
    const char* const emptyField = "Case identification field left empty: its default is assumed";
    const char* const noRev = "The PSS/E revision is not given: 33 is assumed";
    const struct {
        const char* line1;
        int rev;
        double sbase;
        std::vector<std::string> said; // "message | field | value" of each Warning, in order
    } cases[] = {
        {",,,,,",
         33,
         100.0,
         {noRev + std::string(" |  | "), emptyField + std::string(" | IC | 0"),
          emptyField + std::string(" | SBASE | 100")}},
        {", , , , , / PSS/E-31 writes no such card",
         31,
         100.0,
         {emptyField + std::string(" | IC | 0"), emptyField + std::string(" | SBASE | 100")}},
        {",,33", 33, 100.0, {emptyField + std::string(" | IC | 0"), emptyField + std::string(" | SBASE | 100")}},
        {"0,,33", 33, 100.0, {emptyField + std::string(" | SBASE | 100")}},
        {", 50.0, 32", 32, 50.0, {emptyField + std::string(" | IC | 0")}},
        {"0, 100.0, 33,  ,  ,   / empty fields the reading does not use", 33, 100.0, {}},
        {"0, 100.0, 33", 33, 100.0, {}},
        {"0, 100.0", 33, 100.0, {noRev + std::string(" |  | ")}},
        {"0", 33, 100.0, {noRev + std::string(" |  | ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line1);
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw(std::string(c.line1) + "\nT\nT\n1,'A',230.0,3\nQ\n", log);
        ASSERT_TRUE(m) << allEntries(log);
        EXPECT_EQ(m->caseIdentification.REV, c.rev);
        EXPECT_EQ(m->caseIdentification.SBASE, c.sbase);
        EXPECT_EQ(m->caseIdentification.IC, 0);
        EXPECT_EQ(m->buses.size(), 1u);
        std::vector<std::string> said;
        for (const LogEntry& e : log.entries) {
            EXPECT_EQ(e.severity, LogSeverity::Warning) << e.msg;
            EXPECT_EQ(e.device, "line 1") << e.msg;
            said.push_back(e.msg + " | " + e.device_property + " | " + e.value);
        }
        EXPECT_EQ(said, c.said);
    }
}

// A file of a revision other than 30 to 35 is refused with one Error naming the revision, before any record is
// read in a layout it does not have. Files of revision 29 and older often give no REV: the writer's comment names
// it, or else the first bus record shows the older layout (I, IDE, PL, QL, GL, BL, IA, VM, VA, 'NAME', ...).
TEST(PsseRecords, AFileOfAnotherRevisionIsOneErrorNamingIt) {
    const std::string older = "    1,  3,     0.000,     0.000,     0.000,     0.000,   1, 1.06000,    0.0000,"
                              "'BUS 1       ', 138.0000,   1\n"
                              "    2,  2,    21.700,    12.700,     0.000,     0.000,   1, 1.04500,   -4.9826,"
                              "'BUS 2       ', 138.0000,   1\n"
                              "0 / END OF BUS DATA, BEGIN GENERATOR DATA\n"
                              "    1,'1 ',   232.392,   -16.549,    10.000,     0.000,1.06000,     0,   100.000\n"
                              "    2,'1 ',    40.000,    42.396,    50.000,   -40.000,1.04500,     0,   100.000\n"
                              "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n"
                              "    1,     2,'1 ', 0.01938, 0.05917, 0.05280,     0.00,     0.00,     0.00\n"
                              "0 / END OF BRANCH DATA, BEGIN TRANSFORMER ADJUSTMENT DATA\n0\n0\n0\n0\n0\n0\n0\nQ\n";
    const std::string blanks = "1 3 0.0 0.0 0.0 0.0 1 1.06 0.0 'BUS 1' 138.0 1\n2 1 21.7 12.7 0.0 0.0 1 1.0 0.0 "
                               "'BUS 2' 138.0 1\n0\n1 '1' 232.4 -16.5 10.0 0.0 1.06 0 100.0\n0\nQ\n";
    const std::string later = "1,'A',230.0,3\n2,'B',230.0,1\n0 / END OF BUS DATA, BEGIN LOAD DATA\n"
                              "2,'1',1,1,1,50.0,10.0\n0 / END OF LOAD DATA\n0\n1,'1',60.0\n0\nQ\n";
    const struct {
        const char* why;
        std::string text;
        const char* device;
        const char* value;
    } cases[] = {
        {"revision 29 named by the writer",
         "0,   100.00          / PSS/E-29.0    TUE, MAY 11 2004  13:26\nT\nT\n" + older, "line 1", "29"},
        {"revision 26 named by the writer", "0,   100.00  / PSS(R)E-26 RAW\nT\nT\n" + older, "line 1", "26"},
        {"the older layout without a revision named", "0,   100.00  / IEEE 14 BUS TEST CASE\nT\nT\n" + older,
         "bus line 4", "29 or older"},
        {"the older layout separated by blanks", "0 100.0\nT\nT\n" + blanks, "bus line 4", "29 or older"},
        {"the older layout after comment lines and blank titles",
         "@! IC, SBASE\n0, 100.0\n@! titles\n\n\n@! buses\n" + older, "bus line 7", "29 or older"},
        {"the older layout under an empty case card", ",,,,,\nT\nT\n" + older, "bus line 4", "29 or older"},
        {"REV 36", "0, 100.00, 36, 0, 1, 60.00 / PSS(R)E 36 RAW created by rawd36\nT\nT\n" + later, "line 1", "36"},
        {"REV 36 with column headers",
         "@!IC,SBASE,REV,XFRRAT,NXFRAT,BASFRQ\n0, 100.00, 36, 0, 1, 60.00\nT\nT\n" + later, "line 2", "36"},
        {"revision 36 named by the writer", "0, 100.00 / PSS(R)E-36.1\nT\nT\n" + later, "line 1", "36"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Logger log;
        EXPECT_FALSE(parsePsseRaw(c.text, log).has_value());
        ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
        const LogEntry& e = log.entries[0];
        EXPECT_EQ(e.severity, LogSeverity::Error);
        EXPECT_EQ(e.msg, "Unsupported PSS/E revision");
        EXPECT_EQ(e.device, c.device);
        EXPECT_EQ(e.value, c.value);
        EXPECT_EQ(e.expected_value, "30 to 35");
    }
    // Records of revision 30 on without a revision named read as 33, also when no name is quoted.
    for (const std::string& buses : {std::string("1,'A',230.0,3\n"), std::string("1 A 230.0 3\n"),
                                     std::string("1, 101, 230.0, 3, 1, 1, 1, 1.0, 0.0\n")}) {
        SCOPED_TRACE(buses);
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw("0, 100.0 / a case\nT\nT\n" + buses + "Q\n", log);
        ASSERT_TRUE(m) << allEntries(log);
        EXPECT_EQ(m->buses.size(), 1u);
        ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
        EXPECT_EQ(log.entries[0].msg, "The PSS/E revision is not given: 33 is assumed");
    }
}

TEST(PsseRecords, SectionsGoByPositionNotByTerminatorText) {
    // Loads after a terminator that names the generators are still loads; the text only raises a Warning.
    const std::string text = "0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n"
                             "0 / END OF BUS DATA, BEGIN GENERATOR DATA\n2,'1',1,1,1,5.0,1.0\n"
                             "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n"
                             "0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA\n1,'1',10.0\n"
                             "0 / END OF GENERATOR DATA, BEGIN NON-TRANSFORMER BRANCH DATA\n1,2,'1',0.0,0.1\n"
                             "0 / end of branch cards\n"
                             "0 / END OF TRANSFORMER DATA, BEGIN Area interchange DATA\n1,0,0.0,10.0,'A1'\n"
                             "0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA\n"
                             "0 / END OF TWO-TERMINAL DC DATA, BEGIN VOLTAGE SOURCE CONVERTER DATA\n"
                             "0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA\n"
                             "0\n0\n0\n0\n0\n"
                             "0 / END OF OWNER DATA, BEGIN FACTS CONTROL DEVICE DATA\n"
                             "'F',1,2,3\n"
                             "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA\n2,1,0,1,1.0,1.0,0,100.0,'',5.0\n"
                             "Q\n";
    Logger log;
    const std::optional<PsseModel> m = parsePsseRaw(text, log);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->loads.size(), 1u);
    EXPECT_EQ(m->generators.size(), 1u);
    EXPECT_EQ(m->branches.size(), 1u);
    EXPECT_EQ(m->areas.size(), 1u);
    EXPECT_EQ(m->factsDevices.size(), 1u);
    EXPECT_EQ(m->switchedShunts.size(), 1u);
    ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
    EXPECT_EQ(log.entries[0].severity, LogSeverity::Warning);
    EXPECT_EQ(log.entries[0].device, "line 6");
    EXPECT_EQ(log.entries[0].expected_value, "load");
}

TEST(PsseRecords, TerminatorTextsNameTheirSections) {
    struct Case {
        const char* comment;
        PsseSection section;
        bool begins;
    };
    const Case cases[] = {
        {" END OF BUS DATA, BEGIN LOAD DATA", PsseSection::Load, true},
        {"End of Bus data, Begin Load data", PsseSection::Load, true},
        {" END OF LOAD DATA, BEGIN FIXED BUS SHUNT DATA", PsseSection::FixedShunt, true},
        {" END OF BUS DATA, BEGIN NON-TRANSFORMER BRANCH DATA", PsseSection::Branch, true},
        {" BEGIN TWO-TERMINAL DC DATA", PsseSection::TwoTerminalDc, true},
        {" END OF X, BEGIN VOLTAGE SOURCE CONVERTER DATA", PsseSection::VscDc, true},
        {" END OF X, BEGIN TRANS. IMP. CORR. TABLE DATA", PsseSection::ImpedanceCorrection, true},
        {" END OF X, BEGIN INTERAREA TRANSFER DATA", PsseSection::InterAreaTransfer, true},
        {" end of area transaction cards", PsseSection::InterAreaTransfer, false},
        {" end of transformer impedance correction table cards", PsseSection::ImpedanceCorrection, false},
        {" end of 2-terminal DC line cards", PsseSection::TwoTerminalDc, false},
        {" END OF FACTS DEVICE DATA, END OF CASE DATA", PsseSection::Facts, false},
        {" END OF SYSTEM-WIDE DATA, BEGIN BUS DATA", PsseSection::Bus, true},
        {"END OF GNE DEVICE DATA", PsseSection::Gne, false},
    };
    for (const Case& c : cases) {
        PsseSection s = PsseSection::SystemWide;
        bool begins = !c.begins;
        ASSERT_TRUE(psseTerminatorSection(c.comment, s, begins)) << c.comment;
        EXPECT_EQ(s, c.section) << c.comment;
        EXPECT_EQ(begins, c.begins) << c.comment;
    }
    PsseSection s;
    bool begins;
    EXPECT_FALSE(psseTerminatorSection(" just a remark", s, begins));
}

// A section end typed with a letter O, or with another non-number before a comment that names sections, is an Error
// entry and still ends the section, so the next section's records are not filed under this one. Other lines of one
// non-numeric field are records, refused as such, and the section goes on.
TEST(PsseRecords, MistypedSectionEndsStillEndTheSection) {
    struct Case {
        const char* why;
        const char* busEnd; // the line that stands where the bus section's terminator belongs
        bool ends;
        const char* error;
    };
    const char* const mistyped = "A section end that does not read as 0: taken as the end of the section";
    const Case cases[] = {
        {"letter O with the usual comment", "O / END OF BUS DATA, BEGIN LOAD DATA", true, mistyped},
        {"lower-case o", "o", true, mistyped},
        {"letter O alone", "O", true, mistyped},
        {"another letter before a terminator comment", "X / End of Bus data, Begin Load data", true, mistyped},
        {"a stray word without a comment is a record", "ZERO", false, "Not a number"},
        {"a word with another comment is a record", "XX / a remark", false, "Not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string text = std::string("0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n") + c.busEnd +
                                 "\n2,'1',1,1,1,5.0,1.0\n0\n0\n1,'1',10.0\n0\nQ\n";
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw(text, log);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->buses.size(), 2u);
        // Not ended, the bus section takes the load line as a second record of bus 2, which is refused.
        ASSERT_EQ(countEntries(log, LogSeverity::Error), c.ends ? 1u : 2u) << allEntries(log);
        EXPECT_EQ(log.entries[0].msg, c.error);
        EXPECT_EQ(log.entries[0].device, c.ends ? "line 6" : "bus line 6");
        if (!c.ends) {
            EXPECT_EQ(log.entries[1].msg, "Bus number already given: the repeat is refused");
            EXPECT_EQ(log.entries[1].device, "bus line 7");
        }
        if (c.ends) {
            // The load and the generator land in their sections.
            EXPECT_EQ(m->loads.size(), 1u);
            EXPECT_EQ(m->generators.size(), 1u);
            EXPECT_EQ(log.entries.size(), 1u) << allEntries(log);
        }
    }
}

// A small revision 33 file with a record of every kind that has an identity, section by section; a case adds one
// record to one section, at its end or in front of the others.
struct RepeatFile {
    int rev = 33;
    std::vector<std::vector<std::string>> sections; // in the revision's order, each record its line(s)

    static RepeatFile v33() {
        RepeatFile f;
        f.sections = {
            {"1,'A',230.0,3", "2,'B',230.0,2", "3,'C',230.0,1", "4,'D',230.0,1"},
            {"3,'1',1,1,1,50.0,10.0", "3,'2',1,1,1,20.0,5.0"},
            {"4,'1',1,0.0,10.0"},
            {"1,'1',0.0,0.0,999,-999,1.02", "2,'1',40.0,0.0,999,-999,1.01"},
            {"1,2,'1',0.01,0.1,0.02", "2,3,'1',0.01,0.1,0.02", "1,4,'B1',0.01,0.1,0.02"},
            {"1,3,0,'1',1,1,1,0,0,2,'T',1\n0.0,0.1,100.0\n1.0\n1.0",
             "2,3,4,'1',1,1,1,0,0,2,'T3',1\n0.0,0.1,100,0.0,0.1,100,0.0,0.1,100\n1.0\n1.0\n1.0"},
            {"1,1,0.0,10.0,'AREA'"},
            {"'DC1',1,5.0,50.0,500.0\n3,2,90,5\n4,2,90,18"},
            {"'VSC1',1,0.5\n3,1,1,-10.0,1.0,0,0,0,100\n4,2,2,10.0,1.0,0,0,0,100"},
            {"1,0.9,1.1,1.1,0.9"},
            {},
            {},
            {"1,'Z'"},
            {"1,2,'1',10.0"},
            {"1,'O'"},
            {"'F1',3,4,1"},
            {"4,0,0,1,1.05,0.95,0,100.0,'',5.0,1,5.0"},
            {},
            {"4,'1',1"},
        };
        return f;
    }

    // The text, and the file line of each record's first line.
    std::string text(std::vector<std::vector<size_t>>* at = nullptr) const {
        std::string t = "0, 100.0, " + std::to_string(rev) + "\nT\nT\n";
        size_t line = 4;
        if (at)
            at->assign(sections.size(), {});
        for (size_t s = 0; s < sections.size(); ++s) {
            for (const std::string& r : sections[s]) {
                if (at)
                    (*at)[s].push_back(line);
                t += r + "\n";
                line += 1 + static_cast<size_t>(std::count(r.begin(), r.end(), '\n'));
            }
            t += "0\n";
            ++line;
        }
        return t + "Q\n";
    }
};

// Record counts of every list of the model, in the order of PsseModel.
std::vector<size_t> recordCounts(const PsseModel& m) {
    return {m.buses.size(),
            m.loads.size(),
            m.fixedShunts.size(),
            m.generators.size(),
            m.branches.size(),
            m.switchingDevices.size(),
            m.transformers.size(),
            m.areas.size(),
            m.twoTerminalDcLines.size(),
            m.vscDcLines.size(),
            m.impedanceCorrections.size(),
            m.zones.size(),
            m.interAreaTransfers.size(),
            m.owners.size(),
            m.factsDevices.size(),
            m.switchedShunts.size(),
            m.inductionMachines.size()};
}

// Which copy of its identity each record of a list is (PsseOrigin::repeat), in list order.
std::vector<int> repeats(const PsseModel& m, int section) {
    std::vector<int> out;
    const auto take = [&](const auto& list) {
        for (const auto& r : list)
            out.push_back(r.origin.repeat);
    };
    switch (psseSectionOrder(33)[static_cast<size_t>(section)]) {
    case PsseSection::Load:
        take(m.loads);
        break;
    case PsseSection::FixedShunt:
        take(m.fixedShunts);
        break;
    case PsseSection::Generator:
        take(m.generators);
        break;
    case PsseSection::Branch:
        take(m.branches);
        break;
    case PsseSection::Transformer:
        take(m.transformers);
        break;
    case PsseSection::TwoTerminalDc:
        take(m.twoTerminalDcLines);
        break;
    case PsseSection::VscDc:
        take(m.vscDcLines);
        break;
    case PsseSection::InterAreaTransfer:
        take(m.interAreaTransfers);
        break;
    case PsseSection::Facts:
        take(m.factsDevices);
        break;
    case PsseSection::SwitchedShunt:
        take(m.switchedShunts);
        break;
    case PsseSection::InductionMachine:
        take(m.inductionMachines);
        break;
    default:
        break;
    }
    return out;
}

// What is one record's identity, and what a record given again as written becomes. A device (a load, machine,
// shunt, branch, transformer, DC line, FACTS device, ...) is kept as a device of its own, the next copy of its
// identity, with one Warning per section that names the repeats' lines and identities; a record that others name by
// number (a bus, area, zone, owner, impedance correction table) is refused with one Error that names the repeat's
// line and the first one's. One that PSS/E would count the same but that is written otherwise (a branch the other
// way round, a branch and a transformer of the same buses and circuit, three windings in another order) is kept
// with a Warning of its own; anything else is a record of its own.
TEST(PsseRecords, ARecordGivenAgainIsKeptOrRefusedByKind) {
    enum Outcome { Refused, Repeat, KeptWithWarning, Kept };
    struct Case {
        const char* why;
        int section; // in the revision-33 order
        std::string record;
        Outcome outcome;
        int first = -1; // the record it repeats: its place in the clean file's section (section `firstSection`)
        int firstSection = -1;
        const char* message = "";
        const char* value = "";
        const char* fields = "";
        bool front = false;     // the added record goes in front of the section's others
        int repeatSection = -1; // the entry's record when it is not the added one: section and place in it
        int repeat = -1;
    };
    const Case cases[] = {
        {"a load given again", 1, "3,'1',1,1,1,999.0,1.0", Repeat, 0, 1,
         "Load given again with the same ID: kept as a load of its own", "3_1", "I, ID"},
        {"a load ID padded with blanks is the same ID", 1, "3,'1 ',1,1,1,999.0", Repeat, 0, 1,
         "Load given again with the same ID: kept as a load of its own", "3_1", "I, ID"},
        {"another load ID at the bus", 1, "3,'3',1,1,1,1.0", Kept},
        {"the same ID at another bus", 1, "4,'1',1,1,1,1.0", Kept},
        {"a fixed shunt given again", 2, "4,'1',1,0.0,99.0", Repeat, 0, 2,
         "Fixed shunt given again with the same ID: kept as a shunt of its own", "4_1", "I, ID"},
        {"a machine given again", 3, "2,'1',99.0", Repeat, 1, 3,
         "Generator given again with the same ID: kept as a unit of its own", "2_1", "I, ID"},
        {"a branch given again", 4, "2,3,'1',0.5,0.5", Repeat, 1, 4,
         "Branch given again with the same circuit id: kept as a parallel circuit", "2_3_1", "I, J, CKT"},
        {"a circuit ID in lower case is the same ID", 4, "1,4,'b1',0.5,0.5", Repeat, 2, 4,
         "Branch given again with the same circuit id: kept as a parallel circuit", "1_4_b1", "I, J, CKT"},
        {"a parallel circuit", 4, "2,3,'2',0.5,0.5", Kept},
        {"a branch written the other way round", 4, "3,2,'1',0.5,0.5", KeptWithWarning, 1, 4,
         "Same buses and circuit as a record already given, in another order or of another kind: both kept", "3_2_1",
         "I, J, CKT"},
        // The branch section comes first: the transformer is the later record.
        {"a branch of a two-winding transformer's buses and circuit", 4, "1,3,'1',0.5,0.5", KeptWithWarning, 3, 4,
         "Same buses and circuit as a record already given, in another order or of another kind: both kept", "1_3_1",
         "I, J, K, CKT", false, 5, 0},
        {"a two-winding transformer given again", 5, "1,3,0,'1',1,1,1,0,0,2,'T',1\n0.0,0.5,100.0\n1.0\n1.0", Repeat, 0,
         5, "Transformer given again with the same circuit id: kept as a parallel transformer", "1_3_1",
         "I, J, K, CKT"},
        {"a two-winding transformer of a branch's buses and circuit", 5,
         "2,1,0,'1',1,1,1,0,0,2,'T',1\n0.0,0.5,100.0\n1.0\n1.0", KeptWithWarning, 0, 4,
         "Same buses and circuit as a record already given, in another order or of another kind: both kept", "2_1_1",
         "I, J, K, CKT"},
        {"a three-winding transformer given again", 5,
         "2,3,4,'1',1,1,1,0,0,2,'T3',1\n0.0,0.5,100,0.0,0.1,100,0.0,0.1,100\n1.0\n1.0\n1.0", Repeat, 1, 5,
         "Transformer given again with the same circuit id: kept as a parallel transformer", "2_3_4_1", "I, J, K, CKT"},
        {"three windings in another order", 5,
         "4,2,3,'1',1,1,1,0,0,2,'T3',1\n0.0,0.5,100,0.0,0.1,100,0.0,0.1,100\n1.0\n1.0\n1.0", KeptWithWarning, 1, 5,
         "Same buses and circuit as a record already given, in another order or of another kind: both kept", "4_2_3_1",
         "I, J, K, CKT"},
        {"an area given again", 6, "1,1,0.0,10.0,'AGAIN'", Refused, 0, 6,
         "Area number already given: the repeat is refused", "1", "I"},
        {"a two-terminal dc line given again", 7, "'DC1 ',1,5.0,50.0,500.0\n3,2,90,5\n4,2,90,18", Repeat, 0, 7,
         "Two-terminal dc line given again with the same name: kept as a line of its own", "DC1", "NAME"},
        {"dc line names are not folded to upper case", 7, "'dc1',1,5.0,50.0,500.0\n3,2,90,5\n4,2,90,18", Kept},
        {"a VSC dc line given again", 8, "'VSC1',1,0.5\n3,1,1,-10.0,1.0,0,0,0,100\n4,2,2,10.0,1.0,0,0,0,100", Repeat, 0,
         8, "VSC dc line given again with the same name: kept as a line of its own", "VSC1", "NAME"},
        {"an impedance correction table given again", 9, "1,0.9,2.0,1.1,2.0", Refused, 0, 9,
         "Impedance correction table already given: the repeat is refused", "1", "I"},
        {"a zone given again", 12, "1,'Z2'", Refused, 0, 12, "Zone number already given: the repeat is refused", "1",
         "I"},
        {"an inter-area transfer given again", 13, "1,2,'1',99.0", Repeat, 0, 13,
         "Inter-area transfer given again with the same ID: kept as a transfer of its own", "1_2_1",
         "ARFROM, ARTO, TRID"},
        {"the transfer the other way is one of its own", 13, "2,1,'1',10.0", Kept},
        {"an owner given again", 14, "1,'O2'", Refused, 0, 14, "Owner number already given: the repeat is refused", "1",
         "I"},
        {"a FACTS device given again", 15, "'F1',1,2,1", Repeat, 0, 15,
         "FACTS device given again with the same name: kept as a device of its own", "F1", "NAME"},
        {"a FACTS device without a name has no name to repeat", 15, "'',1,2,1", Kept},
        {"a second switched shunt at a bus before revision 35", 16, "4,0,0,1,1.05,0.95,0,100.0,'',9.0,1,9.0", Repeat, 0,
         16, "Switched shunt given again at the same bus: kept as a shunt of its own", "4", "I"},
        {"an induction machine given again", 18, "4,'1',0", Repeat, 0, 18,
         "Induction machine given again with the same ID: kept as a machine of its own", "4_1", "I, ID"},
        // A record refused for a bad field leaves its identity to a later record: the first good one stands.
        {"a load refused for a bad field before it", 1, "3,'1',1,1,1,x", Kept, -1, -1, "", "", "", true},
    };
    Logger cleanLog;
    const RepeatFile clean = RepeatFile::v33();
    const std::optional<PsseModel> base = parsePsseRaw(clean.text(), cleanLog);
    ASSERT_TRUE(base);
    ASSERT_TRUE(cleanLog.entries.empty()) << allEntries(cleanLog);
    const std::vector<size_t> baseCounts = recordCounts(*base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RepeatFile f = clean;
        auto& section = f.sections[static_cast<size_t>(c.section)];
        section.insert(c.front ? section.begin() : section.end(), c.record);
        std::vector<std::vector<size_t>> at;
        const std::string text = f.text(&at);
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw(text, log);
        ASSERT_TRUE(m);
        std::vector<size_t> counts = recordCounts(*m);
        if (c.front) {
            // Only the record's own fault.
            ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
            EXPECT_EQ(log.entries[0].msg, "Not a number");
            EXPECT_EQ(counts, baseCounts);
            continue;
        }
        const int rs = c.repeatSection >= 0 ? c.repeatSection : c.section;
        const size_t repeatLine = c.repeatSection >= 0 ? at[rs][c.repeat] : at[rs].back();
        const std::string where =
            std::string(psseSectionName(psseSectionOrder(33)[rs])) + " line " + std::to_string(repeatLine);
        // No record but a kept repeat is a copy of another.
        std::vector<int> copies = repeats(*m, c.section);
        if (c.outcome == Repeat) {
            ASSERT_FALSE(copies.empty());
            EXPECT_EQ(copies.back(), 1) << "the added record is the second of its identity";
            copies.pop_back();
        }
        EXPECT_EQ(copies, std::vector<int>(copies.size(), 0));
        if (c.outcome == Kept) {
            EXPECT_TRUE(log.entries.empty()) << allEntries(log);
            EXPECT_NE(counts, baseCounts);
            continue;
        }
        ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
        const LogEntry& e = log.entries[0];
        EXPECT_EQ(e.severity, c.outcome == Refused ? LogSeverity::Error : LogSeverity::Warning);
        EXPECT_EQ(e.msg, c.message);
        EXPECT_EQ(e.device, where);
        EXPECT_EQ(e.value, c.value);
        const size_t firstLine = at[c.firstSection][c.first];
        EXPECT_EQ(e.expected_value, c.outcome == Repeat ? std::string()
                                                        : std::string("once, at ") +
                                                              psseSectionName(psseSectionOrder(33)[c.firstSection]) +
                                                              " line " + std::to_string(firstLine));
        EXPECT_EQ(e.device_property, c.fields);
        if (c.outcome == Refused) {
            EXPECT_EQ(counts, baseCounts) << "the repeat is refused";
        } else {
            // The slot of the added record's section among recordCounts.
            static const int slots[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, -1, -1, 11, 12, 13, 14, 15, -1, 16};
            std::vector<size_t> more = baseCounts;
            const size_t slot = static_cast<size_t>(slots[c.section]);
            ++more[slot];
            EXPECT_EQ(counts, more) << "both are kept";
        }
    }

    // The first record stands; a record given three times is two copies, in one Warning that names both lines.
    RepeatFile f = clean;
    f.sections[1].push_back("3,'1',1,1,1,999.0");
    f.sections[1].push_back("3,'1',1,1,1,998.0");
    std::vector<std::vector<size_t>> at;
    Logger log;
    const std::optional<PsseModel> m = parsePsseRaw(f.text(&at), log);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->loads.size(), 4u);
    EXPECT_DOUBLE_EQ(m->loads[0].PL, 50.0);
    EXPECT_DOUBLE_EQ(m->loads[3].PL, 998.0);
    EXPECT_EQ(repeats(*m, 1), (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(m->loads[3].origin.line, at[1][3]);
    ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
    EXPECT_EQ(log.entries[0].device, "load lines " + std::to_string(at[1][2]) + ", " + std::to_string(at[1][3]));
    EXPECT_EQ(log.entries[0].value, "3_1");

    // Repeats of many identities in one section: one Warning, the first five lines and identities, then the count.
    RepeatFile many = clean;
    for (const char* ckt : {"1", "2", "3", "4", "5", "6", "7"}) {
        many.sections[4].push_back(std::string("1,2,'") + ckt + "',0.01,0.1");
        many.sections[4].push_back(std::string("1,2,'") + ckt + "',0.01,0.1");
    }
    Logger manyLog;
    const std::optional<PsseModel> n = parsePsseRaw(many.text(&at), manyLog);
    ASSERT_TRUE(n);
    // Circuit 1 of 1-2 is in the clean file: both of its records are repeats, one of every other circuit.
    EXPECT_EQ(n->branches.size(), 3u + 14u);
    ASSERT_EQ(manyLog.entries.size(), 1u) << allEntries(manyLog);
    std::string lines = "branch lines ";
    for (size_t k : {3u, 4u, 6u, 8u, 10u})
        lines += std::to_string(at[4][k]) + (k == 10u ? "" : ", ");
    EXPECT_EQ(manyLog.entries[0].device, lines + " and 3 more");
    EXPECT_EQ(manyLog.entries[0].value, "1_2_1, 1_2_2, 1_2_3, 1_2_4, 1_2_5 and 2 more");

    // A branch written the other way round, kept, is itself a record that can be given again.
    RepeatFile g = clean;
    g.sections[4].push_back("3,2,'1',0.5,0.5");
    g.sections[4].push_back("3,2,'1',0.7,0.7");
    Logger twice;
    const std::optional<PsseModel> o = parsePsseRaw(g.text(&at), twice);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->branches.size(), 5u);
    EXPECT_EQ(repeats(*o, 4), (std::vector<int>{0, 0, 0, 0, 1}));
    ASSERT_EQ(twice.entries.size(), 2u) << allEntries(twice);
    EXPECT_EQ(twice.entries[0].severity, LogSeverity::Warning);
    EXPECT_EQ(twice.entries[1].msg, "Branch given again with the same circuit id: kept as a parallel circuit");
    EXPECT_EQ(twice.entries[1].device, "branch line " + std::to_string(at[4][4]));
    EXPECT_EQ(twice.entries[1].value, "3_2_1");
}

// Revisions 34 and 35: switching devices have an identity of their own (a switch and a branch of the same buses and
// circuit are two devices), and from revision 35 a bus holds switched shunts of different IDs.
TEST(PsseRecords, RepeatsOfRevisions34And35) {
    struct Case {
        const char* why;
        int rev;
        std::string sections; // the records after the bus section, terminators included
        size_t repeats, switches, switchedShunts;
        const char* message;
    };
    const std::string head34 = "0, 100.0, 34\nT\nT\n0\n1,'A',230.0,3\n2,'B',230.0,1\n0\n0\n0\n0\n";
    const std::string head35 = "0, 100.0, 35\nT\nT\n0\n1,'A',230.0,3\n2,'B',230.0,1\n0\n0\n0\n0\n";
    const std::string tail = "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";
    const char* const sw = "1,2,'BK',0.0001\n";
    const Case cases[] = {
        {"a switching device given again", 34, std::string("1,2,'1',0.01,0.1\n0\n") + sw + "1,2,'bk',0.0001\n", 1, 2, 0,
         "Switching device given again with the same circuit id: kept as a parallel switch"},
        {"a switch of a branch's buses and circuit", 34, std::string("1,2,'BK',0.01,0.1\n0\n") + sw, 0, 1, 0, ""},
        {"switched shunts of two IDs at one bus", 35,
         "0\n0\n" + tail + "2,'S1',1,0,1,1.05,0.95,0,0,100.0,'',15.0\n2,'S2',1,0,1,1.05,0.95,0,0,100.0,'',5.0\n", 0, 0,
         2, ""},
        {"a switched shunt given again", 35,
         "0\n0\n" + tail + "2,'S1',1,0,1,1.05,0.95,0,0,100.0,'',15.0\n2,'s1 ',1,0,1,1.05,0.95,0,0,100.0,'',5.0\n", 1, 0,
         2, "Switched shunt given again at the same bus: kept as a shunt of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw((c.rev == 34 ? head34 : head35) + c.sections + "0\nQ\n", log);
        ASSERT_TRUE(m);
        EXPECT_EQ(countEntries(log, LogSeverity::Error), 0u) << allEntries(log);
        EXPECT_EQ(countEntries(log, LogSeverity::Warning), c.repeats) << allEntries(log);
        EXPECT_EQ(m->switchingDevices.size(), c.switches);
        EXPECT_EQ(m->switchedShunts.size(), c.switchedShunts);
        if (c.repeats > 0) {
            EXPECT_EQ(log.entries[0].msg, c.message);
            EXPECT_EQ(log.entries[0].device_property, c.rev == 35 ? "I, ID" : "I, J, CKT");
        }
    }
}

// A record that lost a field on its way is refused rather than read shifted, when a field tells: a branch or winding
// from a bus to itself, a quoted token where a number is read (shown as written, in its own quotes), a real where an
// ID is read. Each is one Error naming the record's line and the field. Fields left out at the end of a line, and
// quoted names holding commas or slashes, are legal and read as written.
TEST(PsseRecords, ARecordThatLostAFieldIsRefused) {
    struct Case {
        const char* why;
        int section; // in the revision-33 order
        size_t index;
        const char* record;  // in place of the record of that index
        const char* message; // empty: a legal record, kept without an entry
        size_t line;         // the line of the record the Error names
        const char* field;
        const char* token;
        std::function<void(const PsseModel&)> kept = nullptr;
    };
    const char* const lost = "From a bus to itself";
    const char* const quoted = "Text in quotes where a number is read";
    const char* const line2of3 = "\n0.0,0.1,100,0.0,0.1,100,0.0,0.1,100";
    const std::string three = std::string("2,3,4,'1',1,1,1,0,0,2,'T3',1") + line2of3;
    const std::string threeK2 = std::string("2,3,2,'1',1,1,1,0,0,2,'T3',1") + line2of3 + "\n1.0\n1.0\n1.0";
    const std::string threeK3 = std::string("2,3,3,'1',1,1,1,0,0,2,'T3',1") + line2of3 + "\n1.0\n1.0\n1.0";
    const std::string threeJ2 = std::string("2,2,4,'1',1,1,1,0,0,2,'T3',1") + line2of3 + "\n1.0\n1.0\n1.0";
    const std::string winding1 = three + "\n'1.0'\n1.0\n1.0";
    const std::string winding3 = three + "\n1.0\n1.0\n\"1.0\"";
    const std::string negative3 = three + "\n1.0\n1.0\n-1.0";
    const char* const open = "A quote left open";
    const Case cases[] = {
        {"a winding on the first bus again", 5, 1, threeK2.c_str(), lost, 0, "K", "2"},
        {"a winding on the second bus again", 5, 1, threeK3.c_str(), lost, 0, "K", "3"},
        {"a three-winding transformer's first two buses one", 5, 1, threeJ2.c_str(), lost, 0, "J", "2"},
        {"a quoted impedance on line 2", 5, 0, "1,3,0,'1',1,1,1,0,0,2,'T',1\n0.0,'0.1',100.0\n1.0\n1.0", quoted, 1,
         "X1-2", "'0.1'"},
        {"a quoted ratio of winding 1", 5, 1, winding1.c_str(), quoted, 2, "WINDV1", "'1.0'"},
        {"a double-quoted ratio of winding 3", 5, 1, winding3.c_str(), quoted, 4, "WINDV3", "\"1.0\""},
        {"a quoted ratio on line 4", 5, 0, "1,3,0,'1',1,1,1,0,0,2,'T',1\n0.0,0.1,100.0\n1.0\n'1.0'", quoted, 3,
         "WINDV2", "'1.0'"},
        {"a double-quoted load", 1, 0, "3,'1',1,1,1,\"50.0\",10.0", quoted, 0, "PL", "\"50.0\""},
        {"quotes with nothing in them where a status is read", 1, 0, "3,'1','',1,1,50.0,10.0", quoted, 0, "STATUS",
         "''"},
        {"a quoted power of a machine", 3, 1, "2,'1','40.0',0.0,999,-999,1.01", quoted, 0, "PG", "'40.0'"},
        {"a machine without its ID", 3, 1, "2,40.0,0.0,999,-999,1.01", "A real number where an ID is read", 0, "ID",
         "40.0"},
        // A quote left open took the fields after it: the record cannot be read, whatever field it opened in.
        {"an ID whose quote is left open", 1, 0, "3,'1,1,1,1,50.0,10.0", open, 0, "ID", "'1,1,1,1,50.0,10.0"},
        {"a load P whose quote is left open", 1, 1, "3,'2',1,1,1,'20.0,5.0", open, 0, "PL", "'20.0,5.0"},
        {"a lone quote for RMIDNT", 16, 0, "4,0,0,1,1.05,0.95,0,100.0,',26.0,1,26.0", open, 0, "RMIDNT",
         "',26.0,1,26.0"},
        {"a doubled quote does not close it", 4, 2, "1,4,'B1'',0.01,0.1,0.02", open, 0, "CKT", "'B1'',0.01,0.1,0.02"},
        {"a ratio of winding 1 left open", 5, 0, "1,3,0,'1',1,1,1,0,0,2,'T',1\n0.0,0.1,100.0\n'1.0, 0.0, 5.0\n1.0",
         open, 2, "WINDV1", "'1.0, 0.0, 5.0"},
        {"a negative ratio of winding 3", 5, 1, negative3.c_str(), "A negative winding ratio", 4, "WINDV3", "-1.0"},
        {"a ratio of 0 is read as written: the conversion tells it", 5, 0,
         "1,3,0,'1',1,1,1,0,0,2,'T',1\n0.0,0.1,100.0\n0.0,0.0,5.0\n-0.0", "", 0, "", "",
         [](const PsseModel& m) {
             EXPECT_EQ(m.transformers[0].winding[0].WINDV, 0.0);
             EXPECT_TRUE(m.transformers[0].winding[0].WINDVgiven);
             EXPECT_TRUE(std::signbit(m.transformers[0].winding[1].WINDV));
         }},
        {"a branch that stops after X keeps the defaults of the rest", 4, 1, "2,3,'1',0.01,0.1", "", 0, "", "",
         [](const PsseModel& m) {
             const PsseBranch& b = m.branches[1];
             EXPECT_DOUBLE_EQ(b.X, 0.1);
             EXPECT_EQ(b.B, 0.0);
             EXPECT_EQ(b.RATEA, 0.0);
             EXPECT_EQ(b.ST, 1);
         }},
        {"a branch line ending in a comma", 4, 1, "2,3,'1',0.01,0.1,0.02,", "", 0, "", "",
         [](const PsseModel& m) { EXPECT_DOUBLE_EQ(m.branches[1].B, 0.02); }},
        {"a double-quoted circuit id", 4, 1, "2,3,\"1 \",0.01,0.1,0.02", "", 0, "", "",
         [](const PsseModel& m) { EXPECT_EQ(m.branches[1].CKT, "1"); }},
        {"an unquoted circuit id", 4, 1, "2,3,1,0.01,0.1,0.02", "", 0, "", "",
         [](const PsseModel& m) { EXPECT_EQ(m.branches[1].CKT, "1"); }},
        {"a bus name holding a comma and a slash", 0, 2, "3,'C, 3/4',230.0,1", "", 0, "", "",
         [](const PsseModel& m) {
             EXPECT_EQ(m.buses[2].NAME, "C, 3/4");
             EXPECT_DOUBLE_EQ(m.buses[2].BASKV, 230.0);
             EXPECT_EQ(m.buses[2].IDE, 1);
         }},
        {"a transformer name holding a comma and a slash", 5, 0,
         "1,3,0,'1',1,1,1,0,0,2,'T, 1/3',0\n0.0,0.1,100.0\n1.0\n1.0", "", 0, "", "",
         [](const PsseModel& m) {
             EXPECT_EQ(m.transformers[0].NAME, "T, 1/3");
             EXPECT_EQ(m.transformers[0].STAT, 0);
             EXPECT_DOUBLE_EQ(m.transformers[0].X1_2, 0.1);
         }},
    };
    const RepeatFile clean = RepeatFile::v33();
    Logger cleanLog;
    const std::optional<PsseModel> base = parsePsseRaw(clean.text(), cleanLog);
    ASSERT_TRUE(base);
    ASSERT_TRUE(cleanLog.entries.empty()) << allEntries(cleanLog);
    const std::vector<size_t> baseCounts = recordCounts(*base);
    // The slot of each section among recordCounts (-1: a section that is not read).
    static const int slots[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, -1, -1, 11, 12, 13, 14, 15};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RepeatFile f = clean;
        f.sections[static_cast<size_t>(c.section)][c.index] = c.record;
        std::vector<std::vector<size_t>> at;
        Logger log;
        const std::optional<PsseModel> m = parsePsseRaw(f.text(&at), log);
        ASSERT_TRUE(m);
        std::vector<size_t> expected = baseCounts;
        if (*c.message == '\0') {
            EXPECT_TRUE(log.entries.empty()) << allEntries(log);
            EXPECT_EQ(recordCounts(*m), expected);
            c.kept(*m);
            continue;
        }
        --expected[static_cast<size_t>(slots[c.section])];
        EXPECT_EQ(recordCounts(*m), expected) << "the record is refused";
        ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
        const LogEntry& e = log.entries[0];
        EXPECT_EQ(e.severity, LogSeverity::Error);
        EXPECT_EQ(e.msg, c.message);
        EXPECT_EQ(e.device, std::string(psseSectionName(psseSectionOrder(33)[static_cast<size_t>(c.section)])) +
                                " line " + std::to_string(at[static_cast<size_t>(c.section)][c.index] + c.line));
        EXPECT_EQ(e.device_property, c.field);
        EXPECT_EQ(e.value, c.token);
    }

    // A switching device of revision 34 from a bus to itself: line 12, after the header, the empty system-wide
    // block, two buses and five terminators.
    Logger log;
    const std::optional<PsseModel> m = parsePsseRaw(
        "0, 100.0, 34\nT\nT\n0\n1,'A',230.0,3\n2,'B',230.0,1\n0\n0\n0\n0\n0\n2,2,'BK',0.0001\n0\nQ\n", log);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->switchingDevices.empty());
    ASSERT_EQ(log.entries.size(), 1u) << allEntries(log);
    EXPECT_EQ(log.entries[0].msg, lost);
    EXPECT_EQ(log.entries[0].device, "system switching device line 12");
    EXPECT_EQ(log.entries[0].device_property, "J");
}

} // namespace
} // namespace ondrix
