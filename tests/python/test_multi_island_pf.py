import json
import math
import subprocess
import sys
import zipfile
from pathlib import Path

import numpy as np
import pytest

import vudezaza

ROOT = Path(__file__).resolve().parents[2]


from conftest import SHARED_DATA, SHARED_DATA_MISSING

REFERENCE = SHARED_DATA / "reference-cases" if SHARED_DATA is not None else None
needs_reference = pytest.mark.skipif(REFERENCE is None, reason=SHARED_DATA_MISSING)


def strict_options(**extra):
    # The published solutions do not enforce reactive limits and converge to 1e-8.
    return vudezaza.PowerFlowOptions(control_Q=False, tolerance=1e-8, max_iter=30, **extra)


def read_case(name):
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(str(REFERENCE / f"{name}.raw"), logger)
    assert grid is not None, f"{name}.raw was not read"
    with open(REFERENCE / f"{name}.json") as f:
        return grid, json.load(f)


def wrapped(a):
    return np.abs(np.remainder(a + math.pi, 2 * math.pi) - math.pi)


# case2383wp's branch record 1244-90 joins a 110 kV and a 220 kV bus; its per-unit data carries no ratio.
STRICT_CASES = ["case14", "case30", "case118", "case300", "case2383wp"]


@needs_reference
class TestReferenceCases:
    @pytest.mark.parametrize("name", STRICT_CASES)
    def test_matches_the_published_solution(self, name):
        grid, ref = read_case(name)
        res = vudezaza.multi_island_pf(grid, strict_options())
        nbus = len(ref["bus"]["number"])
        assert res.converged_values.tolist() == [1]
        assert res.error_values[0] < 1e-8
        V = res.voltage[0]
        assert V.shape == (nbus,)
        # The reader keeps the file's bus order, which is the order of the published arrays.
        vm_ref = np.array(ref["ac"]["vm_pu"])
        va_ref = np.radians(ref["ac"]["va_deg"])
        slack = ref["bus"]["type"].index(3)
        dvm = np.abs(np.abs(V) - vm_ref)
        dva = wrapped((np.angle(V) - np.angle(V[slack])) - (va_ref - va_ref[slack]))
        worst_vm, worst_va = int(np.argmax(dvm)), int(np.argmax(dva))
        assert dvm[worst_vm] < 1e-6, f"|V| off by {dvm[worst_vm]:.3g} at bus {ref['bus']['number'][worst_vm]}"
        assert dva[worst_va] < 1e-5, f"angle off by {dva[worst_va]:.3g} rad at bus {ref['bus']['number'][worst_va]}"
        # Unaligned too: the slack holds the file's angle (case118's at 30 degrees), as the published answer has it.
        assert wrapped(np.angle(V) - va_ref).max() < 1e-5

    @pytest.mark.parametrize("name", ["case14", "case118"])
    def test_branch_flows_match_the_published_solution(self, name):
        # Sf/St are in MVA on the grid's base: compare with the published MW/MVAr of each end, in file order.
        grid, ref = read_case(name)
        res = vudezaza.multi_island_pf(grid, strict_options())
        ac = ref["ac"]
        Sf_ref = np.array(ac["pf_mw"]) + 1j * np.array(ac["qf_mvar"])
        St_ref = np.array(ac["pt_mw"]) + 1j * np.array(ac["qt_mvar"])
        assert res.Sf.shape == (1, len(Sf_ref))
        np.testing.assert_allclose(res.Sf[0], Sf_ref, atol=1e-3)
        np.testing.assert_allclose(res.St[0], St_ref, atol=1e-3)
        # Losses are what enters the branch at both ends.
        np.testing.assert_allclose(res.losses[0], res.Sf[0] + res.St[0], atol=1e-9)

    def test_result_arrays_have_the_grid_shapes_and_dtypes(self):
        grid, ref = read_case("case30")
        res = vudezaza.multi_island_pf(grid, strict_options())
        nt = len(grid.time_array)
        nbus, nbr = len(ref["bus"]["number"]), len(ref["branch"]["from"])
        expect = {
            "voltage": (np.complex128, (nt, nbus)),
            "S": (np.complex128, (nt, nbus)),
            "Sf": (np.complex128, (nt, nbr)),
            "St": (np.complex128, (nt, nbr)),
            "If": (np.complex128, (nt, nbr)),
            "It": (np.complex128, (nt, nbr)),
            "tap_module": (np.float64, (nt, nbr)),
            "tap_angle": (np.float64, (nt, nbr)),
            "loading": (np.complex128, (nt, nbr)),
            "losses": (np.complex128, (nt, nbr)),
            "losses_hvdc": (np.float64, (nt, 0)),
            "Pf_vsc": (np.float64, (nt, 0)),
            "St_vsc": (np.complex128, (nt, 0)),
            "error_values": (np.float64, (nt,)),
            "converged_values": (np.int32, (nt,)),
        }
        for name, (dtype, shape) in expect.items():
            got = getattr(res, name)
            assert (got.dtype, got.shape) == (dtype, shape), name
        assert res.name == "Power flow" and res.study_results_type == 1
        assert res.time_array == grid.time_array
        assert res.elapsed > 0.0

    @pytest.mark.parametrize("name", ["case14", "case118"])
    def test_bus_powers_balance_the_branch_flows(self, name):
        # Kirchhoff: the power a bus injects leaves it through its branches. Buses with a shunt are left out: the
        # bus power adds the shunt's V^2 conj(Y) on top of the computed injection, so it is no net injection there.
        grid, ref = read_case(name)
        res = vudezaza.multi_island_pf(grid, strict_options())
        bus = ref["bus"]
        pos = {b: i for i, b in enumerate(bus["number"])}
        out = np.zeros(len(pos), dtype=complex)
        for k, (f, t) in enumerate(zip(ref["branch"]["from"], ref["branch"]["to"])):
            if ref["branch"]["status"][k]:
                out[pos[f]] += res.Sf[0, k]
                out[pos[t]] += res.St[0, k]
        plain = [i for i in range(len(pos)) if bus["gs_mw"][i] == 0 and bus["bs_mvar"][i] == 0]
        np.testing.assert_allclose(res.S[0, plain], out[plain], atol=1e-5)
        # A plain load bus injects minus its load.
        gen_buses = set(ref["gen"]["bus"])
        loads = [i for i in plain if bus["number"][i] not in gen_buses]
        load = np.array(bus["pd_mw"]) + 1j * np.array(bus["qd_mvar"])
        np.testing.assert_allclose(res.S[0, loads], -load[loads], atol=1e-5)


