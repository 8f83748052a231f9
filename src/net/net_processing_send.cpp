// The outgoing scheduler.
#include "net/net_processing_send.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "init/init.h"
#include "mempool/fees.h"
#include "mempool/txmempool.h"
#include "net/certificates.h"
#include "net/net_processing.h"
#include "net/net_processing_listener.h"
#include "net/net_processing_misbehaviour.h"
#include "net/net_processing_relay.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "net/passclock.h"
#include "net/timedata.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Decides what goes out to one peer in a pass. SendMessages pings first and then needs cs_main for
// the rest: rejects and bans, addresses, headers sync, announcements, inventory, timeouts,
// requests, the fee filter and mini blocks. The helpers share the peer's CNodeState and, where
// time matters, one CPassClock. AnnounceBlocks has to run before SendInventory, which sends the
// block inventory it may push, and before FindNextBlocksToDownload, which relies on the peer's
// best block being up to date.
int64_t (*g_scheduler_clock)() = nullptr;

/** A test's clock is read exactly every time. */
CPassClock SchedulerClock()
{
    if (g_scheduler_clock) return CPassClock(g_scheduler_clock, nullptr);
    return CPassClock(GetTimeMicros, GetCoarseTimeMicros);
}

/** Mean seconds between offers of our own address. */
const int AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL = 24 * 60 * 60 * 4 / 10;
/** Mean seconds between address relays to a peer. */
const int AVG_ADDRESS_BROADCAST_INTERVAL = 30;
/** Mean seconds between transaction trickles to a peer. */
const int INVENTORY_BROADCAST_INTERVAL = 25;
/** Mean seconds between fee-filter updates. */
const int AVG_FEEFILTER_BROADCAST_INTERVAL = 10 * 60;
/** Mini blocks in flight per peer at most. */
const int MAX_MINI_BLOCKS_IN_TRANSIT_PER_PEER = 2;
/** Seconds a peer has to deliver a requested mini block. */
const int64_t MINI_BLOCK_REQUEST_TIMEOUT = 600;
/** Microseconds within which a large fee change is sent after all. */
const int64_t MAX_FEEFILTER_CHANGE_DELAY_MICROS = 5 * 60 * 1000000LL;
/** Headers sync with more peers while the best header is younger than this (seconds). */
const int64_t HEADER_SYNC_RECENT_AGE = 24 * 60 * 60;
/** Most blocks announced by headers or a compact block. */
const size_t MAX_BLOCKS_TO_ANNOUNCE_BY_HEADERS = 8;
// A list that reaches this length is sent and started anew, so a long inventory goes out as
// several messages.
const unsigned int MAX_INV_SZ = 50000;
const unsigned int MAX_GETDATA_SZ = 1000;
const unsigned int MAX_ADDR_TO_SEND_AT_ONCE = 1000;
/** Blocks looked at per step of the download search. */
const int BLOCK_FETCH_STEP = 128;
/** From this version on a peer takes "feefilter". */
const int FEEFILTER_VERSION = 70013;
/** The last heights of the first and second layouts. */
const int LAST_BLOCK1_HEIGHT = 218018;
const int LAST_BLOCK2_HEIGHT = 305521;

/** Orders transaction ids so that a heap's top is the one the pool puts first. */
class CompareInvMempoolOrder
{
public:
    explicit CompareInvMempoolOrder(CTxMemPool* poolIn) : pool(poolIn) {}
    bool operator()(std::set<uint256>::iterator a, std::set<uint256>::iterator b)
    {
        // The arguments are swapped because the standard heap keeps its largest element on top:
        // "less" has to mean "comes later in the pool's order".
        return pool->CompareDepthAndScore(*b, *a);
    }

private:
    CTxMemPool* pool;
};

/** Whether the hash is zero, a word at a time: uint256::IsNull goes byte by
 *  byte, which shows in the idle pass over many peers. */
bool IsZeroHash(const uint256& hash)
{
    uint64_t vWords[4];
    static_assert(sizeof(vWords) == 32, "a hash is four words");
    // Copied rather than read through a cast pointer, which could break the alignment and aliasing
    // rules.
    std::memcpy(vWords, hash.begin(), sizeof(vWords));
    return (vWords[0] | vWords[1] | vWords[2] | vWords[3]) == 0;
}

/** The last entry both chains hold; they must meet. */
const CBlockIndex* LastCommonAncestor(const CBlockIndex* pa, const CBlockIndex* pb)
{
    // Both sides are brought to one height before they step back together. With entries at heights
    // 120 and 100 the first jumps to its ancestor at 100; if the branches part after 95, five
    // common steps meet there.
    if (pa->nHeight > pb->nHeight) {
        pa = pa->GetAncestor(pb->nHeight);
    } else if (pb->nHeight > pa->nHeight) {
        pb = pb->GetAncestor(pa->nHeight);
    }
    while (pa != pb && pa && pb) {
        pa = pa->pprev;
        pb = pb->pprev;
    }
    assert(pa == pb);
    return pa;
}

/** Up to count blocks the peer has that nobody is fetching, within the
 *  window; names the peer that holds the window up when none is found. The
 *  peer's unindexed best was looked up by the announcements of this pass,
 *  under the same hold of cs_main, so it cannot have changed since. */
