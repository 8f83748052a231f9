// Header acceptance: ProcessNewBlockHeaders of 200,000 regtest headers in
// lists of 2,000 into an index holding only the genesis block (consistency
// check off), beside OpenSSL's double SHA-256 of the same 80-byte headers with
// one std::unordered_map insert each: the least any header indexing must do.
#include "environment.h"

#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "types/chainparams.h"
#include "util/blockbuilder.h"
#include "validation/pow.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cassert>
#include <unordered_map>
#include <vector>

namespace {

const int HEADERS = 200000;
// HEADERS must be a multiple of LIST, because the split into lists takes LIST headers each time
// without checking for the end. Here it gives 100 full lists.
const int LIST = 2000;

// Built on the first call and shared by both cases, so the proof-of-work search runs once and
// outside the timed loops.
const std::vector<CBlockHeader>& Headers()
{
    static const std::vector<CBlockHeader> vHeaders = [] {
        // Params() below, for the genesis block and the proof-of-work rules, depends on this
        // selection.
        SelectParams("regtest");
        std::vector<CBlockHeader> v;
        v.reserve(HEADERS);
        test::BlockParent parent = test::BlockParent::Of(Params().Genesis(), 0);
        for (int i = 0; i < HEADERS; i++) {
            CBlockHeader header;
            // Links the header to its parent; the loop below then raises the nonce until the hash
            // meets the target, which on regtest takes about two tries on average.
            test::FillHeader(header, parent, test::BlockContents());
            while (!CheckProofOfWork(header.GetHash(), header.nBits, Params().Consensus())) ++header.nNonce;
            v.push_back(header);
            // Taken only once the nonce is settled, since the next header commits to this one's
            // hash. Header i stands at height i + 1, as genesis is 0.
            parent = test::BlockParent::Of(header, i + 1);
        }
        return v;
    }();
    return vHeaders;
}

/** The headers' index; unloaded when made and when torn down. */
class HeadersEnv : public bench::Environment
{
public:
    // The flags are saved before the body clears them. The consistency check walks the whole
    // index, so its cost would grow with each header and swamp the figure.
    HeadersEnv() : fPrintToDebugLogBefore(fPrintToDebugLog), fCheckBlockIndexBefore(fCheckBlockIndex)
    {
        fPrintToDebugLog = false;
        fCheckBlockIndex = false;
        UnloadBlockIndex();
    }

    ~HeadersEnv() override
    {
        UnloadBlockIndex();
        fPrintToDebugLog = fPrintToDebugLogBefore;
        fCheckBlockIndex = fCheckBlockIndexBefore;
    }

private:
    const bool fPrintToDebugLogBefore;
    const bool fCheckBlockIndexBefore;
};

/** An index with the genesis header alone. */
void ResetIndex()
{
    // Unloading comes before cs_main is taken here; AcceptBlockHeader needs the lock held.
    UnloadBlockIndex();
    LOCK(cs_main);
    CValidationState state;
    // The first header of the first list names genesis as its parent and would be refused without
    // this entry.
    assert(AcceptBlockHeader(Params().Genesis(), state, Params(), nullptr));
}

void ProcessHeadersOurs(benchmark::State& state)
{
    const std::vector<CBlockHeader>& vHeaders = Headers();
    // Called for its effect alone: any other environment is torn down and the flags are set.
    bench::Exclusive<HeadersEnv>();
    std::vector<std::vector<CBlockHeader>> vLists;
    // Copies made before timing: i = 0 takes headers 0 to 1,999 and i = 198,000 takes the last
    // 2,000.
    for (int i = 0; i < HEADERS; i += LIST) vLists.emplace_back(vHeaders.begin() + i, vHeaders.begin() + i + LIST);
    for (auto _ : state) {
        // Each iteration must start from genesis, or the headers would already be known; freeing
        // the previous 200,001 entries stays out of the time.
        state.PauseTiming();
        ResetIndex();
        state.ResumeTiming();
        for (const auto& list : vLists) {
            CValidationState vstate;
            const CBlockIndex* pindex = nullptr;
            if (!ProcessNewBlockHeaders(list, vstate, Params(), &pindex)) state.SkipWithError("header refused");
        }
    }
    // Frees the last iteration's entries now instead of at the environment's teardown.
    UnloadBlockIndex();
}

// Serialises the headers beforehand, so the loop times only hashing and map inserts.
void ProcessHeadersFloor(benchmark::State& state)
{
    const std::vector<CBlockHeader>& vHeaders = Headers();
    std::vector<std::vector<unsigned char>> vBytes;
    for (const CBlockHeader& header : vHeaders) {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << header;
        vBytes.emplace_back(ss.begin(), ss.end());
    }
    for (auto _ : state) {
        // Made inside the loop, so growth from empty and the final destruction are timed too.
        std::unordered_map<uint256, const CBlockHeader*, BlockHasher> map;
        for (size_t i = 0; i < vBytes.size(); i++) {
            unsigned char first[32];
            uint256 hash;
            EVP_Digest(vBytes[i].data(), vBytes[i].size(), first, nullptr, EVP_sha256(), nullptr);
            // Hashes the first digest straight into the uint256's 32 bytes, without a copy.
            EVP_Digest(first, 32, hash.begin(), nullptr, EVP_sha256(), nullptr);
            // The value points into the static header list, so no header is copied.
            map.emplace(hash, &vHeaders[i]);
        }
        benchmark::DoNotOptimize(map.size());
    }
}

} // namespace

BENCHMARK(ProcessHeadersOurs)->Name("ProcessNewBlockHeaders_200k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ProcessHeadersFloor)->Name("ProcessNewBlockHeaders_200k/openssl_map")->Unit(benchmark::kMillisecond);