# A two-bus grid with three time steps, written as a model archive:
#
#   b1 (slack, 1.0 p.u.) ---- line x = 0.1 p.u. ---- b2 (load P_t MW, Q 0)
#
# For a lossless line with no reactive load, cos(d) = V and P x = V sin(d), so V^2 = (1 + sqrt(1 - 4 (P x)^2)) / 2
# and the angle of b2 is -acos(V). A second generator at b1 asks for 1.02 p.u., which compilation logs as
# "Different control voltage set points" at every time step.
LOADS_MW = [20.0, 50.0, 80.0]
X = 0.1


def expected_v2(p_mw):
    px = p_mw / 100.0 * X
    vm = math.sqrt((1.0 + math.sqrt(1.0 - 4.0 * px * px)) / 2.0)
    return vm * complex(math.cos(-math.acos(vm)), math.sin(-math.acos(vm)))


def _profile(values):
    return {"is_sparse": False, "size": len(values), "default": values[0], "dense_data": values}


@pytest.fixture(scope="module")
def two_bus_archive(tmp_path_factory):
    path = tmp_path_factory.mktemp("grids") / "two_bus.lattora"
    nt = len(LOADS_MW)
    entries = {
        "config.csv": "Key,Value\nVersion,5\n",
        "model_data/circuit.model": json.dumps({"Sbase": 100, "fBase": 50}),
        "model_data/time.model": json.dumps({"unix": [3600 * i for i in range(nt)]}),
        "model_data/bus.model": json.dumps(
            [
                {"idtag": "b1", "name": "b1", "Vnom": 20, "is_slack": True},
                {"idtag": "b2", "name": "b2", "Vnom": 20},
            ]
        ),
        "model_data/generator.model": json.dumps(
            [
                {"idtag": "g1", "name": "g1", "bus": "b1", "P": 0, "Vset": 1.0},
                {"idtag": "g2", "name": "g2", "bus": "b1", "P": 0, "Vset": 1.02},
            ]
        ),
        "model_data/load.model": json.dumps(
            [{"idtag": "ld", "name": "ld", "bus": "b2", "P": LOADS_MW[0], "P_prof": _profile(LOADS_MW), "Q": 0}]
        ),
        "model_data/line.model": json.dumps(
            [{"idtag": "l1", "name": "l1", "bus_from": "b1", "bus_to": "b2", "R": 0.0, "X": X, "B": 0.0}]
        ),
    }
    with zipfile.ZipFile(path, "w") as z:
        for name, text in entries.items():
            z.writestr(name, text)
    return str(path)


def read_two_bus(path):
    grid = vudezaza.read_file(path, vudezaza.Logger())
    assert grid is not None
    assert grid.time_array == [0, 3600, 7200]
    return grid


OPTS = dict(control_Q=False, tolerance=1e-10, max_iter=30)


# The archive's two units at the slack bus hold different voltages: compile's Error entry at every step, which
# calls without a logger warn of.
UNITS_DISAGREE = pytest.mark.filterwarnings("ignore:multi_island_pf recorded 1 Error entry:UserWarning")


