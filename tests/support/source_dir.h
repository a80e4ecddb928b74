#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace ondrix::test {

// The source tree: VZ_SOURCE_DIR when set (ctest sets it), else the tree the tests were built from, so a test
// binary run by hand from any folder finds the repository's own fixtures (tests/data, examples/data).
inline std::string sourceDir() {
    if (const char* src = std::getenv("VZ_SOURCE_DIR"); src != nullptr && *src != '\0') {
        return src;
    }
#ifdef VZ_TEST_SOURCE_DIR
    return VZ_TEST_SOURCE_DIR;
#else
    return ".";
#endif
}

// The skip text of every test that reads the shared data, the same as the Python suite's.
inline constexpr const char* kSharedDataMissing =
    "the shared data folder ../shared/data is not there beside the source tree";

// The shared data folder ("<dir>/", with its trailing slash) beside the source tree, or one level further up for
// a worktree in a subfolder; empty when it is not there.
inline std::string sharedDataDir() {
    for (const char* up : {"/../shared/data/", "/../../shared/data/"}) {
        const std::string dir = sourceDir() + up;
        struct stat st {};
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return dir;
        }
    }
    return {};
}

namespace detail {
// Says once per test program, before any test runs, that the shared data are missing and which tests skip.
class SharedDataNote : public ::testing::Environment {
public:
    void SetUp() override {
        if (sharedDataDir().empty()) {
            std::fprintf(stderr, "[   NOTE   ] %s: the tests that read it are skipped\n", kSharedDataMissing);
        }
    }
};
inline const bool kSharedDataNoteRegistered = (::testing::AddGlobalTestEnvironment(new SharedDataNote), true);
} // namespace detail

} // namespace ondrix::test
