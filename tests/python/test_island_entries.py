"""What the island solves tell in the log: the islands they cannot solve, named by their buses; converged answers
with a branch beyond 90 degrees; and repeated findings folded into one entry per kind."""

import math

import numpy as np
import pytest

import vudezaza

from conftest import SHARED_DATA, SHARED_DATA_MISSING

WARNING = vudezaza.LogSeverity.Warning
ERROR = vudezaza.LogSeverity.Error
NO_SLACK = "Not solving power flow because there is no slack bus"
WIDE = "Voltage angle across the branch beyond 90 degrees"


def study(grid, **options):
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(**options), n_threads=1, logger=logger)
    return res, logger


def found(logger, msg):
    return [e for e in logger.entries if e.msg == msg]


def chains(sizes, with_slack):
    """One chain of lines per size, named c<i>b<j>; the chains whose index is in with_slack start at a slack."""
    grid = vudezaza.MultiCircuit(nt=1)
    for i, n in enumerate(sizes):
        buses = [vudezaza.Bus(1, f"c{i}b{j}", Vnom=20.0, is_slack=(j == 0 and i in with_slack)) for j in range(n)]
        for b in buses:
            grid.add_bus(b)
        for j in range(n - 1):
            grid.add_line(vudezaza.Line(1, f"c{i}l{j}", bus_from=buses[j], bus_to=buses[j + 1], x=0.1, rate=100.0))
        load = vudezaza.Load(1, f"c{i}d", P=1.0)
        load.bus = buses[-1]
        grid.add_load(load)
    return grid


class TestIslandsWithoutSlack:
    # (why, chain sizes, chains with a slack, expected (device, value) of each entry in order)
    CASES = [
        ("a lone bus", [2, 1], {0}, [("island of 1 bus", "c1b0")]),
        ("three buses, all named", [2, 3], {0}, [("island of 3 buses", "c1b0, c1b1, c1b2")]),
        ("seven buses, the first five named", [7], set(), [("island of 7 buses", "c0b0, c0b1, c0b2, c0b3, c0b4, ...")]),
        ("five islands are five entries", [1, 2, 3, 1, 2], set(),
         [("island of 1 bus", "c0b0"), ("island of 2 buses", "c1b0, c1b1"), ("island of 3 buses", "c2b0, c2b1, c2b2"),
          ("island of 1 bus", "c3b0"), ("island of 2 buses", "c4b0, c4b1")]),
    ]

    @pytest.mark.parametrize("why, sizes, slack, expected", CASES, ids=[c[0] for c in CASES])
    def test_the_entry_names_the_island(self, why, sizes, slack, expected):
        res, logger = study(chains(sizes, slack))
        assert res.converged_values.tolist() == [0]
        entries = found(logger, NO_SLACK)
        assert [(e.device, e.value) for e in entries] == expected
        assert all(e.severity == ERROR for e in entries)

    def test_more_than_five_are_one_entry_with_the_count_and_the_first_islands(self):
        # Seven slack-less chains of two buses beside one solved island: one Error for the seven.
        res, logger = study(chains([3] + [2] * 7, {0}))
        (e,) = found(logger, NO_SLACK)
        assert e.severity == ERROR
        assert e.value == "7 times"
        # The first islands by the position of their first bus: chain 1 starts at bus 3, chain 2 at bus 5, ...
        assert e.device_property == "first at the islands of the buses 3, 5, 7, 9, 11"
        # The other kinds repeated per island are folded the same way.
        used = [e for e in logger.entries if e.msg == "Using limited features power flow"]
        assert len(used) == 1 and used[0].value == "8 times"
        # The solved island is solved all the same.
        assert res.voltage[0][0] == 1.0
        assert abs(res.voltage[0][2]) > 0.9


@pytest.mark.skipif(SHARED_DATA is None, reason=SHARED_DATA_MISSING)
def test_case118_without_line_12_117_names_its_dead_island():
    path = SHARED_DATA / "reference-cases" / "case118.raw"
    if not path.exists():
        pytest.skip(f"{path} not found")
    grid = vudezaza.read_file(str(path), vudezaza.Logger())
    name = {b.get_code(): b.get_name() for b in grid.buses}
    (line,) = [l for l in grid.lines if {l.bus_from.get_code(), l.bus_to.get_code()} == {"12", "117"}]
    line.active.fill(False)
    res, logger = study(grid)
    (e,) = found(logger, NO_SLACK)
    assert (e.device, e.value) == ("island of 1 bus", name["117"])


def two_buses(P, x=0.1):
    """(a) slack 1.0 ---- x ---- (b) unit at 1.0 p.u. sending P MW: sin(angle) = P x / 100, so two solutions, the
    angle of b over a being asin(P x / 100) or 180 degrees less it."""
    grid = vudezaza.MultiCircuit(nt=1)
    a = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True)
    b = vudezaza.Bus(1, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vudezaza.Line(1, "a-b", bus_from=a, bus_to=b, r=1e-20, x=x, rate=1000.0))
    unit = vudezaza.Generator(1, "G", P=P, vset=1.0)
    unit.bus = b
    grid.add_generator(unit)
    return grid, b


class TestWideAngles:
    def test_the_solution_beyond_90_degrees_is_named(self):
        grid, b = two_buses(500.0)
        res, logger = study(grid)
        assert np.degrees(np.angle(res.voltage[0][1])) == pytest.approx(30.0, abs=1e-6)
        assert not found(logger, WIDE)
        # Started near the other solution, the same grid lands on 150 degrees: converged, with a Warning naming
        # the line and its angle (from a to b, so -150).
        b.Va0 = 2.5
        b.Vm0 = 1.0
        res, logger = study(grid, use_stored_guess=True)
        assert res.converged_values.tolist() == [1]
        assert np.degrees(np.angle(res.voltage[0][1])) == pytest.approx(150.0, abs=1e-6)
        (w,) = found(logger, WIDE)
        assert w.severity == WARNING
        assert w.device == "a-b"
        assert float(w.value) == pytest.approx(-150.0, abs=1e-3)
        assert w.expected_value == "90"

    def test_a_phase_shift_is_not_an_angle_across_the_branch(self):
        # A shifter of 2 rad (115 degrees) feeding a small load: the buses are 115 degrees apart, the series
        # impedance sees almost nothing.
        grid = vudezaza.MultiCircuit(nt=1)
        a = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True)
        b = vudezaza.Bus(1, "b", Vnom=20.0)
        grid.add_bus(a)
        grid.add_bus(b)
        grid.add_transformer(vudezaza.Transformer2W(1, "pst", bus_from=a, bus_to=b, HV=20.0, LV=20.0, r=0.0, x=0.1,
                                                      tap_phase=2.0, tap_phase_max=3.0, tap_phase_min=-3.0,
                                                      rate=100.0))
        load = vudezaza.Load(1, "d", P=10.0)
        load.bus = b
        grid.add_load(load)
        res, logger = study(grid)
        assert res.converged_values.tolist() == [1]
        assert abs(np.degrees(np.angle(res.voltage[0][1]))) > 90.0
        assert not found(logger, WIDE)
