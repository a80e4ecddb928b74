"""Units and converters that hold a bus beyond a branch an outage takes out: the device holds its own bus, the bus it
held is solved as its own devices make it, and every island solves as if the control had been local.

cut_off_controls.raw, modeled on the format's 23-bus sample (the slack MINE_G, 3011, behind its step-up transformer):

    HYDRO_G 211 --T-- HYDRO 201 ---- SUB500 204 ---- EAST500 202 --T-- MINE 3001 --T-- MINE_G 3011 (slack)
    (holds SUB500,        |           |                                 |    \\
     two branches away)   |         T |                                 |     VSC_A 401 ---- VSC_G 403 (holds itself)
                          |           |                          CATDOG 3008   (converter holding MINE)
                          |         SUB230 205 --T-- URBGEN 206             |
                          |           |              (holds SUB230)   T |
                          |         VSC_B 402 (converter, own bus)   CATDOG_G 3018 (holds CATDOG, its high side)

The VSC line joins VSC_A and VSC_B. Each outage below cuts a device off from the bus it holds; the same grid with
that device's control set by hand to its own bus is the reference, and the answer is checked on its own against the
network model of psse_model.py (the loads served at the solved voltages, the device's bus at its set point)."""

from pathlib import Path

import numpy as np
import pytest

import vudezaza
import psse_model

FIXTURE = Path(__file__).resolve().parents[1] / "data" / "psse" / "cut_off_controls.raw"
TEXT = FIXTURE.read_text()
BRANCH_LISTS = ("lines", "dc_lines", "transformers", "windings", "upfcs", "series_reactances", "switches")
CUT_OFF = "Control of a bus in another island: the device holds its own bus"
BALANCE = "Island without a slack: a unit that holds another bus takes the balance and holds its own bus"

# (branch taken out, device cut off, the bus it held, the bus of the device, its set point)
OUTAGES = [
    ("3018_3008_1", "3018_1", "CATDOG", "CATDOG_G", 1.01),  # the step-up transformer of a unit holding its high side
    ("211_201_1", "211_1", "SUB500", "HYDRO_G", 1.02),  # the step-up transformer of a unit holding a bus further on
    ("201_204_1", "211_1", "SUB500", "HYDRO_G", 1.02),  # the second branch on the way: HYDRO stays with its unit
    ("206_205_1", "206_1", "SUB230", "URBGEN", 1.01),
    ("401_3001_1", "401_402_1 (from end)", "MINE", "VSC_A", 1.03),  # the converter's line to the bus it holds
]
SOLVERS = ["NR", "LM", "PowellDogLeg"]


def read():
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(FIXTURE, logger)
    assert grid is not None, logger.to_dict()
    return grid


def branches(grid):
    return [b for kind in BRANCH_LISTS for b in getattr(grid, kind)]


def branch(grid, name):
    return next(b for b in branches(grid) if b.get_name() == name)


def ac_parts(grid, key=lambda bus: bus.get_name()):
    """Per bus (its name, or the key given) its part of the AC network at step 0 (branches in service), by a
    union-find of the test's own."""
    names = [key(b) for b in grid.buses]
    at = {n: i for i, n in enumerate(names)}
    root = list(range(len(names)))

    def find(x):
        while root[x] != x:
            root[x] = root[root[x]]
            x = root[x]
        return x

    for br in branches(grid):
        if br.active.get(0):
            a, b = find(at[key(br.bus_from)]), find(at[key(br.bus_to)])
            root[max(a, b)] = min(a, b)
    return {n: find(at[n]) for n in names}


def set_by_hand(grid):
    """Every unit and converter end whose held bus its branches do not reach holds its own bus."""
    part = ac_parts(grid)
    for gen in grid.generators:
        held = gen.control_bus.get(0)
        if held is not None and part[held.get_name()] != part[gen.bus.get_name()]:
            gen.set_control_bus_val(None)
    for link in grid.hvdc_lines:
        for end, bus in (("control_bus_f", link.bus_from), ("control_bus_t", link.bus_to)):
            held = getattr(link, end)
            if held is not None and part[held.get_name()] != part[bus.get_name()]:
                setattr(link, end, None)


