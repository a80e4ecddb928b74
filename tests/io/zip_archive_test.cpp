/*
 * Checks ZipArchive against real files: writeZip and writeFile put an archive on disk, the test
 * opens it by path, and the answer is compared with what was written. A refused read is judged by
 * an empty optional together with the entry it leaves in the Logger, which a test attaches by
 * setting the archive's logger pointer after the constructor has run. Output goes through
 * captureStreams, so a stray line on either stream fails a test. The cancellation test also shares
 * three global counters, which must be reset before each read.
 */
#include "io/zip_archive.h"
#include "core/cancellation.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace ondrix {
namespace {

using testing::captureStreams;
using testing::writeFile;
using testing::writeZip;

// The three paths cover wrong bytes, no file at all and a file of zero length. The missing path is
// an existing one with a suffix, so its directory does exist.
TEST(ZipArchive, FileThatIsNoZipIsReportedOnceAndAnswersNothing) {
    const std::string not_zip = writeFile("not_a_zip.lattora", "config.csv,1\nthis is text\n");
    const std::string missing = not_zip + ".missing";
    const std::string empty = writeFile("empty.lattora", "");
    for (const std::string& path : {not_zip, missing, empty}) {
        SCOPED_TRACE(path);
        // The optional lets the constructor run inside the capture while the archive lives on for
        // the checks after it.
        std::optional<ZipArchive> archive;
        const auto [out, err] = captureStreams([&] { archive.emplace(path); });
        EXPECT_EQ(err, "") << "the answer says it; the archive reader logs it";
        EXPECT_EQ(out, "");
        EXPECT_FALSE(archive->is_open);
        EXPECT_TRUE(archive->file_names.empty());
        EXPECT_FALSE(archive->hasFile("config.csv"));
        EXPECT_TRUE(archive->listFiles().empty());
        Logger log;
        archive->logger = &log;
        const auto [out2, err2] = captureStreams([&] { EXPECT_FALSE(archive->readFile("config.csv")); });
        EXPECT_EQ(err2, "");
        EXPECT_TRUE(log.entries.empty()) << "nothing there is nothing extracted";
    }
}

TEST(ZipArchive, JsonEntriesParseOrReportTheParserCode) {
    // 100,000 levels are more than a parser with a stack frame for each level can be expected to
    // survive.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Row {
        const char* why;
        std::string content;
        bool parsed;
        int code; // the parser's error code in the entry, 0: none
    };
    // The codes are rapidjson's: 1 for a document without a root, 2 for more text after the root,
    // 3 for an invalid value. A comment after the root therefore gives 2, while NaN inside an
    // array gives 3.
    const std::vector<Row> rows = {
        {"empty entry", "", false, 1},
        {"blank entry", " \n\t ", false, 1},
        {"text after the root", "[1, 2] trailing", false, 2},
        {"not JSON at all", "hello", false, 3},
        {"comments are no JSON", "[1] // note", false, 2},
        {"NaN literal refused", "[NaN]", false, 3},
        {"white space around the root", "\n  [{\"a\": 1}]  \n", true, 0},
        {"deeply nested arrays parse without recursion", deep, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const std::string path = writeZip("json.zip", {{"model_data/e.model", row.content}});
        ZipArchive archive(path);
        ASSERT_TRUE(archive.is_open);
        Logger log;
        archive.logger = &log;
        std::optional<rapidjson::Document> doc;
        const auto [out, err] = captureStreams([&] { doc = archive.readJson("model_data/e.model"); });
        EXPECT_EQ(doc.has_value(), row.parsed);
        EXPECT_EQ(err, "");
        if (row.code == 0) {
            EXPECT_TRUE(log.entries.empty());
        } else {
            // A fatal check, because the lines below index the first entry.
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].msg, "Invalid JSON");
            EXPECT_EQ(log.entries[0].device, "model_data/e.model");
            // Searching backwards from position 0 can only match at the start, so this tests the
            // prefix and leaves the byte offset open.
            EXPECT_EQ(log.entries[0].value.rfind("error " + std::to_string(row.code) + " at byte ", 0), 0u)
                << log.entries[0].value;
        }
    }
}

