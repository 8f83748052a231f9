// Verifying recent blocks on a builder chain of 30 blocks: the levels and the
// depth, the progress display, damaged block and undo records, pruned blocks,
// a shutdown during the walk, and that nothing is written.
#include "connected_chain_env.h"

#include "base/clientversion.h"
#include "base/serialize.h"
#include "storage/undo.h"

#include <gmock/gmock.h>

#include <fstream>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace test;

class VerifyDBTest : public ConnectedChainTest
{
protected:
    std::vector<std::pair<std::string, int>> vProgress;

    void SetUp() override
    {
        ConnectedChainTest::SetUp();
        uiInterface.ShowProgress.connect(
            [this](const std::string& title, int n) { vProgress.emplace_back(title, n); });
    }

    /** Runs one verification on the chain-state database, as start-up does;
     *  the log it wrote goes to *pstrLog. */
    bool Verify(int nLevel, int nDepth, std::string* pstrLog = nullptr)
    {
        const size_t nLogStart = LogText().size();
        bool fResult;
        {
            CVerifyDB verify;
            fResult = verify.VerifyDB(Params(), pcoinsdb.get(), nLevel, nDepth);
        }
        if (pstrLog) *pstrLog = LogText().substr(nLogStart);
        return fResult;
    }

    /** A whole file in one read (block files are allocated in large chunks). */
    static std::string ReadWhole(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        std::string bytes(static_cast<size_t>(file.tellg()), '\0');
        file.seekg(0);
        file.read(&bytes[0], bytes.size());
        return bytes;
    }

    static std::string BlockFile(const char* prefix, int nFile)
    {
        return (GetDataDir() / "blocks" / strprintf("%s%05u.dat", prefix, nFile)).string();
    }

    static CBlockIndex* At(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }

    /** Adds one to the byte at nPos of a file; gives the old byte. */
    static char Damage(const std::string& path, size_t nPos)
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(nPos);
        char c = 0;
        file.get(c);
        file.seekp(nPos);
        file.put(static_cast<char>(c + 1));
        return c;
    }

    static void Put(const std::string& path, size_t nPos, const std::string& bytes)
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(nPos);
        file.write(bytes.data(), bytes.size());
    }
};

TEST_F(VerifyDBTest, GenesisOnlyVerifiesNothing)
{
    std::string strLog;
    EXPECT_TRUE(Verify(3, 6, &strLog));
    EXPECT_THAT(strLog, Not(HasSubstr("Verifying")));
    const std::vector<std::pair<std::string, int>> vExpected{{"Verifying blocks...", 0}, {"", 100}};
    EXPECT_EQ(vProgress, vExpected);
}

