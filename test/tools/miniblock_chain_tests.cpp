// Mini blocks on the long chain, their parents real third-layout blocks: a
// mini block under an older parent is applied on the tip and its counts reach
// the parent for good; mini blocks are never taken back, so one spending the
// tip's coinbase makes the tip's disconnection fail, and one spending a recent
// block's output ends the start-up check's taking back at that block, damage
// above it still found; and what a flush wrote before a kill is there after
// the restart.
#include "tools/chain_fixture.h"

#include "storage/child.h"
#include "util/blockbuilder.h"

#include <gmock/gmock.h>

#include <csignal>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using namespace test;

class MiniBlockChainTest : public ChainFixtureTest
{
protected:
    void SetUp() override
    {
        ChainFixtureTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    }

    static CBlockIndex* Active(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }

    /** The coinbase output of the block at nHeight, read in its layout. */
    static COutPoint CoinbaseOf(int nHeight)
    {
        const CBlockIndex* pindex = Active(nHeight);
        SharedTransaction tx;
        switch (GetBlockLayout(nHeight)) {
        case BlockLayout::BLOCK: {
            CBlock block;
            EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus()));
            tx = block.vtx.at(0);
            break;
        }
        case BlockLayout::BLOCK2: {
            CBlock2 block;
            EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus()));
            tx = block.vtx.at(0);
            break;
        }
        case BlockLayout::BLOCK3: {
            CBlock3 block;
            EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus()));
            tx = block.vtx.at(0);
            break;
        }
        }
        return COutPoint(tx->GetHash(), 0);
    }

    static CBlock3 Mini(const CBlockIndex* pparent, const std::vector<CMutableTransaction>& vtx)
    {
        BlockContents contents;
        contents.strMiniBlocks = "Empty";
        contents.vtx = vtx;
        return BuildBlock<CBlock3>(BlockParent::Of(pparent), contents);
    }

    static const CCoins* Coins(const uint256& txid)
    {
        LOCK(cs_main);
        return pcoinsTip->AccessCoins(txid);
    }

    void Restart()
    {
        FlushStateToDisk();
        UnloadBlockIndex();
        CloseDatabases();
        ResetBlockFiles();
        OpenDatabases();
        LOCK(cs_main);
        ASSERT_TRUE(LoadBlockIndex(Params()));
    }
};

} // namespace

TEST_F(MiniBlockChainTest, AMiniBlockUnderAnOlderParentAppliesOnTheTipAndCountsIntoTheParentForGood)
{
    CBlockIndex* ptip = Active(CHAIN_FIXTURE_HEIGHT);
    CBlockIndex* pparent = Active(CHAIN_FIXTURE_HEIGHT - 3);
    const uint256 hashParent = pparent->GetBlockHash();
    const unsigned int nParentTx = pparent->nTx;
    const unsigned int nChainTx = pparent->nChainTx;
    ASSERT_GT(nChainTx, 0u);

    const COutPoint coinA = CoinbaseOf(9001), coinB = CoinbaseOf(9002);
    const CMutableTransaction txPool = SpendTrueScriptHash(coinA, 49 * PELLARDS_PER_COIN, TrueScriptHash());
    const CMutableTransaction txAgain = SpendTrueScriptHash(coinA, 48 * PELLARDS_PER_COIN, TrueScript());
    const CMutableTransaction txFresh = SpendTrueScriptHash(coinB, 47 * PELLARDS_PER_COIN, TrueScript());
    {
        LOCK(cs_main);
        CValidationState state;
        bool fMissing = false;
        ASSERT_TRUE(AcceptToMemoryPool(mempool, state, MakeSharedTransaction(txPool), false, &fMissing))
            << FormatStateMessage(state);
    }
    const CBlock3 block = Mini(pparent, {txPool, txAgain});
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(block)));

    {
        LOCK(cs_main);
        const CMiniBlockIndex* pindex = mapMiniBlockIndex.at(block.GetHash());
        EXPECT_EQ(miniChainActive.Tip(), pindex);
        EXPECT_EQ(pindex->pprev, pparent);
        EXPECT_EQ(chainActive.Tip(), ptip);
        EXPECT_EQ(pcoinsTip->GetBestBlock(), ptip->GetBlockHash());
        EXPECT_FALSE(mempool.exists(txPool.GetHash()));
        EXPECT_EQ(pindex->nChainTx, nChainTx + 3);
        EXPECT_EQ(pparent->nTx, nParentTx + 3);
        EXPECT_EQ(pparent->nChainTx, nChainTx + 3);
    }
    ASSERT_NE(Coins(txPool.GetHash()), nullptr);
    EXPECT_EQ(Coins(txPool.GetHash())->nHeight, CHAIN_FIXTURE_HEIGHT);
    EXPECT_EQ(Coins(block.vtx[0]->GetHash())->nHeight, CHAIN_FIXTURE_HEIGHT);
    EXPECT_EQ(Coins(txAgain.GetHash()), nullptr);

    // A second mini block on the same parent counts on top of the first.
    const CBlock3 second = Mini(pparent, {txFresh});
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(second)));
    EXPECT_EQ(Coins(txFresh.GetHash())->nHeight, CHAIN_FIXTURE_HEIGHT);

    ASSERT_NO_FATAL_FAILURE(Restart());
    LOCK(cs_main);
    const CBlockIndex* pparentAgain = mapBlockIndex.at(hashParent);
    EXPECT_EQ(pparentAgain->nTx, nParentTx + 5);
    EXPECT_EQ(pparentAgain->nChainTx, nChainTx + 5);
    ASSERT_NE(miniChainActive.Tip(), nullptr);
    EXPECT_EQ(miniChainActive.Tip()->GetBlockHash(), second.GetHash());
    EXPECT_EQ(miniChainActive.Tip()->nHeight, CHAIN_FIXTURE_MINI_TIP + 2);
    EXPECT_NE(pcoinsTip->AccessCoins(txFresh.GetHash()), nullptr);
}

