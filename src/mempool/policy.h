// The standardness policy: which transactions the node takes into its memory
// pool and relays, over and above consensus validity, and the virtual size by
// which the pool, the fee estimator and the wallet measure transactions.
// The tests keep no state, take no lock and neither log nor throw; they read
// the policy settings below, which start-up writes before any transaction is
// handled and which are only read after that.
#ifndef TAVRIN_MEMPOOL_POLICY_H
#define TAVRIN_MEMPOOL_POLICY_H

#include "script/standard.h"
#include "types/amount.h"

#include <cstdint>
#include <string>

class CCoinsViewCache;
class CScript;
class CTransaction;

/** Transactions of this weight or more are not relayed. */
static const unsigned int MAX_STANDARD_TX_WEIGHT = 125000000;
/** Longest standard signature script of one input. */
static const unsigned int MAX_STANDARD_SCRIPTSIG_SIZE = 1650;
/** Most signature operations a standard pay-to-script-hash redeem script may count. */
static const unsigned int MAX_P2SH_SIGOPS = 15;
/** Longest standard witness script of a version 0 script-hash witness program. */
static const unsigned int MAX_STANDARD_P2WSH_SCRIPT_SIZE = 3600;
/** Most witness stack items before the witness script of such an input. */
static const unsigned int MAX_STANDARD_P2WSH_STACK_ITEMS = 100;
/** Longest of those witness stack items. */
static const unsigned int MAX_STANDARD_P2WSH_STACK_ITEM_SIZE = 80;
/** Default of the dust test's fee rate ("-dustrelayfee"), pellards per 1000 bytes. */
static const CAmount DUST_RELAY_TX_FEE = 1000;
/** Default of the smallest fee-rate step ("-incrementalrelayfee"), pellards per 1000 bytes. */
static const CAmount DEFAULT_INCREMENTAL_RELAY_FEE = 1000;
/** Default of the virtual bytes charged per signature operation ("-bytespersigop"). */
static const unsigned int DEFAULT_BYTES_PER_SIGOP = 20;
/** Default of "-permitbaremultisig". */
static const bool DEFAULT_PERMIT_BAREMULTISIG = true;

/** Fee rate below whose spending cost (three times over) an output is dust. */
extern CFeeRate dustRelayFee;
/** Smallest fee-rate step: pool limits and replacements move by at least this. */
extern CFeeRate incrementalRelayFee;
/** Virtual bytes charged for each unit of signature-operation cost. */
extern unsigned int nBytesPerSigOp;
/** Whether bare multisig outputs are standard; a validation setting that
 *  only the policy reads. */
extern bool fIsBareMultisigStd;

/** (max(weight, sigop cost x nBytesPerSigOp) + 3) / 4. */
int64_t GetVirtualTransactionSize(int64_t nWeight, int64_t nSigOpCost);
/** The same for a transaction's own weight. */
int64_t GetVirtualTransactionSize(const CTransaction& tx, int64_t nSigOpCost = 0);

/** Whether an output script has a standard form; whichType is the form Solver found. */
bool IsStandard(const CScript& scriptPubKey, txnouttype& whichType, const bool witnessEnabled = false);

/** Whether a transaction has a standard form. On false, reason says which
 *  check failed first; on true it is left as it was. */
bool IsStandardTx(const CTransaction& tx, std::string& reason, const bool witnessEnabled = false);

/** Whether every input spends its output in a standard way: the redeem
 *  script of a pay-to-script-hash spend counts at most MAX_P2SH_SIGOPS.
 *  Every spent output must be in the view. */
bool AreInputsStandard(const CTransaction& tx, const CCoinsViewCache& mapInputs);

/** Whether every witness accompanies a witness program and, for version 0
 *  script-hash programs, keeps within the stack limits. Every spent output
 *  must be in the view. */
bool IsWitnessStandard(const CTransaction& tx, const CCoinsViewCache& mapInputs);

#endif
