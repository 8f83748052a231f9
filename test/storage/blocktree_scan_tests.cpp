// The index loaders walking the records on several threads: for any number
// of threads they hand the insert functions the same hashes, in the same
// order, as one plain walk from the first record does, and end the same way
// (the first bad record in key order, with its text), leaving the same
// entries; an interruption stops them between records with their threads
// joined.
#include "storage/txdb.h"

#include "base/node_env.h"
#include "types/arith_uint256.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/pow.h"

#include <boost/thread/thread.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blocktree_scan_tests {

using ::testing::HasSubstr;

/** What a load did: the hashes handed to the insert functions, in order, and the entries made. */
template <typename Entry>
struct CLoad {
    std::vector<uint256> vCalls;
    std::map<uint256, std::unique_ptr<Entry>> mapIndex;

    // Finds or makes the entry of a hash. The call is recorded first, so null and repeated hashes
    // show in vCalls; a null hash then yields nullptr and no entry, which gives a record without a
    // parent its null link. There is no lock, so the calls have to come one at a time.
    Entry* Insert(const uint256& hash)
    {
        vCalls.push_back(hash);
        if (hash.IsNull()) return nullptr;
        auto it = mapIndex.find(hash);
        if (it == mapIndex.end()) {
            it = mapIndex.emplace(hash, std::make_unique<Entry>()).first;
            // The entry points at the map's own key. Nodes of a std::map stay in place as others
            // are added, so the pointer holds for as long as the map keeps the entry.
            it->second->phashBlock = &it->first;
        }
        return it->second.get();
    }
};

template <typename Disk, typename Entry>
void CopyFields(const Disk& disk, Entry& entry)
{
    entry.nHeight = disk.nHeight;
    entry.nFile = disk.nFile;
    entry.nDataPos = disk.nDataPos;
    entry.nUndoPos = disk.nUndoPos;
    entry.nVersion = disk.nVersion;
    entry.hashMerkleRoot = disk.hashMerkleRoot;
    entry.nTime = disk.nTime;
    entry.nBits = disk.nBits;
    entry.nNonce = disk.nNonce;
    entry.nStatus = disk.nStatus;
    entry.nTx = disk.nTx;
}

/** The plain walk of the full records: one iterator from the first record. The error text, if any. */
std::optional<std::string> ReferenceLoad(const CDBWrapper& db, CLoad<CBlockIndex>& load)
{
    std::unique_ptr<CDBIterator> pcursor(db.NewIterator());
    // A null hash makes the lowest full-length key of this kind, so the walk starts at the first
    // index record. Records then come in byte order of their keys, not by height, so a child can
    // be met before its parent.
    pcursor->Seek(std::make_pair(DB_BLOCK_INDEX, uint256()));
    for (; pcursor->Valid(); pcursor->Next()) {
        std::pair<char, uint256> key;
        // A key that does not decode, or one of another kind, ends the walk without an error, and
        // what was loaded so far stands.
        if (!pcursor->GetKey(key) || key.first != DB_BLOCK_INDEX) break;
        CDiskBlockIndex disk;
        if (!pcursor->GetValue(disk)) return std::string("LoadBlockIndex() : failed to read value");
        // The hash is computed from the stored header and the key's hash is ignored. Two records
        // with the same header therefore fill one entry, and the one with the greater key, read
        // later, overwrites the other's fields.
        const uint256 hash = disk.GetBlockHash();
        // Tested before the inserts, so a failing record leaves no call in the list and no entry
        // behind.
        if (!CheckProofOfWork(hash, disk.nBits, Params().Consensus()))
            return "LoadBlockIndex() : CheckProofOfWork failed: " + hash.ToString();
        CBlockIndex* pindex = load.Insert(hash);
        // The parent's record may come later or not at all. Insert makes a blank entry for it,
        // which the parent's own record, if there is one, finds and fills in.
        pindex->pprev = load.Insert(disk.hashPrev);
        CopyFields(disk, *pindex);
    }
    return std::nullopt;
}

