"""compile and NumericalCircuit from Python: the matrices against an own build from the file, index sets, islands,
views into the circuit and the refusals of bad input."""

import cmath
import gc
import json
import math
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

import vudezaza as vz

ROOT = Path(__file__).resolve().parents[2]


def _reference_dir():
    # Beside the source tree, or one level further up for a checkout in a subfolder such as a worktree.
    for up in (ROOT.parent, ROOT.parent.parent):
        d = up / "shared" / "data" / "reference-cases"
        if d.is_dir():
            return d
    return None


REFERENCE = _reference_dir()
needs_reference = pytest.mark.skipif(
    REFERENCE is None, reason="shared reference cases not found beside the source tree (../shared/data/reference-cases)"
)


# ---- An own reading of a PSS/E v33 file, for the independent network model ----

def raw_sections(path):
    """The records of each section after the three header lines, as lists of text fields."""
    lines = Path(path).read_text().splitlines()
    sections, current = [], []
    for line in lines[3:]:
        body = line.split("/")[0].strip()
        if body.upper().startswith("Q"):
            break
        if body in ("0", "'0'"):
            sections.append(current)
            current = []
            continue
        current.append([f.strip().strip("'") for f in body.split(",")])
    return sections


def pi_model_ybus(path):
    """Ybus of a v33 file whose transformers give ratios in per unit and impedances on the system base (CW = CZ =
    CM = 1): each branch a pi section with its series admittance, half its charging at each end, a tap ratio at the
    from end; fixed shunts at their buses."""
    sections = raw_sections(path)
    sbase = float(Path(path).read_text().split(",")[1])
    buses, _loads, fixed_shunts, _gens, branches, transformers = sections[:6]
    pos = {int(b[0]): i for i, b in enumerate(buses)}
    n = len(buses)
    Y = np.zeros((n, n), dtype=complex)

    def add(f, t, yff, yft, ytf, ytt):
        Y[f, f] += yff
        Y[f, t] += yft
        Y[t, f] += ytf
        Y[t, t] += ytt

    for r in fixed_shunts:
        if int(r[2]):
            Y[pos[int(r[0])], pos[int(r[0])]] += complex(float(r[3]), float(r[4])) / sbase
    for r in branches:
        if not int(r[13]):
            continue
        f, t = pos[int(r[0])], pos[int(r[1])]
        R, X, B = float(r[3]), float(r[4]), float(r[5])
        gi, bi, gj, bj = (float(x) for x in r[9:13])
        ys = 1 / complex(R, X)
        add(f, t, ys + 0.5j * B + complex(gi, bi), -ys, -ys, ys + 0.5j * B + complex(gj, bj))
    for k in range(0, len(transformers), 4):
        l1, l2, l3, l4 = transformers[k:k + 4]
        assert int(l1[2]) == 0, "two-winding transformers only"
        assert (int(l1[4]), int(l1[5]), int(l1[6])) == (1, 1, 1), "this model takes CW = CZ = CM = 1"
        if not int(l1[11]):
            continue
        f, t = pos[int(l1[0])], pos[int(l1[1])]
        ys = 1 / complex(float(l2[0]), float(l2[1]))
        tap = float(l3[0]) / float(l4[0]) * cmath.exp(1j * math.radians(float(l3[2])))
        ymag = complex(float(l1[7]), float(l1[8]))
        add(f, t, ys / abs(tap) ** 2 + ymag, -ys / tap.conjugate(), -ys / tap, ys)
    return Y


def compile_case(name):
    logger = vz.Logger()
    grid = vz.read_file(str(REFERENCE / f"{name}.raw"), logger)
    assert grid is not None, f"{name}.raw was not read"
    return grid, vz.compile(grid, vz.Logger())


