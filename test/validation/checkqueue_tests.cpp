// The parallel check queue with a counting check type: how much a thread
// takes, every check run exactly once over several workers, a failure ending
// one run only, an empty batch, and the controller without a queue.
#include "validation/checkqueue.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

/** Counts its runs in a shared slot and answers fPass. */
struct CountingCheck {
    std::atomic<int>* pCount = nullptr;
    bool fPass = true;

    CountingCheck() {}
    CountingCheck(std::atomic<int>* pCountIn, bool fPassIn) : pCount(pCountIn), fPass(fPassIn) {}

    bool operator()()
    {
        if (pCount) ++*pCount;
        return fPass;
    }

    void swap(CountingCheck& other)
    {
        std::swap(pCount, other.pCount);
        std::swap(fPass, other.fPass);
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

} // namespace
