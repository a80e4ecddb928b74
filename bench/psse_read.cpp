// Generates a revision 33 .raw file of 10,000 buses (a ring with chords, loads, generators and transformers), then
// reads it from memory several times and prints size and time per read.
#include "io/psse_conversion.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace ondrix;

// The sections must follow in this order, because a record carries no section name: a line
// starting with 0 ends the current section and the next one begins.
static std::string makeFile(int nBus) {
    std::string s = "0, 100.00, 33, 0, 1, 60.00 / bench case\nGENERATED\n\n";
    char line[512];
    for (int i = 1; i <= nBus; ++i) {
        // The type code is 3 for bus 1, the swing bus, 2 for each tenth bus and 1 for the others.
        // The name is padded to a fixed width inside its quotes.
        std::snprintf(line, sizeof line,
                      "%d,'BUS %-7d', 230.0000,%d,   1,   1,   1,1.00000,   0.0000,1.10000,0.90000,1.10000,0.90000\n",
                      i, i, i == 1 ? 3 : (i % 10 == 0 ? 2 : 1));
        s += line;
    }
    s += "0 / END OF BUS DATA, BEGIN LOAD DATA\n";
    for (int i = 2; i <= nBus; i += 2) {
        std::snprintf(line, sizeof line,
                      "%d,'1 ',1,   1,   1,    10.000,     3.000,     0.000,     0.000,     0.000,"
                      "     0.000,   1,1,0\n",
                      i);
        s += line;
    }
    s += "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA\n";
    // Buses 1, 11, 21 and so on up to 9991 get a generator, 1,000 in all for 10,000 buses.
    for (int i = 1; i <= nBus; i += 10) {
        std::snprintf(line, sizeof line,
                      "%d,'1 ',    50.000,     0.000,  9999.000, -9999.000,1.00000,     0,   100.000,"
                      " 0.00000E+0, 1.00000E+0, 0.00000E+0, 0.00000E+0,1.00000,1,  100.0,  9999.000,"
                      " -9999.000,   1,1.0000\n",
                      i);
        s += line;
    }
    s += "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n";
    for (int i = 1; i <= nBus; ++i) {
        // The modulo closes the ring: bus 1 goes to 2, and bus 10,000 goes back to 1.
        const int j = i % nBus + 1;
        std::snprintf(line, sizeof line,
                      "%d,%d,'1 ', 2.30000E-3, 1.00000E-2,   0.01000,  300.00,  300.00,  300.00,"
                      "  0.00000,  0.00000,  0.00000,  0.00000,1,1,   0.00,   1,1.0000\n",
                      i, j);
        s += line;
        // Every seventh bus also gets a chord to the bus 98 places ahead, wrapping past the end: 7
        // goes to 105, and 9905 goes to 3. That adds 1,428 branches to the ring's 10,000.
        if (i % 7 == 0) {
            std::snprintf(line, sizeof line,
                          "%d,%d,'2 ', 2.30000E-3, 1.00000E-2,   0.01000,  300.00,  300.00,  300.00,"
                          "  0.00000,  0.00000,  0.00000,  0.00000,1,1,   0.00,   1,1.0000\n",
                          i, (i + 97) % nBus + 1);
            s += line;
        }
    }
    s += "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA\n";
    // A transformer record spans four lines here; the 0 as third bus number marks it as
    // two-winding. Each one joins a bus to the one 14 places on, such as 5 to 19, which gives 200
    // for 10,000 buses.
    for (int i = 5; i <= nBus; i += 50) {
        std::snprintf(line, sizeof line,
                      "%d,%d,0,'T1',1,1,1,0.0,0.0,2,'XF',1,1,1.0,0,1.0,0,1.0,0,1.0,'YNyn0'\n 0.00000, 0.05000, 100.00\n"
                      "1.02500,0.000,0.000,200.00,200.00,200.00,0,0,1.10000,0.90000,1.10000,0.90000,33,0,0.0,0.0,0.0\n"
                      "1.00000,0.000\n",
                      i, (i + 13) % nBus + 1);
        s += line;
    }
    s += "0 / END OF TRANSFORMER DATA, BEGIN AREA DATA\n1,1,0.0,10.0,'AREA'\n";
    // These sections stay empty. Each marker's leading 0 ends the section before it, so the first
    // one closes the area data, and the last section is closed after the loop.
    for (const char* t :
         {"TWO-TERMINAL DC", "VSC DC LINE", "IMPEDANCE CORRECTION", "MULTI-TERMINAL DC", "MULTI-SECTION LINE", "ZONE",
          "INTER-AREA TRANSFER", "OWNER", "FACTS DEVICE", "SWITCHED SHUNT", "GNE", "INDUCTION MACHINE"})
        s += std::string("0 / BEGIN ") + t + " DATA\n";
    s += "0 / END OF INDUCTION MACHINE DATA\nQ\n";
    return s;
}

int main() {
    const int nBus = 10000;
    const std::string text = makeFile(nBus);
    const int reps = 10;
    double parse = 0.0, convert = 0.0;
    size_t devices = 0;
    for (int r = 0; r < reps; ++r) {
        // A new logger for each pass keeps entries from piling up over the repetitions.
        Logger log;
        const auto t0 = std::chrono::steady_clock::now();
        const std::optional<PsseModel> m = parsePsseRaw(text, log);
        // This one time stamp ends the parse and starts the conversion, so nothing falls between
        // the two. Counting the devices and destroying the results happen after t2 and are not
        // timed.
        const auto t1 = std::chrono::steady_clock::now();
        const PsseGridDevices d = psseToDevices(*m, 1, log);
        const auto t2 = std::chrono::steady_clock::now();
        parse += std::chrono::duration<double>(t1 - t0).count();
        convert += std::chrono::duration<double>(t2 - t1).count();
        // Overwritten rather than summed: every pass reads the same text, so the last count stands
        // for one read.
        devices = d.buses.size() + d.loads.size() + d.generators.size() + d.lines.size() + d.transformers.size();
    }
    std::printf("psse_read: %d buses, %zu bytes, %zu devices\n", nBus, text.size(), devices);
    // The sums are in seconds, so this prints a mean in milliseconds: 0.5 s over 10 reads gives 50
    // ms.
    std::printf("  parse   %.2f ms per read\n", 1e3 * parse / reps);
    std::printf("  convert %.2f ms per read\n", 1e3 * convert / reps);
    std::printf("  total   %.2f ms per read (%d reads)\n", 1e3 * (parse + convert) / reps, reps);
    return 0;
}
