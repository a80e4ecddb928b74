"""The control modes of a PSS/E file's VSC converters: a converter in power-factor mode (MODE 2) gives the reactive
power its power factor sets and holds no voltage, one in voltage mode (MODE 1) holds its bus or VSREG; what the model
cannot take is a Warning naming the converter. Checked by hand on a four-bus fixture and against the independent
model of vsc_model.py on a two-area grid, in the limited-features (default) and the complete-features solve."""

import math
from pathlib import Path

import numpy as np
import pytest

import vudezaza
import vsc_model

DATA = Path(__file__).resolve().parents[2] / "tests" / "data" / "psse"

# vsc_modes.raw, 230 kV, Sbase 100 MVA:
#
#   (1) slack 1.0 --- 0.01+j0.1 --- (2) conv 1: TYPE 2 sends 50 MW, MODE 2 ACSET 0.9
#    |                                   : dc line, RDC 5 Ohm
#    +--- 0.01+j0.1 --- (3) conv 2: TYPE 1 (230 kV), MODE 1 ACSET 1.02 VSREG 4 --- 0.02+j0.08 --- (4) load 40+j15
MODES = DATA / "vsc_modes.raw"
CONV1 = "2,2,2,-50.0,0.9,0.0,0.0,0.0,200.0,0.0,1.0,9999.0,-9999.0,0,0,100.0"
CONV2 = "3,1,1,230.0,1.02,0.0,0.0,0.0,200.0,0.0,1.0,9999.0,-9999.0,4,0,100.0"

# By hand: converter 1 draws the 50 MW it sends; converter 2 gives them less RDC I^2, I = 50 MW / 230 kV.
LOSS = 5.0 * (50.0 / 230.0) ** 2
P2, P3 = -50.0, 50.0 - LOSS


def ratio(pf):
    """Q / P of a converter at power factor pf: tan(acos |pf|), against P for pf < 0."""
    return math.copysign(math.tan(math.acos(abs(pf))), pf)


# Bus 4 a generator bus whose unit holds it at 1.03 with no active power.
HELD_BY_A_UNIT = [
    ("4,'LOAD',230.0,1,", "4,'LOAD',230.0,2,"),
    ("0 / END OF GENERATOR DATA", "4,'1',0.0,0.0,9999.0,-9999.0,1.03,0,0,100.0,0.0,1.0,0.0,0.0,1.0,1,100.0,9999.0,"
     "-9999.0,1,1,1.0,0,1.0,0,1.0,0,1.0,0,1.0\n0 / END OF GENERATOR DATA"),
]

# |V3| when bus 4 is held at 1.02: V3 = V4 + z I with I = conj(S4 / V4), so |V3| = |V4| |1 + z conj(S4) / |V4|^2|
# whatever the angle of V4.
V3_HOLDING_4 = 1.02 * abs(1 + complex(0.02, 0.08) * complex(0.40, -0.15) / 1.02 ** 2)


def read(tmp_path, conv1=CONV1, conv2=CONV2, edits=()):
    text = MODES.read_text().replace(CONV1, conv1).replace(CONV2, conv2)
    for old, new in edits:
        assert old in text
        text = text.replace(old, new)
    path = tmp_path / "case.raw"
    path.write_text(text)
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(path, logger)
    assert grid is not None, logger.to_dict()
    return grid, [(e.severity, e.msg, e.device, e.value) for e in logger.entries]


def solve(grid, generalized, solver="NR"):
    logger = vudezaza.Logger()
    options = vudezaza.PowerFlowOptions(solver_type=getattr(vudezaza.SolverType, solver), tolerance=1e-10,
                                        retry_with_other_methods=False)
    res = vudezaza.multi_island_pf(grid, options, logger=logger, force_generalized=generalized)
    assert res.converged_values.tolist() == [1], logger.to_dict()
    assert not [e for e in logger.entries if e.severity in (vudezaza.LogSeverity.Error, vudezaza.LogSeverity.Warning)]
    return res


