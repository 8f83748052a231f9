/*
 * Lays three atomics over the system clock: a mock time in seconds, and a shift and a frozen
 * reading in microseconds, each switched off by 0. GetTimeMicros adds the shift to the running or
 * frozen clock and asserts a positive result; the millisecond and whole-second readings divide it.
 * Mock time reaches just GetTime and GetLogTimeMicros, and the monotonic clock consults none of
 * the three.
 */
#include "base/utiltime.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include <boost/thread/thread.hpp>

static std::atomic<int64_t> nMockTime(0);
static std::atomic<int64_t> nWallClockOffsetMicros(0);
static std::atomic<int64_t> nFrozenWallClockMicros(0);

/** The system clock in microseconds, or the reading it is held at. */
static int64_t SystemClockMicros()
{
    const int64_t nFrozen = nFrozenWallClockMicros.load(std::memory_order_relaxed);
    if (nFrozen) return nFrozen;
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t GetTime()
{
    const int64_t mocktime = nMockTime.load(std::memory_order_relaxed);
    if (mocktime) return mocktime;

    if (nFrozenWallClockMicros.load(std::memory_order_relaxed)) return GetTimeMicros() / 1000000;
    // The shift is cut to whole seconds before it is added, so a shift of 999999 leaves this
    // reading unchanged and one of 1500000 adds 1.
    const int64_t now = time(nullptr) + nWallClockOffsetMicros.load(std::memory_order_relaxed) / 1000000;
    assert(now > 0);
    return now;
}

void SetMockTime(int64_t nMockTimeIn)
{
    nMockTime.store(nMockTimeIn, std::memory_order_relaxed);
}

void SetWallClockOffsetForTest(int64_t nOffsetMicros)
{
    nWallClockOffsetMicros.store(nOffsetMicros, std::memory_order_relaxed);
}

void SetWallClockFrozenForTest(int64_t nMicros)
{
    nFrozenWallClockMicros.store(nMicros, std::memory_order_relaxed);
}

CFrozenWallClockForTest::CFrozenWallClockForTest(int64_t nMicros)
{
    SetWallClockFrozenForTest(nMicros);
}

CFrozenWallClockForTest::~CFrozenWallClockForTest()
{
    // Stores 0, not the reading held before, so the end of an inner guard also releases the clock
    // for an outer one.
    SetWallClockFrozenForTest(0);
}

int64_t GetTimeMicros()
{
    const int64_t now = SystemClockMicros() + nWallClockOffsetMicros.load(std::memory_order_relaxed);
    assert(now > 0);
    return now;
}

int64_t GetCoarseTimeMicros()
{
#ifdef CLOCK_REALTIME_COARSE
    // The kernel's coarse clock knows nothing of the frozen reading, so a held clock has to be
    // read the other way.
    if (nFrozenWallClockMicros.load(std::memory_order_relaxed)) return GetTimeMicros();
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) == 0) {
        const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 +
                            nWallClockOffsetMicros.load(std::memory_order_relaxed);
        assert(now > 0);
        return now;
    }
#endif
    return GetTimeMicros();
}

int64_t GetMonotonicTimeMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t GetTimeMillis()
{
    return GetTimeMicros() / 1000;
}

int64_t GetSystemTimeInSeconds()
{
    return GetTimeMicros() / 1000000;
}

int64_t GetLogTimeMicros()
{
    const int64_t mocktime = nMockTime.load(std::memory_order_relaxed);
    if (!mocktime) return GetTimeMicros();
    // A mock time beyond the microsecond range holds at its end.
    const int64_t nMax = std::numeric_limits<int64_t>::max();
    const int64_t nMin = std::numeric_limits<int64_t>::min();
    // Tested before multiplying, because signed overflow is undefined: the quotient is
    // 9223372036854, so a mock time of 9223372036855 already gives nMax.
    if (mocktime > nMax / 1000000) return nMax;
    if (mocktime < nMin / 1000000) return nMin;
    return mocktime * 1000000;
}

void MilliSleep(int64_t n)
{
    if (n <= 0) return;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(n));
}

std::string DateTimeStrFormat(const char* pszFormat, int64_t nTime)
{
    // The proleptic Gregorian calendar has no last year; only a year beyond
    // what the calendar fields hold (some 2^31 years away) has no text.
    const time_t nSeconds = static_cast<time_t>(nTime);
    struct tm tmTime;
    // The comparison catches a time_t too narrow for the value; gmtime_r returns null when the
    // year does not fit tm_year.
    if (nSeconds != nTime || gmtime_r(&nSeconds, &tmTime) == nullptr) return "(time out of range)";
    std::ostringstream ss;
    ss.imbue(std::locale::classic());
    ss << std::put_time(&tmTime, pszFormat);
    return ss.str();
}
