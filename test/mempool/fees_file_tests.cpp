/*
 * Checks the saving and loading of fee estimates byte by byte, through the pool, through the
 * estimator alone and through the file in the data directory. FileSpec and the Put functions build
 * a file independently of the code under test, so a test can change one part and leave the rest
 * consistent. Load feeds such bytes to a pool and Written returns what a pool would save, so
 * comparing two Written results shows whether a read changed any saved state. Comparisons with a
 * built file start at byte 8, because the pool puts its own two version fields in front. The
 * numbers expected after a block come from multiplying the old averages by the decay and adding
 * what the block confirmed.
 */
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/strformat.h"
#include "base/streams.h"
#include "base/version.h"
#include "mempool/fees.h"
#include "mempool/fees_file.h"
#include "support/file_limit.h"
#include "support/oracle.h"
#include "upkeep_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A string serves as the byte buffer because it may hold zero bytes, compares whole with == and is
// cut with substr.
typedef std::string Bytes;

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) n++;
    return n;
}

// Lowest byte first whatever the host's order: 139900 becomes 7c 22 02 00, the four bytes PARSER
// expects at the start.
void PutInt(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out += static_cast<char>(v >> (8 * i));
}

void PutDouble(Bytes& out, double d)
{
    // The bits are copied into an integer because shifts do not work on a double; 0.5 comes out as
    // six zero bytes, then e0 3f.
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; i++) out += static_cast<char>(v >> (8 * i));
}

// The length prefix in front of each vector and of the rows: one byte below 253, otherwise the
// marker 0xfd and two bytes, low one first. 1001 becomes fd e9 03. Only 16 bits are kept, so n
// must not exceed 65535.
void PutCount(Bytes& out, size_t n)
{
    if (n < 253) {
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(0xfd);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
    }
}

void PutVector(Bytes& out, const std::vector<double>& v)
{
    PutCount(out, v.size());
    for (double d : v) PutDouble(out, d);
}

/** The parts of a fee-estimates file, each free to be inconsistent. */
struct FileSpec
{
    // The first four fields take 4 + 4 + 4 + 8 = 20 bytes, so the height sits at bytes 8 to 11 and
    // the decay at 12 to 19. With the defaults the whole file is 196 bytes.
    uint32_t nVersionRequired = 139900;
    uint32_t nVersionThatWrote = 160604;
    uint32_t nHeight = 77;
    double dDecay = 0.5;
    std::vector<double> bounds{1000, 2000, 5000};
    // The lengths are held apart from bounds so that they can disagree with it; a test that
    // changes the number of buckets and wants a consistent file must set all three.
    size_t nFeeSums = 3;
    size_t nTxCounts = 3;
    size_t nRows = 4;
    size_t nRowLength = 3;
    // The default matches no row index, so no row is shortened.
    size_t nShortRow = SIZE_MAX; //!< this row gets one entry fewer
    double dFeeSum = 12345.5;    //!< every bucket's fee-rate sum

    Bytes Build() const
    {
        Bytes out;
        PutInt(out, nVersionRequired);
        PutInt(out, nVersionThatWrote);
        PutInt(out, nHeight);
        PutDouble(out, dDecay);
        PutVector(out, bounds);
        PutVector(out, std::vector<double>(nFeeSums, dFeeSum));
        PutVector(out, std::vector<double>(nTxCounts, 3.25));
        PutCount(out, nRows);
        // Row r holds 0.125 * r in every bucket, so the rows rise from 0 and can be told apart:
        // row 3 holds 0.375.
        for (size_t r = 0; r < nRows; r++) PutVector(out, std::vector<double>(r == nShortRow ? nRowLength - 1 : nRowLength, 0.125 * r));
        return out;
    }
};

