"""A converged step's balance is taken by a source: at every bus without a unit, battery or external grid in service
the bus power equals what its devices inject, as the results report them. The balance is recomputed here from the
engine's own compiled injections and Ybus and from the step's results, not from the solver's mismatch."""

from pathlib import Path

import numpy as np
import pytest

import vudezaza as vz

from conftest import SHARED_DATA, SHARED_DATA_MISSING

HERE = Path(__file__).resolve().parent
FIXTURES = HERE.parents[1] / "tests" / "data" / "psse"
WARNING = vz.LogSeverity.Warning
ERROR = vz.LogSeverity.Error
LIMITED = "Using limited features power flow"
ISLANDS = "Islands and their slack buses"
NO_REFERENCE = "Slack bus without a source in service is no reference"
NOTHING_SOLVED = "Nothing solved: no island with a source"


def solve(grid, force_generalized=False, **options):
    log = vz.Logger()
    res = vz.multi_island_pf(grid, vz.PowerFlowOptions(**options), n_threads=1, logger=log,
                             force_generalized=force_generalized)
    return res, log


def entries(log, msg):
    return [e for e in log.entries if e.msg == msg]


def sourced(nc, grid):
    """Per bus of the compiled circuit: a generator, battery or external grid in service there (the external grids'
    rows of load_data follow the loads' and the static generators'), or a slack bus without any of them, in service or
    not: the grid's own infinite bus."""
    has = np.zeros(nc.bus_data.nbus, dtype=bool)
    any_ = np.zeros(nc.bus_data.nbus, dtype=bool)
    first = len(grid.loads) + len(grid.static_generators)
    grids = range(first, first + len(grid.external_grids))
    for block, rows in ((nc.generator_data, range(nc.generator_data.nelm)),
                        (nc.battery_data, range(nc.battery_data.nelm)), (nc.load_data, grids)):
        for k in rows:
            if block.bus_idx[k] >= 0:
                any_[block.bus_idx[k]] = True
                has[block.bus_idx[k]] |= bool(block.active[k])
    slack = np.array([t == vz.BusMode.Slack for t in nc.bus_data.bus_types])
    return has | (slack & ~any_)


def balance(grid, res, log, t=0):
    """The mismatches of step t (MW and MVAr, per bus of the compiled circuit, NaN where a bus is not checked).

    network: the results' S against the network power V conj(Ybus V) at every bus in service, with the links' active
    power and the converters that the complete-features solve leaves out of S (README, section 3). devices: at every
    bus without a source, S against the sum of its devices' injections: the load models at the solved |V| (constant
    power, current and admittance parts), the shunts that hold a voltage (their share beyond their B, which Ybus holds
    with the other shunts), and in the limited-features convention the HVDC links. The links give no reactive power
    of their own: in both solves what an HVDC end gives is in S of its bus, so there the devices' reactive power is
    not checked."""
    nc = vz.compile(grid, vz.Logger(), t)
    V = res.voltage[t]
    vm = np.abs(V)
    S = res.S[t]
    Ybus = nc.get_admittance_matrices(nc.get_connectivity_matrices()).Ybus
    network = V * np.conj(Ybus @ V) * nc.Sbase
    zip_ = nc.get_power_injections() + np.conj(nc.get_current_injections() + nc.get_admittance_injections() * vm) * vm
    limited = bool(entries(log, LIMITED))
    links = np.zeros(nc.bus_data.nbus, dtype=complex)  # what the links and converters inject
    hvdc_end = np.zeros(nc.bus_data.nbus, dtype=bool)
    hd = nc.hvdc_data
    for k in range(hd.nelm):
        if hd.active[k]:
            # Limited: the power each line injects into its buses; complete: the power it takes from them.
            sign = 1.0 if limited else -1.0
            links[hd.F[k]] += sign * res.Pf_hvdc[t][k]
            links[hd.T[k]] += sign * res.Pt_hvdc[t][k]
            hvdc_end[hd.F[k]] = hvdc_end[hd.T[k]] = True
    vd = nc.vsc_data
    for k in range(vd.nelm):
        if vd.active[k]:
            links[vd.F[k]] -= res.Pf_vsc[t][k]  # taken from its DC bus
            links[vd.T[k]] -= res.St_vsc[t][k]  # taken from its AC bus
    held = np.zeros(nc.bus_data.nbus, dtype=complex)
    sd = nc.shunt_data
    for k in range(sd.nelm):
        if sd.active[k] and sd.controllable[k] and sd.bus_idx[k] >= 0:
            held[sd.bus_idx[k]] += 1j * res.shunt_q[t][k]
    on = nc.bus_data.active.astype(bool)
    if limited:
        d_network = S - network
        d_devices = S - (zip_ + held + links)
    else:
        d_network = S + links - network
        d_devices = S - (zip_ + held)
    free = on & ~sourced(nc, grid)
    return {
        "network P": np.where(on, d_network.real, np.nan),
        "network Q": np.where(on, d_network.imag, np.nan),
        "devices P": np.where(free, d_devices.real, np.nan),
        "devices Q": np.where(free & ~hvdc_end, d_devices.imag, np.nan),
    }, nc


