/*
 * Judges transactions against the relay rules in three separate passes: the transaction's own form
 * with its outputs (IsStandardTx, through IsStandard), the outputs it spends (AreInputsStandard)
 * and the witnesses it carries (IsWitnessStandard). The last two look up spent outputs in the
 * given coins view and run a pay-to-script-hash input's signature script to obtain the redeem
 * script. Each pass stops at the first violation. The virtual size computed here combines weight
 * and signature operations into one measure.
 */
#include "mempool/policy.h"

#include "script/interpreter.h"
#include "script/script.h"
#include "storage/coins.h"
#include "types/transaction.h"

#include <algorithm>
#include <vector>

CFeeRate dustRelayFee = CFeeRate(DUST_RELAY_TX_FEE);
CFeeRate incrementalRelayFee = CFeeRate(DEFAULT_INCREMENTAL_RELAY_FEE);
unsigned int nBytesPerSigOp = DEFAULT_BYTES_PER_SIGOP;
bool fIsBareMultisigStd = DEFAULT_PERMIT_BAREMULTISIG;

// Charges whichever is larger, weight or signature operations, rounded up to whole virtual bytes.
// At 20 bytes per operation, weight 561 with cost 4 gives (561 + 3) / 4 = 141, while cost 40
// counts as 800 and gives 200.
int64_t GetVirtualTransactionSize(int64_t nWeight, int64_t nSigOpCost)
{
    return (std::max(nWeight, nSigOpCost * static_cast<int64_t>(nBytesPerSigOp)) + WITNESS_WEIGHT_FACTOR - 1) /
           WITNESS_WEIGHT_FACTOR;
}

int64_t GetVirtualTransactionSize(const CTransaction& tx, int64_t nSigOpCost)
{
    return GetVirtualTransactionSize(GetTransactionWeight(tx), nSigOpCost);
}

bool IsStandard(const CScript& scriptPubKey, txnouttype& whichType, const bool witnessEnabled)
{
    std::vector<std::vector<unsigned char>> vSolutions;
    if (!Solver(scriptPubKey, whichType, vSolutions)) return false;

    if (whichType == TXN_MULTISIG) {
        // For multisig, Solver returns the required signatures first and the number of keys last,
        // one byte each, with the keys between them. 2-of-3 passes, 1-of-4 does not.
        const unsigned char m = vSolutions.front()[0];
        const unsigned char n = vSolutions.back()[0];
        // Up to three keys: larger bare multisig outputs only bloat the coins set.
        if (n < 1 || n > 3) return false;
        if (m < 1 || m > n) return false;
    } else if (whichType == TXN_NULLDATA) {
        // The limit applies to the whole script, opcodes included, not just to the data carried.
        if (!fAcceptDatacarrier || scriptPubKey.size() > nMaxDatacarrierBytes) return false;
    } else if (!witnessEnabled &&
               (whichType == TXN_WITNESS_V0_KEYHASH || whichType == TXN_WITNESS_V0_SCRIPTHASH)) {
        return false;
    }
    return whichType != TXN_NONSTANDARD;
}

bool IsStandardTx(const CTransaction& tx, std::string& reason, const bool witnessEnabled)
{
    if (tx.nVersion < 1 || tx.nVersion > 2) {
        reason = "version";
        return false;
    }

    // The weight bounds what a transaction may cost every peer that relays it.
    if (GetTransactionWeight(tx) >= MAX_STANDARD_TX_WEIGHT) {
        reason = "tx-size";
        return false;
    }

    for (const CTxIn& txin : tx.vin) {
        if (txin.scriptSig.size() > MAX_STANDARD_SCRIPTSIG_SIZE) {
            reason = "scriptsig-size";
            return false;
        }
        // Other operations could be altered by third parties without breaking a signature, which
        // would change the transaction id.
        if (!txin.scriptSig.IsPushOnly()) {
            reason = "scriptsig-not-pushonly";
            return false;
        }
    }

    unsigned int nDataOut = 0;
    txnouttype whichType;
    for (const CTxOut& txout : tx.vout) {
        if (!IsStandard(txout.scriptPubKey, whichType, witnessEnabled)) {
            reason = "scriptpubkey";
            return false;
        }
        // Counting a data output here also spares it the dust test below. A permitted bare
        // multisig output does go on to that test.
        if (whichType == TXN_NULLDATA) {
            nDataOut++;
        } else if (whichType == TXN_MULTISIG && !fIsBareMultisigStd) {
            reason = "bare-multisig";
            return false;
        } else if (txout.IsDust(dustRelayFee)) {
            reason = "dust";
            return false;
        }
    }

    // Checked after the loop, so a fault in any single output is reported first: two data outputs
    // and a dust output give "dust".
    if (nDataOut > 1) {
        reason = "multi-op-return";
        return false;
    }
    return true;
}

