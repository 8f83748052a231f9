// Flushing the chain state: what each mode writes and when, the budget of the
// coins cache, and what a failing block-file commit or block-tree batch leaves.
#include "flush_env.h"

#include "storage/prune.h"
#include "validation/checkpoints.h"

using namespace test;

namespace {

// In microseconds, like the flush's clock: 3,600 seconds times 1,000,000.
const int64_t HOUR = 3600LL * 1000000;

bool FailCommit(FILE*)
{
    return false;
}

// Picks the database by address at the time of the call, so the batches of "miniindex" still go
// through.
bool FailFullIndex(const CBlockTreeDB& db)
{
    return &db == pblocktree;
}

} // namespace

// One state is carried through all the steps: each one relies on the clocks, the dirty sets and
// the notice count that the step before it left.
TEST_F(FlushTest, ModesAndTheirTimes)
{
    ActivateGenesis();
    CBlockIndex* pheader = AcceptChain(pgenesis, 1);
    CMiniBlockIndex* pmini = nullptr;
    {
        LOCK(cs_main);
        pmini = AddToMiniBlockIndex(MakeHeader(pgenesis, 0, 5));
        // Marks the cache, so that a coins write shows: the database's best block stays null until
        // the coins are flushed and is the genesis afterwards.
        pcoinsTip->SetBestBlock(pgenesis->GetBlockHash());
    }
    CValidationState state;
    EXPECT_TRUE(FlushStateToDisk(state, FlushStateMode::NONE));
    // The genesis and the one accepted header; the mini entry waits in a set of its own.
    EXPECT_EQ(setDirtyBlockIndex.size(), 2u);
    EXPECT_FALSE(HasRecord(pblocktree, pheader->GetBlockHash()));
    EXPECT_EQ(nSetBestChain, 0);

    // Periodic: the first call sets the clocks, the second within the hour writes nothing.
    EXPECT_TRUE(FlushStateToDisk(state, FlushStateMode::PERIODIC));
    // Exactly one hour is not enough, as the limit is strict; the single microsecond added further
    // down tips it over.
    FlushNow() += HOUR;
    EXPECT_TRUE(FlushStateToDisk(state, FlushStateMode::PERIODIC));
    EXPECT_FALSE(HasRecord(pblocktree, pheader->GetBlockHash()));
    EXPECT_EQ(nSetBestChain, 0);

    // Past the hour: both block-tree databases, not the coins; one best-chain notice.
    FlushNow() += 1;
    EXPECT_TRUE(FlushStateToDisk(state, FlushStateMode::PERIODIC));
    EXPECT_TRUE(HasRecord(pblocktree, pheader->GetBlockHash()));
    EXPECT_TRUE(HasRecord(pminiblocktree, pmini->GetBlockHash()));
    EXPECT_TRUE(setDirtyBlockIndex.empty());
    EXPECT_TRUE(setDirtyMiniBlockIndex.empty());
    EXPECT_TRUE(pcoinsdb->GetBestBlock().IsNull());
    EXPECT_EQ(nSetBestChain, 1);

    // Past the day: the coins.
    FlushNow() += 24 * HOUR;
    // Counted from the first periodic call, 25 hours and 1 microsecond have gone by, which is past
    // the day that the coins wait.
    EXPECT_TRUE(FlushStateToDisk(state, FlushStateMode::PERIODIC));
    EXPECT_EQ(pcoinsdb->GetBestBlock(), pgenesis->GetBlockHash());
    EXPECT_EQ(nSetBestChain, 2);

    // Always: everything, and one notice.
    AcceptChain(pheader, 1);
    {
        LOCK(cs_main);
        AddToMiniBlockIndex(MakeHeader(pgenesis, 0, 6));
        // Taken inside cs_main and held while the file statistics and their dirty set are changed
        // together.
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.resize(1);
        // An arbitrary value, easy to recognise when it is read back from both databases.
        vinfoBlockFile[0].nHighestHeight = 1234;
        setDirtyFileInfo.insert(0);
    }
    // The form without arguments acts as ALWAYS: the clock has not moved since the last flush, yet
    // everything is written.
    FlushStateToDisk();
    EXPECT_TRUE(setDirtyBlockIndex.empty());
    EXPECT_TRUE(setDirtyMiniBlockIndex.empty());
    EXPECT_TRUE(setDirtyFileInfo.empty());
    EXPECT_EQ(nSetBestChain, 3);

    // Both databases hold the same file statistics and last file.
    CBlockFileInfo full, mini;
    ASSERT_TRUE(pblocktree->ReadBlockFileInfo(0, full));
    ASSERT_TRUE(pminiblocktree->ReadBlockFileInfo(0, mini));
    EXPECT_EQ(full.nHighestHeight, 1234u);
    EXPECT_EQ(mini.nHighestHeight, 1234u);
    // Two failed reads would leave both at -1 and equal, so the reads themselves are checked
    // before the comparison.
    int nLastFull = -1, nLastMini = -1;
    EXPECT_TRUE(pblocktree->ReadLastBlockFile(nLastFull));
    EXPECT_TRUE(pminiblocktree->ReadLastBlockFile(nLastMini));
    EXPECT_EQ(nLastFull, nLastMini);
}

