// Scheduler: order of tasks, waking for earlier tasks, stopping, periodic
// tasks and interruption. Timing checks only bound from below or use generous
// upper limits, so a loaded machine cannot make them fail.
#include "base/scheduler.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = boost::chrono::system_clock;

/** Thread-safe record of events, with a wait for a number of them. */
class EventLog
{
public:
    void Add(const std::string& strEvent)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            vEvents.push_back(strEvent);
            vTimes.push_back(Clock::now());
        }
        cond.notify_all();
    }
    /** Waits until n events arrived; false after a generous time-out. */
    bool WaitFor(size_t n, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, timeout, [&] { return vEvents.size() >= n; });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return vEvents;
    }
    std::vector<Clock::time_point> Times()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return vTimes;
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> vEvents;
    std::vector<Clock::time_point> vTimes;
};

/** A servicing thread that is stopped and joined when the test ends. */
class ServiceThread
{
public:
    explicit ServiceThread(CScheduler& s) : scheduler(s), thread([this] { Run(); }) {}
    ~ServiceThread()
    {
        if (thread.joinable()) {
            scheduler.stop(false);
            thread.join();
        }
    }
    void Join() { thread.join(); }
    boost::thread& Thread() { return thread; }
    std::atomic<bool> fInterrupted{false};
    std::atomic<bool> fOtherException{false};

private:
    void Run()
    {
        try {
            scheduler.serviceQueue();
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        } catch (...) {
            fOtherException = true;
        }
    }
    CScheduler& scheduler;
    boost::thread thread;
};

} // namespace

TEST(Scheduler, EqualTimesRunFirstInFirstOutAndPastTimesAtOnce)
{
    CScheduler scheduler;
    EventLog log;
    // A second ahead: "now" below must be queued before t even on a stalled machine.
    const Clock::time_point t = Clock::now() + boost::chrono::milliseconds(1000);
    for (int i = 0; i < 5; ++i) {
        scheduler.schedule([&log, i] { log.Add("same" + std::to_string(i)); }, t);
    }
    // Due in the past and due now: both before the tasks due later.
    scheduler.scheduleFromNow([&log] { log.Add("past"); }, -1000);
    scheduler.scheduleFromNow([&log] { log.Add("now"); }, 0);

    Clock::time_point first, last;
    EXPECT_EQ(scheduler.getQueueInfo(first, last), 7u);
    EXPECT_EQ(last, t);
    EXPECT_LT(first, t);

    scheduler.stop(true);
    scheduler.serviceQueue(); // drains the queue on this thread, then returns
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"past", "now", "same0", "same1", "same2", "same3", "same4"}));
    // No task runs before its due time.
    EXPECT_GE(log.Times()[2], t);
}

TEST(Scheduler, EarlierTaskWakesThreadWaitingForLaterOne)
{
    CScheduler scheduler;
    EventLog log;
    scheduler.scheduleFromNow([&log] { log.Add("late"); }, 10 * 60 * 1000);
    ServiceThread service(scheduler);
    // Give the thread time to start waiting for the late task.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(100));
    const Clock::time_point tScheduled = Clock::now();
    scheduler.scheduleFromNow([&log] { log.Add("soon"); }, 200);

    ASSERT_TRUE(log.WaitFor(1)) << "the waiting thread was not woken for the earlier task";
    EXPECT_EQ(log.Events(), std::vector<std::string>{"soon"});
    EXPECT_GE(log.Times()[0], tScheduled + boost::chrono::milliseconds(200));
    Clock::time_point first, last;
    EXPECT_EQ(scheduler.getQueueInfo(first, last), 1u); // the late task still waits
}

