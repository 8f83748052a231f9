// The block entry point and best-chain activation on the long chain: blocks
// with an empty certificate or mini-block list are refused without touching
// the block files however often they come, and one activation call connects
// across both layout boundaries, each block read in the layout of its height.
#include "tools/chain_fixture.h"

#include "base/clientversion.h"
#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using namespace test;

/** Counts of each layout's checked-block notification, and whether every
 *  state they carried was valid. */
struct CheckedCounts {
    std::array<int, 3> n{};
    bool fAllValid = true;
};

class ActivationChainTest : public ChainFixtureTest
{
protected:
    CheckedCounts checked;
    int64_t nMaxTipAgeSaved = 0;

    void SetUp() override
    {
        ChainFixtureTest::SetUp();
        // As a node catching up: no per-block walk for the version warnings.
        nMaxTipAgeSaved = nMaxTipAge;
        nMaxTipAge = 0;
        GetMainSignals().BlockChecked.connect([this](const CBlock&, const CValidationState& s) { Count(0, s); });
        GetMainSignals().BlockChecked2.connect([this](const CBlock2&, const CValidationState& s) { Count(1, s); });
        GetMainSignals().BlockChecked3.connect([this](const CBlock3&, const CValidationState& s) { Count(2, s); });
    }

    void TearDown() override
    {
        GetMainSignals().BlockChecked.disconnect_all_slots();
        GetMainSignals().BlockChecked2.disconnect_all_slots();
        GetMainSignals().BlockChecked3.disconnect_all_slots();
        GetMainSignals().SyncTransaction.disconnect_all_slots();
        nMaxTipAge = nMaxTipAgeSaved;
        ChainFixtureTest::TearDown();
    }

    void Count(int nLayout, const CValidationState& state)
    {
        checked.n[nLayout]++;
        if (!state.IsValid()) checked.fAllValid = false;
    }

    /** A block of type Block on the tip with the given strings. */
    template <typename Block>
    static Block OnTip(const std::string& strCertificate, const std::string& strMiniBlocks)
    {
        BlockContents contents;
        contents.strCertificate = strCertificate;
        contents.strMiniBlocks = strMiniBlocks;
        LOCK(cs_main);
        return BuildBlock<Block>(BlockParent::Of(chainActive.Tip()), contents);
    }

    static const CBlockIndex* Tip()
    {
        LOCK(cs_main);
        return chainActive.Tip();
    }

    /** Every block-file statistic, the last file's number and the sizes of all blk files. */
    std::string BlockFilesPicture() const
    {
        std::string picture;
        {
            LOCK(cs_LastBlockFile);
            picture += "last=" + std::to_string(nLastBlockFile) + "\n";
            for (const CBlockFileInfo& info : vinfoBlockFile)
                picture += info.ToString() + " undo=" + std::to_string(info.nUndoBytes) + "\n";
        }
        for (fs::directory_iterator it(GetDataDir() / "blocks"); it != fs::directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (name.rfind("blk", 0) == 0) picture += name + " " + std::to_string(fs::file_size(it->path())) + "\n";
        }
        return picture;
    }

    static size_t CountLines(const std::string& text, const std::string& suffix)
    {
        size_t n = 0;
        for (const std::string& line : Lines(text))
            if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                n++;
        return n;
    }