/** Reads `bytes` as a fee-estimates file straight into `estimator`. */
void ReadInto(CBlockPolicyEstimator& estimator, const Bytes& bytes)
{
    // Opened for reading only, so the const_cast leads to no write. The stream reads the caller's
    // buffer in place, so bytes must outlive it.
    FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION);
    int nVersions[2];
    // Both version fields have to be consumed here, since the estimator's part of the file begins
    // at the height. The required version is read but not checked, unlike in a load through the
    // pool.
    filein >> nVersions[0] >> nVersions[1];
    estimator.Read(filein, nVersions[1]);
}

Bytes ReadAll(FILE* file)
{
    Bytes out;
    // Goes back to the start and also makes the switch from writing to reading valid: a stream
    // just written to must be flushed or repositioned before it is read.
    std::rewind(file);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file)) > 0) out.append(buf, n);
    return out;
}

class FeesFileTest : public PoolTest
{
protected:
    /** The file `pool` writes. */
    static Bytes Written(const CTxMemPool& p)
    {
        FILE* file = std::tmpfile();
        CAutoFile fileout(file, STREAM_DISK, CLIENT_VERSION);
        EXPECT_TRUE(p.WriteFeeEstimates(fileout));
        // The bytes are read back through the same stream while fileout is still in scope; a
        // temporary file has no name to reopen it by.
        return ReadAll(file);
    }

    static bool Load(CTxMemPool& p, const Bytes& bytes)
    {
        // fmemopen may refuse a buffer of size zero, so the empty file is stood in for by
        // /dev/null, which gives end of file at the first read.
        FILE* file = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION);
        return p.ReadFeeEstimates(filein);
    }

    /** Some tracked transactions and blocks, so that every average holds something. */
    static void Feed(CTxMemPool& p, unsigned int nBlocks)
    {
        // Each transaction enters at height h - 1 and confirms at h, one block later. The outpoint
        // number h * 100 + i differs for each one within a call, but every call starts again at
        // height 1.
        for (unsigned int h = 1; h <= nBlocks; h++) {
            std::vector<SharedTransaction> block;
            for (uint32_t i = 0; i < 5; i++) {
                const SharedTransaction tx = MakeTx({ConfirmedOutpoint(h * 100 + i)}, 1, h * 100 + i, 250);
                p.addUnchecked(tx->GetHash(), MakeEntry(tx, 1000 + 997 * i * h, h - 1));
                block.push_back(tx);
            }
            p.removeForBlock(block, h);
        }
    }
};


// Reads the layout with Python's struct module, so that a mistake shared by the C++ writer and
// reader still shows. The size is 20 + 3 * 785 + 1 + 25 * 785 = 22001, where 785 is a count byte
// and 98 doubles. The bounds are 97 steps of 1.1 from 1000 and one final large bound. A failed
// assertion ends the script before it prints, so the comparison with the expected line fails.
const char* const PARSER = R"(
import struct, sys
b = sys.stdin.buffer.read()
assert len(b) == 22001, len(b)
assert b[:8].hex() == "7c2202005c730200", b[:8].hex()
need, wrote, height = struct.unpack_from("<iiI", b, 0)
decay, = struct.unpack_from("<d", b, 12)
assert decay == 0.998, decay
pos = 20
def vector():
    global pos
    n = b[pos]
    assert n < 253
    v = struct.unpack_from("<%dd" % n, b, pos + 1)
    pos += 1 + 8 * n
    return list(v)
bounds = vector()
expect = []
x = 1000.0
while x <= 1e7:
    expect.append(x)
    x *= 1.1
expect.append(2.5e17)
assert bounds == expect, (len(bounds), len(expect))
sums = vector()
counts = vector()
rows = b[pos]
pos += 1
confirmed = [vector() for _ in range(rows)]
assert pos == len(b)
assert rows == 25 and all(len(r) == 98 for r in confirmed)
print(height, len(bounds), "%.6f" % sum(counts))
)";

} // namespace