@UNITS_DISAGREE
class TestTimeSteps:
    def test_every_time_step_matches_the_closed_form(self, two_bus_archive):
        res = vudezaza.multi_island_pf(read_two_bus(two_bus_archive), vudezaza.PowerFlowOptions(**OPTS))
        assert res.converged_values.tolist() == [1, 1, 1]
        assert (res.error_values < 1e-10).all()
        for t, p in enumerate(LOADS_MW):
            np.testing.assert_allclose(res.voltage[t, 0], 1.0, atol=1e-9, err_msg=f"slack at step {t}")
            np.testing.assert_allclose(res.voltage[t, 1], expected_v2(p), atol=1e-8, err_msg=f"b2 at step {t}")
            # The line is lossless, so what leaves b1 arrives at b2: Sf = -St = P + j Q_line.
            assert res.Sf[t, 0].real == pytest.approx(p, abs=1e-6)
            assert res.losses[t, 0].real == pytest.approx(0.0, abs=1e-6)

    # (time_indices, rows filled, why)
    SUBSETS = [
        ([1], [1], "the middle step alone"),
        ([2, 0], [0, 2], "given order, not sorted"),
        ([2, 2], [2], "a repeated index solves the same step twice"),
        ([], [], "no index studies nothing"),
    ]

    @pytest.mark.parametrize("indices,filled,why", SUBSETS, ids=[row[-1] for row in SUBSETS])
    @pytest.mark.parametrize("n_threads", [1, 4])
    def test_time_indices_fill_only_their_rows(self, two_bus_archive, indices, filled, why, n_threads):
        res = vudezaza.multi_island_pf(
            read_two_bus(two_bus_archive), vudezaza.PowerFlowOptions(**OPTS), n_threads=n_threads, time_indices=indices
        )
        for t in range(len(LOADS_MW)):
            if t in filled:
                assert res.converged_values[t] == 1, why
                assert res.voltage[t, 1] == pytest.approx(expected_v2(LOADS_MW[t]), abs=1e-8), why
            else:
                assert res.converged_values[t] == 0, why
                assert res.error_values[t] == 0.0, why
                assert not res.voltage[t].any() and not res.Sf[t].any() and not res.S[t].any(), why

    @pytest.mark.parametrize("n_threads", [0, 2, 4, 16, -3])
    def test_thread_counts_give_the_single_thread_results(self, two_bus_archive, n_threads):
        grid = read_two_bus(two_bus_archive)
        opts = vudezaza.PowerFlowOptions(**OPTS)
        one = vudezaza.multi_island_pf(grid, opts, n_threads=1)
        many = vudezaza.multi_island_pf(grid, opts, n_threads=n_threads)
        for name in ("voltage", "S", "Sf", "St", "losses", "error_values", "converged_values"):
            np.testing.assert_array_equal(getattr(many, name), getattr(one, name), err_msg=name)

    @pytest.mark.parametrize("n_threads", [1, 4])
    @pytest.mark.parametrize(
        "indices",
        [[3], [0, 1, 2, 3], [2**63], [-1], [0, -2], [2**64 - 1]],
        ids=["nt", "after valid ones", "huge", "negative", "negative after a valid one", "largest unsigned"],
    )
    def test_a_time_index_beyond_the_grid_raises_index_error(self, two_bus_archive, indices, n_threads):
        with pytest.raises(IndexError, match="Index out of range for time steps: time index -?[0-9]+ with 3 time"):
            vudezaza.multi_island_pf(
                read_two_bus(two_bus_archive), vudezaza.PowerFlowOptions(**OPTS), n_threads, indices
            )

    def test_the_call_changes_neither_grid_nor_options(self, two_bus_archive):
        grid = read_two_bus(two_bus_archive)
        opts = vudezaza.PowerFlowOptions(**OPTS)
        first = vudezaza.multi_island_pf(grid, opts)
        assert opts.tolerance == 1e-10 and opts.control_Q is False and opts.max_iter == 30
        again = vudezaza.multi_island_pf(grid, opts)
        np.testing.assert_array_equal(again.voltage, first.voltage)

    def test_the_options_object_is_read_at_each_call(self, two_bus_archive):
        # The study reads the caller's object itself: a change made after construction is seen. The DC solution
        # keeps every magnitude at 1 and gives b2 the angle -P x.
        grid = read_two_bus(two_bus_archive)
        opts = vudezaza.PowerFlowOptions(**OPTS)
        opts.solver_type = vudezaza.SolverType.DC
        opts.retry_with_other_methods = False
        dc = vudezaza.multi_island_pf(grid, opts)
        np.testing.assert_allclose(np.abs(dc.voltage[:, 1]), 1.0, atol=1e-12)
        np.testing.assert_allclose(np.angle(dc.voltage[:, 1]), [-p / 100.0 * X for p in LOADS_MW], atol=1e-9)
        opts.solver_type = vudezaza.SolverType.NR
        ac = vudezaza.multi_island_pf(grid, opts)
        np.testing.assert_allclose(ac.voltage[:, 1], [expected_v2(p) for p in LOADS_MW], atol=1e-8)

    def test_default_options(self, two_bus_archive):
        res = vudezaza.multi_island_pf(read_two_bus(two_bus_archive))
        assert res.converged_values.tolist() == [1, 1, 1]
        assert res.voltage[2, 1] == pytest.approx(expected_v2(LOADS_MW[2]), abs=1e-5)

    def test_clustering_results_are_kept(self, two_bus_archive):
        c = vudezaza.ClusteringResults([0, 7200], np.array([0, 2]), np.array([0, 2]), np.array([0.5, 0.5]))
        res = vudezaza.multi_island_pf(read_two_bus(two_bus_archive), clustering_results=c, time_indices=[0, 2])
        assert res.clustering_results.time_array == [0, 7200]
        assert res.clustering_results.time_indices.tolist() == [0, 2]