def worst(mismatches):
    return {k: float(np.nanmax(np.abs(v), initial=0.0)) for k, v in mismatches.items()}


def _files():
    found = []
    if SHARED_DATA is not None:
        for folder in ("reference-cases", "psse"):
            found += sorted((SHARED_DATA / folder).glob("*.raw"))
    return found + sorted(FIXTURES.glob("*.raw"))


# Files that give the AC solve no answer, and why: nothing to balance there (test_zero_reactance.py names the cause).
NO_ANSWER = {"rev33.raw": "its three-winding transformer's winding 2 has a star impedance of 0"}

OPTIONS = [("default", {}), ("NR 1e-8, reactive limits off", {"tolerance": 1e-8, "control_Q": False})]


@pytest.mark.shared_data
@pytest.mark.parametrize("force_generalized", [False, True], ids=["limited", "complete"])
@pytest.mark.parametrize("why, options", OPTIONS, ids=[o[0] for o in OPTIONS])
@pytest.mark.parametrize("path", _files(), ids=lambda p: p.name)
def test_every_bus_without_a_source_balances_in_a_converged_step(path, why, options, force_generalized):
    if SHARED_DATA is None:
        pytest.skip(SHARED_DATA_MISSING)
    grid = vz.read_file(str(path), vz.Logger())
    assert grid is not None
    res, log = solve(grid, force_generalized, **options)
    if path.name in NO_ANSWER:
        assert res.converged_values.tolist() == [0], f"{path.name} converges now: drop it from NO_ANSWER"
        return
    assert res.converged_values.tolist() == [1], f"{path.name} does not converge with these options"
    mismatches, nc = balance(grid, res, log)
    # Per bus, the solve's tolerance (per unit on Sbase) with room for rounding.
    tol = 10.0 * vz.PowerFlowOptions(**options).tolerance * nc.Sbase
    names = nc.bus_data.names
    for kind, d in mismatches.items():
        off = [(names[b], round(float(d[b]), 6)) for b in np.flatnonzero(np.abs(np.nan_to_num(d)) > tol)]
        assert not off, f"{path.name}: {kind} off by more than {tol:g} at {off[:5]}"


def converter_buses():
    path = FIXTURES / "converter_buses.raw"
    log = vz.Logger()
    grid = vz.read_file(str(path), log)
    assert grid is not None and not [e for e in log.entries if e.severity == ERROR]
    return grid


def bus_of(grid, name):
    return [b.get_name() for b in grid.buses].index(name)


