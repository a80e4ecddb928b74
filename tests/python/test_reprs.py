"""What a Python prompt shows for the module's objects: grids, devices, options, results, profiles and the log."""

from pathlib import Path

import numpy as np
import pytest

import vudezaza as vz

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"


def two_bus_grid():
    """B1 (code 101) - L1 - B2, a load and a generator at B2, a shunt at B1; 24 steps on a 50 MVA base."""
    grid = vz.MultiCircuit(24, "grid", 50.0)
    b1, b2 = vz.Bus(24, "B1", code="101", Vnom=132.0), vz.Bus(24, "B2", Vnom=0.4)
    line = vz.Line(24, "L1", bus_from=b1, bus_to=b2)
    load, gen, shunt = vz.Load(24, "Ld"), vz.Generator(24, "G"), vz.Shunt(24, "Sh")
    load.bus, gen.bus, shunt.bus = b2, b2, b1
    for bus in (b1, b2):
        grid.add_bus(bus)
    grid.add_line(line)
    grid.add_load(load)
    grid.add_generator(gen)
    grid.add_shunt(shunt)
    return grid


class TestGrid:
    def test_counts(self):
        grid = two_bus_grid()
        assert repr(grid) == "<MultiCircuit 'grid': Sbase 50 MVA, 24 time steps, 2 buses, 1 branch, 3 injections>"
        b1, b2 = grid.buses
        grid.add_hvdc_line(vz.HvdcLine(24, b1, b2))
        grid.add_transformer(vz.Transformer2W(24, bus_from=b1, bus_to=b2))
        assert repr(grid) == ("<MultiCircuit 'grid': Sbase 50 MVA, 24 time steps, 2 buses, 2 branches, 3 injections, "
                              "1 HVDC line>")

    def test_empty_containers(self):
        assert repr(vz.MultiCircuit()) == "<MultiCircuit '': Sbase 100 MVA, 1 time step, 0 buses, 0 branches, 0 injections>"
        assert repr(vz.Assets(0)) == "<Assets: 0 time steps, 0 buses, 0 branches, 0 injections>"

    def test_a_file_grid(self):
        grid = vz.read_file(str(EXAMPLE), vz.Logger())
        # 14 buses; 17 lines, 3 transformers; 5 generators, 11 loads, 1 shunt.
        assert repr(grid) == ("<MultiCircuit 'ieee14.raw': Sbase 100 MVA, 1 time step, 14 buses, 20 branches, "
                              "17 injections>")
        # Branch ends by the buses' codes (their PSS/E numbers), as the file names them.
        assert repr(grid.lines[0]) == "<Line '1_2_1' 1-2>"
        assert repr(grid.transformers[0]) == "<Transformer2W '4_7_1' 4-7>"
        assert repr(grid.loads[0]) == "<Load '2_1' at 2>"


class TestDevices:
    @pytest.fixture(scope="class")
    def buses(self):
        return vz.Bus(1, "B1", code="101", Vnom=132.0), vz.Bus(1, "B2", Vnom=0.4)

    def test_kinds(self, buses):
        b1, b2 = buses
        load = vz.Load(1, "it's")
        load.bus = b2
        t3 = vz.Transformer3W(1, name="T3", bus1=b1, bus2=b2, bus3=b1)
        cases = [
            (vz.Line(1, "L1", bus_from=b1, bus_to=b2), "<Line 'L1' 101-B2>", "a branch shows code, else name"),
            (vz.Line(1, "L2", bus_to=b2), "<Line 'L2' ?-B2>", "a missing end"),
            (vz.Winding(1, bus_from=b2, bus_to=b1, name="W"), "<Winding 'W' B2-101>", "the most derived class"),
            (t3, "<Transformer3W 'T3' 101-B2-101>", "three ends"),
            (load, '<Load "it\'s" at B2>', "a name quoted as Python quotes it"),
            (vz.Generator(1, "G"), "<Generator 'G' at ?>", "an injection without a bus"),
            (b1, "<Bus 'B1' code 101, 132 kV>", "a bus with a code"),
            (b2, "<Bus 'B2' 0.4 kV>", "a bus without one"),
            (vz.Area(name="North"), "<Area 'North'>", "any other device: class and name"),
            (vz.OptionsTemplate("opts"), "<OptionsTemplate 'opts'>", "an options base is a device"),
        ]
        for device, text, why in cases:
            assert repr(device) == text, why

    def test_str_stays_the_name(self, buses):
        assert str(vz.Line(1, "L1", bus_from=buses[0], bus_to=buses[1])) == "L1"

    def test_python_subclass_shows_its_own_name(self):
        class MyBus(vz.Bus):
            pass

        assert repr(MyBus(1, "X")) == "<MyBus 'X' 10 kV>"