# A grid of two islands and a bus on its own:
#
#   1 (slack) --- 2          3 (PV, 40 MW) --- 4          5
#   load at 2                load at 4 and a shunt at 4
TWO_ISLANDS_RAW = """\
0, 100, 33, 0, 0, 50  / two islands
two islands and a lone bus

     1, 'A1', 110, 3, 1, 1, 1, 1.02, 0, 1.1, 0.9, 1.1, 0.9
     2, 'A2', 110, 1, 1, 1, 1, 1.00, 0, 1.1, 0.9, 1.1, 0.9
     3, 'B3', 110, 2, 1, 1, 1, 1.01, 0, 1.1, 0.9, 1.1, 0.9
     4, 'B4', 110, 1, 1, 1, 1, 1.00, 0, 1.1, 0.9, 1.1, 0.9
     5, 'C5', 110, 1, 1, 1, 1, 1.00, 0, 1.1, 0.9, 1.1, 0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
     2, 1, 1, 1, 1, 30, 10, 0, 0, 0, 0, 1, 1, 0
     4, 1, 1, 1, 1, 20, 5, 0, 0, 0, 0, 1, 1, 0
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
     4, 1, 1, 0, 12
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
     1, 1, 35, 0, 50, -50, 1.02, 0, 100, 0, 1, 0, 0, 1, 1, 100, 200, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1
     3, 1, 40, 0, 50, -50, 1.01, 0, 100, 0, 1, 0, 0, 1, 1, 100, 200, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
     1, 2, 1, 0.01, 0.1, 0.02, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1
     3, 4, 1, 0.02, 0.2, 0.04, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1
0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA
0 / END OF TRANSFORMER DATA, BEGIN AREA DATA
0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA
0 / END OF TWO-TERMINAL DC DATA, BEGIN VOLTAGE SOURCE CONVERTER DATA
0 / END OF VOLTAGE SOURCE CONVERTER DATA, BEGIN IMPEDANCE CORRECTION DATA
0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA
0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA
0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA
0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA
0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA
0 / END OF OWNER DATA, BEGIN FACTS CONTROL DEVICE DATA
0 / END OF FACTS CONTROL DEVICE DATA, BEGIN SWITCHED SHUNT DATA
0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA
0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA
0 / END OF INDUCTION MACHINE DATA
Q
"""


@pytest.fixture
def two_islands_raw(tmp_path):
    path = tmp_path / "two_islands.raw"
    path.write_text(TWO_ISLANDS_RAW)
    return path


@pytest.fixture
def two_islands(two_islands_raw):
    grid = vz.read_file(str(two_islands_raw), vz.Logger())
    assert grid is not None
    return grid


