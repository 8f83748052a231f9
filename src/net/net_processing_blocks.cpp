// The "headers" and "block" branches.
#include "net/net_processing_blocks.h"

#include "base/logging.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/certificates.h"
#include "net/net_processing.h"
#include "net/net_processing_branches.h"
#include "net/net_processing_send.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace {

/** Asks the peer at once for the blocks behind pindexLast that we lack,
 *  oldest first, up to its limit of blocks in flight; none of a later layout
 *  than the block after our tip, which we could not read yet. Caller holds
 *  cs_main. */
void DirectFetchBlocks(CNode* pfrom, CNodeState* state, const CBlockIndex* pindexLast,
                       const CChainParams& chainparams, CConnman& connman)
{
    const Consensus::Params& consensusParams = chainparams.Consensus();
    const CBlockIndex* pindexTip = chainActive.Tip();
    // Equal work passes, since only a tip with strictly more work stops the fetch; a branch that
    // ties with ours is still downloaded.
    if (!CanDirectFetch(consensusParams) || !pindexLast->IsValid(BLOCK_VALID_TREE) ||
        pindexTip->nChainWork > pindexLast->nChainWork) {
        return;
    }

    // Filled newest first, because the walk follows pprev back from pindexLast. Blocks passed over
    // are not stored and so do not count towards the size limit.
    std::vector<const CBlockIndex*> vToFetch;
    const CBlockIndex* pindexWalk = pindexLast;
    // The size test lets the list reach one entry more than the limit. If the walk has not met the
    // active chain by then, pindexWalk is left off it, which the test after the loop takes as a
    // gap too large to fetch directly.
    while (pindexWalk != nullptr && !chainActive.Contains(pindexWalk) &&
           vToFetch.size() <= static_cast<size_t>(MAX_BLOCKS_IN_TRANSIT_PER_PEER)) {
        // mapBlocksInFlight is shared by all peers, so a block already requested from another one
        // is skipped here. The witness test looks at the parent, and a peer without witness
        // support is not asked for blocks that need it.
        if (!(pindexWalk->nStatus & BLOCK_HAVE_DATA) && !mapBlocksInFlight.count(pindexWalk->GetBlockHash()) &&
            (!IsWitnessEnabled(pindexWalk->pprev, consensusParams) || state->fWitnessPeer) &&
            LayoutAllowsRequest(pindexWalk->nHeight, chainActive.Height())) {
            vToFetch.push_back(pindexWalk);
        }
        pindexWalk = pindexWalk->pprev;
    }
    if (pindexWalk == nullptr || !chainActive.Contains(pindexWalk)) {
        LogPrint("net", "Large reorg, won't direct fetch to %s (%d)\n", pindexLast->GetBlockHash().ToString(),
                 pindexLast->nHeight);
        return;
    }

    std::vector<CInv> vGetData;
    // Stays null until the loop requests something. The later test that vGetData holds one entry
    // must therefore come before its height is read.
    const CBlockIndex* pindexRequested = nullptr;
    // Reverse order requests the blocks nearest the active chain first, so when the limit cuts the
    // list short, it is the newest ones that are left out.
    for (auto it = vToFetch.rbegin(); it != vToFetch.rend(); ++it) {
        if (state->nBlocksRequested >= MAX_BLOCKS_IN_TRANSIT_PER_PEER) break;
        const CBlockIndex* pindex = *it;
        const uint32_t nFetchFlags = GetFetchFlags(pfrom, pindex->pprev, consensusParams);
        vGetData.push_back(CInv(INV_BLOCK | nFetchFlags, pindex->GetBlockHash()));
        MarkBlockAsInFlight(pfrom->GetId(), pindex->GetBlockHash(), pindex);
        pindexRequested = pindex;
        LogPrint("net", "Requesting block %s from  peer=%d\n", pindex->GetBlockHash().ToString(), pfrom->GetId());
    }
    if (vGetData.size() > 1) {
        LogPrint("net", "Downloading blocks toward %s (%d) via headers direct fetch\n",
                 pindexLast->GetBlockHash().ToString(), pindexLast->nHeight);
    }
    // A lone block may come as a compact block; the third layout never does,
    // since its mini-block list does not travel in compact form.
    if (vGetData.size() == 1 && state->fCompactVersionOk && mapBlocksInFlight.size() == 1 &&
        pindexLast->pprev != nullptr && pindexLast->pprev->IsValid(BLOCK_VALID_CHAIN) &&
        GetBlockLayout(pindexRequested->nHeight) != BlockLayout::BLOCK3) {
        // Replaces the whole type, fetch flags included, and keeps the hash. The loop has just
        // marked this block in flight, so a map size of 1 means that no other block is awaited
        // from any peer.
        vGetData[0] = CInv(INV_CMPCT_BLOCK, vGetData[0].hash);
    }
    if (!vGetData.empty()) {
        connman.PushMessage(pfrom, CNetMsgMaker(pfrom->GetSendVersion()).Make(NetMsgType::GETDATA, vGetData));
    }
}

