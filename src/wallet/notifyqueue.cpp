/*
 * Hands shell commands from any thread to one worker through a deque guarded by a mutex. Push
 * appends and wakes the worker, which Run keeps looping until the destructor sets fStop.
 */
#include "wallet/notifyqueue.h"

#include "base/logging.h"
#include "base/util.h"

CCommandQueue::~CCommandQueue()
{
    size_t nDropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        fStop = true;
        nDropped = dequeCommands.size();
        dequeCommands.clear();
    }
    cond.notify_all();
    // Joined with the mutex released, because Run must take it again to see fStop.
    if (thread.joinable()) thread.join();
    if (nDropped) LogPrintf("walletnotify: %u waiting commands dropped at shutdown\n", nDropped);
}

void CCommandQueue::Push(const std::string& strCommand)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (fStop) return;
        if (dequeCommands.size() >= nMaxQueued) {
            LogPrintf("walletnotify: %u commands are waiting already, command dropped: %s\n", dequeCommands.size(),
                      strCommand);
            return;
        }
        dequeCommands.push_back(strCommand);
        // Started under the mutex, so two callers cannot both start a worker.
        if (!thread.joinable()) thread = std::thread([this] { TraceThread("walletnotify", [this] { Run(); }); });
    }
    cond.notify_one();
}

void CCommandQueue::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        cond.wait(lock, [this] { return fStop || !dequeCommands.empty(); });
        // Checked before the deque, so stopping wins over waiting commands.
        if (fStop) return;
        const std::string strCommand = std::move(dequeCommands.front());
        dequeCommands.pop_front();
        // Released while the command runs, so Push need not wait for it.
        lock.unlock();
        runCommand(strCommand);
        lock.lock();
    }
}
