"""Contingencies on a grid with an HVDC link and other controlled branches: every group's power flow is the power
flow of the grid with the outage applied."""

from pathlib import Path

import numpy as np
import pytest

import vudezaza as vz

IEEE14 = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"


def ieee14_with(extra):
    """IEEE 14 and an HVDC link of 20 MW from bus 2 (a unit's) to bus 5 (a load's, which the link's converter then
    holds at 1.0), with a UPFC or a phase shifter holding 10 MW, r 0.01, x 0.15, from bus 6 to bus 11."""
    grid = vz.read_file(str(IEEE14), vz.Logger())
    buses = list(grid.buses)
    grid.add_hvdc_line(vz.HvdcLine(1, bus_from=buses[1], bus_to=buses[4], name="H", rate=100.0, pset=20.0))
    b6, b11 = buses[5], buses[10]
    if extra == "upfc":
        grid.add_upfc(vz.Upfc(bus_from=b6, bus_to=b11, name="U", rs=0.01, xs=0.15, Pset=10.0, rate=100.0))
    else:
        grid.add_transformer(vz.Transformer2W(1, name="PS", bus_from=b6, bus_to=b11, HV=b6.Vnom, LV=b11.Vnom, r=0.01,
                                              x=0.15, rate=100.0, Pset=10.0,
                                              tap_phase_control_mode=vz.TapPhaseControl.Pf))
    return grid


def branch_between(grid, i, j):
    buses = list(grid.buses)
    ends = {buses[i].get_name(), buses[j].get_name()}
    (branch,) = [b for b in list(grid.lines) + list(grid.transformers)
                 if {b.bus_from.get_name(), b.bus_to.get_name()} == ends]
    return branch


# The phase shifter's tap is a free angle: not rounded to its tap table, so that it meets its set point.
OPTIONS = dict(tolerance=1e-10, orthogonalize_controls=False)


@pytest.mark.parametrize("extra", ["upfc", "phase shifter"])
@pytest.mark.parametrize("outage", [(3, 8), (1, 2)], ids=["4-9", "2-3"])
def test_each_group_is_the_power_flow_of_the_grid_with_its_outage(extra, outage):
    grid = ieee14_with(extra)
    branch = branch_between(grid, *outage)
    group = vz.ContingencyGroup(name="out")
    grid.add_contingency_group(group)
    grid.add_contingency(vz.Contingency(device_idtag=branch.get_idtag(), prop=vz.ContingencyOperationTypes.Active,
                                        value=0.0, group=group))
    options = vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PowerFlow,
                                            pf_options=vz.PowerFlowOptions(**OPTIONS))
    logs = [vz.Logger(), vz.Logger()]
    studies = [vz.run_contingencies(grid, options, n, None, log) for n, log in zip((1, 4), logs)]

    branch.active.fill(False)
    log = vz.Logger()
    outaged = vz.multi_island_pf(grid, vz.PowerFlowOptions(**OPTIONS), 1, logger=log)
    assert outaged.converged_values.tolist() == [1]
    # The complete-features formulation solved it (a phase shifter asks for it); the UPFC is an impedance alone.
    messages = [e.msg for e in log.entries] + [e.msg for lg in logs for e in lg.entries]
    assert not any("not square" in m or m.startswith("Branch control not applied") for m in messages), messages
    if extra == "phase shifter":
        assert outaged.Sf[0][-1].real == pytest.approx(10.0, abs=1e-7)
    for study in studies:
        assert study.max_values.converged_values.tolist() == [1]
        np.testing.assert_allclose(study.max_values.Sf[0], outaged.Sf[0], rtol=0, atol=1e-7)
        np.testing.assert_allclose(study.max_values.voltage[0], outaged.voltage[0], rtol=0, atol=1e-9)
    # The HVDC link holds its schedule. In the complete features its converter's reactive flow, which no limit
    # bounds there, holds bus 5 at its set point.
    assert abs(outaged.Pf_hvdc[0][0].real) == pytest.approx(20.0, abs=1e-7)
    if extra == "phase shifter":
        assert abs(outaged.voltage[0][4]) == pytest.approx(1.0, abs=1e-9)
