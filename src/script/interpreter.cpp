// Signature encoding rules, signature hashing and the transaction checker.
#include "script/interpreter.h"

#include "base/version.h"
#include "script/pubkey.h"
#include "types/hash.h"
#include "types/transaction.h"

#include <cassert>

namespace {

// The type is the last byte with the ANYONECANPAY bit masked off, so 0x81 becomes 0x01 and passes,
// while 0x00 and 0x84 (masked to 0x04) fall outside the range and are refused.
bool IsDefinedHashtypeSignature(const std::vector<unsigned char>& vchSig)
{
    if (vchSig.empty()) return false;
    const unsigned char nHashType = vchSig.back() & (~SIGHASH_ANYONECANPAY);
    return nHashType >= SIGHASH_ALL && nHashType <= SIGHASH_SINGLE;
}

bool IsLowDERSignature(const std::vector<unsigned char>& vchSig, ScriptError* serror)
{
    // Must come first: it guarantees at least nine bytes, so the copy below, which drops the
    // hash-type byte, never steps back from the end of an empty vector.
    if (!IsValidSignatureEncoding(vchSig)) return set_error(serror, SCRIPT_ERROR_NOT_DER);
    const std::vector<unsigned char> vchSigCopy(vchSig.begin(), vchSig.end() - 1);
    if (!CPubKey::CheckLowS(vchSigCopy)) return set_error(serror, SCRIPT_ERROR_HIGH_S);
    return true;
}

// Tests only the length and the prefix byte, not whether the bytes are a point on the curve. The
// size is compared before index 0 is read, so an empty key gives false. The 65-byte hybrid
// prefixes 0x06 and 0x07 are refused.
bool IsCompressedOrUncompressedPubKey(const std::vector<unsigned char>& vchPubKey)
{
    if (vchPubKey.size() == CPubKey::COMPRESSED_PUBLIC_KEY_SIZE) {
        return vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03;
    }
    if (vchPubKey.size() == CPubKey::PUBLIC_KEY_SIZE) return vchPubKey[0] == 0x04;
    return false;
}

bool IsCompressedPubKey(const std::vector<unsigned char>& vchPubKey)
{
    return vchPubKey.size() == CPubKey::COMPRESSED_PUBLIC_KEY_SIZE && (vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03);
}

/** The legacy hash of an impossible request: the number 1. */
const uint256& HashOne()
{
    // A function-local static is built once, on first use, and that initialization is thread-safe,
    // so concurrent checkers can share the reference.
    static const uint256 one(uint256S("0000000000000000000000000000000000000000000000000000000000000001"));
    return one;
}

/** Writes the legacy preimage of one input's signature straight into a hash
 *  writer, without building a modified copy of the transaction. */
class LegacySignatureSerializer
{
private:
    // Held by reference: transaction and script code must outlive the serializer, which
    // SignatureHash ensures by using it within one call.
    const CTransaction& txTo;
    const CScript& scriptCode;
    const unsigned int nIn;
    const bool fAnyoneCanPay;
    // Compared on the low five bits, so 0x83 sets both this and fAnyoneCanPay. A base type such as
    // 0 or 4 sets neither fHashSingle nor fHashNone and is serialized like SIGHASH_ALL.
    const bool fHashSingle;
    const bool fHashNone;

public:
    LegacySignatureSerializer(const CTransaction& txToIn, const CScript& scriptCodeIn, unsigned int nInIn, int nHashTypeIn)
        : txTo(txToIn), scriptCode(scriptCodeIn), nIn(nInIn),
          fAnyoneCanPay(!!(nHashTypeIn & SIGHASH_ANYONECANPAY)),
          fHashSingle((nHashTypeIn & 0x1f) == SIGHASH_SINGLE),
          fHashNone((nHashTypeIn & 0x1f) == SIGHASH_NONE) {}

