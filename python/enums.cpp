/*
 * Publishes the engine's enumerations as Python classes on the extension module, so Python code
 * can pass, receive and compare their members by name. Control enters through bindEnums, which
 * hands lists of name and value pairs to the bindEnum template and sends the long DeviceType,
 * SolverType and SimulationType lists through helpers of their own. The numbers behind the members
 * come from core/enums.h; the lists here decide which of them have a Python name. An enumeration
 * has to be registered before a binding converts one of its values, for instance as a default
 * argument, because pybind11 converts defaults while the function is being defined.
 */
#include "python/bindings.h"

#include "core/enums.h"

#include <initializer_list>
#include <utility>

namespace py = pybind11;

namespace ondrix {

namespace {

// No arithmetic option and no export of values: the scoped enumerations compare only within their own class, and
// their members stay off the module namespace, where names such as PQ or HELM would collide.
template <typename E>
void bindEnum(py::module_& m, const char* name, std::initializer_list<std::pair<const char*, E>> members) {
    // The constructor creates the Python class at once and stores it on the module, so the class
    // outlives this local handle. pybind11 throws if the module already holds something under that
    // name or if E is already registered, so running the same bindEnum call twice fails instead of
    // replacing the class.
    py::enum_<E> registration(m, name);
    // The pairs sit in a temporary array that lives until the caller's statement ends, so a
    // reference is enough here, but nothing may hold on to it afterwards. List order becomes the
    // order of __members__ and has no effect on the numbers. An empty list would leave a class
    // without named members.
    for (const auto& member : members) {
        // The pair {"PQ", BusMode::PQ} becomes BusMode.PQ in Python, and int(BusMode.PQ) gives the
        // C++ number. Repeating a string within one list throws during registration. Listing one
        // value under two strings does not: both attributes work, and the string listed first is
        // the one shown when the value is printed.
        registration.value(member.first, member.second);
    }
}

void bindDeviceType(py::module_& m) {
    // The strings repeat the C++ spelling letter for letter, and Python code depends on them:
    // changing only a string compiles, yet takes the old attribute away. The Device ending is no
    // rule to build names from, since GenericArea, Technology, LineLocation, ModellingAuthority
    // and InterAggregationInfo lack it, and UnderGroundLineDevice is written with a capital G.
    bindEnum<DeviceType>(m, "DeviceType",
                         {
                             {"NoDevice", DeviceType::NoDevice},
                             {"TimeDevice", DeviceType::TimeDevice},
                             {"CircuitDevice", DeviceType::CircuitDevice},
                             {"BusDevice", DeviceType::BusDevice},
                             {"BranchDevice", DeviceType::BranchDevice},
                             {"BranchTypeDevice", DeviceType::BranchTypeDevice},
                             {"LineDevice", DeviceType::LineDevice},
                             {"LineTypeDevice", DeviceType::LineTypeDevice},
                             {"Transformer2WDevice", DeviceType::Transformer2WDevice},
                             {"Transformer3WDevice", DeviceType::Transformer3WDevice},
                             {"WindingDevice", DeviceType::WindingDevice},
                             {"SeriesReactanceDevice", DeviceType::SeriesReactanceDevice},
                             {"HVDCLineDevice", DeviceType::HVDCLineDevice},
                             {"DCLineDevice", DeviceType::DCLineDevice},
                             {"VscDevice", DeviceType::VscDevice},
                             {"BatteryDevice", DeviceType::BatteryDevice},
                             {"LoadDevice", DeviceType::LoadDevice},
                             {"CurrentInjectionDevice", DeviceType::CurrentInjectionDevice},
                             {"ControllableShuntDevice", DeviceType::ControllableShuntDevice},
                             {"GeneratorDevice", DeviceType::GeneratorDevice},
                             {"StaticGeneratorDevice", DeviceType::StaticGeneratorDevice},
                             {"ShuntDevice", DeviceType::ShuntDevice},
                             {"ShuntLikeDevice", DeviceType::ShuntLikeDevice},
                             {"UpfcDevice", DeviceType::UpfcDevice},
                             {"ExternalGridDevice", DeviceType::ExternalGridDevice},
                             {"LoadLikeDevice", DeviceType::LoadLikeDevice},
                             {"BranchGroupDevice", DeviceType::BranchGroupDevice},
                             {"LambdaDevice", DeviceType::LambdaDevice},
                             {"PiMeasurementDevice", DeviceType::PiMeasurementDevice},
                             {"QiMeasurementDevice", DeviceType::QiMeasurementDevice},
                             {"PfMeasurementDevice", DeviceType::PfMeasurementDevice},
                             {"QfMeasurementDevice", DeviceType::QfMeasurementDevice},
                             {"VmMeasurementDevice", DeviceType::VmMeasurementDevice},
                             {"IfMeasurementDevice", DeviceType::IfMeasurementDevice},
                             {"WireDevice", DeviceType::WireDevice},
                             {"SequenceLineDevice", DeviceType::SequenceLineDevice},
                             {"UnderGroundLineDevice", DeviceType::UnderGroundLineDevice},
                             {"OverheadLineTypeDevice", DeviceType::OverheadLineTypeDevice},
                             {"AnyLineTemplateDevice", DeviceType::AnyLineTemplateDevice},
                             {"TransformerTypeDevice", DeviceType::TransformerTypeDevice},
                             {"SwitchDevice", DeviceType::SwitchDevice},
                             {"GenericArea", DeviceType::GenericArea},
                             {"SubstationDevice", DeviceType::SubstationDevice},
                             {"ConnectivityNodeDevice", DeviceType::ConnectivityNodeDevice},
                             {"AreaDevice", DeviceType::AreaDevice},
                             {"ZoneDevice", DeviceType::ZoneDevice},
                             {"CountryDevice", DeviceType::CountryDevice},
                             {"CommunityDevice", DeviceType::CommunityDevice},
                             {"RegionDevice", DeviceType::RegionDevice},
                             {"MunicipalityDevice", DeviceType::MunicipalityDevice},
                             {"BusBarDevice", DeviceType::BusBarDevice},
                             {"VoltageLevelDevice", DeviceType::VoltageLevelDevice},
                             {"VoltageLevelTemplate", DeviceType::VoltageLevelTemplate},
                             {"Technology", DeviceType::Technology},
                             {"TechnologyGroup", DeviceType::TechnologyGroup},
                             {"TechnologyCategory", DeviceType::TechnologyCategory},
                             {"ContingencyDevice", DeviceType::ContingencyDevice},
                             {"ContingencyGroupDevice", DeviceType::ContingencyGroupDevice},
                             {"RemedialActionDevice", DeviceType::RemedialActionDevice},
                             {"RemedialActionGroupDevice", DeviceType::RemedialActionGroupDevice},
                             {"InvestmentDevice", DeviceType::InvestmentDevice},
                             {"InvestmentsGroupDevice", DeviceType::InvestmentsGroupDevice},
                             {"FuelDevice", DeviceType::FuelDevice},
                             {"EmissionGasDevice", DeviceType::EmissionGasDevice},
                             {"GeneratorEmissionAssociation", DeviceType::GeneratorEmissionAssociation},
                             {"GeneratorFuelAssociation", DeviceType::GeneratorFuelAssociation},
                             {"GeneratorTechnologyAssociation", DeviceType::GeneratorTechnologyAssociation},
                             {"DiagramDevice", DeviceType::DiagramDevice},
                             {"FluidInjectionDevice", DeviceType::FluidInjectionDevice},
                             {"FluidTurbineDevice", DeviceType::FluidTurbineDevice},
                             {"FluidPumpDevice", DeviceType::FluidPumpDevice},
                             {"FluidP2XDevice", DeviceType::FluidP2XDevice},
                             {"FluidPathDevice", DeviceType::FluidPathDevice},
                             {"FluidNodeDevice", DeviceType::FluidNodeDevice},
                             {"LineLocation", DeviceType::LineLocation},
                             {"LineLocations", DeviceType::LineLocations},
                             {"ModellingAuthority", DeviceType::ModellingAuthority},
                             {"FacilityDevice", DeviceType::FacilityDevice},
                             {"SimulationOptionsDevice", DeviceType::SimulationOptionsDevice},
                             {"InterAggregationInfo", DeviceType::InterAggregationInfo},
                         });
}

// The _OPF members share one class with the other solvers, so pybind11 accepts each of them
// wherever a SolverType is expected. A function that supports only some solvers has to check the
// value it receives.
void bindSolverType(py::module_& m) {
    // Upper and mixed case stand side by side, as in GA_OPF and Proportional_OPF, or BFS and
    // BFS_linear. A solver chosen by text goes through SolverType.__members__, which is
    // case-sensitive: "BFS_linear" is found, "BFS_LINEAR" raises KeyError.
    bindEnum<SolverType>(m, "SolverType",
                         {
                             {"NR", SolverType::NR},
                             {"NRFD_XB", SolverType::NRFD_XB},
                             {"NRFD_BX", SolverType::NRFD_BX},
                             {"GAUSS", SolverType::GAUSS},
                             {"DC", SolverType::DC},
                             {"HELM", SolverType::HELM},
                             {"ZBUS", SolverType::ZBUS},
                             {"PowellDogLeg", SolverType::PowellDogLeg},
                             {"IWAMOTO", SolverType::IWAMOTO},
                             {"CONTINUATION_NR", SolverType::CONTINUATION_NR},
                             {"HELMZ", SolverType::HELMZ},
                             {"LM", SolverType::LM},
                             {"FASTDECOUPLED", SolverType::FASTDECOUPLED},
                             {"LACPF", SolverType::LACPF},
                             {"LINEAR_OPF", SolverType::LINEAR_OPF},
                             {"NONLINEAR_OPF", SolverType::NONLINEAR_OPF},
                             {"SIMPLE_OPF", SolverType::SIMPLE_OPF},
                             {"Proportional_OPF", SolverType::Proportional_OPF},
                             {"DYCORS_OPF", SolverType::DYCORS_OPF},
                             {"GA_OPF", SolverType::GA_OPF},
                             {"NELDER_MEAD_OPF", SolverType::NELDER_MEAD_OPF},
                             {"BFS", SolverType::BFS},
                             {"BFS_linear", SolverType::BFS_linear},
                             {"Constant_Impedance_linear", SolverType::Constant_Impedance_linear},
                             {"NoSolver", SolverType::NoSolver},
                         });
}

// Time series variants are spelled in three ways: PowerFlowTimeSeries_run, LinearAnalysis_TS_run
// and ContingencyAnalysisTS_run. The _run ending is missing from DesignView, TemplateDriver,
// StochasticPowerFlow and NoSim. Python code should therefore look members up by their full name
// and not derive one name from another.
void bindSimulationType(py::module_& m) {
    // NoSim is an ordinary member, not Python's None, and the class defines no truth value of its
    // own. A Python test such as "if simulation_type:" thus passes for NoSim too, whatever its
    // number is; the test has to be a comparison with SimulationType.NoSim. The same holds for
    // NoSolver, NoDevice and NoAction in their classes.
    bindEnum<SimulationType>(
        m, "SimulationType",
        {
            {"DesignView", SimulationType::DesignView},
            {"TemplateDriver", SimulationType::TemplateDriver},
            {"PowerFlow_run", SimulationType::PowerFlow_run},
            {"ShortCircuit_run", SimulationType::ShortCircuit_run},
            {"MonteCarlo_run", SimulationType::MonteCarlo_run},
            {"PowerFlowTimeSeries_run", SimulationType::PowerFlowTimeSeries_run},
            {"ClusteringAnalysis_run", SimulationType::ClusteringAnalysis_run},
            {"ContinuationPowerFlow_run", SimulationType::ContinuationPowerFlow_run},
            {"LatinHypercube_run", SimulationType::LatinHypercube_run},
            {"StochasticPowerFlow", SimulationType::StochasticPowerFlow},
            {"Cascade_run", SimulationType::Cascade_run},
            {"OPF_run", SimulationType::OPF_run},
            {"OPF_NTC_run", SimulationType::OPF_NTC_run},
            {"OPF_NTC_TS_run", SimulationType::OPF_NTC_TS_run},
            {"OPFTimeSeries_run", SimulationType::OPFTimeSeries_run},
            {"TransientStability_run", SimulationType::TransientStability_run},
            {"TopologyReduction_run", SimulationType::TopologyReduction_run},
            {"LinearAnalysis_run", SimulationType::LinearAnalysis_run},
            {"LinearAnalysis_TS_run", SimulationType::LinearAnalysis_TS_run},
            {"NonLinearAnalysis_run", SimulationType::NonLinearAnalysis_run},
            {"NonLinearAnalysis_TS_run", SimulationType::NonLinearAnalysis_TS_run},
            {"ContingencyAnalysis_run", SimulationType::ContingencyAnalysis_run},
            {"ContingencyAnalysisTS_run", SimulationType::ContingencyAnalysisTS_run},
            {"Delete_and_reduce_run", SimulationType::Delete_and_reduce_run},
            {"NetTransferCapacity_run", SimulationType::NetTransferCapacity_run},
            {"NetTransferCapacityTS_run", SimulationType::NetTransferCapacityTS_run},
            {"SigmaAnalysis_run", SimulationType::SigmaAnalysis_run},
            {"NodeGrouping_run", SimulationType::NodeGrouping_run},
            {"InputsAnalysis_run", SimulationType::InputsAnalysis_run},
            {"OptimalNetTransferCapacityTimeSeries_run", SimulationType::OptimalNetTransferCapacityTimeSeries_run},
            {"InvestmentsEvaluation_run", SimulationType::InvestmentsEvaluation_run},
            {"TopologyProcessor_run", SimulationType::TopologyProcessor_run},
            {"NodalCapacityTimeSeries_run", SimulationType::NodalCapacityTimeSeries_run},
            {"NoSim", SimulationType::NoSim},
        });
}

} // namespace

// No enumeration refers to another, so the calls below may stand in any order. They are not a
// unit, though: if one registration throws, the exception leaves through here, the classes made
// before it stay on the module and the later ones are not added. A second call with the same
// module fails at its first registration, DeviceType.
void bindEnums(py::module_& m) {
    bindDeviceType(m);
    // The enumeration is named explicitly because it cannot be deduced: an inner {"PQ",
    // BusMode::PQ} is a braced list without a type of its own. With E fixed to BusMode the pairs
    // convert to the expected type, and an enumerator of another scoped enumeration placed in this
    // list does not compile.
    bindEnum<BusMode>(m, "BusMode",
                      {
                          {"PQ", BusMode::PQ},
                          {"PV", BusMode::PV},
                          {"Slack", BusMode::Slack},
                          {"PQV", BusMode::PQV},
                          {"P", BusMode::P},
                      });
    bindEnum<CpfStopAt>(m, "CpfStopAt",
                        {
                            {"Nose", CpfStopAt::Nose},
                            {"ExtraOverloads", CpfStopAt::ExtraOverloads},
                            {"Full", CpfStopAt::Full},
                        });
    // The class is not a Python enum.Enum: looping over CpfParametrization itself raises
    // TypeError. Code that offers the choices to a user iterates over
    // CpfParametrization.__members__, a dictionary from name to member, here with three entries.
    bindEnum<CpfParametrization>(m, "CpfParametrization",
                                 {
                                     {"Natural", CpfParametrization::Natural},
                                     {"ArcLength", CpfParametrization::ArcLength},
                                     {"PseudoArcLength", CpfParametrization::PseudoArcLength},
                                 });
    // PQ and PV also exist in BusMode, but the classes stay apart. ExternalGridMode.PQ ==
    // BusMode.PQ is False even if both have the same number, and no error is raised, so a mix-up
    // in a Python comparison goes unnoticed. Passing one where the other is expected does raise
    // TypeError.
    bindEnum<ExternalGridMode>(m, "ExternalGridMode",
                               {
                                   {"PQ", ExternalGridMode::PQ},
                                   {"PV", ExternalGridMode::PV},
                                   {"VD", ExternalGridMode::VD},
                               });
    // The class name has a singular Investment, while InvestmentsEvaluationObjectives further down
    // has a plural. Both have a FromPlugin member, so the class name is what tells a method from
    // an objective.
    bindEnum<InvestmentEvaluationMethod>(m, "InvestmentEvaluationMethod",
                                         {
                                             {"Independent", InvestmentEvaluationMethod::Independent},
                                             {"Hyperopt", InvestmentEvaluationMethod::Hyperopt},
                                             {"MVRSM", InvestmentEvaluationMethod::MVRSM},
                                             {"NSGA3", InvestmentEvaluationMethod::NSGA3},
                                             {"Random", InvestmentEvaluationMethod::Random},
                                             {"MixedVariableGA", InvestmentEvaluationMethod::MixedVariableGA},
                                             {"FromPlugin", InvestmentEvaluationMethod::FromPlugin},
                                         });
    bindEnum<BranchImpedanceMode>(m, "BranchImpedanceMode",
                                  {
                                      {"Specified", BranchImpedanceMode::Specified},
                                      {"Upper", BranchImpedanceMode::Upper},
                                      {"Lower", BranchImpedanceMode::Lower},
                                  });
    bindSolverType(m);
    // Registration only publishes names. It does not test whether a solver is installed or
    // licensed, so a member's presence in Python says nothing about whether it can be used.
    bindEnum<MIPSolvers>(m, "MIPSolvers",
                         {
                             {"HIGHS", MIPSolvers::HIGHS},
                             {"SCIP", MIPSolvers::SCIP},
                             {"CPLEX", MIPSolvers::CPLEX},
                             {"GUROBI", MIPSolvers::GUROBI},
                             {"XPRESS", MIPSolvers::XPRESS},
                         });
    bindEnum<TimeGrouping>(m, "TimeGrouping",
                           {
                               {"NoGrouping", TimeGrouping::NoGrouping},
                               {"Monthly", TimeGrouping::Monthly},
                               {"Weekly", TimeGrouping::Weekly},
                               {"Daily", TimeGrouping::Daily},
                               {"Hourly", TimeGrouping::Hourly},
                           });
    // All is a member with its own value, not a combination of the others. Without the arithmetic
    // option the members have no | or & operator, so Python cannot join two groupings into one
    // value.
    bindEnum<ZonalGrouping>(m, "ZonalGrouping",
                            {
                                {"NoGrouping", ZonalGrouping::NoGrouping},
                                {"Area", ZonalGrouping::Area},
                                {"All", ZonalGrouping::All},
                            });
    // HELM appears here and in SolverType as two unrelated values. Moving between the classes has
    // to go by name, not by number: SolverType.__members__[method.name] finds HELM, but raises
    // KeyError for PTDF, which SolverType does not have.
    bindEnum<ContingencyMethod>(m, "ContingencyMethod",
                                {
                                    {"PowerFlow", ContingencyMethod::PowerFlow},
                                    {"OptimalPowerFlow", ContingencyMethod::OptimalPowerFlow},
                                    {"HELM", ContingencyMethod::HELM},
                                    {"PTDF", ContingencyMethod::PTDF},
                                });
    bindEnum<DiagramType>(m, "DiagramType",
                          {
                              {"Schematic", DiagramType::Schematic},
                              {"SubstationLineMap", DiagramType::SubstationLineMap},
                          });
    bindEnum<AcOpfMode>(m, "AcOpfMode",
                        {
                            {"ACOPFstd", AcOpfMode::ACOPFstd},
                            {"ACOPFslacks", AcOpfMode::ACOPFslacks},
                            {"ACOPFMaxInjections", AcOpfMode::ACOPFMaxInjections},
                        });
    // Module and phase control are separate classes, each with its own fixed member. Holding both
    // therefore takes two values, TapModuleControl.fixed and TapPhaseControl.fixed, and neither is
    // accepted in place of the other.
    bindEnum<TapModuleControl>(m, "TapModuleControl",
                               {
                                   {"fixed", TapModuleControl::fixed},
                                   {"Vm", TapModuleControl::Vm},
                                   {"Qf", TapModuleControl::Qf},
                                   {"Qt", TapModuleControl::Qt},
                               });
    bindEnum<TapPhaseControl>(m, "TapPhaseControl",
                              {
                                  {"fixed", TapPhaseControl::fixed},
                                  {"Pf", TapPhaseControl::Pf},
                                  {"Pt", TapPhaseControl::Pt},
                              });
    // The digits in type_0_free and type_1_Pset are plain text to this binding. int() returns the
    // number that core/enums.h assigns, so Python code should not read it out of the name.
    bindEnum<HvdcControlType>(m, "HvdcControlType",
                              {
                                  {"type_0_free", HvdcControlType::type_0_free},
                                  {"type_1_Pset", HvdcControlType::type_1_Pset},
                              });
    bindEnum<GenerationNtcFormulation>(m, "GenerationNtcFormulation",
                                       {
                                           {"Proportional", GenerationNtcFormulation::Proportional},
                                           {"Optimal", GenerationNtcFormulation::Optimal},
                                       });
    // Even with a single member the class is needed: converting a TimeFrame value to or from
    // Python raises TypeError while the enumeration is unregistered.
    bindEnum<TimeFrame>(m, "TimeFrame",
                        {
                            {"Continuous", TimeFrame::Continuous},
                        });
    // The strings become attribute names, so they have to be valid Python identifiers to be
    // reached with a dot. FaultType.ph3 works, whereas a string beginning with a digit would
    // register but be reachable only through getattr or __members__.
    bindEnum<FaultType>(m, "FaultType",
                        {
                            {"ph3", FaultType::ph3},
                            {"LG", FaultType::LG},
                            {"LL", FaultType::LL},
                            {"LLG", FaultType::LLG},
                        });
    // Each pair of the letters G, S and D is listed in one order only, which gives six members:
    // GG, GS, GD, SS, SD and DD. Python code that joins two letters must put them in the order G,
    // S, D first; a winding pair read as D then G has to become GD, because DG does not exist.
    bindEnum<WindingsConnection>(m, "WindingsConnection",
                                 {
                                     {"GG", WindingsConnection::GG},
                                     {"GS", WindingsConnection::GS},
                                     {"GD", WindingsConnection::GD},
                                     {"SS", WindingsConnection::SS},
                                     {"SD", WindingsConnection::SD},
                                     {"DD", WindingsConnection::DD},
                                 });
    bindEnum<ActionType>(m, "ActionType",
                         {
                             {"NoAction", ActionType::NoAction},
                             {"Add", ActionType::Add},
                             {"Modify", ActionType::Modify},
                             {"Delete", ActionType::Delete},
                         });
    // LineLocations is also a DeviceType member. Code that receives only the text "LineLocations"
    // cannot tell which class is meant and has to carry the class along.
    bindEnum<SubObjectType>(m, "SubObjectType",
                            {
                                {"Profile", SubObjectType::Profile},
                                {"GeneratorQCurve", SubObjectType::GeneratorQCurve},
                                {"LineLocations", SubObjectType::LineLocations},
                                {"TapChanger", SubObjectType::TapChanger},
                                {"Array", SubObjectType::Array},
                                {"ObjectsList", SubObjectType::ObjectsList},
                                {"Associations", SubObjectType::Associations},
                            });
    bindEnum<TapChangerTypes>(m, "TapChangerTypes",
                              {
                                  {"NoRegulation", TapChangerTypes::NoRegulation},
                                  {"VoltageRegulation", TapChangerTypes::VoltageRegulation},
                                  {"Asymmetrical", TapChangerTypes::Asymmetrical},
                                  {"Symmetrical", TapChangerTypes::Symmetrical},
                              });
    // Pickling a member stores its number, not its name. If the values in core/enums.h are
    // renumbered, data pickled earlier loads as a different status, even though the strings in
    // this list stay the same.
    bindEnum<BuildStatus>(m, "BuildStatus",
                          {
                              {"Commissioned", BuildStatus::Commissioned},
                              {"Decommissioned", BuildStatus::Decommissioned},
                              {"Planned", BuildStatus::Planned},
                              {"Candidate", BuildStatus::Candidate},
                              {"PlannedDecommission", BuildStatus::PlannedDecommission},
                          });
    bindEnum<AvailableTransferMode>(m, "AvailableTransferMode",
                                    {
                                        {"Generation", AvailableTransferMode::Generation},
                                        {"InstalledPower", AvailableTransferMode::InstalledPower},
                                        {"Load", AvailableTransferMode::Load},
                                        {"GenerationAndLoad", AvailableTransferMode::GenerationAndLoad},
                                    });
    bindEnum<InvestmentsEvaluationObjectives>(
        m, "InvestmentsEvaluationObjectives",
        {
            {"PowerFlow", InvestmentsEvaluationObjectives::PowerFlow},
            {"TimeSeriesPowerFlow", InvestmentsEvaluationObjectives::TimeSeriesPowerFlow},
            {"OptimalPowerFlow", InvestmentsEvaluationObjectives::OptimalPowerFlow},
            {"TimeSeriesOptimalPowerFlow", InvestmentsEvaluationObjectives::TimeSeriesOptimalPowerFlow},
            {"FromPlugin", InvestmentsEvaluationObjectives::FromPlugin},
        });
    // The members have no order in Python: LogSeverity.Error < LogSeverity.Warning raises
    // TypeError. A filter by severity has to test equality or membership in a set, which works
    // because members are hashable, or compare int() values and so rely on the C++ numbering.
    bindEnum<LogSeverity>(m, "LogSeverity",
                          {
                              {"Error", LogSeverity::Error},
                              {"Warning", LogSeverity::Warning},
                              {"Information", LogSeverity::Information},
                              {"Divergence", LogSeverity::Divergence},
                          });
    bindEnum<NodalCapacityMethod>(m, "NodalCapacityMethod",
                                  {
                                      {"NonlinearOptimization", NodalCapacityMethod::NonlinearOptimization},
                                      {"LinearOptimization", NodalCapacityMethod::LinearOptimization},
                                      {"CPF", NodalCapacityMethod::CPF},
                                  });
    bindSimulationType(m);
    // A status returned from C++ arrives as a new Python object, not as the one stored on the
    // class. Polling code must therefore write status == JobStatus.Done; the same test with "is"
    // can be False for a finished job.
    bindEnum<JobStatus>(m, "JobStatus",
                        {
                            {"Done", JobStatus::Done},
                            {"Running", JobStatus::Running},
                            {"Failed", JobStatus::Failed},
                            {"Waiting", JobStatus::Waiting},
                            {"Cancelled", JobStatus::Cancelled},
                        });
    // Area and All are ZonalGrouping members too, and Country and Zone resemble the device classes
    // of the grid model. These values only name a kind of filter; they hold no reference to a
    // particular area, zone or country.
    bindEnum<ContingencyFilteringMethods>(m, "ContingencyFilteringMethods",
                                          {
                                              {"All", ContingencyFilteringMethods::All},
                                              {"Country", ContingencyFilteringMethods::Country},
                                              {"Zone", ContingencyFilteringMethods::Zone},
                                              {"Area", ContingencyFilteringMethods::Area},
                                          });
    bindEnum<SubstationTypes>(m, "SubstationTypes",
                              {
                                  {"SingleBar", SubstationTypes::SingleBar},
                                  {"SingleBarWithBypass", SubstationTypes::SingleBarWithBypass},
                                  {"SingleBarWithSplitter", SubstationTypes::SingleBarWithSplitter},
                                  {"DoubleBar", SubstationTypes::DoubleBar},
                                  {"DoubleBarWithBypass", SubstationTypes::DoubleBarWithBypass},
                                  {"DoubleBarWithTransference", SubstationTypes::DoubleBarWithTransference},
                                  {"DoubleBarDuplex", SubstationTypes::DoubleBarDuplex},
                                  {"Ring", SubstationTypes::Ring},
                                  {"BreakerAndAHalf", SubstationTypes::BreakerAndAHalf},
                              });
    // A member is just a number with a name, so PowerPercentage says which kind of operation is
    // meant and carries no percentage. The amount has to travel beside it.
    bindEnum<ContingencyOperationTypes>(m, "ContingencyOperationTypes",
                                        {
                                            {"Active", ContingencyOperationTypes::Active},
                                            {"PowerPercentage", ContingencyOperationTypes::PowerPercentage},
                                        });
    bindEnum<BranchGroupTypes>(m, "BranchGroupTypes",
                               {
                                   {"LineSegmentsGroup", BranchGroupTypes::LineSegmentsGroup},
                                   {"TransformerGroup", BranchGroupTypes::TransformerGroup},
                                   {"GenericGroup", BranchGroupTypes::GenericGroup},
                               });
    // The suffix is part of the name, and not every quantity has both sides. Four quantities on
    // two sides would make eight names, but Va and Q exist only as Va_ac and Q_ac, which leaves
    // six. A name joined from quantity and side, such as Q_dc, can therefore be missing.
    bindEnum<ConverterControlType>(m, "ConverterControlType",
                                   {
                                       {"Vm_dc", ConverterControlType::Vm_dc},
                                       {"Vm_ac", ConverterControlType::Vm_ac},
                                       {"Va_ac", ConverterControlType::Va_ac},
                                       {"Q_ac", ConverterControlType::Q_ac},
                                       {"P_dc", ConverterControlType::P_dc},
                                       {"P_ac", ConverterControlType::P_ac},
                                   });
}

} // namespace ondrix
