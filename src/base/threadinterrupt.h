// An interrupt flag that long-running worker threads test between rounds of
// work and sleep on; raising it wakes every sleeper at once.
#ifndef TAVRIN_BASE_THREADINTERRUPT_H
#define TAVRIN_BASE_THREADINTERRUPT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

/**
 * A raise is never lost: once raised, every current and later sleep_for
 * returns false without waiting out its duration, until reset().
 */
class CThreadInterrupt
{
public:
    CThreadInterrupt() : fInterrupted(false) {}
    CThreadInterrupt(const CThreadInterrupt&) = delete;
    CThreadInterrupt& operator=(const CThreadInterrupt&) = delete;

    /** True while the flag is raised; takes no lock. */
    explicit operator bool() const;
    /** Clears the flag; meant for a time when no thread sleeps on it. */
    void reset();
    /** Raises the flag and wakes every sleeper. */
    void operator()();

    /** Sleeps up to the duration; true when it passed with the flag clear. */
    bool sleep_for(std::chrono::milliseconds rel_time);
    bool sleep_for(std::chrono::seconds rel_time);
    bool sleep_for(std::chrono::minutes rel_time);

private:
    std::condition_variable wakeCondition;
    std::mutex wakeMutex;
    std::atomic<bool> fInterrupted;
};

#endif // TAVRIN_BASE_THREADINTERRUPT_H
