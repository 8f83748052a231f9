#include "wallet/crypter.h"

#include "base/cleanse.h"
#include "base/lockedpool.h"
#include "base/logging.h"
#include "types/crypto/sha512.h"
#include "types/uint256.h"

#include <climits>
#include <cstring>
#include <optional>

CCrypter::~CCrypter()
{
    memory_cleanse(vchKey.data(), vchKey.size());
    memory_cleanse(vchIV.data(), vchIV.size());
    fKeySet = false;
}

int CCrypter::BytesToKeySHA512AES(const std::vector<unsigned char>& chSalt, const SecureString& strKeyData,
                                  unsigned int count, unsigned char* key, unsigned char* iv) const
{
    if (count == 0 || key == nullptr || iv == nullptr) return 0;

    unsigned char buf[CSHA512::OUTPUT_SIZE];
    CSHA512 di;
    di.Write(reinterpret_cast<const unsigned char*>(strKeyData.data()), strKeyData.size());
    if (!chSalt.empty()) di.Write(chSalt.data(), chSalt.size());
    di.Finalize(buf);
    for (unsigned int i = 1; i != count; i++) di.Reset().Write(buf, sizeof(buf)).Finalize(buf);

    std::memcpy(key, buf, WALLET_CRYPTO_KEY_SIZE);
    std::memcpy(iv, buf + WALLET_CRYPTO_KEY_SIZE, WALLET_CRYPTO_IV_SIZE);
    memory_cleanse(buf, sizeof(buf));
    // The hasher's state after the last round is D itself.
    memory_cleanse(&di, sizeof(di));
    return WALLET_CRYPTO_KEY_SIZE;
}

bool CCrypter::SetKeyFromPassphrase(const SecureString& strKeyData, const std::vector<unsigned char>& chSalt,
                                    unsigned int nRounds, unsigned int nDerivationMethod)
{
    if (nRounds < 1 || chSalt.size() != WALLET_CRYPTO_SALT_SIZE) return false;

    int i = 0;
    if (nDerivationMethod == 0) i = BytesToKeySHA512AES(chSalt, strKeyData, nRounds, vchKey.data(), vchIV.data());

    if (i != static_cast<int>(WALLET_CRYPTO_KEY_SIZE)) {
        memory_cleanse(vchKey.data(), vchKey.size());
        memory_cleanse(vchIV.data(), vchIV.size());
        // A zeroed key is no key: an earlier one must not stay in use.
        fKeySet = false;
        return false;
    }

    fKeySet = true;
    return true;
}

bool CCrypter::SetKey(const CKeyingMaterial& chNewKey, const std::vector<unsigned char>& chNewIV)
{
    if (chNewKey.size() != WALLET_CRYPTO_KEY_SIZE || chNewIV.size() != WALLET_CRYPTO_IV_SIZE) return false;

    std::memcpy(vchKey.data(), chNewKey.data(), chNewKey.size());
    std::memcpy(vchIV.data(), chNewIV.data(), chNewIV.size());
    fKeySet = true;
    return true;
}