def solve(grid, solver="NR", generalized=False, control_q=True, n_threads=1):
    logger = vudezaza.Logger()
    options = vudezaza.PowerFlowOptions(solver_type=getattr(vudezaza.SolverType, solver), tolerance=1e-10,
                                        control_Q=control_q, retry_with_other_methods=False)
    res = vudezaza.multi_island_pf(grid, options, n_threads=n_threads, logger=logger, force_generalized=generalized)
    return res, logger


def entries(logger, msg):
    return [(e.device, e.value, e.device_property) for e in logger.entries if e.msg == msg]


def outaged_text(name):
    """The fixture's text with the branch or transformer of that name (from_to_ckt) out of service."""
    i, j, ckt = name.split("_")
    lines = TEXT.splitlines()
    for k, line in enumerate(lines):
        f = [x.strip().strip("'") for x in line.split(",")]
        if len(f) > 13 and f[:3] == [i, j, ckt]:  # a branch record: ST is field 14
            f[13] = "0"
            lines[k] = ",".join(f)
            return "\n".join(lines) + "\n"
        if len(f) > 11 and f[0] == i and f[1] == j and f[3] == ckt and f[2] == "0":  # a transformer: STAT field 12
            f[11] = "0"
            lines[k] = ",".join(f)
            return "\n".join(lines) + "\n"
    raise AssertionError(name)


def check_model(V, name, device_bus, v_set):
    """The answer against the network of psse_model.py: every bus without a unit or converter has its loads served
    at the solved voltages (P and Q), and the device's bus holds the device's set point."""
    case = psse_model.Case(outaged_text(name))
    d = case.mismatch(V, gen_q=False)
    with_devices = {b for b, *_ in case.units} | {case.pos[401], case.pos[402]}
    for b in range(case.nbus):
        if b not in with_devices and abs(V[b]) > 0:
            assert abs(d[b]) < 1e-6, (name, case.number[b], d[b])
    at = {"CATDOG_G": 3018, "HYDRO_G": 211, "URBGEN": 206, "VSC_A": 401}[device_bus]
    assert abs(V[case.pos[at]]) == pytest.approx(v_set, abs=1e-9)


@pytest.mark.parametrize("generalized", [False, True], ids=["limited", "complete"])
@pytest.mark.parametrize("control_q", [False, True], ids=["no limits", "limits"])
@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("outage", OUTAGES, ids=[o[0] for o in OUTAGES])
def test_cut_off_device_holds_its_own_bus(outage, solver, control_q, generalized):
    name, device, held, device_bus, v_set = outage
    grid = read()
    base, _ = solve(grid, solver, generalized, control_q)
    assert base.converged_values.tolist() == [1]
    branch(grid, name).active.set(0, False)
    res, logger = solve(grid, solver, generalized, control_q)
    assert res.converged_values.tolist() == [1], logger.to_dict()
    assert entries(logger, CUT_OFF) == [(device, held, "time step 0")]

    hand = read()
    branch(hand, name).active.set(0, False)
    set_by_hand(hand)
    ref, ref_log = solve(hand, solver, generalized, control_q)
    assert ref.converged_values.tolist() == [1]
    assert not entries(ref_log, CUT_OFF)
    assert np.abs(res.voltage - ref.voltage).max() < 1e-8
    assert np.abs(res.gen_q - ref.gen_q).max() < 1e-5
    check_model(res.voltage[0], name, device_bus, v_set)


def test_the_bus_it_held_floats():
    """CATDOG held at 1.01 by CATDOG_G in the base case; cut off, the unit holds its own bus at 1.01 and CATDOG takes
    what the network gives it, below its set point with its 150 MW + 80 MVAr load and no unit left."""
    grid = read()
    base, _ = solve(grid)
    names = [b.get_name() for b in grid.buses]
    assert abs(base.voltage[0, names.index("CATDOG")]) == pytest.approx(1.01, abs=1e-9)
    branch(grid, "3018_3008_1").active.set(0, False)
    res, _ = solve(grid)
    assert abs(res.voltage[0, names.index("CATDOG_G")]) == pytest.approx(1.01, abs=1e-9)
    assert abs(res.voltage[0, names.index("CATDOG")]) < 1.0


def n_minus_one(grid):
    for br in branches(grid):
        group = vudezaza.ContingencyGroup(name="N-1 " + br.get_name())
        grid.add_contingency_group(group)
        grid.add_contingency(vudezaza.Contingency(device_idtag=br.get_idtag(), group=group,
                                                  prop=vudezaza.ContingencyOperationTypes.Active, value=0.0))