    /** Sends `block` 100 times as a requested block from a peer: each time it
     *  is refused with the layout's notification and a valid state, the entry
     *  never fails and the block files stay as they were. Then the same block
     *  found in a block file (import) is accepted where it lies. */
    template <typename Block>
    void RefusedWhenSentAcceptedWhenImported(const Block& block, int nLayout)
    {
        const uint256 hash = block.GetHash();
        const auto pblock = std::make_shared<const Block>(block);
        const CBlockIndex* pindexTip = Tip();
        const std::string strBefore = BlockFilesPicture();
        const uintmax_t nLogBefore = LogSize();
        const CheckedCounts before = checked;
        const int nResends = 100;
        for (int i = 0; i < nResends; i++) {
            bool fNewBlock = true;
            if constexpr (std::is_same<Block, CBlock3>::value)
                EXPECT_FALSE(ProcessNewBlock(Params(), pblock, true, &fNewBlock, false));
            else
                EXPECT_FALSE(ProcessNewBlock(Params(), pblock, true, &fNewBlock));
            EXPECT_TRUE(fNewBlock) << "send " << i;
        }
        FlushStateToDisk();
        EXPECT_EQ(checked.n[nLayout] - before.n[nLayout], nResends);
        EXPECT_EQ(checked.n[0] + checked.n[1] + checked.n[2] - before.n[0] - before.n[1] - before.n[2], nResends);
        EXPECT_TRUE(checked.fAllValid);
        const std::string strLog = LogSince(nLogBefore);
        // The plain line and the error line, once each per send.
        const size_t nErrors = CountLines(strLog, " ERROR: AcceptBlock(): Certificate EMPTY");
        EXPECT_EQ(nErrors, size_t(nResends));
        EXPECT_EQ(CountLines(strLog, " AcceptBlock(): Certificate EMPTY") - nErrors, size_t(nResends));
        EXPECT_EQ(BlockFilesPicture(), strBefore);

        LOCK(cs_main);
        EXPECT_EQ(chainActive.Tip(), pindexTip);
        const auto it = mapBlockIndex.find(hash);
        ASSERT_NE(it, mapBlockIndex.end());
        CBlockIndex* pindex = it->second;
        EXPECT_EQ(pindex->nStatus & (BLOCK_FAILED_MASK | BLOCK_HAVE_DATA), 0u);

        // Import: the record lies in a block file of its own, past the last one.
        CDiskBlockPos pos;
        pos.nFile = static_cast<int>(vinfoBlockFile.size());
        pos.nPos = 0;
        ASSERT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
        CValidationState state;
        CBlockIndex* pindexAccepted = nullptr;
        EXPECT_TRUE(AcceptBlock(pblock, state, Params(), &pindexAccepted, true, &pos, nullptr))
            << FormatStateMessage(state);
        EXPECT_EQ(pindexAccepted, pindex);
        EXPECT_TRUE(pindex->nStatus & BLOCK_HAVE_DATA);
        EXPECT_EQ(pindex->GetBlockPos().nFile, pos.nFile);
        EXPECT_EQ(pindex->GetBlockPos().nPos, pos.nPos);
        Block readBack;
        ASSERT_TRUE(ReadBlockFromDisk(readBack, pindex, Params().Consensus()));
        EXPECT_EQ(readBack.GetHash(), hash);
        EXPECT_EQ(readBack.strCertificate, block.strCertificate);
    }

    /** The txids of the tip's block as read in the layout of type Block. */
    template <typename Block>
    static std::vector<uint256> TxidsAs(const CBlockIndex* pindex)
    {
        Block block;
        EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus())) << "height " << pindex->nHeight;
        std::vector<uint256> v;
        for (const auto& tx : block.vtx) v.push_back(tx->GetHash());
        return v;
    }

    /** Disconnects the tip, which must be read as a Block: the transactions
     *  the disconnection announces are that block's, the coins stand on its
     *  parent. */
    template <typename Block>
    void DisconnectAs()
    {
        LOCK(cs_main);
        const CBlockIndex* pindex = chainActive.Tip();
        const std::vector<uint256> vExpected = TxidsAs<Block>(pindex);
        std::vector<uint256> vAnnounced;
        // Transactions that re-enter the pool are announced too, without a block.
        GetMainSignals().SyncTransaction.connect([&](const CTransaction& tx, const CBlockIndex* pindexTo, int nPos) {
            if (pindexTo == nullptr) return;
            EXPECT_EQ(pindexTo, pindex->pprev);
            EXPECT_EQ(nPos, -1);
            vAnnounced.push_back(tx.GetHash());
        });
        CValidationState state;
        const bool fOk = DisconnectTip(state, Params(), false);
        GetMainSignals().SyncTransaction.disconnect_all_slots();
        ASSERT_TRUE(fOk) << "height " << pindex->nHeight << ": " << FormatStateMessage(state);
        EXPECT_EQ(vAnnounced, vExpected) << "height " << pindex->nHeight;
        EXPECT_EQ(chainActive.Tip(), pindex->pprev);
        EXPECT_EQ(pcoinsTip->GetBestBlock(), pindex->pprev->GetBlockHash());
    }

    /** The tip of the longest chain of headers in the blk files, found by
     *  python3 walking the records. */
    std::string TipInBlockFiles() const
    {
        return RunPython(R"PY(
import glob, hashlib, os, sys
magic = bytes.fromhex('fabfb5da')
height = {bytes(32): -1}
best = (-2, '')
for name in sorted(glob.glob(os.path.join(sys.stdin.readline().strip(), 'blk*.dat'))):
    data = open(name, 'rb').read()
    pos = data.find(magic)
    while pos >= 0 and pos + 88 <= len(data):
        size = int.from_bytes(data[pos + 4:pos + 8], 'little')
        header = data[pos + 8:pos + 88]
        h = hashlib.sha256(hashlib.sha256(header).digest()).digest()
        prev = header[4:36]
        if prev in height:
            height[h] = height[prev] + 1
            # A mini block shares its listing block's height (both hang on
            # the block below) and is stored first: the later record wins.
            if height[h] >= best[0]:
                best = (height[h], h[::-1].hex())
        pos = data.find(magic, pos + 8 + size)
print(best[0], best[1])
)PY",
                         (GetDataDir() / "blocks").string() + "\n");
    }
};

