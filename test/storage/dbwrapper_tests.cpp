#include "storage/dbwrapper.h"

#include "base/node_env.h"
#include "base/strformat.h"
#include "storage/child.h"
#include "storage/leveldb_raw.h"
#include "support/helpers.h"
#include "types/uint256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <leveldb/db.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using test::Bytes;
using test::Hex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/** A value with no bytes at all. */
struct CEmptyValue
{
    template <typename Stream>
    void Serialize(Stream&) const
    {
    }
    template <typename Stream>
    void Unserialize(Stream&)
    {
    }
};

/** The 16 hex digits after "<prefix><path>: " in the log, or "" when absent. */
std::string KeyHexAfter(const std::string& log, const std::string& prefix)
{
    const size_t pos = log.find(prefix);
    if (pos == std::string::npos) return "";
    return log.substr(pos + prefix.size(), 16);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) n++;
    return n;
}

/** Reopens the closed database at path, which moves its log into a table
 *  file, and writes four 0xff bytes into that table at the offset nOffset
 *  gives for the table's size. */
void BreakTableBytes(const std::string& path, const std::function<std::streamoff(std::streamoff)>& nOffset)
{
    { CDBWrapper db(path, 1 << 20); }
    std::string strTable;
    for (const auto& entry : boost::filesystem::directory_iterator(path))
        if (entry.path().extension() == ".ldb") strTable = entry.path().string();
    ASSERT_FALSE(strTable.empty());
    std::fstream f(strTable, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(nOffset(static_cast<std::streamoff>(boost::filesystem::file_size(strTable))));
    f.write("\xff\xff\xff\xff", 4);
}

class DBWrapperTest : public test::NodeEnvTest
{
protected:
    std::string DbPath(const std::string& name = "db") const { return tmp.path() + "/" + name; }
};

} // namespace

TEST_F(DBWrapperTest, FreshObfuscatingDatabaseStoresItsKeyPlainAndXorsEveryValue)
{
    const std::string path = DbPath();
    const Bytes vchShort{0xaa, 0xbb};              // stored as 3 bytes
    const Bytes vchLong(19, 0x5c);                 // stored as 20 bytes
    {
        CDBWrapper db(path, 1 << 20, false, false, true);
        EXPECT_FALSE(db.IsEmpty()); // the key record alone counts
        db.Write('s', vchShort);
        db.Write('l', vchLong);
        Bytes vchBack;
        ASSERT_TRUE(db.Read('l', vchBack));
        EXPECT_EQ(vchBack, vchLong);
    }
    const std::string strLog = LogText();
    EXPECT_THAT(strLog, HasSubstr("Opening LevelDB in " + path + "\n"));
    EXPECT_THAT(strLog, HasSubstr("Opened LevelDB successfully\n"));
    const std::string strKeyHex = KeyHexAfter(strLog, "Wrote new obfuscate key for " + path + ": ");
    ASSERT_EQ(strKeyHex.size(), 16u);
    EXPECT_EQ(KeyHexAfter(strLog, "Using obfuscation key for " + path + ": "), strKeyHex);
    EXPECT_NE(strKeyHex, "0000000000000000");

    const auto records = test::ReadRawLevelDB(path);
    ASSERT_EQ(records.size(), 3u);
    const std::string strKeyKey("\x0e\x00obfuscate_key", 15);
    ASSERT_EQ(records.count(strKeyKey), 1u);
    const std::string& strKeyValue = records.at(strKeyKey);
    ASSERT_EQ(strKeyValue.size(), 9u);
    EXPECT_EQ(strKeyValue[0], '\x08');
    const Bytes key(strKeyValue.begin() + 1, strKeyValue.end());
    EXPECT_EQ(Hex(key), strKeyHex);

    // Each value is XORed from key byte 0, cycling through the eight bytes.
    Bytes expectShort{0x02, 0xaa, 0xbb};
    for (size_t i = 0; i < expectShort.size(); i++) expectShort[i] ^= key[i];
    EXPECT_EQ(Hex(records.at("s")), Hex(expectShort));
    Bytes expectLong(20, 0x5c);
    expectLong[0] = 19;
    for (size_t i = 0; i < expectLong.size(); i++) expectLong[i] ^= key[i % 8];
    EXPECT_EQ(Hex(records.at("l")), Hex(expectLong));

    // A reopening finds the key: only the key-in-use line, with the same key.
    ResetLog();
    {
        CDBWrapper db(path, 1 << 20, false, false, true);
        Bytes vchBack;
        ASSERT_TRUE(db.Read('s', vchBack));
        EXPECT_EQ(vchBack, vchShort);
    }
    const std::string strLog2 = LogText();
    EXPECT_THAT(strLog2, Not(HasSubstr("Wrote new obfuscate key")));
    EXPECT_EQ(KeyHexAfter(strLog2, "Using obfuscation key for " + path + ": "), strKeyHex);
}