/** The same for mini records, whose insert calls go to one list in order. */
std::optional<std::string> ReferenceLoadMini(const CDBWrapper& db, CLoad<CMiniBlockIndex>& mini, CLoad<CBlockIndex>& full,
                                             std::vector<uint256>& vCalls)
{
    std::unique_ptr<CDBIterator> pcursor(db.NewIterator());
    pcursor->Seek(std::make_pair(DB_BLOCK_INDEX, uint256()));
    for (; pcursor->Valid(); pcursor->Next()) {
        std::pair<char, uint256> key;
        if (!pcursor->GetKey(key) || key.first != DB_BLOCK_INDEX) break;
        CDiskMiniBlockIndex disk;
        if (!pcursor->GetValue(disk)) return std::string("LoadBlockIndex() : failed to read value");
        // No proof-of-work check is made here, unlike in the walk of full records; a value that
        // cannot be read is the one error this walk reports.
        const uint256 hash = disk.GetBlockHash();
        // Three calls per record in a fixed order: its own hash, its parent among the full blocks,
        // its previous mini block. The shared list keeps this interleaving, which the separate
        // lists of mini and full would lose.
        vCalls.push_back(hash);
        CMiniBlockIndex* pindex = mini.Insert(hash);
        vCalls.push_back(disk.hashPrev);
        pindex->pprev = full.Insert(disk.hashPrev);
        vCalls.push_back(disk.hashPrevMiniBlock);
        pindex->pprevMini = mini.Insert(disk.hashPrevMiniBlock);
        CopyFields(disk, *pindex);
    }
    return std::nullopt;
}

/** Every stored field and link of two loads' entries. */
template <typename Entry>
void ExpectSameEntries(const CLoad<Entry>& a, const CLoad<Entry>& b, const std::string& name)
{
    // Equal sizes, together with finding every key of a in b, prove that the key sets are the
    // same. A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(a.mapIndex.size(), b.mapIndex.size()) << name;
    for (const auto& item : a.mapIndex) {
        const auto found = b.mapIndex.find(item.first);
        ASSERT_NE(found, b.mapIndex.end()) << name;
        const Entry& x = *item.second;
        const Entry& y = *found->second;
        EXPECT_EQ(x.nHeight, y.nHeight) << name;
        EXPECT_EQ(x.nFile, y.nFile) << name;
        EXPECT_EQ(x.nDataPos, y.nDataPos) << name;
        EXPECT_EQ(x.nUndoPos, y.nUndoPos) << name;
        EXPECT_EQ(x.nVersion, y.nVersion) << name;
        EXPECT_EQ(x.hashMerkleRoot, y.hashMerkleRoot) << name;
        EXPECT_EQ(x.nTime, y.nTime) << name;
        EXPECT_EQ(x.nBits, y.nBits) << name;
        EXPECT_EQ(x.nNonce, y.nNonce) << name;
        EXPECT_EQ(x.nStatus, y.nStatus) << name;
        EXPECT_EQ(x.nTx, y.nTx) << name;
        EXPECT_EQ(x.pprev ? x.pprev->GetBlockHash() : uint256(), y.pprev ? y.pprev->GetBlockHash() : uint256())
            << name;
    }
}

/** A record on hashPrev whose header meets (fMeet) or misses its regtest target. */
CDiskBlockIndex MakeRecord(const uint256& hashPrev, int nHeight, uint32_t nSalt, bool fMeet = true)
{
    CDiskBlockIndex disk;
    disk.nHeight = nHeight;
    // The salt picks one of three kinds: 0 modulo 3 has data and undo, 1 has neither, 2 has data
    // only. Fields whose status bit is missing stay 0, as they are not stored. Salt 5 gives data
    // without undo, nTx 0, nFile 5, nDataPos 55 and nUndoPos 0.
    disk.nStatus = (nSalt % 3 == 0) ? (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO | 3) : (nSalt % 3 == 1 ? 1 : BLOCK_HAVE_DATA | 2);
    disk.nTx = nSalt % 5;
    disk.nFile = (disk.nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO)) ? static_cast<int>(nSalt % 7) : 0;
    disk.nDataPos = (disk.nStatus & BLOCK_HAVE_DATA) ? nSalt * 11 : 0;
    disk.nUndoPos = (disk.nStatus & BLOCK_HAVE_UNDO) ? nSalt * 13 : 0;
    disk.nVersion = 4;
    disk.hashPrev = hashPrev;
    disk.hashMerkleRoot = ArithToUint256(arith_uint256(nSalt) * 977);
    disk.nTime = 1000 + nSalt;
    // This compact target admits about half of all hashes, so the nonce loop below takes a couple
    // of tries on average, whether it looks for a hit or a miss.
    disk.nBits = 0x207fffff;
    while (CheckProofOfWork(disk.GetBlockHash(), disk.nBits, Params().Consensus()) != fMeet) disk.nNonce++;
    return disk;
}

/** A 'b' key whose hash's first stored byte is nFirst and the others zero: a
 *  slice's first key for every number of threads that cuts there. */