TEST_F(VerifyDBTest, LevelsAndDepthChooseTheBlocksWalked)
{
    Extend(30, static_cast<uint32_t>(GetTime() - 100));
    FlushStateToDisk();
    ASSERT_EQ(Tip()->nHeight, 30);

    struct Case {
        int nLevel;
        int nDepth;
        const char* strFirstLine;
        int nLowest;
    };
    for (const Case& c : {Case{3, 6, "Verifying last 6 blocks at level 3\n", 24},
                          Case{-1, 6, "Verifying last 6 blocks at level 0\n", 24},
                          Case{9, 6, "Verifying last 6 blocks at level 4\n", 24},
                          Case{1, 0, "Verifying last 30 blocks at level 1\n", 1},
                          Case{1, -5, "Verifying last 30 blocks at level 1\n", 1},
                          Case{2, 100, "Verifying last 30 blocks at level 2\n", 1}}) {
        std::string strLog;
        EXPECT_TRUE(Verify(c.nLevel, c.nDepth, &strLog)) << c.strFirstLine;
        EXPECT_THAT(strLog, HasSubstr(c.strFirstLine));
        for (int h = 30; h >= c.nLowest; h--)
            EXPECT_THAT(strLog, HasSubstr(strprintf("VerifyDB(): nHeight 30 pindex->nHeight: %d \n", h)))
                << c.strFirstLine;
        EXPECT_THAT(strLog, Not(HasSubstr(strprintf("pindex->nHeight: %d \n", c.nLowest - 1)))) << c.strFirstLine;
        // Below the third layout levels 3 and 4 take nothing back.
        EXPECT_THAT(strLog, HasSubstr("[DONE].\n"));
        EXPECT_THAT(strLog, HasSubstr("No coin database inconsistencies in last 0 blocks (0 transactions)\n"));
    }

    // Depth 6 at level 3: seven blocks, each shown at its share of the depth,
    // then the block below the range ends the walk.
    vProgress.clear();
    std::string strLog;
    ASSERT_TRUE(Verify(3, 6, &strLog));
    const std::vector<std::pair<std::string, int>> vExpected{
        {"Verifying blocks...", 0},  {"Verifying blocks...", 1},  {"Verifying blocks...", 16},
        {"Verifying blocks...", 33}, {"Verifying blocks...", 50}, {"Verifying blocks...", 66},
        {"Verifying blocks...", 83}, {"Verifying blocks...", 99}, {"Verifying blocks...", 99},
        {"", 100}};
    EXPECT_EQ(vProgress, vExpected);
    // A log line of the share done, when it passes a tenth, goes before the block's line.
    const std::vector<std::pair<int, int>> vShares{{0, 30}, {16, 29}, {33, 28}, {50, 27}, {66, 26}, {83, 25}, {99, 24}};
    for (const auto& share : vShares)
        EXPECT_THAT(strLog, HasSubstr(strprintf("[%d%%]...VerifyDB(): nHeight 30 pindex->nHeight: %d \n", share.first,
                                                share.second)));
}