    /** The script code without its OP_CODESEPARATORs. The length counts the
     *  bytes after a truncated final push although they are not written: the
     *  consensus hash is defined that way. */
    template <typename S>
    void SerializeScriptCode(S& s) const
    {
        // Two passes are needed because the length goes out before the bytes: the first only
        // counts separators, the second copies the stretches between them.
        CScript::const_iterator it = scriptCode.begin();
        CScript::const_iterator itBegin = it;
        opcodetype opcode;
        unsigned int nCodeSeparators = 0;
        while (scriptCode.GetOp(it, opcode)) {
            if (opcode == OP_CODESEPARATOR) nCodeSeparators++;
        }
        // A 10-byte script with two separators is announced as 8 bytes.
        WriteCompactSize(s, scriptCode.size() - nCodeSeparators);
        it = itBegin;
        while (scriptCode.GetOp(it, opcode)) {
            if (opcode == OP_CODESEPARATOR) {
                // GetOp has already moved past the separator, hence the minus one. With a
                // separator at offset 3, it stands at 4 and itBegin at 0, so 3 bytes are written
                // and the next stretch starts at 4.
                s.write(reinterpret_cast<const char*>(&itBegin[0]), it - itBegin - 1);
                itBegin = it;
            }
        }
        // Writes what follows the last separator. When the script is empty or ends in a separator
        // nothing is left, and the test avoids dereferencing the end iterator.
        if (itBegin != scriptCode.end()) {
            s.write(reinterpret_cast<const char*>(&itBegin[0]), it - itBegin);
        }
    }

    template <typename S>
    void SerializeInput(S& s, unsigned int nInput) const
    {
        // The caller's loop then runs once with index 0. Redirecting it to nIn makes both
        // comparisons below see the signed input, so its script code and real sequence are
        // written.
        if (fAnyoneCanPay) nInput = nIn;
        const CTxIn& in = txTo.vin[nInput];
        ::Serialize(s, in.prevout);
        if (nInput != nIn) {
            // Other inputs' scripts are blanked.
            ::Serialize(s, static_cast<unsigned char>(0));
        } else {
            SerializeScriptCode(s);
        }
        // With NONE and SINGLE the other inputs' sequences are left unsigned, so their owners can
        // change them without breaking this signature.
        if (nInput != nIn && (fHashSingle || fHashNone)) {
            ::Serialize(s, static_cast<uint32_t>(0));
        } else {
            ::Serialize(s, in.nSequence);
        }
    }

    template <typename S>
    void SerializeOutput(S& s, unsigned int nOutput) const
    {
        // Outputs before the matching one are written as default CTxOut objects: their number is
        // signed, their contents are not.
        if (fHashSingle && nOutput != nIn) {
            ::Serialize(s, CTxOut());
        } else {
            ::Serialize(s, txTo.vout[nOutput]);
        }
    }

    // Invoked by the hash writer's << in SignatureHash. The :: prefix on the calls inside is
    // required, since the unqualified name would find this member instead of the global functions.
    template <typename S>
    void Serialize(S& s) const
    {
        ::Serialize(s, txTo.nVersion);
        const unsigned int nInputs = fAnyoneCanPay ? 1 : txTo.vin.size();
        WriteCompactSize(s, nInputs);
        for (unsigned int nInput = 0; nInput < nInputs; nInput++) SerializeInput(s, nInput);
        // SINGLE on input 2 writes three outputs, two blank ones and then vout[2]. That index
        // exists only because SignatureHash returns early when nIn has no matching output.
        const unsigned int nOutputs = fHashNone ? 0 : (fHashSingle ? nIn + 1 : txTo.vout.size());
        WriteCompactSize(s, nOutputs);
        for (unsigned int nOutput = 0; nOutput < nOutputs; nOutput++) SerializeOutput(s, nOutput);
        ::Serialize(s, txTo.nLockTime);
    }
};

// The outpoints are hashed back to back in input order, with no count in front. The sequence and
// output hashes below are built the same way, and all three must match what the cache constructor
// stores.
uint256 GetPrevoutHash(const CTransaction& txTo)
{
    CHashWriter ss(STREAM_HASH, 0);
    for (const CTxIn& in : txTo.vin) ss << in.prevout;
    return ss.GetHash();
}

uint256 GetSequenceHash(const CTransaction& txTo)
{
    CHashWriter ss(STREAM_HASH, 0);
    for (const CTxIn& in : txTo.vin) ss << in.nSequence;
    return ss.GetHash();
}

uint256 GetOutputsHash(const CTransaction& txTo)
{
    CHashWriter ss(STREAM_HASH, 0);
    for (const CTxOut& out : txTo.vout) ss << out;
    return ss.GetHash();
}

} // namespace

