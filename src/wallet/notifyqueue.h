// The commands of "-walletnotify", run one after another on one worker
// thread in the order they were queued; whoever queues never waits. Any
// thread may queue; the worker starts with the first command.
#ifndef TAVRIN_WALLET_NOTIFYQUEUE_H
#define TAVRIN_WALLET_NOTIFYQUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CCommandQueue
{
public:
    /** At most nMaxQueuedIn commands wait; a command beyond them is dropped and logged. */
    explicit CCommandQueue(size_t nMaxQueuedIn) : nMaxQueued(nMaxQueuedIn) {}
    /** Lets the running command finish, drops the waiting ones (logging how
     *  many) and joins the worker. */
    ~CCommandQueue();
    CCommandQueue(const CCommandQueue&) = delete;
    CCommandQueue& operator=(const CCommandQueue&) = delete;

    void Push(const std::string& strCommand);

private:
    void Run();

    const size_t nMaxQueued;
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<std::string> dequeCommands;
    bool fStop = false;
    std::thread thread;
};

#endif // TAVRIN_WALLET_NOTIFYQUEUE_H