std::pair<char, uint256> BoundaryKey(int nFirst)
{
    uint256 key;
    *key.begin() = static_cast<unsigned char>(nFirst);
    return std::make_pair(DB_BLOCK_INDEX, key);
}

class BlockTreeScanTest : public test::RegtestNodeEnvTest
{
protected:
    /** A tree of full records: a 300-record chain, three forks, a record
     *  naming an unstored parent, a header stored a second time under other
     *  keys with other fields (the later key's are kept), headers under slice
     *  boundary keys, and records of other kinds after the index records. */
    static void WriteForks(CBlockTreeDB& db)
    {
        std::vector<uint256> vChain;
        uint256 hashPrev;
        for (int i = 0; i < 300; i++) {
            const CDiskBlockIndex disk = MakeRecord(hashPrev, i, i);
            hashPrev = disk.GetBlockHash();
            vChain.push_back(hashPrev);
            db.Write(std::make_pair(DB_BLOCK_INDEX, hashPrev), disk);
        }
        for (int nFork = 0; nFork < 3; nFork++) {
            hashPrev = vChain[50 + 100 * nFork];
            for (int i = 0; i < 20; i++) {
                const CDiskBlockIndex disk = MakeRecord(hashPrev, 51 + 100 * nFork + i, 1000 * (nFork + 1) + i);
                hashPrev = disk.GetBlockHash();
                db.Write(std::make_pair(DB_BLOCK_INDEX, hashPrev), disk);
            }
        }
        const CDiskBlockIndex orphan = MakeRecord(uint256S("0badd00d"), 9, 5000);
        db.Write(std::make_pair(DB_BLOCK_INDEX, orphan.GetBlockHash()), orphan);
        // The same arguments as for the chain's record at height 11, hence the same header and
        // hash. Status, file and position lie outside the header, so after the changes below three
        // records, under three keys, load into one entry.
        CDiskBlockIndex again = MakeRecord(vChain[10], 11, 11);
        again.nStatus = BLOCK_HAVE_DATA | 4;
        again.nDataPos = 4444;
        again.nFile = 6;
        db.Write(BoundaryKey(0x00), again);
        again.nDataPos = 5555;
        db.Write(BoundaryKey(0x80), again);
        db.Write(BoundaryKey(0xff), MakeRecord(vChain[20], 21, 6000));
        db.Write(BoundaryKey(0x40), MakeRecord(vChain[30], 31, 6001));
        // 'c' and 'f' sort after 'b', so a walk that ran past the index records would meet these
        // next and has to stop there.
        db.Write(std::make_pair(DB_BLOCK_FILES, 0), CBlockFileInfo());
        db.Write('c', uint8_t{7});
    }

    std::string Path() const { return tmp.path() + "/index"; }
};

