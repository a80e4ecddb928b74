"""Index sets and network-matrix classes built from Python, and the refusal of input that would index outside them."""

import numpy as np
import pytest
import scipy.sparse as sp

import vudezaza as vz

PQ, PV, SLACK, PQV, P = (vz.BusMode.PQ, vz.BusMode.PV, vz.BusMode.Slack, vz.BusMode.PQV, vz.BusMode.P)

# P, bus types, expected (pq, pv, vd, no_slack, types), why
INDEX_CASES = [
    ([10.0, 0.0], [PV, PQ], ([1], [], [0], [1], [SLACK, PQ]), "no slack: the PV bus with positive power"),
    ([0.0, 0.0], [PV, PV], ([], [1], [0], [1], [SLACK, PV]), "no positive power: bus 0 when it is PV"),
    ([0.0, 0.0], [PQ, PV], ([0], [1], [], [0, 1], [PQ, PV]), "no positive power and bus 0 is PQ: no slack"),
    ([5.0, 0.0, 7.0], [PV, SLACK, PV], ([], [0, 2], [1], [0, 2], [PV, SLACK, PV]), "a slack: no promotion"),
    ([1.0, 2.0, 0.0], [PV, PV, PQ], ([2], [0], [1], [0, 2], [PV, SLACK, PQ]), "the last PV bus with P > 0"),
    ([0.0] * 5, [SLACK, PQ, PV, PQV, P], ([1], [2], [0], [1, 2, 3, 4], [SLACK, PQ, PV, PQV, P]), "every type"),
    ([], [], ([], [], [], [], []), "no buses"),
]


@pytest.mark.parametrize("power,types,expected,why", INDEX_CASES, ids=[c[-1] for c in INDEX_CASES])
def test_simulation_indices(power, types, expected, why):
    si = vz.SimulationIndices(np.array(power, dtype=float), types)
    pq, pv, vd, no_slack, kept = expected
    assert (si.pq.tolist(), si.pv.tolist(), si.vd.tolist(), si.no_slack.tolist()) == (pq, pv, vd, no_slack), why
    assert si.types == kept, why
    assert si.pqv.tolist() == [i for i, t in enumerate(types) if t == PQV]
    assert si.p.tolist() == [i for i, t in enumerate(types) if t == P]
    assert all(a.dtype == np.uint64 for a in (si.pq, si.pv, si.pqv, si.p, si.vd, si.no_slack))


def test_simulation_indices_empty_and_update():
    empty = vz.SimulationIndices()
    assert [len(getattr(empty, n)) for n in ("pq", "pv", "pqv", "p", "vd", "no_slack", "types")] == [0] * 7
    si = vz.SimulationIndices([0.0] * 5, [SLACK, PQ, PV, PQV, P])
    si.update_bus_types([1, 2], [])
    assert (si.pq.tolist(), si.pv.tolist(), si.pqv.tolist(), si.p.tolist()) == ([1, 2], [], [3], [4])
    assert si.vd.tolist() == [0] and si.no_slack.tolist() == [1, 2, 3, 4] and si.types[2] == PV
    si.update_bus_types([1], [2], [], [3, 4])
    assert (si.pq.tolist(), si.pv.tolist(), si.pqv.tolist(), si.p.tolist()) == ([1], [2], [], [3, 4])
    with pytest.raises(TypeError):
        si.update_bus_types(pq=[1], pv=[2])
    with pytest.raises(AttributeError):
        si.pq = [0]


def test_simulation_indices_refusals():
    # Lengths that differ would read past P or ignore part of it: refused before any set is built.
    for power, types in (([1.0], [PV, PQ]), ([1.0, 2.0, 3.0], [PQ]), ([], [SLACK])):
        with pytest.raises(ValueError, match="one entry per bus"):
            vz.SimulationIndices(np.array(power), types)
    with pytest.raises(TypeError):
        vz.SimulationIndices([1.0, 2.0], [1, 2])
    with pytest.raises(RuntimeError, match="Unhandled bus type 6"):
        vz.SimulationIndices([0.0, 0.0], [PQ, vz.BusMode(6)])


