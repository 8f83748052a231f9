// Locks of the node: the recursive mutex behind every named lock, the scoped
// guards that take it (blocking or trying), counting semaphores with scoped
// grants, and a guard that releases a held plain lock for one scope.
#ifndef TAVRIN_BASE_SYNC_H
#define TAVRIN_BASE_SYNC_H

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

/** A recursive mutex: the owning thread may lock it again; it is free once
 *  every lock has had its unlock. */
class CCriticalSection : public boost::recursive_mutex
{
};

/** Scoped guard over a mutex. Without the try flag it blocks until the calling
 *  thread owns the mutex; with it, it owns the mutex only when that was free
 *  or already held by this thread. The name, file and line say where the lock
 *  was taken; they are kept for the reader of the code, not checked. */
template <typename Mutex>
class CMutexLock
{
public:
    CMutexLock(Mutex& mutexIn, const char* pszName, const char* pszFile, int nLine, bool fTry = false)
        : lock(mutexIn, boost::defer_lock)
    {
        if (fTry) {
            lock.try_lock();
        } else {
            lock.lock();
        }
    }

    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    /** Whether this guard owns the mutex. */
    explicit operator bool() const { return lock.owns_lock(); }

private:
    boost::unique_lock<Mutex> lock;
};

typedef CMutexLock<CCriticalSection> CCriticalBlock;

#define TAVRIN_PASTE(x, y) x##y
#define TAVRIN_PASTE2(x, y) TAVRIN_PASTE(x, y)

/** Holds `cs` until the end of the enclosing block. */
#define LOCK(cs) CCriticalBlock TAVRIN_PASTE2(criticalblock, __COUNTER__)(cs, #cs, __FILE__, __LINE__)
/** Holds `cs1`, then `cs2`, until the end of the enclosing block. */
#define LOCK2(cs1, cs2)                                                             \
    CCriticalBlock TAVRIN_PASTE2(criticalblock, __COUNTER__)(cs1, #cs1, __FILE__, __LINE__); \
    CCriticalBlock TAVRIN_PASTE2(criticalblock, __COUNTER__)(cs2, #cs2, __FILE__, __LINE__)
/** Declares the guard `name`, which owns `cs` only if it could be taken at once. */
#define TRY_LOCK(cs, name) CCriticalBlock name(cs, #cs, __FILE__, __LINE__, true)

/** A counting semaphore. */
class CSemaphore
{
public:
    explicit CSemaphore(int init) : value(init) {}

    /** Waits until a unit is available and takes it. */
    void take();
    /** Takes a unit if one is available; never waits. */
    bool try_take();
    /** Returns a unit and wakes one waiting thread. */
    void post();

private:
    boost::condition_variable condition;
    boost::mutex mutex;
    int value;
};

/** Holds at most one unit of a semaphore and gives it back when destroyed. */
class CSemaphoreGrant
{
public:
    CSemaphoreGrant() : sem(nullptr), fHaveGrant(false) {}
    explicit CSemaphoreGrant(CSemaphore& sema, bool fTry = false) : sem(&sema), fHaveGrant(false)
    {
        if (fTry) {
            TryTake();
        } else {
            Take();
        }
    }
    ~CSemaphoreGrant() { GiveBack(); }

    // A copy would give the same unit back twice; grants move by HandOver.
    CSemaphoreGrant(const CSemaphoreGrant&) = delete;
    CSemaphoreGrant& operator=(const CSemaphoreGrant&) = delete;

    void Take();
    bool TryTake();
    void GiveBack();
    /** Moves this grant's unit into `grant`, which first gives back its own. */
    void HandOver(CSemaphoreGrant& grant);

    explicit operator bool() const { return fHaveGrant; }

private:
    CSemaphore* sem;
    bool fHaveGrant;
};

/** Releases a held lock for the life of this object and takes it again at the
 *  end, so the caller's lock owns the mutex once more. */
template <typename Lock>
class reverse_lock
{
public:
    explicit reverse_lock(Lock& lockIn) : lock(lockIn)
    {
        lockIn.unlock();
        lockIn.swap(templock);
    }
    ~reverse_lock()
    {
        templock.lock();
        templock.swap(lock);
    }

    reverse_lock(const reverse_lock&) = delete;
    reverse_lock& operator=(const reverse_lock&) = delete;

private:
    Lock& lock;
    Lock templock;
};

#endif
