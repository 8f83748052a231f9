// Verifying the last blocks of the active chain: each is read again in the
// layout of its height, checked, its undo record read back, and the blocks
// of the third layout at the tip end are disconnected from a throw-away copy
// of the chain state and connected again. Nothing is written.
#include "validation/validation.h"

#include "base/logging.h"
#include "base/translation.h"
#include "storage/blockfileio.h"
#include "storage/coins.h"
#include "storage/undo.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"

#include <boost/thread/thread.hpp>

#include <algorithm>

namespace {

/** A share of the way, truncated and kept within 1..99. */
int ProgressPercent(double dPercent)
{
    return std::max(1, std::min(99, static_cast<int>(dPercent)));
}

std::string HashText(const CBlockIndex* pindex)
{
    return pindex->GetBlockHash().ToString();
}

size_t TransactionCount(const SharedAnyBlock& block)
{
    return std::visit([](const auto& p) { return p->vtx.size(); }, block);
}

} // namespace

CVerifyDB::CVerifyDB()
{
    uiInterface.ShowProgress(_("Verifying blocks..."), 0);
}

CVerifyDB::~CVerifyDB()
{
    uiInterface.ShowProgress("", 100);
}

bool CVerifyDB::VerifyDB(const CChainParams& chainparams, CCoinsView* coinsview, int nCheckLevel, int nCheckDepth)
{
    LOCK(cs_main);
    if (chainActive.Tip() == nullptr || chainActive.Tip()->pprev == nullptr) return true;

    const int nChainHeight = chainActive.Height();
    if (nCheckDepth <= 0) nCheckDepth = 1000000000;
    nCheckDepth = std::min(nCheckDepth, nChainHeight);
    nCheckLevel = std::max(0, std::min(4, nCheckLevel));
    LogPrintf("Verifying last %i blocks at level %i\n", nCheckDepth, nCheckLevel);

    const Consensus::Params& consensus = chainparams.Consensus();
    const std::string strTitle = _("Verifying blocks...");
    const CBlockFileScope blockFiles;
    CCoinsViewCache coins(coinsview);
    CBlockIndex* pindexState = chainActive.Tip();
    const CBlockIndex* pindexFailure = nullptr;
    int nGoodTransactions = 0;
    int reportDone = 0;
    LogPrintf("[0%%]...");
    for (CBlockIndex* pindex = chainActive.Tip(); pindex && pindex->pprev; pindex = pindex->pprev) {
        boost::this_thread::interruption_point();
        const int percentageDone = ProgressPercent(static_cast<double>(nChainHeight - pindex->nHeight) / nCheckDepth *
                                                   (nCheckLevel >= 4 ? 50 : 100));
        if (reportDone < percentageDone / 10) {
            LogPrintf("[%d%%]...", percentageDone);
            reportDone = percentageDone / 10;
        }
        uiInterface.ShowProgress(strTitle, percentageDone);
        if (pindex->nHeight < nChainHeight - nCheckDepth) break;
        if (fPruneMode && !(pindex->nStatus & BLOCK_HAVE_DATA)) {
            LogPrintf("VerifyDB(): block verification stopping at height %d (pruning, no data)\n", pindex->nHeight);
            break;
        }
        LogPrintf("VerifyDB(): nHeight %d pindex->nHeight: %d \n", nChainHeight, pindex->nHeight);

        SharedAnyBlock block;
        if (!ReadBlockForHeight(block, pindex, consensus))
            return error("VerifyDB(): *** ReadBlockFromDisk failed at %d, hash=%s", pindex->nHeight, HashText(pindex));
        CValidationState state;
        if (nCheckLevel >= 1 &&
            !std::visit([&](const auto& p) { return CheckBlock(*p, state, consensus, true, true); }, block))
            return error("%s: *** found bad block at %d, hash=%s (%s)\n", "VerifyDB", pindex->nHeight,
                         HashText(pindex), FormatStateMessage(state));
        if (nCheckLevel >= 2) {
            const CDiskBlockPos pos = pindex->GetUndoPos();
            CBlockUndo undo;
            if (!pos.IsNull() && !UndoReadFromDisk(undo, pos, pindex->pprev->GetBlockHash()))
                return error("VerifyDB(): *** found bad undo data at %d, hash=%s\n", pindex->nHeight, HashText(pindex));
        }
        // Only blocks of the third layout are taken back here, so the
        // disconnected run ends at the first block of an earlier layout.
        if (nCheckLevel >= 3 && pindex == pindexState && GetBlockLayout(pindex->nHeight) == BlockLayout::BLOCK3 &&
            coins.DynamicMemoryUsage() + pcoinsTip->DynamicMemoryUsage() <= nCoinCacheUsage) {
            bool fClean = true;
            if (!DisconnectBlock(*std::get<std::shared_ptr<const CBlock3>>(block), state, pindex, coins, &fClean))
                return error("VerifyDB(): *** irrecoverable inconsistency in block data at %d, hash=%s",
                             pindex->nHeight, HashText(pindex));
            pindexState = pindex->pprev;
            if (!fClean) {
                nGoodTransactions = 0;
                pindexFailure = pindex;
            } else {
                nGoodTransactions += static_cast<int>(TransactionCount(block));
            }
        }
        if (ShutdownRequested()) return true;
    }
    if (pindexFailure)
        return error("VerifyDB(): *** coin database inconsistencies found (last %i blocks, %i good transactions before "
                     "that)\n",
                     nChainHeight - pindexFailure->nHeight + 1, nGoodTransactions);

    if (nCheckLevel >= 4) {
        CBlockIndex* pindex = pindexState;
        while (pindex != chainActive.Tip()) {
            boost::this_thread::interruption_point();
            uiInterface.ShowProgress(
                strTitle, ProgressPercent(100.0 - static_cast<double>(nChainHeight - pindex->nHeight) / nCheckDepth * 50));
            pindex = chainActive.Next(pindex);
            SharedAnyBlock block;
            if (!ReadBlockForHeight(block, pindex, consensus))
                return error("VerifyDB(): *** ReadBlockFromDisk failed at %d, hash=%s", pindex->nHeight,
                             HashText(pindex));
            CValidationState state;
            if (!std::visit([&](const auto& p) { return ConnectBlock(*p, state, pindex, coins, chainparams); }, block))
                return error("VerifyDB(): *** found unconnectable block at %d, hash=%s", pindex->nHeight,
                             HashText(pindex));
        }
    }

    LogPrintf("[DONE].\n");
    LogPrintf("No coin database inconsistencies in last %i blocks (%i transactions)\n",
              nChainHeight - pindexState->nHeight, nGoodTransactions);
    return true;
}
