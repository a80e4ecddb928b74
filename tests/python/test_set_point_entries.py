"""What a study holds other than the grid says is told: voltage set points that a closed switch joins (the merged
bus holds one of them), and a slack bus without any generator, battery or external grid (the grid's infinite bus).
Each is one Warning, once for a study."""

import warnings

import pytest

import vudezaza as vz
from conftest import ROOT

EXAMPLE = ROOT / "examples" / "data" / "ieee14.raw"
JOINED = "Buses joined by closed switches hold different voltage set points: the merged bus keeps one"
# A grid built in Python is told in the reader's words.
BARE = "Swing bus without a machine: kept as an infinite bus"


def ieee14_switched(f, t, slack=(), vset=None):
    """The shipped 14-bus grid (bus 1 the slack at 1.06 p.u., units holding 1.045 at bus 2 and 1.01 at bus 3) with a
    closed switch from bus f to bus t; the buses in slack made slacks too; vset: {bus: set point of its unit}."""
    grid = vz.read_file(str(EXAMPLE), vz.Logger())
    bus = {int(b.get_code()): b for b in grid.buses}
    for n in slack:
        bus[n].is_slack = True
    for g in grid.generators:
        n = int(g.bus.get_code())
        if vset and n in vset:
            g.Vset.fill(vset[n])
    grid.add_switch(vz.Switch(1, bus_from=bus[f], bus_to=bus[t], name=f"S{f}-{t}"))
    return grid, bus


def told(logger, msg):
    return [(e.device, e.value, e.expected_value) for e in logger.entries if e.msg == msg]


class TestJoinedSetPoints:
    # (why, switch ends, slacks added, unit set points changed, expected (device, value, expected value) or None,
    #  |V| of both joined buses)
    CASES = [
        ("the slack at 1.06 and bus 2's unit at 1.045", (1, 2), (), None,
         ("Bus 1 HV, Bus 2 HV", "1.06 (Slack), 1.045 (PV)", "1.06 (Bus 1 HV)"), 1.06),
        ("bus 2 a slack too", (1, 2), (2,), None,
         ("Bus 1 HV, Bus 2 HV", "1.06 (Slack), 1.045 (Slack)", "1.06 (Bus 1 HV)"), 1.06),
        ("two units: the first bus's set point", (2, 3), (), None,
         ("Bus 2 HV, Bus 3 HV", "1.045 (PV), 1.01 (PV)", "1.045 (Bus 2 HV)"), 1.045),
        ("equal set points", (1, 2), (), {2: 1.06}, None, 1.06),
        ("a bus that holds none", (1, 5), (), None, None, 1.06),
    ]

    @pytest.mark.parametrize("why, ends, slack, vset, expected, vm", CASES, ids=[c[0] for c in CASES])
    def test_one_warning_names_the_set_points_and_the_one_kept(self, why, ends, slack, vset, expected, vm):
        grid, bus = ieee14_switched(*ends, slack=slack, vset=vset)
        logger = vz.Logger()
        res = vz.multi_island_pf(grid, vz.PowerFlowOptions(), logger=logger)
        assert res.converged_values.tolist() == [1]
        assert told(logger, JOINED) == ([expected] if expected else [])
        f, t = (grid.buses.index(bus[n]) for n in ends)
        assert abs(res.voltage[0, f]) == pytest.approx(vm, abs=1e-9)
        assert abs(res.voltage[0, t]) == pytest.approx(vm, abs=1e-9)
        logger = vz.Logger()
        vz.compile(grid, logger)
        assert told(logger, JOINED) == ([expected] if expected else [])

    def test_once_for_the_steps_and_the_groups_of_a_study(self):
        grid, bus = ieee14_switched(1, 2)
        logger = vz.Logger()
        vz.multi_island_pf(grid, vz.PowerFlowOptions(), time_indices=[0, 0, 0], n_threads=3, logger=logger)
        ((device, value, kept),) = told(logger, JOINED)
        assert (value, kept) == ("1.06 (Slack), 1.045 (PV); 3 time steps", "1.06 (Bus 1 HV)")
        # Outages of three lines: one compile, one Warning, however many groups.
        for line in grid.lines[2:5]:
            group = vz.ContingencyGroup(name="N-1 " + line.get_name())
            grid.add_contingency_group(group)
            grid.add_contingency(vz.Contingency(device_idtag=line.get_idtag(), group=group,
                                                prop=vz.ContingencyOperationTypes.Active, value=0.0))
        for method in (vz.ContingencyMethod.PowerFlow, vz.ContingencyMethod.PTDF):
            logger = vz.Logger()
            vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(contingency_method=method), logger=logger)
            assert len(told(logger, JOINED)) == 1, method
        with pytest.warns(UserWarning, match="Buses joined by closed switches"):
            vz.multi_island_pf(grid, vz.PowerFlowOptions())


