import gc
import re
import time

import numpy as np
import pytest

import vudezaza
from vudezaza import BranchImpedanceMode, SolverType

# (option, default)
DEFAULTS = [
    ("solver_type", SolverType.NR),
    ("retry_with_other_methods", True),
    ("tolerance", 1e-6),
    ("max_iter", 25),
    ("max_outer_loop_iter", 100),
    ("control_Q", True),
    ("verbose", 0),
    ("initialize_with_existing_solution", False),
    ("control_taps_modules", True),
    ("control_taps_phase", True),
    ("control_remote_voltage", True),
    ("orthogonalize_controls", True),
    ("apply_temperature_correction", True),
    ("branch_impedance_tolerance_mode", BranchImpedanceMode.Specified),
    ("distributed_slack", False),
    ("ignore_single_node_islands", False),
    ("trust_radius", 1.0),
    ("backtracking_parameter", 0.05),
    ("use_stored_guess", False),
    ("initialize_angles", False),
    ("generate_report", False),
]
DEFAULT = dict(DEFAULTS)

# (option, a value other than its default)
OTHER_VALUES = [
    ("solver_type", SolverType.DC),
    ("retry_with_other_methods", False),
    ("tolerance", 1e-9),
    ("max_iter", 7),
    ("max_outer_loop_iter", 3),
    ("control_Q", False),
    ("verbose", 2),
    ("initialize_with_existing_solution", True),
    ("control_taps_modules", False),
    ("control_taps_phase", False),
    ("control_remote_voltage", False),
    ("orthogonalize_controls", False),
    ("apply_temperature_correction", False),
    ("branch_impedance_tolerance_mode", BranchImpedanceMode.Lower),
    ("distributed_slack", True),
    ("ignore_single_node_islands", True),
    ("trust_radius", 0.25),
    ("backtracking_parameter", 0.5),
    ("use_stored_guess", True),
    ("initialize_angles", True),
    ("generate_report", True),
]
OPTION_NAMES = [name for name, _ in DEFAULTS]


def assert_same_value(got, expected, what):
    assert type(got) is type(expected), what
    assert got == expected, what


