// Private keys over secp256k1: creation, public keys, DER and compact
// signatures, the DER private-key form of wallet records, the ownership proof
// and BIP32 private child derivation, BIP32 extended private keys, with the
// process-wide signing context.
//
// ECC_Start and ECC_Stop run only on the start-up and shutdown path; between
// them any thread may use keys. A CKey is not shared between threads without
// its owner's lock. Secrets live in locked memory wiped on release.
#ifndef TAVRIN_SCRIPT_KEY_H
#define TAVRIN_SCRIPT_KEY_H

#include "base/secure.h"
#include "script/pubkey.h"
#include "types/uint256.h"

#include <cstdint>
#include <cstring>
#include <vector>

/** The DER private-key form (an ECPrivateKey with explicit secp256k1
 *  parameters) that wallet records store. */
typedef std::vector<unsigned char, secure_allocator<unsigned char>> CPrivKey;

/** A secp256k1 private key: 32 secret bytes, a validity flag and whether its
 *  public key is used in compressed form. Copies own their own buffers. */
class CKey
{
public:
    static constexpr unsigned int PRIVATE_KEY_SIZE = 279;
    static constexpr unsigned int COMPRESSED_PRIVATE_KEY_SIZE = 214;

private:
    bool fValid;
    bool fCompressedPub;
    std::vector<unsigned char, secure_allocator<unsigned char>> secretBytes;

public:
    /** Whether 32 bytes are a valid secret: non-zero and below the group order. */
    static bool Check(const unsigned char* vch);

    CKey() : fValid(false), fCompressedPub(false), secretBytes(32, 0) {}

    friend bool operator==(const CKey& a, const CKey& b)
    {
        return a.fCompressedPub == b.fCompressedPub && a.size() == b.size() &&
               std::memcmp(a.secretBytes.data(), b.secretBytes.data(), a.size()) == 0;
    }

    /** Takes 32 bytes that form a valid secret; any other range makes the key invalid. */
    template <typename T>
    void Set(const T pbegin, const T pend, bool fCompressedIn)
    {
        if (static_cast<size_t>(pend - pbegin) != secretBytes.size() || !Check(&pbegin[0])) {
            fValid = false;
            return;
        }
        std::memcpy(secretBytes.data(), &pbegin[0], secretBytes.size());
        fValid = true;
        fCompressedPub = fCompressedIn;
    }

    unsigned int size() const { return fValid ? static_cast<unsigned int>(secretBytes.size()) : 0; }
    const unsigned char* begin() const { return secretBytes.data(); }
    const unsigned char* end() const { return secretBytes.data() + size(); }

    bool IsValid() const { return fValid; }
    bool IsCompressed() const { return fCompressedPub; }

    /** A fresh random valid key. */
    void MakeNewKey(bool fCompressed);

    /** The 214-byte DER form; the public key in it is always compressed.
     *  The key must be valid. */
    CPrivKey GetPrivKey() const;

    /** Imports the DER form and takes the compression flag. On failure the
     *  key becomes invalid (its secret zeroed) and false is returned. */
    bool SetPrivKey(const CPrivKey& vchPrivKey, bool fCompressed);

    /** The public key, 33 bytes when compressed, else 65. The key must be valid. */
    CPubKey GetPubKey() const;

    /** DER signature (low S, RFC 6979 nonce). A non-zero test case adds it
     *  as extra nonce entropy. False only for an invalid key. */
    bool Sign(const uint256& hash, std::vector<unsigned char>& vchSig, uint32_t test_case = 0) const;

    /** 65-byte compact signature: header 27 + recovery id (+4 compressed), r, s.
     *  False only for an invalid key. */
    bool SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const;

    /** BIP32 private child derivation of a valid compressed key; true when the child is valid. */
    bool Derive(CKey& keyChild, uint256& ccChild, unsigned int nChild, const uint256& cc) const;

    /** Proves that the public key belongs to this key (same point, same form). */
    bool VerifyPubKey(const CPubKey& vchPubKey) const;

    /** Imports a wallet record: the DER form, the compression flag taken from
     *  the stored public key, and unless skipped the ownership proof. */
    bool Load(const CPrivKey& privkey, const CPubKey& vchPubKey, bool fSkipCheck = false);
};

/** A BIP32 extended private key: a compressed private key with its chain code
 *  and its place in the key tree. The key is wiped with the object. */
struct CExtKey : public CExtKeyPlace
{
    CKey key;

    friend bool operator==(const CExtKey& a, const CExtKey& b)
    {
        return static_cast<const CExtKeyPlace&>(a) == b && a.key == b.key;
    }

    /** The place, a 00 byte and the 32 secret bytes. The key must be valid;
     *  the caller wipes the output. */
    void Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    /** Reads the encoding (byte 41 is not examined); the key is invalid when
     *  its bytes are not a valid secret. */
    void Decode(const unsigned char code[BIP32_EXTKEY_SIZE]);
    /** The child nChild (hardened from 2^31 up) of a valid key; false when the
     *  child key is invalid, and false with no child made for a parent of
     *  depth 255, whose child could not say its depth. out must be
     *  another object. */
    bool Derive(CExtKey& out, unsigned int nChild) const;
    /** The matching extended public key. The key must be valid. */
    CExtPubKey Neuter() const;
    /** Becomes the master key of the seed: the key is invalid (the rest still
     *  set) when the seed's hash is not a valid secret. */
    void SetMaster(const unsigned char* seed, unsigned int nSeedLen);
};

/** Creates and randomises the signing context. Start-up only. */
void ECC_Start();
/** Destroys the signing context. Shutdown only. */
void ECC_Stop();
/** Start-up self test: a new key proves its own public key. */
bool ECC_InitSanityCheck();

#endif // TAVRIN_SCRIPT_KEY_H