@needs_reference
class TestCase14:
    # case2383wp is left out: its line 1244-90 joins a 110 kV and a 220 kV bus, which the grid model gives the
    # virtual tap Vnom_f / Vnom_t that a plain pi section does not have.
    @pytest.mark.parametrize("name,nbus", [("case14", 14), ("case30", 30), ("case118", 118), ("case300", 300)])
    def test_ybus_equals_an_own_pi_model_build(self, name, nbus):
        _, nc = compile_case(name)
        adm = nc.get_admittance_matrices(None)
        assert isinstance(adm.Ybus, sp.csc_matrix) and adm.Ybus.dtype == np.complex128
        expected = pi_model_ybus(REFERENCE / f"{name}.raw")
        assert adm.Ybus.shape == expected.shape == (nbus, nbus)
        np.testing.assert_allclose(adm.Ybus.toarray(), expected, rtol=0, atol=1e-12)

    def test_branch_matrices_rebuild_ybus(self):
        # Ybus = Cf' Yf + Ct' Yt + diag(Yshunt_bus), and each branch row of Yf, Yt holds its primitives.
        _, nc = compile_case("case14")
        conn = nc.get_connectivity_matrices()
        adm = nc.get_admittance_matrices(conn)
        Cf, Ct = conn.Cf.astype(complex), conn.Ct.astype(complex)
        rebuilt = Cf.T @ adm.Yf + Ct.T @ adm.Yt + sp.diags(adm.Yshunt_bus)
        np.testing.assert_allclose(rebuilt.toarray(), adm.Ybus.toarray(), rtol=0, atol=1e-12)
        F, T = nc.passive_branch_data.F, nc.passive_branch_data.T
        k = np.arange(len(F))
        np.testing.assert_allclose(adm.Yf.toarray()[k, F], adm.yff, atol=1e-12)
        np.testing.assert_allclose(adm.Yf.toarray()[k, T], adm.yft, atol=1e-12)
        np.testing.assert_allclose(adm.Yt.toarray()[k, F], adm.ytf, atol=1e-12)
        np.testing.assert_allclose(adm.Yt.toarray()[k, T], adm.ytt, atol=1e-12)
        # The shunt of bus 9 (19 MVAr at 1 p.u.) is the only one.
        expected_shunt = np.zeros(14, dtype=complex)
        expected_shunt[8] = 0.19j
        np.testing.assert_allclose(nc.get_yshunt_bus_pu(), expected_shunt, atol=1e-15)

    def test_series_and_fast_decoupled_matrices(self):
        _, nc = compile_case("case14")
        adm = nc.get_admittance_matrices(None)
        series = nc.get_series_admittances(None)
        np.testing.assert_allclose((series.Yseries + sp.diags(series.Yshunt)).toarray(), adm.Ybus.toarray(),
                                   atol=1e-12)
        # B1 from the series reactances alone: the Laplacian of 1/X.
        fd = nc.get_fast_decoupled_admittances(None)
        pb = nc.passive_branch_data
        b1 = 1 / pb.X
        A = np.zeros((len(b1), 14))
        A[np.arange(len(b1)), pb.F] = 1
        A[np.arange(len(b1)), pb.T] = -1
        np.testing.assert_allclose(fd.B1.toarray(), A.T @ np.diag(b1) @ A, rtol=1e-12, atol=1e-9)
        assert fd.B2.shape == (14, 14)

    def test_the_solvers_solution_balances_on_this_ybus(self):
        # The power flow's voltages make V conj(Ybus V) equal the specified injections at every PQ bus (P and Q)
        # and PV bus (P): the matrix handed to Python is the one the solver worked with.
        grid, nc = compile_case("case14")
        res = vz.multi_island_pf(grid, vz.PowerFlowOptions(control_Q=False, tolerance=1e-10, max_iter=30), 1)
        assert res.converged_values.tolist() == [1]
        V = res.voltage[0]
        S = V * np.conj(nc.get_admittance_matrices(None).Ybus @ V)
        spec = nc.get_power_injections_pu()
        si = nc.get_simulation_indices(None)
        np.testing.assert_allclose(S[si.pq], spec[si.pq], rtol=0, atol=1e-9)
        np.testing.assert_allclose(S[si.pv].real, spec[si.pv].real, rtol=0, atol=1e-9)

    def test_simulation_indices_hold_the_files_bus_types(self):
        _, nc = compile_case("case14")
        with open(REFERENCE / "case14.json") as f:
            types = json.load(f)["bus"]["type_effective"]
        si = nc.get_simulation_indices(None)
        assert si.vd.tolist() == [i for i, t in enumerate(types) if t == 3]
        assert si.pv.tolist() == [i for i, t in enumerate(types) if t == 2]
        assert si.pq.tolist() == [i for i, t in enumerate(types) if t == 1]
        assert si.no_slack.tolist() == [i for i, t in enumerate(types) if t != 3]
        assert si.pqv.tolist() == [] and si.p.tolist() == []
        assert si.pq.dtype == np.uint64
        assert [int(t) for t in si.types] == types

    def test_compile_defaults_and_loggers(self):
        grid, _ = compile_case("case14")
        nc = vz.compile(grid)
        assert nc.t_idx == 0 and nc.Sbase == 100.0
        own = vz.Logger()
        nc2 = vz.compile(grid, own, 0, False, True, False, vz.BranchImpedanceMode.Specified, True, True)
        np.testing.assert_array_equal(nc2.get_admittance_matrices(None).Ybus.toarray(),
                                      nc.get_admittance_matrices(None).Ybus.toarray())
        for bad in (-1, 1.0, None):
            with pytest.raises(TypeError):
                vz.compile(grid, own, bad)
        with pytest.raises(IndexError, match="time index 1 with 1 time steps"):
            vz.compile(grid, own, 1)
        with pytest.raises(TypeError):
            vz.compile(None)
        with pytest.raises(TypeError):
            vz.compile(grid, None)
        with pytest.raises(TypeError):
            vz.compile(grid, branch_tolerance_mode=0)

    def test_injections_from_the_files_loads_and_generators(self):
        _, nc = compile_case("case14")
        with open(REFERENCE / "case14.json") as f:
            bus = json.load(f)["bus"]
        S = nc.get_power_injections()
        Pg = np.zeros(14)
        for b, p in [(0, 232.4), (1, 40.0)]:
            Pg[b] = p
        np.testing.assert_allclose(S.real, Pg - np.array(bus["pd_mw"]), atol=1e-9)
        np.testing.assert_allclose(nc.get_power_injections_pu(), S / 100, atol=1e-12)
        qmax, qmin = nc.get_reactive_power_limits()
        # The generators' limits per bus in p.u.: bus 1's Qmin of 0 is a limit like any other; only buses without a
        # regulating device are unlimited, 1e20 MVAr.
        assert qmax[:2].tolist() == pytest.approx([0.10, 0.50]) and qmin[:2].tolist() == pytest.approx([0.0, -0.40])
        assert qmax[3] == 1e18 and qmin[3] == -1e18

    def test_views_change_the_circuit(self):
        _, nc = compile_case("case14")
        view = nc.bus_data
        types = view.bus_types
        types[0] = vz.BusMode.PQ
        types[1] = vz.BusMode.Slack
        view.bus_types = types
        assert nc.bus_data.bus_types[:2] == [vz.BusMode.PQ, vz.BusMode.Slack]
        assert nc.get_simulation_indices(None).vd.tolist() == [1]
        # A new array through the generator view changes the powers; a change of a read copy does not.
        gen = nc.generator_data
        p = gen.p
        p[0] = 999.0
        assert nc.generator_data.p[0] == pytest.approx(232.4)
        gen.p = p
        assert nc.get_power_injections()[0].real == pytest.approx(999.0)

    def test_a_view_keeps_its_circuit_alive(self):
        grid, _ = compile_case("case14")
        loads = vz.compile(grid, vz.Logger()).load_data
        gc.collect()
        assert loads.nelm == 11
        assert loads.S[0] == pytest.approx(21.7 + 12.7j)

    def test_connectivity_given_or_built_give_one_ybus(self):
        _, nc = compile_case("case14")
        conn = nc.get_connectivity_matrices()
        cf_before = conn.Cf.toarray()
        a = nc.get_admittance_matrices(None).Ybus.toarray()
        b = nc.get_admittance_matrices(conn).Ybus.toarray()
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(conn.Cf.toarray(), cf_before)
        # A connectivity of another circuit is refused instead of giving matrices of its size.
        _, other = compile_case("case30")
        for method in ("get_admittance_matrices", "get_series_admittances", "get_fast_decoupled_admittances"):
            with pytest.raises(ValueError, match="Connectivity shape does not match the circuit: Cf is 41 x 30"):
                getattr(nc, method)(other.get_connectivity_matrices())
        with pytest.raises(TypeError):
            nc.get_simulation_indices()
        with pytest.raises(ValueError, match="one entry per bus"):
            nc.get_simulation_indices(np.zeros(13))
        assert nc.get_simulation_indices(np.ones(14)).vd.tolist() == [0]

    def test_events_lists(self):
        _, nc = compile_case("case14")
        ybus = nc.get_admittance_matrices(None).Ybus.toarray()
        dP = nc.set_contingencies_status([], False)
        assert dP.tolist() == [0.0] * 14
        for bad in ([None], "ab"):
            with pytest.raises(TypeError):
                nc.set_contingencies_status(bad, False)
            with pytest.raises(TypeError):
                nc.set_remedial_actions_status(bad, False)
        nc.set_remedial_actions_status([], True)
        np.testing.assert_array_equal(nc.get_admittance_matrices(None).Ybus.toarray(), ybus)


