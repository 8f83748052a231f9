/*
 * Drives the coins database through real LevelDB files and checks what a flush leaves behind, both
 * through the view and in the raw records. Entries go in through a cache's Flush or as a
 * hand-built map given to BatchWrite, and expected records are computed afresh from the same small
 * numbers. LevelDB lets a directory be open only once at a time, so the tests close a database, by
 * scope or reset, before they read it raw, change its files or open it again. The later tests cut
 * commits short, by a file size limit or a kill in a child process, and then check in the parent
 * that best block and coins belong to the same round.
 */
#include "storage/txdb.h"

#include "base/node_env.h"
#include "base/strformat.h"
#include "storage/coins.h"
#include "storage/child.h"
#include "storage/leveldb_raw.h"
#include "support/helpers.h"
#include "types/arith_uint256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace coinsdb_tests {

using test::Bytes;
using test::Hex;
using ::testing::HasSubstr;

namespace {

CScript KeyHashScript(unsigned char fill)
{
    Bytes script{0x76, 0xa9, 0x14};
    script.insert(script.end(), 20, fill);
    script.push_back(0x88);
    script.push_back(0xac);
    return CScript(script.begin(), script.end());
}

// Output i is worth nValue + i, so outputs of one record differ: MakeCoins(2, 2000, 2) holds 2000
// and 2001. Tests call it again with the same arguments to get the expected record.
CCoins MakeCoins(int nHeight, CAmount nValue, size_t nOutputs = 1)
{
    CCoins coins;
    coins.nVersion = 1;
    coins.nHeight = nHeight;
    for (size_t i = 0; i < nOutputs; i++) coins.vout.emplace_back(nValue + CAmount(i), KeyHashScript(0x11));
    return coins;
}

// The hash keeps its lowest byte first, so Txid(1) starts with the byte 01 and Txid(256) with 00
// 01. Byte order, which is the database's key order, therefore matches number order only below
// 256.
uint256 Txid(int n)
{
    return uint256S(strprintf("%x", n));
}

// The raw LevelDB key: the letter c and the 32 id bytes as they lie in memory, with no length
// prefix.
std::string CoinsKey(const uint256& txid)
{
    return "c" + std::string(txid.begin(), txid.end());
}

/** A map entry as a cache hands it down. */
void AddEntry(CCoinsMap& map, const uint256& txid, const CCoins& coins, unsigned char flags)
{
    // Creates the entry or overwrites the one already there, so a map can be filled again for the
    // same ids.
    CCoinsCacheEntry& entry = map[txid];
    entry.coins = coins;
    entry.flags = flags;
}

// The length byte 0x0e announces the 14 bytes after it, a zero byte and 13 letters. The explicit
// 15 is needed because a plain C string would end at that zero.
const std::string KEY_KEY("\x0e\x00obfuscate_key", 15);

class CoinsViewDBTest : public test::NodeEnvTest
{
protected:
    // Has to name the directory in which CCoinsViewDB keeps its files, since the raw reads and the
    // log changes go there directly.
    std::string Path() const { return (GetDataDir() / "chainstate").string(); }
};

} // namespace