// Each length test puts the indexes read after it in range, so the order of the checks matters.
// The shortest form takes nine bytes: six of tags and lengths, one each for R and S, and the hash
// type.
bool IsValidSignatureEncoding(const std::vector<unsigned char>& sig)
{
    // 0x30 [total length] 0x02 [R length] [R] 0x02 [S length] [S] [hash type]
    // Both integers are positive and minimally encoded.
    if (sig.size() < 9) return false;
    // Two 33-byte integers (32 bytes plus a sign-padding zero) with the seven framing bytes make
    // 73.
    if (sig.size() > 73) return false;
    if (sig[0] != 0x30) return false;
    // The total length leaves out the 0x30 tag, itself and the hash type: a 73-byte signature must
    // carry 70 here.
    if (sig[1] != sig.size() - 3) return false;

    const unsigned int lenR = sig[3];
    // The length of S sits at index 5 + lenR, so this must hold before the next line reads it.
    if (5 + lenR >= sig.size()) return false;
    const unsigned int lenS = sig[5 + lenR];
    // With R of 33 bytes and S of 32, the whole must be 72 bytes, so no trailing bytes can slip
    // in.
    if (lenR + lenS + 7 != sig.size()) return false;

    if (sig[2] != 0x02) return false;
    if (lenR == 0) return false;
    if (sig[4] & 0x80) return false;
    // A leading zero is allowed only where the next byte would otherwise read as a sign bit: 00 80
    // passes, 00 7f does not. S follows the same rule below.
    if (lenR > 1 && sig[4] == 0x00 && !(sig[5] & 0x80)) return false;

    if (sig[lenR + 4] != 0x02) return false;
    if (lenS == 0) return false;
    if (sig[lenR + 6] & 0x80) return false;
    if (lenS > 1 && sig[lenR + 6] == 0x00 && !(sig[lenR + 7] & 0x80)) return false;

    return true;
}

bool CheckSignatureEncoding(const std::vector<unsigned char>& vchSig, unsigned int flags, ScriptError* serror)
{
    // An empty signature is a compact way to give one that fails.
    if (vchSig.empty()) return true;
    // Any one of the three flags brings in the strict DER test, so the low-S and hash-type checks
    // after it work on a well-formed signature.
    if ((flags & (SCRIPT_VERIFY_STRICT_DER | SCRIPT_VERIFY_LOW_S_ONLY | SCRIPT_VERIFY_STRICT_ENCODING)) != 0 &&
        !IsValidSignatureEncoding(vchSig)) {
        return set_error(serror, SCRIPT_ERROR_NOT_DER);
    }
    // IsLowDERSignature has already set the error, so only false is returned here.
    if ((flags & SCRIPT_VERIFY_LOW_S_ONLY) != 0 && !IsLowDERSignature(vchSig, serror)) {
        return false;
    }
    if ((flags & SCRIPT_VERIFY_STRICT_ENCODING) != 0 && !IsDefinedHashtypeSignature(vchSig)) {
        return set_error(serror, SCRIPT_ERROR_HASH_TYPE);
    }
    return true;
}

