// The encrypting key store: encryption of every plain key checked against
// OpenSSL and python3's double SHA-256, and the store's states (locked,
// unlocked, damaged keys, the corruption report, the status signal).
#include "wallet/crypter.h"

#include "base/logging.h"
#include "base/random.h"
#include "base/sync.h"
#include "crypto_oracle.h"
#include "support/ecc.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;

/** A store whose protected operations and containers a test may reach, and
 *  which records every AddCryptedKey call as a wallet would see it. */
class TestStore : public CCryptoKeyStore
{
public:
    // Entries stand in call order, which need not be the order in which a test created its keys.
    std::vector<std::pair<CPubKey, Bytes>> vAdded;

    // The call is recorded before the base class answers, so a refused one would be listed too.
    // EncryptKeys and AddKey on an unlocked store both arrive here through the virtual call.
    bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret) override
    {
        vAdded.emplace_back(vchPubKey, vchCryptedSecret);
        return CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret);
    }

    using CCryptoKeyStore::EncryptKeys;
    using CCryptoKeyStore::SetCrypted;
    using CCryptoKeyStore::Unlock;

    size_t PlainKeys() const { return mapPrivateKeys.size(); }
    const CryptedKeyMap& Crypted() const { return mapCryptedKeys; }
    // Lets the signal test try the store's own lock from another thread.
    CCriticalSection& StoreLock() const { return cs_store; }
};

// Each call gives a new key, so a second call serves as the wrong master key for a store encrypted
// under the first.
CKeyingMaterial RandomMasterKey()
{
    CKeyingMaterial key(32);
    GetStrongRandBytes(key.data(), 32);
    return key;
}

/** The log lines written while f runs, without time stamps. */
template <typename F>
std::vector<std::string> LoggedLines(F f)
{
    // Both logging flags are global, so they are saved here and put back after f. Without time
    // stamps a logged line can be compared with a fixed text.
    const bool fConsole = fPrintToConsole, fStamps = fLogTimestamps;
    fPrintToConsole = true;
    fLogTimestamps = false;
    testing::internal::CaptureStdout();
    f();
    const std::string out = testing::internal::GetCapturedStdout();
    fPrintToConsole = fConsole;
    fLogTimestamps = fStamps;
    return test::Lines(out);
}

// Compared with whole log lines, so it must match the store's message to the letter.
const std::string CORRUPT = "The wallet is probably corrupted: Some keys decrypt but not all.";

class CryptoKeyStore : public test::ECCTest
{
protected:
    // Each Fill in a test appends here, so after a second store is filled this holds the keys of
    // both.
    std::vector<CKey> vKeys;
    CKeyingMaterial vMaster = RandomMasterKey();

    /** A store holding n keys, alternately compressed and uncompressed, encrypted under vMaster. */
    void Fill(TestStore& store, int n)
    {
        // Even indexes are compressed, so a store of 20 keys has ten of each kind. The keys go in
        // before EncryptKeys because a locked store refuses AddKey.
        for (int i = 0; i < n; i++) {
            CKey key;
            key.MakeNewKey(i % 2 == 0);
            ASSERT_TRUE(store.AddKey(key));
            vKeys.push_back(key);
        }
        ASSERT_TRUE(store.EncryptKeys(vMaster));
    }

    /** The ciphertext of `secret` for `pub` under vMaster, made here with OpenSSL. */
    Bytes CipherFor(const Bytes& secret, const CPubKey& pub) const
    {
        // The IV is the first 16 of the hash's 32 bytes. It depends on the public key alone, so
        // the same secret, key and master key give the same ciphertext each time.
        const uint256 seed = pub.GetHash();
        bool ok = false;
        return test::OpenSSLCbc(true, Bytes(vMaster.begin(), vMaster.end()), Bytes(seed.begin(), seed.begin() + 16), secret, ok);
    }
};

