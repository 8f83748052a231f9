// Mini blocks on a short regtest chain: header acceptance against the parent
// full block, storing a mini block, its transaction counts, the mini readers,
// the list splitting and the output tests. The parent is a third-layout block
// entered in the index at the first height of that layout, away from the
// active chain, which acceptance does not look at.
#include "flush_env.h"

#include "base/clientversion.h"
#include "mempool/txmempool.h"
#include "storage/blockfileio.h"
#include "support/file_limit.h"
#include "validation/validationinterface.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace test;

/** The first height of the third layout. */
const int THIRD_LAYOUT_HEIGHT = 305522;

// The block is copied, so a test may go on changing its own one.
std::shared_ptr<const CBlock3> Shared(const CBlock3& block)
{
    return std::make_shared<const CBlock3>(block);
}

// A test usually grows coins with MakeCoins, enters a full block with Parent or IndexParent,
// builds on it with Mini, and hands the result to Accept, which only stores it, or to
// ProcessNewMiniBlock, which also applies it.
class MiniBlockTest : public FlushTest
{
protected:
    // Filled by MakeCoins in block order and empty until then, so a test has to call that before
    // it takes a coin.
    std::vector<COutPoint> vCoins;

    void SetUp() override
    {
        // The order matters: the base class sets up the environment, the index is loaded, the
        // genesis block is entered into it, and activation then makes that block the tip. Tip()
        // has nothing to return before the last step.
        FlushTest::SetUp();
        ASSERT_TRUE(LoadBlockIndex(Params()));
        ASSERT_TRUE(InitBlockIndex(Params()));
        CValidationState state;
        ASSERT_TRUE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
        // The parents below sit off the active chain at a height their
        // ancestry does not give, which the index check would refuse.
        fCheckBlockIndex = false;
    }

    void TearDown() override
    {
        // Handlers connected in a test refer to local variables of its body, which are gone by
        // now. They are removed before the cleaning below could announce anything to them.
        GetMainSignals().SyncTransaction.disconnect_all_slots();
        GetMainSignals().UpdatedMiniBlockTip.disconnect_all_slots();
        mempool.clear();
        // The switch, the pool and the index are global and would carry over into the next test.
        // They are reset while the base environment still stands.
        fTxIndex = false;
        UnloadBlockIndex();
        FlushTest::TearDown();
    }

    static CBlockIndex* Tip()
    {
        LOCK(cs_main);
        // The entry belongs to the block index and lives until UnloadBlockIndex, so the pointer
        // may be used after the lock is released.
        return chainActive.Tip();
    }

