"""A control whose bus is set but was never added to the grid is told, not dropped in silence: a unit, a
controllable shunt or an HVDC line's end holds its own bus instead, a transformer's tap module holds its position. Each is one Warning
naming the device and the bus, said once for a study's steps; a call without a logger tells of it in its one
UserWarning. The solve is that of the same grid without the control, as the Warning says."""

import warnings

import numpy as np
import pytest

import vudezaza as vz

OWN_BUS = "Control of a bus not in the grid: the device holds its own bus"
TAP_HELD = "Control of a bus not in the grid dropped: the tap module holds its position"

# kind: (device name, its kind's text, the Warning)
KINDS = {
    "generator": ("G", "Generator", OWN_BUS),
    "battery": ("B", "Battery", OWN_BUS),
    "controllable shunt": ("S", "Controllable shunt", OWN_BUS),
    "hvdc line": ("H", "HVDC Line", OWN_BUS),
    "transformer": ("T", "Transformer", TAP_HELD),
}


def grid_with(kind, control, nt=1):
    #   a (slack, fed by an external grid) ---- l1 ---- b ---- l2 ---- c   load 30 + j10 MW at c
    #   generator, battery: 10 MW at b holding 1.02 p.u.; controllable shunt: ten steps of 10 MVAr at b holding 1.02
    #   hvdc line: 30 MW from a to b, its b end holding 1.02 (firing angles that leave it the reactive power) and
    #   its a end the slack's 1.0
    #   transformer: b ==T==> c in place of l2, holding its regulated bus at 1.0 p.u. by its tap module
    # control: "elsewhere" (a bus made but never added to the grid), "c" (the grid's bus), None (no control bus; for
    # the transformer: no voltage control at all).
    grid = vz.MultiCircuit(nt=nt)
    a, b, c = (vz.Bus(nt, name, Vnom=20.0, is_slack=name == "a") for name in "abc")
    for bus in (a, b, c):
        grid.add_bus(bus)
    feed = vz.ExternalGrid(nt, "feed")
    feed.bus = a
    grid.add_external_grid(feed)
    bus = {"elsewhere": vz.Bus(nt, "elsewhere", Vnom=20.0), "c": c, None: None}[control]
    grid.add_line(vz.Line(nt, "l1", bus_from=a, bus_to=b, x=0.05, rate=100.0))
    if kind == "transformer":
        mode = vz.TapModuleControl.fixed if control is None else vz.TapModuleControl.Vm
        t = vz.Transformer2W(nt, "T", bus_from=b, bus_to=c, HV=20.0, LV=20.0, x=0.05, rate=100.0, vset=1.0,
                             tap_module_control_mode=mode)
        t.regulation_bus = bus
        grid.add_transformer(t)
    else:
        grid.add_line(vz.Line(nt, "l2", bus_from=b, bus_to=c, x=0.05, rate=100.0))
    if kind == "generator":
        device = vz.Generator(nt, "G", P=10.0, vset=1.02)
        grid.add_generator(device)
    elif kind == "battery":
        device = vz.Battery(nt, "B", P=10.0, vset=1.02)
        grid.add_battery(device)
    elif kind == "controllable shunt":
        device = vz.ControllableShunt(nt, "S", vset=1.02, number_of_steps=10, b_per_step=10.0)
        grid.add_controllable_shunt(device)
    elif kind == "hvdc line":
        h = vz.HvdcLine(nt, bus_from=a, bus_to=b, name="H", pset=30.0, Vset_f=1.0, Vset_t=1.02, rate=100.0,
                        min_firing_angle_t=-1.5, max_firing_angle_t=1.5)
        h.control_bus_t = bus
        grid.add_hvdc_line(h)
    if kind not in ("transformer", "hvdc line"):
        device.bus = b
        device.control_bus.fill(bus)
    load = vz.Load(nt, "ld", P=30.0, Q=10.0)
    load.bus = c
    grid.add_load(load)
    return grid


def options():
    # Taps that move freely: a snap to the tap changer's positions would keep the in-grid control from converging.
    o = vz.PowerFlowOptions()
    o.orthogonalize_controls = False
    return o


# name, the call, and what a study adds to the entry's value
CALLS = [
    ("compile", lambda grid, log: vz.compile(grid, *([log] if log else [])), ""),
    ("multi_island_pf", lambda grid, log: vz.multi_island_pf(grid, options(), n_threads=2, logger=log),
     "; 3 time steps"),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name,call,steps", CALLS, ids=[c[0] for c in CALLS])
def test_the_control_is_told_with_a_logger_and_without(kind, name, call, steps):
    device, kind_text, msg = KINDS[kind]
    logger = vz.Logger()
    with warnings.catch_warnings(record=True) as given:
        warnings.simplefilter("always")
        call(grid_with(kind, "elsewhere", nt=3), logger)
    assert given == []
    told = [(e.severity, e.msg, e.device, e.value, e.device_class) for e in logger.entries
            if e.msg.startswith("Control of a bus")]
    assert told == [(vz.LogSeverity.Warning, msg, device, "elsewhere" + steps, kind_text)]

    with warnings.catch_warnings(record=True) as unlogged:
        warnings.simplefilter("always")
        call(grid_with(kind, "elsewhere", nt=3), None)
    assert [w.category for w in unlogged] == [UserWarning]
    assert str(unlogged[0].message) == (
        f'{name} recorded 1 Warning entry and was given no logger to keep it; the first: "{msg}" '
        f"at {device}, value elsewhere{steps}. Pass a Logger to see every entry.")
    assert unlogged[0].filename == __file__


@pytest.mark.parametrize("kind", KINDS)
def test_a_control_of_the_grids_own_bus_or_none_says_nothing(kind):
    for control in ("c", None):
        logger = vz.Logger()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            vz.multi_island_pf(grid_with(kind, control, nt=3), options(), n_threads=2, logger=logger)
            vz.multi_island_pf(grid_with(kind, control, nt=3), options(), n_threads=2)
        assert [e.msg for e in logger.entries if e.severity != vz.LogSeverity.Information] == []


def solved(kind, control):
    results = vz.multi_island_pf(grid_with(kind, control), options(), logger=vz.Logger())
    assert results.converged_values.tolist() == [1]
    return np.abs(results.voltage[0]), results.tap_module[0]


@pytest.mark.parametrize("kind", KINDS)
def test_the_solve_is_that_of_the_grid_without_the_control(kind):
    vm, taps = solved(kind, "elsewhere")
    vm_alone, taps_alone = solved(kind, None)
    np.testing.assert_allclose(vm, vm_alone, rtol=0, atol=1e-9)
    np.testing.assert_allclose(taps, taps_alone, rtol=0, atol=1e-12)
    # Against the control reaching c, which the grid holds: there it would have moved c's voltage.
    vm_held, taps_held = solved(kind, "c")
    if kind == "transformer":
        # The tap stays at its 1.0; the line and transformer drop c below the 1.0 the control holds it at.
        assert taps.tolist() == [1.0, 1.0]
        assert vm[2] < 0.995
        assert vm_held[2] == pytest.approx(1.0, abs=1e-6) and taps_held[1] < 0.995
    else:
        # b at the device's 1.02, its own bus, not c.
        assert vm[1] == pytest.approx(1.02, abs=1e-9)
        assert vm_held[2] == pytest.approx(1.02, abs=1e-6) and vm_held[1] > 1.02