class TestOptions:
    CASES = [
        (vz.PowerFlowOptions(), "PowerFlowOptions()"),
        (vz.PowerFlowOptions(solver_type=vz.SolverType.DC, tolerance=1e-8, control_Q=False),
         "PowerFlowOptions(solver_type=SolverType.DC, tolerance=1e-08, control_Q=False)"),
        (vz.PowerFlowOptions(max_iter=40, distributed_slack=True),
         "PowerFlowOptions(max_iter=40, distributed_slack=True)"),
        (vz.LinearAnalysisOptions(), "LinearAnalysisOptions()"),
        (vz.LinearAnalysisOptions(ptdfThreshold=0.01, distributeSlack=True),
         "LinearAnalysisOptions(distributeSlack=True, ptdfThreshold=0.01)"),
        # Its power-flow default solves by DC: that is no difference.
        (vz.ContingencyAnalysisOptions(), "ContingencyAnalysisOptions()"),
        (vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF, srap_top_n=3),
         "ContingencyAnalysisOptions(contingency_method=ContingencyMethod.PTDF, srap_top_n=3)"),
        (vz.ContingencyAnalysisOptions(pf_options=vz.PowerFlowOptions(max_iter=10)),
         "ContingencyAnalysisOptions(pf_options=PowerFlowOptions(max_iter=10))"),
    ]

    @pytest.mark.parametrize("options, text", CASES, ids=[t for _, t in CASES])
    def test_only_what_differs_from_the_defaults(self, options, text):
        assert repr(options) == text
        # The text is the call that makes an equal object.
        assert repr(eval(text, vars(vz))) == text

    def test_a_nested_change_and_an_array(self):
        options = vz.ContingencyAnalysisOptions(use_provided_flows=True, Pf=np.arange(1.0, 21.0))
        options.pf_options.max_iter = 10
        assert repr(options) == ("ContingencyAnalysisOptions(use_provided_flows=True, "
                                 "pf_options=PowerFlowOptions(solver_type=SolverType.DC, max_iter=10), "
                                 "Pf=[1, 2, 3, ..., 20] (20 values))")


class TestResults:
    def test_kind_and_shapes(self):
        cases = [
            (vz.PowerFlowResults(2, 3, 0, 1, 1, 0, 2, [0, 3600]),
             "<PowerFlowResults 'Power flow': 2 time steps x (2 buses, 3 branches, 1 VSC, 1 generator, 2 shunts)>"),
            (vz.PowerFlowResults(1, 1, 2, 0, 0, 3, 0, [0]),
             "<PowerFlowResults 'Power flow': 1 time step x (1 bus, 1 branch, 2 HVDC lines, 3 batteries)>"),
            (vz.ContingencyAnalysisResults(1, 2, 0, 0, 0, 0, 0, [0], None),
             "<ContingencyAnalysisResults 'Contingency analysis': 1 time step x (1 bus, 2 branches)>"),
            (vz.ResultsTemplate("mine", [0, 1, 2], 1), "<ResultsTemplate 'mine': 3 time steps>"),
        ]
        for results, text in cases:
            assert repr(results) == text

    def test_a_study(self):
        grid = two_bus_grid()
        with pytest.warns(UserWarning, match="no slack bus"):  # the grid is a fixture of text forms, without a slack
            res = vz.multi_island_pf(grid, vz.PowerFlowOptions(), 1, [0])
        assert repr(res) == ("<PowerFlowResults 'Power flow': 24 time steps x (2 buses, 1 branch, 1 generator, "
                             "1 shunt)>")
        # A view into contingency results reads like the results it is.
        ca = vz.ContingencyAnalysisResults(2, 1, 0, 0, 1, 0, 0, [0], None)
        assert repr(ca.max_values) == "<PowerFlowResults 'Power flow': 1 time step x (2 buses, 1 branch, 1 generator)>"


