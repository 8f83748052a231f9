// Block records: the bytes of each layout checked by an independent python3
// parser, the readers' failures with their exact log lines, and the writer's
// 32-bit offset range.
#include "storage/blockstore_env.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "storage/blockfileio.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "validation/chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using ::testing::HasSubstr;

namespace {

/** Reads every record of a blk file: magic, size, header hash, and how many
 *  strings lie between the header and the transactions (the one count for
 *  which the transactions end exactly where the size says). */
const char* const RECORD_PARSER = R"(
import hashlib, struct, sys

data = open(sys.stdin.readline().strip(), 'rb').read()

def compact(b, i):
    n = b[i]
    if n < 253: return n, i + 1
    w = {253: 2, 254: 4, 255: 8}[n]
    return int.from_bytes(b[i + 1:i + 1 + w], 'little'), i + 1 + w

def tx(b, i):
    i += 4
    witness = b[i] == 0 and b[i + 1] == 1
    if witness: i += 2
    nin, i = compact(b, i)
    for _ in range(nin):
        i += 36
        n, i = compact(b, i); i += n + 4
    nout, i = compact(b, i)
    for _ in range(nout):
        i += 8
        n, i = compact(b, i); i += n
    if witness:
        for _ in range(nin):
            items, i = compact(b, i)
            for _ in range(items):
                n, i = compact(b, i); i += n
    return i + 4

def body_ends_at(b, strings):
    i = 80
    for _ in range(strings):
        n, i = compact(b, i); i += n
    ntx, i = compact(b, i)
    for _ in range(ntx): i = tx(b, i)
    return i

pos = 0
while pos + 8 <= len(data) and data[pos:pos + 4] != b'\0\0\0\0':
    magic = data[pos:pos + 4].hex()
    size = struct.unpack('<I', data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    h = hashlib.sha256(hashlib.sha256(body[:80]).digest()).digest()[::-1].hex()
    fits = []
    for k in range(3):
        try:
            if body_ends_at(body, k) == size: fits.append(k)
        except (IndexError, KeyError):
            pass
    print(magic, pos, size, h, ','.join(map(str, fits)), data[pos:pos + 8].hex())
    pos += 8 + size
)";

// Fixture for tests that write block records and check them from two sides. Store and StoreAt
// place a block and return the position of its data, ParseRecords has a separate python process
// read the file, and Entry builds the index entry through which the C++ readers find the same
// bytes.
class BlockRecordsTest : public test::BlockStoreTest
{
protected:
    /** Stores a block in the layout of its height, as acceptance does. */
    template <typename Block>
    CDiskBlockPos StoreAt(const Block& block, int nHeight)
    {
        // The height decides which layout a reader will accept, so a test that pairs a block type
        // with a height outside its range is reported here, with the height, and not later as a
        // puzzling read failure.
        EXPECT_EQ(GetBlockLayout(nHeight), LayoutOf(block)) << nHeight;
        return Store(block, nHeight);
    }

    // Overload resolution on the block's static type picks the layout; the argument's contents are
    // not used.
    static BlockLayout LayoutOf(const CBlock&) { return BlockLayout::BLOCK; }
    static BlockLayout LayoutOf(const CBlock2&) { return BlockLayout::BLOCK2; }
    static BlockLayout LayoutOf(const CBlock3&) { return BlockLayout::BLOCK3; }

    // Returns one line per record: magic, start offset, size, header hash, the string counts that
    // fit, and the first eight bytes in hex. The parser starts at offset 0 of the file, so `pos`
    // serves just to choose the file. It stops at four zero bytes or at the end of the data.
    std::vector<std::string> ParseRecords(const CDiskBlockPos& pos)
    {
        // Another process sees the records once they are handed over.
        EXPECT_TRUE(WriteAllGatheredRecords());
        return test::Lines(test::RunPython(RECORD_PARSER, GetBlockPosFilename(pos, "blk").string() + "\n"));
    }

    /** An index entry for a stored block. */
    static CBlockIndex Entry(const uint256& hash, int nHeight, const CDiskBlockPos& pos)
    {
        CBlockIndex entry;
        // The entry keeps the address of the hash, not a copy. The caller must pass a named
        // variable that outlives the entry; a temporary would leave a dangling pointer.
        entry.phashBlock = &hash;
        entry.nHeight = nHeight;
        entry.nFile = pos.nFile;
        // This is the position of the block's data, after the eight bytes of magic and size, as
        // WriteBlockToDisk leaves it in `pos`.
        entry.nDataPos = pos.nPos;
        entry.nStatus = BLOCK_HAVE_DATA;
        return entry;
    }
};

} // namespace