TEST_F(CoinsViewDBTest, FlushStoresOnlyCoinsRecordsAndTheBestBlock)
{
    const uint256 hashBest = uint256S("b1");
    {
        CCoinsViewDB db(1 << 20);
        EXPECT_TRUE(db.GetBestBlock().IsNull());
        CCoinsViewCache cache(&db);
        for (int i = 1; i <= 3; i++) *cache.ModifyNewCoins(Txid(i), false) = MakeCoins(i, 1000 * i, i);
        cache.SetBestBlock(hashBest);
        ASSERT_TRUE(cache.Flush());
        EXPECT_EQ(cache.GetCacheSize(), 0u);
        EXPECT_EQ(db.GetBestBlock(), hashBest);
    }
    const auto records = test::ReadRawLevelDB(Path());
    ASSERT_EQ(records.size(), 5u);
    const std::string& strKey = records.at(KEY_KEY);
    // One length byte and the eight key bytes.
    ASSERT_EQ(strKey.size(), 9u);
    for (int i = 1; i <= 3; i++) {
        // The stored value is the record's disk form XORed with the key from its first byte.
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << MakeCoins(i, 1000 * i, i);
        std::string strExpect(ss.begin(), ss.end());
        // The 1 skips the key's length byte, and the key repeats every eight bytes: value byte 8
        // is again XORed with strKey[1].
        for (size_t j = 0; j < strExpect.size(); j++) strExpect[j] ^= strKey[1 + j % 8];
        EXPECT_EQ(Hex(records.at(CoinsKey(Txid(i)))), Hex(strExpect));
    }
    ASSERT_EQ(records.count("B"), 1u);

    // A newly opened database has to find the key and the records on disk, so these reads do not
    // lean on the first object's memory.
    CCoinsViewDB db(1 << 20);
    CCoins coins;
    ASSERT_TRUE(db.GetCoins(Txid(2), coins));
    EXPECT_TRUE(coins == MakeCoins(2, 2000, 2));
    EXPECT_TRUE(db.HaveCoins(Txid(3)));
    EXPECT_FALSE(db.HaveCoins(Txid(4)));
    EXPECT_FALSE(db.GetCoins(Txid(4), coins));
}

TEST_F(CoinsViewDBTest, CleanEntriesWriteOnlyTheBestBlockAndAreCounted)
{
    CCoinsViewDB db(1 << 20);
    {
        CCoinsViewCache cache(&db);
        *cache.ModifyNewCoins(Txid(1), false) = MakeCoins(1, 50);
        *cache.ModifyNewCoins(Txid(2), false) = MakeCoins(1, 60);
        cache.SetBestBlock(uint256S("b1"));
        ASSERT_TRUE(cache.Flush());
    }
    SetArgs({"-datadir=" + tmp.path(), "-debug=coindb"});
    fDebug = true;
    ResetLog();
    fDebug = true;
    // Category sets are built per thread: a new one reads "-debug" afresh.
    std::thread([&] {
        // The entries carry other values than the stored 50 and 60, so a clean entry written by
        // mistake would show in the reads below.
        CCoinsMap map;
        AddEntry(map, Txid(1), MakeCoins(7, 7), 0);                         // clean: not written
        AddEntry(map, Txid(2), MakeCoins(8, 8), CCoinsCacheEntry::FRESH);  // clean: not written
        AddEntry(map, Txid(9), MakeCoins(9, 9), 0);                         // clean and absent: not written
        EXPECT_TRUE(db.BatchWrite(map, uint256S("b2")));
        EXPECT_TRUE(map.empty());
    }).join();
    EXPECT_THAT(LogText(), HasSubstr("Committing 0 changed transactions (out of 3) to coin database...\n"));
    EXPECT_EQ(db.GetBestBlock(), uint256S("b2"));
    CCoins coins;
    ASSERT_TRUE(db.GetCoins(Txid(1), coins));
    // Still the value of the first flush, not the 7 from the clean entry.
    EXPECT_EQ(coins.vout[0].nValue, 50);
    EXPECT_FALSE(db.HaveCoins(Txid(9)));
}

TEST_F(CoinsViewDBTest, DirtyPrunedEntriesAreErasesAndAZeroHashKeepsTheBestBlock)
{
    CCoinsViewDB db(1 << 20);
    CCoinsMap map;
    AddEntry(map, Txid(1), MakeCoins(1, 10), CCoinsCacheEntry::DIRTY);
    AddEntry(map, Txid(2), MakeCoins(1, 20), CCoinsCacheEntry::DIRTY | CCoinsCacheEntry::FRESH);
    // BatchWrite empties the map it is given, which is why the same map can be filled again for
    // the next write.
    ASSERT_TRUE(db.BatchWrite(map, uint256S("b1")));

    AddEntry(map, Txid(1), CCoins(), CCoinsCacheEntry::DIRTY);                            // stored: erased
    AddEntry(map, Txid(5), CCoins(), CCoinsCacheEntry::DIRTY);                            // never stored
    // Coin 2 is in the database although the flag says FRESH, so skipping the erase on the
    // strength of that flag would leave a spent coin behind.
    AddEntry(map, Txid(2), CCoins(), CCoinsCacheEntry::DIRTY | CCoinsCacheEntry::FRESH);  // FRESH is not consulted
    // A null hash means that no best block is given, so the stored b1 must survive a write that
    // still applies its erases.
    ASSERT_TRUE(db.BatchWrite(map, uint256()));
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(db.HaveCoins(Txid(1)));
    EXPECT_FALSE(db.HaveCoins(Txid(2)));
    EXPECT_FALSE(db.HaveCoins(Txid(5)));
    EXPECT_EQ(db.GetBestBlock(), uint256S("b1"));
}

