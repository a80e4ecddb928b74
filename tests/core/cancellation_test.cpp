/*
 * Checks how a stop request travels from a Cancellation to the threads that ask for it. A
 * CancellationScope makes one current for its thread, and stopRequested and throwIfStopRequested
 * then answer from it. The scope's second argument marks the host's thread, where the poll may be
 * asked; worker scopes pass false.
 */
#include "core/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace ondrix {
namespace {

std::atomic<int> polls{0};
std::atomic<int> yes_at{0}; // the poll says yes from this call on; 0: never

// The call is counted even while yes_at is 0, so a test can prove how often it was asked. With
// yes_at 3, calls one and two say no and the third says yes.
bool countingPoll() {
    return ++polls >= yes_at.load() && yes_at.load() > 0;
}

void resetPoll(int yes) {
    polls = 0;
    yes_at = yes;
}

TEST(Cancellation, WithoutOneNothingStops) {
    EXPECT_EQ(currentCancellation(), nullptr);
    EXPECT_FALSE(stopRequested());
    EXPECT_NO_THROW(throwIfStopRequested());
}

TEST(Cancellation, ScopesNestAndGiveBackTheOneBefore) {
    Cancellation outer;
    Cancellation inner;
    {
        const CancellationScope a(&outer, true);
        EXPECT_EQ(currentCancellation(), &outer);
        {
            const CancellationScope b(&inner, false);
            EXPECT_EQ(currentCancellation(), &inner);
            inner.request();
            EXPECT_TRUE(stopRequested());
        }
        EXPECT_EQ(currentCancellation(), &outer);
        EXPECT_FALSE(stopRequested()) << "the inner request is not the outer's";
        {
            const CancellationScope none(nullptr, false);
            EXPECT_FALSE(stopRequested());
        }
    }
    EXPECT_EQ(currentCancellation(), nullptr);
}

TEST(Cancellation, ThePollIsAskedOnTheHostsThreadOnlyAndNotAgainOnceItSaidYes) {
    resetPoll(3);
    Cancellation c(&countingPoll);
    const CancellationScope host(&c, true);
    // A worker of the same call only reads the request.
    bool worker_saw = true;
    // Joining at once ends the worker before worker_saw is read, so the plain bool needs no lock.
    std::thread([&] {
        const CancellationScope worker(&c, false);
        worker_saw = stopRequested();
    }).join();
    EXPECT_FALSE(worker_saw);
    EXPECT_EQ(polls.load(), 0);
    EXPECT_FALSE(stopRequested());
    EXPECT_FALSE(stopRequested());
    EXPECT_TRUE(stopRequested()) << "the third poll says yes";
    EXPECT_TRUE(c.requested());
    EXPECT_TRUE(stopRequested());
    // Four questions on this thread made three polls: the third yes was kept as a request, which
    // answered the fourth.
    EXPECT_EQ(polls.load(), 3);
    std::thread([&] {
        const CancellationScope worker(&c, false);
        worker_saw = stopRequested();
    }).join();
    EXPECT_TRUE(worker_saw) << "the request reaches every thread of the call";
    try {
        throwIfStopRequested();
        FAIL() << "no exception";
    } catch (const StudyCancelled& e) {
        EXPECT_EQ(std::string(e.what()), "The study was cancelled");
    }
}

TEST(Cancellation, AnyThreadMayRequest) {
    Cancellation c;
    const CancellationScope host(&c, true);
    EXPECT_FALSE(stopRequested()) << "no poll: nothing to ask";
    std::thread([&] { c.request(); }).join();
    EXPECT_THROW(throwIfStopRequested(), StudyCancelled);
}

} // namespace
} // namespace ondrix
