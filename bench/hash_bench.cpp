// Throughput of the node's hash functions beside OpenSSL's EVP digests of the
// same input. scripts/bench runs the OpenSSL cases a second time with the
// processor-specific code paths masked ("openssl-generic").
#include "types/crypto/ripemd160.h"
#include "types/crypto/sha256.h"
#include "types/crypto/sha512.h"
#include "types/hash.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace {

const size_t MIB = 1024 * 1024;

// Bytes step by 7 modulo 256: 1, 8, 15 and so on, with index 36 giving 253 and index 37 wrapping
// from 260 to 4. As 7 is odd, the pattern repeats only after 256 bytes.
std::vector<unsigned char> Input(size_t size)
{
    std::vector<unsigned char> v(size);
    for (size_t i = 0; i < size; i++) v[i] = static_cast<unsigned char>(i * 7 + 1);
    return v;
}

/** A digest fetched once and a context reused across iterations: OpenSSL at its fastest. */
class EvpDigest
{
public:
    // Fetching by name is a costly lookup, so it is done here, outside the timed loops. A null
    // library context means OpenSSL's default one.
    explicit EvpDigest(const char* name) : md(EVP_MD_fetch(nullptr, name, nullptr)), ctx(EVP_MD_CTX_new())
    {
        // The fetch gives null when no loaded provider offers the algorithm.
        if (!md || !ctx) throw std::runtime_error("OpenSSL digest unavailable");
    }
    ~EvpDigest()
    {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
    // The object owns both pointers; a copy would free them twice.
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    void Digest(const unsigned char* data, size_t len, unsigned char* out)
    {
        // Initialising again discards the previous digest's state, which is what lets one context
        // serve each iteration. The length output is null because callers know the digest's size.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data, len);
        EVP_DigestFinal_ex(ctx, out, nullptr);
    }

private:
    EVP_MD* md;
    EVP_MD_CTX* ctx;
};

// H needs OUTPUT_SIZE, a Write that returns the hasher, and Finalize. A new hasher is made per
// iteration, so its construction is part of the time.
template <typename H>
void Ours(benchmark::State& state, size_t size)
{
    const std::vector<unsigned char> in = Input(size);
    unsigned char out[H::OUTPUT_SIZE];
    for (auto _ : state) {
        H().Write(in.data(), in.size()).Finalize(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void OpenSSL(benchmark::State& state, const char* name, size_t size)
{
    const std::vector<unsigned char> in = Input(size);
    EvpDigest digest(name);
    // EVP_MAX_MD_SIZE is 64 bytes, enough for SHA-512, the longest digest used here.
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        digest.Digest(in.data(), in.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

/** Double SHA-256 through two EVP digests. */
void OpenSSLDouble(benchmark::State& state, size_t size)
{
    const std::vector<unsigned char> in = Input(size);
    EvpDigest digest("SHA256");
    unsigned char mid[32], out[32];
    for (auto _ : state) {
        digest.Digest(in.data(), in.size(), mid);
        // The second pass hashes just the 32-byte result of the first, whatever the input size.
        digest.Digest(mid, sizeof(mid), out);
        benchmark::DoNotOptimize(out);
    }
    // Only the input counts as processed; the 32 bytes of the second pass are left out, as in the
    // CHash256 cases.
    state.SetBytesProcessed(state.iterations() * size);
}

// BENCHMARK_CAPTURE builds an identifier from the function's name, which a template-id such as
// Ours<CSHA256> cannot form, hence these plain wrappers.
void Sha256Ours(benchmark::State& state, size_t size) { Ours<CSHA256>(state, size); }
void Hash256Ours(benchmark::State& state, size_t size) { Ours<CHash256>(state, size); }
void Sha512Ours(benchmark::State& state, size_t size) { Ours<CSHA512>(state, size); }
void Ripemd160Ours(benchmark::State& state, size_t size) { Ours<CRIPEMD160>(state, size); }

} // namespace

// The second macro argument only makes the registration unique; Name() sets what is reported. Both
// sides of a pair share the part before the slash.
BENCHMARK_CAPTURE(Sha256Ours, sha256_64, 64)->Name("SHA256_64B/ours");
BENCHMARK_CAPTURE(OpenSSL, sha256_64, "SHA256", 64)->Name("SHA256_64B/openssl");
BENCHMARK_CAPTURE(Sha256Ours, sha256_80, 80)->Name("SHA256_80B/ours");
BENCHMARK_CAPTURE(OpenSSL, sha256_80, "SHA256", 80)->Name("SHA256_80B/openssl");
BENCHMARK_CAPTURE(Sha256Ours, sha256_1m, MIB)->Name("SHA256_1MiB/ours");
BENCHMARK_CAPTURE(OpenSSL, sha256_1m, "SHA256", MIB)->Name("SHA256_1MiB/openssl");
// With SHA-256 padding, 64 bytes fill two compression blocks (64 + 9 = 73) and the second pass
// one, so three per hash; 80 bytes also take three.
BENCHMARK_CAPTURE(Hash256Ours, merkle_node, 64)->Name("Hash256_64B/ours");
BENCHMARK_CAPTURE(OpenSSLDouble, merkle_node, 64)->Name("Hash256_64B/openssl");
BENCHMARK_CAPTURE(Hash256Ours, header, 80)->Name("Hash256_80B/ours");
BENCHMARK_CAPTURE(OpenSSLDouble, header, 80)->Name("Hash256_80B/openssl");
BENCHMARK_CAPTURE(Sha512Ours, sha512_1m, MIB)->Name("SHA512_1MiB/ours");
BENCHMARK_CAPTURE(OpenSSL, sha512_1m, "SHA512", MIB)->Name("SHA512_1MiB/openssl");
BENCHMARK_CAPTURE(Ripemd160Ours, ripemd160_1m, MIB)->Name("RIPEMD160_1MiB/ours");
BENCHMARK_CAPTURE(OpenSSL, ripemd160_1m, "RIPEMD160", MIB)->Name("RIPEMD160_1MiB/openssl");
