// The "tx" branch: a transaction offered by a peer enters the memory pool and
// is relayed, or waits as an orphan for its parents, or is refused (told to
// the peer by "reject" and remembered in the filter of recent rejects). An
// accepted transaction may make its waiting orphans acceptable in turn.
#include "net/net_processing_branches.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "init/init.h"
#include "mempool/txmempool.h"
#include "net/net_processing.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "types/chainparams.h"
#include "validation/validation.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <list>
#include <set>
#include <vector>

// Takes a peer's transaction from raw message to its final outcome. ProcessTxMessage reads it,
// clears the pending request and tries the memory pool under cs_main. On success RelayTransaction
// gives every connected node an inventory item, not the transaction itself, and ResolveOrphans
// repeats the attempt for waiting descendants. On failure the transaction is either stored as an
// orphan while its parents are requested, or treated as refused. Both pool attempts add to one
// list of displaced transactions, which is handed to the compact-block extras at the end.
void RelayTransaction(const CTransaction& tx, CConnman& connman)
{
    const CInv inv(INV_TX, tx.GetHash());
    connman.ForEachNodeThen([&inv](CNode* pnode) { pnode->PushInventory(inv); }, [] {});
}

namespace {

/** Whether a refused transaction's id may stand for its content in the
 *  filter of recent rejects: not when witness data, which the id does not
 *  cover, or damaged data may have caused the refusal. */
bool RejectByTxid(const CTransaction& tx, const CValidationState& state)
{
    // Copies of a transaction with different witness data share one id, so remembering the id of a
    // bad copy would also shut out a good one.
    return !tx.HasWitnessData() && !state.CorruptionPossible();
}

/** Takes the orphans that spend the outputs of the accepted transaction into
 *  the pool, and then those that spend theirs. Caller holds cs_main. */
void ResolveOrphans(const CTransaction& tx, std::list<SharedTransaction>& lRemovedTxn, CConnman& connman)
{
    // Works breadth first through outputs that have just become spendable. A parent with two
    // outputs queues (parent, 0) and (parent, 1); an accepted orphan with three outputs appends
    // three more, so whole chains resolve without recursion.
    std::deque<COutPoint> vWorkQueue;
    for (uint32_t i = 0; i < tx.vout.size(); i++) vWorkQueue.emplace_back(tx.GetHash(), i);
    // Punished while these orphans are resolved; each peer at most once.
    std::set<NodeId> setMisbehaving;
    // Erasing waits until the loops end, because they still walk the orphan index and hold
    // references into its entries.
    std::vector<uint256> vEraseQueue;
    while (!vWorkQueue.empty()) {
        const auto itByPrev = mapOrphanTransactionsByPrev.find(vWorkQueue.front());
        vWorkQueue.pop_front();
        if (itByPrev == mapOrphanTransactionsByPrev.end()) continue;
        for (const auto& mi : itByPrev->second) {
            const SharedTransaction& porphanTx = mi->second.txOrphan;
            const CTransaction& orphanTx = *porphanTx;
            const uint256& orphanHash = orphanTx.GetHash();
            const NodeId fromPeer = mi->second.nFromPeer;
            // The remaining orphans of a punished peer are skipped, not erased, and stay in the
            // orphan map.
            if (setMisbehaving.count(fromPeer)) continue;

            // A state of its own: one peer's orphan must not blame another peer.
            CValidationState stateDummy;
            bool fMissingInputs2 = false;
            if (AcceptToMemoryPool(mempool, stateDummy, porphanTx, true, &fMissingInputs2, &lRemovedTxn)) {
                LogPrint("mempool", "   accepted orphan tx %s\n", orphanHash.ToString());
                RelayTransaction(orphanTx, connman);
                for (uint32_t i = 0; i < orphanTx.vout.size(); i++) vWorkQueue.emplace_back(orphanHash, i);
                vEraseQueue.push_back(orphanHash);
            } else if (!fMissingInputs2) {
                int nDos = 0;
                // A refusal with score 0 does not punish the sender, but the orphan is dropped all
                // the same.
                if (stateDummy.IsInvalid(nDos) && nDos > 0) {
                    Misbehaving(fromPeer, nDos);
                    setMisbehaving.insert(fromPeer);
                    LogPrint("mempool", "   invalid orphan tx %s\n", orphanHash.ToString());
                }
                LogPrint("mempool", "   removed orphan tx %s\n", orphanHash.ToString());
                vEraseQueue.push_back(orphanHash);
                if (RejectByTxid(orphanTx, stateDummy)) recentRejects->insert(orphanHash);
            }
            mempool.check(pcoinsTip);
        }
    }
    for (const uint256& hash : vEraseQueue) EraseOrphanTx(hash);
}

} // namespace

