// The branches of announcements and requests: "inv" (blocks are fetched by
// their headers first, transactions scheduled for a later "getdata"),
// "getdata" and "getminidata" (queued and answered in slices) and "mempool"
// (the pool is announced at the next inventory pass).
#include "net/net_processing_branches.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/sync.h"
#include "init/init.h"
#include "net/net_processing.h"
#include "net/net_processing_getdata.h"
#include "net/net_processing_miniblocks.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "types/chainparams.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"

#include <algorithm>
#include <vector>

namespace {

const char* TrueFalse(bool f) { return f ? "true" : "false"; }

/** Whether this message of the peer falls under blocks-only relay. */
bool BlocksOnlyFor(const CNode* pfrom)
{
    return !fRelayTxes && !(pfrom->fWhitelisted && GetBoolArg("-whitelistrelay", DEFAULT_WHITELISTRELAY));
}

/** Reads an inventory list; a list longer than MAX_INV_SZ costs the peer 20
 *  points and gives false, logged as "message <strName> size() = <n>". */
bool ReadInventoryList(CNode* pfrom, CDataStream& vRecv, std::vector<CInv>& vInv, const char* strName)
{
    vRecv >> vInv;
    if (vInv.size() <= MAX_INV_SZ) return true;
    LOCK(cs_main);
    Misbehaving(pfrom->GetId(), 20);
    return error("message %s size() = %u", strName, vInv.size());
}

/** Collects hashes the peer is known to have and records them 64 at a time,
 *  and the rest when it goes out of scope. */
class KnownInventoryBatch
{
public:
    explicit KnownInventoryBatch(CNode* pnodeIn) : pnode(pnodeIn) {}
    KnownInventoryBatch(const KnownInventoryBatch&) = delete;
    KnownInventoryBatch& operator=(const KnownInventoryBatch&) = delete;
    ~KnownInventoryBatch() { Flush(); }

    void Add(const uint256& hash)
    {
        vHash[nCount++] = hash;
        if (nCount == SIZE) Flush();
    }

private:
    void Flush()
    {
        if (nCount == 0) return;
        pnode->AddInventoryKnown(vHash, nCount);
        nCount = 0;
    }

    static const size_t SIZE = 64;
    CNode* const pnode;
    uint256 vHash[SIZE];
    size_t nCount = 0;
};

} // namespace

bool ProcessInvMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman,
                       const std::atomic<bool>& interruptMsgProc)
{
    std::vector<CInv> vInv;
    if (!ReadInventoryList(pfrom, vRecv, vInv, "inv")) return false;

    const bool fBlocksOnly = BlocksOnlyFor(pfrom);

    LOCK(cs_main);
    const uint32_t nFetchFlags = (pfrom->GetLocalServices() & NODE_WITNESS) ?
                                     GetFetchFlags(pfrom, chainActive.Tip(), chainparams.Consensus()) :
                                     0;
    const CNetMsgMaker msgMaker(pfrom->GetSendVersion());
    const bool fLogNet = LogAcceptCategory("net");
    // One "getheaders" answers for all the unknown blocks of the message: the
    // headers come from the fork point either way, and a peer that never
    // reads could otherwise pin one per entry.
    uint256 hashLastUnknownBlock;
    // The entries the peer is known to have are recorded a batch at a time,
    // under one lock and with their memory fetched together; nothing reads
    // the peer's known inventory before the message is done.
    KnownInventoryBatch known(pfrom);
    for (CInv& inv : vInv) {
        if (interruptMsgProc) return true;

        const bool fAlreadyHave = AlreadyHave(inv);
        // The entry's text is built only when the line is written.
        if (fLogNet) {
            LogPrint("net", "got inv: %s  %s peer=%d\n", inv.ToString(), fAlreadyHave ? "have" : "new", pfrom->GetId());
        }

        if (inv.type == INV_TX) inv.type |= nFetchFlags;

        if (inv.type == INV_BLOCK) {
            UpdateBlockAvailability(pfrom->GetId(), inv.hash);
            // Headers first: the block itself is asked for once its header connects.
            if (!fAlreadyHave && !fImporting && !fReindex && !mapBlocksInFlight.count(inv.hash)) {
                hashLastUnknownBlock = inv.hash;
            }
        } else {
            known.Add(inv.hash);
            if (fBlocksOnly) {
                if (fLogNet) {
                    LogPrint("net", "transaction (%s) inv sent in violation of protocol peer=%d\n", inv.hash.ToString(),
                             pfrom->GetId());
                }
            } else if (!fAlreadyHave && !fImporting && !fReindex && !IsInitialBlockDownload()) {
                pfrom->AskFor(inv);
            }
        }

        GetMainSignals().Inventory(inv.hash);
    }
    if (!hashLastUnknownBlock.IsNull()) {
        connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::GETHEADERS, chainActive.GetLocator(pindexBestHeader),
                                                 hashLastUnknownBlock));
        LogPrint("net", "getheaders (%d) %s to peer=%d\n", pindexBestHeader ? pindexBestHeader->nHeight : -1,
                 hashLastUnknownBlock.ToString(), pfrom->GetId());
    }
    return true;
}