TEST(FlushDecisionTest, CoinsBudget)
{
    const int64_t t = 5 * HOUR;
    // The budget is 450,000,000 plus what the pool leaves unused of its 300 million: 750,000,000
    // with an empty pool. PERIODIC flushes above nine tenths of that, 675,000,000, and IF_NEEDED
    // only above the whole. NONE ignores the size, and ALWAYS flushes even an empty cache.
    struct Case {
        FlushStateMode mode;
        size_t nMempoolUsage;
        size_t nCache;
        bool fFull;
    } cases[] = {
        {FlushStateMode::PERIODIC, 0, 675000000, false},
        {FlushStateMode::PERIODIC, 0, 675000001, true},
        // A fuller pool lends less: 100,000,000 used leaves 650,000,000 in all.
        {FlushStateMode::PERIODIC, 100000000, 585000001, true},
        {FlushStateMode::IF_NEEDED, 0, 750000000, false},
        {FlushStateMode::IF_NEEDED, 0, 750000001, true},
        {FlushStateMode::NONE, 0, 800000000, false},
        {FlushStateMode::ALWAYS, 0, 0, true},
    };
    for (const Case& c : cases) {
        // All three times are equal, so no interval has run out and the mode and the sizes alone
        // decide.
        const FlushDecision d = DecideFlush(c.mode, false, t, t, t, 450000000, 300, c.nMempoolUsage, c.nCache);
        EXPECT_EQ(d.fFullFlush, c.fFull) << static_cast<int>(c.mode) << " " << c.nCache;
        EXPECT_FALSE(d.fPeriodicWrite);
    }
    // A small budget: within 100 MiB of it is near enough.
    EXPECT_TRUE(DecideFlush(FlushStateMode::PERIODIC, false, t, t, t, 2000000000, 0, 0, 1895142401).fCacheLarge);
    // 100 MiB is 104,857,600 bytes, and 2,000,000,000 less that is 1,895,142,400, which is not yet
    // large. Nine tenths would be 1,800,000,000: the higher of the two limits counts.
    EXPECT_FALSE(DecideFlush(FlushStateMode::PERIODIC, false, t, t, t, 2000000000, 0, 0, 1895142400).fCacheLarge);
    EXPECT_FALSE(DecideFlush(FlushStateMode::PERIODIC, false, t, t, t, 2000000000, 0, 0, 1800000000).fCacheLarge);
    // The second argument forces a full flush even in mode NONE with nothing cached.
    EXPECT_TRUE(DecideFlush(FlushStateMode::NONE, true, t, t, t, 450000000, 300, 0, 0).fFullFlush);
    // Only the middle time is moved back, by an hour and one microsecond, which is just past the
    // strict limit.
    EXPECT_TRUE(DecideFlush(FlushStateMode::PERIODIC, false, t, t - HOUR - 1, t, 450000000, 300, 0, 0).fPeriodicWrite);
}