void FindNextBlocksToDownload(NodeId nodeid, CNodeState* state, unsigned int count,
                              std::vector<const CBlockIndex*>& vBlocks, NodeId& nodeStaller,
                              const Consensus::Params& consensusParams)
{
    if (count == 0) return;
    // A peer without a known best block, or whose best chain has less work than ours, has nothing
    // worth fetching.
    if (state->pindexPeerBest == nullptr || state->pindexPeerBest->nChainWork < chainActive.Tip()->nChainWork) {
        return;
    }
    // First use: the active chain's entry at the lower of the two heights serves as a guess. With
    // the peer's best at 500 and our tip at 480 it is our block 480, which need not be on the
    // peer's branch; the next step corrects that.
    if (state->pindexCommonAncestor == nullptr) {
        state->pindexCommonAncestor =
            chainActive[std::min(state->pindexPeerBest->nHeight, chainActive.Height())];
    }
    // Repeated at each search, since the peer's best may have moved to another branch; the stored
    // entry then falls back to the fork.
    state->pindexCommonAncestor = LastCommonAncestor(state->pindexCommonAncestor, state->pindexPeerBest);
    if (state->pindexCommonAncestor == state->pindexPeerBest) return;

    vBlocks.reserve(vBlocks.size() + count);
    std::vector<const CBlockIndex*> vToFetch;
    const CBlockIndex* pindexWalk = state->pindexCommonAncestor;
    // Blocks up to nWindowEnd may be requested, but the walk goes one height further, just to
    // learn whether the window is what stops it. With the ancestor at 1000 and a window of, say,
    // 1024, block 2024 can be requested and 2025 is merely looked at.
    const int nWindowEnd = state->pindexCommonAncestor->nHeight + BLOCK_DOWNLOAD_WINDOW;
    const int nMaxHeight = std::min<int>(state->pindexPeerBest->nHeight, nWindowEnd + 1);
    NodeId waitingfor = -1;
    while (pindexWalk->nHeight < nMaxHeight) {
        // At least BLOCK_FETCH_STEP entries are taken at a time, or what is left if that is less:
        // with 16 blocks wanted and 500 heights to go, the step is 128. The subtraction cannot
        // wrap, because the search ends as soon as vBlocks holds count entries.
        const int nToFetch =
            std::min(nMaxHeight - pindexWalk->nHeight, std::max<int>(count - vBlocks.size(), BLOCK_FETCH_STEP));
        vToFetch.resize(nToFetch);
        // An index entry links to its parent and not to its children, so the far end of the step
        // is found first and the rest is filled in backwards.
        pindexWalk = state->pindexPeerBest->GetAncestor(pindexWalk->nHeight + nToFetch);
        vToFetch[nToFetch - 1] = pindexWalk;
        for (int i = nToFetch - 1; i > 0; i--) vToFetch[i - 1] = vToFetch[i]->pprev;

        for (const CBlockIndex* pindex : vToFetch) {
            // An invalid entry ends the search, as the blocks after it on this branch build on it.
            if (!pindex->IsValid(BLOCK_VALID_TREE)) return;
            // From the first block that needs witness data on, a peer without it cannot deliver
            // complete blocks, so the search ends here too.
            if (!state->fWitnessPeer && IsWitnessEnabled(pindex->pprev, consensusParams)) return;
            if (pindex->nStatus & BLOCK_HAVE_DATA || chainActive.Contains(pindex)) {
                // nChainTx is non-zero once the transactions of this block and of its ancestors
                // are known. The next search can then start from here; a stored block above a gap
                // does not move the start. The window of this search stays as it was.
                if (pindex->nChainTx) state->pindexCommonAncestor = pindex;
            } else if (mapBlocksInFlight.count(pindex->GetBlockHash()) == 0) {
                if (pindex->nHeight > nWindowEnd) {
                    // The window is used up and this peer got nothing to do. The blame goes to the
                    // peer fetching the first block found in flight, unless that is this very
                    // peer.
                    if (vBlocks.empty() && waitingfor != nodeid) nodeStaller = waitingfor;
                    return;
                }
                vBlocks.push_back(pindex);
                if (vBlocks.size() == count) return;
            } else if (waitingfor == -1) {
                // The first block found in flight is the lowest one, the one that keeps the window
                // from moving on; later ones do not change the answer.
                waitingfor = mapBlocksInFlight[pindex->GetBlockHash()].first;
            }
        }
    }
}

