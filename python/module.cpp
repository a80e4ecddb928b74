/*
 * Builds the Python extension module vudezaza. On import, the entry point at the end hands the new
 * module to bindModule, which sets the docstring, adds get_version and then calls the bind
 * functions one after another, each adding its part to the same module object.
 */
#include "python/bindings.h"

namespace py = pybind11;

namespace ondrix {

namespace {
constexpr const char* kModuleVersion = "0.3.3";

// The compiler joins these adjacent literals into one text, so each piece must carry its own
// trailing space or newline.
constexpr const char* kModuleDoc =
    "Power-system simulation: AC and DC power flow, contingency analysis and PTDF/LODF sensitivities.\n\n"
    "A grid is a MultiCircuit, read from a PSS/E .raw file (revisions 30 to 35) or a .lattora archive with "
    "read_file, or built device by device (Bus, Line, Transformer2W, Generator, Load, ...). Every per-step value of "
    "a device is a time series (Profiledouble, Profilebool, ...).\n\n"
    "Functions:\n"
    "    read_file(file_name, logger)        -> MultiCircuit, or None when the file cannot be read\n"
    "    multi_island_pf(grid, options)      -> PowerFlowResults of every chosen time step\n"
    "    run_contingencies(grid, options)    -> ContingencyAnalysisResults over the contingency groups\n"
    "    compile(grid, logger, t_idx)        -> NumericalCircuit of one time step (for LinearAnalysis)\n"
    "    get_version()                       -> the module's version\n\n"
    "The studies take PowerFlowOptions, ContingencyAnalysisOptions and LinearAnalysisOptions, whose options are "
    "documented one by one, and report what they survive into a Logger. Results are numpy arrays with one row per "
    "time step of the grid; sparse matrices are scipy.sparse.csc_matrix.\n\n"
    "Units: powers in MW and MVAr; bus voltages in p.u. of each bus's Vnom (kV); branch impedances in p.u. on the "
    "grid's base power Sbase (MVA), but for an HVDC line's r (Ohm) and the line templates (Ohm/km); angles in "
    "radians; time stamps and durations in seconds.";
} // namespace

// An exception in one of these calls skips the calls after it, and the import fails as a whole.
void bindModule(py::module_& m) {
    m.doc() = kModuleDoc;
    m.def("get_version", []() { return std::string(kModuleVersion); });
    // The order matters, because default arguments are converted to Python objects during
    // registration. bindMultiIslandPf casts a default PowerFlowOptions, so that class must be
    // registered by then. pybind11 likewise needs a base class registered before the classes
    // derived from it.
    bindEnums(m);
    bindGridModel(m);
    bindReadFile(m);
    bindNumericalCircuit(m);
    bindOptionsTemplate(m);
    bindClusteringResults(m);
    bindResultsTemplate(m);
    bindPowerFlowOptions(m);
    bindPowerFlowResults(m);
    bindMultiIslandPf(m);
    bindLinearAnalysisFamily(m);
    bindContingencyAnalysisOptions(m);
    bindNumericPowerFlowResults(m);
    bindContingencyAnalysisResults(m);
    bindRunContingencies(m);
    bindReprs(m);
    bindCancellation(m);
}

} // namespace ondrix

// pybind11's entry checks the interpreter against the major.minor version of the headers it was built with,
// creates the module (bindModule gives it its docstring) and turns failures of bindModule into ImportError.
PYBIND11_MODULE(vudezaza, m) {
    ondrix::bindModule(m);
}
