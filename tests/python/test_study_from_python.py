import numpy as np
import pytest

import vudezaza

NT = 24
SBASE = 100.0
# Three buses in a triangle, the generator at the slack bus 0, the load at bus 2:
#
#     (0) slack, G -------- (1)
#        \                  /
#         \                /
#          ------ (2) -----
#                  |
#                  L  P(t) follows a daily shape, Q fixed
LINES = [(0, 1, 0.01, 0.08), (1, 2, 0.02, 0.12), (0, 2, 0.015, 0.10)]
VSET = 1.02
LOAD_Q = 12.0
LOAD_P = 60.0 + 35.0 * np.sin(np.linspace(0.0, 2.0 * np.pi, NT, endpoint=False)) ** 2


def add_line(grid, buses, name, f, t, r, x):
    grid.add_line(vudezaza.Line(NT, name, bus_from=buses[f], bus_to=buses[t], r=r, x=x, b=1e-20, rate=100.0))


def build_grid():
    grid = vudezaza.MultiCircuit(nt=NT)
    buses = [vudezaza.Bus(NT, f"b{i}", Vnom=20.0, is_slack=(i == 0)) for i in range(3)]
    for b in buses:
        grid.add_bus(b)
    for k, (f, t, r, x) in enumerate(LINES):
        add_line(grid, buses, f"l{k}", f, t, r, x)
    gen = vudezaza.Generator(NT, "g", vset=VSET)
    gen.bus = buses[0]
    grid.add_generator(gen)
    load = vudezaza.Load(NT, "l", Q=LOAD_Q)
    load.bus = buses[2]
    load.P.init_dense(LOAD_P)
    grid.add_load(load)
    return grid, load


def options():
    return vudezaza.PowerFlowOptions(solver_type=vudezaza.SolverType.NR, tolerance=1e-10, max_iter=30,
                                     control_Q=False)


def numpy_power_flow(p_mw, q_mvar):
    """Newton-Raphson in polar form on the three-bus grid, written out with numpy alone: bus 0 is the slack at VSET,
    buses 1 and 2 are PQ."""
    Y = np.zeros((3, 3), complex)
    for f, t, r, x in LINES:
        y = 1.0 / complex(r, x)
        Y[f, f] += y
        Y[t, t] += y
        Y[f, t] -= y
        Y[t, f] -= y
    S = np.array([0.0, 0.0, -(p_mw + 1j * q_mvar) / SBASE])
    Vm = np.array([VSET, 1.0, 1.0])
    Va = np.zeros(3)
    pq = [1, 2]
    for _ in range(30):
        V = Vm * np.exp(1j * Va)
        mis = V * np.conj(Y @ V) - S
        F = np.r_[mis.real[pq], mis.imag[pq]]
        if np.max(np.abs(F)) < 1e-13:
            break
        Ibus = Y @ V
        dS_dVa = 1j * np.diag(V) @ np.conj(np.diag(Ibus) - Y @ np.diag(V))
        dS_dVm = np.diag(V) @ np.conj(Y @ np.diag(V / np.abs(V))) + np.diag(V / np.abs(V)) @ np.conj(np.diag(Ibus))
        J = np.block([
            [dS_dVa.real[np.ix_(pq, pq)], dS_dVm.real[np.ix_(pq, pq)]],
            [dS_dVa.imag[np.ix_(pq, pq)], dS_dVm.imag[np.ix_(pq, pq)]],
        ])
        dx = np.linalg.solve(J, -F)
        Va[pq] += dx[:2]
        Vm[pq] += dx[2:]
    V = Vm * np.exp(1j * Va)
    return V, V * np.conj(Y @ V) * SBASE


@pytest.fixture(scope="module")
def runs():
    grid, load = build_grid()
    one = vudezaza.multi_island_pf(grid, options(), n_threads=1)
    four = vudezaza.multi_island_pf(grid, options(), n_threads=4)
    singles = [vudezaza.multi_island_pf(grid, options(), n_threads=1, time_indices=[t]) for t in range(NT)]
    return grid, load, one, four, singles


RESULT_ARRAYS = ["voltage", "S", "Sf", "St", "losses", "loading", "converged_values", "error_values"]


