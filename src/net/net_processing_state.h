// The peer logic's record of each connected peer (CNodeState) and the
// module-wide download bookkeeping that goes with it: which blocks are in
// flight from whom, the best block each peer is known to have, and the counts
// of preferred, syncing and validated-download peers. Everything here is
// guarded by cs_main, which every caller holds (GetNodeStateStats, declared in
// net_processing.h, takes it itself).
#ifndef TAVRIN_NET_NET_PROCESSING_STATE_H
#define TAVRIN_NET_NET_PROCESSING_STATE_H

#include "net/blockencodings.h"
#include "net/certificates.h"
#include "net/net.h"
#include "net/netaddress.h"
#include "types/uint256.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CBlockIndex;
namespace Consensus {
struct Params;
}

/** A block of the peer was refused by validation; told to the peer once. */
struct CBlockReject
{
    unsigned char nRejectCode;
    std::string strReason;
    uint256 hashRejected;
};

/** One block asked of a peer and not yet received. */
struct QueuedBlock
{
    uint256 hashRequested;
    /** Its index entry when known at request time. */
    const CBlockIndex* pindexRequested;
    /** pindexRequested is not null. */
    bool fHeaderValidated;
    /** The rebuilt block of a compact-block request. */
    std::unique_ptr<PartiallyDownloadedBlock> pPartialBlock;
};

struct CNodeState
{
    CNodeState(const CService& addrIn, const std::string& strNameIn);

    const CService addrPeer;
    /** The "verack" of this outbound peer arrived. */
    bool fConnectedOutbound;
    int32_t nMisbehaviorScore;
    /** The score reached the ban threshold; acted on by SendRejectsAndCheckIfBanned. */
    bool fBanPending;
    const std::string strPeerName;
    std::vector<CBlockReject> vPendingRejects;
    const CBlockIndex* pindexPeerBest;
    /** An announced block not yet indexed with chain work. */
    uint256 hashPeerUnindexedBest;
    const CBlockIndex* pindexCommonAncestor;
    const CBlockIndex* pindexBestSentHeader;
    int32_t nUnconnectingHeaders;
    bool fHeaderSyncStarted;
    /** Since when the peer holds up the download window, microseconds; 0: it does not. */
    int64_t nStallStartMicros;
    std::list<QueuedBlock> lBlocksInFlight;
    /** When the first entry of lBlocksInFlight began downloading, microseconds. */
    int64_t nDownloadStartMicros;
    int32_t nBlocksRequested;
    int32_t nBlocksRequestedValidHeaders;
    bool fPreferredPeer;
    bool fWantsHeaders;
    bool fWantsCompactAnnounce;
    bool fSendsCompactBlocks;
    bool fWitnessPeer;
    bool fWantsCompactWitness;
    bool fCompactVersionOk;
    /** The mini height the peer last reported; -1 until it reports one. */
    int32_t nPeerMiniHeight;
    int32_t nMiniBlocksInFlight;
    std::map<std::string, CQueuedMiniBlock> mapMiniAnnouncedByHash;
    std::map<int32_t, CQueuedMiniBlock> mapOrderedMiniBlock;
    /** While set, the peer is asked for no mini blocks. */
    bool fMiniSynced;
};

/** Where a block in flight is: its peer and its entry in that peer's list. */
typedef std::map<uint256, std::pair<NodeId, std::list<QueuedBlock>::iterator>> BlocksInFlightMap;

/** By peer id. Hashed: the send pass looks a record up for every peer on
 *  every pass. Records stay where they are while others come and go. */
extern std::unordered_map<NodeId, CNodeState> mapNodeState;
extern BlocksInFlightMap mapBlocksInFlight;
/** Mini blocks asked for and not yet received, by hash in hex text. */
extern std::map<std::string, CQueuedMiniBlock> mapMiniBlocksInFlight;
/** Peers whose fPreferredPeer is set. */
extern int32_t nPreferredDownload;
/** Peers with at least one requested block whose header was known. */
extern int32_t nPeersWithValidatedDownloads;
/** Peers whose fHeaderSyncStarted is set. */
extern int32_t nSyncStarted;
/** When the last new full-chain tip was seen, seconds. */
extern std::atomic<int64_t> nTimeBestReceived;
/** Blocks received whole from a peer and handed to validation: the peer and
 *  whether it may be punished for the block. */
extern std::map<uint256, std::pair<NodeId, bool>> mapBlockSource;

/** The peer's record; null when there is none. */
CNodeState* FindNodeState(NodeId nodeid);
/** Records that the block was asked of the peer; false (only setting
 *  *pit to the existing entry) when it is in flight from this peer already.
 *  A request of the same block from another peer is dropped. With pit given
 *  the entry gets a PartiallyDownloadedBlock bound to the memory pool. */
bool MarkBlockAsInFlight(NodeId nodeid, const uint256& hash, const CBlockIndex* pindex = nullptr,
                         std::list<QueuedBlock>::iterator* pit = nullptr);
/** Takes the block out of flight from whichever peer; false when it was not. */
bool MarkBlockAsReceived(const uint256& hash);
/** Adopts the peer's stored unindexed best once it is indexed with chain work. */
void ProcessBlockAvailability(NodeId nodeid);
/** Records a block hash the peer announced. */
void UpdateBlockAvailability(NodeId nodeid, const uint256& hash);
/** Whether the peer is known to have that header. */
bool PeerHasHeader(const CNodeState* state, const CBlockIndex* pindex);
/** Whether the active tip is recent enough to fetch announced blocks directly. */
bool CanDirectFetch(const Consensus::Params& consensusParams);
/** The flags to add to the type of an inventory item asked of the peer. */
uint32_t GetFetchFlags(const CNode* pfrom, const CBlockIndex* pprev, const Consensus::Params& chainparams);
/** Applies the preferred-download rule after the peer's version arrived. */
void RecomputePreferredPeer(CNodeState* state, const CNode* pnode);

#endif