TEST_F(BlockRecordsTest, MagicOfEachNetworkAndTheMainGenesisRecord)
{
    const CBlock& genesis = Params("main").Genesis();
    CDiskBlockPos pos(0, 0);
    for (const char* chain : {"main", "test", "regtest"}) {
        ASSERT_TRUE(WriteBlockToDisk(genesis, pos, Params(chain).MessageStart()));
        // The write has already moved `pos` over the eight bytes of magic and size, so what
        // remains of the record is its 229 bytes of data. The starts are therefore 0, 8 + 229 =
        // 237 and 237 + 237 = 474.
        pos.nPos += 237 - 8;
    }
    const std::vector<std::string> records = ParseRecords(pos);
    const std::string hash = "00000000ea6f4df6619b9eb0fdd6cea749ed94bac5b9ee42ce9c12a3c7325cc2";
    // The header hash is the same on each line because the magic lies outside the hashed header.
    // The size 229 is 0xe5, stored little-endian as e5000000, and the fifth field 0 says that no
    // string precedes the transactions.
    EXPECT_EQ(records, (std::vector<std::string>{
                           "f9beb4d9 0 229 " + hash + " 0 f9beb4d9e5000000",
                           "0b110907 237 229 " + hash + " 0 0b110907e5000000",
                           "fabfb5da 474 229 " + hash + " 0 fabfb5dae5000000",
                       }));
}

TEST_F(BlockRecordsTest, LayoutsAtTheirBoundaryHeights)
{
    const CBlock b1 = test::MakeBlock<CBlock>(rng, 2);
    const CBlock2 b2 = test::MakeBlock<CBlock2>(rng, 3);
    const CBlock2 b3 = test::MakeBlock<CBlock2>(rng, 1);
    const CBlock3 b4 = test::MakeBlock<CBlock3>(rng, 2);
    // The heights sit on both sides of each change of layout: 218018 is the last for CBlock,
    // 218019 and 305521 are the first and last for CBlock2, and 305522 is the first for CBlock3.
    // The first position is enough for the parser, which walks on from record to record.
    const CDiskBlockPos pos = StoreAt(b1, 218018);
    StoreAt(b2, 218019);
    StoreAt(b3, 305521);
    StoreAt(b4, 305522);

    const std::vector<std::string> records = ParseRecords(pos);
    ASSERT_EQ(records.size(), 4u);
    const uint256 hashes[] = {b1.GetHash(), b2.GetHash(), b3.GetHash(), b4.GetHash()};
    // The parser lists each string count from 0 to 2 that makes the body end exactly at its size.
    // Comparing with a single digit also demands that no other count fits; an ambiguous record
    // would print something like "0,1".
    const char* const strings[] = {"0", "1", "1", "2"};
    for (size_t i = 0; i < 4; ++i) {
        std::vector<std::string> fields;
        std::istringstream in(records[i]);
        for (std::string f; in >> f;) fields.push_back(f);
        // When no count fits, the fifth column is empty and the stream skips it, leaving five
        // fields. The assertion stops the test before such a line is indexed.
        ASSERT_EQ(fields.size(), 6u) << records[i];
        EXPECT_EQ(fields[0], "fabfb5da");
        EXPECT_EQ(fields[3], hashes[i].GetHex());
        EXPECT_EQ(fields[4], strings[i]) << "record " << i;
    }

    // The third layout with a 300-byte certificate and the list "none":
    // header, 3 + 300, 5, then the transactions as they are serialised alone.
    CDataStream txs(STREAM_DISK, CLIENT_VERSION);
    // Serialising the vector writes the transaction count as well, so txs.size() covers everything
    // after the two strings. A length of 300 needs the marker byte 253 and two more bytes, hence 3
    // + 300; "none" takes one length byte and four characters, hence 5.
    txs << b4.vtx;
    std::istringstream last(records[3]);
    std::string magic, start;
    unsigned int nSize = 0;
    last >> magic >> start >> nSize;
    EXPECT_EQ(nSize, 80u + 3 + 300 + 5 + txs.size());
}