@UNITS_DISAGREE
class TestArguments:
    def test_logger_receives_the_compile_entries(self, two_bus_archive):
        grid = read_two_bus(two_bus_archive)
        opts = vudezaza.PowerFlowOptions(**OPTS)
        for n_threads, indices, steps in [(1, None, 3), (4, None, 3), (1, [1], 1)]:
            logger = vudezaza.Logger()
            with_log = vudezaza.multi_island_pf(grid, opts, n_threads, indices, logger)
            found = [e for e in logger.entries if e.msg == "Different control voltage set points"]
            # The same finding at every step: said once, with the count of steps when there are several.
            assert len(found) == 1, (n_threads, indices, [e.msg for e in logger.entries])
            assert found[0].value.endswith("; 3 time steps") == (steps == 3), found[0].value
            without = vudezaza.multi_island_pf(grid, opts, n_threads, indices, None)
            np.testing.assert_array_equal(with_log.voltage, without.voltage)

    def test_bus_and_area_dicts_change_nothing(self, two_bus_archive):
        grid = read_two_bus(two_bus_archive)
        opts = vudezaza.PowerFlowOptions(**OPTS)
        plain = vudezaza.multi_island_pf(grid, opts)
        given = vudezaza.multi_island_pf(grid, opts, bus_dict={}, area_dict={})
        np.testing.assert_array_equal(given.voltage, plain.voltage)
        # Keys are the grid's own buses and areas.
        buses = {b: i for i, b in enumerate(grid.buses)}
        keyed = vudezaza.multi_island_pf(grid, opts, bus_dict=buses, area_dict={vudezaza.Area("a"): 0})
        np.testing.assert_array_equal(keyed.voltage, plain.voltage)

    # (keyword arguments, why)
    REFUSED = [
        ({"options": None}, "None for the options"),
        ({"n_threads": 1.5}, "a float thread count"),
        ({"time_indices": [0.5]}, "a float time index"),
        ({"time_indices": "01"}, "a text of digits"),
        ({"time_indices": 1}, "a bare integer"),
        ({"time_indices": [2**64]}, "beyond 64 bits"),
        ({"logger": "log"}, "a text for the logger"),
        ({"logger": vudezaza.PowerFlowOptions()}, "another engine object for the logger"),
        ({"logger": vudezaza.Logger}, "the logger class, not a logger"),
        ({"bus_dict": {"b1": 1}}, "a text key for a bus"),
        ({"area_dict": {1: 1}}, "an int key for an area"),
        ({"clustering_results": 3}, "no clustering description"),
        ({"solver": vudezaza.SolverType.NR}, "an unknown keyword"),
    ]

    @pytest.mark.parametrize("kwargs,why", REFUSED, ids=[row[-1] for row in REFUSED])
    def test_refused_arguments_raise_type_error(self, two_bus_archive, kwargs, why):
        grid = read_two_bus(two_bus_archive)
        with pytest.raises(TypeError):
            vudezaza.multi_island_pf(grid, **kwargs)

    def test_a_wrong_logger_is_refused_before_the_time_indices_are_read(self, two_bus_archive):
        # As when the argument's conversion refused it: the type comes first, the index past the end never counts.
        grid = read_two_bus(two_bus_archive)
        with pytest.raises(TypeError, match="logger"):
            vudezaza.multi_island_pf(grid, time_indices=[-1], logger=3)

    def test_grid_is_required(self):
        with pytest.raises(TypeError):
            vudezaza.multi_island_pf(None)
        with pytest.raises(TypeError):
            vudezaza.multi_island_pf()


# ---- Branches whose buses are not there ----

