// Invalidating, reconsidering, preferring and rewinding blocks on builder
// chains: the marks and where they survive, no mark for a block whose witness
// was tampered with, the candidates and the memory pool afterwards, a branch
// waiting for a block whose data was lost, the receipt numbers of preferred
// blocks, and blocks taken back to headers when their height needed witness
// checks they never had.
#include "connected_chain_env.h"

#include "../mempool/pool_helpers.h"
#include "types/chainparams.h"
#include "types/hash.h"
#include "types/merkle.h"

#include <gmock/gmock.h>

#include <map>
#include <set>
#include <tuple>

namespace {

using ::testing::HasSubstr;
using namespace test;

typedef std::set<CBlockIndex*> EntrySet;

EntrySet Candidates()
{
    LOCK(cs_main);
    return EntrySet(setBlockIndexCandidates.begin(), setBlockIndexCandidates.end());
}

uint32_t FailureBits(const CBlockIndex* pindex)
{
    LOCK(cs_main);
    return pindex->nStatus & BLOCK_FAILED_MASK;
}

/** Everything an entry keeps besides its header and chain work. */
typedef std::tuple<uint32_t, int, unsigned int, unsigned int, unsigned int, unsigned int, int32_t> EntryState;

std::map<uint256, EntryState> IndexState()
{
    LOCK(cs_main);
    std::map<uint256, EntryState> m;
    for (const auto& item : mapBlockIndex) {
        const CBlockIndex* p = item.second;
        m[item.first] = EntryState(p->nStatus, p->nFile, p->nDataPos, p->nUndoPos, p->nTx,
                                   static_cast<unsigned int>(p->nChainTx), p->nSequenceId);
    }
    return m;
}

class InvalidateTest : public ConnectedChainTest
{
protected:
    static CBlockIndex* At(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }

    static bool Activate()
    {
        CValidationState state;
        return ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>());
    }

    static bool Precious(CBlockIndex* pindex)
    {
        CValidationState state;
        return PreciousBlock(state, Params(), pindex);
    }
};

