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


def chains(sizes, with_slack, fed=()):
    """One chain of lines per size, named c<i>b<j>, with a load of 1 MW at its last bus; the chains whose index is in
    with_slack start at a slack, those in fed have a static generator of 3 MW at their first bus (a source that holds
    no voltage, so no bus of the chain can become its slack)."""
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
        if i in fed:
            sgen = vudezaza.StaticGenerator(1, f"c{i}s", P=3.0)
            sgen.bus = buses[0]
            grid.add_static_generator(sgen)
    return grid


NO_SOURCE = "Island without any source left at zero"
NOTHING_SOLVED = "Nothing solved: no island with a source"


class TestIslandsWithoutSlack:
    # (why, chain sizes, chains with a slack, expected (device, value) of each entry in order, step error)
    # The step's error is the mismatch of the zero voltages of its unsolved islands (per unit on 100 MVA): 0.03 at a
    # chain's generator bus, 0.02 at a lone bus with both (3 MW in, 1 MW out).
    CASES = [
        ("a lone bus", [2, 1], {0}, [("island of 1 bus", "c1b0")], 0.02),
        ("three buses, all named", [2, 3], {0}, [("island of 3 buses", "c1b0, c1b1, c1b2")], 0.03),
        ("seven buses, the first five named", [7], set(), [("island of 7 buses", "c0b0, c0b1, c0b2, c0b3, c0b4, ...")],
         0.03),
        ("five islands are five entries", [1, 2, 3, 1, 2], set(),
         [("island of 1 bus", "c0b0"), ("island of 2 buses", "c1b0, c1b1"), ("island of 3 buses", "c2b0, c2b1, c2b2"),
          ("island of 1 bus", "c3b0"), ("island of 2 buses", "c4b0, c4b1")], 0.03),
    ]

    @pytest.mark.parametrize("why, sizes, slack, expected, error", CASES, ids=[c[0] for c in CASES])
    def test_an_island_with_a_source_is_named_and_not_converged(self, why, sizes, slack, expected, error):
        fed = set(range(len(sizes))) - slack
        res, logger = study(chains(sizes, slack, fed))
        assert res.converged_values.tolist() == [0]
        # Converged exactly when the error is within the tolerance: the unsolved islands' error tells why not.
        assert res.error_values[0] == pytest.approx(error, rel=1e-12)
        entries = found(logger, NO_SLACK)
        assert [(e.device, e.value) for e in entries] == expected
        assert all(e.severity == ERROR for e in entries)
        assert not found(logger, NO_SOURCE)

    @pytest.mark.parametrize("why, sizes, slack, expected, error", CASES, ids=[c[0] for c in CASES])
    def test_an_island_without_any_source_is_named_and_left_at_zero(self, why, sizes, slack, expected, error):
        # The same islands with their loads alone: nothing can feed them, they are dead, their buses zero.
        res, logger = study(chains(sizes, slack))
        entries = found(logger, NO_SOURCE)
        assert [(e.device, e.value) for e in entries] == expected
        assert all(e.severity == WARNING for e in entries)
        assert not found(logger, NO_SLACK)
        V = res.voltage[0]
        dead = [k for k, b in enumerate(chain_buses(sizes)) if b[0] not in slack]
        np.testing.assert_array_equal(V[dead], 0.0)
        nothing = found(logger, NOTHING_SOLVED)
        if slack:
            # Beside an island that is solved the dead ones count for nothing: the step is converged, its error the
            # slack chain's as it is solved alone.
            (i,) = slack
            alone, _ = study(chains([sizes[i]], {0}))
            alive = [k for k, b in enumerate(chain_buses(sizes)) if b[0] == i]
            np.testing.assert_allclose(V[alive], alone.voltage[0], atol=1e-12)
            assert res.converged_values.tolist() == [1]
            assert res.error_values[0] < 1e-6
            assert not nothing
        else:
            # No island holds a source: nothing was solved, and no load served. The step is not converged, an Error
            # names it, and its error is what the zero voltages leave unserved: a chain's 1 MW, 0.01 p.u.
            assert res.converged_values.tolist() == [0]
            assert res.error_values[0] == pytest.approx(0.01, rel=1e-12)
            islands = len(expected)
            assert [(e.severity, e.device, e.value) for e in nothing] == [
                (ERROR, "time step 0", f"{islands} island" + ("s" if islands > 1 else ""))]

    @pytest.mark.parametrize("initialize_angles", [False, True], ids=["flat-start", "dc-start"])
    @pytest.mark.parametrize("force_generalized", [False, True], ids=["limited", "complete-then-limited"])
    def test_each_solve_of_the_step_names_the_island_once(self, initialize_angles, force_generalized):
        # The DC start and, when the complete formulation fails, the limited one meet the same island again: the
        # log names it once, and tells the formulations the step used in their order.
        logger = vudezaza.Logger()
        options = vudezaza.PowerFlowOptions(initialize_angles=initialize_angles)
        res = vudezaza.multi_island_pf(chains([2, 2], {0}, fed={1}), options, n_threads=1, logger=logger,
                                       force_generalized=force_generalized)
        assert res.converged_values.tolist() == [0]
        assert [(e.device, e.value) for e in found(logger, NO_SLACK)] == [("island of 2 buses", "c1b0, c1b1")]
        used = [e.msg for e in logger.entries if e.msg.startswith("Using ")]
        expected = ["Using limited features power flow"] * 2
        if force_generalized:
            expected = ["Using complete features power flow"] * 2 + expected
        assert used == expected

    def test_more_than_five_are_one_entry_with_the_count_and_the_first_islands(self):
        # Seven slack-less chains of two buses beside one solved island: one Error for the seven, and one Warning for
        # seven more without a source.
        res, logger = study(chains([3] + [2] * 14, {0}, fed=set(range(1, 8))))
        (e,) = found(logger, NO_SLACK)
        assert e.severity == ERROR
        assert e.value == "7 times"
        # The first islands by the position of their first bus: chain 1 starts at bus 3, chain 2 at bus 5, ...
        assert e.device_property == "first at the islands of the buses 3, 5, 7, 9, 11"
        (w,) = found(logger, NO_SOURCE)
        assert (w.severity, w.value) == (WARNING, "7 times")
        assert w.device_property == "first at the islands of the buses 17, 19, 21, 23, 25"
        # The other kinds repeated per island are folded the same way.
        used = [e for e in logger.entries if e.msg == "Using limited features power flow"]
        assert len(used) == 1 and used[0].value == "8 times"
        # The solved island is solved all the same.
        assert res.voltage[0][0] == 1.0
        assert abs(res.voltage[0][2]) > 0.9


