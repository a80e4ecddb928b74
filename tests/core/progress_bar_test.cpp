/*
 * Checks what a ProgressBar writes to standard error and how it counts its steps. The tests
 * capture the stream, drive a bar through increment, advance or display, and compare the output
 * with lines built by frame. A bar ends its line only when it is destroyed, so the tests let it go
 * before they read the capture that must hold the line break. A third argument of true makes a bar
 * draw although the captured stream is no terminal; one test leaves it out to check the bar's own
 * choice.
 */
#include "core/progress_bar.h"

#include "support/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

// The part of a draw that changes as the bar advances. dots must stay within 0 to 50: frame pads
// with 50 - dots blanks, and a negative count would turn into a huge string length.
struct Frame {
    const char* percent; // as printed, right-aligned in three columns
    int dots;
};

// One draw as it must appear: carriage return, percentage, dots, blanks up to 50, closing bracket, label.
std::string frame(const Frame& f, const std::string& label) {
    return std::string("\r") + f.percent + "% [" + std::string(f.dots, '.') + std::string(50 - f.dots, ' ') + "] " +
           label;
}

TEST(ProgressBar, DrawsExactLines) {
    struct Case {
        const char* why;
        std::uint64_t total;
        int increments;
        bool displayAtEnd; // one more draw without advancing
        std::string label;
        std::vector<Frame> frames;
    };
    // Percentages and dot counts by hand: truncation of done/total * 100 and of 50 * done/total.
    const std::vector<Case> cases = {
        {"one of 45", 45, 1, false, "", {{"  2", 1}}},
        {"never advanced draws nothing", 45, 0, false, "", {}},
        {"one third and two thirds truncate", 3, 2, false, "", {{" 33", 16}, {" 66", 33}}},
        {"label after the bracket", 4, 1, false, "reading", {{" 25", 12}}},
        {"full bar has no blank before the bracket", 2, 2, false, "", {{" 50", 25}, {"100", 50}}},
        {"total of 0 draws a full bar", 0, 0, true, "", {{"100", 50}}},
        {"more steps than the total stay full", 1, 3, false, "", {{"100", 50}, {"100", 50}, {"100", 50}}},
    };
    // With a total of 3 the first step is 33.3 percent and 16.7 dots, drawn as 33 and 16; the
    // second is 66.7 and 33.3, drawn as 66 and 33.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        {
            ProgressBar bar(c.total, c.label, true);
            for (int i = 0; i < c.increments; ++i) {
                bar.increment();
            }
            if (c.displayAtEnd) {
                bar.display();
            }
        }
        const std::string out = testing::internal::GetCapturedStderr();
        std::string expected;
        for (const auto& f : c.frames) {
            expected += frame(f, c.label);
        }
        // The line break is expected once per bar, not per draw, and also from a forced bar that
        // never drew.
        expected += "\n";
        EXPECT_EQ(out, expected) << c.why;
    }
}

TEST(ProgressBar, FortyFiveStepsPassThroughTwentyPercent) {
    testing::internal::CaptureStderr();
    // Held by pointer so that reset can destroy the bar under a second capture, which then holds
    // the closing line break alone.
    auto bar = std::make_unique<ProgressBar>(45, "", true);
    for (int i = 0; i < 9; ++i) {
        bar->increment();
    }
    std::string out = testing::internal::GetCapturedStderr();
    // Each draw starts with a carriage return, so the last one begins the ninth draw: 9 of 45 is
    // 20 percent and 10 dots.
    const std::string last = out.substr(out.rfind('\r'));
    EXPECT_EQ(last, frame({" 20", 10}, ""));
    testing::internal::CaptureStderr();
    bar.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n");
}

TEST(ProgressBar, ConcurrentIncrementsCountEveryStepAndDrawWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kSteps = 50;
    testing::internal::CaptureStderr();
    std::uint64_t done = 0;
    {
        ProgressBar bar(kThreads * kSteps, "", true);
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([&bar] {
                for (int i = 0; i < kSteps; ++i) {
                    bar.increment();
                }
            });
        }
        for (auto& w : workers) {
            w.join();
        }
        // Read after the joins, when no worker can still change it, and before the scope ends the
        // bar.
        done = bar.done;
    }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(done, static_cast<std::uint64_t>(kThreads * kSteps));
    // Every draw is one whole line of fixed length: "\r" + 3 + "% [" + 50 + "] " = 59 characters.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kThreads * kSteps) * 59 + 1);
    // The bound p + 1 < out.size() leaves out the closing line break. Within a draw, offset 4
    // follows the carriage return and three columns; offset 57 is the last two of 59 characters.
    for (std::size_t p = 0; p + 1 < out.size(); p += 59) {
        ASSERT_EQ(out[p], '\r') << "at " << p;
        ASSERT_EQ(out.substr(p + 4, 3), "% [") << "at " << p;
        ASSERT_EQ(out.substr(p + 57, 2), "] ") << "at " << p;
    }
    EXPECT_EQ(out.substr(out.size() - 60), frame({"100", 50}, "") + "\n");
}

// Left to itself a bar draws only on a terminal, and only for more than one step; one that does not draw counts all
// the same and writes nothing at all, not even the closing line break.
TEST(ProgressBar, DrawsItselfOnlyOnATerminalAndForMoreThanOneStep) {
    struct Case {
        std::uint64_t total;
        bool terminal;
        bool drawn;
        const char* why;
    };
    const std::vector<Case> cases = {
        {2, true, true, "two steps on a terminal"},      {45, true, true, "many steps on a terminal"},
        {1, true, false, "a single step tells nothing"}, {0, true, false, "no step at all"},
        {2, false, false, "standard error is a file"},   {45, false, false, "many steps, to a file"},
    };
    for (const auto& c : cases) {
        bool drawn = false;
        std::uint64_t done = 0;
        // Shared by both branches below; it copies drawn and done out because the bar is gone when
        // run returns.
        const auto run = [&] {
            ProgressBar bar(c.total, "");
            drawn = bar.drawn();
            for (std::uint64_t i = 0; i < c.total; ++i) {
                bar.increment();
            }
            done = bar.done;
        };
        std::string out;
        if (c.terminal) {
            out = test::onTerminal(run);
        } else {
            testing::internal::CaptureStderr();
            run();
            out = testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(drawn, c.drawn) << c.why;
        EXPECT_EQ(done, c.total) << c.why;
        if (c.drawn) {
            // The last draw is the full bar, then the line ends.
            EXPECT_EQ(out.substr(out.rfind('\r')), frame({"100", 50}, "") + "\n") << c.why;
            // One carriage return per step: no increment is skipped or drawn twice.
            EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), static_cast<std::ptrdiff_t>(c.total)) << c.why;
        } else {
            EXPECT_EQ(out, "") << c.why;
        }
    }
}

TEST(ProgressBar, AdvanceCountsSeveralStepsInOneDraw) {
    testing::internal::CaptureStderr();
    {
        ProgressBar bar(8, "", true);
        // 3 of 8 is 37.5 percent and 18.75 dots, drawn as 37 and 18. Advancing by 0 changes no
        // count but still repeats that draw.
        bar.advance(3);
        bar.advance(0);
        bar.advance(5);
        EXPECT_EQ(bar.done, 8u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              frame({" 37", 18}, "") + frame({" 37", 18}, "") + frame({"100", 50}, "") + "\n");
}

} // namespace
} // namespace ondrix
