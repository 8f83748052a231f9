// The wallet file: the environment and its files, the handle's record access,
// the bytes of the key, pool and settings records as an independent reader
// (db5.3_dump) sees them, the rewrite and the salvage.
#include "base/utilstrencodings.h"
#include "types/hash.h"
#include "wallet/salvagechoice.h"
#include "wallet/walletdb.h"

#include "support/ecc.h"
#include "support/helpers.h"
#include "child_process.h"
#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace {

using test::DumpRecords;
using test::FileMode;

class WalletDB : public test::WalletDirTest
{
protected:
    test::ECCScope ecc;
};

/** A compact size below 253: its one byte. */
std::string CompactHex(size_t n)
{
    const unsigned char c = static_cast<unsigned char>(n);
    return test::Hex(std::vector<unsigned char>{c});
}

/** The key of a record type without key fields: the type as a string. */
std::string TypeKey(const std::string& type)
{
    return CompactHex(type.size()) + test::Hex(type);
}

bool RunOk(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::set<std::string> KeysOf(const std::map<std::string, std::string>& records)
{
    std::set<std::string> setKeys;
    for (const auto& record : records) setKeys.insert(record.first);
    return setKeys;
}

/** The identity a database file's first page carries (20 bytes at offset 52). */
std::string IdentityOf(const std::string& path) { return test::FileContent(path).substr(52, 20); }

/** Why the open of strFile fails while every write to the disk fails. */
std::string RefusalOnAFailingDisk(const std::string& strFile)
{
    g_dbDiskFailureHook = [] { return EIO; };
    const std::string strRefused = test::RuntimeErrorText([&strFile] { CDB db(strFile, "r+"); });
    g_dbDiskFailureHook = nullptr;
    return strRefused;
}

TEST_F(WalletDB, NewFileVersionModesAndShutdown)
{
    {
        CWalletDB db("wallet.dat", "cr+");
    }
    bitdb.Flush(false);
    auto records = DumpRecords(PathOf("wallet.dat"));
    EXPECT_EQ(records["0776657273696f6e"], "5c730200");
    EXPECT_EQ(FileMode(PathOf("wallet.dat")), 0600);
    EXPECT_EQ(FileMode(PathOf("db.log")), 0600);
    EXPECT_EQ(FileMode(PathOf("database")), 0700);

    // A changed version survives a second create-mode open.
    {
        CDB db("wallet.dat", "r+");
        ASSERT_TRUE(db.Write(std::string("version"), 7));
    }
    {
        CDB db("wallet.dat", "cr+");
        int nVersion = 0;
        ASSERT_TRUE(db.Read(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, 7);
    }
    bitdb.Flush(true);
    EXPECT_FALSE(boost::filesystem::exists(PathOf("database")));
    EXPECT_TRUE(RunOk("db5.3_verify " + PathOf("wallet.dat")));
    EXPECT_EQ(FileMode(PathOf("wallet.dat")), 0600);
}

TEST_F(WalletDB, RecordBytes)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pub = key.GetPubKey();
    const CPrivKey priv = key.GetPrivKey();
    CKey key2;
    key2.MakeNewKey(false);
    const CPubKey pub2 = key2.GetPubKey();
    const std::string strPub = test::Hex(std::vector<unsigned char>(pub.begin(), pub.end()));
    const std::string strPub2 = test::Hex(std::vector<unsigned char>(pub2.begin(), pub2.end()));
    const std::string strPriv = test::Hex(priv);

    CKeyMetadata meta(1234567890);
    meta.hdKeypath = "m/0'/0'/5'";
    meta.hdMasterKeyID = CKeyID(uint160(std::vector<unsigned char>(20, 0xab)));
    const CScript script = CScript() << OP_TRUE << OP_DROP << OP_TRUE;
    const uint160 scriptId = Hash160(script.begin(), script.end());
    CMasterKey mkey;
    mkey.vchCryptedKey.assign(48, 0x11);
    mkey.vchSalt.assign(8, 0x22);
    mkey.nDeriveIterations = 31337;
    CHDChain chain;
    chain.nExternalChainCounter = 9;
    chain.masterKeyID = meta.hdMasterKeyID;
    CKeyPool pool(pub2);
    pool.nTime = 0x0102030405;
    const std::vector<unsigned char> vchCrypted(48, 0x5a);
    CBlockLocator locator(std::vector<uint256>{uint256S("01"), uint256S("02")});

    const unsigned int nBefore = CWalletDB::GetUpdateCounter();
    {
        CWalletDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.WriteKey(pub, priv, meta));
        ASSERT_TRUE(db.WriteCryptedKey(pub2, vchCrypted, CKeyMetadata(42)));
        ASSERT_TRUE(db.WriteMasterKey(1, mkey));
        ASSERT_TRUE(db.WriteWatchOnly(script, CKeyMetadata(7)));
        ASSERT_TRUE(db.WriteCScript(scriptId, script));
        ASSERT_TRUE(db.WriteDefaultKey(pub));
        ASSERT_TRUE(db.WritePool(1, pool));
        ASSERT_TRUE(db.WriteHDChain(chain));
        ASSERT_TRUE(db.WriteOrderPosNext(77));
        ASSERT_TRUE(db.WriteBestBlock(locator));
        EXPECT_EQ(CWalletDB::GetUpdateCounter(), nBefore + 10);
        ASSERT_TRUE(db.WriteMinVersion(60000));
        CKeyPool poolRead;
        ASSERT_TRUE(db.ReadPool(1, poolRead));
        EXPECT_EQ(CWalletDB::GetUpdateCounter(), nBefore + 10) << "minversion and reads do not count";
        EXPECT_EQ(poolRead.nTime, pool.nTime);
        EXPECT_TRUE(poolRead.vchPubKey == pub2);
        // A second WriteKey of the same key fails, and still counts.
        EXPECT_FALSE(db.WriteKey(pub, priv, CKeyMetadata(1)));
        EXPECT_EQ(CWalletDB::GetUpdateCounter(), nBefore + 11);
    }
    bitdb.Flush(false);
    auto r = DumpRecords(PathOf("wallet.dat"));

    std::vector<unsigned char> vchHashed(pub.begin(), pub.end());
    vchHashed.insert(vchHashed.end(), priv.begin(), priv.end());
    const std::string strCheck =
        test::Hex(test::OpenSSLDigest(EVP_sha256(), test::OpenSSLDigest(EVP_sha256(), vchHashed)));
    const std::string strAb(40, 'a');
    std::string strId;
    for (int i = 0; i < 20; i++) strId += "ab";
    const std::string strZeroId(40, '0');
    ASSERT_LT(priv.size(), 253u);
    const struct {
        std::string key, value;
    } rows[] = {
        {TypeKey("key") + "21" + strPub, CompactHex(priv.size()) + test::Hex(priv) + strCheck},
        {TypeKey("ckey") + "41" + strPub2, "30" + test::Hex(vchCrypted)},
        {TypeKey("mkey") + "01000000", "30" + test::Hex(mkey.vchCryptedKey) + "08" + test::Hex(mkey.vchSalt) + "00000000" "697a0000" "00"},
        {TypeKey("keymeta") + "21" + strPub, "0a000000" "d202964900000000" "0a" + test::Hex(std::string("m/0'/0'/5'")) + strId},
        {TypeKey("keymeta") + "41" + strPub2, "0a000000" "2a00000000000000" "00" + strZeroId},
        {TypeKey("watchs") + "03517551", "31"},
        {TypeKey("watchmeta") + "03517551", "0a000000" "0700000000000000" "00" + strZeroId},
        {TypeKey("cscript") + test::Hex(std::vector<unsigned char>(scriptId.begin(), scriptId.end())), "03517551"},
        {TypeKey("defaultkey"), "21" + strPub},
        {"04706f6f6c0100000000000000", "5c730200" "0504030201000000" "41" + strPub2},
        {TypeKey("hdchain"), "01000000" "09000000" + strId},
        {TypeKey("minversion"), "60ea0000"},
        {TypeKey("orderposnext"), "4d00000000000000"},
        {TypeKey("bestblock"), "5c73020000"},
        {TypeKey("bestblock_nomerkle"), "5c73020002" "01" + std::string(62, '0') + "02" + std::string(62, '0')},
        {TypeKey("version"), "5c730200"},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(r.count(row.key)) << row.key;
        EXPECT_EQ(r[row.key], row.value) << row.key;
    }
    EXPECT_EQ(r.size(), std::size(rows)) << "no other record";
    EXPECT_EQ(TypeKey("mkey") + "01000000", "046d6b657901000000");
}

