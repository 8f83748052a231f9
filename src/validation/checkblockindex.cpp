// The consistency check of the full-block tree ("-checkblockindex"): one
// depth-first walk, kept on an explicit stack so that a long chain cannot
// exhaust the thread's stack, asserting the invariants that header and block
// acceptance, activation, invalidation and loading keep.
#include "validation/validation.h"

#include <cassert>
#include <map>
#include <vector>

namespace {

/** The first entry along the path from the genesis block that lacks a property. */
struct PathState {
    const CBlockIndex* pindexFirstInvalid = nullptr;
    const CBlockIndex* pindexFirstMissing = nullptr;
    const CBlockIndex* pindexFirstNeverProcessed = nullptr;
    const CBlockIndex* pindexFirstNotTreeValid = nullptr;
    const CBlockIndex* pindexFirstNotTransactionsValid = nullptr;
    const CBlockIndex* pindexFirstNotChainValid = nullptr;
    const CBlockIndex* pindexFirstNotScriptsValid = nullptr;
    int nDepth = 0;
};

bool InUnlinked(const CBlockIndex* pindex)
{
    const auto range = mapBlocksUnlinked.equal_range(pindex->pprev);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == pindex) return true;
    }
    return false;
}

void CheckEntry(const CBlockIndex* pindex, const PathState& path, const Consensus::Params& consensusParams)
{
    const unsigned int nLevel = pindex->nStatus & BLOCK_VALID_MASK;
    if (pindex->pprev == nullptr) {
        assert(pindex->GetBlockHash() == consensusParams.hashGenesisBlock);
        assert(pindex == chainActive.Genesis());
    }
    if (pindex->nChainTx == 0) assert(pindex->nSequenceId <= 0);
    if (!fHavePruned) {
        assert(((pindex->nStatus & BLOCK_HAVE_DATA) != 0) == (pindex->nTx > 0));
        assert(path.pindexFirstMissing == path.pindexFirstNeverProcessed);
    } else if (pindex->nStatus & BLOCK_HAVE_DATA) {
        assert(pindex->nTx > 0);
    }
    if (pindex->nStatus & BLOCK_HAVE_UNDO) assert(pindex->nStatus & BLOCK_HAVE_DATA);
    assert((nLevel >= BLOCK_VALID_TRANSACTIONS) == (pindex->nTx > 0));
    assert((path.pindexFirstNeverProcessed != nullptr) == (pindex->nChainTx == 0));
    assert((path.pindexFirstNotTransactionsValid != nullptr) == (pindex->nChainTx == 0));
    assert(pindex->nHeight == path.nDepth);
    assert(pindex->pprev == nullptr || pindex->nChainWork >= pindex->pprev->nChainWork);
    assert(pindex->nHeight < 2 || (pindex->pskip && pindex->pskip->nHeight < pindex->nHeight));
    assert(path.pindexFirstNotTreeValid == nullptr);
    if (nLevel >= BLOCK_VALID_TREE) assert(path.pindexFirstNotTreeValid == nullptr);
    // Not for the transactions level: a block stored before an ancestor's
    // data arrived is transactions-valid above a tree-valid ancestor.
    if (nLevel >= BLOCK_VALID_CHAIN) assert(path.pindexFirstNotChainValid == nullptr);
    if (nLevel >= BLOCK_VALID_SCRIPTS) assert(path.pindexFirstNotScriptsValid == nullptr);
    if (path.pindexFirstInvalid == nullptr) assert((pindex->nStatus & BLOCK_FAILED_MASK) == 0);

    // Candidates: complete, unfailed chains with data that do not sort below
    // the tip are candidates; nothing below the tip or incomplete is.
    const CBlockIndex* tip = chainActive.Tip();
    const bool fBelowTip = tip && CBlockIndexWorkComparator()(pindex, tip);
    const bool fCandidate = setBlockIndexCandidates.count(const_cast<CBlockIndex*>(pindex)) != 0;
    if (fCandidate) {
        assert(!fBelowTip);
        assert(path.pindexFirstNeverProcessed == nullptr);
    } else if (!fBelowTip && path.pindexFirstNeverProcessed == nullptr && path.pindexFirstInvalid == nullptr &&
               (path.pindexFirstMissing == nullptr || pindex == tip)) {
        assert(!"complete block missing from setBlockIndexCandidates");
    }

    // Unlinked: a stored block waits under its parent exactly while an
    // ancestor's data is missing; a waiting block always has its own data.
    const bool fUnlinked = pindex->pprev && InUnlinked(pindex);
    if (fUnlinked) {
        assert(pindex->nStatus & BLOCK_HAVE_DATA);
        assert(path.pindexFirstMissing != nullptr && path.pindexFirstMissing != pindex);
    }
    if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && path.pindexFirstNeverProcessed != nullptr &&
        path.pindexFirstInvalid == nullptr) {
        assert(fUnlinked);
    }
}

