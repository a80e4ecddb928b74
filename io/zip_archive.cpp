#include "io/zip_archive.h"

#include "core/cancellation.h"
#include "io/json_fields.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>

namespace ondrix {

namespace {

constexpr std::size_t max_name_bytes = 511;
constexpr std::size_t max_lookup_name_bytes = 65535;
// Deflate cannot expand one byte into more than about 1032; nothing larger is believed from a header.
constexpr std::uint64_t max_compression_ratio = 1032;
constexpr std::uint64_t ratio_slack = 4096;

// Bytes inflated, and JSON values parsed, between two safe points: a millisecond or less of work each, so that a
// read of a large member answers its host at once, and the polls cost nothing beside it.
constexpr std::uint64_t extract_piece = std::uint64_t(1) << 20;
constexpr std::size_t parse_events = 4096;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The document's own handler with a safe point of the current thread's cancellation every parse_events values,
// keys and opening brackets (some tens of kilobytes of a member's text). A stop there ends the parse as a handler that
// refuses a value does; stopped() then tells the caller to throw, so that no exception passes through the parser.
class PollingHandler {
public:
    using Ch = char;

    explicit PollingHandler(rapidjson::Document& document) : d_(document) {}
    bool stopped() const { return stopped_; }

    bool Null() { return go() && d_.Null(); }
    bool Bool(bool b) { return go() && d_.Bool(b); }
    bool Int(int i) { return go() && d_.Int(i); }
    bool Uint(unsigned i) { return go() && d_.Uint(i); }
    bool Int64(std::int64_t i) { return go() && d_.Int64(i); }
    bool Uint64(std::uint64_t i) { return go() && d_.Uint64(i); }
    bool Double(double x) { return go() && d_.Double(x); }
    bool RawNumber(const Ch* str, rapidjson::SizeType length, bool copy) {
        return go() && d_.RawNumber(str, length, copy);
    }
    bool String(const Ch* str, rapidjson::SizeType length, bool copy) { return go() && d_.String(str, length, copy); }
    bool StartObject() { return go() && d_.StartObject(); }
    bool Key(const Ch* str, rapidjson::SizeType length, bool copy) { return go() && d_.Key(str, length, copy); }
    bool EndObject(rapidjson::SizeType count) { return d_.EndObject(count); }
    bool StartArray() { return go() && d_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { return d_.EndArray(count); }

private:
    bool go() {
        if (--left_ != 0) [[likely]] {
            return true;
        }
        left_ = parse_events;
        stopped_ = stopRequested();
        return !stopped_;
    }

    rapidjson::Document& d_;
    std::size_t left_ = parse_events;
    bool stopped_ = false;
};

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
        // Taken at once and filled piece by piece: the pages are touched as the pieces arrive.
        text.reserve(static_cast<std::size_t>(st.size));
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

    const std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        reportExtractFailure(name);
        return std::nullopt;
    }
    std::uint64_t done = 0;
    bool ok = true;
    while (done < st.size) {
        // Between two pieces the read holds only its own text: a safe point.
        if (done > 0) {
            throwIfStopRequested();
        }
        const std::uint64_t piece = std::min(extract_piece, st.size - done);
        text.resize(static_cast<std::size_t>(done + piece));
        std::uint64_t filled = 0;
        while (filled < piece) {
            const zip_int64_t got = zip_fread(file.get(), text.data() + done + filled, piece - filled);
            if (got <= 0) {
                ok = false;
                break;
            }
            filled += static_cast<std::uint64_t>(got);
        }
        if (!ok) {
            break;
        }
        done += piece;
    }
    // One more read must see the end: it is where the checksum is verified and an entry longer than declared shows.
    if (ok) {
        char probe;
        ok = zip_fread(file.get(), &probe, 1) == 0;
    }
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
    // Parsed as Parse of the text with its length parses it (its stream, its reader), into the document through the
    // polling handler. Iterative parsing keeps deeply nested input off the call stack; it accepts exactly the same
    // texts.
    rapidjson::MemoryStream bytes(text->data(), text->size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
    rapidjson::ParseResult result;
    bool stopped = false;
    const auto parse = [&](rapidjson::Document& into) {
        PollingHandler handler(into);
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseIterativeFlag>(in, handler);
        stopped = handler.stopped();
        return !result.IsError();
    };
    document.Populate(parse);
    if (stopped) {
        throw StudyCancelled();
    }
    if (result.IsError()) {
        if (logger != nullptr) {
            logger->add_error("Invalid JSON", name,
                              "error " + std::to_string(static_cast<int>(result.Code())) + " at byte " +
                                  std::to_string(result.Offset()));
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