void SendAddresses(CNode* pto, CConnman& connman, const CNetMsgMaker& msgMaker, CPassClock& clock)
{
    // During the initial download the timer is left alone and stays due, so our address is offered
    // in the first pass after it.
    if (clock.Passed(pto->nNextLocalAddrSend) && !IsInitialBlockDownload()) {
        AdvertiseLocal(pto);
        // The interval is a mean of 34560 seconds, or 9.6 hours; the actual gaps are random, which
        // makes the send times hard to predict.
        pto->nNextLocalAddrSend = PoissonNextSend(clock.Now(), AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL);
    }
    if (!clock.Passed(pto->nNextAddrSend)) return;
    pto->nNextAddrSend = PoissonNextSend(clock.Now(), AVG_ADDRESS_BROADCAST_INTERVAL);
    std::vector<CAddress> vAddr;
    vAddr.reserve(pto->vAddrToSend.size());
    for (const CAddress& addr : pto->vAddrToSend) {
        // The filter is asked and filled in the same loop, so an address queued twice goes out
        // once.
        if (pto->addrKnown.contains(addr.GetKey())) continue;
        pto->addrKnown.insert(addr.GetKey());
        vAddr.push_back(addr);
        if (vAddr.size() >= MAX_ADDR_TO_SEND_AT_ONCE) {
            connman.PushMessage(pto, msgMaker.Make(NetMsgType::ADDR, vAddr));
            vAddr.clear();
        }
    }
    pto->vAddrToSend.clear();
    if (!vAddr.empty()) connman.PushMessage(pto, msgMaker.Make(NetMsgType::ADDR, vAddr));
    // clear keeps the memory, so the capacity left by a large batch is given back here rather than
    // held for the life of the connection.
    if (pto->vAddrToSend.capacity() > 40) pto->vAddrToSend.shrink_to_fit();
}

/** The compact block of the best entry, from the cache when it holds that
 *  block, else read in the entry's own layout; false when it cannot be read. */
template <typename Block>
bool PushCompactFromDisk(CNode* pto, CConnman& connman, const CNetMsgMaker& msgMaker, int nSendFlags,
                         const CBlockIndex* pindex, bool fWitness, const Consensus::Params& consensusParams)
{
    Block block;
    // Nothing is queued when the read fails, so the caller can still fall back to an "inv".
    if (!ReadBlockFromDisk(block, pindex, consensusParams)) return false;
    // fWitness chooses whether the short ids are made from the witness hashes or the plain
    // transaction ids; it has to match what the peer asked for.
    const CBlockHeaderAndShortTxIDs cmpctblock(block, fWitness);
    connman.PushMessage(pto, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK, cmpctblock));
    return true;
}

// Tries the cached block first and the disk second. The block's height fixes its layout, and so
// which of the three block types can hold it.
bool PushCompactAnnouncement(CNode* pto, CConnman& connman, const CNetMsgMaker& msgMaker, const CNodeState& state,
                             const CBlockIndex* pBestIndex, const Consensus::Params& consensusParams)
{
    const int nSendFlags = state.fWantsCompactWitness ? 0 : SERIALIZE_WITHOUT_WITNESS;
    const BlockLayout layout = GetBlockLayout(pBestIndex->nHeight);
    {
        // The lock covers just the look at the cache: it is released before a block is read from
        // disk.
        LOCK(cs_most_recent_block);
        if (most_recent_block_hash == pBestIndex->GetBlockHash()) {
            // The ready-made compact block suits a peer that wants witness ids. Another peer needs
            // one with plain ids, built from the cached full block below.
            if (state.fWantsCompactWitness) {
                connman.PushMessage(pto, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK, *most_recent_compact_block));
                return true;
            }
            // The cached slot of the block's own layout holds it when its hash is the one announced.
            if (layout == BlockLayout::BLOCK && most_recent_block && most_recent_block->GetHash() == most_recent_block_hash) {
                connman.PushMessage(pto, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK,
                                                       CBlockHeaderAndShortTxIDs(*most_recent_block, false)));
                return true;
            }
            if (layout == BlockLayout::BLOCK2 && most_recent_block2 && most_recent_block2->GetHash() == most_recent_block_hash) {
                connman.PushMessage(pto, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK,
                                                       CBlockHeaderAndShortTxIDs(*most_recent_block2, false)));
                return true;
            }
            if (layout == BlockLayout::BLOCK3 && most_recent_block3 && most_recent_block3->GetHash() == most_recent_block_hash) {
                connman.PushMessage(pto, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK,
                                                       CBlockHeaderAndShortTxIDs(*most_recent_block3, false)));
                return true;
            }
        }
    }
    // Reached when the cache holds another block, or no full block of this layout for a peer that
    // wants plain ids.
    if (layout == BlockLayout::BLOCK) {
        return PushCompactFromDisk<CBlock>(pto, connman, msgMaker, nSendFlags, pBestIndex, state.fWantsCompactWitness,
                                           consensusParams);
    }
    if (layout == BlockLayout::BLOCK2) {
        return PushCompactFromDisk<CBlock2>(pto, connman, msgMaker, nSendFlags, pBestIndex, state.fWantsCompactWitness,
                                            consensusParams);
    }
    return PushCompactFromDisk<CBlock3>(pto, connman, msgMaker, nSendFlags, pBestIndex, state.fWantsCompactWitness,
                                        consensusParams);
}

