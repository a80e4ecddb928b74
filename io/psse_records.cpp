#include "io/psse_records.h"

#include <cmath>
#include <limits>

namespace ondrix {
namespace {

// Walks the tokens of one line in the order of a layout: each call takes the next token (absent or empty tokens
// keep the field's default). The first token that is no number of its field's type, and the first field without a
// default that is left out (need), is noted as the record's fault. The suffix completes the field names of a part
// that the format numbers ("WINDV" of winding 2 is WINDV2, "IP" of the rectifier IPR).
class Fields {
public:
    Fields(const PsseTokenLine& tokens, int line, PsseFault& fault, const char* suffix = "")
        : t_(tokens), line_(line), fault_(fault), suffix_(suffix) {}

    Fields& operator()(int& v, const char* name) {
        if (i_ < t_.size())
            note(quoting(t_[i_]) != PsseRead::Read ? quoting(t_[i_]) : readPsseInt(t_[i_].text, v), name);
        ++i_;
        return *this;
    }
    Fields& operator()(double& v, const char* name) {
        if (i_ < t_.size())
            note(quoting(t_[i_]) != PsseRead::Read ? quoting(t_[i_]) : readPsseDouble(t_[i_].text, v), name);
        ++i_;
        return *this;
    }
    Fields& operator()(std::string& v, const char* name) {
        if (i_ < t_.size() && t_[i_].open)
            note(PsseRead::OpenQuote, name);
        else if (i_ < t_.size() && !(t_[i_].text.empty() && !t_[i_].quoted) && readPsseText(t_[i_], v))
            fault_.latin1 = true;
        ++i_;
        return *this;
    }
    // A circuit or device ID. A real written there unquoted is the value of the field after it: the record lost a
    // field on its way (no writer puts an ID as a real), and it cannot be read. PSS/E's IDs hold two characters;
    // a longer one is kept as written and noted.
    Fields& id(std::string& v, const char* name) {
        if (i_ < t_.size() && !t_[i_].quoted && isPsseReal(t_[i_].text) && !fault_) {
            fault_.line = line_;
            fault_.field = name;
            fault_.token = std::string(trimView(t_[i_].text));
            fault_.message = "A real number where an ID is read";
        }
        const bool given = i_ < t_.size();
        (*this)(v, name);
        if (given && fault_.longId.empty() && characters(v) > 2) {
            fault_.longId = v;
            fault_.longIdField = name;
        }
        return *this;
    }
    // A bound (a power limit, a rating, a tap or voltage limit): Inf stands for no limit.
    Fields& limit(double& v, const char* name) {
        if (i_ < t_.size())
            note(quoting(t_[i_]) != PsseRead::Read ? quoting(t_[i_]) : readPsseLimit(t_[i_].text, v), name);
        ++i_;
        return *this;
    }
    template <size_t N> Fields& limit(std::array<double, N>& v, const char* name) {
        for (size_t k = 0; k < N; ++k) {
            if (i_ < t_.size())
                note(quoting(t_[i_]) != PsseRead::Read ? quoting(t_[i_]) : readPsseLimit(t_[i_].text, v[k]), name,
                     static_cast<int>(k) + 1);
            ++i_;
        }
        return *this;
    }
    Fields& owners(PsseOwnership& o) {
        static const char* const names[4][2] = {{"O1", "F1"}, {"O2", "F2"}, {"O3", "F3"}, {"O4", "F4"}};
        for (int k = 0; k < 4; ++k)
            (*this)(o.O[k], names[k][0])(o.F[k], names[k][1]);
        return *this;
    }
    // A field that has no default: left out or empty, the record cannot be read.
    template <class T> Fields& need(T& v, const char* name) {
        if (!present() && !fault_) {
            fault_.line = line_;
            fault_.field = std::string(name) + suffix_;
            fault_.token.clear();
            fault_.message = "Required field missing";
        }
        return (*this)(v, name);
    }
    // Whether the field about to be read is present and not empty.
    bool present() const { return i_ < t_.size() && !trimView(t_[i_].text).empty(); }

private:
    // A quote left open took the fields after it into its text, so the record cannot be read: in a text field as in
    // a numeric one. Text in quotes is no number. Read: the token is for its field's reader.
    static PsseRead quoting(const PsseToken& t) {
        return t.open ? PsseRead::OpenQuote : t.quoted ? PsseRead::Quoted : PsseRead::Read;
    }