class TestPowerFlowOptions:
    @pytest.mark.parametrize("name,expected", DEFAULTS, ids=OPTION_NAMES)
    def test_defaults(self, name, expected):
        assert_same_value(getattr(vudezaza.PowerFlowOptions(), name), expected, name)

    @pytest.mark.parametrize("name,value", OTHER_VALUES, ids=OPTION_NAMES)
    def test_keyword_sets_that_option_alone(self, name, value):
        opts = vudezaza.PowerFlowOptions(**{name: value})
        for other in OPTION_NAMES:
            expected = value if other == name else DEFAULT[other]
            assert_same_value(getattr(opts, other), expected, f"{other} after {name}={value!r}")

    @pytest.mark.parametrize("name,value", OTHER_VALUES, ids=OPTION_NAMES)
    def test_property_writes_that_field_alone(self, name, value):
        opts = vudezaza.PowerFlowOptions()
        setattr(opts, name, value)
        for other in OPTION_NAMES:
            expected = value if other == name else DEFAULT[other]
            assert_same_value(getattr(opts, other), expected, f"{other} after writing {name}")

    def test_positional_order_puts_verbose_third(self):
        # The constructor order differs from the field order; a swapped pair would show here.
        opts = vudezaza.PowerFlowOptions(SolverType.DC, False, 3, True, 1e-4, 11, 12)
        assert opts.solver_type == SolverType.DC
        assert opts.retry_with_other_methods is False
        assert opts.verbose == 3
        assert opts.initialize_with_existing_solution is True
        assert opts.tolerance == 1e-4
        assert opts.max_iter == 11
        assert opts.max_outer_loop_iter == 12

    def test_every_option_positionally_in_constructor_order(self):
        order = [
            "solver_type", "retry_with_other_methods", "verbose", "initialize_with_existing_solution", "tolerance",
            "max_iter", "max_outer_loop_iter", "control_Q", "control_taps_modules", "control_taps_phase",
            "control_remote_voltage", "orthogonalize_controls", "apply_temperature_correction",
            "branch_impedance_tolerance_mode", "distributed_slack", "ignore_single_node_islands", "trust_radius",
            "backtracking_parameter", "use_stored_guess", "initialize_angles", "generate_report",
        ]
        other = dict(OTHER_VALUES)
        opts = vudezaza.PowerFlowOptions(*[other[name] for name in order])
        for name in order:
            assert_same_value(getattr(opts, name), other[name], name)

    # (option, value, why)
    REFUSED = [
        ("solver_type", 4, "a plain int is no SolverType member"),
        ("solver_type", None, "None is no member"),
        ("solver_type", BranchImpedanceMode.Upper, "a member of another enumeration"),
        ("branch_impedance_tolerance_mode", 1, "a plain int is no BranchImpedanceMode member"),
        ("max_iter", 2**31, "beyond 32 bits"),
        ("max_iter", 2.5, "a float for an int"),
        ("verbose", "1", "a text for an int"),
    ]

    @pytest.mark.parametrize("name,value,why", REFUSED, ids=[row[-1] for row in REFUSED])
    def test_refused_values_raise_type_error_and_keep_the_field(self, name, value, why):
        opts = vudezaza.PowerFlowOptions()
        with pytest.raises(TypeError):
            setattr(opts, name, value)
        assert getattr(opts, name) == DEFAULT[name], why
        with pytest.raises(TypeError):
            vudezaza.PowerFlowOptions(**{name: value})

    def test_values_are_stored_unchecked(self):
        opts = vudezaza.PowerFlowOptions(max_iter=-5, tolerance=-1.0)
        assert opts.max_iter == -5
        assert opts.tolerance == -1.0

    def test_a_member_read_out_is_a_value_not_an_alias_of_the_field(self):
        opts = vudezaza.PowerFlowOptions()
        before = opts.solver_type
        mode_before = opts.branch_impedance_tolerance_mode
        opts.solver_type = SolverType.DC
        opts.branch_impedance_tolerance_mode = BranchImpedanceMode.Upper
        assert before == SolverType.NR
        assert mode_before == BranchImpedanceMode.Specified
        assert opts.solver_type == SolverType.DC

    def test_one_object_shared_by_every_reference(self):
        opts = vudezaza.PowerFlowOptions()
        alias = opts
        alias.tolerance = 1e-3
        assert opts.tolerance == 1e-3
        assert vudezaza.PowerFlowOptions().tolerance == 1e-6  # each constructor call owns a new object

    def test_no_python_base_and_no_unknown_attributes(self):
        opts = vudezaza.PowerFlowOptions()
        assert not isinstance(opts, vudezaza.OptionsTemplate)
        with pytest.raises(AttributeError):
            opts.tolerence = 1e-3  # a misspelt option must not be accepted silently


HEX32 = re.compile(r"[0-9a-f]{32}")


class TestOptionsTemplate:
    def test_identity(self):
        a = vudezaza.OptionsTemplate("study A")
        b = vudezaza.OptionsTemplate(name="study B")
        assert isinstance(a, vudezaza.EditableDevice)
        assert a.get_name() == "study A" and str(a) == "study A" and repr(b) == "<OptionsTemplate 'study B'>"
        assert a.get_device_type() == vudezaza.DeviceType.SimulationOptionsDevice
        assert int(a.get_device_type()) == 78
        assert HEX32.fullmatch(a.get_idtag()) and HEX32.fullmatch(b.get_idtag())
        assert a.get_idtag() != b.get_idtag()
        assert a.get_code() == "" and a.get_comment() == ""
        assert a.get_action() == vudezaza.ActionType.NoAction

    def test_setters_store_unchanged(self):
        o = vudezaza.OptionsTemplate("x")
        o.set_name("y")
        o.set_idtag("not-a-normalised-id")
        o.set_code("C1")
        o.set_comment("note")
        o.set_device_type(vudezaza.DeviceType.BusDevice)
        assert (o.get_name(), o.get_idtag(), o.get_code(), o.get_comment()) == ("y", "not-a-normalised-id", "C1",
                                                                                 "note")
        assert o.get_device_type() == vudezaza.DeviceType.BusDevice
        with pytest.raises(TypeError):
            o.set_device_type(3)

    def test_name_is_required(self):
        with pytest.raises(TypeError):
            vudezaza.OptionsTemplate()