class TestIslands:
    def test_split_into_islands(self, two_islands):
        nc = vz.compile(two_islands, vz.Logger())
        full = nc.get_admittance_matrices(None).Ybus.toarray()
        islands = nc.split_into_islands()
        assert [isl.bus_data.names for isl in islands] == [["A1", "A2"], ["B3", "B4"]]
        for isl, buses in zip(islands, ([0, 1], [2, 3])):
            assert isl.bus_data.original_idx.tolist() == buses
            np.testing.assert_allclose(isl.get_admittance_matrices(None).Ybus.toarray(),
                                       full[np.ix_(buses, buses)], atol=1e-15)
        # The second island has no slack of its own: its PV bus with positive power becomes one.
        si = islands[1].get_simulation_indices(None)
        assert si.vd.tolist() == [0] and si.pq.tolist() == [1] and si.types[0] == vz.BusMode.Slack
        assert islands[1].load_data.S.tolist() == [20 + 5j]
        assert islands[1].shunt_data.nelm == 1
        # The lone bus is an island of its own once single buses count.
        alone = nc.split_into_islands(vz.Logger(), ignore_single_node_islands=False)
        assert [isl.bus_data.nbus for isl in alone] == [2, 2, 1]
        # Islands are new circuits: changing one leaves the source as it was.
        islands[0].generator_data.p = [1.0]
        assert nc.generator_data.p.tolist() == [35.0, 40.0]

    def test_adjacency_and_get_island(self, two_islands):
        nc = vz.compile(two_islands, vz.Logger())
        adj = nc.get_adjacency(False)
        assert isinstance(adj, sp.csc_matrix) and adj.dtype == np.int32
        np.testing.assert_array_equal(adj.toarray() != 0, np.array(
            [[1, 1, 0, 0, 0], [1, 1, 0, 0, 0], [0, 0, 1, 1, 0], [0, 0, 1, 1, 0], [0, 0, 0, 0, 0]], dtype=bool))
        island = nc.get_island(np.array([2, 3], dtype=np.uint64), vz.Logger())
        assert island.bus_data.names == ["B3", "B4"]
        with pytest.raises(IndexError):
            nc.get_island([0, 7], vz.Logger())
        assert nc.process_reducible_branches() == 0

    @pytest.mark.parametrize("hvdc_links", [False, True])
    @pytest.mark.parametrize("seed", [1, 2, 3])
    def test_islands_are_the_connected_components_of_the_grid(self, seed, hvdc_links):
        # A random sparse grid of a few hundred buses and many islands: lines (some out of service), HVDC links,
        # buses out of service, loads and generators. Its islands are those scipy finds on the graph of the links
        # in service between buses in service, and each island holds exactly the devices in service on its buses.
        rng = np.random.default_rng(seed)
        n = 400
        grid = vz.MultiCircuit(nt=1)
        buses = [vz.Bus(1, f"b{i}", Vnom=20.0) for i in range(n)]
        bus_on = rng.random(n) > 0.1
        for b, on in zip(buses, bus_on):
            b.active.fill(bool(on))
            grid.add_bus(b)
        lines = [(int(f), int(t), bool(on)) for f, t, on in
                 zip(rng.integers(0, n, 300), rng.integers(0, n, 300), rng.random(300) > 0.2)]
        for k, (f, t, on) in enumerate(lines):
            line = vz.Line(1, f"l{k}", bus_from=buses[f], bus_to=buses[t], r=0.01, x=0.1)
            line.active.fill(on)
            grid.add_line(line)
        links = [(int(f), int(t)) for f, t in zip(rng.integers(0, n, 15), rng.integers(0, n, 15))]
        for k, (f, t) in enumerate(links):
            grid.add_hvdc_line(vz.HvdcLine(1, buses[f], buses[t], name=f"h{k}"))
        load_bus = rng.integers(0, n, 250)
        load_on = rng.random(250) > 0.2
        for k, (b, on) in enumerate(zip(load_bus, load_on)):
            load = vz.Load(1, f"ld{k}", P=1.0)
            load.bus = buses[int(b)]
            load.active.fill(bool(on))
            grid.add_load(load)
        gen_bus = rng.integers(0, n, 40)
        for k, b in enumerate(gen_bus):
            gen = vz.Generator(1, f"g{k}")
            gen.bus = buses[int(b)]
            grid.add_generator(gen)

        # The components, from the links alone.
        edges = [(f, t) for f, t, on in lines if on and bus_on[f] and bus_on[t]]
        if hvdc_links:
            edges += [(f, t) for f, t in links if bus_on[f] and bus_on[t]]
        rows = [e[0] for e in edges]
        cols = [e[1] for e in edges]
        graph = sp.csr_matrix((np.ones(len(edges)), (rows, cols)), shape=(n, n))
        _, label = sp.csgraph.connected_components(graph, directed=False)
        expected = {}
        for b in range(n):
            if bus_on[b]:
                expected.setdefault(label[b], []).append(b)
        expected = sorted(expected.values())

        nc = vz.compile(grid, vz.Logger())
        islands = nc.split_into_islands(vz.Logger(), False, hvdc_links)
        got = [isl.bus_data.original_idx.tolist() for isl in islands]
        assert got == expected  # ascending inside, ordered by the smallest bus
        assert len(got) > 50
        for isl, members in zip(islands, got):
            inside = set(members)
            assert isl.bus_data.names == [f"b{b}" for b in members]
            want_lines = [f"l{k}" for k, (f, t, on) in enumerate(lines) if on and f in inside and t in inside]
            assert isl.passive_branch_data.names == want_lines
            want_links = [f"h{k}" for k, (f, t) in enumerate(links) if f in inside and t in inside]
            assert isl.hvdc_data.names == want_links
            want_loads = [k for k, (b, on) in enumerate(zip(load_bus, load_on)) if on and b in inside]
            assert isl.load_data.names == [f"ld{k}" for k in want_loads]
            # Each device's bus in the island's own numbering.
            assert [members[i] for i in isl.load_data.bus_idx] == [int(load_bus[k]) for k in want_loads]
            assert isl.generator_data.names == [f"g{k}" for k, b in enumerate(gen_bus) if b in inside]