FAILED = "The power flow of the contingency group did not converge: its results are left out"


@pytest.mark.parametrize("n_threads", [1, 4])
def test_n_minus_one_solves_every_group(n_threads):
    """Every group of the N-1 converges, the outage run alone says the same of each but of 402-205, which leaves VSC_B
    alone on its AC bus with the power of its link: no solve can place it, and the study leaves a bus without a unit
    at 0. The devices cut off are named once each, with the groups where they were."""
    alone = {}
    for br in branches(read()):
        grid = read()
        branch(grid, br.get_name()).active.set(0, False)
        res, _ = solve(grid, control_q=True)
        alone[br.get_name()] = res.converged_values[0] == 1
    assert [n for n, ok in alone.items() if not ok] == ["402_205_1"]

    grid = read()
    n_minus_one(grid)
    logger = vudezaza.Logger()
    options = vudezaza.ContingencyAnalysisOptions(
        contingency_method=vudezaza.ContingencyMethod.PowerFlow,
        pf_options=vudezaza.PowerFlowOptions(solver_type=vudezaza.SolverType.NR, tolerance=1e-10))
    res = vudezaza.run_contingencies(grid, options, n_threads=n_threads, logger=logger)
    assert res.max_values.converged_values.tolist() == [1]
    assert not [e for e in logger.entries if e.msg == FAILED or e.severity == vudezaza.LogSeverity.Error]
    assert ("The contingency group splits the grid: 1 bus is left without a unit, at 0", "N-1 402_205_1") in [
        (e.msg, e.device) for e in logger.entries]
    assert sorted(entries(logger, CUT_OFF)) == sorted([
        ("206_1", "SUB230", "N-1 206_205_1"),
        ("211_1", "SUB500", "N-1 201_204_1, N-1 211_201_1"),
        ("3018_1", "CATDOG", "N-1 3018_3008_1"),
        ("401_402_1 (from end)", "MINE", "N-1 401_3001_1"),
    ])
    assert sorted(entries(logger, BALANCE)) == [("206_1", "SUB230", "N-1 202_204_1, N-1 3001_202_1, N-1 204_205_1"),
                                                ("3018_1", "CATDOG", "N-1 3001_3008_1")]


@pytest.mark.parametrize("n_threads", [1, 4])
def test_n_minus_one_by_ptdf_names_every_bridge(n_threads):
    """The linear N-1 of the same grid: no Error, and the groups it says split the grid are exactly the outages that
    part its AC network (by the test's own union-find), each named."""
    bridges = set()
    for br in branches(read()):
        grid = read()
        branch(grid, br.get_name()).active.set(0, False)
        if len(set(ac_parts(grid).values())) > 1:
            bridges.add("N-1 " + br.get_name())
    assert len(bridges) > 5

    grid = read()
    n_minus_one(grid)
    logger = vudezaza.Logger()
    options = vudezaza.ContingencyAnalysisOptions(contingency_method=vudezaza.ContingencyMethod.PTDF)
    res = vudezaza.run_contingencies(grid, options, n_threads=n_threads, logger=logger)
    assert not [e for e in logger.entries if e.severity == vudezaza.LogSeverity.Error]
    named = {g for e in logger.entries if e.msg.startswith("The contingency group splits the grid")
             for g in e.device.split(", ")}
    assert named == bridges
    assert np.isfinite(res.max_values.Sf).all()


def test_island_of_units_that_hold_other_buses_takes_a_unit_as_slack():
    """SUB500-EAST500 out leaves HYDRO, SUB500, SUB230, URBGEN, HYDRO_G and VSC_B without the slack; both units there
    hold another bus. URBGEN (350 MW, the larger) takes the balance holding its own bus at 1.01, as a generator bus
    made slack would; HYDRO_G keeps holding SUB500. Its island serves its loads: 150 + 500 MW and the link's 40."""
    grid = read()
    names = [b.get_name() for b in grid.buses]
    branch(grid, "202_204_1").active.set(0, False)
    res, logger = solve(grid)
    assert res.converged_values.tolist() == [1], logger.to_dict()
    assert entries(logger, BALANCE) == [("206_1", "SUB230", "time step 0")]
    assert abs(res.voltage[0, names.index("URBGEN")]) == pytest.approx(1.01, abs=1e-9)
    assert abs(res.voltage[0, names.index("SUB500")]) == pytest.approx(1.02, abs=1e-9)
    check_model(res.voltage[0], "202_204_1", "URBGEN", 1.01)


