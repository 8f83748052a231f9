// The node's timer queue: tasks due at wall-clock times, run one at a time by
// each thread that services the queue.
#ifndef TAVRIN_BASE_SCHEDULER_H
#define TAVRIN_BASE_SCHEDULER_H

#include <boost/chrono/chrono.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

/**
 * Usage: create one, start a thread that calls serviceQueue() on it, and add
 * tasks with schedule()/scheduleFromNow()/scheduleEvery(). The servicing
 * thread leaves when interrupted through the Boost thread library, or after
 * stop(). Tasks never run with the queue mutex held, so a task may schedule
 * further tasks on its own scheduler.
 */
class CScheduler
{
public:
    CScheduler();
    ~CScheduler();
    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    typedef std::function<void()> Function;

    /** Runs f at time t; tasks due at the same time run in the order added. */
    void schedule(Function f, boost::chrono::system_clock::time_point t);

    /** Runs f deltaMilliSeconds from now; 0 or less means at once. */
    void scheduleFromNow(Function f, int64_t deltaMilliSeconds);

    /**
     * Runs f every deltaMilliSeconds, the period counted from the end of one
     * run to the start of the next. A run that throws ends the repetition; the
     * error is reported and the servicing thread carries on.
     */
    void scheduleEvery(Function f, int64_t deltaMilliSeconds);

    /** Runs due tasks until stopped; an exception from a task or a wait ends it. */
    void serviceQueue();

    /** true: stop once the queue is empty; false: stop after the task in hand. */
    void stop(bool drain = false);

    /** Number of pending tasks; when not 0, the earliest and latest due times. */
    size_t getQueueInfo(boost::chrono::system_clock::time_point& first,
                        boost::chrono::system_clock::time_point& last) const;

private:
    std::multimap<boost::chrono::system_clock::time_point, Function> tasksByTime;
    boost::condition_variable queueChanged;
    mutable boost::mutex queueMutex;
    int nThreadsServicingQueue;
    bool fStopNow;
    bool fStopWhenDrained;

    bool shouldStop() const { return fStopNow || (fStopWhenDrained && tasksByTime.empty()); }
};

#endif // TAVRIN_BASE_SCHEDULER_H