class TestConstructors:
    def test_by_sizes(self):
        nc = vz.NumericalCircuit(1, 0, 0, 0, 0, 0, 0, 0, 100.0, 0)
        assert nc.Sbase == 100.0 and nc.t_idx == 0 and nc.bus_data.nbus == 1
        assert [b.nelm for b in (nc.passive_branch_data, nc.active_branch_data, nc.hvdc_data, nc.vsc_data,
                                 nc.generator_data, nc.battery_data, nc.load_data, nc.shunt_data)] == [0] * 8
        with pytest.raises(TypeError):
            vz.NumericalCircuit(-1, 0, 0, 0, 0, 0, 0, 0, 100.0, 0)

    def test_by_parts_copies_the_blocks(self):
        bus = vz.BusData(2)
        bus.bus_types = [vz.BusMode.Slack, vz.BusMode.PQ]
        load = vz.LoadData(1, 2)
        load.S = [10 + 2j]
        load.active = [1]
        load.bus_idx = [1]
        nc = vz.NumericalCircuit(100.0, 3, bus, vz.ActiveBranchData(0, 2), vz.PassiveBranchData(0, 2),
                                 vz.HvdcData(0, 2), vz.VscData(0, 2), vz.GeneratorData(0, 2), vz.BatteryData(0, 2),
                                 load, vz.ShuntData(0, 2))
        assert nc.t_idx == 3
        np.testing.assert_allclose(nc.get_power_injections(), [0, -10 - 2j])
        load.S = [50j]
        np.testing.assert_allclose(nc.get_power_injections(), [0, -10 - 2j])
        nc.load_data.S = [1 + 0j]
        assert load.S.tolist() == [50j]
        with pytest.raises(ValueError, match=r"load_data\.nbus is 2, bus_data\.nbus is 3"):
            vz.NumericalCircuit(100.0, 0, vz.BusData(3), vz.ActiveBranchData(0, 3), vz.PassiveBranchData(0, 3),
                                vz.HvdcData(0, 3), vz.VscData(0, 3), vz.GeneratorData(0, 3), vz.BatteryData(0, 3),
                                load, vz.ShuntData(0, 3))
        with pytest.raises(TypeError):
            vz.NumericalCircuit(100.0, 0, None, vz.ActiveBranchData(0, 2), vz.PassiveBranchData(0, 2),
                                vz.HvdcData(0, 2), vz.VscData(0, 2), vz.GeneratorData(0, 2), vz.BatteryData(0, 2),
                                load, vz.ShuntData(0, 2))