TEST_F(CryptoKeyStore, EncryptKeysMatchesOpenSSLAndHashlib)
{
    TestStore store;
    Fill(store, 20);
    EXPECT_TRUE(store.IsCrypted());
    EXPECT_EQ(store.PlainKeys(), 0u);
    ASSERT_EQ(store.vAdded.size(), 20u);

    std::ostringstream input;
    // One public key per line, in the order of vAdded, so that ivs[i] belongs to vAdded[i].
    for (const auto& added : store.vAdded) input << Hex(Bytes(added.first.begin(), added.first.end())) << '\n';
    const std::vector<std::string> ivs = test::Lines(test::PyHashlibLines("    print(dsha(w[0])[:16].hex())\n", input.str()));
    ASSERT_EQ(ivs.size(), 20u);

    size_t nCompressed = 0;
    for (size_t i = 0; i < store.vAdded.size(); i++) {
        const CPubKey& pub = store.vAdded[i].first;
        nCompressed += pub.IsCompressed();
        CKey key;
        // The lambda copies each candidate before comparing it, and any_of stops at the first
        // match, so key is left holding the private key that belongs to pub.
        ASSERT_TRUE(std::any_of(vKeys.begin(), vKeys.end(), [&](const CKey& k) {
            key = k;
            return k.GetPubKey() == pub;
        }));
        EXPECT_EQ(pub.size(), key.IsCompressed() ? 33u : 65u);
        bool ok = false;
        // Both the IV and the decryption come from outside the store, so an error shared by the
        // store's encryption and decryption would still show here.
        const Bytes plain = test::OpenSSLCbc(false, Bytes(vMaster.begin(), vMaster.end()), ParseHex(ivs[i]), store.vAdded[i].second, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(plain, Bytes(key.begin(), key.end())) << i;
    }
    EXPECT_EQ(nCompressed, 10u);
    // Once crypted, a second encryption is refused.
    EXPECT_FALSE(store.EncryptKeys(vMaster));
}

TEST_F(CryptoKeyStore, LockedStoreAnswersAllButPrivateKeys)
{
    TestStore store;
    Fill(store, 4);
    ASSERT_TRUE(store.Lock());
    EXPECT_TRUE(store.IsLocked());

    std::set<CKeyID> ids;
    store.GetKeys(ids);
    EXPECT_EQ(ids.size(), 4u);
    for (const CKey& key : vKeys) {
        const CPubKey pub = key.GetPubKey();
        CKey out;
        CPubKey pubOut;
        EXPECT_TRUE(store.HaveKey(pub.GetID()));
        EXPECT_TRUE(store.GetPubKey(pub.GetID(), pubOut));
        EXPECT_EQ(pubOut, pub);
        // The public key is kept beside the ciphertext and can be answered without the master key;
        // the private key cannot.
        EXPECT_FALSE(store.GetKey(pub.GetID(), out));
    }
    CKey fresh;
    fresh.MakeNewKey(true);
    // The same key is accepted after Unlock further down, so it is the lock that causes this
    // refusal.
    EXPECT_FALSE(store.AddKey(fresh)) << "no key is added while locked";

    // Watch-only public keys are still found through the plain store.
    CKey watched;
    watched.MakeNewKey(true);
    const CPubKey watchedPub = watched.GetPubKey();
    ASSERT_TRUE(store.AddWatchOnly(CScript() << Bytes(watchedPub.begin(), watchedPub.end()) << OP_CHECKSIG));
    CPubKey pubOut;
    EXPECT_TRUE(store.GetPubKey(watched.GetPubKey().GetID(), pubOut));
    EXPECT_FALSE(store.HaveKey(watched.GetPubKey().GetID()));

    // Unlocked, every key decrypts to itself and new keys are stored encrypted.
    ASSERT_TRUE(store.Unlock(vMaster));
    EXPECT_FALSE(store.IsLocked());
    for (const CKey& key : vKeys) {
        CKey out;
        ASSERT_TRUE(store.GetKey(key.GetPubKey().GetID(), out));
        EXPECT_TRUE(out == key);
    }
    ASSERT_TRUE(store.AddKey(fresh));
    // The encryption is deterministic, so the stored bytes can be compared directly with
    // OpenSSL's.
    EXPECT_EQ(store.vAdded.back().second, CipherFor(Bytes(fresh.begin(), fresh.end()), fresh.GetPubKey()));
    EXPECT_EQ(store.PlainKeys(), 0u);
    EXPECT_EQ(store.Crypted().size(), 5u);
    CKey out;
    ASSERT_TRUE(store.GetKey(fresh.GetPubKey().GetID(), out));
    EXPECT_TRUE(out == fresh);
}

TEST_F(CryptoKeyStore, UnlockRefusals)
{
    TestStore store;
    Fill(store, 6);
    ASSERT_TRUE(store.Lock());
    // A copy, from which the stores below are rebuilt with the same six ciphertexts.
    const CryptedKeyMap original = store.Crypted();
    // The damage goes to the last key in map order, so the five before it decrypt first and Unlock
    // sees a mix of good and bad keys.
    const CPubKey lastPub = original.rbegin()->second.first;
    CKey lastKey;
    for (const CKey& k : vKeys) {
        if (k.GetPubKey() == lastPub) lastKey = k;
    }

    // Ciphertexts that a damaged file could hold for the last key in id order.
    CKey stranger;
    // With the same compression the two public keys have equal length, so only the secret itself
    // differs.
    stranger.MakeNewKey(lastPub.IsCompressed());
    Bytes flipped = original.rbegin()->second.second;
    // Byte 47 ends the 48-byte ciphertext. In CBC, changing it scrambles the whole third block,
    // which for a 32-byte secret is nothing but padding.
    flipped[47] ^= 0x01;
    // The right length for a secret, but above the order of secp256k1, which lies just below
    // 2^256. It decrypts cleanly and fails only as a key.
    const Bytes outOfRange(32, 0xFF);
    struct Damage {
        const char* name;
        Bytes cipher;
    };
    // Every ciphertext here is a whole number of blocks, even the 300,000 bytes (18,750 blocks),
    // so a check of the block length alone would let them all through.
    const std::vector<Damage> damages = {
        {"another key's secret", CipherFor(Bytes(stranger.begin(), stranger.end()), lastPub)},
        {"a secret above the order", CipherFor(outOfRange, lastPub)},
        {"bad padding", flipped},
        {"truncated", Bytes(flipped.begin(), flipped.begin() + 32)},
        {"a 300,000-byte secret", Bytes(300000, 0x5A)},
    };

    {
        TestStore wrong;
        for (const auto& entry : original) wrong.AddCryptedKey(entry.second.first, entry.second.second);
        std::vector<std::string> lines;
        // No key decrypts under a wrong master key, and only a mix of successes and failures is
        // logged as corruption.
        lines = LoggedLines([&] { EXPECT_FALSE(wrong.Unlock(RandomMasterKey())); });
        EXPECT_TRUE(lines.empty()) << "a wrong master key is no corruption";
        // The first 31 bytes of the right master key are refused too.
        EXPECT_FALSE(wrong.Unlock(CKeyingMaterial(vMaster.begin(), vMaster.begin() + 31)));
        EXPECT_TRUE(wrong.IsLocked());
    }
    {
        TestStore empty;
        ASSERT_TRUE(empty.SetCrypted());
        EXPECT_FALSE(empty.Unlock(vMaster)) << "no key to test the master key on";
    }

    for (const Damage& damage : damages) {
        // A fresh store with the damage refuses and reports the corruption.
        TestStore fresh;
        for (const auto& entry : original) fresh.AddCryptedKey(entry.second.first, entry.second.second);
        ASSERT_TRUE(fresh.AddCryptedKey(lastPub, damage.cipher));
        EXPECT_EQ(fresh.Crypted().size(), original.size()) << "replaced, not added";
        bool fUnlocked = true;
        // The flag starts as true, so an exception escaping Unlock would fail the check after it
        // as well.
        const std::vector<std::string> lines = LoggedLines([&] { EXPECT_NO_THROW(fUnlocked = fresh.Unlock(vMaster)); });
        EXPECT_FALSE(fUnlocked) << damage.name;
        EXPECT_EQ(lines, std::vector<std::string>{CORRUPT}) << damage.name;
        EXPECT_TRUE(fresh.IsLocked());

        // A store unlocked once tries only its first key afterwards, so the
        // damage no longer stops it; the damaged key alone stays unreadable.
        TestStore checked;
        for (const auto& entry : original) checked.AddCryptedKey(entry.second.first, entry.second.second);
        // This unlock has to succeed before the damage goes in, because it is the pass that tries
        // all six keys.
        ASSERT_TRUE(checked.Unlock(vMaster));
        ASSERT_TRUE(checked.Lock());
        ASSERT_TRUE(checked.AddCryptedKey(lastPub, damage.cipher));
        EXPECT_TRUE(checked.Unlock(vMaster)) << damage.name;
        CKey out;
        EXPECT_NO_THROW(EXPECT_FALSE(checked.GetKey(lastPub.GetID(), out)) << damage.name);
        // The first key in map order is intact, and it is the one the second Unlock tested the
        // master key on.
        EXPECT_TRUE(checked.GetKey(original.begin()->first, out));
    }

    // The replaced entry is the one read back.
    TestStore replaced;
    Fill(replaced, 1);
    const CPubKey pub = replaced.Crypted().begin()->second.first;
    CKey other;
    other.MakeNewKey(pub.IsCompressed());
    // The new ciphertext is well formed and holds a valid key, so only the comparison with the
    // public key can reveal the swap.
    ASSERT_TRUE(replaced.AddCryptedKey(pub, CipherFor(Bytes(other.begin(), other.end()), pub)));
    EXPECT_EQ(replaced.Crypted().begin()->second.second, CipherFor(Bytes(other.begin(), other.end()), pub));
    EXPECT_FALSE(replaced.Unlock(vMaster)) << "the one key no longer matches its public key";
}

TEST_F(CryptoKeyStore, LockAndStatusSignal)
{
    // Plain keys cannot be locked away; an empty plain store becomes crypted.
    {
        TestStore plain;
        CKey key;
        key.MakeNewKey(true);
        ASSERT_TRUE(plain.AddKey(key));
        int nSignals = 0;
        plain.NotifyStatusChanged.connect([&](CCryptoKeyStore*) { nSignals++; });
        // Refused calls leave the plain store as it was and send no signal.
        EXPECT_FALSE(plain.Lock());
        EXPECT_FALSE(plain.IsCrypted());
        EXPECT_EQ(nSignals, 0);
        EXPECT_FALSE(plain.Unlock(vMaster));
        EXPECT_EQ(nSignals, 0);

        TestStore empty;
        EXPECT_TRUE(empty.Lock());
        EXPECT_TRUE(empty.IsCrypted());
        EXPECT_TRUE(empty.IsLocked());
    }

    TestStore store;
    Fill(store, 3);
    std::vector<CCryptoKeyStore*> vSignalled;
    std::vector<bool> vLockFree;
    std::vector<bool> vLocked;
    // Connected after Fill, so the vectors record only what the four calls below cause.
    store.NotifyStatusChanged.connect([&](CCryptoKeyStore* wallet) {
        vSignalled.push_back(wallet);
        vLocked.push_back(wallet->IsLocked());
        std::atomic<bool> fFree{false};
        // The lock is tried from a second thread because a recursive lock would admit the thread
        // that already holds it.
        std::thread other([&] {
            TRY_LOCK(store.StoreLock(), lockStore);
            fFree = static_cast<bool>(lockStore);
        });
        // Joining first makes sure that fFree has its final value before it is recorded.
        other.join();
        vLockFree.push_back(fFree);
    });

    EXPECT_TRUE(store.Lock());
    EXPECT_FALSE(store.Unlock(RandomMasterKey()));
    EXPECT_TRUE(store.Unlock(vMaster));
    EXPECT_TRUE(store.Lock());
    // Four calls give three signals, since the failed Unlock sends none.
    EXPECT_EQ(vSignalled, (std::vector<CCryptoKeyStore*>{&store, &store, &store}));
    // The handler already sees the new state: locked, unlocked, locked.
    EXPECT_EQ(vLocked, (std::vector<bool>{true, false, true}));
    // The store's lock is free during each signal, so a handler on another thread can take it
    // without waiting for the signalling call to end.
    EXPECT_EQ(vLockFree, (std::vector<bool>{true, true, true}));
}

} // namespace
