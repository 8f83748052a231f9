// Transaction rules that read the active chain or a view's place in it:
// finality for the next block, relative lock times (sequence locks) with the
// memory pool's cached lock points, the height at which a view's inputs are
// spent, and the input checks with their script verifications.
#include "validation/validation.h"

#include "base/logging.h"
#include "base/strformat.h"
#include "net/timedata.h"
#include "storage/coins.h"
#include "types/transaction.h"
#include "validation/chain.h"
#include "validation/validationstate.h"

#include <algorithm>
#include <cassert>

bool CheckFinalTx(const CTransaction& tx, int flags)
{
    // Negative flags count as none.
    flags = std::max(flags, 0);
    const int nBlockHeight = chainActive.Height() + 1;
    const int64_t nBlockTime =
        (flags & LOCKTIME_MEDIAN_TIME_PAST) ? chainActive.Tip()->GetMedianTimePast() : GetAdjustedTime();
    return IsFinalTx(tx, nBlockHeight, nBlockTime);
}

std::pair<int, int64_t> CalculateSequenceLocks(const CTransaction& tx, int flags, std::vector<int>* prevHeights,
                                               const CBlockIndex& block)
{
    assert(prevHeights->size() == tx.vin.size());
    int nMinHeight = -1;
    int64_t nMinTime = -1;
    // The version is read unsigned: 0xffffffff enforces the locks too.
    const bool fEnforce = static_cast<uint32_t>(tx.nVersion) >= 2 && (flags & LOCKTIME_VERIFY_SEQUENCE);
    if (!fEnforce) return std::make_pair(nMinHeight, nMinTime);

    for (size_t txinIndex = 0; txinIndex < tx.vin.size(); txinIndex++) {
        const CTxIn& txin = tx.vin[txinIndex];
        if (txin.nSequence & CTxIn::SEQUENCE_LOCK_DISABLE_BIT) {
            // Marks the input as not constraining the highest input block.
            (*prevHeights)[txinIndex] = 0;
            continue;
        }
        const int nCoinHeight = (*prevHeights)[txinIndex];
        const int64_t nValue = txin.nSequence & CTxIn::SEQUENCE_LOCK_VALUE_MASK;
        if (txin.nSequence & CTxIn::SEQUENCE_LOCK_IS_TIME_BIT) {
            // Time counts from the median time past of the block before the
            // one holding the coin.
            const int64_t nCoinTime = block.GetAncestor(std::max(nCoinHeight - 1, 0))->GetMedianTimePast();
            nMinTime = std::max(nMinTime, nCoinTime + (nValue << CTxIn::SEQUENCE_TIME_SHIFT) - 1);
        } else {
            nMinHeight = std::max(nMinHeight, nCoinHeight + static_cast<int>(nValue) - 1);
        }
    }
    return std::make_pair(nMinHeight, nMinTime);
}

bool EvaluateSequenceLocks(const CBlockIndex& block, std::pair<int, int64_t> lockPair)
{
    assert(block.pprev);
    const int64_t nBlockTime = block.pprev->GetMedianTimePast();
    return lockPair.first < block.nHeight && lockPair.second < nBlockTime;
}

bool SequenceLocks(const CTransaction& tx, int flags, std::vector<int>* prevHeights, const CBlockIndex& block)
{
    return EvaluateSequenceLocks(block, CalculateSequenceLocks(tx, flags, prevHeights, block));
}

int GetSpendHeight(const CCoinsViewCache& inputs)
{
    LOCK(cs_main);
    const BlockMap::const_iterator it = mapBlockIndex.find(inputs.GetBestBlock());
    assert(it != mapBlockIndex.end());
    return it->second->nHeight + 1;
}

bool CheckInputs(const CTransaction& tx, CValidationState& state, const CCoinsViewCache& inputs, bool fScriptChecks,
                 unsigned int flags, bool cacheStore, PrecomputedTransactionData& txdata, std::vector<CScriptCheck>* pvChecks)
{
    if (tx.IsCoinbaseTx()) return true;
    if (!Consensus::CheckTxInputs(tx, state, inputs, GetSpendHeight(inputs))) return false;
    if (pvChecks) pvChecks->reserve(tx.vin.size());
    if (!fScriptChecks) return true;

    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        const COutPoint& prevout = tx.vin[i].prevout;
        const CCoins* coins = inputs.AccessCoins(prevout.hash);
        assert(coins);
        const CTxOut& spent = coins->vout[prevout.n];
        CScriptCheck check(spent.scriptPubKey, spent.nValue, tx, i, flags, cacheStore, &txdata);
        if (pvChecks) {
            pvChecks->emplace_back();
            check.swap(pvChecks->back());
        } else if (!check()) {
            if (flags & NON_MANDATORY_SCRIPT_VERIFY_FLAGS) {
                // Passing without the standard flags makes it a policy
                // failure, which earns the sender no blame.
                CScriptCheck check2(spent.scriptPubKey, spent.nValue, tx, i, flags & ~NON_MANDATORY_SCRIPT_VERIFY_FLAGS,
                                    cacheStore, &txdata);
                if (check2()) {
                    return state.Invalid(false, REJECT_NONSTANDARD,
                                         strprintf("non-mandatory-script-verify-flag (%s)", ScriptErrorString(check.GetScriptError())));
                }
            }
            return state.DoS(100, false, REJECT_INVALID,
                             strprintf("mandatory-script-verify-flag-failed (%s)", ScriptErrorString(check.GetScriptError())));
        }
    }
    return true;
}
