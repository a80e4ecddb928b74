import gc
import re
import weakref

import pytest

import vudezaza
from vudezaza import (
    ActionType,
    Area,
    BranchParent,
    BuildStatus,
    Bus,
    ControllableBranchParent,
    DeviceType,
    EditableDevice,
    Facility,
    GeneratorParent,
    InjectionParent,
    LoadParent,
    ModellingAuthority,
    PhysicalDevice,
    ShuntParent,
    TapChangerTypes,
    TapModuleControl,
    TapPhaseControl,
)

HEX32 = re.compile(r"[0-9a-f]{32}")
needs_profiles = pytest.mark.skipif(
    not hasattr(vudezaza, "Profiledouble"), reason="the Profile classes are not bound in this build"
)


def doc_of(function):
    """The docstring as written, without the signature line pybind11 puts in front of it and the line break it
    adds at the end."""
    return function.__doc__.split("\n", 2)[2].rstrip("\n")


# ---------------------------------------------------------------------------------------------------------------
# EditableDevice, PhysicalDevice


class TestEditableAndPhysicalDevice:
    @pytest.mark.parametrize("cls", [EditableDevice, PhysicalDevice])
    def test_construction_and_accessors(self, cls):
        d = cls("n", "", "c", DeviceType.BusDevice)
        assert (d.get_name(), d.get_code(), d.get_comment()) == ("n", "c", "")
        assert d.get_device_type() == DeviceType.BusDevice and d.get_action() == ActionType.NoAction
        assert HEX32.fullmatch(d.get_idtag())
        k = cls(name="n", idtag="x", code="", device_type=DeviceType.LineDevice, comment="note")
        assert (k.get_idtag(), k.get_comment()) == ("x", "note")

    @pytest.mark.parametrize(
        "given, stored",
        [
            ("", None),  # a new identifier
            ("0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"),
            ("01234567-89ab-cdef-0123-456789abcdef", "0123456789abcdef0123456789abcdef"),
            ("short-id", "short-id"),
        ],
        ids=["empty", "32-digits", "dashed-uuid", "other"],
    )
    def test_idtag_rules(self, given, stored):
        d = EditableDevice("n", given, "", DeviceType.NoDevice)
        if stored is None:
            assert HEX32.fullmatch(d.get_idtag())
            assert d.get_idtag() != EditableDevice("n", "", "", DeviceType.NoDevice).get_idtag()
        else:
            assert d.get_idtag() == stored
        # The setter stores exactly what it is given, dashes included.
        d.set_idtag("01234567-89ab-cdef-0123-456789abcdef")
        assert d.get_idtag() == "01234567-89ab-cdef-0123-456789abcdef"

    def test_text_forms(self):
        # str is the bare name; repr adds the class (the text forms of the device kinds are in test_reprs.py).
        assert str(PhysicalDevice("", "", "", DeviceType.NoDevice)) == ""
        d = EditableDevice("Bus 7", "", "", DeviceType.BusDevice)
        assert str(d) == "Bus 7"
        assert repr(d) == "<EditableDevice 'Bus 7'>"

    def test_setters(self):
        d = EditableDevice("a", "", "", DeviceType.NoDevice)
        d.set_name("b")
        d.set_code("C")
        d.set_comment("x")
        d.set_action(ActionType.Delete)
        d.set_device_type(DeviceType.LoadDevice)
        assert (d.get_name(), d.get_code(), d.get_comment()) == ("b", "C", "x")
        assert d.get_action() == ActionType.Delete and d.get_device_type() == DeviceType.LoadDevice

    @pytest.mark.parametrize(
        "call",
        [
            lambda d: d.set_action(1),
            lambda d: d.set_action(None),
            lambda d: d.set_device_type(3),
            lambda d: d.set_device_type(None),
            lambda d: d.set_name(None),
            lambda d: EditableDevice("a", "", "", None),
            lambda d: EditableDevice("a", "", "", 3),
            lambda d: EditableDevice("a", "", ""),
        ],
    )
    def test_wrong_types_are_type_errors(self, call):
        d = EditableDevice("a", "", "", DeviceType.NoDevice)
        with pytest.raises(TypeError):
            call(d)
        assert d.get_name() == "a" and d.get_device_type() == DeviceType.NoDevice

    def test_no_instance_dictionary(self):
        d = PhysicalDevice("a", "", "", DeviceType.NoDevice)
        with pytest.raises(AttributeError):
            d.name = "b"
        assert not hasattr(d, "name")

    def test_modelling_authority_link(self):
        d = PhysicalDevice("a", "", "", DeviceType.NoDevice)
        assert d.modelling_authority is None
        authority = ModellingAuthority("tso")
        d.modelling_authority = authority
        assert d.modelling_authority is authority
        with pytest.raises(TypeError):
            d.modelling_authority = Area("not an authority")
        assert d.modelling_authority is authority
        d.modelling_authority = None
        assert d.modelling_authority is None

    def test_docstrings(self):
        assert doc_of(EditableDevice.__init__) == (
            "Constructor for EditableDevice.\n\n:param name: Asset's name\n:param idtag: Unique ID (generated if not "
            "provided)\n:param code: Alternative code for identifying in other databases\n:param device_type: "
            "DeviceType instance\n:param comment: Optional comment"
        )
        assert doc_of(EditableDevice.get_idtag) == "Get the ID tag.\n\n:return: The ID tag as a string."
        assert PhysicalDevice.modelling_authority.__doc__ == (
            "Modelling authority associated with the physical device.\n\n:getter: Get the modelling "
            "authority.\n:setter: Set the modelling authority."
        )


