// Listeners of the block-tip signal: the user's "-blocknotify" command and the
// start-up sequence's wait for a genesis block.
#include "init/init.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/util.h"
#include "validation/chain.h"
#include "validation/validation.h"

#include <boost/algorithm/string/replace.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

std::mutex cs_GenesisWait;
std::condition_variable condvar_GenesisWait;
bool fHaveGenesis = false;

} // namespace

void BlockNotifyCallback(bool fInitialDownload, const CBlockIndex* pBlockIndex)
{
    if (fInitialDownload || pBlockIndex == nullptr) return;

    std::string strCmd = GetArg("-blocknotify", "");
    boost::replace_all(strCmd, "%s", pBlockIndex->GetBlockHash().GetHex());
    // The caller changed the tip and expects its listeners to return normally.
    try {
        std::thread(runCommand, strCmd).detach();
    } catch (const std::exception& e) {
        LogPrintf("BlockNotifyCallback: cannot start the command: %s\n", e.what());
    }
}

void BlockNotifyGenesisWait(bool, const CBlockIndex* pBlockIndex)
{
    if (pBlockIndex == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(cs_GenesisWait);
        fHaveGenesis = true;
    }
    condvar_GenesisWait.notify_all();
}

bool WaitForGenesisBlock()
{
    // A failed or interrupted import thread never connects the genesis block:
    // a shutdown request ends the wait too, so shutdown still runs.
    std::unique_lock<std::mutex> lock(cs_GenesisWait);
    while (!fHaveGenesis && !ShutdownRequested()) {
        condvar_GenesisWait.wait_for(lock, std::chrono::milliseconds(500));
    }
    return fHaveGenesis;
}

void ResetGenesisWaitForTest()
{
    std::lock_guard<std::mutex> lock(cs_GenesisWait);
    fHaveGenesis = false;
}
