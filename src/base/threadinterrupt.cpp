// Interruptible sleep for worker threads.
#include "base/threadinterrupt.h"

CThreadInterrupt::operator bool() const
{
    return fInterrupted.load(std::memory_order_acquire);
}

void CThreadInterrupt::reset()
{
    fInterrupted.store(false, std::memory_order_release);
}

void CThreadInterrupt::operator()()
{
    {
        // The flag is raised under the mutex so that it cannot change between a sleeper's test and
        // its wait; a notification falling in that gap would be missed.
        std::unique_lock<std::mutex> lock(wakeMutex);
        fInterrupted.store(true, std::memory_order_release);
    }
    wakeCondition.notify_all();
}

bool CThreadInterrupt::sleep_for(std::chrono::milliseconds rel_time)
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    // The deadline is fixed once; wake-ups do not extend it.
    const auto deadline = std::chrono::system_clock::now() + rel_time;
    while (true) {
        // Tested before the first wait too, so a flag raised earlier ends the sleep at once.
        if (fInterrupted) return false;
        wakeCondition.wait_until(lock, deadline);
        // An early wake goes round again; at the deadline the flag still decides the result.
        if (std::chrono::system_clock::now() >= deadline) return !fInterrupted;
    }
}

bool CThreadInterrupt::sleep_for(std::chrono::seconds rel_time)
{
    return sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(rel_time));
}

bool CThreadInterrupt::sleep_for(std::chrono::minutes rel_time)
{
    return sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(rel_time));
}
