// Block-less best-chain activation: brings the active chain to the most-work
// candidate without a received block in hand, one pass per step, and applies
// again the mini blocks that each connected third-layout block lists. The
// block-import thread runs it at start-up; it takes cs_main per pass.
#include "validation/validation.h"

#include "base/args.h"
#include "base/logging.h"
#include "mempool/txmempool.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "types/chainparams.h"
#include "validation/activation_path.h"
#include "validation/ui_interface.h"
#include "validation/validationinterface.h"

#include <boost/thread/thread.hpp>

#include <cassert>
#include <exception>

namespace {

/** The pass's layout: the one of the block after the tip at height h. */
BlockLayout PassLayout(int nHeight)
{
    return GetBlockLayout(nHeight + 1);
}

/** Trims the memory pool after coins changed under it, as a connected block does. */
void UpkeepMempoolAfterMiniBlock(const CBlock3& block)
{
    mempool.removeForBlock(block.vtx, chainActive.Height());
    mempool.removeForReorg(pcoinsTip, chainActive.Height() + 1, STANDARD_LOCKTIME_VERIFY_FLAGS);
    LimitMempoolSize(mempool, GetMaxMempoolBytes(),
                     GetArg("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY) * 60 * 60);
    mempool.check(pcoinsTip);
}

/** Applies the mini blocks a connected third-layout block lists on top of the
 *  active tip, in list order. A mini block that fails to connect changes no
 *  coin; its outcome goes to stateMini and the replay goes on. False (with
 *  state filled) when a listed, indexed mini block cannot be read or a flush
 *  fails. Caller holds cs_main. */
bool ReplayMiniBlocks(const CBlock3& block, CValidationState& state, CValidationState& stateMini,
                      const CChainParams& chainparams, bool fInitialDownload)
{
    if (block.strMiniBlocks == "none") return true;
    for (const uint256& hash : ParseMiniBlockList(block.strMiniBlocks)) {
        const MiniBlockMap::const_iterator it = mapMiniBlockIndex.find(hash);
        if (it == mapMiniBlockIndex.end()) continue;
        CMiniBlockIndex* pindexMini = it->second;

        CBlock3 miniblock;
        if (!ReadBlockFromDisk(miniblock, pindexMini, chainparams.Consensus()))
            return state.Invalid(error("%s: mini block %s is marked invalid", "ActivateBestChain", hash.ToString()), 0,
                                 "not-found");

        bool fConnected;
        {
            CCoinsViewCache view(pcoinsTip);
            CValidationState stateConnect;
            fConnected =
                ConnectMiniBlock(miniblock, stateConnect, chainActive.Tip(), pindexMini, view, chainparams, false, false);
            if (fConnected) {
                const bool flushed = view.Flush();
                assert(flushed);
            } else {
                stateMini = stateConnect;
            }
        }
        if (!FlushStateToDisk(state, FlushStateMode::PERIODIC)) return false;

        if (fConnected) {
            miniChainActive.SetTip(pindexMini);
            UpkeepMempoolAfterMiniBlock(miniblock);
            for (size_t i = 0; i < miniblock.vtx.size(); i++)
                GetMainSignals().SyncTransaction(*miniblock.vtx[i], pindexMini->pprev, static_cast<int>(i));
        }
        if (!FlushStateToDisk(state, FlushStateMode::PERIODIC)) return false;
        uiInterface.NotifyBlockTip(fInitialDownload, chainActive.Tip());
    }
    return true;
}

/** What one pass leaves for the notices after cs_main is released. */
struct PassTips {
    bool fRecorded = false;
    CBlockIndex* pindexNewTip = nullptr;
    const CBlockIndex* pindexFork = nullptr;
    bool fInitialDownload = false;
};

enum class PassResult { CONTINUE, DONE, FAILED };

/** Steps 3 to 6 of one pass under cs_main: one activation step towards
 *  pindexMostWork, the transaction notices and the mini-block replays. */
PassResult RunPass(CValidationState& state, CValidationState& stateMini, const CChainParams& chainparams,
                   CBlockIndex*& pindexMostWork, int nHeight, PassTips& tips, CActivationPath& path)
{
    const bool fLaterLayout = PassLayout(nHeight) != BlockLayout::BLOCK;
    LOCK(cs_main);
    ConnectTrace connectTrace;
    {
        MemPoolConflictRemovalTracker mrt(mempool);
        CBlockIndex* pindexOldTip = chainActive.Tip();
        if (pindexMostWork == nullptr) pindexMostWork = FindMostWorkChain();
        if (pindexMostWork == nullptr || pindexMostWork == chainActive.Tip()) return PassResult::DONE;

        if (fLaterLayout) LogPrintf("%s: Before ActivateBestChainStep - %d\n", "ActivateBestChain", nHeight);
        bool fInvalidFound = false;
        const SharedAnyBlock nullBlock(std::shared_ptr<const CBlock>(nullptr));
        if (!ActivateBestChainStep(state, chainparams, pindexMostWork, nullBlock, fInvalidFound, connectTrace, path))
            return PassResult::FAILED;
        if (fInvalidFound) pindexMostWork = nullptr;
        tips.pindexNewTip = chainActive.Tip();
        tips.pindexFork = pindexOldTip ? chainActive.FindFork(pindexOldTip) : nullptr;
        tips.fInitialDownload = IsInitialBlockDownload();
        tips.fRecorded = true;
    }
    if (fLaterLayout) LogPrintf("%s: Transactions - %d\n", "ActivateBestChain", nHeight);

    for (const auto& connected : connectTrace.blocksConnected) {
        assert(std::visit([](const auto& p) { return p != nullptr; }, connected.second) && "pair.second");
        const std::vector<SharedTransaction>& vtx = TransactionsOf(connected.second);
        for (size_t i = 0; i < vtx.size(); i++)
            GetMainSignals().SyncTransaction(*vtx[i], connected.first, static_cast<int>(i));
        if (const auto* pblock3 = std::get_if<std::shared_ptr<const CBlock3>>(&connected.second)) {
            if (!ReplayMiniBlocks(**pblock3, state, stateMini, chainparams, tips.fInitialDownload))
                return PassResult::FAILED;
        }
    }
    return PassResult::CONTINUE;
}

} // namespace

bool ActivateBestChain(CValidationState& state, const CChainParams& chainparams, bool)
{
    const CBlockFileScope blockFiles;
    CActivationPath path;
    CValidationState stateMini;
    CBlockIndex* pindexMostWork = nullptr;
    CBlockIndex* pindexNewTip = nullptr;
    do {
        boost::this_thread::interruption_point();
        if (FatalStopRequested()) return state.Error(STOPPED_AFTER_FATAL_FAILURE);
        if (ShutdownRequested()) break;

        int nHeight;
        {
            LOCK(cs_main);
            nHeight = chainActive.Height();
        }
        PassTips tips;
        PassResult result;
        if (PassLayout(nHeight) == BlockLayout::BLOCK) {
            result = RunPass(state, stateMini, chainparams, pindexMostWork, nHeight, tips, path);
        } else {
            try {
                result = RunPass(state, stateMini, chainparams, pindexMostWork, nHeight, tips, path);
            } catch (const std::exception& e) {
                LogPrintf("%s: 2. nHeight: %d\n", "ActivateBestChain", nHeight);
                LogPrintf("%s: 2. Error - %s\n", "ActivateBestChain", e.what());
                // A lasting failure would throw again on every pass: give up.
                state.Error(strprintf("ActivateBestChain: %s", e.what()));
                result = PassResult::FAILED;
            }
        }
        if (result == PassResult::DONE) return true;
        if (tips.fRecorded) {
            pindexNewTip = tips.pindexNewTip;
            GetMainSignals().UpdatedBlockTip(pindexNewTip, tips.pindexFork, tips.fInitialDownload);
            if (tips.pindexFork != pindexNewTip) uiInterface.NotifyBlockTip(tips.fInitialDownload, pindexNewTip);
        }
        if (result == PassResult::FAILED) return false;
    } while (pindexNewTip != pindexMostWork);

    CheckBlockIndex(chainparams.Consensus());
    if (!FlushStateToDisk(state, FlushStateMode::PERIODIC)) return false;
    // A mini block that failed to connect does not fail the activation; its
    // outcome is still there for the caller to see.
    if (!stateMini.IsValid()) state = stateMini;
    return true;
}
