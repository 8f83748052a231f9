// The compact-block branches of ProcessMessage: "cmpctblock", "blocktxn" and
// "getblocktxn", and the answer to the last, SendBlockTransactions.
#include "net/net_processing_compact.h"

#include "base/logging.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "net/certificates.h"
#include "net/net_processing.h"
#include "net/net_processing_getdata.h"
#include "net/net_processing_listener.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_send.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <memory>
#include <type_traits>
#include <vector>

namespace {

/** A block more than this below the tip is sent whole instead of as "blocktxn". */
const int MAX_BLOCKTXN_DEPTH = 10;

template <typename Block>
void SendBlockTransactions(const Block& block, const BlockTransactionsRequest& req, CNode* pfrom, CConnman& connman);

// Declared without a body on purpose: only the specializations below exist, so a new block layout
// that lacks one fails at link time instead of being answered without its certificate.
template <typename Block>
void FillCertificate(BlockTransactions& resp, const Block& block);

// The plain layout has no certificate; the field stays as the BlockTransactions constructor left
// it.
template <>
void FillCertificate(BlockTransactions&, const CBlock&)
{
}

template <>
void FillCertificate(BlockTransactions& resp, const CBlock2& block)
{
    resp.certificate = block.strCertificate;
}

template <>
void FillCertificate(BlockTransactions& resp, const CBlock3& block)
{
    resp.certificate = block.strCertificate;
}

// The answer is all or nothing: the whole reply is built first and pushed once at the end, so one
// bad index means that nothing goes out. An empty index list still gets a reply, with the
// certificate alone where the layout has one.
template <typename Block>
void SendBlockTransactions(const Block& block, const BlockTransactionsRequest& req, CNode* pfrom, CConnman& connman)
{
    BlockTransactions resp(req);
    FillCertificate(resp, block);
    for (size_t i = 0; i < req.indexes.size(); i++) {
        // The indexes come straight from the peer and must be tested before vtx is read. With 3
        // transactions 0 to 2 pass, and 3 is refused because 3 >= 3.
        if (req.indexes[i] >= block.vtx.size()) {
            LOCK(cs_main);
            Misbehaving(pfrom->GetId(), 100);
            // A "net" line: any peer can send this at will, on every connection.
            LogPrint("net", "Peer %d sent us a getblocktxn with out-of-bounds tx indices", pfrom->GetId());
            return;
        }
        resp.txs[i] = block.vtx[req.indexes[i]];
    }
    // Needed for the node state lookup. When the block came from disk the caller already holds
    // cs_main, so the same thread takes it twice here and the mutex has to be recursive.
    LOCK(cs_main);
    const CNetMsgMaker msgMaker(pfrom->GetSendVersion());
    // A peer that did not ask for witness data in compact blocks gets the transactions serialized
    // without it.
    const int nSendFlags = FindNodeState(pfrom->GetId())->fWantsCompactWitness ? 0 : SERIALIZE_WITHOUT_WITNESS;
    connman.PushMessage(pfrom, msgMaker.Make(nSendFlags, NetMsgType::BLOCKTXN, resp));
}

/** The cached newest block of the layout, when its hash is the one asked
 *  for: the slot of another layout may hold an older block. */
template <typename Block>
std::shared_ptr<const Block> CachedIfHash(const std::shared_ptr<const Block>& pblock, const uint256& hash)
{
    return pblock && pblock->GetHash() == hash ? pblock : nullptr;
}

// True means that the block was read, not that an answer went out: a request with a bad index also
// ends in true, so the caller does not report it as a disk failure.
template <typename Block>
bool ServeFromDisk(const CBlockIndex* pindex, const BlockTransactionsRequest& req, CNode* pfrom, CConnman& connman)
{
    Block block;
    if (!ReadBlockFromDisk(block, pindex, Params().Consensus())) return false;
    SendBlockTransactions(block, req, pfrom, connman);
    return true;
}

// Asks this one peer for the whole block, the fallback whenever a compact one cannot be used. The
// callers here hold cs_main, and some pass a null pprev when the parent is not known. No in-flight
// entry is made or changed; that is left to the caller.
void SendGetData(CNode* pfrom, CConnman& connman, const uint256& hash, const CBlockIndex* pprev)
{
    std::vector<CInv> vInv(1, CInv(INV_BLOCK | GetFetchFlags(pfrom, pprev, Params().Consensus()), hash));
    connman.PushMessage(pfrom, CNetMsgMaker(pfrom->GetSendVersion()).Make(NetMsgType::GETDATA, vInv));
}

/** The strings of a rebuilt block a certificate request needs; false (the
 *  block dropped, its download released) when one is empty. */
bool HasStrings(const CBlock2& block)
{
    return !block.strCertificate.empty();
}

// Stricter than for CBlock2: both strings must be there. SetStrings fills in the certificate only,
// so the mini-block list is whatever the rebuild left in the block.
bool HasStrings(const CBlock3& block)
{
    return !block.strCertificate.empty() && !block.strMiniBlocks.empty();
}

// The plain layout goes straight to validation. As a non-template this overload wins over the
// template below for CBlock; the two unnamed parameters only keep the call the same for every
// layout. Call it without cs_main, as validation runs inside.
void Deliver(CNode* pfrom, const std::shared_ptr<CBlock>& pblock, CConnman&, const char*)
{
    bool fNewBlock = false;
    ProcessNewBlock(Params(), pblock, true, &fNewBlock);
    // A block we already had does not count, so repeating an old one does not refresh the peer's
    // last block time.
    if (fNewBlock) pfrom->nLastBlockTime = GetTime();
}

void RequestCertificate(CNode* pfrom, const std::shared_ptr<CBlock2>& pblock, CConnman& connman)
{
    RequestCertificateValidation(pfrom, pblock, connman, CNetMsgMaker(pfrom->GetSendVersion()), Params());
}

void RequestCertificate(CNode* pfrom, const std::shared_ptr<CBlock3>& pblock, CConnman& connman)
{
    RequestCertificateValidation(pfrom, pblock, connman, CNetMsgMaker(pfrom->GetSendVersion()), Params(), false, -1);
}

// The layouts with a certificate are not validated here: the block is handed to the certificate
// exchange. SetStrings must have run before, since an empty string ends the delivery. Like the
// plain overload, it is called with cs_main released.
template <typename Block>
void Deliver(CNode* pfrom, const std::shared_ptr<Block>& pblock, CConnman& connman, const char* strCommand)
{
    if (!HasStrings(*pblock)) {
        LOCK(cs_main);
        // After a "blocktxn" the entry has already been released; this call matters for a block
        // rebuilt at once, which may still be in flight.
        MarkBlockAsReceived(pblock->GetHash());
        // A "net" line: the sender loses no points, so it could repeat this at will.
        LogPrint("net", "RequestCertificateValidation Not Accepted Empty Message (%s) NetMsgType::%s\n",
                  pblock->GetHash().ToString(), strCommand);
        // Decided at compile time. A CBlock2 without a certificate is simply dropped, with no new
        // request.
        if constexpr (std::is_same<Block, CBlock3>::value) {
            // No compact message carries the mini-block list: the whole
            // block, which does, is asked for instead.
            const auto itPrev = mapBlockIndex.find(pblock->hashPrevBlock);
            SendGetData(pfrom, connman, pblock->GetHash(), itPrev == mapBlockIndex.end() ? nullptr : itPrev->second);
        }
        return;
    }
    RequestCertificate(pfrom, pblock, connman);
}

// Completes the partial block that "cmpctblock" left in the in-flight entry. Lookup, fill and
// bookkeeping happen in one cs_main section, so the entry cannot change in between; delivery
// follows after the lock is gone. It returns true even for a bad reply, which is answered with
// points instead.
template <typename Block>
bool ProcessBlockTxn(CNode* pfrom, const BlockTransactions& resp, CConnman& connman)
{
    auto pblock = std::make_shared<Block>();
    {
        LOCK(cs_main);
        // The tests depend on their order: the entry must exist before its partial block is looked
        // at, and the partial block before its header. Only the peer the block was requested from
        // may complete it.
        const auto it = mapBlocksInFlight.find(resp.block_hash);
        // A partial block that a fill spent (its header null again) takes no second fill.
        if (it == mapBlocksInFlight.end() || !it->second.second->pPartialBlock ||
            it->second.second->pPartialBlock->header.IsNull() || it->second.first != pfrom->GetId()) {
            LogPrint("net", "Peer %d sent us block transactions for block we weren't expecting\n", pfrom->GetId());
            return true;
        }
        PartiallyDownloadedBlock& partialBlock = *it->second.second->pPartialBlock;
        const CBlockIndex* pprev = it->second.second->pindexRequested ? it->second.second->pindexRequested->pprev : nullptr;
        // Has to come before MarkBlockAsReceived, because the partial block belongs to the
        // in-flight entry which that call releases.
        const ReconstructionStatus status = partialBlock.FillBlock(*pblock, resp.txs);
        if (status == RECONSTRUCT_INVALID) {
            MarkBlockAsReceived(resp.block_hash);
            Misbehaving(pfrom->GetId(), 100);
            LogPrint("net", "Peer %d sent us invalid compact block/non-matching block transactions\n", pfrom->GetId());
            return true;
        }
        // Not held against the peer, since short ids can collide without any fault of its own. The
        // in-flight entry stays, as the whole block is now expected from the same peer, while the
        // spent partial block makes a second "blocktxn" be ignored.
        if (status == RECONSTRUCT_FAILED) {
            SendGetData(pfrom, connman, resp.block_hash, pprev);
            return true;
        }
        MarkBlockAsReceived(resp.block_hash);
        // Recorded before delivery, so that the source is known once validation looks at the
        // block. emplace keeps an existing entry: the first peer noted for a hash stays.
        mapBlockSource.emplace(resp.block_hash, std::make_pair(pfrom->GetId(), false));
    }
    SetStrings(*pblock, resp.certificate);
    Deliver(pfrom, pblock, connman, "BLOCKTXN");
    return true;
}

} // namespace