TEST_F(BlockRecordsTest, EveryLayoutReadsBackByPositionAndEntry)
{
    const CBlock b1 = test::MakeBlock<CBlock>(rng, 2);
    const CBlock2 b2 = test::MakeBlock<CBlock2>(rng, 3);
    const CBlock3 b3 = test::MakeBlock<CBlock3>(rng, 4);
    // The hashes are named locals because the entries below point at them until the last read.
    const uint256 h1 = b1.GetHash(), h2 = b2.GetHash(), h3 = b3.GetHash();
    const CBlockIndex e1 = Entry(h1, 5, StoreAt(b1, 5));
    const CBlockIndex e2 = Entry(h2, 218019, StoreAt(b2, 218019));
    const CBlockIndex e3 = Entry(h3, 400000, StoreAt(b3, 400000));

    CBlock r1;
    CBlock2 r2;
    CBlock3 r3, r4;
    ASSERT_TRUE(ReadBlockFromDisk(r1, &e1, Consensus()));
    ASSERT_TRUE(ReadBlockFromDisk(r2, &e2, Consensus()));
    ASSERT_TRUE(ReadBlockFromDisk(r3, &e3, Consensus()));
    // The Check variant must accept the same entry as the logging reader;
    // ReadFailuresAndTheirLines covers its refusals.
    ASSERT_TRUE(ReadBlockFromDiskCheck(r4, &e3, Consensus()));
    EXPECT_EQ(r1.vtx.size(), 2u);
    EXPECT_EQ(r2.strCertificate, b2.strCertificate);
    EXPECT_EQ(r3.strMiniBlocks, "none");
    EXPECT_EQ(r4.GetHash(), h3);
    for (size_t i = 0; i < b3.vtx.size(); ++i) EXPECT_EQ(r3.vtx[i]->GetHash(), b3.vtx[i]->GetHash());
}

TEST_F(BlockRecordsTest, ReadFailuresAndTheirLines)
{
    const CBlock3 good = test::MakeBlock<CBlock3>(rng, 2);
    const CBlock3 other = test::MakeBlock<CBlock3>(rng, 1);
    CBlock3 weak = test::MakeBlock<CBlock3>(rng, 1);
    // MakeBlock searched its nonce for the easiest target, so tightening nBits afterwards leaves a
    // header without enough work. The assertion below rules out a hash that meets the harder
    // target by luck.
    weak.nBits = 0x1d00ffff; // within regtest's limit, far beyond this header's work
    ASSERT_FALSE(CheckProofOfWork(weak.GetHash(), weak.nBits, Consensus()));

    const int H = 305522;
    // nBits is part of the hashed header, so the weak block's hash has to be taken after the
    // change above.
    const uint256 hGood = good.GetHash(), hOther = other.GetHash(), hWeak = weak.GetHash();
    const CDiskBlockPos posGood = Store(good, H);
    const CDiskBlockPos posWeak = Store(weak, H);
    LogText();

    struct Case {
        const char* name;
        CBlockIndex entry;
        std::string strLine;
    };
    CBlockIndex noData = Entry(hGood, H, posGood);
    // The file number and offset stay filled in, yet without the have-data flag the entry yields a
    // null position, which is why the expected line shows nFile=-1, nPos=0.
    noData.nStatus = 0;
    // The record at this position is valid in itself, with proper work and the right layout for
    // the height, so the comparison of hashes is what must refuse it.
    const CBlockIndex wrongHash = Entry(hOther, H, posGood);
    const Case cases[] = {
        {"no data", noData, "ERROR: ReadBlockFromDisk: OpenBlockFile failed for CBlockDiskPos(nFile=-1, nPos=0)"},
        {"weak header", Entry(hWeak, H, posWeak),
         "ERROR: ReadBlockFromDisk: Errors in block header at " + posWeak.ToString()},
        {"another block", wrongHash,
         "ERROR: ReadBlockFromDisk(CBlock&, CBlockIndex*): GetHash() doesn't match index for " + wrongHash.ToString() +
             " at " + posGood.ToString()},
        {"layout of another height", Entry(hGood, H - 1, posGood),
         "ERROR: ReadBlockFromDisk: wrong layout for height 305521 at " + posGood.ToString()},
    };
    // The order matters: the quiet reader runs first and must leave no ERROR in the log, then the
    // logging reader must add its line. The reset at the end keeps that line from failing the next
    // case's quiet check.
    for (const Case& c : cases) {
        CBlock3 block;
        EXPECT_FALSE(ReadBlockFromDiskCheck(block, &c.entry, Consensus())) << c.name;
        EXPECT_EQ(LogText().find("ERROR"), std::string::npos) << c.name;
        EXPECT_FALSE(ReadBlockFromDisk(block, &c.entry, Consensus())) << c.name;
        const std::vector<std::string> lines = test::Lines(LogText());
        ASSERT_FALSE(lines.empty()) << c.name;
        // Comparing the end of the last line leaves room for a prefix before the message and for
        // earlier lines from lower layers.
        EXPECT_THAT(lines.back(), testing::EndsWith(c.strLine)) << c.name;
        ResetLog();
    }

    // The hash check is the same, with the same text, for the other two layouts.
    const CBlock b1 = test::MakeBlock<CBlock>(rng, 1);
    const CBlock2 b2 = test::MakeBlock<CBlock2>(rng, 1);
    // Heights 7 and 250000 belong to the first and second layout, so both reads get past the
    // layout check and fail on the hash.
    const CDiskBlockPos pos1 = Store(b1, 7), pos2 = Store(b2, 250000);
    const CBlockIndex e1 = Entry(hOther, 7, pos1), e2 = Entry(hOther, 250000, pos2);
    CBlock r1;
    CBlock2 r2;
    EXPECT_FALSE(ReadBlockFromDisk(r1, &e1, Consensus()));
    EXPECT_FALSE(ReadBlockFromDisk(r2, &e2, Consensus()));
    const std::string log = LogText();
    // The expected text says CBlock& for the CBlock2 read too. The closing newline pins the end of
    // the message, since a substring match would otherwise allow trailing text.
    for (const CBlockIndex* e : {&e1, &e2}) {
        EXPECT_THAT(log, HasSubstr("ERROR: ReadBlockFromDisk(CBlock&, CBlockIndex*): GetHash() doesn't match index for " +
                                   e->ToString() + " at " + e->GetBlockPos().ToString() + "\n"));
    }
}

