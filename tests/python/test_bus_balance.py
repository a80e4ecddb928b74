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

    network: the results' S against the network power V conj(Ybus V) at every bus in service, with the links and
    converters the complete-features solve leaves out of S (README, section 3). devices: at every bus without a
    source, S against the sum of its devices' injections: the load models at the solved |V| (constant power, current
    and admittance parts), the shunts that hold a voltage (their share beyond their B, which Ybus holds with the other
    shunts), and in the limited-features convention the HVDC links. The reactive power of an HVDC end is not among
    the results: at those buses only the active power is checked where it would enter."""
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
    quiet_q = ~hvdc_end  # buses whose reactive power the results tell whole
    return {
        "network P": np.where(on, d_network.real, np.nan),
        "network Q": np.where(on & quiet_q, d_network.imag, np.nan),
        "devices P": np.where(free, d_devices.real, np.nan),
        "devices Q": np.where(free & (quiet_q | ~limited), d_devices.imag, np.nan),
    }, nc


def worst(mismatches):
    return {k: float(np.nanmax(np.abs(v), initial=0.0)) for k, v in mismatches.items()}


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
