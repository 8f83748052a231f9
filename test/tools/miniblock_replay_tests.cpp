// Block-less activation on copies of the long chain: one call crosses both
// layout boundaries with the pass lines of the later layouts, and each
// connected third-layout block applies again the stored mini blocks it lists.
#include "tools/mini_chain_fixture.h"

#include "validation/validationinterface.h"

#include <gmock/gmock.h>

#include <stdexcept>

namespace {

using ::testing::HasSubstr;
using namespace test;

class MiniBlockReplayTest : public MiniChainFixtureTest
{
protected:
    /** The block-less call as the import thread makes it. */
    static bool ActivateBlockless(CValidationState& state) { return ActivateBestChain(state, Params(), true); }
};

/** Throws from the first transaction notice it gets. */
class ThrowingListener : public CValidationInterface
{
public:
    int nCalls = 0;

protected:
    void SyncTransaction(const CTransaction&, const CBlockIndex*, int) override
    {
        nCalls++;
        throw std::runtime_error("listener gave up");
    }
};

TEST_F(MiniBlockReplayTest, FromTheLastFirstLayoutTipOneCallReachesTheLastBlock)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("boundary"));
    while (ActiveHeight() > 218017) ASSERT_NO_FATAL_FAILURE(DisconnectTipBlock());

    const uintmax_t nLogBefore = LogSize();
    CValidationState state;
    ASSERT_TRUE(ActivateBlockless(state)) << FormatStateMessage(state);
    EXPECT_TRUE(state.IsValid()) << FormatStateMessage(state);
    EXPECT_EQ(ActiveHeight(), CHAIN_FIXTURE_HEIGHT);
    const std::string strLog = LogSince(nLogBefore);
    EXPECT_TRUE(LogHolds(strLog, "ActivateBestChain: Before ActivateBestChainStep - 218018\n"));
    EXPECT_TRUE(LogHolds(strLog, "ActivateBestChain: Transactions - 218018\n"));
    EXPECT_TRUE(LogHolds(strLog, "ActivateBestChain: Before ActivateBestChainStep - 305521\n"));
    EXPECT_FALSE(LogHolds(strLog, "ActivateBestChain: Before ActivateBestChainStep - 218017\n"));
    EXPECT_FALSE(LogHolds(strLog, "ActivateBestChain: Transactions - 218017\n"));

    // Nothing left to do: true at once.
    EXPECT_TRUE(ActivateBlockless(state));
}

TEST_F(MiniBlockReplayTest, ListedStoredMiniBlocksAreAppliedAgainAndAFailureSkipsOnlyItsBlock)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    const CBlockIndex* pindexParent = Tip();

    // The first mini block spends the coinbase of the block that will list
    // it: while that block is not connected its only transaction is skipped.
    const CMutableTransaction coinbase = CoinbaseOnTip();
    const CTransaction coinbaseTx(coinbase);
    const CBlock3 miniLate = BuildMiniBlock(
        pindexParent, {SpendTrueScriptHash(COutPoint(coinbaseTx.GetHash(), 0), coinbaseTx.vout[0].nValue - 1000,
                                           TrueScriptHash())});
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(miniLate)));
    ASSERT_TRUE(UnspentCoins(miniLate.vtx[0]->GetHash()) == nullptr);

    // A mini block that names one outpoint twice after a good spend, and a good one.
    CMutableTransaction duplicate = SpendCoinbaseAt(9101);
    duplicate.vin.push_back(duplicate.vin[0]);
    const CBlock3 miniBad = BuildMiniBlock(pindexParent, {SpendCoinbaseAt(9100), duplicate});
    const CBlock3 miniGood = BuildMiniBlock(pindexParent, {SpendCoinbaseAt(9102)});
    ASSERT_TRUE(StoreMiniBlock(miniBad) != nullptr);
    ASSERT_TRUE(StoreMiniBlock(miniGood) != nullptr);

    const std::string strUnknown = uint256S("0badc0de").GetHex();
    const CBlock3 listing = BuildOnTip(coinbase, strUnknown + "|" + miniLate.GetHash().GetHex() + "|" +
                                                     miniBad.GetHash().GetHex() + "|" + miniGood.GetHash().GetHex());
    ASSERT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock3>(listing), true, nullptr, false));
    ASSERT_EQ(Tip()->GetBlockHash(), listing.GetHash());
    EXPECT_TRUE(UnspentCoins(miniLate.vtx[0]->GetHash()) == nullptr) << "the live path replays nothing";
    ASSERT_NO_FATAL_FAILURE(DisconnectTipBlock());

    std::vector<std::pair<uint256, const CBlockIndex*>> vSynced;
    GetMainSignals().SyncTransaction.connect([&](const CTransaction& tx, const CBlockIndex* pindex, int) {
        vSynced.emplace_back(tx.GetHash(), pindex);
    });
    const CCoins* pcoinsBadInput = UnspentCoins(CoinbaseAt(9100)->GetHash());
    ASSERT_TRUE(pcoinsBadInput != nullptr);

    CValidationState state;
    ASSERT_TRUE(ActivateBlockless(state));
    EXPECT_EQ(state.GetRejectReason(), "bad-txns-inputs-duplicate") << "the failed mini block's outcome";
    ASSERT_EQ(Tip()->GetBlockHash(), listing.GetHash());
    const int nListingHeight = Tip()->nHeight;

    const CCoins* pcoinsLate = UnspentCoins(miniLate.vtx[0]->GetHash());
    ASSERT_TRUE(pcoinsLate != nullptr);
    EXPECT_EQ(pcoinsLate->nHeight, nListingHeight);
    EXPECT_TRUE(UnspentCoins(miniBad.vtx[0]->GetHash()) == nullptr);
    EXPECT_TRUE(UnspentCoins(CoinbaseAt(9100)->GetHash()) != nullptr) << "the failed block spent nothing";
    EXPECT_TRUE(UnspentCoins(CoinbaseAt(9101)->GetHash()) != nullptr);
    const CCoins* pcoinsGood = UnspentCoins(miniGood.vtx[0]->GetHash());
    ASSERT_TRUE(pcoinsGood != nullptr);
    EXPECT_EQ(pcoinsGood->nHeight, nListingHeight);
    {
        LOCK(cs_main);
        EXPECT_EQ(pcoinsTip->GetBestBlock(), listing.GetHash());
        ASSERT_TRUE(miniChainActive.Tip() != nullptr);
        EXPECT_EQ(miniChainActive.Tip()->GetBlockHash(), miniGood.GetHash());
    }

    // The listing block's coinbase, then each applied mini block's transaction
    // with the mini block's parent full entry.
    const std::vector<std::pair<uint256, const CBlockIndex*>> vExpected{
        {listing.vtx[0]->GetHash(), Tip()},
        {miniLate.vtx[0]->GetHash(), pindexParent},
        {miniGood.vtx[0]->GetHash(), pindexParent},
    };
    EXPECT_EQ(vSynced, vExpected);
}