# ---------------------------------------------------------------------------------------------------------------
# Branch bases


def bus(vnom, name="b"):
    return Bus(1, name, Vnom=vnom)


# The 20 arguments of BranchParent in order, with a value each (all distinct, so a swap shows).
BRANCH_ARGS = [
    ("nt", 2),
    ("name", "br"),
    ("idtag", "id-1"),
    ("code", "c1"),
    ("bus_from_default", None),
    ("bus_to_default", None),
    ("active_default", True),
    ("reducible_default", True),
    ("rate_default", 50.0),
    ("contingency_factor", 1.2),
    ("protection_rating_factor", 1.4),
    ("contingency_enabled", False),
    ("monitor_loading", True),
    ("mttf", 3.0),
    ("mttr", 4.0),
    ("build_status", BuildStatus.Planned),
    ("capex", 5.0),
    ("opex", 6.0),
    ("cost_default", 7.0),
    ("device_type", DeviceType.LineDevice),
]


def make_branch(**changes):
    kwargs = dict(BRANCH_ARGS)
    kwargs.update(changes)
    return BranchParent(**kwargs)


def controllable_args():
    """The 49 required arguments of ControllableBranchParent, in order."""
    return [
        ("nt", 2), ("name", "tr"), ("idtag", ""), ("code", ""), ("bus_from", None), ("bus_to", None),
        ("active", True), ("reducible", False), ("rate", 100.0),
        ("r", 0.01), ("x", 0.1), ("g", 0.001), ("b", 0.002),
        ("tap_module", 1.0), ("tap_module_max", 1.1), ("tap_module_min", 0.9),
        ("tap_phase", 0.0), ("tap_phase_max", 0.5), ("tap_phase_min", -0.5), ("tolerance", 1e-4),
        ("vset", 1.0), ("Pset", 0.0), ("Qset", 0.0), ("regulation_branch", None), ("regulation_bus", None),
        ("temp_base", 20.0), ("temp_oper", 20.0), ("alpha", 0.0033),
        ("tap_module_control_mode", TapModuleControl.fixed), ("tap_phase_control_mode", TapPhaseControl.fixed),
        ("contingency_factor", 1.0), ("protection_rating_factor", 1.4), ("contingency_enabled", True),
        ("monitor_loading", True),
        ("r0", 0.02), ("x0", 0.2), ("g0", 0.003), ("b0", 0.004), ("r2", 0.03), ("x2", 0.3), ("g2", 0.005),
        ("b2", 0.006),
        ("Cost", 100.0), ("mttf", 0.0), ("mttr", 0.0), ("capex", 0.0), ("opex", 0.0),
        ("build_status", BuildStatus.Commissioned), ("device_type", DeviceType.Transformer2WDevice),
    ]


