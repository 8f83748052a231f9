// The compact disk form of transaction outputs, shared by the chain-state
// records and the undo records: amounts as exponent and mantissa, the common
// output-script shapes as one kind byte and a 20- or 32-byte payload. Both
// compressors only refer to the object they wrap; use them on one thread.
#ifndef TAVRIN_STORAGE_COMPRESSOR_H
#define TAVRIN_STORAGE_COMPRESSOR_H

#include "base/serialize.h"
#include "script/pubkey.h"
#include "script/script.h"
#include "script/standard.h"
#include "types/transaction.h"

#include <cstdint>
#include <vector>

/**
 * Gives a script its compressed form. The first item written is a size code
 * (a VarInt): 0 a key-hash payment (20-byte key id follows), 1 a script-hash
 * payment (20-byte script id), 2 and 3 a payment to a compressed key (its
 * header byte, 32-byte X follows), 4 and 5 a payment to an uncompressed key
 * that is a curve point (4 + parity of Y, 32-byte X follows). Any other script
 * is its length + 6 followed by its bytes. The uncompressed kinds need a live
 * ECCVerifyHandle.
 */
class CScriptCompressor
{
private:
    /** Size codes below this one are compressed kinds. */
    static const unsigned int nSpecialScripts = 6;

    CScript& script;

public:
    explicit CScriptCompressor(CScript& scriptIn) : script(scriptIn) {}

    /** Shape tests: a 25-byte key-hash payment, a 23-byte script-hash payment,
     *  a payment to a compressed key (not checked to be a point) or to an
     *  uncompressed key that is a curve point. */
    bool IsToKeyID(CKeyID& hash) const;
    bool IsToScriptID(CScriptID& hash) const;
    bool IsToPubKey(CPubKey& pubkey) const;

    /** The kind byte and payload of a recognised shape; false for any other script. */
    bool Compress(std::vector<unsigned char>& out) const;
    /** The payload length of a kind: 20, 32, or 0 for a code that is no kind. */
    static unsigned int GetSpecialSize(unsigned int nSize);
    /** Rebuilds the script of a kind from its payload of GetSpecialSize(nSize)
     *  bytes at pchIn; false (script untouched) for a code that is no kind or
     *  an X that is not on the curve. */
    bool Decompress(unsigned int nSize, const unsigned char* pchIn);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        std::vector<unsigned char> compr;
        if (Compress(compr)) {
            s << CFlatData(compr);
            return;
        }
        const unsigned int nSize = script.size() + nSpecialScripts;
        WriteVarInt(s, nSize);
        s << CFlatData(script);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        unsigned int nSize = ReadVarInt<Stream, unsigned int>(s);
        if (nSize < nSpecialScripts) {
            unsigned char vch[32];
            s.read(reinterpret_cast<char*>(vch), GetSpecialSize(nSize));
            // A payload that names no curve point leaves the script empty.
            Decompress(nSize, vch);
            return;
        }
        nSize -= nSpecialScripts;
        if (nSize > MAX_SCRIPT_BYTES) {
            // Too long to ever be spent: keep only a marker of that, and skip the bytes.
            script = CScript() << OP_RETURN;
            s.ignore(nSize);
        } else {
            script.resize(nSize);
            s >> CFlatData(script);
        }
    }
};

/** Gives a transaction output its compressed form: the compressed amount as a
 *  VarInt, then the script through CScriptCompressor. */
class CTxOutCompressor
{
private:
    CTxOut& txout;

public:
    static uint64_t CompressAmount(uint64_t n);
    static uint64_t DecompressAmount(uint64_t x);

    explicit CTxOutCompressor(CTxOut& txoutIn) : txout(txoutIn) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const uint64_t nVal = CompressAmount(static_cast<uint64_t>(txout.nValue));
        WriteVarInt(s, nVal);
        s << CScriptCompressor(txout.scriptPubKey);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint64_t nVal = ReadVarInt<Stream, uint64_t>(s);
        txout.nValue = static_cast<CAmount>(DecompressAmount(nVal));
        CScriptCompressor cscript(txout.scriptPubKey);
        s >> cscript;
    }
};

#endif