    /** n blocks on the tip through the entry point, each coinbase paying 50
     *  coins to the script hash of OP_TRUE; their coinbase outputs. */
    void MakeCoins(int n)
    {
        // Only the first parent comes from the active chain. After that, each block just built is
        // the parent of the next, with its height counted up by hand.
        BlockParent parent = BlockParent::Of(Tip());
        for (int i = 0; i < n; i++) {
            BlockContents contents;
            contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, TrueScriptHash())};
            const CBlock block = BuildBlock<CBlock>(parent, contents);
            // A refused block ends the helper early and leaves fewer coins than asked for.
            ASSERT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr));
            vCoins.emplace_back(block.vtx[0]->GetHash(), 0);
            parent = BlockParent::Of(block, parent.nHeight + 1);
        }
    }

    /** Writes a block record; its data position. */
    static CDiskBlockPos Write(const CBlock3& block, int nHeight)
    {
        CValidationState state;
        CDiskBlockPos pos;
        const unsigned int nSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
        // The 8 extra bytes are for what stands before each block in the file: the four
        // message-start bytes and a four-byte size. The write then moves the position on to the
        // block itself.
        EXPECT_TRUE(FindBlockPos(state, pos, nSize + 8, nHeight, block.GetBlockTime()));
        EXPECT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
        return pos;
    }

    /** A third-layout block on an unknown block at the height below that layout's first. */
    static CBlock3 ParentBlock(const std::string& strList = "none")
    {
        // The counter gives each parent a previous hash of its own, beginning with 0xabc001.
        // Without it, two parents in one test could hash alike and share one index entry.
        static uint32_t nSalt = 1;
        BlockParent grand;
        grand.hash = ArithToUint256(arith_uint256(0xabc000 + nSalt++));
        grand.nHeight = THIRD_LAYOUT_HEIGHT - 1;
        grand.nTime = static_cast<uint32_t>(GetTime() - 100);
        BlockContents contents;
        contents.strMiniBlocks = strList;
        return BuildBlock<CBlock3>(grand, contents);
    }

    /** Indexes the block at the first third-layout height with nChainTx and
     *  (fStore) stores it. The list is not in the header: it may be set after
     *  the mini blocks that hash the parent's header. */
    static CBlockIndex* IndexParent(const CBlock3& block, unsigned int nChainTx = 1000, bool fStore = true)
    {
        LOCK(cs_main);
        CBlockIndex* pindex = AddToBlockIndex(block);
        // The previous block is not in the index, so the height cannot follow from it and is set
        // by hand.
        pindex->nHeight = THIRD_LAYOUT_HEIGHT;
        // Without fStore the entry knows only the header: no file position, no data flag and no
        // transaction count.
        if (fStore) {
            const CDiskBlockPos pos = Write(block, THIRD_LAYOUT_HEIGHT);
            pindex->nFile = pos.nFile;
            pindex->nDataPos = pos.nPos;
            pindex->nStatus |= BLOCK_HAVE_DATA;
            // The parent holds just its coinbase. An nChainTx of 0 stands for a block whose
            // ancestors are not all counted yet.
            pindex->nTx = 1;
            pindex->nChainTx = nChainTx;
            pindex->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
        }
        return pindex;
    }

    static CBlockIndex* Parent(const std::string& strList = "none", unsigned int nChainTx = 1000, bool fStore = true)
    {
        return IndexParent(ParentBlock(strList), nChainTx, fStore);
    }

    /** A mini block on the parent carrying the list "Empty" and vtx after its coinbase. */
    static CBlock3 Mini(const BlockParent& parent, const std::vector<CMutableTransaction>& vtx = {}, bool fGrind = true,
                        const std::vector<CTxOut>& vCoinbaseOut = {})
    {
        BlockContents contents;
        contents.vCoinbaseOut = vCoinbaseOut;
        contents.strMiniBlocks = "Empty";
        contents.vtx = vtx;
        contents.fGrind = fGrind;
        return BuildBlock<CBlock3>(parent, contents);
    }
    static CBlock3 Mini(const CBlockIndex* pparent, const std::vector<CMutableTransaction>& vtx = {},
                        const std::vector<CTxOut>& vCoinbaseOut = {})
    {
        return Mini(BlockParent::Of(pparent), vtx, true, vCoinbaseOut);
    }

    // A missing record and a spent output both give false, so this cannot tell a coin that never
    // existed from one that was spent.
    static bool Unspent(const COutPoint& out)
    {
        LOCK(cs_main);
        const CCoins* coins = pcoinsTip->AccessCoins(out.hash);
        return coins && coins->IsAvailable(out.n);
    }

    /** A mini block on the parent whose hash misses its (easiest) target. */
    static CBlock3 MissingTarget(const CBlock3& parent)
    {
        // The block is built without grinding, and the nonce is then raised for as long as the
        // hash happens to meet the target. On regtest about every second hash does, so the loop
        // ends after a few steps.
        CBlock3 block = Mini(BlockParent::Of(parent, THIRD_LAYOUT_HEIGHT), {}, false);
        while (CheckProofOfWork(block.GetHash(), block.nBits, Params().Consensus())) ++block.nNonce;
        return block;
    }

    static bool AcceptHeader(const CBlockHeader& header, CValidationState& state)
    {
        // The entry is not handed back. A test that needs it looks in mapMiniBlockIndex by hash,
        // which also shows whether a refused header left an entry.
        const CMiniBlockIndex* pindex = nullptr;
        return ProcessNewBlockHeaders({header}, state, Params(), &pindex);
    }

    // A null dbp means that the block is new and room must be found for it. Otherwise it already
    // lies in a block file at that position and is not written again.
    static bool Accept(const CBlock3& block, CValidationState& state, CMiniBlockIndex** ppindex = nullptr,
                       const CDiskBlockPos* dbp = nullptr)
    {
        LOCK(cs_main);
        return AcceptMiniBlock(Shared(block), state, Params(), ppindex, true, dbp, true);
    }

    // A copy is returned, so a value taken before a call can be compared with one taken after it.
    static CBlockFileInfo FileInfo()
    {
        LOCK(cs_LastBlockFile);
        return vinfoBlockFile.at(nLastBlockFile);
    }

    // This is the size of the file on disk, including space reserved ahead, and not the number of
    // bytes in use.
    static uint64_t FileBytes(int nFile)
    {
        return std::filesystem::file_size(GetBlockPosFilename(CDiskBlockPos(nFile, 0), "blk").string());
    }
};

} // namespace