def test_a_step_with_the_branch_out_solves_with_the_others():
    """Three hourly steps, the step-up transformer of CATDOG_G out at the second only: each step solves as the grid
    alone at that state, and the entry names that step."""
    one = read()
    day = vudezaza.MultiCircuit(nt=3, name="three steps", Sbase=100.0)
    for name in ("areas", "zones", "buses", "lines", "transformers", "windings", "transformer_3ws", "switches",
                 "hvdc_lines", "upfcs", "loads", "generators", "shunts", "controllable_shunts"):
        setattr(day, name, getattr(one, name))
    branch(day, "3018_3008_1").active.init_dense([True, False, True])
    for n_threads in (1, 3):
        res, logger = solve(day, n_threads=n_threads)
        assert res.converged_values.tolist() == [1, 1, 1]
        assert entries(logger, CUT_OFF) == [("3018_1", "CATDOG", "time step 1")]
        base, _ = solve(read())
        alone = read()
        branch(alone, "3018_3008_1").active.set(0, False)
        out, _ = solve(alone)
        for t, ref in ((0, base), (1, out), (2, base)):
            assert np.abs(res.voltage[t] - ref.voltage[0]).max() < 1e-9


def test_linear_factors_of_a_unit_cut_off_with_its_bus():
    """HYDRO-SUB500 out leaves HYDRO (150 MW of load) with HYDRO_G, which held SUB500: released, it is the island's
    slack, so 1 MW injected at HYDRO returns through T211-201 to HYDRO_G: PTDF -1 from HYDRO_G to HYDRO."""
    grid = read()
    branch(grid, "201_204_1").active.set(0, False)
    nc = vudezaza.compile(grid, vudezaza.Logger())
    lin = vudezaza.LinearAnalysis(nc, False, False)
    names = [b.get_name() for b in grid.buses]
    k = [b.get_name() for b in branches(grid)].index("211_201_1")
    assert lin.PTDF[k, names.index("HYDRO")] == pytest.approx(-1.0, abs=1e-12)
    assert not [e for e in lin.logger.entries if e.severity == vudezaza.LogSeverity.Error]
    assert (CUT_OFF, "211_1") in [(e.msg, e.device) for e in lin.logger.entries]


