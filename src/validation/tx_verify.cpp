// Transaction-level rules shared by every validation path: the form check,
// the amounts of the inputs, lock-time finality, signature-operation counts
// and the application of a transaction to a coins view.
#include "validation/validation.h"

#include "base/serialize.h"
#include "base/strformat.h"
#include "base/utilmoneystr.h"
#include "base/version.h"
#include "storage/coins.h"
#include "storage/undo.h"
#include "types/transaction.h"
#include "validation/validationstate.h"

#include <cassert>
#include <set>

// Each output is checked before it is added and the total after each addition, so two large
// outputs that are valid alone can still fail together. An empty list passes here;
// CheckTransaction rejects it beforehand.
bool CheckTransactionOutputs(const CTransaction& tx, CValidationState& state)
{
    CAmount nValueOut = 0;
    for (const CTxOut& txout : tx.vout) {
        if (txout.nValue < 0) return state.DoS(100, false, REJECT_INVALID, "bad-txns-vout-negative");
        if (txout.nValue > MONEY_LIMIT) return state.DoS(100, false, REJECT_INVALID, "bad-txns-vout-toolarge");
        // Both terms are in range, so the sum cannot overflow.
        nValueOut += txout.nValue;
        if (!InMoneyRange(nValueOut)) return state.DoS(100, false, REJECT_INVALID, "bad-txns-txouttotal-toolarge");
    }
    return true;
}

bool CheckTransactionInputsDistinct(const CTransaction& tx, CValidationState& state)
{
    std::set<COutPoint> vInOutPoints;
    for (const CTxIn& txin : tx.vin) {
        // insert reports false when the outpoint is already in the set, which means that two
        // inputs spend the same output.
        if (!vInOutPoints.insert(txin.prevout).second) {
            return state.DoS(100, false, REJECT_INVALID, "bad-txns-inputs-duplicate");
        }
    }
    return true;
}

// Checks what the transaction alone can show, without chain or coins. The first failure decides
// the reason recorded in state.
bool CheckTransaction(const CTransaction& tx, CValidationState& state, bool fCheckDuplicateInputs)
{
    // Must come before the coinbase branch, which reads vin[0].
    if (tx.vin.empty()) return state.DoS(10, false, REJECT_INVALID, "bad-txns-vin-empty");
    if (tx.vout.empty()) return state.DoS(10, false, REJECT_INVALID, "bad-txns-vout-empty");
    // Witness data is left out of the measured size, so it does not count towards this limit.
    if (GetSerializeSize(tx, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS) > MAX_TX_STRIPPED_SIZE) {
        return state.DoS(100, false, REJECT_INVALID, "bad-txns-oversize");
    }

    if (!CheckTransactionOutputs(tx, state)) return false;
    if (fCheckDuplicateInputs && !CheckTransactionInputsDistinct(tx, state)) return false;

    if (tx.IsCoinbaseTx()) {
        // Lengths of 2 and 100 bytes are both still accepted.
        if (tx.vin[0].scriptSig.size() < 2 || tx.vin[0].scriptSig.size() > 100) {
            return state.DoS(100, false, REJECT_INVALID, "bad-cb-length");
        }
    } else {
        for (const CTxIn& txin : tx.vin) {
            // A null outpoint names no output to spend, so only a coinbase may carry one.
            if (txin.prevout.IsNull()) return state.DoS(10, false, REJECT_INVALID, "bad-txns-prevout-null");
        }
    }
    return true;
}

// Requires that the view holds the spent outputs, then compares the sums on both sides.
bool Consensus::CheckTxInputs(const CTransaction& tx, CValidationState& state, const CCoinsViewCache& inputs, int nSpendHeight)
{
    // Coinbase outputs carry no maturity rule here: nSpendHeight is unused.
    (void)nSpendHeight;
    // Missing inputs are reported through Invalid, without the DoS score of the other failures.
    // The look-ups below rely on this check having passed.
    if (!inputs.HaveInputs(tx)) return state.Invalid(false, 0, "", "Inputs unavailable");

    CAmount nValueIn = 0;
    for (const CTxIn& txin : tx.vin) {
        const CCoins* coins = inputs.AccessCoins(txin.prevout.hash);
        assert(coins);
        const CAmount nValue = coins->vout[txin.prevout.n].nValue;
        // Checking the value before adding it keeps the sum of two in-range amounts from
        // overflowing.
        if (!InMoneyRange(nValue)) return state.DoS(100, false, REJECT_INVALID, "bad-txns-inputvalues-outofrange");
        nValueIn += nValue;
        if (!InMoneyRange(nValueIn)) return state.DoS(100, false, REJECT_INVALID, "bad-txns-inputvalues-outofrange");
    }

    // Every path runs CheckTransaction first, which bounds the outputs; the
    // sum is still taken without overflow or throwing.
    CAmount nValueOut = 0;
    for (const CTxOut& txout : tx.vout) {
        // The second test runs only if the first finds the value in range, so the addition in it
        // cannot overflow.
        if (!InMoneyRange(txout.nValue) || !InMoneyRange(nValueOut + txout.nValue)) {
            return state.DoS(100, false, REJECT_INVALID, "bad-txns-txouttotal-toolarge");
        }
        nValueOut += txout.nValue;
    }
    // Equal sums pass: a transaction may pay no fee.
    if (nValueIn < nValueOut) {
        return state.DoS(100, false, REJECT_INVALID, "bad-txns-in-belowout", false,
                         strprintf("value in (%s) < value out (%s)", FormatMoney(nValueIn), FormatMoney(nValueOut)));
    }
    return true;
}