TEST(Scheduler, StopNowFinishesRunningTaskAndKeepsTheRest)
{
    CScheduler scheduler;
    std::mutex mutex;
    std::condition_variable cond;
    bool fStarted = false, fRelease = false, fFinished = false;
    std::atomic<int> nOthersRun{0};

    scheduler.scheduleFromNow([&] {
        std::unique_lock<std::mutex> lock(mutex);
        fStarted = true;
        cond.notify_all();
        cond.wait(lock, [&] { return fRelease; });
        fFinished = true;
    }, 0);
    scheduler.scheduleFromNow([&] { ++nOthersRun; }, 0);
    scheduler.scheduleFromNow([&] { ++nOthersRun; }, 0);

    ServiceThread service(scheduler);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(60), [&] { return fStarted; }));
    }
    scheduler.stop(false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        fRelease = true;
    }
    cond.notify_all();
    service.Join();

    EXPECT_TRUE(fFinished);
    EXPECT_EQ(nOthersRun, 0);
    EXPECT_FALSE(service.fOtherException);
    Clock::time_point first, last;
    EXPECT_EQ(scheduler.getQueueInfo(first, last), 2u);

    // Once stopped, servicing returns at once and runs nothing.
    scheduler.serviceQueue();
    EXPECT_EQ(nOthersRun, 0);
}

TEST(Scheduler, PeriodicTaskCountsFromTheEndOfItsRun)
{
    CScheduler scheduler;
    EventLog log;
    std::atomic<int> nRuns{0};
    scheduler.scheduleEvery([&] {
        log.Add("start");
        boost::this_thread::sleep_for(boost::chrono::milliseconds(300));
        log.Add("end");
        ++nRuns;
    }, 100);
    ServiceThread service(scheduler);
    ASSERT_TRUE(log.WaitFor(4));
    std::vector<Clock::time_point> vTimes = log.Times();
    // Run 2 starts no sooner than 100 ms after run 1 ended.
    EXPECT_GE(vTimes[2], vTimes[1] + boost::chrono::milliseconds(100));
}

TEST(Scheduler, ThrowingPeriodicTaskStopsRepeatingButThreadLivesOn)
{
    CScheduler scheduler;
    EventLog log;
    std::atomic<int> nRuns{0};
    scheduler.scheduleEvery([&] {
        log.Add("periodic");
        if (++nRuns == 2) throw std::runtime_error("task failed");
    }, 10);
    ServiceThread service(scheduler);
    ASSERT_TRUE(log.WaitFor(2));
    // The thread goes on serving other tasks after the failure.
    scheduler.scheduleFromNow([&log] { log.Add("after"); }, 300);
    ASSERT_TRUE(log.WaitFor(3));
    boost::this_thread::sleep_for(boost::chrono::milliseconds(200));
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"periodic", "periodic", "after"}));
    EXPECT_EQ(nRuns, 2);
    // An empty queue leaves both time arguments as they were.
    const Clock::time_point tUnset = Clock::time_point() + boost::chrono::seconds(12345);
    Clock::time_point first = tUnset, last = tUnset;
    EXPECT_EQ(scheduler.getQueueInfo(first, last), 0u);
    EXPECT_EQ(first, tUnset);
    EXPECT_EQ(last, tUnset);
    EXPECT_FALSE(service.fOtherException);
}

TEST(Scheduler, TaskMayScheduleFromInsideItself)
{
    CScheduler scheduler;
    EventLog log;
    scheduler.scheduleFromNow([&] {
        scheduler.scheduleFromNow([&log] { log.Add("inner"); }, 0);
        Clock::time_point first, last;
        log.Add("queued=" + std::to_string(scheduler.getQueueInfo(first, last)));
    }, 0);
    scheduler.stop(true);
    scheduler.serviceQueue();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"queued=1", "inner"}));
}

TEST(Scheduler, InterruptionEndsServicingThreadCleanly)
{
    EventLog log;
    {
        CScheduler scheduler;
        scheduler.scheduleFromNow([&log] { log.Add("never"); }, 10 * 60 * 1000);
        ServiceThread service(scheduler);
        boost::this_thread::sleep_for(boost::chrono::milliseconds(100));
        service.Thread().interrupt();
        service.Join();
        EXPECT_TRUE(service.fInterrupted);
        EXPECT_FALSE(service.fOtherException);
        // The scheduler is destroyed here: its thread count is back to 0.
    }
    {
        // Interrupting a thread that waits on an empty queue ends it too.
        CScheduler scheduler;
        ServiceThread service(scheduler);
        service.Thread().interrupt();
        service.Join();
        EXPECT_TRUE(service.fInterrupted);
    }
    EXPECT_TRUE(log.Events().empty());
}
