// Merging two partial unlocking data sets of a witness script-hash input whose
// witnesses hold 4,000 and 16,000 items (about 96 KB and 384 KB a side), each
// shaped like a pay-to-script-hash output, as a raw-transaction signing
// request can give them, beside the floor of copying both witnesses once. The
// ratio stays the same from one size to the other while the merge is linear.
#include "script/interpreter.h"
#include "script/sign.h"
#include "script/standard.h"
#include "types/crypto/sha256.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes ScriptHashShaped(unsigned char tag, uint32_t n)
{
    Bytes hash(20, tag);
    for (int i = 0; i < 4; i++) hash[i] = static_cast<unsigned char>(n >> (8 * i));
    const CScript script = CScript() << OP_HASH160 << hash << OP_EQUAL;
    return Bytes(script.begin(), script.end());
}

/** The output and the two sides: nItems - 1 and nItems shaped items, then the
 *  witness script, itself so shaped. */
struct CraftedInput
{
    CScript scriptPubKey;
    SignatureData side1, side2;

    explicit CraftedInput(uint32_t nItems)
    {
        const Bytes witnessScript = ScriptHashShaped(0, 0);
        Bytes hash(CSHA256::OUTPUT_SIZE);
        CSHA256().Write(witnessScript.data(), witnessScript.size()).Finalize(hash.data());
        scriptPubKey = CScript() << OP_0 << hash;
        for (uint32_t i = 0; i + 1 < nItems; i++) side1.scriptWitness.stack.push_back(ScriptHashShaped(1, i));
        for (uint32_t i = 0; i < nItems; i++) side2.scriptWitness.stack.push_back(ScriptHashShaped(2, i));
        side1.scriptWitness.stack.push_back(witnessScript);
        side2.scriptWitness.stack.push_back(witnessScript);
    }
};

void CombineOurs(benchmark::State& state, uint32_t nItems)
{
    const CraftedInput input(nItems);
    const BaseSignatureChecker checker;
    for (auto _ : state) {
        const SignatureData merged = CombineSignatures(input.scriptPubKey, checker, input.side1, input.side2);
        if (merged.scriptWitness.stack.size() != nItems + 1) {
            state.SkipWithError("wrong side kept");
            break;
        }
    }
}

void CombineFloor(benchmark::State& state, uint32_t nItems)
{
    const CraftedInput input(nItems);
    for (auto _ : state) {
        std::vector<Bytes> copy1 = input.side1.scriptWitness.stack;
        std::vector<Bytes> copy2 = input.side2.scriptWitness.stack;
        benchmark::DoNotOptimize(copy1.data());
        benchmark::DoNotOptimize(copy2.data());
    }
}

} // namespace

BENCHMARK_CAPTURE(CombineOurs, 4k, 4000)->Name("CombineNestedShapes4k/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CombineFloor, 4k, 4000)->Name("CombineNestedShapes4k/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CombineOurs, 16k, 16000)->Name("CombineNestedShapes16k/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CombineFloor, 16k, 16000)->Name("CombineNestedShapes16k/floor")->Unit(benchmark::kMicrosecond);