def plants_behind_step_ups():
    """A grid where, as in the western interconnection's public model, most units hold the high side of their
    step-up transformer: a 500 kV ring of six buses with the chords 1-4 and 3-6, plants behind their own step-ups
    holding their high sides at 2, 4 (two units on two step-ups sharing it by RMPCT 60/40) and 5, one holding HV6
    two branches away (G16, through HV3), a radial 230 kV pocket (7, 8) fed from HV5 whose unit G18 holds POCKET8,
    and the slack behind its step-up at HV1. Returns the .raw text (revision 33)."""
    buses, loads, gens, branches_, transformers = [], [], [], [], []
    for b, vm in [(1, 1.03), (2, 1.02), (3, 1.02), (4, 1.03), (5, 1.02), (6, 1.01)]:
        buses.append(f"{b},'HV{b}',500.0,1,1,1,1,{vm},0.0,1.1,0.9,1.1,0.9")
    buses += ["7,'POCKET7',230.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9", "8,'POCKET8',230.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9"]
    plants = [  # gen bus, step-up to, IREG, PG, QT, QB, VS, RMPCT, IDE
        (11, 1, 0, 0.0, 9999.0, -9999.0, 1.04, 100.0, 3),
        (12, 2, 2, 300.0, 200.0, -100.0, 1.02, 100.0, 2),
        (14, 4, 4, 250.0, 150.0, -80.0, 1.03, 60.0, 2),
        (24, 4, 4, 150.0, 100.0, -50.0, 1.03, 40.0, 2),
        (15, 5, 5, 200.0, 150.0, -80.0, 1.02, 100.0, 2),
        (16, 3, 6, 180.0, 150.0, -80.0, 1.01, 100.0, 2),  # holds HV6: step-up to HV3, then HV3-HV6
        (18, 8, 8, 60.0, 60.0, -30.0, 1.0, 100.0, 2),
    ]
    for g, to, ireg, pg, qt, qb, vs, rmpct, ide in plants:
        buses.append(f"{g},'G{g}',20.0,{ide},1,1,1,{vs},0.0,1.1,0.9,1.1,0.9")
        gens.append(f"{g},'1',{pg},0.0,{qt},{qb},{vs},{ireg},{pg + 200.0},0.0,1.0,0.0,0.0,1.0,1,{rmpct},9999.0,-9999.0,"
                    f"1,1.0")
        kv = 230.0 if to in (7, 8) else 500.0
        transformers += [f"{g},{to},0,'1',1,1,1,0.0,0.0,2,'T{g}-{to}',1,1,1.0", "0.0,0.04,100.0",
                         f"1.0,20.0,0.0,1000.0,1000.0,1000.0,0,0,1.1,0.9,1.1,0.9,33,0,0.0,0.0,0.0", f"1.0,{kv}"]
    for b, p, q in [(2, 250.0, 80.0), (3, 300.0, 100.0), (4, 200.0, 60.0), (5, 150.0, 50.0), (6, 280.0, 90.0),
                    (7, 80.0, 30.0), (8, 60.0, 20.0)]:
        loads.append(f"{b},'1',1,1,1,{p},{q},0.0,0.0,0.0,0.0,1,1,0")
    for i, j, x in [(1, 2, 0.02), (2, 3, 0.025), (3, 4, 0.02), (4, 5, 0.03), (5, 6, 0.02), (6, 1, 0.025),
                    (1, 4, 0.04), (3, 6, 0.03)]:
        branches_.append(f"{i},{j},'1',0.002,{x},0.5,0,0,0,0,0,0,0,1,1,0,1,1.0")
    transformers += ["5,7,0,'1',1,1,1,0.0,0.0,2,'T5-7',1,1,1.0", "0.0,0.03,100.0",
                     "1.0,500.0,0.0,1000.0,1000.0,1000.0,0,0,1.1,0.9,1.1,0.9,33,0,0.0,0.0,0.0", "1.0,230.0"]
    branches_.append("7,8,'1',0.01,0.06,0.02,0,0,0,0,0,0,0,1,1,0,1,1.0")
    head = "0, 100.0, 33, 0, 0, 60.0 / plants behind step-up transformers\nSTEP-UPS\nHOLDING THEIR HIGH SIDES\n"
    sections = [buses, loads, [], gens, branches_, transformers] + [[]] * 12
    return head + "".join("".join(r + "\n" for r in s) + "0\n" for s in sections) + "Q\n"


def test_every_outage_that_cuts_a_unit_off_solves_as_set_by_hand(tmp_path):
    """Every single-branch outage of the step-up grid that leaves a unit apart from the bus it holds converges (the
    slack's own step-up aside: no unit there holds another bus) and equals the grid with those units set by hand to
    their own buses, in both formulations, with and without reactive limits; the bus a cut-off unit held keeps its
    set point where another unit of its island still holds it (the partner at HV4)."""
    path = tmp_path / "step_ups.raw"
    path.write_text(plants_behind_step_ups())
    grid = vudezaza.read_file(path, vudezaza.Logger())
    names = [b.get_name() for b in grid.buses]
    cut_offs = 0
    for k, br in enumerate(branches(grid)):
        br.active.set(0, False)
        part = ac_parts(grid)
        held_by = {g.get_name(): g.control_bus.get(0) for g in grid.generators if g.control_bus.get(0) is not None}
        cut = [g for g in grid.generators
               if g.get_name() in held_by and part[held_by[g.get_name()].get_name()] != part[g.bus.get_name()]]
        if cut:
            cut_offs += 1
            for generalized in (False, True):
                for control_q in (False, True):
                    res, logger = solve(grid, generalized=generalized, control_q=control_q)
                    assert res.converged_values.tolist() == [1], (br.get_name(), logger.to_dict())
                    assert sorted(e[0] for e in entries(logger, CUT_OFF)) == sorted(g.get_name() for g in cut)
                    for g in cut:
                        g.set_control_bus_val(None)
                    ref, _ = solve(grid, generalized=generalized, control_q=control_q)
                    for g in cut:
                        g.set_control_bus_val(held_by[g.get_name()])
                    assert np.abs(res.voltage - ref.voltage).max() < 1e-8, br.get_name()
                    if br.get_name() in ("14_4_1", "24_4_1") and not control_q:
                        # The other unit of the HV4 plant still holds it (without limits, whatever it takes).
                        assert abs(res.voltage[0, names.index("HV4")]) == pytest.approx(1.03, abs=1e-9)
        br.active.set(0, True)
    assert cut_offs == 6  # the step-ups of G12, G14, G24, G15, G16 and G18