TEST_F(DBWrapperTest, DatabaseWithRecordsBeforeItsFirstObfuscatingOpenStaysPlain)
{
    const std::string path = DbPath();
    {
        CDBWrapper db(path, 1 << 20);
        EXPECT_TRUE(db.IsEmpty());
        db.Write('k', uint32_t{0x01020304});
    }
    ResetLog();
    {
        CDBWrapper db(path, 1 << 20, false, false, true);
        uint32_t n = 0;
        ASSERT_TRUE(db.Read('k', n));
        EXPECT_EQ(n, 0x01020304u);
        db.Write('m', uint32_t{7});
    }
    const std::string strLog = LogText();
    EXPECT_THAT(strLog, Not(HasSubstr("Wrote new obfuscate key")));
    EXPECT_THAT(strLog, HasSubstr("Using obfuscation key for " + path + ": 0000000000000000\n"));
    const auto records = test::ReadRawLevelDB(path);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(Hex(records.at("m")), "07000000");
}

TEST_F(DBWrapperTest, WipeAndMemory)
{
    const std::string path = DbPath();
    std::string strFirstKey;
    {
        CDBWrapper db(path, 1 << 20, false, false, true);
        db.Write('k', uint8_t{1});
    }
    strFirstKey = KeyHexAfter(LogText(), "Wrote new obfuscate key for " + path + ": ");
    ResetLog();
    {
        // Wiping removes the key record too, so the same opening makes a new key.
        CDBWrapper db(path, 1 << 20, false, true, true);
        EXPECT_FALSE(db.Exists('k'));
    }
    std::string strLog = LogText();
    EXPECT_THAT(strLog, HasSubstr("Wiping LevelDB in " + path + "\n"));
    const std::string strSecondKey = KeyHexAfter(strLog, "Wrote new obfuscate key for " + path + ": ");
    EXPECT_EQ(strSecondKey.size(), 16u);
    EXPECT_NE(strSecondKey, strFirstKey);

    ResetLog();
    const std::string memPath = DbPath("mem");
    {
        CDBWrapper db(memPath, 1 << 20, true, true, true);
        db.Write('k', uint8_t{1});
        EXPECT_TRUE(db.Exists('k'));
    }
    {
        CDBWrapper db(memPath, 1 << 20, true, false, false);
        EXPECT_TRUE(db.IsEmpty());
    }
    strLog = LogText();
    EXPECT_THAT(strLog, Not(HasSubstr("Wiping LevelDB")));
    EXPECT_THAT(strLog, Not(HasSubstr("Opening LevelDB")));
    EXPECT_EQ(Count(strLog, "Opened LevelDB successfully\n"), 2u);
    EXPECT_EQ(Count(strLog, "Using obfuscation key for " + memPath + ": "), 2u);
    EXPECT_FALSE(boost::filesystem::exists(memPath));
}

TEST_F(DBWrapperTest, ReadsOfAbsentShortAndEmptyValues)
{
    CDBWrapper db(DbPath(), 1 << 20, false, false, true);
    ResetLog();
    uint256 hash = uint256S("ab");
    EXPECT_FALSE(db.Read('x', hash));
    EXPECT_FALSE(db.Exists('x'));

    db.Write('e', CEmptyValue());
    EXPECT_TRUE(db.Exists('e'));

    db.Write('t', uint16_t{0x1234});
    EXPECT_TRUE(db.Read('t', hash) == false); // a two-byte value is no uint256
    uint16_t n = 0;
    EXPECT_TRUE(db.Read('t', n));
    EXPECT_EQ(n, 0x1234);

    EXPECT_TRUE(db.Erase('x'));
    EXPECT_TRUE(db.Erase('t', true));
    EXPECT_FALSE(db.Exists('t'));
    EXPECT_THAT(LogText(), Not(HasSubstr("LevelDB")));
}

