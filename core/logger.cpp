/*
 * Collects log entries and hands them out as lists, a line of text, a nested dictionary or a
 * printed table. The add_ methods and append go through Logger::add, which puts a LogEntry at the
 * back of the deque; its constructor stamps the time and passes the other texts through validUtf8.
 * to_dict and print read that same deque and leave it unchanged.
 */
#include "core/logger.h"

#include "core/utf8.h"
#include "core/enum_texts.h"
#include "core/log_table.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>

namespace ondrix {

namespace {

// Whole seconds, local time zone, classic locale. localtime_r: every thread may stamp entries of its own logger.
// The text is formatted once per second and thread: a reader may log a million entries in a second, and the
// formatting (a stream, a locale, the time-zone rules) costs more than the rest of an entry.
std::string localTimeNow() {
    // The test for an empty text covers a thread's first call even if time() fails and returns -1,
    // the value last starts with.
    thread_local std::time_t last = static_cast<std::time_t>(-1);
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != last || text.empty()) {
        std::tm local{};
        localtime_r(&now, &local);
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << std::put_time(&local, "%Y-%m-%d %H:%M:%S");
        text = out.str();
        last = now;
    }
    return text;
}

} // namespace

// The first call writes nothing and returns the length, which varies widely: 1e300 takes 308
// characters. The second is given one byte more than the size because it also writes the closing
// null, which lands on the string's own terminator.
std::string fixedSixDecimals(double x) {
    const int n = std::snprintf(nullptr, 0, "%f", x);
    std::string text(static_cast<std::size_t>(n), '\0');
    std::snprintf(&text[0], text.size() + 1, "%f", x);
    return text;
}

// Inside the initialisers a name such as msg means the parameter, not the field, so each parameter
// is moved from once. A time passed in is taken as text, without a check that it is a time.
LogEntry::LogEntry(const std::string& time, std::string msg, LogSeverity severity, std::string device,
                   std::string value, std::string expected_value, std::string device_class, std::string device_property)
    : time(time.empty() ? localTimeNow() : validUtf8(time)), msg(validUtf8(std::move(msg))), severity(severity),
      device(validUtf8(std::move(device))), device_class(validUtf8(std::move(device_class))),
      device_property(validUtf8(std::move(device_property))), value(validUtf8(std::move(value))),
      expected_value(validUtf8(std::move(expected_value))) {}

std::vector<std::string> LogEntry::to_list() const {
    return {time, logSeverityToString(severity), msg, device_class, device_property, device, value, expected_value};
}

std::vector<std::string> LogEntry::to_list_reduced() const {
    return {time, device_class, device_property, device, value, expected_value};
}

std::string LogEntry::to_string() const {
    std::string line = time;
    line += ' ';
    line += logSeverityToString(severity);
    line += ": ";
    line += msg;
    line += ' ';
    line += device;
    line += ' ';
    line += value;
    line += ' ';
    line += expected_value;
    return line;
}

// The empty first argument makes the constructor stamp the entry with the current time. The
// arguments follow the constructor's order, with msg before severity; the texts are all strings,
// so swapping two of them would still compile.
void Logger::add(LogSeverity severity, std::string msg, std::string device, std::string value,
                 std::string expected_value, std::string device_class, std::string device_property) {
    entries.emplace_back(std::string(), std::move(msg), severity, std::move(device), std::move(value),
                         std::move(expected_value), std::move(device_class), std::move(device_property));
}

void Logger::append(const std::string& txt) {
    add(LogSeverity::Information, txt, {}, {}, {}, {}, {});
}

void Logger::add_info(std::string msg, std::string device, std::string value, std::string expected_value,
                      std::string device_class, const std::string&, std::string device_property) {
    add(LogSeverity::Information, std::move(msg), std::move(device), std::move(value), std::move(expected_value),
        std::move(device_class), std::move(device_property));
}

void Logger::add_warning(std::string msg, std::string device, std::string value, std::string expected_value,
                         std::string device_class, const std::string&, std::string device_property) {
    add(LogSeverity::Warning, std::move(msg), std::move(device), std::move(value), std::move(expected_value),
        std::move(device_class), std::move(device_property));
}

void Logger::add_error(std::string msg, std::string device, std::string value, std::string expected_value,
                       std::string device_class, const std::string&, std::string device_property) {
    add(LogSeverity::Error, std::move(msg), std::move(device), std::move(value), std::move(expected_value),
        std::move(device_class), std::move(device_property));
}

void Logger::add_divergence(std::string msg, std::string device, double value, double expected_value, double tol) {
    // Two equal infinities give NaN here, which the negated comparison below turns away as well.
    // With tol 0.1, the values 1.0 and 1.5 differ by 0.5 and are stored as "1.000000" and
    // "1.500000".
    const double difference = std::abs(value - expected_value);
    if (!(difference > tol)) {
        return;
    }
    add(LogSeverity::Divergence, std::move(msg), std::move(device), fixedSixDecimals(value),
        fixedSixDecimals(expected_value), {}, {});
}

LogDict Logger::to_dict() const {
    LogDict dict;
    for (const auto& entry : entries) {
        // The subscripts create a severity or message on first use, so no group is ever empty. The
        // value and expected value are not carried into the record.
        dict[logSeverityToString(entry.severity)][entry.msg].emplace_back(entry.time, entry.device_class,
                                                                          entry.device_property, entry.device);
    }
    return dict;
}

void Logger::print() const {
    // Written before the table is built, so the header appears even when logTable throws.
    std::fputs("--------------- Logger -----------------------\n", stdout);
    std::string table;
    try {
        table = logTable(*this);
    } catch (...) {
        // The header stays written.
        std::fflush(stdout);
        throw;
    }
    // Written by length and not as a C string, so a null byte inside a message does not cut the
    // table short.
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);
}

} // namespace ondrix
