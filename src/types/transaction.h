// The transaction model and its byte format: outpoints, inputs with witness
// stacks, outputs, mutable and immutable (shared) transactions, their two
// hashes, sizes, weight, output sum and dust threshold.
#ifndef TAVRIN_TYPES_TRANSACTION_H
#define TAVRIN_TYPES_TRANSACTION_H

#include "base/serialize.h"
#include "base/version.h"
#include "script/script.h"
#include "types/amount.h"
#include "types/uint256.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** Stream-version bit: transactions are written and read without witness data. */
static const int SERIALIZE_WITHOUT_WITNESS = 0x40000000;

/** Weight units per byte outside witness data. */
static const int WITNESS_WEIGHT_FACTOR = 4;

/** Lock times below this are block heights, from it on Unix times. */
static const unsigned int LOCKTIME_THRESHOLD = 500000000;

/** A reference to one output of an earlier transaction. */
class COutPoint
{
public:
    uint256 hash;
    uint32_t n;

    COutPoint() : n(static_cast<uint32_t>(-1)) {}
    COutPoint(const uint256& hashIn, uint32_t nIn) : hash(hashIn), n(nIn) {}

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(hash);
        READWRITE(n);
    }

    void SetNull()
    {
        hash.SetNull();
        n = static_cast<uint32_t>(-1);
    }
    bool IsNull() const { return hash.IsNull() && n == static_cast<uint32_t>(-1); }

    /** "COutPoint(<first 10 hash digits>, <n>)", for logs. */
    std::string ToString() const;

    /** Byte-wise by hash from byte 0 upwards, then by index. */
    friend bool operator<(const COutPoint& a, const COutPoint& b)
    {
        const int cmp = a.hash.CompareBytes(b.hash);
        return cmp < 0 || (cmp == 0 && a.n < b.n);
    }
    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.hash == b.hash && a.n == b.n; }
    friend bool operator!=(const COutPoint& a, const COutPoint& b) { return !(a == b); }
};

/** One transaction input. Its witness stack is written only by the transaction
 *  format, after all outputs, never by the input's own serialisation. */
class CTxIn
{
public:
    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence;
    CScriptWitness scriptWitness;

    /** The largest sequence number: with it on every input a transaction is final. */
    static constexpr uint32_t SEQUENCE_MAX = 0xffffffff;
    /** Set: the sequence number carries no relative lock. */
    static constexpr uint32_t SEQUENCE_LOCK_DISABLE_BIT = (1U << 31);
    /** Set: the relative lock counts time, else blocks. */
    static constexpr uint32_t SEQUENCE_LOCK_IS_TIME_BIT = (1U << 22);
    /** The bits that hold the relative lock value. */
    static constexpr uint32_t SEQUENCE_LOCK_VALUE_MASK = 0x0000ffff;
    /** A time lock counts units of 2^9 = 512 seconds. */
    static constexpr int SEQUENCE_TIME_SHIFT = 9;

    CTxIn() : nSequence(SEQUENCE_MAX) {}
    explicit CTxIn(COutPoint prevoutIn, CScript scriptSigIn = CScript(), uint32_t nSequenceIn = SEQUENCE_MAX)
        : prevout(prevoutIn), scriptSig(std::move(scriptSigIn)), nSequence(nSequenceIn) {}
    CTxIn(uint256 hashPrevTx, uint32_t nOut, CScript scriptSigIn = CScript(), uint32_t nSequenceIn = SEQUENCE_MAX)
        : prevout(hashPrevTx, nOut), scriptSig(std::move(scriptSigIn)), nSequence(nSequenceIn) {}

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(prevout);
        READWRITE(scriptSig);
        READWRITE(nSequence);
    }

    /** "CTxIn(" with the outpoint, the script in hex (whole for a coinbase,
     *  else its first 24 digits) and a sequence other than the largest, for logs. */
    std::string ToString() const;

    friend bool operator==(const CTxIn& a, const CTxIn& b)
    {
        return a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence;
    }
    friend bool operator!=(const CTxIn& a, const CTxIn& b) { return !(a == b); }
};

/** One transaction output: a value and the script that must be satisfied to spend it. */
class CTxOut
{
public:
    CAmount nValue;
    CScript scriptPubKey;

    CTxOut() { SetNull(); }
    CTxOut(const CAmount& nValueIn, CScript scriptPubKeyIn) : nValue(nValueIn), scriptPubKey(std::move(scriptPubKeyIn)) {}

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(nValue);
        READWRITE(scriptPubKey);
    }

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.clear();
    }
    bool IsNull() const { return nValue == -1; }

    /** The smallest value that is not dust at the given relay fee rate; 0 for unspendable outputs. */
    CAmount GetDustThreshold(const CFeeRate& dustRelayFee) const;

    /** Whether the value lies below the dust threshold of the rate. */
    bool IsDust(const CFeeRate& dustRelayFee) const { return nValue < GetDustThreshold(dustRelayFee); }

    /** "CTxOut(nValue=<coins>.<8 digits>, scriptPubKey=<first 30 hex digits>)", for logs. */
    std::string ToString() const;

    friend bool operator==(const CTxOut& a, const CTxOut& b)
    {
        return a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey;
    }
    friend bool operator!=(const CTxOut& a, const CTxOut& b) { return !(a == b); }
};

struct CMutableTransaction;

/** Reads a transaction in either form into tx (see the wire format in transaction.cpp's notes). */
template <typename Stream>
inline void UnserializeTransaction(CMutableTransaction& tx, Stream& s);