TEST_F(BlockTreeScanTest, EveryThreadCountLoadsAsOnePlainWalk)
{
    struct Case {
        const char* name;
        std::function<void(CBlockTreeDB&)> write;
        size_t nRecords; // walked by the plain walk when it succeeds: a check on the case itself
    };
    const CDiskBlockIndex single = MakeRecord(uint256(), 0, 1);
    const Case cases[] = {
        {"empty database", [](CBlockTreeDB&) {}, 0},
        {"single record", [&](CBlockTreeDB& db) { db.Write(std::make_pair(DB_BLOCK_INDEX, single.GetBlockHash()), single); },
         1},
        {"forks", WriteForks, 300 + 60 + 1 + 2 + 2},
        {"a chain long enough that the records a thread holds ahead fill several chunks",
         [](CBlockTreeDB& db) {
             uint256 hashPrev;
             for (int i = 0; i < 3000; i++) {
                 const CDiskBlockIndex disk = MakeRecord(hashPrev, i, i);
                 hashPrev = disk.GetBlockHash();
                 db.Write(std::make_pair(DB_BLOCK_INDEX, hashPrev), disk);
             }
         },
         3000},
        {"a short key stops the walk",
         [](CBlockTreeDB& db) {
             WriteForks(db);
             // The two key bytes, 'b' and 0x90, sort before a full key whose hash begins with 0x90
             // or more. The walk ends there with success, so the intact records beyond it must add
             // nothing.
             db.Write(std::make_pair(DB_BLOCK_INDEX, uint8_t{0x90}), uint8_t{0});
         },
         0},
        {"undecodable records in several slices: the first fails",
         [](CBlockTreeDB& db) {
             WriteForks(db);
             // Two bytes are too few for a record, which carries a whole header, so reading the
             // value fails. Key order decides, not write order: the load ends at 0x31, and hashes
             // from beyond it in the list of calls would give a later slice away.
             db.Write(BoundaryKey(0xc0), uint16_t{0x8888});
             db.Write(BoundaryKey(0x31), uint16_t{0x8888});
         },
         0},
        {"headers missing their targets before an undecodable record: the first fails",
         [](CBlockTreeDB& db) {
             WriteForks(db);
             // The first failure in key order is the one under 0x60. Its text carries that
             // record's own hash, so reporting 0xd0 instead would show.
             db.Write(BoundaryKey(0xd0), MakeRecord(uint256S("01"), 1, 7000, false));
             db.Write(BoundaryKey(0x60), MakeRecord(uint256S("02"), 1, 7001, false));
             db.Write(BoundaryKey(0xa0), uint16_t{0x8888});
         },
         0},
        {"a bad record first of all", [](CBlockTreeDB& db) {
             WriteForks(db);
             db.Write(BoundaryKey(0x00), uint16_t{0x8888});
         }, 0},
    };
    for (const Case& c : cases) {
        boost::filesystem::remove_all(Path());
        {
            CBlockTreeDB db(1 << 20, false, false, Path());
            c.write(db);
        }
        CBlockTreeDB db(1 << 20, false, false, Path());
        CLoad<CBlockIndex> reference;
        const std::optional<std::string> strError = ReferenceLoad(db, reference);
        // Two insert calls per record, so the forks case expects 2 * 365 = 730. Cases with 0 are
        // not counted; with the short key, for instance, the number depends on how the hashes
        // fall.
        if (c.nRecords > 0) {
            EXPECT_FALSE(strError) << c.name;
            EXPECT_EQ(reference.vCalls.size(), 2 * c.nRecords) << c.name;
        }
        for (int nThreads : {1, 2, 3, 8, 40}) {
            const std::string name = std::string(c.name) + ", threads " + std::to_string(nThreads);
            ResetLog();
            CLoad<CBlockIndex> load;
            const bool fOk = db.LoadBlockIndexGuts([&](const uint256& hash) { return load.Insert(hash); }, nThreads);
            EXPECT_EQ(fOk, !strError) << name;
            // Compares length, order and repeats, for failing loads too: the records before the
            // bad one must have been inserted, and none after it.
            EXPECT_EQ(load.vCalls, reference.vCalls) << name;
            ExpectSameEntries(reference, load, name);
            const std::string strLog = LogText();
            if (strError) {
                EXPECT_THAT(strLog, HasSubstr("ERROR: " + *strError + "\n")) << name;
                // The first and last match being the same means a single error line, so failures
                // met in later slices stay unreported.
                EXPECT_EQ(strLog.find("ERROR:"), strLog.rfind("ERROR:")) << name;
            } else {
                EXPECT_EQ(strLog.find("ERROR:"), std::string::npos) << name;
            }
        }
    }
}