def make_controllable(**changes):
    kwargs = dict(controllable_args())
    kwargs.update(changes)
    return ControllableBranchParent(**kwargs)


class TestBranchParent:
    def test_positional_and_keyword_orders_agree(self):
        by_position = BranchParent(*[v for _, v in BRANCH_ARGS])
        by_keyword = BranchParent(**dict(reversed(BRANCH_ARGS)))
        for b in (by_position, by_keyword):
            assert (b.get_name(), b.get_idtag(), b.get_code()) == ("br", "id-1", "c1")
            assert (b.mttf, b.mttr, b.capex, b.opex) == (3.0, 4.0, 5.0, 6.0)
            assert b.reducible is True and b.build_status == BuildStatus.Planned
            assert b.get_device_type() == DeviceType.LineDevice and b.group is None

    def test_no_argument_has_a_default(self):
        with pytest.raises(TypeError):
            BranchParent(*[v for _, v in BRANCH_ARGS[:-1]])

    @pytest.mark.parametrize(
        "changes, message",
        [
            ({"rate_default": 0.0}, "Rate must be positive at br"),
            ({"rate_default": -1.0}, "Rate must be positive at br"),
            ({"rate_default": float("nan")}, "Rate must be positive at br"),
            ({"rate_default": 1.0, "contingency_factor": 0.0}, "Contingency factor must be positive at br"),
            ({"protection_rating_factor": -2.0}, "Protection rating factor must be positive at br"),
            # Tested in this order: the rate first.
            ({"rate_default": 0.0, "contingency_factor": 0.0}, "Rate must be positive at br"),
        ],
    )
    def test_ratings_must_be_positive(self, changes, message):
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            make_branch(**changes)

    @pytest.mark.parametrize(
        "v_from, v_to, expected",
        [
            (20.0, 10.0, (1.0, 2.0)),
            (10.0, 20.0, (1.0, 0.5)),
            (10.0, 10.0, (1.0, 1.0)),
            (0.0, 10.0, (1.0, 1.0)),
            (20.0, -10.0, (1.0, 1.0)),
            (20.0, None, (1.0, 1.0)),
            (None, 10.0, (1.0, 1.0)),
        ],
    )
    def test_virtual_taps(self, v_from, v_to, expected):
        f = None if v_from is None else bus(v_from)
        t = None if v_to is None else bus(v_to)
        b = make_branch(bus_from_default=f, bus_to_default=t)
        assert b.get_virtual_taps() == expected
        assert (b.has_bus_from(), b.has_bus_to()) == (f is not None, t is not None)

    def test_bus_links(self):
        b = make_branch()
        assert not b.has_bus_from() and b.bus_from is None
        a = bus(20.0, "a")
        b.bus_from = a
        assert b.has_bus_from() and b.bus_from is a
        # A bus nominal voltage changed after linking is what the virtual taps see.
        b.bus_to = bus(10.0)
        a.Vnom = 40.0
        assert b.get_virtual_taps() == (1.0, 4.0)
        b.bus_from = None
        assert not b.has_bus_from()
        with pytest.raises(TypeError):
            b.bus_to = Area("not a bus")
        assert b.has_bus_to()

    def test_group_link_refuses_other_groups(self):
        b = make_branch()
        group = vudezaza.BranchGroup("g")
        b.group = group
        assert b.group is group
        for wrong in (vudezaza.ContingencyGroup("c"), Area("a"), 3):
            with pytest.raises(TypeError):
                b.group = wrong
            assert b.group is group
        b.group = None
        assert b.group is None

    def test_build_status_is_a_view_of_the_field(self):
        b = make_branch()
        status = b.build_status
        b.build_status = BuildStatus.Decommissioned
        assert status == BuildStatus.Decommissioned
        with pytest.raises(TypeError):
            b.build_status = None
        with pytest.raises(TypeError):
            b.build_status = 1
        assert b.build_status == BuildStatus.Decommissioned

    def test_view_keeps_the_device_alive(self):
        b = make_branch()
        ref = weakref.ref(b)
        status = b.build_status
        del b
        gc.collect()
        assert ref() is not None and status == BuildStatus.Planned
        del status
        gc.collect()
        assert ref() is None

    @pytest.mark.parametrize("value, stored", [(True, True), (0, False), (2, True), (None, False)])
    def test_bool_conversion(self, value, stored):
        b = make_branch(reducible_default=value)
        assert b.reducible is stored
        b.reducible = not stored
        assert b.reducible is (not stored)

    @pytest.mark.parametrize("nt", [-1, 1.0, None, "2"])
    def test_nt_must_be_a_non_negative_int(self, nt):
        with pytest.raises(TypeError):
            make_branch(nt=nt)

    def test_scalar_properties_take_ints(self):
        b = make_branch()
        b.mttf = 5
        assert b.mttf == 5.0 and isinstance(b.mttf, float)
        with pytest.raises(TypeError):
            b.capex = "big"

    def test_docstrings(self):
        doc = doc_of(BranchParent.__init__)
        assert doc.startswith("Constructor for BranchParent.\n\n:param nt: Number of timesteps\n:param name: Name")
        assert doc.endswith(":param cost_default: Default cost\n:param device_type: Device type")
        assert doc.count(":param ") == 20
        assert BranchParent.bus_from.__doc__ == "The 'from' bus connection."
        assert doc_of(BranchParent.get_virtual_taps) == "Get the virtual taps for the branch."
        assert "9999" in BranchParent.rate.__doc__

    @needs_profiles
    def test_rate_setter_falls_back_to_no_limit(self):
        b = make_branch()
        good = vudezaza.Profiledouble(2, 30.0, False)
        good.set(1, 40.0)
        b.rate = good
        assert b.rate.to_list() == [30.0, 40.0]
        bad = vudezaza.Profiledouble(2, 30.0, False)
        bad.set(0, 0.0)
        b.rate = bad
        assert b.rate.to_list() == [9999.0, 9999.0]
        # The other two factors are stored unchecked.
        b.contingency_factor = bad
        assert b.contingency_factor.to_list() == [0.0, 30.0]

    @needs_profiles
    def test_profiles_are_the_devices_own(self):
        b = make_branch()
        active = b.active
        active.set(1, False)
        assert b.active.to_list() == [True, False]
        ref = weakref.ref(b)
        del b
        gc.collect()
        assert ref() is not None and active.get(0) is True
        replacement = vudezaza.Profilebool(2, False, True)
        ref().active = replacement
        replacement.set(0, True)
        assert ref().active.to_list() == [False, False]
        with pytest.raises(TypeError):
            ref().active = None