    // Letters, not bytes: a UTF-8 text's continuation bytes do not count.
    static size_t characters(const std::string& text) {
        size_t n = 0;
        for (const char c : text)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    }

    void note(PsseRead result, const char* name, int index = 0) {
        if (result == PsseRead::Read || result == PsseRead::Blank || fault_)
            return;
        fault_.line = line_;
        fault_.field = name;
        if (index > 0)
            fault_.field += std::to_string(index);
        else
            fault_.field += suffix_;
        // A quoted token is shown in its quotes as written, blanks and all; one left open without a closing quote.
        const PsseToken& t = t_[i_];
        if (result == PsseRead::Quoted)
            fault_.token = t.quote + std::string(t.text) + t.quote;
        else if (result == PsseRead::OpenQuote)
            fault_.token = t.quote + std::string(t.text);
        else
            fault_.token = std::string(trimView(t.text));
        fault_.message = psseReadMessage(result);
    }

    const PsseTokenLine& t_;
    size_t i_ = 0;
    int line_;
    PsseFault& fault_;
    const char* suffix_;
};

// PSS/E refuses a branch, or a transformer winding, from a bus to itself.
void sameBus(const PsseTokenLine& t, size_t index, const char* name, PsseFault& fault) {
    if (fault)
        return;
    fault.line = 0;
    fault.field = name;
    fault.token = index < t.size() ? std::string(trimView(t[index].text)) : std::string();
    fault.message = "From a bus to itself";
}

// No transformer has a negative turns ratio: such a WINDV is refused (one of 0 is no ratio, psseNoRatio).
void negativeRatio(const PsseTokenLine& t, int line, const PsseWinding& w, const char* name, PsseFault& fault) {
    if (fault || !w.WINDVgiven || !(w.WINDV < -psseNoRatio))
        return;
    fault.line = line;
    fault.field = name;
    fault.token = std::string(trimView(t[0].text));
    fault.message = "A negative winding ratio";
}

void readWinding(const PsseTokenLine& t, int line, int rev, PsseWinding& w, PsseFault& fault, const char* n) {
    Fields f(t, line, fault, n);
    w.WINDVgiven = f.present();
    f(w.WINDV, "WINDV")(w.NOMV, "NOMV")(w.ANG, "ANG");
    if (rev >= 34) {
        f.limit(w.RATE, "RATE")(w.COD, "COD")(w.CONT, "CONT");
        if (rev >= 35)
            f(w.NODE, "NODE");
        f.limit(w.RMA, "RMA").limit(w.RMI, "RMI").limit(w.VMA, "VMA").limit(w.VMI, "VMI");
        f(w.NTP, "NTP")(w.TAB, "TAB")(w.CR, "CR")(w.CX, "CX");
        f(w.CNXA, "CNXA");
        if (rev == 34)
            f(w.NODE, "NODE");
        w.RATA = w.RATE[0];
        w.RATB = w.RATE[1];
        w.RATC = w.RATE[2];
    } else {
        f.limit(w.RATA, "RATA").limit(w.RATB, "RATB").limit(w.RATC, "RATC")(w.COD, "COD")(w.CONT, "CONT");
        f.limit(w.RMA, "RMA").limit(w.RMI, "RMI").limit(w.VMA, "VMA").limit(w.VMI, "VMI");
        f(w.NTP, "NTP")(w.TAB, "TAB")(w.CR, "CR")(w.CX, "CX");
        if (rev >= 32)
            f(w.CNXA, "CNXA");
        w.RATE[0] = w.RATA;
        w.RATE[1] = w.RATB;
        w.RATE[2] = w.RATC;
    }
}

void readDcConverter(const PsseTokenLine& t, int line, int rev, PsseDcConverter& c, PsseFault& fault,
                     const char* side) {
    Fields f(t, line, fault, side);
    f.need(c.IP, "IP")(c.NB, "NB")(c.ANMX, "ANMX")(c.ANMN, "ANMN")(c.RC, "RC")(c.XC, "XC")(c.EBAS, "EBAS");
    f(c.TR, "TR")(c.TAP, "TAP").limit(c.TMX, "TMX").limit(c.TMN, "TMN")(c.STP, "STP")(c.IC, "IC");
    if (rev >= 35)
        f(c.ND, "ND");
    f(c.IF, "IF")(c.IT, "IT")(c.ID, "ID")(c.XCAP, "XCAP");
    if (rev == 34)
        f(c.ND, "ND");
}

void readVscConverter(const PsseTokenLine& t, int line, int rev, PsseVscConverter& c, PsseFault& fault, const char* n) {
    Fields f(t, line, fault, n);
    f.need(c.IBUS, "IBUS")(c.TYPE, "TYPE")(c.MODE, "MODE")(c.DCSET, "DCSET")(c.ACSET, "ACSET")(c.ALOSS, "ALOSS");
    f(c.BLOSS, "BLOSS")(c.MINLOSS, "MINLOSS").limit(c.SMAX, "SMAX").limit(c.IMAX, "IMAX")(c.PWF, "PWF");
    f.limit(c.MAXQ, "MAXQ").limit(c.MINQ, "MINQ")(c.REMOT, rev >= 34 ? "VSREG" : "REMOT");
    if (rev >= 35)
        f(c.NREG, "NREG")(c.RMPCT, "RMPCT");
    else if (rev == 34)
        f(c.RMPCT, "RMPCT")(c.NREG, "NREG");
    else
        f(c.RMPCT, "RMPCT");
}

} // namespace

void parsePsseCaseIdentification(const PsseTokenLine& t, PsseCaseIdentification& r, PsseFault& fault) {
    double rev = r.REV;
    Fields{t, 0, fault}(r.IC, "IC")(r.SBASE, "SBASE")(rev, "REV")(r.XFRRAT, "XFRRAT")(r.NXFRAT, "NXFRAT")(r.BASFRQ,
                                                                                                          "BASFRQ");
    r.REV = std::isfinite(rev) && std::fabs(rev) < 1e6 ? static_cast<int>(rev) : 0;
}

void parsePsseBus(const PsseTokenLine& t, int rev, PsseBus& r, PsseFault& fault) {
    Fields f(t, 0, fault);
    f.need(r.I, "I")(r.NAME, "NAME")(r.BASKV, "BASKV")(r.IDE, "IDE");
    if (rev <= 30) {
        f(r.GL, "GL")(r.BL, "BL")(r.AREA, "AREA")(r.ZONE, "ZONE")(r.VM, "VM")(r.VA, "VA")(r.OWNER, "OWNER");
        return;
    }
    f(r.AREA, "AREA")(r.ZONE, "ZONE")(r.OWNER, "OWNER")(r.VM, "VM")(r.VA, "VA");
    if (rev >= 33)
        f.limit(r.NVHI, "NVHI").limit(r.NVLO, "NVLO").limit(r.EVHI, "EVHI").limit(r.EVLO, "EVLO");
}

void parsePsseLoad(const PsseTokenLine& t, int rev, PsseLoad& r, PsseFault& fault) {
    Fields f(t, 0, fault);
    f.need(r.I, "I").id(r.ID, "ID")(r.STATUS, "STATUS")(r.AREA, "AREA")(r.ZONE, "ZONE")(r.PL, "PL")(r.QL, "QL");
    f(r.IP, "IP")(r.IQ, "IQ")(r.YP, "YP")(r.YQ, "YQ")(r.OWNER, "OWNER");
    if (rev >= 32)
        f(r.SCALE, "SCALE");
    if (rev >= 33)
        f(r.INTRPT, "INTRPT");
    if (rev >= 34)
        f(r.DGENP, "DGENP")(r.DGENQ, "DGENQ")(r.DGENM, "DGENF");
    if (rev >= 35)
        f(r.LOADTYPE, "LOADTYPE");
}

void parsePsseFixedShunt(const PsseTokenLine& t, int rev, PsseFixedShunt& r, PsseFault& fault) {
    Fields{t, 0, fault}.need(r.I, "I").id(r.ID, "ID")(r.STATUS, "STATUS")(r.GL, "GL")(r.BL, "BL");
}

void parsePsseGenerator(const PsseTokenLine& t, int rev, double sbase, PsseGenerator& r, PsseFault& fault) {
    Fields f(t, 0, fault);
    r.MBASE = sbase;
    f.need(r.I, "I").id(r.ID, "ID")(r.PG, "PG")(r.QG, "QG").limit(r.QT, "QT").limit(r.QB, "QB")(r.VS, "VS");
    f(r.IREG, "IREG");
    if (rev >= 35)
        f(r.NREG, "NREG");
    f(r.MBASE, "MBASE")(r.ZR, "ZR")(r.ZX, "ZX")(r.RT, "RT")(r.XT, "XT")(r.GTAP, "GTAP")(r.STAT, "STAT");
    f(r.RMPCT, "RMPCT").limit(r.PT, "PT").limit(r.PB, "PB");
    if (rev >= 35)
        f(r.BASLOD, "BASLOD");
    f.owners(r.owners);
    if (rev >= 31)
        f(r.WMOD, "WMOD")(r.WPF, "WPF");
    if (rev == 34)
        f(r.NREG, "NREG");
}

void parsePsseBranch(const PsseTokenLine& t, int rev, PsseBranch& r, PsseFault& fault) {
    Fields f(t, 0, fault);
    f.need(r.I, "I").need(r.J, "J").id(r.CKT, "CKT")(r.R, "R").need(r.X, "X")(r.B, "B");
    if (rev >= 34) {
        f(r.NAME, "NAME").limit(r.RATE, "RATE");
        r.RATEA = r.RATE[0];
        r.RATEB = r.RATE[1];
        r.RATEC = r.RATE[2];
    } else {
        f.limit(r.RATEA, "RATEA").limit(r.RATEB, "RATEB").limit(r.RATEC, "RATEC");
        r.RATE[0] = r.RATEA;
        r.RATE[1] = r.RATEB;
        r.RATE[2] = r.RATEC;
    }
    f(r.GI, "GI")(r.BI, "BI")(r.GJ, "GJ")(r.BJ, "BJ")(r.ST, "ST");
    if (rev >= 31)
        f(r.MET, "MET");
    f(r.LEN, "LEN").owners(r.owners);
    // Up to revision 30 a negative J marks J as the metered end; older-style files labelled later do the same.
    // The most negative int has no positive counterpart: it stays as it is, and no bus has that number, so the
    // conversion logs the branch as one with a missing bus.
    if (r.J < 0 && r.J != std::numeric_limits<int>::min()) {
        r.J = -r.J;
        r.MET = 2;
    }
    if (r.I == r.J)
        sameBus(t, 1, "J", fault);
}

void parsePsseSwitchingDevice(const PsseTokenLine& t, int rev, PsseSwitchingDevice& r, PsseFault& fault) {
    Fields f(t, 0, fault);
    f.need(r.I, "I").need(r.J, "J").id(r.CKT, "CKT")(r.X, "X").limit(r.RATE, "RATE")(r.STAT, "STAT");
    f(r.NSTAT, "NSTAT")(r.MET, "MET")(r.STYPE, "STYPE")(r.NAME, "NAME");
    if (r.I == r.J)
        sameBus(t, 1, "J", fault);
}

int psseTransformerLineCount(const PsseTokenLine& line1) {
    int k = 0;
    if (line1.size() > 2)
        readPsseInt(line1[2].text, k);
    return k != 0 ? 5 : 4;
}

void parsePsseTransformer(const PsseTokenLine* lines, int lineCount, int rev, double sbase, PsseTransformer& r,
                          PsseFault& fault) {
    r.windings = lineCount == 5 ? 3 : 2;
    r.SBASE1_2 = r.SBASE2_3 = r.SBASE3_1 = sbase;
    Fields f1(lines[0], 0, fault);
    f1.need(r.I, "I").need(r.J, "J")(r.K, "K").id(r.CKT, "CKT")(r.CW, "CW")(r.CZ, "CZ")(r.CM, "CM")(r.MAG1, "MAG1");
    f1(r.MAG2, "MAG2")(r.NMETR, "NMETR")(r.NAME, "NAME")(r.STAT, "STAT").owners(r.owners);
    if (rev >= 33)
        f1(r.VECGRP, "VECGRP");
    if (rev >= 34)
        f1(r.ZCOD, "ZCOD");
    Fields f2(lines[1], 1, fault);
    f2(r.R1_2, "R1-2").need(r.X1_2, "X1-2")(r.SBASE1_2, "SBASE1-2");
    if (r.windings == 3) {
        f2(r.R2_3, "R2-3").need(r.X2_3, "X2-3")(r.SBASE2_3, "SBASE2-3")(r.R3_1, "R3-1").need(r.X3_1, "X3-1");
        f2(r.SBASE3_1, "SBASE3-1")(r.VMSTAR, "VMSTAR")(r.ANSTAR, "ANSTAR");
    }
    readWinding(lines[2], 2, rev, r.winding[0], fault, "1");
    if (r.windings == 3) {
        readWinding(lines[3], 3, rev, r.winding[1], fault, "2");
        readWinding(lines[4], 4, rev, r.winding[2], fault, "3");
    } else {
        PsseWinding& w = r.winding[1];
        Fields f4(lines[3], 3, fault, "2");
        w.WINDVgiven = f4.present();
        f4(w.WINDV, "WINDV")(w.NOMV, "NOMV");
    }
    if (r.I == r.J)
        sameBus(lines[0], 1, "J", fault);
    else if (r.windings == 3 && (r.K == r.I || r.K == r.J))
        sameBus(lines[0], 2, "K", fault);
    static const char* const windv[3] = {"WINDV1", "WINDV2", "WINDV3"};
    for (int k = 0; k < r.windings; ++k)
        negativeRatio(lines[2 + k], 2 + k, r.winding[k], windv[k], fault);
}

void parsePsseArea(const PsseTokenLine& t, int rev, PsseArea& r, PsseFault& fault) {
    Fields{t, 0, fault}.need(r.I, "I")(r.ISW, "ISW")(r.PDES, "PDES")(r.PTOL, "PTOL")(r.ARNAME, "ARNAME");
}

void parsePsseZone(const PsseTokenLine& t, int rev, PsseZone& r, PsseFault& fault) {
    Fields{t, 0, fault}.need(r.I, "I")(r.NAME, "NAME");
}

void parsePsseInterAreaTransfer(const PsseTokenLine& t, int rev, PsseInterAreaTransfer& r, PsseFault& fault) {
    Fields{t, 0, fault}.need(r.ARFROM, "ARFROM").need(r.ARTO, "ARTO").id(r.TRID, "TRID")(r.PTRAN, "PTRAN");
}

bool parsePsseImpedanceCorrectionLine(const PsseTokenLine& t, bool first, int rev, PsseImpedanceCorrection& r, int line,
                                      PsseFault& fault) {
    Fields f(t, line, fault);
    size_t k = 0;
    if (first) {
        f.need(r.I, "I");
        k = 1;
    }
    static const char* const names[3] = {"T", "F", "F"};
    const size_t width = rev >= 34 ? 3 : 2;
    for (; k < t.size(); k += width) {
        std::array<double, 3> p{0.0, 0.0, 0.0};
        for (size_t j = 0; j < width; ++j)
            f(p[j], names[j]);
        // A point of zeros closes the table: F is never 0 in a real point.
        if (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0)
            return true;
        r.points.push_back(p);
    }
    // Before revision 34 a table is one line; from 34 on it runs until its zero point.
    return rev < 34;
}

void parsePsseTwoTerminalDcLine(const PsseTokenLine* lines, int rev, PsseTwoTerminalDcLine& r, PsseFault& fault) {
    Fields f(lines[0], 0, fault);
    f(r.NAME, "NAME")(r.MDC, "MDC")(r.RDC, "RDC")(r.SETVL, "SETVL")(r.VSCHD, "VSCHD")(r.VCMOD, "VCMOD");
    f(r.RCOMP, "RCOMP")(r.DELTI, "DELTI")(r.METER, "METER").limit(r.DCVMIN, "DCVMIN")(r.CCCITMX, "CCCITMX");
    f(r.CCCACC, "CCCACC");
    readDcConverter(lines[1], 1, rev, r.rectifier, fault, "R");
    readDcConverter(lines[2], 2, rev, r.inverter, fault, "I");
}

void parsePsseVscDcLine(const PsseTokenLine* lines, int rev, PsseVscDcLine& r, PsseFault& fault) {
    Fields{lines[0], 0, fault}(r.NAME, "NAME")(r.MDC, "MDC")(r.RDC, "RDC").owners(r.owners);
    readVscConverter(lines[1], 1, rev, r.converter[0], fault, "1");
    readVscConverter(lines[2], 2, rev, r.converter[1], fault, "2");
}

void parsePsseFactsDevice(const PsseTokenLine& t, int rev, PsseFactsDevice& r, PsseFault& fault) {
    Fields f(t, 0, fault);
    f(r.NAME, "NAME").need(r.I, "I")(r.J, "J")(r.MODE, "MODE")(r.PDES, "PDES")(r.QDES, "QDES")(r.VSET, "VSET");
    f.limit(r.SHMX, "SHMX").limit(r.TRMX, "TRMX").limit(r.VTMN, "VTMN").limit(r.VTMX, "VTMX").limit(r.VSMX, "VSMX");
    f.limit(r.IMX, "IMX")(r.LINX, "LINX");
    f(r.RMPCT, "RMPCT")(r.OWNER, "OWNER")(r.SET1, "SET1")(r.SET2, "SET2")(r.VSREF, "VSREF");
    const char* remote = rev >= 34 ? "FCREG" : "REMOT";
    if (rev >= 35)
        f(r.REMOT, remote)(r.NREG, "NREG")(r.MNAME, "MNAME");
    else if (rev == 34)
        f(r.REMOT, remote)(r.MNAME, "MNAME")(r.NREG, "NREG");
    else if (rev >= 31)
        f(r.REMOT, remote)(r.MNAME, "MNAME");
}

void parsePsseSwitchedShunt(const PsseTokenLine& t, int rev, PsseSwitchedShunt& r, PsseFault& fault) {
    static const char* const S[8] = {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"};
    static const char* const N[8] = {"N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8"};
    static const char* const B[8] = {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"};
    Fields f(t, 0, fault);
    f.need(r.I, "I");
    if (rev >= 35) {
        f.id(r.ID, "ID")(r.MODSW, "MODSW")(r.ADJM, "ADJM")(r.STAT, "ST")
            .limit(r.VSWHI, "VSWHI")
            .limit(r.VSWLO, "VSWLO");
        f(r.SWREM, "SWREG")(r.NREG, "NREG")(r.RMPCT, "RMPCT")(r.RMIDNT, "RMIDNT")(r.BINIT, "BINIT");
        for (int k = 0; k < 8; ++k)
            f(r.S[k], S[k])(r.N[k], N[k])(r.B[k], B[k]);
        return;
    }
    f(r.MODSW, "MODSW");
    if (rev >= 32)
        f(r.ADJM, "ADJM")(r.STAT, "STAT");
    f.limit(r.VSWHI, "VSWHI").limit(r.VSWLO, "VSWLO")(r.SWREM, rev >= 34 ? "SWREG" : "SWREM")(r.RMPCT, "RMPCT");
    f(r.RMIDNT, "RMIDNT")(r.BINIT, "BINIT");
    for (int k = 0; k < 8; ++k)
        f(r.N[k], N[k])(r.B[k], B[k]);
    if (rev == 34)
        f(r.NREG, "NREG");
}

void parsePsseInductionMachine(const PsseTokenLine& t, int rev, PsseInductionMachine& r, PsseFault& fault) {
    Fields f(t, 0, fault);
    f.need(r.I, "I").id(r.ID, "ID")(r.STAT, "STAT")(r.SCODE, "SCODE")(r.DCODE, "DCODE")(r.AREA, "AREA")(r.ZONE, "ZONE");
    f(r.OWNER, "OWNER")(r.TCODE, "TCODE")(r.BCODE, "BCODE")(r.MBASE, "MBASE")(r.RATEKV, "RATEKV")(r.PCODE, "PCODE");
    f(r.PSET, "PSET")(r.H, "H")(r.A, "A")(r.B, "B")(r.D, "D")(r.E, "E")(r.RA, "RA")(r.XA, "XA")(r.XM, "XM");
    f(r.R1, "R1")(r.X1, "X1")(r.R2, "R2")(r.X2, "X2")(r.X3, "X3")(r.E1, "E1")(r.SE1, "SE1")(r.E2, "E2");
    f(r.SE2, "SE2")(r.IA1, "IA1")(r.IA2, "IA2")(r.XAMULT, "XAMULT");
}

} // namespace ondrix
