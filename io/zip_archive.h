#pragma once

#include "core/logger.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace ondrix {

// Read-only view of a zip file. Failures are answers (is_open false, an empty optional) and Error entries in logger
// when one is set, never exceptions, so the archive reader can skip what is missing and go on. Nothing is printed
// but what printContents is asked for. Not thread-safe; neither copied nor moved. A member is extracted and parsed
// between safe points of the current thread's cancellation (core/cancellation.h), a millisecond or so apart: a host
// that stops the read there gets StudyCancelled.
class ZipArchive {
public:
    explicit ZipArchive(const std::string& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ZipArchive(ZipArchive&&) = delete;
    ZipArchive& operator=(ZipArchive&&) = delete;

    // Entry names in central-directory order, read again from the archive; names are cut to 511 bytes. An entry
    // whose name cannot be read is left out, its index added to unnamed when given.
    std::deque<std::string> listFiles(std::vector<std::uint64_t>* unnamed = nullptr) const;
    // Exact, case-sensitive test against the names read at construction.
    bool hasFile(const std::string& name) const;
    // Whether readFile looks up an entry of that name: the full path, ASCII case ignored.
    bool findsFile(const std::string& name) const;
    // Whole entry; the name lookup covers the full path and ignores ASCII case.
    std::optional<std::string> readFile(const std::string& name) const;
    std::optional<rapidjson::Document> readJson(const std::string& name) const;
    void printContents() const;

    // No entry is extracted beyond this size, whatever its header declares.
    static constexpr std::uint64_t max_entry_size = std::uint64_t(1) << 30;
    // The largest size believed for an entry of that compressed size in a file of that size: the compressed size
    // can lie as much as the uncompressed one, so the file bounds both.
    static std::uint64_t entrySizeLimit(std::uint64_t compressed, std::uint64_t file_size);

    ::zip* archive = nullptr;
    std::string path;
    // When set, a listed member that cannot be extracted or parsed is an Error entry naming it; a member that is
    // absent is only an empty answer (several are optional: the caller decides what their absence means).
    Logger* logger = nullptr;
    std::deque<std::string> file_names;
    // Indices of the entries left out of file_names because their names could not be read.
    std::vector<std::uint64_t> unnamed_entries;
    bool is_open = false;

private:
    // The entry's index, -1 when no entry has that name.
    std::int64_t locate(const std::string& name) const;
    void reportExtractFailure(const std::string& name) const;

    std::uint64_t file_size_ = 0;
};

// Pretty-prints a JSON value (two blanks of indentation) on standard output, for debugging.
void printJsonValue(const rapidjson::Value& value);

} // namespace ondrix
