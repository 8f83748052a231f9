// Header acceptance, lists of headers with the header-tip notice, and the
// initial-download test.
#include "chainstate_env.h"

#include "base/utiltime.h"

#include <thread>

using namespace test;

namespace {

/** Regtest with one more checkpoint, at a height of the test's choice. */
class CheckpointParams : public CChainParams
{
public:
    // Works on a copy of the regtest parameters, so the shared ones that Params() returns keep
    // their own checkpoints.
    CheckpointParams(int nHeight, const uint256& hash) : CChainParams(Params("regtest"))
    {
        checkpoints.mapCheckpointHashes[nHeight] = hash;
    }
};

// What a refused header leaves in its validation state: the reason, the penalty for the sender and
// the reject code.
struct Refusal {
    std::string strReason;
    int nDoS;
    unsigned int nCode;
};

// Fails the calling test if the state is not invalid, so a header that was refused without a
// verdict does not pass unnoticed.
Refusal RefusalOf(const CValidationState& state)
{
    int nDoS = 0;
    EXPECT_TRUE(state.IsInvalid(nDoS));
    return {state.GetRejectReason(), nDoS, state.GetRejectCode()};
}

} // namespace

// Adds nothing to the chain-state fixture; it only gives these tests a suite name of their own.
class HeaderTest : public ChainStateTest
{
};

TEST_F(HeaderTest, GenesisTwiceAndKnownHeaders)
{
    LOCK(cs_main);
    // The first round creates the entry, the second finds it: success, the same hash and still one
    // entry in the map.
    for (int i = 0; i < 2; i++) {
        CValidationState state;
        CBlockIndex* pindex = nullptr;
        EXPECT_TRUE(AcceptBlockHeader(Params().Genesis(), state, Params(), &pindex));
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(pindex->GetBlockHash(), Params().Consensus().hashGenesisBlock);
        EXPECT_EQ(mapBlockIndex.size(), 1u);
    }
    // The map holds the genesis alone, so begin() is that entry. It is made tip and candidate by
    // hand, because accepting a header does neither.
    pgenesis = mapBlockIndex.begin()->second;
    MarkReceived(pgenesis);
    chainActive.SetTip(pgenesis);
    setBlockIndexCandidates.insert(pgenesis);

    // New entries: level tree, dirty, best header only on strictly more work.
    setDirtyBlockIndex.clear();
    CBlockIndex* pfirst = AcceptChain(pgenesis, 1);
    // Compared as a whole, not masked: a bare header has reached the tree level and carries no
    // data or failure flag.
    EXPECT_EQ(pfirst->nStatus, static_cast<unsigned int>(BLOCK_VALID_TREE));
    EXPECT_EQ(pfirst->nHeight, 1);
    EXPECT_TRUE(setDirtyBlockIndex.count(pfirst));
    EXPECT_EQ(pindexBestHeader, pfirst);
    CBlockIndex* psibling = AcceptChain(pgenesis, 1);
    EXPECT_EQ(psibling->nChainWork, pfirst->nChainWork);
    // The sibling has equal work, and a tie does not displace the header that came first.
    EXPECT_EQ(pindexBestHeader, pfirst);

    // Known: the same entry, best header unchanged, nothing checked again.
    const CBlockHeader header = pfirst->GetBlockHeader();
    // A child of the sibling has more work, so the best header moves to the other branch.
    // Accepting pfirst again must not pull it back.
    CBlockIndex* pbest = AcceptChain(psibling, 1);
    EXPECT_EQ(pindexBestHeader, pbest);
    CValidationState state;
    CBlockIndex* pindex = nullptr;
    EXPECT_TRUE(AcceptBlockHeader(header, state, Params(), &pindex));
    EXPECT_EQ(pindex, pfirst);
    EXPECT_EQ(pindexBestHeader, pbest);
    // The genesis, its two children and the child of the sibling; the repeated header added none.
    EXPECT_EQ(mapBlockIndex.size(), 4u);
}

