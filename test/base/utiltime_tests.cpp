/*
 * Checks date formatting, the clock functions and MilliSleep, partly against the real time and
 * partly with the wall clock mocked, shifted or frozen. Those settings outlast the call that makes
 * them, so a test that runs through sets the mock time and the offset back to 0, and the frozen
 * clock ends with its scope. Real-time lower bounds are read before the clocks under test, so time
 * that passes in between cannot break a check.
 */
#include "base/utiltime.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

TEST(UtilTimeTests, DateTimeStrFormatIsUtcWithoutLocale)
{
    EXPECT_EQ(DateTimeStrFormat("%Y-%m-%d %H:%M:%S", 0), "1970-01-01 00:00:00");
    EXPECT_EQ(DateTimeStrFormat("%Y-%m-%dT%H:%M:%SZ", 1422568487), "2015-01-29T21:54:47Z");
    EXPECT_EQ(DateTimeStrFormat("%Y-%m-%d", 1422568487), "2015-01-29");
    EXPECT_EQ(DateTimeStrFormat("%H:%M:%S", 1422568487), "21:54:47");
}

TEST(UtilTimeTests, DateTimeStrFormatNeverThrows)
{
    // Past year 9999 and before 1970 the calendar simply goes on.
    struct Case {
        int64_t nTime;
        const char* pszText;
    };
    for (const Case& c : {Case{253402300799, "9999-12-31 23:59:59"}, Case{253402300800, "10000-01-01 00:00:00"},
                          Case{9300000000000, "296675-04-08 21:20:00"}, Case{-1, "1969-12-31 23:59:59"}}) {
        EXPECT_EQ(DateTimeStrFormat("%Y-%m-%d %H:%M:%S", c.nTime), c.pszText) << c.nTime;
    }
    // Times whose year no calendar field holds give a text all the same.
    for (int64_t nTime : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        // Declared outside the macro so that the text can still be looked at after the call.
        std::string str;
        EXPECT_NO_THROW(str = DateTimeStrFormat("%Y-%m-%d %H:%M:%S", nTime)) << nTime;
        EXPECT_FALSE(str.empty()) << nTime;
    }
}

TEST(UtilTimeTests, MockTimeMovesOnlyTheSecondsClock)
{
    const int64_t nRealSeconds = time(nullptr);
    SetMockTime(1000);
    EXPECT_EQ(GetTime(), 1000);
    // The log clock follows the mock time, in microseconds: 1000 s gives 1000 * 1000000.
    EXPECT_EQ(GetLogTimeMicros(), 1000000000);
    // The real clocks keep following the system clock.
    EXPECT_GE(GetTimeMillis() / 1000, nRealSeconds);
    EXPECT_GE(GetTimeMicros() / 1000000, nRealSeconds);
    EXPECT_GE(GetSystemTimeInSeconds(), nRealSeconds);
    // Mock times beyond the microsecond range hold at its ends.
    SetMockTime(9300000000000);
    // 9300000000000 s would be 9.3e18 microseconds, above the int64_t maximum of about 9.22e18, so
    // the result is held at the limit instead of overflowing.
    EXPECT_EQ(GetLogTimeMicros(), std::numeric_limits<int64_t>::max());
    SetMockTime(-9300000000000);
    EXPECT_EQ(GetLogTimeMicros(), std::numeric_limits<int64_t>::min());
    // The largest whole second whose microseconds still fit: one more would pass
    // 9223372036854775807. It must come out exact, not held at the limit.
    SetMockTime(9223372036854);
    EXPECT_EQ(GetLogTimeMicros(), 9223372036854000000);
    // A mock time of 0 means no mock, so the readings below follow the real clock again.
    SetMockTime(0);
    EXPECT_GE(GetTime(), nRealSeconds);
    EXPECT_GE(GetLogTimeMicros() / 1000000, nRealSeconds);
}

TEST(UtilTimeTests, WallClockStepLeavesTheMonotonicClock)
{
    const int64_t nRealSeconds = time(nullptr);
    const int64_t nMonotonic = GetMonotonicTimeMillis();
    // The offset is in microseconds and negative here, one hour back. The checks allow 3599 s
    // instead of 3600 because the clock may pass into the next second after nRealSeconds was read.
    SetWallClockOffsetForTest(-3600 * 1000000LL);
    // Every wall-clock reading goes back the hour; waits measured on the
    // monotonic clock do not.
    EXPECT_LE(GetTime(), nRealSeconds - 3599);
    EXPECT_LE(GetTimeMillis() / 1000, nRealSeconds - 3599);
    EXPECT_LE(GetLogTimeMicros() / 1000000, nRealSeconds - 3599);
    EXPECT_GE(GetMonotonicTimeMillis(), nMonotonic);
    SetWallClockOffsetForTest(0);
    EXPECT_GE(GetTime(), nRealSeconds);
    EXPECT_GE(GetTimeMillis() / 1000, nRealSeconds);
}

