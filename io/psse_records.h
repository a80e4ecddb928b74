#pragma once

#include "io/psse_tokens.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace ondrix {

// Plain records of a PSS/E .raw file, fields named as in the format. Defaults are PSS/E's own, so a field that a
// short line leaves out reads as PSS/E would read it. Each parse function takes the tokens of its line(s) and the
// revision, and reads the fields in the order that revision writes them.

struct PsseCaseIdentification {
    int IC = 0;
    double SBASE = 100.0;
    int REV = 33;
    int XFRRAT = 0;
    int NXFRAT = 0;
    double BASFRQ = 60.0;
};

// Where a record stands in its file, for the entries that name it after reading, and which copy of its identity
// it is: files of other tools give parallel devices one identity (psse_sections.h).
struct PsseOrigin {
    size_t line = 0; // the file line of the record's first line
    int repeat = 0;  // records of the same identity, written the same way, kept before this one
};

struct PsseOwnership {
    std::array<int, 4> O{{0, 0, 0, 0}};
    std::array<double, 4> F{{1.0, 1.0, 1.0, 1.0}};
};

struct PsseBus {
    int I = 0;
    std::string NAME;
    double BASKV = 0.0;
    int IDE = 1;
    int AREA = 1;
    int ZONE = 1;
    int OWNER = 1;
    double VM = 1.0;
    double VA = 0.0;
    double NVHI = 1.1;
    double NVLO = 0.9;
    double EVHI = 1.1;
    double EVLO = 0.9;
    double GL = 0.0; // revision 30 only: the bus shunt, MW at 1 p.u.
    double BL = 0.0;
    PsseOrigin origin;
};

struct PsseLoad {
    int I = 0;
    std::string ID = "1";
    int STATUS = 1;
    int AREA = 1;
    int ZONE = 1;
    double PL = 0.0, QL = 0.0, IP = 0.0, IQ = 0.0, YP = 0.0, YQ = 0.0;
    int OWNER = 1;
    double SCALE = 1.0;
    int INTRPT = 0;
    double DGENP = 0.0, DGENQ = 0.0;
    int DGENM = 0;
    std::string LOADTYPE;
    PsseOrigin origin;
};

struct PsseFixedShunt {
    int I = 0;
    std::string ID = "1";
    int STATUS = 1;
    double GL = 0.0;
    double BL = 0.0;
    PsseOrigin origin;
};

struct PsseGenerator {
    int I = 0;
    std::string ID = "1";
    double PG = 0.0, QG = 0.0;
    double QT = 9999.0, QB = -9999.0;
    double VS = 1.0;
    int IREG = 0;
    int NREG = 0;
    double MBASE = 100.0; // the case's SBASE when left out
    double ZR = 0.0, ZX = 1.0, RT = 0.0, XT = 0.0, GTAP = 1.0;
    int STAT = 1;
    double RMPCT = 100.0;
    double PT = 9999.0, PB = -9999.0;
    int BASLOD = 0;
    PsseOwnership owners;
    int WMOD = 0;
    double WPF = 1.0;
    PsseOrigin origin;
};

struct PsseBranch {
    int I = 0;
    int J = 0;
    std::string CKT = "1";
    double R = 0.0, X = 0.0, B = 0.0;
    std::string NAME;
    double RATEA = 0.0, RATEB = 0.0, RATEC = 0.0;
    std::array<double, 12> RATE{};
    double GI = 0.0, BI = 0.0, GJ = 0.0, BJ = 0.0; // per unit on SBASE
    int ST = 1;
    int MET = 1;
    double LEN = 0.0;
    PsseOwnership owners;
    PsseOrigin origin;
};

// A breaker or switch of the system switching device section (revisions 34 and 35).
struct PsseSwitchingDevice {
    int I = 0;
    int J = 0;
    std::string CKT = "1";
    double X = 0.0001;
    std::array<double, 12> RATE{};
    int STAT = 1;
    int NSTAT = 1;
    int MET = 1;
    int STYPE = 1;
    std::string NAME;
    PsseOrigin origin;
};

// A WINDV smaller than this in magnitude is no ratio: the files' writers mean ratio 1 by it (MATPOWER writes the
// WINDV1 of a pure phase shifter as 0), and the conversion reads it so. A negative WINDV is refused.
constexpr double psseNoRatio = 1e-6;

struct PsseWinding {
    double WINDV = 1.0;
    bool WINDVgiven = false; // with CW 2 a missing WINDV is the winding's nominal voltage
    double NOMV = 0.0;
    double ANG = 0.0;
    double RATA = 0.0, RATB = 0.0, RATC = 0.0;
    std::array<double, 12> RATE{};
    int COD = 0;
    int CONT = 0;
    int NODE = 0;
    double RMA = 1.1, RMI = 0.9, VMA = 1.1, VMI = 0.9;
    int NTP = 33;
    int TAB = 0;
    double CR = 0.0, CX = 0.0, CNXA = 0.0;
};