BLOCK_NAMES = ["bus_data", "active_branch_data", "passive_branch_data", "hvdc_data", "vsc_data", "generator_data",
               "battery_data", "load_data", "shunt_data"]


def array_properties(block):
    """(name, value) of each property of the block that holds one entry per element."""
    out = []
    for name in dir(type(block)):
        if isinstance(getattr(type(block), name), property):
            value = getattr(block, name)
            if isinstance(value, (list, np.ndarray)):
                out.append((name, value))
    return out


def one_of_each(two_islands_raw):
    """A small circuit with one device of every kind that the fixture file has, plus blocks of one element for the
    kinds it lacks, so that every array of every block has entries to lengthen or shorten."""
    grid = vz.read_file(str(two_islands_raw), vz.Logger())
    nc = vz.compile(grid, vz.Logger())
    n = nc.bus_data.nbus

    def ends(block):
        block.F, block.T = [0], [1]

    hvdc, vsc, batt = vz.HvdcData(1, n), vz.VscData(1, n), vz.BatteryData(1, n)
    ends(hvdc)
    ends(vsc)
    return vz.NumericalCircuit(nc.Sbase, 0, nc.bus_data, nc.active_branch_data, nc.passive_branch_data, hvdc, vsc,
                               nc.generator_data, batt, nc.load_data, nc.shunt_data)


