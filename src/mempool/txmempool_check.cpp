// The pool's upkeep after a reorganisation, and its optional consistency check
// against the chain-state coins cache.
#include "mempool/txmempool.h"

#include "base/logging.h"
#include "base/random.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <cassert>
#include <limits>
#include <list>
#include <string>

namespace {

/** Confirmations a coinbase output needs at the next block's height before a
 *  pool transaction may spend it. Consensus asks for none; the pool does. */
const int32_t POOL_COINBASE_MATURITY = 100;

/** The height replayed transactions get in the check's copy of the coins. */
const int CHECK_REPLAY_HEIGHT = 1000000;

} // namespace

// Entries are judged in a first pass and removed in a second, so the loop never erases the entry
// it stands on. An entry goes when its lock time or sequence locks no longer hold at the new tip,
// or when it spends a coinbase output that is missing or too young.
void CTxMemPool::removeForReorg(const CCoinsViewCache* pcoins, unsigned int nMemPoolHeight, int flags)
{
    LOCK(cs);
    EntrySet txToRemove;
    for (EntryIter it = mapTx.begin(); it != mapTx.end(); ++it) {
        const CTransaction& tx = it->GetTransaction();
        LockPoints lp = it->GetEntryLockPoints();
        const bool validLP = TestLockPointValidity(&lp);
        if (!CheckFinalTx(tx, flags) || !CheckSequenceLocks(tx, flags, &lp, validLP)) {
            // Recomputed lock points are stored below whatever the outcome.
            txToRemove.insert(it);
        } else if (it->SpendsCoinbase()) {
            for (const CTxIn& txin : tx.vin) {
                // An input from a pool parent needs no coins lookup: the parent is judged in its
                // own turn, and if it goes, the descendant walk below takes this entry too.
                if (mapTx.find(txin.prevout.hash) != mapTx.end()) continue;
                const CCoins* coins = pcoins->AccessCoins(txin.prevout.hash);
                if (nCheckThreshold != 0) assert(coins);
                // Coins the view no longer has count as a reason to remove; with checking enabled
                // the assertion above stops first. For the age, at pool height 200 a coinbase from
                // height 101 gives 99 and its spender goes, while one from height 100 gives 100
                // and its spender stays.
                if (!coins || (coins->IsCoinBase() &&
                               static_cast<int32_t>(nMemPoolHeight - static_cast<uint32_t>(coins->nHeight)) <
                                   POOL_COINBASE_MATURITY)) {
                    txToRemove.insert(it);
                    break;
                }
            }
        }
        if (!validLP) mapTx.modify(it, update_lock_points(lp));
    }
    // CalculateDescendants puts the starting entry in the set as well and skips what an earlier
    // start already reached. Since the set then holds each descendant, no survivor counts a
    // removed entry as its ancestor, and RemoveStaged can be told not to update descendants.
    EntrySet setAllRemoves;
    for (EntryIter it : txToRemove) CalculateDescendants(it, setAllRemoves);
    RemoveStaged(setAllRemoves, false, MemPoolRemovalReason::REORGANISATION);
}