struct PsseTransformer {
    int windings = 2;
    int I = 0, J = 0, K = 0;
    std::string CKT = "1";
    int CW = 1, CZ = 1, CM = 1;
    double MAG1 = 0.0, MAG2 = 0.0;
    int NMETR = 2;
    std::string NAME;
    int STAT = 1;
    PsseOwnership owners;
    std::string VECGRP;
    int ZCOD = 0;
    double R1_2 = 0.0, X1_2 = 0.0, SBASE1_2 = 100.0; // the case's SBASE when left out
    double R2_3 = 0.0, X2_3 = 0.0, SBASE2_3 = 100.0;
    double R3_1 = 0.0, X3_1 = 0.0, SBASE3_1 = 100.0;
    double VMSTAR = 1.0, ANSTAR = 0.0;
    std::array<PsseWinding, 3> winding;
    PsseOrigin origin;
};

struct PsseArea {
    int I = 0;
    int ISW = 0;
    double PDES = 0.0;
    double PTOL = 10.0;
    std::string ARNAME;
    PsseOrigin origin;
};

// Zones and owners share this record.
struct PsseZone {
    int I = 0;
    std::string NAME;
    PsseOrigin origin;
};

struct PsseInterAreaTransfer {
    int ARFROM = 0;
    int ARTO = 0;
    std::string TRID = "1";
    double PTRAN = 0.0;
    PsseOrigin origin;
};

struct PsseImpedanceCorrection {
    int I = 0;
    // (T, Re F, Im F) points; Im F is 0 before revision 34.
    std::vector<std::array<double, 3>> points;
    PsseOrigin origin;
};

// One converter of a two-terminal DC line: the rectifier (IPR, NBR, ...) or the inverter (IPI, NBI, ...).
struct PsseDcConverter {
    int IP = 0;
    int NB = 0;
    double ANMX = 0.0, ANMN = 0.0, RC = 0.0, XC = 0.0, EBAS = 0.0;
    double TR = 1.0, TAP = 1.0, TMX = 1.5, TMN = 0.51, STP = 0.00625;
    int IC = 0;
    int ND = 0;
    int IF = 0;
    int IT = 0;
    std::string ID = "1";
    double XCAP = 0.0;
};

struct PsseTwoTerminalDcLine {
    std::string NAME; // a line number before revision 31
    int MDC = 0;
    double RDC = 0.0, SETVL = 0.0, VSCHD = 0.0, VCMOD = 0.0, RCOMP = 0.0, DELTI = 0.0;
    std::string METER = "I";
    double DCVMIN = 0.0;
    int CCCITMX = 20;
    double CCCACC = 1.0;
    PsseDcConverter rectifier;
    PsseDcConverter inverter;
    PsseOrigin origin;
};

struct PsseVscConverter {
    int IBUS = 0;
    int TYPE = 0;
    int MODE = 1;
    double DCSET = 0.0;
    double ACSET = 1.0;
    double ALOSS = 0.0, BLOSS = 0.0, MINLOSS = 0.0, SMAX = 0.0, IMAX = 0.0, PWF = 1.0;
    double MAXQ = 9999.0, MINQ = -9999.0;
    int REMOT = 0; // VSREG from revision 34
    int NREG = 0;
    double RMPCT = 100.0;
};

struct PsseVscDcLine {
    std::string NAME;
    int MDC = 1;
    double RDC = 0.0;
    PsseOwnership owners;
    std::array<PsseVscConverter, 2> converter;
    PsseOrigin origin;
};

struct PsseFactsDevice {
    std::string NAME; // a device number before revision 31
    int I = 0, J = 0;
    int MODE = 1;
    double PDES = 0.0, QDES = 0.0, VSET = 1.0, SHMX = 9999.0, TRMX = 9999.0, VTMN = 0.9, VTMX = 1.1, VSMX = 1.0;
    double IMX = 0.0, LINX = 0.05, RMPCT = 100.0;
    int OWNER = 1;
    double SET1 = 0.0, SET2 = 0.0;
    int VSREF = 0;
    int REMOT = 0; // FCREG from revision 34
    int NREG = 0;
    std::string MNAME;
    PsseOrigin origin;
};

