import gc
import math
import re

import pytest

import vudezaza
from vudezaza import (
    Area,
    Association,
    Associations,
    BranchGroup,
    BranchGroupTypes,
    Community,
    Contingency,
    ContingencyGroup,
    ContingencyOperationTypes,
    Country,
    DeviceType,
    EditableDevice,
    EmissionGas,
    Facility,
    Fuel,
    GenericAreaGroup,
    Investment,
    InvestmentGroup,
    ModellingAuthority,
    Municipality,
    Region,
    RemedialAction,
    RemedialActionGroup,
    Technology,
    Zone,
)

HEX32 = re.compile(r"[0-9a-f]{32}")


def doc_of(function):
    return function.__doc__.split("\n", 2)[2].rstrip("\n")


# (class, base, device type, default name, the first line of the constructor docstring after the title,
#  own properties with their defaults)
GROUP_CLASSES = [
    (Area, GenericAreaGroup, DeviceType.AreaDevice, "", ":param name: Name of the area",
     {"latitude": 0.0, "longitude": 0.0}),
    (Zone, GenericAreaGroup, DeviceType.ZoneDevice, "", ":param name: Name of the zone", {"latitude": 0.0}),
    (Country, GenericAreaGroup, DeviceType.CountryDevice, "", ":param name: Name of the country", {}),
    (Community, GenericAreaGroup, DeviceType.CommunityDevice, "", ":param name: Name of the community", {}),
    (Region, GenericAreaGroup, DeviceType.RegionDevice, "", ":param name: Name of the region", {}),
    (Municipality, GenericAreaGroup, DeviceType.MunicipalityDevice, "", ":param name: Name of the municipality", {}),
    (Facility, GenericAreaGroup, DeviceType.FacilityDevice, "", ":param name: Name of the facility",
     {"longitude": 0.0}),
    (ModellingAuthority, EditableDevice, DeviceType.ModellingAuthority, "",
     ":param name: Name of the modelling authority", {}),
    (BranchGroup, EditableDevice, DeviceType.BranchGroupDevice, "", ":param name: Name of the branch group",
     {"group_type": BranchGroupTypes.GenericGroup}),
    (ContingencyGroup, EditableDevice, DeviceType.ContingencyGroupDevice, "",
     ":param name: Name of the contingency group", {"category": ""}),
    (InvestmentGroup, EditableDevice, DeviceType.InvestmentsGroupDevice, "",
     ":param name: Name of the investment group", {"category": ""}),
    (RemedialActionGroup, EditableDevice, DeviceType.RemedialActionGroupDevice, "",
     ":param name: Name of the remedial action group", {"category": ""}),
    (Contingency, EditableDevice, DeviceType.ContingencyDevice, "", ":param idtag: Contingency ID tag",
     {"device_idtag": "", "prop": ContingencyOperationTypes.Active, "value": 0.0, "group": None}),
    (RemedialAction, EditableDevice, DeviceType.RemedialActionDevice, "", ":param idtag: Remedial action ID tag",
     {"device_idtag": "", "prop": ContingencyOperationTypes.Active, "value": 0.0, "group": None}),
    (Investment, EditableDevice, DeviceType.InvestmentDevice, "", ":param idtag: Investment ID tag",
     {"device_idtag": "", "CAPEX": 0.0, "OPEX": 0.0, "status": True, "group": None}),
    (Fuel, EditableDevice, DeviceType.FuelDevice, "Fuel", ":param name: Name of the fuel",
     {"cost": 0.0, "color": ""}),
    (EmissionGas, EditableDevice, DeviceType.EmissionGasDevice, "Fuel", ":param name: Name of the emission gas",
     {"cost": 0.0, "color": ""}),
    (Technology, EditableDevice, DeviceType.Technology, "Fuel", ":param name: Name of the technology",
     {"name2": "", "name3": "", "name4": "", "color": ""}),
]
GROUP_IDS = [c[0].__name__ for c in GROUP_CLASSES]


