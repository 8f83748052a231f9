/*
 * Checks named RPC timers: scheduling, replacement by name, and the switch from one timer
 * interface to another while timers are pending. Fake interfaces count the timers they make and
 * lose, so ownership shows up as numbers without any waiting. The installed interface and the
 * pending timers outlive a single test, so each test ends by calling StopRPC and unsetting its
 * fakes before they go out of scope.
 */
#include "rpc/server.h"
#include "rpc_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using test::Outcome;

namespace {

/** A timer factory that only counts: its timers never fire by themselves. */
class FakeTimers : public RPCTimerInterface
{
public:
    // Each timer reports to its factory through a reference, even when destroyed, so the factory
    // must outlive its timers.
    class Timer : public RPCTimerBase
    {
    public:
        Timer(FakeTimers& owner, std::function<void()>& func) : owner(owner), func(func) { ++owner.nLive; }
        ~Timer() override
        {
            --owner.nLive;
            ++owner.nDestroyed;
        }
        void Fire() { func(); }

    private:
        FakeTimers& owner;
        std::function<void()> func;
    };

    std::atomic<int> nLive{0}, nCreated{0}, nDestroyed{0};
    // Guards vMillis and pLast, which several threads write in the concurrent test. pLast does not
    // own the timer and dangles once that timer is replaced or stopped.
    std::mutex cs;
    std::vector<int64_t> vMillis;
    Timer* pLast = nullptr;

    const char* Name() override { return "fake"; }
    RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) override
    {
        ++nCreated;
        std::lock_guard<std::mutex> lock(cs);
        vMillis.push_back(millis);
        pLast = new Timer(*this, func);
        return pLast;
    }
};

const std::string NO_HANDLER = "error -32603 No timer handler registered for RPC";

std::string RunLater(const std::string& name, std::function<void()> func, int64_t nSeconds)
{
    return Outcome([&] {
        RPCRunLater(name, func, nSeconds);
        return UniValue("ok");
    });
}

} // namespace

TEST(RPCTimerTest, ReplacesByNameAndNeedsAnInterface)
{
    EXPECT_EQ(RunLater("relock", [] {}, 3), NO_HANDLER);

    FakeTimers timers, other;
    RPCSetTimerInterface(&timers);
    int nFirst = 0, nSecond = 0;
    EXPECT_EQ(RunLater("relock", [&] { ++nFirst; }, 3), "ok");
    EXPECT_EQ(RunLater("relock", [&] { ++nSecond; }, 3), "ok");
    EXPECT_EQ(timers.nLive, 1);
    EXPECT_EQ(timers.vMillis, (std::vector<int64_t>{3000, 3000}));
    timers.pLast->Fire();
    EXPECT_EQ(nFirst, 0);
    EXPECT_EQ(nSecond, 1);

    // The seconds saturate on their way to milliseconds.
    const int64_t nMax = std::numeric_limits<int64_t>::max();
    // The maximum divided by 1000 is 9223372036854775; one more, times 1000, passes the maximum by
    // 193, so the result is clamped.
    EXPECT_EQ(RunLater("far", [] {}, nMax / 1000 + 1), "ok");
    EXPECT_EQ(RunLater("past", [] {}, std::numeric_limits<int64_t>::min()), "ok");
    EXPECT_EQ(timers.vMillis.at(2), nMax);
    EXPECT_EQ(timers.vMillis.at(3), std::numeric_limits<int64_t>::min());
    // The three are "relock", "far" and "past": firing a timer does not remove it.
    EXPECT_EQ(timers.nLive, 3);

    // Another interface changes nothing: not installed when one is, not uninstalled.
    RPCSetTimerInterfaceIfUnset(&other);
    RPCUnsetTimerInterface(&other);
    EXPECT_EQ(RunLater("x", [] {}, 1), "ok");
    EXPECT_EQ(timers.nCreated, 5);
    EXPECT_EQ(other.nCreated, 0);

    RPCUnsetTimerInterface(&timers);
    EXPECT_EQ(RunLater("x", [] {}, 1), NO_HANDLER);
    EXPECT_EQ(timers.nLive, 4); // a refusal changes nothing
    RPCSetTimerInterfaceIfUnset(&other);
    EXPECT_EQ(RunLater("x", [] {}, 1), "ok");
    EXPECT_EQ(other.nCreated, 1);
    // Rescheduling "x" through the other interface destroys the timer that the first one made, so
    // its count drops from 4 to 3.
    EXPECT_EQ(timers.nLive, 3);

    StopRPC();
    EXPECT_EQ(timers.nLive, 0);
    EXPECT_EQ(other.nLive, 0);
    EXPECT_EQ(timers.nDestroyed, timers.nCreated);
    RPCUnsetTimerInterface(&other);
}

TEST(RPCTimerTest, ConcurrentSchedulingWhileTheInterfaceChanges)
{
    FakeTimers a, b;
    RPCSetTimerInterface(&a);
    std::atomic<bool> fDone{false};
    std::thread swapper([&] {
        // One interface is always installed while the workers run. Otherwise RPCRunLater would
        // throw inside a worker thread and end the process.
        for (int i = 0; !fDone; ++i) RPCSetTimerInterface(i % 2 ? &a : &b);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) RPCRunLater("timer" + std::to_string((t + i) % 4), [] {}, 60);
        });
    }
    for (std::thread& worker : workers) worker.join();
    fDone = true;
    swapper.join();

    EXPECT_EQ(a.nCreated + b.nCreated, 8000);
    // Eight threads share four names, so 8000 creations leave one timer per name, split between
    // the fakes in a way that depends on timing.
    EXPECT_EQ(a.nLive + b.nLive, 4);
    StopRPC();
    EXPECT_EQ(a.nLive, 0);
    EXPECT_EQ(b.nLive, 0);
    EXPECT_EQ(a.nDestroyed, a.nCreated);
    EXPECT_EQ(b.nDestroyed, b.nCreated);
    // Either fake may be installed last, so both are unset; the call for the other one does
    // nothing.
    RPCUnsetTimerInterface(&a);
    RPCUnsetTimerInterface(&b);
}
