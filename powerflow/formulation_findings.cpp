#include "powerflow/formulation_findings.h"

#include <utility>

namespace ondrix {

void FormulationFindings::warn(const std::string& msg, const std::string& device, const std::string& value,
                               const std::string& device_property) {
    // Each field after its length, so that no two triples make one key.
    std::string key;
    for (const std::string* field : {&msg, &device, &device_property}) {
        key += std::to_string(field->size());
        key += ':';
        key += *field;
    }
    if (!said_.insert(std::move(key)).second) {
        return;
    }
    scratch_.add_warning(msg, device, value, std::string(), std::string(), std::string(), device_property);
    fold_.take(scratch_, device);
}

} // namespace ondrix