/** The announce list, under the peer's inventory lock. */
void AnnounceBlocks(CNode* pto, CConnman& connman, const CNetMsgMaker& msgMaker, CNodeState& state,
                    const Consensus::Params& consensusParams)
{
    // Only a stored unindexed best can change: spare the look-up otherwise.
    if (!IsZeroHash(state.hashPeerUnindexedBest)) ProcessBlockAvailability(pto->GetId());
    if (pto->vBlockHashesToAnnounce.empty()) return;

    std::vector<CBlockHeader> vHeaders;
    // Settles the cases that need no look at the blocks. A peer that wants compact blocks but not
    // headers gets an "inv" for two hashes; one that wants headers gets headers for up to eight
    // and an "inv" for nine.
    bool fRevertToInv = (!state.fWantsHeaders && (!state.fWantsCompactAnnounce || pto->vBlockHashesToAnnounce.size() > 1)) ||
                        pto->vBlockHashesToAnnounce.size() > MAX_BLOCKS_TO_ANNOUNCE_BY_HEADERS;
    const CBlockIndex* pBestIndex = nullptr;

    if (!fRevertToInv) {
        bool fFoundStartingHeader = false;
        for (const uint256& hash : pto->vBlockHashesToAnnounce) {
            const auto mi = mapBlockIndex.find(hash);
            assert(mi != mapBlockIndex.end());
            const CBlockIndex* pindex = mi->second;
            // The block has left the active chain since it was queued, so a run of headers no
            // longer describes the chain.
            if (chainActive[pindex->nHeight] != pindex) {
                fRevertToInv = true;
                break;
            }
            // Each block has to follow directly on the one before it, since the headers of one
            // message must connect.
            if (pBestIndex != nullptr && pindex->pprev != pBestIndex) {
                fRevertToInv = true;
                break;
            }
            pBestIndex = pindex;
            // Headers the peer has are passed over; from the first it lacks, the rest are added
            // without a further check. For blocks 101, 102 and 103 and a peer that has 101, the
            // message holds 102 and 103. If it lacks the parent as well, the headers would not
            // connect for it, and an "inv" is used.
            if (fFoundStartingHeader) {
                vHeaders.push_back(pindex->GetBlockHeader());
            } else if (PeerHasHeader(&state, pindex)) {
                continue;
            } else if (pindex->pprev == nullptr || PeerHasHeader(&state, pindex->pprev)) {
                fFoundStartingHeader = true;
                vHeaders.push_back(pindex->GetBlockHeader());
            } else {
                fRevertToInv = true;
                break;
            }
        }
    }
    if (!fRevertToInv && !vHeaders.empty()) {
        if (vHeaders.size() == 1 && state.fWantsCompactAnnounce) {
            LogPrint("net", "%s sending header-and-ids %s to peer=%d\n", "SendMessages",
                     vHeaders.front().GetHash().ToString(), pto->GetId());
            if (PushCompactAnnouncement(pto, connman, msgMaker, state, pBestIndex, consensusParams)) {
                // Recorded so that later announcements can build on this header as one the peer
                // has.
                state.pindexBestSentHeader = pBestIndex;
            } else {
                fRevertToInv = true;
            }
        } else if (state.fWantsHeaders) {
            if (vHeaders.size() > 1) {
                LogPrint("net", "%s: %u headers, range (%s, %s), to peer=%d\n", "SendMessages", vHeaders.size(),
                         vHeaders.front().GetHash().ToString(), vHeaders.back().GetHash().ToString(), pto->GetId());
            } else {
                LogPrint("net", "%s: sending header %s to peer=%d\n", "SendMessages",
                         vHeaders.front().GetHash().ToString(), pto->GetId());
            }
            // A "headers" message has a transaction count after each header. A CBlock made from a
            // bare header has no transactions and so writes a count of zero.
            std::vector<CBlock> vBlocks;
            for (const CBlockHeader& header : vHeaders) vBlocks.emplace_back(header);
            connman.PushMessage(pto, msgMaker.Make(NetMsgType::HEADERS, vBlocks));
            state.pindexBestSentHeader = pBestIndex;
        } else {
            fRevertToInv = true;
        }
    }
    if (fRevertToInv && !pto->vBlockHashesToAnnounce.empty()) {
        // One hash is enough here, the last one queued: a peer that lacks the blocks before it can
        // ask for the headers leading up to it.
        const uint256& hashToAnnounce = pto->vBlockHashesToAnnounce.back();
        const auto mi = mapBlockIndex.find(hashToAnnounce);
        assert(mi != mapBlockIndex.end());
        const CBlockIndex* pindex = mi->second;
        if (chainActive[pindex->nHeight] != pindex) {
            LogPrint("net", "Announcing block %s not on main chain (tip=%s)\n", hashToAnnounce.ToString(),
                     chainActive.Tip()->GetBlockHash().ToString());
        }
        if (!PeerHasHeader(&state, pindex)) {
            pto->PushInventory(CInv(INV_BLOCK, hashToAnnounce));
            LogPrint("net", "%s: sending inv peer=%d hash=%s\n", "SendMessages", pto->GetId(),
                     hashToAnnounce.ToString());
        }
    }
    // Emptied on the paths that send nothing too, such as when the peer has every header already.
    pto->vBlockHashesToAnnounce.clear();
}