def clustering():
    return vudezaza.ClusteringResults([0, 3600], np.array([0, 1]), np.array([5, 7]), np.array([0.25, 0.75]))


class TestClusteringResults:
    def test_fields_read_back_with_their_dtypes(self):
        c = clustering()
        assert c.time_array == [0, 3600]
        for name, dtype, expected in [
            ("time_indices", np.int64, [0, 1]),
            ("original_sample_idx", np.int64, [5, 7]),
            ("sampled_probabilities", np.float64, [0.25, 0.75]),
        ]:
            got = getattr(c, name)
            assert got.dtype == dtype and got.shape == (2,), name
            assert got.tolist() == expected, name

    def test_reads_are_copies(self):
        c = clustering()
        c.time_indices[0] = 99
        c.sampled_probabilities[:] = 0.0
        c.time_array.append(1)
        assert c.time_indices.tolist() == [0, 1]
        assert c.sampled_probabilities.tolist() == [0.25, 0.75]
        assert c.time_array == [0, 3600]

    def test_inputs_are_copied_and_converted(self):
        idx = np.array([1.9, 2.0])  # floats are cast to int64, fractions dropped
        c = vudezaza.ClusteringResults(np.array([10, 20], dtype=np.uint64), idx, [3, 4], [1, 2])
        idx[0] = 50.0
        assert c.time_array == [10, 20]
        assert c.time_indices.dtype == np.int64 and c.time_indices.tolist() == [1, 2]
        assert c.sampled_probabilities.dtype == np.float64 and c.sampled_probabilities.tolist() == [1.0, 2.0]

    BAD = [
        (([-1], [0], [0], [0.0]), "negative time stamp"),
        (([0], None, [0], [0.0]), "None for an array"),
        (([0], [0], [0]), "missing argument"),
        (([0], ["a"], [0], [0.0]), "an array numpy cannot convert"),
    ]

    @pytest.mark.parametrize("args,why", BAD, ids=[row[-1] for row in BAD])
    def test_bad_arguments_raise_type_error(self, args, why):
        with pytest.raises(TypeError):
            vudezaza.ClusteringResults(*args)


class TestResultsTemplate:
    def test_fields(self):
        r = vudezaza.ResultsTemplate("mine", [0, 900, 1800], 6)
        assert r.name == "mine"
        assert r.time_array == [0, 900, 1800]
        assert r.study_results_type == 6
        assert r.clustering_results is None
        assert r.elapsed == 0.0

    def test_clustering_results_is_a_view_that_keeps_the_results_alive(self):
        source = clustering()
        r = vudezaza.PowerFlowResults(1, 1, 0, 0, 0, 0, 0, [0, 3600], source)
        del source
        view = r.clustering_results
        assert view is r.clustering_results  # the stored member itself, not a new copy per read
        del r
        gc.collect()
        assert view.time_array == [0, 3600]
        assert view.sampled_probabilities.tolist() == [0.25, 0.75]

    def test_tic_toc(self):
        r = vudezaza.ResultsTemplate("t", [0], 1)
        assert r.tic() is None
        time.sleep(0.02)
        assert r.toc() is None
        assert 0.015 <= r.elapsed < 5.0

    def test_toc_without_tic_counts_from_the_clock_origin(self):
        # The engine's monotonic clock is the same as Python's on Linux: start instant 0 gives that reading.
        r = vudezaza.ResultsTemplate("t", [0], 1)
        before = time.monotonic()
        r.toc()
        after = time.monotonic()
        assert before - 0.01 <= r.elapsed <= after + 0.01

    def test_bad_arguments_raise_type_error(self):
        with pytest.raises(TypeError):
            vudezaza.ResultsTemplate("t", [-1], 1)
        with pytest.raises(TypeError):
            vudezaza.ResultsTemplate("t", [0], "1")
        with pytest.raises(TypeError):
            vudezaza.ResultsTemplate("t", [0], 1, clustering_results=[1])