TEST_F(DBWrapperTest, IteratorWalksKeysInByteOrderAndDecodesValues)
{
    CDBWrapper db(DbPath(), 1 << 20, false, false, true);
    CDBBatch batch(db);
    for (uint8_t i = 0; i < 5; i++) batch.Write(std::make_pair('c', uint256S(std::to_string(i))), uint32_t{i * 10u});
    batch.Write('d', uint8_t{9});
    batch.Erase(std::make_pair('c', uint256S("3")));
    db.WriteBatch(batch);

    std::unique_ptr<CDBIterator> it(db.NewIterator());
    it->Seek(std::make_pair('c', uint256()));
    std::vector<uint32_t> vValues;
    std::pair<char, uint256> key;
    for (; it->Valid() && it->GetKey(key) && key.first == 'c'; it->Next()) {
        // A value that does not decode leaves nothing behind for the next read.
        uint64_t nTooWide = 0;
        EXPECT_FALSE(it->GetValue(nTooWide));
        uint32_t n = 0;
        ASSERT_TRUE(it->GetValue(n));
        EXPECT_EQ(it->GetValueSize(), 4u);
        vValues.push_back(n);
    }
    EXPECT_EQ(vValues, (std::vector<uint32_t>{0, 10, 20, 40}));
    // The one-byte key 'd' is too short for the pair.
    ASSERT_TRUE(it->Valid());
    EXPECT_FALSE(it->GetKey(key));
    uint8_t d = 0;
    EXPECT_TRUE(it->GetValue(d));
    EXPECT_EQ(d, 9);
    it->Next();
    EXPECT_FALSE(it->Valid());
}

TEST_F(DBWrapperTest, LongWalksAndSeeksHandOutEveryRecordInOrder)
{
    // Enough records for many read-ahead runs, with values of a few bytes up
    // to larger than a run's byte budget.
    const int nRecords = 1500;
    const auto valueOf = [](int i) {
        const size_t nSize = i % 100 == 7 ? 150 * 1000 + i : static_cast<size_t>(i % 300);
        return std::string(nSize, static_cast<char>('a' + i % 26));
    };
    CDBWrapper db(DbPath(), 1 << 20, false, false, true);
    CDBBatch batch(db);
    // Zero-padded numbers as keys sort as the numbers do.
    const auto keyOf = [](int i) { return std::make_pair('k', strprintf("%04d", i)); };
    for (int i = 0; i < nRecords; i++) batch.Write(keyOf(i), valueOf(i));
    db.WriteBatch(batch);

    // From each starting point the walk sees every later record once, in
    // order, with its value and stored size (the value's length prefix
    // included), and ends exactly after the last one.
    for (const int nStart : {0, 1, 254, 1499}) {
        SCOPED_TRACE(nStart);
        std::unique_ptr<CDBIterator> it(db.NewIterator());
        it->Seek(keyOf(nStart));
        int nExpect = nStart;
        for (; it->Valid(); it->Next(), nExpect++) {
            std::pair<char, std::string> key;
            ASSERT_TRUE(it->GetKey(key));
            ASSERT_EQ(key, keyOf(nExpect));
            std::string value;
            ASSERT_TRUE(it->GetValue(value));
            ASSERT_EQ(value, valueOf(nExpect));
            EXPECT_EQ(it->GetValueSize(), GetSerializeSize(value, STREAM_DISK, CLIENT_VERSION));
            EXPECT_EQ(it->KeyBelow("k\x04" "0800"), nExpect < 800);
        }
        EXPECT_EQ(nExpect, nRecords);
    }

    // A fresh seek after part of a walk starts over from the key sought.
    std::unique_ptr<CDBIterator> it(db.NewIterator());
    it->SeekToFirst();
    for (int i = 0; i < 700; i++) it->Next();
    it->Seek(keyOf(3));
    std::pair<char, std::string> key;
    ASSERT_TRUE(it->Valid() && it->GetKey(key));
    EXPECT_EQ(key, keyOf(3));
}