class TestProfiles:
    def test_dense_and_sparse(self):
        dense = vz.Profiledouble(24, 1.0, False)
        dense.set(5, 2.5)
        sparse = vz.Profiledouble(24, 0.0, True)
        for t, v in ((9, 1.5), (3, 2.0), (20, 0.125), (7, 4.0)):
            sparse.set(t, v)
        array = vz.SpaseArrayint(10, 0)
        array.set(4, -3)
        ramp = vz.Profiledouble(3, 0.0, False)
        ramp.init_dense([0.1, 1 / 3, 2e7])
        cases = [
            # The values shown are the first three and the last; the smallest and largest catch the others.
            (dense, "<Profiledouble dense, 24 steps: [1, 1, 1, ..., 1], min 1, max 2.5>"),
            (ramp, "<Profiledouble dense, 3 steps: [0.1, 0.333333, 2e+07]>"),
            (vz.Profiledouble(0, 1.0, False), "<Profiledouble dense, 0 steps: []>"),
            (sparse, "<Profiledouble sparse, 24 steps: 0 except {3: 2, 7: 4, 9: 1.5, ... (4 set)}>"),
            (vz.Profilebool(2, True, True), "<Profilebool sparse, 2 steps: True at every step>"),
            (sparse.sparse_array, "<SpaseArraydouble 24 steps: 0 except {3: 2, 7: 4, 9: 1.5, ... (4 set)}>"),
            (array, "<SpaseArrayint 10 steps: 0 except {4: -3}>"),
            (vz.ProfileTapPhaseControl(1, vz.TapPhaseControl.Pf, False),
             "<ProfileTapPhaseControl dense, 1 step: [TapPhaseControl.Pf]>"),
        ]
        for profile, text in cases:
            assert repr(profile) == text

    def test_device_profiles_name_their_devices(self):
        b = vz.Bus(1, "B1")
        dense = vz.ProfileBus(2, b, False)
        dense.set(1, None)
        assert repr(dense) == "<ProfileBus dense, 2 steps: ['B1', None]>"
        assert repr(vz.ProfilePhysicalDevicePtr(5, None, True)) == "<ProfilePhysicalDevicePtr sparse, 5 steps: None at every step>"


class TestLog:
    def test_logger_counts_by_severity(self):
        log = vz.Logger()
        assert repr(log) == "<Logger: no entries>"
        log.add_warning("w")
        assert repr(log) == "<Logger: 1 entry (1 Warning)>"
        log.add_error("e1")
        log.add_info("i")
        log.add_error("e2")
        log.add_divergence("d", "", 1.0, 2.0)
        # In the order of the severities: Error, Warning, Information, Divergence.
        assert repr(log) == "<Logger: 5 entries (2 Error, 1 Warning, 1 Information, 1 Divergence)>"

    def test_entry_fields_labelled(self):
        cases = [
            (vz.LogEntry("t", "Stalled attempt stopped", vz.LogSeverity.Information, "Newton-Raphson", "0.358867",
                         "0.365665"),
             "<LogEntry severity=Information msg='Stalled attempt stopped' device='Newton-Raphson' value='0.358867' "
             "expected_value='0.365665'>"),
            (vz.LogEntry(), "<LogEntry severity=Information msg=''>"),
            (vz.LogEntry(msg="m", severity=vz.LogSeverity.Error, device_class="Line", device_property="rate"),
             "<LogEntry severity=Error msg='m' device_class='Line' device_property='rate'>"),
        ]
        for entry, text in cases:
            assert repr(entry) == text
        log = vz.Logger()
        log.add_warning("two\nlines", "d'q")
        assert repr(log.entries[0]) == "<LogEntry severity=Warning msg='two\\nlines' device=\"d'q\">"