def chain_buses(sizes):
    """(chain, position) of every bus of chains(sizes), in bus order."""
    return [(i, j) for i, n in enumerate(sizes) for j in range(n)]


def case118():
    path = SHARED_DATA / "reference-cases" / "case118.raw"
    if not path.exists():
        pytest.skip(f"{path} not found")
    grid = vudezaza.read_file(str(path), vudezaza.Logger())
    name = {b.get_code(): b.get_name() for b in grid.buses}
    return grid, name


def branch_between(grid, a, b):
    (line,) = [l for l in grid.lines if {l.bus_from.get_code(), l.bus_to.get_code()} == {a, b}]
    return line


@pytest.mark.skipif(SHARED_DATA is None, reason=SHARED_DATA_MISSING)
def test_case118_without_line_12_117_names_its_dead_island():
    # Bus 117 holds a load alone: cut off, nothing can feed it. It is named, left at zero, and the other 117 buses
    # solve: the step is converged.
    grid, name = case118()
    branch_between(grid, "12", "117").active.fill(False)
    res, logger = study(grid)
    (e,) = found(logger, NO_SOURCE)
    assert (e.severity, e.device, e.value) == (WARNING, "island of 1 bus", name["117"])
    assert res.converged_values.tolist() == [1]
    assert res.error_values[0] < 1e-6
    at = [b.get_code() for b in grid.buses].index("117")
    assert res.voltage[0][at] == 0.0


INFORMATION = vudezaza.LogSeverity.Information
ISLANDS = "Islands and their slack buses"


def split_grid(nt=1):
    """(a) slack ---- (b) load 10 MW      (c) unit 20 MW at 1.0 ---- (d) load 10 MW      (e) load 5 MW
    Lossless lines of x 0.1. Three islands: a's, one whose unit bus is made its slack, and a dead bus."""
    grid = vudezaza.MultiCircuit(nt=nt)
    buses = {k: vudezaza.Bus(nt, k, Vnom=20.0, is_slack=(k == "a")) for k in "abcde"}
    for b in buses.values():
        grid.add_bus(b)
    lines = {}
    for f, t in (("a", "b"), ("c", "d")):
        lines[f + t] = vudezaza.Line(nt, f"{f}-{t}", bus_from=buses[f], bus_to=buses[t], r=0.0, x=0.1, rate=100.0)
        grid.add_line(lines[f + t])
    for k, p in (("b", 10.0), ("d", 10.0), ("e", 5.0)):
        load = vudezaza.Load(nt, f"d{k}", P=p)
        load.bus = buses[k]
        grid.add_load(load)
    unit = vudezaza.Generator(nt, "g", P=20.0, vset=1.0)
    unit.bus = buses["c"]
    grid.add_generator(unit)
    return grid, buses, lines


