"""Whatever solver made an answer, the island solve judges it by the mismatch of its voltages against the whole
injection model (constant power, current and admittance parts, HVDC links), and a result holding a number that is
not finite is never converged. Each check recomputes the mismatch here, in numpy, from the grid's own data."""

import math

import numpy as np
import pytest

import vudezaza
from vudezaza import SolverType

from conftest import SHARED_DATA, SHARED_DATA_MISSING

SBASE = 100.0
# The WSCC 9-bus grid (Anderson and Fouad): bus 1 the slack, units at buses 2 (163 MW) and 3 (85 MW), all at 1.0 p.u.
#
#   1 --T-- 4 ---- 5 ---- 6 --T-- 3
#           |             |
#           9 ---- 8 ---- 7
#                  |
#                  T
#                  2
BRANCHES = [  # from, to, r, x, total charging b (p.u.)
    (1, 4, 0.0, 0.0576, 0.0),
    (4, 5, 0.017, 0.092, 0.158),
    (5, 6, 0.039, 0.17, 0.358),
    (3, 6, 0.0, 0.0586, 0.0),
    (6, 7, 0.0119, 0.1008, 0.209),
    (7, 8, 0.0085, 0.072, 0.149),
    (8, 2, 0.0, 0.0625, 0.0),
    (8, 9, 0.032, 0.161, 0.306),
    (9, 4, 0.01, 0.085, 0.176),
]
UNITS = {2: 163.0, 3: 85.0}
LOADS = {5: (90.0, 30.0), 7: (100.0, 35.0), 9: (125.0, 50.0)}


def case9(load9=None):
    """The grid, bus k at position k - 1. load9: the keywords of the load at bus 9 (P and Q by default)."""
    grid = vudezaza.MultiCircuit(nt=1, Sbase=SBASE)
    buses = [vudezaza.Bus(1, f"b{k}", Vnom=230.0, is_slack=(k == 1)) for k in range(1, 10)]
    for b in buses:
        grid.add_bus(b)
    for f, t, r, x, b in BRANCHES:
        grid.add_line(vudezaza.Line(1, f"l{f}-{t}", bus_from=buses[f - 1], bus_to=buses[t - 1], r=r, x=x, b=b,
                                    rate=500.0))
    for k in (1, 2, 3):
        g = vudezaza.Generator(1, f"g{k}", P=UNITS.get(k, 0.0), vset=1.0)
        g.bus = buses[k - 1]
        grid.add_generator(g)
    for k, (p, q) in LOADS.items():
        kw = dict(P=p, Q=q) if k != 9 or load9 is None else load9
        load = vudezaza.Load(1, f"d{k}", **kw)
        load.bus = buses[k - 1]
        grid.add_load(load)
    return grid


def ybus():
    Y = np.zeros((9, 9), complex)
    for f, t, r, x, b in BRANCHES:
        y = 1.0 / complex(r, x)
        i, j = f - 1, t - 1
        Y[i, i] += y + 0.5j * b
        Y[j, j] += y + 0.5j * b
        Y[i, j] -= y
        Y[j, i] -= y
    return Y


def consumed(k, Vm, load9):
    """What the load at bus k draws at magnitude Vm (MW + j MVAr): P + jQ + (Ir - j Ii) Vm + (G - j B) Vm^2, the
    engine's load model (a load's B and Ii count as injected reactive power)."""
    if k != 9 or load9 is None:
        p, q = LOADS[k]
        return complex(p, q)
    d = {key: load9.get(key, 0.0) for key in ("P", "Q", "Ir", "Ii", "G", "B")}
    return complex(d["P"], d["Q"]) + complex(d["Ir"], -d["Ii"]) * Vm + complex(d["G"], -d["B"]) * Vm**2


def mismatch(V, load9):
    """The largest mismatch (p.u.) of the model at V: P at the buses 2 to 9, Q at the load buses 4 to 9, and the
    magnitudes of the slack and unit buses against 1.0."""
    S = V * np.conj(ybus() @ V)
    spec = np.zeros(9, complex)
    for k, p in UNITS.items():
        spec[k - 1] += p / SBASE
    for k in LOADS:
        spec[k - 1] -= consumed(k, abs(V[k - 1]), load9) / SBASE
    d = S - spec
    return max(np.max(np.abs(d.real[1:])), np.max(np.abs(d.imag[3:])), np.max(np.abs(np.abs(V[:3]) - 1.0)))


