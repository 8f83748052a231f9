// Importing block files: the record scanner over garbage, bad sizes and a cut
// record; the order of records in a reindex and in a foreign file; every
// record decoded in the layout of its parent's height across both layout
// boundaries, checked against the stored bytes by a python3 parser; an error
// state ending a file; third-layout blocks listing "Empty" routed to
// mini-block acceptance, in order and as waiting children.
#include "validation/flush_env.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "storage/blockimport.h"
#include "support/oracle.h"
#include "util/indextree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using namespace test;

namespace {

std::string LE32(uint32_t n)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return s;
}

std::string Magic()
{
    const auto& magic = Params().MessageStart();
    return std::string(reinterpret_cast<const char*>(magic), sizeof(magic));
}

template <typename Block>
std::string Body(const Block& block)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << block;
    return ss.str();
}

std::string Body(const AnyBlock& block)
{
    return std::visit([](const auto& b) { return Body(b); }, block);
}

/** A blk-format record: magic, size, block. */
template <typename Block>
std::string Record(const Block& block)
{
    const std::string body = Body(block);
    return Magic() + LE32(static_cast<uint32_t>(body.size())) + body;
}

uint256 HashOf(const AnyBlock& block)
{
    return HeaderOf(block).GetHash();
}

class BlockImportTest : public FlushTest
{
protected:
    void SetUp() override
    {
        FlushTest::SetUp();
        SetArgs({"-datadir=" + tmp.path(), "-debug"});
        SetLogSwitchesFromArgs();
        ForgetWaitingBlocksForTest();
        fs::create_directories(GetDataDir() / "blocks");
    }

    void TearDown() override
    {
        ForgetWaitingBlocksForTest();
        mempool.clear();
        UnloadBlockIndex();
        FlushTest::TearDown();
    }

    /** The node as start-up leaves it: the genesis block stored and active. */
    void StartWithGenesis()
    {
        ASSERT_TRUE(LoadBlockIndex(Params()));
        ASSERT_TRUE(InitBlockIndex(Params()));
        CValidationState state;
        ASSERT_TRUE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
    }

    std::string FilePath(const std::string& name) const { return tmp.path() + "/" + name; }

    std::string BlkPath(int nFile) const { return GetBlockPosFilename(CDiskBlockPos(nFile, 0), "blk").string(); }

    /** Imports a file on a fresh thread (which reads the debug categories);
     *  with nFile >= 0 as a reindex of blk file nFile. */
    int Import(const std::string& path, int nFile = -1, int totalLoaded = 0)
    {
        int nLoaded = -1;
        OnNewThread([&] {
            FILE* file = std::fopen(path.c_str(), "rb");
            ASSERT_NE(file, nullptr);
            CDiskBlockPos pos(nFile, 0);
            nLoaded = LoadExternalBlockFile(Params(), file, nFile >= 0 ? &pos : nullptr, totalLoaded);
        });
        return nLoaded;
    }

    static const CBlockIndex* Entry(const uint256& hash)
    {
        LOCK(cs_main);
        const auto it = mapBlockIndex.find(hash);
        return it == mapBlockIndex.end() ? nullptr : it->second;
    }

    static bool HaveData(const uint256& hash)
    {
        const CBlockIndex* pindex = Entry(hash);
        return pindex && (pindex->nStatus & BLOCK_HAVE_DATA);
    }

    static BlockParent GenesisParent() { return BlockParent::Of(Params().Genesis(), 0); }

    /** What the log gained since `nFrom` bytes. */
    std::string LogSince(size_t nFrom) { return LogText().substr(nFrom); }
};

