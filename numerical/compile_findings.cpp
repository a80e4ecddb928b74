#include "numerical/compile_findings.h"

namespace ondrix {

void CompileFindings::start(Logger& target) {
    scratch_.entries.clear();
    fold_.emplace(target, std::string(), "first at");
}

Logger& CompileFindings::at(const std::string& place) {
    flush();
    place_ = place;
    return scratch_;
}

void CompileFindings::flush() {
    if (!scratch_.entries.empty()) {
        fold_->take(scratch_, place_);
    }
}

void CompileFindings::finish() {
    if (!fold_) {
        return;
    }
    flush();
    fold_->finish();
    fold_.reset();
}

} // namespace ondrix
