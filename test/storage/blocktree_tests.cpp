/*
 * Checks what the block tree database puts on disk and how it reads that back, largely against
 * bytes made apart from the database code: headers laid out by hand, hashes from OpenSSL, keys
 * spelled out. CTestIndex makes the entries to write and also receives loaded ones, owning both
 * the entries and the hashes they point at. Tests that look at stored records first let the
 * writing database go out of scope, since LevelDB grants a directory to one opener at a time.
 * LogSyncCounter sits beneath LevelDB and counts the syncs of its logs.
 */
#include "storage/txdb.h"

#include "base/node_env.h"
#include "storage/leveldb_raw.h"
#include "support/helpers.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/chain.h"
#include "validation/pow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <leveldb/env.h>
#include <openssl/evp.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

using test::Bytes;
using test::Hex;
using ::testing::HasSubstr;

namespace {

// Lowest byte first, by shifts, so the result does not depend on the host's byte order: 2000,
// which is 0x7d0, becomes d0 07 00 00.
void PutLE32(Bytes& out, uint32_t n)
{
    for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

/** The 80 header bytes of an entry, laid out by hand. */
Bytes HeaderBytes(const CBlockIndex& index)
{
    // The parts are 4 + 32 + 32 + 4 + 4 + 4 bytes. The previous hash is read through the pprev
    // entry, which must therefore have its phashBlock set; without a parent it is 32 zero bytes.
    Bytes out;
    PutLE32(out, static_cast<uint32_t>(index.nVersion));
    const uint256 hashPrev = index.pprev ? index.pprev->GetBlockHash() : uint256();
    out.insert(out.end(), hashPrev.begin(), hashPrev.end());
    out.insert(out.end(), index.hashMerkleRoot.begin(), index.hashMerkleRoot.end());
    PutLE32(out, index.nTime);
    PutLE32(out, index.nBits);
    PutLE32(out, index.nNonce);
    return out;
}

/** Double SHA-256 through OpenSSL. */
uint256 HashOf(const Bytes& data)
{
    const Bytes once = test::OpenSSLDigest(EVP_sha256(), data);
    const Bytes twice = test::OpenSSLDigest(EVP_sha256(), once);
    uint256 hash;
    std::copy(twice.begin(), twice.end(), hash.begin());
    return hash;
}

// One prefix byte and the 32 hash bytes in stored order. The string is built from iterators, so
// zero bytes in the hash do not cut it short.
std::string KeyOf(char prefix, const uint256& hash)
{
    return std::string(1, prefix) + std::string(hash.begin(), hash.end());
}

/** Index entries that own their hashes, as the block map does. */
class CTestIndex
{
public:
    std::map<uint256, std::unique_ptr<CBlockIndex>> mapIndex;

    /** The insert function of the loader. */
    CBlockIndex* Insert(const uint256& hash)
    {
        if (hash.IsNull()) return nullptr;
        auto it = mapIndex.find(hash);
        if (it == mapIndex.end()) {
            it = mapIndex.emplace(hash, std::make_unique<CBlockIndex>()).first;
            it->second->phashBlock = &it->first;
        }
        return it->second.get();
    }

    /** A new entry whose header meets (or, fMeet false, misses) its regtest target. */
    CBlockIndex* Make(CBlockIndex* pprev, uint32_t nTime, bool fMeet = true)
    {
        CBlockIndex index;
        index.pprev = pprev;
        index.nVersion = 4;
        index.hashMerkleRoot = uint256S("5e");
        index.nTime = nTime;
        index.nBits = 0x207fffff;
        // Everything hashed except the nonce has to be set before this search. Height, status and
        // positions are not part of the header, so the tests can set them after Make returns.
        for (;; index.nNonce++) {
            const bool fMeets = CheckProofOfWork(HashOf(HeaderBytes(index)), index.nBits, Params().Consensus());
            if (fMeets == fMeet) break;
        }
        CBlockIndex* pindex = Insert(HashOf(HeaderBytes(index)));
        // The assignment copies the local entry's phashBlock too, which was never set here; the
        // pointer Insert made to the map's key is saved and put back around it.
        const uint256* phash = pindex->phashBlock;
        *pindex = index;
        pindex->phashBlock = phash;
        return pindex;
    }
};

/** LevelDB's own environment, counting the syncs of its write-ahead logs. */
class LogSyncCounter : public leveldb::EnvWrapper
{
public:
    std::atomic<int> nLogSyncs{0};

    LogSyncCounter() : leveldb::EnvWrapper(leveldb::Env::Default()) {}

    leveldb::Status NewWritableFile(const std::string& fname, leveldb::WritableFile** result) override
    {
        const leveldb::Status status = target()->NewWritableFile(fname, result);
        // Wraps just the files whose names end in .log; others pass through uncounted. The size
        // test keeps the offset given to compare from wrapping below zero.
        if (status.ok() && fname.size() > 4 && fname.compare(fname.size() - 4, 4, ".log") == 0)
            *result = new CountedFile(*result, nLogSyncs);
        return status;
    }

private:
    // Forwards the calls and counts Sync. It owns the wrapped file, so deleting the wrapper
    // deletes the inner file with it; the counter is held by reference and has to outlive the
    // file.
    class CountedFile : public leveldb::WritableFile
    {
    public:
        CountedFile(leveldb::WritableFile* pfileIn, std::atomic<int>& nSyncsIn) : pfile(pfileIn), nSyncs(nSyncsIn) {}
        leveldb::Status Append(const leveldb::Slice& data) override { return pfile->Append(data); }
        leveldb::Status Close() override { return pfile->Close(); }
        leveldb::Status Flush() override { return pfile->Flush(); }
        leveldb::Status Sync() override
        {
            ++nSyncs;
            return pfile->Sync();
        }

    private:
        std::unique_ptr<leveldb::WritableFile> pfile;
        std::atomic<int>& nSyncs;
    };
};

class BlockTreeDBTest : public test::RegtestNodeEnvTest
{
protected:
    std::string Path() const { return tmp.path() + "/index"; }
};

} // namespace

TEST_F(BlockTreeDBTest, RecordsAreStoredInTheirByteForms)
{
    CTestIndex index;
    CBlockIndex* pindexPrev = index.Make(nullptr, 1000);
    CBlockIndex* pindex = index.Make(pindexPrev, 2000);
    pindex->nStatus = 24;
    pindex->nHeight = 7;
    pindex->nTx = 2;
    pindex->nFile = 3;
    pindex->nDataPos = 1000;
    pindex->nUndoPos = 500;
    // Same header, other status bits: what each status keeps of the positions.
    struct Case {
        unsigned int nStatus;
        std::string strHex;
    };
    // With 8 the data position stays (8668, which is 1000 as a VarInt), with 16 the undo position
    // (8274, which is 500); both keep the file number 03. With neither bit the record goes from
    // nTx straight to the header.
    const Case cases[] = {{8, "88e55c070802038668"}, {16, "88e55c071002038274"}, {0, "88e55c070002"}};
    std::vector<std::unique_ptr<CBlockIndex>> vOthers;
    std::vector<uint256> vOtherHashes;
    for (const Case& c : cases) {
        vOthers.push_back(std::make_unique<CBlockIndex>(*pindex));
        vOthers.back()->nStatus = c.nStatus;
        vOtherHashes.push_back(uint256S(std::to_string(c.nStatus + 1)));
    }
    // A separate loop, because growing vOtherHashes can move its elements; the pointers are taken
    // once it has its final size.
    for (size_t i = 0; i < vOthers.size(); i++) vOthers[i]->phashBlock = &vOtherHashes[i];

    CBlockFileInfo info;
    info.AccountBlock(5, 1500000000);
    info.nBlockBytes = 300;
    info.nUndoBytes = 129;
    CDiskTxPos txpos(CDiskBlockPos(2, 300), 129);
    const uint256 txid = uint256S("77");
    {
        CBlockTreeDB db(1 << 20, false, false, Path());
        std::vector<const CBlockIndex*> vIndex{pindex};
        for (const auto& p : vOthers) vIndex.push_back(p.get());
        EXPECT_TRUE(db.WriteBatchSync({{4, &info}}, 4, vIndex));
        EXPECT_TRUE(db.WriteReindexing(true));
        EXPECT_TRUE(db.WriteFlag("txindex", true));
        EXPECT_TRUE(db.WriteFlag("prunedblockfiles", false));
        EXPECT_TRUE(db.WriteTxIndex({{txid, txpos}}));
    }
    auto records = test::ReadRawLevelDB(Path());
    const Bytes header = HeaderBytes(*pindex);
    ASSERT_EQ(header.size(), 80u);
    ASSERT_EQ(pindex->GetBlockHash(), HashOf(header));
    // Height 07, status 18 (8 | 16), nTx 02, file 03, then 1000 as 8668 and 500 as 8274. The
    // leading group of such a two-byte VarInt is stored one less: 1000 = 7 * 128 + 104 gives 0x80
    // | 6 and 0x68.
    EXPECT_EQ(Hex(records.at(KeyOf('b', pindex->GetBlockHash()))), "88e55c07180203866882" "74" + Hex(header));
    for (size_t i = 0; i < vOthers.size(); i++)
        EXPECT_EQ(Hex(records.at(KeyOf('b', vOtherHashes[i]))), cases[i].strHex + Hex(header)) << cases[i].nStatus;
    // Statistics: count 1, 300 and 129 bytes, heights 5 and 5, times 1500000000 twice, as VarInts.
    EXPECT_EQ(Hex(records.at(std::string("f\x04\x00\x00\x00", 5))), "01812c8001050584ca9fdd0084ca9fdd00");
    EXPECT_EQ(Hex(records.at("l")), "04000000");
    EXPECT_EQ(Hex(records.at("R")), "31");
    // Flag keys are 'F', a length byte and the name: 0x07 for txindex, 0x10 for the 16 letters of
    // prunedblockfiles. The values are the characters '1' (31) and '0' (30).
    EXPECT_EQ(Hex(records.at(std::string("F\x07txindex"))), "31");
    EXPECT_EQ(Hex(records.at(std::string("F\x10prunedblockfiles"))), "30");
    EXPECT_EQ(Hex(records.at(KeyOf('t', txid))), "02812c8001");
    EXPECT_EQ(records.count(std::string("\x0e\x00obfuscate_key", 15)), 0u);
    // Four index entries, one file record, the last file number, the reindex marker, two flags and
    // one transaction position; nothing else was written.
    EXPECT_EQ(records.size(), 10u);

    CBlockTreeDB db(1 << 20, false, false, Path());
    CBlockFileInfo infoBack;
    ASSERT_TRUE(db.ReadBlockFileInfo(4, infoBack));
    EXPECT_EQ(infoBack.ToString(), info.ToString());
    EXPECT_FALSE(db.ReadBlockFileInfo(5, infoBack));
    int nLast = -1;
    ASSERT_TRUE(db.ReadLastBlockFile(nLast));
    EXPECT_EQ(nLast, 4);
    CDiskTxPos txposBack;
    ASSERT_TRUE(db.ReadTxIndex(txid, txposBack));
    EXPECT_EQ(txposBack.nFile, 2);
    EXPECT_EQ(txposBack.nPos, 300u);
    EXPECT_EQ(txposBack.nTxByteOffset, 129u);
    EXPECT_FALSE(db.ReadTxIndex(uint256S("78"), txposBack));

    bool fValue = true;
    EXPECT_TRUE(db.ReadFlag("prunedblockfiles", fValue));
    EXPECT_FALSE(fValue);
    EXPECT_TRUE(db.ReadFlag("txindex", fValue));
    EXPECT_TRUE(fValue);
    // Reading a flag that was never written must leave the caller's value alone. It is tried from
    // both false and true, so a default filled in by ReadFlag would show in one of the two.
    fValue = false;
    EXPECT_FALSE(db.ReadFlag("never", fValue));
    EXPECT_FALSE(fValue);
    fValue = true;
    EXPECT_FALSE(db.ReadFlag("never", fValue));
    EXPECT_TRUE(fValue);

    bool fReindexing = false;
    EXPECT_TRUE(db.ReadReindexing(fReindexing));
    EXPECT_TRUE(fReindexing);
    // Reading still succeeds once the marker is cleared; the answer comes through the argument,
    // not the return value.
    EXPECT_TRUE(db.WriteReindexing(false));
    EXPECT_TRUE(db.ReadReindexing(fReindexing));
    EXPECT_FALSE(fReindexing);
}

TEST_F(BlockTreeDBTest, LargeIndexBatchesStoreEveryEntryUnderItsOwnHash)
{
    CTestIndex index;
    const CBlockIndex* pindexBase = index.Make(nullptr, 1000);
    // Groups of hashes alike in their first eight bytes, which order a batch's
    // records cheaply, that differ at one later byte each, down to the last.
    std::vector<uint256> vHashes;
    for (int nGroup = 0; nGroup < 30; nGroup++) {
        for (int i = 0; i < 25; i++) {
            // First bytes fall by 7 per group, from 200 to 4, and the last group wraps to 253, so
            // groups differ and arrive out of key order. Within a group, i = 0 puts 25 in byte 8,
            // i = 24 puts 1 there, and the others use bytes 9 to 31; the value is never 0, so the
            // 25 hashes differ.
            uint256 hash;
            for (int b = 0; b < 8; b++) *(hash.begin() + b) = static_cast<unsigned char>(200 - nGroup * 7 + b);
            *(hash.begin() + 8 + i % 24) = static_cast<unsigned char>(25 - i);
            vHashes.push_back(hash);
        }
    }
    // Entries told apart by their heights, listed as the dirty set may list them: not in key order.
    std::vector<std::unique_ptr<CBlockIndex>> vEntries;
    std::vector<const CBlockIndex*> vIndex;
    // vHashes is complete by now, so pointers into it stay valid. The entries share one header,
    // and the height i shows which of them a stored record came from.
    for (size_t i = 0; i < vHashes.size(); i++) {
        vEntries.push_back(std::make_unique<CBlockIndex>(*pindexBase));
        vEntries.back()->phashBlock = &vHashes[i];
        vEntries.back()->nHeight = static_cast<int>(i);
        vIndex.push_back(vEntries.back().get());
    }
    {
        CBlockTreeDB db(1 << 20, false, false, Path());
        EXPECT_TRUE(db.WriteBatchSync({}, 0, vIndex));
    }
    const auto records = test::ReadRawLevelDB(Path());
    size_t nEntries = 0;
    for (const auto& record : records) nEntries += record.first[0] == 'b';
    EXPECT_EQ(nEntries, vHashes.size());
    for (size_t i = 0; i < vHashes.size(); i++) {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << CDiskBlockIndex(*vIndex[i]);
        EXPECT_EQ(Hex(records.at(KeyOf('b', vHashes[i]))), Hex(std::string(ss.begin(), ss.end()))) << i;
    }
}

TEST_F(BlockTreeDBTest, RelativePathsLieUnderBlocks)
{
    { CBlockTreeDB db(1 << 20, false, false, "miniindex"); }
    EXPECT_TRUE(boost::filesystem::is_directory(GetDataDir() / "blocks" / "miniindex"));
}

TEST_F(BlockTreeDBTest, LoaderLinksEntriesUnderTheirHeadersHashes)
{
    CTestIndex written;
    CBlockIndex* pindexA = written.Make(nullptr, 1000);
    pindexA->nStatus = 8 | 3;
    pindexA->nFile = 1;
    pindexA->nDataPos = 77;
    pindexA->nUndoPos = 99; // not stored without the undo bit
    pindexA->nTx = 1;
    CBlockIndex* pindexB = written.Make(pindexA, 2000);
    pindexB->nHeight = 1;
    pindexB->nStatus = 16;
    pindexB->nFile = 2;
    pindexB->nUndoPos = 5;
    CBlockIndex* pindexC = written.Make(pindexB, 3000);
    pindexC->nHeight = 2;
    {
        CBlockTreeDB db(1 << 20, false, false, Path());
        EXPECT_TRUE(db.WriteBatchSync({}, 0, std::vector<const CBlockIndex*>{pindexA, pindexB}));
        // C under a key that is not its hash.
        db.Write(std::make_pair(DB_BLOCK_INDEX, uint256S("01")), CDiskBlockIndex(*pindexC));
    }
    CBlockTreeDB db(1 << 20, false, false, Path());
    CTestIndex loaded;
    ASSERT_TRUE(db.LoadBlockIndexGuts([&](const uint256& hash) { return loaded.Insert(hash); }));
    // Three entries, not four: C is entered under the hash of its header, and the key 01 it was
    // stored under makes no entry.
    ASSERT_EQ(loaded.mapIndex.size(), 3u);
    EXPECT_EQ(loaded.mapIndex.count(uint256S("01")), 0u);
    const CBlockIndex* a = loaded.mapIndex.at(pindexA->GetBlockHash()).get();
    const CBlockIndex* b = loaded.mapIndex.at(pindexB->GetBlockHash()).get();
    const CBlockIndex* c = loaded.mapIndex.at(pindexC->GetBlockHash()).get();
    EXPECT_EQ(a->pprev, nullptr);
    EXPECT_EQ(b->pprev, a);
    EXPECT_EQ(c->pprev, b);
    EXPECT_EQ(a->nStatus, 11u);
    EXPECT_EQ(a->nFile, 1);
    EXPECT_EQ(a->nDataPos, 77u);
    EXPECT_EQ(a->nUndoPos, 0u);
    EXPECT_EQ(a->nTx, 1u);
    EXPECT_EQ(b->nHeight, 1);
    EXPECT_EQ(b->nFile, 2);
    EXPECT_EQ(b->nDataPos, 0u);
    EXPECT_EQ(b->nUndoPos, 5u);
    EXPECT_EQ(c->nHeight, 2);
    EXPECT_EQ(c->nFile, 0);
    EXPECT_EQ(c->nStatus, 0u);
    // HeaderBytes takes the previous hash through pprev, so equal bytes show that the links as
    // well as the header fields came back.
    for (const auto& entry : {std::make_pair(a, pindexA), std::make_pair(b, pindexB), std::make_pair(c, pindexC)})
        EXPECT_EQ(Hex(HeaderBytes(*entry.first)), Hex(HeaderBytes(*entry.second)));
}

TEST_F(BlockTreeDBTest, LoaderStopsOrFails)
{
    CTestIndex written;
    CBlockIndex* pindexGood = written.Make(nullptr, 1000);
    CBlockIndex* pindexBad = written.Make(nullptr, 1001, false);
    // Opens the database for one load and closes it on return, so that the steps between can open
    // the same path to write.
    const auto load = [&](CTestIndex& loaded) {
        CBlockTreeDB db(1 << 20, false, false, Path());
        return db.LoadBlockIndexGuts([&](const uint256& hash) { return loaded.Insert(hash); });
    };

    {
        CTestIndex loaded;
        EXPECT_TRUE(load(loaded)); // an empty database
        EXPECT_TRUE(loaded.mapIndex.empty());
    }
    {
        CBlockTreeDB db(1 << 20, false, false, Path());
        db.WriteBatchSync({}, 0, std::vector<const CBlockIndex*>{pindexGood});
        // A 'b' key too short for a hash, sorting before every record at or above 'b' 02.
        db.Write(std::make_pair(DB_BLOCK_INDEX, uint8_t{0x02}), uint8_t{0});
    }
    {
        CTestIndex loaded;
        // A condition of the check: were the hash's first byte below 02, the good record would
        // sort before the short key and be loaded.
        ASSERT_GE(*pindexGood->GetBlockHash().begin(), 0x02);
        EXPECT_TRUE(load(loaded));
        EXPECT_TRUE(loaded.mapIndex.empty());
    }

    // A record whose header misses its own target fails the load.
    {
        CBlockTreeDB db(1 << 20, false, false, Path());
        // Left in place, the short key could end the walk with success before the bad record was
        // reached.
        db.Erase(std::make_pair(DB_BLOCK_INDEX, uint8_t{0x02}));
        db.WriteBatchSync({}, 0, std::vector<const CBlockIndex*>{pindexBad});
    }
    ResetLog();
    {
        CTestIndex loaded;
        EXPECT_FALSE(load(loaded));
    }
    EXPECT_THAT(LogText(), HasSubstr("ERROR: LoadBlockIndex() : CheckProofOfWork failed: " +
                                     pindexBad->GetBlockHash().ToString() + "\n"));

    // So does one that does not decode.
    {
        CBlockTreeDB db(1 << 20, false, true, Path());
        db.Write(std::make_pair(DB_BLOCK_INDEX, uint256S("02")), uint16_t{0x8888});
    }
    ResetLog();
    {
        CTestIndex loaded;
        EXPECT_FALSE(load(loaded));
    }
    EXPECT_THAT(LogText(), HasSubstr("ERROR: LoadBlockIndex() : failed to read value\n"));
}

TEST_F(BlockTreeDBTest, IndexBatchesAndTheReindexMarkerAreSyncedOtherWritesNot)
{
    LogSyncCounter env;
    // Set before the databases are opened, since their log files have to be created through this
    // environment to be counted.
    SetDatabaseEnvironment(&env);
    // Locals are destroyed in reverse order: the databases close first, then the environment is
    // reset, and env goes last, after the files that refer to its counter.
    struct Restore {
        ~Restore() { SetDatabaseEnvironment(nullptr); }
    } restore;

    CTestIndex index;
    const CBlockIndex* pindex = index.Make(nullptr, 1000);
    const CBlockFileInfo info;
    CBlockTreeDB db(1 << 20, false, false, "index");
    CCoinsViewDB coinsdb(1 << 20);
    CCoinsMap mapCoins;
    struct Case {
        const char* name;
        std::function<void()> write;
        int nSyncs;
    };
    // The order matters: the marker is set before it is erased, and the read at the end expects it
    // gone.
    const Case cases[] = {
        {"index batch", [&] { db.WriteBatchSync({{0, &info}}, 0, std::vector<const CBlockIndex*>{pindex}); }, 1},
        {"reindex marker set", [&] { db.WriteReindexing(true); }, 1},
        {"reindex marker erased", [&] { db.WriteReindexing(false); }, 0},
        {"flag", [&] { db.WriteFlag("txindex", true); }, 0},
        {"transaction positions", [&] { db.WriteTxIndex({{uint256S("71"), CDiskTxPos(CDiskBlockPos(0, 8), 1)}}); }, 0},
        {"coins", [&] { coinsdb.BatchWrite(mapCoins, uint256S("b1")); }, 0},
    };
    for (const Case& c : cases) {
        // Drops syncs counted while the databases were opened or during the case before.
        env.nLogSyncs = 0;
        c.write();
        EXPECT_EQ(env.nLogSyncs, c.nSyncs) << c.name;
    }
    bool fReindexing = true;
    db.ReadReindexing(fReindexing);
    EXPECT_FALSE(fReindexing);
}