TEST_F(BlockImportTest, ScannerSkipsGarbageAndBadSizesAndReportsCutRecords)
{
    StartWithGenesis();
    const std::string m = Magic();
    struct Case {
        const char* name;
        std::function<std::string(const std::vector<AnyBlock>&)> file;
        int nLoaded;
        std::vector<std::string> vLines;
    };
    const std::vector<Case> cases = {
        {"garbage around records",
         [&](const std::vector<AnyBlock>& v) {
             return std::string("\x00\x01garbage", 9) + Record(std::get<CBlock>(v[0])) + "noise" + m.substr(0, 3) +
                    Record(std::get<CBlock>(v[1])) + std::string(300, '\x7f');
         },
         2,
         {"LoadExternalBlockFile: isLoadblock: true, total loaded: 0\n", "Loaded 2 blocks from external file in "}},
        {"lone first magic byte costs one byte",
         [&](const std::vector<AnyBlock>& v) { return m.substr(0, 1) + Record(std::get<CBlock>(v[0])); },
         1,
         {}},
        {"size 79",
         [&](const std::vector<AnyBlock>& v) { return m + LE32(79) + Record(std::get<CBlock>(v[0])); },
         1,
         {"LoadExternalBlockFile: MAX_BLOCK_SERIALIZED_SIZE: 45000000\n", "LoadExternalBlockFile: nSize: 79\n"}},
        {"size 45000001",
         [&](const std::vector<AnyBlock>& v) { return m + LE32(45000001) + Record(std::get<CBlock>(v[0])); },
         1,
         {"LoadExternalBlockFile: MAX_BLOCK_SERIALIZED_SIZE: 45000000\n", "LoadExternalBlockFile: nSize: 45000001\n"}},
        {"cut inside the last record",
         [&](const std::vector<AnyBlock>& v) {
             const std::string last = Record(std::get<CBlock>(v[1]));
             return Record(std::get<CBlock>(v[0])) + last.substr(0, last.size() - 5);
         },
         1,
         {"LoadExternalBlockFile: 1. nHeight: 0\n", "LoadExternalBlockFile: 1. nRewind: ",
          "LoadExternalBlockFile: 1. nLoaded: 1\n",
          "LoadExternalBlockFile: 1. Deserialize or I/O error - CBufferedFile::Fill: end of file"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh blocks on the genesis block for every case.
        const std::vector<AnyBlock> blocks = BuildChain(GenesisParent(), 2);
        const std::string path = FilePath("case" + std::to_string(n++));
        WriteFile(path, c.file(blocks));
        const size_t nLog = LogText().size();
        EXPECT_EQ(Import(path), c.nLoaded);
        for (int i = 0; i < 2; i++) EXPECT_EQ(HaveData(HashOf(blocks[i])), i < c.nLoaded);
        const std::string log = LogSince(nLog);
        for (const std::string& line : c.vLines) EXPECT_THAT(log, HasSubstr(line));

    }
}

TEST_F(BlockImportTest, ScannerFindsRecordsAcrossTheReaderBufferEdge)
{
    // The reader's first fill ends at CBufferedFile::FIRST_SIZE bytes; the
    // second record's magic is put around that edge, after filler full of
    // partial magics (the first magic byte repeated, then the second one),
    // and right after one more first byte.
    StartWithGenesis();
    const std::string m = Magic();
    const uint64_t nEdge = CBufferedFile::FIRST_SIZE;
    const std::string strPartial = m.substr(0, 1) + m.substr(0, 2) + std::string(1, '\0');
    for (const int nOffset : {-40, -8, -4, -3, -2, -1, 0, 1}) {
        SCOPED_TRACE(nOffset);
        const std::vector<AnyBlock> blocks = BuildChain(GenesisParent(), 2);
        std::string file = Record(std::get<CBlock>(blocks[0]));
        const uint64_t nMagicAt = nEdge + nOffset;
        while (file.size() + strPartial.size() < nMagicAt - 1) file += strPartial;
        file += std::string(nMagicAt - 1 - file.size(), '\x7f') + m.substr(0, 1);
        ASSERT_EQ(file.size(), nMagicAt);
        file += Record(std::get<CBlock>(blocks[1])) + strPartial;
        const std::string path = FilePath("edge" + std::to_string(nOffset + 100));
        WriteFile(path, file);
        EXPECT_EQ(Import(path), 2);
        EXPECT_TRUE(HaveData(HashOf(blocks[0])));
        EXPECT_TRUE(HaveData(HashOf(blocks[1])));
    }
}

TEST_F(BlockImportTest, ReindexAcceptsChildrenAfterTheirParentsAndWritesNothing)
{
    // A reindex: the index is empty and the genesis block comes from the files.
    ASSERT_TRUE(LoadBlockIndex(Params()));
    const CBlock& genesis = Params().Genesis();
    const std::vector<AnyBlock> b = BuildChain(GenesisParent(), 4);
    // blk00000: genesis, b2 before its parent b1, then b4 whose parent comes in blk00001.
    const std::vector<std::string> vRecords0 = {Record(genesis), Record(std::get<CBlock>(b[1])),
                                                Record(std::get<CBlock>(b[0])), Record(std::get<CBlock>(b[3]))};
    std::string file0;
    std::vector<unsigned int> vPos0;
    for (const std::string& r : vRecords0) {
        vPos0.push_back(static_cast<unsigned int>(file0.size() + 8));
        file0 += r;
    }
    WriteFile(BlkPath(0), file0);
    WriteFile(BlkPath(1), Record(std::get<CBlock>(b[2])));
    const std::string blk0 = ReadFile(BlkPath(0)), blk1 = ReadFile(BlkPath(1));

    const size_t nLog = LogText().size();
    const int nLoaded0 = Import(BlkPath(0), 0, 0);
    EXPECT_EQ(nLoaded0, 3); // genesis, b1 and its waiting child b2
    {
        LOCK(cs_main);
        ASSERT_NE(chainActive.Tip(), nullptr);
        EXPECT_EQ(chainActive.Tip()->GetBlockHash(), genesis.GetHash()); // activated at once, and only it
    }
    EXPECT_FALSE(HaveData(HashOf(b[3])));
    EXPECT_EQ(Import(BlkPath(1), 1, nLoaded0), 2); // b3 and the b4 waiting since blk00000
    const std::string log = LogSince(nLog);
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: isLoadblock: false, total loaded: 0\n"));
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: isLoadblock: false, total loaded: 3\n"));
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: Processing out of order child " + HashOf(b[1]).ToString() +
                               " of " + HashOf(b[0]).ToString() + "\n"));
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: Processing out of order child " + HashOf(b[3]).ToString() +
                               " of " + HashOf(b[2]).ToString() + "\n"));

    // Every entry points where its record lies.
    const std::vector<std::pair<uint256, CDiskBlockPos>> vExpected = {
        {genesis.GetHash(), CDiskBlockPos(0, vPos0[0])}, {HashOf(b[1]), CDiskBlockPos(0, vPos0[1])},
        {HashOf(b[0]), CDiskBlockPos(0, vPos0[2])},      {HashOf(b[3]), CDiskBlockPos(0, vPos0[3])},
        {HashOf(b[2]), CDiskBlockPos(1, 8)}};
    for (const auto& e : vExpected) {
        const CBlockIndex* pindex = Entry(e.first);
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(pindex->GetBlockPos(), e.second);
    }

    CValidationState state;
    ASSERT_TRUE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
    {
        LOCK(cs_main);
        EXPECT_EQ(chainActive.Height(), 4);
        EXPECT_EQ(chainActive.Tip()->GetBlockHash(), HashOf(b[3]));
    }
    FlushStateToDisk();
    EXPECT_TRUE(ReadFile(BlkPath(0)) == blk0);
    EXPECT_TRUE(ReadFile(BlkPath(1)) == blk1);
}

