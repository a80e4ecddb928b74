// Reads a generated model archive of 10,000 buses (a ring with chords, a load and every tenth bus a generator) and
// prints the time of the whole read.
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

// Builds the archive's members as text in memory, packs them into a zip file in the temporary
// folder, then reads that file back three times and reports the fastest run. Generating and
// writing finish before the clock first starts, so only the reader is measured. The bus, load,
// generator and line texts refer to one another through idtags made from the same index, so the
// prefixes have to agree across them.
constexpr int kBuses = 10000;
// The load profiles below carry a literal size of 24 and 24 literal values, so a change here needs
// the same change there.
constexpr int kSteps = 24;

std::string id(const char* prefix, int i) {
    return std::string(prefix) + std::to_string(i);
}

std::vector<std::pair<std::string, std::string>> entries() {
    std::string unix = "{\"unix\": [";
    for (int t = 0; t < kSteps; ++t) {
        // Hourly stamps in seconds: 0, 3600, up to 82800 for t = 23.
        unix += (t ? "," : "") + std::to_string(3600 * t);
    }
    unix += "]}";
    std::string buses = "[";
    std::string loads = "[";
    std::string gens = "[";
    std::string lines = "[";
    for (int i = 0; i < kBuses; ++i) {
        const std::string sep = i ? "," : "";
        buses += sep + "{\"idtag\": \"" + id("b", i) + "\", \"name\": \"" + id("Bus ", i) +
                 "\", \"Vnom\": 110, \"Vmin\": 0.9, \"Vmax\": 1.1, \"is_slack\": " + (i == 0 ? "true" : "false") + "}";
        loads += sep + "{\"idtag\": \"" + id("ld", i) + "\", \"bus\": \"" + id("b", i) +
                 "\", \"P\": 10, \"Q\": 3, \"P_prof\": {\"is_sparse\": false, \"size\": 24, \"default\": 10, "
                 "\"dense_data\": [10,9,8,8,9,11,13,15,16,16,15,15,14,14,15,16,17,18,17,15,13,12,11,10]}}";
        // The modulo closes the ring: the last line, l9999, runs from b9999 back to b0.
        lines += sep + "{\"idtag\": \"" + id("l", i) + "\", \"bus_from\": \"" + id("b", i) + "\", \"bus_to\": \"" +
                 id("b", (i + 1) % kBuses) + "\", \"R\": 0.01, \"X\": 0.05, \"B\": 0.02, \"rate\": 100}";
        if (i % 10 == 0) {
            gens += std::string(i ? "," : "") + "{\"idtag\": \"" + id("g", i) + "\", \"bus\": \"" + id("b", i) +
                    "\", \"P\": 100, \"Vset\": 1.01, \"Pmax\": 200}";
            // The leading comma needs no test, as this bus's ring line is already in the text.
            // With 1,000 chords the total is 11,000 lines; c0 joins b0 to b5000 and c5000 joins
            // the same two buses the other way round.
            lines += ",{\"idtag\": \"" + id("c", i) + "\", \"bus_from\": \"" + id("b", i) + "\", \"bus_to\": \"" +
                     id("b", (i + kBuses / 2) % kBuses) + "\", \"R\": 0.02, \"X\": 0.1, \"rate\": 80}";
        }
    }
    return {{"config.csv", "Key,Value\nVersion,5\n"}, {"model_data/circuit.model", R"({"Sbase": 100, "fBase": 50})"},
            {"model_data/time.model", unix},          {"model_data/bus.model", buses + "]"},
            {"model_data/load.model", loads + "]"},   {"model_data/generator.model", gens + "]"},
            {"model_data/line.model", lines + "]"}};
}

bool writeArchive(const std::string& path) {
    // The zip sources point into these strings without copying them (the last argument of
    // zip_source_buffer is 0), so they must outlive zip_close.
    const auto files = entries();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    for (const auto& [name, content] : files) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // A source belongs to the archive only once zip_file_add succeeds; until then it is
            // freed here, and freeing a null one does nothing.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // libzip reads the buffers and writes the file only at this point, so a full disk, for
    // example, shows up here.
    return zip_close(archive) == 0;
}

} // namespace

int main() {
    const std::string path = (std::filesystem::temp_directory_path() / "vz_bench_10000_bus.lattora").string();
    if (!writeArchive(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    constexpr int kRuns = 3;
    double best = 1e300;
    std::size_t buses = 0;
    std::size_t lines = 0;
    for (int r = 0; r < kRuns; ++r) {
        ondrix::Logger logger;
        const auto start = std::chrono::steady_clock::now();
        const auto grid = ondrix::readModelArchive(path, logger, 0);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A single log entry counts as a failed read; the logger is new in each run, so entries
        // cannot carry over.
        if (!grid || logger.has_logs()) {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        buses = grid->buses.size();
        lines = grid->lines.size();
        best = s < best ? s : best;
    }
    std::printf("archive read: %zu buses, %zu lines, %d time steps, %.1f MB file, best of %d: %.3f s\n", buses, lines,
                kSteps, static_cast<double>(std::filesystem::file_size(path)) / 1e6, kRuns, best);
    // Comes after the print, which still asks for the file's size.
    std::filesystem::remove(path);
    return 0;
}
