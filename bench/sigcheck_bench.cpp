// Signature checks of one transaction input (legacy, and witness v0 with
// precomputed data) and CPubKey::Verify alone, beside libsecp256k1 called
// directly on the same serialized key and signature: parse the key, parse the
// DER signature, normalise, verify.
#include "ecc.h"
#include "script/interpreter.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "types/transaction.h"

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <stdexcept>
#include <vector>

namespace {

/** A signed one-input, two-output spend with a compressed key. */
struct Spend {
    CKey key;
    std::vector<unsigned char> vchPubKey;
    CScript scriptCode;
    CTransaction tx;
    std::vector<unsigned char> sig; // with its hash-type byte
    uint256 sighash;
    // The outputs of 60000 and 39000 leave 1000 of this as the fee. The witness v0 digest commits
    // to the amount, so the checker must be given the same value that was signed.
    CAmount amount = 100000;

    static CMutableTransaction Make()
    {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        mtx.vin.emplace_back(uint256S("5f1b8e6b2f0c3a1d9e7c4b2a1908f7e6d5c4b3a29180f7e6d5c4b3a291807f6e"), 1);
        mtx.vout.emplace_back(60000, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x11) << OP_EQUALVERIFY << OP_CHECKSIG);
        mtx.vout.emplace_back(39000, CScript() << OP_0 << std::vector<unsigned char>(20, 0x22));
        return mtx;
    }

    // Makes a fresh key and signs input 0 with it, so the caller's ECCContexts has to exist first.
    // The signature fits only the sigversion given here.
    explicit Spend(SigVersion sigversion) : tx(Make())
    {
        key.MakeNewKey(true);
        const CPubKey pub = key.GetPubKey();
        vchPubKey.assign(pub.begin(), pub.end());
        const CKeyID id = pub.GetID();
        // A key-hash script on the new key's own id. BIP143 uses this same form as the script code
        // of a witness key-hash input, so one script serves both versions.
        scriptCode << OP_DUP << OP_HASH160 << std::vector<unsigned char>(id.begin(), id.end()) << OP_EQUALVERIFY << OP_CHECKSIG;
        sighash = SignatureHash(scriptCode, tx, 0, SIGHASH_ALL, amount, sigversion);
        if (!key.Sign(sighash, sig)) throw std::runtime_error("signing failed");
        // CheckSig takes the hash type from the last byte; the cases that need bare DER cut this
        // byte off again.
        sig.push_back(SIGHASH_ALL);
    }
};

void CheckSigOurs(benchmark::State& state, SigVersion sigversion)
{
    bench::ECCContexts ecc;
    const Spend spend(sigversion);
    // Built before the loop, so the measured time leaves out the transaction-wide hashes.
    const PrecomputedTransactionData txdata(spend.tx);
    const TransactionSignatureChecker checker(&spend.tx, 0, spend.amount, txdata);
    for (auto _ : state) {
        if (!checker.CheckSig(spend.sig, spend.vchPubKey, spend.scriptCode, sigversion)) state.SkipWithError("rejected");
    }
}

void VerifyOurs(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Spend spend(SIGVERSION_LEGACY);
    const std::vector<unsigned char> der(spend.sig.begin(), spend.sig.end() - 1);
    for (auto _ : state) {
        // Made from the raw bytes on each pass, as VerifyRaw also parses its key on each pass.
        const CPubKey pubkey(spend.vchPubKey);
        if (!pubkey.Verify(spend.sighash, der)) state.SkipWithError("rejected");
    }
}

void VerifyRaw(benchmark::State& state, SigVersion sigversion)
{
    bench::ECCContexts ecc;
    const Spend spend(sigversion);
    const std::vector<unsigned char> der(spend.sig.begin(), spend.sig.end() - 1);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    for (auto _ : state) {
        secp256k1_pubkey pubkey;
        secp256k1_ecdsa_signature sig;
        // A failed parse has to leave the loop, because the structs would then hold nothing fit to
        // verify.
        if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, spend.vchPubKey.data(), spend.vchPubKey.size()) ||
            !secp256k1_ecdsa_signature_parse_der(ctx, &sig, der.data(), der.size())) {
            state.SkipWithError("parse failed");
            break;
        }
        // secp256k1_ecdsa_verify accepts only signatures with a low S. This rewrites a high S in
        // place and leaves a low one as it is.
        secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
        if (!secp256k1_ecdsa_verify(ctx, &sig, spend.sighash.begin(), &pubkey)) state.SkipWithError("rejected");
    }
    secp256k1_context_destroy(ctx);
}

} // namespace

BENCHMARK_CAPTURE(CheckSigOurs, legacy, SIGVERSION_LEGACY)->Name("CheckSigLegacy/ours");
BENCHMARK_CAPTURE(VerifyRaw, legacy, SIGVERSION_LEGACY)->Name("CheckSigLegacy/libsecp256k1");
BENCHMARK_CAPTURE(CheckSigOurs, witness, SIGVERSION_SEGWIT_V0)->Name("CheckSigWitnessV0/ours");
BENCHMARK_CAPTURE(VerifyRaw, witness, SIGVERSION_SEGWIT_V0)->Name("CheckSigWitnessV0/libsecp256k1");
BENCHMARK(VerifyOurs)->Name("PubKeyVerify/ours");
// The same run as CheckSigLegacy/libsecp256k1, registered again so that this group has its own
// baseline.
BENCHMARK_CAPTURE(VerifyRaw, verify, SIGVERSION_LEGACY)->Name("PubKeyVerify/libsecp256k1");