@pytest.mark.shared_data
@pytest.mark.parametrize("control_q", [False, True], ids=["no limits", "limits"])
def test_public_wecc_model_outages_that_cut_units_off(control_q):
    """The public 240-bus WECC model, where 136 of the 146 units hold a remote bus: each of the 52 single-branch
    outages that leave a unit apart from the bus it holds converges to the answer of the grid with those units set by
    hand to their own buses, or fails as that grid fails (6 without limits, 7 with them at this tolerance)."""
    from conftest import SHARED_DATA

    grid = vudezaza.read_file(SHARED_DATA / "psse" / "240busWECC_2018_PSS_fixedshunt.raw", vudezaza.Logger())
    options = vudezaza.PowerFlowOptions(control_Q=control_q, tolerance=1e-10)
    units = list(grid.generators)
    cut_offs, failed = 0, 0
    for br in branches(grid):
        if not br.active.get(0):
            continue
        br.active.set(0, False)
        part = ac_parts(grid, key=lambda bus: bus.get_idtag())  # the model's bus names repeat
        cut = [(g, g.control_bus.get(0)) for g in units if g.control_bus.get(0) is not None and
               part[g.control_bus.get(0).get_idtag()] != part[g.bus.get_idtag()]]
        if cut:
            cut_offs += 1
            res = vudezaza.multi_island_pf(grid, options, logger=vudezaza.Logger())
            for g, _ in cut:
                g.set_control_bus_val(None)
            ref = vudezaza.multi_island_pf(grid, options, logger=vudezaza.Logger())
            for g, bus in cut:
                g.set_control_bus_val(bus)
            assert res.converged_values[0] == ref.converged_values[0], br.get_name()
            if res.converged_values[0]:
                assert np.abs(res.voltage - ref.voltage).max() < 1e-8, br.get_name()
            else:
                failed += 1
        br.active.set(0, True)
    assert (cut_offs, failed) == (52, 7 if control_q else 6)


# Converters of the complete formulation: a voltage control (Vm_ac, Va_ac, Vm_dc) of a bus that an outage puts in
# another island is held at the converter's own bus of that kind.
CT = vudezaza.ConverterControlType


