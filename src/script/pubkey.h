// Public keys over secp256k1 and their key ids: verification of DER
// signatures (read leniently), the low-S test, recovery from 65-byte compact
// signatures, full validity, decompression and BIP32 public child derivation,
// BIP32 extended public keys, with the process-wide verification context
// owned by counted handles.
//
// Every curve operation needs a live ECCVerifyHandle. Between start-up and
// shutdown the context is only read, so any thread may verify. A CPubKey is a
// plain value: copy freely, share read-only.
#ifndef TAVRIN_SCRIPT_PUBKEY_H
#define TAVRIN_SCRIPT_PUBKEY_H

#include "base/serialize.h"
#include "types/hash.h"
#include "types/uint256.h"

#include <cstddef>
#include <cstring>
#include <vector>

/** The Hash160 of a public key's bytes. */
class CKeyID : public uint160
{
public:
    CKeyID() : uint160() {}
    explicit CKeyID(const uint160& in) : uint160(in) {}
};

/** A secp256k1 public key: compressed (33 bytes), uncompressed or hybrid (65).
 *  Its length is implied by the first byte; 0xFF there marks an invalid key. */
class CPubKey
{
public:
    static constexpr unsigned int PUBLIC_KEY_SIZE = 65;
    static constexpr unsigned int COMPRESSED_PUBLIC_KEY_SIZE = 33;
    /** Longest DER signature without the hash-type byte. */
    static constexpr unsigned int SIGNATURE_SIZE = 72;
    static constexpr unsigned int COMPACT_SIGNATURE_SIZE = 65;

private:
    unsigned char vch[PUBLIC_KEY_SIZE];

    /** The length a key with this first byte has; 0 for an invalid header. */
    static unsigned int GetLen(unsigned char chHeader)
    {
        if (chHeader == 2 || chHeader == 3) return COMPRESSED_PUBLIC_KEY_SIZE;
        if (chHeader == 4 || chHeader == 6 || chHeader == 7) return PUBLIC_KEY_SIZE;
        return 0;
    }

    void Invalidate() { vch[0] = 0xFF; }

public:
    CPubKey()
    {
        std::memset(vch, 0, sizeof(vch));
        Invalidate();
    }

    /** Takes the range when its length is the one its first byte implies;
     *  otherwise the key becomes invalid. */
    template <typename T>
    void Set(const T pbegin, const T pend)
    {
        const size_t len = pend == pbegin ? 0 : GetLen(pbegin[0]);
        if (len != 0 && len == static_cast<size_t>(pend - pbegin)) {
            std::memcpy(vch, &pbegin[0], len);
        } else {
            Invalidate();
        }
    }

    template <typename T>
    CPubKey(const T pbegin, const T pend)
    {
        std::memset(vch, 0, sizeof(vch));
        Set(pbegin, pend);
    }

    explicit CPubKey(const std::vector<unsigned char>& vchIn)
    {
        std::memset(vch, 0, sizeof(vch));
        Set(vchIn.begin(), vchIn.end());
    }

    unsigned int size() const { return GetLen(vch[0]); }
    const unsigned char* begin() const { return vch; }
    const unsigned char* end() const { return vch + size(); }
    const unsigned char& operator[](unsigned int pos) const { return vch[pos]; }

