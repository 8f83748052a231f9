// The wallet's key encryption over 2,000 keys, each beside the bare work it
// cannot avoid: encrypting every key against 2,000 AES-256-CBC encryptions of
// 32 bytes and public-key hashes; a first unlock against 2,000 decryptions,
// key settings and ownership proofs; a second unlock against the first; the
// passphrase derivation at 25,000 rounds against 25,000 SHA-512 runs over 64
// bytes.
#include "ecc.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "types/crypto/aes.h"
#include "types/crypto/sha512.h"
#include "wallet/crypter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Times a key store's encryption and unlocking, and a passphrase derivation, next to loops that
// run only the underlying primitives on the same inputs. The key benchmarks share one read-only
// fixture of keys, public keys and ciphertexts, built the first time it is asked for. They create
// the curve contexts before asking, because building the fixture generates keys. Filling, locking
// and freeing stores happens with the timer paused or before the loop, so the timed part is the
// store operation alone. The derivation pair uses neither the fixture nor the contexts.
const int N_KEYS = 2000;

/** A store whose protected operations the benchmark may call. */
class BenchStore : public CCryptoKeyStore
{
public:
    using CCryptoKeyStore::EncryptKeys;
    using CCryptoKeyStore::Unlock;
};

/** 2,000 keys (every second one uncompressed) with their public keys and
 *  their ciphertexts under a fixed master key. Needs the contexts. */
struct Keys {
    // The three vectors run in parallel: index i is the same key in each, and the bare loops and
    // Crypted() rely on that.
    std::vector<CKey> vKeys;
    std::vector<CPubKey> vPubs;
    std::vector<std::vector<unsigned char>> vCiphers;
    // The initialiser runs before the constructor body, which already encrypts with it. 32 bytes
    // is the key length of AES-256.
    const CKeyingMaterial vMaster = CKeyingMaterial(32, 0x5c);

    Keys()
    {
        BenchStore store;
        for (int i = 0; i < N_KEYS; i++) {
            CKey key;
            key.MakeNewKey(i % 2 == 0);
            vKeys.push_back(key);
            vPubs.push_back(key.GetPubKey());
            store.AddKeyPubKey(key, vPubs.back());
        }
        store.EncryptKeys(vMaster);
        // Has to follow the loop above, since Cipher() looks the key up in the finished vKeys and
        // vPubs.
        for (const CPubKey& pub : vPubs) vCiphers.push_back(Cipher(pub));
    }

    // Finds the secret by a linear scan over the public keys, so filling vCiphers costs about
    // 2,000 x 2,000 = 4,000,000 comparisons, all outside the timed loops. A public key not in the
    // fixture gives an empty result.
    std::vector<unsigned char> Cipher(const CPubKey& pub) const
    {
        std::vector<unsigned char> out;
        for (size_t i = 0; i < vPubs.size(); i++) {
            if (vPubs[i] == pub) {
                const uint256 seed = pub.GetHash();
                CCrypter crypter;
                // The IV is the first 16 bytes of the public key's hash, so it differs per key and
                // need not be stored. UnlockFirstBare derives the same IV; changing one side alone
                // breaks its decryption.
                crypter.SetKey(vMaster, std::vector<unsigned char>(seed.begin(), seed.begin() + 16));
                crypter.Encrypt(CKeyingMaterial(vKeys[i].begin(), vKeys[i].end()), out);
            }
        }
        return out;
    }

    /** A locked store holding every key encrypted. */
    std::unique_ptr<BenchStore> Crypted() const
    {
        auto store = std::make_unique<BenchStore>();
        for (int i = 0; i < N_KEYS; i++) store->AddCryptedKey(vPubs[i], vCiphers[i]);
        return store;
    }
};

const Keys& TheKeys()
{
    static const Keys keys;
    return keys;
}

void EncryptKeysOurs(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Keys& keys = TheKeys();
    for (auto _ : state) {
        // EncryptKeys changes the store in place, so each iteration needs a new one holding plain
        // keys.
        state.PauseTiming();
        auto store = std::make_unique<BenchStore>();
        for (int i = 0; i < N_KEYS; i++) store->AddKeyPubKey(keys.vKeys[i], keys.vPubs[i]);
        state.ResumeTiming();
        if (!store->EncryptKeys(keys.vMaster)) state.SkipWithError("EncryptKeys failed");
        state.PauseTiming();
        // Freed while the timer is paused, or the destructor would count towards the result.
        store.reset();
        state.ResumeTiming();
    }
}