TEST_F(MiniBlockTest, ListPiecesAndTheExemptionMatchOnlyTheLowerCaseHash)
{
    EXPECT_EQ(SplitMiniBlockList("none"), std::vector<std::string>{"none"});
    EXPECT_EQ(SplitMiniBlockList(""), std::vector<std::string>{""});
    // Each bar ends a piece, so two bars in a row and a bar at the end give empty pieces: five
    // here, not three.
    EXPECT_EQ(SplitMiniBlockList("a|b||c|"), (std::vector<std::string>{"a", "b", "", "c", ""}));

    const uint256 hash = uint256S("00a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f");
    std::string strUpper = hash.GetHex();
    strUpper[3] = 'A';
    // A piece has to equal the hash in full. One digit more, one fewer or a leading space misses
    // it, while the empty piece behind a closing bar does no harm.
    const struct {
        std::string strList;
        bool fListed;
    } cases[] = {
        {hash.GetHex(), true},
        {"none|" + hash.GetHex(), true},
        {hash.GetHex() + "|", true},
        {strUpper, false},
        {hash.GetHex() + "0", false},
        {hash.GetHex().substr(1), false},
        {" " + hash.GetHex(), false},
        {"none", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsMiniBlockListed(c.strList, hash), c.fListed) << c.strList;
}

TEST_F(MiniBlockTest, HeaderRefusalsByParent)
{
    // Parent unknown: blamed a little, and accepted once the parent is there.
    const CBlock3 parentBlock = ParentBlock();
    // The header is built from the parent block itself, since the index has no entry for it yet.
    const CBlock3 orphan = Mini(BlockParent::Of(parentBlock, THIRD_LAYOUT_HEIGHT));
    CValidationState unknown;
    EXPECT_FALSE(AcceptHeader(orphan, unknown));
    int nDoS = 0;
    EXPECT_TRUE(unknown.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, 10);
    EXPECT_EQ(unknown.GetRejectCode(), 0u);
    EXPECT_EQ(unknown.GetRejectReason(), "bad-prevblk");
    {
        LOCK(cs_main);
        // The refusal leaves no entry behind. That is why the very same header can be accepted
        // once its parent is known.
        EXPECT_EQ(mapMiniBlockIndex.count(orphan.GetHash()), 0u);
    }
    IndexParent(parentBlock);
    CValidationState arrived;
    EXPECT_TRUE(AcceptHeader(orphan, arrived)) << FormatStateMessage(arrived);
    {
        LOCK(cs_main);
        EXPECT_EQ(mapMiniBlockIndex.count(orphan.GetHash()), 1u);
    }

    // A failed parent: full blame, consensus code.
    CBlockIndex* pfailed = Parent("none");
    {
        LOCK(cs_main);
        // The flag is set straight on the entry, so only the parent's recorded state can be the
        // cause of the refusal.
        pfailed->nStatus |= BLOCK_FAILED_VALID;
    }
    CValidationState failed;
    EXPECT_FALSE(AcceptHeader(Mini(pfailed), failed));
    EXPECT_TRUE(failed.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, 100);
    EXPECT_EQ(failed.GetRejectCode(), 0x10u);
    EXPECT_EQ(failed.GetRejectReason(), "bad-prevblk");

    // Parents whose block cannot be read in the third layout: no data, or a
    // block of an earlier layout (the genesis block).
    const CBlockIndex* const noData[] = {Parent("none", 1000, false), Tip()};
    for (const CBlockIndex* pindex : noData) {
        CValidationState missing;
        EXPECT_FALSE(AcceptHeader(Mini(pindex), missing));
        EXPECT_TRUE(missing.IsInvalid(nDoS));
        // The blame is zero: that this node cannot read the parent is not held against the sender
        // of the header.
        EXPECT_EQ(nDoS, 0);
        EXPECT_EQ(missing.GetRejectCode(), 0u);
        EXPECT_EQ(missing.GetRejectReason(), "not-found");
    }
}

TEST_F(MiniBlockTest, OnlyTheParentsLowerCaseListingExemptsAHeaderFromItsTarget)
{
    const struct {
        const char* name;
        // The list is made by a function of the hash, because that hash is known only after the
        // mini block has been built on the parent.
        std::string (*list)(const std::string& strHash);
        bool fAccepted;
    } cases[] = {
        {"listed", [](const std::string& h) { return "aaaa|" + h + "|none"; }, true},
        {"not listed", [](const std::string&) { return std::string("none"); }, false},
        {"upper-case digit", [](const std::string& h) {
             std::string u = h;
             // The first hexadecimal letter is the only character changed, so a comparison that
             // ignored case would still accept the entry.
             const size_t n = u.find_first_of("abcdef");
             u[n] = static_cast<char>(u[n] - 'a' + 'A');
             return u;
         }, false},
        {"upper-case whole", [](const std::string& h) {
             std::string u = h;
             for (char& c : u) c = static_cast<char>(std::toupper(c));
             return u;
         }, false},
    };
    for (const auto& c : cases) {
        CBlock3 parent = ParentBlock();
        // The steps have a fixed order. The mini block needs the parent's header, the list needs
        // the mini block's hash, and the parent is stored last because its list is read back from
        // disk.
        const CBlock3 mini = MissingTarget(parent);
        // The two upper-case cases need a letter to change. A hash made of digits only would look
        // the same in both cases, and the search would find no position.
        ASSERT_NE(mini.GetHash().GetHex().find_first_of("abcdef"), std::string::npos);
        parent.strMiniBlocks = c.list(mini.GetHash().GetHex());
        IndexParent(parent);
        CValidationState state;
        EXPECT_EQ(AcceptHeader(mini, state), c.fAccepted) << c.name;
        if (!c.fAccepted) {
            int nDoS = 0;
            EXPECT_TRUE(state.IsInvalid(nDoS)) << c.name;
            // The refusal must come from the missed target. Another reason would mean that the
            // list was never looked at.
            EXPECT_EQ(state.GetRejectReason(), "high-hash") << c.name;
        }
    }
}

TEST_F(MiniBlockTest, APeersMiniBlockWithAnEmptyStringIsRefusedBeforeAnySpaceIsTaken)
{
    CBlockIndex* pparent = Parent();
    const CBlockFileInfo before = FileInfo();
    // The size on disk is taken as well as the counters, so a file that grew without being counted
    // would also show.
    const uint64_t nFileBytes = FileBytes(nLastBlockFile);

    for (const bool fCertificate : {true, false}) {
        CBlock3 block = Mini(pparent);
        (fCertificate ? block.strCertificate : block.strMiniBlocks).clear();
        // The block is finished again after the change, so that it is refused for its empty string
        // and not for a header that no longer fits.
        FinishBlock(block, true);
        // Each round must find the message of its own refusal and not that of the round before.
        ResetLog();
        CValidationState state;
        EXPECT_FALSE(Accept(block, state));
        // The block is refused, yet the state stays valid and nobody is blamed. A caller has to
        // look at the return value, since the state does not show the refusal.
        EXPECT_TRUE(state.IsValid());
        EXPECT_THAT(LogText(), HasSubstr("ERROR: AcceptBlock(): Certificate EMPTY\n"));
        const CBlockFileInfo after = FileInfo();
        EXPECT_EQ(after.nBlockCount, before.nBlockCount);
        EXPECT_EQ(after.nBlockBytes, before.nBlockBytes);
        EXPECT_EQ(FileBytes(nLastBlockFile), nFileBytes);
        LOCK(cs_main);
        // The header had already been accepted, so the entry exists, and at() would throw if it
        // did not. It just has no data.
        EXPECT_FALSE(mapMiniBlockIndex.at(block.GetHash())->nStatus & BLOCK_HAVE_DATA);
    }

    // Read from a block file during import, the same kind of block is taken.
    CBlock3 imported = Mini(pparent);
    imported.strCertificate.clear();
    FinishBlock(imported, true);
    // The record is put into the file first, as it would be found during an import. Its position
    // is then passed on, and the entry has to name exactly this place.
    const CDiskBlockPos pos = Write(imported, 1);
    CValidationState state;
    CMiniBlockIndex* pindex = nullptr;
    EXPECT_TRUE(Accept(imported, state, &pindex, &pos));
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(pindex->GetBlockPos(), pos);
}

TEST_F(MiniBlockTest, StoringCountsTheTransactionsIntoTheParentWhichBecomesDirty)
{
    MakeCoins(2);
    CBlockIndex* pparent = Parent("none", 1000);
    const std::vector<CMutableTransaction> vtx = {SpendTrueScriptHash(vCoins[0], PELLARDS_PER_COIN, TrueScript()),
                                                  SpendTrueScriptHash(vCoins[1], PELLARDS_PER_COIN, TrueScript())};
    const CBlock3 block = Mini(pparent, vtx);
    {
        LOCK(cs_main);
        // Entering the parent in the index may already have marked it as changed. Emptying the set
        // proves that storing the mini block is what marks it again.
        setDirtyBlockIndex.clear();
    }
    CValidationState state;
    CMiniBlockIndex* pindex = nullptr;
    ASSERT_TRUE(Accept(block, state, &pindex)) << FormatStateMessage(state);
    LOCK(cs_main);
    // The coinbase and two spends make 3. The parent counted 1000 in its chain and 1 of its own,
    // so it goes to 1003 and 4, and the mini entry takes 1003 too.
    EXPECT_EQ(pindex->nTx, 3u);
    EXPECT_EQ(pindex->nChainTx, 1003u);
    EXPECT_EQ(pparent->nTx, 4u);
    EXPECT_EQ(pparent->nChainTx, 1003u);
    EXPECT_EQ(setDirtyBlockIndex.count(pparent), 1u);
    EXPECT_EQ(setDirtyMiniBlockIndex.count(pindex), 1u);
    EXPECT_TRUE(pindex->IsValid(BLOCK_VALID_TRANSACTIONS));
    EXPECT_TRUE(pindex->nStatus & BLOCK_HAVE_DATA);
    // Acceptance only stores the block. Moving the mini tip is left to ProcessNewMiniBlock.
    EXPECT_EQ(miniChainActive.Tip(), nullptr);

    // The stored block reads back through its entry.
    CBlock3 read;
    EXPECT_TRUE(ReadBlockFromDisk(read, pindex, Params().Consensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());
    EXPECT_EQ(read.strMiniBlocks, "Empty");

    // An uncounted parent leaves the mini entry uncounted too.
    CBlockIndex* pbare = Parent("none", 0);
    CMiniBlockIndex* pbareMini = nullptr;
    ASSERT_TRUE(AcceptMiniBlock(Shared(Mini(pbare)), state, Params(), &pbareMini, true, nullptr, true));
    EXPECT_EQ(pbareMini->nChainTx, 0u);
    // The parent keeps its own count of 1: nothing is added to it while its chain count is 0.
    EXPECT_EQ(pbare->nTx, 1u);
}

TEST_F(MiniBlockTest, AFailedWriteStopsTheNodeAndRecordsNoData)
{
    CBlockIndex* pparent = Parent();
    const CBlock3 block = Mini(pparent);
    uint64_t nUsed = 0;
    {
        LOCK(cs_LastBlockFile);
        // The bytes in use are read, not the size of the file, which already includes space
        // reserved ahead. The limit set below lies only 20 bytes further, less than a block header
        // of 80 bytes, so the record cannot fit.
        nUsed = vinfoBlockFile[nLastBlockFile].nBlockBytes;
    }
    CValidationState state;
    // The results start out as the opposite of what is expected and are checked only after the
    // limit is gone, so that writing the log is not caught by it.
    bool fAccepted = false;
    bool fFlushed = true;
    CValidationState flush;
    bool fStateFlushed = true;
    {
        // The file is already pre-allocated: room is found, the record waits
        // in memory, and the flush that hands it over is refused.
        ScopedFileSizeLimit limit(nUsed + 20);
        fAccepted = Accept(block, state);
        fFlushed = FlushBlockFile();
        // The state flush runs while the limit still holds, so it meets the same refusal and must
        // stop before it writes the index.
        fStateFlushed = FlushStateToDisk(flush, FlushStateMode::ALWAYS);
    }
    EXPECT_TRUE(fAccepted) << FormatStateMessage(state);
    EXPECT_FALSE(fFlushed);
    EXPECT_THAT(LogText(), HasSubstr("*** Failed to write block"));
    // A block that could not be written asks the node to shut down, even though its acceptance had
    // reported success.
    EXPECT_TRUE(ShutdownRequested());
    // Nothing names the block on disk: the index is not written after the refusal.
    EXPECT_FALSE(fStateFlushed);
    // An index record without its block would name data that is not there after a restart.
    EXPECT_FALSE(pminiblocktree->Exists(std::make_pair(DB_BLOCK_INDEX, block.GetHash())));
    // The bytes are handed over once the file takes them.
    EXPECT_TRUE(WriteAllGatheredRecords());
}

TEST_F(MiniBlockTest, MiniReadersSkipTheProofOfWorkAndFailWithoutData)
{
    CBlock3 parent = ParentBlock();
    const CBlock3 block = MissingTarget(parent);
    // Being listed is what lets a block through whose hash misses its target. Without this line
    // the acceptance below would fail.
    parent.strMiniBlocks = block.GetHash().GetHex();
    IndexParent(parent);
    CMiniBlockIndex* pindex = nullptr;
    CValidationState state;
    ASSERT_TRUE(Accept(block, state, &pindex)) << FormatStateMessage(state);

    CBlock3 read;
    // Both mini readers, by position and by entry, have to return the block although its proof of
    // work fails.
    EXPECT_TRUE(ReadMiniBlockFromDisk(read, pindex->GetBlockPos(), Params().Consensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());
    EXPECT_TRUE(ReadBlockFromDisk(read, pindex, Params().Consensus()));
    // The full-block reader of the same position wants the proof.
    EXPECT_FALSE(ReadBlockFromDisk(read, pindex->GetBlockPos(), Params().Consensus()));

    CMiniBlockIndex* pheaderOnly = nullptr;
    {
        LOCK(cs_main);
        // Adding just the header gives an entry without data. Its pprev is the full parent, so
        // this mini block is built on the same one.
        pheaderOnly = AddToMiniBlockIndex(Mini(pindex->pprev));
    }
    // The message looked for has to come from the next read.
    ResetLog();
    EXPECT_FALSE(ReadBlockFromDisk(read, pheaderOnly, Params().Consensus()));
    EXPECT_THAT(LogText(), HasSubstr("ERROR: ReadBlockFromDisk: OpenBlockFile failed for CBlockDiskPos(nFile=-1, nPos=0)"));
}

TEST_F(MiniBlockTest, TheEntryPointAppliesOnTheFullTipAndTellsTheListeners)
{
    MakeCoins(3);
    // The index records checked at the end are written while the block is applied, so the switch
    // must be on before that. TearDown turns it off.
    fTxIndex = true;
    const CBlockIndex* pfullTip = Tip();
    CBlockIndex* pparent = Parent();

    // txPool and txAgain spend the same coin with different amounts. The first one in the block
    // wins, and the second is skipped without refusing the block.
    const CMutableTransaction txPool = SpendTrueScriptHash(vCoins[0], 49 * PELLARDS_PER_COIN, TrueScriptHash());
    const CMutableTransaction txAgain = SpendTrueScriptHash(vCoins[0], 48 * PELLARDS_PER_COIN, TrueScript());
    const CMutableTransaction txFresh = SpendTrueScriptHash(vCoins[1], 47 * PELLARDS_PER_COIN, TrueScript());
    {
        LOCK(cs_main);
        CValidationState state;
        bool fMissing = false;
        // The transaction is put into the pool first, so that its removal by the mini block can be
        // seen.
        ASSERT_TRUE(AcceptToMemoryPool(mempool, state, MakeSharedTransaction(txPool), false, &fMissing))
            << FormatStateMessage(state);
    }
    // The skipped transaction stands before txFresh on purpose: the index offset of txFresh has to
    // count its bytes as well.
    const CBlock3 block = Mini(pparent, {txPool, txAgain, txFresh});

    std::vector<std::tuple<uint256, const CBlockIndex*, int>> vSynced;
    GetMainSignals().SyncTransaction.connect([&](const CTransaction& tx, const CBlockIndex* pindex, int n) {
        vSynced.emplace_back(tx.GetHash(), pindex, n);
    });
    std::vector<std::pair<const CMiniBlockIndex*, const CMiniBlockIndex*>> vTips;
    GetMainSignals().UpdatedMiniBlockTip.connect(
        [&](const CMiniBlockIndex* pnew, const CMiniBlockIndex* pprev, bool) { vTips.emplace_back(pnew, pprev); });

    ASSERT_TRUE(ProcessNewMiniBlock(Params(), Shared(block)));

    LOCK(cs_main);
    const CMiniBlockIndex* pindex = mapMiniBlockIndex.at(block.GetHash());
    EXPECT_EQ(miniChainActive.Tip(), pindex);
    EXPECT_EQ(chainActive.Tip(), pfullTip);
    // Applying a mini block changes coins, but the coin state still names the full block at the
    // tip as its best one.
    EXPECT_EQ(pcoinsTip->GetBestBlock(), pfullTip->GetBlockHash());
    EXPECT_FALSE(mempool.exists(txPool.GetHash()));

    // New coins carry the full tip's height; the second spend of coin 0 changed nothing.
    for (const CMutableTransaction* ptx : {&txPool, &txFresh}) {
        const CCoins* coins = pcoinsTip->AccessCoins(ptx->GetHash());
        ASSERT_NE(coins, nullptr);
        // The height is 3, that of the full tip, and not 305522, that of the mini block's parent.
        EXPECT_EQ(coins->nHeight, pfullTip->nHeight);
    }
    EXPECT_EQ(pcoinsTip->AccessCoins(txAgain.GetHash()), nullptr);
    EXPECT_EQ(pcoinsTip->AccessCoins(block.vtx[0]->GetHash())->nHeight, pfullTip->nHeight);
    // A fully spent record may be gone or may still be there with its output spent, so both are
    // allowed for.
    EXPECT_FALSE(pcoinsTip->AccessCoins(vCoins[0].hash) && pcoinsTip->AccessCoins(vCoins[0].hash)->IsAvailable(0));

    // Four announcements: the coinbase and three spends, the skipped one among them. Each comes
    // with the full parent, not the mini entry, and with its place in the block.
    ASSERT_EQ(vSynced.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(std::get<0>(vSynced[i]), block.vtx[i]->GetHash());
        EXPECT_EQ(std::get<1>(vSynced[i]), pparent);
        EXPECT_EQ(std::get<2>(vSynced[i]), i);
    }
    ASSERT_EQ(vTips.size(), 1u);
    EXPECT_EQ(vTips[0].first, pindex);
    // This is the first mini block, so there was no earlier mini tip.
    EXPECT_EQ(vTips[0].second, nullptr);

    // Index records in "miniindex" only, none for the skipped one; each
    // points at its transaction, also behind the skipped one.
    CDiskTxPos pos;
    EXPECT_FALSE(pminiblocktree->ReadTxIndex(txAgain.GetHash(), pos));
    EXPECT_FALSE(pblocktree->ReadTxIndex(txFresh.GetHash(), pos));
    for (const CMutableTransaction* ptx : {&txPool, &txFresh}) {
        ASSERT_TRUE(pminiblocktree->ReadTxIndex(ptx->GetHash(), pos));
        EXPECT_EQ(pos.nFile, pindex->nFile);
        EXPECT_EQ(pos.nPos, pindex->nDataPos);
        CAutoFile file(OpenBlockFile(pos, true), STREAM_DISK, CLIENT_VERSION);
        ASSERT_FALSE(file.IsClosed());
        // The file is opened at the start of the block. The stored offset is counted from behind
        // the header, so the 80 bytes of the header are added to reach the transaction.
        ASSERT_EQ(std::fseek(file.GetFile(), pos.nTxByteOffset + 80, SEEK_CUR), 0);
        CMutableTransaction read;
        file >> read;
        EXPECT_EQ(read.GetHash(), ptx->GetHash());
    }
}

TEST_F(MiniBlockTest, ADuplicateInputRefusesTheBlockButTheMiniTipStaysOnIt)
{
    MakeCoins(2);
    CBlockIndex* pparent = Parent();
    CMutableTransaction txDup = SpendTrueScriptHash(vCoins[1], 49 * PELLARDS_PER_COIN, TrueScript());
    // The same outpoint is now spent twice inside one transaction. Unlike a coin spent earlier,
    // which only has its transaction skipped, this refuses the whole block.
    txDup.vin.push_back(txDup.vin[0]);
    const CMutableTransaction txFresh = SpendTrueScriptHash(vCoins[0], 49 * PELLARDS_PER_COIN, TrueScript());
    const CBlock3 block = Mini(pparent, {txFresh, txDup});

    ResetLog();
    EXPECT_FALSE(ProcessNewMiniBlock(Params(), Shared(block)));
    const std::string strLog = LogText();
    EXPECT_THAT(strLog, HasSubstr("bad-txns-inputs-duplicate"));
    EXPECT_THAT(strLog, HasSubstr("ERROR: ConnectTip(): ConnectMiniBlock " + block.GetHash().ToString() + " failed"));
    // txFresh stands before the faulty transaction and is valid by itself, yet its coin is
    // untouched. A block's changes reach the coin state all together or not at all.
    EXPECT_TRUE(Unspent(vCoins[0]));
    EXPECT_TRUE(Unspent(vCoins[1]));
    {
        LOCK(cs_main);
        EXPECT_EQ(pcoinsTip->AccessCoins(txFresh.GetHash()), nullptr);
        EXPECT_EQ(pcoinsTip->AccessCoins(block.vtx[0]->GetHash()), nullptr);
        const CMiniBlockIndex* pfailed = mapMiniBlockIndex.at(block.GetHash());
        // The mini tip moves to the entry even though its block was refused. The tip therefore
        // does not prove that its block was applied.
        EXPECT_EQ(miniChainActive.Tip(), pfailed);
    }

    // The next one builds on the failed entry and applies.
    const CBlock3 next = Mini(pparent, {txFresh});
    EXPECT_TRUE(ProcessNewMiniBlock(Params(), Shared(next)));
    LOCK(cs_main);
    const CMiniBlockIndex* pnext = mapMiniBlockIndex.at(next.GetHash());
    // Mini entries have heights of their own: the refused one took 1, so this one is at 2,
    // although both have the same full parent.
    EXPECT_EQ(pnext->nHeight, 2);
    EXPECT_EQ(pnext->pprevMini, mapMiniBlockIndex.at(block.GetHash()));
    EXPECT_EQ(miniChainActive.Tip(), pnext);
    EXPECT_FALSE(pcoinsTip->AccessCoins(vCoins[0].hash)->IsAvailable(0));
}

TEST_F(MiniBlockTest, AmountsOutOfRangeAreRefusedBeforeAnythingIsApplied)
{
    MakeCoins(1);
    const CAmount nTooLarge = MONEY_LIMIT + 1;
    // Each of two such outputs is within the limit, but together they exceed it, so only the check
    // of the sum can refuse them.
    const CAmount nHalfPlus = MONEY_LIMIT / 2 + 1;
    // "Two too large" expects the reason of a single output: each amount is tested before it goes
    // into the sum, so the first one already decides.
    const struct {
        const char* name;
        std::vector<CTxOut> vSpendOut;    // empty: no spend
        std::vector<CTxOut> vCoinbaseOut; // empty: the builder's own
        const char* reason;
    } cases[] = {
        {"negative", {CTxOut(-1, TrueScript())}, {}, "bad-txns-vout-negative"},
        {"too large", {CTxOut(nTooLarge, TrueScript())}, {}, "bad-txns-vout-toolarge"},
        {"sum too large", {CTxOut(nHalfPlus, TrueScript()), CTxOut(nHalfPlus, TrueScript())}, {},
         "bad-txns-txouttotal-toolarge"},
        {"two too large", {CTxOut(nTooLarge, TrueScript()), CTxOut(nTooLarge, TrueScript())}, {},
         "bad-txns-vout-toolarge"},
        {"coinbase negative", {}, {CTxOut(-1, TrueScript())}, "bad-txns-vout-negative"},
        {"coinbase too large", {}, {CTxOut(nTooLarge, TrueScript())}, "bad-txns-vout-toolarge"},
        {"coinbase sum too large", {}, {CTxOut(nHalfPlus, TrueScript()), CTxOut(nHalfPlus, TrueScript())},
         "bad-txns-txouttotal-toolarge"},
    };
    for (const auto& c : cases) {
        CBlockIndex* pparent = Parent();
        std::vector<CMutableTransaction> vtx;
        if (!c.vSpendOut.empty()) {
            // The same coin serves in each round, because no block of an earlier round was
            // applied.
            CMutableTransaction tx = SpendTrueScriptHash(vCoins[0], 1, TrueScript());
            // The outputs are swapped after building. The input reveals OP_TRUE and signs nothing,
            // so it stays valid.
            tx.vout = c.vSpendOut;
            vtx.push_back(tx);
        }
        const CBlock3 block = Mini(pparent, vtx, c.vCoinbaseOut);
        bool fProcessed = true;
        // The flag starts as true, so a call that throws fails the next check as well.
        EXPECT_NO_THROW(fProcessed = ProcessNewMiniBlock(Params(), Shared(block))) << c.name;
        EXPECT_FALSE(fProcessed) << c.name;
        EXPECT_TRUE(Unspent(vCoins[0])) << c.name;

        LOCK(cs_main);
        EXPECT_EQ(pcoinsTip->AccessCoins(block.vtx[0]->GetHash()), nullptr) << c.name;
        CMiniBlockIndex* pindex = mapMiniBlockIndex.at(block.GetHash());
        // ProcessNewMiniBlock does not hand back its state. The block is therefore connected a
        // second time on a scratch view, which is thrown away, to read the reason and the blame.
        CCoinsViewCache view(pcoinsTip);
        CValidationState state;
        EXPECT_FALSE(ConnectMiniBlock(block, state, chainActive.Tip(), pindex, view, Params())) << c.name;
        int nDoS = 0;
        EXPECT_TRUE(state.IsInvalid(nDoS)) << c.name;
        EXPECT_EQ(nDoS, 100) << c.name;
        EXPECT_EQ(state.GetRejectReason(), c.reason) << c.name;
    }
}

TEST_F(MiniBlockTest, RelativeLocksAgainstAMiniEntry)
{
    // A mini entry at height 5 whose predecessor's parent and own parent have known median times.
    CBlockIndex olderParent, parent;
    // Neither parent has a predecessor, so its median time is simply its own time: 1000 and 5000.
    olderParent.nTime = 1000;
    parent.nTime = 5000;
    CMiniBlockIndex prev, entry;
    prev.nHeight = 4;
    prev.pprev = &olderParent;
    entry.nHeight = 5;
    entry.pprev = &parent;
    entry.pprevMini = &prev;

    // The result is true when the relative locks are satisfied, so true means that the transaction
    // may go in, whatever the name suggests. The coin height is passed in directly, and no coin
    // has to exist.
    const auto Locked = [&](uint32_t nSequence, int nCoinHeight, int32_t nVersion = 2) {
        CMutableTransaction mtx;
        mtx.nVersion = nVersion;
        mtx.vin.resize(1);
        mtx.vin[0].nSequence = nSequence;
        const CTransaction tx(mtx);
        std::vector<int> heights{nCoinHeight};
        return SequenceLocks(tx, LOCKTIME_VERIFY_SEQUENCE, &heights, entry);
    };
    const uint32_t TIME = CTxIn::SEQUENCE_LOCK_IS_TIME_BIT;
    EXPECT_TRUE(Locked(2, 3));  // height lock 3 + 2 - 1 = 4 < 5
    EXPECT_FALSE(Locked(3, 3)); // 5, not below 5
    // The same numbers that fail in version 2 pass here: relative locks are read only from version
    // 2 on.
    EXPECT_TRUE(Locked(3, 3, 1));
    // With the disable bit set, the 100 in the low bits is no lock at all.
    EXPECT_TRUE(Locked(CTxIn::SEQUENCE_LOCK_DISABLE_BIT | 100, 3));
    // Time: 1000 + (n << 9) - 1 must stay below 5000.
    EXPECT_TRUE(Locked(TIME | 7, 3));  // 1000 + 3584 - 1
    // One unit of a time lock is 512 seconds, so 8 units pass the limit of 5000 where 7 units, at
    // 4583, stay below it.
    EXPECT_FALSE(Locked(TIME | 8, 3)); // 1000 + 4096 - 1 = 5095
    // Without a predecessor no time lock can be measured.
    entry.pprevMini = nullptr;
    // Even the shortest time lock is refused without a predecessor, while a height lock needs only
    // the entry's own height and still passes.
    EXPECT_FALSE(Locked(TIME | 1, 3));
    EXPECT_TRUE(Locked(2, 3));
}

TEST_F(MiniBlockTest, ATransactionWhoseOutputsAreStillUnspentCannotComeAgain)
{
    MakeCoins(1);
    CBlockIndex* pparent = Parent();
    const CMutableTransaction tx = SpendTrueScriptHash(vCoins[0], 49 * PELLARDS_PER_COIN, TrueScript());
    // The first mini block applies the transaction and leaves its output unspent, which is what
    // the second one runs into.
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), Shared(Mini(pparent, {tx}))));

    // Its inputs are spent now, but the unspent outputs of its id refuse the whole block first.
    const CBlock3 again = Mini(pparent, {tx});
    LOCK(cs_main);
    CMiniBlockIndex* pindex = nullptr;
    CValidationState accept;
    // The block is stored without trouble: acceptance does not look at the coins. It also supplies
    // the entry that connecting needs.
    ASSERT_TRUE(AcceptMiniBlock(Shared(again), accept, Params(), &pindex, true, nullptr, true));
    // The scratch view keeps the attempt away from the real coin state.
    CCoinsViewCache view(pcoinsTip);
    CValidationState state;
    EXPECT_FALSE(ConnectMiniBlock(again, state, chainActive.Tip(), pindex, view, Params()));
    int nDoS = 0;
    EXPECT_TRUE(state.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, 100);
    EXPECT_EQ(state.GetRejectReason(), "bad-txns-BIP30");
}