TEST_F(BlockImportTest, ForeignFileDropsChildBeforeItsParent)
{
    StartWithGenesis();
    const std::vector<AnyBlock> b = BuildChain(GenesisParent(), 2);
    const std::string path = FilePath("foreign.dat");
    WriteFile(path, Record(std::get<CBlock>(b[1])) + Record(std::get<CBlock>(b[0])));
    const size_t nLog = LogText().size();
    EXPECT_EQ(Import(path), 1);
    EXPECT_TRUE(HaveData(HashOf(b[0])));
    EXPECT_FALSE(HaveData(HashOf(b[1])));
    const std::string log = LogSince(nLog);
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: Out of order block " + HashOf(b[1]).ToString() + ", parent " +
                               HashOf(b[0]).ToString() + " not known\n"));
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: Out of order block(" + HashOf(b[1]).ToString() + "), parent(" +
                               HashOf(b[0]).ToString() + ") not known\n"));
    EXPECT_THAT(log, Not(HasSubstr("Processing out of order child")));
    // Imported again, the file now finds the parent known: only the child is
    // new; a third time nothing is.
    EXPECT_EQ(Import(path), 1);
    EXPECT_TRUE(HaveData(HashOf(b[1])));
    EXPECT_EQ(Import(path), 0);
}

/** Reads the records of a blk-format file and compares them with the record
 *  of each given (file, data offset) of the node's blk files, in order. */
const char* const RECORD_COMPARE = R"(
import hashlib, struct, sys

lines = sys.stdin.read().split()
magic = bytes.fromhex(lines[0])
src = open(lines[1], 'rb').read()
blkdir = lines[2]
wanted = [(int(lines[i]), int(lines[i + 1])) for i in range(3, len(lines), 2)]

records = []
i = 0
while i + 8 <= len(src):
    assert src[i:i + 4] == magic, 'magic at %d' % i
    size, = struct.unpack_from('<I', src, i + 4)
    records.append(src[i + 8:i + 8 + size])
    i += 8 + size