TEST_F(CoinsViewDBTest, LargeFlushesStoreAndEraseEveryEntryWhateverTheIdsShare)
{
    // Groups of ids alike in their first eight bytes, which order a flush's
    // records cheaply, that differ at one later byte each, down to the last.
    std::vector<uint256> vTxids;
    // Makes 40 * 25 = 1000 distinct ids. The factor 61 is odd, so the first byte differs between
    // groups. Within a group, i from 0 to 23 marks bytes 8 to 31, and i = 24 comes back to byte 8
    // with the value 25 instead of 1.
    for (int nGroup = 0; nGroup < 40; nGroup++) {
        for (int i = 0; i < 25; i++) {
            uint256 txid;
            for (int b = 0; b < 8; b++) *(txid.begin() + b) = static_cast<unsigned char>(nGroup * 61 + b);
            *(txid.begin() + 8 + i % 24) = static_cast<unsigned char>(i + 1);
            vTxids.push_back(txid);
        }
    }
    // Held by pointer so that the database can be closed before the raw read at the end, while the
    // ids and counts stay in scope.
    auto pdb = std::make_unique<CCoinsViewDB>(1 << 20);
    CCoinsViewDB& db = *pdb;
    CCoinsMap map;
    for (size_t i = 0; i < vTxids.size(); i++)
        AddEntry(map, vTxids[i], MakeCoins(static_cast<int>(i), 100), CCoinsCacheEntry::DIRTY);
    ASSERT_TRUE(db.BatchWrite(map, uint256S("b1")));
    // Then every third erased, every third rewritten, the rest left alone (clean).
    for (size_t i = 0; i < vTxids.size(); i++) {
        if (i % 3 == 0) AddEntry(map, vTxids[i], CCoins(), CCoinsCacheEntry::DIRTY);
        if (i % 3 == 1) AddEntry(map, vTxids[i], MakeCoins(static_cast<int>(i), 200), CCoinsCacheEntry::DIRTY);
        if (i % 3 == 2) AddEntry(map, vTxids[i], MakeCoins(static_cast<int>(i), 300), 0);
    }
    ASSERT_TRUE(db.BatchWrite(map, uint256S("b2")));

    size_t nStored = 0;
    for (size_t i = 0; i < vTxids.size(); i++) {
        CCoins coins;
        const bool fHave = db.GetCoins(vTxids[i], coins);
        // Of 1000 ids, the 334 with i % 3 == 0 are gone and 666 remain. A value of 300 would mean
        // that a clean entry was written.
        ASSERT_EQ(fHave, i % 3 != 0) << i;
        if (fHave) EXPECT_TRUE(coins == MakeCoins(static_cast<int>(i), i % 3 == 1 ? 200 : 100)) << i;
        nStored += fHave;
    }
    EXPECT_EQ(db.GetBestBlock(), uint256S("b2"));
    pdb.reset();
    // Nothing stored besides: one record per id kept.
    size_t nCoinsRecords = 0;
    for (const auto& record : test::ReadRawLevelDB(Path())) nCoinsRecords += record.first[0] == 'c';
    EXPECT_EQ(nCoinsRecords, nStored);
}