TEST_F(MiniBlockTest, AMiniBlockOnAChainOfOnlyTheGenesisBlockIsApplied)
{
    // A coin the genesis block's chain state holds (made up: its own coinbase is not spendable).
    const uint256 hashCoin = ArithToUint256(arith_uint256(0x5eed));
    {
        // The modifier hands its changes to the coin state when it is destroyed, so this scope has
        // to end before the coin is used.
        LOCK(cs_main);
        CCoinsModifier coins = pcoinsTip->ModifyNewCoins(hashCoin, false);
        coins->vout.assign(1, CTxOut(PELLARDS_PER_COIN, TrueScript()));
        // Height 0 makes it a coin of the genesis block, the only full block of this chain.
        coins->nHeight = 0;
        coins->nVersion = 1;
    }
    CMutableTransaction tx = SpendTrue(COutPoint(hashCoin, 0), PELLARDS_PER_COIN / 2, TrueScript());
    // In version 2 the relative lock rules apply, so they too are worked out for the first mini
    // entry, which has no predecessor.
    tx.nVersion = 2;
    const CBlock3 block = Mini(Parent(), {tx});
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), Shared(block)));
    // The made-up coin is spent and the output that replaces it can be used, so the block was
    // really applied and not just stored.
    EXPECT_FALSE(Unspent(COutPoint(hashCoin, 0)));
    EXPECT_TRUE(Unspent(COutPoint(tx.GetHash(), 0)));
}
