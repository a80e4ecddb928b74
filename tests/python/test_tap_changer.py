import math
import warnings

import numpy as np
import pytest

from vudezaza import TapChanger, TapChangerTypes

T = TapChangerTypes
STEPS = [-0.02, -0.01, 0.0, 0.01, 0.02]  # 5 positions, neutral 2, dV 0.01


def asymmetrical(a, degrees):
    theta = math.radians(degrees)
    re, im = a * math.cos(theta) + 1.0, a * math.sin(theta)
    return math.atan(im / re), 1.0 / math.hypot(re, im)


# (changer type, asymmetry angle, expected phase shift and module per voltage step a)
PHYSICS = [
    (T.NoRegulation, 90.0, lambda a: (0.0, 1.0)),
    (T.VoltageRegulation, 90.0, lambda a: (0.0, 1.0 / (1.0 - a))),
    (T.Symmetrical, 90.0, lambda a: (2.0 * math.atan(a / 2.0), 1.0)),
    (T.Asymmetrical, 30.0, lambda a: asymmetrical(a, 30.0)),
    (T.Asymmetrical, 90.0, lambda a: asymmetrical(a, 90.0)),
]


class TestTables:
    def test_defaults(self):
        tc = TapChanger()
        assert (tc.total_positions, tc.neutral_position, tc.tap_position) == (1, 0, 0)
        assert list(tc.tau_array) == [0.0] and list(tc.m_array) == [1.0]
        d = {}
        tc.to_dict(d)
        assert d == {"asymmetry_angle": 90.0, "total_positions": 1.0, "dV": 0.01, "neutral_position": 0.0,
                     "normal_position": 0.0, "tap_position": 0.0, "negative_low": 0.0}

    @pytest.mark.parametrize("tc_type, angle, physics", PHYSICS, ids=[f"{p[0]}-{p[1]}" for p in PHYSICS])
    def test_tables_follow_the_physics(self, tc_type, angle, physics):
        tc = TapChanger(5, 2, 2, 0.01, angle, tc_type)
        expected = np.array([physics(a) for a in STEPS])
        assert tc.tau_array.dtype == np.float64 and tc.tau_array.shape == (5,)
        np.testing.assert_allclose(tc.tau_array, expected[:, 0], rtol=1e-15, atol=1e-17)
        np.testing.assert_allclose(tc.m_array, expected[:, 1], rtol=1e-15)
        for p in range(5):
            assert tc.get_tap_phase_2(p) == pytest.approx(expected[p, 0], abs=1e-17)
            assert tc.get_tap_module_2(tap_position=p) == pytest.approx(expected[p, 1], rel=1e-15)
        # The neutral position changes neither magnitude nor angle.
        assert (tc.tau_array[2], tc.m_array[2]) == (0.0, 1.0)

    def test_arrays_are_copies(self):
        tc = TapChanger(5, 2, 2, 0.01, 90.0, T.VoltageRegulation)
        m = tc.m_array
        m[:] = 0.0
        assert tc.m_array[0] == pytest.approx(1 / 1.02)

    def test_total_positions_rebuilds_neutral_does_not(self):
        tc = TapChanger(5, 2, 2, 0.01, 90.0, T.VoltageRegulation)
        tc.neutral_position = 0
        assert tc.m_array[2] == 1.0 and tc.get_tap_module_2(2) == 1.0  # old voltage steps
        tc.total_positions = 7
        assert tc.tau_array.shape == (7,) and tc.m_array.shape == (7,)
        assert tc.m_array == pytest.approx([1.0 / (1.0 - 0.01 * i) for i in range(7)])

    @pytest.mark.parametrize("position", [-1, 5, 100])
    def test_position_outside_the_tables_is_an_index_error(self, position):
        tc = TapChanger(5, 2, 2, 0.01, 90.0, T.Symmetrical)
        with pytest.raises(IndexError):
            tc.get_tap_phase_2(position)
        with pytest.raises(IndexError):
            tc.get_tap_module_2(position)

    def test_negative_total_positions_is_a_value_error(self):
        with pytest.raises(ValueError):
            TapChanger(-1)
        tc = TapChanger(3)
        with pytest.raises(ValueError):
            tc.total_positions = -2
        with pytest.raises(ValueError):
            tc.initialize(-5)
        assert tc.total_positions == 3 and tc.m_array.shape == (3,)

    def test_no_positions(self):
        with pytest.warns(UserWarning, match="^Neutral position exceeding total positions: 0 >= 0$"):
            tc = TapChanger(0)
        assert tc.tau_array.shape == (0,)
        with pytest.raises(IndexError):
            tc.get_tap_module_2(0)