def test_the_load_profile_was_built_from_python(runs):
    grid, load, *_ = runs
    assert grid.loads[0] is load
    assert [load.P.get(t) for t in range(NT)] == LOAD_P.tolist()
    assert not load.P.is_sparse


def test_every_step_converges(runs):
    _, _, one, _, _ = runs
    assert one.converged_values.tolist() == [1] * NT
    assert np.all(one.error_values < 1e-10)


@pytest.mark.parametrize("name", RESULT_ARRAYS)
def test_one_and_four_threads_give_identical_rows(runs, name):
    _, _, one, four, _ = runs
    a, b = getattr(one, name), getattr(four, name)
    assert a.shape[0] == NT and np.array_equal(a, b)


@pytest.mark.parametrize("name", RESULT_ARRAYS)
def test_each_row_equals_its_own_single_step_solve(runs, name):
    _, _, one, _, singles = runs
    full = getattr(one, name)
    for t, single in enumerate(singles):
        rows = getattr(single, name)
        assert np.array_equal(rows[t], full[t]), f"step {t}"
        others = np.delete(rows, t, axis=0)
        assert not np.any(others), f"rows other than {t} were written"


def test_rows_match_an_independent_power_flow(runs):
    _, _, one, _, _ = runs
    for t in range(NT):
        V, Sbus = numpy_power_flow(LOAD_P[t], LOAD_Q)
        np.testing.assert_allclose(one.voltage[t], V, rtol=0, atol=1e-8, err_msg=f"step {t}")
        # The load's own bus injection is the profile's value at that step.
        np.testing.assert_allclose(one.S[t, 2], -(LOAD_P[t] + 1j * LOAD_Q), atol=1e-6)
        # Power balance: what the slack gives is the load plus the losses of the three lines.
        np.testing.assert_allclose(Sbus[0].real, LOAD_P[t] + one.losses[t].real.sum(), atol=1e-6)
    # The load changes by step, and so do the voltages: no step reuses another's answer.
    assert len({round(abs(v), 9) for v in one.voltage[:, 2]}) == len(set(np.round(LOAD_P, 9)))


def test_single_calls_read_the_grid_again_after_an_edit_in_place():
    """A single power flow compiles into the storage its thread kept from the last one, yet reads the grid afresh:
    a load edited in place between two calls, or a call on a grid of other sizes in between, gives the answer of
    the independent power flow at every call."""
    grid, load = build_grid()
    bigger, _ = build_grid()
    extra = vudezaza.Bus(NT, "b3", Vnom=20.0)
    bigger.add_bus(extra)
    bigger.add_line(vudezaza.Line(NT, "l3", bus_from=bigger.buses[2], bus_to=extra, r=0.01, x=0.05, b=1e-20,
                                  rate=100.0))
    t = 5
    for p in (LOAD_P[t], 20.0, 140.0, LOAD_P[t]):
        load.P.set(t, p)
        result = vudezaza.multi_island_pf(grid, options(), n_threads=1, time_indices=[t])
        V, _ = numpy_power_flow(p, LOAD_Q)
        np.testing.assert_allclose(result.voltage[t], V, rtol=0, atol=1e-8, err_msg=f"load {p} MW")
        assert vudezaza.multi_island_pf(bigger, options(), n_threads=1, time_indices=[t]).converged_values[t] == 1


@pytest.mark.parametrize("n_threads", [1, 4])
def test_warm_start_agrees_with_the_independent_power_flow(n_threads):
    """With initialize_with_existing_solution each step starts from the solution of the step before on its thread:
    the rows still meet the independent power flow of their own step, with every step converged."""
    grid, _ = build_grid()
    opts = options()
    opts.initialize_with_existing_solution = True
    warm = vudezaza.multi_island_pf(grid, opts, n_threads=n_threads)
    assert warm.converged_values.tolist() == [1] * NT
    for t in range(NT):
        V, _ = numpy_power_flow(LOAD_P[t], LOAD_Q)
        np.testing.assert_allclose(warm.voltage[t], V, rtol=0, atol=1e-8, err_msg=f"step {t}")
