/*
 * Builds the order in which an island solve tries its solvers and tells which of them each solve
 * can run. Each list function holds a default order and passes it to withFirst, which puts the
 * requested solver in front.
 */
#include "powerflow/solver_list.h"

#include <algorithm>

namespace ondrix {

namespace {

std::vector<SolverType> withFirst(std::vector<SolverType> table, SolverType first, bool retry) {
    if (!retry) {
        return {first};
    }
    // Erasing first keeps the solver from standing twice: in the generalized list LM gives LM, NR,
    // PowellDogLeg, while DC, absent there, is simply added in front.
    table.erase(std::remove(table.begin(), table.end(), first), table.end());
    table.insert(table.begin(), first);
    return table;
}

} // namespace

std::vector<SolverType> generalizedSolverList(SolverType solver_type, bool retry_with_other_methods) {
    return withFirst({SolverType::NR, SolverType::PowellDogLeg, SolverType::LM}, solver_type, retry_with_other_methods);
}

std::vector<SolverType> basicSolverList(SolverType solver_type, bool retry_with_other_methods) {
    return withFirst({SolverType::NR, SolverType::PowellDogLeg, SolverType::HELM, SolverType::IWAMOTO, SolverType::LM,
                      SolverType::LACPF},
                     solver_type, retry_with_other_methods);
}

bool runsInGeneralizedSolve(SolverType s) {
    return s == SolverType::NR || s == SolverType::PowellDogLeg || s == SolverType::LM;
}

bool runsInBasicSolve(SolverType s) {
    switch (s) {
    case SolverType::NR:
    case SolverType::DC:
    case SolverType::HELM:
    case SolverType::PowellDogLeg:
    case SolverType::LM:
    case SolverType::LACPF:
        return true;
    default:
        return false;
    }
}

} // namespace ondrix
