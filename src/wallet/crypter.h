// Encryption of the wallet's private keys: CCrypter turns a passphrase into
// an AES-256 key and IV (iterated SHA-512) or takes them directly and runs
// AES-256-CBC; CMasterKey is the stored, passphrase-encrypted master key;
// CCryptoKeyStore keeps private keys encrypted under the master key, which it
// holds in locked memory only while unlocked.
//
// A CCrypter is a plain value used by one thread at a time. Every operation of
// CCryptoKeyStore may be called from any thread: each takes cs_store, and
// NotifyStatusChanged is raised after cs_store has been released.
#ifndef TAVRIN_WALLET_CRYPTER_H
#define TAVRIN_WALLET_CRYPTER_H

#include "base/secure.h"
#include "base/serialize.h"
#include "script/key.h"
#include "script/keystore.h"
#include "script/pubkey.h"
#include "types/crypto/aes.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <map>
#include <set>
#include <utility>
#include <vector>

const unsigned int WALLET_CRYPTO_KEY_SIZE = 32;
const unsigned int WALLET_CRYPTO_SALT_SIZE = 8;
const unsigned int WALLET_CRYPTO_IV_SIZE = AES_BLOCKSIZE;

/** Bytes of secrets (master keys, decrypted private keys): locked against
 *  swapping and wiped when their storage is released. */
typedef std::vector<unsigned char, secure_allocator<unsigned char>> CKeyingMaterial;

/** The master key as the wallet file stores it: encrypted under a key derived
 *  from the passphrase, with what the derivation needs. */
class CMasterKey
{
public:
    /** The 32-byte master key encrypted under the passphrase key: 48 bytes. */
    std::vector<unsigned char> vchCryptedKey;
    /** 8 random bytes. */
    std::vector<unsigned char> vchSalt;
    /** 0: iterated SHA-512, the only method. */
    unsigned int nDerivationMethod = 0;
    unsigned int nDeriveIterations = 25000;
    /** Not read by method 0; kept and written back as read. */
    std::vector<unsigned char> vchOtherDerivationParameters;

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(vchCryptedKey);
        READWRITE(vchSalt);
        READWRITE(nDerivationMethod);
        READWRITE(nDeriveIterations);
        READWRITE(vchOtherDerivationParameters);
    }
};

/** AES-256-CBC with PKCS#7 padding under a key and IV set from a passphrase
 *  or given directly. Both are wiped when the object goes. */
class CCrypter
{
private:
    CKeyingMaterial vchKey;
    CKeyingMaterial vchIV;
    bool fKeySet;

public:
    CCrypter() : vchKey(WALLET_CRYPTO_KEY_SIZE, 0), vchIV(WALLET_CRYPTO_IV_SIZE, 0), fKeySet(false) {}
    ~CCrypter();
    CCrypter(const CCrypter&) = delete;
    CCrypter& operator=(const CCrypter&) = delete;

    /** D = SHA-512(passphrase || salt), then count - 1 times D = SHA-512(D);
     *  key = D[0..31], iv = D[32..47]. 0, writing nothing, when count is 0 or
     *  an output is missing; else 32. */
    int BytesToKeySHA512AES(const std::vector<unsigned char>& chSalt, const SecureString& strKeyData,
                            unsigned int count, unsigned char* key, unsigned char* iv) const;

    /** Derives key and IV (method 0 only) from an 8-byte salt and at least one
     *  round. A bad salt or count changes nothing; an unknown method leaves
     *  the key and IV zeroed and no key set. */
    bool SetKeyFromPassphrase(const SecureString& strKeyData, const std::vector<unsigned char>& chSalt,
                              unsigned int nRounds, unsigned int nDerivationMethod);

    /** Takes a 32-byte key and a 16-byte IV; any other sizes change nothing. */
    bool SetKey(const CKeyingMaterial& chNewKey, const std::vector<unsigned char>& chNewIV);

    /** False before a key is set and for an empty plaintext; a 32-byte
     *  plaintext gives 48 bytes. */
    bool Encrypt(const CKeyingMaterial& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const;

    /** False before a key is set, for a length that is not a positive
     *  multiple of 16 or larger than one locked block, and for bad padding.
     *  The output's old bytes are wiped first; on false it is left empty. */
    bool Decrypt(const std::vector<unsigned char>& vchCiphertext, CKeyingMaterial& vchPlaintext) const;
};

/** Encrypted private keys by key id, each with its public key. */
typedef std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> CryptedKeyMap;

/**
 * A key store that, once crypted, holds only encrypted private keys and
 * decrypts them on demand with the master key it keeps while unlocked.
 * Plain, crypted-and-locked, crypted-and-unlocked; never plain again once
 * crypted. Each private key is encrypted under the master key with the first
 * 16 bytes of its public key's GetHash as IV.
 */
class CCryptoKeyStore : public CBasicKeyStore
{
protected:
    CryptedKeyMap mapCryptedKeys;

private:
    /** The master key while unlocked; empty while locked. */
    CKeyingMaterial vMasterKey;
    /** Private keys live only in mapCryptedKeys. */
    std::atomic<bool> fUseCrypto;
    /** An unlock has decrypted every encrypted key once; later unlocks try only the first. */
    bool fDecryptionThoroughlyChecked;
    /** The public key each plain private key was added with, so that
     *  encrypting the keys needs no curve arithmetic. */
    std::map<CKeyID, CPubKey> mapPlainPubKeys;

protected:
    /** Marks the store crypted; false when it holds plain keys. */
    bool SetCrypted();

    /** Encrypts every plain key under the master key through AddCryptedKey
     *  and drops the plain keys. False on an already crypted store and on
     *  any failure; after a failure half-way the store is crypted, the keys
     *  handled so far are encrypted and every key is still plain as well. */
    bool EncryptKeys(const CKeyingMaterial& vMasterKeyIn);

    /** Keeps the master key when it decrypts the keys: all of them on the
     *  first unlock, the first one afterwards. False, staying locked, when
     *  none decrypts, some decrypt and some not (logged as corruption), or
     *  there is no encrypted key. */
    bool Unlock(const CKeyingMaterial& vMasterKeyIn);

public:
    CCryptoKeyStore() : fUseCrypto(false), fDecryptionThoroughlyChecked(false) {}

    bool IsCrypted() const { return fUseCrypto; }
    bool IsLocked() const;
    /** Forgets the master key; false, with no signal, while plain keys are held. */
    bool Lock();

    /** Stores (replaces) an encrypted key under its public key's id, making the store crypted. */
    virtual bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);

    /** Plain: stores the key. Crypted: false while locked, else encrypts it
     *  and adds it through AddCryptedKey. */
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    bool HaveKey(const CKeyID& address) const override;
    /** Crypted: decrypts the key; false while locked. */
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    void GetKeys(std::set<CKeyID>& setAddress) const override;
    bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;

    /** Raised after a lock, a successful unlock and an encryption, with cs_store free. */
    boost::signals2::signal<void(CCryptoKeyStore* wallet)> NotifyStatusChanged;
};

#endif // TAVRIN_WALLET_CRYPTER_H