bool ProcessGetDataMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman,
                           const std::atomic<bool>& interruptMsgProc)
{
    std::vector<CInv> vInv;
    if (!ReadInventoryList(pfrom, vRecv, vInv, "getdata")) return false;

    if (fDebug || vInv.size() != 1) {
        LogPrint("net", "received getdata (%u invsz) peer=%d\n", vInv.size(), pfrom->GetId());
    }
    if ((fDebug && !vInv.empty()) || vInv.size() == 1) {
        LogPrint("net", "received getdata for: %s peer=%d\n", vInv[0].ToString(), pfrom->GetId());
    }

    pfrom->vRecvGetData.insert(pfrom->vRecvGetData.end(), vInv.begin(), vInv.end());
    // Under "net": a line for every request would let any peer fill the disk.
    LogPrint("net", "fPauseSend(%s) interruptMsgProc(%s) peer(%d)\n", TrueFalse(pfrom->fPauseSend),
             TrueFalse(interruptMsgProc), pfrom->GetId());
    ProcessGetData(pfrom, chainparams.Consensus(), connman, interruptMsgProc);
    return true;
}

bool ProcessGetMiniDataMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman,
                               const std::atomic<bool>& interruptMsgProc)
{
    std::vector<CInv> vInv;
    if (!ReadInventoryList(pfrom, vRecv, vInv, "getdata")) return false;

    // The queue does not hold back further messages, so its length is bounded
    // here: what would pass the bound is dropped.
    const size_t nRoom = MAX_MINIDATA_QUEUE - std::min(MAX_MINIDATA_QUEUE, pfrom->vRecvGetMiniData.size());
    const size_t nTake = std::min(nRoom, vInv.size());
    pfrom->vRecvGetMiniData.insert(pfrom->vRecvGetMiniData.end(), vInv.begin(), vInv.begin() + nTake);
    if (nTake < vInv.size()) {
        LogPrint("net", "getminidata queue full, dropped %u entries peer=%d\n", vInv.size() - nTake, pfrom->GetId());
    }
    LogPrint("net", "fPauseSend(%s) interruptMsgProc(%s) peer(%d)\n", TrueFalse(pfrom->fPauseSend),
             TrueFalse(interruptMsgProc), pfrom->GetId());
    ProcessGetMiniData(pfrom, chainparams.Consensus(), connman, interruptMsgProc);
    return true;
}

bool ProcessMempoolMessage(CNode* pfrom, CConnman& connman)
{
    if (!(pfrom->GetLocalServices() & NODE_BLOOM) && !pfrom->fWhitelisted) {
        LogPrint("net", "mempool request with bloom filters disabled, disconnect peer=%d\n", pfrom->GetId());
        pfrom->fDisconnect = true;
        return true;
    }
    if (connman.OutboundTargetReached(false) && !pfrom->fWhitelisted) {
        LogPrint("net", "mempool request with bandwidth limit reached, disconnect peer=%d\n", pfrom->GetId());
        pfrom->fDisconnect = true;
        return true;
    }
    LOCK(pfrom->cs_inventory);
    pfrom->fSendMempool = true;
    return true;
}
