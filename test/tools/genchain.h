// The blocks genchain writes, one height after the other in the layout of each
// height: coinbases of 50 coins to the script hash of OP_TRUE, times ending
// near now, and, when the chain is long enough, four spends of early coinbases
// in each of the last 2,000 blocks. Shared by genchain and the benchmarks that
// build the same blocks. With a wallet key, the coinbases of a few heights
// around the layout boundaries also pay the key, and the block 150 above each
// spends that payment. One thread per object.
#ifndef TAVRIN_TEST_TOOLS_GENCHAIN_H
#define TAVRIN_TEST_TOOLS_GENCHAIN_H

#include "base/utiltime.h"
#include "types/amount.h"
#include "types/chainparams.h"
#include "util/blockbuilder.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace test {

class GenChainBlocks
{
public:
    static const int SPENDING_BLOCKS = 2000;
    static const int SPENDS_PER_BLOCK = 4;
    static const int SPENT_HEIGHTS = SPENDING_BLOCKS * SPENDS_PER_BLOCK;
    /** Blocks between a payment to the wallet key and its spend. */
    static const int WALLET_SPEND_DEPTH = 150;

    /** The heights whose coinbase pays the wallet key. */
    static const std::vector<int>& WalletHeights()
    {
        static const std::vector<int> vHeights{1000, 218018, 218019, 305372, 305521, 305522};
        return vHeights;
    }
    /** The payment to the wallet key and what its spend pays on. */
    static CAmount WalletPayment() { return PELLARDS_PER_COIN; }
    static CAmount WalletSpendValue() { return PELLARDS_PER_COIN - PELLARDS_PER_COIN / 1000; }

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

    /** From the next block on, coinbases of the wallet heights pay 1 TVN to
     *  the key's compressed key hash and the blocks WALLET_SPEND_DEPTH above
     *  them spend it (signed, SIGHASH_ALL) to the script hash of OP_TRUE.
     *  The signing context must be started. */
    void SetWalletKey(const CKey& key)
    {
        walletKey = key;
        fWalletKey = true;
    }

    /** The coinbase outputs of a mini block: 50 coins to OP_TRUE, and 1 TVN
     *  to the wallet key when there is one. */
    std::vector<CTxOut> MiniCoinbaseOut() const
    {
        std::vector<CTxOut> vout{CTxOut(50 * PELLARDS_PER_COIN, TrueScript())};
        if (fWalletKey) vout.emplace_back(WalletPayment(), KeyHashScript(walletKey));
        return vout;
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
        if (fWalletKey) {
            if (IsWalletHeight(h)) contents.vCoinbaseOut.emplace_back(WalletPayment(), KeyHashScript(walletKey));
            const auto it = mapWalletCoinbase.find(h - WALLET_SPEND_DEPTH);
            if (it != mapWalletCoinbase.end()) {
                contents.vtx.push_back(SpendKeyHash(walletKey, COutPoint(it->second, 1), WalletPayment(),
                                                    WalletSpendValue(), TrueScriptHash()));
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
        if (fWalletKey && IsWalletHeight(h)) mapWalletCoinbase[h] = TransactionsOf(block)[0]->GetHash();
        parent = BlockParent::Of(HeaderOf(block), h);
        return block;
    }

    AnyBlock Next() { return Next(NextContents()); }

    /** The block the next one is built on. */
    const BlockParent& Parent() const { return parent; }

private:
    static bool IsWalletHeight(int h)
    {
        const std::vector<int>& v = WalletHeights();
        return std::find(v.begin(), v.end(), h) != v.end();
    }

    const int nHeightTotal;
    const bool fSpends;
    const uint32_t nTimeFirst;
    BlockParent parent;
    /** Coinbase ids of heights 1..SPENT_HEIGHTS (index = height) while they are built. */
    std::vector<uint256> vCoinbase;
    bool fWalletKey = false;
    CKey walletKey;
    /** Coinbase ids of the wallet heights built so far. */
    std::map<int, uint256> mapWalletCoinbase;
};

} // namespace test

#endif