TEST_F(WalletDB, RecordEdgeCases)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pub = key.GetPubKey();
    CWalletDB db("wallet.dat", "cr+");

    // An invalid public key is stored as the single length byte 00.
    ASSERT_TRUE(db.Write(std::make_pair(std::string("key"), CPubKey()), 1));
    // A version-9 key metadata record is 12 bytes and reads back without HD fields.
    CKeyMetadata old(99);
    old.nVersion = 9;
    old.hdKeypath = "m";
    ASSERT_TRUE(db.Write(std::make_pair(std::string("keymeta"), pub), old));
    CKeyMetadata back;
    ASSERT_TRUE(db.Read(std::make_pair(std::string("keymeta"), pub), back));
    EXPECT_EQ(back.nVersion, 9);
    EXPECT_EQ(back.nCreateTime, 99);
    EXPECT_EQ(back.hdKeypath, "");

    // ReadBestBlock: neither record, ours (empty bestblock), an old non-empty bestblock.
    CBlockLocator loc;
    EXPECT_FALSE(db.ReadBestBlock(loc));
    const CBlockLocator a(std::vector<uint256>{uint256S("aa")});
    const CBlockLocator b(std::vector<uint256>{uint256S("bb")});
    ASSERT_TRUE(db.WriteBestBlock(a));
    ASSERT_TRUE(db.ReadBestBlock(loc));
    EXPECT_EQ(loc.vBlockHashes, a.vBlockHashes);
    ASSERT_TRUE(db.Write(std::string("bestblock"), b));
    ASSERT_TRUE(db.ReadBestBlock(loc));
    EXPECT_EQ(loc.vBlockHashes, b.vBlockHashes);

    // WriteCryptedKey over a plain key leaves only "keymeta" and "ckey".
    CKey key2;
    key2.MakeNewKey(true);
    const CPubKey pub2 = key2.GetPubKey();
    ASSERT_TRUE(db.WriteKey(pub2, key2.GetPrivKey(), CKeyMetadata(5)));
    ASSERT_TRUE(db.Write(std::make_pair(std::string("wkey"), pub2), 1));
    ASSERT_TRUE(db.WriteCryptedKey(pub2, std::vector<unsigned char>(48, 1), CKeyMetadata(6)));
    db.Close();
    bitdb.Flush(false);
    auto r = DumpRecords(PathOf("wallet.dat"));
    EXPECT_TRUE(r.count(TypeKey("key") + "00"));
    EXPECT_EQ(r[TypeKey("keymeta") + "21" + test::Hex(std::vector<unsigned char>(pub.begin(), pub.end()))],
              "09000000" "6300000000000000");
    const std::string strPub2 = "21" + test::Hex(std::vector<unsigned char>(pub2.begin(), pub2.end()));
    EXPECT_FALSE(r.count(TypeKey("key") + strPub2));
    EXPECT_FALSE(r.count(TypeKey("wkey") + strPub2));
    EXPECT_TRUE(r.count(TypeKey("ckey") + strPub2));
    EXPECT_EQ(r[TypeKey("keymeta") + strPub2].substr(0, 24), "0a000000" "0600000000000000");
}

