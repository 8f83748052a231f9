// Answering "getdata".
#include "net/net_processing_getdata.h"

#include "base/logging.h"
#include "base/sync.h"
#include "mempool/txmempool.h"
#include "net/merkleblock.h"
#include "net/net_processing_listener.h"
#include "net/net_processing_relay.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"
#include "validation/validationstate.h"

#include <vector>

namespace {

/** Seconds within which a block off the active chain is still served. */
const int64_t MAX_OFF_CHAIN_BLOCK_AGE = 30 * 24 * 60 * 60;
/** Seconds beyond which a block counts as historical for the upload target. */
const int64_t HISTORICAL_BLOCK_AGE = 7 * 24 * 60 * 60;
/** Compact blocks are served down to this depth below the tip. */
const int MAX_CMPCTBLOCK_DEPTH = 5;

std::shared_ptr<const CBlock> CachedBlock(const std::shared_ptr<const CBlock>*)
{
    LOCK(cs_most_recent_block);
    return most_recent_block;
}

std::shared_ptr<const CBlock2> CachedBlock(const std::shared_ptr<const CBlock2>*)
{
    LOCK(cs_most_recent_block);
    return most_recent_block2;
}

std::shared_ptr<const CBlock3> CachedBlock(const std::shared_ptr<const CBlock3>*)
{
    LOCK(cs_most_recent_block);
    return most_recent_block3;
}

/** Lets a block in the middle of being connected finish first. */
template <typename Block>
void ConnectPending(const CChainParams& chainparams)
{
    CValidationState dummy;
    ActivateBestChain(dummy, chainparams, CachedBlock(static_cast<const std::shared_ptr<const Block>*>(nullptr)));
}

template <typename Block>
void SendBlock(CNode* pfrom, const CInv& inv, const CBlockIndex* pindex, const Consensus::Params& consensusParams,
               CConnman& connman, const CNetMsgMaker& msgMaker)
{
    Block block;
    if (!ReadBlockFromDisk(block, pindex, consensusParams)) {
        error("ProcessGetData: cannot load block from disk");
        return;
    }
    if (inv.type == INV_BLOCK) {
        connman.PushMessage(pfrom, msgMaker.Make(SERIALIZE_WITHOUT_WITNESS, NetMsgType::BLOCK, block));
    } else if (inv.type == INV_WITNESS_BLOCK) {
        connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::BLOCK, block));
    } else if (inv.type == INV_FILTERED_BLOCK) {
        CMerkleBlock merkleBlock;
        {
            LOCK(pfrom->cs_filter);
            merkleBlock = CMerkleBlock(block, *pfrom->pfilter);
        }
        connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::MERKLEBLOCK, merkleBlock));
        // The peer cannot tell which of the block's transactions it has, so
        // every matched one follows; without witness data, as in the block.
        for (const auto& pair : merkleBlock.matchedTx) {
            connman.PushMessage(pfrom,
                                msgMaker.Make(SERIALIZE_WITHOUT_WITNESS, NetMsgType::TX, *block.vtx[pair.first]));
        }
    } else if (inv.type == INV_CMPCT_BLOCK) {
        const bool fPeerWantsWitness = FindNodeState(pfrom->GetId())->fWantsCompactWitness;
        const int nSendFlags = fPeerWantsWitness ? 0 : SERIALIZE_WITHOUT_WITNESS;
        if (CanDirectFetch(consensusParams) && pindex->nHeight >= chainActive.Height() - MAX_CMPCTBLOCK_DEPTH) {
            const CBlockHeaderAndShortTxIDs cmpctblock(block, fPeerWantsWitness);
            connman.PushMessage(pfrom, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK, cmpctblock));
        } else {
            connman.PushMessage(pfrom, msgMaker.Make(nSendFlags, NetMsgType::BLOCK, block));
        }
    }

    if (inv.hash == pfrom->hashContinue) {
        // The peer reached the end of its last "getblocks" batch: the tip
        // tells it to ask for the next.
        std::vector<CInv> vInv(1, CInv(INV_BLOCK, chainActive.Tip()->GetBlockHash()));
        connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::INV, vInv));
        pfrom->hashContinue.SetNull();
    }
}

