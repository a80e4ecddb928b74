// Reads generated model archives that are large where files are usually small and prints the time of each read:
// a load profile of 1,000,000 values over as many time steps, a profile longer than the archive's steps (refused),
// a highly compressible member of 50 MB that no part reads, and a bus member of 1,000,000 bad elements.
#include "core/logger.h"
#include "io/model_archive_reader.h"

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The buffer sources point straight into the strings in files, with no copy and no ownership (last
// argument 0), and libzip reads them only in zip_close, so files must stay alive and unchanged
// until this returns.
bool writeArchive(const std::string& path, const Files& files) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    for (const auto& [name, content] : files) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // A source belongs to the archive once it is added; only when adding fails must it be
        // freed here. zip_discard then drops the archive without writing it.
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

// Builds a JSON array as text. With stamps the values are an hour apart in seconds, so three give
// [0,3600,7200]; otherwise they cycle from 10 to 16, the eighth being 10 again. Zero values give
// [].
std::string numbers(std::size_t n, bool stamps) {
    std::string out = "[";
    out.reserve(n * 8);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) {
            out += ',';
        }
        out += std::to_string(stamps ? 3600 * i : 10 + i % 7);
    }
    return out + "]";
}

Files withBase(Files extra, std::size_t steps) {
    Files files = {{"config.csv", "Key,Value\nVersion,5\n"},
                   {"model_data/circuit.model", R"({"Sbase": 100, "fBase": 50})"},
                   {"model_data/time.model", "{\"unix\": " + numbers(steps, true) + "}"},
                   {"model_data/bus.model", R"([{"idtag": "b", "is_slack": true}])"}};
    for (auto& f : extra) {
        // Only the last member is compared, so the bus member must stay last in the defaults and a
        // replacement must come first in extra. A name left in twice would make zip_file_add fail,
        // as it is called without the overwrite flag.
        if (f.first == files.back().first) {
            files.pop_back(); // the extra bus member replaces the one-bus default
        }
        files.push_back(std::move(f));
    }
    return files;
}

// The stated size and the dense data get the same count, so a refusal comes from the mismatch with
// the time steps and not from the profile itself. The load refers to bus "b" of the default bus
// member.
std::string loadWithProfile(std::size_t values) {
    return "[{\"idtag\": \"ld\", \"bus\": \"b\", \"P\": 10, \"P_prof\": {\"is_sparse\": false, \"size\": " +
           std::to_string(values) + ", \"default\": 10, \"dense_data\": " + numbers(values, false) + "}}]";
}

// Returns 1 only if the archive can't be written. A refused read is a valid outcome, printed as
// "no grid", and still returns 0.
int run(const char* what, const std::string& path, const Files& files) {
    if (!writeArchive(path, files)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    ondrix::Logger logger;
    const auto start = std::chrono::steady_clock::now();
    const auto grid = ondrix::readModelArchive(path, logger, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-52s %7.1f MB file  %8.3f s  %s, %zu log entries\n", what,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, s, grid ? "grid" : "no grid",
                logger.entries.size());
    std::filesystem::remove(path);
    return 0;
}

} // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string path = (dir / "vz_bench_profile.lattora").string();
    int failed = 0;
    failed += run("1,000,000 steps, a load profile of 1,000,000 values", path,
                  withBase({{"model_data/load.model", loadWithProfile(1000000)}}, 1000000));
    failed += run("1 step, a load profile of 200,000 values (refused)", path,
                  withBase({{"model_data/load.model", loadWithProfile(200000)}}, 1));
    failed +=
        run("an unread member of 50 MB", path, withBase({{"model_data/notes.bin", std::string(50000000, 'x')}}, 1));
    // One "0" here and 999,999 in the loop make 1,000,000 numbers where the reader's usual bus
    // member holds objects; the closing bracket is added in the call.
    std::string zeros = "[0";
    for (int i = 1; i < 1000000; ++i) {
        zeros += ",0";
    }
    failed += run("a bus member of 1,000,000 bad elements", path, withBase({{"model_data/bus.model", zeros + "]"}}, 1));
    return failed;
}