TEST_F(CoinsViewDBTest, CursorWalksTheCoinsRecordsOfItsMoment)
{
    CCoinsViewDB db(1 << 20);
    {
        // A cursor over an empty database starts out invalid and refuses a key instead of failing.
        std::unique_ptr<CCoinsViewCursor> cursor(db.Cursor());
        EXPECT_FALSE(cursor->Valid());
        uint256 txid;
        EXPECT_FALSE(cursor->GetKey(txid));
        EXPECT_TRUE(cursor->GetBestBlock().IsNull());
    }
    CCoinsMap map;
    for (int i : {3, 1, 2}) AddEntry(map, Txid(i), MakeCoins(i, 100 * i), CCoinsCacheEntry::DIRTY);
    ASSERT_TRUE(db.BatchWrite(map, uint256S("b1")));

    // Opened between the two writes, so it must go on showing the state of the first. It is
    // declared after db and thus destroyed before it, as LevelDB requires of its iterators.
    std::unique_ptr<CCoinsViewCursor> cursor(db.Cursor());
    AddEntry(map, Txid(4), MakeCoins(4, 400), CCoinsCacheEntry::DIRTY);
    AddEntry(map, Txid(1), CCoins(), CCoinsCacheEntry::DIRTY);
    ASSERT_TRUE(db.BatchWrite(map, uint256S("b2")));

    EXPECT_EQ(cursor->GetBestBlock(), uint256S("b1"));
    std::vector<std::pair<uint256, CAmount>> vSeen;
    for (; cursor->Valid(); cursor->Next()) {
        uint256 txid;
        CCoins coins;
        ASSERT_TRUE(cursor->GetKey(txid));
        ASSERT_TRUE(cursor->GetValue(coins));
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << coins;
        // The reported size is that of the serialized record, without its key.
        EXPECT_EQ(cursor->GetValueSize(), ss.size());
        vSeen.emplace_back(txid, coins.vout[0].nValue);
    }
    // Key order is the ids' byte order: 1, 2, 3 here; neither the erase nor id 4 is seen.
    const std::vector<std::pair<uint256, CAmount>> vExpect{{Txid(1), 100}, {Txid(2), 200}, {Txid(3), 300}};
    EXPECT_EQ(vSeen, vExpect);
    uint256 txid;
    EXPECT_FALSE(cursor->GetKey(txid));
}

TEST_F(CoinsViewDBTest, UndecodableValueIsPresentButNotReadable)
{
    { CCoinsViewDB db(1 << 20); }
    // These bytes bypass the wrapper, so reading them XORs them with the database's key into
    // something unpredictable. The test rests on lengths alone: one byte cannot hold a whole coins
    // record, nor five a 32-byte hash.
    test::WriteRawLevelDB(Path(), {{CoinsKey(Txid(7)), std::string("\x01", 1)}, {"B", "short"}});
    CCoinsViewDB db(1 << 20);
    // Presence depends on the key alone; the value is not decoded.
    EXPECT_TRUE(db.HaveCoins(Txid(7)));
    CCoins coins;
    EXPECT_FALSE(db.GetCoins(Txid(7), coins));
    EXPECT_TRUE(db.GetBestBlock().IsNull());
}