TEST_F(BlockRecordsTest, CutRecordsAndMissingFiles)
{
    const CBlock3 block = test::MakeBlock<CBlock3>(rng, 3);
    CDiskBlockPos pos(0, 0);
    ASSERT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
    const fs::path path = GetBlockPosFilename(pos, "blk");
    ASSERT_TRUE(WriteAllGatheredRecords());
    // The last transaction ends with an 8-byte amount, a length byte, a 2-byte script and a 4-byte
    // lock time. Cutting 10 bytes ends the file inside that amount, so the header still reads and
    // the failure comes from deserialising the transactions.
    fs::resize_file(path, fs::file_size(path) - 10);
    LogText();

    CBlock3 read;
    EXPECT_FALSE(ReadBlockFromDiskCheck(read, pos, Consensus()));
    EXPECT_EQ(LogText().find("ERROR"), std::string::npos);
    EXPECT_FALSE(ReadBlockFromDisk(read, pos, Consensus()));
    std::vector<std::string> lines = test::Lines(LogText());
    ASSERT_FALSE(lines.empty());
    // The start and the end of the message are matched apart, because the exception's own text may
    // continue between them.
    EXPECT_THAT(lines.back(), HasSubstr("ERROR: ReadBlockFromDisk: Deserialize or I/O error - CAutoFile::read: end of file"));
    EXPECT_THAT(lines.back(), testing::EndsWith(" at CBlockDiskPos(nFile=0, nPos=8)"));

    // A position in a file that does not exist.
    ResetLog();
    EXPECT_FALSE(ReadBlockFromDisk(read, CDiskBlockPos(9, 8), Consensus()));
    lines = test::Lines(LogText());
    // Exactly two lines: one from opening the file, naming its path, and one from the reader,
    // naming the position.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("Unable to open file " + GetBlockPosFilename(CDiskBlockPos(9, 0), "blk").string()));
    EXPECT_THAT(lines[1], testing::EndsWith("ERROR: ReadBlockFromDisk: OpenBlockFile failed for CBlockDiskPos(nFile=9, nPos=8)"));
}