# Run in a child interpreter, so that a crash of the engine fails one test instead of ending the run. The child
# writes an archive from the given entries (None: the bus entry left out), reads it, solves it, and prints what
# the caller checks as one JSON line.
_BUSLESS_CHILD = r"""
import json, sys, zipfile
sys.path.insert(0, sys.argv[1])
import vudezaza
path, bus_entry = sys.argv[2], json.loads(sys.argv[3])
line = lambda i, f, t: {"idtag": i, "name": i, "bus_from": f, "bus_to": t, "R": 0.01, "X": 0.1, "B": 0.0}
entries = {
    "config.csv": "Key,Value\nVersion,5\n",
    "model_data/circuit.model": json.dumps({"Sbase": 100, "fBase": 50}),
    "model_data/time.model": json.dumps({"unix": [0, 3600]}),
    "model_data/line.model": json.dumps([line("l1", "a", "b"), line("l2", "b", "c")]),
    "model_data/transformer2w.model": json.dumps(
        [{"idtag": "t1", "name": "t1", "bus_from": "a", "bus_to": "c", "R": 0.0, "X": 0.1, "HV": 20, "LV": 20}]),
}
if bus_entry is not None:
    entries["model_data/bus.model"] = bus_entry
with zipfile.ZipFile(path, "w") as z:
    for name, text in entries.items():
        z.writestr(name, text)
grid = vudezaza.read_file(path, vudezaza.Logger())
logger = vudezaza.Logger()
res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), logger=logger)
left_out = [e.device + ": " + e.value for e in logger.entries
            if e.msg == "Device without a bus left out" and e.severity == vudezaza.LogSeverity.Warning]
print(json.dumps({"buses": len(grid.buses), "voltage_columns": int(res.voltage.shape[1]), "left_out": left_out}))
"""


@pytest.mark.parametrize(
    "bus_entry",
    [None, "this is not JSON", "[]"],
    ids=["bus-entry-missing", "bus-entry-not-json", "no-buses"],
)
def test_branches_of_an_archive_without_its_buses_are_left_out(tmp_path, bus_entry):
    build = Path(vudezaza.__file__).parent
    done = subprocess.run(
        [sys.executable, "-c", _BUSLESS_CHILD, str(build), str(tmp_path / "g.lattora"), json.dumps(bus_entry)],
        capture_output=True, text=True, timeout=120,
    )
    assert done.returncode == 0, f"child ended with {done.returncode}\n{done.stderr[-2000:]}"
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out["buses"] == 0 and out["voltage_columns"] == 0
    # Each of the three branches named once, in branch order (lines, then transformers), with the count of steps:
    # the same at both.
    assert out["left_out"] == ["l1: 2 time steps", "l2: 2 time steps", "t1: 2 time steps"]


def two_buses(vnom, load_p, load_q, **line):
    # (a) slack ---- l ---- (b) with a load: the grid, a and b.
    grid = vudezaza.MultiCircuit(nt=1)
    a = vudezaza.Bus(1, "a", Vnom=vnom, is_slack=True)
    b = vudezaza.Bus(1, "b", Vnom=vnom)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vudezaza.Line(1, "l", bus_from=a, bus_to=b, r=0.01, x=0.1, **line))
    load = vudezaza.Load(1, "ld", P=load_p, Q=load_q)
    load.bus = b
    grid.add_load(load)
    return grid, a, b


def test_a_branch_without_a_bus_changes_nothing_beside_it():
    # (a) slack ---- l ---- (b) load 30 + j10, plus lines from a, from b and between no buses at all: the solve is
    # the two-bus one bit for bit, with one Warning per stray line.
    def grid_with(strays):
        grid, a, b = two_buses(20.0, 30.0, 10.0, b=0.02)
        for name, f, t in strays:
            grid.add_line(vudezaza.Line(1, name, bus_from={"a": a, "b": b}.get(f), bus_to={"a": a, "b": b}.get(t),
                                        r=0.01, x=0.1, b=0.02))
        return grid

    plain = vudezaza.multi_island_pf(grid_with([]), strict_options(), logger=vudezaza.Logger())
    logger = vudezaza.Logger()
    stray = vudezaza.multi_island_pf(grid_with([("s1", "a", None), ("s2", None, "b"), ("s3", None, None)]),
                                     strict_options(), logger=logger)
    assert stray.converged_values.tolist() == [1]
    np.testing.assert_array_equal(stray.voltage, plain.voltage)
    np.testing.assert_array_equal(stray.Sf[:, :1], plain.Sf)
    np.testing.assert_array_equal(stray.Sf[:, 1:], 0.0)
    assert sorted(e.device for e in logger.entries if e.msg == "Device without a bus left out") == ["s1", "s2", "s3"]