// Nothing to set in the plain layout; the overload exists so that the templates can make the same
// call for each block type.
void SetStrings(CBlock&, const std::string&)
{
}

void SetStrings(CBlock2& block, const std::string& strCertificate)
{
    block.strCertificate = strCertificate;
}

void SetStrings(CBlock3& block, const std::string& strCertificate)
{
    block.strCertificate = strCertificate;
}

// A rebuilt block is taken to be the next one, so its layout is that of the tip's height plus one:
// with the tip at 99, the layout of height 100.
bool ProcessBlockTxnMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman)
{
    BlockTransactions resp;
    vRecv >> resp;
    // The lambda limits cs_main to reading the height. A lock taken in the function body would
    // still be held when ProcessBlockTxn goes on to validation.
    const BlockLayout layout = GetBlockLayout([] {
        LOCK(cs_main);
        return chainActive.Height();
    }() + 1);
    if (layout == BlockLayout::BLOCK) return ProcessBlockTxn<CBlock>(pfrom, resp, connman);
    if (layout == BlockLayout::BLOCK2) return ProcessBlockTxn<CBlock2>(pfrom, resp, connman);
    return ProcessBlockTxn<CBlock3>(pfrom, resp, connman);
}

// Tries the cached newest block first, which needs neither the block index nor the disk, and only
// then looks the block up under cs_main. Requests for unknown or too old blocks cost the peer no
// points.
bool ProcessGetBlockTxnMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman,
                               const std::atomic<bool>& interruptMsgProc)
{
    BlockTransactionsRequest req;
    vRecv >> req;

    {
        // Only a cached block whose own hash is the one asked for.
        std::shared_ptr<const CBlock> pblock;
        std::shared_ptr<const CBlock2> pblock2;
        std::shared_ptr<const CBlock3> pblock3;
        {
            // Only the pointers are copied under this lock. They keep the block alive after the
            // cache moves on, and the answer, which takes cs_main, is sent without holding both
            // locks at once.
            LOCK(cs_most_recent_block);
            if (most_recent_block_hash == req.block_hash) {
                pblock = CachedIfHash(most_recent_block, req.block_hash);
                pblock2 = CachedIfHash(most_recent_block2, req.block_hash);
                pblock3 = CachedIfHash(most_recent_block3, req.block_hash);
            }
        }
        if (pblock) return SendBlockTransactions(*pblock, req, pfrom, connman), true;
        if (pblock2) return SendBlockTransactions(*pblock2, req, pfrom, connman), true;
        if (pblock3) return SendBlockTransactions(*pblock3, req, pfrom, connman), true;
    }

    // Held until the function returns, through the disk read and the sending, so the index entry
    // and the tip's height stay consistent with each other.
    LOCK(cs_main);
    const auto it = mapBlockIndex.find(req.block_hash);
    // An entry alone is not enough: a block known only by its header has no data to answer from.
    if (it == mapBlockIndex.end() || !(it->second->nStatus & BLOCK_HAVE_DATA)) {
        LogPrint("net", "Peer %d sent us a getblocktxn for a block we don't have", pfrom->GetId());
        return true;
    }
    const CBlockIndex* pindex = it->second;
    // With the tip at 1000 the limit is 990: height 990 is still answered with "blocktxn", height
    // 989 with the whole block.
    if (pindex->nHeight < chainActive.Height() - MAX_BLOCKTXN_DEPTH) {
        LogPrint("net", "Peer %d sent us a getblocktxn for a block > %i deep", pfrom->GetId(), MAX_BLOCKTXN_DEPTH);
        CInv inv;
        inv.type = FindNodeState(pfrom->GetId())->fWantsCompactWitness ? INV_WITNESS_BLOCK : INV_BLOCK;
        inv.hash = req.block_hash;
        // Goes to the end of the peer's own "getdata" queue, behind requests still waiting there,
        // and is served by the same code as an ordinary "getdata".
        pfrom->vRecvGetData.push_back(inv);
        ProcessGetData(pfrom, Params().Consensus(), connman, interruptMsgProc);
        return true;
    }
    // Read in the layout of the block's own height: the tip's may differ
    // within ten blocks after a layout switch.
    const BlockLayout layout = GetBlockLayout(pindex->nHeight);
    bool fRead = false;
    if (layout == BlockLayout::BLOCK) fRead = ServeFromDisk<CBlock>(pindex, req, pfrom, connman);
    if (layout == BlockLayout::BLOCK2) fRead = ServeFromDisk<CBlock2>(pindex, req, pfrom, connman);
    if (layout == BlockLayout::BLOCK3) fRead = ServeFromDisk<CBlock3>(pindex, req, pfrom, connman);
    // A read failure is our own trouble: it is logged, the peer gets no answer and loses no
    // points.
    if (!fRead) error("ProcessGetBlockTxn: cannot load block from disk");
    return true;
}