namespace {

/** Runs a signature script alone, as a pay-to-script-hash spend first does;
 *  false when it fails or leaves nothing (no redeem script) on the stack. */
bool EvalRedeemScript(const CScript& scriptSig, std::vector<std::vector<unsigned char>>& stack)
{
    // No flags and a checker that accepts no signature are enough, as a signature script made only
    // of pushes has none to verify.
    if (!EvalScript(stack, scriptSig, SCRIPT_VERIFY_NONE, BaseSignatureChecker(), SIGVERSION_LEGACY)) return false;
    return !stack.empty();
}

} // namespace

bool AreInputsStandard(const CTransaction& tx, const CCoinsViewCache& mapInputs)
{
    if (tx.IsCoinbaseTx()) return true;

    for (const CTxIn& txin : tx.vin) {
        const CTxOut& prev = mapInputs.GetOutputFor(txin);

        std::vector<std::vector<unsigned char>> vSolutions;
        txnouttype whichType;
        // The spent script may be of any form the chain allows; an unsolvable
        // one cannot be judged, so it is refused.
        if (!Solver(prev.scriptPubKey, whichType, vSolutions)) return false;

        if (whichType == TXN_SCRIPTHASH) {
            std::vector<std::vector<unsigned char>> stack;
            if (!EvalRedeemScript(txin.scriptSig, stack)) return false;
            // The last item pushed is the redeem script; those below it are its arguments.
            const CScript subscript(stack.back().begin(), stack.back().end());
            // The accurate count takes the number of keys from the script: a 2-of-3 multisig
            // counts 3 rather than 20.
            if (subscript.GetSigOpCount(true) > MAX_P2SH_SIGOPS) return false;
        }
    }
    return true;
}

bool IsWitnessStandard(const CTransaction& tx, const CCoinsViewCache& mapInputs)
{
    if (tx.IsCoinbaseTx()) return true;

    for (const CTxIn& txin : tx.vin) {
        // Skipping empty witnesses also guarantees that stack.back() below has an item to return.
        if (txin.scriptWitness.IsNull()) continue;

        const CTxOut& prev = mapInputs.GetOutputFor(txin);
        CScript prevScript = prev.scriptPubKey;
        if (prevScript.IsPayToScriptHash()) {
            // A witness program wrapped in pay-to-script-hash is its redeem script.
            std::vector<std::vector<unsigned char>> stack;
            if (!EvalRedeemScript(txin.scriptSig, stack)) return false;
            prevScript = CScript(stack.back().begin(), stack.back().end());
        }

        int witnessversion = 0;
        std::vector<unsigned char> witnessprogram;
        // A witness may only accompany a witness program.
        if (!prevScript.IsWitnessProgram(witnessversion, witnessprogram)) return false;

        // Version 0 with a 32-byte program is a script hash. Key hashes (20 bytes) and other
        // versions pass without these limits.
        if (witnessversion == 0 && witnessprogram.size() == 32) {
            const std::vector<std::vector<unsigned char>>& stack = txin.scriptWitness.stack;
            if (stack.back().size() > MAX_STANDARD_P2WSH_SCRIPT_SIZE) return false;
            // The last item is the witness script and has its own limit, so a stack of 101 items
            // still passes and one of 102 does not.
            const size_t sizeWitnessStack = stack.size() - 1;
            if (sizeWitnessStack > MAX_STANDARD_P2WSH_STACK_ITEMS) return false;
            for (size_t j = 0; j < sizeWitnessStack; j++) {
                if (stack[j].size() > MAX_STANDARD_P2WSH_STACK_ITEM_SIZE) return false;
            }
        }
    }
    return true;
}
