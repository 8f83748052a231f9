// The transaction model and its byte format: outpoints, inputs with witness
// stacks, outputs, mutable and immutable (shared) transactions, their two
// hashes, sizes, weight, output sum and dust threshold.
#ifndef TAVRIN_TYPES_TRANSACTION_H
#define TAVRIN_TYPES_TRANSACTION_H

#include "base/serialize.h"
#include "base/version.h"
#include "script/script.h"
#include "types/amount.h"
#include "types/hash.h"
#include "types/uint256.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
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

/** The same, telling marks where the body of the plain form (the inputs and
 *  outputs) lies in the stream: marks.BodyBegins(s) after the version, again
 *  after the flag of the extended form (the later call counts), and
 *  marks.BodyEnds(s) after the outputs, before any witness; a read that gets
 *  as far as the lock time has made both. When the reader takes an empty
 *  input list and a flag of 0 (no outputs), those two bytes are the body, as
 *  they are the plain form's. */
template <typename Stream, typename Marks>
inline void UnserializeTransaction(CMutableTransaction& tx, Stream& s, Marks& marks);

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

    /** Reads a transaction from the stream (one hash computation). From a
     *  stream whose bytes lie in memory the txid is hashed from the bytes read. */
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

private:
    /** A transaction as read, with its txid. */
    typedef std::pair<CMutableTransaction, uint256> Read;

    template <typename Stream>
    static Read ReadWithTxid(Stream& s);

    /** Takes the lists of the transaction read and the txid it was read with. */
    explicit CTransaction(Read&& read);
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

/** Marks nothing: the reader of the plain and the extended form alone. */
struct CNoTransactionMarks
{
    template <typename Stream>
    void BodyBegins(const Stream&)
    {
    }
    template <typename Stream>
    void BodyEnds(const Stream&)
    {
    }
};

template <typename Stream>
inline void UnserializeTransaction(CMutableTransaction& tx, Stream& s)
{
    CNoTransactionMarks marks;
    UnserializeTransaction(tx, s, marks);
}

template <typename Stream, typename Marks>
inline void UnserializeTransaction(CMutableTransaction& tx, Stream& s, Marks& marks)
{
    const bool fAllowWitness = !(s.GetStreamVersion() & SERIALIZE_WITHOUT_WITNESS);

    s >> tx.nVersion;
    marks.BodyBegins(s);
    unsigned char flags = 0;
    tx.vin.clear();
    tx.vout.clear();
    // An empty input list here is the marker of the extended form.
    s >> tx.vin;
    if (tx.vin.empty() && fAllowWitness) {
        s >> flags;
        if (flags != 0) {
            marks.BodyBegins(s);
            s >> tx.vin;
            s >> tx.vout;
        }
    } else {
        s >> tx.vout;
    }
    marks.BodyEnds(s);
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

/** Whether a stream's bytes lie in memory: its ReadPosition() is the address of
 *  the next unread byte, read() hands out the bytes as they lie there, and the
 *  bytes read before it stay in place as long as unread bytes remain. */
template <typename Stream, typename = void>
struct IsInMemoryStream : std::false_type {
};
template <typename Stream>
struct IsInMemoryStream<Stream, std::void_t<decltype(std::declval<const Stream&>().ReadPosition())>> : std::true_type {
};

/** Hashes the txid from the bytes of a transaction as they are read from an
 *  in-memory stream: the version's four bytes, the body of the plain form as
 *  it stands in the stream, then the lock time. Every length has a single
 *  form (the reader refuses the others), so these are the very bytes the
 *  plain form's writer gives: the same txid as ComputeHash, without writing
 *  the transaction again. */
template <typename Stream>
class CTxidFromBytes
{
public:
    explicit CTxidFromBytes(const Stream& s) : pVersion(s.ReadPosition()) {}

    void BodyBegins(const Stream& s) { pBody = s.ReadPosition(); }

    void BodyEnds(const Stream& s)
    {
        // Hashed now, while unread bytes remain and so the bytes read stay
        // in place; with none left the read fails at the lock time anyway.
        if (s.size() == 0) return;
        hasher.Write(pVersion, 4).Write(pBody, static_cast<size_t>(s.ReadPosition() - pBody));
    }

    /** The txid, once the read has succeeded. */
    uint256 Finish(uint32_t nLockTime)
    {
        const uint32_t nLockTimeLE = htole32(nLockTime);
        uint256 txid;
        hasher.Write(reinterpret_cast<const unsigned char*>(&nLockTimeLE), 4).Finalize(txid.begin());
        return txid;
    }

private:
    CHash256 hasher;
    const unsigned char* const pVersion;
    const unsigned char* pBody = nullptr;
};

template <typename Stream>
CTransaction::Read CTransaction::ReadWithTxid(Stream& s)
{
    Read read;
    if constexpr (IsInMemoryStream<Stream>::value) {
        CTxidFromBytes<Stream> marks(s);
        UnserializeTransaction(read.first, s, marks);
        read.second = marks.Finish(read.first.nLockTime);
    } else {
        UnserializeTransaction(read.first, s);
        read.second = read.first.GetHash();
    }
    return read;
}

template <typename Stream>
CTransaction::CTransaction(deserialize_type, Stream& s) : CTransaction(ReadWithTxid(s))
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
