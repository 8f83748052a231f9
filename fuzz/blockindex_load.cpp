// Loads the input as the 'b' records of an in-memory "index" with
// LoadBlockIndexGuts on one thread and on several: each record is a key kind
// byte (the value's hash; a slice's first key, whose first hash byte comes
// next; or a key too short for a hash, which ends the walk), a length byte and
// that many value bytes. Both loads must hand the insert function the same
// hashes in the same order and end alike, whatever the records hold.
#include "base/clientversion.h"
#include "base/streams.h"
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
#include <map>
#include <memory>
#include <vector>

namespace fuzz_blockindex_load {

namespace {

void Setup()
{
    static bool fDone = false;
    if (fDone) return;
    fDone = true;
    UseFuzzDataDir("blockindex_load", CBaseChainParams::REGTEST);
}

/** The hashes one load handed its insert function, and whether it succeeded. */
struct CLoadTrace {
    std::vector<uint256> vCalls;
    std::map<uint256, std::unique_ptr<CBlockIndex>> mapIndex;
    bool fLoaded = false;

    void Load(CBlockTreeDB& db, int nThreads)
    {
        fLoaded = db.LoadBlockIndexGuts(
            [this](const uint256& hash) -> CBlockIndex* {
                vCalls.push_back(hash);
                if (hash.IsNull()) return nullptr;
                auto& p = mapIndex[hash];
                if (!p) {
                    p.reset(new CBlockIndex());
                    p->phashBlock = &mapIndex.find(hash)->first;
                }
                return p.get();
            },
            nThreads);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    CFuzzInput input(data, size);
    CBlockTreeDB db(1 << 16, true, true, "index");
    for (int i = 0; !input.empty() && i < 64; i++) {
        const uint8_t nKind = input.Integral<uint8_t>() % 3;
        uint256 key;
        if (nKind == 1) *key.begin() = input.Integral<uint8_t>();
        RawValue value;
        value.vch = input.Bytes(input.Integral<uint8_t>());
        if (nKind == 0) key = Hash(value.vch.begin(), value.vch.end());
        if (nKind == 2)
            db.Write(std::make_pair(DB_BLOCK_INDEX, static_cast<uint8_t>(value.vch.empty() ? 0 : value.vch[0])), value);
        else
            db.Write(std::make_pair(DB_BLOCK_INDEX, key), value);
    }

    CLoadTrace one;
    one.Load(db, 1);
    CLoadTrace many;
    many.Load(db, 2 + static_cast<int>(size % 7));
    assert(one.fLoaded == many.fLoaded);
    assert(one.vCalls == many.vCalls);
    assert(one.mapIndex.size() == many.mapIndex.size());
    for (const auto& entry : one.mapIndex) {
        const CBlockIndex& a = *entry.second;
        const CBlockIndex& b = *many.mapIndex.at(entry.first);
        assert(a.nHeight == b.nHeight && a.nStatus == b.nStatus && a.nTx == b.nTx && a.nFile == b.nFile);
        assert(a.nDataPos == b.nDataPos && a.nUndoPos == b.nUndoPos && a.nNonce == b.nNonce);
        assert((a.pprev ? a.pprev->GetBlockHash() : uint256()) == (b.pprev ? b.pprev->GetBlockHash() : uint256()));
    }
    return 0;
}

} // namespace fuzz_blockindex_load