TEST_F(ActivationChainTest, EmptyStringsAreRefusedOnEveryResendWithoutGrowingTheBlockFiles)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("boundary"));
    ASSERT_EQ(ActiveHeight(), CHAIN_FIXTURE_BOUNDARY_TIP);
    {
        SCOPED_TRACE("CBlock2 without certificate at 218,021");
        RefusedWhenSentAcceptedWhenImported(OnTip<CBlock2>("", "none"), 1);
    }

    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    ASSERT_EQ(ActiveHeight(), CHAIN_FIXTURE_HEIGHT);
    {
        SCOPED_TRACE("CBlock3 without certificate at 305,531");
        RefusedWhenSentAcceptedWhenImported(OnTip<CBlock3>("", "none"), 2);
    }
    {
        SCOPED_TRACE("CBlock3 without mini-block list at 305,531");
        RefusedWhenSentAcceptedWhenImported(OnTip<CBlock3>("regtest-certificate", ""), 2);
    }
}

TEST_F(ActivationChainTest, OneCallConnectsAcrossBothBoundariesInTheLayoutOfEachHeight)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("boundary"));
    ASSERT_EQ(ActiveHeight(), 218020);
    ASSERT_NO_FATAL_FAILURE(DisconnectAs<CBlock2>()); // 218,020
    ASSERT_NO_FATAL_FAILURE(DisconnectAs<CBlock2>()); // 218,019
    ASSERT_NO_FATAL_FAILURE(DisconnectAs<CBlock>());  // 218,018
    ASSERT_EQ(ActiveHeight(), 218017);

    const uintmax_t nLogBefore = LogSize();
    ASSERT_TRUE(ActivateChain());
    EXPECT_EQ(ActiveHeight(), CHAIN_FIXTURE_HEIGHT);
    EXPECT_EQ(checked.n, (std::array<int, 3>{1, 87503, 9}));
    EXPECT_TRUE(checked.fAllValid);
    const std::string strLog = LogSince(nLogBefore);
    EXPECT_FALSE(LogHolds(strLog, "Failed to read block"));
    EXPECT_FALSE(LogHolds(strLog, "wrong layout"));
    {
        LOCK(cs_main);
        EXPECT_EQ(TipInBlockFiles(), std::to_string(CHAIN_FIXTURE_HEIGHT) + " " +
                                         chainActive.Tip()->GetBlockHash().GetHex() + "\n");
        EXPECT_EQ(pcoinsTip->GetBestBlock(), chainActive.Tip()->GetBlockHash());
    }

    const CBlockIndex* pindexTip = Tip();
    while (ActiveHeight() > 305522) ASSERT_NO_FATAL_FAILURE(DisconnectAs<CBlock3>());
    ASSERT_NO_FATAL_FAILURE(DisconnectAs<CBlock3>()); // 305,522
    ASSERT_NO_FATAL_FAILURE(DisconnectAs<CBlock2>()); // 305,521
    ASSERT_EQ(ActiveHeight(), 305520);

    checked = CheckedCounts();
    CValidationState state;
    ASSERT_TRUE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock3>()));
    EXPECT_EQ(Tip(), pindexTip);
    EXPECT_EQ(checked.n, (std::array<int, 3>{0, 1, 9}));
    EXPECT_TRUE(checked.fAllValid);
}

} // namespace