def converter_grid(by_hand=()):
    """AC1 (slack G1) -- L12 -- AC2 -- L23 -- AC3 -- L34 -- AC4 (25 MW) -- L45 -- AC5 (G5, 30 MW)
                                                                      AC6 (4 MW) -- L67 -- AC7 (5 MW)
    DC1 -- D12 -- DC2                 DC3 -- D34 -- DC4 -- D45 -- DC5 -- D56 -- DC6

    V1 DC1-AC2: Vm_ac of AC4 (two lines away) at 1.02, sends 20 MW into AC2. V2 DC2-AC1: Vm_dc of DC2, Q 0.
    V3 DC3-AC1: Q 0, Vm_dc of DC5 (two DC lines away) at 1.01. V4 DC6-AC2: Vm_dc of DC6 at 1.0, Q 0.
    V5 DC1-AC6 forms the AC6-AC7 grid: Vm_ac of AC6 at 1.0, Va_ac of AC7 at 0.
    The converters named in by_hand hold their own bus instead."""
    g = vudezaza.MultiCircuit(nt=1)
    bus = {}
    for n in ("AC1", "AC2", "AC3", "AC4", "AC5", "AC6", "AC7"):
        bus[n] = vudezaza.Bus(1, n, Vnom=110.0, is_slack=n == "AC1")
    for n in ("DC1", "DC2", "DC3", "DC4", "DC5", "DC6"):
        bus[n] = vudezaza.Bus(1, n, Vnom=150.0, is_dc=True)
    for b in bus.values():
        g.add_bus(b)
    for name, at, p in (("G1", "AC1", 0.0), ("G5", "AC5", 30.0)):
        unit = vudezaza.Generator(1, name, P=p)
        unit.bus = bus[at]
        g.add_generator(unit)
    for name, a, b in (("L12", "AC1", "AC2"), ("L23", "AC2", "AC3"), ("L34", "AC3", "AC4"), ("L45", "AC4", "AC5"),
                       ("L67", "AC6", "AC7")):
        g.add_line(vudezaza.Line(1, name, bus_from=bus[a], bus_to=bus[b], r=0.01, x=0.1, rate=100.0))
    for name, a, b in (("D12", "DC1", "DC2"), ("D34", "DC3", "DC4"), ("D45", "DC4", "DC5"), ("D56", "DC5", "DC6")):
        g.add_dc_line(vudezaza.DcLine(1, name, bus_from=bus[a], bus_to=bus[b], r=0.05, rate=100.0))
    held = {"V1": "AC2" if "V1" in by_hand else "AC4", "V3": "DC3" if "V3" in by_hand else "DC5",
            "V5": "AC6" if "V5" in by_hand else "AC7"}
    for name, dc, ac, controls in (
            ("V1", "DC1", "AC2", dict(control1=CT.Vm_ac, control1_dev=bus[held["V1"]], control1_val=1.02,
                                      control2=CT.P_ac, control2_val=-20.0)),
            ("V2", "DC2", "AC1", dict(control1=CT.Vm_dc, control2=CT.Q_ac, control2_val=0.0)),
            ("V3", "DC3", "AC1", dict(control1=CT.Q_ac, control1_val=0.0, control2=CT.Vm_dc,
                                      control2_dev=bus[held["V3"]], control2_val=1.01)),
            ("V4", "DC6", "AC2", dict(control1=CT.Vm_dc, control2=CT.Q_ac, control2_val=0.0)),
            ("V5", "DC1", "AC6", dict(control1=CT.Vm_ac, control1_val=1.0, control2=CT.Va_ac,
                                      control2_dev=bus[held["V5"]], control2_val=0.0))):
        g.add_vsc(vudezaza.Vsc(1, bus_from=bus[dc], bus_to=bus[ac], name=name, rate=100.0, **controls))
    for at, p, q in (("AC4", 25.0, 5.0), ("AC2", 10.0, 2.0), ("AC6", 4.0, 1.0), ("AC7", 5.0, 1.0)):
        load = vudezaza.Load(1, "D" + at, P=p, Q=q)
        load.bus = bus[at]
        g.add_load(load)
    return g


def converter_branch(grid, name):
    return next(b for b in list(grid.lines) + list(grid.dc_lines) if b.get_name() == name)


def converter_mismatch(grid, res):
    """Per bus (MW + j MVAr) what the network takes out at the solved voltages, by the test's own model of the lines
    (series r + jx) and DC lines (r), plus what the loads and converters draw: zero at a bus in service without a
    unit."""
    at = {b.get_name(): i for i, b in enumerate(grid.buses)}
    V = res.voltage[0]
    S = np.zeros(len(at), complex)
    for ln in grid.lines:
        if ln.active.get(0):
            f, t = at[ln.bus_from.get_name()], at[ln.bus_to.get_name()]
            i = (V[f] - V[t]) / complex(ln.R, ln.X)
            S[f] += 100.0 * V[f] * np.conj(i)
            S[t] -= 100.0 * V[t] * np.conj(i)
    for ln in grid.dc_lines:
        if ln.active.get(0):
            f, t = at[ln.bus_from.get_name()], at[ln.bus_to.get_name()]
            vf, vt = abs(V[f]), abs(V[t])
            S[f] += 100.0 * vf * (vf - vt) / ln.R
            S[t] += 100.0 * vt * (vt - vf) / ln.R
    for k, v in enumerate(grid.vscs):  # each drawn from its bus: Pf on the DC side, St on the AC side
        S[at[v.bus_from.get_name()]] += res.Pf_vsc[0][k]
        S[at[v.bus_to.get_name()]] += res.St_vsc[0][k]
    for load in grid.loads:
        S[at[load.bus.get_name()]] += complex(load.P.get(0), load.Q.get(0))
    units = {u.bus.get_name() for u in grid.generators}
    return {n: S[i] for n, i in at.items() if n not in units and V[i] != 0}


