// The text forms (repr) of the module's objects: what a Python prompt shows for a grid, a device, an options or
// results object, a time profile or the log. They are attached once every class is registered.

#include "python/bindings.h"
#include "model/circuit/grid_counts.h"
#include "python/profile_types.h"

#include "core/enum_texts.h"
#include "core/logger.h"
#include "core/number_text.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/profile.h"
#include "model/devices/sparse_array.h"
#include "powerflow/power_flow_results.h"
#include "powerflow/results_template.h"
#include "studies/contingency_analysis_results.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace ondrix {

namespace {

// How many values of a time series or an array a text form shows: the first few and the last.
constexpr std::size_t kShownValues = 3;

// The name is taken from the Python type of the object, not from the class the repr was attached
// to. One function attached to EditableDevice therefore prints Line, Load or Bus for the devices
// that inherit it.
std::string typeName(py::handle self) {
    return py::str(py::type::handle_of(self).attr("__name__")).cast<std::string>();
}

// A text as a Python literal, quotes and escapes as repr gives them.
std::string quoted(const std::string& text) {
    // The text must be valid UTF-8, because py::str decodes it into a Python string before repr
    // adds the quotes and escapes.
    return py::repr(py::str(text)).cast<std::string>();
}

// "1 bus", "14 buses".
std::string counted(std::uint64_t n, const char* one, const char* many) {
    // Only exactly 1 takes the singular, so zero reads "0 buses".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---- Devices ----

// A bus as the ends of a branch show it: its code when it has one (the number of a PSS/E bus), else its name.
std::string busLabel(const BusPtr& bus) {
    // A branch or an injection may have no bus at an end; the question mark keeps the place of
    // that end in the text.
    if (!bus) {
        return "?";
    }
    const std::string& text = bus->code.empty() ? bus->name : bus->code;
    const auto first = text.find_first_not_of(' ');
    // A label that is empty or only spaces is quoted, since it would otherwise vanish between the
    // dashes of a branch. A code made of spaces counts as a code here, so the name is not used in
    // its place.
    if (first == std::string::npos) {
        return quoted(text);
    }
    // Outer spaces are cut and inner ones kept: for "  12 " the first non-space is at 2 and the
    // last at 3, so substr(2, 2) gives "12".
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// <Line 'L1' 1-2>, <Load 'Ld1' at 3>, <Bus 'B1' 132 kV>, <Area 'North'>.
std::string deviceRepr(py::handle self) {
    const auto& device = self.cast<const EditableDevice&>();
    std::string out = "<" + typeName(self) + " " + quoted(device.name);
    // The first cast that succeeds decides what follows the name, so a type added to this chain
    // must come before any of its bases listed here. A device that matches none of them shows just
    // its type and name.
    if (const auto* branch = dynamic_cast<const BranchParent*>(&device)) {
        out += " " + busLabel(branch->bus_from) + "-" + busLabel(branch->bus_to);
    } else if (const auto* t3 = dynamic_cast<const Transformer3W*>(&device)) {
        out += " " + busLabel(t3->bus1) + "-" + busLabel(t3->bus2) + "-" + busLabel(t3->bus3);
    } else if (const auto* injection = dynamic_cast<const InjectionParent*>(&device)) {
        out += " at " + busLabel(injection->bus);
    } else if (const auto* bus = dynamic_cast<const Bus*>(&device)) {
        // The code is printed only when it adds something to the name. A bus named B1 with code 12
        // and 132 kV reads <Bus 'B1' code 12, 132 kV>; the comma belongs to the code part, so it
        // disappears together with the code.
        if (!bus->code.empty() && bus->code != bus->name) {
            out += " code " + bus->code + ",";
        }
        out += " " + shortNumber(bus->Vnom) + " kV";
    }
    return out + ">";
}

// ---- The grid ----

// The counts that size a study's results.
std::string assetsCounts(const Assets& grid) {
    // Branches and injections are counted by the shared helpers of grid_counts.h rather than by
    // adding up device lists here. HVDC lines and VSCs are counted apart from them, and appear
    // only when the grid has some.
    const std::uint64_t branches = branchColumns(grid);
    const std::uint64_t injections = injectionCount(grid);
    std::string out = counted(grid.time_array.size(), "time step", "time steps") + ", " +
                      counted(grid.buses.size(), "bus", "buses") + ", " + counted(branches, "branch", "branches") +
                      ", " + counted(injections, "injection", "injections");
    if (!grid.hvdc_lines.empty()) {
        out += ", " + counted(grid.hvdc_lines.size(), "HVDC line", "HVDC lines");
    }
    if (!grid.vscs.empty()) {
        out += ", " + counted(grid.vscs.size(), "VSC", "VSCs");
    }
    return out;
}

std::string assetsRepr(py::handle self) {
    return "<" + typeName(self) + ": " + assetsCounts(self.cast<const Assets&>()) + ">";
}

std::string multiCircuitRepr(py::handle self) {
    // The text differs from assetsRepr by the grid's name and its base power; the counts after
    // them come from the same assetsCounts, so both forms stay alike.
    const auto& grid = self.cast<const MultiCircuit&>();
    return "<" + typeName(self) + " " + quoted(grid.name) + ": Sbase " + shortNumber(grid.Sbase) + " MVA, " +
           assetsCounts(grid) + ">";
}

// ---- Values of profiles and arrays ----

template <class T> std::string elementText(const T& value) {
    // The bool test must come before the integral one: bool is an integral type too, and
    // std::to_string would print 1 or 0 instead of True or False. The last branch takes what is
    // left as a pointer to a named object, with None for a null one. The branches are constexpr
    // because value->name would not compile for a number.
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "True" : "False";
    } else if constexpr (std::is_floating_point_v<T>) {
        return shortNumber(value);
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_enum_v<T>) {
        return py::str(py::cast(value)).cast<std::string>();
    } else {
        return value ? quoted(value->name) : std::string("None");
    }
}

// "[1, 0.9, 0.8, ..., 1.1]".
template <class T> std::string denseText(const std::vector<T>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The gap opens only when at least one value would be hidden, so four values are printed
        // in full. With five, i = 3 writes the dots and is set to size - 2 = 3; the loop's
        // increment then moves it to 4, the last value.
        if (i >= kShownValues && i + 1 < values.size()) {
            out += ", ...";
            i = values.size() - 2;
            continue;
        }
        // The cast gives elementText a plain T even where std::vector<bool> hands out a proxy for
        // its packed bits.
        out += (i == 0 ? "" : ", ") + elementText(static_cast<T>(values[i]));
    }
    return out + "]";
}

// ---- Options: the constructor call that makes an equal object, with the values that differ from the defaults ----

// A value of an option as it would be typed: an enumeration member by its qualified name, an array by a few
// values, everything else as Python writes it.
std::string optionValueText(py::handle value) {
    const py::handle type = py::type::handle_of(value);
    // pybind11 enumerations carry __members__ on their type. Their str is the qualified member
    // name, while their repr also holds the number and angle brackets, which could not be typed
    // back.
    if (py::hasattr(type, "__members__")) {
        return py::str(value).cast<std::string>();
    }
    // Arrays are recognised by their attributes, so numpy need not be imported here. ravel
    // flattens any number of dimensions, and the count after the values is that of all elements,
    // not the length of the first dimension.
    if (py::hasattr(value, "shape") && py::hasattr(value, "tolist")) {
        const auto values = value.attr("ravel")().attr("tolist")().cast<std::vector<double>>();
        return denseText(values) + " (" + counted(values.size(), "value", "values") + ")";
    }
    return py::repr(value).cast<std::string>();
}

// keywords renames a property to its constructor keyword where the two differ.
std::string optionsRepr(py::handle self, const std::map<std::string, std::string>& keywords = {}) {
    const py::handle type = py::type::handle_of(self);
    // The defaults are read from a freshly built object instead of a list kept here, so they
    // follow the class when it changes. This needs a class that can be constructed without
    // arguments.
    const py::object defaults = type();
    const py::object property = py::module_::import("builtins").attr("property");
    std::string out = typeName(self) + "(";
    bool first = true;
    // The walk covers the class's own dictionary, in the order its attributes were defined, and
    // keeps just the property objects; methods and the constructor are passed over.
    for (const py::handle item : type.attr("__dict__").attr("items")()) {
        const auto entry = py::reinterpret_borrow<py::tuple>(item);
        if (!py::isinstance(entry[1], property)) {
            continue;
        }
        const std::string name = entry[0].cast<std::string>();
        const std::string given = optionValueText(self.attr(name.c_str()));
        // The two values are compared by their texts, because Python's == on a numpy array gives
        // an array and not one truth value. An object left at its defaults prints as the bare
        // call, such as PowerFlowOptions().
        if (given == optionValueText(defaults.attr(name.c_str()))) {
            continue;
        }
        const auto renamed = keywords.find(name);
        out += (first ? "" : ", ") + (renamed == keywords.end() ? name : renamed->second) + "=" + given;
        first = false;
    }
    return out + ")";
}

// ---- Results: the kind and the shapes of the arrays ----

std::string resultShapes(const PowerFlowResults& r) {
    std::string out = counted(r.time_array.size(), "time step", "time steps") + " x (" +
                      counted(r.voltage.n_cols, "bus", "buses") + ", " + counted(r.Sf.n_cols, "branch", "branches");
    // These kinds are listed only when their array has columns, while buses and branches are
    // always given. The column counts come from the result arrays themselves, so no grid is needed
    // to print a result.
    const std::pair<arma::uword, std::array<const char*, 2>> others[] = {
        {r.Pf_hvdc.n_cols, {"HVDC line", "HVDC lines"}}, {r.Pf_vsc.n_cols, {"VSC", "VSCs"}},
        {r.gen_q.n_cols, {"generator", "generators"}},   {r.battery_q.n_cols, {"battery", "batteries"}},
        {r.shunt_q.n_cols, {"shunt", "shunts"}},
    };
    for (const auto& [n, words] : others) {
        if (n > 0) {
            out += ", " + counted(n, words[0], words[1]);
        }
    }
    return out + ")";
}

std::string resultsTemplateRepr(py::handle self) {
    // This shorter form reads only what ResultsTemplate holds, the name and the time steps; the
    // two result classes below have their own repr with array shapes.
    const auto& r = self.cast<const ResultsTemplate&>();
    return "<" + typeName(self) + " " + quoted(r.name) + ": " +
           counted(r.time_array.size(), "time step", "time steps") + ">";
}

std::string powerFlowResultsRepr(py::handle self) {
    const auto& r = self.cast<const PowerFlowResults&>();
    return "<" + typeName(self) + " " + quoted(r.name) + ": " + resultShapes(r) + ">";
}

std::string contingencyResultsRepr(py::handle self) {
    // The shapes shown are those of max_values, which is itself a set of power flow results, so
    // the text has the same layout as powerFlowResultsRepr.
    const auto& r = self.cast<const ContingencyAnalysisResults&>();
    return "<" + typeName(self) + " " + quoted(r.name) + ": " + resultShapes(r.max_values) + ">";
}

// ---- Time profiles ----

// "0 except {3: 1.5, 7: 2}": the default, then the steps that differ in ascending order, the first few of them.
template <class T> std::string sparseText(const SparseArray<T>& array) {
    // The keys are copied out and sorted so that the text does not depend on the container's own
    // iteration order. Each stored entry is listed, without comparing its value with the default.
    std::vector<std::uint64_t> steps;
    steps.reserve(array.data().size());
    for (const auto& entry : array.data()) {
        steps.push_back(entry.first);
    }
    std::sort(steps.begin(), steps.end());
    std::string out = elementText(array.default_value());
    if (steps.empty()) {
        return out + " at every step";
    }
    out += " except {";
    for (std::size_t i = 0; i < steps.size() && i < kShownValues; ++i) {
        out += (i == 0 ? "" : ", ") + std::to_string(steps[i]) + ": " + elementText(array.data().at(steps[i]));
    }
    // The number is the total of stored steps, including the three already shown: five entries end
    // in ", ... (5 set)}".
    if (steps.size() > kShownValues) {
        out += ", ... (" + std::to_string(steps.size()) + " set)";
    }
    return out + "}";
}

template <class T> std::string profileRepr(py::handle self) {
    const auto& profile = self.cast<const Profile<T>&>();
    const std::string length = counted(profile.size(), "step", "steps");
    // A profile holds its values in one of two forms, and only the matching one is read; printing
    // does not convert a sparse profile to a dense one.
    if (profile.is_sparse()) {
        return "<" + typeName(self) + " sparse, " + length + ": " + sparseText(profile.sparse_array()) + ">";
    }
    std::string range;
    const std::vector<T>& values = profile.dense_array();
    // The limit matches denseText, which prints up to four values in full and so needs no range.
    // From five on, the range reveals an outlier among the hidden values: 1, 1, 1, 9, 1 shows as
    // ones with max 9.
    if constexpr (std::is_floating_point_v<T>) {
        // The few values shown may all be equal while the others are not.
        if (values.size() > kShownValues + 1) {
            const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            range = ", min " + shortNumber(*lo) + ", max " + shortNumber(*hi);
        }
    }
    return "<" + typeName(self) + " dense, " + length + ": " + denseText(values) + range + ">";
}

template <class T> std::string sparseArrayRepr(py::handle self) {
    const auto& array = self.cast<const SparseArray<T>&>();
    return "<" + typeName(self) + " " + counted(array.size(), "step", "steps") + ": " + sparseText(array) + ">";
}

// ---- The log ----

std::string severityText(LogSeverity severity) {
    // A severity outside the known members is shown by its number, so one odd entry does not make
    // the whole log unprintable.
    try {
        return logSeverityToString(severity);
    } catch (const std::runtime_error&) {
        return "LogSeverity(" + std::to_string(static_cast<int>(severity)) + ")";
    }
}

std::string loggerRepr(py::handle self) {
    const auto& logger = self.cast<const Logger&>();
    std::string out = "<" + typeName(self) + ": ";
    if (logger.entries.empty()) {
        out += "no entries";
    } else {
        // Keying by the number of the severity lists the groups in the order of the enumeration,
        // whatever order the entries were logged in.
        std::map<int, std::size_t> by_severity;
        for (const LogEntry& e : logger.entries) {
            ++by_severity[static_cast<int>(e.severity)];
        }
        out += counted(logger.entries.size(), "entry", "entries") + " (";
        bool first = true;
        for (const auto& [severity, n] : by_severity) {
            out += (first ? "" : ", ") + std::to_string(n) + " " + severityText(static_cast<LogSeverity>(severity));
            first = false;
        }
        out += ")";
    }
    // Debug lines are kept in a separate list and are not part of the entry count, so a log may
    // read "no entries" and still have some.
    if (!logger.debug_entries.empty()) {
        out += ", " + counted(logger.debug_entries.size(), "debug line", "debug lines");
    }
    return out + ">";
}

// <LogEntry severity=Warning msg='...' device='...' value='...'>: the message always, the other texts when set.
std::string logEntryRepr(py::handle self) {
    const auto& e = self.cast<const LogEntry&>();
    std::string out = "<" + typeName(self) + " severity=" + severityText(e.severity) + " msg=" + quoted(e.msg);
    // The table holds pointers to the entry's own texts, which avoids copying them; they stay
    // valid because the entry outlives this call.
    const std::pair<const char*, const std::string*> fields[] = {
        {"device", &e.device},
        {"value", &e.value},
        {"expected_value", &e.expected_value},
        {"device_class", &e.device_class},
        {"device_property", &e.device_property},
    };
    for (const auto& [name, text] : fields) {
        if (!text->empty()) {
            out += std::string(" ") + name + "=" + quoted(*text);
        }
    }
    return out + ">";
}

// ---- Attaching ----

void setRepr(py::module_& m, const char* class_name, std::string (*repr)(py::handle)) {
    // The class must already be in the module, as the attribute lookup throws otherwise. is_method
    // makes pybind11 wrap the function as an instance method; a bare built-in function set on a
    // class would not receive self.
    py::object cls = m.attr(class_name);
    cls.attr("__repr__") = py::cpp_function(repr, py::name("__repr__"), py::is_method(cls));
}

} // namespace

