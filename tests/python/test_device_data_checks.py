"""Device data that compile takes but cannot be right is named in a Warning of the study's log: a transformer whose
HV and LV do not fit its buses, reactive limits the wrong way round, a voltage set point in kV."""

import pytest

import vudezaza

TAP = "Virtual tap outside 0.5 .. 2: HV or LV far from the nominal voltage of the bus"


def grid_110_20(**transformer):
    """(a) slack 110 kV, fed by an external grid ==T==> (b) 20 kV, load 10 MW at b, unit G at b."""
    grid = vudezaza.MultiCircuit(nt=1)
    a = vudezaza.Bus(1, "a", Vnom=110.0, is_slack=True)
    b = vudezaza.Bus(1, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    feed = vudezaza.ExternalGrid(1, "feed")
    feed.bus = a
    grid.add_external_grid(feed)
    grid.add_transformer(vudezaza.Transformer2W(1, "T", bus_from=a, bus_to=b, x=0.1, rate=100.0, **transformer))
    load = vudezaza.Load(1, "d", P=10.0)
    load.bus = b
    grid.add_load(load)
    return grid, b


def warnings(logger):
    return [(e.msg, e.device, e.value) for e in logger.entries if e.severity == vudezaza.LogSeverity.Warning]


def test_a_transformer_built_without_its_voltages_is_named():
    # Transformer2W's defaults are 10 kV on both sides: virtual taps 10 / 110 and 10 / 20 = 0.5 (allowed).
    grid, _ = grid_110_20()
    logger = vudezaza.Logger()
    vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), logger=logger)
    assert (TAP, "T", "0.0909091") in warnings(logger)
    # With its voltages it says nothing.
    grid, _ = grid_110_20(HV=110.0, LV=20.0)
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), logger=logger)
    assert res.converged_values.tolist() == [1]
    assert not [w for w in warnings(logger) if w[0] == TAP]


UNITS = [
    ("Qmin 20 above Qmax -20", dict(Qmin=20.0, Qmax=-20.0), ("Qmin above Qmax", "G", "20")),
    ("a set point of 103 p.u.", dict(vset=103.0), ("Voltage set point outside 0.5 .. 1.5 p.u.", "G", "103")),
]


@pytest.mark.parametrize("why, unit, expected", UNITS, ids=[u[0] for u in UNITS])
def test_unit_data_is_named_in_compile_and_study(why, unit, expected):
    grid, b = grid_110_20(HV=110.0, LV=20.0)
    g = vudezaza.Generator(1, "G", P=5.0, **unit)
    g.bus = b
    grid.add_generator(g)
    logger = vudezaza.Logger()
    vudezaza.compile(grid, logger)
    assert warnings(logger) == [expected]
    logger = vudezaza.Logger()
    vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), logger=logger)
    assert expected in warnings(logger)


def test_a_study_that_meets_a_short_profile_names_its_device():
    # A profile of any length is taken; a study stops at the first step past the end of a dense one, with an error
    # naming the device and the property. Values past the grid's steps are not read.
    grid = vudezaza.MultiCircuit(nt=24)
    a = vudezaza.Bus(24, "a", Vnom=20.0, is_slack=True)
    b = vudezaza.Bus(24, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    line = vudezaza.Line(24, "l", bus_from=a, bus_to=b, x=0.1, rate=100.0)
    grid.add_line(line)
    load = vudezaza.Load(24, "L1", P=10.0)
    load.bus = b
    grid.add_load(load)
    line.rate = vudezaza.Profiledouble(48, 100.0, False)
    assert len(line.rate) == 48
    short = vudezaza.Profiledouble(12, 5.0, False)
    short.init_dense([float(i) for i in range(12)])
    load.P = short
    assert load.P.to_list() == [float(i) for i in range(12)]
    # On one thread the first step past the end; on four, the step of whichever worker meets it first.
    for threads, step in ((1, "12"), (4, "1[2-9]|2[0-3]")):
        with pytest.raises(IndexError, match=r"^Profile shorter than the time steps of the grid: L1\.P has 12 values, "
                                             rf"step ({step}) was read$"):
            vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), n_threads=threads)
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), time_indices=list(range(12)),
                                   logger=vudezaza.Logger())
    assert res.converged_values[:12].tolist() == [1] * 12
    # init_dense follows the rule of assignment: 25 values on the 24-step grid, the last not read.
    load.P.init_dense([float(i) for i in range(25)])
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10), logger=vudezaza.Logger())
    assert res.converged_values.tolist() == [1] * 24
    assert (-res.S[:, 1].real).tolist() == pytest.approx([float(i) for i in range(24)], abs=1e-8)