// Recomputes the pool's links, totals and byte counts from the transactions themselves and asserts
// that the stored values agree. It then replays the transactions on a copy of the coins, parents
// before children, to show that they can all be spent together.
void CTxMemPool::check(const CCoinsViewCache* pcoins) const
{
    if (nCheckThreshold == 0) return;
    // The check runs on a random share of calls. A ratio of 1 makes SetCheckRatio store
    // 4294967295, the same number as the bound given here, so a draw below the bound is under the
    // threshold.
    if (GetRand(std::numeric_limits<uint32_t>::max()) >= nCheckThreshold) return;

    {
        LOCK(cs);
        LogPrint("mempool", "Checking mempool with %u transactions and %u inputs\n", mapTx.size(), mapNextTx.size());
    }

    // The copy takes the replayed transactions; the pool's own cache stays as it is.
    CCoinsViewCache mempoolDuplicate(const_cast<CCoinsViewCache*>(pcoins));
    const int nSpendHeight = GetSpendHeight(mempoolDuplicate);

    LOCK(cs);
    uint64_t checkTotal = 0;
    uint64_t innerUsage = 0;
    std::list<EntryIter> waitingOnDependants;
    const uint64_t nNoLimit = std::numeric_limits<uint64_t>::max();
    for (EntryIter it = mapTx.begin(); it != mapTx.end(); ++it) {
        checkTotal += it->GetTxSize();
        innerUsage += it->GetMemoryUsage();
        const CTransaction& tx = it->GetTransaction();
        const auto linksiter = mapLinks.find(it);
        assert(linksiter != mapLinks.end());
        // The entry's shortcut pointer, set in addUnchecked, must lead to the very record that
        // mapLinks holds for it.
        assert(it->pLinks == &linksiter->second);
        const TxLinks& links = linksiter->second;
        // The 64 bytes per link must match what UpdateLinkSet adds and removeUnchecked subtracts,
        // or the final comparison with cachedInnerUsage fails.
        innerUsage += 64 * (links.parents.size() + links.children.size());

        bool fDependsWait = false;
        // Being a set, it holds a parent once even if several inputs spend it, just as the stored
        // parent links do.
        EntrySet setParentCheck;
        for (const CTxIn& txin : tx.vin) {
            const EntryIter it2 = mapTx.find(txin.prevout.hash);
            if (it2 != mapTx.end()) {
                const CTransaction& tx2 = it2->GetTransaction();
                assert(tx2.vout.size() > txin.prevout.n && !tx2.vout[txin.prevout.n].IsNull());
                fDependsWait = true;
                setParentCheck.insert(it2);
            } else {
                const CCoins* coins = pcoins->AccessCoins(txin.prevout.hash);
                // An input without a pool parent must spend an output that is still unspent in the
                // chain state.
                assert(coins && coins->IsAvailable(txin.prevout.n));
            }
            const auto it3 = mapNextTx.find(&txin.prevout);
            assert(it3 != mapNextTx.end());
            // The map finds keys by the outpoint's value, so a match alone could be a pointer into
            // another transaction with the same input. Comparing the addresses proves that the key
            // lives in this entry, and will not dangle while the entry stays.
            assert(it3->first == &txin.prevout);
            assert(it3->second == &tx);
        }
        assert(setParentCheck == GetMemPoolParents(it));

        // The ancestor totals against a search through the inputs.
        EntrySet setAncestors;
        std::string dummy;
        // With all limits at the maximum the search cannot stop early, so its result is not looked
        // at.
        CalculateMemPoolAncestors(*it, setAncestors, nNoLimit, nNoLimit, nNoLimit, nNoLimit, dummy);
        // An entry's stored totals include the entry itself: with two ancestors the count must be
        // 3. The sizes, fees and signature operations therefore also start from its own values.
        const uint64_t nCountCheck = setAncestors.size() + 1;
        uint64_t nSizeCheck = it->GetTxSize();
        CAmount nFeesCheck = it->GetModFee();
        int64_t nSigOpCheck = it->GetSigOpCost();
        for (EntryIter ancestorIt : setAncestors) {
            nSizeCheck += ancestorIt->GetTxSize();
            nFeesCheck += ancestorIt->GetModFee();
            nSigOpCheck += ancestorIt->GetSigOpCost();
        }
        assert(it->GetCountWithAncestors() == nCountCheck);
        assert(it->GetSizeWithAncestors() == nSizeCheck);
        assert(it->GetSigOpCostWithAncestors() == nSigOpCheck);
        assert(it->GetModFeesWithAncestors() == nFeesCheck);

        // The children against the spent-output map.
        EntrySet setChildrenCheck;
        const COutPoint first(tx.GetHash(), 0);
        uint64_t childSizes = 0;
        for (auto iter = mapNextTx.lower_bound(&first); iter != mapNextTx.end() && iter->first->hash == tx.GetHash(); ++iter) {
            const EntryIter childit = mapTx.find(iter->second->GetHash());
            assert(childit != mapTx.end());
            // A child that spends two outputs of this transaction appears twice in the scan, but
            // its size is added once.
            if (setChildrenCheck.insert(childit).second) childSizes += childit->GetTxSize();
        }
        assert(setChildrenCheck == GetMemPoolChildren(it));
        // Only direct children are summed, so this is a lower bound. An entry of 200 bytes with a
        // child of 300 and a grandchild of 150 stores 650, which passes against 500.
        assert(it->GetSizeWithDescendants() >= childSizes + it->GetTxSize());

        if (fDependsWait) {
            waitingOnDependants.push_back(it);
        } else {
            CValidationState state;
            const bool fCheckResult = tx.IsCoinbaseTx() || Consensus::CheckTxInputs(tx, state, mempoolDuplicate, nSpendHeight);
            assert(fCheckResult);
            // Applying the transaction to the copy spends its inputs and adds its outputs. Later
            // transactions can then find those outputs, and a second spender of the same input
            // would fail.
            UpdateCoins(tx, mempoolDuplicate, CHECK_REPLAY_HEIGHT);
        }
    }

    // Transactions with pool parents, once their parents are in the copy.
    unsigned int stepsSinceLastRemove = 0;
    // The queue is rotated until each transaction has found its inputs. One that is still short of
    // a parent goes to the back, and one that applies leaves for good, which may free others.
    while (!waitingOnDependants.empty()) {
        const EntryIter it = waitingOnDependants.front();
        waitingOnDependants.pop_front();
        const CTransaction& tx = it->GetTransaction();
        if (!mempoolDuplicate.HaveInputs(tx)) {
            waitingOnDependants.push_back(it);
            stepsSinceLastRemove++;
            // A full round without progress means that the rest can never apply. With three
            // waiting, two misses in a row pass, but the third compares 3 with 3 and fails. Any
            // success resets the count.
            assert(stepsSinceLastRemove < waitingOnDependants.size());
        } else {
            CValidationState state;
            const bool fCheckResult = tx.IsCoinbaseTx() || Consensus::CheckTxInputs(tx, state, mempoolDuplicate, nSpendHeight);
            assert(fCheckResult);
            UpdateCoins(tx, mempoolDuplicate, CHECK_REPLAY_HEIGHT);
            stepsSinceLastRemove = 0;
        }
    }

    // The loop above went from entries to spent outputs; this one goes the other way, so that a
    // record left behind by a removed transaction is found too.
    for (auto it = mapNextTx.cbegin(); it != mapNextTx.cend(); ++it) {
        const uint256 hash = it->second->GetHash();
        const EntryIter it2 = mapTx.find(hash);
        assert(it2 != mapTx.end());
        const CTransaction& tx = it2->GetTransaction();
        assert(&tx == it->second);
    }

    // Both running totals are kept by small additions and subtractions on every change, so a
    // missed or doubled update shows up here.
    assert(totalTxSize == checkTotal);
    assert(innerUsage == cachedInnerUsage);
}
