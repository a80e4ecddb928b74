#pragma once

#include "core/correction_notes.h"
#include "core/logger.h"
#include "core/study_log_fold.h"

#include <cstddef>

namespace ondrix {

// The entries of a call that was given no logger would reach nobody: after such a call, the entries it appended to
// its log from position `from` on are looked through, and when there are Errors or Warnings among them
// (toldWithoutLogger), one Python UserWarning tells their count and the first Error (else the first Warning), with
// its device or line.
// Raises (py::error_already_set) when the program has turned warnings into errors. Call it after the engine's
// workers have joined: the warning runs Python code.
void warnOfUnloggedErrors(const char* call, const Logger& log, std::size_t from = 0);

// The same warning from a study's tally of such entries; nothing when it has none.
void warnOfUnloggedErrors(const char* call, const UnloggedErrors& tally);

// A call guard (py::call_guard<CorrectionWarnings>()) for the constructors that correct what they are given: each
// correction they note becomes one UserWarning with the note's text once the call is done.
class CorrectionWarnings {
public:
    CorrectionWarnings() = default;
    // Raises (py::error_already_set) when the program has turned warnings into errors.
    ~CorrectionWarnings() noexcept(false);
    CorrectionWarnings(const CorrectionWarnings&) = delete;
    CorrectionWarnings& operator=(const CorrectionWarnings&) = delete;

private:
    CorrectionListener listener_;
};

} // namespace ondrix
