// The peer logic's listener of validation events: tip announcements, orphans
// settled by blocks, rejects of invalid blocks, the choice of compact-block
// announcers and the fast announcement of new blocks.
#include "net/net_processing_listener.h"

#include "base/logging.h"
#include "base/utiltime.h"
#include "net/net_processing.h"
#include "net/net_processing_branches.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <algorithm>
#include <cassert>
#include <vector>

// Turns validation callbacks into peer bookkeeping and network messages, with one shared helper
// for each kind of event across the block layouts. A checked block is traced through
// mapBlockSource to the peer that supplied it, which earns either a queued reject or a place in
// this list. A block passing its proof-of-work checks fills the cache and goes straight to peers
// ready for it, while a new tip only queues hashes on each node for the message handler. The
// helpers take cs_main themselves, and cs_most_recent_block is taken inside it.
std::list<NodeId> lNodesAnnouncingHeaderAndIDs;

// Guards the five variables below. A store replaces the hash, the compact form and just one of the
// three block slots, so the other slots may still hold older blocks that do not match
// most_recent_block_hash.
CCriticalSection cs_most_recent_block;
uint256 most_recent_block_hash;
std::shared_ptr<const CBlock> most_recent_block;
std::shared_ptr<const CBlock2> most_recent_block2;
std::shared_ptr<const CBlock3> most_recent_block3;
std::shared_ptr<const CBlockHeaderAndShortTxIDs> most_recent_compact_block;