class TestBlockLengths:
    """Arrays may be assigned with any length; the operations that read the blocks refuse a block whose arrays do
    not match its counts, naming the field, instead of reading part of it or past its end."""

    def test_every_array_of_every_block(self, two_islands_raw):
        nc = one_of_each(two_islands_raw)
        assert len(nc.split_into_islands(vz.Logger(), False)) > 0  # consistent as built
        checked = 0
        for block_name in BLOCK_NAMES:
            for prop, value in array_properties(getattr(nc, block_name)):
                if len(value) == 0:
                    continue
                for changed in (value[:-1], (list(value) + list(value[:1])) if isinstance(value, list)
                                else np.concatenate([value, value[:1]])):
                    bad = one_of_each(two_islands_raw)
                    setattr(getattr(bad, block_name), prop, changed)
                    for call in (lambda: bad.split_into_islands(vz.Logger(), False),
                                 lambda: bad.get_admittance_matrices(None), lambda: bad.get_power_injections(),
                                 lambda: bad.get_reactive_power_limits(), lambda: bad.get_adjacency(True),
                                 lambda: bad.set_contingencies_status([], False)):
                        with pytest.raises(ValueError, match=rf"\b{block_name}\.{prop}\b"):
                            call()
                    checked += 1
        assert checked > 2 * 150

    def test_counts(self, two_islands_raw):
        nc = one_of_each(two_islands_raw)
        nc.bus_data.nbus = 6
        with pytest.raises(ValueError, match=r"bus_data\.\w+ has 5 entries, nbus is 6"):
            nc.get_power_injections()
        nc = one_of_each(two_islands_raw)
        nc.load_data.nbus = 4
        with pytest.raises(ValueError, match=r"load_data\.nbus is 4, bus_data\.nbus is 5"):
            nc.get_simulation_indices(None)
        nc = one_of_each(two_islands_raw)
        nc.passive_branch_data.C_branch_bus_t = sp.csc_matrix((2, 4), dtype=np.int32)
        with pytest.raises(ValueError, match=r"passive_branch_data\.C_branch_bus_t is 2 x 4"):
            nc.get_connectivity_matrices()


