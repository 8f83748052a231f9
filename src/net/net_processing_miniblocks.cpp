// The mini-block exchange: askmblk, recmblk, getminidata answers and miniblock.
#include "net/net_processing_miniblocks.h"

#include "base/logging.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/certificates.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

/** The height of the mini tip; 0 without one. */
int MiniTipHeightOrZero()
{
    return miniChainActive.Tip() ? miniChainActive.Height() : 0;
}

/** Whether the text is a hash as this node writes it: 64 lower-case hex
 *  digits. Another spelling would never match the tables' keys again. */
bool IsMiniHashText(const std::string& str)
{
    return str.size() == 64 &&
           std::all_of(str.begin(), str.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

/** Reads the entries of a "recmblk" and keeps the MAX_RECMBLK_ENTRIES of
 *  them first in key order; of two entries under one key the first read
 *  wins. However long the list, no more than that many are held. */
std::map<std::string, CQueuedMiniBlock> ReadMiniBlockAnnouncements(CDataStream& vRecv)
{
    std::map<std::string, CQueuedMiniBlock> mapKept;
    const uint64_t nCount = ReadCompactSize(vRecv);
    for (uint64_t i = 0; i < nCount; i++) {
        std::string strKey;
        CQueuedMiniBlock entry;
        vRecv >> strKey >> entry;
        if (mapKept.size() >= MAX_RECMBLK_ENTRIES && strKey >= mapKept.rbegin()->first) continue;
        if (!mapKept.emplace(std::move(strKey), std::move(entry)).second) continue;
        if (mapKept.size() > MAX_RECMBLK_ENTRIES) mapKept.erase(std::prev(mapKept.end()));
    }
    return mapKept;
}

} // namespace

bool MarkMiniBlockAsReceived(const uint256& hash, NodeId nodeid, const std::string& strFrom, bool fSynced)
{
    CNodeState* state = FindNodeState(nodeid);
    assert(state != nullptr);
    const std::string strHash = hash.ToString();
    LogPrint("net", "MarkMiniBlockAsReceived hash(%s) nodeid(%d) from(%s) Init\n", strHash, nodeid, strFrom);

    bool fRemoved = false;
    const auto itAnnounced = state->mapMiniAnnouncedByHash.find(strHash);
    if (itAnnounced != state->mapMiniAnnouncedByHash.end()) {
        // Only a hash the peer announced names a height: an unknown one must
        // not take out what the peer announced at height -1.
        state->mapOrderedMiniBlock.erase(itAnnounced->second.nHeight);
        state->mapMiniAnnouncedByHash.erase(itAnnounced);
        fRemoved = true;
    }
    if (mapMiniBlocksInFlight.erase(strHash) != 0) fRemoved = true;

    if (fRemoved) {
        state->nStallStartMicros = 0;
        state->nDownloadStartMicros = std::max(state->nDownloadStartMicros, GetTimeMicros());
        state->nMiniBlocksInFlight = std::max(0, state->nMiniBlocksInFlight - 1);
    }
    state->fMiniSynced = fSynced;
    LogPrint("net", "MarkMiniBlockAsReceived hash(%s) nodeid(%d) from(%s) End\n", strHash, nodeid, strFrom);
    return fRemoved;
}

void ForgetMiniBlockRequests(NodeId nodeid)
{
    const CNodeState* state = FindNodeState(nodeid);
    if (state == nullptr) return;
    // The scheduler requests from the table by height and marks its entries
    // there; the copies by hash stay as announced.
    for (const auto& entry : state->mapOrderedMiniBlock) {
        if (!entry.second.fRequested) continue;
        const auto it = mapMiniBlocksInFlight.find(entry.second.strHash);
        // The same deadline marks the request made of this peer; a copy with
        // another one belongs to a later request of another peer.
        if (it != mapMiniBlocksInFlight.end() && it->second.nTimeout == entry.second.nTimeout) {
            mapMiniBlocksInFlight.erase(it);
        }
    }
}

void ProcessGetMiniData(CNode* pfrom, const Consensus::Params& consensusParams, CConnman& connman,
                        const std::atomic<bool>& interruptMsgProc)
{
    LOCK(cs_main);
    std::deque<CInv>& queue = pfrom->vRecvGetMiniData;
    auto it = queue.begin();
    while (it != queue.end()) {
        if (pfrom->fPauseSend) break;
        if (interruptMsgProc) return;
        const CInv inv = *it;
        if (inv.type != INV_MINI_BLOCK) {
            ++it;
            continue;
        }
        ++it;
        const CMiniBlockIndex* pindex = FindMiniBlockIndex(inv.hash);
        if (pindex != nullptr && miniChainActive.Contains(pindex)) {
            CBlock3 block;
            if (ReadBlockFromDisk(block, pindex, consensusParams)) {
                const CNetMsgMaker msgMaker(pfrom->GetSendVersion());
                connman.PushMessage(pfrom, msgMaker.Make(SERIALIZE_WITHOUT_WITNESS, NetMsgType::MINIBLOCK,
                                                         static_cast<int32_t>(pindex->nHeight), block));
            } else {
                error("ProcessGetMiniData: cannot load block from disk");
            }
        }
        GetMainSignals().Inventory(inv.hash);
        break;
    }
    queue.erase(queue.begin(), it);
}

bool ProcessAskMiniBlocksMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman)
{
    int32_t nHeight = 0;
    vRecv >> nHeight;

    std::map<std::string, CQueuedMiniBlock> mapList;
    int32_t nTipHeight = 0;
    {
        LOCK(cs_main);
        if (miniChainActive.Tip() != nullptr) {
            nTipHeight = miniChainActive.Height();
            // The height comes from the peer: start in 64 bits and at 0, so
            // that neither end of the int32 range overflows or walks far.
            for (int64_t x = std::max<int64_t>(int64_t{nHeight} + 1, 0);
                 x <= nTipHeight && mapList.size() < MAX_RECMBLK_ENTRIES; x++) {
                const CMiniBlockIndex* pindex = miniChainActive[static_cast<int>(x)];
                if (pindex == nullptr) continue;
                CQueuedMiniBlock entry;
                entry.strParentHash = pindex->pprev ? pindex->pprev->GetBlockHash().ToString() : std::string();
                entry.strHash = pindex->GetBlockHash().ToString();
                entry.nHeight = static_cast<int>(x);
                mapList.emplace(entry.strHash, entry);
            }
        }
    }
    connman.PushMessage(pfrom,
                        CNetMsgMaker(pfrom->GetSendVersion()).Make(NetMsgType::RECMINIBLOCKS, nTipHeight, mapList));
    return true;
}

