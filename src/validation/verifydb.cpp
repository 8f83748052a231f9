// Verifying the last blocks of the active chain: each is read again in the
// layout of its height, checked, its undo record read back, and the blocks
// of the third layout at the tip end, down to one whose outputs a mini block
// spends, are disconnected from a throw-away copy of the chain state and
// connected again. Nothing is written.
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
#include <set>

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

/** Whether a mini block of the active mini chain spends an output of block
 *  that coins (the chain state with the blocks above it taken back) lacks.
 *  Mini blocks are never taken back: such a spend stays, and the block's
 *  disconnection would look unclean without any damage. Only a block that
 *  lacks outputs its own transactions do not spend has the mini blocks read. */
bool MiniBlockSpendsOutputs(const CBlock3& block, const CCoinsViewCache& coins, const Consensus::Params& consensus)
{
    std::set<COutPoint> setSpentWithin;
    for (const SharedTransaction& tx : block.vtx)
        for (const CTxIn& txin : tx->vin) setSpentWithin.insert(txin.prevout);
    std::set<COutPoint> setLacking;
    for (const SharedTransaction& tx : block.vtx) {
        const uint256 txid = tx->GetHash();
        const CCoins* pcoins = coins.AccessCoins(txid);
        for (unsigned int n = 0; n < tx->vout.size(); n++) {
            // Unspendable outputs never enter the coins.
            if (tx->vout[n].scriptPubKey.IsUnspendable()) continue;
            const COutPoint outpoint(txid, n);
            if ((pcoins == nullptr || !pcoins->IsAvailable(n)) && setSpentWithin.count(outpoint) == 0)
                setLacking.insert(outpoint);
        }
    }
    if (setLacking.empty()) return false;

    for (int h = miniChainActive.Height(); h >= 0; h--) {
        const CMiniBlockIndex* pindexMini = miniChainActive[h];
        if (pindexMini == nullptr || !(pindexMini->nStatus & BLOCK_HAVE_DATA)) continue;
        CBlock3 mini;
        // An unreadable mini block explains nothing (its own error line says why).
        if (!ReadBlockFromDisk(mini, pindexMini, consensus)) continue;
        for (const SharedTransaction& tx : mini.vtx)
            for (const CTxIn& txin : tx->vin)
                if (setLacking.count(txin.prevout) != 0) return true;
    }
    return false;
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
        // Taking back also ends, as when the budget is spent, at a block
        // whose outputs a mini block spends.
        const bool fTakeBack = nCheckLevel >= 3 && pindex == pindexState &&
                               GetBlockLayout(pindex->nHeight) == BlockLayout::BLOCK3 &&
                               coins.DynamicMemoryUsage() + pcoinsTip->DynamicMemoryUsage() <= nCoinCacheUsage;
        if (fTakeBack && MiniBlockSpendsOutputs(*std::get<std::shared_ptr<const CBlock3>>(block), coins, consensus)) {
            LogPrintf("VerifyDB(): blocks are taken back only above height %d: a mini block spends outputs of block "
                      "%s, and mini blocks are never taken back\n",
                      pindex->nHeight, HashText(pindex));
        } else if (fTakeBack) {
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
