// The steps around the command chain: taking up approved blocks and mini
// blocks, and cleaning the mini-block request tables.
#include "net/net_processing_approved.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "net/certificates.h"
#include "net/net_processing_miniblocks.h"
#include "net/net_processing_state.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <string>
#include <utility>

namespace {

/** One approved record taken out of its table. */
struct CApprovedRecord
{
    std::shared_ptr<CBlock2> pblock2;
    std::shared_ptr<CBlock3> pblock3;
    bool fMiniBlock = false;
    /** The peer that delivered the block; it may have gone since. */
    NodeId nodeFrom = -1;
};

int ApprovedMiniTipHeight()
{
    return miniChainActive.Tip() ? miniChainActive.Height() : 0;
}

/** Takes out the first approved record that fits: a second-layout block on
 *  the tip, else (in id order) a third-layout block on the tip or the mini
 *  block of the next mini height. Caller holds cs_main. */
CApprovedRecord TakeApprovedRecord()
{
    CApprovedRecord record;
    // Before the genesis block is loaded no full block fits.
    const CBlockIndex* pindexTip = chainActive.Tip();
    const uint256 hashTip = pindexTip ? pindexTip->GetBlockHash() : uint256();
    CValidate entry2;
    CValidate2 entry3;
    switch (TakeFittingApprovedRecord(pindexTip ? &hashTip : nullptr, ApprovedMiniTipHeight() + 1, entry2, entry3)) {
    case ApprovedKind::NONE:
        break;
    case ApprovedKind::BLOCK2:
        record.pblock2 = entry2.pblock;
        record.pblock2->strCertificate = entry2.strCertificate;
        record.nodeFrom = entry2.nodeFrom;
        break;
    case ApprovedKind::BLOCK3:
    case ApprovedKind::MINI:
        record.pblock3 = entry3.pblock;
        record.pblock3->strCertificate = entry3.strCertificate;
        record.pblock3->strMiniBlocks = entry3.strMiniBlocks;
        record.fMiniBlock = entry3.fMiniBlock;
        record.nodeFrom = entry3.nodeFrom;
        break;
    }
    return record;
}

bool ValidateApproved(const CChainParams& chainparams, const std::shared_ptr<CBlock2>& pblock, bool fForce,
                      bool* pfNewBlock)
{
    return ProcessNewBlock(chainparams, std::shared_ptr<const CBlock2>(pblock), fForce, pfNewBlock);
}

bool ValidateApproved(const CChainParams& chainparams, const std::shared_ptr<CBlock3>& pblock, bool fForce,
                      bool* pfNewBlock)
{
    return ProcessNewBlock(chainparams, std::shared_ptr<const CBlock3>(pblock), fForce, pfNewBlock, false);
}

/** Hands an approved full block to validation. The delivering peer, when it
 *  is still connected, lends its whitelisted flag and gets the time of a new
 *  block. */
template <typename Block>
void TakeUpFullBlock(const std::shared_ptr<Block>& pblock, NodeId nodeFrom, NodeId nodeid,
                     const CChainParams& chainparams, CConnman& connman)
{
    const uint256 hash = pblock->GetHash();
    LogPrint("net", "received block %s peer=%d\n", hash.ToString(), nodeFrom);
    LogPrint("net", "Received block %s peer=%d\n", hash.ToString(), nodeFrom);
    bool fWhitelisted = false;
    connman.ForNode(nodeFrom, [&](CNode* pnode) {
        fWhitelisted = pnode->fWhitelisted;
        return true;
    });
    bool fForceProcessing = fWhitelisted && !IsInitialBlockDownload();
    {
        LOCK(cs_main);
        fForceProcessing |= MarkBlockAsReceived(hash);
        CNodeState* state = FindNodeState(nodeid);
        assert(state != nullptr);
        state->fMiniSynced = false;
        mapBlockSource.emplace(hash, std::make_pair(nodeFrom, true));
    }
    bool fNewBlock = false;
    ValidateApproved(chainparams, pblock, fForceProcessing, &fNewBlock);
    LogPrint("net", "ProcessNewBlock %s peer=%d fNewBlock=%s\n", hash.ToString(), nodeFrom, fNewBlock ? "True" : "False");
    if (fNewBlock) {
        const int64_t nNow = GetTime();
        connman.ForNode(nodeFrom, [&](CNode* pnode) {
            pnode->nLastBlockTime = nNow;
            return true;
        });
    }
}

/** Hands an approved mini block to validation unless it is indexed already;
 *  either way it leaves the request tables of the peer being handled. */
void TakeUpMiniBlock(const std::shared_ptr<CBlock3>& pblock, NodeId nodeFrom, NodeId nodeid,
                     const CChainParams& chainparams)
{
    const uint256 hash = pblock->GetHash();
    LogPrint("net", "received miniblock %s peer=%d\n", hash.ToString(), nodeFrom);
    LogPrint("net", "Received miniblock %s peer=%d\n", hash.ToString(), nodeFrom);
    {
        LOCK(cs_main);
        if (FindMiniBlockIndex(hash) != nullptr) {
            MarkMiniBlockAsReceived(hash, nodeid, "MINIBLOCK Already on the blockchain validated.", false);
            return;
        }
    }
    const bool fAccepted = ProcessNewMiniBlock(chainparams, std::shared_ptr<const CBlock3>(pblock), true, false);
    LOCK(cs_main);
    if (!fAccepted) {
        MarkMiniBlockAsReceived(hash, nodeid, "MINIBLOCK Index error.", true);
        return;
    }
    MarkMiniBlockAsReceived(hash, nodeid, "ProcessNewMiniBlock.", false);
    const CMiniBlockIndex* pindexMiniTip = miniChainActive.Tip();
    LogPrint("net", "ProcessNewMiniBlock %s peer=%d fNewBlock=%s tx=%lu\n", hash.ToString(), nodeFrom, "False",
              static_cast<unsigned long>(pindexMiniTip ? pindexMiniTip->nChainTx : 0));
}

/** One settled and one expired request out of each table; true, with the
 *  peer's mini height for the syncing notice, while mini blocks are in
 *  flight. Caller holds cs_main. */
bool CleanMiniBlockTables(NodeId nodeid, int& nPeerMiniHeight)
{
    CNodeState* state = FindNodeState(nodeid);
    assert(state != nullptr);
    const int nMiniTipHeight = ApprovedMiniTipHeight();

    const auto itOrdered = std::find_if(state->mapOrderedMiniBlock.begin(), state->mapOrderedMiniBlock.end(),
                                        [&](const std::pair<const int32_t, CQueuedMiniBlock>& entry) {
                                            return entry.second.nHeight <= nMiniTipHeight;
                                        });
    if (itOrdered != state->mapOrderedMiniBlock.end()) {
        MarkMiniBlockAsReceived(uint256S(itOrdered->second.strHash), nodeid, "cleanup nodestate->mapOrderedMiniBlock.",
                                false);
    }
    const auto itInFlight = std::find_if(mapMiniBlocksInFlight.begin(), mapMiniBlocksInFlight.end(),
                                         [&](const std::pair<const std::string, CQueuedMiniBlock>& entry) {
                                             return entry.second.nHeight <= nMiniTipHeight;
                                         });
    if (itInFlight != mapMiniBlocksInFlight.end()) {
        MarkMiniBlockAsReceived(uint256S(itInFlight->second.strHash), nodeid, "cleanup mapMiniBlocksInFlight.", false);
    }

    const int64_t nNow = GetTime();
    const auto itOrderedLate = std::find_if(state->mapOrderedMiniBlock.begin(), state->mapOrderedMiniBlock.end(),
                                            [&](const std::pair<const int32_t, CQueuedMiniBlock>& entry) {
                                                return entry.second.nTimeout > 0 && entry.second.nTimeout < nNow;
                                            });
    if (itOrderedLate != state->mapOrderedMiniBlock.end()) {
        MarkMiniBlockAsReceived(uint256S(itOrderedLate->second.strHash), nodeid,
                                "timeout nodestate->mapOrderedMiniBlock.", false);
    }
    const auto itInFlightLate = std::find_if(mapMiniBlocksInFlight.begin(), mapMiniBlocksInFlight.end(),
                                             [&](const std::pair<const std::string, CQueuedMiniBlock>& entry) {
                                                 return entry.second.nTimeout > 0 && entry.second.nTimeout < nNow;
                                             });
    if (itInFlightLate != mapMiniBlocksInFlight.end()) {
        MarkMiniBlockAsReceived(uint256S(itInFlightLate->second.strHash), nodeid, "timeout mapMiniBlocksInFlight.",
                                false);
    }
    nPeerMiniHeight = state->nPeerMiniHeight;
    return !mapMiniBlocksInFlight.empty();
}

/** Takes up the first approved record that fits, for the processing peer
 *  nodeid; false when none fits. */
bool TakeUpOneApproved(NodeId nodeid, const CChainParams& chainparams, CConnman& connman)
{
    CApprovedRecord record;
    {
        LOCK(cs_main);
        record = TakeApprovedRecord();
    }
    if (record.pblock2) {
        TakeUpFullBlock(record.pblock2, record.nodeFrom, nodeid, chainparams, connman);
    } else if (record.pblock3 && record.fMiniBlock) {
        TakeUpMiniBlock(record.pblock3, record.nodeFrom, nodeid, chainparams);
    } else if (record.pblock3) {
        TakeUpFullBlock(record.pblock3, record.nodeFrom, nodeid, chainparams, connman);
    } else {
        return false;
    }
    return true;
}

} // namespace

bool TakeUpApprovedWithoutMessage(CNode* pfrom, const CChainParams& chainparams, CConnman& connman)
{
    return TakeUpOneApproved(pfrom->GetId(), chainparams, connman);
}

bool ProcessMessagePrelude(CNode* pfrom, const std::string& strCommand, const CDataStream& vRecv,
                           const CChainParams& chainparams, CConnman& connman)
{
    const NodeId nodeid = pfrom->GetId();
    TakeUpOneApproved(nodeid, chainparams, connman);

    int nPeerMiniHeight = 0;
    bool fSyncing = false;
    {
        LOCK(cs_main);
        fSyncing = CleanMiniBlockTables(nodeid, nPeerMiniHeight);
    }
    if (fSyncing) NotifyHeaderMiniBlockSyncing(nPeerMiniHeight);

    LogPrint("net", "received: %s (%u bytes) peer=%d\n", SanitizeString(strCommand), vRecv.size(), nodeid);

    if (IsArgSet("-dropmessagestest") && GetRand(GetArg("-dropmessagestest", 0)) == 0) {
        LogPrint("net", "dropmessagestest DROPPING RECV MESSAGE\n");
        return false;
    }
    return true;
}
