/*
 * Exercises the lock macros, the semaphore with its grants, and reverse_lock, mostly by having a
 * second thread try to take what the first one holds. Atomic flags order the threads where a test
 * depends on who holds what. Units are counted by draining a semaphore with try_take until it
 * refuses, so both a lost unit and an extra one show up.
 */
#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

/** Whether another thread can take `cs` at this moment. */
bool FreeForOtherThread(CCriticalSection& cs)
{
    // The attempt needs a thread of its own because the lock is recursive: the calling thread
    // would succeed even while holding it. The join orders the write of fTaken before the read, so
    // a plain bool is enough.
    bool fTaken = false;
    std::thread t([&] {
        TRY_LOCK(cs, lockOther);
        fTaken = static_cast<bool>(lockOther);
    });
    t.join();
    return fTaken;
}

} // namespace

TEST(SyncTests, RecursiveLockReenteredAndFreedAfterLastGuard)
{
    CCriticalSection cs;
    {
        LOCK(cs);
        {
            LOCK(cs); // must not block on the same thread
            TRY_LOCK(cs, lockAgain);
            EXPECT_TRUE(lockAgain);
        }
        EXPECT_FALSE(FreeForOtherThread(cs)); // the outer guard still holds it
    }
    EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(SyncTests, TryLockFailsWhileAnotherThreadHolds)
{
    CCriticalSection cs;
    // fHeld is set after the lock is taken and fRelease after the failed attempt is over, so the
    // attempt falls inside the holder's guard.
    std::atomic<bool> fHeld(false), fRelease(false);
    std::thread holder([&] {
        LOCK(cs);
        fHeld = true;
        while (!fRelease) std::this_thread::yield();
    });
    while (!fHeld) std::this_thread::yield();
    {
        TRY_LOCK(cs, lockTry);
        EXPECT_FALSE(lockTry);
    } // a guard that owns nothing must not unlock
    fRelease = true;
    holder.join();
    EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(SyncTests, Lock2TakesBoth)
{
    CCriticalSection cs1, cs2;
    {
        LOCK2(cs1, cs2);
        EXPECT_FALSE(FreeForOtherThread(cs1));
        EXPECT_FALSE(FreeForOtherThread(cs2));
    }
    EXPECT_TRUE(FreeForOtherThread(cs1));
    EXPECT_TRUE(FreeForOtherThread(cs2));
}

TEST(SyncTests, SemaphoreCountsUnits)
{
    // Two units allow two takes, the third is refused, and one post allows exactly one more.
    CSemaphore sem(2);
    EXPECT_TRUE(sem.try_take());
    EXPECT_TRUE(sem.try_take());
    EXPECT_FALSE(sem.try_take());
    sem.post();
    EXPECT_TRUE(sem.try_take());
    EXPECT_FALSE(sem.try_take());
}

TEST(SyncTests, SemaphorePostWakesABlockedWaiter)
{
    // Shared with the waiter and left behind, not destroyed, should it never wake.
    struct State {
        // Starting without units makes the first take block until the post.
        CSemaphore sem{0};
        std::atomic<bool> fWaiting{false};
        std::atomic<bool> fTook{false};
    };
    // The lambda copies the pointer, so a detached waiter still has valid state after this
    // function returns.
    State* state = new State;
    std::thread waiter([state] {
        state->fWaiting = true;
        state->sem.take();
        state->fTook = true;
    });
    while (!state->fWaiting) std::this_thread::yield();
    // Time enough for the waiter to fall asleep on the condition.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(state->fTook);
    state->sem.post();
    // Polling up to a deadline replaces a plain join, which would hang the whole run if the wakeup
    // were lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state->fTook && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!state->fTook) {
        // Destroying a joinable std::thread terminates the program, so it is detached first. FAIL
        // returns from the test, which skips the delete below.
        waiter.detach();
        FAIL() << "the waiter slept through the post";
    }
    waiter.join();
    EXPECT_FALSE(state->sem.try_take());
    delete state;
}

TEST(SyncTests, GrantsHoldOneUnitAndHandOverWithoutLoss)
{
    CSemaphore sem(2);
    CSemaphoreGrant a(sem, true), b(sem, true);
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // The flag makes the grant try instead of wait; without it this line would block, since a and
    // b hold both units.
    CSemaphoreGrant c(sem, true);
    EXPECT_FALSE(c);

    // b already holds a unit: it gives that back before taking a's.
    a.HandOver(b);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_TRUE(c.TryTake());
    EXPECT_FALSE(sem.try_take());

    b.GiveBack();
    c.GiveBack();
    c.GiveBack(); // nothing held: nothing returned
    // Both units are back and the repeated GiveBack added none, so the third take fails.
    EXPECT_TRUE(sem.try_take());
    EXPECT_TRUE(sem.try_take());
    EXPECT_FALSE(sem.try_take());
}

TEST(SyncTests, GrantsUnderContentionNeverExceedOrLoseUnits)
{
    const int nUnits = 3, nThreads = 8, nRounds = 500;
    CSemaphore sem(nUnits);
    std::atomic<int> nHolding(0), nMaxHolding(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < nRounds; ++i) {
                CSemaphoreGrant grant(sem);
                CSemaphoreGrant target;
                grant.HandOver(target);
                const int now = ++nHolding;
                // Raises the recorded maximum without a lock. A failed exchange reloads seen, so
                // the loop ends once the stored maximum is at least now.
                int seen = nMaxHolding;
                while (now > seen && !nMaxHolding.compare_exchange_weak(seen, now)) {}
                // The count drops before target's destructor returns the unit, so nHolding cannot
                // exceed the units really held.
                --nHolding;
            } // target gives the unit back
        });
    }
    for (auto& t : threads) t.join();
    // An upper bound only, because the scheduler need not ever let three threads overlap here.
    EXPECT_LE(nMaxHolding, nUnits);
    for (int i = 0; i < nUnits; ++i) EXPECT_TRUE(sem.try_take());
    EXPECT_FALSE(sem.try_take());
}

TEST(SyncTests, ReverseLockReleasesForItsScope)
{
    boost::mutex mutex;
    boost::unique_lock<boost::mutex> lock(mutex);
    {
        reverse_lock<boost::unique_lock<boost::mutex>> rlock(lock);
        EXPECT_FALSE(lock.owns_lock());
        bool fTaken = false;
        std::thread t([&] {
            boost::unique_lock<boost::mutex> other(mutex, boost::try_to_lock);
            fTaken = other.owns_lock();
        });
        t.join();
        EXPECT_TRUE(fTaken);
    }
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(lock.mutex(), &mutex);
}