def bare_slack_grid(nt):
    #   (inf) slack, no unit ---- l ---- (b) load 10 MW
    grid = vz.MultiCircuit(nt=nt)
    a, b = vz.Bus(nt, "inf", Vnom=20.0, is_slack=True), vz.Bus(nt, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vz.Line(nt, "l", bus_from=a, bus_to=b, x=0.1, rate=100.0))
    load = vz.Load(nt, "ld", P=10.0)
    load.bus = b
    grid.add_load(load)
    return grid, a


class TestBareSlack:
    def test_a_python_grid_names_it_once_for_a_study(self):
        nt = 24
        grid, _ = bare_slack_grid(nt)
        logger = vz.Logger()
        res = vz.multi_island_pf(grid, vz.PowerFlowOptions(), n_threads=4, logger=logger)
        assert res.converged_values.all()
        # It takes the balance, the load's 10 MW and the line's losses, though no device reports that power.
        assert res.S.real[:, 0] == pytest.approx(10.0 + res.losses.real[:, 0], abs=1e-6)
        assert told(logger, BARE) == [("inf", f"{nt} time steps", "")]
        logger = vz.Logger()
        vz.compile(grid, logger)
        assert told(logger, BARE) == [("inf", "", "")]
        with pytest.warns(UserWarning, match="Swing bus without a machine"):
            vz.multi_island_pf(grid, vz.PowerFlowOptions())

    def test_a_source_device_on_it_says_nothing(self):
        grid, a = bare_slack_grid(1)
        feed = vz.ExternalGrid(1, "feed")
        feed.bus = a
        grid.add_external_grid(feed)
        logger = vz.Logger()
        vz.multi_island_pf(grid, vz.PowerFlowOptions(), logger=logger)
        assert told(logger, BARE) == []

    def test_a_grid_read_and_studied_with_one_logger_is_told_once(self, tmp_path):
        # Bus 1, the swing bus, has a load and no machine: the reader names it (with its number), the studies in the
        # same logger do not again; a study with a logger of its own tells it.
        path = tmp_path / "bare.raw"
        path.write_text("0, 100.0, 33\nbare swing bus\n\n"
                        "1,'A',20.0,3\n2,'B',20.0,1\n0 / end of bus data\n"
                        "2,'1',1,1,1,10.0,2.0\n0 / end of load data\n0 / end of fixed shunt data\n"
                        "0 / end of generator data\n1,2,'1',0.01,0.1,0.0\n0 / end of branch data\nQ\n")
        shared = vz.Logger()
        grid = vz.read_file(str(path), shared)
        assert told(shared, BARE) == [("A", "1", "")]
        vz.multi_island_pf(grid, vz.PowerFlowOptions(), logger=shared)
        vz.compile(grid, shared)
        vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(), logger=shared)
        assert told(shared, BARE) == [("A", "1", "")]
        own = vz.Logger()
        vz.multi_island_pf(grid, vz.PowerFlowOptions(), logger=own)
        assert told(own, BARE) == [("A", "", "")]
        with warnings.catch_warnings(record=True) as given:
            warnings.simplefilter("always")
            vz.multi_island_pf(grid, vz.PowerFlowOptions())
        assert [str(w.message) for w in given if BARE in str(w.message)], [str(w.message) for w in given]
