#include "io/zip_archive.h"

#include "io/json_fields.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <zip.h>

#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>

namespace ondrix {

namespace {

constexpr std::size_t max_name_bytes = 511;
constexpr std::size_t max_lookup_name_bytes = 65535;
// Deflate cannot expand one byte into more than about 1032; nothing larger is believed from a header.
constexpr std::uint64_t max_compression_ratio = 1032;
constexpr std::uint64_t ratio_slack = 4096;

} // namespace

void ZipArchive::reportExtractFailure(const std::string& name) const {
    if (logger != nullptr) {
        logger->add_error("Failed to extract file from ZIP", name);
    }
}

ZipArchive::ZipArchive(const std::string& path) : path(path) {
    int error = 0;
    archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        is_open = false;
        return;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    file_size_ = ec ? 0 : static_cast<std::uint64_t>(size);
    file_names = listFiles(&unnamed_entries);
    is_open = true;
}

std::uint64_t ZipArchive::entrySizeLimit(std::uint64_t compressed, std::uint64_t file_size) {
    const std::uint64_t stored = compressed < file_size ? compressed : file_size;
    if (stored >= max_entry_size) {
        return max_entry_size;
    }
    const std::uint64_t expanded = stored * max_compression_ratio + ratio_slack;
    return expanded < max_entry_size ? expanded : max_entry_size;
}

ZipArchive::~ZipArchive() {
    if (archive != nullptr) {
        zip_discard(archive);
    }
}

std::deque<std::string> ZipArchive::listFiles(std::vector<std::uint64_t>* unnamed) const {
    std::deque<std::string> names;
    if (archive == nullptr) {
        return names;
    }
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        // Raw bytes as stored: no guessing of the name's code page.
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr) {
            if (unnamed != nullptr) {
                unnamed->push_back(static_cast<std::uint64_t>(i));
            }
            continue;
        }
        std::string text(name);
        if (text.size() > max_name_bytes) {
            text.resize(max_name_bytes);
        }
        names.push_back(std::move(text));
    }
    return names;
}

bool ZipArchive::hasFile(const std::string& name) const {
    for (const auto& candidate : file_names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

std::int64_t ZipArchive::locate(const std::string& name) const {
    // A C string cannot carry an embedded zero, and over-long names are never found.
    if (archive == nullptr || name.size() > max_lookup_name_bytes || name.find('\0') != std::string::npos) {
        return -1;
    }
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
    return index < 0 ? -1 : static_cast<std::int64_t>(index);
}

bool ZipArchive::findsFile(const std::string& name) const {
    return locate(name) >= 0;
}

std::optional<std::string> ZipArchive::readFile(const std::string& name) const {
    const zip_int64_t index = locate(name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (index < 0) {
        return std::nullopt; // absent: the caller knows whether that is a fault
    }
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        (st.valid & ZIP_STAT_COMP_SIZE) == 0) {
        reportExtractFailure(name);
        return std::nullopt;
    }
    if (st.size > entrySizeLimit(st.comp_size, file_size_)) {
        reportExtractFailure(name);
        return std::nullopt;
    }

    std::string text;
    try {
        text.resize(static_cast<std::size_t>(st.size));
    } catch (const std::bad_alloc&) {
        if (logger != nullptr) {
            logger->add_error("An error occurred while reading the file content", name);
        }
        return std::nullopt;
    } catch (const std::length_error&) {
        if (logger != nullptr) {
            logger->add_error("An error occurred while reading the file content", name);
        }
        return std::nullopt;
    }

    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        reportExtractFailure(name);
        return std::nullopt;
    }
    std::uint64_t done = 0;
    bool ok = true;
    while (done < st.size) {
        const zip_int64_t got = zip_fread(file, text.data() + done, st.size - done);
        if (got <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    // One more read must see the end: it is where the checksum is verified and an entry longer than declared shows.
    if (ok) {
        char probe;
        ok = zip_fread(file, &probe, 1) == 0;
    }
    zip_fclose(file);
    if (!ok) {
        reportExtractFailure(name);
        return std::nullopt;
    }
    return text;
}

std::optional<rapidjson::Document> ZipArchive::readJson(const std::string& name) const {
    const auto text = readFile(name);
    if (!text) {
        return std::nullopt;
    }
    rapidjson::Document document;
    // Iterative parsing keeps deeply nested input off the call stack; it accepts exactly the same texts.
    document.Parse<rapidjson::kParseIterativeFlag>(text->data(), text->size());
    if (document.HasParseError()) {
        if (logger != nullptr) {
            logger->add_error("Invalid JSON", name,
                              "error " + std::to_string(static_cast<int>(document.GetParseError())) + " at byte " +
                                  std::to_string(document.GetErrorOffset()));
        }
        return std::nullopt;
    }
    return std::optional<rapidjson::Document>(std::move(document));
}

void ZipArchive::printContents() const {
    std::cout << "Contents of " << path << "\n";
    for (const auto& name : listFiles()) {
        std::cout << name << "\n";
    }
}

void printJsonValue(const rapidjson::Value& value) {
    std::cout << jsonText(value, true) << std::endl;
}

} // namespace ondrix