def given(res, generalized):
    """What the link gives at its from and to bus (MW): the limited solve reports it, the complete one what the link
    takes."""
    sign = -1.0 if generalized else 1.0
    return sign * res.Pf_hvdc[0, 0], sign * res.Pt_hvdc[0, 0]


SOLVES = [(False, "NR"), (False, "PowellDogLeg"), (False, "LM"), (True, "NR"), (True, "LM")]
SOLVE_IDS = [("complete " if g else "limited ") + s for g, s in SOLVES]


class TestModes:
    @pytest.mark.parametrize("generalized, solver", SOLVES, ids=SOLVE_IDS)
    def test_a_power_factor_end_gives_its_reactive_power(self, tmp_path, generalized, solver):
        # Both converters at a power factor, the receiving one against its P: nothing holds buses 2 and 3, and the
        # reactive power of each is its power factor's share of its own ac power. Buses 2 and 3 carry nothing else,
        # so S there is the converter's.
        grid, entries = read(tmp_path, conv2=CONV2.replace("3,1,1,230.0,1.02", "3,1,2,230.0,-0.95"))
        assert entries == []
        res = solve(grid, generalized, solver)
        S = res.S[0]
        p2, p3 = given(res, generalized)
        assert p2 == pytest.approx(P2, abs=1e-9)
        if not generalized:
            # The complete solve loses RDC I^2 at the sending bus's solved |V| instead of its set point.
            assert p3 == pytest.approx(P3, abs=1e-9)
        assert S[1].imag == pytest.approx(P2 * ratio(0.9), abs=1e-7)  # -24.2 MVAr: drawn with the 50 MW
        assert S[2].imag == pytest.approx(p3 * ratio(-0.95), abs=1e-7)  # -16.4 MVAr: drawn against the 49.8 MW
        # Free voltages: neither 1.0 nor a set point.
        V = np.abs(res.voltage[0])
        assert abs(V[1] - 1.0) > 1e-3 and abs(V[2] - 1.0) > 1e-3

    @pytest.mark.parametrize("generalized, solver", SOLVES, ids=SOLVE_IDS)
    def test_a_converter_holds_its_remote_bus(self, tmp_path, generalized, solver):
        grid, entries = read(tmp_path)
        assert entries == []
        res = solve(grid, generalized, solver)
        V = np.abs(res.voltage[0])
        assert V[3] == pytest.approx(1.02, abs=1e-9)
        assert V[2] == pytest.approx(V3_HOLDING_4, abs=1e-8)  # 1.0400: its own bus is free
        assert res.S[0][1].imag == pytest.approx(P2 * ratio(0.9), abs=1e-7)
        # The converter's reactive power sits in S of its bus, as its units would not take it: there are none.
        assert res.gen_q[0].tolist() == pytest.approx([res.S[0][0].imag], abs=1e-9)

    @pytest.mark.parametrize("generalized, solver", SOLVES, ids=SOLVE_IDS)
    def test_a_unit_at_a_power_factor_end_keeps_its_own_limits(self, tmp_path, generalized, solver):
        # A unit on bus 2 holds it at 1.05 within +-5 MVAr: the converter there draws its 24.2 MVAr whatever the
        # unit does, so the unit reaches Qmax with bus 2 below its set point, and takes none of the converter's.
        unit = ("0 / END OF GENERATOR DATA", "2,'1',20.0,0.0,5.0,-5.0,1.05,0,0,100.0,0.0,1.0,0.0,0.0,1.0,1,100.0,"
                "9999.0,-9999.0,1,1,1.0,0,1.0,0,1.0,0,1.0,0,1.0\n0 / END OF GENERATOR DATA")
        grid, entries = read(tmp_path, edits=[unit])
        assert entries == []
        res = solve(grid, generalized, solver)
        assert res.gen_q[0][1] == pytest.approx(5.0, abs=1e-7)
        assert abs(res.voltage[0][1]) < 1.05 - 1e-3
        assert res.S[0][1].imag == pytest.approx(5.0 + P2 * ratio(0.9), abs=1e-7)

    def test_the_line_takes_the_converters_modes(self, tmp_path):
        grid, _ = read(tmp_path)
        (h,) = grid.hvdc_lines
        assert (h.pf_f, h.pf_t) == (0.9, 0.0)
        assert h.control_bus_f is None and h.control_bus_t is grid.buses[3]
        assert (h.Vset_f.get(0), h.Vset_t.get(0), h.Pset.get(0), h.r) == (1.0, 1.02, 50.0, 5.0)

    def test_a_switch_carries_the_converters_reactive_power(self, tmp_path):
        # Converter 1 on bus 5, joined to bus 2 by a closed breaker: the breaker carries what the converter draws.
        text = MODES.read_text().replace(CONV1, CONV1.replace("2,", "5,", 1)).replace(
            "0 / END OF BUS DATA", "5,'CONV1B',230.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9\n0 / END OF BUS DATA").replace(
            "0 / END OF SYSTEM SWITCHING DEVICE DATA",
            "2,5,'BK',0.0001,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,2,'BRK'\n0 / END OF SYSTEM SWITCHING DEVICE DATA")
        path = tmp_path / "case.raw"
        path.write_text(text)
        grid = vudezaza.read_file(path, vudezaza.Logger())
        lists = ("lines", "dc_lines", "transformers", "windings", "upfcs", "series_reactances", "switches")
        names = [b.get_name() for kind in lists for b in getattr(grid, kind)]
        k = names.index("2_5_BK")
        for generalized in (False, True):
            res = solve(grid, generalized)
            assert res.Sf[0][k] == pytest.approx(complex(50.0, 50.0 * ratio(0.9)), abs=1e-7)

    # (why, converter 1, converter 2, edits of the rest of the file, the Warning's message and value; what the case
    # solves to: the reactive power at bus 2 and |V| of buses 3 and 4 (None: not checked), or None for a line out of
    # service)
    NOT_TAKEN = [
        ("a power factor above 1", CONV1.replace("-50.0,0.9", "-50.0,1.02"), CONV2, (),
         "VSC converter power factor out of range: held at 1, without reactive power", "converter 1 MODE 2 ACSET 1.02",
         (0.0, V3_HOLDING_4, 1.02)),
        ("a power factor of 0", CONV1.replace("-50.0,0.9", "-50.0,0.0"), CONV2, (),
         "VSC converter power factor out of range: held at 1, without reactive power", "converter 1 MODE 2 ACSET 0",
         (0.0, V3_HOLDING_4, 1.02)),
        ("a mode the model has not", CONV1, CONV2.replace("3,1,1,", "3,1,3,"), (),
         "VSC converter control mode not converted: the converter holds its own bus at 1.0 p.u.",
         "converter 2 MODE 3", (P2 * ratio(0.9), 1.0, None)),
        ("a regulated bus not in the file", CONV1, CONV2.replace("-9999.0,4,", "-9999.0,9,"), (),
         "VSC converter regulated bus is missing or isolated: the converter holds its own bus",
         "converter 2 MODE 1 VSREG 9", (P2 * ratio(0.9), 1.02, None)),
        ("an isolated regulated bus", CONV1, CONV2.replace("-9999.0,4,", "-9999.0,6,"),
         [("0 / END OF BUS DATA", "6,'OFF',230.0,4,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9\n0 / END OF BUS DATA")],
         "VSC converter regulated bus is missing or isolated: the converter holds its own bus",
         "converter 2 MODE 1 VSREG 6", (P2 * ratio(0.9), 1.02, None)),
        ("the swing bus as regulated bus", CONV1, CONV2.replace("-9999.0,4,", "-9999.0,1,"), (),
         "VSC converter remote regulation of a swing bus not converted: the converter holds its own bus",
         "converter 2 MODE 1 VSREG 1", (P2 * ratio(0.9), 1.02, None)),
        ("a regulated bus a unit holds", CONV1, CONV2, HELD_BY_A_UNIT,
         "VSC converter regulated bus held by another device: the converter holds its own bus",
         "converter 2 MODE 1 VSREG 4", (P2 * ratio(0.9), 1.02, 1.03)),
        ("a converter out of service (TYPE 0)", CONV1, CONV2.replace("3,1,1,", "3,0,1,"), (),
         "VSC converter out of service: the dc line is out of service", "converter 2 TYPE 0", None),
        ("a converter out of service (MODE 0)", CONV1.replace("2,2,2,", "2,2,0,"), CONV2, (),
         "VSC converter out of service: the dc line is out of service", "converter 1 MODE 0", None),
    ]

    @pytest.mark.parametrize("why, conv1, conv2, edits, msg, value, solved", NOT_TAKEN, ids=[c[0] for c in NOT_TAKEN])
    def test_what_the_model_cannot_take_is_said(self, tmp_path, why, conv1, conv2, edits, msg, value, solved):
        grid, entries = read(tmp_path, conv1, conv2, edits)
        assert entries == [(vudezaza.LogSeverity.Warning, msg, "2_3_1", value)]
        for generalized in (False, True):
            res = solve(grid, generalized)
            V, S = np.abs(res.voltage[0]), res.S[0]
            if solved is None:
                assert not grid.hvdc_lines[0].active.get(0)
                assert res.Pf_hvdc[0, 0] == 0.0 and res.Pt_hvdc[0, 0] == 0.0
                assert S[1] == pytest.approx(0.0, abs=1e-9) and S[2] == pytest.approx(0.0, abs=1e-9)
                continue
            q2, v3, v4 = solved
            assert S[1].imag == pytest.approx(q2, abs=1e-7), why
            assert V[2] == pytest.approx(v3, abs=1e-8), why
            if v4 is not None:
                assert V[3] == pytest.approx(v4, abs=1e-9), why


