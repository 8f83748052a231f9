// Random numbers: the fast generator against the standard library's, and the
// pool draws against OpenSSL's own.
#include "base/random.h"

#include <benchmark/benchmark.h>

#include <openssl/rand.h>

#include <random>

// Times one random draw per iteration and hands the result to DoNotOptimize, so the compiler
// cannot drop the draw. The fast generator runs beside two standard engines and is counted in
// items. The pool functions are measured on 32-byte draws, with RAND_bytes as their baseline.
static void FastRandomOurs(benchmark::State& state)
{
    FastRandomContext ctx(true);
    for (auto _ : state) benchmark::DoNotOptimize(ctx.NextWord());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FastRandomOurs)->Name("FastRandom/ours");

static void FastRandomMinstd(benchmark::State& state)
{
    // The fixed seed repeats the same sequence in every run, and seeding stays outside the timed
    // loop.
    std::minstd_rand rng(11);
    for (auto _ : state) benchmark::DoNotOptimize(rng());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FastRandomMinstd)->Name("FastRandom/minstd_rand");

static void FastRandomMt(benchmark::State& state)
{
    // This engine refreshes its 624-word state in bulk, a cost that averages out over many
    // iterations.
    std::mt19937 rng(11);
    for (auto _ : state) benchmark::DoNotOptimize(rng());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FastRandomMt)->Name("FastRandom/mt19937");

static void RandHashOurs(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(GetRandHash());
    state.SetBytesProcessed(state.iterations() * 32);
}
BENCHMARK(RandHashOurs)->Name("RandHash/ours");

static void RandHashOpenSSL(benchmark::State& state)
{
    unsigned char buf[32];
    for (auto _ : state) {
        RAND_bytes(buf, sizeof(buf));
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed(state.iterations() * 32);
}
BENCHMARK(RandHashOpenSSL)->Name("RandHash/openssl");

static void StrongRandOurs(benchmark::State& state)
{
    unsigned char buf[32];
    for (auto _ : state) {
        GetStrongRandBytes(buf, sizeof(buf));
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(StrongRandOurs)->Name("StrongRand/ours");
