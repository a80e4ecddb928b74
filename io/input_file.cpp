/*
 * Tests a path and a base power before they are used; a failed test adds one error to the logger
 * and returns false.
 */
#include "io/input_file.h"

#include <filesystem>
#include <system_error>

namespace ondrix {

bool checkInputFile(const std::string& path, Logger& logger) {
    std::error_code ec;
    // Links are followed: a link to a grid is a grid.
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    // Has to come before the general ec test: a missing file can set ec as well, and would then be
    // reported as inaccessible.
    if (st.type() == std::filesystem::file_type::not_found || (ec && ec == std::errc::no_such_file_or_directory)) {
        logger.add_error("File not found", path);
        return false;
    }
    if (ec) {
        logger.add_error("File cannot be accessed", path, ec.message());
        return false;
    }
    if (st.type() != std::filesystem::file_type::regular) {
        logger.add_error("Not a regular file", path);
        return false;
    }
    return true;
}

bool checkBasePower(double sbase, const std::string& written, const std::string& where, Logger& logger) {
    // Stated as what is accepted, so NaN fails the comparison and is refused like a value out of
    // range. Both limits pass.
    if (sbase >= 1e-3 && sbase <= 1e6) {
        return true;
    }
    logger.add_error("Base power outside 0.001 to 1000000 MVA", where, written, "0.001 to 1000000");
    return false;
}

} // namespace ondrix