bool CheckPubKeyEncoding(const std::vector<unsigned char>& vchPubKey, unsigned int flags, SigVersion sigversion, ScriptError* serror)
{
    if ((flags & SCRIPT_VERIFY_STRICT_ENCODING) != 0 && !IsCompressedOrUncompressedPubKey(vchPubKey)) {
        return set_error(serror, SCRIPT_ERROR_KEY_ENCODING);
    }
    // Applies to version 0 witness scripts alone; legacy scripts may still use uncompressed keys
    // under this flag. The strict encoding test runs first, so with both flags a malformed key is
    // reported as SCRIPT_ERROR_KEY_ENCODING.
    if ((flags & SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS) != 0 && sigversion == SIGVERSION_SEGWIT_V0 &&
        !IsCompressedPubKey(vchPubKey)) {
        return set_error(serror, SCRIPT_ERROR_WITNESS_UNCOMPRESSED_KEY);
    }
    return true;
}

// Computes all three hashes up front, whatever hash types the inputs use. Without them, signing or
// checking each input would hash every input and output again, a cost that grows with the square
// of the transaction's size.
PrecomputedTransactionData::PrecomputedTransactionData(const CTransaction& txTo)
    : hashPrevouts(GetPrevoutHash(txTo)), hashSequence(GetSequenceHash(txTo)), hashOutputs(GetOutputsHash(txTo))
{
}

uint256 SignatureHash(const CScript& scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType,
                      const CAmount& amount, SigVersion sigversion, const PrecomputedTransactionData* cache)
{
    if (sigversion == SIGVERSION_SEGWIT_V0) {
        // Legacy hashing answers 1 for a missing input; here vin[nIn] is read directly further
        // down, so the index has to be valid.
        assert(nIn < txTo.vin.size());
        const int nBaseType = nHashType & 0x1f;
        // Each hash keeps its default value when the hash type leaves that part unsigned, and is
        // still written to the preimage, so the layout stays the same for every type.
        uint256 hashPrevouts;
        uint256 hashSequence;
        uint256 hashOutputs;

        if (!(nHashType & SIGHASH_ANYONECANPAY)) {
            hashPrevouts = cache ? cache->hashPrevouts : GetPrevoutHash(txTo);
        }
        if (!(nHashType & SIGHASH_ANYONECANPAY) && nBaseType != SIGHASH_SINGLE && nBaseType != SIGHASH_NONE) {
            hashSequence = cache ? cache->hashSequence : GetSequenceHash(txTo);
        }
        if (nBaseType != SIGHASH_SINGLE && nBaseType != SIGHASH_NONE) {
            hashOutputs = cache ? cache->hashOutputs : GetOutputsHash(txTo);
        } else if (nBaseType == SIGHASH_SINGLE && nIn < txTo.vout.size()) {
            // SINGLE signs just the matching output, so the cached hash of all outputs is no use.
            // If there is no such output, hashOutputs keeps its default and hashing goes on,
            // unlike the legacy early return.
            CHashWriter ss(STREAM_HASH, 0);
            ss << txTo.vout[nIn];
            hashOutputs = ss.GetHash();
        }

        // BIP143 fixes this field order, and any change alters every version 0 signature hash. The
        // amount is included, so a signature made for a wrong amount fails. The script code is
        // written as given, without removing separators.
        CHashWriter ss(STREAM_HASH, 0);
        ss << txTo.nVersion;
        ss << hashPrevouts;
        ss << hashSequence;
        ss << txTo.vin[nIn].prevout;
        ss << scriptCode;
        ss << amount;
        ss << txTo.vin[nIn].nSequence;
        ss << hashOutputs;
        ss << txTo.nLockTime;
        ss << nHashType;
        return ss.GetHash();
    }

    // These two returns also keep the serializer's vin and vout indexes in range, so they must
    // precede its construction.
    if (nIn >= txTo.vin.size()) return HashOne();
    if ((nHashType & 0x1f) == SIGHASH_SINGLE && nIn >= txTo.vout.size()) return HashOne();

    const LegacySignatureSerializer txTmp(txTo, scriptCode, nIn, nHashType);
    CHashWriter ss(STREAM_HASH, 0);
    // The full hash type is appended as an int, with the bits the serializer ignored, so types
    // that serialize alike still give different hashes.
    ss << txTmp << nHashType;
    return ss.GetHash();
}

