import operator
import pickle

import pytest

import vudezaza

# (class, value of the first member, members in value order); values run by position without gaps.
ENUMS = [
    ("DeviceType", 0, (
        "NoDevice TimeDevice CircuitDevice BusDevice BranchDevice BranchTypeDevice LineDevice "
        "LineTypeDevice Transformer2WDevice Transformer3WDevice WindingDevice "
        "SeriesReactanceDevice HVDCLineDevice DCLineDevice VscDevice BatteryDevice LoadDevice "
        "CurrentInjectionDevice ControllableShuntDevice GeneratorDevice StaticGeneratorDevice "
        "ShuntDevice ShuntLikeDevice UpfcDevice ExternalGridDevice LoadLikeDevice "
        "BranchGroupDevice LambdaDevice PiMeasurementDevice QiMeasurementDevice "
        "PfMeasurementDevice QfMeasurementDevice VmMeasurementDevice IfMeasurementDevice "
        "WireDevice SequenceLineDevice UnderGroundLineDevice OverheadLineTypeDevice "
        "AnyLineTemplateDevice TransformerTypeDevice SwitchDevice GenericArea "
        "SubstationDevice ConnectivityNodeDevice AreaDevice ZoneDevice CountryDevice "
        "CommunityDevice RegionDevice MunicipalityDevice BusBarDevice VoltageLevelDevice "
        "VoltageLevelTemplate Technology TechnologyGroup TechnologyCategory ContingencyDevice "
        "ContingencyGroupDevice RemedialActionDevice RemedialActionGroupDevice "
        "InvestmentDevice InvestmentsGroupDevice FuelDevice EmissionGasDevice "
        "GeneratorEmissionAssociation GeneratorFuelAssociation GeneratorTechnologyAssociation "
        "DiagramDevice FluidInjectionDevice FluidTurbineDevice FluidPumpDevice FluidP2XDevice "
        "FluidPathDevice FluidNodeDevice LineLocation LineLocations ModellingAuthority "
        "FacilityDevice SimulationOptionsDevice InterAggregationInfo"
    )),
    ("BusMode", 1, "PQ PV Slack PQV P"),
    ("CpfStopAt", 0, "Nose ExtraOverloads Full"),
    ("CpfParametrization", 0, "Natural ArcLength PseudoArcLength"),
    ("ExternalGridMode", 0, "PQ PV VD"),
    ("InvestmentEvaluationMethod", 0, "Independent Hyperopt MVRSM NSGA3 Random MixedVariableGA FromPlugin"),
    ("BranchImpedanceMode", 0, "Specified Upper Lower"),
    ("SolverType", 0, (
        "NR NRFD_XB NRFD_BX GAUSS DC HELM ZBUS PowellDogLeg IWAMOTO CONTINUATION_NR HELMZ LM "
        "FASTDECOUPLED LACPF LINEAR_OPF NONLINEAR_OPF SIMPLE_OPF Proportional_OPF DYCORS_OPF "
        "GA_OPF NELDER_MEAD_OPF BFS BFS_linear Constant_Impedance_linear NoSolver"
    )),
    ("MIPSolvers", 0, "HIGHS SCIP CPLEX GUROBI XPRESS"),
    ("TimeGrouping", 0, "NoGrouping Monthly Weekly Daily Hourly"),
    ("ZonalGrouping", 0, "NoGrouping Area All"),
    ("ContingencyMethod", 0, "PowerFlow OptimalPowerFlow HELM PTDF"),
    ("DiagramType", 0, "Schematic SubstationLineMap"),
    ("AcOpfMode", 0, "ACOPFstd ACOPFslacks ACOPFMaxInjections"),
    ("TapModuleControl", 0, "fixed Vm Qf Qt"),
    ("TapPhaseControl", 0, "fixed Pf Pt"),
    ("HvdcControlType", 0, "type_0_free type_1_Pset"),
    ("GenerationNtcFormulation", 0, "Proportional Optimal"),
    ("TimeFrame", 0, "Continuous"),
    ("FaultType", 0, "ph3 LG LL LLG"),
    ("WindingsConnection", 0, "GG GS GD SS SD DD"),
    ("ActionType", 0, "NoAction Add Modify Delete"),
    ("SubObjectType", 0, "Profile GeneratorQCurve LineLocations TapChanger Array ObjectsList Associations"),
    ("TapChangerTypes", 0, "NoRegulation VoltageRegulation Asymmetrical Symmetrical"),
    ("BuildStatus", 0, "Commissioned Decommissioned Planned Candidate PlannedDecommission"),
    ("AvailableTransferMode", 0, "Generation InstalledPower Load GenerationAndLoad"),
    ("InvestmentsEvaluationObjectives", 0, "PowerFlow TimeSeriesPowerFlow OptimalPowerFlow TimeSeriesOptimalPowerFlow FromPlugin"),
    ("LogSeverity", 0, "Error Warning Information Divergence"),
    ("NodalCapacityMethod", 0, "NonlinearOptimization LinearOptimization CPF"),
    ("SimulationType", 0, (
        "DesignView TemplateDriver PowerFlow_run ShortCircuit_run MonteCarlo_run "
        "PowerFlowTimeSeries_run ClusteringAnalysis_run ContinuationPowerFlow_run "
        "LatinHypercube_run StochasticPowerFlow Cascade_run OPF_run OPF_NTC_run "
        "OPF_NTC_TS_run OPFTimeSeries_run TransientStability_run TopologyReduction_run "
        "LinearAnalysis_run LinearAnalysis_TS_run NonLinearAnalysis_run "
        "NonLinearAnalysis_TS_run ContingencyAnalysis_run ContingencyAnalysisTS_run "
        "Delete_and_reduce_run NetTransferCapacity_run NetTransferCapacityTS_run "
        "SigmaAnalysis_run NodeGrouping_run InputsAnalysis_run "
        "OptimalNetTransferCapacityTimeSeries_run InvestmentsEvaluation_run "
        "TopologyProcessor_run NodalCapacityTimeSeries_run NoSim"
    )),
    ("JobStatus", 0, "Done Running Failed Waiting Cancelled"),
    ("ContingencyFilteringMethods", 0, "All Country Zone Area"),
    ("SubstationTypes", 0, (
        "SingleBar SingleBarWithBypass SingleBarWithSplitter DoubleBar DoubleBarWithBypass "
        "DoubleBarWithTransference DoubleBarDuplex Ring BreakerAndAHalf"
    )),
    ("ContingencyOperationTypes", 0, "Active PowerPercentage"),
    ("BranchGroupTypes", 0, "LineSegmentsGroup TransformerGroup GenericGroup"),
    ("ConverterControlType", 1, "Vm_dc Vm_ac Va_ac Q_ac P_dc P_ac"),
]