TEST_F(InvalidateTest, InvalidatingDisconnectsAndMarksAndReconsideringReturnsToTheOldTip)
{
    // Blocks 111-120 each spend the coinbase of the block 110 below them.
    const std::vector<CBlock> base = Extend(110, static_cast<uint32_t>(GetTime() - 1000));
    const std::vector<CBlock> top = Extend(10, 0, [&](int h, BlockContents& contents) {
        contents.vtx = {SpendTrueScriptHash(COutPoint(base[h - 111].vtx[0]->GetHash(), 0), 49 * PELLARDS_PER_COIN,
                                            TrueScriptHash())};
    });
    CBlockIndex* pold = Tip();
    ASSERT_EQ(pold->nHeight, 120);
    // A stored branch of 12 blocks on block 100: less work than the tip.
    const std::vector<CBlock> branch = Build(At(100), 12);
    Submit(branch);
    ASSERT_EQ(Tip(), pold);

    std::vector<const CBlockIndex*> vNotices;
    uiInterface.NotifyBlockTip.connect([&](bool, const CBlockIndex* pindex) { vNotices.push_back(pindex); });
    int nDisconnected = 0;
    GetMainSignals().SyncTransaction.connect([&](const CTransaction& tx, const CBlockIndex*, int pos) {
        if (pos == -1 && tx.IsCoinbaseTx()) nDisconnected++;
    });

    CBlockIndex* p110 = At(110);
    CBlockIndex* p109 = At(109);
    {
        LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(InvalidateBlock(state, Params(), p110));
        EXPECT_TRUE(state.IsValid());
    }
    EXPECT_EQ(nDisconnected, 11);
    EXPECT_EQ(Tip(), p109);
    EXPECT_EQ(FailureBits(p110), static_cast<uint32_t>(BLOCK_FAILED_VALID | BLOCK_FAILED_CHILD));
    for (const CBlock& block : top) EXPECT_EQ(FailureBits(Entry(block.GetHash())), uint32_t{BLOCK_FAILED_CHILD});
    EXPECT_EQ(FailureBits(p109), 0u);
    EXPECT_EQ(mempool.size(), top.size());
    for (const CBlock& block : top) EXPECT_TRUE(mempool.exists(block.vtx[1]->GetHash()));
    EXPECT_EQ(vNotices, std::vector<const CBlockIndex*>{p109});
    {
        LOCK(cs_main);
        EXPECT_EQ(pindexBestInvalid, p110);
    }
    // The tip and the branch above its height; the branch's block at 109,
    // received later than the tip, sorts below it.
    EXPECT_EQ(Candidates(), (EntrySet{p109, Entry(branch[9].GetHash()), Entry(branch[10].GetHash()),
                                      Entry(branch[11].GetHash())}));
    ASSERT_TRUE(Activate());
    EXPECT_EQ(Tip(), Entry(branch[11].GetHash()));

    // The marks survive a restart.
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Tip()->GetBlockHash(), branch[11].GetHash());
    CBlockIndex* p115 = Entry(top[4].GetHash());
    EXPECT_EQ(FailureBits(Entry(base[109].GetHash())), static_cast<uint32_t>(BLOCK_FAILED_VALID | BLOCK_FAILED_CHILD));
    EXPECT_EQ(FailureBits(p115), uint32_t{BLOCK_FAILED_CHILD});

    // Reconsidering block 115 clears it, the blocks above it and those below it.
    {
        LOCK(cs_main);
        EXPECT_NE(pindexBestInvalid, nullptr);
        EXPECT_TRUE(ResetBlockFailureFlags(p115));
        EXPECT_EQ(pindexBestInvalid, nullptr);
    }
    for (const CBlock& block : top) EXPECT_EQ(FailureBits(Entry(block.GetHash())), 0u);
    EXPECT_EQ(FailureBits(Entry(base[109].GetHash())), 0u);
    ASSERT_TRUE(Activate());
    EXPECT_EQ(Tip()->GetBlockHash(), top.back().GetHash());
    EXPECT_EQ(mempool.size(), 0u);

    // A block off the active chain is marked and nothing is disconnected.
    CBlockIndex* pbranch = Entry(branch[10].GetHash());
    nDisconnected = 0;
    {
        LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(InvalidateBlock(state, Params(), pbranch));
    }
    EXPECT_EQ(nDisconnected, 0);
    EXPECT_EQ(Tip()->GetBlockHash(), top.back().GetHash());
    EXPECT_EQ(FailureBits(pbranch), uint32_t{BLOCK_FAILED_VALID});
    EXPECT_EQ(FailureBits(Entry(branch[9].GetHash())), 0u);
}

TEST_F(InvalidateTest, TipWhoseOutputIsSpentElsewhereCannotBeInvalidated)
{
    // As after a mini block spent the tip's coinbase on top of it.
    Extend(30, static_cast<uint32_t>(GetTime() - 100));
    CBlockIndex* ptip = Tip();
    {
        LOCK(cs_main);
        CBlock block;
        ASSERT_TRUE(ReadBlockFromDisk(block, ptip, Params().Consensus()));
        ASSERT_TRUE(pcoinsTip->ModifyCoins(block.vtx[0]->GetHash())->Spend(0));
        CValidationState state;
        EXPECT_FALSE(InvalidateBlock(state, Params(), ptip));
    }
    EXPECT_EQ(Tip(), ptip);
    EXPECT_THAT(LogText(), HasSubstr("ERROR: DisconnectTip(): DisconnectBlock " + ptip->GetBlockHash().ToString() +
                                     " failed\n"));
}

TEST_F(InvalidateTest, ACrashAfterTheNextIndexWriteStillStartsBelowTheMark)
{
    Extend(5, static_cast<uint32_t>(GetTime() - 100));
    const uint256 hashTip = Tip()->GetBlockHash();
    const uint256 hashParent = Tip()->pprev->GetBlockHash();
    FlushStateToDisk();
    {
        LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(InvalidateBlock(state, Params(), Tip()));
    }
    // Two hours on, the periodic write stores the index with the mark; the
    // chain state is due only once a day. Then the node dies.
    FlushNow() += int64_t{2} * 3600 * 1000000;
    {
        CValidationState state;
        EXPECT_TRUE(FlushStateToDisk(state, FlushStateMode::PERIODIC));
    }
    UnloadBlockIndex();
    CloseDatabases();
    OpenDatabases();
    {
        LOCK(cs_main);
        ASSERT_TRUE(LoadBlockIndex(Params()));
    }
    EXPECT_EQ(Tip()->GetBlockHash(), hashParent);
    EXPECT_EQ(FailureBits(Entry(hashTip)), static_cast<uint32_t>(BLOCK_FAILED_VALID | BLOCK_FAILED_CHILD));
    ASSERT_TRUE(Activate());
    EXPECT_EQ(Tip()->GetBlockHash(), hashParent);
}

