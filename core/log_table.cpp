/*
 * Turns a log's entries into aligned plain text. logTable first copies each entry into a row of
 * eight texts, then measures titles and rows to learn how wide a column is and whether it is
 * shown, and only then writes the lines. Measuring has to be finished before the first line is
 * written, because a late entry can still widen or reveal a column.
 */
#include "core/log_table.h"

#include "core/enum_texts.h"

#include <array>
#include <cstddef>
#include <vector>

namespace ondrix {

namespace {

constexpr std::size_t kColumns = 8;
constexpr const char* kTitles[kColumns] = {"Time",  "Severity", "Message", "Device",
                                           "Class", "Property", "Value",   "Expected value"};
// Time, severity and message are shown even when empty; the rest only when some entry fills them.
constexpr std::size_t kAlwaysShown = 3;
constexpr const char* kGap = "  ";

using Row = std::array<std::string, kColumns>;

// Width on a terminal as a count of code points: texts are UTF-8, and a continuation byte takes no column.
std::size_t displayWidth(const std::string& text) {
    // For example "é" is the bytes C3 A9: C3 counts, A9 masked with C0 gives 80 and does not, so
    // the width is 1 although the text holds 2 bytes.
    std::size_t width = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
            ++width;
        }
    }
    return width;
}

Row rowOf(const LogEntry& e) {
    return {
        e.time,          logSeverityToString(e.severity), e.msg, e.device, e.device_class, e.device_property, e.value,
        e.expected_value};
}

void appendLine(std::string& out, const Row& row, const std::array<std::size_t, kColumns>& widths,
                const std::array<bool, kColumns>& shown) {
    // The last shown column with text ends the line, so no padding follows it; a row without any
    // text keeps 0 and writes just the line break.
    std::size_t last = 0;
    for (std::size_t c = 0; c < kColumns; ++c) {
        if (shown[c] && !row[c].empty()) {
            last = c;
        }
    }
    bool first = true;
    for (std::size_t c = 0; c <= last; ++c) {
        if (!shown[c]) {
            continue;
        }
        if (!first) {
            out += kGap;
        }
        first = false;
        out += row[c];
        if (c < last) {
            // The difference cannot drop below zero, since widths holds the maximum over the
            // titles and all rows.
            out.append(widths[c] - displayWidth(row[c]), ' ');
        }
    }
    out += '\n';
}

} // namespace

std::string logTable(const Logger& logger) {
    if (logger.entries.empty()) {
        return std::string();
    }
    std::vector<Row> rows;
    rows.reserve(logger.entries.size());
    for (const LogEntry& e : logger.entries) {
        rows.push_back(rowOf(e));
    }
    Row titles;
    std::array<std::size_t, kColumns> widths{};
    std::array<bool, kColumns> shown{};
    for (std::size_t c = 0; c < kColumns; ++c) {
        titles[c] = kTitles[c];
        widths[c] = displayWidth(titles[c]);
        shown[c] = c < kAlwaysShown;
    }
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < kColumns; ++c) {
            const std::size_t w = displayWidth(row[c]);
            if (w > widths[c]) {
                widths[c] = w;
            }
            shown[c] = shown[c] || w > 0;
        }
    }
    std::string out;
    appendLine(out, titles, widths, shown);
    for (const Row& row : rows) {
        appendLine(out, row, widths, shown);
    }
    return out;
}

} // namespace ondrix