TEST_F(VerifyDBTest, DamagedRecordsFailAtTheirLevelAndNothingIsWritten)
{
    Extend(30, static_cast<uint32_t>(GetTime() - 100));
    FlushStateToDisk();
    const CBlockIndex* p25 = At(25);
    const CBlockIndex* p27 = At(27);
    const CBlockIndex* p28 = At(28);
    const std::string strBlk = BlockFile("blk", p27->nFile);
    const std::string strRev = BlockFile("rev", p28->nFile);
    const std::string strBlkBefore = ReadWhole(strBlk);
    const std::string strRevBefore = ReadWhole(strRev);
    const uint256 hashCoinsBefore = pcoinsdb->GetBestBlock();
    ASSERT_EQ(hashCoinsBefore, Tip()->GetBlockHash());
    std::string strLog;

    // Every level passes on the sound chain and leaves files and coins as they were.
    EXPECT_TRUE(Verify(4, 0, &strLog));
    EXPECT_TRUE(ReadWhole(strBlk) == strBlkBefore) << "the block file changed";
    EXPECT_TRUE(ReadWhole(strRev) == strRevBefore) << "the undo file changed";
    EXPECT_EQ(pcoinsdb->GetBestBlock(), hashCoinsBefore);

    // The coinbase output value of block 27: 50 coins, little-endian.
    {
        const std::string strValue("\x00\xf2\x05\x2a\x01\x00\x00\x00", 8);
        const size_t nValue = strBlkBefore.find(strValue, p27->nDataPos);
        ASSERT_NE(nValue, std::string::npos);
        const char cOld = Damage(strBlk, nValue);
        EXPECT_TRUE(Verify(0, 6, &strLog));
        EXPECT_FALSE(Verify(1, 6, &strLog));
        EXPECT_THAT(strLog, HasSubstr("ERROR: VerifyDB: *** found bad block at 27, hash=" +
                                      p27->GetBlockHash().ToString() +
                                      " (bad-txnmrklroot, hashMerkleRoot mismatch (code 16))\n"));
        EXPECT_THAT(strLog, Not(HasSubstr("pindex->nHeight: 26 ")));
        EXPECT_THAT(strLog, Not(HasSubstr("No coin database")));
        Put(strBlk, nValue, std::string(1, cOld));
    }

    // The checksum of block 28's undo record, which follows the undo data.
    {
        CBlockUndo undo;
        ASSERT_TRUE(UndoReadFromDisk(undo, p28->GetUndoPos(), p28->pprev->GetBlockHash()));
        const size_t nChecksum = p28->nUndoPos + GetSerializeSize(undo, STREAM_DISK, CLIENT_VERSION);
        const char cOld = Damage(strRev, nChecksum);
        EXPECT_TRUE(Verify(1, 6, &strLog));
        EXPECT_FALSE(Verify(2, 6, &strLog));
        EXPECT_THAT(strLog, HasSubstr("ERROR: VerifyDB(): *** found bad undo data at 28, hash=" +
                                      p28->GetBlockHash().ToString() + "\n"));

        // Without the undo bit the record is not read at all.
        CBlockIndex* pEntry = At(28);
        pEntry->nStatus &= ~BLOCK_HAVE_UNDO;
        EXPECT_TRUE(Verify(2, 6, &strLog));
        pEntry->nStatus |= BLOCK_HAVE_UNDO;
        Put(strRev, nChecksum, std::string(1, cOld));
    }

    // Block 25's whole record zeroed.
    {
        const uint32_t nSize = static_cast<uint8_t>(strBlkBefore[p25->nDataPos - 4]) |
                               static_cast<uint8_t>(strBlkBefore[p25->nDataPos - 3]) << 8 |
                               static_cast<uint8_t>(strBlkBefore[p25->nDataPos - 2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(strBlkBefore[p25->nDataPos - 1])) << 24;
        Put(strBlk, p25->nDataPos, std::string(nSize, '\0'));
        EXPECT_FALSE(Verify(0, 6, &strLog));
        EXPECT_THAT(strLog, HasSubstr("ERROR: VerifyDB(): *** ReadBlockFromDisk failed at 25, hash=" +
                                      p25->GetBlockHash().ToString() + "\n"));
        Put(strBlk, p25->nDataPos, strBlkBefore.substr(p25->nDataPos, nSize));
    }
    EXPECT_TRUE(ReadWhole(strBlk) == strBlkBefore) << "the block file changed";
    EXPECT_TRUE(ReadWhole(strRev) == strRevBefore) << "the undo file changed";
    EXPECT_TRUE(Verify(2, 0, &strLog));
}

TEST_F(VerifyDBTest, PrunedBlockOrShutdownEndsTheWalkWithSuccess)
{
    Extend(30, static_cast<uint32_t>(GetTime() - 100));
    FlushStateToDisk();
    std::string strLog;

    // A pruned node stops at the first block without data.
    fPruneMode = true;
    At(26)->nStatus &= ~BLOCK_HAVE_DATA;
    EXPECT_TRUE(Verify(2, 0, &strLog));
    At(26)->nStatus |= BLOCK_HAVE_DATA;
    fPruneMode = false;
    EXPECT_THAT(strLog, HasSubstr("VerifyDB(): nHeight 30 pindex->nHeight: 27 \n"));
    EXPECT_THAT(strLog, HasSubstr("VerifyDB(): block verification stopping at height 26 (pruning, no data)\n"));
    EXPECT_THAT(strLog, Not(HasSubstr("pindex->nHeight: 26 ")));
    EXPECT_THAT(strLog, HasSubstr("No coin database inconsistencies in last 0 blocks (0 transactions)\n"));

    // A shutdown asked for while block 27 is shown ends the walk after that block.
    uiInterface.ShowProgress.connect([](const std::string&, int n) {
        if (n == 50) StartShutdown();
    });
    EXPECT_TRUE(Verify(1, 6, &strLog));
    EXPECT_THAT(strLog, HasSubstr("VerifyDB(): nHeight 30 pindex->nHeight: 27 \n"));
    EXPECT_THAT(strLog, Not(HasSubstr("pindex->nHeight: 26 ")));
    EXPECT_THAT(strLog, Not(HasSubstr("[DONE]")));
    EXPECT_THAT(strLog, Not(HasSubstr("No coin database")));
    EXPECT_EQ(vProgress.back(), std::make_pair(std::string(), 100));
}

} // namespace