ENUM_NAMES = [name for name, _, _ in ENUMS]


def members_of(entry):
    name, start, names = entry
    return [(member, start + i) for i, member in enumerate(names.split())]


def enum_classes():
    return [getattr(vudezaza, name) for name in ENUM_NAMES]


def test_all_36_registered_right_after_get_version():
    names = list(vars(vudezaza))
    first = names.index("get_version") + 1
    assert names[first : first + 36] == ENUM_NAMES
    assert len(ENUMS) == 36
    assert sum(len(members_of(e)) for e in ENUMS) == 272


@pytest.mark.parametrize("entry", ENUMS, ids=ENUM_NAMES)
def test_members_and_values(entry):
    cls = getattr(vudezaza, entry[0])
    expected = members_of(entry)
    assert list(cls.__members__) == [m for m, _ in expected]
    for member, value in expected:
        obj = getattr(cls, member)
        assert isinstance(obj, cls)
        assert cls.__members__[member] is obj
        assert obj.value == value
        assert int(obj) == value
        assert operator.index(obj) == value
        assert obj.name == member
        assert hash(obj) == hash(value)
        assert cls(value) == obj
        assert obj.__getstate__() == value
    # No descriptions: the library's listing of the bare member names.
    assert cls.__doc__ == "Members:" + "".join("\n\n  " + m for m, _ in expected)


@pytest.mark.parametrize(
    "cls_name, member, value",
    [
        ("BusMode", "PQ", 1),
        ("ExternalGridMode", "PQ", 0),
        ("BusMode", "PV", 2),
        ("ExternalGridMode", "PV", 1),
        ("SolverType", "HELM", 5),
        ("ContingencyMethod", "HELM", 2),
        ("ContingencyMethod", "OptimalPowerFlow", 1),
        ("InvestmentsEvaluationObjectives", "OptimalPowerFlow", 2),
        ("ContingencyMethod", "PowerFlow", 0),
        ("InvestmentsEvaluationObjectives", "PowerFlow", 0),
        ("InvestmentEvaluationMethod", "FromPlugin", 6),
        ("InvestmentsEvaluationObjectives", "FromPlugin", 4),
        ("ZonalGrouping", "Area", 1),
        ("ContingencyFilteringMethods", "Area", 3),
        ("ZonalGrouping", "All", 2),
        ("ContingencyFilteringMethods", "All", 0),
        ("TimeGrouping", "NoGrouping", 0),
        ("ZonalGrouping", "NoGrouping", 0),
        ("TapModuleControl", "fixed", 0),
        ("TapPhaseControl", "fixed", 0),
        ("DeviceType", "LineLocations", 75),
        ("SubObjectType", "LineLocations", 2),
        ("DeviceType", "InterAggregationInfo", 79),
        ("LogSeverity", "Divergence", 3),
        ("SimulationType", "NoSim", 33),
        ("ConverterControlType", "P_ac", 6),
    ],
)
def test_shared_names_keep_their_own_values(cls_name, member, value):
    assert getattr(getattr(vudezaza, cls_name), member).value == value