/** Block inventory and the transaction trickle, under the peer's inventory lock. */
void SendInventory(CNode* pto, CConnman& connman, const CNetMsgMaker& msgMaker, CNodeState& state, CPassClock& clock)
{
    // Blocks and transactions share this list, blocks first; what is left at the end goes out in
    // one last message.
    std::vector<CInv> vInv;
    {
        for (const uint256& hash : pto->vInventoryBlockToSend) {
            vInv.emplace_back(INV_BLOCK, hash);
            if (vInv.size() == MAX_INV_SZ) {
                connman.PushMessage(pto, msgMaker.Make(NetMsgType::INV, vInv));
                vInv.clear();
            }
        }
        pto->vInventoryBlockToSend.clear();

        // A whitelisted peer gets its transactions in every pass; for others the timer decides.
        bool fSendTrickle = pto->fWhitelisted;
        if (clock.Passed(pto->nNextInvSend)) {
            fSendTrickle = true;
            // Random gaps make it harder to tell from the timing which node a transaction came
            // from.
            pto->nNextInvSend = PoissonNextSend(clock.Now(), INVENTORY_BROADCAST_INTERVAL);
        }
        if (fSendTrickle) {
            vInv.reserve(vInv.size() + INVENTORY_BROADCAST_MAX);
            {
                LOCK(pto->cs_filter);
                // For a peer that wants no transactions the queued ones are dropped, not saved up
                // for later.
                if (!pto->fRelayTxes) pto->setInventoryTxToSend.clear();
            }

            if (pto->fSendMempool) {
                // Answers a request for the whole pool, so INVENTORY_BROADCAST_MAX does not apply.
                // Each hash is taken out of setInventoryTxToSend before the filters are asked, so
                // the trickle below does not go over it again.
                const std::vector<TxMempoolInfo> vtxinfo = mempool.infoAll();
                pto->fSendMempool = false;
                CAmount filterrate = 0;
                {
                    LOCK(pto->cs_feeFilter);
                    filterrate = pto->minFeeFilter;
                }
                LOCK(pto->cs_filter);
                for (const TxMempoolInfo& txinfo : vtxinfo) {
                    const uint256& hash = txinfo.sharedTx->GetHash();
                    pto->setInventoryTxToSend.erase(hash);
                    // A rate of zero means that the peer set no fee filter.
                    if (filterrate && txinfo.feeRate.GetFeePerKB() < filterrate) continue;
                    // A match may change the peer's filter, hence cs_filter is held, and a
                    // transaction that fails the fee test does not get this far.
                    if (pto->pfilter && !pto->pfilter->IsRelevantAndUpdate(*txinfo.sharedTx)) continue;
                    pto->filterInventoryKnown.insert(hash);
                    vInv.emplace_back(INV_TX, hash);
                    if (vInv.size() == MAX_INV_SZ) {
                        connman.PushMessage(pto, msgMaker.Make(NetMsgType::INV, vInv));
                        vInv.clear();
                    }
                }
                pto->timeLastMempoolReq = GetTime();
            }

            std::vector<std::set<uint256>::iterator> vInvTx;
            // Iterators are collected instead of hashes, so an entry can later be erased without
            // another search in the set.
            vInvTx.reserve(pto->setInventoryTxToSend.size());
            for (auto it = pto->setInventoryTxToSend.begin(); it != pto->setInventoryTxToSend.end(); ++it) {
                vInvTx.push_back(it);
            }
            CAmount filterrate = 0;
            {
                LOCK(pto->cs_feeFilter);
                filterrate = pto->minFeeFilter;
            }
            // Only the transactions announced are ordered: a heap, not a sort.
            CompareInvMempoolOrder compareInvMempoolOrder(&mempool);
            std::make_heap(vInvTx.begin(), vInvTx.end(), compareInvMempoolOrder);
            unsigned int nRelayedTransactions = 0;
            LOCK(pto->cs_filter);
            // Transactions skipped in the loop do not count towards the limit, but they have left
            // the set and are not looked at again in the next trickle.
            while (!vInvTx.empty() && nRelayedTransactions < INVENTORY_BROADCAST_MAX) {
                std::pop_heap(vInvTx.begin(), vInvTx.end(), compareInvMempoolOrder);
                const std::set<uint256>::iterator it = vInvTx.back();
                vInvTx.pop_back();
                // Copied, because the erase below destroys the element. The other iterators in the
                // heap stay valid, as std::set promises.
                const uint256 hash = *it;
                pto->setInventoryTxToSend.erase(it);
                if (pto->filterInventoryKnown.contains(hash)) continue;
                const TxMempoolInfo txinfo = mempool.info(hash);
                // The transaction has left the pool since it was queued, so there is nothing to
                // announce.
                if (!txinfo.sharedTx) continue;
                if (filterrate && txinfo.feeRate.GetFeePerKB() < filterrate) continue;
                if (pto->pfilter && !pto->pfilter->IsRelevantAndUpdate(*txinfo.sharedTx)) continue;
                vInv.emplace_back(INV_TX, hash);
                nRelayedTransactions++;
                // Needs cs_main, which SendMessages holds through this whole step.
                AddToRelay(txinfo.sharedTx, clock.Now());
                if (vInv.size() == MAX_INV_SZ) {
                    connman.PushMessage(pto, msgMaker.Make(NetMsgType::INV, vInv));
                    vInv.clear();
                }
                pto->filterInventoryKnown.insert(hash);
            }

            // Sits inside the trickle, so a peer that is not whitelisted is asked about every 25
            // seconds on average and not in each pass. Without a mini tip the height sent is 0.
            if (state.nMiniBlocksInFlight == 0 && !state.fMiniSynced) {
                const int32_t nMiniHeight = miniChainActive.Tip() ? miniChainActive.Height() : 0;
                connman.PushMessage(pto, msgMaker.Make(NetMsgType::ASKMINIBLOCKS, nMiniHeight));
            }
        }
    }
    if (!vInv.empty()) connman.PushMessage(pto, msgMaker.Make(NetMsgType::INV, vInv));
}