class TestIslandSplitEntry:
    def test_one_entry_names_each_islands_slack(self):
        grid, _, _ = split_grid()
        res, logger = study(grid)
        (e,) = found(logger, ISLANDS)
        assert e.severity == INFORMATION
        assert e.value == "3 islands"
        assert e.device_property == "a (2 buses); c, a generator bus made slack (2 buses); no source (1 bus)"
        assert res.converged_values.tolist() == [1]
        # The unit made slack gives its island what it draws, 10 MW over a lossless line, not its 20 MW set point.
        assert res.S[0][2].real == pytest.approx(10.0, abs=1e-6)
        assert res.S[0][3].real == pytest.approx(-10.0, abs=1e-6)

    def test_one_island_is_told_only_when_a_generator_bus_is_made_its_slack(self):
        grid, buses, lines = split_grid()
        # Joined into one island with its slack: nothing to tell.
        for f, t in (("b", "c"), ("d", "e")):
            grid.add_line(vudezaza.Line(1, f"{f}-{t}", bus_from=buses[f], bus_to=buses[t], r=0.0, x=0.1, rate=100.0))
        res, logger = study(grid)
        assert res.converged_values.tolist() == [1]
        assert not found(logger, ISLANDS)
        # Without the slack the unit's bus becomes it, and the entry says so.
        buses["a"].is_slack = False
        res, logger = study(grid)
        assert res.converged_values.tolist() == [1]
        (e,) = found(logger, ISLANDS)
        assert (e.value, e.device_property) == ("1 island", "c, a generator bus made slack (5 buses)")
        # It gives all the 25 MW of load: the grid is lossless.
        assert res.S[0][2].real == pytest.approx(25.0, abs=1e-6)

    # (steps with the line c-d out, what the log holds: (value, device_property) of each islands entry)
    STEPS = [
        ("the same split in every step", [], [("3 islands; 4 time steps",
                                                "a (2 buses); c, a generator bus made slack (2 buses); no source (1 bus)")]),
        ("another split in two of the steps", [1, 2], [
            ("3 islands; 2 time steps", "a (2 buses); c, a generator bus made slack (2 buses); no source (1 bus)"),
            ("4 islands; 2 time steps", "a (2 buses); c, a generator bus made slack (1 bus); no source (1 bus); "
                                        "no source (1 bus)"),
        ]),
        ("another split in one step", [3], [
            ("3 islands; 3 time steps", "a (2 buses); c, a generator bus made slack (2 buses); no source (1 bus)"),
            ("4 islands", "a (2 buses); c, a generator bus made slack (1 bus); no source (1 bus); no source (1 bus)"),
        ]),
    ]

    @pytest.mark.parametrize("why, out, expected", STEPS, ids=[c[0] for c in STEPS])
    @pytest.mark.parametrize("n_threads", [1, 3])
    def test_a_split_met_in_many_steps_is_one_entry_with_their_count(self, why, out, expected, n_threads):
        grid, _, lines = split_grid(nt=4)
        for t in out:
            lines["cd"].active.set(t, False)
        logger = vudezaza.Logger()
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), n_threads=n_threads, logger=logger)
        assert res.converged_values.tolist() == [1, 1, 1, 1]
        assert [(e.value, e.device_property) for e in found(logger, ISLANDS)] == expected

    @pytest.mark.skipif(SHARED_DATA is None, reason=SHARED_DATA_MISSING)
    def test_case118_without_line_8_9_names_the_unit_made_slack(self):
        # Buses 9 and 10 fall off with the 450 MW unit at 10, which becomes the slack of their island: it gives only
        # the island's losses, and the entry says which bus holds each island.
        grid, name = case118()
        branch_between(grid, "8", "9").active.fill(False)
        res, logger = study(grid)
        assert res.converged_values.tolist() == [1]
        (e,) = found(logger, ISLANDS)
        assert e.value == "2 islands"
        assert e.device_property == f"{name['69']} (116 buses); {name['10']}, a generator bus made slack (2 buses)"
        codes = [b.get_code() for b in grid.buses]
        at9, at10 = codes.index("9"), codes.index("10")
        k = [i for i, l in enumerate(grid.lines) if {l.bus_from.get_code(), l.bus_to.get_code()} == {"9", "10"}]
        (k,) = k
        # Power balance of the two-bus island: what its buses inject is what the line between them loses.
        losses = res.losses[0][k]
        assert res.S[0][at9] + res.S[0][at10] == pytest.approx(losses, abs=1e-6)
        assert 0.0 < res.S[0][at10].real < 1.0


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
