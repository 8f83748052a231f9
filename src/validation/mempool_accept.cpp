// Memory-pool acceptance: the checks one unconfirmed transaction passes on
// its way into the pool, replacement of the pool transactions it conflicts
// with, the size limiter and the tracker of block-conflict evictions.
#include "validation/validation.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/utilmoneystr.h"
#include "base/utiltime.h"
#include "mempool/policy.h"
#include "mempool/txmempool.h"
#include "storage/coins.h"
#include "types/chainparams.h"
#include "validation/validationinterface.h"

#include <algorithm>
#include <set>

namespace {

/** A transaction signals replaceability when any input's sequence is below 0xfffffffe. */
bool SignalsReplaceability(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        // The limit is 0xffffffff - 1, so a sequence of 0xfffffffd signals, while 0xfffffffe,
        // which still leaves the lock time in force, and 0xffffffff do not.
        if (txin.nSequence < std::numeric_limits<unsigned int>::max() - 1) return true;
    }
    return false;
}

// Runs the checks that need no coins first, then gathers conflicts, fetches coins, tests policy
// and fees, and leaves the scripts for last. Pool entries are removed or added only after both
// script passes, so a refusal before that point leaves the conflicting transactions where they
// are. Hashes of coin records this attempt loads are collected in vHashTxnToUncache for the caller
// to drop on failure.
bool AcceptToMemoryPoolWorker(CTxMemPool& pool, CValidationState& state, const SharedTransaction& ptx, bool fLimitFree,
                              bool* pfMissingInputs, int64_t nAcceptTime, std::list<SharedTransaction>* plTxnReplaced,
                              bool fOverrideMempoolLimit, const CAmount& nAbsurdFee,
                              std::vector<uint256>& vHashTxnToUncache)
{
    const CTransaction& tx = *ptx;
    const uint256 hash = tx.GetHash();
    // Cleared up front, so that true after a failure can only mean that an input was not found.
    if (pfMissingInputs) *pfMissingInputs = false;

    if (!CheckTransaction(tx, state)) return false;

    // A coinbase is valid only inside a block, so a loose one gets the full score of 100.
    if (tx.IsCoinbaseTx()) return state.DoS(100, false, REJECT_INVALID, "coinbase");

    const bool fWitnessEnabled = IsWitnessEnabled(chainActive.Tip(), Params().Consensus());
    if (!GetBoolArg("-prematurewitness", false) && tx.HasWitnessData() && !fWitnessEnabled) {
        return state.DoS(0, false, REJECT_NONSTANDARD, "no-witness-yet", true);
    }

    std::string reason;
    if (fRequireStandard && !IsStandardTx(tx, reason, fWitnessEnabled)) {
        return state.DoS(0, false, REJECT_NONSTANDARD, reason);
    }

    // The score is zero because the same transaction can become final later.
    if (!CheckFinalTx(tx, STANDARD_LOCKTIME_VERIFY_FLAGS)) {
        return state.DoS(0, false, REJECT_NONSTANDARD, "non-final");
    }

    // Must precede the conflict search: a transaction already pooled would find itself in
    // mapNextTx as the spender of its own inputs and be taken for its own conflict.
    if (pool.exists(hash)) return state.Invalid(false, REJECT_ALREADY_KNOWN, "txn-already-in-mempool");

    std::set<uint256> setConflicts;
    {
        LOCK(pool.cs);
        for (const CTxIn& txin : tx.vin) {
            // mapNextTx leads from a spent outpoint to the pool transaction that spends it, so a
            // hit is a double spend within the pool.
            auto itConflicting = pool.mapNextTx.find(&txin.prevout);
            if (itConflicting == pool.mapNextTx.end()) continue;
            const CTransaction* ptxConflicting = itConflicting->second;
            // One pool transaction may share several inputs with this one; it is tested and
            // recorded once.
            if (setConflicts.count(ptxConflicting->GetHash())) continue;
            // Each direct conflict must signal by its own inputs; a signal in one of its ancestors
            // is not looked for. A single conflict that does not signal refuses the whole
            // replacement.
            if (!fEnableReplacement || !SignalsReplaceability(*ptxConflicting)) {
                return state.Invalid(false, REJECT_CONFLICT, "txn-mempool-conflict");
            }
            setConflicts.insert(ptxConflicting->GetHash());
        }
    }

    // The view starts on an empty backend and returns to it below, so dummy has to be declared
    // before view and outlive it.
    CCoinsView dummy;
    CCoinsViewCache view(&dummy);
    CAmount nValueIn = 0;
    LockPoints lp;
    {
        LOCK(pool.cs);
        CCoinsViewMemPool viewMemPool(pcoinsTip, pool);
        view.SetBackend(&viewMemPool);

        // Sampled before the lookup, which may itself load the record into pcoinsTip. Only records
        // that were absent before this attempt may be uncached afterwards.
        const bool fHadTxInCache = pcoinsTip->HaveCoinsInCache(hash);
        // The pool was ruled out above, so a record under the transaction's own hash means the
        // chain state already holds outputs of it.
        if (view.HaveCoins(hash)) {
            if (!fHadTxInCache) vHashTxnToUncache.push_back(hash);
            return state.Invalid(false, REJECT_ALREADY_KNOWN, "txn-already-known");
        }

        for (const CTxIn& txin : tx.vin) {
            // Again asked before HaveCoins, for the same reason.
            if (!pcoinsTip->HaveCoinsInCache(txin.prevout.hash)) vHashTxnToUncache.push_back(txin.prevout.hash);
            if (!view.HaveCoins(txin.prevout.hash)) {
                // The state is left untouched here, so the caller learns only from this flag that
                // inputs are unknown rather than invalid.
                if (pfMissingInputs) *pfMissingInputs = true;
                return false;
            }
        }

        // The loop above proved only that a coin record exists for each source transaction; this
        // looks at the particular outputs being spent.
        if (!view.HaveInputs(tx)) return state.Invalid(false, REJECT_DUPLICATE, "bad-txns-inputs-spent");

        // Cache the best block, then cut the view loose: from here on it
        // answers only from the records fetched above.
        view.GetBestBlock();
        nValueIn = view.GetValueIn(tx);
        // viewMemPool dies at the end of this block while view is used until the end of the
        // function, so leaving it as backend would dangle.
        view.SetBackend(&dummy);

        // Fills lp as well, which then travels in the pool entry so that the locks can be tested
        // again later without recomputing them.
        if (!CheckSequenceLocks(tx, STANDARD_LOCKTIME_VERIFY_FLAGS, &lp)) {
            return state.DoS(0, false, REJECT_NONSTANDARD, "non-BIP68-final");
        }
    }

    if (fRequireStandard && !AreInputsStandard(tx, view)) {
        return state.Invalid(false, REJECT_NONSTANDARD, "bad-txns-nonstandard-inputs");
    }
    if (tx.HasWitnessData() && fRequireStandard && !IsWitnessStandard(tx, view)) {
        return state.DoS(0, false, REJECT_NONSTANDARD, "bad-witness-nonstandard", true);
    }

    const int64_t nSigOpsCost = GetTransactionSigOpCost(tx, view, STANDARD_VERIFY_FLAGS);
    const CAmount nValueOut = tx.GetValueOut();
    const CAmount nFees = nValueIn - nValueOut;
    // Starts as the fee really paid, to which ApplyDelta adds any adjustment set for this hash.
    // The minimum-fee and replacement tests use the adjusted value, the absurd-fee test the real
    // one: a fee of 1000 with a delta of 5000 counts as 6000 for the former and 1000 for the
    // latter.
    CAmount nModifiedFees = nFees;
    pool.ApplyDelta(hash, nModifiedFees);

    bool fSpendsCoinbase = false;
    for (const CTxIn& txin : tx.vin) {
        const CCoins* coins = view.AccessCoins(txin.prevout.hash);
        if (coins->IsCoinBase()) {
            fSpendsCoinbase = true;
            break;
        }
    }

    CTxMemPoolEntry entry(ptx, nFees, nAcceptTime, chainActive.Height(), fSpendsCoinbase, nSigOpsCost, lp);
    // The same size measure is read from the pool entries below, which keeps the fee rates
    // comparable.
    const unsigned int nSize = entry.GetTxSize();

    if (nSigOpsCost > MAX_STANDARD_TX_SIGOPS_COST) {
        return state.DoS(0, false, REJECT_NONSTANDARD, "bad-txns-too-many-sigops", false, strprintf("%d", nSigOpsCost));
    }

    // The pool's own floor is a rate per 1000 bytes: at a rate of 2000, a transaction of 250 bytes
    // must pay 500. A result of zero switches the test off.
    const CAmount mempoolRejectFee =
        pool.GetMinFee(GetMaxMempoolBytes()).GetFee(nSize);
    if (mempoolRejectFee > 0 && nModifiedFees < mempoolRejectFee) {
        return state.DoS(0, false, REJECT_INSUFFICIENT_FEE, "mempool min fee not met", false,
                         strprintf("%d < %d", nFees, mempoolRejectFee));
    }

    // Callers that pass fLimitFree as false skip the relay minimum, but not the pool floor above.
    if (fLimitFree && nModifiedFees < ::minRelayTxFee.GetFee(nSize)) {
        return state.DoS(0, false, REJECT_INSUFFICIENT_FEE, "min relay fee not met");
    }

    // Zero means no cap. The cap protects a sender from overpaying by mistake, so it is not a rule
    // about validity.
    if (nAbsurdFee && nFees > nAbsurdFee) {
        return state.Invalid(false, REJECT_HIGH_FEE, "absurdly-high-fee", strprintf("%d > %d", nFees, nAbsurdFee));
    }

    CTxMemPool::EntrySet setAncestors;
    const size_t nLimitAncestors = GetArg("-limitancestorcount", DEFAULT_ANCESTOR_LIMIT);
    // The size options are given in thousands of bytes: 101 becomes 101000.
    const size_t nLimitAncestorSize = GetArg("-limitancestorsize", DEFAULT_ANCESTOR_SIZE_LIMIT) * 1000;
    const size_t nLimitDescendants = GetArg("-limitdescendantcount", DEFAULT_DESCENDANT_LIMIT);
    const size_t nLimitDescendantSize = GetArg("-limitdescendantsize", DEFAULT_DESCENDANT_SIZE_LIMIT) * 1000;
    std::string errString;
    // Besides testing the chain limits, this fills setAncestors, which is needed for the conflict
    // test below and again when the entry is added.
    if (!pool.CalculateMemPoolAncestors(entry, setAncestors, nLimitAncestors, nLimitAncestorSize, nLimitDescendants,
                                        nLimitDescendantSize, errString)) {
        return state.DoS(0, false, REJECT_NONSTANDARD, "too-long-mempool-chain", false, errString);
    }

    for (CTxMemPool::EntryIter ancestorIt : setAncestors) {
        const uint256& hashAncestor = ancestorIt->GetTxid();
        // Replacing a conflict that is also an ancestor would remove the very outputs this
        // transaction depends on.
        if (setConflicts.count(hashAncestor)) {
            return state.DoS(10, false, REJECT_INVALID, "bad-txns-spends-conflicting-tx", false,
                             strprintf("%s spends conflicting transaction %s", hash.ToString(), hashAncestor.ToString()));
        }
    }

    {
        // One hold of the lock covers judging the conflicts, removing them and adding the new
        // entry, so another thread cannot see the pool between these steps.
        LOCK(pool.cs);

        // Stays empty when there are no conflicts, which turns the later logging and removal into
        // no-ops.
        CTxMemPool::EntrySet allConflicting;
        CAmount nConflictingFees = 0;
        size_t nConflictingSize = 0;
        if (!setConflicts.empty()) {
            const CFeeRate newFeeRate(nModifiedFees, nSize);
            std::set<uint256> setConflictsParents;
            uint64_t nConflictingCount = 0;
            CTxMemPool::EntrySet setIterConflicting;
            for (const uint256& hashConflicting : setConflicts) {
                auto mi = pool.mapTx.find(hashConflicting);
                // The lock was released after the conflicts were gathered, so a hash may have left
                // the pool since.
                if (mi == pool.mapTx.end()) continue;
                setIterConflicting.insert(mi);
            }
            for (CTxMemPool::EntryIter mi : setIterConflicting) {
                const CFeeRate oldFeeRate(mi->GetModFee(), mi->GetTxSize());
                // The new rate must beat that of each direct conflict, and a tie loses. Paying 600
                // for 300 bytes does not replace 300 for 100 bytes: the total is higher, but the
                // rate is 2 against 3.
                if (newFeeRate <= oldFeeRate) {
                    return state.DoS(0, false, REJECT_INSUFFICIENT_FEE, "insufficient fee", false,
                                     strprintf("rejecting replacement %s; new feerate %s <= old feerate %s",
                                               hash.ToString(), newFeeRate.ToString(), oldFeeRate.ToString()));
                }
                for (const CTxIn& txin : mi->GetTransaction().vin) setConflictsParents.insert(txin.prevout.hash);
                // This sum is an upper bound that costs no graph walk: two conflicts sharing one
                // child count 2 + 2 = 4, though only three transactions would go. It is tested
                // before the descendants are collected, to bound that work.
                nConflictingCount += mi->GetCountWithDescendants();
            }
            if (nConflictingCount > MAX_REPLACEMENT_CANDIDATES) {
                return state.DoS(0, false, REJECT_NONSTANDARD, "too many potential replacements", false,
                                 strprintf("rejecting replacement %s; too many potential replacements (%d > %d)\n",
                                           hash.ToString(), nConflictingCount, MAX_REPLACEMENT_CANDIDATES));
            }
            // Collecting into one set counts a shared descendant once in the fee and size sums
            // that follow.
            for (CTxMemPool::EntryIter it : setIterConflicting) pool.CalculateDescendants(it, allConflicting);
            for (CTxMemPool::EntryIter it : allConflicting) {
                nConflictingFees += it->GetModFee();
                nConflictingSize += it->GetTxSize();
            }

            for (unsigned int j = 0; j < tx.vin.size(); j++) {
                // An unconfirmed input is allowed only if a replaced transaction already spent
                // from the same parent. Confirmed parents are not in mapTx and pass.
                if (!setConflictsParents.count(tx.vin[j].prevout.hash) && pool.mapTx.count(tx.vin[j].prevout.hash)) {
                    return state.DoS(0, false, REJECT_NONSTANDARD, "replacement-adds-unconfirmed", false,
                                     strprintf("replacement %s adds unconfirmed input, idx %d", hash.ToString(), j));
                }
            }

            if (nModifiedFees < nConflictingFees) {
                return state.DoS(0, false, REJECT_INSUFFICIENT_FEE, "insufficient fee", false,
                                 strprintf("rejecting replacement %s, less fees than conflicting txs; %s < %s",
                                           hash.ToString(), FormatMoney(nModifiedFees), FormatMoney(nConflictingFees)));
            }

            // Cannot be negative after the test above. The surplus must also pay for relaying the
            // new transaction: if the replaced ones paid 5000 and the incremental rate is 1000 per
            // 1000 bytes, a replacement of 400 bytes needs at least 5400.
            const CAmount nDeltaFees = nModifiedFees - nConflictingFees;
            if (nDeltaFees < ::incrementalRelayFee.GetFee(nSize)) {
                return state.DoS(0, false, REJECT_INSUFFICIENT_FEE, "insufficient fee", false,
                                 strprintf("rejecting replacement %s, not enough additional fees to relay; %s < %s",
                                           hash.ToString(), FormatMoney(nDeltaFees),
                                           FormatMoney(::incrementalRelayFee.GetFee(nSize))));
            }
        }

        unsigned int scriptVerifyFlags = STANDARD_VERIFY_FLAGS;
        if (!fRequireStandard) {
            scriptVerifyFlags =
                static_cast<unsigned int>(GetArg("-promiscuousmempoolflags", static_cast<int64_t>(scriptVerifyFlags)));
        }

        PrecomputedTransactionData txdata(tx);
        if (!CheckInputs(tx, state, view, true, scriptVerifyFlags, true, txdata)) {
            // A witness stripped on the way makes a legacy spend look like a
            // failed witness spend: flag the state so the sender keeps its standing.
            CValidationState stateDummy;
            // Clean stack is off in both reruns, so they differ only in the witness flag: passing
            // without it and failing with it puts the blame on the witness. stateDummy keeps the
            // first failure's reason in state intact.
            if (!tx.HasWitnessData() &&
                CheckInputs(tx, stateDummy, view, true, scriptVerifyFlags & ~(SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_CLEAN_STACK),
                            true, txdata) &&
                !CheckInputs(tx, stateDummy, view, true, scriptVerifyFlags & ~SCRIPT_VERIFY_CLEAN_STACK, true, txdata)) {
                state.SetCorruptionPossible();
            }
            return false;
        }

        // The first pass may have run with flags chosen by option, so the mandatory rules are
        // checked on their own before anything enters the pool.
        if (!CheckInputs(tx, state, view, true, MANDATORY_SCRIPT_VERIFY_FLAGS, true, txdata)) {
            return error("%s: BUG! PLEASE REPORT THIS! ConnectInputs failed against MANDATORY but not STANDARD flags %s, %s",
                         "AcceptToMemoryPoolWorker", hash.ToString(), FormatStateMessage(state));
        }

        for (CTxMemPool::EntryIter it : allConflicting) {
            LogPrint("mempool", "replacing tx %s with %s for %s TVN additional fees, %d delta bytes\n",
                     it->GetTxid().ToString(), hash.ToString(), FormatMoney(nModifiedFees - nConflictingFees),
                     static_cast<int>(nSize) - static_cast<int>(nConflictingSize));
            // The shared pointers must be taken before RemoveStaged, which invalidates these
            // iterators.
            if (plTxnReplaced) plTxnReplaced->push_back(it->GetSharedTransaction());
        }
        pool.RemoveStaged(allConflicting, false, MemPoolRemovalReason::REPLACED_BY_FEE);

        // Fee estimation learns only from transactions whose confirmation time reflects their own
        // fee: no replacements, no unconfirmed parents, and a node whose tip is recent and at most
        // one block behind the best header.
        const bool fValidForFeeEstimation = setConflicts.empty() && !IsInitialBlockDownload() &&
                                            chainActive.Tip()->GetBlockTime() >= GetTime() - MAX_FEE_ESTIMATION_TIP_AGE &&
                                            (!pindexBestHeader || chainActive.Height() >= pindexBestHeader->nHeight - 1) &&
                                            pool.HasNoInputsOf(tx);

        pool.addUnchecked(hash, entry, setAncestors, fValidForFeeEstimation);

        if (!fOverrideMempoolLimit) {
            // The expiry option is in hours and becomes seconds: 72 gives 259200.
            LimitMempoolSize(pool, GetMaxMempoolBytes(),
                             GetArg("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY) * 60 * 60);
            // Trimming runs after the insertion and may evict the newcomer itself, so its presence
            // has to be asked for again.
            if (!pool.exists(hash)) return state.DoS(0, false, REJECT_INSUFFICIENT_FEE, "mempool full");
        }
    }

    // Sent after the pool lock taken above is released; the null block and -1 stand for a
    // transaction that is not in a block.
    GetMainSignals().SyncTransaction(tx, nullptr, -1);
    return true;
}

} // namespace

// Takes the entry time from the caller, which lets a reloaded transaction keep its original age.
bool AcceptToMemoryPoolWithTime(CTxMemPool& pool, CValidationState& state, const SharedTransaction& tx, bool fLimitFree,
                                bool* pfMissingInputs, int64_t nAcceptTime, std::list<SharedTransaction>* plTxnReplaced,
                                bool fOverrideMempoolLimit, CAmount nAbsurdFee)
{
    std::vector<uint256> vHashTxToUncache;
    const bool res = AcceptToMemoryPoolWorker(pool, state, tx, fLimitFree, pfMissingInputs, nAcceptTime, plTxnReplaced,
                                              fOverrideMempoolLimit, nAbsurdFee, vHashTxToUncache);
    // A refused transaction must not leave the coin cache larger; otherwise a run of refusals
    // would fill it with records nobody needs.
    if (!res) {
        for (const uint256& hashTx : vHashTxToUncache) pcoinsTip->Uncache(hashTx);
    }
    // Runs after success and failure alike, as both may have changed the cache. A separate state
    // keeps a flush error out of the verdict on the transaction.
    CValidationState stateDummy;
    FlushStateToDisk(stateDummy, FlushStateMode::PERIODIC);
    return res;
}

bool AcceptToMemoryPool(CTxMemPool& pool, CValidationState& state, const SharedTransaction& tx, bool fLimitFree,
                        bool* pfMissingInputs, std::list<SharedTransaction>* plTxnReplaced, bool fOverrideMempoolLimit,
                        CAmount nAbsurdFee)
{
    return AcceptToMemoryPoolWithTime(pool, state, tx, fLimitFree, pfMissingInputs, GetTime(), plTxnReplaced,
                                      fOverrideMempoolLimit, nAbsurdFee);
}

void LimitMempoolSize(CTxMemPool& pool, size_t limit, unsigned long age)
{
    // Old entries go first, so that trimming by size evicts by fee only what is still over the
    // limit.
    const int expired = pool.Expire(GetTime() - static_cast<int64_t>(age));
    if (expired != 0) LogPrint("mempool", "Expired %i transactions from the memory pool\n", expired);

    std::vector<uint256> vNoSpendsRemaining;
    // Reports the transactions whose outputs no pool entry spends any more; their coin records
    // need not stay cached.
    pool.TrimToSize(limit, &vNoSpendsRemaining);
    for (const uint256& removed : vNoSpendsRemaining) pcoinsTip->Uncache(removed);
}

// The pool stores the address of conflictedTxs, so the tracker must stay where it was built and
// must not outlive the pool.
MemPoolConflictRemovalTracker::MemPoolConflictRemovalTracker(CTxMemPool& _pool) : pool(_pool)
{
    LOCK(pool.cs);
    pool.vBlockConflictSinks.push_back(&conflictedTxs);
}

MemPoolConflictRemovalTracker::~MemPoolConflictRemovalTracker()
{
    {
        LOCK(pool.cs);
        std::vector<std::vector<SharedTransaction>*>& vSinks = pool.vBlockConflictSinks;
        // Found by address, so other trackers registered at the same time keep their sinks.
        vSinks.erase(std::find(vSinks.begin(), vSinks.end(), &conflictedTxs));
    }
    // Listeners are notified only after the sink is gone and the lock taken here is released, so
    // the list can no longer grow during the loop.
    for (const SharedTransaction& tx : conflictedTxs) {
        GetMainSignals().SyncTransaction(*tx, nullptr, -1);
    }
    conflictedTxs.clear();
}