TEST_F(MiniBlockReplayTest, AnEntryWithoutDataOrAThrowingListenerFailsTheCallOnce)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    const CBlockIndex* pindexParent = Tip();

    // A mini header indexed without its block.
    const CBlock3 miniHeaderOnly = BuildMiniBlock(pindexParent, {SpendCoinbaseAt(9200)});
    {
        CValidationState state;
        ASSERT_TRUE(ProcessNewBlockHeaders({miniHeaderOnly.GetBlockHeader()}, state, Params(),
                                           static_cast<const CMiniBlockIndex**>(nullptr)))
            << FormatStateMessage(state);
    }
    const CBlock3 listing = BuildOnTip(CoinbaseOnTip(), miniHeaderOnly.GetHash().GetHex());
    ASSERT_NO_FATAL_FAILURE(StoreBlock(listing));
    {
        CValidationState state;
        const uintmax_t nLogBefore = LogSize();
        EXPECT_FALSE(ActivateBlockless(state));
        EXPECT_TRUE(state.IsInvalid());
        EXPECT_EQ(state.GetRejectReason(), "not-found");
        EXPECT_EQ(state.GetRejectCode(), 0u);
        EXPECT_EQ(Tip()->GetBlockHash(), listing.GetHash()) << "the block stays connected";
        EXPECT_THAT(LogSince(nLogBefore), HasSubstr("ERROR: ActivateBestChain: mini block " +
                                                    miniHeaderOnly.GetHash().ToString() + " is marked invalid\n"));
    }

    // A listener that throws in a pass past the first layout ends the call:
    // false after one notice, the block it saw connected.
    const CBlock3 next = BuildOnTip(CoinbaseOnTip(), "none");
    ASSERT_NO_FATAL_FAILURE(StoreBlock(next));
    ThrowingListener listener;
    RegisterValidationInterface(&listener);
    CValidationState state;
    const uintmax_t nLogBefore = LogSize();
    const bool fOk = ActivateBlockless(state);
    UnregisterValidationInterface(&listener);
    EXPECT_FALSE(fOk);
    EXPECT_EQ(listener.nCalls, 1);
    EXPECT_EQ(Tip()->GetBlockHash(), next.GetHash());
    const std::string strLog = LogSince(nLogBefore);
    EXPECT_THAT(strLog, HasSubstr("ActivateBestChain: 2. nHeight: " + std::to_string(CHAIN_FIXTURE_HEIGHT + 1) + "\n"));
    EXPECT_THAT(strLog, HasSubstr("ActivateBestChain: 2. Error - listener gave up\n"));
}

} // namespace
