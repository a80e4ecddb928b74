/*
 * Puts test files into one temporary directory per process and separates a progress bar's draws
 * from other error output. Files of the same name replace each other, so a test that needs two at
 * once must name them differently.
 */
#include "zip_writer.h"

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace ondrix::testing {

namespace {

// The process id keeps parallel test runs apart; the static is set up on the first call only.
std::filesystem::path tempDir() {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("vz_io_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

} // namespace

// A draw has 1 + 3 + 3 + 50 + 2 = 59 characters. after_last is the index in rest where the text
// after the latest draw begins, so only a line end directly behind that draw is moved to the bar.
std::string withoutProgressBar(const std::string& err, std::string* bar) {
    constexpr std::size_t kDraw = 59;
    std::string rest;
    std::string draws;
    std::size_t after_last = std::string::npos;
    for (std::size_t p = 0; p < err.size();) {
        // The length is tested first, as compare throws for a start beyond the end.
        if (err[p] == '\r' && p + kDraw <= err.size() && err.compare(p + 4, 3, "% [") == 0 &&
            err.compare(p + 57, 2, "] ") == 0) {
            draws.append(err, p, kDraw);
            p += kDraw;
            after_last = rest.size();
            continue;
        }
        rest.push_back(err[p]);
        ++p;
    }
    if (after_last != std::string::npos && after_last < rest.size() && rest[after_last] == '\n') {
        rest.erase(after_last, 1);
        draws.push_back('\n');
    }
    if (bar != nullptr) {
        *bar = draws;
    }
    return rest;
}

std::string writeZip(const std::string& file_name, const std::vector<ZipEntry>& entries) {
    const std::string path = (tempDir() / file_name).string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create test zip " + path);
    }
    for (const auto& entry : entries) {
        // libzip keeps the pointer until zip_close, so the source must not copy a temporary.
        zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        // libzip takes over the source only when the add succeeds; until then it must be freed
        // here.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // The file is written here, and a failed close leaves the archive to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write test zip " + path);
    }
    return path;
}

std::string writeFile(const std::string& file_name, const std::string& content) {
    const std::string path = (tempDir() / file_name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

} // namespace ondrix::testing