// Each header breaks one rule and is sound otherwise, so that the check under test is the one that
// answers and not an earlier one.
TEST_F(HeaderTest, RefusalsTable)
{
    ActivateGenesis();
    LOCK(cs_main);
    CBlockIndex* pfailed = AcceptChain(pgenesis, 1);
    // Marked by hand, which serves two rows: the header itself sent again, and a new header built
    // on it.
    pfailed->nStatus |= BLOCK_FAILED_VALID;

    // The nonce is counted up until the hash no longer meets the target.
    CBlockHeader badProof = MakeHeader(pgenesis, 0, 7);
    while (CheckProofOfWork(badProof.GetHash(), badProof.nBits, Params().Consensus())) ++badProof.nNonce;
    CBlockHeader orphan = MakeHeader(pgenesis, 0, 8);
    // A new parent changes the hash, so a fitting nonce is searched again; without it the proof of
    // work could be refused before the parent is looked up.
    orphan.hashPrevBlock = uint256S("0badbeef");
    while (!CheckProofOfWork(orphan.GetHash(), orphan.nBits, Params().Consensus())) ++orphan.nNonce;
    const CBlockHeader onFailed = MakeHeader(pfailed, 0, 9);
    // Carries exactly the parent's median time: a header must be later than that, so equality is
    // already too old.
    const CBlockHeader tooOld = MakeHeader(pgenesis, static_cast<uint32_t>(pgenesis->GetMedianTimePast()), 10);

    struct Case {
        const char* name;
        CBlockHeader header;
        Refusal expected;
        std::string strLog;
    } cases[] = {
        {"failed", pfailed->GetBlockHeader(), {"duplicate", 0, 0},
         "ERROR: AcceptBlockHeader: block " + pfailed->GetBlockHash().ToString() + " is marked invalid"},
        {"bad proof", badProof, {"high-hash", 50, REJECT_INVALID}, "ERROR: AcceptBlockHeader: Consensus::CheckBlockHeader: "},
        {"unknown parent", orphan, {"bad-prevblk", 10, 0}, "ERROR: AcceptBlockHeader: prev block not found"},
        {"failed parent", onFailed, {"bad-prevblk", 100, REJECT_INVALID}, "ERROR: AcceptBlockHeader: prev block invalid"},
        {"time too old", tooOld, {"time-too-old", 0, REJECT_INVALID},
         "ERROR: AcceptBlockHeader: Consensus::ContextualCheckBlockHeader: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t nIndexed = mapBlockIndex.size();
        CValidationState state;
        CBlockIndex* pindex = nullptr;
        EXPECT_FALSE(AcceptBlockHeader(c.header, state, Params(), &pindex));
        const Refusal got = RefusalOf(state);
        EXPECT_EQ(got.strReason, c.expected.strReason);
        EXPECT_EQ(got.nDoS, c.expected.nDoS);
        if (c.expected.strReason != "high-hash" && c.expected.strReason != "time-too-old")
            EXPECT_EQ(got.nCode, c.expected.nCode);
        EXPECT_NE(LogText().find(c.strLog), std::string::npos);
        const bool fKnown = std::string(c.name) == "failed";
        EXPECT_EQ(mapBlockIndex.size(), nIndexed);
        // A refusal hands out an entry only for the header that is already indexed; for the others
        // the pointer stays null.
        EXPECT_EQ(pindex, fKnown ? pfailed : nullptr);
    }
}

TEST_F(HeaderTest, ForkBelowTheLastCheckpoint)
{
    ActivateGenesis();
    LOCK(cs_main);
    CBlockIndex* ptip = AcceptChain(pgenesis, 6);
    const CheckpointParams params(5, ptip->GetAncestor(5)->GetBlockHash());
    // Built on height 2, so the fork has height 3, below the checkpoint at 5.
    const CBlockHeader fork = MakeHeader(ptip->GetAncestor(2), 0, 99);

    CValidationState state;
    EXPECT_FALSE(AcceptBlockHeader(fork, state, params, nullptr));
    const Refusal got = RefusalOf(state);
    EXPECT_EQ(got.nDoS, 100);
    EXPECT_EQ(got.strReason, "");
    EXPECT_NE(LogText().find("ERROR: CheckIndexAgainstCheckpoint: forked chain older than last checkpoint (height 3)"),
              std::string::npos);
    EXPECT_EQ(mapBlockIndex.count(fork.GetHash()), 0u);

    // At or above the checkpoint's height forks are fine; so is any fork without checkpoints.
    CValidationState above;
    // Its parent is at height 4, so this fork has height 5, equal to the checkpoint's, and that is
    // enough.
    EXPECT_TRUE(AcceptBlockHeader(MakeHeader(ptip->GetAncestor(4), 0, 98), above, params, nullptr));
    // This form takes a hash and passes only for a checkpoint itself. The tip at height 6, though
    // it descends from the checkpoint, is refused just like an unknown hash.
    EXPECT_TRUE(CheckIndexAgainstCheckpoint(params, ptip->GetAncestor(5)->GetBlockHash()));
    EXPECT_FALSE(CheckIndexAgainstCheckpoint(params, ptip->GetBlockHash()));
    EXPECT_FALSE(CheckIndexAgainstCheckpoint(params, uint256S("1234")));
    // The same fork and the same parameters as above now pass, so the switch alone lifts the
    // refusal.
    fCheckpointsEnabled = false;
    CValidationState off;
    EXPECT_TRUE(AcceptBlockHeader(fork, off, params, nullptr));
}

TEST_F(HeaderTest, ListsAndTheHeaderTipNotice)
{
    ActivateGenesis();
    NotifyHeaderTip(); // the genesis header is the one announced last
    std::vector<std::pair<bool, const CBlockIndex*>> vNotices;
    // Were the notice sent with cs_main held, the helper thread could never take the lock and
    // join() would hang the test.
    uiInterface.NotifyHeaderTip.connect([&](bool fInitialDownload, const CBlockIndex* pindex) {
        // Listeners may take cs_main on another thread: the lock must be free.
        std::thread([] { LOCK(cs_main); }).join();
        vNotices.emplace_back(fInitialDownload, pindex);
    });

    // A good header, one without a known parent, and another good one: processing must stop at the
    // second.
    std::vector<CBlockHeader> vBad{MakeHeader(pgenesis, 0, 1)};
    CBlockHeader orphan = MakeHeader(pgenesis, 0, 2);
    orphan.hashPrevBlock = uint256S("77");
    vBad.push_back(orphan);
    vBad.push_back(MakeHeader(pgenesis, 0, 3));
    CValidationState bad;
    const CBlockIndex* plast = nullptr;
    EXPECT_FALSE(ProcessNewBlockHeaders(vBad, bad, Params(), &plast));
    EXPECT_EQ(bad.GetRejectReason(), "bad-prevblk");
    {
        LOCK(cs_main);
        EXPECT_EQ(mapBlockIndex.count(vBad[0].GetHash()), 1u);
        EXPECT_EQ(mapBlockIndex.count(vBad[2].GetHash()), 0u);
        // What was accepted before the refusal stays indexed, and the out pointer names the last
        // such header.
        EXPECT_EQ(plast, mapBlockIndex[vBad[0].GetHash()]);
    }
    // The first header already has more work than the genesis, but a list that ends in a refusal
    // gives no notice.
    EXPECT_TRUE(vNotices.empty());

    std::vector<CBlockHeader> vGood{MakeHeader(pgenesis, 0, 20)};
    // The parent is described by its header and height, since none of these headers is indexed
    // yet: the second is built on height 1, the third on height 2.
    for (int i = 1; i < 3; i++) vGood.push_back(MakeHeader(BlockParent::Of(vGood.back(), i), 0, 20 + i));
    CValidationState good;
    EXPECT_TRUE(ProcessNewBlockHeaders(vGood, good, Params(), &plast));
    // One notice for the whole list, naming its last header, not one for each of the three.
    ASSERT_EQ(vNotices.size(), 1u);
    EXPECT_EQ(plast->GetBlockHash(), vGood.back().GetHash());
    EXPECT_EQ(vNotices[0].second, plast);
    EXPECT_EQ(vNotices[0].first, IsInitialBlockDownload());

    CValidationState again;
    EXPECT_TRUE(ProcessNewBlockHeaders(vGood, again, Params(), &plast));
    // Headers already known leave the best header where it was, so there is nothing new to
    // announce.
    EXPECT_EQ(vNotices.size(), 1u);
    CValidationState empty;
    EXPECT_TRUE(ProcessNewBlockHeaders({}, empty, Params(), &plast));
}

TEST_F(HeaderTest, InitialBlockDownloadAndItsLatch)
{
    const int64_t nNow = 1700000000;
    // The clock is fixed, so that the age of the tip is exact to the second.
    SetMockTime(nNow);
    EXPECT_TRUE(IsInitialBlockDownload()); // empty chain
    ActivateGenesis();
    pgenesis->nTime = static_cast<uint32_t>(nNow - 86400);

    // Each case switches one condition on, expects true and switches it off again. The first false
    // answer is final, so the function must not be called between cases, when none of the
    // conditions holds.
    struct Case {
        const char* name;
        std::function<void()> set, reset;
    } cases[] = {
        {"importing", [] { fImporting = true; }, [] { fImporting = false; }},
        {"reindexing", [] { fReindex = true; }, [] { fReindex = false; }},
        {"tip 86,401 s old", [&] { pgenesis->nTime--; }, [&] { pgenesis->nTime++; }},
        {"below minimum work", [] { SelectParams(CBaseChainParams::MAIN); }, [] { SelectParams(CBaseChainParams::REGTEST); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without work the tip is below the minimum that the main chain's parameters ask for.
        if (std::string(c.name) == "below minimum work") pgenesis->nChainWork = 0;
        c.set();
        EXPECT_TRUE(IsInitialBlockDownload());
        c.reset();
    }
    pgenesis->nChainWork = GetBlockProof(*pgenesis);
    // The limit is strict: a tip one second older still counted as initial download in the table
    // above. This is the first false answer and sets the latch.
    EXPECT_FALSE(IsInitialBlockDownload()); // exactly 86,400 s old
    fImporting = true;
    // An import under way and a tip from 1970 would each have given true before; after the latch
    // neither does.
    pgenesis->nTime = 0;
    EXPECT_FALSE(IsInitialBlockDownload());
    fImporting = false;
}

TEST_F(HeaderTest, ForkPointOfALocatorAndProgress)
{
    ActivateGenesis();
    LOCK(cs_main);
    CBlockIndex* ptip = AcceptChain(pgenesis, 10);
    // The branch leaves the chain at height 4 and ends at height 7.
    CBlockIndex* pside = AcceptChain(ptip->GetAncestor(4), 3);
    chainActive.SetTip(ptip->GetAncestor(2));
    // When no hash of the locator is known, the answer falls back to the genesis.
    EXPECT_EQ(FindForkInGlobalIndex(chainActive, CBlockLocator({uint256S("55")})), pgenesis);
    // The side branch descends from the tip at height 2: the tip is the fork point.
    EXPECT_EQ(FindForkInGlobalIndex(chainActive, CBlockLocator({uint256S("55"), pside->GetBlockHash()})),
              chainActive.Tip());
    chainActive.SetTip(ptip);
    // The side tip is neither on the active chain nor a descendant of its tip, so it is passed
    // over. The next hash decides, which gives height 6 and not the branch point at 4.
    EXPECT_EQ(FindForkInGlobalIndex(chainActive, CBlockLocator({pside->GetBlockHash(), ptip->GetAncestor(6)->GetBlockHash()})),
              ptip->GetAncestor(6));
    chainActive.SetTip(pgenesis);

    EXPECT_EQ(GuessVerificationProgress(Params().TransactionData(), static_cast<CBlockIndex*>(nullptr)), 0.0);
    SetMockTime(2000);
    const ChainTxData data{1000, 100, 0.5};
    CBlockIndex entry;
    entry.nChainTx = 50;
    // With 50 transactions, fewer than the 100 in the data, the total is projected from the data's
    // time: 100 plus 1,000 s at 0.5 per second is 600, so about 0.083.
    EXPECT_DOUBLE_EQ(GuessVerificationProgress(data, &entry), 50.0 / (100 + 1000 * 0.5));
    entry.nChainTx = 200;
    entry.nTime = 1800;
    // With 200 transactions, more than the data knows, the entry's own time is the base: 200 plus
    // 200 s at 0.5 per second is 300, so about 0.667.
    EXPECT_DOUBLE_EQ(GuessVerificationProgress(data, &entry), 200.0 / (200 + 200 * 0.5));
}
