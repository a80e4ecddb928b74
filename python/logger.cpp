/*
 * Exposes LogEntry and Logger to Python, registering the record class first. Most calls go
 * straight to the C++ members, while the entries property goes through entryViews, which wraps the
 * records where they lie in the log instead of copying them. A write to an item's msg therefore
 * changes the log itself, whereas adding to or deleting from the returned list does not, since
 * each read builds a new list.
 */
#include "python/bindings.h"

#include "core/logger.h"

#include <pybind11/stl.h>

#include <string>

namespace py = pybind11;

namespace ondrix {

namespace {

// pybind11 matches the py::arg names to the constructor's parameters by position alone. Seven of
// the eight parameters are texts, so two swapped names would still compile and silently fill the
// wrong fields. Here value and expected_value come before device_class and device_property, unlike
// in the member list further down.
void bindLogEntry(py::module_& m) {
    py::class_<LogEntry>(m, "LogEntry",
                         "One record of a Logger: when, how severe, what, about which device, and the values "
                         "involved.\n\n"
                         "LogEntry(time='', msg='', severity=LogSeverity.Information, device='', value='', "
                         "expected_value='', device_class='', device_property=''): an empty time is stamped with the "
                         "local time (%Y-%m-%d %H:%M:%S). The members time, msg, severity (LogSeverity), device, "
                         "device_class, device_property, value and expected_value are read-write, all texts but the "
                         "severity; to_list() and to_string() give its texts. The items of Logger.entries are views "
                         "of the logger's own records.")
        .def(py::init<const std::string&, std::string, LogSeverity, std::string, std::string, std::string, std::string,
                      std::string>(),
             py::arg("time") = std::string(), py::arg("msg") = std::string(),
             py::arg("severity") = LogSeverity::Information, py::arg("device") = std::string(),
             py::arg("value") = std::string(), py::arg("expected_value") = std::string(),
             py::arg("device_class") = std::string(), py::arg("device_property") = std::string())
        .def("to_list", &LogEntry::to_list, "Get the list representation of the log entry.")
        .def("to_list_reduced", &LogEntry::to_list_reduced, "Get a reduced list representation of the log entry.")
        .def("to_string", &LogEntry::to_string, "Get string representation of the log entry.")
        .def_readwrite("time", &LogEntry::time)
        .def_readwrite("msg", &LogEntry::msg)
        .def_readwrite("severity", &LogEntry::severity)
        .def_readwrite("device", &LogEntry::device)
        .def_readwrite("device_class", &LogEntry::device_class)
        .def_readwrite("device_property", &LogEntry::device_property)
        .def_readwrite("value", &LogEntry::value)
        .def_readwrite("expected_value", &LogEntry::expected_value);
}

// Each item wraps the record inside the log and keeps the Logger alive. The log is a deque that only grows at the
// back, so the record an item refers to never moves while entries are added.
py::list entryViews(py::handle self) {
    // The getter takes a bare handle because the Python object itself is needed below as the owner
    // of the items. This cast is also the type check: an object that is not a Logger raises here.
    Logger& logger = self.cast<Logger&>();
    // The list starts at its final length with null slots, so each one must be filled before
    // Python sees it, and the log must not change in length until the loop ends. An empty log
    // gives an empty list.
    py::list out(logger.entries.size());
    std::size_t i = 0;
    for (LogEntry& entry : logger.entries) {
        // The address of the record is passed, so the loop variable has to be a reference; a copy
        // would leave the item pointing at a dead local.
        py::object item = py::cast(&entry, py::return_value_policy::reference_internal, self);
        // PyList_SET_ITEM takes over the reference and does not check the position. Without
        // release(), the destructor of item would drop a reference that the list still counts on.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i++), item.release().ptr());
    }
    return out;
}

} // namespace

void bindLogger(py::module_& m) {
    bindLogEntry(m);

    // In the add_info, add_warning and add_error calls, comment sits between device_class and
    // device_property, so a seventh positional argument is the comment. For add_divergence, 1.02
    // against 1.0 differs by 0.02, above the default tolerance of 1e-6, and is recorded; leaving
    // both values out gives a difference of 0 and records nothing.
    py::class_<Logger>(m, "Logger",
                       "The log a call reports into: an ordered list of LogEntry records.\n\n"
                       "Logger() is empty; pass it to read_file, compile, multi_island_pf or run_contingencies and "
                       "read afterwards what they found. entries is a list of views of its records, which stay valid "
                       "as the log grows; add_info, add_warning, add_error and add_divergence (only when "
                       "|value - expected_value| > tol) append one; print() writes them as a table on standard output; "
                       "to_dict() groups them by severity and message; has_logs() tells whether there is any. "
                       "debug_entries holds plain debug lines, which print, to_dict and has_logs leave out.")
        .def(py::init<>())
        .def("append", &Logger::append, py::arg("txt"), "Append a log entry.")
        .def("has_logs", &Logger::has_logs, "Check if there are logs.")
        .def("add_info", &Logger::add_info, py::arg("msg"), py::arg("device") = std::string(),
             py::arg("value") = std::string(), py::arg("expected_value") = std::string(),
             py::arg("device_class") = std::string(), py::arg("comment") = std::string(),
             py::arg("device_property") = std::string(), "Add an info log entry.")
        .def("add_warning", &Logger::add_warning, py::arg("msg"), py::arg("device") = std::string(),
             py::arg("value") = std::string(), py::arg("expected_value") = std::string(),
             py::arg("device_class") = std::string(), py::arg("comment") = std::string(),
             py::arg("device_property") = std::string(), "Add a warning log entry.")
        .def("add_error", &Logger::add_error, py::arg("msg"), py::arg("device") = std::string(),
             py::arg("value") = std::string(), py::arg("expected_value") = std::string(),
             py::arg("device_class") = std::string(), py::arg("comment") = std::string(),
             py::arg("device_property") = std::string(), "Add an error log entry.")
        .def("add_divergence", &Logger::add_divergence, py::arg("msg"), py::arg("device") = std::string(),
             py::arg("value") = 0.0, py::arg("expected_value") = 0.0, py::arg("tol") = 1e-6,
             "Add a divergence log entry.")
        .def("to_dict", &Logger::to_dict, "Convert logs to a dictionary.")
        .def("print", &Logger::print, "Print all log entries.")
        .def_property_readonly("entries", &entryViews, "List of entries")
        .def_property_readonly(
            "debug_entries", [](const Logger& self) { return self.debug_entries; }, "List of entries");
}

} // namespace ondrix