bool BaseSignatureChecker::CheckSig(const std::vector<unsigned char>&, const std::vector<unsigned char>&, const CScript&, SigVersion) const
{
    return false;
}

bool BaseSignatureChecker::CheckLockTime(const CScriptNum&) const
{
    return false;
}

bool BaseSignatureChecker::CheckSequence(const CScriptNum&) const
{
    return false;
}

bool TransactionSignatureChecker::VerifySignature(const std::vector<unsigned char>& vchSig, const CPubKey& pubkey, const uint256& sighash) const
{
    return pubkey.Verify(sighash, vchSig);
}

bool TransactionSignatureChecker::CheckSig(const std::vector<unsigned char>& vchSigIn, const std::vector<unsigned char>& vchPubKey,
                                           const CScript& scriptCode, SigVersion sigversion) const
{
    const CPubKey pubkey(vchPubKey);
    if (!pubkey.IsValid()) return false;
    // Needed before back() and pop_back(), which are undefined on an empty vector.
    if (vchSigIn.empty()) return false;
    std::vector<unsigned char> vchSig(vchSigIn);
    // The byte is unsigned, so 0x81 becomes 129 and never a negative int. It is removed next
    // because VerifySignature expects the bare DER signature.
    const int nHashType = vchSig.back();
    vchSig.pop_back();
    const uint256 sighash = SignatureHash(scriptCode, *txTo, nIn, nHashType, amount, sigversion, txdata);
    return VerifySignature(vchSig, pubkey, sighash);
}

bool TransactionSignatureChecker::CheckLockTime(const CScriptNum& nLockTime) const
{
    // Heights and times are different kinds and never compare.
    const int64_t nTxLockTime = static_cast<int64_t>(txTo->nLockTime);
    // The threshold itself counts as a time. With a transaction lock at height 500, a script
    // asking for 400 passes and one asking for 600 fails at the next test; the chain and the clock
    // are not consulted here.
    if (!((nTxLockTime < LOCKTIME_THRESHOLD && nLockTime < LOCKTIME_THRESHOLD) ||
          (nTxLockTime >= LOCKTIME_THRESHOLD && nLockTime >= LOCKTIME_THRESHOLD))) {
        return false;
    }
    if (nLockTime > nTxLockTime) return false;
    // A final input switches the transaction's lock time off.
    if (txTo->vin[nIn].nSequence == CTxIn::SEQUENCE_MAX) return false;
    return true;
}

bool TransactionSignatureChecker::CheckSequence(const CScriptNum& nSequence) const
{
    const int64_t txToSequence = static_cast<int64_t>(txTo->vin[nIn].nSequence);
    // Relative locks exist from version 2 on, the version read unsigned.
    if (static_cast<uint32_t>(txTo->nVersion) < 2) return false;
    if (txToSequence & CTxIn::SEQUENCE_LOCK_DISABLE_BIT) return false;

    // Only the type bit and the value take part; other bits are dropped from both sides before
    // comparing.
    const uint32_t nLockTimeMask = CTxIn::SEQUENCE_LOCK_IS_TIME_BIT | CTxIn::SEQUENCE_LOCK_VALUE_MASK;
    const int64_t txToSequenceMasked = txToSequence & nLockTimeMask;
    const CScriptNum nSequenceMasked = nSequence & nLockTimeMask;

    // The type bit lies above the value bits, so comparing against it tells time locks from block
    // locks. An input locked for 10 blocks satisfies a script asking for 6, not one asking for 12.
    if (!((txToSequenceMasked < CTxIn::SEQUENCE_LOCK_IS_TIME_BIT && nSequenceMasked < CTxIn::SEQUENCE_LOCK_IS_TIME_BIT) ||
          (txToSequenceMasked >= CTxIn::SEQUENCE_LOCK_IS_TIME_BIT && nSequenceMasked >= CTxIn::SEQUENCE_LOCK_IS_TIME_BIT))) {
        return false;
    }
    if (nSequenceMasked > txToSequenceMasked) return false;
    return true;
}