// Has two ways through: when the send time has come, the filter is sent if it changed; before
// that, a large change of the pool's minimum fee can merely bring the send time forward.
void SendFeeFilter(CNode* pto, CConnman& connman, const CNetMsgMaker& msgMaker, CPassClock& clock)
{
    // Options are fixed once the node runs.
    static const bool fFeeFilter = GetBoolArg("-feefilter", DEFAULT_FEEFILTER);
    static const bool fWhitelistForceRelay = GetBoolArg("-whitelistforcerelay", DEFAULT_WHITELISTFORCERELAY);
    if (pto->nVersion < FEEFILTER_VERSION || !fFeeFilter || (pto->fWhitelisted && fWhitelistForceRelay)) return;
    // The option counts in millions of bytes: 300 becomes 300000000.
    static const int64_t nMaxMempool = GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000;
    // The pool's minimum fee (its lock) only where a branch below reads it.
    const bool fSendDue = clock.Passed(pto->nextSendTimeFeeFilter);
    // A send due within five minutes is soon enough even for a large change. With the next send at
    // 12:10, a pass at 12:03 goes on to compare the fees and one at 12:07 returns here.
    if (!fSendDue && clock.Reached(pto->nextSendTimeFeeFilter - MAX_FEEFILTER_CHANGE_DELAY_MICROS)) return;
    const CAmount currentFilter = mempool.GetMinFee(nMaxMempool).GetFeePerKB();
    if (fSendDue) {
        static const CFeeRate default_feerate(DEFAULT_MIN_RELAY_TX_FEE);
        static FeeFilterRounder filterRounder(default_feerate);
        // Rounding to coarse steps keeps the peer from reading the exact state of the pool out of
        // the value.
        CAmount filterToSend = filterRounder.round(currentFilter);
        // Never below what this node relays at all.
        filterToSend = std::max(filterToSend, ::minRelayTxFee.GetFeePerKB());
        // An unchanged value is not repeated, but the timer starts again either way.
        if (filterToSend != pto->lastSentFeeFilter) {
            connman.PushMessage(pto, msgMaker.Make(NetMsgType::FEEFILTER, filterToSend));
            pto->lastSentFeeFilter = filterToSend;
        }
        pto->nextSendTimeFeeFilter = PoissonNextSend(clock.Now(), AVG_FEEFILTER_BROADCAST_INTERVAL);
    } else if ((currentFilter < 3 * pto->lastSentFeeFilter / 4 || currentFilter > 4 * pto->lastSentFeeFilter / 3)) {
        // With 1000 last sent, a minimum fee below 750 or above 1333 gets here. The new send time
        // is 0 to 299 whole seconds away, at random, and so earlier than the one it replaces.
        pto->nextSendTimeFeeFilter = clock.Now() + GetRandInt(MAX_FEEFILTER_CHANGE_DELAY_MICROS / 1000000) * 1000000LL;
    }
}

/** The mini blocks the peer listed, from the one after our mini tip on,
 *  while it has no full block and fewer than two mini blocks in flight.
 *  Caller holds cs_main. */
void RequestMiniBlocks(CNode* pto, CConnman& connman, const CNetMsgMaker& msgMaker, CNodeState& state, bool fFetch)
{
    // Nothing listed, nothing to ask for: the idle pass ends here.
    if (state.nBlocksRequested > 0 || state.fMiniSynced || state.mapOrderedMiniBlock.empty()) return;
    // During the initial download just the peers chosen for fetching are asked; after it, any peer
    // that is not a client.
    if (pto->fClient || !(fFetch || !IsInitialBlockDownload()) ||
        state.nMiniBlocksInFlight >= MAX_MINI_BLOCKS_IN_TRANSIT_PER_PEER) {
        return;
    }
    // Mini block heights to fetch start at 1 when there is no mini tip yet.
    const int32_t nNextHeight = miniChainActive.Tip() ? miniChainActive.Height() + 1 : 1;
    std::vector<CInv> vGetMini;
    // The search is for exactly the next height: if the peer did not list it, find gives the end
    // and nothing is requested, however many later mini blocks are listed.
    for (auto it = state.mapOrderedMiniBlock.find(nNextHeight); it != state.mapOrderedMiniBlock.end(); ++it) {
        CQueuedMiniBlock& listed = it->second;
        // Being fetched already, perhaps from another peer; it takes none of this peer's places.
        if (mapMiniBlocksInFlight.count(listed.strHash)) continue;
        const int64_t nDeadline = GetTime() + MINI_BLOCK_REQUEST_TIMEOUT;
        uint256 hash;
        hash.SetHex(listed.strHash);
        vGetMini.emplace_back(INV_MINI_BLOCK, hash);
        // Enters the hash in the map shared by all peers, so that the check above passes over it
        // in later passes, whichever peer they are for.
        CQueuedMiniBlock& queued = mapMiniBlocksInFlight[listed.strHash];
        queued.fRequested = false;
        queued.fReserved = false;
        queued.strParentHash = listed.strParentHash;
        queued.strHash = listed.strHash;
        queued.nHeight = listed.nHeight;
        queued.nTimeout = nDeadline;
        state.nMiniBlocksInFlight++;
        listed.fRequested = true;
        // The peer's own list gets the same deadline as the shared entry, in seconds like GetTime
        // and not in the microseconds of the pass clock.
        listed.nTimeout = nDeadline;
        // Counts what was in flight before as well: a peer with one mini block under way is asked
        // for one more.
        if (state.nMiniBlocksInFlight >= MAX_MINI_BLOCKS_IN_TRANSIT_PER_PEER) break;
    }
    if (!vGetMini.empty()) connman.PushMessage(pto, msgMaker.Make(NetMsgType::GETMINIDATA, vGetMini));
}

} // namespace

