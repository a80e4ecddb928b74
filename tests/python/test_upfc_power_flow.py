"""A UPFC in a power flow: its series impedance in the network, as a line of that impedance would be, and a Warning
naming the set points the engine does not apply (Pset, Qset, Vsh)."""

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


@pytest.mark.parametrize("Pset", [30.0, 0.0, -20.0])
@pytest.mark.parametrize("phase_controls", [True, False])
def test_two_equal_reactances_share_the_load_whatever_the_set_point(Pset, phase_controls):
    res, logger = parallel(Pset, control_taps_phase=phase_controls)
    assert res.converged_values.tolist() == [1]
    # Row order: lines, then UPFCs. Lossless and equal: each path carries half, P = V sin(d) / x on both.
    Sf = res.Sf[0]
    assert Sf[0].real == pytest.approx(50.0, abs=1e-7)
    assert Sf[1].real == pytest.approx(50.0, abs=1e-7)
    Vb = res.voltage[0][1]
    assert -np.angle(Vb) == pytest.approx(np.arcsin(0.5 * X / abs(Vb)), abs=1e-9)
    (w,) = [e for e in logger.entries if e.msg == NOT_APPLIED]
    assert (w.severity, w.device, w.value) == (vudezaza.LogSeverity.Warning, "U", "Pset, Qset, Vsh")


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
    # No control of its own: nothing asks for the complete-features formulation.
    assert not nc.active_branch_data.any_pf_control


# The WSCC 9-bus case (PSS/E 33) with one element more between buses 4 and 6, r 0.01, x 0.15: a FACTS device in
# fixed-impedance mode (MODE 3, SET1 + j SET2, LINX 0 so that no dummy reactance adds to it) or a branch record.
#
#   (1) slack --T-- (4) --- (5) 90 MW --- (6) --T-- (3)
#                    |\________[extra]______/|
#                   (9) 125 MW --- (8) --- (7) 100 MW
#                                   |
#                                   T-- (2)
CASE9_RAW = """0, 100.00, 33, 0, 1, 60.00 / WSCC 9 bus
case9 with {what} between 4 and 6

1,'B1',345.0,3,1,1,1,1.04,0.0,1.1,0.9,1.1,0.9
2,'B2',345.0,2,1,1,1,1.025,0.0,1.1,0.9,1.1,0.9
3,'B3',345.0,2,1,1,1,1.025,0.0,1.1,0.9,1.1,0.9
4,'B4',345.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
5,'B5',345.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
6,'B6',345.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
7,'B7',345.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
8,'B8',345.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
9,'B9',345.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
5,'1',1,1,1,90.0,30.0,0.0,0.0,0.0,0.0,1,1
7,'1',1,1,1,100.0,35.0,0.0,0.0,0.0,0.0,1,1
9,'1',1,1,1,125.0,50.0,0.0,0.0,0.0,0.0,1,1
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1',72.3,27.03,300.0,-300.0,1.04,0,100.0
2,'1',163.0,6.54,300.0,-300.0,1.025,0,100.0
3,'1',85.0,-10.95,300.0,-300.0,1.025,0,100.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1,4,'1',0.0,0.0576,0.0,250.0,250.0,250.0
4,5,'1',0.017,0.092,0.158,250.0,250.0,250.0
5,6,'1',0.039,0.17,0.358,150.0,150.0,150.0
3,6,'1',0.0,0.0586,0.0,300.0,300.0,300.0
6,7,'1',0.0119,0.1008,0.209,150.0,150.0,150.0
7,8,'1',0.0085,0.072,0.149,250.0,250.0,250.0
8,2,'1',0.0,0.0625,0.0,250.0,250.0,250.0
8,9,'1',0.032,0.161,0.306,250.0,250.0,250.0
9,4,'1',0.01,0.085,0.176,250.0,250.0,250.0
{branch}0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA
0 / END OF TRANSFORMER DATA, BEGIN AREA DATA
0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA
0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA
0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA
0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA
0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA
0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA
0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA
0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA
0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA
{facts}0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA
0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DATA
0 / END OF GNE DATA, BEGIN INDUCTION MACHINE DATA
0 / END OF INDUCTION MACHINE DATA
Q
"""
EXTRA_BRANCH = "4,6,'2',0.01,0.15,0.0,250.0,250.0,250.0\n"
FACTS_MODE_3 = "'F46',4,6,3,0.0,0.0,1.0,9999.0,9999.0,0.9,1.1,1.0,0.0,0.0,100.0,1,0.01,0.15,0,0,''\n"


def solve_case9(tmp_path, as_facts):
    path = tmp_path / ("case9_facts.raw" if as_facts else "case9_line.raw")
    path.write_text(
        CASE9_RAW.format(what="a FACTS device" if as_facts else "a line",
                         branch="" if as_facts else EXTRA_BRANCH, facts=FACTS_MODE_3 if as_facts else "")
    )
    read_log = vudezaza.Logger()
    grid = vudezaza.read_file(str(path), read_log)
    assert grid is not None, [e.msg for e in read_log.entries]
    assert (len(grid.upfcs), len(grid.lines)) == ((1, 9) if as_facts else (0, 10))
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-12), logger=logger)
    assert res.converged_values.tolist() == [1]
    return res, logger


def test_a_facts_device_read_from_a_raw_file_carries_what_its_impedance_as_a_line_carries(tmp_path):
    facts, logger = solve_case9(tmp_path, True)
    line, _ = solve_case9(tmp_path, False)
    # Rows: the nine lines, then the UPFC; in the other grid the tenth line in its place.
    np.testing.assert_allclose(facts.Sf[0], line.Sf[0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(facts.St[0], line.St[0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(facts.voltage[0], line.voltage[0], rtol=0, atol=1e-12)
    # It carries a flow (-24.55 MW), and the flow its end voltages give through r + jx. The reader names the
    # device by its buses.
    V = facts.voltage[0]
    V4, V6 = V[3], V[5]
    Sf = V4 * np.conj((V4 - V6) / complex(0.01, 0.15)) * 100.0
    assert abs(facts.Sf[0][9].real) > 1.0
    assert facts.Sf[0][9] == pytest.approx(Sf, abs=1e-9)
    (w,) = [e for e in logger.entries if e.msg == NOT_APPLIED]
    assert (w.severity, w.device, w.value) == (vudezaza.LogSeverity.Warning, "4_6_1", "Pset, Qset, Vsh")