    friend bool operator==(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] == b.vch[0] && std::memcmp(a.vch, b.vch, a.size()) == 0;
    }
    friend bool operator!=(const CPubKey& a, const CPubKey& b) { return !(a == b); }
    friend bool operator<(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] < b.vch[0] || (a.vch[0] == b.vch[0] && std::memcmp(a.vch, b.vch, a.size()) < 0);
    }

    /** CompactSize length (the implied size), then the bytes. */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const unsigned int len = size();
        WriteCompactSize(s, len);
        s.write(reinterpret_cast<const char*>(vch), len);
    }

    /** Reads exactly the stated number of bytes. A length above 65, or one
     *  that is not the length the first byte read implies, leaves the key
     *  invalid; a stream that ends early throws its end-of-data failure. */
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const unsigned int len = static_cast<unsigned int>(ReadCompactSize(s));
        if (len <= PUBLIC_KEY_SIZE) {
            s.read(reinterpret_cast<char*>(vch), len);
            if (len == 0 || len != size()) Invalidate();
        } else {
            char dummy;
            for (unsigned int i = 0; i < len; i++) s.read(&dummy, 1);
            Invalidate();
        }
    }

    CKeyID GetID() const { return CKeyID(Hash160(vch, vch + size())); }
    /** The double SHA-256 of the key's bytes (33 or 65 of them). */
    uint256 GetHash() const { return Hash(vch, vch + size()); }

    /** Only says that the header and the length agree; see IsFullyValid. */
    bool IsValid() const { return size() > 0; }
    /** The key is valid and its bytes are a point on the curve. */
    bool IsFullyValid() const;
    bool IsCompressed() const { return size() == COMPRESSED_PUBLIC_KEY_SIZE; }

    /** Whether vchSig (DER, read leniently, high S allowed) signs hash under this key. */
    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const;

    /** The signature parses leniently and its S lies in the lower half of the order. */
    static bool CheckLowS(const std::vector<unsigned char>& vchSig);

    /** Sets this key to the signer of a 65-byte compact signature over hash;
     *  on false the key is left as it was. */
    bool RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig);

    /** Rewrites the key in its 65-byte uncompressed form (header 04); false,
     *  and unchanged, when it does not parse. */
    bool Decompress();

    /** BIP32 public child derivation of a compressed key, nChild below 2^31.
     *  The chain code is written even when the point addition fails. */
    bool Derive(CPubKey& pubkeyChild, uint256& ccChild, unsigned int nChild, const uint256& cc) const;
};

/** Length of a BIP32 extended key's encoding (without its version prefix). */
static const unsigned int BIP32_EXTKEY_SIZE = 74;

/** The place of a BIP32 extended key in its key tree, shared by the private
 *  and the public kind, and the first 41 bytes of their encoding. */
struct CExtKeyPlace
{
    /** 0 for a master key, the parent's depth + 1 for a child. */
    unsigned char depth = 0;
    /** The first 4 bytes of the parent's key id; zero for a master key. */
    unsigned char parentFingerprint[4] = {0, 0, 0, 0};
    /** Index under the parent; from 2^31 up a hardened child. */
    unsigned int childNumber = 0;
    uint256 chainCode;

    friend bool operator==(const CExtKeyPlace& a, const CExtKeyPlace& b)
    {
        return a.depth == b.depth && std::memcmp(a.parentFingerprint, b.parentFingerprint, 4) == 0 &&
               a.childNumber == b.childNumber && a.chainCode == b.chainCode;
    }

protected:
    /** Bytes 0 to 40: depth, fingerprint, big-endian child number, chain code. */
    void EncodePlace(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    void DecodePlace(const unsigned char code[BIP32_EXTKEY_SIZE]);
    /** Sets the depth, fingerprint and number of child nChild of the key
     *  whose id is parentID; false, setting nothing, at depth 255. */
    bool SetChildPlace(CExtKeyPlace& out, const CKeyID& parentID, unsigned int nChild) const;
};

/** A BIP32 extended public key: a compressed public key with its chain code
 *  and its place in the key tree. A plain value. */
struct CExtPubKey : public CExtKeyPlace
{
    CPubKey pubkey;

    friend bool operator==(const CExtPubKey& a, const CExtPubKey& b)
    {
        return static_cast<const CExtKeyPlace&>(a) == b && a.pubkey == b.pubkey;
    }

    /** The place, then the 33-byte key. The key must be compressed. */
    void Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    /** Reads the encoding; the key is invalid unless byte 41 is 02 or 03 (the
     *  point itself is not checked). */
    void Decode(const unsigned char code[BIP32_EXTKEY_SIZE]);
    /** The normal child nChild (below 2^31) of a valid compressed key; false
     *  when the child key is invalid, and false with no child made for a
     *  parent of depth 255, whose child could not say its depth. out must be
     *  another object. */
    bool Derive(CExtPubKey& out, unsigned int nChild) const;
};

/** Counted owner of the process-wide verification context: the first handle
 *  creates it, the last one destroys it. Created and destroyed only by
 *  start-up and shutdown (the count is not atomic). */
class ECCVerifyHandle
{
    static int refcount;

public:
    ECCVerifyHandle();
    ~ECCVerifyHandle();
    ECCVerifyHandle(const ECCVerifyHandle&) = delete;
    ECCVerifyHandle& operator=(const ECCVerifyHandle&) = delete;
};

#endif // TAVRIN_SCRIPT_PUBKEY_H
