// The branches that walk the active chain from a peer's block locator:
// "getblocks" (announces up to 500 blocks) and "getheaders" (answers up to
// 2,000 headers).
#include "net/net_processing_branches.h"

#include "base/logging.h"
#include "base/sync.h"
#include "net/net_processing_listener.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "validation/validation.h"

#include <memory>
#include <vector>

namespace {

/** The block after the locator's fork with the active chain; null when there is none. */
const CBlockIndex* StartAfterFork(const CBlockLocator& locator)
{
    const CBlockIndex* pindex = FindForkInGlobalIndex(chainActive, locator);
    if (pindex != nullptr) pindex = chainActive.Next(pindex);
    return pindex;
}

std::string StopText(const uint256& hashStop) { return hashStop.IsNull() ? "end" : hashStop.ToString(); }

/** Brings the node onto its best chain, with the cached newest block of the
 *  tip's layout (which may be null). The result does not matter here. */
void ActivateBestChainForRequest(const CChainParams& chainparams)
{
    int nTipHeight;
    {
        LOCK(cs_main);
        nTipHeight = chainActive.Height();
    }
    std::shared_ptr<const CBlock> pblock;
    std::shared_ptr<const CBlock2> pblock2;
    std::shared_ptr<const CBlock3> pblock3;
    {
        LOCK(cs_most_recent_block);
        pblock = most_recent_block;
        pblock2 = most_recent_block2;
        pblock3 = most_recent_block3;
    }
    CValidationState state;
    if (nTipHeight >= BLOCK3_START_HEIGHT) {
        ActivateBestChain(state, chainparams, pblock3);
    } else if (nTipHeight >= BLOCK2_START_HEIGHT) {
        ActivateBestChain(state, chainparams, pblock2);
    } else {
        ActivateBestChain(state, chainparams, pblock);
    }
}

} // namespace

bool ProcessGetBlocksMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    ActivateBestChainForRequest(chainparams);

    LOCK(cs_main);
    const CBlockIndex* pindex = StartAfterFork(locator);
    int nLimit = MAX_BLOCKS_PER_GETBLOCKS;
    LogPrint("net", "getblocks %d to %s limit %d from peer=%d\n", pindex ? pindex->nHeight : -1, StopText(hashStop),
             nLimit, pfrom->GetId());
    // A pruning node announces only what it keeps at least an hour longer.
    const int nPrunedBelow = chainActive.Tip()->nHeight -
                             (MIN_BLOCKS_TO_KEEP - 3600 / int(chainparams.Consensus().nTargetSpacing));
    for (; pindex != nullptr; pindex = chainActive.Next(pindex)) {
        if (pindex->GetBlockHash() == hashStop) {
            LogPrint("net", "  getblocks stopping at %d %s\n", pindex->nHeight, pindex->GetBlockHash().ToString());
            break;
        }
        if (fPruneMode && (!(pindex->nStatus & BLOCK_HAVE_DATA) || pindex->nHeight <= nPrunedBelow)) {
            LogPrint("net", " getblocks stopping, pruned or too old block at %d %s\n", pindex->nHeight,
                     pindex->GetBlockHash().ToString());
            break;
        }
        pfrom->PushInventory(CInv(INV_BLOCK, pindex->GetBlockHash()));
        if (--nLimit <= 0) {
            // The request of this block is answered with the tip, which
            // prompts the peer to ask for the next batch.
            LogPrint("net", "  getblocks stopping at limit %d %s\n", pindex->nHeight, pindex->GetBlockHash().ToString());
            pfrom->hashContinue = pindex->GetBlockHash();
            break;
        }
    }
    return true;
}

bool ProcessGetHeadersMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    LOCK(cs_main);
    if (IsInitialBlockDownload() && !pfrom->fWhitelisted) {
        LogPrint("net", "Ignoring getheaders from peer=%d because node is in initial block download\n", pfrom->GetId());
        return true;
    }

    CNodeState* nodestate = FindNodeState(pfrom->GetId());
    const CBlockIndex* pindex = nullptr;
    if (locator.IsNull()) {
        const auto mi = mapBlockIndex.find(hashStop);
        if (mi == mapBlockIndex.end()) return true;
        pindex = mi->second;
    } else {
        pindex = StartAfterFork(locator);
    }

    // Headers only, as plain blocks without transactions, whatever the layout.
    std::vector<CBlock> vHeaders;
    LogPrint("net", "getheaders %d to %s from peer=%d\n", pindex ? pindex->nHeight : -1, StopText(hashStop),
             pfrom->GetId());
    for (; pindex != nullptr; pindex = chainActive.Next(pindex)) {
        vHeaders.emplace_back(pindex->GetBlockHeader());
        if (vHeaders.size() >= MAX_HEADERS_RESULTS || pindex->GetBlockHash() == hashStop) break;
    }
    // The peer now knows the last header sent, or at least the tip.
    if (nodestate != nullptr) nodestate->pindexBestSentHeader = pindex != nullptr ? pindex : chainActive.Tip();
    connman.PushMessage(pfrom, CNetMsgMaker(pfrom->GetSendVersion()).Make(NetMsgType::HEADERS, vHeaders));
    return true;
}
