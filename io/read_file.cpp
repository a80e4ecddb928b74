#include "io/read_file.h"

#include "io/model_archive_reader.h"
#include "io/psse_reader.h"

namespace ondrix {

namespace {

bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

} // namespace

std::optional<MultiCircuit> read_file(const std::string& file_name, Logger& logger, std::int32_t verbose) {
    std::string lower = file_name;
    // ASCII letters only, as the classic locale lowers them: the interpreter may have set another one.
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    if (endsWith(lower, ".lattora")) {
        return readModelArchive(file_name, logger, verbose);
    }
    if (endsWith(lower, ".raw")) {
        // The conversion's entries (missing buses, invalid branches) belong to the caller.
        return readPsseRaw(file_name, logger);
    }
    logger.entries.emplace_back("", "Unrecognized file format :(", LogSeverity::Error, file_name);
    return std::nullopt;
}

} // namespace ondrix
