// The registry of background requests: start at once, wait with one
// deadline, cancel the rest, never leave a thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "net/registration.h"

namespace {

using namespace std::chrono_literals;
using cloud::PendingRequests;
using Clock = std::chrono::steady_clock;

// A request that runs until it is cancelled or released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::atomic<int> cancelled{0};

    PendingRequests::Work Request() {
        return [this](const std::atomic<bool>& cancel) {
            std::unique_lock lock(mutex);
            // Polls the flag as libcurl's progress callback does.
            while (!open && !cancel) changed.wait_for(lock, 10ms);
            if (cancel) ++cancelled;
        };
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(PendingRequests, StartReturnsAtOnceAndTheHandleEndsWithTheRequest) {
    Gate gate;
    PendingRequests pending;
    const auto start = Clock::now();
    auto reg = pending.Start(gate.Request());
    EXPECT_LT(Clock::now() - start, 5s) << "the caller was made to wait";
    EXPECT_FALSE(reg.WaitFor(0ms));
    gate.Open();
    EXPECT_TRUE(reg.WaitFor(60s));
    EXPECT_TRUE(pending.Finish(60s));
    EXPECT_EQ(gate.cancelled, 0);
}

TEST(PendingRequests, AThrowingRequestStillEnds) {
    PendingRequests pending;
    auto reg = pending.Start([](const std::atomic<bool>&) { throw std::runtime_error("x"); });
    EXPECT_TRUE(reg.WaitFor(60s));
    EXPECT_TRUE(pending.Finish(60s));
}

// Ten requests that never end on their own share one deadline: Finish
// returns after about `limit`, not ten times it, having cancelled each.
TEST(PendingRequests, FinishCancelsWhatOutlivesOneSharedDeadline) {
    Gate gate;
    PendingRequests pending;
    std::vector<cloud::Registration> regs;
    for (int i = 0; i < 10; ++i) regs.push_back(pending.Start(gate.Request()));
    const auto limit = 1s;
    const auto start = Clock::now();
    EXPECT_FALSE(pending.Finish(limit));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, limit);
    EXPECT_LT(took, 8 * limit) << "each request was given the whole limit";
    EXPECT_EQ(gate.cancelled, 10);
    for (auto& reg : regs) EXPECT_TRUE(reg.WaitFor(0ms));
    // Nothing is left to wait for.
    EXPECT_TRUE(pending.Finish(0ms));
}

TEST(PendingRequests, FinishIsTrueWhenEveryRequestEndsInTime) {
    Gate gate;
    PendingRequests pending;
    for (int i = 0; i < 3; ++i) pending.Start(gate.Request());
    gate.Open();
    EXPECT_TRUE(pending.Finish(60s));
    EXPECT_EQ(gate.cancelled, 0);
}

TEST(PendingRequests, DestructionCancelsAndJoins) {
    Gate gate;
    cloud::Registration reg;
    {
        PendingRequests pending;
        reg = pending.Start(gate.Request());
        pending.Start(gate.Request());
    }
    EXPECT_EQ(gate.cancelled, 2);
    EXPECT_TRUE(reg.WaitFor(0ms));
}

TEST(PendingRequests, NoRequestHasEndedAlready) { EXPECT_TRUE(cloud::Registration().WaitFor(0ms)); }

}  // namespace