bool IsFinalTx(const CTransaction& tx, int nBlockHeight, int64_t nBlockTime)
{
    if (tx.nLockTime == 0) return true;
    // The lock time is a height below the threshold and a time from there on. The comparison is
    // strict: a lock of 500 still holds at height 500 and is over at 501.
    const int64_t nCutoff = tx.nLockTime < LOCKTIME_THRESHOLD ? static_cast<int64_t>(nBlockHeight) : nBlockTime;
    if (static_cast<int64_t>(tx.nLockTime) < nCutoff) return true;
    // An unexpired lock binds only if some input has a sequence below the maximum; with all inputs
    // at SEQUENCE_MAX the transaction is final regardless.
    for (const CTxIn& txin : tx.vin) {
        if (txin.nSequence != CTxIn::SEQUENCE_MAX) return false;
    }
    return true;
}

// Reads only the transaction's own scripts, so it needs no coins view; the scripts of the spent
// outputs are not counted here.
unsigned int GetLegacySigOpCount(const CTransaction& tx)
{
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : tx.vin) nSigOps += txin.scriptSig.GetSigOpCount(false);
    for (const CTxOut& txout : tx.vout) nSigOps += txout.scriptPubKey.GetSigOpCount(false);
    return nSigOps;
}

// The spent output tells whether an input is pay-to-script-hash, and its scriptSig supplies the
// script to count. The view must therefore still hold the inputs: call this before UpdateCoins
// spends them.
unsigned int GetP2SHSigOpCount(const CTransaction& tx, const CCoinsViewCache& inputs)
{
    if (tx.IsCoinbaseTx()) return 0;
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : tx.vin) {
        const CTxOut& prevout = inputs.GetOutputFor(txin);
        if (prevout.scriptPubKey.IsPayToScriptHash()) nSigOps += prevout.scriptPubKey.GetSigOpCount(txin.scriptSig);
    }
    return nSigOps;
}

// Legacy and P2SH operations are scaled by WITNESS_WEIGHT_FACTOR, witness operations are added as
// they are: 3 legacy, 2 P2SH and 1 witness operation cost 5 times the factor plus 1.
int64_t GetTransactionSigOpCost(const CTransaction& tx, const CCoinsViewCache& inputs, int flags)
{
    int64_t nSigOps = static_cast<int64_t>(GetLegacySigOpCount(tx)) * WITNESS_WEIGHT_FACTOR;
    // A coinbase spends no earlier output, so there is nothing to look up below.
    if (tx.IsCoinbaseTx()) return nSigOps;
    if (flags & SCRIPT_VERIFY_P2SH) nSigOps += static_cast<int64_t>(GetP2SHSigOpCount(tx, inputs)) * WITNESS_WEIGHT_FACTOR;
    for (const CTxIn& txin : tx.vin) {
        const CTxOut& prevout = inputs.GetOutputFor(txin);
        nSigOps += CountWitnessSigOps(txin.scriptSig, prevout.scriptPubKey, &txin.scriptWitness, flags);
    }
    return nSigOps;
}

// Spends the inputs, then adds the new outputs. The undo entries follow the order of tx.vin. The
// inputs must have been checked before, as a missing or spent one trips the assertion.
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight)
{
    if (!tx.IsCoinbaseTx()) {
        txundo.vSpentOutputs.reserve(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            // The modifier lives for one pass of the loop, so it is released before the next
            // input, which may spend from the same transaction, asks for its own.
            CCoinsModifier coins = inputs.ModifyCoins(txin.prevout.hash);
            const unsigned int nPos = txin.prevout.n;
            assert(nPos < coins->vout.size() && !coins->vout[nPos].IsNull());
            // The output is copied before Spend removes it from the record.
            txundo.vSpentOutputs.emplace_back(coins->vout[nPos]);
            coins->Spend(nPos);
            if (coins->vout.empty()) {
                // The last output went: keep what rebuilding the record needs.
                CTxInUndo& undo = txundo.vSpentOutputs.back();
                undo.nTxHeight = coins->nHeight;
                undo.fTxCoinBase = coins->fCoinBase;
                undo.nTxVersion = coins->nVersion;
            }
        }
    }
    // Replaces the whole record under this transaction's hash: outputs, height, version and
    // coinbase mark are all set here.
    CCoinsModifier outs = inputs.ModifyNewCoins(tx.GetHash(), tx.IsCoinbaseTx());
    outs->fCoinBase = tx.IsCoinbaseTx();
    outs->vout = tx.vout;
    outs->nHeight = nHeight;
    outs->nVersion = tx.nVersion;
    // Has to follow the assignment of vout, as it works on the outputs just stored.
    outs->ClearUnspendable();
}

// For callers that need no undo data: it is collected as usual and dropped on return.
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, int nHeight)
{
    CTxUndo txundo;
    UpdateCoins(tx, inputs, txundo, nHeight);
}
