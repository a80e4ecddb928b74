#include "python/unlogged_errors.h"

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

namespace py = pybind11;

namespace ondrix {

void warnOfUnloggedErrors(const char* call, const Logger& log, std::size_t from) {
    std::size_t count = 0;
    const LogEntry* first = nullptr;
    for (std::size_t i = from; i < log.entries.size(); ++i) {
        const LogEntry& e = log.entries[i];
        if (e.severity == LogSeverity::Error) {
            ++count;
            if (first == nullptr) {
                first = &e;
            }
        }
    }
    if (count != 0) {
        warnOfUnloggedErrors(call, count, *first);
    }
}

void warnOfUnloggedErrors(const char* call, std::size_t count, const LogEntry& first) {
    std::string text = std::string(call) + " recorded " + std::to_string(count) +
                       (count == 1 ? " Error entry" : " Error entries") + " and was given no logger to keep " +
                       (count == 1 ? "it" : "them") + "; the first: \"" + first.msg + "\"";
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
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) {
        throw py::error_already_set();
    }
}

CorrectionWarnings::~CorrectionWarnings() noexcept(false) {
    for (const std::string& note : listener_.notes()) {
        if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) != 0) {
            if (std::uncaught_exceptions() == 0) {
                throw py::error_already_set();
            }
            PyErr_Clear(); // the call failed already: its own error is the one to see
            return;
        }
    }
}

} // namespace ondrix