void EncryptKeysBare(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Keys& keys = TheKeys();
    // 32 bytes already fill two AES blocks, so padding adds a whole third one: 32 + 16 = 48.
    unsigned char out[48];
    for (auto _ : state) {
        for (int i = 0; i < N_KEYS; i++) {
            const uint256 seed = keys.vPubs[i].GetHash();
            const AES256CBCEncrypt enc(keys.vMaster.data(), seed.begin(), true);
            benchmark::DoNotOptimize(enc.Encrypt(keys.vKeys[i].begin(), 32, out));
            benchmark::DoNotOptimize(out);
        }
    }
}

void UnlockFirstOurs(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Keys& keys = TheKeys();
    for (auto _ : state) {
        state.PauseTiming();
        // A new store per iteration keeps every timed unlock a first one.
        auto store = keys.Crypted();
        state.ResumeTiming();
        if (!store->Unlock(keys.vMaster)) state.SkipWithError("Unlock failed");
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

void UnlockFirstBare(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Keys& keys = TheKeys();
    unsigned char plain[48];
    for (auto _ : state) {
        for (int i = 0; i < N_KEYS; i++) {
            const uint256 seed = keys.vPubs[i].GetHash();
            const AES256CBCDecrypt dec(keys.vMaster.data(), seed.begin(), true);
            const int nLen = dec.Decrypt(keys.vCiphers[i].data(), static_cast<int>(keys.vCiphers[i].size()), plain);
            CKey key;
            // The ciphertext holds only the 32-byte secret, so the compression flag comes from the
            // public key; with the wrong flag the ownership proof would fail for half the keys.
            key.Set(plain, plain + nLen, keys.vPubs[i].IsCompressed());
            if (!key.VerifyPubKey(keys.vPubs[i])) state.SkipWithError("key does not verify");
        }
    }
}

/** The second unlock of a store (locked again after its first). */
void UnlockAgainOurs(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Keys& keys = TheKeys();
    auto store = keys.Crypted();
    // The first unlock is spent here, untimed, and the same store then serves all iterations.
    store->Unlock(keys.vMaster);
    for (auto _ : state) {
        state.PauseTiming();
        store->Lock();
        state.ResumeTiming();
        if (!store->Unlock(keys.vMaster)) state.SkipWithError("Unlock failed");
    }
}

const std::vector<unsigned char> SALT = {1, 2, 3, 4, 5, 6, 7, 8};

void DeriveOurs(benchmark::State& state)
{
    const CCrypter crypter;
    const SecureString pass = "a passphrase of the usual kind";
    unsigned char key[32], iv[16];
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypter.BytesToKeySHA512AES(SALT, pass, 25000, key, iv));
        benchmark::DoNotOptimize(key);
    }
}

void DeriveSHA512(benchmark::State& state)
{
    unsigned char buf[CSHA512::OUTPUT_SIZE] = {};
    for (auto _ : state) {
        CSHA512 hasher;
        // Each digest is the next input, so the rounds cannot be skipped or run in parallel. A
        // 64-byte message with its padding (64 + 1 + 16 = 81 bytes) fits one 128-byte block, so a
        // round is one compression.
        for (int i = 0; i < 25000; i++) hasher.Reset().Write(buf, sizeof(buf)).Finalize(buf);
        benchmark::DoNotOptimize(buf);
    }
}

} // namespace

BENCHMARK(EncryptKeysOurs)->Name("EncryptKeys_2000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(EncryptKeysBare)->Name("EncryptKeys_2000/aes_and_hash")->Unit(benchmark::kMillisecond);
BENCHMARK(UnlockFirstOurs)->Name("UnlockFirst_2000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(UnlockFirstBare)->Name("UnlockFirst_2000/decrypt_set_verify")->Unit(benchmark::kMillisecond);
BENCHMARK(UnlockAgainOurs)->Name("UnlockAgain_2000/ours")->Unit(benchmark::kMicrosecond);
// The first unlock is registered again as the baseline of this pair; it reports milliseconds, the
// line above microseconds.
BENCHMARK(UnlockFirstOurs)->Name("UnlockAgain_2000/first_unlock")->Unit(benchmark::kMillisecond);
BENCHMARK(DeriveOurs)->Name("BytesToKeySHA512AES_25000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(DeriveSHA512)->Name("BytesToKeySHA512AES_25000/sha512_64B")->Unit(benchmark::kMillisecond);