bool ProcessTxMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman)
{
    // With relay switched off, only a whitelisted peer with -whitelistrelay set gets through. For
    // others the payload stays unread, and returning true means the message counts as handled
    // without a penalty.
    if (!fRelayTxes && !(pfrom->fWhitelisted && GetBoolArg("-whitelistrelay", DEFAULT_WHITELISTRELAY))) {
        LogPrint("net", "transaction sent in violation of protocol peer=%d\n", pfrom->GetId());
        return true;
    }

    SharedTransaction ptx;
    // Reading happens before the lock and before any bookkeeping, so a malformed payload throws
    // with nothing changed.
    vRecv >> ptx;
    const CTransaction& tx = *ptx;

    const CInv inv(INV_TX, tx.GetHash());
    // The sender evidently has the transaction, so it need not be announced back to it.
    pfrom->AddInventoryKnown(inv);

    LOCK(cs_main);
    bool fMissingInputs = false;
    CValidationState state;
    // The request is settled whatever the outcome. Left in place, these entries would keep
    // treating the transaction as still awaited.
    pfrom->setAskFor.erase(inv.hash);
    mapAlreadyAskedFor.erase(inv.hash);

    std::list<SharedTransaction> lRemovedTxn;
    // When the transaction is already known, the pool is not tried: state stays valid and
    // fMissingInputs false, so control reaches the last branch and no reject is sent.
    if (!AlreadyHave(inv) && AcceptToMemoryPool(mempool, state, ptx, true, &fMissingInputs, &lRemovedTxn)) {
        mempool.check(pcoinsTip);
        RelayTransaction(tx, connman);
        pfrom->nLastTXTime = GetTime();
        LogPrint("mempool", "AcceptToMemoryPool: peer=%d: accepted %s (poolsz %u txn, %u kB)\n", pfrom->GetId(),
                 tx.GetHash().ToString(), mempool.size(), mempool.DynamicMemoryUsage() / 1000);
        ResolveOrphans(tx, lRemovedTxn, connman);
    } else if (fMissingInputs) {
        bool fRejectedParents = false;
        for (const CTxIn& txin : tx.vin) {
            // One refused parent is enough: the child could not be accepted without it, so it is
            // remembered as refused too instead of taking up orphan space.
            if (recentRejects->contains(txin.prevout.hash)) {
                fRejectedParents = true;
                break;
            }
        }
        if (fRejectedParents) {
            LogPrint("mempool", "not keeping orphan with rejected parents %s\n", tx.GetHash().ToString());
            recentRejects->insert(tx.GetHash());
        } else {
            // The flag is combined with INV_TX so that parents are requested with witness data
            // when both sides support it.
            const uint32_t nFetchFlags = (pfrom->GetLocalServices() & NODE_WITNESS) ?
                                             GetFetchFlags(pfrom, chainActive.Tip(), chainparams.Consensus()) :
                                             0;
            for (const CTxIn& txin : tx.vin) {
                const CInv invParent(INV_TX | nFetchFlags, txin.prevout.hash);
                pfrom->AddInventoryKnown(invParent);
                // Only parents not already held are requested, from the peer that sent the child,
                // as it is likely to have them.
                if (!AlreadyHave(invParent)) pfrom->AskFor(invParent);
            }
            AddOrphanTx(ptx, pfrom->GetId());
            // Clamps the setting before the narrowing cast: -5 becomes 0 and 5000000000 becomes
            // 4294967295 where unsigned int has 32 bits, instead of wrapping to an unrelated
            // limit. The limit is applied after the insertion, so the new orphan counts towards
            // it.
            const int64_t nMaxOrphans = std::max<int64_t>(0, GetArg("-maxorphantx", DEFAULT_MAX_ORPHAN_TRANSACTIONS));
            const unsigned int nEvicted = LimitOrphanTxSize(static_cast<unsigned int>(
                std::min<int64_t>(nMaxOrphans, std::numeric_limits<unsigned int>::max())));
            if (nEvicted > 0) LogPrint("mempool", "mapOrphan overflow, removed %u tx\n", nEvicted);
        }
    } else {
        if (RejectByTxid(tx, state)) {
            recentRejects->insert(tx.GetHash());
            // A refused transaction may still turn up in a block, and keeping it helps to rebuild
            // a compact one. The size test bounds the memory each kept transaction can take.
            if (RecursiveDynamicUsage(tx) < MAX_EXTRA_TXN_USAGE) AddToCompactExtraTransactions(ptx);
        } else if (tx.HasWitnessData() && RecursiveDynamicUsage(tx) < MAX_EXTRA_TXN_USAGE) {
            AddToCompactExtraTransactions(ptx);
        }

        if (pfrom->fWhitelisted && GetBoolArg("-whitelistforcerelay", DEFAULT_WHITELISTFORCERELAY)) {
            int nDoS = 0;
            // Relays again if the transaction was already known or was refused with score 0, which
            // lets a whitelisted peer rebroadcast through this node. A refusal with a positive
            // score is only logged.
            if (!state.IsInvalid(nDoS) || nDoS == 0) {
                LogPrintf("Force relaying tx %s from whitelisted peer=%d\n", tx.GetHash().ToString(), pfrom->GetId());
                RelayTransaction(tx, connman);
            } else {
                LogPrintf("Not relaying invalid transaction %s from whitelisted peer=%d (%s)\n", tx.GetHash().ToString(),
                          pfrom->GetId(), FormatStateMessage(state));
            }
        }
    }

    // Transactions pushed out of the pool, including by resolved orphans, may still be in a block
    // that other nodes build.
    for (const SharedTransaction& removedTx : lRemovedTxn) AddToCompactExtraTransactions(removedTx);

    int nDoS = 0;
    if (state.IsInvalid(nDoS)) {
        LogPrint("mempoolrej", "%s from peer=%d was not accepted: %s\n", tx.GetHash().ToString(), pfrom->GetId(),
                 FormatStateMessage(state));
        // Codes from REJECT_INTERNAL upwards are for local use and are not sent to peers.
        if (state.GetRejectCode() < REJECT_INTERNAL) {
            connman.PushMessage(pfrom, CNetMsgMaker(pfrom->GetSendVersion())
                                           .Make(NetMsgType::REJECT, std::string(NetMsgType::TX),
                                                 static_cast<unsigned char>(state.GetRejectCode()),
                                                 state.GetRejectReason().substr(0, MAX_REJECT_MESSAGE_LENGTH),
                                                 inv.hash));
        }
        // The score is separate from the reject message: a refusal with score 0 can be reported
        // without punishment, and an internal code can be punished without a report.
        if (nDoS > 0) Misbehaving(pfrom->GetId(), nDoS);
    }
    return true;
}