TEST_F(InvalidateTest, GenesisBlockIsRefusedAndLeftUnmarked)
{
    Extend(3, static_cast<uint32_t>(GetTime() - 100));
    CBlockIndex* ptip = Tip();
    CBlockIndex* pgenesisLoaded = At(0);
    {
        LOCK(cs_main);
        CValidationState state;
        EXPECT_FALSE(InvalidateBlock(state, Params(), pgenesisLoaded));
        EXPECT_TRUE(state.IsError());
        EXPECT_EQ(state.GetRejectReason(), "the genesis block cannot be invalidated");
    }
    EXPECT_EQ(Tip(), ptip);
    EXPECT_EQ(FailureBits(pgenesisLoaded), 0u);
    EXPECT_EQ(FailureBits(ptip), 0u);
    // The node still starts on its chain.
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Tip()->nHeight, 3);
}

TEST_F(InvalidateTest, PreferringAmongEqualWorkAndTheReceiptNumbers)
{
    Extend(5, static_cast<uint32_t>(GetTime() - 100));
    CBlockIndex* p5 = Tip();
    const CBlock a = Build(p5, 1)[0];
    const CBlock b = Build(p5, 1)[0];
    Submit({a, b});
    CBlockIndex* pa = Entry(a.GetHash());
    CBlockIndex* pb = Entry(b.GetHash());
    ASSERT_EQ(Tip(), pa);

    EXPECT_TRUE(Precious(pb));
    EXPECT_EQ(Tip(), pb);
    EXPECT_EQ(pb->nSequenceId, -1);
    EXPECT_TRUE(Precious(pa));
    EXPECT_EQ(Tip(), pa);
    EXPECT_EQ(pa->nSequenceId, -2);

    // Less work than the tip: nothing changes and no activation runs, so the
    // stored block d with more work stays off the chain.
    const CBlock c = Build(p5->pprev, 1)[0];
    Submit({c});
    CBlockIndex* pc = Entry(c.GetHash());
    const int32_t nSequenceC = pc->nSequenceId;
    const CBlock d = Build(pa, 1)[0];
    CBlockIndex* pd = Store(d);
    ASSERT_NE(pd, nullptr);
    EXPECT_TRUE(Precious(pc));
    EXPECT_EQ(Tip(), pa);
    EXPECT_EQ(pc->nSequenceId, nSequenceC);

    // Once the tip has gained work the numbering starts again at -1.
    ASSERT_TRUE(Activate());
    ASSERT_EQ(Tip(), pd);
    const CBlock e = Build(pa, 1)[0];
    Submit({e});
    CBlockIndex* pe = Entry(e.GetHash());
    ASSERT_EQ(Tip(), pd);
    EXPECT_TRUE(Precious(pe));
    EXPECT_EQ(Tip(), pe);
    EXPECT_EQ(pe->nSequenceId, -1);

    // Receipt numbers are not stored: a restart forgets every preference.
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Tip()->GetBlockHash(), e.GetHash());
    for (const CBlock* pblock : {&a, &b, &d, &e}) EXPECT_EQ(Entry(pblock->GetHash())->nSequenceId, 0);
}

