// The node's clocks: a wall clock in seconds that tests and regression runs can
// fix (mock time), real millisecond and microsecond clocks, an interruptible
// sleep, and UTC date-time text.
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
/** GetTimeMicros() in whole seconds; never mocked. */
int64_t GetSystemTimeInSeconds();
/** Time stamp of log lines in microseconds: the mock time when one is set
 *  (held at the ends of the 64-bit range when it lies beyond them). */
int64_t GetLogTimeMicros();
/** Sets the mock time in seconds; 0 switches mocking off. */
void SetMockTime(int64_t nMockTimeIn);
/** Sleeps n milliseconds (nothing for n <= 0); a thread interruption ends it. */
void MilliSleep(int64_t n);

/** `nTime` (Unix seconds) as UTC text in the strftime-style `pszFormat`, in
 *  the classic locale. Never fails: years past 9999 print in full, and a time
 *  too far off for any calendar gives "(time out of range)". */
std::string DateTimeStrFormat(const char* pszFormat, int64_t nTime);

#endif
