// What a signature inside a script is and what it signs: the encoding rules
// the verification flags switch on, the signature hash of one input (legacy
// and BIP143), the cached transaction-wide BIP143 hashes, and the checkers
// through which evaluation asks for signature, lock-time and sequence
// decisions; the script machine (EvalScript) and the verification of one
// input against the output it spends (VerifyScript, CountWitnessSigOps).
//
// Checkers and precomputed data are immutable after construction and may be
// used by many threads at once. Evaluation and verification keep their state
// on the caller's stack and may run on many threads at once.
#ifndef TAVRIN_SCRIPT_INTERPRETER_H
#define TAVRIN_SCRIPT_INTERPRETER_H

#include "script/script.h"
#include "script/script_error.h"
#include "types/amount.h"
#include "types/uint256.h"

#include <cstdint>
#include <vector>

class CPubKey;
class CTransaction;

/** Signature hash types: the base type is the low five bits. */
enum
{
    SIGHASH_ALL = 1,
    SIGHASH_NONE = 2,
    SIGHASH_SINGLE = 3,
    SIGHASH_ANYONECANPAY = 0x80,
};

/** Whether the bytes are a strict DER signature followed by a hash-type byte. */
bool IsValidSignatureEncoding(const std::vector<unsigned char>& sig);

/** Whether a signature (with its hash-type byte) may be verified under the
 *  flags; on false *serror, when given, says why. An empty signature passes. */
bool CheckSignatureEncoding(const std::vector<unsigned char>& vchSig, unsigned int flags, ScriptError* serror);

/** Whether a public key may be used under the flags in a script of the given
 *  version; on false *serror, when given, says why. */
bool CheckPubKeyEncoding(const std::vector<unsigned char>& vchPubKey, unsigned int flags, SigVersion sigversion, ScriptError* serror);

/** The three transaction-wide hashes of BIP143, computed once per transaction
 *  and shared by the checkers of all its inputs. */
struct PrecomputedTransactionData
{
    uint256 hashPrevouts;
    uint256 hashSequence;
    uint256 hashOutputs;

    explicit PrecomputedTransactionData(const CTransaction& tx);
};

/**
 * The hash a signature for input nIn of txTo signs. Legacy: a request for an
 * input that does not exist, or SIGHASH_SINGLE without a matching output,
 * gives the number 1 (such a signature is then valid for every such request
 * of the key). BIP143: nIn must be a valid input index (checked by assertion);
 * the precomputed data, when given, must be that of txTo.
 */
uint256 SignatureHash(const CScript& scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType,
                      const CAmount& amount, SigVersion sigversion, const PrecomputedTransactionData* cache = nullptr);

/** The questions evaluation asks about signatures and lock times. The base
 *  answers false to all, for callers that only want a script's stack. */
class BaseSignatureChecker
{
public:
    virtual bool CheckSig(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                          const CScript& scriptCode, SigVersion sigversion) const;
    virtual bool CheckLockTime(const CScriptNum& nLockTime) const;
    virtual bool CheckSequence(const CScriptNum& nSequence) const;
    virtual ~BaseSignatureChecker() {}
};

/** Answers for one input of one transaction. The transaction and the
 *  precomputed data are not owned and must outlive the checker. */
class TransactionSignatureChecker : public BaseSignatureChecker
{
private:
    const CTransaction* txTo;
    unsigned int nIn;
    const CAmount amount;
    const PrecomputedTransactionData* txdata;

protected:
    /** The ECDSA check proper; subclasses (a signature cache) interpose here. */
    virtual bool VerifySignature(const std::vector<unsigned char>& vchSig, const CPubKey& vchPubKey, const uint256& sighash) const;

public:
    TransactionSignatureChecker(const CTransaction* txToIn, unsigned int nInIn, const CAmount& amountIn)
        : txTo(txToIn), nIn(nInIn), amount(amountIn), txdata(nullptr) {}
    TransactionSignatureChecker(const CTransaction* txToIn, unsigned int nInIn, const CAmount& amountIn,
                                const PrecomputedTransactionData& txdataIn)
        : txTo(txToIn), nIn(nInIn), amount(amountIn), txdata(&txdataIn) {}

    bool CheckSig(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                  const CScript& scriptCode, SigVersion sigversion) const override;
    bool CheckLockTime(const CScriptNum& nLockTime) const override;
    bool CheckSequence(const CScriptNum& nSequence) const override;
};

/** The truth of a stack element: any non-zero byte, except a negative zero
 *  (a last byte 0x80 with all others zero); the empty element is false. */
bool CastToBool(const std::vector<unsigned char>& vch);

/** Removes the top element; throws std::runtime_error on an empty stack. */
void popstack(std::vector<std::vector<unsigned char>>& stack);

/**
 * Runs one script over the stack (top at the end), which is left as the script
 * leaves it, also after a failure. *serror, when given, is set on every return:
 * SCRIPT_ERROR_NONE on success, else the first rule broken. Never throws.
 */
bool EvalScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, unsigned int flags,
                const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror = nullptr);

/**
 * Whether an input with this signature script and witness (null: none) may
 * spend an output with this script. Illegal flag sets stop the process:
 * SCRIPT_VERIFY_WITNESS needs SCRIPT_VERIFY_P2SH, SCRIPT_VERIFY_CLEAN_STACK
 * needs both. Never throws.
 */
bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness,
                  unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror = nullptr);

/** The signature operations the input's witness program performs (0 without
 *  SCRIPT_VERIFY_WITNESS), unscaled. */
size_t CountWitnessSigOps(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness,
                          unsigned int flags);

#endif // TAVRIN_SCRIPT_INTERPRETER_H