def test_hvdc_results_in_the_convention_of_each_solve():
    # (a) slack ---- l ---- (b) load 20 + j5, and an HVDC line a -> b sending 30 MW, r = 5 Ohm at 230 kV: it loses
    # r (P / (Vset Vnom))^2 = 5 (30 / 230)^2 MW. The limited-features solve reports what the line injects into its
    # buses and counts it in S; the complete-features one what it takes from them, and leaves it out of S. The line
    # holds b at its set point with reactive power that neither solve gives it: that stays in S of b in both, as
    # Kirchhoff's law at b asks.
    grid, a, b = two_buses(230.0, 20.0, 5.0, rate=100.0)
    gen = vudezaza.Generator(1, "g", vset=1.0)
    gen.bus = a
    grid.add_generator(gen)
    grid.add_hvdc_line(vudezaza.HvdcLine(1, bus_from=a, bus_to=b, rate=100.0, pset=30.0, r=5.0))
    loss = 5.0 * (30.0 / 230.0) ** 2

    basic = vudezaza.multi_island_pf(grid, strict_options())
    complete = vudezaza.multi_island_pf(grid, strict_options(), force_generalized=True)
    for res, sign in ((basic, -1.0), (complete, 1.0)):
        assert res.converged_values.tolist() == [1]
        assert res.Pf_hvdc[0, 0] == pytest.approx(sign * 30.0, abs=1e-9)
        assert res.Pt_hvdc[0, 0] == pytest.approx(-sign * (30.0 - loss), abs=1e-7)
        assert res.losses_hvdc[0, 0] == pytest.approx(loss, abs=1e-7)
        assert res.loading_hvdc[0, 0] == pytest.approx(sign * 0.3, abs=1e-9)
    # One physical state: the AC line carries what the slack sends beside the link in both.
    np.testing.assert_allclose(complete.Sf, basic.Sf, atol=1e-6)
    np.testing.assert_allclose(np.abs(complete.voltage), np.abs(basic.voltage), atol=1e-9)
    assert basic.S[0, 1].real == pytest.approx(-20.0 + 30.0 - loss, abs=1e-6)
    assert complete.S[0, 1].real == pytest.approx(-20.0, abs=1e-6)
    nc = vudezaza.compile(grid, vudezaza.Logger(), t_idx=0)
    ybus = nc.get_admittance_matrices(nc.get_connectivity_matrices()).Ybus
    for res in (basic, complete):
        v = res.voltage[0]
        q_b = (v * np.conj(ybus @ v))[1].imag * nc.Sbase
        assert abs(q_b + 5.0) > 1.0  # the line's reactive power is far from nothing here
        assert res.S[0, 1].imag == pytest.approx(q_b, abs=1e-6)


def hvdc_ends():
    """(a) slack, unit at 1.0 ---- x 0.1 ---- (b) unit 20 MW at 1.02, load 10 + j4 ---- x 0.1 ---- (c) load 40 + j15,
    and an HVDC line a -> c sending 30 MW that holds c at 1.01: one link end with a unit, one without."""
    grid = vudezaza.MultiCircuit(nt=1)
    a, b, c = (vudezaza.Bus(1, k, Vnom=230.0, is_slack=(k == "a")) for k in "abc")
    for bus in (a, b, c):
        grid.add_bus(bus)
    for f, t in ((a, b), (b, c)):
        grid.add_line(vudezaza.Line(1, f.get_name() + t.get_name(), bus_from=f, bus_to=t, r=0.01, x=0.1, b=0.02,
                                    rate=100.0))
    for bus, p, v in ((a, 0.0, 1.0), (b, 20.0, 1.02)):
        unit = vudezaza.Generator(1, "g" + bus.get_name(), P=p, vset=v)
        unit.bus = bus
        grid.add_generator(unit)
    for bus, p, q in ((b, 10.0, 4.0), (c, 40.0, 15.0)):
        load = vudezaza.Load(1, "d" + bus.get_name(), P=p, Q=q)
        load.bus = bus
        grid.add_load(load)
    grid.add_hvdc_line(vudezaza.HvdcLine(1, bus_from=a, bus_to=c, rate=100.0, pset=30.0, r=5.0, Vset_t=1.01))
    return grid


@pytest.mark.parametrize("force_generalized", [False, True], ids=["limited", "complete"])
@pytest.mark.parametrize("make", [hvdc_ends, lambda: vudezaza.read_file(str(ROOT / "tests/data/psse/rev31.raw"),
                                                                         vudezaza.Logger())],
                         ids=["built: link ends with and without a unit", "rev31.raw: a link from the slack"])
