#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ondrix::testing {

// Entries (name, content) written into a new zip file; deflated unless stored is asked for.
struct ZipEntry {
    std::string name;
    std::string content;
    bool stored = false;
};

// Writes the archive into a fresh temporary directory and returns its path; the test run removes nothing, the
// directory lives under the system's temporary folder.
std::string writeZip(const std::string& file_name, const std::vector<ZipEntry>& entries);

// A plain file with that content in the temporary directory.
std::string writeFile(const std::string& file_name, const std::string& content);

// Standard error of an archive read without the progress bar's draws (each "\r", three-column percentage, "% [",
// 50 bar characters, "] ", no label) and without the line end the bar writes last; the draws go to bar.
std::string withoutProgressBar(const std::string& err, std::string* bar = nullptr);

// Runs f with standard output and standard error captured; returns (out, err).
template <typename F> std::pair<std::string, std::string> captureStreams(F f);

} // namespace ondrix::testing

#include <iostream>
#include <sstream>

namespace ondrix::testing {

template <typename F> std::pair<std::string, std::string> captureStreams(F f) {
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
    try {
        f();
    } catch (...) {
        std::cout.rdbuf(old_out);
        std::cerr.rdbuf(old_err);
        throw;
    }
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return {out.str(), err.str()};
}

} // namespace ondrix::testing