namespace {

/** From this version on a peer is sent new blocks as compact blocks at once. */
const int INVALID_CB_NO_BAN_VERSION = 70015;
/** Most blocks announced at once after a new tip. */
const size_t MAX_BLOCKS_TO_ANNOUNCE = 8;

// Looks up orphans by the outputs tx spends. This finds an orphan copy of tx itself as well as
// orphans that conflict with it, since both spend the same outputs.
void EraseOrphansSpentBy(const CTransaction& tx, int posInBlock)
{
    // Position -1 means tx is not in a block, so nothing is settled yet and its orphans stay.
    if (posInBlock == -1) return;
    LOCK(cs_main);
    // Hashes are gathered first because erasing an orphan also changes the by-output index being
    // walked here. An orphan sharing two inputs with tx is listed twice.
    std::vector<uint256> vOrphanErase;
    for (const CTxIn& txin : tx.vin) {
        const auto itByPrev = mapOrphanTransactionsByPrev.find(txin.prevout);
        if (itByPrev == mapOrphanTransactionsByPrev.end()) continue;
        for (const auto& mi : itByPrev->second) vOrphanErase.push_back(mi->first);
    }
    if (vOrphanErase.empty()) return;
    int nErased = 0;
    for (const uint256& orphanHash : vOrphanErase) nErased += EraseOrphanTx(orphanHash);
    LogPrint("mempool", "Erased %d orphan tx included or conflicted by block\n", nErased);
}

// Taking the header is enough, as only the hash is needed; that lets the three layouts share this
// code. A state that is neither valid nor invalid just drops the source entry.
void CheckedBlock(const CBlockHeader& block, const CValidationState& state, CConnman* pConnman)
{
    LOCK(cs_main);
    const uint256 hash = block.GetHash();
    const auto it = mapBlockSource.find(hash);

    int nDoS = 0;
    if (state.IsInvalid(nDoS)) {
        if (it != mapBlockSource.end() && FindNodeState(it->second.first)) {
            // Codes from REJECT_INTERNAL upwards are for local use and must not reach a peer; the
            // cast below also narrows the code to one byte.
            assert(state.GetRejectCode() < REJECT_INTERNAL);
            CBlockReject reject = {static_cast<unsigned char>(state.GetRejectCode()),
                                   state.GetRejectReason().substr(0, MAX_REJECT_MESSAGE_LENGTH), hash};
            // The reject is only queued on the peer's record here, not sent.
            FindNodeState(it->second.first)->vPendingRejects.push_back(reject);
            // The second half of the source entry decides whether the supplier may be punished;
            // without it the reject is still queued but no score is added.
            if (nDoS > 0 && it->second.second) Misbehaving(it->second.first, nDoS);
        }
    } else if (state.IsValid() && !IsInitialBlockDownload() && mapBlocksInFlight.count(hash) == mapBlocksInFlight.size()) {
        // Reached only when no other block is in flight: the count equals the size if the table is
        // empty or holds just this hash. During a longer download the supplier is therefore not
        // promoted.
        if (it != mapBlockSource.end() && pConnman != nullptr) {
            MaybeSetPeerAsAnnouncingHeaderAndIDs(it->second.first, *pConnman);
        }
    }
    // The entry goes whatever the verdict, so a source is used for one check only.
    if (it != mapBlockSource.end()) mapBlockSource.erase(it);
}

// Has no general body, so only the three layouts specialised below can be stored. The caller holds
// cs_most_recent_block.
template <typename Block>
void StoreMostRecent(const std::shared_ptr<const Block>& pblock);

template <>
void StoreMostRecent(const std::shared_ptr<const CBlock>& pblock)
{
    most_recent_block = pblock;
}

template <>
void StoreMostRecent(const std::shared_ptr<const CBlock2>& pblock)
{
    most_recent_block2 = pblock;
}

template <>
void StoreMostRecent(const std::shared_ptr<const CBlock3>& pblock)
{
    most_recent_block3 = pblock;
}

// Caches the block and pushes its compact form. nHighest is the caller's counter for that layout,
// read and raised under cs_main.
template <typename Block>
void FastAnnounce(const CBlockIndex* pindex, const std::shared_ptr<const Block>& pblock, int& nHighest,
                  const char* strName, CConnman* pConnman)
{
    // Built before cs_main is taken, so the work over the whole block does not hold up other
    // threads; the one result serves the cache and all recipients.
    auto pcmpctblock = std::make_shared<const CBlockHeaderAndShortTxIDs>(*pblock, true);
    const CNetMsgMaker msgMaker(PROTOCOL_VERSION);

    LOCK(cs_main);
    // The first block at a height wins. With nHighest at 500, a rival at 500 is neither cached nor
    // sent, while one at 501 is.
    if (pindex->nHeight <= nHighest) return;
    nHighest = pindex->nHeight;

    const bool fWitnessEnabled = IsWitnessEnabled(pindex->pprev, Params().Consensus());
    const uint256 hashBlock = pblock->GetHash();
    {
        LOCK(cs_most_recent_block);
        most_recent_block_hash = hashBlock;
        StoreMostRecent(pblock);
        most_recent_compact_block = pcmpctblock;
    }
    // The cache is already filled by now, so it works without a connection manager too.
    if (pConnman == nullptr) return;

    pConnman->ForEachNodeThen(
        [&](CNode* pnode) {
            if (pnode->nVersion < INVALID_CB_NO_BAN_VERSION || pnode->fDisconnect) return;
            ProcessBlockAvailability(pnode->GetId());
            CNodeState& state = *FindNodeState(pnode->GetId());
            // A peer must lack this header but have its parent, or it could not connect the block.
            // Once witness rules apply, it must also want the witness form.
            if (state.fWantsCompactAnnounce && (!fWitnessEnabled || state.fWantsCompactWitness) &&
                !PeerHasHeader(&state, pindex) && PeerHasHeader(&state, pindex->pprev)) {
                LogPrint("net", "%s sending header-and-ids %s to peer=%d\n", strName, hashBlock.ToString(),
                         pnode->GetId());
                pConnman->PushMessage(pnode, msgMaker.Make(NetMsgType::CMPCTBLOCK, *pcmpctblock));
                // Recorded so that later announcements can tell the peer was already given this
                // header.
                state.pindexBestSentHeader = pindex;
            }
        },
        [] {});
}

} // namespace

void MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId nodeid, CConnman& connman)
{
    CNodeState* nodestate = FindNodeState(nodeid);
    if (nodestate == nullptr || !nodestate->fCompactVersionOk || !nodestate->fSendsCompactBlocks) return;
    for (auto it = lNodesAnnouncingHeaderAndIDs.begin(); it != lNodesAnnouncingHeaderAndIDs.end(); ++it) {
        if (*it == nodeid) {
            // A peer already listed moves to the newest place without a new message. The erased
            // iterator is not used again because the method returns.
            lNodesAnnouncingHeaderAndIDs.erase(it);
            lNodesAnnouncingHeaderAndIDs.push_back(nodeid);
            return;
        }
    }
    connman.ForNode(nodeid, [&connman](CNode* pfrom) {
        // The version field is 0: peers of this network take only 1 or 2, so
        // neither message changes what they announce.
        const uint64_t nCMPCTBLOCKVersion = 0;
        // With 4, 7 and 9 listed and 12 arriving, 4 is sent the message with false and the list
        // becomes 7, 9, 12.
        if (lNodesAnnouncingHeaderAndIDs.size() >= 3) {
            connman.ForNode(lNodesAnnouncingHeaderAndIDs.front(), [&connman, nCMPCTBLOCKVersion](CNode* pnodeStop) {
                connman.PushMessage(pnodeStop, CNetMsgMaker(pnodeStop->GetSendVersion())
                                                   .Make(NetMsgType::SENDCMPCT, false, nCMPCTBLOCKVersion));
                return true;
            });
            // Done outside the inner callback, so the oldest entry leaves even if that peer is no
            // longer connected.
            lNodesAnnouncingHeaderAndIDs.pop_front();
        }
        connman.PushMessage(pfrom, CNetMsgMaker(pfrom->GetSendVersion()).Make(NetMsgType::SENDCMPCT, true, nCMPCTBLOCKVersion));
        lNodesAnnouncingHeaderAndIDs.push_back(pfrom->GetId());
        return true;
    });
}

