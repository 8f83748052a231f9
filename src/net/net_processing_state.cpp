// Per-peer records and block download bookkeeping.
#include "net/net_processing_state.h"

#include "base/sync.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "net/net_processing.h"
#include "net/timedata.h"
#include "types/consensus/params.h"
#include "validation/chain.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>

// Keeps the download accounts so that the per-peer records, the in-flight map and the global
// counters agree. A request enters through MarkBlockAsInFlight and leaves through
// MarkBlockAsReceived, which also runs when the request moves to another peer; both change the
// peer's list, the map and the counters together. Separately, announced hashes pass through
// UpdateBlockAvailability and become the peer's best block once they are indexed with work.
// PeerHasHeader then answers from that best block and the last header sent.
std::unordered_map<NodeId, CNodeState> mapNodeState;
BlocksInFlightMap mapBlocksInFlight;
std::map<std::string, CQueuedMiniBlock> mapMiniBlocksInFlight;
int32_t nPreferredDownload = 0;
int32_t nPeersWithValidatedDownloads = 0;
int32_t nSyncStarted = 0;
std::atomic<int64_t> nTimeBestReceived(0);
std::map<uint256, std::pair<NodeId, bool>> mapBlockSource;

// A new record is counted in no global total: its flags start false, so the first
// RecomputePreferredPeer subtracts nothing from nPreferredDownload.
CNodeState::CNodeState(const CService& addrIn, const std::string& strNameIn)
    : addrPeer(addrIn),
      fConnectedOutbound(false),
      nMisbehaviorScore(0),
      fBanPending(false),
      strPeerName(strNameIn),
      pindexPeerBest(nullptr),
      pindexCommonAncestor(nullptr),
      pindexBestSentHeader(nullptr),
      nUnconnectingHeaders(0),
      fHeaderSyncStarted(false),
      nStallStartMicros(0),
      nDownloadStartMicros(0),
      nBlocksRequested(0),
      nBlocksRequestedValidHeaders(0),
      fPreferredPeer(false),
      fWantsHeaders(false),
      fWantsCompactAnnounce(false),
      fSendsCompactBlocks(false),
      fWitnessPeer(false),
      fWantsCompactWitness(false),
      fCompactVersionOk(false),
      nPeerMiniHeight(-1),
      nMiniBlocksInFlight(0),
      fMiniSynced(false)
{
}

CNodeState* FindNodeState(NodeId nodeid)
{
    const auto it = mapNodeState.find(nodeid);
    return it == mapNodeState.end() ? nullptr : &it->second;
}

bool MarkBlockAsReceived(const uint256& hash)
{
    const auto itInFlight = mapBlocksInFlight.find(hash);
    // A block nobody was asked for, or one already taken out, changes no counter.
    if (itInFlight == mapBlocksInFlight.end()) return false;

    CNodeState* state = FindNodeState(itInFlight->second.first);
    // Every in-flight entry needs a live peer record, so a peer's requests must leave the map
    // before its record is erased.
    assert(state != nullptr);
    const std::list<QueuedBlock>::iterator itEntry = itInFlight->second.second;
    state->nBlocksRequestedValidHeaders -= itEntry->fHeaderValidated;
    // Only the removal of a validated entry may lower the peer count. Removing an unvalidated one
    // from a peer whose validated count is already 0 must leave it alone.
    if (state->nBlocksRequestedValidHeaders == 0 && itEntry->fHeaderValidated) {
        nPeersWithValidatedDownloads--;
        assert(nPeersWithValidatedDownloads >= 0);
    }
    // Example: blocks A and B are both requested at second 10 and A arrives at 14, so B's time
    // counts from 14. If B arrives first, A keeps its start at 10. The maximum stops the start
    // from moving backwards with the clock.
    if (itEntry == state->lBlocksInFlight.begin()) {
        // The next block's download starts now, not when it was asked for.
        state->nDownloadStartMicros = std::max(state->nDownloadStartMicros, GetTimeMicros());
    }
    state->lBlocksInFlight.erase(itEntry);
    state->nBlocksRequested--;
    state->nStallStartMicros = 0;
    mapBlocksInFlight.erase(itInFlight);
    // Lets mini-block requests to this peer resume once a full block is out of flight.
    state->fMiniSynced = false;
    return true;
}

bool MarkBlockAsInFlight(NodeId nodeid, const uint256& hash, const CBlockIndex* pindex,
                         std::list<QueuedBlock>::iterator* pit)
{
    CNodeState* state = FindNodeState(nodeid);
    assert(state != nullptr);

    const auto itInFlight = mapBlocksInFlight.find(hash);
    if (itInFlight != mapBlocksInFlight.end() && itInFlight->second.first == nodeid) {
        // The existing entry is returned as it is. If it was first requested without pit, its
        // pPartialBlock is still null, so the caller must check before using it.
        if (pit) *pit = itInFlight->second.second;
        return false;
    }

    // A block is in flight from one peer at most.
    MarkBlockAsReceived(hash);

    // Appending keeps the list in request order, which the download timer relies on: the front
    // entry is the one being timed.
    const auto it = state->lBlocksInFlight.insert(
        state->lBlocksInFlight.end(),
        QueuedBlock{hash, pindex, pindex != nullptr,
                    pit ? std::make_unique<PartiallyDownloadedBlock>(&mempool) : nullptr});
    state->nBlocksRequested++;
    state->nBlocksRequestedValidHeaders += it->fHeaderValidated;
    if (state->nBlocksRequested == 1) state->nDownloadStartMicros = GetTimeMicros();
    // The pindex test prevents double counting. After one validated request the count is 1; a
    // second request without an index entry leaves it at 1, and without the test the peer would be
    // counted again.
    if (state->nBlocksRequestedValidHeaders == 1 && pindex != nullptr) nPeersWithValidatedDownloads++;
    // The stored list iterator stays valid while other entries come and go, so removal needs no
    // search of the list.
    mapBlocksInFlight[hash] = std::make_pair(nodeid, it);
    if (pit) *pit = it;
    return true;
}