# (branch taken out, converter cut off, the bus it held, its own bus, its set point: magnitude or angle)
CONVERTER_OUTAGES = [
    ("L34", "V1", "AC4", "AC2", ("Vm", 1.02)),  # the held bus in an island of its own unit
    ("L23", "V1", "AC4", "AC2", ("Vm", 1.02)),  # the first line on the way
    ("D45", "V3", "DC5", "DC3", ("Vm", 1.01)),  # a bus of the other DC network, still joined to it through the AC grid
    ("L67", "V5", "AC7", "AC6", ("Va", 0.0)),  # an angle: the held bus left without a source
]


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("outage", CONVERTER_OUTAGES, ids=[o[0] for o in CONVERTER_OUTAGES])
def test_cut_off_converter_holds_its_own_bus(outage, solver):
    name, converter, held, own, (quantity, v_set) = outage
    names = [b.get_name() for b in converter_grid().buses]
    value = np.abs if quantity == "Vm" else np.angle
    base, _ = solve(converter_grid(), solver)
    assert base.converged_values.tolist() == [1]
    assert value(base.voltage[0, names.index(held)]) == pytest.approx(v_set, abs=1e-9)

    grid = converter_grid()
    converter_branch(grid, name).active.set(0, False)
    res, logger = solve(grid, solver)
    assert res.converged_values.tolist() == [1], logger.to_dict()
    assert not [e for e in logger.entries if e.severity == vudezaza.LogSeverity.Error], logger.to_dict()
    (entry,) = [e for e in logger.entries if e.msg == CUT_OFF]
    assert (entry.device, entry.value, entry.device_class, entry.device_property) == (
        converter, held, "Vsc", "time step 0")

    hand = converter_grid(by_hand=(converter,))
    converter_branch(hand, name).active.set(0, False)
    ref, ref_log = solve(hand, solver)
    assert ref.converged_values.tolist() == [1]
    assert not entries(ref_log, CUT_OFF)
    assert np.abs(res.voltage - ref.voltage).max() < 1e-8

    V = res.voltage[0]
    assert value(V[names.index(own)]) == pytest.approx(v_set, abs=1e-9)
    if quantity == "Vm":
        assert abs(abs(V[names.index(held)]) - v_set) > 1e-3  # left to what its island makes of it
    else:
        assert V[names.index(held)] == 0  # an island without a source
    for bus, d in converter_mismatch(grid, res).items():
        assert abs(d) < 1e-6, (bus, d)


@pytest.mark.parametrize("n_threads", [1, 4])
def test_n_minus_one_releases_converters_group_by_group(n_threads):
    """The groups that cut a converter off converge, each as the grid with its branch out solves alone (the extremes
    are theirs), so that a group after one that released a control has it back; each converter is named once with
    its groups."""
    outages = ["L34", "D45", "L67", "L23"]
    grid = converter_grid()
    for name in outages:
        group = vudezaza.ContingencyGroup(name="N-1 " + name)
        grid.add_contingency_group(group)
        grid.add_contingency(vudezaza.Contingency(device_idtag=converter_branch(grid, name).get_idtag(), group=group,
                                                  prop=vudezaza.ContingencyOperationTypes.Active, value=0.0))
    logger = vudezaza.Logger()
    options = vudezaza.ContingencyAnalysisOptions(
        contingency_method=vudezaza.ContingencyMethod.PowerFlow,
        pf_options=vudezaza.PowerFlowOptions(solver_type=vudezaza.SolverType.NR, tolerance=1e-10,
                                             retry_with_other_methods=False))
    res = vudezaza.run_contingencies(grid, options, n_threads=n_threads, logger=logger)
    assert res.max_values.converged_values.tolist() == [1]
    assert not [e for e in logger.entries if e.msg == FAILED or e.severity == vudezaza.LogSeverity.Error]
    assert sorted(entries(logger, CUT_OFF)) == [("V1", "AC4", "N-1 L34, N-1 L23"), ("V3", "DC5", "N-1 D45"),
                                                ("V5", "AC7", "N-1 L67")]
    alone = []
    for name in outages:
        one = converter_grid()
        converter_branch(one, name).active.set(0, False)
        r, _ = solve(one)
        assert r.converged_values.tolist() == [1]
        alone.append(np.abs(r.Sf[0]))
    np.testing.assert_allclose(np.abs(res.max_values.Sf[0]), np.max(alone, axis=0), rtol=0, atol=1e-6)