def _event_classes():
    standins = pytest.importorskip("vz_standins", reason="the stand-in device module was not built")
    if hasattr(vz, "Contingency"):
        return vz.Contingency, vz.RemedialAction, lambda cls, idtag, prop, value: cls(
            device_idtag=idtag, prop=prop, value=value)
    if not standins.events_available:
        pytest.skip("no Contingency class to build events with")
    return standins.Contingency, standins.RemedialAction, lambda cls, idtag, prop, value: cls(idtag, prop, value)


class TestEvents:
    def test_contingencies_apply_and_revert(self, two_islands):
        Contingency, _, make_event = _event_classes()
        nc = vz.compile(two_islands, vz.Logger())
        base = nc.get_power_injections()
        load_at_2 = make_event(Contingency, nc.load_data.idtag[0], vz.ContingencyOperationTypes.Active, 0.0)
        half_gen_1 = make_event(Contingency, nc.generator_data.idtag[0], vz.ContingencyOperationTypes.PowerPercentage,
                                50.0)
        unknown = make_event(Contingency, "f" * 32, vz.ContingencyOperationTypes.Active, 0.0)
        dP = nc.set_contingencies_status([load_at_2, half_gen_1, unknown], False)
        np.testing.assert_allclose(dP, [-17.5, 0, 0, 0, 0])
        expected = base.copy()
        expected[1] += 30 + 10j   # the 30 + j10 load at bus 2 is out
        expected[0] -= 17.5       # generator 1 at half of its 35 MW
        np.testing.assert_allclose(nc.get_power_injections(), expected, atol=1e-12)
        nc.set_contingencies_status([load_at_2, half_gen_1], True)
        np.testing.assert_allclose(nc.get_power_injections(), base, atol=1e-12)

    def test_none_in_a_list_is_refused_before_anything_changes(self, two_islands):
        Contingency, RemedialAction, make_event = _event_classes()
        nc = vz.compile(two_islands, vz.Logger())
        base = nc.get_power_injections()
        off = make_event(Contingency, nc.load_data.idtag[0], vz.ContingencyOperationTypes.Active, 0.0)
        with pytest.raises(TypeError, match="position 1"):
            nc.set_contingencies_status([off, None], False)
        action = make_event(RemedialAction, nc.load_data.idtag[0], vz.ContingencyOperationTypes.Active, 0.0)
        with pytest.raises(TypeError, match="position 1"):
            nc.set_remedial_actions_status([action, None], False)
        np.testing.assert_array_equal(nc.get_power_injections(), base)
        nc.set_remedial_actions_status([action], False)
        assert nc.load_data.active.tolist() == [0, 1]


def test_compile_logs_into_the_given_logger(tmp_path):
    # A second generator at bus 3 asks for 1.05 p.u. where the first asks for 1.01.
    second = "     3, 2, 10, 0, 50, -50, 1.05, 0, 100, 0, 1, 0, 0, 1, 1, 100, 200, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1\n"
    path = tmp_path / "conflict.raw"
    path.write_text(TWO_ISLANDS_RAW.replace("0 / END OF GENERATOR DATA", second + "0 / END OF GENERATOR DATA"))
    grid = vz.read_file(str(path), vz.Logger())
    own = vz.Logger()
    vz.compile(grid, own)
    assert [(e.msg, e.severity) for e in own.entries] == [("Different control voltage set points",
                                                           vz.LogSeverity.Error)]
    # Calls without a logger go to the default one, never to a logger given before, and warn of their Errors.
    with pytest.warns(UserWarning, match="^compile recorded 1 Error entry"):
        vz.compile(grid)
    assert len(own.entries) == 1
    islands_log = vz.Logger()
    vz.compile(grid, vz.Logger()).split_into_islands(islands_log)
    assert not islands_log.has_logs()
