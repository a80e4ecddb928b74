#pragma once

#include "core/enums.h"

#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ondrix {

// A number as log entries write it: printf's "%f".
std::string fixedSixDecimals(double x);

// One log record. Numbers arrive as texts already formatted by whoever made the entry.
struct LogEntry {
    std::string time;
    std::string msg;
    LogSeverity severity = LogSeverity::Information;
    std::string device;
    std::string device_class;
    std::string device_property;
    std::string value;
    std::string expected_value;

    // The parameter order differs from the storage order. An empty time stamps the entry with the local time now.
    LogEntry(const std::string& time = std::string(), std::string msg = std::string(),
             LogSeverity severity = LogSeverity::Information, std::string device = std::string(),
             std::string value = std::string(), std::string expected_value = std::string(),
             std::string device_class = std::string(), std::string device_property = std::string());

    // time, severity, msg, device_class, device_property, device, value, expected_value.
    std::vector<std::string> to_list() const;
    // time, device_class, device_property, device, value, expected_value.
    std::vector<std::string> to_list_reduced() const;
    // "time severity: msg device value expected_value", blanks kept around empty fields, no line break.
    std::string to_string() const;
};

// (time, device_class, device_property, device) of one entry.
using LogRecord = std::tuple<std::string, std::string, std::string, std::string>;
// Severity text -> message -> records in entry order; both levels ordered byte-wise.
using LogDict = std::map<std::string, std::map<std::string, std::vector<LogRecord>>>;

// The caller's message log. Entries are only ever appended at the back, and a deque keeps every entry at its address
// while the log grows, so handles to entries (the Python ones included) stay valid. No locks: one thread at a time.
class Logger {
public:
    std::deque<LogEntry> entries;
    // Plain debug lines; nothing here adds to them and print, to_dict and has_logs ignore them.
    std::vector<std::string> debug_entries;

    void append(const std::string& txt);
    bool has_logs() const { return !entries.empty(); }

    // comment is accepted and not stored.
    void add_info(std::string msg, std::string device = std::string(), std::string value = std::string(),
                  std::string expected_value = std::string(), std::string device_class = std::string(),
                  const std::string& comment = std::string(), std::string device_property = std::string());
    void add_warning(std::string msg, std::string device = std::string(), std::string value = std::string(),
                     std::string expected_value = std::string(), std::string device_class = std::string(),
                     const std::string& comment = std::string(), std::string device_property = std::string());
    void add_error(std::string msg, std::string device = std::string(), std::string value = std::string(),
                   std::string expected_value = std::string(), std::string device_class = std::string(),
                   const std::string& comment = std::string(), std::string device_property = std::string());
    // Adds an entry only when tol < |value - expected_value| (so never for NaN), numbers written with "%f".
    void add_divergence(std::string msg, std::string device = std::string(), double value = 0.0,
                        double expected_value = 0.0, double tol = 1e-6);

    LogDict to_dict() const;
    // Header line, then the entries as a table with a line of column titles (logTable), on standard output.
    void print() const;

private:
    void add(LogSeverity severity, std::string msg, std::string device, std::string value, std::string expected_value,
             std::string device_class, std::string device_property);
};

} // namespace ondrix