// Two failures are injected at different depths of the flush, then a flush without any must write
// all that was held. An entry dropped from a dirty set too early would be missing from the
// databases at the end.
TEST_F(FlushTest, FailuresKeepTheDirtyEntries)
{
    ActivateGenesis();
    CBlockIndex* pheader = AcceptChain(pgenesis, 1);
    CMiniBlockIndex* pmini = nullptr;
    {
        LOCK(cs_main);
        pmini = AddToMiniBlockIndex(MakeHeader(pgenesis, 0, 5));
    }
    std::mt19937_64 rng(7);
    const CBlock block = MakeBlock<CBlock>(rng, 2);
    CDiskBlockPos pos;
    CValidationState stored;
    // A real block in a block file gives the flush something to commit and leaves the file's
    // statistics dirty.
    ASSERT_TRUE(FindBlockPos(stored, pos, 1000, 1, block.GetBlockTime()));
    ASSERT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));

    // A failing commit of the block files: nothing is written at all.
    SetFileCommitFunction(FailCommit);
    CValidationState state;
    EXPECT_FALSE(FlushStateToDisk(state, FlushStateMode::ALWAYS));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Failed to flush block file");
    EXPECT_FALSE(HasRecord(pblocktree, pheader->GetBlockHash()));
    // The file statistics in "miniindex" are the first database write of a flush, so their absence
    // shows that the commit of the block files comes before all of them.
    EXPECT_FALSE(pminiblocktree->Exists(DB_LAST_BLOCK));
    EXPECT_FALSE(setDirtyFileInfo.empty());
    EXPECT_TRUE(ShutdownRequested());
    SetFileCommitFunction(nullptr);
    // The failed flush asked for a shutdown; the flag is cleared so that the next stage starts
    // without it.
    fRequestShutdown = false;

    // A failing batch of "index": fatal, and the next flush writes what it held.
    SetBlockTreeBatchFailureForTest(FailFullIndex);
    CValidationState failed;
    EXPECT_FALSE(FlushStateToDisk(failed, FlushStateMode::ALWAYS));
    EXPECT_EQ(failed.GetRejectReason(), "Failed to write to block index database");
    EXPECT_TRUE(pminiblocktree->Exists(DB_LAST_BLOCK)); // its statistics went first
    EXPECT_FALSE(HasRecord(pblocktree, pheader->GetBlockHash()));
    // This database's own batches are not refused, but its entries are written only after "index"
    // has taken its batch.
    EXPECT_FALSE(HasRecord(pminiblocktree, pmini->GetBlockHash()));
    EXPECT_EQ(setDirtyBlockIndex.count(pheader), 1u);
    EXPECT_EQ(setDirtyMiniBlockIndex.count(pmini), 1u);
    EXPECT_FALSE(setDirtyFileInfo.empty());
    SetBlockTreeBatchFailureForTest(nullptr);
    fRequestShutdown = false;

    CValidationState again;
    EXPECT_TRUE(FlushStateToDisk(again, FlushStateMode::ALWAYS));
    EXPECT_TRUE(HasRecord(pblocktree, pheader->GetBlockHash()));
    EXPECT_TRUE(HasRecord(pminiblocktree, pmini->GetBlockHash()));
    EXPECT_TRUE(pblocktree->Exists(std::make_pair(DB_BLOCK_FILES, 0)));
}

namespace {

/** A chain-state database that refuses every batch. */
class RefusingView : public CCoinsView
{
public:
    // Tells a cache that asks its database again from one that refuses by itself.
    int nBatches = 0;
    bool BatchWrite(CCoinsMap&, const uint256&) override
    {
        nBatches++;
        return false;
    }
};

} // namespace

TEST_F(FlushTest, ALatchedCoinsCacheFailsEveryFullFlushButIndexWritesGoOn)
{
    ActivateGenesis();
    RefusingView refusing;
    delete pcoinsTip;
    // The cache now points to a local object, so it has to be replaced before this test returns.
    pcoinsTip = new CCoinsViewCache(&refusing);
    {
        LOCK(cs_main);
        pcoinsTip->SetBestBlock(pgenesis->GetBlockHash());
    }
    for (int i = 0; i < 2; i++) {
        // A new child of the genesis in each round, so that the index has something unwritten each
        // time.
        CBlockIndex* pheader = AcceptChain(pgenesis, 1);
        CValidationState state;
        EXPECT_FALSE(FlushStateToDisk(state, FlushStateMode::ALWAYS));
        EXPECT_EQ(state.GetRejectReason(), "Failed to write to coin database");
        // The index goes before the coins, so a refusal by the coin database does not hold it
        // back.
        EXPECT_TRUE(HasRecord(pblocktree, pheader->GetBlockHash()));
        EXPECT_TRUE(pcoinsTip->FlushFailed());
        fRequestShutdown = false;
    }
    EXPECT_EQ(refusing.nBatches, 1); // the latched cache never tried again
    EXPECT_TRUE(pcoinsdb->GetBestBlock().IsNull());
    // Deleted while the refusing view still exists; TearDown then finds a cache over the real
    // database again, as SetUp left it.
    delete pcoinsTip;
    pcoinsTip = new CCoinsViewCache(pcoinsdb.get());
}
