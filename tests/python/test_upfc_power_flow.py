"""A UPFC in a power flow: its series impedance in the network, its active power set point held, and a Warning for
the controls the engine does not apply (the shunt converter's Qset and Vsh)."""

import numpy as np
import pytest

import vudezaza

X = 0.1  # p.u., the line and the UPFC's series reactance
NOT_APPLIED = "UPFC controls not applied"


def parallel(Pset, **options):
    """(a) slack 1.0 ==== line x 0.1 ====  (b) load 100 MW, unity power factor
                  \\=== UPFC xs 0.1, Pset ===/"""
    grid = vudezaza.MultiCircuit(nt=1)
    a = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True)
    b = vudezaza.Bus(1, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vudezaza.Line(1, "L", bus_from=a, bus_to=b, r=1e-20, x=X, rate=200.0))
    grid.add_upfc(vudezaza.Upfc(bus_from=a, bus_to=b, name="U", rs=0.0, xs=X, Pset=Pset, rate=200.0))
    load = vudezaza.Load(1, "d", P=100.0)
    load.bus = b
    grid.add_load(load)
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10, **options), logger=logger)
    return res, logger


def receiving_voltage(p_line, p_upfc):
    """|V_b| by hand. Both paths are x = 0.1 from a 1.0 source, the UPFC's from an internal node shifted by its
    angle; at b, P_i = V sin(d_i) / x for each path and, with no reactive load, the reactive powers they bring
    cancel: V cos(d_1) + V cos(d_2) = 2 V^2, so sqrt(1 - (p_1 x / V)^2) + sqrt(1 - (p_2 x / V)^2) = 2 V. Bisection
    on V in (0.5, 1)."""
    lo, hi = 0.5, 1.0
    for _ in range(200):
        v = 0.5 * (lo + hi)
        g = np.sqrt(1 - (p_line * X / v) ** 2) + np.sqrt(1 - (p_upfc * X / v) ** 2) - 2 * v
        lo, hi = (v, hi) if g > 0 else (lo, v)
    return v


@pytest.mark.parametrize("Pset", [30.0, 0.0, -20.0])
def test_the_upfc_holds_its_set_point_and_the_line_carries_the_rest(Pset):
    res, logger = parallel(Pset)
    assert res.converged_values.tolist() == [1]
    Sf = res.Sf[0]
    # Row order: lines, then UPFCs. Lossless: what the UPFC does not carry, the line does.
    assert Sf[1].real == pytest.approx(Pset, abs=1e-6)
    assert Sf[0].real == pytest.approx(100.0 - Pset, abs=1e-6)
    Vb = res.voltage[0][1]
    assert abs(Vb) == pytest.approx(receiving_voltage((100.0 - Pset) / 100.0, Pset / 100.0), abs=1e-8)
    # The line's angle gives its flow: sin(d) = P x / |V|.
    assert -np.angle(Vb) == pytest.approx(np.arcsin((100.0 - Pset) / 100.0 * X / abs(Vb)), abs=1e-8)
    (w,) = [e for e in logger.entries if e.msg == NOT_APPLIED]
    assert (w.severity, w.device, w.value) == (vudezaza.LogSeverity.Warning, "U", "Qset, Vsh")


def test_without_phase_controls_it_is_its_impedance_and_says_so():
    # Two equal reactances share the load equally; Pset is named among the controls not applied.
    res, logger = parallel(30.0, control_taps_phase=False)
    assert res.converged_values.tolist() == [1]
    assert res.Sf[0][0].real == pytest.approx(50.0, abs=1e-6)
    assert res.Sf[0][1].real == pytest.approx(50.0, abs=1e-6)
    (w,) = [e for e in logger.entries if e.msg == NOT_APPLIED]
    assert w.value == "Pset, Qset, Vsh"


def test_the_series_impedance_is_in_the_network():
    grid = vudezaza.MultiCircuit(nt=1)
    a = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True)
    b = vudezaza.Bus(1, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_upfc(vudezaza.Upfc(bus_from=a, bus_to=b, name="U", rs=0.02, xs=0.15, Pset=10.0))
    nc = vudezaza.compile(grid, vudezaza.Logger())
    Y = nc.get_admittance_matrices(nc.get_connectivity_matrices()).Ybus.toarray()
    y = 1.0 / complex(0.02, 0.15)
    np.testing.assert_allclose(Y, [[y, -y], [-y, y]], atol=1e-12)


def test_a_set_point_no_flow_can_meet_falls_back_to_the_impedance_and_is_named():
    # The UPFC alone feeds the 100 MW load: it cannot hold 30 MW. The complete features power flow fails, the limited
    # one solves the step with the UPFC as its impedance, and says that the control is not applied.
    grid = vudezaza.MultiCircuit(nt=1)
    a = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True)
    b = vudezaza.Bus(1, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_upfc(vudezaza.Upfc(bus_from=a, bus_to=b, name="U", rs=0.0, xs=X, Pset=30.0, rate=200.0))
    load = vudezaza.Load(1, "d", P=100.0)
    load.bus = b
    grid.add_load(load)
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), logger=logger)
    assert res.converged_values.tolist() == [1]
    assert res.Sf[0][0].real == pytest.approx(100.0, abs=1e-5)
    (w,) = [e for e in logger.entries if e.msg.startswith("Branch control not applied")]
    assert (w.severity, w.device) == (vudezaza.LogSeverity.Warning, "U")