# (property, dtype, column count of the counts 2, 3, 0, 1, 1, 0, 2 or None for a vector)
RESULT_ARRAYS = [
    ("voltage", np.complex128, 2),
    ("S", np.complex128, 2),
    ("Sf", np.complex128, 3),
    ("St", np.complex128, 3),
    ("If", np.complex128, 3),
    ("It", np.complex128, 3),
    ("tap_module", np.float64, 3),
    ("tap_angle", np.float64, 3),
    ("loading", np.complex128, 3),
    ("losses", np.complex128, 3),
    ("losses_hvdc", np.float64, 0),
    ("Pf_hvdc", np.float64, 0),
    ("Pt_hvdc", np.float64, 0),
    ("loading_hvdc", np.float64, 0),
    ("Pf_vsc", np.float64, 1),
    ("St_vsc", np.complex128, 1),
    ("If_vsc", np.float64, 1),
    ("It_vsc", np.complex128, 1),
    ("losses_vsc", np.float64, 1),
    ("loading_vsc", np.float64, 1),
    ("gen_q", np.float64, 1),
    ("battery_q", np.float64, 0),
    ("shunt_q", np.float64, 2),
    ("error_values", np.float64, None),
    ("converged_values", np.int32, None),
]


def small_results():
    return vudezaza.PowerFlowResults(2, 3, 0, 1, 1, 0, 2, [0, 3600])


class TestPowerFlowResults:
    @pytest.mark.parametrize("name,dtype,cols", RESULT_ARRAYS, ids=[row[0] for row in RESULT_ARRAYS])
    def test_array_dtype_shape_and_zero(self, name, dtype, cols):
        got = getattr(small_results(), name)
        assert isinstance(got, np.ndarray)
        assert got.dtype == dtype
        assert got.shape == ((2,) if cols is None else (2, cols))
        assert not got.any()

    def test_all_25_array_properties_are_read_only(self):
        r = small_results()
        for name, _, _ in RESULT_ARRAYS:
            with pytest.raises(AttributeError):
                setattr(r, name, getattr(r, name))

    @pytest.mark.parametrize("name", ["voltage", "tap_module", "converged_values", "error_values"])
    def test_writing_a_read_array_changes_nothing(self, name):
        r = small_results()
        a = getattr(r, name)
        a[...] = 1
        assert not getattr(r, name).any()

    def test_inherits_the_results_base(self):
        r = small_results()
        assert isinstance(r, vudezaza.ResultsTemplate)
        assert r.name == "Power flow"
        assert r.study_results_type == 1
        assert r.time_array == [0, 3600]
        assert r.elapsed == 0.0
        assert r.clustering_results is None

    def test_no_time_steps(self):
        r = vudezaza.PowerFlowResults(4, 1, 0, 0, 0, 0, 0, [])
        assert r.voltage.shape == (0, 4)
        assert r.converged_values.shape == (0,)

    BAD = [
        ((-1, 3, 0, 1, 1, 0, 2, [0]), "negative count"),
        ((2, 3, 0, 1, 1, 0, 2, [-5]), "negative time stamp"),
        ((2.0, 3, 0, 1, 1, 0, 2, [0]), "float count"),
        ((2, 3, 0, 1, 1, 0, [0]), "missing count"),
    ]

    @pytest.mark.parametrize("args,why", BAD, ids=[row[-1] for row in BAD])
    def test_bad_arguments_raise_type_error(self, args, why):
        with pytest.raises(TypeError):
            vudezaza.PowerFlowResults(*args)
