// Loads the input as the 'b' values of an in-memory "miniindex" (each value
// a length byte and that many bytes) with LoadMiniBlockIndexGuts, then makes
// the highest entry the tip of a mini chain and walks it. The load fails
// exactly when some value does not decode; the chain never reaches outside
// its slots, whatever heights and links the records claim.
#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "storage/txdb.h"
#include "support/input.h"
#include "support/raw_value.h"
#include "support/scratch_dir.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <map>
#include <memory>
#include <vector>

namespace fuzz_miniindex_load {

namespace {

void Setup()
{
    static bool fDone = false;
    if (fDone) return;
    fDone = true;
    UseFuzzDataDir("miniindex_load", CBaseChainParams::REGTEST);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    CFuzzInput input(data, size);
    CBlockTreeDB db(1 << 16, true, true, "miniindex");
    bool fAllDecode = true;
    for (int i = 0; !input.empty() && i < 64; i++) {
        RawValue value;
        value.vch = input.Bytes(input.Integral<uint8_t>());
        CDataStream ss(value.vch.begin(), value.vch.end(), STREAM_DISK, CLIENT_VERSION);
        CDiskMiniBlockIndex record;
        try {
            ss >> record;
        } catch (const std::ios_base::failure&) {
            fAllDecode = false;
        }
        db.Write(std::make_pair(DB_BLOCK_INDEX, Hash(value.vch.begin(), value.vch.end())), value);
    }

    std::map<uint256, std::unique_ptr<CMiniBlockIndex>> mini;
    std::map<uint256, std::unique_ptr<CBlockIndex>> full;
    const bool fLoaded = db.LoadMiniBlockIndexGuts(
        [&](const uint256& hash) -> CMiniBlockIndex* {
            if (hash.IsNull()) return nullptr;
            auto& p = mini[hash];
            if (!p) {
                p.reset(new CMiniBlockIndex());
                p->phashBlock = &mini.find(hash)->first;
            }
            return p.get();
        },
        [&](const uint256& hash) -> CBlockIndex* {
            if (hash.IsNull()) return nullptr;
            auto& p = full[hash];
            if (!p) {
                p.reset(new CBlockIndex());
                p->phashBlock = &full.find(hash)->first;
            }
            return p.get();
        });
    assert(fLoaded == fAllDecode);
    if (!fLoaded) return 0;

    // Heights far beyond anything real would only measure the allocator.
    CMiniBlockIndex* pindexHighest = nullptr;
    for (const auto& entry : mini) {
        CMiniBlockIndex* p = entry.second.get();
        if (p->nHeight > 100000) continue;
        if (pindexHighest == nullptr || p->nHeight > pindexHighest->nHeight) pindexHighest = p;
    }
    CMiniChain chain;
    chain.SetTip(pindexHighest);
    for (int h = -1; h <= chain.Height() + 1; h++) {
        const CMiniBlockIndex* p = chain[h];
        if (p) assert(p->nHeight == h);
    }
    chain.GetLocator();
    return 0;
}

} // namespace fuzz_miniindex_load
