// Signature hashes of every input of a transaction with 1,000 inputs and
// 1,000 outputs, legacy and BIP143 (one PrecomputedTransactionData built
// inside the timing), beside CHash256 over the same preimage bytes prebuilt
// in memory. The BIP143 group also runs the legacy case, so its ratio
// ours/legacy is the BIP143 to legacy time ratio.
#include "base/streams.h"
#include "base/version.h"
#include "script/interpreter.h"
#include "types/hash.h"
#include "types/transaction.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Number of inputs and also of outputs; the loops below use it as the bound for input indexes, so
// it must match what BigTransaction builds.
const unsigned int COUNT = 1000;
const CAmount AMOUNT = 50000;

const CTransaction& BigTransaction()
{
    // Built on the first call and shared by the cases after that. They fetch it before their timed
    // loops, so building it is not measured.
    static const CTransaction tx = [] {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        for (unsigned int i = 0; i < COUNT; i++) {
            uint256 prev;
            // Two bytes of the index keep the previous hashes distinct: input 999 (0x03e7) gets
            // 0xe7 and 0x03. One byte alone would repeat after 256 inputs.
            prev.begin()[0] = static_cast<unsigned char>(i);
            prev.begin()[1] = static_cast<unsigned char>(i >> 8);
            // A sequence below 0xffffffff keeps the lock time set below in force.
            mtx.vin.emplace_back(prev, i % 3, CScript(), 0xfffffffe);
            mtx.vout.emplace_back(1000 + i, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, static_cast<unsigned char>(i))
                                                      << OP_EQUALVERIFY << OP_CHECKSIG);
        }
        mtx.nLockTime = 123456;
        return CTransaction(mtx);
    }();
    return tx;
}

const CScript& ScriptCode()
{
    static const CScript code = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x77) << OP_EQUALVERIFY << OP_CHECKSIG;
    return code;
}

