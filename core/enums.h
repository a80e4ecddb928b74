/*
 * Defines the enumerations of the model with an explicit number for each member. As the numbers
 * are what device fields, profiles and option records store, changing one changes the meaning of
 * data already held; give a new member an unused number. Members that need a text also need a row
 * in the tables of core/enum_texts.cpp, which are matched by value. The same member name may carry
 * different numbers in different types, so a stored integer means nothing without its type.
 */
#pragma once

#include <cstdint>

namespace ondrix {

// The model enumerations, one definition for the engine and the Python module. All are scoped and stored as a
// signed 32-bit int in device fields, profiles and option records; none has flag semantics. BusMode and
// ConverterControlType start at 1, so a zero field means "never set".

enum class DeviceType : int32_t {
    // The numbers run from 0 to 79 without a gap, and the text table follows the same order. A
    // zeroed field reads as NoDevice.
    NoDevice = 0,
    TimeDevice = 1,
    CircuitDevice = 2,
    BusDevice = 3,
    BranchDevice = 4,
    BranchTypeDevice = 5,
    LineDevice = 6,
    LineTypeDevice = 7,
    Transformer2WDevice = 8,
    Transformer3WDevice = 9,
    WindingDevice = 10,
    SeriesReactanceDevice = 11,
    HVDCLineDevice = 12,
    DCLineDevice = 13,
    VscDevice = 14,
    BatteryDevice = 15,
    LoadDevice = 16,
    CurrentInjectionDevice = 17,
    ControllableShuntDevice = 18,
    GeneratorDevice = 19,
    StaticGeneratorDevice = 20,
    ShuntDevice = 21,
    ShuntLikeDevice = 22,
    UpfcDevice = 23,
    ExternalGridDevice = 24,
    LoadLikeDevice = 25,
    BranchGroupDevice = 26,
    LambdaDevice = 27,
    PiMeasurementDevice = 28,
    QiMeasurementDevice = 29,
    PfMeasurementDevice = 30,
    QfMeasurementDevice = 31,
    VmMeasurementDevice = 32,
    IfMeasurementDevice = 33,
    WireDevice = 34,
    SequenceLineDevice = 35,
    UnderGroundLineDevice = 36,
    OverheadLineTypeDevice = 37,
    AnyLineTemplateDevice = 38,
    TransformerTypeDevice = 39,
    SwitchDevice = 40,
    GenericArea = 41,
    SubstationDevice = 42,
    ConnectivityNodeDevice = 43,
    AreaDevice = 44,
    ZoneDevice = 45,
    CountryDevice = 46,
    CommunityDevice = 47,
    RegionDevice = 48,
    MunicipalityDevice = 49,
    BusBarDevice = 50,
    VoltageLevelDevice = 51,
    VoltageLevelTemplate = 52,
    Technology = 53,
    TechnologyGroup = 54,
    TechnologyCategory = 55,
    ContingencyDevice = 56,
    ContingencyGroupDevice = 57,
    RemedialActionDevice = 58,
    RemedialActionGroupDevice = 59,
    InvestmentDevice = 60,
    InvestmentsGroupDevice = 61,
    FuelDevice = 62,
    EmissionGasDevice = 63,
    GeneratorEmissionAssociation = 64,
    GeneratorFuelAssociation = 65,
    GeneratorTechnologyAssociation = 66,
    DiagramDevice = 67,
    FluidInjectionDevice = 68,
    FluidTurbineDevice = 69,
    FluidPumpDevice = 70,
    FluidP2XDevice = 71,
    FluidPathDevice = 72,
    FluidNodeDevice = 73,
    LineLocation = 74,
    LineLocations = 75,
    ModellingAuthority = 76,
    FacilityDevice = 77,
    SimulationOptionsDevice = 78,
    InterAggregationInfo = 79,
};

// No member has the value 0, so a zeroed field has to be set before it is turned into text, or
// busModeToString throws.
enum class BusMode : int32_t {
    PQ = 1,
    PV = 2,
    Slack = 3,
    PQV = 4,
    P = 5,
};

enum class CpfStopAt : int32_t {
    Nose = 0,
    ExtraOverloads = 1,
    Full = 2,
};

enum class CpfParametrization : int32_t {
    Natural = 0,
    ArcLength = 1,
    PseudoArcLength = 2,
};

// Unlike BusMode, this starts at 0, so a zeroed field is a valid PQ and cannot be told apart from
// one set on purpose.
enum class ExternalGridMode : int32_t {
    PQ = 0,
    PV = 1,
    VD = 2,
};

// FromPlugin is 6 here but 4 in InvestmentsEvaluationObjectives, so the two fields cannot share a
// number check.
enum class InvestmentEvaluationMethod : int32_t {
    Independent = 0,
    Hyperopt = 1,
    MVRSM = 2,
    NSGA3 = 3,
    Random = 4,
    MixedVariableGA = 5,
    FromPlugin = 6,
};

enum class BranchImpedanceMode : int32_t {
    Specified = 0,
    Upper = 1,
    Lower = 2,
};

// NoSolver is the last member, not 0. A zeroed field therefore selects NR, and the absence of a
// solver must be set explicitly.
enum class SolverType : int32_t {
    NR = 0,
    NRFD_XB = 1,
    NRFD_BX = 2,
    GAUSS = 3,
    DC = 4,
    HELM = 5,
    ZBUS = 6,
    PowellDogLeg = 7,
    IWAMOTO = 8,
    CONTINUATION_NR = 9,
    HELMZ = 10,
    LM = 11,
    FASTDECOUPLED = 12,
    LACPF = 13,
    LINEAR_OPF = 14,
    NONLINEAR_OPF = 15,
    SIMPLE_OPF = 16,
    Proportional_OPF = 17,
    DYCORS_OPF = 18,
    GA_OPF = 19,
    NELDER_MEAD_OPF = 20,
    BFS = 21,
    BFS_linear = 22,
    Constant_Impedance_linear = 23,
    NoSolver = 24,
};

enum class MIPSolvers : int32_t {
    HIGHS = 0,
    SCIP = 1,
    CPLEX = 2,
    GUROBI = 3,
    XPRESS = 4,
};

enum class TimeGrouping : int32_t {
    NoGrouping = 0,
    Monthly = 1,
    Weekly = 2,
    Daily = 3,
    Hourly = 4,
};

// Area is 1 and All is 2 here, while ContingencyFilteringMethods has Area as 3 and All as 0.
enum class ZonalGrouping : int32_t {
    NoGrouping = 0,
    Area = 1,
    All = 2,
};

// HELM is 2 here and 5 in SolverType; casting between the two would turn this HELM into NRFD_BX.
enum class ContingencyMethod : int32_t {
    PowerFlow = 0,
    OptimalPowerFlow = 1,
    HELM = 2,
    PTDF = 3,
};

enum class DiagramType : int32_t {
    Schematic = 0,
    SubstationLineMap = 1,
};

enum class AcOpfMode : int32_t {
    ACOPFstd = 0,
    ACOPFslacks = 1,
    ACOPFMaxInjections = 2,
};

// The value 0 is fixed, so a zeroed field means no active control, and the same holds for
// TapPhaseControl.
enum class TapModuleControl : int32_t {
    fixed = 0,
    Vm = 1,
    Qf = 2,
    Qt = 3,
};

enum class TapPhaseControl : int32_t {
    fixed = 0,
    Pf = 1,
    Pt = 2,
};

// The digit in each member name equals its value and also opens its text, "0:Free" and "1:Pset"
// aside from wording, so a renumbering touches all three.
enum class HvdcControlType : int32_t {
    type_0_free = 0,
    type_1_Pset = 1,
};

enum class GenerationNtcFormulation : int32_t {
    Proportional = 0,
    Optimal = 1,
};

enum class TimeFrame : int32_t {
    Continuous = 0,
};

// The digit in ph3 is part of the name only; its value is 0.
enum class FaultType : int32_t {
    ph3 = 0,
    LG = 1,
    LL = 2,
    LLG = 3,
};

// A connection has one member whichever side comes first, so code holding the letters the other
// way round must swap them: there is GS but no SG.
enum class WindingsConnection : int32_t {
    GG = 0,
    GS = 1,
    GD = 2,
    SS = 3,
    SD = 4,
    DD = 5,
};

enum class ActionType : int32_t {
    NoAction = 0,
    Add = 1,
    Modify = 2,
    Delete = 3,
};

// LineLocations is 2 here and 75 in DeviceType, where it names a device type instead of a kind of
// sub-object.
enum class SubObjectType : int32_t {
    Profile = 0,
    GeneratorQCurve = 1,
    LineLocations = 2,
    TapChanger = 3,
    Array = 4,
    ObjectsList = 5,
    Associations = 6,
};

enum class TapChangerTypes : int32_t {
    NoRegulation = 0,
    VoltageRegulation = 1,
    Asymmetrical = 2,
    Symmetrical = 3,
};

enum class BuildStatus : int32_t {
    Commissioned = 0,
    Decommissioned = 1,
    Planned = 2,
    Candidate = 3,
    PlannedDecommission = 4,
};

enum class AvailableTransferMode : int32_t {
    Generation = 0,
    InstalledPower = 1,
    Load = 2,
    GenerationAndLoad = 3,
};

enum class InvestmentsEvaluationObjectives : int32_t {
    PowerFlow = 0,
    TimeSeriesPowerFlow = 1,
    OptimalPowerFlow = 2,
    TimeSeriesOptimalPowerFlow = 3,
    FromPlugin = 4,
};

// The numbers are no scale of severity: Error is lowest and Divergence comes after Information, so
// filter by member and not with a less-than test. A zeroed field reads as Error.
enum class LogSeverity : int32_t {
    Error = 0,
    Warning = 1,
    Information = 2,
    Divergence = 3,
};

enum class NodalCapacityMethod : int32_t {
    NonlinearOptimization = 0,
    LinearOptimization = 1,
    CPF = 2,
};

// A time series run has no fixed distance from its single run: PowerFlow_run is 2 and its series
// 5, while ContingencyAnalysis_run is 21 and its series 22. Map them by name, not by adding an
// offset. NoSim is 33, and a zeroed field reads as DesignView.
enum class SimulationType : int32_t {
    DesignView = 0,
    TemplateDriver = 1,
    PowerFlow_run = 2,
    ShortCircuit_run = 3,
    MonteCarlo_run = 4,
    PowerFlowTimeSeries_run = 5,
    ClusteringAnalysis_run = 6,
    ContinuationPowerFlow_run = 7,
    LatinHypercube_run = 8,
    StochasticPowerFlow = 9,
    Cascade_run = 10,
    OPF_run = 11,
    OPF_NTC_run = 12,
    OPF_NTC_TS_run = 13,
    OPFTimeSeries_run = 14,
    TransientStability_run = 15,
    TopologyReduction_run = 16,
    LinearAnalysis_run = 17,
    LinearAnalysis_TS_run = 18,
    NonLinearAnalysis_run = 19,
    NonLinearAnalysis_TS_run = 20,
    ContingencyAnalysis_run = 21,
    ContingencyAnalysisTS_run = 22,
    Delete_and_reduce_run = 23,
    NetTransferCapacity_run = 24,
    NetTransferCapacityTS_run = 25,
    SigmaAnalysis_run = 26,
    NodeGrouping_run = 27,
    InputsAnalysis_run = 28,
    OptimalNetTransferCapacityTimeSeries_run = 29,
    InvestmentsEvaluation_run = 30,
    TopologyProcessor_run = 31,
    NodalCapacityTimeSeries_run = 32,
    NoSim = 33,
};

// Done is 0, so a status that starts zeroed already reads as finished; set Waiting or Running
// explicitly.
enum class JobStatus : int32_t {
    Done = 0,
    Running = 1,
    Failed = 2,
    Waiting = 3,
    Cancelled = 4,
};

enum class ContingencyFilteringMethods : int32_t {
    All = 0,
    Country = 1,
    Zone = 2,
    Area = 3,
};

enum class SubstationTypes : int32_t {
    SingleBar = 0,
    SingleBarWithBypass = 1,
    SingleBarWithSplitter = 2,
    DoubleBar = 3,
    DoubleBarWithBypass = 4,
    DoubleBarWithTransference = 5,
    DoubleBarDuplex = 6,
    Ring = 7,
    BreakerAndAHalf = 8,
};

enum class ContingencyOperationTypes : int32_t {
    Active = 0,
    PowerPercentage = 1,
};

enum class BranchGroupTypes : int32_t {
    LineSegmentsGroup = 0,
    TransformerGroup = 1,
    GenericGroup = 2,
};

// As in BusMode, 0 is no member, so an unset control cannot pass for Vm_dc.
enum class ConverterControlType : int32_t {
    Vm_dc = 1,
    Vm_ac = 2,
    Va_ac = 3,
    Q_ac = 4,
    P_dc = 5,
    P_ac = 6,
};

} // namespace ondrix