TEST(UtilTimeTests, FrozenWallClockHoldsEveryReadingUntilItGoes)
{
    const int64_t nRealSeconds = time(nullptr);
    const int64_t nMonotonic = GetMonotonicTimeMillis();
    // Microseconds with a part below the second, so that each unit shows its rounding down:
    // 1700000000 s, 1700000000123 ms.
    const int64_t nFrozen = 1700000000123456;
    const auto readings = [] {
        return std::vector<int64_t>{GetTime(), GetSystemTimeInSeconds(), GetTimeMillis(), GetTimeMicros(),
                                    GetCoarseTimeMicros(), GetLogTimeMicros()};
    };
    {
        const CFrozenWallClockForTest frozen(nFrozen);
        const std::vector<int64_t> vHeld{1700000000, 1700000000, 1700000000123, nFrozen, nFrozen, nFrozen};
        EXPECT_EQ(readings(), vHeld);
        // Longer than a second, so that even the clocks that count whole seconds would show a
        // change if they were still running.
        MilliSleep(1100);
        EXPECT_EQ(readings(), vHeld);
        // A step still moves the held clock; the monotonic clock runs on.
        SetWallClockOffsetForTest(-3600 * 1000000LL);
        // 3600 s back from 1700000000 gives the 1699996400 expected of the seconds clocks.
        const int64_t nStepped = nFrozen - 3600 * 1000000LL;
        EXPECT_EQ(readings(), (std::vector<int64_t>{1699996400, 1699996400, nStepped / 1000, nStepped, nStepped,
                                                    nStepped}));
        SetWallClockOffsetForTest(0);
        EXPECT_GE(GetMonotonicTimeMillis(), nMonotonic + 1100);
        // The mock time still decides the seconds clock.
        SetMockTime(1000);
        EXPECT_EQ(GetTime(), 1000);
        SetMockTime(0);
    }
    // Gone: the clock runs again from the real time.
    EXPECT_GE(GetTime(), nRealSeconds);
    EXPECT_GE(GetTimeMicros() / 1000000, nRealSeconds);
    EXPECT_GE(GetCoarseTimeMicros() / 1000000, nRealSeconds);
}

TEST(UtilTimeTests, MilliSleep)
{
    const auto start = std::chrono::steady_clock::now();
    // Zero and negative lengths must simply return; the lower bound below rests on the 20 ms sleep
    // alone.
    MilliSleep(0);
    MilliSleep(-5);
    MilliSleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(UtilTimeTests, MilliSleepEndsOnThreadInterruption)
{
    bool fInterrupted = false;
    boost::thread t([&] {
        try {
            // Ten minutes, so a sleep that ignored the interruption would show as a test that
            // hangs in join().
            MilliSleep(600000);
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
    });
    // The thread may not have reached its sleep yet. Boost keeps the request pending until the
    // next interruption point, so either order ends in the exception.
    t.interrupt();
    // After join() the flag can be read without a lock, as the thread that writes it has ended.
    t.join();
    EXPECT_TRUE(fInterrupted);
}

TEST(UtilTimeTests, CoarseClockTrailsTheMicrosecondClockClosely)
{
    // No offset, an hour back and ten days ahead: the coarse clock has to apply the same offset as
    // the microsecond clock, or the bounds below fail.
    const int64_t vOffsets[] = {0, -3600 * 1000000LL, 10 * 24 * 3600 * 1000000LL};
    for (const int64_t nOffset : vOffsets) {
        SetWallClockOffsetForTest(nOffset);
        for (int i = 0; i < 1000; i++) {
            // The coarse reading is taken between two fine ones, so its bounds hold however long
            // the thread is held up between the calls.
            const int64_t nBefore = GetTimeMicros();
            const int64_t nCoarse = GetCoarseTimeMicros();
            const int64_t nAfter = GetTimeMicros();
            // Never ahead; behind by a tick, far less than a second.
            ASSERT_LE(nCoarse, nAfter) << nOffset;
            ASSERT_GT(nCoarse, nBefore - 1000000) << nOffset;
        }
    }
    SetWallClockOffsetForTest(0);
}
