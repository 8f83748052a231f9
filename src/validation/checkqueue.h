// A queue of deferred checks that worker threads and one controlling thread
// verify together, and the scoped controller through which that thread adds
// a run of checks and waits for their verdict. Checks are moved only by
// swapping; a check type T needs a default constructor, swap(T&) and a
// bool operator()().
//
// Any thread may run Thread() (a worker, for its whole life) or IsIdle();
// one controller at a time adds and waits. Every wait on the queue is a
// Boost.Thread interruption point, so an interrupted worker leaves Thread()
// through boost::thread_interrupted; only the controller's destructor waits
// with interruption disabled, leaving a request pending for later.
#ifndef TAVRIN_VALIDATION_CHECKQUEUE_H
#define TAVRIN_VALIDATION_CHECKQUEUE_H

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cassert>
#include <vector>

template <typename T>
class CCheckQueueControl;

template <typename T>
class CCheckQueue
{
public:
    /** A queue whose threads take at most nBatchSizeIn checks at once. */
    explicit CCheckQueue(unsigned int nBatchSizeIn) : nBatchSize(nBatchSizeIn) {}
    CCheckQueue(const CCheckQueue&) = delete;
    CCheckQueue& operator=(const CCheckQueue&) = delete;

    /** The number of checks the next thread takes: batches shrink as the
     *  queue empties, and threads still waiting count towards the divisor. */
    static unsigned int TakeCount(size_t nQueued, int nTotal, int nIdle, unsigned int nBatchSize)
    {
        const size_t nShare = nQueued / static_cast<size_t>(nTotal + nIdle + 1);
        return static_cast<unsigned int>(std::max<size_t>(1, std::min<size_t>(nBatchSize, nShare)));
    }

    /** A worker's body: verifies checks until the thread is interrupted. */
    void Thread() { Loop(false); }

    /** The controlling thread's part: verifies checks until every check added
     *  so far has finished; true when all of them passed. Leaves the queue
     *  ready for the next run. */
    bool Wait() { return Loop(true); }

    /** Moves the checks into the queue, leaving empty checks in vChecks,
     *  and wakes the workers for them. */
    void Add(std::vector<T>& vChecks)
    {
        if (vChecks.empty()) return;
        boost::unique_lock<boost::mutex> lock(mutex);
        for (T& check : vChecks) {
            queue.emplace_back();
            check.swap(queue.back());
        }
        nTodo += vChecks.size();
        if (vChecks.size() == 1) {
            condWorker.notify_one();
        } else {
            condWorker.notify_all();
        }
    }

    /** No run in progress: every thread in the loop waits, nothing is pending
     *  and no failure is left over. */
    bool IsIdle()
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        return nTotal == nIdle && nTodo == 0 && fAllOk;
    }

private:
    bool Loop(bool fMaster)
    {
        boost::condition_variable& cond = fMaster ? condMaster : condWorker;
        std::vector<T> vChecks;
        unsigned int nNow = 0;
        bool fOk = true;
        while (true) {
            {
                boost::unique_lock<boost::mutex> lock(mutex);
                if (nNow) {
                    fAllOk &= fOk;
                    nTodo -= nNow;
                    if (nTodo == 0 && !fMaster) condMaster.notify_one();
                } else {
                    nTotal++;
                }
                while (queue.empty()) {
                    if (fMaster && nTodo == 0) {
                        nTotal--;
                        const bool fRet = fAllOk;
                        fAllOk = true;
                        return fRet;
                    }
                    nIdle++;
                    try {
                        cond.wait(lock);
                    } catch (const boost::thread_interrupted&) {
                        // An interrupted thread leaves the loop for good.
                        nIdle--;
                        nTotal--;
                        throw;
                    }
                    nIdle--;
                }
                nNow = TakeCount(queue.size(), nTotal, nIdle, nBatchSize);
                vChecks.resize(nNow);
                for (unsigned int i = 0; i < nNow; i++) {
                    // Taken from the back, so the last queued check runs first.
                    vChecks[i].swap(queue.back());
                    queue.pop_back();
                }
                fOk = fAllOk;
            }
            for (T& check : vChecks) {
                if (fOk) fOk = check();
            }
            vChecks.clear();
        }
    }

    boost::mutex mutex;
    boost::condition_variable condWorker;
    boost::condition_variable condMaster;
    std::vector<T> queue;
    int nIdle = 0;
    int nTotal = 0;
    bool fAllOk = true;
    unsigned int nTodo = 0;
    const unsigned int nBatchSize;
};

/** One run of checks on a queue, or inline checking when the queue is null.
 *  A run's first checks are held back until there are enough of them to be
 *  worth waking the workers for; a run that never has that many never enters
 *  the queue: the controlling thread checks it alone, in Wait, as a lone
 *  thread in the queue would (the last added first, stopping at the first
 *  failure), so no worker that happens to be awake takes any of it. The
 *  destructor waits for the run when Wait was not called (or was left by an
 *  interruption); that wait cannot be interrupted, so a destructor never
 *  throws and the thread sees its interruption at its next interruption
 *  point. */
template <typename T>
class CCheckQueueControl
{
public:
    explicit CCheckQueueControl(CCheckQueue<T>* pqueueIn) : pqueue(pqueueIn)
    {
        // One controller at a time per queue.
        if (pqueue) assert(pqueue->IsIdle());
    }
    CCheckQueueControl(const CCheckQueueControl&) = delete;
    CCheckQueueControl& operator=(const CCheckQueueControl&) = delete;

    ~CCheckQueueControl()
    {
        if (fDone || (!fAdded && vHeld.empty())) return;
        boost::this_thread::disable_interruption noInterruption;
        Wait();
    }

    /** Takes the batch over for the queue, leaving empty checks in vChecks;
     *  without a queue does nothing. */
    void Add(std::vector<T>& vChecks)
    {
        if (!pqueue || vChecks.empty()) return;
        if (fAdded) {
            pqueue->Add(vChecks);
            return;
        }
        for (T& check : vChecks) {
            vHeld.emplace_back();
            check.swap(vHeld.back());
        }
        if (vHeld.size() >= CHECKS_WORTH_WAKING) {
            fAdded = true;
            pqueue->Add(vHeld);
            vHeld.clear();
        }
    }

    /** The verdict of every check added in this run; true without a queue or
     *  when nothing was added (the queue holds nothing of this run then). */
    bool Wait()
    {
        if (!pqueue) return true;
        const bool fRet = fAdded ? pqueue->Wait() : CheckHeld();
        fDone = true;
        return fRet;
    }

private:
    /** Fewer checks than this in a whole run are not worth a wake-up. */
    static const size_t CHECKS_WORTH_WAKING = 8;

    /** Runs the held checks on this thread and drops them; true when all
     *  of them passed. */
    bool CheckHeld()
    {
        bool fOk = true;
        for (auto it = vHeld.rbegin(); fOk && it != vHeld.rend(); ++it) fOk = (*it)();
        vHeld.clear();
        return fOk;
    }

    CCheckQueue<T>* const pqueue;
    std::vector<T> vHeld; //!< checks held back from the queue
    bool fAdded = false;  //!< whether the queue was handed any check of this run
    bool fDone = false;
};

#endif