def solve(grid, **options):
    logger = vudezaza.Logger()
    o = dict(control_Q=False)
    o.update(options)
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(**o), n_threads=1, logger=logger)
    return res, logger


# The load at bus 9 (125 MW, 50 MVAr at 1.0 p.u.) written in other parts.
LOAD9 = [
    ("as power", None),
    ("as admittance", dict(G=125.0, B=-50.0)),
    ("as current", dict(Ir=125.0, Ii=-50.0)),
    ("as all three", dict(P=40.0, Q=10.0, Ir=45.0, Ii=-20.0, G=40.0, B=-20.0)),
]


class TestOneMeasureForEverySolver:
    def test_the_grid_here_is_the_grid_compiled(self):
        nc = vudezaza.compile(case9(), vudezaza.Logger())
        Y = nc.get_admittance_matrices(nc.get_connectivity_matrices()).Ybus.toarray()
        np.testing.assert_allclose(Y, ybus(), atol=1e-12)

    @pytest.mark.parametrize("why, load9", LOAD9, ids=[c[0] for c in LOAD9])
    @pytest.mark.parametrize("solver", [SolverType.NR, SolverType.HELM, SolverType.PowellDogLeg, SolverType.LM])
    def test_converged_only_when_the_model_balances(self, why, load9, solver):
        res, logger = solve(case9(load9), solver_type=solver, retry_with_other_methods=False)
        V = res.voltage[0]
        true_error = mismatch(V, load9)
        assert bool(res.converged_values[0]) == (true_error < 1e-6)
        helm_left_out = [e for e in logger.entries if e.msg.startswith("HELM not tried")]
        if solver == SolverType.HELM and load9 is not None and ("Ir" in load9 or "Ii" in load9):
            # Its series has no place for constant currents: it is not tried, and says so; nothing ran, so the
            # answer is the start, not converged, with the error of nothing tried.
            assert res.converged_values.tolist() == [0]
            assert res.error_values[0] == 1e20
            (w,) = helm_left_out
            assert w.severity == vudezaza.LogSeverity.Warning
            assert w.device == "Holomorphic Embedding"
        else:
            # error_values tells the mismatch of the voltages returned.
            assert res.error_values[0] == pytest.approx(true_error, rel=1e-6, abs=1e-12)
            assert not helm_left_out
            # Admittance parts enter HELM's series: the load draws what its model says.
            assert res.converged_values.tolist() == [1], why
            S9 = -consumed(9, abs(V[8]), load9)
            assert res.S[0][8] == pytest.approx(S9, abs=1e-3)

    @pytest.mark.parametrize("why, load9", LOAD9, ids=[c[0] for c in LOAD9])
    def test_default_options_converge_on_the_model(self, why, load9):
        res, _ = solve(case9(load9))
        assert res.converged_values.tolist() == [1]
        assert mismatch(res.voltage[0], load9) < 1e-6

    def test_a_linear_study_reports_the_ac_mismatch_of_its_answer(self):
        # DC angles at flat magnitudes are far from balancing a grid: a linear study is converged when its system
        # is solved, but its error is the AC mismatch of what it returns.
        load9 = dict(Ir=125.0, Ii=-50.0)
        res, _ = solve(case9(load9), solver_type=SolverType.DC)
        assert res.error_values[0] == pytest.approx(mismatch(res.voltage[0], load9), rel=1e-6)