struct PsseSwitchedShunt {
    int I = 0;
    std::string ID = "1";
    int MODSW = 1;
    int ADJM = 0;
    int STAT = 1;
    double VSWHI = 1.0, VSWLO = 1.0;
    int SWREM = 0;
    int NREG = 0;
    double RMPCT = 100.0;
    std::string RMIDNT;
    double BINIT = 0.0;
    std::array<int, 8> S{{1, 1, 1, 1, 1, 1, 1, 1}};
    std::array<int, 8> N{};
    std::array<double, 8> B{};
    PsseOrigin origin;
};

struct PsseInductionMachine {
    int I = 0;
    std::string ID = "1";
    int STAT = 1, SCODE = 1, DCODE = 1, AREA = 0, ZONE = 0, OWNER = 0, TCODE = 1, BCODE = 1;
    double MBASE = 100.0, RATEKV = 0.0;
    int PCODE = 1;
    double PSET = 0.0, H = 0.0, A = 1.0, B = 1.0, D = 1.0, E = 1.0, RA = 1.0, XA = 0.0, XM = 0.0, R1 = 0.0, X1 = 0.0,
           R2 = 999.0, X2 = 999.0, X3 = 0.0, E1 = 1.0, SE1 = 0.0, E2 = 0.0, SE2 = 0.0, IA1 = 0.0, IA2 = 0.0,
           XAMULT = 0.0;
    PsseOrigin origin;
};

using PsseTokenLine = std::vector<PsseToken>;

// The first field of a record that could not be read: a token that is no number of the field's type, or a field
// without a default left out. A record with a fault is refused whole.
struct PsseFault {
    int line = -1;     // which line of the record (0 for the first), -1: no fault
    std::string field; // the field's name as the format names it ("R", "WINDV1", "IPR")
    std::string token; // as written, without quotes (in its quotes when they are the fault); empty: left out
    const char* message = "";
    bool latin1 = false; // no fault: a text of the record was not UTF-8 and was read as Latin-1
    // No fault: an ID of more than two characters (PSS/E's hold two), kept as written; the first of the record.
    std::string longId;
    const char* longIdField = "";

    explicit operator bool() const { return line >= 0; }
};

// Each parse function reads the fields of its record from the tokens of its line(s) and notes the first fault.
void parsePsseCaseIdentification(const PsseTokenLine& t, PsseCaseIdentification& r, PsseFault& fault);
void parsePsseBus(const PsseTokenLine& t, int rev, PsseBus& r, PsseFault& fault);
void parsePsseLoad(const PsseTokenLine& t, int rev, PsseLoad& r, PsseFault& fault);
void parsePsseFixedShunt(const PsseTokenLine& t, int rev, PsseFixedShunt& r, PsseFault& fault);
void parsePsseGenerator(const PsseTokenLine& t, int rev, double sbase, PsseGenerator& r, PsseFault& fault);
void parsePsseBranch(const PsseTokenLine& t, int rev, PsseBranch& r, PsseFault& fault);
void parsePsseSwitchingDevice(const PsseTokenLine& t, int rev, PsseSwitchingDevice& r, PsseFault& fault);
// Line 1 alone; tells how many lines the record takes (4 for two windings, 5 for three).
int psseTransformerLineCount(const PsseTokenLine& line1);
// lines holds 4 (two windings) or 5 (three windings) token lines.
void parsePsseTransformer(const PsseTokenLine* lines, int lineCount, int rev, double sbase, PsseTransformer& r,
                          PsseFault& fault);
void parsePsseArea(const PsseTokenLine& t, int rev, PsseArea& r, PsseFault& fault);
void parsePsseZone(const PsseTokenLine& t, int rev, PsseZone& r, PsseFault& fault);
void parsePsseInterAreaTransfer(const PsseTokenLine& t, int rev, PsseInterAreaTransfer& r, PsseFault& fault);
// Adds one line of a table; returns true when the table is complete (revision 34 and later end it with 0, 0, 0).
// `line` is the line's place in the table, for the fault.
bool parsePsseImpedanceCorrectionLine(const PsseTokenLine& t, bool first, int rev, PsseImpedanceCorrection& r, int line,
                                      PsseFault& fault);
void parsePsseTwoTerminalDcLine(const PsseTokenLine* lines, int rev, PsseTwoTerminalDcLine& r, PsseFault& fault);
void parsePsseVscDcLine(const PsseTokenLine* lines, int rev, PsseVscDcLine& r, PsseFault& fault);
void parsePsseFactsDevice(const PsseTokenLine& t, int rev, PsseFactsDevice& r, PsseFault& fault);
void parsePsseSwitchedShunt(const PsseTokenLine& t, int rev, PsseSwitchedShunt& r, PsseFault& fault);
void parsePsseInductionMachine(const PsseTokenLine& t, int rev, PsseInductionMachine& r, PsseFault& fault);

} // namespace ondrix
