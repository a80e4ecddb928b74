#pragma once

#include <functional>
#include <string>

namespace ondrix::test {

// Runs fn with standard error on a pseudo-terminal (raw mode: line breaks reach it unchanged) and returns what fn
// wrote to standard error there.
std::string onTerminal(const std::function<void()>& fn);

} // namespace ondrix::test