TEST_F(MiniBlockChainTest, AMiniSpendOfTheTipsCoinbaseMakesTheTipsDisconnectionFail)
{
    CBlockIndex* ptip = Active(CHAIN_FIXTURE_HEIGHT);
    const CMutableTransaction tx = SpendTrueScriptHash(CoinbaseOf(CHAIN_FIXTURE_HEIGHT), PELLARDS_PER_COIN, TrueScript());
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(Mini(ptip->pprev, {tx}))));

    ResetLog();
    LOCK(cs_main);
    CValidationState state;
    EXPECT_FALSE(DisconnectTip(state, Params()));
    EXPECT_THAT(LogText(), HasSubstr("DisconnectTip(): DisconnectBlock " + ptip->GetBlockHash().ToString() + " failed"));
    EXPECT_EQ(chainActive.Tip(), ptip);
    EXPECT_EQ(pcoinsTip->GetBestBlock(), ptip->GetBlockHash());
}

TEST_F(MiniBlockChainTest, AMiniSpendOfARecentBlockLeavesTheDefaultStartCheckPassing)
{
    // The block two below the tip is one of the seven the default check
    // (level 3, six blocks) would take back.
    const int nSpent = CHAIN_FIXTURE_HEIGHT - 2;
    const uint256 hashSpent = Active(nSpent)->GetBlockHash();
    const CMutableTransaction tx = SpendTrueScriptHash(CoinbaseOf(nSpent), PELLARDS_PER_COIN, TrueScript());
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(Mini(Active(nSpent), {tx}))));
    ASSERT_NE(Coins(tx.GetHash()), nullptr);
    ASSERT_NO_FATAL_FAILURE(Restart());

    const auto verify = [this](CCoinsView* coinsview, int nLevel, std::string& strLog) {
        const uintmax_t nLogStart = LogSize();
        bool fResult;
        {
            CVerifyDB verifier;
            fResult = verifier.VerifyDB(Params(), coinsview, nLevel, 6);
        }
        strLog = LogSince(nLogStart);
        return fResult;
    };
    std::string strLog;
    EXPECT_TRUE(verify(pcoinsdb.get(), 3, strLog));
    EXPECT_THAT(strLog, HasSubstr(strprintf("VerifyDB(): blocks are taken back only above height %d: a mini block "
                                            "spends outputs of block %s, and mini blocks are never taken back\n",
                                            nSpent, hashSpent.ToString())));
    EXPECT_THAT(strLog, HasSubstr("No coin database inconsistencies in last 2 blocks ("));
    // The blocks taken back connect again on top of the mini block's spend.
    EXPECT_TRUE(verify(pcoinsdb.get(), 4, strLog));
    EXPECT_THAT(strLog, HasSubstr("[DONE].\n"));

    // A real damage above that block is still found: a changed coin of the tip.
    {
        LOCK(cs_main);
        CBlock3 block;
        ASSERT_TRUE(ReadBlockFromDisk(block, chainActive.Tip(), Params().Consensus()));
        pcoinsTip->ModifyCoins(block.vtx[0]->GetHash())->vout[0].nValue += 1;
    }
    EXPECT_FALSE(verify(pcoinsTip, 3, strLog));
    EXPECT_THAT(strLog, HasSubstr("ERROR: VerifyDB(): *** coin database inconsistencies found (last 1 blocks, "));
}

TEST_F(MiniBlockChainTest, AFlushedMiniBlockSurvivesAKill)
{
    const CBlock3 block = Mini(Active(CHAIN_FIXTURE_HEIGHT - 1), {});
    UnloadBlockIndex();
    CloseDatabases();
    ResetBlockFiles();

    // The child loads, takes the mini block, flushes and is killed.
    const int code = RunInChild([&] {
        OpenDatabases();
        {
            LOCK(cs_main);
            if (!LoadBlockIndex(Params())) return 2;
        }
        if (!ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(block))) return 3;
        FlushStateToDisk();
        ::kill(::getpid(), SIGKILL);
        return 4;
    });
    ASSERT_EQ(code, -1) << "2 no load, 3 mini block refused, 4 not killed";

    OpenDatabases();
    LOCK(cs_main);
    ASSERT_TRUE(LoadBlockIndex(Params()));
    ASSERT_NE(miniChainActive.Tip(), nullptr);
    EXPECT_EQ(miniChainActive.Tip()->GetBlockHash(), block.GetHash());
    const CCoins* coins = pcoinsTip->AccessCoins(block.vtx[0]->GetHash());
    ASSERT_NE(coins, nullptr);
    EXPECT_EQ(coins->nHeight, CHAIN_FIXTURE_HEIGHT);
    EXPECT_EQ(pcoinsTip->GetBestBlock(), chainActive.Tip()->GetBlockHash());
}
