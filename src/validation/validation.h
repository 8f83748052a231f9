// The validation layer's process-wide switches and its fatal-failure
// routine. AbortNode and the shutdown request may be used from any thread.
#ifndef TAVRIN_VALIDATION_VALIDATION_H
#define TAVRIN_VALIDATION_VALIDATION_H

#include <atomic>
#include <string>

class CValidationState;

/** Set once an orderly shutdown has been asked for. */
extern std::atomic<bool> fRequestShutdown;

/** Asks for an orderly shutdown and returns at once. */
void StartShutdown();

/** Whether an orderly shutdown has been asked for. */
bool ShutdownRequested();

/** Block files are pruned ("-prune"). Set by start-up before any block is stored. */
extern bool fPruneMode;
/** The block files grew: the next flush looks for files to prune. Guarded by cs_LastBlockFile. */
extern bool fCheckForPruning;

/** A fatal failure of the node: sets the text as the warning, logs "*** " and
 *  the text, shows the user message (a generic one when empty) as an error
 *  box, asks for shutdown and returns false. */
bool AbortNode(const std::string& strMessage, const std::string& userMessage = "");

/** The same, and marks `state` as failed with the text (an earlier rule
 *  failure keeps its reason). Returns false. */
bool AbortNode(CValidationState& state, const std::string& strMessage, const std::string& userMessage = "");

// Transaction checks, script checks and block checks. The context-free ones
// (CheckTransaction, CheckBlockHeader, CheckBlock, the signature-operation
// counts, IsFinalTx) need no lock and may run on any thread.

#include "script/interpreter.h"
#include "script/script.h"
#include "script/script_error.h"
#include "types/amount.h"
#include "validation/checkqueue.h"

#include <cstdint>
#include <vector>

class CCoinsViewCache;
class CTransaction;
class CTxUndo;

/** Lock-time flag: enforce relative lock times (sequence locks). */
static const int LOCKTIME_VERIFY_SEQUENCE = (1 << 0);
/** Lock-time flag: measure time locks against the previous block's median time past. */
static const int LOCKTIME_MEDIAN_TIME_PAST = (1 << 1);

/** The largest size of a transaction without its witness data, in bytes. */
static const unsigned int MAX_TX_STRIPPED_SIZE = 250000000;
/** Flags of a script check that any failure under the standard flags is
 *  re-run without, to tell a policy failure from a consensus one. */
static const unsigned int NON_MANDATORY_SCRIPT_VERIFY_FLAGS = 0xffde;

/** The form of one transaction, without context: inputs and outputs present,
 *  size, amounts, duplicate inputs (when asked), coinbase script length and
 *  null outpoints. */
bool CheckTransaction(const CTransaction& tx, CValidationState& state, bool fCheckDuplicateInputs = true);

namespace Consensus {
/** The amounts of a transaction's inputs against a view holding them: every
 *  input present and unspent, each value and the sum in range, and the sum
 *  not below the outputs. nSpendHeight sets no condition. */
bool CheckTxInputs(const CTransaction& tx, CValidationState& state, const CCoinsViewCache& inputs, int nSpendHeight);
} // namespace Consensus

/** Whether the transaction's lock time lets it into a block of this height and time. */
bool IsFinalTx(const CTransaction& tx, int nBlockHeight, int64_t nBlockTime);

/** Signature operations of every input and output script, counted the
 *  inaccurate way (a multisig counts 20). */
unsigned int GetLegacySigOpCount(const CTransaction& tx);

/** Signature operations of the redeem scripts of the pay-to-script-hash
 *  outputs the transaction spends; the view must hold every input. */
unsigned int GetP2SHSigOpCount(const CTransaction& tx, const CCoinsViewCache& inputs);

/** The signature-operation cost: legacy and pay-to-script-hash counts scaled
 *  by the witness factor, plus the witness programs' counts. */
int64_t GetTransactionSigOpCost(const CTransaction& tx, const CCoinsViewCache& inputs, int flags);

/** Applies the transaction to the view: spends its inputs (recording each
 *  spent output in txundo) and adds its outputs at nHeight. The inputs must be
 *  present and unspent and distinct. */
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight);
/** The same, without undo data. */
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, int nHeight);

/** One deferred script verification of one input. The transaction and the
 *  precomputed data are not owned and must outlive the check. */
class CScriptCheck
{
private:
    CScript scriptPubKey;
    CAmount amount = 0;
    const CTransaction* ptxTo = nullptr;
    unsigned int nIn = 0;
    unsigned int nFlags = 0;
    bool cacheStore = false;
    ScriptError error = SCRIPT_ERROR_UNSPECIFIED;
    PrecomputedTransactionData* txdata = nullptr;

public:
    CScriptCheck() {}
    CScriptCheck(const CScript& scriptPubKeyIn, const CAmount& amountIn, const CTransaction& txToIn, unsigned int nInIn,
                 unsigned int nFlagsIn, bool cacheIn, PrecomputedTransactionData* txdataIn)
        : scriptPubKey(scriptPubKeyIn), amount(amountIn), ptxTo(&txToIn), nIn(nInIn), nFlags(nFlagsIn), cacheStore(cacheIn),
          txdata(txdataIn)
    {
    }

    /** Verifies the input, through the signature cache. */
    bool operator()();

    void swap(CScriptCheck& check)
    {
        scriptPubKey.swap(check.scriptPubKey);
        std::swap(amount, check.amount);
        std::swap(ptxTo, check.ptxTo);
        std::swap(nIn, check.nIn);
        std::swap(nFlags, check.nFlags);
        std::swap(cacheStore, check.cacheStore);
        std::swap(error, check.error);
        std::swap(txdata, check.txdata);
    }

    ScriptError GetScriptError() const { return error; }
};

/** The process-wide queue of script checks, batches of at most 128. */
extern CCheckQueue<CScriptCheck> scriptcheckqueue;

/** The body of a script-check worker thread; returns only by interruption. */
void ThreadScriptCheck();

#endif