class TestConverterBuses:
    """NORTH sends two two-terminal DC lines, 200 MW to EDUM and 150 MW to WDUM (RDC 10 ohm at 500 kV), each
    converter bus without a unit, behind a converter transformer to a 500 kV bus, with a fixed and a switched shunt
    and a branch of 1e-4 p.u. to a bus with a switched shunt. The file names no swing bus: HYDRO_G's unit is the
    island's only one.

        HYDRO_G (unit) -- HYDRO --------- NORTH (100 MW) ==DC 200 MW==> EDUM -- EFLT
                            |   \\           \\==DC 150 MW==> WDUM -- WFLT
                            |    EAST (400 MW) -- ECONV -- EDUM
                            |     |
                            WEST (300 MW) -- WCONV -- WDUM"""

    # A line's losses r P^2 / V^2 with r in ohm, P in MW and V in kV: 10 * 200^2 / 500^2 = 1.6 MW, and 0.9 MW.
    PT = {"EDUM": 200.0 - 1.6, "WDUM": 150.0 - 0.9}

    @pytest.mark.parametrize("force_generalized", [False, True], ids=["limited", "complete-then-limited"])
    def test_the_unit_the_entry_names_takes_the_balance_and_each_converter_bus_balances(self, force_generalized):
        grid = converter_buses()
        res, log = solve(grid, force_generalized, tolerance=1e-8, control_Q=False)
        assert res.converged_values.tolist() == [1]
        (e,) = entries(log, ISLANDS)
        assert e.device_property == "HYDRO_G, a generator bus made slack (9 buses)"
        np.testing.assert_allclose(res.Pf_hvdc[0], [-200.0, -150.0], atol=1e-9)
        np.testing.assert_allclose(res.Pt_hvdc[0], [self.PT["EDUM"], self.PT["WDUM"]], atol=1e-9)
        S = res.S[0]
        # Nothing but the link injects active power at a converter bus: its bus power is the link's.
        for name, pt in self.PT.items():
            assert S[bus_of(grid, name)].real == pytest.approx(pt, abs=1e-6), name
        # The rest of the island's balance is HYDRO_G's: the loads, the links' losses and the branches' losses.
        losses = res.losses[0].real.sum()
        assert S[bus_of(grid, "HYDRO_G")].real == pytest.approx(800.0 + 2.5 + losses, abs=1e-6)
        mismatches, _ = balance(grid, res, log)
        assert max(worst(mismatches).values()) < 1e-5

    def test_the_units_schedule_moves_none_of_the_converter_buses(self):
        # HYDRO_G takes the balance: its scheduled power moved by 300 MW either way changes no bus power at all.
        grid = converter_buses()
        (unit,) = grid.generators
        answers = []
        for dP in (-300.0, 0.0, 300.0):
            unit.P.fill(820.0 + dP)
            res, _ = solve(grid, tolerance=1e-8, control_Q=False)
            assert res.converged_values.tolist() == [1]
            answers.append(res.S[0])
        np.testing.assert_allclose(answers[0], answers[1], atol=1e-6)
        np.testing.assert_allclose(answers[2], answers[1], atol=1e-6)


@pytest.mark.shared_data
class TestSwingBusWithItsUnitOut:
    """frankenstein_70.raw: the swing bus FAV SPOT 01 holds one unit, out of service (STAT 0), in an island of six
    buses whose one unit in service is W1 at FAV SPOT 03."""

    def grid(self):
        if SHARED_DATA is None:
            pytest.skip(SHARED_DATA_MISSING)
        path = SHARED_DATA / "psse" / "frankenstein_70.raw"
        if not path.exists():
            pytest.skip(f"{path} not found")
        return vz.read_file(str(path), vz.Logger())

    @pytest.mark.parametrize("force_generalized", [False, True], ids=["limited", "complete-then-limited"])
    def test_the_island_takes_its_balance_at_its_unit_in_service(self, force_generalized):
        grid = self.grid()
        res, log = solve(grid, force_generalized, tolerance=1e-8, control_Q=False)
        assert res.converged_values.tolist() == [1]
        (w,) = entries(log, NO_REFERENCE)
        assert (w.severity, w.device) == (WARNING, "FAV SPOT 01")
        (e,) = entries(log, ISLANDS)
        assert e.device_property == "FAV SPOT 03, a generator bus made slack (6 buses); FAV PLACE 09 (4 buses)"
        S = res.S[0]
        assert S[bus_of(grid, "FAV SPOT 01")] == pytest.approx(0.0, abs=1e-6)
        # W1 takes what its island draws: its bus power is no longer its schedule of 3.7 MW.
        assert abs(S[bus_of(grid, "FAV SPOT 03")].real - 3.7) > 1.0
        mismatches, _ = balance(grid, res, log)
        assert max(worst(mismatches).values()) < 1e-5

    def test_the_unit_back_in_service_makes_its_bus_the_reference_again(self):
        grid = self.grid()
        (unit,) = [g for g in grid.generators if g.bus.get_name() == "FAV SPOT 01"]
        unit.active.fill(True)
        res, log = solve(grid, tolerance=1e-8, control_Q=False)
        assert not entries(log, NO_REFERENCE)
        (e,) = entries(log, ISLANDS)
        assert e.device_property == "FAV SPOT 01 (6 buses); FAV PLACE 09 (4 buses)"