// The archive parses a member as rapidjson parses its text: the same values, and for a text it refuses the same code
// at the same byte (the offset is in the Error entry).
TEST(ZipArchive, JsonEntriesReadAsTheParserReadsTheirText) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"numbers of every kind", "[0, -1, 4294967295, -9223372036854775808, 18446744073709551615, 1e308, 2.5e-3]"},
        {"strings with escapes and UTF-8", "{\"a\": \"tab\\tquote\\\" \\u00e9\", \"\xc3\xa9\": [true, false, null]}"},
        {"a byte order mark before the root", "\xEF\xBB\xBF[1, 2]"},
        {"a lone first byte of a mark", "\xEF[1]"},
        {"nested objects in arrays", "[{\"k\": [{\"k\": {}}]}, [], {}]"},
        {"a value cut short", "[1, 2, {\"k\": "},
        {"a bad escape after a long run of values", "[" + std::string(100000, '1') + ", \"\\q\"]"},
        {"a second root", "{} []"},
    };
    // The rows do not say whether they parse. The expected result comes from giving the same bytes
    // straight to rapidjson, so the test pins agreement with the parser and not a fixed list of
    // codes.
    for (const auto& [why, text] : rows) {
        SCOPED_TRACE(why);
        rapidjson::Document plain;
        plain.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
        ZipArchive archive(writeZip("same.zip", {{"e", text}}));
        Logger log;
        archive.logger = &log;
        const std::optional<rapidjson::Document> doc = archive.readJson("e");
        ASSERT_EQ(doc.has_value(), !plain.HasParseError());
        if (doc) {
            // rapidjson compares the two trees by value, and the order of an object's members does
            // not count.
            EXPECT_TRUE(*doc == plain);
            EXPECT_TRUE(log.entries.empty());
        } else {
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].value, "error " + std::to_string(static_cast<int>(plain.GetParseError())) +
                                                " at byte " + std::to_string(plain.GetErrorOffset()));
        }
    }
}

// zipPoll and zipServe are plain functions that can capture nothing, so their counts and the
// chosen poll live here.
std::atomic<int> zip_polls{0};
std::atomic<int> zip_yes_at{0}; // 0: never
std::atomic<int> zip_serves{0};

// Counts first and compares afterwards, so polls are numbered from 1 and a zip_yes_at of 0 is not
// reached. The comparison is for equality: one poll says yes and the later ones say no again,
// which lets a served read run to its end.
bool zipPoll() {
    return ++zip_polls == zip_yes_at.load();
}

bool zipServe() {
    ++zip_serves;
    return true;
}

// A member of megabytes is extracted and parsed between safe points of its host, not in one stretch: a host that
// pauses there and serves gets the member whole, one that stops gets StudyCancelled at once.
TEST(ZipArchive, ALargeMemberAnswersItsHostWhileItIsExtractedAndParsed) {
    // 300,000 numbers and a text of 4 MB: a few pieces to inflate, and tens of stretches of values to parse.
    std::string json = "{\"text\": \"" + std::string(4 << 20, 'x') + "\", \"values\": [";
    // The numbers run from 0.25 to 976.25 and start again at i = 977. Only the first goes without
    // a comma.
    for (int i = 0; i < 300000; ++i) {
        json += (i ? "," : "") + std::to_string(i % 977) + ".25";
    }
    json += "]}";
    const std::string path = writeZip("large.zip", {{"big.json", json}});
    rapidjson::Document plain;
    plain.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
    ASSERT_FALSE(plain.HasParseError());

    // Reads the member once with a fresh host and a fresh archive and checks that it arrives
    // whole. A null serve is passed only for the run in which no poll says yes.
    const auto read = [&](Cancellation::Serve serve, bool as_json) {
        Cancellation cancellation(&zipPoll, serve);
        const CancellationScope scope(&cancellation, true);
        ZipArchive archive(path);
        if (as_json) {
            const std::optional<rapidjson::Document> doc = archive.readJson("big.json");
            EXPECT_TRUE(doc && *doc == plain);
        } else {
            EXPECT_EQ(archive.readFile("big.json"), json);
        }
    };
    for (const bool as_json : {false, true}) {
        SCOPED_TRACE(as_json ? "readJson" : "readFile");
        zip_polls = 0;
        zip_yes_at = 0;
        // The undisturbed run measures how many polls a whole read makes; the positions tried
        // below are derived from that number.
        read(nullptr, as_json);
        const int all = zip_polls.load();
        // Between every two pieces of 1 MB inflated; while parsing, every 4096 values and keys.
        const int pieces = static_cast<int>(json.size() >> 20);
        // The text has about 6.26 million bytes, so pieces is 5, and 300000 / 4096 is 73. readFile
        // must poll at least 5 times and readJson at least 78 times.
        EXPECT_GE(all, as_json ? pieces + 300000 / 4096 : pieces);
        // The first, a middle and the last poll: with 80 polls in all these would be 1, 40 and 80.
        // The last one shows that a yes at the very end is still honoured.
        for (const int at : {1, all / 2, all}) {
            SCOPED_TRACE("yes at poll " + std::to_string(at) + " of " + std::to_string(all));
            zip_polls = 0;
            zip_yes_at = at;
            zip_serves = 0;
            read(&zipServe, as_json);
            EXPECT_EQ(zip_serves.load(), 1);
            EXPECT_EQ(zip_polls.load(), all) << "the read went on from where it was served";
            // zip_yes_at keeps its value, but the counter has already passed it. Without this
            // reset the second read would get no yes and would not throw.
            zip_polls = 0;
            {
                // The same poll without a serve function: here the yes has to end the read with an
                // exception.
                Cancellation cancellation(&zipPoll);
                const CancellationScope scope(&cancellation, true);
                ZipArchive archive(path);
                if (as_json) {
                    EXPECT_THROW(archive.readJson("big.json"), StudyCancelled);
                } else {
                    EXPECT_THROW(archive.readFile("big.json"), StudyCancelled);
                }
            }
            // Checked after the archive and the scope are gone, so a poll made while they unwind
            // would be counted too.
            EXPECT_EQ(zip_polls.load(), at) << "nothing is asked once the read stopped";
        }
    }
}

