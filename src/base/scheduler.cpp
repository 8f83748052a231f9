// The scheduler thread's task queue.
#include "base/scheduler.h"

#include "base/logging.h"
#include "base/sync.h"

#include <boost/chrono/ceil.hpp>
#include <boost/thread/exceptions.hpp>

#include <cassert>
#include <exception>
#include <utility>

// Keeps callbacks in a map ordered by due time and runs them on whichever threads call
// serviceQueue(). A servicing thread sleeps on the condition variable until the earliest task is
// due or a change wakes it, then removes that task and runs it unlocked. Repeating tasks are
// ordinary one-shot entries that queue their own successor. One mutex guards the map, the stop
// flags and the thread count.
CScheduler::CScheduler() : nThreadsServicingQueue(0), fStopNow(false), fStopWhenDrained(false)
{
}

CScheduler::~CScheduler()
{
    // stop() only sets a flag and wakes the waiters, so the owner must see the servicing threads
    // out of serviceQueue() before destroying the scheduler.
    assert(nThreadsServicingQueue == 0);
}

void CScheduler::serviceQueue()
{
    boost::unique_lock<boost::mutex> lock(queueMutex);
    ++nThreadsServicingQueue;

    // The waits are interruption points: an interrupted thread leaves here
    // through boost::thread_interrupted, with the count restored.
    try {
        while (!shouldStop()) {
            while (!shouldStop() && tasksByTime.empty()) {
                queueChanged.wait(lock);
            }
            while (!shouldStop() && !tasksByTime.empty()) {
                const boost::chrono::system_clock::time_point timeToWaitFor = tasksByTime.begin()->first;
                boost::chrono::system_clock::time_point now = boost::chrono::system_clock::now();
                if (timeToWaitFor <= now) break;
                // Rounding up keeps the timeout from ending short of the due time: 1.2 ms left
                // waits 2 ms, not 1.
                queueChanged.wait_for(lock, boost::chrono::ceil<boost::chrono::milliseconds>(timeToWaitFor - now));
                // Woken early (a new task, a stop, or another thread took the
                // task): look at the earliest task again.
                if (boost::chrono::system_clock::now() >= timeToWaitFor) break;
            }
            if (shouldStop() || tasksByTime.empty()) continue;

            // Copied out because erase() destroys the stored function, and removed before
            // unlocking so that no second thread runs the same entry.
            Function f = tasksByTime.begin()->second;
            tasksByTime.erase(tasksByTime.begin());
            {
                reverse_lock<boost::unique_lock<boost::mutex>> rlock(lock);
                f();
            }
        }
    } catch (...) {
        --nThreadsServicingQueue;
        throw;
    }
    --nThreadsServicingQueue;
    // Passes the stop along: each leaving thread wakes another waiter, which rechecks shouldStop()
    // now that the queue may have drained.
    queueChanged.notify_one();
}

void CScheduler::stop(bool drain)
{
    {
        boost::unique_lock<boost::mutex> lock(queueMutex);
        if (drain) {
            fStopWhenDrained = true;
        } else {
            fStopNow = true;
        }
    }
    queueChanged.notify_all();
}

void CScheduler::schedule(CScheduler::Function f, boost::chrono::system_clock::time_point t)
{
    {
        boost::unique_lock<boost::mutex> lock(queueMutex);
        tasksByTime.insert(std::make_pair(t, std::move(f)));
    }
    queueChanged.notify_one();
}

void CScheduler::scheduleFromNow(CScheduler::Function f, int64_t deltaMilliSeconds)
{
    schedule(std::move(f), boost::chrono::system_clock::now() + boost::chrono::milliseconds(deltaMilliSeconds));
}

static void Repeat(CScheduler* s, CScheduler::Function f, int64_t deltaMilliSeconds)
{
    // The interruption is rethrown first; otherwise catch (...) would swallow it and the servicing
    // thread would not leave.
    try {
        f();
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "scheduler");
        return;
    } catch (...) {
        PrintExceptionContinue(nullptr, "scheduler");
        return;
    }
    // Reached only after f returns normally: with a 1000 ms delay and a 300 ms run, starts are
    // about 1300 ms apart.
    s->scheduleFromNow(std::bind(&Repeat, s, f, deltaMilliSeconds), deltaMilliSeconds);
}

void CScheduler::scheduleEvery(CScheduler::Function f, int64_t deltaMilliSeconds)
{
    scheduleFromNow(std::bind(&Repeat, this, f, deltaMilliSeconds), deltaMilliSeconds);
}

size_t CScheduler::getQueueInfo(boost::chrono::system_clock::time_point& first,
                                boost::chrono::system_clock::time_point& last) const
{
    boost::unique_lock<boost::mutex> lock(queueMutex);
    size_t result = tasksByTime.size();
    // On an empty queue, first and last keep the caller's values.
    if (!tasksByTime.empty()) {
        first = tasksByTime.begin()->first;
        last = tasksByTime.rbegin()->first;
    }
    return result;
}