def q_limited():
    """(a) slack 1.0 ---- x 0.5 ---- (b) unit at 1.0 p.u. within -10 .. 10 MVAr, no MW, and a load of 50 + j100.
    Held at 1.0 p.u. the unit gives the load's 100 MVAr and what the line draws, (1 - cos d) / 0.5 p.u. with
    sin d = 0.5 * 0.5: 106.35 MVAr, far beyond its limit. At its limit bus b draws 50 + j90 over x 0.5, more than
    the line carries ((x P)^2 + x Q = 0.5125 > 1/4): no voltage solves the grid within the unit's limits."""
    grid = vudezaza.MultiCircuit(nt=1, Sbase=SBASE)
    a = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True)
    b = vudezaza.Bus(1, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vudezaza.Line(1, "l", bus_from=a, bus_to=b, r=0.0, x=0.5, rate=500.0))
    unit = vudezaza.Generator(1, "g", P=0.0, vset=1.0, Qmin=-10.0, Qmax=10.0)
    unit.bus = b
    grid.add_generator(unit)
    load = vudezaza.Load(1, "d", P=50.0, Q=100.0)
    load.bus = b
    grid.add_load(load)
    return grid


def unit_q(V):
    """The unit's MVAr at V: what bus b sends into the line plus the load's 100 MVAr."""
    y = 1.0 / 0.5j
    Y = np.array([[y, -y], [-y, y]])
    return (V[1] * np.conj(Y @ V)[1]).imag * SBASE + 100.0


class TestReactiveLimits:
    def test_the_unit_held_at_its_voltage_goes_far_beyond_its_limit(self):
        res, _ = solve(q_limited(), control_Q=False)
        assert res.converged_values.tolist() == [1]
        d = math.asin(0.25)
        assert unit_q(res.voltage[0]) == pytest.approx(100.0 + (1.0 - math.cos(d)) / 0.5 * SBASE, abs=1e-4)

    def test_an_answer_beyond_the_limits_is_not_converged(self):
        # HELM holds no limits: its answer is the one above, and the excess of the unit over its limit is its error.
        res, logger = solve(q_limited(), control_Q=True, solver_type=SolverType.HELM, retry_with_other_methods=False)
        assert res.converged_values.tolist() == [0]
        V = res.voltage[0]
        assert abs(V[1]) == pytest.approx(1.0, abs=1e-9)
        assert res.error_values[0] == pytest.approx((unit_q(V) - 10.0) / SBASE, rel=1e-6)
        assert [e.msg for e in logger.entries if e.msg.startswith("HELM")] == ["HELM does not apply reactive power limits"]
        # Its limits are all that keeps the answer from converging: the entry names the unit, its bus and the excess.
        told = [e for e in logger.entries if e.msg == "Units beyond their reactive power limits: the island is not "
                "converged"]
        assert len(told) == 1 and told[0].severity == vudezaza.LogSeverity.Warning
        assert (told[0].device, told[0].device_property, told[0].expected_value) == ("g", "b", "0")
        assert float(told[0].value) == pytest.approx(unit_q(V) - 10.0, rel=1e-5)

    @pytest.mark.parametrize("retry", [True, False])
    def test_no_solver_of_the_list_converges_within_the_limits(self, retry):
        res, _ = solve(q_limited(), control_Q=True, retry_with_other_methods=retry)
        assert res.converged_values.tolist() == [0]
        assert res.error_values[0] >= 1e-6
        # Whatever answer is returned, the unit is beyond its limit there or the buses do not balance.
        V = res.voltage[0]
        assert unit_q(V) > 10.0 + 1e-6 or mismatch_2bus(V) >= 1e-6


def mismatch_2bus(V):
    """Largest power mismatch at bus b of q_limited with the unit at its 10 MVAr limit (p.u.)."""
    y = 1.0 / 0.5j
    Y = np.array([[y, -y], [-y, y]])
    S = V[1] * np.conj(Y @ V)[1]
    d = S - complex(-0.5, -0.9)
    return max(abs(d.real), abs(d.imag))


def _public_samples():
    if SHARED_DATA is None or not (SHARED_DATA / "psse").is_dir():
        return []
    return sorted((SHARED_DATA / "psse").glob("*.raw"))