void bindReprs(py::module_& m) {
    setRepr(m, "EditableDevice", &deviceRepr);
    setRepr(m, "Assets", &assetsRepr);
    setRepr(m, "MultiCircuit", &multiCircuitRepr);
    // optionsRepr has a second parameter, and its default value is not part of a function
    // pointer's type, so a lambda without captures supplies the one-argument form setRepr takes.
    setRepr(m, "PowerFlowOptions", [](py::handle self) { return optionsRepr(self); });
    setRepr(m, "ContingencyAnalysisOptions", [](py::handle self) { return optionsRepr(self); });
    setRepr(m, "LinearAnalysisOptions", [](py::handle self) {
        // Each pair maps the property as read to the keyword as typed, so the printed text can be
        // passed back to the constructor.
        return optionsRepr(self, {{"distribute_slack", "distributeSlack"},
                                  {"correct_values", "correctValues"},
                                  {"ptdf_threshold", "ptdfThreshold"},
                                  {"lodf_threshold", "lodfThreshold"}});
    });
    setRepr(m, "ResultsTemplate", &resultsTemplateRepr);
    setRepr(m, "PowerFlowResults", &powerFlowResultsRepr);
    setRepr(m, "ContingencyAnalysisResults", &contingencyResultsRepr);
    // The callback runs once per element type; element only carries the type, and suffix completes
    // the class names, which must match the registered ones. The temporary strings live until
    // setRepr returns, long enough for the lookup.
    forEachProfileElement([&m](auto element, const char* suffix) {
        using T = typename decltype(element)::type;
        setRepr(m, (std::string("SpaseArray") + suffix).c_str(), &sparseArrayRepr<T>);
        setRepr(m, (std::string("Profile") + suffix).c_str(), &profileRepr<T>);
    });
    setRepr(m, "Logger", &loggerRepr);
    setRepr(m, "LogEntry", &logEntryRepr);
}

} // namespace ondrix
