// replaychain: loads the block index of a regtest data directory and activates
// the best chain once, as the node does at start, with "-par" script-check
// threads beside the caller (default: every core it may run on). Prints "<height>
// <seconds>" for the load and the activation together. For the replay
// benchmark, which runs it in a process of its own on a fresh copy.
#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"

#include "../cores.h"
#include "util/chainstate.h"

#include <boost/thread/thread.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    ::umask(077);
    ParseParameters(argc, argv);
    SelectParams(CBaseChainParams::REGTEST);
    fPrintToDebugLog = false;
    if (GetArg("-datadir", "").empty()) {
        std::fprintf(stderr, "usage: replaychain -datadir=<dir> [-par=<threads>]\n");
        return 1;
    }
    const int nPar = static_cast<int>(GetArg("-par", bench::Cores()));
    nScriptCheckThreads = std::max(0, nPar - 1);
    boost::thread_group workers;
    for (int i = 0; i < nScriptCheckThreads; i++) workers.create_thread(&ThreadScriptCheck);
    nCoinCacheUsage = size_t{300} << 20;
    fCheckBlockIndex = false;

    pblocktree = new CBlockTreeDB(8 << 20, false, false, "index");
    pminiblocktree = new CBlockTreeDB(1 << 20, false, false, "miniindex");
    auto pcoinsdb = std::make_unique<CCoinsViewDB>(8 << 20);
    pcoinsTip = new CCoinsViewCache(pcoinsdb.get());

    const int64_t nStart = GetTimeMicros();
    CValidationState state;
    const bool fOk = LoadBlockIndex(Params()) && InitBlockIndex(Params()) &&
                     ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>());
    const int64_t nEnd = GetTimeMicros();
    int nHeight = -1;
    {
        LOCK(cs_main);
        nHeight = chainActive.Height();
    }
    if (fOk) FlushStateToDisk();
    workers.interrupt_all();
    workers.join_all();
    test::CloseChainDatabases(pcoinsdb);
    UnloadBlockIndex();
    if (!fOk) {
        std::fprintf(stderr, "replaychain: activation failed at height %d: %s\n", nHeight,
                     FormatStateMessage(state).c_str());
        return 1;
    }
    std::printf("%d %.6f\n", nHeight, (nEnd - nStart) * 1e-6);
    return 0;
}