class TestControllableBranchParent:
    def test_impedance_arguments_fill_upper_case_properties(self):
        t = ControllableBranchParent(*[v for _, v in controllable_args()])
        assert (t.R, t.X, t.G, t.B) == (0.01, 0.1, 0.001, 0.002)
        assert (t.R0, t.X0, t.G0, t.B0, t.R2, t.X2, t.G2, t.B2) == (0.02, 0.2, 0.003, 0.004, 0.03, 0.3, 0.005, 0.006)
        assert (t.tap_module_max, t.tap_module_min, t.tap_phase_max, t.tap_phase_min) == (1.1, 0.9, 0.5, -0.5)
        assert (t.tolerance, t.temp_base, t.alpha) == (1e-4, 20.0, 0.0033)
        for name in ("r", "x", "g", "b", "Cost", "r0", "tc_dV"):
            assert not hasattr(t, name)
        assert isinstance(t, BranchParent) and isinstance(t, PhysicalDevice)

    def test_tap_changer_defaults(self):
        tc = make_controllable().tap_changer
        assert (tc.total_positions, tc.neutral_position, tc.tap_position) == (5, 2, 2)
        d = {}
        tc.to_dict(d)
        assert d["dV"] == 0.01 and d["asymmetry_angle"] == 90.0 and d["normal_position"] == 2.0
        assert list(tc.m_array) == [1.0] * 5  # NoRegulation

    def test_tap_changer_arguments(self):
        with pytest.warns(UserWarning, match="^Neutral position exceeding total positions: 7 >= 3$"):
            t = make_controllable(tc_total_positions=3, tc_neutral_position=7, tc_normal_position=1, tc_dV=0.02,
                                  tc_asymmetry_angle=30.0, tc_type=TapChangerTypes.VoltageRegulation)
        tc = t.tap_changer
        # A neutral position past the end is corrected to the last one.
        assert (tc.total_positions, tc.neutral_position, tc.tap_position) == (3, 2, 2)
        assert tc.m_array == pytest.approx([1 / 1.04, 1 / 1.02, 1.0])

    def test_tap_changer_is_a_view_and_assignment_copies(self):
        t = make_controllable()
        view = t.tap_changer
        view.tap_up()
        assert t.tap_changer.tap_position == 3
        ref = weakref.ref(t)
        del t
        gc.collect()
        assert ref() is not None
        new = vudezaza.TapChanger(7, 3, 3, 0.01, 90.0, TapChangerTypes.Symmetrical)
        ref().tap_changer = new
        new.tap_up()
        assert (ref().tap_changer.total_positions, ref().tap_changer.tap_position) == (7, 3)
        with pytest.raises(TypeError):
            ref().tap_changer = None
        assert ref().tap_changer.total_positions == 7

    def test_links(self):
        t = make_controllable()
        other = make_controllable(name="other")
        t.regulation_branch = other
        back = t.regulation_branch
        assert back is other and type(back) is ControllableBranchParent
        t.regulation_bus = bus(10.0)
        assert isinstance(t.regulation_bus, Bus)
        with pytest.raises(TypeError):
            t.regulation_bus = other
        t.regulation_branch = None
        assert t.regulation_branch is None

    def test_rating_errors_reach_through(self):
        with pytest.raises(ValueError, match="^Contingency factor must be positive at tr$"):
            make_controllable(contingency_factor=0.0)

    def test_enum_arguments_refuse_none_and_ints(self):
        for name in ("tap_module_control_mode", "build_status", "tc_type"):
            with pytest.raises(TypeError):
                make_controllable(**{name: None})
            with pytest.raises(TypeError):
                make_controllable(**{name: 0})

    def test_missing_argument(self):
        args = dict(controllable_args())
        del args["device_type"]
        with pytest.raises(TypeError):
            ControllableBranchParent(**args)

    @needs_profiles
    def test_cost_argument_fills_the_cost_profile(self):
        t = make_controllable(Cost=12.5, tap_module=1.05, vset=0.98)
        assert t.cost.to_list() == [12.5, 12.5]
        assert t.tap_module.to_list() == [1.05, 1.05] and t.vset.to_list() == [0.98, 0.98]
        assert t.tap_phase_control_mode.get(0) == TapPhaseControl.fixed