def test_connectivity_matrices_drop_inactive_rows():
    Cf = sp.csc_matrix(np.array([[1, 0, 0], [0, 1, 0]], dtype=np.int32))
    Ct = sp.csc_matrix(np.array([[0, 1, 0], [0, 0, 1]], dtype=np.int32))
    conn = vz.ConnectivityMatrices(Cf, Ct, [1, 0])
    np.testing.assert_array_equal(conn.Cf.toarray(), [[1, 0, 0], [0, 0, 0]])
    np.testing.assert_array_equal(conn.Ct.toarray(), [[0, 1, 0], [0, 0, 0]])
    assert conn.Cf.dtype == np.int32
    with pytest.raises(ValueError, match=r"^branch_active must have shape \(2,\) \(one flag per row of Cf\); given \(3,\)$"):
        vz.ConnectivityMatrices(Cf, Ct, [1, 0, 1])
    with pytest.raises(ValueError, match=r"^Ct must have shape \(2, 3\) \(the shape of Cf\); given \(1, 3\)$"):
        vz.ConnectivityMatrices(Cf, Ct[:1], [1, 0])


def two_bus_admittances(**override):
    # One line between two buses: ys = 1 / (0.01 + 0.1j), charging 0.02 split over its ends.
    ys = 1 / (0.01 + 0.1j)
    yff = ytt = ys + 0.01j
    yft = ytf = -ys
    args = dict(
        Ybus=sp.csc_matrix(np.array([[yff, yft], [ytf, ytt]])),
        Yf=sp.csc_matrix(np.array([[yff, yft]])), Yt=sp.csc_matrix(np.array([[ytf, ytt]])),
        Yshunt_bus=np.zeros(2, dtype=complex), ys=[ys], ysh2=[0.01j], vtap_f=[1.0], vtap_t=[1.0],
        yff=[yff], yft=[yft], ytf=[ytf], ytt=[ytt], F=[0], T=[1])
    args.update(override)
    return args


def test_admittance_matrices():
    empty = vz.AdmittanceMatrices()
    assert empty.Ybus.shape == (0, 0) and empty.yff.shape == (0,) and empty.Yshunt_bus.dtype == np.complex128
    args = two_bus_admittances()
    adm = vz.AdmittanceMatrices(**args)
    first, second = adm.Ybus, adm.Ybus
    assert first is not second
    np.testing.assert_array_equal(first.toarray(), args["Ybus"].toarray())
    first[0, 0] = 0
    np.testing.assert_array_equal(adm.Ybus.toarray(), args["Ybus"].toarray())
    np.testing.assert_array_equal(adm.yft, args["yft"])


@pytest.mark.parametrize("F,T", [([2], [1]), ([0], [5]), ([-1], [1]), ([0], [-3])])
def test_admittance_matrices_refuse_ends_outside_the_buses(F, T):
    with pytest.raises(IndexError, match="Index out of range for"):
        vz.AdmittanceMatrices(**two_bus_admittances(F=F, T=T))


def test_admittance_matrices_refuse_inconsistent_lengths():
    with pytest.raises(RuntimeError, match="incompatible"):
        vz.AdmittanceMatrices(**two_bus_admittances(yff=[1, 2]))


def test_series_and_fast_decoupled_store_what_they_are_given():
    Y = sp.csc_matrix(np.array([[1 + 1j, 0], [0, 2j]]))
    series = vz.SeriesAdmittanceMatrices(Y, [1j, 0])
    np.testing.assert_array_equal(series.Yseries.toarray(), Y.toarray())
    assert series.Yshunt.tolist() == [1j, 0]
    B1 = sp.csc_matrix(np.array([[2.0, -1.0], [-1.0, 2.0]]))
    fd = vz.FastDecoupledAdmittanceMatrices(B1=B1, B2=B1 * 3)
    np.testing.assert_array_equal(fd.B2.toarray(), 3 * B1.toarray())


def test_linear_admittance_submatrices():
    dense = np.array([[3.0, -1.0, -2.0], [-1.0, 4.0, -3.0], [-2.0, -3.0, 5.0]])
    lin = vz.LinearAdmittanceMatrices(sp.csc_matrix(dense), sp.csc_matrix(np.eye(2, 3)))
    np.testing.assert_array_equal(lin.get_Bred(np.arange(3, dtype=np.uint64)).toarray(), dense)
    np.testing.assert_array_equal(lin.get_Bred([2, 0]).toarray(), dense[np.ix_([2, 0], [2, 0])])
    np.testing.assert_array_equal(lin.get_Bslack(pqpv=[1, 2], vd=[0]).toarray(), dense[np.ix_([1, 2], [0])])
    assert lin.get_Bslack([1, 2], np.array([], dtype=np.uint64)).shape == (2, 0)
    for call in (lambda: lin.get_Bred([0, 3]), lambda: lin.get_Bslack([1], [3]), lambda: lin.get_Bslack([9], [0])):
        with pytest.raises(IndexError):
            call()