bool ProcessRecMiniBlocksMessage(CNode* pfrom, CDataStream& vRecv)
{
    int32_t nHeight = 0;
    vRecv >> nHeight;
    const std::map<std::string, CQueuedMiniBlock> mapList = ReadMiniBlockAnnouncements(vRecv);

    int32_t nPeerMiniHeight = 0;
    {
        LOCK(cs_main);
        CNodeState* state = FindNodeState(pfrom->GetId());
        assert(state != nullptr);
        state->nPeerMiniHeight = nHeight;
        // A peer at or below our mini tip has nothing for us. Asking it again
        // at every trickle would never end with a whitelisted peer: its
        // trickle is every pass, and each answer wakes the next pass.
        if (nHeight <= MiniTipHeightOrZero()) state->fMiniSynced = true;
        size_t nDropped = 0;
        for (const auto& item : mapList) {
            const CQueuedMiniBlock& received = item.second;
            if (!IsMiniHashText(received.strHash) || state->mapMiniAnnouncedByHash.count(received.strHash)) continue;
            if (state->mapMiniAnnouncedByHash.size() >= MAX_MINI_ANNOUNCEMENTS_PER_PEER) {
                nDropped++;
                continue;
            }
            CQueuedMiniBlock entry = received;
            entry.fRequested = false;
            entry.fReserved = false;
            entry.nTimeout = 0;
            state->mapMiniAnnouncedByHash.emplace(entry.strHash, entry);
            state->mapOrderedMiniBlock.emplace(entry.nHeight, entry);
        }
        if (nDropped > 0) {
            LogPrint("net", "recmblk: %u announcements over the limit of %u dropped peer=%d\n", nDropped,
                     MAX_MINI_ANNOUNCEMENTS_PER_PEER, pfrom->GetId());
        }
        nPeerMiniHeight = state->nPeerMiniHeight;
    }
    if (nPeerMiniHeight > 0) NotifyHeaderMiniTip(nPeerMiniHeight);
    return true;
}

bool ProcessMiniBlockMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman)
{
    int32_t nMiniHeight = 0;
    auto pblock = std::make_shared<CBlock3>();
    vRecv >> nMiniHeight >> *pblock;

    LOCK(cs_main);
    const uint256 hash = pblock->GetHash();
    LogPrint("net", "Received MINIBLOCK %s\n", hash.ToString());
    const NodeId nodeid = pfrom->GetId();

    if (FindMiniBlockIndex(hash) != nullptr) {
        MarkMiniBlockAsReceived(hash, nodeid, "MINIBLOCK Already on the blockchain.", false);
        return true;
    }
    const auto itParent = mapBlockIndex.find(pblock->hashPrevBlock);
    if (itParent == mapBlockIndex.end()) {
        MarkMiniBlockAsReceived(hash, nodeid, "MINIBLOCK pblock->hashPrevBlock not in the mapBlockIndex.", false);
        return true;
    }
    // The parent's content plays no part: its index entry tells whether it is
    // a stored block of the third layout, without reading it for every
    // "miniblock" a peer sends.
    const CBlockIndex* pindexParent = itParent->second;
    if (GetBlockLayout(pindexParent->nHeight) != BlockLayout::BLOCK3 || !(pindexParent->nStatus & BLOCK_HAVE_DATA)) {
        MarkMiniBlockAsReceived(hash, nodeid, "MINIBLOCK ReadBlockFromDiskCheck could not read.", true);
        return true;
    }
    if (pblock->strCertificate.empty() || nMiniHeight == -1 || pblock->strMiniBlocks.empty()) {
        MarkMiniBlockAsReceived(hash, nodeid, "MINIBLOCK  RequestCertificateValidation Not Accepted Empty Message.",
                                false);
        return true;
    }
    RequestCertificateValidation(pfrom, pblock, connman, CNetMsgMaker(pfrom->GetSendVersion()), chainparams, true,
                                 nMiniHeight);
    return true;
}