# ---------------------------------------------------------------------------------------------------------------
# Injection bases


def injection_args(cls):
    b = Bus(3, "host")
    common = [("nt", 3), ("name", "inj"), ("idtag", ""), ("code", "k"), ("bus", b)]
    tail = [("mttf", 1.0), ("mttr", 2.0), ("capex", 3.0), ("opex", 4.0), ("build_status", BuildStatus.Commissioned)]
    if cls is InjectionParent:
        middle = [("active", True), ("cost", 9.0)]
        tail = tail + [("device_type", DeviceType.LoadLikeDevice)]
    elif cls is GeneratorParent:
        common = common + [("control_bus", b)]
        middle = [("active", True), ("P", 10.0), ("Pmin", -5.0), ("Pmax", 50.0), ("cost", 9.0)]
        tail = tail[:4] + [("srap_enabled", False), ("build_status", BuildStatus.Commissioned),
                           ("device_type", DeviceType.GeneratorDevice)]
    elif cls is LoadParent:
        middle = [("active", True), ("P", 10.0), ("Q", 2.0), ("cost", 9.0)]
        tail = tail + [("device_type", DeviceType.LoadDevice)]
    else:
        middle = [("active", True), ("G", 1.0), ("B", 2.0), ("G0", 3.0), ("B0", 4.0), ("cost", 9.0)]
        tail = tail + [("device_type", DeviceType.ShuntDevice)]
    return common + middle + tail


