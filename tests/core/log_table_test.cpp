/*
 * Checks the text table laid out from a log: a title line, then one line per entry, with two
 * blanks between columns. Each case compares the whole text, so widths, column order and line ends
 * are tested together.
 */
#include "core/log_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrix {
namespace {

struct TableCase {
    const char* why;
    std::vector<LogEntry> entries;
    std::string table;
};

TEST(LogTable, ColumnsAlignedAndOnlyFilledOnesShown) {
    // A column is as wide as its longest text or title: "Information" has 11 characters, so
    // "Severity" is filled up to 11 before the two blanks. Lines end at their last filled field,
    // without trailing blanks. In the UTF-8 case the first message has 3 characters in 5 bytes and
    // gets 4 blanks to reach the 7 of "Message".
    const std::vector<TableCase> cases = {
        {"an empty log has no table", {}, ""},
        {"time, severity and message only: the other columns are left out",
         {LogEntry("t1", "first", LogSeverity::Warning), LogEntry("t22", "", LogSeverity::Error)},
         "Time  Severity  Message\n"
         "t1    Warning   first\n"
         "t22   Error\n"},
        {"a column that one entry fills is shown for all; the titles set the least width",
         {LogEntry("t", "Stalled attempt stopped", LogSeverity::Information, "Newton-Raphson", "0.358867", "0.365665"),
          LogEntry("t", "m", LogSeverity::Divergence, "", "1", "")},
         "Time  Severity     Message                  Device          Value     Expected value\n"
         "t     Information  Stalled attempt stopped  Newton-Raphson  0.358867  0.365665\n"
         "t     Divergence   m                                        1\n"},
        {"device class and property get their own columns",
         {LogEntry("t", "m", LogSeverity::Error, "L1", "", "", "Line", "rate")},
         "Time  Severity  Message  Device  Class  Property\n"
         "t     Error     m        L1      Line   rate\n"},
        {"UTF-8 texts are aligned by characters, not bytes",
         {LogEntry("t", "\xC3\xA9t\xC3\xA9", LogSeverity::Error, "a"), LogEntry("t", "abcd", LogSeverity::Error, "b")},
         "Time  Severity  Message  Device\n"
         "t     Error     \xC3\xA9t\xC3\xA9      a\n"
         "t     Error     abcd     b\n"},
    };
    for (const TableCase& c : cases) {
        Logger logger;
        for (const LogEntry& e : c.entries) {
            // Entries go in directly, with their given times, because the logger's own adders
            // would stamp the current time.
            logger.entries.push_back(e);
        }
        EXPECT_EQ(logTable(logger), c.table) << c.why;
    }
}

} // namespace
} // namespace ondrix