// Holds requests back until the tip has reached the end of a layout. A tip at 218017 allows blocks
// up to 218018; a tip at 218018 allows them up to 305521; from a tip at 305521 on, any height is
// allowed.
bool LayoutAllowsRequest(int nHeight, int nTipHeight)
{
    if (nTipHeight <= LAST_BLOCK1_HEIGHT - 1) return nHeight <= LAST_BLOCK1_HEIGHT;
    if (nTipHeight <= LAST_BLOCK2_HEIGHT - 1) return nHeight <= LAST_BLOCK2_HEIGHT;
    return true;
}

// A null pointer brings the real clocks back.
void SetSchedulerClockForTest(int64_t (*pClock)())
{
    g_scheduler_clock = pClock;
}

// Every return gives true. A pass that ends early, because the handshake is not done, cs_main is
// busy or a ban was pending, leaves the remaining steps to a later pass.
bool SendMessages(CNode* pto, CConnman& connman, const std::atomic<bool>& interruptMsgProc)
{
    const Consensus::Params& consensusParams = Params().Consensus();
    // Has to come before the send version is read, which is not settled until the handshake is
    // done.
    if (!pto->fSuccessfullyConnected || pto->fDisconnect) return true;
    const CNetMsgMaker msgMaker(pto->GetSendVersion());

    // Keep-alive ping.
    // The pass reads the exact clock once at most.
    CPassClock clock = SchedulerClock();
    bool fPingSend = pto->fPingQueued;
    // A non-zero nonce means that a "pong" is still awaited, so no timed ping is added; a ping
    // asked for through fPingQueued goes out all the same.
    if (pto->nPingNonceSent == 0 && clock.Passed(pto->nPingUsecStart + PING_INTERVAL_MICROS)) fPingSend = true;
    if (fPingSend) {
        // Zero stands for "no ping outstanding" in nPingNonceSent, so a nonce of zero is drawn
        // again.
        uint64_t nonce = 0;
        while (nonce == 0) GetRandBytes(reinterpret_cast<unsigned char*>(&nonce), sizeof(nonce));
        pto->fPingQueued = false;
        pto->nPingUsecStart = clock.Now();
        if (pto->nVersion > BIP0031_VERSION) {
            pto->nPingNonceSent = nonce;
            connman.PushMessage(pto, msgMaker.Make(NetMsgType::PING, nonce));
        } else {
            // Without a nonce there is no "pong" to wait for.
            pto->nPingNonceSent = 0;
            connman.PushMessage(pto, msgMaker.Make(NetMsgType::PING));
        }
    }

    // The pass does not wait for cs_main, which may be held for long during validation. The ping
    // stands above this, so it goes out even then.
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain) return true;
    CNodeState* pstate = FindNodeState(pto->GetId());
    assert(pstate != nullptr);
    CNodeState& state = *pstate;
    // Rejects and bans are rare: the call only when one is waiting.
    if ((!state.vPendingRejects.empty() || state.fBanPending) && SendRejectsAndCheckIfBanned(pto, connman)) return true;

    SendAddresses(pto, connman, msgMaker, clock);

    if (pindexBestHeader == nullptr) pindexBestHeader = chainActive.Tip();
    if (pindexMiniBestHeader == nullptr) pindexMiniBestHeader = miniChainActive.Tip();

    // Preferred peers may serve for fetching; others stand in while there is no preferred peer at
    // all, unless they are clients or one-shot connections.
    const bool fFetch = state.fPreferredPeer || (nPreferredDownload == 0 && !pto->fClient && !pto->fOneShot);
    if (!state.fHeaderSyncStarted && !pto->fClient && !fImporting && !fReindex && pindexBestHeader != nullptr) {
        // A node whose best header is a week old syncs headers with a single fetch peer, which
        // avoids receiving the same headers many times. Once the best header is less than a day
        // old, further peers are asked too.
        if ((nSyncStarted == 0 && fFetch) ||
            pindexBestHeader->GetBlockTime() > GetAdjustedTime() - HEADER_SYNC_RECENT_AGE) {
            state.fHeaderSyncStarted = true;
            nSyncStarted++;
            // Starts one block before our best header, so that a peer on the same chain answers
            // with at least that header and thereby shows what it has.
            const CBlockIndex* pindexStart = pindexBestHeader->pprev ? pindexBestHeader->pprev : pindexBestHeader;
            LogPrint("net", "initial getheaders (%d) to peer=%d (startheight:%d)\n", pindexStart->nHeight,
                     pto->GetId(), pto->nStartingHeight.load());
            connman.PushMessage(pto, msgMaker.Make(NetMsgType::GETHEADERS, chainActive.GetLocator(pindexStart), uint256()));
        }
    }

    if (!fReindex && !fImporting && !IsInitialBlockDownload()) {
        GetMainSignals().ResendWalletTransactions(nTimeBestReceived.load(), &connman);
    }

    {
        // Nothing between the announcements and the inventory needs it let go.
        LOCK(pto->cs_inventory);
        AnnounceBlocks(pto, connman, msgMaker, state, consensusParams);
        SendInventory(pto, connman, msgMaker, state, clock);
    }

    // Stalled and slow downloads.
    if (state.nStallStartMicros && clock.Passed(state.nStallStartMicros + BLOCK_STALLING_TIMEOUT_MICROS)) {
        LogPrintf("Peer=%d is stalling block download, disconnecting\n", pto->GetId());
        pto->fDisconnect = true;
        ResendCertificateNoAnswer(pto, connman, true);
        return true;
    }
    if (!state.lBlocksInFlight.empty()) {
        const QueuedBlock& queuedBlock = state.lBlocksInFlight.front();
        // This peer is taken out of the count, as just the others compete with it for bandwidth.
        const int nOtherPeersWithValidatedDownloads =
            nPeersWithValidatedDownloads - (state.nBlocksRequestedValidHeaders > 0);
        // The time allowed is the target spacing times one, plus a half for each other downloading
        // peer. With a spacing of 600 seconds and four others that is 600 * 3000000 microseconds,
        // or 30 minutes.
        if (clock.Passed(state.nDownloadStartMicros +
                         consensusParams.nTargetSpacing *
                             (1000000 + 500000 * static_cast<int64_t>(nOtherPeersWithValidatedDownloads)))) {
            LogPrintf("Timeout downloading block %s from peer=%d, disconnecting\n",
                      queuedBlock.hashRequested.ToString(), pto->GetId());
            pto->fDisconnect = true;
            ResendCertificateNoAnswer(pto, connman, true);
            return true;
        }
    }

    // Block requests.
    std::vector<CInv> vGetData;
    if (!pto->fClient && (fFetch || !IsInitialBlockDownload()) && state.nBlocksRequested < MAX_BLOCKS_IN_TRANSIT_PER_PEER) {
        std::vector<const CBlockIndex*> vToDownload;
        NodeId staller = -1;
        // Asks for no more than the free places: a peer that has 10 blocks requested gets at most
        // the maximum less 10.
        FindNextBlocksToDownload(pto->GetId(), &state, MAX_BLOCKS_IN_TRANSIT_PER_PEER - state.nBlocksRequested,
                                 vToDownload, staller, consensusParams);
        const int nTip = chainActive.Height();
        for (const CBlockIndex* pindex : vToDownload) {
            // Passed over without being marked as in flight, so a later search finds it again once
            // the tip has moved on.
            if (!LayoutAllowsRequest(pindex->nHeight, nTip)) continue;
            const uint32_t nFetchFlags = GetFetchFlags(pto, pindex->pprev, consensusParams);
            vGetData.emplace_back(INV_BLOCK | nFetchFlags, pindex->GetBlockHash());
            // From here on the search passes over this block for every peer, so it is not
            // requested twice.
            MarkBlockAsInFlight(pto->GetId(), pindex->GetBlockHash(), pindex);
            LogPrint("net", "Requesting block %s (%d) peer=%d\n", pindex->GetBlockHash().ToString(), pindex->nHeight,
                     pto->GetId());
        }
        // Blame needs a peer that is left with nothing to do. A stall already running keeps its
        // start time, or repeated passes would put off the timeout for ever.
        if (state.nBlocksRequested == 0 && staller != -1) {
            CNodeState* pstaller = FindNodeState(staller);
            if (pstaller != nullptr && pstaller->nStallStartMicros == 0) {
                pstaller->nStallStartMicros = clock.Now();
                LogPrint("net", "Stall started peer=%d\n", staller);
            }
        }
    }

    // Other requests, in the order their time comes.
    while (!pto->mapAskFor.empty() && clock.Reached(pto->mapAskFor.begin()->first)) {
        // The map is ordered by time, so its first entry is the next one due. inv refers into that
        // entry, which is why it is erased last.
        const CInv& inv = pto->mapAskFor.begin()->second;
        if (!AlreadyHave(inv)) {
            LogPrint("net", "Requesting %s peer=%d\n", inv.ToString(), pto->GetId());
            vGetData.push_back(inv);
            if (vGetData.size() >= MAX_GETDATA_SZ) {
                connman.PushMessage(pto, msgMaker.Make(NetMsgType::GETDATA, vGetData));
                vGetData.clear();
            }
        } else {
            // Already here by other means, so the hash is no longer held as asked for; one that is
            // requested keeps its place in setAskFor.
            pto->setAskFor.erase(inv.hash);
        }
        pto->mapAskFor.erase(pto->mapAskFor.begin());
    }
    // Carries the block requests from above together with the other requests that did not fill a
    // message.
    if (!vGetData.empty()) connman.PushMessage(pto, msgMaker.Make(NetMsgType::GETDATA, vGetData));

    SendFeeFilter(pto, connman, msgMaker, clock);
    RequestMiniBlocks(pto, connman, msgMaker, state, fFetch);
    return true;
}