void ServeBlockRequest(CNode* pfrom, const CInv& inv, const Consensus::Params& consensusParams, CConnman& connman,
                       const CNetMsgMaker& msgMaker)
{
    const auto mi = mapBlockIndex.find(inv.hash);
    if (mi == mapBlockIndex.end()) return;
    const CBlockIndex* pindex = mi->second;
    const BlockLayout layout = GetBlockLayout(pindex->nHeight);

    if (pindex->nChainTx && !pindex->IsValid(BLOCK_VALID_SCRIPTS) && !(pindex->nStatus & BLOCK_FAILED_MASK) &&
        pindex->IsValid(BLOCK_VALID_TREE)) {
        const CChainParams& chainparams = Params();
        if (layout == BlockLayout::BLOCK) ConnectPending<CBlock>(chainparams);
        if (layout == BlockLayout::BLOCK2) ConnectPending<CBlock2>(chainparams);
        if (layout == BlockLayout::BLOCK3) ConnectPending<CBlock3>(chainparams);
    }

    bool fSend = chainActive.Contains(pindex);
    if (!fSend) {
        // Off the active chain: only a recent, validated block, so that the
        // peer cannot learn which forks this node keeps.
        fSend = pindex->IsValid(BLOCK_VALID_SCRIPTS) && pindexBestHeader != nullptr &&
                pindexBestHeader->GetBlockTime() - pindex->GetBlockTime() < MAX_OFF_CHAIN_BLOCK_AGE &&
                GetBlockProofEquivalentTime(*pindexBestHeader, *pindex, *pindexBestHeader, consensusParams) <
                    MAX_OFF_CHAIN_BLOCK_AGE;
        if (!fSend) {
            // A "net" line: any peer can ask for such a block at will.
            LogPrint("net", "%s: ignoring request from peer=%i for old block that isn't in the main chain\n",
                      "ProcessGetData", pfrom->GetId());
        }
    }
    if (fSend && connman.OutboundTargetReached(true) &&
        ((pindexBestHeader != nullptr &&
          pindexBestHeader->GetBlockTime() - pindex->GetBlockTime() > HISTORICAL_BLOCK_AGE) ||
         inv.type == INV_FILTERED_BLOCK) &&
        !pfrom->fWhitelisted) {
        LogPrint("net", "historical block serving limit reached, disconnect peer=%d\n", pfrom->GetId());
        pfrom->fDisconnect = true;
        fSend = false;
    }
    if (!fSend || !(pindex->nStatus & BLOCK_HAVE_DATA)) return;

    if (layout == BlockLayout::BLOCK) SendBlock<CBlock>(pfrom, inv, pindex, consensusParams, connman, msgMaker);
    if (layout == BlockLayout::BLOCK2) SendBlock<CBlock2>(pfrom, inv, pindex, consensusParams, connman, msgMaker);
    if (layout == BlockLayout::BLOCK3) SendBlock<CBlock3>(pfrom, inv, pindex, consensusParams, connman, msgMaker);
}

} // namespace

void ProcessGetData(CNode* pfrom, const Consensus::Params& consensusParams, CConnman& connman,
                    const std::atomic<bool>& interruptMsgProc)
{
    auto it = pfrom->vRecvGetData.begin();
    std::vector<CInv> vNotFound;
    const CNetMsgMaker msgMaker(pfrom->GetSendVersion());
    LOCK(cs_main);

    while (it != pfrom->vRecvGetData.end()) {
        if (pfrom->fPauseSend) break;
        const CInv& inv = *it;
        if (interruptMsgProc) return;
        it++;

        if (inv.type == INV_BLOCK || inv.type == INV_FILTERED_BLOCK || inv.type == INV_CMPCT_BLOCK ||
            inv.type == INV_WITNESS_BLOCK) {
            ServeBlockRequest(pfrom, inv, consensusParams, connman, msgMaker);
        } else if (inv.type == INV_TX || inv.type == INV_WITNESS_TX) {
            const int nSendFlags = inv.type == INV_TX ? SERIALIZE_WITHOUT_WITNESS : 0;
            bool fPushed = false;
            const auto mi = mapRelay.find(inv.hash);
            if (mi != mapRelay.end()) {
                connman.PushMessage(pfrom, msgMaker.Make(nSendFlags, NetMsgType::TX, *mi->second));
                fPushed = true;
            } else if (pfrom->timeLastMempoolReq) {
                const TxMempoolInfo txinfo = mempool.info(inv.hash);
                // Only what the peer could have learnt from its "mempool"
                // request: nothing that entered the pool later.
                if (txinfo.sharedTx && txinfo.nEntryTime <= pfrom->timeLastMempoolReq) {
                    connman.PushMessage(pfrom, msgMaker.Make(nSendFlags, NetMsgType::TX, *txinfo.sharedTx));
                    fPushed = true;
                }
            }
            if (!fPushed) vNotFound.push_back(inv);
        }

        GetMainSignals().Inventory(inv.hash);

        if (inv.type == INV_BLOCK || inv.type == INV_FILTERED_BLOCK || inv.type == INV_CMPCT_BLOCK ||
            inv.type == INV_WITNESS_BLOCK) {
            break;
        }
    }

    pfrom->vRecvGetData.erase(pfrom->vRecvGetData.begin(), it);

    if (!vNotFound.empty()) {
        // The peer may wait for the answer to each request it made; telling
        // it what will not come lets it ask elsewhere.
        connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::NOTFOUND, vNotFound));
    }
}