INJECTION_CLASSES = [(InjectionParent, 13), (GeneratorParent, 18), (LoadParent, 15), (ShuntParent, 17)]


class TestInjectionBases:
    @pytest.mark.parametrize("cls, count", INJECTION_CLASSES, ids=[c.__name__ for c, _ in INJECTION_CLASSES])
    def test_argument_order_and_no_defaults(self, cls, count):
        args = injection_args(cls)
        assert len(args) == count
        by_position = cls(*[v for _, v in args])
        by_keyword = cls(**dict(reversed(args)))
        for d in (by_position, by_keyword):
            assert (d.get_name(), d.get_code(), d.mttf, d.mttr, d.capex, d.opex) == ("inj", "k", 1.0, 2.0, 3.0, 4.0)
            assert d.bus is args[4][1] and d.facility is None
            assert isinstance(d, InjectionParent) and isinstance(d, PhysicalDevice) and isinstance(d, EditableDevice)
        for missing in range(count):
            partial = dict(args)
            del partial[args[missing][0]]
            with pytest.raises(TypeError):
                cls(**partial)

    @pytest.mark.parametrize("cls, count", INJECTION_CLASSES, ids=[c.__name__ for c, _ in INJECTION_CLASSES])
    def test_none_where_allowed_and_refused(self, cls, count):
        args = dict(injection_args(cls))
        d = cls(**{**args, "bus": None})
        assert d.bus is None
        with pytest.raises(TypeError):
            cls(**{**args, "build_status": None})
        with pytest.raises(TypeError):
            cls(**{**args, "device_type": 1})
        with pytest.raises(TypeError):
            cls(**{**args, "name": None})
        with pytest.raises(TypeError):
            d.technologies = None
        with pytest.raises(TypeError):
            d.build_status = None

    def test_links(self):
        d = LoadParent(*[v for _, v in injection_args(LoadParent)])
        facility = Facility("plant")
        d.facility = facility
        assert d.facility is facility
        with pytest.raises(TypeError):
            d.facility = Area("a")
        assert d.facility is facility
        d.bus = None
        assert d.bus is None
        d.mttf = 5
        assert d.mttf == 5.0

    def test_technologies_is_a_view_that_keeps_the_device_alive(self):
        d = GeneratorParent(*[v for _, v in injection_args(GeneratorParent)])
        ref = weakref.ref(d)
        links = d.technologies
        assert type(links) is vudezaza.Associations
        del d
        gc.collect()
        assert ref() is not None
        links.add_object(vudezaza.Technology("solar"), 1.0)
        ref().technologies = vudezaza.Associations(DeviceType.Technology)
        del links
        gc.collect()
        assert ref() is None

    def test_get_P_at_dense_and_sparse(self):
        g = GeneratorParent(*[v for _, v in injection_args(GeneratorParent)])
        assert [g.get_P_at(t) for t in range(3)] == [10.0] * 3
        # P starts dense: a step past the end is an IndexError; Pmin and Pmax start sparse and answer any step.
        with pytest.raises(IndexError):
            g.get_P_at(3)
        assert g.get_Pmin_at(3) == -5.0 and g.get_Pmax_at(10**6) == 50.0
        g.set_P_val(7.0)
        assert [g.get_P_at(t) for t in (0, 2, 10)] == [7.0, 7.0, 7.0]
        g.set_Pmin_val(1.0)
        g.set_Pmax_val(val=2.0)
        assert (g.get_Pmin_at(0), g.get_Pmax_at(2)) == (1.0, 2.0)
        with pytest.raises(TypeError):
            g.get_P_at(-1)

    @needs_profiles
    def test_val_companions_change_only_their_profile(self):
        s = ShuntParent(*[v for _, v in injection_args(ShuntParent)])
        s.set_B_val(8.0)
        assert (s.G.to_list(), s.B.to_list(), s.G0.to_list(), s.B0.to_list()) == (
            [1.0] * 3, [8.0] * 3, [3.0] * 3, [4.0] * 3)
        assert s.B.is_sparse and len(s.B) == 3
        s.set_active_val(False)
        s.set_cost_val(val=2.5)
        assert s.active.to_list() == [False] * 3 and s.cost.to_list() == [2.5] * 3

    def test_docstrings(self):
        assert doc_of(GeneratorParent.get_P_at) == (
            "Get active power at a specific timestep.\n\n:param t: Timestep index.\n:return: Active power at the "
            "specified timestep."
        )
        assert doc_of(InjectionParent.set_cost_val) == "Set the cost value."
        assert LoadParent.Q.__doc__.startswith("Reactive power profile (MVAr).\n\n:getter:")
        assert doc_of(ShuntParent.__init__).startswith("Constructor for ShuntParent.\n\n:param nt: Number of timesteps")
        assert ":param G: Positive conductance (MW @ v=1 p.u.)\n" in ShuntParent.__init__.__doc__

    @needs_profiles
    def test_control_bus_profile(self):
        args = injection_args(GeneratorParent)
        g = GeneratorParent(*[v for _, v in args])
        host = args[4][1]
        profile = g.control_bus
        assert len(profile) == 3 and all(profile.get(t) is host for t in range(3))
        g.set_control_bus_val(None)
        assert g.control_bus.to_list() == [None, None, None]

    @needs_profiles
    def test_Pmin_and_Pmax_are_copies_P_is_own(self):
        g = GeneratorParent(*[v for _, v in injection_args(GeneratorParent)])
        g.Pmin.set(0, 99.0)
        g.Pmax.set(0, 99.0)
        g.P.set(0, 99.0)
        assert (g.get_Pmin_at(0), g.get_Pmax_at(0), g.get_P_at(0)) == (-5.0, 50.0, 99.0)
        replacement = vudezaza.Profiledouble(3, 1.5, True)
        g.Pmin = replacement
        assert g.get_Pmin_at(1) == 1.5