bool CCrypter::Encrypt(const CKeyingMaterial& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const
{
    if (!fKeySet) return false;
    // The cipher writes nothing for an empty input, which would give a
    // "ciphertext" that no decryption accepts.
    if (vchPlaintext.empty() || vchPlaintext.size() > static_cast<size_t>(INT_MAX - AES_BLOCKSIZE)) return false;

    vchCiphertext.resize(vchPlaintext.size() + AES_BLOCKSIZE);
    const AES256CBCEncrypt enc(vchKey.data(), vchIV.data(), true);
    const int nLen = enc.Encrypt(vchPlaintext.data(), static_cast<int>(vchPlaintext.size()), vchCiphertext.data());
    if (nLen < static_cast<int>(vchPlaintext.size())) return false;
    vchCiphertext.resize(nLen);
    return true;
}

bool CCrypter::Decrypt(const std::vector<unsigned char>& vchCiphertext, CKeyingMaterial& vchPlaintext) const
{
    memory_cleanse(vchPlaintext.data(), vchPlaintext.size());
    vchPlaintext.clear();
    if (!fKeySet) return false;
    // The plaintext takes as many locked bytes as the ciphertext has; a
    // damaged record longer than one locked block must fail here rather than
    // make the pool throw.
    if (vchCiphertext.empty() || vchCiphertext.size() > LockedPool::ARENA_SIZE) return false;

    vchPlaintext.resize(vchCiphertext.size());
    const AES256CBCDecrypt dec(vchKey.data(), vchIV.data(), true);
    const int nLen = dec.Decrypt(vchCiphertext.data(), static_cast<int>(vchCiphertext.size()), vchPlaintext.data());
    if (nLen == 0) {
        memory_cleanse(vchPlaintext.data(), vchPlaintext.size());
        vchPlaintext.clear();
        return false;
    }
    vchPlaintext.resize(nLen);
    return true;
}

namespace {

/** The IV of a private key: the first 16 bytes of its public key's GetHash. */
std::vector<unsigned char> SecretIV(const uint256& nIV)
{
    return std::vector<unsigned char>(nIV.begin(), nIV.begin() + WALLET_CRYPTO_IV_SIZE);
}

/** Encrypts 32-byte secrets under one master key, each with its own IV, with
 *  the key expanded once for all of them. In CBC the IV enters only XORed into
 *  the first plaintext block, so the first block XOR the IV encrypted under a
 *  zero IV gives the very same ciphertext. The key schedule and the mixed
 *  secret are wiped when the object goes. */
class CSecretEncrypter
{
public:
    /** A master key of any size but 32 bytes encrypts nothing. */
    explicit CSecretEncrypter(const CKeyingMaterial& vMasterKey) : vchMixed(WALLET_CRYPTO_KEY_SIZE)
    {
        static const unsigned char ZERO_IV[AES_BLOCKSIZE] = {};
        if (vMasterKey.size() == WALLET_CRYPTO_KEY_SIZE) enc.emplace(vMasterKey.data(), ZERO_IV, true);
    }

    /** False for a secret that is not 32 bytes; else the 48-byte ciphertext. */
    bool Encrypt(const unsigned char* pchSecret, size_t nSize, const uint256& nIV, std::vector<unsigned char>& vchCiphertext)
    {
        if (!enc || nSize != WALLET_CRYPTO_KEY_SIZE) return false;
        std::memcpy(vchMixed.data(), pchSecret, nSize);
        for (unsigned int i = 0; i < WALLET_CRYPTO_IV_SIZE; i++) vchMixed[i] ^= nIV.begin()[i];
        vchCiphertext.resize(WALLET_CRYPTO_KEY_SIZE + AES_BLOCKSIZE);
        return enc->Encrypt(vchMixed.data(), WALLET_CRYPTO_KEY_SIZE, vchCiphertext.data()) ==
               static_cast<int>(vchCiphertext.size());
    }

private:
    std::optional<AES256CBCEncrypt> enc;
    CKeyingMaterial vchMixed;
};

/** Only a 48-byte ciphertext can hold the 32-byte secret; any other length
 *  fails before a byte is decrypted or a locked byte allocated for it. */
bool DecryptKey(const CKeyingMaterial& vMasterKey, const std::vector<unsigned char>& vchCryptedSecret,
                const CPubKey& vchPubKey, CKey& key)
{
    if (vchCryptedSecret.size() != WALLET_CRYPTO_KEY_SIZE + AES_BLOCKSIZE) return false;

    CCrypter cKeyCrypter;
    if (!cKeyCrypter.SetKey(vMasterKey, SecretIV(vchPubKey.GetHash()))) return false;
    CKeyingMaterial vchSecret;
    if (!cKeyCrypter.Decrypt(vchCryptedSecret, vchSecret)) return false;
    if (vchSecret.size() != WALLET_CRYPTO_KEY_SIZE) return false;

    key.Set(vchSecret.begin(), vchSecret.end(), vchPubKey.IsCompressed());
    return key.VerifyPubKey(vchPubKey);
}

} // namespace

bool CCryptoKeyStore::SetCrypted()
{
    LOCK(cs_store);
    if (fUseCrypto) return true;
    if (!mapPrivateKeys.empty()) return false;
    fUseCrypto = true;
    return true;
}

bool CCryptoKeyStore::IsLocked() const
{
    if (!IsCrypted()) return false;
    LOCK(cs_store);
    return vMasterKey.empty();
}

bool CCryptoKeyStore::Lock()
{
    if (!SetCrypted()) return false;
    {
        LOCK(cs_store);
        memory_cleanse(vMasterKey.data(), vMasterKey.size());
        vMasterKey.clear();
    }
    NotifyStatusChanged(this);
    return true;
}

bool CCryptoKeyStore::Unlock(const CKeyingMaterial& vMasterKeyIn)
{
    {
        LOCK(cs_store);
        if (!SetCrypted()) return false;

        bool keyPass = false;
        bool keyFail = false;
        for (const CryptedKeyMap::value_type& entry : mapCryptedKeys) {
            const CPubKey& vchPubKey = entry.second.first;
            const std::vector<unsigned char>& vchCryptedSecret = entry.second.second;
            CKey key;
            if (!DecryptKey(vMasterKeyIn, vchCryptedSecret, vchPubKey, key)) {
                keyFail = true;
                break;
            }
            keyPass = true;
            if (fDecryptionThoroughlyChecked) break;
        }
        if (keyPass && keyFail) {
            LogPrintf("The wallet is probably corrupted: Some keys decrypt but not all.\n");
            return false;
        }
        if (keyFail || !keyPass) return false;

        vMasterKey = vMasterKeyIn;
        fDecryptionThoroughlyChecked = true;
    }
    NotifyStatusChanged(this);
    return true;
}

bool CCryptoKeyStore::EncryptKeys(const CKeyingMaterial& vMasterKeyIn)
{
    LOCK(cs_store);
    if (!mapCryptedKeys.empty() || IsCrypted()) return false;

    fUseCrypto = true;
    CSecretEncrypter encrypter(vMasterKeyIn);
    std::vector<unsigned char> vchCryptedSecret;
    // Both maps are ordered by key id and normally hold the same ids.
    auto itPub = mapPlainPubKeys.begin();
    for (const KeyMap::value_type& entry : mapPrivateKeys) {
        const CKey& key = entry.second;
        if (itPub == mapPlainPubKeys.end() || itPub->first != entry.first) itPub = mapPlainPubKeys.find(entry.first);
        const CPubKey vchPubKey = itPub != mapPlainPubKeys.end() ? itPub->second : key.GetPubKey();
        if (itPub != mapPlainPubKeys.end()) ++itPub;
        if (!encrypter.Encrypt(key.begin(), key.size(), vchPubKey.GetHash(), vchCryptedSecret)) return false;
        if (!AddCryptedKey(vchPubKey, vchCryptedSecret)) return false;
    }
    mapPrivateKeys.clear();
    mapPlainPubKeys.clear();
    return true;
}

bool CCryptoKeyStore::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_store);
    if (!SetCrypted()) return false;
    mapCryptedKeys[vchPubKey.GetID()] = make_pair(vchPubKey, vchCryptedSecret);
    return true;
}