/** Drops a later-layout block that lacks its strings; the request is closed. */
void DropEmptyBlock(const uint256& hash)
{
    {
        LOCK(cs_main);
        // Without this the hash would remain in flight, and DirectFetchBlocks would keep passing
        // the block over.
        MarkBlockAsReceived(hash);
    }
    LogPrint("net", "RequestCertificateValidation Not Accepted Empty Message (%s) NetMsgType::BLOCK\n", hash.ToString());
}

} // namespace

// Works in three stages: cheap checks under cs_main, header validation with the lock released,
// then follow-up under the lock again. The peer's state is looked up anew in the last stage
// because the pointer must not be carried across the gap.
bool ProcessHeadersMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman)
{
    const uint64_t nCount = ReadCompactSize(vRecv);
    if (nCount > MAX_HEADERS_RESULTS) {
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 20);
        return error("headers message size = %u", nCount);
    }
    // Each entry is read as it comes: the count allocates nothing ahead.
    std::vector<CBlockHeader> headers;
    for (uint64_t n = 0; n < nCount; n++) {
        CBlockHeader header;
        vRecv >> header;
        ReadCompactSize(vRecv); // the transaction count, always 0
        headers.push_back(header);
    }
    // An empty list ends here and leaves nUnconnectingHeaders as it was.
    if (headers.empty()) return true;

    const CNetMsgMaker msgMaker(pfrom->GetSendVersion());
    {
        LOCK(cs_main);
        CNodeState* state = FindNodeState(pfrom->GetId());
        assert(state != nullptr);
        // A short list with an unknown parent is taken for an announcement that ran ahead of us:
        // the headers between are requested and nothing is validated yet. A longer list goes on to
        // validation even when its parent is unknown.
        if (mapBlockIndex.find(headers[0].hashPrevBlock) == mapBlockIndex.end() &&
            nCount < MAX_HEADERS_ANNOUNCEMENT) {
            state->nUnconnectingHeaders++;
            connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::GETHEADERS, chainActive.GetLocator(pindexBestHeader),
                                                     uint256()));
            LogPrint("net",
                     "received header %s: missing prev block %s, sending getheaders (%d) to end (peer=%d, "
                     "nUnconnectingHeaders=%d)\n",
                     headers[0].GetHash().ToString(), headers[0].hashPrevBlock.ToString(),
                     pindexBestHeader ? pindexBestHeader->nHeight : -1,
                     pfrom->GetId(), state->nUnconnectingHeaders);
            UpdateBlockAvailability(pfrom->GetId(), headers.back().GetHash());
            // The count is per peer and restarts once a list gets through validation below, so the
            // penalty falls at each full multiple of the constant, not on every unconnected list.
            if (state->nUnconnectingHeaders % MAX_UNCONNECTING_HEADERS == 0) Misbehaving(pfrom->GetId(), 20);
            return true;
        }
        uint256 hashLastBlock;
        // hashLastBlock is null only for the first header, whose parent is therefore not compared
        // here.
        for (const CBlockHeader& header : headers) {
            if (!hashLastBlock.IsNull() && header.hashPrevBlock != hashLastBlock) {
                Misbehaving(pfrom->GetId(), 20);
                return error("non-continuous headers sequence");
            }
            hashLastBlock = header.GetHash();
        }
    }

    CValidationState validationState;
    const CBlockIndex* pindexLast = nullptr;
    if (!ProcessNewBlockHeaders(headers, validationState, chainparams, &pindexLast)) {
        int nDoS = 0;
        // IsInvalid also fills in nDoS. With 0 points the list is still refused, but the peer is
        // not punished; a failure that is not an invalidity falls through to the steps below.
        if (validationState.IsInvalid(nDoS)) {
            if (nDoS > 0) {
                LOCK(cs_main);
                Misbehaving(pfrom->GetId(), nDoS);
            }
            return error("invalid header received");
        }
    }

    // Held to the end of the function, as DirectFetchBlocks requires.
    LOCK(cs_main);
    CNodeState* state = FindNodeState(pfrom->GetId());
    assert(state != nullptr);
    if (state->nUnconnectingHeaders > 0) {
        LogPrint("net", "peer=%d: resetting nUnconnectingHeaders (%d -> 0)\n", pfrom->GetId(),
                 state->nUnconnectingHeaders);
    }
    state->nUnconnectingHeaders = 0;
    // Acceptance that neither failed as invalid nor indexed a header leaves
    // nothing to follow up.
    if (pindexLast == nullptr) return true;
    UpdateBlockAvailability(pfrom->GetId(), pindexLast->GetBlockHash());

    // A full list suggests that the peer has more, so the next request starts from the last header
    // just accepted.
    if (nCount == MAX_HEADERS_RESULTS) {
        LogPrint("net", "more getheaders (%d) to end to peer=%d (startheight:%d)\n", pindexLast->nHeight,
                 pfrom->GetId(), pfrom->nStartingHeight.load());
        connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::GETHEADERS, chainActive.GetLocator(pindexLast), uint256()));
    }

    DirectFetchBlocks(pfrom, state, pindexLast, chainparams, connman);
    return true;
}

