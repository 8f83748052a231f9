// The node's clocks: a wall clock in seconds that tests and regression runs can
// fix (mock time), real millisecond and microsecond clocks, a monotonic clock
// for measuring waits, an interruptible sleep, UTC date-time text, and test
// hooks that step or hold the wall clock.
#ifndef TAVRIN_BASE_UTILTIME_H
#define TAVRIN_BASE_UTILTIME_H

#include <cstdint>
#include <string>

/** Unix time in seconds; the mock time instead when one is set. */
int64_t GetTime();
/** Milliseconds since the Unix epoch; never mocked. */
int64_t GetTimeMillis();
/** Microseconds since the Unix epoch; never mocked. */
int64_t GetTimeMicros();
/** A span of microseconds in milliseconds, for timing lines. */
inline double MicrosToMillis(int64_t nMicros) { return 0.001 * nMicros; }
/** GetTimeMicros() as of the system clock's last tick, several times cheaper
 *  to read: never ahead of GetTimeMicros() and, on a running system, behind it
 *  by about one scheduler tick (a few milliseconds). Never mocked. For telling
 *  that a deadline is still well ahead, never for a time that is kept. */
int64_t GetCoarseTimeMicros();
/** GetTimeMicros() in whole seconds; never mocked. */
int64_t GetSystemTimeInSeconds();
/** Time stamp of log lines in microseconds: the mock time when one is set
 *  (held at the ends of the 64-bit range when it lies beyond them). */
int64_t GetLogTimeMicros();
/** Sets the mock time in seconds; 0 switches mocking off. */
void SetMockTime(int64_t nMockTimeIn);
/** Milliseconds on a clock that only moves forward and is never stepped (nor
 *  mocked): for time-outs and waits, never for dates. Its origin is arbitrary. */
int64_t GetMonotonicTimeMillis();
/** Test hook: shifts every wall-clock reading above (GetTime when not mocked,
 *  GetTimeMillis, GetTimeMicros...) by nOffsetMicros, as a step of the system
 *  clock would; the monotonic clock does not move. 0 removes the shift. */
void SetWallClockOffsetForTest(int64_t nOffsetMicros);
/** Test hook: holds the system clock behind every wall-clock reading above at
 *  nMicros (a shift set by SetWallClockOffsetForTest still applies), so that
 *  a test and the code it runs read the same time however slowly the machine
 *  runs; 0 lets the clock run again. */
void SetWallClockFrozenForTest(int64_t nMicros);
/** Holds the wall clock at nMicros, as SetWallClockFrozenForTest, for its
 *  lifetime: the clock runs again when it goes, so no test leaves it frozen. */
class CFrozenWallClockForTest
{
public:
    explicit CFrozenWallClockForTest(int64_t nMicros);
    ~CFrozenWallClockForTest();
    CFrozenWallClockForTest(const CFrozenWallClockForTest&) = delete;
    CFrozenWallClockForTest& operator=(const CFrozenWallClockForTest&) = delete;
};
/** Sleeps n milliseconds (nothing for n <= 0); a thread interruption ends it. */
void MilliSleep(int64_t n);

/** `nTime` (Unix seconds) as UTC text in the strftime-style `pszFormat`, in
 *  the classic locale. Never fails: years past 9999 print in full, and a time
 *  too far off for any calendar gives "(time out of range)". */
std::string DateTimeStrFormat(const char* pszFormat, int64_t nTime);

#endif
