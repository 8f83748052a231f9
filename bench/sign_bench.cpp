// Ownership tests and signing. IsMine over a rescan's worth of key-hash
// outputs (half owned, 2,000 keys in the store) is set beside a bare set
// lookup of the outputs' key ids; signing one key-hash input (legacy and
// witness) beside one bare libsecp256k1 signature and verification of a hash.
#include "ecc.h"
#include "script/ismine.h"
#include "script/key.h"
#include "script/keystore.h"
#include "script/sign.h"
#include "script/standard.h"
#include "types/transaction.h"

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <set>
#include <vector>

namespace {

/** A store of 2,000 keys and 100,000 key-hash outputs, every second one to a key of the store. */
struct Rescan
{
    CBasicKeyStore store;
    std::set<CKeyID> setIds;
    // Even positions pay keys of the store and odd ones pay altered ids, so a full scan must find
    // 50,000.
    std::vector<CScript> vScripts;

    Rescan()
    {
        std::vector<CKeyID> vOwned;
        for (int i = 0; i < 2000; i++) {
            CKey key;
            key.MakeNewKey(true);
            store.AddKey(key);
            // The same id goes to the store, the list and the set, so both cases answer the same
            // question about each output.
            vOwned.push_back(key.GetPubKey().GetID());
            setIds.insert(vOwned.back());
        }
        for (uint32_t i = 0; i < 100000; i++) {
            // Owned outputs have an even i, and 2,000 is even, so they pay only the even-numbered
            // keys: 1,000 keys with 50 outputs each.
            CKeyID id = vOwned[i % vOwned.size()];
            if (i % 2) {
                // Turns an owned id into a foreign one. For i = 2001 (0x07d1), key 1 has its first
                // bytes changed by 0xd1 and 0x07, while i = 1 changes them by 0x01 and 0x00, so
                // reuse of a key gives another id.
                id.begin()[0] ^= static_cast<unsigned char>(i);
                id.begin()[1] ^= static_cast<unsigned char>(i >> 8);
                id.begin()[19] ^= 0x5a;
            }
            vScripts.push_back(GetScriptForDestination(id));
        }
    }
};

void IsMineOurs(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Rescan rescan;
    for (auto _ : state) {
        size_t nMine = 0;
        // The comparison adds 0 or 1; any result other than SPENDABLE counts as not owned.
        for (const CScript& script : rescan.vScripts) nMine += IsMine(rescan.store, script, SIGVERSION_LEGACY) == SPENDABLE;
        if (nMine != 50000) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(nMine);
    }
}

void IsMineSetLookup(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Rescan rescan;
    for (auto _ : state) {
        size_t nMine = 0;
        for (const CScript& script : rescan.vScripts) {
            CKeyID id;
            // A key-hash script is 25 bytes: two opcodes and the push length, then the id at
            // offsets 3 to 22, then two more opcodes. The fixed offsets hold only because the
            // fixture makes no other kind of script.
            std::copy(script.begin() + 3, script.begin() + 23, id.begin());
            nMine += rescan.setIds.count(id);
        }
        if (nMine != 50000) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(nMine);
    }
}

/** One key in a store and a transaction with one input paying to it. */
struct OneInput
{
    CBasicKeyStore store;
    CKey key;
    CMutableTransaction mtx;
    CScript scriptPubKey;
    // The single output takes 100000 of this. Witness signatures commit to the amount, so SignOurs
    // passes it along.
    static constexpr CAmount AMOUNT = 120000;

    explicit OneInput(bool fWitness)
    {
        key.MakeNewKey(true);
        store.AddKey(key);
        const CScript keyHash = GetScriptForDestination(key.GetPubKey().GetID());
        scriptPubKey = fWitness ? GetScriptForWitness(keyHash) : keyHash;
        mtx.nVersion = 2;
        // The previous transaction does not exist. Signing needs only its script and amount, which
        // SignOurs hands over directly.
        mtx.vin.emplace_back(uint256S("5151"), 0, CScript(), CTxIn::SEQUENCE_MAX);
        mtx.vout.emplace_back(100000, CScript() << OP_TRUE);
    }
};

void SignOurs(benchmark::State& state, bool fWitness)
{
    bench::ECCContexts ecc;
    // Not const, because signing fills in the input of mtx. Neither digest covers the input's old
    // script or witness, so every pass signs the same message.
    OneInput input(fWitness);
    for (auto _ : state) {
        if (!SignSignature(input.store, input.scriptPubKey, input.mtx, 0, OneInput::AMOUNT, SIGHASH_ALL)) {
            state.SkipWithError("signing failed");
            break;
        }
    }
}

void SignRaw(benchmark::State& state, bool fWitness)
{
    bench::ECCContexts ecc;
    OneInput input(fWitness);
    // The loop both signs and verifies, so the context is made for both.
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_create(ctx, &pubkey, input.key.begin())) state.SkipWithError("no key");
    // A fixed hash stands in for a transaction digest, so fWitness changes only the fixture and
    // not the timed work.
    const uint256 hash = uint256S("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    for (auto _ : state) {
        secp256k1_ecdsa_signature sig;
        // The RFC 6979 nonce depends only on key and hash here, so each pass makes the same
        // signature. libsecp256k1 signs with a low S, so verification needs no normalising step.
        if (!secp256k1_ecdsa_sign(ctx, &sig, hash.begin(), input.key.begin(), secp256k1_nonce_function_rfc6979, nullptr) ||
            secp256k1_ecdsa_verify(ctx, &sig, hash.begin(), &pubkey) != 1) {
            state.SkipWithError("sign or verify failed");
            break;
        }
    }
    secp256k1_context_destroy(ctx);
}

} // namespace

BENCHMARK(IsMineOurs)->Name("IsMineRescan/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(IsMineSetLookup)->Name("IsMineRescan/set-lookup")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SignOurs, p2pkh, false)->Name("SignP2PKH/ours");
BENCHMARK_CAPTURE(SignRaw, p2pkh, false)->Name("SignP2PKH/secp256k1");
BENCHMARK_CAPTURE(SignOurs, p2wpkh, true)->Name("SignP2WPKH/ours");
BENCHMARK_CAPTURE(SignRaw, p2wpkh, true)->Name("SignP2WPKH/secp256k1");
