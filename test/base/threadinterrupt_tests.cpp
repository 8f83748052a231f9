// Interruptible sleep: raising wakes every sleeper, raises are never lost, and
// reset restores full sleeps. Upper time limits are far below the sleeps they
// cut short, so a loaded machine cannot make them fail.
#include "base/threadinterrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

TEST(ThreadInterrupt, RaiseWakesEverySleeperAndResetRestoresFullSleeps)
{
    CThreadInterrupt interrupt;
    EXPECT_FALSE(interrupt);

    const int nSleepers = 4;
    std::atomic<int> nReturned{0};
    std::atomic<int> nFalse{0};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < nSleepers; ++i) {
        vThreads.emplace_back([&] {
            if (!interrupt.sleep_for(seconds(60))) ++nFalse;
            ++nReturned;
        });
    }
    std::this_thread::sleep_for(milliseconds(100));
    const auto tRaise = SteadyClock::now();
    interrupt();
    for (auto& t : vThreads) t.join();
    // Every sleeper woke at the raise, not after its 60 seconds (the bound is
    // half of that, so that a loaded machine's scheduling cannot fail it).
    EXPECT_LT(SteadyClock::now() - tRaise, seconds(30));
    EXPECT_EQ(nReturned, nSleepers);
    EXPECT_EQ(nFalse, nSleepers);
    EXPECT_TRUE(interrupt);

    // A raised flag ends later sleeps at once, however long.
    const auto tRaised = SteadyClock::now();
    EXPECT_FALSE(interrupt.sleep_for(std::chrono::minutes(10)));
    EXPECT_FALSE(interrupt.sleep_for(milliseconds(0)));
    EXPECT_LT(SteadyClock::now() - tRaised, seconds(300));

    interrupt.reset();
    EXPECT_FALSE(interrupt);
    const auto tReset = SteadyClock::now();
    EXPECT_TRUE(interrupt.sleep_for(milliseconds(200)));
    // The deadline is on the wall clock; allow for it being slewed.
    EXPECT_GE(SteadyClock::now() - tReset, milliseconds(150));
    EXPECT_TRUE(interrupt.sleep_for(milliseconds(0)));
    EXPECT_TRUE(interrupt.sleep_for(milliseconds(-5)));
}