assert i == len(src)
assert len(records) == len(wanted), (len(records), len(wanted))
for rec, (nfile, pos) in zip(records, wanted):
    blk = open('%s/blk%05d.dat' % (blkdir, nfile), 'rb').read()
    assert blk[pos - 8:pos - 4] == magic
    size, = struct.unpack_from('<I', blk, pos - 4)
    stored = blk[pos:pos + size]
    assert stored == rec, 'record at %d differs' % pos
    # the header hash names the same block
    assert hashlib.sha256(hashlib.sha256(stored[:80]).digest()).digest() == \
        hashlib.sha256(hashlib.sha256(rec[:80]).digest()).digest()
print(len(records))
)";

TEST_F(BlockImportTest, RecordsAreDecodedInTheLayoutOfTheirParentsHeight)
{
    StartWithGenesis();
    fCheckBlockIndex = false; // a walk of the whole index per block is too slow here
    // The index holds headers up to 305,515 without data, as after a header sync.
    IndexTree tree(true);
    CBlockIndex* pgenesisEntry = const_cast<CBlockIndex*>(Entry(Params().Genesis().GetHash()));
    CBlockIndex* ptip = tree.Extend(pgenesisEntry, BLOCK3_START_HEIGHT - 7, 0x20000000,
                                    static_cast<uint32_t>(GetTime() - 2 * BLOCK3_START_HEIGHT));
    ASSERT_EQ(ptip->nHeight, 305515);

    struct Span {
        int nParentHeight;
        int n;
    };
    int nFile = 0;
    for (const Span& span : {Span{218014, 16}, Span{305515, 15}}) {
        SCOPED_TRACE(span.nParentHeight);
        // Each block followed by a stale sibling on the same parent.
        std::vector<AnyBlock> vBlocks;
        BlockParent parent = BlockParent::Of(ptip->GetAncestor(span.nParentHeight));
        for (const AnyBlock& block : BuildChain(parent, span.n, parent.nTime + 1)) {
            const int nHeight = parent.nHeight + 1;
            vBlocks.push_back(block);
            BlockContents contents;
            contents.nTime = parent.nTime + 2;
            vBlocks.push_back(BuildBlockForHeight(parent, contents));
            parent = BlockParent::Of(HeaderOf(block), nHeight);
        }
        std::string file;
        for (const AnyBlock& block : vBlocks) file += Magic() + LE32(Body(block).size()) + Body(block);
        const std::string path = FilePath("span" + std::to_string(nFile++));
        WriteFile(path, file);

        // The running count (0) would choose CBlock; the parents choose correctly.
        EXPECT_EQ(Import(path), static_cast<int>(vBlocks.size()));
        std::ostringstream input;
        const std::string m = Magic();
        input << HexStr(m.begin(), m.end()) << "\n" << path << "\n" << (GetDataDir() / "blocks").string() << "\n";
        for (const AnyBlock& block : vBlocks) {
            const CBlockIndex* pindex = Entry(HashOf(block));
            ASSERT_NE(pindex, nullptr);
            ASSERT_TRUE(pindex->nStatus & BLOCK_HAVE_DATA);
            input << pindex->nFile << " " << pindex->nDataPos << "\n";
        }
        FlushBlockFile();
        EXPECT_EQ(RunPython(RECORD_COMPARE, input.str()), std::to_string(vBlocks.size()) + "\n");
    }
    {
        // The blocks above the index-only entries stay unlinked; forget them
        // before the tree takes its entries back.
        LOCK(cs_main);
        mapBlocksUnlinked.clear();
    }
}

TEST_F(BlockImportTest, AnErrorStateEndsTheFileKeepingWhatWasAccepted)
{
    StartWithGenesis();
    const std::vector<AnyBlock> b = BuildChain(GenesisParent(), 3);
    std::string file;
    for (const AnyBlock& block : b) file += Record(std::get<CBlock>(block));
    const std::string path = FilePath("full-disk.dat");
    WriteFile(path, file);
    {
        // The first block still fits the allocated chunk; the second needs a
        // new one on a volume that has no room left.
        LOCK(cs_LastBlockFile);
        vinfoBlockFile[0].nBlockBytes = BLOCK_FILE_CHUNK_BYTES - static_cast<unsigned int>(file.size() / 3) - 20;
    }
    FreeBytes() = 0;
    EXPECT_EQ(Import(path), 1);
    EXPECT_TRUE(HaveData(HashOf(b[0])));
    EXPECT_FALSE(HaveData(HashOf(b[1])));
    EXPECT_EQ(Entry(HashOf(b[2])), nullptr); // never read
    EXPECT_TRUE(ShutdownRequested());
}

