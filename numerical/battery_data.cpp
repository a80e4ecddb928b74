/*
 * Extends the generator block with energy, state-of-charge and efficiency arrays that share its
 * element positions. Construction, reset, slicing and length checks each run the base version
 * first and then treat the battery arrays the same way, so entry i describes one battery in both
 * parts. An array added here belongs in resetOwn, sliceInto and checkLengths.
 */
#include "numerical/battery_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"

namespace ondrix {

BatteryData::BatteryData(std::uint64_t nelm, std::uint64_t nbus) : GeneratorData(nelm, nbus) {
    resetOwn(nelm);
}

void BatteryData::reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill) {
    GeneratorData::reset(nelm, nbus, fill);
    resetOwn(nelm);
}

// Touches only the arrays this class adds. By default energies are 0, the state of charge may
// range from 0 to 1 and starts at 1, and the efficiencies are 1.
void BatteryData::resetOwn(std::uint64_t n, ResetFill fill) {
    resetArray(enom, n, 0.0, fill);
    resetArray(e_min, n, 0.0, fill);
    resetArray(e_max, n, 0.0, fill);
    resetArray(min_soc, n, 0.0, fill);
    resetArray(max_soc, n, 1.0, fill);
    resetArray(soc_0, n, 1.0, fill);
    resetArray(discharge_efficiency, n, 1.0, fill);
    resetArray(charge_efficiency, n, 1.0, fill);
    resetArray(efficiency, n, 1.0, fill);
}

BatteryData BatteryData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                               const Int64Vector& bus_map) const {
    BatteryData out;
    sliceInto(element_indices, bus_indices, bus_map, out);
    return out;
}

void BatteryData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices,
                            const Int64Vector& bus_map, BatteryData& out) const {
    // The bus map matters only to the base part; the battery arrays hold no bus numbers and need
    // just the element indices.
    GeneratorData::sliceInto(element_indices, bus_indices, bus_map, out);
    // Sizes suffice, as the nine picks below overwrite all nine arrays.
    out.resetOwn(element_indices.n_elem, ResetFill::SizesOnly);
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.enom, enom, element_indices, all);
    pick(out.e_min, e_min, element_indices, all);
    pick(out.e_max, e_max, element_indices, all);
    pick(out.min_soc, min_soc, element_indices, all);
    pick(out.max_soc, max_soc, element_indices, all);
    pick(out.soc_0, soc_0, element_indices, all);
    pick(out.discharge_efficiency, discharge_efficiency, element_indices, all);
    pick(out.charge_efficiency, charge_efficiency, element_indices, all);
    pick(out.efficiency, efficiency, element_indices, all);
}

void BatteryData::checkLengths(const char* block) const {
    GeneratorData::checkLengths(block);
    // The battery arrays are held to the same nelm as the generator arrays.
    const BlockLengths check(block, "nelm", nelm);
    check("enom", enom);
    check("e_min", e_min);
    check("e_max", e_max);
    check("min_soc", min_soc);
    check("max_soc", max_soc);
    check("soc_0", soc_0);
    check("discharge_efficiency", discharge_efficiency);
    check("charge_efficiency", charge_efficiency);
    check("efficiency", efficiency);
}

} // namespace ondrix