namespace {

/** The indexed entry of hash when it has chain work; null otherwise. */
const CBlockIndex* IndexedWithWork(const uint256& hash)
{
    const auto it = mapBlockIndex.find(hash);
    if (it == mapBlockIndex.end() || it->second->nChainWork <= 0) return nullptr;
    return it->second;
}

/** pindex becomes the peer's best when it has at least the current best's work. */
void OfferPeerBest(CNodeState* state, const CBlockIndex* pindex)
{
    // On equal work the later announcement wins.
    if (state->pindexPeerBest == nullptr || pindex->nChainWork >= state->pindexPeerBest->nChainWork) {
        state->pindexPeerBest = pindex;
    }
}

} // namespace

void ProcessBlockAvailability(NodeId nodeid)
{
    CNodeState* state = FindNodeState(nodeid);
    assert(state != nullptr);
    // A null hash means nothing is waiting. A hash that is still not indexed stays stored and is
    // tried again on the next call.
    if (state->hashPeerUnindexedBest.IsNull()) return;
    const CBlockIndex* pindex = IndexedWithWork(state->hashPeerUnindexedBest);
    if (pindex == nullptr) return;
    OfferPeerBest(state, pindex);
    state->hashPeerUnindexedBest.SetNull();
}

void UpdateBlockAvailability(NodeId nodeid, const uint256& hash)
{
    CNodeState* state = FindNodeState(nodeid);
    assert(state != nullptr);
    // Must come first: only one unindexed hash is kept, and the assignment below would overwrite
    // one that could by now be adopted.
    ProcessBlockAvailability(nodeid);
    if (const CBlockIndex* pindex = IndexedWithWork(hash)) {
        OfferPeerBest(state, pindex);
    } else {
        state->hashPeerUnindexedBest = hash;
    }
}

bool PeerHasHeader(const CNodeState* state, const CBlockIndex* pindex)
{
    // A peer that has a block has all its ancestors, so pindex counts as known when it lies on the
    // chain leading to the peer's best block. One on another branch, or higher than that block,
    // does not match.
    if (state->pindexPeerBest && pindex == state->pindexPeerBest->GetAncestor(pindex->nHeight)) return true;
    if (state->pindexBestSentHeader && pindex == state->pindexBestSentHeader->GetAncestor(pindex->nHeight)) return true;
    return false;
}

bool CanDirectFetch(const Consensus::Params& consensusParams)
{
    // With a spacing of 150 seconds, for example, the tip must be less than 3000 seconds old. The
    // active chain must already have a tip.
    return chainActive.Tip()->GetBlockTime() > GetAdjustedTime() - consensusParams.nTargetSpacing * 20;
}

uint32_t GetFetchFlags(const CNode* pfrom, const CBlockIndex* /* pprev */, const Consensus::Params& /* chainparams */)
{
    const CNodeState* state = FindNodeState(pfrom->GetId());
    assert(state != nullptr);
    // Witness data is requested only when both sides support it; the two unnamed parameters do not
    // affect the result.
    if ((pfrom->GetLocalServices() & NODE_WITNESS) && state->fWitnessPeer) return INV_WITNESS_FLAG;
    return 0;
}

void RecomputePreferredPeer(CNodeState* state, const CNode* pnode)
{
    // Taking out the old value before adding the new one makes repeated calls harmless: with a
    // total of 3, a peer that stays preferred gives 3 - 1 + 1 = 3.
    nPreferredDownload -= state->fPreferredPeer;
    state->fPreferredPeer = (!pnode->fInbound || pnode->fWhitelisted) && !pnode->fOneShot && !pnode->fClient;
    nPreferredDownload += state->fPreferredPeer;
}

bool GetNodeStateStats(NodeId nodeid, CNodeStateStats& stats)
{
    LOCK(cs_main);
    const CNodeState* state = FindNodeState(nodeid);
    if (state == nullptr) return false;
    stats.nMisbehaviorScore = state->nMisbehaviorScore;
    // Height -1 stands for unknown, since 0 is the genesis block.
    stats.nPeerBestHeight = state->pindexPeerBest ? state->pindexPeerBest->nHeight : -1;
    stats.nCommonAncestorHeight = state->pindexCommonAncestor ? state->pindexCommonAncestor->nHeight : -1;
    for (const QueuedBlock& queue : state->lBlocksInFlight) {
        // Blocks requested without an index entry have no known height and are left out, so the
        // list can be shorter than the number in flight.
        if (queue.pindexRequested) stats.vInFlightHeights.push_back(queue.pindexRequested->nHeight);
    }
    return true;
}

CPeerLogicCounters GetPeerLogicCountersForTest()
{
    // One lock covers all four values, so they describe the same moment.
    LOCK(cs_main);
    return CPeerLogicCounters{nPreferredDownload, nPeersWithValidatedDownloads, nSyncStarted, mapBlocksInFlight.size()};
}