# Each class of the device bases, groups, catalogue and buses with its one Python base (None: no base of the module).
PYTHON_BASES = [
    ("EditableDevice", None), ("PhysicalDevice", "EditableDevice"), ("BranchParent", "PhysicalDevice"),
    ("ControllableBranchParent", "BranchParent"), ("InjectionParent", "PhysicalDevice"),
    ("GeneratorParent", "InjectionParent"), ("LoadParent", "InjectionParent"), ("ShuntParent", "InjectionParent"),
    ("GenericAreaGroup", "EditableDevice"), ("Area", "GenericAreaGroup"), ("Zone", "GenericAreaGroup"),
    ("BranchGroup", "EditableDevice"), ("Community", "GenericAreaGroup"), ("ContingencyGroup", "EditableDevice"),
    ("Contingency", "EditableDevice"), ("Country", "GenericAreaGroup"), ("Facility", "GenericAreaGroup"),
    ("InvestmentGroup", "EditableDevice"), ("Investment", "EditableDevice"),
    ("ModellingAuthority", "EditableDevice"), ("Municipality", "GenericAreaGroup"), ("Region", "GenericAreaGroup"),
    ("RemedialActionGroup", "EditableDevice"), ("RemedialAction", "EditableDevice"), ("Association", None),
    ("Associations", None), ("EmissionGas", "EditableDevice"), ("Fuel", "EditableDevice"),
    ("Technology", "EditableDevice"), ("Substation", "GenericAreaGroup"), ("VoltageLevel", "PhysicalDevice"),
    ("Bus", "PhysicalDevice"), ("TapChanger", None), ("OptionsTemplate", "EditableDevice"),
]


@pytest.mark.parametrize("name, base", PYTHON_BASES, ids=[row[0] for row in PYTHON_BASES])
def test_python_base_classes(name, base):
    cls = getattr(vudezaza, name)
    assert len(cls.__bases__) == 1
    if base is None:
        assert cls.__bases__[0].__module__ != "vudezaza"
    else:
        assert cls.__bases__[0] is getattr(vudezaza, base)
    # Each says what it is (test_docstrings.py requires it of every class).
    assert cls.__doc__.splitlines()[0].endswith(".")