TEST_F(BlockRecordsTest, SilentReadsGiveTheBlockAskedForOrFailWithoutATrace)
{
    const CBlock3 block = test::MakeBlock<CBlock3>(rng, 3);
    CDiskBlockPos pos(0, 0);
    ASSERT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
    // The records gathered in memory go to the file before it is measured and cut.
    ASSERT_TRUE(WriteAllGatheredRecords());
    const fs::path path = GetBlockPosFilename(pos, "blk");
    // The second copy starts where the first one ends, so cutting the tail of the file damages the
    // second and leaves the first readable.
    CDiskBlockPos posCut(0, static_cast<unsigned int>(fs::file_size(path)));
    ASSERT_TRUE(WriteBlockToDisk(block, posCut, Params().MessageStart()));
    ASSERT_TRUE(WriteAllGatheredRecords());
    fs::resize_file(path, fs::file_size(path) - 10);
    ResetLog();
    // This snapshot is the baseline: the log must still equal it after the successful read, the
    // failures and the missing folder.
    const std::string strLog = LogText();

    CBlock3 read;
    ASSERT_TRUE(ReadBlockFromDiskSilently(read, pos, block.GetHash(), Consensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());
    struct Case {
        const char* name;
        CDiskBlockPos pos;
        uint256 hash;
    };
    // The first case points at an intact record and differs in the hash alone, so a valid block
    // that is not the one asked for must count as a failure.
    const Case cases[] = {
        {"another block's hash", pos, uint256S("01")},
        {"cut record", posCut, block.GetHash()},
        {"missing file", CDiskBlockPos(9, 8), block.GetHash()},
        {"no position", CDiskBlockPos(), block.GetHash()},
    };
    for (const Case& c : cases) EXPECT_FALSE(ReadBlockFromDiskSilently(read, c.pos, c.hash, Consensus())) << c.name;
    EXPECT_EQ(LogText(), strLog);

    // Without a blocks folder: none is made.
    fs::remove_all(path.parent_path());
    EXPECT_FALSE(ReadBlockFromDiskSilently(read, pos, block.GetHash(), Consensus()));
    EXPECT_FALSE(fs::exists(path.parent_path()));
    EXPECT_EQ(LogText(), strLog);
}

TEST_F(BlockRecordsTest, RecordsEndWithinTheLargestFileOffset)
{
    const CBlock3 block = test::MakeBlock<CBlock3>(rng, 2);
    // The added 8 are the magic and size in front of the data. Here the data takes 80 + 303 + 5 +
    // 1 + 2 * 102 = 593 bytes, so the record is 601 bytes long.
    const uint32_t nRecord = static_cast<uint32_t>(GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION)) + 8;

    // Ending on the last offset is fine (the file is sparse up to there).
    const uint32_t nLastStart = std::numeric_limits<uint32_t>::max() - nRecord + 1;
    CDiskBlockPos pos(0, nLastStart);
    ASSERT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
    EXPECT_EQ(pos, CDiskBlockPos(0, nLastStart + 8));
    CBlock3 read;
    ASSERT_TRUE(ReadBlockFromDisk(read, pos, Consensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());

    // One byte further, or from 0xFFFFFFFB on, the data position would wrap: refused, nothing written.
    for (const uint32_t nStart : {nLastStart + 1, 0xFFFFFFFBu}) {
        ResetLog();
        // File 1 has not been written in this test, while file 0 exists from the part above, so
        // its absence afterwards proves that the refusal came before the file was opened for
        // writing.
        pos = CDiskBlockPos(1, nStart);
        EXPECT_FALSE(WriteBlockToDisk(block, pos, Params().MessageStart())) << nStart;
        // A refused write leaves the caller's position as it was, and the log line below relies on
        // that when it prints `pos`.
        EXPECT_EQ(pos, CDiskBlockPos(1, nStart));
        EXPECT_FALSE(fs::exists(GetBlockPosFilename(pos, "blk"))) << nStart;
        const std::vector<std::string> lines = test::Lines(LogText());
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), testing::EndsWith("ERROR: WriteBlockToDisk: a record of " + std::to_string(nRecord) +
                                                    " bytes at " + pos.ToString() +
                                                    " would end past the largest file offset"));
    }
}
