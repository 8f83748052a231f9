// Building the unlocking data of one transaction input: signature creators
// (real keys, or a fixed placeholder for size estimates), ProduceSignature
// over every standard output form with pay-to-script-hash and version 0
// witness descent, signing an input in place, and merging two partial
// results for one input (CombineSignatures).
//
// Every function is reentrant and holds no lock of its own; key-store calls
// take the store's lock one at a time. A creator is built for one input, used
// by one thread and must not outlive the transaction it points to.
#ifndef TAVRIN_SCRIPT_SIGN_H
#define TAVRIN_SCRIPT_SIGN_H

#include "script/interpreter.h"
#include "script/script.h"
#include "script/standard.h"
#include "types/amount.h"
#include "types/transaction.h"

#include <vector>

class CKeyID;
class CKeyStore;

/** The unlocking data of one input. */
struct SignatureData
{
    CScript scriptSig;
    CScriptWitness scriptWitness;

    SignatureData() {}
    explicit SignatureData(const CScript& script) : scriptSig(script) {}
};

/** How signatures are made. The key store is not owned and never null. */
class BaseSignatureCreator
{
protected:
    const CKeyStore* keyStore;

public:
    explicit BaseSignatureCreator(const CKeyStore* keystoreIn) : keyStore(keystoreIn) {}
    const CKeyStore& GetKeyStore() const { return *keyStore; }
    virtual ~BaseSignatureCreator() {}
    /** The checker that accepts the signatures this creator makes. */
    virtual const BaseSignatureChecker& Checker() const = 0;
    /** A DER signature and its hash-type byte for the key of keyid over the script code. */
    virtual bool CreateSig(std::vector<unsigned char>& vchSig, const CKeyID& keyid, const CScript& scriptCode,
                           SigVersion sigversion) const = 0;
};

/** Signs input nIn of a transaction with the store's private keys. */
class TransactionSignatureCreator : public BaseSignatureCreator
{
    const CTransaction* txTo;
    unsigned int nIn;
    int hashType;
    CAmount amount;
    const TransactionSignatureChecker inputChecker;

public:
    TransactionSignatureCreator(const CKeyStore* keystoreIn, const CTransaction* txToIn, unsigned int nInIn,
                                const CAmount& amountIn, int nHashTypeIn = SIGHASH_ALL);
    const BaseSignatureChecker& Checker() const override { return inputChecker; }
    /**
     * False without the private key, for a witness signature of an
     * uncompressed key, and for a legacy signature whose hash would be the
     * constant one (no such input, or SIGHASH_SINGLE without a matching
     * output): such a signature would spend every such input of the key.
     */
    bool CreateSig(std::vector<unsigned char>& vchSig, const CKeyID& keyid, const CScript& scriptCode,
                   SigVersion sigversion) const override;
};

/** A TransactionSignatureCreator over its own copy of a mutable transaction. */
class MutableTransactionSignatureCreator : public TransactionSignatureCreator
{
    CTransaction txCopy;

public:
    MutableTransactionSignatureCreator(const CKeyStore* keystoreIn, const CMutableTransaction* txToIn,
                                       unsigned int nInIn, const CAmount& amountIn, int nHashTypeIn)
        : TransactionSignatureCreator(keystoreIn, &txCopy, nInIn, amountIn, nHashTypeIn), txCopy(*txToIn)
    {
    }
};

/** Writes a fixed 72-byte placeholder signature for every key, checked by a
 *  checker that accepts any signature: for size estimates and solvability. */
class DummySignatureCreator : public BaseSignatureCreator
{
public:
    explicit DummySignatureCreator(const CKeyStore* keystoreIn) : BaseSignatureCreator(keystoreIn) {}
    const BaseSignatureChecker& Checker() const override;
    bool CreateSig(std::vector<unsigned char>& vchSig, const CKeyID& keyid, const CScript& scriptCode,
                   SigVersion sigversion) const override;
};

/**
 * Solves the output script with the creator: fills sigdata with a new
 * signature script and witness (partial ones on failure) and returns whether
 * the script was fully solved and the result verifies under STANDARD_VERIFY_FLAGS.
 */
bool ProduceSignature(const BaseSignatureCreator& creator, const CScript& scriptPubKey, SignatureData& sigdata);

/** Signs input nIn of txTo in place (also when unsolved); nIn must be an input. */
bool SignSignature(const CKeyStore& keystore, const CScript& fromPubKey, CMutableTransaction& txTo, unsigned int nIn,
                   const CAmount& amount, int nHashType);

/** The same for the output of txFrom that input nIn spends; that output must
 *  exist. The input's transaction id is not compared with txFrom's. */
bool SignSignature(const CKeyStore& keystore, const CTransaction& txFrom, CMutableTransaction& txTo, unsigned int nIn,
                   int nHashType);

/** The signature script and witness of an input, which must exist. */
SignatureData DataFromTransaction(const CMutableTransaction& tx, unsigned int nIn);

/** Writes the signature script and witness into an input, which must exist. */
void UpdateTransaction(CMutableTransaction& tx, unsigned int nIn, const SignatureData& data);

/**
 * A script pushing the values in order: OP_0 for an empty value, OP_1..OP_16
 * for one byte 1..16, else a push with the shortest length prefix. Evaluated,
 * it gives back exactly these values.
 */
CScript PushAll(const std::vector<std::vector<unsigned char>>& values);

/**
 * Merges two partial unlocking data sets of one input spending scriptPubKey.
 * Multisig signatures of both sides are checked with the checker against the
 * keys and placed in key order; for other forms the more complete side wins.
 * A redeem script is entered only for the output itself and a witness script
 * only for the output or its redeem script, as consensus runs them; deeper
 * forms are merged as scripts not understood (the side with more items).
 * Never fails: at worst one side comes back unchanged.
 */
SignatureData CombineSignatures(const CScript& scriptPubKey, const BaseSignatureChecker& checker,
                                const SignatureData& scriptSig1, const SignatureData& scriptSig2);

#endif // TAVRIN_SCRIPT_SIGN_H
