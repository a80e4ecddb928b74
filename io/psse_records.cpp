#include "io/psse_records.h"

#include <cmath>
#include <limits>

namespace ondrix {
namespace {

// Walks the tokens of one line in the order of a layout: each call takes the next token (absent or empty tokens
// keep the field's default). skip() passes over a field this reader does not keep.
class Fields {
public:
    explicit Fields(const PsseTokenLine& tokens) : t_(tokens) {}

    Fields& operator()(int& v) {
        if (i_ < t_.size())
            readPsseInt(t_[i_].text, v);
        ++i_;
        return *this;
    }
    Fields& operator()(double& v) {
        if (i_ < t_.size())
            readPsseDouble(t_[i_].text, v);
        ++i_;
        return *this;
    }
    Fields& operator()(std::string& v) {
        if (i_ < t_.size() && !(t_[i_].text.empty() && !t_[i_].quoted))
            readPsseText(t_[i_], v);
        ++i_;
        return *this;
    }
    template <size_t N> Fields& operator()(std::array<double, N>& v) {
        for (double& x : v)
            (*this)(x);
        return *this;
    }
    Fields& owners(PsseOwnership& o) {
        for (int k = 0; k < 4; ++k)
            (*this)(o.O[k])(o.F[k]);
        return *this;
    }
    // Whether the field about to be read is present and not empty.
    bool present() const { return i_ < t_.size() && !trimView(t_[i_].text).empty(); }

private:
    const PsseTokenLine& t_;
    size_t i_ = 0;
};

void readWinding(const PsseTokenLine& t, int rev, PsseWinding& w) {
    Fields f(t);
    w.WINDVgiven = f.present();
    f(w.WINDV)(w.NOMV)(w.ANG);
    if (rev >= 34) {
        f(w.RATE)(w.COD)(w.CONT);
        if (rev >= 35)
            f(w.NODE);
        f(w.RMA)(w.RMI)(w.VMA)(w.VMI)(w.NTP)(w.TAB)(w.CR)(w.CX)(w.CNXA);
        if (rev == 34)
            f(w.NODE);
        w.RATA = w.RATE[0];
        w.RATB = w.RATE[1];
        w.RATC = w.RATE[2];
    } else {
        f(w.RATA)(w.RATB)(w.RATC)(w.COD)(w.CONT)(w.RMA)(w.RMI)(w.VMA)(w.VMI)(w.NTP)(w.TAB)(w.CR)(w.CX);
        if (rev >= 32)
            f(w.CNXA);
        w.RATE[0] = w.RATA;
        w.RATE[1] = w.RATB;
        w.RATE[2] = w.RATC;
    }
}

void readDcConverter(const PsseTokenLine& t, int rev, PsseDcConverter& c) {
    Fields f(t);
    f(c.IP)(c.NB)(c.ANMX)(c.ANMN)(c.RC)(c.XC)(c.EBAS)(c.TR)(c.TAP)(c.TMX)(c.TMN)(c.STP)(c.IC);
    if (rev >= 35)
        f(c.ND);
    f(c.IF)(c.IT)(c.ID)(c.XCAP);
    if (rev == 34)
        f(c.ND);
}

void readVscConverter(const PsseTokenLine& t, int rev, PsseVscConverter& c) {
    Fields f(t);
    f(c.IBUS)(c.TYPE)(c.MODE)(c.DCSET)(c.ACSET)(c.ALOSS)(c.BLOSS)(c.MINLOSS)(c.SMAX)(c.IMAX)(c.PWF)(c.MAXQ)(c.MINQ);
    f(c.REMOT);
    if (rev >= 35)
        f(c.NREG)(c.RMPCT);
    else if (rev == 34)
        f(c.RMPCT)(c.NREG);
    else
        f(c.RMPCT);
}

} // namespace

void parsePsseCaseIdentification(const PsseTokenLine& t, PsseCaseIdentification& r) {
    double rev = r.REV;
    Fields{t}(r.IC)(r.SBASE)(rev)(r.XFRRAT)(r.NXFRAT)(r.BASFRQ);
    r.REV = std::isfinite(rev) && std::fabs(rev) < 1e6 ? static_cast<int>(rev) : 0;
}

void parsePsseBus(const PsseTokenLine& t, int rev, PsseBus& r) {
    Fields f(t);
    f(r.I)(r.NAME)(r.BASKV)(r.IDE);
    if (rev <= 30) {
        f(r.GL)(r.BL)(r.AREA)(r.ZONE)(r.VM)(r.VA)(r.OWNER);
        return;
    }
    f(r.AREA)(r.ZONE)(r.OWNER)(r.VM)(r.VA);
    if (rev >= 33)
        f(r.NVHI)(r.NVLO)(r.EVHI)(r.EVLO);
}

void parsePsseLoad(const PsseTokenLine& t, int rev, PsseLoad& r) {
    Fields f(t);
    f(r.I)(r.ID)(r.STATUS)(r.AREA)(r.ZONE)(r.PL)(r.QL)(r.IP)(r.IQ)(r.YP)(r.YQ)(r.OWNER);
    if (rev >= 32)
        f(r.SCALE);
    if (rev >= 33)
        f(r.INTRPT);
    if (rev >= 34)
        f(r.DGENP)(r.DGENQ)(r.DGENM);
    if (rev >= 35)
        f(r.LOADTYPE);
}

void parsePsseFixedShunt(const PsseTokenLine& t, int rev, PsseFixedShunt& r) {
    Fields{t}(r.I)(r.ID)(r.STATUS)(r.GL)(r.BL);
}

void parsePsseGenerator(const PsseTokenLine& t, int rev, double sbase, PsseGenerator& r) {
    Fields f(t);
    r.MBASE = sbase;
    f(r.I)(r.ID)(r.PG)(r.QG)(r.QT)(r.QB)(r.VS)(r.IREG);
    if (rev >= 35)
        f(r.NREG);
    f(r.MBASE)(r.ZR)(r.ZX)(r.RT)(r.XT)(r.GTAP)(r.STAT)(r.RMPCT)(r.PT)(r.PB);
    if (rev >= 35)
        f(r.BASLOD);
    f.owners(r.owners);
    if (rev >= 31)
        f(r.WMOD)(r.WPF);
    if (rev == 34)
        f(r.NREG);
}

void parsePsseBranch(const PsseTokenLine& t, int rev, PsseBranch& r) {
    Fields f(t);
    f(r.I)(r.J)(r.CKT)(r.R)(r.X)(r.B);
    if (rev >= 34) {
        f(r.NAME)(r.RATE);
        r.RATEA = r.RATE[0];
        r.RATEB = r.RATE[1];
        r.RATEC = r.RATE[2];
    } else {
        f(r.RATEA)(r.RATEB)(r.RATEC);
        r.RATE[0] = r.RATEA;
        r.RATE[1] = r.RATEB;
        r.RATE[2] = r.RATEC;
    }
    f(r.GI)(r.BI)(r.GJ)(r.BJ)(r.ST);
    if (rev >= 31)
        f(r.MET);
    f(r.LEN).owners(r.owners);
    // Up to revision 30 a negative J marks J as the metered end; older-style files labelled later do the same.
    // The most negative int has no positive counterpart: it stays as it is, and no bus has that number, so the
    // conversion logs the branch as one with a missing bus.
    if (r.J < 0 && r.J != std::numeric_limits<int>::min()) {
        r.J = -r.J;
        r.MET = 2;
    }
}

void parsePsseSwitchingDevice(const PsseTokenLine& t, int rev, PsseSwitchingDevice& r) {
    Fields{t}(r.I)(r.J)(r.CKT)(r.X)(r.RATE)(r.STAT)(r.NSTAT)(r.MET)(r.STYPE)(r.NAME);
}

int psseTransformerLineCount(const PsseTokenLine& line1) {
    int k = 0;
    if (line1.size() > 2)
        readPsseInt(line1[2].text, k);
    return k != 0 ? 5 : 4;
}

void parsePsseTransformer(const PsseTokenLine* lines, int lineCount, int rev, double sbase, PsseTransformer& r) {
    r.windings = lineCount == 5 ? 3 : 2;
    r.SBASE1_2 = r.SBASE2_3 = r.SBASE3_1 = sbase;
    Fields f1(lines[0]);
    f1(r.I)(r.J)(r.K)(r.CKT)(r.CW)(r.CZ)(r.CM)(r.MAG1)(r.MAG2)(r.NMETR)(r.NAME)(r.STAT).owners(r.owners);
    if (rev >= 33)
        f1(r.VECGRP);
    if (rev >= 34)
        f1(r.ZCOD);
    Fields f2(lines[1]);
    f2(r.R1_2)(r.X1_2)(r.SBASE1_2);
    if (r.windings == 3)
        f2(r.R2_3)(r.X2_3)(r.SBASE2_3)(r.R3_1)(r.X3_1)(r.SBASE3_1)(r.VMSTAR)(r.ANSTAR);
    readWinding(lines[2], rev, r.winding[0]);
    if (r.windings == 3) {
        readWinding(lines[3], rev, r.winding[1]);
        readWinding(lines[4], rev, r.winding[2]);
    } else {
        PsseWinding& w = r.winding[1];
        Fields f4(lines[3]);
        w.WINDVgiven = f4.present();
        f4(w.WINDV)(w.NOMV);
    }
}

void parsePsseArea(const PsseTokenLine& t, int rev, PsseArea& r) {
    Fields{t}(r.I)(r.ISW)(r.PDES)(r.PTOL)(r.ARNAME);
}

void parsePsseZone(const PsseTokenLine& t, int rev, PsseZone& r) {
    Fields{t}(r.I)(r.NAME);
}

void parsePsseInterAreaTransfer(const PsseTokenLine& t, int rev, PsseInterAreaTransfer& r) {
    Fields{t}(r.ARFROM)(r.ARTO)(r.TRID)(r.PTRAN);
}

bool parsePsseImpedanceCorrectionLine(const PsseTokenLine& t, bool first, int rev, PsseImpedanceCorrection& r) {
    size_t k = 0;
    if (first) {
        if (!t.empty())
            readPsseInt(t[0].text, r.I);
        k = 1;
    }
    const size_t width = rev >= 34 ? 3 : 2;
    for (; k < t.size(); k += width) {
        std::array<double, 3> p{0.0, 0.0, 0.0};
        for (size_t j = 0; j < width && k + j < t.size(); ++j)
            readPsseDouble(t[k + j].text, p[j]);
        // A point of zeros closes the table: F is never 0 in a real point.
        if (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0)
            return true;
        r.points.push_back(p);
    }
    // Before revision 34 a table is one line; from 34 on it runs until its zero point.
    return rev < 34;
}

void parsePsseTwoTerminalDcLine(const PsseTokenLine* lines, int rev, PsseTwoTerminalDcLine& r) {
    Fields{lines[0]}(r.NAME)(r.MDC)(r.RDC)(r.SETVL)(r.VSCHD)(r.VCMOD)(r.RCOMP)(r.DELTI)(r.METER)(r.DCVMIN)(r.CCCITMX)(
        r.CCCACC);
    readDcConverter(lines[1], rev, r.rectifier);
    readDcConverter(lines[2], rev, r.inverter);
}

void parsePsseVscDcLine(const PsseTokenLine* lines, int rev, PsseVscDcLine& r) {
    Fields{lines[0]}(r.NAME)(r.MDC)(r.RDC).owners(r.owners);
    readVscConverter(lines[1], rev, r.converter[0]);
    readVscConverter(lines[2], rev, r.converter[1]);
}

void parsePsseFactsDevice(const PsseTokenLine& t, int rev, PsseFactsDevice& r) {
    Fields f(t);
    f(r.NAME)(r.I)(r.J)(r.MODE)(r.PDES)(r.QDES)(r.VSET)(r.SHMX)(r.TRMX)(r.VTMN)(r.VTMX)(r.VSMX)(r.IMX)(r.LINX);
    f(r.RMPCT)(r.OWNER)(r.SET1)(r.SET2)(r.VSREF);
    if (rev >= 35)
        f(r.REMOT)(r.NREG)(r.MNAME);
    else if (rev == 34)
        f(r.REMOT)(r.MNAME)(r.NREG);
    else if (rev >= 31)
        f(r.REMOT)(r.MNAME);
}

void parsePsseSwitchedShunt(const PsseTokenLine& t, int rev, PsseSwitchedShunt& r) {
    Fields f(t);
    f(r.I);
    if (rev >= 35) {
        f(r.ID)(r.MODSW)(r.ADJM)(r.STAT)(r.VSWHI)(r.VSWLO)(r.SWREM)(r.NREG)(r.RMPCT)(r.RMIDNT)(r.BINIT);
        for (int k = 0; k < 8; ++k)
            f(r.S[k])(r.N[k])(r.B[k]);
        return;
    }
    f(r.MODSW);
    if (rev >= 32)
        f(r.ADJM)(r.STAT);
    f(r.VSWHI)(r.VSWLO)(r.SWREM)(r.RMPCT)(r.RMIDNT)(r.BINIT);
    for (int k = 0; k < 8; ++k)
        f(r.N[k])(r.B[k]);
    if (rev == 34)
        f(r.NREG);
}

void parsePsseInductionMachine(const PsseTokenLine& t, int rev, PsseInductionMachine& r) {
    Fields f(t);
    f(r.I)(r.ID)(r.STAT)(r.SCODE)(r.DCODE)(r.AREA)(r.ZONE)(r.OWNER)(r.TCODE)(r.BCODE)(r.MBASE)(r.RATEKV)(r.PCODE);
    f(r.PSET)(r.H)(r.A)(r.B)(r.D)(r.E)(r.RA)(r.XA)(r.XM)(r.R1)(r.X1)(r.R2)(r.X2)(r.X3)(r.E1)(r.SE1)(r.E2)(r.SE2);
    f(r.IA1)(r.IA2)(r.XAMULT);
}

} // namespace ondrix