void PeerLogicValidation::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork,
                                          bool fInitialDownload)
{
    const int nNewHeight = pindexNew->nHeight;
    if (pConnman != nullptr) pConnman->SetBestHeight(nNewHeight);

    if (!fInitialDownload && pConnman != nullptr) {
        std::vector<uint256> vHashes;
        // Walks from the new tip back to the fork, which is left out. With the fork at 100 and the
        // tip at 112 it takes 112 down to 105; 101 to 104 are not announced.
        for (const CBlockIndex* pindex = pindexNew; pindex != nullptr && pindex != pindexFork; pindex = pindex->pprev) {
            vHashes.push_back(pindex->GetBlockHash());
            if (vHashes.size() == MAX_BLOCKS_TO_ANNOUNCE) break;
        }
        pConnman->ForEachNodeThen(
            [&](CNode* pnode) {
                const int nStartingHeight = pnode->nStartingHeight;
                // A peer that started at 5000 hears of tips above 3000 only, which spares it old
                // blocks while this node catches up. An unknown start, -1, gives 0.
                const int nBranchHeight = nStartingHeight != -1 ? nStartingHeight - 2000 : 0;
                if (nNewHeight <= nBranchHeight) return;
                LOCK(pnode->cs_inventory);
                // The hashes were collected newest first; reading them backwards queues parents
                // before children.
                for (auto it = vHashes.rbegin(); it != vHashes.rend(); ++it) pnode->vBlockHashesToAnnounce.push_back(*it);
            },
            [] {});
        pConnman->WakeMessageHandler();
    }
    nTimeBestReceived.store(GetTime());
}

void PeerLogicValidation::UpdatedMiniBlockTip(const CMiniBlockIndex*, const CMiniBlockIndex*, bool)
{
    // Mini blocks travel by the mini-block exchange alone.
}

void PeerLogicValidation::SyncTransaction(const CTransaction& tx, const CBlockIndex*, int posInBlock)
{
    EraseOrphansSpentBy(tx, posInBlock);
}

void PeerLogicValidation::SyncTransaction2(const CTransaction& tx, const CMiniBlockIndex*, int posInBlock)
{
    EraseOrphansSpentBy(tx, posInBlock);
}

void PeerLogicValidation::BlockChecked(const CBlock& block, const CValidationState& state)
{
    CheckedBlock(block, state, pConnman);
}

void PeerLogicValidation::BlockChecked2(const CBlock2& block, const CValidationState& state)
{
    CheckedBlock(block, state, pConnman);
}

void PeerLogicValidation::BlockChecked3(const CBlock3& block, const CValidationState& state)
{
    CheckedBlock(block, state, pConnman);
}

void PeerLogicValidation::NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& pblock)
{
    FastAnnounce(pindex, pblock, nHighestFastAnnounce, "PeerLogicValidation::NewPoWValidBlock", pConnman);
}

// Each layout passes its own height counter, so progress in one never suppresses an announcement
// in another.
void PeerLogicValidation::NewPoWValidBlock2(const CBlockIndex* pindex, const std::shared_ptr<const CBlock2>& pblock)
{
    FastAnnounce(pindex, pblock, nHighestFastAnnounce2, "PeerLogicValidation::NewPoWValidBlock2", pConnman);
}

void PeerLogicValidation::NewPoWValidBlock3(const CMiniBlockIndex*, const std::shared_ptr<const CBlock3>&)
{
    // Mini blocks are not announced as compact blocks.
}

// Unlike the mini-block callback above, this one carries a main-chain index for the third layout,
// so the block is announced.
void PeerLogicValidation::NewPoWValidBlock4(const CBlockIndex* pindex, const std::shared_ptr<const CBlock3>& pblock)
{
    FastAnnounce(pindex, pblock, nHighestFastAnnounce4, "PeerLogicValidation::NewPoWValidBlock4", pConnman);
}