TEST(WalletRecordValues, SecretLengthBeyondData)
{
    // A damaged "key" or "wkey" value announcing a long private key fails as
    // a stream does, whatever the locked pool could hold.
    const struct {
        const char* name;
        std::string bytes;
        bool fDecodes;
    } cases[] = {
        {"sound", std::string("\x03\x01\x02\x03", 4) + std::string(32, '\x07'), true},
        {"12 MB announced, 5 bytes there", std::string("\xfe\xff\x9f\xbb\x00", 5) + "abcde", false},
        {"beyond a locked block, all there", std::string("\xfe\x01\x00\x04\x00", 5) + std::string(0x40001, 'x'), false},
    };
    for (const auto& c : cases) {
        CDataStream ss(c.bytes.data(), c.bytes.data() + c.bytes.size(), STREAM_DISK, CLIENT_VERSION);
        std::pair<CPrivKey, uint256> value;
        const std::string strFailure = test::FailureText([&] { ss >> value; });
        EXPECT_EQ(strFailure.empty(), c.fDecodes) << c.name << ": " << strFailure;
        if (c.fDecodes) {
            EXPECT_EQ(test::Hex(value.first), "010203") << c.name;
        }
    }
}

TEST_F(WalletDB, HandleEdgeCases)
{
    // A handle without a name fails everything without touching the library.
    {
        CDB none("", "r+");
        int n = 0;
        EXPECT_FALSE(none.Write(std::string("a"), 1));
        EXPECT_FALSE(none.Read(std::string("a"), n));
        EXPECT_FALSE(none.Erase(std::string("a")));
        EXPECT_FALSE(none.Exists(std::string("a")));
        EXPECT_FALSE(none.StartTxn());
        EXPECT_EQ(none.NewCursor(), nullptr);
    }
    {
        CDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("a"), 1));
        EXPECT_FALSE(db.Write(std::string("a"), 2, false));
        int n = 0;
        ASSERT_TRUE(db.Read(std::string("a"), n));
        EXPECT_EQ(n, 1) << "record kept";
        EXPECT_TRUE(db.Erase(std::string("missing")));
        ASSERT_TRUE(db.Write(std::string("short"), static_cast<unsigned char>(1)));
        EXPECT_FALSE(db.Read(std::string("short"), n));
        // A transaction open at Close is discarded.
        ASSERT_TRUE(db.StartTxn());
        EXPECT_FALSE(db.StartTxn());
        ASSERT_TRUE(db.Write(std::string("txn"), 3));
        // PeriodicFlush refuses while a handle is open.
        EXPECT_FALSE(CDB::PeriodicFlush("wallet.dat"));
    }
    EXPECT_FALSE(CDB("wallet.dat").Exists(std::string("txn")));
    EXPECT_TRUE(CDB::PeriodicFlush("wallet.dat"));
    EXPECT_FALSE(CDB::PeriodicFlush("wallet.dat")) << "not opened since its detach";

    // Flush(false) with counts 0 and 2 detaches only the first.
    {
        CDB one("other.dat", "cr+");
        CDB two("other.dat", "r+");
        { CDB w("wallet.dat"); }
        ASSERT_EQ(bitdb.mapFileUseCount["other.dat"], 2);
        bitdb.Flush(false);
        EXPECT_EQ(bitdb.mapFileUseCount.count("wallet.dat"), 0u);
        EXPECT_EQ(bitdb.mapFileUseCount["other.dat"], 2);
        EXPECT_NE(bitdb.mapHandles["other.dat"], nullptr);
        // Flush(true) with a handle open deletes nothing.
        bitdb.Flush(true);
        EXPECT_TRUE(boost::filesystem::exists(PathOf("database")));
        EXPECT_TRUE(one.Exists(std::string("version")));
    }
}

