/*
 * Runs libevent's pthread setup once and gives every caller that one result.
 */
#include "net/libevent_setup.h"

#include <event2/thread.h>

#include <mutex>

bool SetupLibeventThreads()
{
    static std::once_flag once;
    static bool fOk = false;
    std::call_once(once, [] { fOk = evthread_use_pthreads() == 0; });
    return fOk;
}