bool CCryptoKeyStore::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_store);
    if (!IsCrypted()) {
        mapPlainPubKeys[pubkey.GetID()] = pubkey;
        return CBasicKeyStore::AddKeyPubKey(key, pubkey);
    }
    if (IsLocked()) return false;

    std::vector<unsigned char> vchCryptedSecret;
    if (!CSecretEncrypter(vMasterKey).Encrypt(key.begin(), key.size(), pubkey.GetHash(), vchCryptedSecret)) return false;
    return AddCryptedKey(pubkey, vchCryptedSecret);
}

bool CCryptoKeyStore::HaveKey(const CKeyID& address) const
{
    LOCK(cs_store);
    if (!IsCrypted()) return CBasicKeyStore::HaveKey(address);
    return mapCryptedKeys.count(address) > 0;
}

bool CCryptoKeyStore::GetKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(cs_store);
    if (!IsCrypted()) return CBasicKeyStore::GetKey(address, keyOut);

    const auto it = mapCryptedKeys.find(address);
    if (it == mapCryptedKeys.end()) return false;
    return DecryptKey(vMasterKey, it->second.second, it->second.first, keyOut);
}

bool CCryptoKeyStore::GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    LOCK(cs_store);
    if (!IsCrypted()) return CBasicKeyStore::GetPubKey(address, vchPubKeyOut);

    const auto it = mapCryptedKeys.find(address);
    if (it != mapCryptedKeys.end()) {
        vchPubKeyOut = it->second.first;
        return true;
    }
    // Watch-only public keys are kept in the plain store.
    return CBasicKeyStore::GetPubKey(address, vchPubKeyOut);
}

void CCryptoKeyStore::GetKeys(std::set<CKeyID>& setAddress) const
{
    LOCK(cs_store);
    if (!IsCrypted()) {
        CBasicKeyStore::GetKeys(setAddress);
        return;
    }
    setAddress.clear();
    for (const CryptedKeyMap::value_type& entry : mapCryptedKeys) setAddress.insert(entry.first);
}
