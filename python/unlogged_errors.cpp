/*
 * Brings entries and corrections that would otherwise go unseen to Python as UserWarnings. A log
 * is first reduced to a tally, and the tally becomes one sentence with a count and one example;
 * CorrectionWarnings instead issues one warning per note when it is destroyed. Both run Python
 * code and so need the interpreter lock.
 */
#include "python/unlogged_errors.h"

#include "core/unlogged_warnings.h"

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

namespace py = pybind11;

namespace ondrix {

void warnOfUnloggedErrors(const char* call, const Logger& log, std::size_t from) {
    UnloggedErrors tally;
    // If from is at or past the end of the log, the tally stays empty and no warning is given.
    for (std::size_t i = from; i < log.entries.size(); ++i) {
        const LogEntry& e = log.entries[i];
        if (toldWithoutLogger(e)) {
            tally.add(e);
        }
    }
    warnOfUnloggedErrors(call, tally);
}

namespace {

// Gives "1 Error entry" for one and "3 Error entries" for three.
std::string entries(std::size_t n, const char* kind) {
    return std::to_string(n) + " " + kind + (n == 1 ? " entry" : " entries");
}

} // namespace

void warnOfUnloggedErrors(const char* call, const UnloggedErrors& tally) {
    if (tally.count == 0 || !tally.first) {
        return;
    }
    const LogEntry& first = *tally.first;
    // count includes the warnings: 5 entries with 2 warnings leave 3 errors, told as "3 Error
    // entries and 2 Warning entries".
    const std::size_t errors = tally.count - tally.warnings;
    // Errors alone are told as they always were; beside Warnings, the one named is the first Error.
    std::string counted;
    const char* named = "the first";
    if (tally.warnings == 0) {
        counted = entries(errors, "Error");
    } else if (errors == 0) {
        counted = entries(tally.warnings, "Warning");
    } else {
        counted = entries(errors, "Error") + " and " + entries(tally.warnings, "Warning");
        named = "the first Error";
    }
    std::string text = std::string(call) + " recorded " + counted + " and was given no logger to keep " +
                       (tally.count == 1 ? "it" : "them") + "; " + named + ": \"" + first.msg + "\"";
    if (!first.device.empty()) {
        text += " at " + first.device;
    }
    if (!first.value.empty()) {
        text += ", value " + first.value;
    }
    if (!first.expected_value.empty()) {
        text += ", expected " + first.expected_value;
    }
    text += ". Pass a Logger to see every entry.";
    // A nonzero result means the warning was turned into an exception, which is already set in
    // Python and only has to be passed on.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) {
        throw py::error_already_set();
    }
}

// Destructors are noexcept by default, and throwing from one would end the program, hence
// noexcept(false).
CorrectionWarnings::~CorrectionWarnings() noexcept(false) {
    for (const std::string& note : listener_.notes()) {
        if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) != 0) {
            // While another exception is unwinding the stack, a second one thrown from here would
            // terminate the process.
            if (std::uncaught_exceptions() == 0) {
                throw py::error_already_set();
            }
            PyErr_Clear(); // the call failed already: its own error is the one to see
            return;
        }
    }
}

} // namespace ondrix