TEST_F(WalletDB, OpenAfterDamagedLog)
{
    { CDB db("wallet.dat", "cr+"); }
    bitdb.Flush(true);
    boost::filesystem::create_directories(PathOf("database"));
    FILE* f = fopen(PathOf("database/log.0000000001").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 4096; i++) fputc(0x5a, f);
    fclose(f);
    test::WithTheLibrarysLossUnchecked([] { EXPECT_FALSE(bitdb.Open(GetDataDir())); });
    boost::filesystem::rename(PathOf("database"), PathOf("database.1.bak"));
    EXPECT_TRUE(bitdb.Open(GetDataDir()));
    EXPECT_TRUE(CDB("wallet.dat").Exists(std::string("version")));
}

TEST_F(WalletDB, FilesCarryingOneIdentityKeepTheirOwnRecords)
{
    // A plain copy of a file carries the original's identity, by which the
    // library's cache knows a file. Opened while the original is, the copy
    // keeps its own records; a hard link is the original itself, and shares
    // its records; a copy that cannot be given an identity of its own (the
    // disk fails the write) is not opened, and says which file it copies.
    {
        CDB db("a.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("a"), 1));
    }
    // Written out and detached, the file on disk is whole for copying.
    bitdb.Flush(false);
    {
        CDB db("a.dat", "r+");
        ASSERT_TRUE(db.Exists(std::string("a")));
    }
    boost::filesystem::copy_file(PathOf("a.dat"), PathOf("copy.dat"));
    boost::filesystem::copy_file(PathOf("a.dat"), PathOf("unclaimed.dat"));
    ASSERT_EQ(::link(PathOf("a.dat").c_str(), PathOf("link.dat").c_str()), 0);
    {
        CDB db("copy.dat", "r+");
        ASSERT_TRUE(db.Write(std::string("copy"), 2));
    }
    {
        CDB db("link.dat", "r+");
        ASSERT_TRUE(db.Write(std::string("link"), 3));
    }
    const std::string strUnclaimed = test::FileContent(PathOf("unclaimed.dat"));
    const std::string strRefused = RefusalOnAFailingDisk("unclaimed.dat");
    EXPECT_NE(strRefused.find("unclaimed.dat\" is a copy of a.dat, which the wallet database has open, and it could "
                              "not be given an identity of its own"),
              std::string::npos)
        << strRefused;
    EXPECT_EQ(strRefused.find("log named"), std::string::npos) << strRefused;
    EXPECT_NE(strRefused.find("-wallet=a.dat"), std::string::npos) << strRefused;
    EXPECT_EQ(test::FileContent(PathOf("unclaimed.dat")), strUnclaimed);

    const std::set<std::string> setOriginal{TypeKey("version"), TypeKey("a"), TypeKey("link")};
    const std::set<std::string> setCopy{TypeKey("version"), TypeKey("a"), TypeKey("copy")};
    EXPECT_EQ(KeysOf(test::ReadAllRecords("a.dat")), setOriginal);
    EXPECT_EQ(KeysOf(test::ReadAllRecords("copy.dat")), setCopy);
    bitdb.Flush(true);
    EXPECT_EQ(KeysOf(DumpRecords(PathOf("a.dat"))), setOriginal);
    EXPECT_EQ(KeysOf(DumpRecords(PathOf("copy.dat"))), setCopy);
}

TEST_F(WalletDB, ACopyOfAFileTheFoundLogNamedSaysWhereItIsKnownFrom)
{
    // A run killed with a.dat open leaves a log that names it, and a plain
    // copy of a.dat made then carries its identity. The next open's recovery
    // brings a.dat up to date, detaches it and begins a fresh log: this run
    // knows a.dat from that log alone, and no handle of it has a.dat open.
    {
        CDB db("a.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("a"), 1));
    }
    bitdb.Flush(true);
    int nStatus = 0;
    test::RunChild(
        [](int) {
            CDB db("a.dat", "r+");
            if (!db.Write(std::string("logged"), 2)) ::_exit(3);
            ::kill(::getpid(), SIGKILL);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL) << nStatus;
    ASSERT_FALSE(boost::filesystem::is_empty(PathOf("database")));
    boost::filesystem::copy_file(PathOf("a.dat"), PathOf("copy.dat"));
    ASSERT_TRUE(bitdb.Open(GetDataDir()));

    const std::string strCopy = test::FileContent(PathOf("copy.dat"));
    ASSERT_EQ(IdentityOf(PathOf("copy.dat")), IdentityOf(PathOf("a.dat")));
    const std::string strRefused = RefusalOnAFailingDisk("copy.dat");
    EXPECT_NE(strRefused.find("copy.dat\" is a copy of a.dat, which the wallet's log named at this start, and it "
                              "could not be given an identity of its own"),
              std::string::npos)
        << strRefused;
    EXPECT_EQ(strRefused.find("has open"), std::string::npos) << strRefused;
    EXPECT_EQ(test::FileContent(PathOf("copy.dat")), strCopy);

    // With a disk that takes the write the copy gets an identity of its own,
    // and its records stay its own.
    {
        CDB db("copy.dat", "r+");
        ASSERT_TRUE(db.Write(std::string("copy"), 3));
    }
    EXPECT_NE(IdentityOf(PathOf("copy.dat")), IdentityOf(PathOf("a.dat")));
    EXPECT_EQ(test::ReadAllRecords("a.dat").count(TypeKey("copy")), 0u);
    bitdb.Flush(true);
    const std::set<std::string> setOriginal{TypeKey("version"), TypeKey("a"), TypeKey("logged")};
    const std::set<std::string> setCopy{TypeKey("version"), TypeKey("a"), TypeKey("copy")};
    EXPECT_EQ(KeysOf(DumpRecords(PathOf("a.dat"))), setOriginal);
    EXPECT_EQ(KeysOf(DumpRecords(PathOf("copy.dat"))), setCopy);
}

TEST_F(WalletDB, RewriteSkipsPrefix)
{
    {
        CWalletDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("version"), 1));
        for (int64_t i = 1; i <= 3; i++) ASSERT_TRUE(db.WritePool(i, CKeyPool()));
        ASSERT_TRUE(db.WriteOrderPosNext(5));
        // Keys shorter than the prefix are compared over their own length.
        ASSERT_TRUE(db.Write(std::make_pair('\x04', 'p'), 1));
        ASSERT_TRUE(db.Write(std::make_pair('\x04', 'q'), 1));
    }
    // A leftover copy with an extra record leaves no trace.
    {
        CDB leftover("wallet.dat.rewrite", "cr+");
        ASSERT_TRUE(leftover.Write(std::string("stale"), 1));
    }
    bitdb.Flush(false);
    ASSERT_TRUE(CDB::Rewrite("wallet.dat", "\x04pool"));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("wallet.dat.rewrite")));
    EXPECT_EQ(FileMode(PathOf("wallet.dat")), 0600);
    auto r = DumpRecords(PathOf("wallet.dat"));
    EXPECT_EQ(r[TypeKey("version")], "5c730200");
    EXPECT_TRUE(r.count(TypeKey("orderposnext")));
    EXPECT_TRUE(r.count("0471"));
    EXPECT_FALSE(r.count("0470"));
    EXPECT_FALSE(r.count(TypeKey("stale")));
    EXPECT_EQ(r.size(), 3u);
    // The rewritten file opens in the environment and takes writes.
    {
        CWalletDB db("wallet.dat");
        EXPECT_TRUE(db.WriteOrderPosNext(6));
    }
    bitdb.Flush(true);
    EXPECT_TRUE(RunOk("db5.3_verify " + PathOf("wallet.dat")));
}