class TestConstructorDefaults:
    @pytest.mark.parametrize("cls, base, dtype, name, first_param, props", GROUP_CLASSES, ids=GROUP_IDS)
    def test_defaults(self, cls, base, dtype, name, first_param, props):
        g = cls()
        assert type(g) is cls and isinstance(g, base) and cls.__bases__ == (base,)
        assert (g.get_name(), g.get_code(), g.get_comment()) == (name, "", "")
        assert g.get_device_type() == dtype and HEX32.fullmatch(g.get_idtag())
        assert g.get_action() == vudezaza.ActionType.NoAction
        for prop, default in props.items():
            assert getattr(g, prop) == default, prop
        doc = doc_of(cls.__init__)
        assert doc.startswith("Constructor for " + cls.__name__ + ".\n\n" + first_param)
        with pytest.raises(AttributeError):
            g.undefined_attribute = 1

    def test_generic_area_group(self):
        with pytest.raises(TypeError):
            GenericAreaGroup()
        with pytest.raises(TypeError):
            GenericAreaGroup(None, "x")
        g = GenericAreaGroup(DeviceType.ZoneDevice, "z")
        assert type(g) is GenericAreaGroup and g.get_device_type() == DeviceType.ZoneDevice and g.get_name() == "z"
        assert doc_of(GenericAreaGroup.__init__) == (
            "Constructor for GenericAreaGroup.\n\n:param dtype: Device type\n:param name: Name of the group\n:param "
            "idtag: ID tag\n:param code: Code"
        )
        g.latitude = 52
        assert g.latitude == 52.0 and isinstance(g.latitude, float)
        with pytest.raises(TypeError):
            g.longitude = "east"
        assert g.longitude == 0.0
        assert not hasattr(ModellingAuthority(), "latitude")

    def test_positional_and_keyword_texts(self):
        assert Zone("z").get_name() == "z"
        z = Zone(code="Z1")
        assert (z.get_name(), z.get_code()) == ("", "Z1")
        c = ContingencyGroup("n", "", "c", "N-1")
        assert (c.get_name(), c.get_code(), c.category) == ("n", "c", "N-1")
        assert Fuel("coal", code="C").get_code() == "C"

    def test_quoted_docstrings(self):
        assert doc_of(Investment.__init__).endswith(
            ":param status_: Investment status (active or not)\n:param group: Pointer to the associated "
            "InvestmentGroup"
        )
        assert Contingency.prop.__doc__ == (
            "Property indicating the contingency operation type.\n\n:getter: Get the operation type.\n:setter: Set "
            "the operation type."
        )
        assert Technology.name4.__doc__.startswith("The quaternary name of the technology.")
        assert Area.latitude.__doc__ == "Latitude of the area group.\n\n:getter: Get the latitude.\n:setter: Set the latitude."


class TestEventsAndInvestments:
    @pytest.mark.parametrize(
        "cls, group_cls, wrong_groups",
        [
            (Contingency, ContingencyGroup, [RemedialActionGroup, InvestmentGroup]),
            (RemedialAction, RemedialActionGroup, [ContingencyGroup, InvestmentGroup]),
        ],
    )
    def test_event_arguments_and_group(self, cls, group_cls, wrong_groups):
        group = group_cls("g")
        e = cls(device_idtag="dev", prop=ContingencyOperationTypes.PowerPercentage, value=50, group=group)
        assert HEX32.fullmatch(e.get_idtag()) and (e.get_name(), e.get_code()) == ("", "")
        assert (e.device_idtag, e.prop, e.value) == ("dev", ContingencyOperationTypes.PowerPercentage, 50.0)
        assert e.group is group
        p = cls("0123456789abcdef0123456789abcdef", "d", "n", "c", ContingencyOperationTypes.Active, 1.5, None)
        assert (p.get_idtag(), p.get_name(), p.get_code(), p.group) == ("0123456789abcdef0123456789abcdef", "n", "c",
                                                                        None)
        for wrong in wrong_groups:
            with pytest.raises(TypeError):
                cls(group=wrong("x"))
            with pytest.raises(TypeError):
                e.group = wrong("x")
            assert e.group is group
        e.group = None
        assert e.group is None
        with pytest.raises(TypeError):
            cls(prop=None)
        with pytest.raises(TypeError):
            e.prop = None
        with pytest.raises(TypeError):
            e.prop = 1
        assert e.prop == ContingencyOperationTypes.PowerPercentage

    def test_prop_is_a_view_of_the_field(self):
        c = Contingency()
        prop = c.prop
        c.prop = ContingencyOperationTypes.PowerPercentage
        assert prop == ContingencyOperationTypes.PowerPercentage
        g = BranchGroup()
        kind = g.group_type
        g.group_type = BranchGroupTypes.TransformerGroup
        assert kind == BranchGroupTypes.TransformerGroup

    def test_investment(self):
        group = InvestmentGroup("g")
        i = Investment(status=0, group=group, CAPEX=2)
        assert i.status is False and i.CAPEX == 2.0 and i.group is group
        i.CAPEX = 5
        i.status = True
        assert (i.CAPEX, i.status) == (5.0, True)
        with pytest.raises(TypeError):
            i.group = ContingencyGroup("wrong")
        assert i.group is group

    def test_a_list_of_contingencies_round_trips_through_the_grid(self):
        grid = vudezaza.MultiCircuit()
        group = ContingencyGroup("g")
        events = [Contingency(device_idtag=str(k), group=group) for k in range(3)]
        grid.contingencies = events
        grid.add_contingency_group(group)
        back = grid.contingencies
        assert all(a is b for a, b in zip(back, events)) and back[1].group is group