def two_buses(with_unit, slack=False):
    """a -- line -- b (load 10 MW), with a unit at a or not; a is a slack bus or not."""
    grid = vz.MultiCircuit(nt=1)
    a = vz.Bus(1, "a", Vnom=20.0, is_slack=slack)
    b = vz.Bus(1, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vz.Line(1, "ab", bus_from=a, bus_to=b, r=0.01, x=0.1, rate=100.0))
    load = vz.Load(1, "d", P=10.0, Q=2.0)
    load.bus = b
    grid.add_load(load)
    if with_unit is not None:
        unit = vz.Generator(1, "g", P=10.0, vset=1.0)
        unit.bus = a
        unit.active.fill(with_unit)
        grid.add_generator(unit)
    return grid


class TestSlackChoice:
    # (why, unit at a: None for none, else in service or not; a a slack bus; converged, Warning, Error)
    CASES = [
        ("a slack bus with its unit", True, True, True, False, False),
        ("a slack bus without any unit is the grid's infinite bus", None, True, True, False, False),
        ("a slack bus whose unit is out holds nothing", False, True, False, True, True),
        ("no slack bus: the generator bus is made slack", True, False, True, False, False),
        ("two buses, a line and a load: nothing to solve", None, False, False, False, True),
    ]

    @pytest.mark.parametrize("why, unit, slack, converged, warned, nothing", CASES, ids=[c[0] for c in CASES])
    def test_a_step_is_converged_only_when_a_source_takes_its_balance(self, why, unit, slack, converged, warned,
                                                                      nothing):
        res, log = solve(two_buses(unit, slack))
        assert res.converged_values.tolist() == [int(converged)]
        assert [e.device for e in entries(log, NO_REFERENCE)] == (["a"] if warned else [])
        found = entries(log, NOTHING_SOLVED)
        assert [(e.severity, e.device, e.value) for e in found] == ([(ERROR, "time step 0", "1 island")]
                                                                    if nothing else [])
        if converged:
            # The 10 MW reach the load: a's bus power is the load and the line's losses (within the tolerance).
            assert res.S[0][0].real == pytest.approx(10.0 + res.losses[0][0].real, abs=1e-3)
        else:
            # Nothing was solved and no load served: the step's error is the unserved 10 MW, 0.1 p.u.
            np.testing.assert_array_equal(res.voltage[0], 0.0)
            assert res.error_values[0] == pytest.approx(0.1, rel=1e-12)

    def test_without_a_logger_the_warning_says_nothing_was_solved(self):
        with pytest.warns(UserWarning, match=NOTHING_SOLVED):
            res = vz.multi_island_pf(two_buses(None), vz.PowerFlowOptions(), n_threads=1)
        assert res.converged_values.tolist() == [0]

    def test_a_step_solves_whichever_of_its_steps_holds_a_source(self):
        # The unit is out in step 1 only: that step alone is not converged, and its Error names it.
        grid = vz.MultiCircuit(nt=3)
        a = vz.Bus(3, "a", Vnom=20.0)
        b = vz.Bus(3, "b", Vnom=20.0)
        grid.add_bus(a)
        grid.add_bus(b)
        grid.add_line(vz.Line(3, "ab", bus_from=a, bus_to=b, r=0.01, x=0.1, rate=100.0))
        load = vz.Load(3, "d", P=10.0)
        load.bus = b
        grid.add_load(load)
        unit = vz.Generator(3, "g", P=10.0, vset=1.0)
        unit.bus = a
        unit.active.set(1, False)
        grid.add_generator(unit)
        log = vz.Logger()
        res = vz.multi_island_pf(grid, vz.PowerFlowOptions(), n_threads=2, logger=log)
        assert res.converged_values.tolist() == [1, 0, 1]
        assert [e.device for e in entries(log, NOTHING_SOLVED)] == ["time step 1"]