bool ProcessBlockMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman)
{
    int nTipHeight = 0;
    {
        LOCK(cs_main);
        nTipHeight = chainActive.Height();
    }
    // The layout comes from our tip, not from the message: with the tip at height 99, the bytes
    // are read in the layout of height 100, whatever block was sent. This is why DirectFetchBlocks
    // holds back blocks of a later layout.
    const BlockLayout layout = GetBlockLayout(nTipHeight + 1);

    if (layout == BlockLayout::BLOCK2) {
        auto pblock = std::make_shared<CBlock2>();
        vRecv >> *pblock;
        if (pblock->strCertificate.empty()) {
            DropEmptyBlock(pblock->GetHash());
        } else {
            // Validation does not happen here. Once the certificate is approved, the block is
            // taken up by the steps that run before a later message or in a pass without one, and
            // those also close the request and record the source.
            RequestCertificateValidation(pfrom, pblock, connman, CNetMsgMaker(pfrom->GetSendVersion()), chainparams);
        }
        return true;
    }
    if (layout == BlockLayout::BLOCK3) {
        auto pblock = std::make_shared<CBlock3>();
        vRecv >> *pblock;
        // This layout needs both strings; lacking either one drops the block.
        if (pblock->strCertificate.empty() || pblock->strMiniBlocks.empty()) {
            DropEmptyBlock(pblock->GetHash());
        } else {
            RequestCertificateValidation(pfrom, pblock, connman, CNetMsgMaker(pfrom->GetSendVersion()), chainparams,
                                         false, -1);
        }
        return true;
    }

    auto pblock = std::make_shared<CBlock>();
    vRecv >> *pblock;
    const uint256 hash = pblock->GetHash();
    LogPrint("net", "received block %s peer=%d\n", hash.ToString(), pfrom->GetId());
    bool fForceProcessing = pfrom->fWhitelisted && !IsInitialBlockDownload();
    {
        // The request is closed even for a whitelisted peer, because the compound assignment does
        // not short-circuit. The source must be recorded before validation, whose BlockChecked
        // event looks for the peer to punish; emplace keeps an earlier entry, so the first sender
        // stays the source.
        LOCK(cs_main);
        // A block we asked for is stored whatever its work.
        fForceProcessing |= MarkBlockAsReceived(hash);
        mapBlockSource.emplace(hash, std::make_pair(pfrom->GetId(), true));
    }
    bool fNewBlock = false;
    // The return value is not used: an invalid block is dealt with through BlockChecked, and
    // fNewBlock alone decides whether the peer's block time moves, so a repeated block does not
    // refresh it.
    ProcessNewBlock(chainparams, std::shared_ptr<const CBlock>(pblock), fForceProcessing, &fNewBlock);
    if (fNewBlock) pfrom->nLastBlockTime = GetTime();
    return true;
}