TEST_F(InvalidateTest, ABlockWithATamperedWitnessIsNotMarkedAndItsGenuineFormConnects)
{
    // Blocks signalling segregated witness from the start: active from 432.
    Extend(431, static_cast<uint32_t>(GetTime() - 1000),
           [](int, BlockContents& contents) { contents.nVersion = 0x20000002; });
    ASSERT_TRUE(IsWitnessEnabled(Tip(), Params().Consensus()));

    // Block 432 commits to its witness nonce; the tampered copy carries
    // another nonce, which leaves every transaction id and so the hash alone.
    BlockContents contents;
    contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, TrueScriptHash()), CTxOut(0, CScript())};
    contents.fGrind = false;
    CBlock genuine = BuildBlock<CBlock>(BlockParent::Of(Tip()), contents);
    CMutableTransaction coinbase(*genuine.vtx[0]);
    const std::vector<unsigned char> nonce(32, 7);
    coinbase.vin[0].scriptWitness.stack = {nonce};
    const uint256 hashWitness = BlockWitnessMerkleRoot(genuine);
    const uint256 hashCommitment = Hash(hashWitness.begin(), hashWitness.end(), nonce.begin(), nonce.end());
    std::vector<unsigned char> commitment = {0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};
    commitment.insert(commitment.end(), hashCommitment.begin(), hashCommitment.end());
    coinbase.vout[1].scriptPubKey = CScript(commitment.begin(), commitment.end());
    genuine.vtx[0] = MakeSharedTransaction(coinbase);
    FinishBlock(genuine, true);
    CBlock tampered = genuine;
    coinbase.vin[0].scriptWitness.stack[0][0] ^= 1;
    tampered.vtx[0] = MakeSharedTransaction(coinbase);
    ASSERT_EQ(tampered.GetHash(), genuine.GetHash());

    EXPECT_FALSE(ProcessNewBlock(Params(), std::make_shared<const CBlock>(tampered), true, nullptr));
    EXPECT_THAT(LogText(), HasSubstr("bad-witness-merkle-match"));
    CBlockIndex* pindex = Entry(genuine.GetHash());
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(FailureBits(pindex), 0u);
    Submit({genuine});
    EXPECT_EQ(Tip(), pindex);
}

TEST_F(InvalidateTest, ABranchThatLostABlocksDataWaitsForItAndActivatesWhenItComesAgain)
{
    Extend(5, static_cast<uint32_t>(GetTime() - 100));
    CBlockIndex* p5 = Tip();
    // A stored branch of four on block 3, with more work than the tip; the
    // data of its second block is then lost, as pruning would lose it.
    const std::vector<CBlock> branch = Build(At(3), 4);
    std::vector<CBlockIndex*> vBranch;
    for (const CBlock& block : branch) vBranch.push_back(Store(block));
    {
        LOCK(cs_main);
        fHavePruned = true;
        vBranch[1]->nStatus &= ~BLOCK_HAVE_DATA;
    }
    ASSERT_TRUE(Activate());
    EXPECT_EQ(Tip(), p5);
    EXPECT_EQ(Candidates(), EntrySet{p5});

    // The block delivered again brings the branch back, and it is activated.
    Submit({branch[1]});
    EXPECT_EQ(Tip(), vBranch[3]);
    EXPECT_EQ(Candidates(), EntrySet{vBranch[3]});
    fHavePruned = false;
}

class RewindTest : public InvalidateTest
{
protected:
    void TearDown() override
    {
        UpdateRegtestBIP9Parameters(Consensus::DEPLOYMENT_SEGWIT, SEGWIT_START, SEGWIT_TIMEOUT);
        InvalidateTest::TearDown();
    }

    static constexpr int64_t SEGWIT_START = 0;
    static constexpr int64_t SEGWIT_TIMEOUT = 999999999999LL;
};