def test_long_enumerations_and_single_member():
    assert len(vudezaza.DeviceType.__members__) == 80
    assert len(vudezaza.SolverType.__members__) == 25
    assert len(vudezaza.SimulationType.__members__) == 34
    assert list(vudezaza.TimeFrame.__members__) == ["Continuous"]
    keys = list(vudezaza.DeviceType.__members__)
    assert (keys[0], keys[-1]) == ("NoDevice", "InterAggregationInfo")


def test_construction_from_int():
    BusMode = vudezaza.BusMode
    made = BusMode(1)
    assert made == BusMode.PQ and made is not BusMode.PQ
    assert BusMode(value=3) == BusMode.Slack
    assert int(BusMode.Slack) == 3
    for cls in (BusMode, vudezaza.ConverterControlType):
        zero = cls(0)
        assert zero.name == "???"
        assert all(zero != m for m in cls.__members__.values())
    assert BusMode(2**31 - 1).value == 2**31 - 1
    assert BusMode(-(2**31)).value == -(2**31)


@pytest.mark.parametrize("arg", [1.0, "PQ", None, 2**31, -(2**31) - 1])
def test_construction_refuses_non_int(arg):
    with pytest.raises(TypeError):
        vudezaza.BusMode(arg)


def test_equality_only_within_one_enumeration():
    BusMode, ExternalGridMode = vudezaza.BusMode, vudezaza.ExternalGridMode
    # Same value 1, different enumerations.
    assert BusMode.PQ.value == ExternalGridMode.PV.value
    cases = [
        (BusMode.PQ, ExternalGridMode.PV),
        (BusMode.PQ, 1),
        (BusMode.PQ, None),
        (BusMode.PQ, "PQ"),
        (vudezaza.TapModuleControl.fixed, vudezaza.TapPhaseControl.fixed),
        (vudezaza.SolverType.HELM, vudezaza.ContingencyMethod.HELM),
    ]
    for a, b in cases:
        assert not (a == b), (a, b)
        assert a != b, (a, b)
        assert not (b == a), (a, b)
    assert BusMode.PQ == BusMode(1)
    assert not (BusMode.PQ != BusMode(1))


@pytest.mark.parametrize(
    "op",
    [operator.lt, operator.le, operator.gt, operator.ge, operator.and_, operator.or_, operator.xor, operator.add,
     operator.sub, operator.mul],
    ids=lambda op: op.__name__,
)
def test_no_ordering_bitwise_or_arithmetic(op):
    BusMode = vudezaza.BusMode
    for other in (BusMode.PV, 2):
        with pytest.raises(TypeError):
            op(BusMode.PQ, other)
    with pytest.raises(TypeError):
        ~BusMode.PQ
    with pytest.raises(TypeError):
        -BusMode.PQ


def test_enum_parameters_refuse_plain_int_and_other_enums():
    # __int__ and value take the enumeration itself: the library's caster for it refuses anything else.
    BusMode = vudezaza.BusMode
    for wrong in (1, vudezaza.ExternalGridMode.PV, None, 1.0):
        with pytest.raises(TypeError):
            BusMode.__int__(wrong)
        with pytest.raises(TypeError):
            BusMode.value.fget(wrong)
    assert BusMode.__int__(BusMode.P) == 5


def test_members_are_not_in_the_module_namespace():
    for name in ("PQ", "Slack", "NoDevice", "HELM", "fixed", "Divergence"):
        assert not hasattr(vudezaza, name), name
    classes = tuple(enum_classes())
    for entry in ENUMS:
        for member, _ in members_of(entry):
            # Some member names (Technology, TapChanger, ...) are also names of model classes.
            assert not isinstance(getattr(vudezaza, member, None), classes), member


def test_members_serve_as_dict_keys_and_survive_pickling():
    BuildStatus = vudezaza.BuildStatus
    assert hash(BuildStatus.Planned) == hash(2)
    table = {BuildStatus.Planned: "p", vudezaza.TapChangerTypes.Asymmetrical: "a"}
    assert table[BuildStatus(2)] == "p"
    assert BuildStatus.Planned in table and 2 not in table
    rebuilt = BuildStatus.__new__(BuildStatus)
    rebuilt.__setstate__(BuildStatus.Planned.__getstate__())
    assert rebuilt == BuildStatus.Planned
    for member in enum_classes()[0].__members__.values():
        assert pickle.loads(pickle.dumps(member)) == member


def test_text_forms_are_the_library_ones():
    # The engine's texts ("Fixed", "Tower") play no part in Python.
    assert str(vudezaza.TapModuleControl.fixed) == "TapModuleControl.fixed"
    assert repr(vudezaza.DeviceType.OverheadLineTypeDevice) == "<DeviceType.OverheadLineTypeDevice: 37>"
