#include "python/bindings.h"
#include "python/interruptible.h"
#include "python/unlogged_errors.h"

#include "core/logger.h"
#include "io/read_file.h"
#include "model/circuit/multi_circuit.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>

#include <string>

namespace py = pybind11;

namespace ondrix {

void bindReadFile(py::module_& m) {
    bindLogger(m);
    // The default logger is converted once, here, so every call without a logger appends to that one object; such
    // a call also warns of the Error entries it appended, which its caller would not see otherwise.
    // The grid is returned by value and moved into the Python MultiCircuit: its devices are not copied.
    // file_name is a str or any os.PathLike (pathlib.Path); the path's own bytes reach the readers.
    py::object default_logger = py::cast(Logger());
    const Logger* const shared = default_logger.cast<const Logger*>();
    m.def(
        "read_file",
        [shared](const std::filesystem::path& file_name, Logger& logger, std::int32_t verbose) {
            const std::size_t before = logger.entries.size();
            auto grid = interruptible([&] { return read_file(file_name.string(), logger, verbose); });
            if (&logger == shared) {
                warnOfUnloggedErrors("read_file", logger, before);
            }
            return grid;
        },
        py::arg("file_name"), py::arg("logger") = default_logger, py::arg("verbose") = 0,
        "Reads a file and returns a MultiCircuit object\n\n"
        "file_name: a str or os.PathLike (pathlib.Path). A name ending in .lattora (any letter case) is read as a\n"
        "Lattora model archive, one ending in .raw as a PSS/E raw file of revision 30 to 35.\n"
        "logger: receives what the reader found (Error entries for missing buses, unresolved identifiers, wrongly\n"
        "typed values, a file that is missing, a directory or not readable, ...); calls that leave it out share\n"
        "one hidden logger, and issue one UserWarning when the call recorded Error or Warning entries (their\n"
        "count and the first Error, else the first Warning, with its line or device).\n"
        "verbose: 0 prints only the progress bar of an archive; any other value adds a line per archive entry,\n"
        "above 1 also the archive's contents.\n\n"
        "Returns the grid, or None when the file cannot be read (the reason is an Error entry in logger).");
}

} // namespace ondrix
