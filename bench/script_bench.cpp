// Script verification and interpretation. Verification of a key-hash input
// (legacy and witness) is set beside a bare libsecp256k1 verification of the
// same signature, key and message; interpretation of a long script without
// signature checks beside a plain GetOp walk over the same bytes, and the
// same script with its dead run nested deep beside the flat one.
#include "ecc.h"
#include "script/interpreter.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "types/hash.h"
#include "types/transaction.h"

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <stdexcept>
#include <vector>

namespace {

typedef std::vector<unsigned char> valtype;

/** One signed key-hash input: the spend, and the signature, key and message it checks. */
struct KeyHashSpend
{
    CMutableTransaction mtx;
    CScript scriptPubKey;
    CScript scriptSig;
    CScriptWitness witness;
    valtype vchSigDer; // without the hash-type byte
    valtype vchPubKey;
    uint256 sighash;
    static constexpr CAmount AMOUNT = 50000;

    explicit KeyHashSpend(bool fWitness)
    {
        CKey key;
        key.MakeNewKey(true);
        const CPubKey pub = key.GetPubKey();
        vchPubKey.assign(pub.begin(), pub.end());
        const CKeyID id = pub.GetID();
        const valtype hash(id.begin(), id.end());
        const CScript keyHashScript = CScript() << OP_DUP << OP_HASH160 << hash << OP_EQUALVERIFY << OP_CHECKSIG;
        scriptPubKey = fWitness ? CScript() << OP_0 << hash : keyHashScript;

        mtx.nVersion = 2;
        mtx.vin.emplace_back(uint256S("77"), 0, CScript(), CTxIn::SEQUENCE_MAX);
        mtx.vout.emplace_back(40000, CScript() << OP_TRUE);
        const CTransaction tx(mtx);
        sighash = SignatureHash(keyHashScript, tx, 0, SIGHASH_ALL, AMOUNT, fWitness ? SIGVERSION_SEGWIT_V0 : SIGVERSION_LEGACY);
        if (!key.Sign(sighash, vchSigDer)) throw std::runtime_error("signing failed");
        valtype sig = vchSigDer;
        sig.push_back(SIGHASH_ALL);
        if (fWitness) {
            witness.stack = {sig, vchPubKey};
        } else {
            scriptSig << sig << vchPubKey;
        }
    }
};

void VerifyOurs(benchmark::State& state, bool fWitness)
{
    bench::ECCContexts ecc;
    const KeyHashSpend spend(fWitness);
    const CTransaction tx(spend.mtx);
    const PrecomputedTransactionData txdata(tx);
    const TransactionSignatureChecker checker(&tx, 0, KeyHashSpend::AMOUNT, txdata);
    for (auto _ : state) {
        ScriptError err;
        const bool fOk = VerifyScript(spend.scriptSig, spend.scriptPubKey, &spend.witness, STANDARD_VERIFY_FLAGS, checker, &err);
        if (!fOk) {
            state.SkipWithError(ScriptErrorString(err));
            break;
        }
    }
}

void VerifyRaw(benchmark::State& state, bool fWitness)
{
    bench::ECCContexts ecc;
    const KeyHashSpend spend(fWitness);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    secp256k1_ecdsa_signature sig;
    secp256k1_pubkey pubkey;
    if (!secp256k1_ecdsa_signature_parse_der(ctx, &sig, spend.vchSigDer.data(), spend.vchSigDer.size()) ||
        !secp256k1_ec_pubkey_parse(ctx, &pubkey, spend.vchPubKey.data(), spend.vchPubKey.size())) {
        state.SkipWithError("parse failed");
    }
    for (auto _ : state) {
        if (secp256k1_ecdsa_verify(ctx, &sig, spend.sighash.begin(), &pubkey) != 1) {
            state.SkipWithError("verify failed");
            break;
        }
    }
    secp256k1_context_destroy(ctx);
}

/**
 * A 10,000-byte script of 10,000 one-byte opcodes without signature checks:
 * executed stack opcodes up to the counted limit, then a run of small-number
 * pushes inside OP_IFs that are not taken, nDepth of them nested.
 */
CScript LongScript(int nDepth)
{
    CScript script;
    script << OP_1;
    // OP_IF and OP_ENDIF count once each per level.
    const int nPairs = (MAX_OPCODES_PER_SCRIPT - 2 * nDepth) / 2;
    for (int i = 0; i < nPairs; i++) script << OP_DUP << OP_DROP;
    script << OP_0;
    for (int i = 0; i < nDepth; i++) script << OP_IF;
    while (script.size() < MAX_SCRIPT_BYTES - nDepth) script << OP_16;
    for (int i = 0; i < nDepth; i++) script << OP_ENDIF;
    return script;
}

void Interpret(benchmark::State& state, int nDepth)
{
    const CScript script = LongScript(nDepth);
    const BaseSignatureChecker checker;
    for (auto _ : state) {
        std::vector<valtype> stack;
        ScriptError err;
        if (!EvalScript(stack, script, STANDARD_VERIFY_FLAGS, checker, SIGVERSION_LEGACY, &err)) {
            state.SkipWithError(ScriptErrorString(err));
            break;
        }
        benchmark::DoNotOptimize(stack);
    }
    state.SetItemsProcessed(state.iterations() * script.size());
}

void Walk(benchmark::State& state, int nDepth)
{
    const CScript script = LongScript(nDepth);
    for (auto _ : state) {
        CScript::const_iterator pc = script.begin();
        opcodetype opcode;
        valtype vch;
        size_t n = 0;
        while (pc < script.end() && script.GetOp(pc, opcode, vch)) n += opcode;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * script.size());
}

} // namespace

BENCHMARK_CAPTURE(VerifyOurs, p2pkh, false)->Name("VerifyP2PKH/ours");
BENCHMARK_CAPTURE(VerifyRaw, p2pkh, false)->Name("VerifyP2PKH/secp256k1");
BENCHMARK_CAPTURE(VerifyOurs, p2wpkh, true)->Name("VerifyP2WPKH/ours");
BENCHMARK_CAPTURE(VerifyRaw, p2wpkh, true)->Name("VerifyP2WPKH/secp256k1");
BENCHMARK_CAPTURE(Interpret, flat, 1)->Name("InterpretFlat/ours");
BENCHMARK_CAPTURE(Walk, flat, 1)->Name("InterpretFlat/getop-walk");
BENCHMARK_CAPTURE(Interpret, nested, 60)->Name("InterpretNested60/ours");
BENCHMARK_CAPTURE(Interpret, flat, 1)->Name("InterpretNested60/flat");
