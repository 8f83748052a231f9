/*
 * Keeps the active mini chain as an array indexed by height and answers questions about it. SetTip
 * fills the slots by following pprevMini down from the new tip, and the hash search and the
 * locator then read what it left there. For an entry off the chain the locator climbs down with
 * GetAncestor instead.
 */
#include "validation/chain.h"

#include "base/logging.h"
#include "base/strformat.h"

#include <algorithm>

std::string CMiniBlockIndex::ToString() const
{
    return strprintf("CMiniBlockIndex(pprev=%p, nHeight=%d, merkle=%s, hashBlock=%s)", static_cast<const void*>(pprev),
                     nHeight, hashMerkleRoot.ToString(), phashBlock ? GetBlockHash().ToString() : uint256().ToString());
}

arith_uint256 GetBlockProof(const CMiniBlockIndex& block)
{
    CBlockIndex index;
    index.nBits = block.nBits;
    return GetBlockProof(index);
}

void CMiniChain::SetTip(CMiniBlockIndex* pindex)
{
    if (pindex == nullptr) {
        vChain.clear();
        return;
    }
    if (pindex->nHeight < 0) {
        vChain.clear();
        return;
    }
    vChain.resize(static_cast<size_t>(pindex->nHeight) + 1);
    // The walk stops at the first slot that already holds its entry, as an earlier call filled
    // those below: a tip moving from height 7 to its successor at 8 writes one slot.
    while (pindex && vChain[pindex->nHeight] != pindex) {
        vChain[pindex->nHeight] = pindex;
        CMiniBlockIndex* pprevMini = pindex->pprevMini;
        // A predecessor at or above its successor (or below 0) comes from a
        // damaged index: its slot is not ours to write.
        if (pprevMini && (pprevMini->nHeight >= pindex->nHeight || pprevMini->nHeight < 0)) break;
        pindex = pprevMini;
    }
}

CMiniBlockIndex* CMiniChain::FindHash(const uint256& hash) const
{
    LogPrintf("FindHash (hash): %s\n", Height());
    for (size_t i = 1; i < vChain.size(); i++) {
        if (vChain[i] && vChain[i]->GetBlockHash() == hash) return vChain[i];
    }
    return nullptr;
}

CBlockLocator CMiniChain::GetLocator(const CMiniBlockIndex* pindex) const
{
    int nStep = 1;
    std::vector<uint256> vHave;
    vHave.reserve(32);

    if (!pindex) pindex = Tip();
    while (pindex) {
        vHave.push_back(pindex->GetBlockHash());
        if (pindex->nHeight <= 0) break;
        const int nHeight = std::max(pindex->nHeight - nStep, 0);
        const CMiniBlockIndex* pnext = Contains(pindex) ? (*this)[nHeight] : pindex->GetAncestor(nHeight);
        // Heights fall on every step; a damaged link that does not ends the walk.
        if (pnext && pnext->nHeight >= pindex->nHeight) break;
        pindex = pnext;
        // From a tip at 100 the locator lists 100 down to 89 one by one, then 87, 83, 75 and so
        // on.
        if (vHave.size() > 10) nStep *= 2;
    }
    return CBlockLocator(vHave);
}