TEST_F(CoinsViewDBTest, RefusedCommitLeavesTheCacheWhole)
{
    // Runs in a child so that the file size limit does not hold for the tests that follow. The
    // exit code tells which check failed.
    const int code = test::RunInChild([&] {
        CCoinsViewDB db(1 << 20);
        CCoinsViewCache cache(&db);
        // The keys alone come to 2000 * 33 = 66,000 bytes, far above the 4096 allowed below, so
        // the commit cannot fit.
        for (int i = 1; i <= 2000; i++) *cache.ModifyNewCoins(Txid(i), false) = MakeCoins(i, i, 3);
        cache.SetBestBlock(uint256S("b1"));
        const size_t nUsage = cache.DynamicMemoryUsage();
        test::LimitFileSize(4096);
        try {
            cache.Flush();
            return 2;
        } catch (const dbwrapper_error& e) {
            if (std::string(e.what()) != "Database I/O error") return 3;
        }
        // Entries may leave the cache only after the commit has succeeded; otherwise a failed
        // flush would lose changes that exist nowhere else.
        if (cache.GetCacheSize() != 2000 || cache.DynamicMemoryUsage() != nUsage) return 4;
        if (cache.AccessCoins(Txid(7)) == nullptr) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0) << "2 no exception, 3 wrong text, 4 entries lost, 5 record lost, 100 other failure";
}

namespace {

/** Round r stores value r * 1000 + i for coin i and names block r. */
const int KILL_COINS = 200;

// Puts the round number into the low word of the hash, from which GetLowWord reads it back. A null
// best block reads as 0, so an empty database starts with round 1.
uint256 RoundBlock(int r)
{
    return uint256S(strprintf("%x", r));
}

/** Flushes round after round, from the round after the stored one, until
 *  killed; writes one byte to fdReady after its first flush. */
[[noreturn]] void FlushRoundsForever(int fdReady)
{
    CCoinsViewDB db(1 << 20);
    int r = static_cast<int>(UintToArith256(db.GetBestBlock()).GetLowWord());
    bool fFirst = true;
    while (true) {
        r++;
        // A new cache each round makes the database the only thing that carries over from one
        // round to the next.
        CCoinsViewCache cache(&db);
        for (int i = 0; i < KILL_COINS; i++) {
            // The same 200 ids come back in every round and may already be stored, so true is
            // passed here, where ids new to the database get false. The modifier ends with each
            // pass, before the flush.
            CCoinsModifier coins = cache.ModifyNewCoins(Txid(i + 1), true);
            *coins = MakeCoins(r, CAmount(r) * 1000 + i, 1 + i % 3);
        }
        cache.SetBestBlock(RoundBlock(r));
        // _exit leaves the forked child at once, without running the exit handlers it inherited
        // from the test program.
        if (!cache.Flush()) _exit(1);
        if (fFirst && ::write(fdReady, "x", 1) != 1) _exit(2);
        fFirst = false;
    }
}

} // namespace

TEST_F(CoinsViewDBTest, KilledFlushesLeaveOneWholeRound)
{
    std::mt19937_64 rng(std::random_device{}());
    int nLastRound = 0;
    // The directory is not wiped between kills, so each child continues from what the previous one
    // left.
    for (int kill = 0; kill < 4; kill++) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) FlushRoundsForever(fds[1]);
        // However slow the machine, the child has committed a round before the kill.
        char ch = 0;
        ASSERT_EQ(::read(fds[0], &ch, 1), 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // A random wait of up to 199 ms lets the kill land at different points of a later round.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
        // SIGKILL cannot be caught, so no destructor or closing code runs in the child.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        // Waits until the child is really gone, since its lock on the database would make the open
        // below fail.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";

        CCoinsViewDB db(1 << 20);
        const int r = static_cast<int>(UintToArith256(db.GetBestBlock()).GetLowWord());
        // The byte from the pipe proves that this child finished at least one flush, so the round
        // must have advanced.
        ASSERT_GT(r, nLastRound);
        nLastRound = r;
        for (int i = 0; i < KILL_COINS; i++) {
            CCoins coins;
            ASSERT_TRUE(db.GetCoins(Txid(i + 1), coins)) << "round " << r << " coin " << i;
            // Every coin has to come from the round the best block names. In round 3, coin 4 has
            // height 3, value 3004 and 1 + 4 % 3 = 2 outputs.
            EXPECT_EQ(coins.nHeight, r);
            EXPECT_EQ(coins.vout[0].nValue, CAmount(r) * 1000 + i);
            EXPECT_EQ(coins.vout.size(), size_t(1 + i % 3));
        }
    }
}

namespace {

/** The log LevelDB appends to now: the highest-numbered one. */
fs::path NewestLog(const std::string& path)
{
    // LevelDB pads the numbers in its file names with zeros, so comparing names as text finds the
    // highest. The path stays empty if there is no log.
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.path().extension() == ".log" && (newest.empty() || entry.path().filename() > newest.filename()))
            newest = entry.path();
    }
    return newest;
}

const int ROUND_COINS = 300;

/** Round 1 stores coins 1 to 300; round 2 spends coins 1 to 50, gives the rest
 *  new values and adds coins 301 to 400. Each round names its block. */