TEST_F(FeesFileTest, DefaultLayoutAndRoundTrip)
{
    const Bytes fresh = Written(pool);
    EXPECT_EQ(RunPython(PARSER, fresh), "0 98 0.000000\n");

    Feed(pool, 6);
    const Bytes fed = Written(pool);
    // Six blocks of five confirmed transactions, decayed by 0.998 per block.
    double dExpected = 0;
    // Each block decays the total first and then adds its five: 5, 9.99, 14.97002 and so on, up to
    // about 29.85.
    for (int i = 0; i < 6; i++) dExpected = dExpected * 0.998 + 5;
    char line[64];
    std::snprintf(line, sizeof(line), "6 98 %.6f\n", dExpected);
    EXPECT_EQ(RunPython(PARSER, fed), line);

    CTxMemPool copy;
    ASSERT_TRUE(Load(copy, fed));
    EXPECT_EQ(Written(copy), fed);
    // The writer's version field changes nothing.
    Bytes otherWriter = fed;
    // Byte 4 is the low byte of the second version field, which turns 160604 into 160513.
    otherWriter[4] = 1;
    CTxMemPool copy2;
    ASSERT_TRUE(Load(copy2, otherWriter));
    EXPECT_EQ(Written(copy2), fed);
}

TEST_F(FeesFileTest, RefusedFilesChangeNothing)
{
    const Bytes good = FileSpec().Build();
    // Gives the pool averages, bounds and a decay unlike those of a new pool, so a refused read
    // that reset the estimator would show as well as one that overwrote it.
    ASSERT_TRUE(Load(pool, good));
    const Bytes before = Written(pool);
    // What the pool writes back is the file it read, with its own version fields.
    EXPECT_EQ(before.substr(8), good.substr(8));

    struct Case {
        const char* name;
        std::function<void(FileSpec&)> change;
    };
    // Each entry spoils one property. The cases of 1 and 1001 buckets adjust every length to
    // match, so only the number of buckets can be the cause of the refusal; nShortRow = 3 shortens
    // the last of the four rows.
    const std::vector<Case> cases{
        {"decay 0", [](FileSpec& f) { f.dDecay = 0; }},
        {"decay 1", [](FileSpec& f) { f.dDecay = 1; }},
        {"decay -0.5", [](FileSpec& f) { f.dDecay = -0.5; }},
        {"decay NaN", [](FileSpec& f) { f.dDecay = std::numeric_limits<double>::quiet_NaN(); }},
        {"1 bucket", [](FileSpec& f) { f.bounds = {1000}; f.nFeeSums = f.nTxCounts = f.nRowLength = 1; }},
        {"1001 buckets", [](FileSpec& f) { f.bounds.assign(1001, 7); f.nFeeSums = f.nTxCounts = f.nRowLength = 1001; }},
        {"fee sums", [](FileSpec& f) { f.nFeeSums = 2; }},
        {"tx counts", [](FileSpec& f) { f.nTxCounts = 4; }},
        {"row length", [](FileSpec& f) { f.nShortRow = 3; }},
        {"0 rows", [](FileSpec& f) { f.nRows = 0; }},
        {"1009 rows", [](FileSpec& f) { f.nRows = 1009; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case, otherwise the count of messages below would include
        // those of earlier cases.
        ResetLog();
        FileSpec spec;
        // Differs from the 77 already loaded, so a read that stored the height before finding the
        // fault would change what the pool writes.
        spec.nHeight = 500;
        c.change(spec);
        EXPECT_FALSE(Load(pool, spec.Build()));
        const std::string log = LogText();
        EXPECT_EQ(Count(log, "(non-fatal)"), 1u);
        EXPECT_THAT(log, HasSubstr("CTxMemPool::ReadFeeEstimates(): unable to read policy estimator data (non-fatal)\n"));
        EXPECT_EQ(Written(pool), before);
    }

    // A file cut anywhere is refused too.
    for (size_t n = 0; n < good.size(); n++) {
        // A new pool for each length, from 0 to 195 bytes, so that no cut is judged on a state
        // left by another.
        CTxMemPool fresh;
        EXPECT_FALSE(Load(fresh, good.substr(0, n))) << n;
        EXPECT_EQ(Written(fresh), Written(CTxMemPool())) << n;
    }
    const Bytes full = Written(CTxMemPool());
    // The default file is too long to try at every length here, so the cuts fall at or inside
    // field borders: 8 ends the versions, 11 and 12 surround the end of the height, 19 and 20 that
    // of the decay, 21 leaves only the count of the bounds, 800 stops inside them and 22000 lacks
    // one byte.
    for (size_t n : {8, 11, 12, 19, 20, 21, 800, 21999, 22000}) {
        CTxMemPool fresh;
        EXPECT_FALSE(Load(fresh, full.substr(0, n))) << n;
    }
}

TEST_F(FeesFileTest, AcceptedShapes)
{
    struct Case {
        const char* name;
        std::function<void(FileSpec&)> change;
        size_t nBuckets;
        size_t nRows;
    };
    // The accepted side of the limits tried in RefusedFilesChangeNothing: 2 to 1000 buckets and 1
    // to 1008 rows. The bounds may be equal, as the 1000 times 3000 shows, and a required version
    // equal to 160604 still passes.
    const std::vector<Case> cases{
        {"2 buckets", [](FileSpec& f) { f.bounds = {1000, 1e6}; f.nFeeSums = f.nTxCounts = f.nRowLength = 2; }, 2, 4},
        {"1000 buckets", [](FileSpec& f) { f.bounds.assign(1000, 3000); f.nFeeSums = f.nTxCounts = f.nRowLength = 1000; }, 1000, 4},
        {"1 row", [](FileSpec& f) { f.nRows = 1; }, 3, 1},
        {"1008 rows", [](FileSpec& f) { f.nRows = 1008; }, 3, 1008},
        {"needs this version", [](FileSpec& f) { f.nVersionRequired = 160604; }, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec spec;
        c.change(spec);
        CTxMemPool fresh;
        OnNewThread([&] { EXPECT_TRUE(Load(fresh, spec.Build())); });
        EXPECT_EQ(Written(fresh).substr(8), spec.Build().substr(8));
        EXPECT_THAT(LogText(), HasSubstr(strprintf("Reading estimates: %u buckets counting confirms up to %u blocks\n", c.nBuckets, c.nRows)));
    }
}

TEST_F(FeesFileTest, TargetsFollowTheFile)
{
    // Ten rows in which every bucket confirmed plenty within each target.
    FileSpec spec;
    // The number of rows sets the longest target that can be answered, here 10. For 11 and 50 both
    // estimates are zero, and nFound for 11 is the target asked for.
    spec.nRows = 10;
    spec.bounds = {1000, 2000, 5000};
    Bytes bytes = spec.Build();
    ASSERT_TRUE(Load(pool, bytes));
    int nFound = -1;
    EXPECT_EQ(pool.estimateFee(11), CFeeRate(0));
    EXPECT_EQ(pool.estimateSmartFee(11, &nFound), CFeeRate(0));
    EXPECT_EQ(nFound, 11);
    EXPECT_EQ(pool.estimateSmartFee(50, &nFound), CFeeRate(0));
    // A smart estimate may settle on a longer target than the 3 asked for, but not on one beyond
    // the file's ten rows.
    pool.estimateSmartFee(3, &nFound);
    EXPECT_LE(nFound, 10);
}

TEST_F(FeesFileTest, AbsurdAveragesGiveNoEstimate)
{
    // Row r of the file holds 0.125 * r confirmations per bucket: all 3.25 of
    // each bucket's transactions confirmed within 27 blocks, so target 27 is
    // answered from the fee-rate sums alone.
    struct Case
    {
        double dFeeSum;
        CAmount nExpected;
    };
    // The fee rate is the sum divided by the 3.25 transactions, cut to a whole number: 3798.6
    // gives 3798. The third case yields exactly 2^63, one more than the largest signed 64-bit
    // amount, so it tests the very edge of the range.
    const Case cases[] = {
        {12345.5, 3798}, // 12345.5 / 3.25
        {1e300, 0},
        {std::ldexp(1.0, 63) * 3.25, 0},
        {std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-12345.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dFeeSum);
        FileSpec spec;
        // Target 27 uses row 26, which holds 0.125 * 26 = 3.25, the same as the transaction
        // average.
        spec.nRows = 27;
        spec.dFeeSum = c.dFeeSum;
        CTxMemPool fresh;
        ASSERT_TRUE(Load(fresh, spec.Build()));
        int nFound = -1;
        EXPECT_EQ(fresh.estimateFee(27), CFeeRate(c.nExpected));
        EXPECT_EQ(fresh.estimateSmartFee(27, &nFound), CFeeRate(c.nExpected));
        EXPECT_EQ(nFound, 27);
    }
}

TEST_F(FeesFileTest, UpVersionRefused)
{
    FileSpec spec;
    // One above the 160604 that AcceptedShapes loads. This refusal has its own error message,
    // without the "non-fatal" of a damaged file.
    spec.nVersionRequired = 160605;
    EXPECT_FALSE(Load(pool, spec.Build()));
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("ERROR: CTxMemPool::ReadFeeEstimates(): up-version (160605) fee estimate file\n"));
    EXPECT_THAT(log, Not(HasSubstr("non-fatal")));
    EXPECT_EQ(Written(pool), Written(CTxMemPool()));
}

TEST_F(FeesFileTest, LowTopBoundCountsHighRatesInTopBucket)
{
    FileSpec spec;
    spec.nHeight = 100;
    spec.bounds.clear();
    // Evenly spaced from 200,000 to 10,000,000, so the top bound lies below the fee rate of
    // 50,000,000 used further down, and no bound is at or above it.
    for (int i = 0; i < 50; i++) spec.bounds.push_back(1e7 * (i + 1) / 50);
    spec.nFeeSums = spec.nTxCounts = spec.nRowLength = 50;
    spec.nRows = 25;
    const Bytes bytes = spec.Build();

    CBlockPolicyEstimator estimator;
    ReadInto(estimator, bytes);
    ASSERT_EQ(estimator.GetStats().GetBucketBounds().size(), 50u);
    ASSERT_EQ(estimator.GetLastBlockHeight(), 100u);

    const double dTopBefore = estimator.GetStats().GetTxCountAverage()[49];
    std::vector<CTxMemPoolEntry> entries;
    for (uint32_t i = 0; i < 3; i++) {
        // 12,500,000 pellards over 250 bytes: 5e7 per 1000 bytes.
        entries.push_back(MakeEntry(MakeTx({ConfirmedOutpoint(i)}, 1, i, 250), 12500000, 100));
        estimator.processTransaction(entries.back(), true);
    }
    std::vector<const CTxMemPoolEntry*> block;
    // The pointers are collected only once entries is complete, because push_back may move the
    // elements and leave earlier pointers dangling.
    for (const CTxMemPoolEntry& e : entries) block.push_back(&e);
    estimator.processBlock(101, block);
    // 3.25 * 0.5 + 3 = 4.625: the old average is decayed once and the block's three transactions
    // are added undecayed.
    EXPECT_DOUBLE_EQ(estimator.GetStats().GetTxCountAverage()[49], dTopBefore * 0.5 + 3);
    EXPECT_DOUBLE_EQ(estimator.GetStats().GetFeeRateSumAverage()[49], 12345.5 * 0.5 + 3 * 5e7);
}

TEST_F(FeesFileTest, EqualBoundsNameTheLaterBucket)
{
    FileSpec spec;
    spec.bounds = {1000, 2000, 2000, 5000};
    spec.nFeeSums = spec.nTxCounts = spec.nRowLength = 4;
    CBlockPolicyEstimator estimator;
    ReadInto(estimator, spec.Build());
    const TxConfirmStats& stats = estimator.GetStats();
    EXPECT_EQ(stats.FindBucket(1000), 0u);
    // Bucket 2 and not 1: with two bounds of 2000 the first is never the answer, while 2001
    // already passes both.
    EXPECT_EQ(stats.FindBucket(1500), 2u);
    EXPECT_EQ(stats.FindBucket(2000), 2u);
    EXPECT_EQ(stats.FindBucket(2001), 3u);

    // A transaction at the shared bound counts in the later bucket only.
    const CTxMemPoolEntry entry = MakeEntry(MakeTx({ConfirmedOutpoint(1)}, 1, 1, 250), 500, 77);
    // The entry pays 500 for 250 bytes, a rate of exactly 2000, and enters at height 77, the
    // height in the file.
    estimator.processTransaction(entry, true);
    std::vector<const CTxMemPoolEntry*> block{&entry};
    estimator.processBlock(78, block);
    EXPECT_EQ(stats.GetTxCountAverage(), (std::vector<double>{1.625, 1.625, 2.625, 1.625}));
}

TEST_F(FeesFileTest, FileFromALongerChainGivesWayToTheFirstBlock)
{
    // Hostile or stale: the file claims the highest height there is.
    Bytes bytes = Written(CTxMemPool());
    // Bytes 8 to 11 are the height, which becomes 4294967295; no block can be above it.
    for (int i = 8; i < 12; i++) bytes[i] = '\xff';
    ASSERT_TRUE(Load(pool, bytes));

    // 200 blocks, each confirming the 20 transactions of 250 bytes paying
    // 2,500 that entered at the block before.
    for (unsigned int h = 1; h <= 200; h++) {
        std::vector<SharedTransaction> block;
        for (uint32_t i = 0; i < 20; i++) {
            const SharedTransaction tx = MakeTx({ConfirmedOutpoint(h * 100 + i)}, 1, h * 100 + i, 250);
            pool.addUnchecked(tx->GetHash(), MakeEntry(tx, 2500, h - 1));
            block.push_back(tx);
        }
        pool.removeForBlock(block, h);
    }
    // 2,500 for 250 bytes is 10,000 per 1000. The estimate can only come from blocks numbered far
    // below the height in the file.
    EXPECT_EQ(pool.estimateFee(2), CFeeRate(10000));
    // The height saved is the chain's.
    EXPECT_EQ(Written(pool).substr(8, 4), Bytes("\xc8\0\0\0", 4));
}

TEST_F(FeesFileTest, OnlyTheFirstBlockAfterReadingMayBeBelowTheFile)
{
    // The file's averages (3.25 transactions a bucket, decay 0.5) stay and
    // decay with every block processed.
    struct Case
    {
        const char* name;
        std::vector<unsigned int> vBlocks;
        unsigned int nHeight;
        double dCount;
    };
    // A first block below 1000 is processed and its height taken over; after that only higher
    // blocks count, so 5 after 10 changes nothing and 11 after 10 decays twice, to 0.8125. A first
    // block at exactly 1000 is not processed but still ends the exception, so the 10 after it is
    // ignored.
    const Case cases[] = {
        {"below", {10}, 10, 1.625},
        {"below, then below again", {10, 5}, 10, 1.625},
        {"below, then above it", {10, 11}, 11, 0.8125},
        {"at the file's height", {1000}, 1000, 3.25},
        {"at the file's height, then below", {1000, 10}, 1000, 3.25},
        {"above", {1001, 10}, 1001, 1.625},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec spec;
        spec.nHeight = 1000;
        CBlockPolicyEstimator estimator;
        ReadInto(estimator, spec.Build());
        // With no transactions in the blocks, the average shows just how many of them were
        // processed: each one halves it.
        std::vector<const CTxMemPoolEntry*> none;
        for (unsigned int nBlock : c.vBlocks) estimator.processBlock(nBlock, none);
        EXPECT_EQ(estimator.GetLastBlockHeight(), c.nHeight);
        EXPECT_EQ(estimator.GetStats().GetTxCountAverage(), std::vector<double>(3, c.dCount));
    }
}

TEST_F(FeesFileTest, NoReadWhileTransactionsAreTracked)
{
    const Bytes before = Written(pool);
    const SharedTransaction tx = MakeTx({ConfirmedOutpoint(1)}, 1, 1, 250);
    pool.addUnchecked(tx->GetHash(), MakeEntry(tx, 2500, 0));
    EXPECT_FALSE(Load(pool, FileSpec().Build()));
    EXPECT_THAT(LogText(), HasSubstr("CTxMemPool::ReadFeeEstimates(): unable to read policy estimator data (non-fatal)\n"));
    // Also shows that a transaction still waiting for its block leaves no trace in the saved file.
    EXPECT_EQ(Written(pool), before);

    // Once it has left, the file is read.
    pool.removeRecursive(*tx);
    EXPECT_TRUE(Load(pool, FileSpec().Build()));
    EXPECT_EQ(Written(pool).substr(8), FileSpec().Build().substr(8));
}

TEST_F(FeesFileTest, DataDirectoryFile)
{
    // A missing file is no error and leaves the estimator as built.
    EXPECT_FALSE(LoadFeeEstimates(pool));
    EXPECT_THAT(LogText(), Not(HasSubstr("Estimates")));
    EXPECT_EQ(GetFeeEstimatesPath(), GetDataDir() / "fee_estimates.dat");

    Feed(pool, 3);
    ASSERT_TRUE(SaveFeeEstimates(pool));
    const Bytes saved = ReadFile(GetFeeEstimatesPath().string());
    EXPECT_EQ(saved, Written(pool));
    CTxMemPool loaded;
    EXPECT_TRUE(LoadFeeEstimates(loaded));
    EXPECT_EQ(Written(loaded), saved);

    // A write that fails half-way keeps the previous file whole.
    Feed(pool, 5);
    ResetLog();
    {
        // Less than the 22001 bytes of the default layout, so the write starts and then fails. The
        // inner block lifts the limit before anything else is written.
        ScopedFileSizeLimit limit(10000);
        EXPECT_FALSE(SaveFeeEstimates(pool));
    }
    EXPECT_EQ(ReadFile(GetFeeEstimatesPath().string()), saved);
    std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("CTxMemPool::WriteFeeEstimates(): unable to write policy estimator data (non-fatal)\n"));
    EXPECT_THAT(log, Not(HasSubstr("Failed to write fee estimates")));
    size_t nFiles = 0;
    // Adds one for each entry other than the log, so a partial or temporary file left by the
    // failed save would make the total 2.
    for (const auto& item : fs::directory_iterator(GetDataDir())) nFiles += item.path().filename() != "debug.log";
    EXPECT_EQ(nFiles, 1u);

    // A file that cannot be created is reported with its path.
    const fs::path dir = GetDataDir();
    SetArgs({"-datadir=" + (dir / "gone").string()});
    // The directory exists while the path is asked for and is removed before the save, so the save
    // has nowhere to create its file.
    fs::create_directories(dir / "gone");
    const fs::path missing = GetFeeEstimatesPath();
    fs::remove_all(dir / "gone");
    EXPECT_FALSE(SaveFeeEstimates(pool));
    SetArgs({"-datadir=" + dir.string()});
    EXPECT_THAT(LogText(), HasSubstr("Shutdown: Failed to write fee estimates to " + missing.string() + "\n"));
}