TEST_F(RewindTest, BlocksConnectedWithoutWitnessChecksAreTakenBackToHeaders)
{
    const Consensus::DeploymentPos SEGWIT = Consensus::DEPLOYMENT_SEGWIT;
    ASSERT_EQ(Params().Consensus().deployments[SEGWIT].nStartTime, SEGWIT_START);
    ASSERT_EQ(Params().Consensus().deployments[SEGWIT].nTimeout, SEGWIT_TIMEOUT);

    // Segregated witness held back while 470 blocks signal its bit from height 144.
    UpdateRegtestBIP9Parameters(SEGWIT, SEGWIT_START, 0);
    const std::vector<CBlock> blocks = Extend(470, static_cast<uint32_t>(GetTime() - 1000),
                                              [](int h, BlockContents& contents) {
                                                  if (h >= 144) contents.nVersion = 0x20000002;
                                              });
    ASSERT_EQ(Tip()->nHeight, 470);

    // While the deployment never activates, only the candidates and a flush change.
    const std::map<uint256, EntryState> before = IndexState();
    const int nFlushesBefore = nSetBestChain;
    EXPECT_TRUE(RewindBlockIndex(Params()));
    EXPECT_EQ(Tip()->nHeight, 470);
    EXPECT_EQ(IndexState(), before);
    EXPECT_EQ(nSetBestChain, nFlushesBefore + 1);

    // Restarted with the default deployments: active from height 432.
    UpdateRegtestBIP9Parameters(SEGWIT, SEGWIT_START, SEGWIT_TIMEOUT);
    ASSERT_TRUE(Restart());
    ASSERT_EQ(Tip()->nHeight, 470);
    EXPECT_FALSE(IsWitnessEnabled(At(430), Params().Consensus()));
    EXPECT_TRUE(IsWitnessEnabled(At(431), Params().Consensus()));
    // A pool transaction spending the coinbase of block 460.
    const SharedTransaction ptxPool = MakeSharedTransaction(
        SpendTrueScriptHash(COutPoint(blocks[459].vtx[0]->GetHash(), 0), 49 * PELLARDS_PER_COIN, TrueScriptHash()));
    mempool.addUnchecked(ptxPool->GetHash(), MakeEntry(ptxPool, PELLARDS_PER_COIN));

    // A tip that cannot be disconnected, as when a mini block spent its coinbase.
    {
        LOCK(cs_main);
        const uint256 hashCoinbase = blocks[469].vtx[0]->GetHash();
        const CCoins saved = *pcoinsTip->AccessCoins(hashCoinbase);
        ASSERT_TRUE(pcoinsTip->ModifyCoins(hashCoinbase)->Spend(0));
        EXPECT_FALSE(RewindBlockIndex(Params()));
        EXPECT_THAT(LogText(), HasSubstr("ERROR: RewindBlockIndex: unable to disconnect block at height 470\n"));
        EXPECT_EQ(chainActive.Height(), 470);
        *pcoinsTip->ModifyCoins(hashCoinbase) = saved;
    }

    // Pruned: the rewind stops at the first tip without data (block 450).
    fPruneMode = true;
    fCheckBlockIndex = false;
    At(450)->nStatus &= ~BLOCK_HAVE_DATA;
    EXPECT_TRUE(RewindBlockIndex(Params()));
    EXPECT_EQ(Tip()->nHeight, 450);
    At(450)->nStatus |= BLOCK_HAVE_DATA;
    fPruneMode = false;
    fCheckBlockIndex = true;

    EXPECT_TRUE(RewindBlockIndex(Params()));
    EXPECT_EQ(Tip()->nHeight, 431);
    EXPECT_TRUE(mempool.exists(ptxPool->GetHash()));
    EXPECT_EQ(mempool.size(), 1u);
    auto expectHeaders = [&](const char* when) {
        const EntrySet candidates = Candidates();
        for (int h = 432; h <= 470; h++) {
            const CBlockIndex* p = Entry(blocks[h - 1].GetHash());
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->nStatus & BLOCK_VALID_MASK, uint32_t{BLOCK_VALID_TREE}) << when << h;
            EXPECT_FALSE(p->nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO)) << when << h;
            EXPECT_EQ(std::make_tuple(p->nFile, p->nDataPos, p->nUndoPos, p->nTx, p->nSequenceId),
                      std::make_tuple(0, 0u, 0u, 0u, 0))
                << when << h;
            EXPECT_EQ(p->nChainTx, 0u) << when << h;
            EXPECT_EQ(candidates.count(const_cast<CBlockIndex*>(p)), 0u) << when << h;
        }
    };
    expectHeaders("after the rewind, height ");
    {
        LOCK(cs_main);
        EXPECT_TRUE(mapBlocksUnlinked.empty());
    }
    ASSERT_TRUE(Activate());
    EXPECT_EQ(Tip()->nHeight, 431);

    // The reduced entries were written.
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Tip()->nHeight, 431);
    expectHeaders("after a restart, height ");
}

} // namespace
