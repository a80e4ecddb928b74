#pragma once

#include <string>
#include <vector>

namespace ondrix {

// A model constructor that corrects what it was given (a converter's sides, a tap changer's neutral position) has
// no logger to tell. It notes the correction here instead: a caller that wants to pass such notes on (the Python
// module, as warnings) listens on its thread while it builds; without a listener a note is dropped, so nothing is
// printed and nothing piles up.
void noteCorrection(std::string text);

// Takes the notes of this thread while it lives; listeners nest, the innermost takes them.
class CorrectionListener {
public:
    CorrectionListener();
    ~CorrectionListener();
    CorrectionListener(const CorrectionListener&) = delete;
    CorrectionListener& operator=(const CorrectionListener&) = delete;

    const std::vector<std::string>& notes() const { return notes_; }

private:
    friend void noteCorrection(std::string text);
    std::vector<std::string> notes_;
    CorrectionListener* outer_;
};

} // namespace ondrix
