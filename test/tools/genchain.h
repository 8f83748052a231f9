// The blocks genchain writes, one height after the other in the layout of each
// height: coinbases of 50 coins to the script hash of OP_TRUE, times ending
// near now, and, when the chain is long enough, four spends of early coinbases
// in each of the last 2,000 blocks. Shared by genchain and the benchmarks that
// build the same blocks. One thread per object.
#ifndef TAVRIN_TEST_TOOLS_GENCHAIN_H
#define TAVRIN_TEST_TOOLS_GENCHAIN_H

#include "base/utiltime.h"
#include "types/amount.h"
#include "types/chainparams.h"
#include "util/blockbuilder.h"

#include <cstdint>
#include <vector>

namespace test {

class GenChainBlocks
{
public:
    static const int SPENDING_BLOCKS = 2000;
    static const int SPENDS_PER_BLOCK = 4;
    static const int SPENT_HEIGHTS = SPENDING_BLOCKS * SPENDS_PER_BLOCK;

    /** The blocks of a chain of nHeight blocks on the selected network's genesis block. */
    explicit GenChainBlocks(int nHeight)
        : nHeightTotal(nHeight), fSpends(nHeight >= SPENT_HEIGHTS + SPENDING_BLOCKS),
          nTimeFirst(static_cast<uint32_t>(GetTime() - nHeight)), parent(BlockParent::Of(Params().Genesis(), 0)),
          vCoinbase(1)
    {
    }

    /** The blocks from parentFrom's height + 1 to nHeight on parentFrom, without spends. */
    GenChainBlocks(int nHeight, const BlockParent& parentFrom)
        : nHeightTotal(nHeight), fSpends(false), nTimeFirst(parentFrom.nTime), parent(parentFrom)
    {
    }

    /** The height of the block Next returns. */
    int NextHeight() const { return parent.nHeight + 1; }

    /** The contents of the block Next builds; a caller may add to them. */
    BlockContents NextContents() const
    {
        const int h = NextHeight();
        BlockContents contents;
        contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, TrueScriptHash())};
        if (h == 1) contents.nTime = nTimeFirst;
        const int nSpender = h - (nHeightTotal - SPENDING_BLOCKS) - 1;
        if (fSpends && nSpender >= 0) {
            for (int k = 0; k < SPENDS_PER_BLOCK; k++) {
                const int nSpent = 1 + nSpender * SPENDS_PER_BLOCK + k;
                contents.vtx.push_back(SpendTrueScriptHash(COutPoint(vCoinbase[nSpent], 0), 50 * PELLARDS_PER_COIN,
                                                           TrueScriptHash()));
            }
        }
        return contents;
    }

    /** The block of contents on the one returned before (on the genesis block at first). */
    AnyBlock Next(const BlockContents& contents)
    {
        const int h = NextHeight();
        AnyBlock block = BuildBlockForHeight(parent, contents);
        if (fSpends && h <= SPENT_HEIGHTS) vCoinbase.push_back(TransactionsOf(block)[0]->GetHash());
        parent = BlockParent::Of(HeaderOf(block), h);
        return block;
    }

    AnyBlock Next() { return Next(NextContents()); }

    /** The block the next one is built on. */
    const BlockParent& Parent() const { return parent; }

private:
    const int nHeightTotal;
    const bool fSpends;
    const uint32_t nTimeFirst;
    BlockParent parent;
    /** Coinbase ids of heights 1..SPENT_HEIGHTS (index = height) while they are built. */
    std::vector<uint256> vCoinbase;
};

} // namespace test

#endif