TEST_F(BlockTreeScanTest, MiniRecordsLoadAsOnePlainWalk)
{
    for (const bool fBad : {false, true}) {
        boost::filesystem::remove_all(Path());
        {
            CBlockTreeDB db(1 << 20, false, false, Path());
            uint256 hashPrevMini;
            for (int i = 1; i <= 200; i++) {
                CDiskMiniBlockIndex disk;
                disk.nHeight = i;
                disk.nStatus = i % 2 ? (BLOCK_HAVE_DATA | 3) : 1;
                disk.nTx = i % 3;
                disk.nFile = i % 2 ? i % 4 : 0;
                disk.nDataPos = i % 2 ? 100 * i : 0;
                // Gives 17 different parents shared by the 200 records, so a parent is asked for
                // many times but has one entry. The digits are read as hex: i = 9 gives "10", that
                // is 0x10.
                disk.hashPrev = uint256S(std::to_string(i % 17 + 1));
                disk.hashPrevMiniBlock = hashPrevMini;
                disk.nTime = 2000 + i;
                disk.nNonce = i;
                hashPrevMini = disk.GetBlockHash();
                db.Write(std::make_pair(DB_BLOCK_INDEX, hashPrevMini), disk);
            }
            if (fBad) {
                db.Write(BoundaryKey(0xe0), uint16_t{0x8888});
                db.Write(BoundaryKey(0x50), uint16_t{0x8888});
            }
        }
        CBlockTreeDB db(1 << 20, false, false, Path());
        CLoad<CMiniBlockIndex> referenceMini;
        CLoad<CBlockIndex> referenceFull;
        std::vector<uint256> vReferenceCalls;
        const std::optional<std::string> strError = ReferenceLoadMini(db, referenceMini, referenceFull, vReferenceCalls);
        ASSERT_EQ(static_cast<bool>(strError), fBad);
        for (int nThreads : {1, 2, 5}) {
            const std::string name = std::string(fBad ? "bad" : "good") + ", threads " + std::to_string(nThreads);
            CLoad<CMiniBlockIndex> mini;
            CLoad<CBlockIndex> full;
            std::vector<uint256> vCalls;
            const bool fOk = db.LoadMiniBlockIndexGuts(
                [&](const uint256& hash) {
                    vCalls.push_back(hash);
                    return mini.Insert(hash);
                },
                [&](const uint256& hash) {
                    vCalls.push_back(hash);
                    return full.Insert(hash);
                },
                nThreads);
            EXPECT_EQ(fOk, !fBad) << name;
            EXPECT_EQ(vCalls, vReferenceCalls) << name;
            ExpectSameEntries(referenceMini, mini, name);
            ASSERT_EQ(full.mapIndex.size(), referenceFull.mapIndex.size()) << name;
            // ExpectSameEntries covers the link to the full parent but not the one between mini
            // blocks, which is compared here, by hash because the two loads own separate entries.
            for (const auto& item : referenceMini.mapIndex) {
                const CMiniBlockIndex* pindex = mini.mapIndex.at(item.first).get();
                const CMiniBlockIndex* pexpected = item.second.get();
                EXPECT_EQ(pindex->pprevMini ? pindex->pprevMini->GetBlockHash() : uint256(),
                          pexpected->pprevMini ? pexpected->pprevMini->GetBlockHash() : uint256())
                    << name;
            }
        }
    }
}

TEST_F(BlockTreeScanTest, AnInterruptionStopsBetweenRecordsWithEveryThreadJoined)
{
    {
        CBlockTreeDB db(1 << 20, false, false, Path());
        WriteForks(db);
    }
    CBlockTreeDB db(1 << 20, false, false, Path());
    CLoad<CBlockIndex> load;
    std::atomic<bool> fReached{false};
    std::atomic<bool> fAsked{false};
    bool fInterrupted = false;
    boost::thread thread([&] {
        try {
            db.LoadBlockIndexGuts(
                [&](const uint256& hash) {
                    CBlockIndex* pindex = load.Insert(hash);
                    // Spinning here holds the load still until the request is in. yield is not an
                    // interruption point in Boost, so the exception has to come from the loader
                    // after this call returns. The 365 records make 730 calls, so the 50th is
                    // reached.
                    if (load.vCalls.size() == 50) {
                        // The 25th record's parent: the interruption is asked for here.
                        fReached = true;
                        while (!fAsked) boost::this_thread::yield();
                    }
                    return pindex;
                },
                4);
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
    });
    while (!fReached) boost::this_thread::yield();
    // interrupt() just leaves a request that takes effect at the thread's next interruption point.
    // It comes before fAsked is set, so the insert function returns with the request already
    // pending.
    thread.interrupt();
    fAsked = true;
    thread.join();
    EXPECT_TRUE(fInterrupted);
    EXPECT_EQ(load.vCalls.size(), 50u);
}

TEST_F(BlockTreeScanTest, TheRecordEstimateSizesTheMapNearTheirNumber)
{
    {
        CBlockTreeDB db(1 << 20, false, false, Path());
        EXPECT_EQ(db.EstimateBlockIndexRecords(), 0u); // an empty database
        WriteForks(db);
        // Still in the write-ahead log: nothing counted, which only costs the map its growth steps.
        EXPECT_EQ(db.EstimateBlockIndexRecords(), 0u);
        // Other kinds of record do not count.
        for (int nFile = 0; nFile < 3000; nFile++) db.Write(std::make_pair(DB_BLOCK_FILES, nFile), CBlockFileInfo());
    }
    // Opening moves the log into a table.
    CBlockTreeDB db(1 << 20, false, false, Path());
    // The number of index records WriteForks stores. The bounds come to 273 and 547 in integer
    // arithmetic, so a count that took in the 3000 block file records would be far too high.
    const size_t nRecords = 365;
    EXPECT_GE(db.EstimateBlockIndexRecords(), nRecords * 3 / 4);
    EXPECT_LE(db.EstimateBlockIndexRecords(), nRecords * 3 / 2);
}

} // namespace blocktree_scan_tests
