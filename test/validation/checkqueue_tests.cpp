// The parallel check queue with a counting check type: how much a thread
// takes, every check run exactly once over several workers, a failure ending
// one run only and stopping a lone thread at once, an empty batch, the
// controller without a queue and the controller left on an interrupted thread.
#include "validation/checkqueue.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

/** Counts its runs in a shared slot and answers fPass; a check with a hold
 *  runs it first. */
struct CountingCheck {
    std::atomic<int>* pCount = nullptr;
    bool fPass = true;
    std::function<void()> hold;

    CountingCheck() {}
    CountingCheck(std::atomic<int>* pCountIn, bool fPassIn) : pCount(pCountIn), fPass(fPassIn) {}

    bool operator()()
    {
        if (hold) hold();
        if (pCount) ++*pCount;
        return fPass;
    }

    void swap(CountingCheck& other)
    {
        std::swap(pCount, other.pCount);
        std::swap(fPass, other.fPass);
        hold.swap(other.hold);
    }
};

using Queue = CCheckQueue<CountingCheck>;
using Control = CCheckQueueControl<CountingCheck>;

TEST(CheckQueueTest, TakeShrinksWithTheQueueAndCountsWaitingThreads)
{
    struct Case {
        size_t nQueued;
        int nTotal, nIdle;
        unsigned int nTake;
    };
    const Case cases[] = {
        {300, 3, 1, 60},   // 300 / 5
        {3, 5, 0, 1},      // 3 / 6 rounds to 0: at least one
        {10000, 1, 0, 128}, // the batch size caps it
        {1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Queue::TakeCount(c.nQueued, c.nTotal, c.nIdle, 128), c.nTake) << c.nQueued;
    }
}

/** A queue with its own worker threads, interrupted and joined at the end. */
class CheckQueueWorkersTest : public ::testing::Test
{
protected:
    Queue queue{128};
    boost::thread_group workers;

    void StartWorkers(int n)
    {
        for (int i = 0; i < n; i++) workers.create_thread([this] { queue.Thread(); });
    }

    void TearDown() override
    {
        workers.interrupt_all();
        workers.join_all();
        // Interrupted workers leave no count behind.
        EXPECT_TRUE(queue.IsIdle());
    }
};

TEST_F(CheckQueueWorkersTest, EveryCheckRunsExactlyOnce)
{
    StartWorkers(3);
    const size_t nChecks = 10000;
    std::unique_ptr<std::atomic<int>[]> counts(new std::atomic<int>[nChecks]);
    for (size_t i = 0; i < nChecks; i++) counts[i] = 0;
    {
        Control control(&queue);
        // Batches of varying size, as a block's transactions give them.
        size_t i = 0;
        for (size_t nBatch = 1; i < nChecks; nBatch = nBatch % 37 + 1) {
            std::vector<CountingCheck> vChecks;
            for (size_t j = 0; j < nBatch && i < nChecks; j++, i++) vChecks.emplace_back(&counts[i], true);
            control.Add(vChecks);
            // The caller's vector is left holding empty checks.
            for (const CountingCheck& check : vChecks) ASSERT_EQ(check.pCount, nullptr);
        }
        EXPECT_TRUE(control.Wait());
    }
    for (size_t i = 0; i < nChecks; i++) ASSERT_EQ(counts[i].load(), 1) << i;
    EXPECT_TRUE(queue.IsIdle());
}

TEST_F(CheckQueueWorkersTest, AFailureEndsOnlyItsRun)
{
    StartWorkers(2);
    std::atomic<int> nRun{0};
    {
        Control control(&queue);
        std::vector<CountingCheck> vChecks(1000, CountingCheck(&nRun, true));
        vChecks[500].fPass = false;
        control.Add(vChecks);
        EXPECT_FALSE(control.Wait());
    }
    // Checks after the failure may be skipped, never run twice.
    EXPECT_LE(nRun.load(), 1000);
    EXPECT_TRUE(queue.IsIdle());

    Control control(&queue);
    std::vector<CountingCheck> vChecks(1000, CountingCheck(&nRun, true));
    control.Add(vChecks);
    EXPECT_TRUE(control.Wait());
}