// hasFile compares the name exactly, while readFile and findsFile ignore case. All of them want
// the full path: "Bus.model" misses although "Model_Data/Bus.model" is there, and
// "model_data/load.model" does not match the entry below "x/".
TEST(ZipArchive, ExactTestAndCaseInsensitiveFullPathLookup) {
    const std::string path =
        writeZip("case.zip", {{"Model_Data/Bus.model", "[1]"}, {"config.csv", "a"}, {"x/model_data/load.model", "[]"}});
    ZipArchive archive(path);
    ASSERT_TRUE(archive.is_open);
    Logger log; // an absent entry is only an empty answer: the caller knows whether it is optional
    archive.logger = &log;
    struct Row {
        const char* name;
        bool has;
        bool found;
    };
    const std::vector<Row> rows = {
        {"Model_Data/Bus.model", true, true},    {"model_data/bus.model", false, true},
        {"MODEL_DATA/BUS.MODEL", false, true},   {"Bus.model", false, false},
        {"model_data/load.model", false, false}, {"x/model_data/load.model", true, true},
        {"config.csv ", false, false},           {"", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(archive.hasFile(row.name), row.has);
        std::optional<std::string> text;
        const auto [out, err] = captureStreams([&] { text = archive.readFile(row.name); });
        EXPECT_EQ(text.has_value(), row.found);
        EXPECT_EQ(err, "");
        EXPECT_EQ(archive.findsFile(row.name), row.found);
    }
    // A name carrying a zero byte must not match the entry its first part names.
    const std::string with_zero("config.csv\0x", 12);
    // The 12 bytes are the ten of "config.csv", the zero byte and the x. Cut at the zero byte, the
    // name would match the entry.
    EXPECT_FALSE(archive.hasFile(with_zero));
    const auto [out, err] = captureStreams([&] { EXPECT_FALSE(archive.readFile(with_zero)); });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(log.entries.empty());
}

TEST(ZipArchive, ContentIsExactWithZeroBytesStoredOrDeflated) {
    // The length is given because a string built from the literal alone would end at the first
    // zero byte.
    const std::string binary("a\0b\0\0c", 6);
    const std::string large(300000, 'x');
    const std::string path = writeZip("content.zip", {{"bin", binary, true}, {"big", large}, {"empty", ""}});
    ZipArchive archive(path);
    ASSERT_TRUE(archive.is_open);
    EXPECT_EQ(archive.readFile("bin"), binary);
    EXPECT_EQ(archive.readFile("big"), large);
    // An empty optional does not equal an empty string, so this tells an entry without content
    // from a failed read.
    EXPECT_EQ(archive.readFile("empty"), std::string());
    // Documents outlive nothing of the archive: the strings are copies.
    std::optional<rapidjson::Document> doc;
    {
        ZipArchive other(writeZip("doc.zip", {{"d", "{\"k\": \"text\"}"}}));
        doc = other.readJson("d");
    }
    ASSERT_TRUE(doc && doc->IsObject() && (*doc)["k"].IsString());
    EXPECT_STREQ((*doc)["k"].GetString(), "text");
}

TEST(ZipArchive, NamesInDirectoryOrderCutAt511Bytes) {
    const std::string long_name(600, 'n');
    const std::string path = writeZip("names.zip", {{"b.model", "1"}, {long_name, "2"}, {"a.model", "3"}});
    ZipArchive archive(path);
    ASSERT_TRUE(archive.is_open);
    const std::deque<std::string> expected = {"b.model", std::string(511, 'n'), "a.model"};
    EXPECT_EQ(archive.file_names, expected);
    EXPECT_EQ(archive.listFiles(), expected);
    // The listing shows the shortened name, like file_names, under a heading with the path as it
    // was given to the constructor.
    const auto [out, err] = captureStreams([&] { archive.printContents(); });
    EXPECT_EQ(out, "Contents of " + path + "\nb.model\n" + std::string(511, 'n') + "\na.model\n");
    // The full name is still the one the lookup finds.
    EXPECT_EQ(archive.readFile(long_name), "2");
}

// Rewrites the declared uncompressed size of the first entry in both headers of a stored archive.
void declareSize(const std::string& path, std::uint32_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Overwrites four bytes, lowest first, at a distance from the first place the signature is
    // found: a size of 20 becomes 14 00 00 00 in hexadecimal. The first match is the header only
    // as long as the entry's name and content do not contain the signature.
    auto patch = [&](const std::string& signature, std::size_t offset) {
        const auto at = bytes.find(signature);
        ASSERT_NE(at, std::string::npos);
        for (int i = 0; i < 4; ++i) {
            bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xff);
        }
    };
    // In the ZIP format the uncompressed size stands 22 bytes into the local header and 24 bytes
    // into the central directory record. Both are changed so that the two headers agree.
    patch(std::string("PK\x03\x04", 4), 22);
    patch(std::string("PK\x01\x02", 4), 24);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ZipArchive, DeclaredSizeBeyondWhatTheArchiveCanHoldIsRefused) {
    struct Row {
        const char* why;
        std::uint32_t declared;
    };
    // For ten compressed bytes entrySizeLimit allows 10 * 1032 + 4096 = 14416. The first two sizes
    // lie beyond that; 20 lies below it, so that row covers a size within the limit which ten
    // stored bytes cannot fill.
    const std::vector<Row> rows = {
        {"a few megabytes from ten stored bytes", 5u * 1024 * 1024},
        {"four gigabytes from ten stored bytes", 0xfffffff0u},
        {"larger than written, within the ratio", 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const std::string path = writeZip("bomb.zip", {{"model_data/bus.model", "0123456789", true}});
        declareSize(path, row.declared);
        ZipArchive archive(path);
        // The archive still opens: a wrong size in one entry shows only when that entry is read.
        ASSERT_TRUE(archive.is_open);
        Logger log;
        archive.logger = &log;
        std::optional<std::string> text;
        const auto [out, err] = captureStreams([&] { text = archive.readFile("model_data/bus.model"); });
        EXPECT_FALSE(text);
        EXPECT_EQ(err, "");
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].msg, "Failed to extract file from ZIP");
        EXPECT_EQ(log.entries[0].device, "model_data/bus.model");
    }
}