TEST_F(DBWrapperTest, WalkIntoABrokenBlockHandsOutEveryRecordBeforeItAndNoneAfter)
{
    const std::string path = DbPath();
    const int nRecords = 300;
    const auto keyOf = [](int i) { return std::make_pair('k', strprintf("%04d", i)); };
    {
        CDBWrapper db(path, 1 << 20);
        for (int i = 0; i < nRecords; i++) db.Write(keyOf(i), std::string(100, 'v'));
    }
    // The table holds many blocks; one in the middle is broken.
    BreakTableBytes(path, [](std::streamoff nSize) { return nSize / 2; });

    CDBWrapper db(path, 1 << 20);
    // Point reads find the broken block: its first record is the first whose
    // read throws.
    int nFirstBroken = -1;
    for (int i = 0; i < nRecords && nFirstBroken < 0; i++) {
        std::string value;
        try {
            ASSERT_TRUE(db.Read(keyOf(i), value));
        } catch (const dbwrapper_error&) {
            nFirstBroken = i;
        }
    }
    ASSERT_GT(nFirstBroken, 1);
    ASSERT_LT(nFirstBroken, nRecords / 2 + 50);

    // A walk hands out exactly the records before the broken block, then
    // throws from the move onto it.
    std::unique_ptr<CDBIterator> it(db.NewIterator());
    std::vector<int> vSeen;
    bool fThrew = false;
    try {
        for (it->SeekToFirst(); it->Valid(); it->Next()) {
            std::pair<char, std::string> key;
            ASSERT_TRUE(it->GetKey(key));
            vSeen.push_back(std::stoi(key.second));
        }
    } catch (const dbwrapper_error& e) {
        EXPECT_STREQ(e.what(), "Database corrupted");
        fThrew = true;
    }
    EXPECT_TRUE(fThrew);
    EXPECT_FALSE(it->Valid());
    ASSERT_EQ(vSeen.size(), static_cast<size_t>(nFirstBroken));
    for (size_t i = 0; i < vSeen.size(); i++) ASSERT_EQ(vSeen[i], static_cast<int>(i));

    // A walk that stops before the broken block never throws, whatever it
    // read ahead; a seek to the last record before it finds that record.
    for (const int nStart : {0, nFirstBroken / 2, nFirstBroken - 1}) {
        SCOPED_TRACE(nStart);
        std::unique_ptr<CDBIterator> itShort(db.NewIterator());
        itShort->Seek(keyOf(nStart));
        for (int i = nStart; i < nFirstBroken; i++) {
            std::pair<char, std::string> key;
            ASSERT_TRUE(itShort->Valid() && itShort->GetKey(key));
            ASSERT_EQ(key, keyOf(i));
            if (i + 1 < nFirstBroken) itShort->Next();
        }
        EXPECT_THROW(itShort->Next(), dbwrapper_error);
    }
}

TEST_F(DBWrapperTest, ChangedTableBytesMakeTheNextReadThrowCorrupted)
{
    const std::string path = DbPath();
    {
        CDBWrapper db(path, 1 << 20);
        for (int i = 0; i < 100; i++) db.Write(std::make_pair('k', i), std::string(100, 'v'));
    }
    BreakTableBytes(path, [](std::streamoff) { return std::streamoff{20}; });
    CDBWrapper db(path, 1 << 20);
    ResetLog();
    std::string value;
    try {
        db.Read(std::make_pair('k', 0), value);
        ADD_FAILURE() << "no exception";
    } catch (const dbwrapper_error& e) {
        EXPECT_STREQ(e.what(), "Database corrupted");
    }
    EXPECT_THAT(LogText(), HasSubstr("LevelDB read failure: Corruption: "));

    // A walk does not step over the broken block unnoticed.
    std::unique_ptr<CDBIterator> it(db.NewIterator());
    EXPECT_THROW(it->SeekToFirst(), dbwrapper_error);
}

TEST_F(DBWrapperTest, TablesHoldValuesUncompressed)
{
    const std::string path = DbPath();
    const std::string strValue(20000, 'z');
    {
        CDBWrapper db(path, 1 << 20);
        db.Write('k', strValue);
    }
    // Reopening moves the log into a table file.
    { CDBWrapper db(path, 1 << 20); }
    std::string strTables;
    for (const auto& entry : boost::filesystem::directory_iterator(path))
        if (entry.path().extension() == ".ldb") strTables += ReadFile(entry.path().string());
    EXPECT_TRUE(strTables.find(strValue) != std::string::npos) << "not found in tables of " << strTables.size() << " bytes";
}

TEST_F(DBWrapperTest, WriteRefusedByTheFileSystemThrowsIOError)
{
    const std::string path = DbPath();
    const int code = test::RunInChild([&] {
        CDBWrapper db(path, 1 << 20);
        test::LimitFileSize(4096);
        try {
            db.Write('k', std::string(200000, 'x'));
            return 2;
        } catch (const dbwrapper_error& e) {
            return std::string(e.what()) == "Database I/O error" ? 0 : 3;
        }
    });
    EXPECT_EQ(code, 0) << "2 no exception, 3 wrong text, 100 other exception";
}
