// Test fixture of block connection and the memory pool: the flush fixture
// with the genesis block connected into the coins tip, and helpers that
// index, store and connect builder blocks there, making each the active tip.
#ifndef TAVRIN_TEST_VALIDATION_CONNECT_ENV_H
#define TAVRIN_TEST_VALIDATION_CONNECT_ENV_H

#include "flush_env.h"

#include "base/clientversion.h"
#include "mempool/txmempool.h"
#include "storage/undo.h"
#include "validation/validation.h"

namespace test {

class ConnectTest : public FlushTest
{
protected:
    void SetUp() override
    {
        FlushTest::SetUp();
        // The tips set here skip the bookkeeping of activation, which the index check would miss.
        fCheckBlockIndex = false;
        ActivateGenesis();
        LOCK(cs_main);
        CValidationState state;
        CCoinsViewCache view(pcoinsTip);
        EXPECT_TRUE(ConnectBlock(Params().Genesis(), state, pgenesis, view, Params()));
        EXPECT_TRUE(view.Flush());
        pindexBestHeader = pgenesis;
    }

    void TearDown() override
    {
        mempool.clear();
        {
            LOCK(mempool.cs);
            mempool.mapDeltas.clear();
        }
        SetBIP30ExemptionsForTest(nullptr);
        nScriptCheckThreads = 0;
        FlushTest::TearDown();
    }

    /** Indexes and stores the block; its entry (with the have-data bit). */
    template <typename Block>
    CBlockIndex* Store(const Block& block)
    {
        LOCK(cs_main);
        CValidationState state;
        CBlockIndex* pindex = nullptr;
        EXPECT_TRUE(AcceptBlockHeader(block, state, Params(), &pindex));
        const unsigned int nSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
        CDiskBlockPos pos;
        EXPECT_TRUE(FindBlockPos(state, pos, nSize + 8, pindex->nHeight, block.GetBlockTime()));
        EXPECT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
        pindex->nFile = pos.nFile;
        pindex->nDataPos = pos.nPos;
        pindex->nStatus |= BLOCK_HAVE_DATA;
        return pindex;
    }

    /** Stores and connects the block into the coins tip (flushed to the
     *  database), making it the active tip. */
    template <typename Block>
    CBlockIndex* Connect(const Block& block)
    {
        CBlockIndex* pindex = Store(block);
        LOCK(cs_main);
        CValidationState state;
        CCoinsViewCache view(pcoinsTip);
        EXPECT_TRUE(ConnectBlock(block, state, pindex, view, Params())) << FormatStateMessage(state);
        EXPECT_TRUE(view.Flush());
        chainActive.SetTip(pindex);
        pindexBestHeader = pindex;
        return pindex;
    }

    /** A block of the first layout on the active tip. */
    static CBlock Next(const BlockContents& contents = BlockContents())
    {
        LOCK(cs_main);
        return BuildBlock<CBlock>(BlockParent::Of(chainActive.Tip()), contents);
    }

    /** n blocks whose coinbases pay 50 coins to the script hash of OP_TRUE;
     *  the coinbase outputs. */
    std::vector<COutPoint> MakeCoins(int n)
    {
        std::vector<COutPoint> vCoins;
        for (int i = 0; i < n; i++) {
            BlockContents contents;
            contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, TrueScriptHash())};
            const CBlock block = Next(contents);
            Connect(block);
            vCoins.emplace_back(block.vtx[0]->GetHash(), 0);
        }
        return vCoins;
    }
};

} // namespace test

#endif