TEST(ZipArchive, EntrySizeLimitFollowsTheRatioAndTheFile) {
    constexpr std::uint64_t gib = std::uint64_t(1) << 30;
    struct Row {
        const char* why;
        std::uint64_t compressed;
        std::uint64_t file_size;
        std::uint64_t limit;
    };
    // The smaller of the two sizes counts, times 1032 plus 4096, and the result is capped at 1
    // GiB. 2000000 * 1032 is about 2.06 billion and meets the cap. In plain 64-bit arithmetic the
    // last row would wrap round to 3064.
    const std::vector<Row> rows = {
        {"empty entry", 0, 100, 4096},
        {"ratio 1032 plus 4 KiB of slack", 10, 1000, 10 * 1032 + 4096},
        {"a compressed size beyond the file is not believed", 1000000, 100, 100 * 1032 + 4096},
        {"never beyond 1 GiB", 2000000, 2000000, gib},
        {"no overflow for a huge declared size", ~std::uint64_t(0), ~std::uint64_t(0), gib},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(ZipArchive::entrySizeLimit(row.compressed, row.file_size), row.limit);
    }
}

TEST(ZipArchive, PrettyPrintIndentsByTwoBlanks) {
    rapidjson::Document doc;
    doc.Parse("{\"a\":[1,2.5],\"b\":\"t\"}");
    // captureStreams swaps the buffer of std::cout, so the text is seen here only if it is printed
    // through that stream.
    const auto [out, err] = captureStreams([&] { printJsonValue(doc); });
    EXPECT_EQ(out, "{\n  \"a\": [\n    1,\n    2.5\n  ],\n  \"b\": \"t\"\n}\n");
}

} // namespace
} // namespace ondrix