def test_each_hvdc_end_gives_the_reactive_power_its_solved_voltage_asks(make, force_generalized):
    # Kirchhoff's law at every bus from Ybus and the solved voltages: S, less what the links take from their buses
    # in the complete-features convention, is V conj(Ybus V); a unit alone at its bus gives that bus's reactive power
    # plus what its loads draw. The complete-features solve held the link ends with reactive flows of the links, which
    # the results do not give: that power must still reach S and the units, not be left at their set points.
    grid = make()
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, strict_options(retry_with_other_methods=False), logger=logger,
                                   force_generalized=force_generalized)
    assert res.converged_values.tolist() == [1]
    used = [e.msg for e in logger.entries if e.msg.endswith("features power flow")]
    assert used == ["Using complete features power flow" if force_generalized else "Using limited features power flow"]
    nc = vudezaza.compile(grid, vudezaza.Logger(), t_idx=0)
    ybus = nc.get_admittance_matrices(nc.get_connectivity_matrices()).Ybus
    v = res.voltage[0]
    network = v * np.conj(ybus @ v) * nc.Sbase
    taken = np.zeros(len(v), dtype=complex)
    if force_generalized:
        np.add.at(taken, np.asarray(nc.hvdc_data.F, int), res.Pf_hvdc[0])
        np.add.at(taken, np.asarray(nc.hvdc_data.T, int), res.Pt_hvdc[0])
    np.testing.assert_allclose(res.S[0] - taken, network, atol=1e-5)
    buses = [bus.get_name() for bus in grid.buses]
    load_q = np.zeros(len(v))
    for load in grid.loads:
        load_q[buses.index(load.bus.get_name())] += load.Q.get(0)
    at = [buses.index(g.bus.get_name()) for g in grid.generators]
    for k, b in enumerate(at):
        assert at.count(b) == 1
        assert res.gen_q[0][k] == pytest.approx(network[b].imag + load_q[b], abs=1e-5), grid.generators[k].get_name()



def one_bus_islands():
    """Three islands, Sbase 100 MVA:
        (a) slack, unit at 1.0 ---- x 0.1 ---- (b) load 30 + j10
        (c) slack, unit at 1.01, load 10 + j3, shunt B 20 MVAr: an island of one bus
        (d) slack, unit at 0.98 ==== switch ==== (e) load 8 + j2, shunt B 5 MVAr, and a line d - e of b 0.04 p.u.:
            one bus once the switch joins them, the line from that bus to itself."""
    grid = vudezaza.MultiCircuit(nt=1)
    bus = {k: vudezaza.Bus(1, k, Vnom=20.0, is_slack=k in "acd") for k in "abcde"}
    for b in bus.values():
        grid.add_bus(b)
    grid.add_line(vudezaza.Line(1, "ab", bus_from=bus["a"], bus_to=bus["b"], r=0.0, x=0.1, rate=100.0))
    grid.add_line(vudezaza.Line(1, "de", bus_from=bus["d"], bus_to=bus["e"], r=0.01, x=0.1, b=0.04, rate=100.0))
    grid.add_switch(vudezaza.Switch(1, bus_from=bus["d"], bus_to=bus["e"], name="S", rate=100.0))
    for k, v in (("a", 1.0), ("c", 1.01), ("d", 0.98)):
        unit = vudezaza.Generator(1, "g" + k, vset=v)
        unit.bus = bus[k]
        grid.add_generator(unit)
    for k, p, q in (("b", 30.0, 10.0), ("c", 10.0, 3.0), ("e", 8.0, 2.0)):
        load = vudezaza.Load(1, "d" + k, P=p, Q=q)
        load.bus = bus[k]
        grid.add_load(load)
    for k, b in (("c", 20.0), ("e", 5.0)):
        shunt = vudezaza.Shunt(1, "s" + k, B=b)
        shunt.bus = bus[k]
        grid.add_shunt(shunt)
    return grid


ONE_BUS_SOLVERS = ["NR", "PowellDogLeg", "LM", "HELM", "LACPF"]


@pytest.mark.parametrize("force_generalized", [False, True], ids=["limited", "complete"])
@pytest.mark.parametrize("solver", ONE_BUS_SOLVERS)
def test_every_solver_gives_a_one_bus_island_what_its_voltage_draws(solver, force_generalized):
    # Nothing is solved on an island of slack buses alone, but its slack still gives what the network draws at its
    # voltage, the loads aside: by hand, (c) gives |V|^2 (-j B) = 1.01^2 (-j20) and its unit j3 less than that; the
    # joined (d, e) gives 0.98^2 (-j(5 + 4)) from the shunt and the line's charging, its unit j2 less, the line draws
    # j|V|^2 b/2 at each end, and the switch carries to (e) its load, its shunt and the line's end there.
    grid = one_bus_islands()
    res = vudezaza.multi_island_pf(grid, strict_options(solver_type=getattr(vudezaza.SolverType, solver),
                                                        retry_with_other_methods=False),
                                   logger=vudezaza.Logger(), force_generalized=force_generalized)
    assert res.converged_values.tolist() == [1]
    S, gen_q, Sf = res.S[0], res.gen_q[0], res.Sf[0]
    c, d = 1.01 ** 2, 0.98 ** 2
    assert S[2] == pytest.approx(-20.0j * c, abs=1e-9)
    assert gen_q[1] == pytest.approx(-20.0 * c + 3.0, abs=1e-9)
    assert S[3] == pytest.approx(-9.0j * d, abs=1e-9)
    assert S[4] == 0
    assert gen_q[2] == pytest.approx(-9.0 * d + 2.0, abs=1e-9)
    assert Sf[1] == pytest.approx(-2.0j * d, abs=1e-9)
    assert Sf[2] == pytest.approx(8.0 + 2.0j - 5.0j * d - 2.0j * d, abs=1e-9)
    # And Kirchhoff's law at every bus, the two-bus island's included.
    nc = vudezaza.compile(grid, vudezaza.Logger(), t_idx=0)
    ybus = nc.get_admittance_matrices(nc.get_connectivity_matrices()).Ybus
    v = res.voltage[0]
    np.testing.assert_allclose(S, v * np.conj(ybus @ v) * nc.Sbase, atol=1e-6)


