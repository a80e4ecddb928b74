#pragma once

namespace ondrix {

// The docstring of a PowerFlowResults array property: what it holds, its unit and its shape. Throws
// std::logic_error for a name without one, so that a new property cannot be registered undocumented.
const char* powerFlowResultDoc(const char* property);

} // namespace ondrix
