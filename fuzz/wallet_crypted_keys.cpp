// Encrypted private keys as a damaged wallet file delivers them, and the
// cipher under a passphrase key. The first byte chooses:
//
// even: entries until the input ends, each a byte 0 (raw: public key bytes
// and ciphertext as strings) or 1 (a genuine entry: a 32-byte secret
// encrypted under the fixed master key, then one byte of it flipped at an
// input position, or none). All go through AddCryptedKey; then Unlock with
// the fixed master key and GetKey of every id. Unlock succeeds when every
// entry is genuine and unflipped, and then every key reads back; GetKey gives
// only a key matching its public key.
//
// odd: a salt, a count of 0 to 15, a method and a passphrase, then the rest
// as ciphertext for Decrypt. A valid derivation sets the key; whatever
// decrypts encrypts back to the same ciphertext.
#include "script/key.h"
#include "script/pubkey.h"
#include "support/input.h"
#include "wallet/crypter.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fuzz_wallet_crypted_keys {

namespace {

/** A store whose unlock the target may call, as the wallet does. */
class FuzzStore : public CCryptoKeyStore
{
public:
    using CCryptoKeyStore::Unlock;
};

const CKeyingMaterial& MasterKey()
{
    static const CKeyingMaterial key(32, 0x3c);
    return key;
}

std::vector<unsigned char> Bytes(const std::string& str)
{
    return std::vector<unsigned char>(str.begin(), str.end());
}

void CryptedKeys(CFuzzInput& in)
{
    FuzzStore store;
    std::map<CKeyID, bool> mapGenuine; // the last entry of each id: genuine and unflipped
    for (int n = 0; n < 16 && !in.empty(); n++) {
        if (!in.Bool()) {
            const CPubKey pub(Bytes(in.String()));
            assert(store.AddCryptedKey(pub, Bytes(in.String())));
            mapGenuine[pub.GetID()] = false;
            continue;
        }
        const std::vector<unsigned char> secret = in.Bytes(32);
        const uint8_t nFlip = in.Integral<uint8_t>();
        CKey key;
        key.Set(secret.begin(), secret.end(), nFlip & 1);
        if (!key.IsValid()) continue;
        const CPubKey pub = key.GetPubKey();
        const uint256 seed = pub.GetHash();
        CCrypter crypter;
        assert(crypter.SetKey(MasterKey(), std::vector<unsigned char>(seed.begin(), seed.begin() + WALLET_CRYPTO_IV_SIZE)));
        std::vector<unsigned char> cipher;
        assert(crypter.Encrypt(CKeyingMaterial(key.begin(), key.end()), cipher));
        assert(cipher.size() == 48);
        const bool fFlip = nFlip >> 1 < 48;
        if (fFlip) cipher[nFlip >> 1] ^= 0x01;
        assert(store.AddCryptedKey(pub, cipher));
        mapGenuine[pub.GetID()] = !fFlip;
    }

    bool fAllGenuine = !mapGenuine.empty();
    for (const auto& entry : mapGenuine) fAllGenuine &= entry.second;
    const bool fUnlocked = store.Unlock(MasterKey());
    assert(fUnlocked == fAllGenuine);
    assert(store.IsLocked() == !fUnlocked);

    std::set<CKeyID> setIds;
    store.GetKeys(setIds);
    assert(setIds.size() == mapGenuine.size());
    for (const CKeyID& id : setIds) {
        CPubKey pub;
        assert(store.GetPubKey(id, pub));
        CKey key;
        const bool fGot = store.GetKey(id, key);
        if (fGot) assert(key.IsValid() && key.GetPubKey() == pub && pub.GetID() == id);
        if (fUnlocked && mapGenuine[id]) assert(fGot);
    }
}

void Cipher(CFuzzInput& in)
{
    const std::vector<unsigned char> salt = Bytes(in.String());
    const unsigned int nRounds = in.IntegralInRange<unsigned int>(0, 15);
    const unsigned int nMethod = in.IntegralInRange<unsigned int>(0, 2);
    const std::string pass = in.String();
    const std::vector<unsigned char> cipher = in.RemainingBytes();

    CCrypter crypter;
    const bool fKey = crypter.SetKeyFromPassphrase(SecureString(pass.begin(), pass.end()), salt, nRounds, nMethod);
    assert(fKey == (salt.size() == WALLET_CRYPTO_SALT_SIZE && nRounds > 0 && nMethod == 0));
    CKeyingMaterial plain;
    if (!crypter.Decrypt(cipher, plain)) {
        assert(plain.empty());
        return;
    }
    assert(fKey && !cipher.empty() && cipher.size() % 16 == 0);
    assert(plain.size() < cipher.size() && plain.size() + 16 >= cipher.size());
    assert(!plain.empty());
    std::vector<unsigned char> again;
    assert(crypter.Encrypt(plain, again));
    assert(again == cipher);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool fContexts = [] {
        ECC_Start();
        return true;
    }();
    static const ECCVerifyHandle verifyHandle;
    (void)fContexts;

    CFuzzInput in(data, size);
    if (in.Integral<uint8_t>() & 1) {
        Cipher(in);
    } else {
        CryptedKeys(in);
    }
    return 0;
}

} // namespace fuzz_wallet_crypted_keys