namespace {

/** A block rebuilt at once from the pool, without download bookkeeping. */
template <typename Block>
bool ImmediateReconstruction(CNode* pfrom, const CBlockHeaderAndShortTxIDs& cmpctblock, const CBlockIndex* pindex,
                             CConnman& connman)
{
    auto pblock = std::make_shared<Block>();
    {
        LOCK(cs_main);
        PartiallyDownloadedBlock tempBlock(&mempool);
        // Here any status but OK merely ends the attempt, without points or a fallback request.
        // The empty transaction list given to FillBlock means that it succeeds only if the pool
        // and the extra transactions supplied everything.
        if (tempBlock.InitData(cmpctblock, vExtraTxnForCompact) != RECONSTRUCT_OK) return true;
        if (tempBlock.FillBlock(*pblock, std::vector<SharedTransaction>()) != RECONSTRUCT_OK) return true;
        mapBlockSource.emplace(pblock->GetHash(), std::make_pair(pfrom->GetId(), false));
    }
    SetStrings(*pblock, cmpctblock.certificate);
    Deliver(pfrom, pblock, connman, "CMPCTBLOCK");
    return true;
}

// The plain layout differs in its last step: Deliver has validated the block by the time it
// returns, so the result can be used to settle the download. For the other layouts Deliver only
// starts the certificate exchange and there is no result yet.
template <>
bool ImmediateReconstruction<CBlock>(CNode* pfrom, const CBlockHeaderAndShortTxIDs& cmpctblock,
                                     const CBlockIndex* pindex, CConnman& connman)
{
    auto pblock = std::make_shared<CBlock>();
    {
        LOCK(cs_main);
        PartiallyDownloadedBlock tempBlock(&mempool);
        if (tempBlock.InitData(cmpctblock, vExtraTxnForCompact) != RECONSTRUCT_OK) return true;
        if (tempBlock.FillBlock(*pblock, std::vector<SharedTransaction>()) != RECONSTRUCT_OK) return true;
        mapBlockSource.emplace(pblock->GetHash(), std::make_pair(pfrom->GetId(), false));
    }
    Deliver(pfrom, pblock, connman, "CMPCTBLOCK");
    // Clears the request of the peer that was to deliver it.
    LOCK(cs_main);
    // Tested after delivery and only then cleared: if the rebuilt block did not reach this
    // validity, the request to the other peer stays open and can still bring a good copy.
    if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS)) MarkBlockAsReceived(pblock->GetHash());
    return true;
}

} // namespace