TEST_F(BlockImportTest, EmptyListedThirdLayoutBlocksGoToMiniAcceptance)
{
    StartWithGenesis();
    fCheckBlockIndex = false;
    IndexTree tree(true);
    CBlockIndex* pgenesisEntry = const_cast<CBlockIndex*>(Entry(Params().Genesis().GetHash()));
    CBlockIndex* ptip = tree.Extend(pgenesisEntry, BLOCK3_START_HEIGHT - 2, 0x20000000,
                                    static_cast<uint32_t>(GetTime() - 2 * BLOCK3_START_HEIGHT));
    ASSERT_EQ(ptip->nHeight, BLOCK3_START_HEIGHT - 2);

    // 305,521 and 305,522 stored from a foreign file, then a mini block on 305,522.
    const std::vector<AnyBlock> b = BuildChain(BlockParent::Of(ptip), 3, ptip->nTime + 1);
    const CBlock3& parent = std::get<CBlock3>(b[1]);
    BlockContents mini;
    mini.strMiniBlocks = "Empty";
    mini.nTime = parent.nTime + 5;
    const CBlock3 m1 = BuildBlock<CBlock3>(BlockParent::Of(parent, BLOCK3_START_HEIGHT), mini);
    const std::string path = FilePath("mini.dat");
    WriteFile(path, Record(std::get<CBlock2>(b[0])) + Record(parent) + Record(m1));

    size_t nLog = LogText().size();
    EXPECT_EQ(Import(path), 3);
    std::string log = LogSince(nLog);
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: YES AcceptMiniBlock(" + m1.GetHash().ToString() + "), parent(" +
                               parent.GetHash().ToString() + ") nLoaded(3) totalLoaded(3)\n"));
    EXPECT_EQ(Entry(m1.GetHash()), nullptr);
    {
        LOCK(cs_main);
        const auto it = mapMiniBlockIndex.find(m1.GetHash());
        ASSERT_NE(it, mapMiniBlockIndex.end());
        EXPECT_TRUE(it->second->nStatus & BLOCK_HAVE_DATA);
        EXPECT_EQ(it->second->nHeight, 1);
    }

    // Imported again, every record is known: no acceptance runs at all.
    nLog = LogText().size();
    EXPECT_EQ(Import(path), 0);
    log = LogSince(nLog);
    EXPECT_THAT(log, Not(HasSubstr("AcceptMiniBlock(")));
    EXPECT_THAT(log, Not(HasSubstr("AcceptBlock(")));
    EXPECT_THAT(log, HasSubstr("AcceptMiniBlock Block Import: already had block(" + m1.GetHash().ToString() +
                               ") at height(1)\n"));
    EXPECT_EQ(Entry(m1.GetHash()), nullptr);

    // A reindexed blk file holding a mini block before its parent full block:
    // the mini child waits and is read back into mini acceptance.
    const CBlock3& b3 = std::get<CBlock3>(b[2]);
    mini.nTime = b3.nTime + 5;
    const CBlock3 m2 = BuildBlock<CBlock3>(BlockParent::Of(b3, BLOCK3_START_HEIGHT + 1), mini);
    const std::string m2Record = Record(m2);
    WriteFile(BlkPath(5), m2Record + Record(b3));
    nLog = LogText().size();
    EXPECT_EQ(Import(BlkPath(5), 5), 2);
    log = LogSince(nLog);
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: Processing out of order child " + m2.GetHash().ToString() +
                               " of " + b3.GetHash().ToString() + "\n"));
    EXPECT_THAT(log, HasSubstr("LoadExternalBlockFile: YES AcceptMiniBlock(" + m2.GetHash().ToString() + ")"));
    EXPECT_EQ(Entry(m2.GetHash()), nullptr);
    {
        LOCK(cs_main);
        const auto it = mapMiniBlockIndex.find(m2.GetHash());
        ASSERT_NE(it, mapMiniBlockIndex.end());
        EXPECT_TRUE(it->second->nStatus & BLOCK_HAVE_DATA);
        EXPECT_EQ(it->second->GetBlockPos(), CDiskBlockPos(5, 8));
        mapBlocksUnlinked.clear();
    }
}

} // namespace
