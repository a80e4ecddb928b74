/*
 * Registers two controllable grid devices, Upfc and Vsc, as Python classes on top of the common
 * branch class. Each function first declares the class, then a constructor whose keywords follow
 * the model's own, then the properties that read and write the stored data. Plain values go
 * through VZ_FIELD, while the converter's control settings go through VZ_PROFILE. The branch base
 * class and the enums used as defaults must be registered beforehand.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"
#include "python/unlogged_errors.h"

#include "model/devices/bus.h"
#include "model/devices/upfc.h"
#include "model/devices/vsc.h"

#include <cstdint>
#include <string>

namespace py = pybind11;

namespace ondrix {

// The constructor's type list and its py::arg list are matched by position, and long runs of
// doubles make a slip hard to see. A new parameter has to go into both lists at the same place.
void bindUpfc(py::module_& m) {
    // The keywords put code before idtag, whereas Vsc takes idtag before code. All are strings, so
    // a call that passes them by position and is moved from one class to the other would exchange
    // them without an error.
    DeviceClass<Upfc, BranchParent> cls(
        m, "Upfc",
        "A unified power flow controller between two buses: a series part and a shunt part.\n\n"
        "Upfc(nt=1, bus_from=None, bus_to=None, name='Upfc', code='', idtag='', active=True, rs=0.0, xs=1e-05, "
        "rp=0.0, xp=0.0, vp=1.0, Pset=0.0, Qset=0.0, rate=9999, ...); add it with MultiCircuit.add_upfc. The "
        "keywords are the model's, the properties its fields: rs, xs as R, X (series impedance, p.u.), rp, xp as "
        "Rsh, Xsh (shunt impedance, p.u.), vp as Vsh (shunt voltage, p.u.), Pset and Qset as Pfset (MW) and Qfset "
        "(MVAr).",
        py::module_local());
    // The keywords are the model constructor's (rs, xp, vp, Pset, ...); the properties show the stored fields.
    cls.def(py::init<std::uint64_t, BusPtr, BusPtr, std::string, std::string, std::string, bool, double, double, double,
                     double, double, double, double, double, double, double, double, double, double, bool, bool, double,
                     double, double, double, double, double, double, double, double, double, BuildStatus>(),
            py::arg("nt") = 1, py::arg("bus_from") = py::none(), py::arg("bus_to") = py::none(),
            py::arg("name") = std::string("Upfc"), py::arg("code") = std::string(), py::arg("idtag") = std::string(),
            py::arg("active") = true, py::arg("rs") = 0.0, py::arg("xs") = 1e-05, py::arg("rp") = 0.0,
            py::arg("xp") = 0.0, py::arg("vp") = 1.0, py::arg("Pset") = 0.0, py::arg("Qset") = 0.0,
            py::arg("rate") = 9999, py::arg("mttf") = 0.0, py::arg("mttr") = 0.0, py::arg("cost") = 100.0,
            py::arg("contingency_factor") = 1.0, py::arg("protection_rating_factor") = 1.4,
            py::arg("contingency_enabled") = true, py::arg("monitor_loading") = true, py::arg("rs0") = 0.0,
            py::arg("xs0") = 1e-05, py::arg("rp0") = 0.0, py::arg("xp0") = 0.0, py::arg("rs2") = 0.0,
            py::arg("xs2") = 1e-05, py::arg("rp2") = 0.0, py::arg("xp2") = 0.0, py::arg("capex") = 0.0,
            py::arg("opex") = 0.0, py::arg("build_status") = BuildStatus::Commissioned);
    VZ_FIELD(cls, Upfc, R, "Series resistance (p.u.).");
    // The constructor's default of 1e-05 keeps the series impedance off zero while the resistance
    // defaults to 0: the inverse of j0.00001 is -j100000 p.u., which is large but finite. Setting
    // both R and X to 0 leaves no finite inverse.
    VZ_FIELD(cls, Upfc, X, "Series reactance (p.u.).");
    VZ_FIELD(cls, Upfc, Rsh, "Shunt resistance (p.u.).");
    VZ_FIELD(cls, Upfc, Xsh, "Shunt reactance (p.u.).");
    // The suffixes 0 and 2 mark the zero- and negative-sequence values. They are fields of their
    // own with their own constructor keywords, so all three sets have to be given when they
    // differ.
    VZ_FIELD(cls, Upfc, R0, "Zero-sequence series resistance (p.u.).");
    VZ_FIELD(cls, Upfc, X0, "Zero-sequence series reactance (p.u.).");
    VZ_FIELD(cls, Upfc, Rsh0, "Zero-sequence shunt resistance (p.u.).");
    VZ_FIELD(cls, Upfc, Xsh0, "Zero-sequence shunt reactance (p.u.).");
    VZ_FIELD(cls, Upfc, R2, "Negative-sequence series resistance (p.u.).");
    VZ_FIELD(cls, Upfc, X2, "Negative-sequence series reactance (p.u.).");
    VZ_FIELD(cls, Upfc, Rsh2, "Negative-sequence shunt resistance (p.u.).");
    VZ_FIELD(cls, Upfc, Xsh2, "Negative-sequence shunt reactance (p.u.).");
    VZ_FIELD(cls, Upfc, Vsh, "Shunt voltage magnitude (p.u.).");
    // The two setpoints are in MW and MVAr, while the voltage and impedances above are in p.u. On
    // a 100 MVA base, a flow of 0.5 p.u. is entered as 50.
    VZ_FIELD(cls, Upfc, Pfset, "Active power setpoint (MW).");
    VZ_FIELD(cls, Upfc, Qfset, "Reactive power setpoint (MVAr).");
}

// The defaults of build_status, control1 and control2 are enum members converted while this
// function runs, so BuildStatus and ConverterControlType must be known to pybind11 by then.
void bindVsc(py::module_& m) {
    // The call_guard in the constructor below keeps a CorrectionWarnings object in being for
    // exactly as long as the model constructor runs, which is when the buses may be swapped. The
    // Upfc constructor has no such guard.
    DeviceClass<Vsc, BranchParent> cls(
        m, "Vsc",
        "A voltage-source converter between a DC bus and an AC bus.\n\n"
        "Vsc(nt=1, bus_from=None, bus_to=None, name='Vsc', ..., rate=1e-09, kdp=-0.05, alpha1=0.0001, alpha2=0.015, "
        "alpha3=0.2, ..., control1=ConverterControlType.Vm_dc, control2=ConverterControlType.P_ac, "
        "control1_val=1.0, control2_val=0.0, control1_dev=None, control2_dev=None); add it with "
        "MultiCircuit.add_vsc. The DC bus is always the from side: buses given AC first are swapped (with a "
        "UserWarning "
        "that says so), two buses of one kind raise ValueError. Each converter holds two controls "
        "(control1, control2: ConverterControlType profiles) at their set points control1_val and control2_val, "
        "optionally of another device (control1_dev, control2_dev); its losses are alpha1 + alpha2 I + alpha3 I^2 "
        "of its current I. It is solved by the complete-features power flow.",
        py::module_local());
    // The model constructor puts the DC bus on the from side (swapping AC-from, DC-to with a warning) and
    // refuses two buses of one kind.
    cls.def(
        py::init<std::uint64_t, BusPtr, BusPtr, std::string, std::string, std::string, bool, double, double, double,
                 double, double, double, double, double, double, double, bool, bool, double, double, BuildStatus,
                 ConverterControlType, ConverterControlType, double, double, PhysicalDevicePtr, PhysicalDevicePtr>(),
        py::call_guard<CorrectionWarnings>(), py::arg("nt") = 1, py::arg("bus_from") = py::none(),
        py::arg("bus_to") = py::none(), py::arg("name") = std::string("Vsc"), py::arg("idtag") = std::string(),
        py::arg("code") = std::string(), py::arg("active") = true, py::arg("rate") = 1e-09, py::arg("kdp") = -0.05,
        py::arg("alpha1") = 0.0001, py::arg("alpha2") = 0.015, py::arg("alpha3") = 0.2, py::arg("mttf") = 0.0,
        py::arg("mttr") = 0.0, py::arg("overload_cost") = 100.0, py::arg("contingency_factor") = 1.0,
        py::arg("protection_rating_factor") = 1.4, py::arg("contingency_enabled") = true,
        py::arg("monitor_loading") = true, py::arg("capex") = 0.0, py::arg("opex") = 0.0,
        py::arg("build_status") = BuildStatus::Commissioned, py::arg("control1") = ConverterControlType::Vm_dc,
        py::arg("control2") = ConverterControlType::P_ac, py::arg("control1_val") = 1.0, py::arg("control2_val") = 0.0,
        py::arg("control1_dev") = py::none(), py::arg("control2_dev") = py::none());
    VZ_FIELD(cls, Vsc, kdp, "Damping coefficient (kdp).");
    // The three coefficients are the constant, linear and quadratic terms of the losses. With the
    // defaults, a current of 1 gives 0.0001 + 0.015 + 0.2 = 0.2151, and a current of 0.5 gives
    // 0.0001 + 0.0075 + 0.05 = 0.0576.
    VZ_FIELD(cls, Vsc, alpha1, "Alpha1 parameter.");
    VZ_FIELD(cls, Vsc, alpha2, "Alpha2 parameter.");
    VZ_FIELD(cls, Vsc, alpha3, "Alpha3 parameter.");
    // Type, device and value with the same number belong together. By default the first control
    // holds Vm_dc at 1.0 and the second holds P_ac at 0.0.
    VZ_PROFILE(cls, Vsc, control1, "Primary control type.");
    VZ_PROFILE(cls, Vsc, control2, "Secondary control type.");
    // None, the constructor's default, means that no other device is named for the control.
    VZ_PROFILE(cls, Vsc, control1_dev, "Primary control device.");
    VZ_PROFILE(cls, Vsc, control2_dev, "Secondary control device.");
    // What the number means depends on the control type beside it, so change the two together: a
    // 1.0 meant for Vm_dc would otherwise be taken as the set point of the new type.
    VZ_PROFILE(cls, Vsc, control1_val, "Value of primary control.");
    VZ_PROFILE(cls, Vsc, control2_val, "Value of secondary control.");
}

} // namespace ondrix
