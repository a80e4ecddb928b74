/*
 * Registers the Python classes for a circuit's bus index sets and for its connectivity, admittance
 * and linear matrices. Each class gets its constructors and a set of read-only properties, mostly
 * made by the shared readOnly helper. Where a constructor's arguments must agree in size or hold
 * valid bus positions, they are checked before the C++ object is built, so that bad input becomes
 * a Python exception. bindSimulationIndicesAndMatrices runs all the registrations.
 */
#include "python/bindings.h"
#include "python/numerical_bindings.h"
#include "python/block_fields.h"
#include "python/casters.h"
#include "python/shape_checks.h"

#include "core/enums.h"
#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/fast_decoupled_admittance_matrices.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/series_admittance_matrices.h"
#include "numerical/simulation_indices.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace ondrix {

// Refused before the index sets are built: with fewer powers than buses the engine would read past P, and with
// more the surplus would be silently ignored.
void requireOnePowerPerBus(std::uint64_t n_powers, std::uint64_t n_types) {
    // Only equality is asked for: 3 powers with 2 types are refused, while two empty inputs pass.
    if (n_powers != n_types) {
        // pybind11 turns std::invalid_argument into a Python ValueError. The count of powers comes
        // first in the message, then the count of types.
        throw std::invalid_argument("SimulationIndices: P and bus_types must have one entry per bus, found " +
                                    std::to_string(n_powers) + " and " + std::to_string(n_types));
    }
}