/** Writes a transaction, in the extended form when witness is allowed and present. */
template <typename Stream, typename TxType>
inline void SerializeTransaction(const TxType& tx, Stream& s);

/** An immutable transaction. It computes its txid once, at construction, and is
 *  shared between owners as a SharedTransaction. */
class CTransaction
{
public:
    static constexpr int32_t CURRENT_VERSION = 1;

    const int32_t nVersion;
    const std::vector<CTxIn> vin;
    const std::vector<CTxOut> vout;
    const uint32_t nLockTime;

private:
    /** The txid; set only by the constructors. */
    const uint256 hash;

public:
    /** Version 1, no inputs, no outputs, lock time 0, and an all-zero hash. */
    CTransaction();

    CTransaction(const CMutableTransaction& tx);
    CTransaction(CMutableTransaction&& tx);

    CTransaction(const CTransaction&) = default;
    CTransaction& operator=(const CTransaction&) = delete;

    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        SerializeTransaction(*this, s);
    }

    /** Reads a transaction from the stream (one hash computation). */
    template <typename Stream>
    CTransaction(deserialize_type, Stream& s);

    const uint256& GetHash() const { return hash; }

    /** The txid of the current contents. */
    uint256 ComputeHash() const;

    /** The wtxid: the txid when no input has witness data, else the hash of the extended form. */
    uint256 GetWitnessHash() const;

    /** Sum of the output values; throws std::runtime_error when a value or the sum leaves the amount range. */
    CAmount GetValueOut() const;

    /** Bytes of the network form with witness allowed. */
    unsigned int GetTotalSize() const;

    bool IsCoinbaseTx() const { return vin.size() == 1 && vin[0].prevout.IsNull(); }

    bool HasWitnessData() const
    {
        for (const CTxIn& in : vin) {
            if (!in.scriptWitness.IsNull()) return true;
        }
        return false;
    }

    /** A header line, then one line per input, per input witness and per
     *  output, each ending in a line break; for logs. */
    std::string ToString() const;

    friend bool operator==(const CTransaction& a, const CTransaction& b) { return a.hash == b.hash; }
    friend bool operator!=(const CTransaction& a, const CTransaction& b) { return a.hash != b.hash; }
};

/** A transaction under construction. */
struct CMutableTransaction
{
    int32_t nVersion;
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    uint32_t nLockTime;

    CMutableTransaction();
    explicit CMutableTransaction(const CTransaction& tx);

    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        SerializeTransaction(*this, s);
    }

    template <typename Stream>
    inline void Unserialize(Stream& s)
    {
        UnserializeTransaction(*this, s);
    }

    template <typename Stream>
    CMutableTransaction(deserialize_type, Stream& s) : CMutableTransaction()
    {
        Unserialize(s);
    }

    /** The txid, computed anew on every call. */
    uint256 GetHash() const;

    bool HasWitnessData() const
    {
        for (const CTxIn& in : vin) {
            if (!in.scriptWitness.IsNull()) return true;
        }
        return false;
    }
};

template <typename Stream>
inline void UnserializeTransaction(CMutableTransaction& tx, Stream& s)
{
    const bool fAllowWitness = !(s.GetStreamVersion() & SERIALIZE_WITHOUT_WITNESS);

    s >> tx.nVersion;
    unsigned char flags = 0;
    tx.vin.clear();
    tx.vout.clear();
    // An empty input list here is the marker of the extended form.
    s >> tx.vin;
    if (tx.vin.empty() && fAllowWitness) {
        s >> flags;
        if (flags != 0) {
            s >> tx.vin;
            s >> tx.vout;
        }
    } else {
        s >> tx.vout;
    }
    if ((flags & 1) && fAllowWitness) {
        flags ^= 1;
        for (size_t i = 0; i < tx.vin.size(); i++) {
            s >> tx.vin[i].scriptWitness.stack;
        }
    }
    if (flags) {
        // Optional data that this version does not know.
        ThrowSerializeFailure("Unknown transaction optional data");
    }
    s >> tx.nLockTime;
}

template <typename Stream, typename TxType>
inline void SerializeTransaction(const TxType& tx, Stream& s)
{
    const bool fAllowWitness = !(s.GetStreamVersion() & SERIALIZE_WITHOUT_WITNESS);

    s << tx.nVersion;
    unsigned char flags = 0;
    if (fAllowWitness && tx.HasWitnessData()) {
        flags |= 1;
    }
    if (flags) {
        // The marker (an empty input list) and the flag byte.
        std::vector<CTxIn> vinDummy;
        s << vinDummy;
        s << flags;
    }
    s << tx.vin;
    s << tx.vout;
    if (flags & 1) {
        for (size_t i = 0; i < tx.vin.size(); i++) {
            s << tx.vin[i].scriptWitness.stack;
        }
    }
    s << tx.nLockTime;
}

template <typename Stream>
CTransaction::CTransaction(deserialize_type, Stream& s) : CTransaction(CMutableTransaction(deserialize, s))
{
}

/** The only form in which blocks, the memory pool, the wallet and the network hold transactions. */
typedef std::shared_ptr<const CTransaction> SharedTransaction;

/** Freezes a transaction into a new SharedTransaction (one allocation for count and object). */
template <typename Tx>
static inline SharedTransaction MakeSharedTransaction(Tx&& txIn)
{
    return std::make_shared<const CTransaction>(std::forward<Tx>(txIn));
}

/** Weight: plain size x (WITNESS_WEIGHT_FACTOR - 1) + size with witness. */
int64_t GetTransactionWeight(const CTransaction& tx);

#endif