class TestTwoAreas:
    """two_area_vsc.raw: two areas of two units each (buses 1 to 4, the slack at 1) joined by two ac ties 7-8-9
    and a VSC dc line from bus 7 to bus 9. Converter 1 sends 209 MW at power factor 0.95; converter 2 holds bus 10,
    one line beyond its bus 9, at 0.99. The stored VM and VA are the independent model's solution."""

    FIXTURE = DATA / "two_area_vsc.raw"

    @pytest.fixture(scope="class")
    def case(self):
        return vsc_model.VscCase(self.FIXTURE.read_text())

    def test_the_stored_state_is_a_solution_of_the_model(self, case):
        stored = case.stored_voltages()
        W, err = vsc_model.solve(case, start=stored)
        assert err < 1e-8
        np.testing.assert_allclose(W, stored, atol=1e-9)

    @pytest.mark.parametrize("stored_guess", [False, True], ids=["flat start", "stored start"])
    def test_the_solve_lands_on_the_stored_state(self, case, stored_guess):
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(self.FIXTURE, logger)
        assert logger.entries == []
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(use_stored_guess=stored_guess),
                                       logger=logger)
        assert res.converged_values.tolist() == [1]
        stored = case.stored_voltages()
        np.testing.assert_allclose(res.voltage[0], stored, atol=1e-8)
        # Bus 7 draws its load and the 209 MW the converter sends with 209 tan(acos 0.95) = 68.7 MVAr (within the
        # tolerance, 1e-6 p.u.).
        assert res.S[0][6] == pytest.approx(complex(-967.0 - 209.0, -100.0 - 209.0 * ratio(0.95)), abs=1e-4)

    def test_the_complete_solve_is_the_models_with_its_own_losses(self):
        # The complete-features solve loses RDC I^2 at bus 7's solved |V| (0.962) where the model takes the dc
        # voltage 230 kV: given the loss it finds, the model has its answer.
        grid = vudezaza.read_file(self.FIXTURE, vudezaza.Logger())
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10), force_generalized=True)
        assert res.converged_values.tolist() == [1]
        case = vsc_model.VscCase(self.FIXTURE.read_text())
        sender, receiver = case.links[0]
        assert sender[1] == -res.Pf_hvdc[0, 0] == -209.0
        case.links[0] = [sender, (receiver[0], -res.Pt_hvdc[0, 0])]
        W, err = vsc_model.solve(case, start=case.stored_voltages())
        assert err < 1e-8
        np.testing.assert_allclose(res.voltage[0], W, atol=1e-8)
        assert abs(W[9]) == pytest.approx(0.99, abs=1e-12)
