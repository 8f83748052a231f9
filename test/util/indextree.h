// Index-only chains for tests and benchmarks: block-index entries linked as
// the header indexing links them (skip pointers, chain work, maximum time),
// with chosen versions and times, optionally entered in mapBlockIndex and made
// the active chain. One thread at a time; the tree owns its entries.
#ifndef TAVRIN_TEST_UTIL_INDEXTREE_H
#define TAVRIN_TEST_UTIL_INDEXTREE_H

#include "validation/chain.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace test {

/** The compact target of the easiest regtest blocks. */
static const uint32_t REGTEST_BITS = 0x207fffff;

class IndexTree
{
public:
    /** With fInMapBlockIndex every entry is also entered in mapBlockIndex,
     *  keyed by its hash; the destructor takes them out again and empties
     *  chainActive when the active chain runs through the tree. */
    explicit IndexTree(bool fInMapBlockIndex = false);
    ~IndexTree();
    IndexTree(const IndexTree&) = delete;
    IndexTree& operator=(const IndexTree&) = delete;

    /** One entry on pprev (null: a genesis entry at height 0), at level
     *  BLOCK_VALID_TREE. Its hash is its header's, which is unique in the process. */
    CBlockIndex* Add(CBlockIndex* pprev, int32_t nVersion, uint32_t nTime, uint32_t nBits = REGTEST_BITS);

    /** n entries on pprev, each one second after its parent (the first at
     *  nTimeFirst when pprev is null), with the versions the function gives
     *  for their heights. Returns the last, or pprev when n is 0. */
    CBlockIndex* Extend(CBlockIndex* pprev, int n, const std::function<int32_t(int nHeight)>& version,
                        uint32_t nTimeFirst = 1600000000);
    /** The same with one version for all. */
    CBlockIndex* Extend(CBlockIndex* pprev, int n, int32_t nVersion = 0x20000000, uint32_t nTimeFirst = 1600000000);

    /** Makes pindex the tip of chainActive (under cs_main). */
    static void Activate(CBlockIndex* pindex);

    /** Entries in the order they were added. */
    const std::vector<std::unique_ptr<CBlockIndex>>& Entries() const { return vEntries; }

private:
    bool fInMap;
    std::vector<std::unique_ptr<CBlockIndex>> vEntries;
    /** Hashes of entries kept outside the map; a deque keeps their addresses. */
    std::deque<uint256> dequeHashes;
};

} // namespace test

#endif