PathState Extend(const PathState& parent, const CBlockIndex* pindex, bool fRoot)
{
    PathState path = parent;
    if (!fRoot) path.nDepth++;
    const unsigned int nLevel = pindex->nStatus & BLOCK_VALID_MASK;
    if (!path.pindexFirstInvalid && (pindex->nStatus & BLOCK_FAILED_VALID)) path.pindexFirstInvalid = pindex;
    if (!path.pindexFirstMissing && !(pindex->nStatus & BLOCK_HAVE_DATA)) path.pindexFirstMissing = pindex;
    if (!path.pindexFirstNeverProcessed && pindex->nTx == 0) path.pindexFirstNeverProcessed = pindex;
    if (!path.pindexFirstNotTreeValid && nLevel < BLOCK_VALID_TREE) path.pindexFirstNotTreeValid = pindex;
    if (!path.pindexFirstNotTransactionsValid && nLevel < BLOCK_VALID_TRANSACTIONS)
        path.pindexFirstNotTransactionsValid = pindex;
    // Connecting the genesis block applies nothing and raises no level, so
    // the blocks above it are not held to its level.
    if (pindex->pprev) {
        if (!path.pindexFirstNotChainValid && nLevel < BLOCK_VALID_CHAIN) path.pindexFirstNotChainValid = pindex;
        if (!path.pindexFirstNotScriptsValid && nLevel < BLOCK_VALID_SCRIPTS) path.pindexFirstNotScriptsValid = pindex;
    }
    return path;
}

} // namespace

void CheckBlockIndex(const Consensus::Params& consensusParams)
{
    if (!fCheckBlockIndex) return;
    LOCK(cs_main);

    if (chainActive.Height() < 0) {
        assert(mapBlockIndex.size() <= 1);
        return;
    }

    std::multimap<const CBlockIndex*, const CBlockIndex*> forward;
    for (const auto& entry : mapBlockIndex) forward.emplace(entry.second->pprev, entry.second);
    assert(forward.size() == mapBlockIndex.size());

    const auto roots = forward.equal_range(nullptr);
    assert(roots.first != roots.second);
    const CBlockIndex* pindexGenesis = roots.first->second;
    assert(std::next(roots.first) == roots.second);

    size_t nVisited = 0;
    std::vector<std::pair<const CBlockIndex*, PathState>> stack;
    stack.emplace_back(pindexGenesis, Extend(PathState(), pindexGenesis, true));
    while (!stack.empty()) {
        const CBlockIndex* pindex = stack.back().first;
        const PathState path = stack.back().second;
        stack.pop_back();
        nVisited++;
        CheckEntry(pindex, path, consensusParams);
        const auto children = forward.equal_range(pindex);
        for (auto it = children.first; it != children.second; ++it)
            stack.emplace_back(it->second, Extend(path, it->second, false));
    }
    assert(nVisited == forward.size());
}