class TestAssociations:
    def test_association_links_the_object_itself(self):
        tech = Technology("solar")
        a = Association(tech, 2)
        assert a.api_object is tech and a.value == 2.0 and a.get_api_object_idtag() == tech.get_idtag()
        fuel = Fuel("gas")
        a.api_object = fuel
        assert a.api_object is fuel and type(a.api_object) is Fuel
        gas = EmissionGas("CO2")
        a.api_object = gas
        assert type(a.api_object) is EmissionGas
        # The link is shared: a change to the linked object shows through the association.
        gas.set_idtag("changed")
        assert a.get_api_object_idtag() == "changed"

    @pytest.mark.parametrize(
        "call",
        [
            lambda f: Association(None, 1.0),
            lambda f: Association(api_obj=None, value=1.0),
            lambda f: Association(Area("a"), 1.0),
            lambda f: Association(f, None),
            lambda f: Associations(DeviceType.FuelDevice).add(None),
            lambda f: Associations(DeviceType.FuelDevice).add(val=None),
            lambda f: Associations(DeviceType.FuelDevice).remove(None),
            lambda f: Associations(DeviceType.FuelDevice).add_object(None, 1.0),
            lambda f: Associations(DeviceType.FuelDevice).add_object(api_obj=None, val=1.0),
            lambda f: Associations(DeviceType.FuelDevice).add_object(Zone(), 1.0),
            lambda f: Associations(None),
            lambda f: Associations(3),
        ],
    )
    def test_none_and_foreign_objects_are_refused(self, call):
        with pytest.raises(TypeError):
            call(Fuel())

    def test_api_object_setter_refuses_none(self):
        fuel = Fuel()
        a = Association(fuel, 1.0)
        with pytest.raises(TypeError):
            a.api_object = None
        assert a.api_object is fuel and a.get_api_object_idtag() == fuel.get_idtag()

    def test_equality(self):
        f = Fuel()
        t = Technology(idtag=f.get_idtag())
        assert Association(f, 2.0) == Association(f, 2.0)
        assert Association(f, 2.0) != Association(f, 2.5)
        assert not (Association(f, math.nan) == Association(f, math.nan))
        # Kinds are not compared: same idtag and value is equal.
        assert Association(f, 1.0) == Association(t, 1.0)
        assert (Association(f, 1.0) == 1.0) is False and (Association(f, 1.0) != None) is True  # noqa: E711
        with pytest.raises(TypeError):
            hash(Association(f, 1.0))

    def test_repeated_objects_and_absent_keys_are_no_error(self):
        fuel, other = Fuel("a"), Fuel("b")
        links = Associations(DeviceType.FuelDevice)
        links.add(Association(fuel, 1.0))
        links.add(Association(fuel, 9.0))
        links.add_object(other, 2)
        # Absent keys are no error.
        links.remove_by_key("not there")
        links.remove(Association(Technology(), 0.0))
        links.remove(Association(fuel, 123.0))  # by key: the value is not compared
        links.remove_by_key(other.get_idtag())
        for name in ("__len__", "__iter__", "dtype", "data"):
            assert not hasattr(links, name)

    def test_docstrings(self):
        assert doc_of(Association.__init__) == (
            "Constructor for Association.\n\n:param api_obj: API object pointer (Fuel, Technology, or "
            "EmissionGas)\n:param value: Association value"
        )
        assert doc_of(Associations.add_object) == (
            "Add an API object and its associated value.\n\n:param api_obj: The API object (Fuel, Technology, or "
            "EmissionGas).\n:param val: The value associated with the object."
        )
        assert Association.value.__doc__ == (
            "The association value.\n\n:getter: Get the association value.\n:setter: Set the association value."
        )

    def test_association_keeps_its_object_alive(self):
        a = Association(Fuel("kept"), 1.0)
        gc.collect()
        assert a.api_object.get_name() == "kept"