class TestMoves:
    def test_neutral_past_the_end_is_corrected(self, capfd):
        # A warning, not a line on the console; one per correction.
        with pytest.warns(UserWarning, match="^Neutral position exceeding total positions: 7 >= 5$") as got:
            tc = TapChanger(5, 7)
        assert len(got) == 1
        assert (tc.neutral_position, tc.tap_position) == (4, 4)
        with pytest.warns(UserWarning, match="^Neutral position exceeding total positions: 3 >= 3$"):
            tc.initialize(3, 3, 0, 0.01, 90.0, T.NoRegulation)
        assert (tc.neutral_position, tc.tap_position) == (2, 2)
        assert capfd.readouterr() == ("", "")
        # A program that turns warnings into errors gets the error instead.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(UserWarning, match="7 >= 5"):
                TapChanger(5, 7)
            TapChanger(5, 2)  # nothing to correct, nothing raised

    def test_moves_stay_inside(self, capfd):
        tc = TapChanger(5, 2)
        with pytest.warns(UserWarning, match=r"^Max tap changer value exceeded: 5 > 5$"):
            tc.tap_position = 5
        assert tc.tap_position == 2
        tc.tap_position = 4
        tc.tap_up()
        assert tc.tap_position == 4
        tc.tap_position = 0
        tc.tap_down()
        assert tc.tap_position == 0
        tc.tap_up()
        assert tc.tap_position == 1
        tc.reset()
        assert tc.tap_position == 2
        assert capfd.readouterr().err == ""
        with pytest.raises(IndexError):
            tc.tap_position = -1
        assert tc.tap_position == 2

    def test_initialize_resets_everything(self):
        tc = TapChanger(5, 2, 2, 0.01, 90.0, T.VoltageRegulation)
        tc.tap_up()
        tc.initialize(total_positions=3, neutral_position=1, dV=0.05, tc_type=T.Symmetrical)
        assert (tc.total_positions, tc.neutral_position, tc.tap_position) == (3, 1, 1)
        assert tc.tau_array == pytest.approx([2 * math.atan(-0.025), 0.0, 2 * math.atan(0.025)])

    def test_print_details(self, capfd):
        TapChanger(5, 2, 1, 0.0125).print_details()
        out = capfd.readouterr().out
        assert out == "TapChanger Details:\nTotal Positions: 5\nNeutral Position: 2\nTap Position: 2\ndV: 0.0125\n"

    def test_bad_arguments(self):
        for call in (lambda: TapChanger(1.5), lambda: TapChanger(tc_type=None), lambda: TapChanger(tc_type=1),
                     lambda: TapChanger(dV="x")):
            with pytest.raises(TypeError):
                call()


class TestDictForm:
    def test_round_trip_keeps_the_type_of_the_target(self):
        source = TapChanger(7, 3, 2, 0.02, 60.0, T.Asymmetrical)
        source.tap_up()
        d = {"other": 1.0}
        source.to_dict(d)
        assert list(d) == ["other", "asymmetry_angle", "total_positions", "dV", "neutral_position", "normal_position",
                           "tap_position", "negative_low"]
        assert d["other"] == 1.0 and d["tap_position"] == 4.0
        target = TapChanger(2, 0, 0, 0.01, 90.0, T.VoltageRegulation)
        target.from_dict(d)
        back = {}
        target.to_dict(back)
        del d["other"]
        assert back == d
        # The type stays the target's, so its tables follow the new steps with its own physics.
        assert target.m_array == pytest.approx([1.0 / (1.0 - 0.02 * (i - 3)) for i in range(7)])

    def test_truncation_and_flag(self):
        tc = TapChanger()
        tc.from_dict({"asymmetry_angle": 45.0, "total_positions": 5.9, "dV": 0.01, "neutral_position": 2.7,
                      "normal_position": 1.2, "tap_position": 3.99, "negative_low": 0.5})
        d = {}
        tc.to_dict(d)
        assert (d["total_positions"], d["neutral_position"], d["normal_position"], d["tap_position"]) == (
            5.0, 2.0, 1.0, 3.0)
        assert d["negative_low"] == 1.0

    def test_missing_key_stops_where_it_is(self):
        tc = TapChanger(3, 1)
        with pytest.raises(IndexError, match="^invalid map<K, T> key$"):
            tc.from_dict({"asymmetry_angle": 10.0, "total_positions": 6.0})
        d = {}
        tc.to_dict(d)
        assert (d["asymmetry_angle"], d["total_positions"], d["dV"]) == (10.0, 6.0, 0.01)

    def test_tap_past_the_last_is_not_taken_the_rest_is(self, capfd):
        tc = TapChanger(5, 2)
        with pytest.warns(UserWarning, match=r"^Max tap changer value exceeded: 3 > 3$"):
            tc.from_dict({"asymmetry_angle": 0.0, "total_positions": 3.0, "dV": 0.01, "neutral_position": 1.0,
                          "normal_position": 1.0, "tap_position": 3.0, "negative_low": 1.0})
        d = {}
        tc.to_dict(d)
        assert (d["total_positions"], d["neutral_position"], d["tap_position"], d["negative_low"]) == (3, 1, 2, 1)
        assert capfd.readouterr().err == ""

    def test_bad_dicts(self):
        tc = TapChanger()
        for bad in ({1: 2.0}, {"dV": "x"}, None, [("dV", 1.0)]):
            with pytest.raises(TypeError):
                tc.from_dict(bad)
        with pytest.raises(TypeError):
            tc.to_dict(None)