template <typename T>
std::vector<unsigned char> Bytes(const T& obj)
{
    CDataStream ss(STREAM_HASH, 0);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

void LegacyOurs(benchmark::State& state)
{
    const CTransaction& tx = BigTransaction();
    for (auto _ : state) {
        for (unsigned int i = 0; i < COUNT; i++) {
            // Each legacy hash covers the whole transaction again. With 41 bytes per blank input
            // and 34 per output that is about 75 kB a call, or about 75 MB for one pass over the
            // inputs.
            benchmark::DoNotOptimize(SignatureHash(ScriptCode(), tx, i, SIGHASH_ALL, AMOUNT, SIGVERSION_LEGACY));
        }
    }
}

/** Legacy SIGHASH_ALL preimage of input i: the transaction with every input
 *  script blank but the signing one, which holds the script code (it has no
 *  separators), then the hash type. */
std::vector<unsigned char> LegacyPreimage(const CTransaction& tx, unsigned int nIn)
{
    // Works on a mutable copy, since the scripts are rewritten and the shared transaction must
    // stay as it is.
    CMutableTransaction mtx(tx);
    for (unsigned int i = 0; i < mtx.vin.size(); i++) mtx.vin[i].scriptSig = i == nIn ? ScriptCode() : CScript();
    // Legacy hashes do not cover witness data, so it is left out of the stream.
    CDataStream ss(STREAM_HASH, SERIALIZE_WITHOUT_WITNESS);
    // The hash type enters the preimage as four bytes, unlike the single byte at the end of a
    // signature.
    ss << mtx << int32_t{SIGHASH_ALL};
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

void LegacyFloor(benchmark::State& state)
{
    const CTransaction& tx = BigTransaction();
    std::vector<std::vector<unsigned char>> preimages;
    for (unsigned int i = 0; i < COUNT; i++) preimages.push_back(LegacyPreimage(tx, i));
    // Checks one sample, input 7, before the timing starts: the prebuilt bytes must give the same
    // hash as SignatureHash, or the floor would measure different work.
    if (Hash(preimages[7].begin(), preimages[7].end()) != SignatureHash(ScriptCode(), tx, 7, SIGHASH_ALL, AMOUNT, SIGVERSION_LEGACY)) {
        state.SkipWithError("preimage differs");
    }
    unsigned char out[32];
    for (auto _ : state) {
        for (const auto& p : preimages) {
            CHash256().Write(p.data(), p.size()).Finalize(out);
            benchmark::DoNotOptimize(out);
        }
    }
}

void Bip143Ours(benchmark::State& state)
{
    const CTransaction& tx = BigTransaction();
    for (auto _ : state) {
        // Made anew on each pass, so the three shared hashes are paid once per 1,000 inputs and
        // are part of the time.
        const PrecomputedTransactionData txdata(tx);
        for (unsigned int i = 0; i < COUNT; i++) {
            benchmark::DoNotOptimize(SignatureHash(ScriptCode(), tx, i, SIGHASH_ALL, AMOUNT, SIGVERSION_SEGWIT_V0, &txdata));
        }
    }
}

/** The three transaction-wide preimages, then each input's own preimage with
 *  their hashes filled in. */
void Bip143Floor(benchmark::State& state)
{
    const CTransaction& tx = BigTransaction();
    std::vector<unsigned char> prevouts, sequences, outputs;
    // Joins the fields without a count in front, as BIP143 hashes them. An outpoint takes 36 bytes
    // and a sequence 4, which gives blobs of 36,000 and 4,000 bytes.
    for (const CTxIn& in : tx.vin) {
        const auto p = Bytes(in.prevout);
        prevouts.insert(prevouts.end(), p.begin(), p.end());
        const auto s = Bytes(in.nSequence);
        sequences.insert(sequences.end(), s.begin(), s.end());
    }
    for (const CTxOut& out : tx.vout) {
        const auto o = Bytes(out);
        outputs.insert(outputs.end(), o.begin(), o.end());
    }
    // Only supplies the hashes that go into the preimages. The timed loop still hashes the three
    // blobs itself, to match the work that Bip143Ours does on each pass.
    const PrecomputedTransactionData txdata(tx);
    std::vector<std::vector<unsigned char>> preimages;
    for (unsigned int i = 0; i < COUNT; i++) {
        CDataStream ss(STREAM_HASH, 0);
        // The field order is fixed by BIP143. With the 25-byte script code and its length byte
        // each preimage has 182 bytes, whatever the number of inputs.
        ss << tx.nVersion << txdata.hashPrevouts << txdata.hashSequence << tx.vin[i].prevout << ScriptCode() << AMOUNT
           << tx.vin[i].nSequence << txdata.hashOutputs << tx.nLockTime << int32_t{SIGHASH_ALL};
        preimages.emplace_back(ss.begin(), ss.end());
    }
    // No txdata is passed here, so the expected hash does not come from the cached values that
    // were written into the preimage.
    if (Hash(preimages[7].begin(), preimages[7].end()) != SignatureHash(ScriptCode(), tx, 7, SIGHASH_ALL, AMOUNT, SIGVERSION_SEGWIT_V0)) {
        state.SkipWithError("preimage differs");
    }
    unsigned char out[32];
    for (auto _ : state) {
        for (const auto* blob : {&prevouts, &sequences, &outputs}) {
            CHash256().Write(blob->data(), blob->size()).Finalize(out);
            benchmark::DoNotOptimize(out);
        }
        for (const auto& p : preimages) {
            CHash256().Write(p.data(), p.size()).Finalize(out);
            benchmark::DoNotOptimize(out);
        }
    }
}

} // namespace

BENCHMARK(LegacyOurs)->Name("SighashLegacy1000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(LegacyFloor)->Name("SighashLegacy1000/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(Bip143Ours)->Name("SighashBip143x1000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Bip143Floor)->Name("SighashBip143x1000/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(LegacyOurs)->Name("SighashBip143x1000/legacy")->Unit(benchmark::kMillisecond);