@pytest.mark.shared_data
def test_a_contingency_of_the_slack_unit_moves_the_balance_to_a_unit_in_service():
    # case14's slack bus holds one unit: its outage leaves the bus with nothing, and the group's power flow equals
    # that of the grid with the unit out, whose reference is a unit in service.
    if SHARED_DATA is None:
        pytest.skip(SHARED_DATA_MISSING)
    path = SHARED_DATA / "reference-cases" / "case14.raw"
    if not path.exists():
        pytest.skip(f"{path} not found")
    grid = vz.read_file(str(path), vz.Logger())
    slack = [b for b in grid.buses if b.is_slack]
    (unit,) = [g for g in grid.generators if g.bus is slack[0]]
    group = vz.ContingencyGroup(name="slack unit")
    grid.add_contingency_group(group)
    grid.add_contingency(vz.Contingency(device_idtag=unit.get_idtag(), group=group,
                                        prop=vz.ContingencyOperationTypes.Active, value=0.0))
    options = vz.PowerFlowOptions(solver_type=vz.SolverType.NR, tolerance=1e-8)
    ca = vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PowerFlow,
                                                                  pf_options=options), n_threads=1, logger=vz.Logger())
    unit.active.fill(False)
    res, log = solve(grid, solver_type=vz.SolverType.NR, tolerance=1e-8)
    assert res.converged_values.tolist() == [1]
    at = [b.get_idtag() for b in grid.buses].index(slack[0].get_idtag())
    assert res.S[0][at] == pytest.approx(0.0, abs=1e-6)
    np.testing.assert_allclose(ca.max_values.Sf[0], res.Sf[0], atol=1e-5)
    np.testing.assert_allclose(ca.max_values.S[0], res.S[0], atol=1e-5)
    # The same voltages about the new reference: the group starts from the base case, whose angle there it keeps.
    (ref,) = [k for k, b in enumerate(grid.buses) if entries_name(log) and b.get_name() == entries_name(log)]
    turn = lambda V: V * np.exp(-1j * np.angle(V[ref]))
    np.testing.assert_allclose(turn(ca.max_values.voltage[0]), turn(res.voltage[0]), atol=1e-7)


def entries_name(log):
    """The slack the islands' entry names, for a step of one island whose slack is a generator bus made slack."""
    (e,) = entries(log, ISLANDS)
    return e.device_property.split(",")[0]


@pytest.mark.parametrize("B", [0.0, 40.0, -25.0])
def test_a_shunt_holding_its_bus_reports_what_it_gives_beyond_its_own_susceptance(B):
    # a (slack, 1 p.u.) -- r 0.01 + j0.1 -- b (load 10 + j30 MW/MVAr; a controllable shunt of B MVAr holding 1 p.u.).
    # With |Vb| = 1 held, the angle at b is the one at which b sends -10 MW into the line; the shunt then gives what
    # the line and the load draw, Q = Im(S_line) + 30, of which B sits in Ybus: its share is Q - B, whatever B is.
    from scipy.optimize import brentq

    z = complex(0.01, 0.1)

    def into_line(delta):
        Vb = np.exp(1j * delta)
        return 100.0 * Vb * np.conj((Vb - 1.0) / z)

    delta = brentq(lambda d: into_line(d).real + 10.0, -0.5, 0.5, xtol=1e-14)
    Q = into_line(delta).imag + 30.0
    grid = vz.MultiCircuit(nt=1)
    a = vz.Bus(1, "a", Vnom=20.0, is_slack=True)
    b = vz.Bus(1, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vz.Line(1, "ab", bus_from=a, bus_to=b, r=0.01, x=0.1, rate=100.0))
    load = vz.Load(1, "d", P=10.0, Q=30.0)
    load.bus = b
    grid.add_load(load)
    shunt = vz.ControllableShunt(1, "s")
    shunt.bus = b
    shunt.is_controlled = True
    shunt.B.fill(B)
    shunt.vset.fill(1.0)
    grid.add_controllable_shunt(shunt)
    res, log = solve(grid, tolerance=1e-10, control_Q=False)
    assert res.converged_values.tolist() == [1]
    assert np.angle(res.voltage[0][1]) == pytest.approx(delta, abs=1e-9)
    assert res.shunt_q[0][0] == pytest.approx(Q - B, abs=1e-6)
    mismatches, _ = balance(grid, res, log)
    assert max(worst(mismatches).values()) < 1e-6