TEST_F(WalletDB, RewriteWaitsForHandle)
{
    { CWalletDB db("wallet.dat", "cr+"); }
    std::atomic<bool> fDone{false};
    std::thread holder;
    {
        auto db = std::make_unique<CWalletDB>("wallet.dat");
        std::thread rewriter([&] {
            EXPECT_TRUE(CDB::Rewrite("wallet.dat"));
            fDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(fDone);
        db.reset();
        rewriter.join();
    }
    EXPECT_TRUE(fDone);
}

TEST_F(WalletDB, FailedEraseInWriteCryptedKey)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pub = key.GetPubKey();
    CWalletDB db("wallet.dat", "cr+");
    ASSERT_TRUE(db.WriteKey(pub, key.GetPrivKey(), CKeyMetadata(1)));
    g_dbWriteFailureHook = [](const char* pszOperation, const CDataStream& ssKey) {
        return std::string(pszOperation) == "erase" && ssKey.size() > 4 && std::string(ssKey.data(), 4) == "\x03key";
    };
    EXPECT_FALSE(db.WriteCryptedKey(pub, std::vector<unsigned char>(48, 1), CKeyMetadata(1)));
    g_dbWriteFailureHook = nullptr;
}

using Pairs = std::vector<CDBEnv::KeyValPair>;

TEST(SalvageDump, Parse)
{
    const struct {
        const char* name;
        std::string text;
        bool fResult;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {"no header end", "VERSION=3\n 01\n 02\n", false, {}},
        {"sound", "VERSION=3\nHEADER=END\n 0102\n 03\nDATA=END\n", true, {{"0102", "03"}}},
        {"odd line count", "HEADER=END\n 01\n 02\n 03\nDATA=END\n", false, {{"01", "02"}}},
        {"first section only", "HEADER=END\n 01\n 02\nDATA=END\nHEADER=END\n 03\n 04\nDATA=END\n", true, {{"01", "02"}}},
        {"cut value line", "HEADER=END\n 01\n 02\n 03\n 04", false, {{"01", "02"}}},
        {"hex rules", "HEADER=END\n  0a Bc\n 1x23\n \n zz\nDATA=END\n", true, {{"0abc", ""}, {"", ""}}},
    };
    for (const auto& c : cases) {
        Pairs v;
        EXPECT_EQ(CDBEnv::ParseSalvageDump(c.text, v), c.fResult) << c.name;
        ASSERT_EQ(v.size(), c.pairs.size()) << c.name;
        for (size_t i = 0; i < v.size(); i++) {
            EXPECT_EQ(test::Hex(v[i].first), c.pairs[i].first) << c.name;
            EXPECT_EQ(test::Hex(v[i].second), c.pairs[i].second) << c.name;
        }
    }
}

/** The records a salvage writes of the tree's list and then the aggressive
 *  read's, "key=value" in the order written; the filter's calls counted in
 *  nCalls. */
std::vector<std::string> Chosen(const std::vector<std::pair<std::string, std::string>>& vTree,
                                const std::vector<std::pair<std::string, std::string>>& vAll,
                                CSalvageChoice::Filter filter, int& nCalls)
{
    CSalvageChoice choice(&nCalls, filter);
    std::vector<std::string> vChosen;
    for (const auto* pList : {&vTree, &vAll}) {
        for (const auto& kv : *pList) {
            const CDBEnv::KeyValPair row(CDBEnv::RecordBytes(kv.first.begin(), kv.first.end()),
                                         CDBEnv::RecordBytes(kv.second.begin(), kv.second.end()));
            if (choice.Choose(row)) vChosen.push_back(kv.first + "=" + kv.second);
        }
    }
    return vChosen;
}

/** Keeps the records whose value reads: here, one that starts with 'v'. */
bool ValueReads(void* pCalls, CDataStream, CDataStream ssValue)
{
    ++*static_cast<int*>(pCalls);
    return !ssValue.empty() && ssValue[0] == 'v';
}

// The aggressive read lists a live key first with the library's placeholder
// or with stale bytes of a page's free space, and its real value only later
// or (its pairs shifted by a line) not at all: the value read through the
// tree is the one written, with a filter or without. The filter is asked
// once for each record, however often the lists hold it.
TEST(SalvageChoice, OneValueForEachKey)
{
    const std::string strPlaceholder = "UNKNOWN_DATA";
    const std::string strStale("\x00\x04\x01\x07", 4);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> vTree, vAll;
        bool fFilter;
        std::vector<std::string> vExpected;
        int nCalls;
    } cases[] = {
        {"the tree's value over an earlier placeholder",
         {{"a", "va"}, {"k", "vk"}},
         {{"k", strPlaceholder}, {"a", "va"}, {"k", "vk"}},
         false,
         {"a=va", "k=vk"},
         0},
        {"the tree's value over stale bytes listed alone",
         {{"k", "vk"}},
         {{"vk", "k"}, {"k", strStale}},
         false,
         {"k=vk", "vk=k"},
         0},
        {"keys the tree does not reach: the first value of the aggressive read",
         {{"a", "va"}},
         {{"b", "vb1"}, {"a", "va2"}, {"b", "vb2"}},
         false,
         {"a=va", "b=vb1"},
         0},
        {"no list from the tree: the aggressive read alone",
         {},
         {{"k", strPlaceholder}, {"k", "vk"}},
         false,
         {"k=" + strPlaceholder},
         0},
        {"a refused value leaves its key to one that reads",
         {{"k", strStale}},
         {{"k", strPlaceholder}, {"k", "vk"}, {"k", "vk2"}},
         true,
         {"k=vk"},
         3},
        {"a refused record is written from neither list, nor asked about again",
         {{"a", "va"}, {"x", strPlaceholder}},
         {{"x", strStale}, {"a", "va"}, {"x", strPlaceholder}, {"x", strStale}},
         true,
         {"a=va"},
         3},
    };
    for (const auto& c : cases) {
        int nCalls = 0;
        EXPECT_EQ(Chosen(c.vTree, c.vAll, c.fFilter ? ValueReads : nullptr, nCalls), c.vExpected) << c.name;
        EXPECT_EQ(nCalls, c.nCalls) << c.name;
    }
}

