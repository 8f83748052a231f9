/*
 * Links block-index entries that have headers but no block data into a tree. Extend calls Add once
 * per entry, and Add makes the header, gives its hash a lasting address, and derives height, skip
 * pointer, work and maximum time from the parent, which must already be complete. Add, Activate
 * and the destructor touch the shared mapBlockIndex and chainActive under cs_main.
 */
#include "util/indextree.h"

#include "base/sync.h"
#include "validation/validation.h"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace test {

/** Nonces of index entries, so that no two headers in the process are equal. */
static std::atomic<uint32_t> nNextNonce{1};

IndexTree::IndexTree(bool fInMapBlockIndex) : fInMap(fInMapBlockIndex) {}

IndexTree::~IndexTree()
{
    if (!fInMap) return;
    LOCK(cs_main);
    for (const auto& entry : vEntries) {
        // One hit is enough, since SetTip(nullptr) empties the whole chain. This runs while the
        // entries still exist; they are freed after the destructor's body.
        if (chainActive.Contains(entry.get())) {
            chainActive.SetTip(nullptr);
            break;
        }
    }
    for (const auto& entry : vEntries) mapBlockIndex.erase(entry->GetBlockHash());
}

CBlockIndex* IndexTree::Add(CBlockIndex* pprev, int32_t nVersion, uint32_t nTime, uint32_t nBits)
{
    CBlockHeader header;
    header.nVersion = nVersion;
    if (pprev) header.hashPrevBlock = pprev->GetBlockHash();
    header.nTime = nTime;
    header.nBits = nBits;
    header.nNonce = nNextNonce++;

    vEntries.push_back(std::make_unique<CBlockIndex>(header));
    CBlockIndex* pindex = vEntries.back().get();
    const uint256 hash = header.GetHash();
    if (fInMap) {
        LOCK(cs_main);
        const auto inserted = mapBlockIndex.emplace(hash, pindex);
        assert(inserted.second);
        pindex->phashBlock = &inserted.first->first;
    } else {
        dequeHashes.push_back(hash);
        pindex->phashBlock = &dequeHashes.back();
    }
    pindex->pprev = pprev;
    pindex->nHeight = pprev ? pprev->nHeight + 1 : 0;
    // Needs pprev and nHeight, so both are set first.
    pindex->BuildSkip();
    pindex->nChainWork = (pprev ? pprev->nChainWork : arith_uint256(0)) + GetBlockProof(*pindex);
    // A running maximum: after a parent maximum of 1010, an entry at time 1005 still gets 1010.
    pindex->nTimeMax = pprev ? std::max(pprev->nTimeMax, pindex->nTime) : pindex->nTime;
    pindex->RaiseValidity(BLOCK_VALID_TREE);
    return pindex;
}

CBlockIndex* IndexTree::Extend(CBlockIndex* pprev, int n, const std::function<int32_t(int nHeight)>& version,
                               uint32_t nTimeFirst)
{
    for (int i = 0; i < n; i++) {
        const int nHeight = pprev ? pprev->nHeight + 1 : 0;
        // With pprev null, n 3 and nTimeFirst 100, the heights are 0, 1, 2 and the times 100, 101,
        // 102.
        pprev = Add(pprev, version(nHeight), pprev ? pprev->nTime + 1 : nTimeFirst);
    }
    return pprev;
}

CBlockIndex* IndexTree::Extend(CBlockIndex* pprev, int n, int32_t nVersion, uint32_t nTimeFirst)
{
    return Extend(pprev, n, [nVersion](int) { return nVersion; }, nTimeFirst);
}

void IndexTree::Activate(CBlockIndex* pindex)
{
    LOCK(cs_main);
    chainActive.SetTip(pindex);
}

} // namespace test