@pytest.mark.parametrize("solver", ONE_BUS_SOLVERS)
def test_a_slack_merged_by_a_switch_gives_what_its_voltage_draws_in_rev35(solver):
    # rev35.raw: buses A and B joined by a closed switch, with a line, a transformer and two links between them: one
    # bus, the slack. It gives what Ybus draws at its voltage, and its unit that and B's load's 5 MVAr.
    grid = vudezaza.read_file(str(ROOT / "tests/data/psse/rev35.raw"), vudezaza.Logger())
    res = vudezaza.multi_island_pf(grid, strict_options(solver_type=getattr(vudezaza.SolverType, solver),
                                                        retry_with_other_methods=False))
    assert res.converged_values.tolist() == [1]
    nc = vudezaza.compile(grid, vudezaza.Logger(), t_idx=0)
    ybus = nc.get_admittance_matrices(nc.get_connectivity_matrices()).Ybus
    v = res.voltage[0]
    network = v * np.conj(ybus @ v) * nc.Sbase
    np.testing.assert_allclose(res.S[0], network, atol=1e-9)
    assert abs(network[0].imag) > 1.0
    assert res.gen_q[0][0] == pytest.approx(network[0].imag + 5.0, abs=1e-9)


def three_buses():
    """(a) slack ---- x 0.1 ---- (b) load 50 MW ---- x 0.2 ---- (c) unit 20 MW at 1.02, back to (a) over x 0.25."""
    grid = vudezaza.MultiCircuit(nt=1)
    buses = [vudezaza.Bus(1, k, Vnom=20.0, is_slack=(k == "a")) for k in "abc"]
    for bus in buses:
        grid.add_bus(bus)
    for f, t, x in ((0, 1, 0.1), (1, 2, 0.2), (2, 0, 0.25)):
        grid.add_line(vudezaza.Line(1, f"l{f}{t}", bus_from=buses[f], bus_to=buses[t], r=0.0, x=x, rate=100.0))
    load = vudezaza.Load(1, "d", P=50.0, Q=10.0)
    load.bus = buses[1]
    grid.add_load(load)
    unit = vudezaza.Generator(1, "g", P=20.0, vset=1.02)
    unit.bus = buses[2]
    grid.add_generator(unit)
    return grid


@pytest.mark.parametrize("retry", [True, False])
@pytest.mark.parametrize("force_generalized", [False, True])
def test_a_dc_study_gives_the_dc_answer_whatever_the_formulation(retry, force_generalized):
    # The DC model written out here: B theta = P at b and c (per unit), the slack at angle 0, magnitudes as they
    # start (1.0, and the unit's set point at c).
    B = np.array([[1 / 0.1 + 1 / 0.2, -1 / 0.2], [-1 / 0.2, 1 / 0.2 + 1 / 0.25]])
    theta = np.linalg.solve(B, [-0.5, 0.2])
    options = vudezaza.PowerFlowOptions(solver_type=vudezaza.SolverType.DC, retry_with_other_methods=retry)
    res = vudezaza.multi_island_pf(three_buses(), options, force_generalized=force_generalized,
                                   logger=vudezaza.Logger())
    assert res.converged_values.tolist() == [1]
    V = res.voltage[0]
    np.testing.assert_allclose(np.angle(V[1:]), theta, atol=1e-12)
    np.testing.assert_allclose(np.abs(V), [1.0, 1.0, 1.02], atol=1e-12)
    # The flow a -> b by its reactance and the angles.
    assert res.Sf[0, 0].real == pytest.approx(-theta[0] / 0.1 * 100.0, abs=1e-9)


@needs_reference
def test_verbose_output_of_case118_with_reactive_limits(capfd):
    # Units reach their limits mid-solve, which changes the unknowns between an iteration's Jacobian and its print;
    # the matrices of 118 buses and more are shown by their size and first rows.
    grid, _ = read_case("case118")
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(verbose=2, control_Q=True), n_threads=1)
    out = capfd.readouterr().out
    assert res.converged_values.tolist() == [1]
    assert "Ybus:\n\n(118 x 118, the first 10 rows and 10 columns shown)\n" in out
    assert "\nJ\n(" in out
    assert "Iter 1\n" in out
    assert len(out) < 300_000, len(out)