TEST_F(WalletDB, SalvageMatchesDump)
{
    {
        CWalletDB db("wallet.dat", "cr+");
        for (int64_t i = 0; i < 200; i++) ASSERT_TRUE(db.WritePool(i, CKeyPool()));
    }
    // The same bytes sound and cut by half a page, copied once the closed
    // environment has written the file whole.
    bitdb.Flush(true);
    boost::filesystem::copy_file(PathOf("wallet.dat"), PathOf("cut.dat"));
    const auto nSize = boost::filesystem::file_size(PathOf("cut.dat"));
    boost::filesystem::resize_file(PathOf("cut.dat"), nSize - 2048);
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    for (const char* name : {"wallet.dat", "cut.dat"}) {
        for (bool fAggressive : {false, true}) {
            const std::string flag = fAggressive ? "-R" : "-r";
            SCOPED_TRACE(std::string(name) + " " + flag);
            const bool fLibraryOk = RunOk("db5.3_dump " + flag + " " + PathOf(name));
            Pairs v;
            const bool fResult = bitdb.Salvage(name, fAggressive, v);
            std::map<std::string, std::string> got;
            for (const auto& kv : v) got[test::Hex(kv.first)] = test::Hex(kv.second);
            EXPECT_EQ(fResult, fLibraryOk);
            // The library reads past the cut without complaint, except in
            // aggressive mode: damage reported, every readable record kept.
            EXPECT_EQ(fResult, std::string(name) == "wallet.dat" || !fAggressive);
            if (!fLibraryOk && !fAggressive) {
                EXPECT_TRUE(v.empty());
            } else {
                EXPECT_EQ(got, DumpRecords(PathOf(name), flag));
                EXPECT_FALSE(got.empty());
            }
        }
    }
}

} // namespace
