// The status line's heartbeat: whole seconds in order, on time, and nothing after it is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tool/platform/threads.h"

namespace mapcomp {
namespace {

using Clock = std::chrono::steady_clock;

struct Ticks {
    std::mutex mutex;
    std::vector<unsigned> seconds;
    std::vector<double> at;  // seconds since the heartbeat was made

    std::size_t count() {
        const std::lock_guard lock(mutex);
        return seconds.size();
    }
};

TEST(Heartbeat, TicksEveryWholeSecondAndNeverAfterItIsDestroyed) {
    Ticks ticks;
    const auto made = Clock::now();
    {
        Heartbeat heartbeat([&](unsigned seconds) {
            const std::lock_guard lock(ticks.mutex);
            ticks.seconds.push_back(seconds);
            ticks.at.push_back(std::chrono::duration<double>(Clock::now() - made).count());
        });
        // Generous: a loaded machine may run the thread late, never early.
        const auto give_up = made + std::chrono::seconds(30);
        while (ticks.count() < 3 && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::size_t when_destroyed = ticks.count();
    ASSERT_GE(when_destroyed, 3U);
    for (std::size_t i = 0; i < when_destroyed; ++i) {
        EXPECT_EQ(ticks.seconds[i], i + 1);
        EXPECT_GE(ticks.at[i], static_cast<double>(i + 1)) << "tick " << i + 1 << " came early";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(ticks.count(), when_destroyed);
}

TEST(Heartbeat, DestroyedBeforeTheFirstSecondNeverTicks) {
    std::atomic<int> ticks{0};
    const auto made = Clock::now();
    {
        Heartbeat heartbeat([&](unsigned) { ++ticks; });
        // Time for the thread to start waiting, so that stopping has to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Stopping wakes the waiting thread; it does not sit out the rest of its second.
    const double took = std::chrono::duration<double>(Clock::now() - made).count();
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_LT(took, 1.0);
}

}  // namespace
}  // namespace mapcomp