namespace {

// A read-only property that converts a copy of a member at every read.
template <class Cls, class Owner, class Field> void readOnly(Cls& cls, const char* name, Field Owner::*member) {
    using Value = typename Cls::type;
    // The member pointer is captured by value because the getter outlives this call. Owner is
    // deduced apart from the bound class, so a member inherited from a base class works too. The
    // explicit reference return type avoids an extra C++ copy before the conversion to Python.
    cls.def_property_readonly(name, [member](const Value& self) -> const Field& { return self.*member; });
}

// Turns each BusMode into its underlying integer, keeping length and order, so that position i
// still means bus i. An empty list gives an empty result.
std::vector<std::int32_t> busModeCodes(const std::vector<BusMode>& types) {
    std::vector<std::int32_t> codes(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        codes[i] = static_cast<std::int32_t>(types[i]);
    }
    return codes;
}

// Serves as the factory behind the Python constructor SimulationIndices(P, bus_types). The length
// check has to come first, since the constructor relies on both arguments having one entry per
// bus.
SimulationIndices makeSimulationIndices(const RealVector& P, const std::vector<BusMode>& bus_types) {
    requireOnePowerPerBus(P.n_elem, bus_types.size());
    return SimulationIndices(P, busModeCodes(bus_types));
}

// The branch ends name buses of Ybus; any other value would be used as a position into the matrices.
void requireBusIndices(const Int64Vector& ends, arma::uword nbus, const char* name) {
    // Valid ends run from 0 to nbus - 1: with 3 buses, 0, 1 and 2 pass, while 3 and -1 are
    // refused. The loop stops at the first bad branch and reports it; an empty vector passes.
    for (arma::uword k = 0; k < ends.n_elem; ++k) {
        // The sign is tested before the cast, because an unsigned value can no longer show that it
        // was negative.
        if (ends[k] < 0 || static_cast<arma::uword>(ends[k]) >= nbus) {
            // pybind11 turns std::out_of_range into a Python IndexError.
            throw std::out_of_range(std::string("Index out of range for ") + name + ": " + std::to_string(ends[k]) +
                                    " at branch " + std::to_string(k) + " of a network of " + std::to_string(nbus) +
                                    " buses.");
        }
    }
}

// The class is registered as module_local, as are the others in this group, so another pybind11
// extension in the same process can bind the same C++ type without a clash.
void bindSimulationIndices(py::module_& m) {
    py::class_<SimulationIndices> cls(
        m, "SimulationIndices",
        "The buses of a circuit or island split by type into the sets the power-flow formulations use.\n\n"
        "NumericalCircuit.get_simulation_indices(P=None) makes one from the circuit's bus types; "
        "SimulationIndices(P, bus_types) from one active power per bus (only its sign is read) and one BusMode "
        "per bus. pq, pv, pqv, p, vd (the slack buses) and no_slack (all others) are ascending uint64 arrays of "
        "bus positions, types the BusMode of each bus. With no slack among the types, the last PV bus with "
        "positive power (or bus 0 when that is a PV bus) becomes the slack. From a circuit only a bus with a "
        "source in service takes the balance: a slack bus whose units, batteries and external grids are all out "
        "is a PQ bus here, and only a PV bus with one of them in service becomes the slack. update_bus_types "
        "replaces the type sets (vd, no_slack and types stay).",
        py::module_local());
    cls.def(py::init<>());
    cls.def(py::init(&makeSimulationIndices), py::arg("P"), py::arg("bus_types"));
    readOnly(cls, "pq", &SimulationIndices::pq);
    readOnly(cls, "pv", &SimulationIndices::pv);
    readOnly(cls, "pqv", &SimulationIndices::pqv);
    readOnly(cls, "p", &SimulationIndices::p);
    readOnly(cls, "vd", &SimulationIndices::vd);
    readOnly(cls, "no_slack", &SimulationIndices::no_slack);
    // The types need their own getter because they are turned into a list of BusMode values rather
    // than handed out as the stored member.
    cls.def_property_readonly("types",
                              [](const SimulationIndices& self) { return enumerationList<BusMode>(self.types); });
    // The C++ method is overloaded, so overload_cast has to name each form. From Python, the
    // number of arguments decides: four index arrays reach this form, two reach the next. No
    // argument names are registered, so the arrays can only be passed by position.
    cls.def("update_bus_types",
            py::overload_cast<const IndexVector&, const IndexVector&, const IndexVector&, const IndexVector&>(
                &SimulationIndices::update_bus_types));
    cls.def("update_bus_types",
            py::overload_cast<const IndexVector&, const IndexVector&>(&SimulationIndices::update_bus_types));
}

void bindConnectivityMatrices(py::module_& m) {
    py::class_<ConnectivityMatrices> cls(
        m, "ConnectivityMatrices",
        "Which in-service branch starts (Cf) and ends (Ct) at which bus: two branches x buses matrices.\n\n"
        "NumericalCircuit.get_connectivity_matrices() makes those of a circuit; ConnectivityMatrices(Cf, Ct, "
        "branch_active) multiplies the given ones (scipy.sparse, int32) by the branches' active flags, so the rows "
        "of branches out of service are empty.",
        py::module_local());
    // Both matrices branches x buses, one flag per branch: the constructor multiplies them together.
    cls.def(py::init([](IntSparseMatrix Cf, IntSparseMatrix Ct, IntVector branch_active) {
                // Ct is compared with Cf first, so that Cf's row count can stand for both in the
                // next check. A 4 x 3 Cf with a 4 x 2 Ct is refused here; with a 4 x 3 Ct, four
                // flags are then required.
                if (Ct.n_rows != Cf.n_rows || Ct.n_cols != Cf.n_cols) {
                    throwWrongShape("Ct", shapeText({Cf.n_rows, Cf.n_cols}) + " (the shape of Cf)",
                                    shapeText({Ct.n_rows, Ct.n_cols}));
                }
                requireLength("branch_active", branch_active.n_elem, Cf.n_rows, "one flag per row of Cf");
                // The moves must stay after the checks, which read the sizes of these same
                // arguments.
                return ConnectivityMatrices(std::move(Cf), std::move(Ct), std::move(branch_active));
            }),
            py::arg("Cf"), py::arg("Ct"), py::arg("branch_active"));
    // The matrices read back are the products with the flags, not the ones passed in: with flags 1
    // and 0, the second row is empty in both.
    readOnly(cls, "Cf", &ConnectivityMatrices::Cf);
    readOnly(cls, "Ct", &ConnectivityMatrices::Ct);
}

void bindAdmittanceMatrices(py::module_& m) {
    py::class_<AdmittanceMatrices> cls(
        m, "AdmittanceMatrices",
        "The AC network model of a circuit: Ybus (buses x buses), Yf and Yt (branches x buses), in p.u. of the "
        "base power.\n\n"
        "NumericalCircuit.get_admittance_matrices(conn=None) makes those of a circuit (from its own connectivity "
        "when conn is None). The matrices are scipy.sparse.csc_matrix: Ybus V gives the bus currents, Yf V and "
        "Yt V the currents entering each branch at its from and to ends. Yshunt_bus is the shunt admittance per "
        "bus; yff, yft, ytf, ytt the branch primitives (with taps).",
        py::module_local());
    cls.def(py::init<>());
    cls.def(
        py::init([](ComplexSparseMatrix Ybus, ComplexSparseMatrix Yf, ComplexSparseMatrix Yt, ComplexVector Yshunt_bus,
                    ComplexVector ys, ComplexVector ysh2, RealVector vtap_f, RealVector vtap_t, ComplexVector yff,
                    ComplexVector yft, ComplexVector ytf, ComplexVector ytt, Int64Vector F, Int64Vector T) {
            // The bus count is taken from the columns of Ybus, so both checks must run before Ybus
            // is moved into the result below.
            requireBusIndices(F, Ybus.n_cols, "F");
            requireBusIndices(T, Ybus.n_cols, "T");
            // Several neighbouring arguments share a type, so swapping two of them, such as yff
            // and yft, would still compile. This call, the lambda's parameters and the py::arg
            // names must keep the same order.
            return AdmittanceMatrices(std::move(Ybus), std::move(Yf), std::move(Yt), std::move(Yshunt_bus),
                                      std::move(ys), std::move(ysh2), std::move(vtap_f), std::move(vtap_t),
                                      std::move(yff), std::move(yft), std::move(ytf), std::move(ytt), std::move(F),
                                      std::move(T));
        }),
        py::arg("Ybus"), py::arg("Yf"), py::arg("Yt"), py::arg("Yshunt_bus"), py::arg("ys"), py::arg("ysh2"),
        py::arg("vtap_f"), py::arg("vtap_t"), py::arg("yff"), py::arg("yft"), py::arg("ytf"), py::arg("ytt"),
        py::arg("F"), py::arg("T"));
    // Six of the fourteen constructor arguments, namely ys, ysh2, vtap_f, vtap_t, F and T, have no
    // property here and cannot be read back from Python.
    readOnly(cls, "Ybus", &AdmittanceMatrices::Ybus);
    readOnly(cls, "Yf", &AdmittanceMatrices::Yf);
    readOnly(cls, "Yt", &AdmittanceMatrices::Yt);
    readOnly(cls, "Yshunt_bus", &AdmittanceMatrices::Yshunt_bus);
    readOnly(cls, "yff", &AdmittanceMatrices::yff);
    readOnly(cls, "yft", &AdmittanceMatrices::yft);
    readOnly(cls, "ytf", &AdmittanceMatrices::ytf);
    readOnly(cls, "ytt", &AdmittanceMatrices::ytt);
}

void bindSeriesAdmittanceMatrices(py::module_& m) {
    py::class_<SeriesAdmittanceMatrices> cls(
        m, "SeriesAdmittanceMatrices",
        "The network split into its series part and its shunts, p.u.: Yseries + diag(Yshunt) equals Ybus.\n\n"
        "NumericalCircuit.get_series_admittances(conn=None) makes those of a circuit; Yseries (buses x buses, "
        "scipy.sparse) holds the series elements with their taps, Yshunt (one per bus) every shunt admittance, "
        "branch charging included.",
        py::module_local());
    // Both parts go straight to the C++ constructor, so the caller has to supply a pair whose sum
    // is the intended Ybus. For example, a diagonal entry of 5 - 15j in Yseries and a shunt of
    // 0.1j at that bus stand for 5 - 14.9j in Ybus.
    cls.def(py::init<ComplexSparseMatrix, ComplexVector>(), py::arg("Yseries"), py::arg("Yshunt"));
    readOnly(cls, "Yseries", &SeriesAdmittanceMatrices::Yseries);
    readOnly(cls, "Yshunt", &SeriesAdmittanceMatrices::Yshunt);
}

void bindFastDecoupledAdmittanceMatrices(py::module_& m) {
    py::class_<FastDecoupledAdmittanceMatrices> cls(
        m, "FastDecoupledAdmittanceMatrices",
        "The two real matrices of the fast decoupled method, buses x buses, p.u.\n\n"
        "NumericalCircuit.get_fast_decoupled_admittances(conn=None) makes those of a circuit: B1 from the series "
        "reactances alone, B2 with the charging and the tap modules (scipy.sparse).",
        py::module_local());
    // Both arguments have the same type, so B1 and B2 passed by position in the wrong order would
    // be accepted; the keyword names avoid the mix-up.
    cls.def(py::init<SparseMatrix, SparseMatrix>(), py::arg("B1"), py::arg("B2"));
    readOnly(cls, "B1", &FastDecoupledAdmittanceMatrices::B1);
    readOnly(cls, "B2", &FastDecoupledAdmittanceMatrices::B2);
}

void bindLinearAdmittanceMatrices(py::module_& m) {
    py::class_<LinearAdmittanceMatrices> cls(
        m, "LinearAdmittanceMatrices",
        "The DC network model: P = Bbus theta and the branch flows Bf theta, p.u.\n\n"
        "LinearAdmittanceMatrices(Bbus, Bf) from given matrices (scipy.sparse; Bbus buses x buses, Bf branches x "
        "buses), with b = 1 / (X m) of each branch. get_Bred(pqpv) is Bbus at the rows and columns pqpv, "
        "get_Bslack(pqpv, vd) at the rows pqpv and the columns vd.",
        py::module_local());
    // The angles multiply in radians: a branch with X = 0.1 and m = 1 has b = 10, so an angle
    // difference of 0.05 gives a flow of 0.5 p.u.
    cls.def(py::init<SparseMatrix, SparseMatrix>(), py::arg("Bbus"), py::arg("Bf"));
    readOnly(cls, "Bbus", &LinearAdmittanceMatrices::Bbus);
    readOnly(cls, "Bf", &LinearAdmittanceMatrices::Bf);
    // The submatrix refuses indices past Bbus with the library's index error before it builds anything.
    cls.def("get_Bred", &LinearAdmittanceMatrices::get_Bred, py::arg("pqpv"));
    // With three buses and bus 0 as slack, pqpv = [1, 2] and vd = [0] give a 2 x 2 get_Bred and a
    // 2 x 1 get_Bslack. The same pqpv must be used for both, so that their rows stand for the same
    // buses when the slack angles are moved to the right-hand side.
    cls.def("get_Bslack", &LinearAdmittanceMatrices::get_Bslack, py::arg("pqpv"), py::arg("vd"));
}

} // namespace

// None of the six registrations uses a class from another, so their order is free. The function
// must run only once per module, because pybind11 refuses to register a type twice.
void bindSimulationIndicesAndMatrices(py::module_& m) {
    bindSimulationIndices(m);
    bindConnectivityMatrices(m);
    bindAdmittanceMatrices(m);
    bindSeriesAdmittanceMatrices(m);
    bindFastDecoupledAdmittanceMatrices(m);
    bindLinearAdmittanceMatrices(m);
}

} // namespace ondrix