TEST_F(CheckQueueWorkersTest, InterruptedThreadLeavingItsControllerDrainsTheRun)
{
    StartWorkers(1);
    std::atomic<int> nRun{0};
    std::atomic<bool> fHeld{false}, fLeaving{false}, fRaisedLater{false};
    boost::thread controlling([&] {
        // Interrupted before its run starts: waiting for that is no interruption point.
        while (!boost::this_thread::interruption_requested()) std::this_thread::yield();
        {
            Control control(&queue);
            std::vector<CountingCheck> vChecks(100, CountingCheck(&nRun, true));
            // Queued last, so the worker runs it first: it keeps the worker
            // busy until this thread is well inside the destructor's wait.
            vChecks.back().hold = [&] {
                fHeld = true;
                while (!fLeaving) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            };
            control.Add(vChecks);
            while (!fHeld) std::this_thread::yield();
            fLeaving = true;
            // No Wait: the destructor runs what is left here, then waits for the worker.
        }
        try {
            boost::this_thread::interruption_point();
        } catch (const boost::thread_interrupted&) {
            fRaisedLater = true;
        }
    });
    controlling.interrupt();
    controlling.join();
    EXPECT_EQ(nRun.load(), 100);
    EXPECT_TRUE(fRaisedLater.load());
    EXPECT_TRUE(queue.IsIdle());

    // The queue serves the next run.
    Control control(&queue);
    std::vector<CountingCheck> vChecks(10, CountingCheck(&nRun, true));
    control.Add(vChecks);
    EXPECT_TRUE(control.Wait());
    EXPECT_EQ(nRun.load(), 110);
}

TEST_F(CheckQueueWorkersTest, EmptyBatchChangesNothing)
{
    StartWorkers(2);
    std::vector<CountingCheck> vEmpty;
    queue.Add(vEmpty);
    EXPECT_TRUE(queue.IsIdle());
    Control control(&queue);
    EXPECT_TRUE(control.Wait());
}

TEST(CheckQueueTest, ControllerRunsOnTheCallerAndWaitsInItsDestructor)
{
    Queue queue(128);
    std::atomic<int> nRun{0};
    {
        Control control(&queue);
        std::vector<CountingCheck> vChecks(300, CountingCheck(&nRun, true));
        control.Add(vChecks);
        // No Wait: the destructor runs the checks on this thread.
    }
    EXPECT_EQ(nRun.load(), 300);
    EXPECT_TRUE(queue.IsIdle());

    // Without a queue nothing is queued and the verdict is true.
    Control none(nullptr);
    std::vector<CountingCheck> vChecks(3, CountingCheck(&nRun, false));
    none.Add(vChecks);
    EXPECT_TRUE(none.Wait());
    EXPECT_EQ(nRun.load(), 300);
}

TEST(CheckQueueTest, LoneThreadStopsAtTheFirstFailure)
{
    // Without workers the controlling thread takes from the back, in batches
    // of at most 128: the failing check queued last runs first, and neither
    // the rest of its batch nor the later batches run.
    Queue queue(128);
    std::atomic<int> nRun{0};
    Control control(&queue);
    std::vector<CountingCheck> vChecks(300, CountingCheck(&nRun, true));
    vChecks.back().fPass = false;
    control.Add(vChecks);
    EXPECT_FALSE(control.Wait());
    EXPECT_EQ(nRun.load(), 1);
    EXPECT_TRUE(queue.IsIdle());
}

TEST_F(CheckQueueWorkersTest, ASmallRunIsCheckedByTheControllerAloneWithItsVerdict)
{
    StartWorkers(2);
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<int> nRun{0}, nElsewhere{0};
    for (const bool fPass : {true, false}) {
        // A worker that reaches the queue only while the run is being
        // checked, as one just started or woken for nothing does: the first
        // check lets it go, then interrupts it where it waits for work and
        // joins it. Whatever of the run it found in the queue, it ran first.
        std::atomic<bool> fGo{false};
        boost::thread late([&] {
            while (!fGo) std::this_thread::yield();
            queue.Thread();
        });
        Control control(&queue);
        for (int i = 0; i < 7; i++) {
            // One check per transaction, as most small blocks give them.
            std::vector<CountingCheck> vChecks(1, CountingCheck(&nRun, fPass || i != 3));
            vChecks[0].hold = [&] {
                if (std::this_thread::get_id() != self) {
                    ++nElsewhere;
                } else if (!fGo) {
                    fGo = true;
                    late.interrupt();
                    late.join();
                }
            };
            control.Add(vChecks);
            EXPECT_EQ(vChecks[0].pCount, nullptr);
        }
        EXPECT_EQ(control.Wait(), fPass);
        EXPECT_TRUE(fGo.load());
        if (late.joinable()) {
            // No check ran on this thread: the worker is let go and ended here.
            fGo = true;
            late.interrupt();
            late.join();
        }
    }
    EXPECT_EQ(nElsewhere.load(), 0);
    // The last added runs first, and the failing run stops at its failure.
    EXPECT_EQ(nRun.load(), 7 + 4);

    // Held checks are run by the destructor too when Wait is not called.
    {
        Control control(&queue);
        std::vector<CountingCheck> vChecks(3, CountingCheck(&nRun, true));
        control.Add(vChecks);
    }
    EXPECT_EQ(nRun.load(), 7 + 4 + 3);
    EXPECT_TRUE(queue.IsIdle());
}

} // namespace