void FlushRound(CCoinsViewDB& db, int r)
{
    CCoinsViewCache cache(&db);
    for (int i = 1; i <= ROUND_COINS; i++) {
        // Clearing a stored coin leaves a pruned entry, which the flush turns into an erase. Round
        // 2 thus mixes erases, rewrites and additions in one commit.
        if (r == 2 && i <= 50)
            cache.ModifyCoins(Txid(i))->Clear();
        else
            *cache.ModifyNewCoins(Txid(i), true) = MakeCoins(r, CAmount(r) * 1000 + i);
    }
    if (r == 2) {
        for (int i = ROUND_COINS + 1; i <= ROUND_COINS + 100; i++)
            *cache.ModifyNewCoins(Txid(i), false) = MakeCoins(r, i);
    }
    cache.SetBestBlock(RoundBlock(r));
    // A refused commit leaves this function as an exception from Flush, which the caller catches;
    // the assertion covers only a false result.
    ASSERT_TRUE(cache.Flush());
}

} // namespace

TEST_F(CoinsViewDBTest, CommitRefusedAtAnyByteLeavesThePreviousRoundWhole)
{
    // The bytes round 2 adds to the log.
    uint64_t nRoundBytes = 0;
    {
        CCoinsViewDB db(1 << 20);
        FlushRound(db, 1);
        const uint64_t nBefore = fs::file_size(NewestLog(Path()));
        FlushRound(db, 2);
        nRoundBytes = fs::file_size(NewestLog(Path())) - nBefore;
    }
    ASSERT_GT(nRoundBytes, 10000u);

    // Refused from its first byte, past its first 100 (room for a best block
    // written alone), halfway, and at its last byte (room for all but that).
    for (const uint64_t nRoom : {uint64_t{0}, uint64_t{100}, nRoundBytes / 2, nRoundBytes - 1}) {
        // Starts from an empty directory each time, so the log is as long before round 2 as it was
        // when measured.
        fs::remove_all(Path());
        const int code = test::RunInChild([&] {
            CCoinsViewDB db(1 << 20);
            FlushRound(db, 1);
            // Set only after round 1 is stored, so the limit falls inside the bytes of round 2.
            test::LimitFileSize(fs::file_size(NewestLog(Path())) + nRoom);
            try {
                FlushRound(db, 2);
                return 2;
            } catch (const dbwrapper_error& e) {
                return std::string(e.what()) == "Database I/O error" ? 0 : 3;
            }
        });
        ASSERT_EQ(code, 0) << nRoom << ": 2 committed, 3 wrong text, 100 other failure";

        // Opening replays the log, and the unfinished batch at its end has to be dropped as a
        // whole.
        CCoinsViewDB db(1 << 20);
        EXPECT_EQ(db.GetBestBlock(), RoundBlock(1)) << nRoom;
        for (int i = 1; i <= ROUND_COINS + 100; i++) {
            CCoins coins;
            const bool fFound = db.GetCoins(Txid(i), coins);
            // Coins 1 to 50 must still be there although round 2 erases them, and 301 to 400 must
            // be absent although it adds them.
            ASSERT_EQ(fFound, i <= ROUND_COINS) << nRoom << ": coin " << i;
            if (fFound) ASSERT_TRUE(coins == MakeCoins(1, 1000 + i)) << nRoom << ": coin " << i;
        }
    }
}

TEST_F(CoinsViewDBTest, ByteChangedInTheMiddleOfTheLogIsCorruptionNotLostCoins)
{
    {
        CCoinsViewDB db(1 << 20);
        FlushRound(db, 1);
        FlushRound(db, 2);
    }
    // Closing leaves the log to be replayed by the next open.
    const fs::path log = NewestLog(Path());
    std::string bytes = ReadFile(log.string());
    ASSERT_GT(bytes.size(), 20000u);
    // XOR with a nonzero value is certain to change the byte. The middle is chosen because damage
    // at the very end could pass for a write cut short, which the next open accepts.
    bytes[bytes.size() / 2] ^= 0x5a;
    WriteFile(log.string(), bytes);

    // Empties the log so that the corruption message found below can only come from this open.
    ResetLog();
    EXPECT_EQ(test::RuntimeErrorText([] { CCoinsViewDB db(1 << 20); }), "Database corrupted");
    EXPECT_THAT(LogText(), HasSubstr("Corruption: "));
}

} // namespace coinsdb_tests