// Works in three stages: the parent must be known, the header must be accepted, and then one
// cs_main section decides what to do with the block. That section only sets flags for the steps
// that can lead to validation; they run after the lock is released. Every outcome returns true,
// and faults are charged as points.
bool ProcessCmpctBlockMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived, CConnman& connman,
                              const std::atomic<bool>& interruptMsgProc)
{
    const CChainParams& chainparams = Params();
    CBlockHeaderAndShortTxIDs cmpctblock;
    vRecv >> cmpctblock;
    const CNetMsgMaker msgMaker(pfrom->GetSendVersion());

    {
        LOCK(cs_main);
        // The compact block is dropped whether or not headers are asked for; during the initial
        // download not even the request is sent.
        if (mapBlockIndex.find(cmpctblock.header.hashPrevBlock) == mapBlockIndex.end()) {
            // An unconnecting header: catch up on the headers first.
            if (!IsInitialBlockDownload()) {
                connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::GETHEADERS, chainActive.GetLocator(pindexBestHeader),
                                                         uint256()));
            }
            return true;
        }
    }

    const CBlockIndex* pindex = nullptr;
    CValidationState state;
    // Runs without cs_main, so the chain may move before the lock is taken again; everything about
    // the tip is therefore read afresh below. An invalid header with a score of 0 is dropped
    // without points.
    if (!ProcessNewBlockHeaders({cmpctblock.header}, state, chainparams, &pindex)) {
        int nDoS = 0;
        if (state.IsInvalid(nDoS)) {
            if (nDoS > 0) {
                LOCK(cs_main);
                Misbehaving(pfrom->GetId(), nDoS);
            }
            LogPrint("net", "Peer %d sent us invalid header via cmpctblock\n", pfrom->GetId());
            return true;
        }
    }
    // Without the header's entry nothing below can be decided.
    if (pindex == nullptr) return true;

    bool fReEnterBlockTxn = false;
    bool fReEnterHeaders = false;
    // Carries a message from this node to itself, hence our own protocol version and not the
    // peer's.
    CDataStream reEnterStream(STREAM_NETWORK, PROTOCOL_VERSION);
    BlockLayout layout;
    bool fImmediate = false;
    {
        LOCK(cs_main);
        const int nHeight = chainActive.Height();
        // Fixed together with the height under the lock and reused after it, so that a tip moving
        // meanwhile cannot change the block type chosen for an immediate rebuild.
        layout = GetBlockLayout(nHeight + 1);
        // Stands before the early returns, because the peer has shown that it knows this block
        // even if we do not need it.
        UpdateBlockAvailability(pfrom->GetId(), pindex->GetBlockHash());
        const auto blockInFlightIt = mapBlocksInFlight.find(pindex->GetBlockHash());
        const bool fAlreadyInFlight = blockInFlightIt != mapBlocksInFlight.end();

        if (pindex->nStatus & BLOCK_HAVE_DATA) return true;

        // No more work than the tip (equal work is not enough), or transactions once known whose
        // data is gone, as after pruning. The pool is unlikely to help with such a block, so it is
        // fetched whole, and only if a request for it was already open.
        if (pindex->nChainWork <= chainActive.Tip()->nChainWork || pindex->nTx != 0) {
            if (fAlreadyInFlight) SendGetData(pfrom, connman, pindex->GetBlockHash(), pindex->pprev);
            return true;
        }
        // A block that somebody was already asked for goes on even when direct fetching is off.
        if (!fAlreadyInFlight && !CanDirectFetch(chainparams.Consensus())) return true;

        CNodeState* nodestate = FindNodeState(pfrom->GetId());
        // With witness active after the parent, a compact block from a peer that has not agreed on
        // a fitting version cannot be used.
        if (IsWitnessEnabled(pindex->pprev, chainparams.Consensus()) && !nodestate->fCompactVersionOk) return true;

        // With the tip at 100, heights up to 102 are rebuilt; 103 goes to the branch for blocks
        // too far ahead.
        if (pindex->nHeight <= nHeight + 2) {
            // The download is tracked when nobody has it and this peer has a free slot, or when
            // this peer already has it. If another peer has it, or the slots are full, the block
            // is only tried at once from the pool.
            if ((!fAlreadyInFlight && nodestate->nBlocksRequested < MAX_BLOCKS_IN_TRANSIT_PER_PEER) ||
                (fAlreadyInFlight && blockInFlightIt->second.first == pfrom->GetId())) {
                std::list<QueuedBlock>::iterator* queuedBlockIt = nullptr;
                std::list<QueuedBlock>::iterator itQueued;
                queuedBlockIt = &itQueued;
                // False means that this peer already had the block in flight. If it was requested
                // whole there is no partial block yet and one is attached now; if there is one, a
                // rebuild is under way and the repeated message is ignored. For a new entry the
                // call must have attached the partial block itself, as it is dereferenced right
                // after.
                if (!MarkBlockAsInFlight(pfrom->GetId(), pindex->GetBlockHash(), pindex, queuedBlockIt)) {
                    if (!(*queuedBlockIt)->pPartialBlock) {
                        (*queuedBlockIt)->pPartialBlock.reset(new PartiallyDownloadedBlock(&mempool));
                    } else {
                        LogPrint("net", "Peer sent us compact block we were already syncing!\n");
                        return true;
                    }
                }
                PartiallyDownloadedBlock& partialBlock = *(*queuedBlockIt)->pPartialBlock;
                const ReconstructionStatus status = partialBlock.InitData(cmpctblock, vExtraTxnForCompact);
                if (status == RECONSTRUCT_INVALID) {
                    MarkBlockAsReceived(pindex->GetBlockHash());
                    Misbehaving(pfrom->GetId(), 100);
                    LogPrint("net", "Peer %d sent us invalid compact block\n", pfrom->GetId());
                    return true;
                }
                // The in-flight entry is kept, so the whole block is still accounted to this peer.
                if (status == RECONSTRUCT_FAILED) {
                    SendGetData(pfrom, connman, cmpctblock.header.GetHash(), pindex->pprev);
                    return true;
                }
                BlockTransactionsRequest req;
                // Collects the positions that the pool could not supply: of 4 transactions with 1
                // and 3 missing, the request carries 1 and 3.
                for (size_t i = 0; i < cmpctblock.BlockTxCount(); i++) {
                    if (!partialBlock.IsTxAvailable(i)) req.indexes.push_back(static_cast<uint16_t>(i));
                }
                // Nothing is missing, so an empty "blocktxn" is made up and processed as if the
                // peer had sent it. The certificate must be copied into it, since ProcessBlockTxn
                // takes it from that message and not from the compact block.
                if (req.indexes.empty()) {
                    BlockTransactions txn;
                    txn.block_hash = cmpctblock.header.GetHash();
                    txn.certificate = cmpctblock.certificate;
                    reEnterStream << txn;
                    fReEnterBlockTxn = true;
                } else {
                    req.block_hash = pindex->GetBlockHash();
                    connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::GETBLOCKTXN, req));
                }
            } else {
                fImmediate = true;
            }
        } else {
            // The block is wanted but outside the window for rebuilding, so the open request is
            // turned into one for the whole block.
            if (fAlreadyInFlight) {
                SendGetData(pfrom, connman, pindex->GetBlockHash(), pindex->pprev);
                return true;
            }
            // Too far ahead: take it as a lone header, in the layout of the next block.
            WriteCompactSize(reEnterStream, 1);
            // A count of one followed by a block without transactions is the form of a "headers"
            // message with a single entry.
            if (layout == BlockLayout::BLOCK) reEnterStream << CBlock(cmpctblock.header);
            if (layout == BlockLayout::BLOCK2) reEnterStream << CBlock2(cmpctblock.header);
            if (layout == BlockLayout::BLOCK3) reEnterStream << CBlock3(cmpctblock.header);
            fReEnterHeaders = true;
        }
    }

    // From here on cs_main is released. Re-entering with it held would keep it locked right
    // through validation.
    if (fImmediate) {
        if (layout == BlockLayout::BLOCK) return ImmediateReconstruction<CBlock>(pfrom, cmpctblock, pindex, connman);
        if (layout == BlockLayout::BLOCK2) return ImmediateReconstruction<CBlock2>(pfrom, cmpctblock, pindex, connman);
        return ImmediateReconstruction<CBlock3>(pfrom, cmpctblock, pindex, connman);
    }
    if (fReEnterBlockTxn) {
        return ProcessMessage(pfrom, NetMsgType::BLOCKTXN, reEnterStream, nTimeReceived, chainparams, connman,
                              interruptMsgProc);
    }
    if (fReEnterHeaders) {
        return ProcessMessage(pfrom, NetMsgType::HEADERS, reEnterStream, nTimeReceived, chainparams, connman,
                              interruptMsgProc);
    }
    return true;
}