@pytest.mark.skipif(not _public_samples(), reason=SHARED_DATA_MISSING)
@pytest.mark.parametrize("path", _public_samples(), ids=lambda p: p.name)
def test_public_samples_converged_only_with_balanced_buses(path):
    """Each public PSS/E sample with the default options: when the study says converged, every island's buses balance
    (active power at every bus but its slack, reactive power at its PQ and PQV buses) within the tolerance, from the
    compiled network, injections and the links' flows, recomputed here."""
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(str(path), logger)
    assert grid is not None
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), n_threads=1, logger=vudezaza.Logger())
    if res.converged_values[0] != 1:
        return
    nc = vudezaza.compile(grid, vudezaza.Logger())
    V = res.voltage[0]
    Vm = np.abs(V)
    Y = nc.get_admittance_matrices(nc.get_connectivity_matrices()).Ybus.toarray()
    spec = nc.get_power_injections_pu()
    spec = spec + np.conj(nc.get_current_injections_pu() + nc.get_admittance_injections_pu() * Vm) * Vm
    links = nc.hvdc_data
    for k in range(len(links.F)):
        spec[links.F[k]] += res.Pf_hvdc[0][k] / nc.Sbase
        spec[links.T[k]] += res.Pt_hvdc[0][k] / nc.Sbase
    d = V * np.conj(Y @ V) - spec
    worst = 0.0
    for island in nc.split_into_islands(vudezaza.Logger()):
        idx = island.get_simulation_indices(None)
        at = np.asarray(island.bus_data.original_idx)
        p_buses = at[np.r_[idx.pv, idx.pq, idx.pqv, idx.p].astype(int)]
        q_buses = at[np.r_[idx.pq, idx.pqv].astype(int)]
        worst = max([worst] + list(np.abs(d.real[p_buses])) + list(np.abs(d.imag[q_buses])))
    assert worst < 1e-6, f"{path.name}: converged with a mismatch of {worst:.3g} p.u."


class TestNonFiniteResults:
    def test_a_base_power_that_overflows_the_flows_is_not_converged(self):
        # 1e308 MVA per unit and a load of 1.79 p.u.: the voltages solve, but the sending end's MW (the load and
        # the line's losses) pass the largest double. No AC solver's answer is converged, alone or in the list.
        grid = vudezaza.MultiCircuit(nt=1, Sbase=1e308)
        a = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True)
        b = vudezaza.Bus(1, "b", Vnom=20.0)
        grid.add_bus(a)
        grid.add_bus(b)
        grid.add_line(vudezaza.Line(1, "l", bus_from=a, bus_to=b, r=0.01, x=0.1, rate=10.0))
        load = vudezaza.Load(1, "d", P=1.79e308)
        load.bus = b
        grid.add_load(load)
        for solver in (SolverType.NR, SolverType.HELM, SolverType.PowellDogLeg, SolverType.LM):
            for retry in (False, True):
                res, _ = solve(grid, solver_type=solver, retry_with_other_methods=retry)
                assert res.converged_values.tolist() == [0], (solver, retry)
                assert not res.error_values[0] < 1e-6, (solver, retry)

    def test_a_load_of_nan_is_never_converged(self):
        # Not even by a linear solve, converged in a linear study whenever its system is solved.
        load9 = dict(P=math.nan, Q=10.0)
        for solver in (SolverType.NR, SolverType.HELM, SolverType.LACPF, SolverType.DC):
            res, _ = solve(case9(load9), solver_type=solver)
            assert res.converged_values.tolist() == [0], solver

    def test_a_lone_bus_answered_in_place_is_judged_too(self):
        # One slack bus at 1.05 p.u. with a shunt of 1.79 p.u. on 1e308 MVA: its bus power, 1.05^2 * 1.79 p.u.,
        # overflows in MVAr.
        grid = vudezaza.MultiCircuit(nt=1, Sbase=1e308)
        a = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True)
        grid.add_bus(a)
        shunt = vudezaza.Shunt(1, "s", B=1.79e308)
        shunt.bus = a
        grid.add_shunt(shunt)
        unit = vudezaza.Generator(1, "g", vset=1.05)
        unit.bus = a
        grid.add_generator(unit)
        res, _ = solve(grid)
        assert not np.isfinite(res.S[0][0])
        assert res.converged_values.tolist() == [0]
        # Its error is not within the tolerance either.
        assert res.error_values[0] == math.inf
