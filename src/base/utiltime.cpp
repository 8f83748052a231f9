#include "base/utiltime.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <ctime>
#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

static std::atomic<int64_t> nMockTime(0);

int64_t GetTime()
{
    const int64_t mocktime = nMockTime.load(std::memory_order_relaxed);
    if (mocktime) return mocktime;

    const time_t now = time(nullptr);
    assert(now > 0);
    return now;
}

void SetMockTime(int64_t nMockTimeIn)
{
    nMockTime.store(nMockTimeIn, std::memory_order_relaxed);
}

int64_t GetTimeMicros()
{
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    assert(now > 0);
    return now;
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
    if (mocktime) return mocktime * 1000000;
    return GetTimeMicros();
}

void MilliSleep(int64_t n)
{
    if (n <= 0) return;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(n));
}

std::string DateTimeStrFormat(const char* pszFormat, int64_t nTime)
{
    // The locale owns the facet; both live until exit.
    static const std::locale classic(std::locale::classic());
    std::stringstream ss;
    ss.imbue(std::locale(classic, new boost::posix_time::time_facet(pszFormat)));
    ss << boost::posix_time::from_time_t(nTime);
    return ss.str();
}
