#include "core/progress_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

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
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        {
            ProgressBar bar(c.total, c.label);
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
        expected += "\n";
        EXPECT_EQ(out, expected) << c.why;
    }
}

TEST(ProgressBar, FortyFiveStepsPassThroughTwentyPercent) {
    testing::internal::CaptureStderr();
    auto bar = std::make_unique<ProgressBar>(45, "");
    for (int i = 0; i < 9; ++i) {
        bar->increment();
    }
    std::string out = testing::internal::GetCapturedStderr();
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
        ProgressBar bar(kThreads * kSteps, "");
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
        done = bar.done;
    }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(done, static_cast<std::uint64_t>(kThreads * kSteps));
    // Every draw is one whole line of fixed length: "\r" + 3 + "% [" + 50 + "] " = 59 characters.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kThreads * kSteps) * 59 + 1);
    for (std::size_t p = 0; p + 1 < out.size(); p += 59) {
        ASSERT_EQ(out[p], '\r') << "at " << p;
        ASSERT_EQ(out.substr(p + 4, 3), "% [") << "at " << p;
        ASSERT_EQ(out.substr(p + 57, 2), "] ") << "at " << p;
    }
    EXPECT_EQ(out.substr(out.size() - 60), frame({"100", 50}, "") + "\n");
}

} // namespace
} // namespace ondrix
