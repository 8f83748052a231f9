// Loading the wallet file: the outcomes for hand-made files, the keys-only
// salvage filter, the loader's door into mapWallet (spends, metadata,
// conflicts, renumbering) and the wallet transaction model on a small chain.
#include "base/args.h"
#include "base/utiltime.h"
#include "types/chainparams.h"
#include "types/hash.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "support/helpers.h"
#include "wallet_fixture.h"
#include "wallettx_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using test::RawBytes;
using test::Serialized;

/** Block index entries of heights 0..nTip, the active chain ending in the
 *  last; plus one entry off the chain. Removed again at the end. */
class TestChain
{
public:
    // Indexed by height: vHashes[8] is the hash of the block at height 8.
    std::vector<uint256> vHashes;
    uint256 hashOffChain;

    // The loop runs one step past the tip for the extra entry. With nTip 10, steps 0 to 10 build
    // the chain, and step 11 makes a second block of height 10 whose parent is block 9. The tip
    // must be at least 0, because that last step reads the parent of the chain's last entry.
    explicit TestChain(int nTip)
    {
        LOCK(cs_main);
        CBlockIndex* pprev = nullptr;
        for (int i = 0; i <= nTip + 1; i++) {
            const std::string strSeed = std::to_string(i);
            const uint256 hash = Hash(strSeed.begin(), strSeed.end());
            auto* pindex = new CBlockIndex();
            pindex->nHeight = i <= nTip ? i : nTip;
            pindex->pprev = i <= nTip ? pprev : pprev->pprev;
            // The entry points at the hash stored as the map's key, so the pointer is good only
            // while the entry stays in mapBlockIndex.
            pindex->phashBlock = &mapBlockIndex.emplace(hash, pindex).first->first;
            vEntries.emplace_back(pindex);
            if (i <= nTip) {
                vHashes.push_back(hash);
                pprev = pindex;
            } else {
                hashOffChain = hash;
            }
        }
        // Only the last chain entry is passed, and the chain fills the lower heights by following
        // pprev. The extra entry is not reachable that way and stays off the chain.
        chainActive.SetTip(pprev);
    }
    ~TestChain()
    {
        LOCK(cs_main);
        // The active chain is emptied first, so that it holds no pointers to entries about to be
        // freed.
        chainActive.SetTip(nullptr);
        for (const auto& pindex : vEntries) {
            // The hash is copied and not referenced: it lives in the map node that the erase
            // destroys.
            const uint256 hash = pindex->GetBlockHash();
            mapBlockIndex.erase(hash);
        }
    }

private:
    // Owns the entries, as mapBlockIndex holds plain pointers. They are freed after the
    // destructor's body has taken them out of the map.
    std::vector<std::unique_ptr<CBlockIndex>> vEntries;
};

std::string JoinLines(const std::vector<std::string>& vLines)
{
    std::string strAll;
    for (const std::string& strLine : vLines) strAll += strLine + "\n";
    return strAll;
}

class WalletLoad : public test::WalletTest
{
protected:
    void SetUp() override
    {
        // The base fixture sets up first, then the chain is chosen and the global accounting
        // counter is reset, since it would otherwise carry over from an earlier test.
        WalletTest::SetUp();
        SelectParams(CBaseChainParams::REGTEST);
        nAccountingEntryNumber = 0;
    }

    // What one load produced. The wallet sits behind a pointer, so it keeps its address when this
    // struct is returned and can still be inspected after the load.
    struct Loaded {
        WalletLoadResult result;
        bool fFirstRun;
        std::vector<std::string> vLog;
        std::unique_ptr<CWallet> pwallet;
    };
    Loaded Load()
    {
        Loaded loaded;
        loaded.pwallet = std::make_unique<CWallet>(strFile);
        loaded.fFirstRun = false;
        // The load runs inside the log capture, so vLog holds the lines written during it and none
        // from building the wallet.
        loaded.vLog = test::LogOf([&] { loaded.result = loaded.pwallet->LoadWallet(loaded.fFirstRun); });
        return loaded;
    }
    static bool Logged(const Loaded& loaded, const std::string& strLine)
    {
        // Compares whole lines; a line that merely contains the text does not count.
        return std::find(loaded.vLog.begin(), loaded.vLog.end(), strLine) != loaded.vLog.end();
    }

    /** A "key" record with the given check hash; no hash when fNoHash. */
    static CKey WriteKeyRecord(CWalletDB& db, const uint256* phash)
    {
        CKey key;
        key.MakeNewKey(true);
        const CPubKey pubkey = key.GetPubKey();
        const CPrivKey priv = key.GetPrivKey();
        // The record's value is the private key followed by the check hash, or the private key
        // alone. The loader has to accept both forms.
        if (phash) {
            EXPECT_TRUE(db.Write(std::make_pair(std::string("key"), pubkey), std::make_pair(priv, *phash)));
        } else {
            EXPECT_TRUE(db.Write(std::make_pair(std::string("key"), pubkey), priv));
        }
        return key;
    }

    static CWalletTx PlainTx(uint32_t n, unsigned int nTimeReceived = 0, int64_t nOrderPos = -1)
    {
        // The number picks both the outpoint spent and the amount, so different numbers give
        // different transaction ids. The default position of -1 stands for a transaction without
        // an order.
        CWalletTx wtx(nullptr, test::SpendTx(uint256S("11"), n, 100 + n));
        wtx.nTimeReceived = nTimeReceived;
        wtx.nOrderPos = nOrderPos;
        return wtx;
    }
};

TEST_F(WalletLoad, Outcomes)
{
    // A null member switches its step off: no writer leaves the file missing, no log line skips
    // the search, and no check skips the look at the wallet.
    struct Case {
        const char* name;
        std::function<void(CWalletDB&)> write;
        WalletLoadResult result;
        const char* pszLogLine;
        std::function<void(const CWallet&)> check;
    };
    const uint256 hashZero;
    const uint256 hashWrong = uint256S("1234");
    const std::vector<Case> cases = {
        {"minversion too new", [](CWalletDB& db) { db.Write(std::string("minversion"), 160605); }, LOAD_TOO_NEW,
         nullptr, [](const CWallet& w) { EXPECT_FALSE(w.vchDefaultKey.IsValid()); }},
        {"minversion current", [](CWalletDB& db) { db.Write(std::string("minversion"), 160604); }, LOAD_OK,
         "nFileVersion = 160604", [](const CWallet& w) { EXPECT_EQ(w.GetVersion(), 160604); }},
        {"zero check hash and no hash",
         [&](CWalletDB& db) {
             // A check hash of zero is treated like a missing one and is not compared, so both
             // keys load. Neither has a metadata record, which is why the first-key time ends up
             // as 1.
             WriteKeyRecord(db, &hashZero);
             WriteKeyRecord(db, nullptr);
         },
         LOAD_OK, "Keys: 2 plaintext, 0 encrypted, 0 w/ metadata, 2 total",
         [](const CWallet& w) {
             std::set<CKeyID> ids;
             w.GetKeys(ids);
             EXPECT_EQ(ids.size(), 2u);
             EXPECT_EQ(w.nTimeFirstKey, 1);
         }},
        {"wrong check hash",
         [&](CWalletDB& db) {
             // The "key" record sorts before the "name" record. The address book entry being
             // loaded shows that the walk goes on after the corrupt key.
             WriteKeyRecord(db, &hashWrong);
             db.WriteName("later", "still loaded");
         },
         LOAD_CORRUPT, "Error reading wallet database: CPubKey/CPrivKey corrupt",
         [](const CWallet& w) { EXPECT_EQ(w.mapAddressBook.size(), 1u); }},
        {"ckey with a bad first byte",
         [](CWalletDB& db) {
             // A public key's first byte gives its format, and 5 is not a valid one. The 33 bytes
             // are read as a key, which is then rejected as invalid.
             std::vector<unsigned char> vchBad(33, 0x11);
             vchBad[0] = 0x05;
             db.Write(std::make_pair(std::string("ckey"), vchBad), std::vector<unsigned char>(48, 1));
         },
         LOAD_CORRUPT, "Error reading wallet database: CPubKey corrupt", nullptr},
        {"master key ids 1 and 7",
         [](CWalletDB& db) {
             // The maximum id is the highest one seen, not the number of master keys: ids 1 and 7
             // give 7.
             db.WriteMasterKey(1, CMasterKey());
             db.WriteMasterKey(7, CMasterKey());
         },
         LOAD_OK, nullptr, [](const CWallet& w) { EXPECT_EQ(w.nMasterKeyMaxID, 7u); }},
        {"tx under another id",
         [](CWalletDB& db) {
             // The record's key names an id that is not the hash of the transaction in its value.
             // Such a record is dropped, and the load itself turns on "-rescan" so that the
             // transaction can be found again.
             db.Write(std::make_pair(std::string("tx"), uint256S("99")), PlainTx(1));
             db.WriteName("later", "still loaded");
         },
         LOAD_NONCRITICAL_ERROR, nullptr,
         [](const CWallet& w) {
             EXPECT_TRUE(w.mapWallet.empty());
             EXPECT_EQ(w.mapAddressBook.size(), 1u);
             EXPECT_TRUE(GetBoolArg("-rescan", false));
         }},
        {"version 10300",
         [](CWalletDB& db) { db.Write(std::string("version"), 10300); }, LOAD_OK, "nFileVersion = 300", nullptr},
        {"missing file", nullptr, LOAD_OK, "Keys: 0 plaintext, 0 encrypted, 0 w/ metadata, 0 total", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment is shut down before the file is removed and then opened again, so that
        // no open handle or cached page of the previous row's file remains.
        bitdb.Flush(true);
        boost::filesystem::remove(PathOf(strFile));
        ASSERT_TRUE(bitdb.Open(GetDataDir()));
        const std::string strDataDir = "-datadir=" + tmp.path();
        const char* argv[] = {"test", strDataDir.c_str()};
        // Parsing again replaces the arguments left by the row before, such as the "-rescan" that
        // a load has set. The data directory has to be passed once more, or it would be lost with
        // them.
        ParseParameters(2, argv);
        if (c.write) {
            // The inner scope closes this handle before the load opens the file.
            CWalletDB db(strFile, "cr+");
            c.write(db);
        }
        const Loaded loaded = Load();
        EXPECT_EQ(loaded.result, c.result);
        if (c.pszLogLine) EXPECT_TRUE(Logged(loaded, c.pszLogLine)) << JoinLines(loaded.vLog);
        if (c.check) c.check(*loaded.pwallet);
        // First run does not mean an empty file: the row with two keys reports it as well, as no
        // row stores a default key.
        if (c.result == LOAD_OK) EXPECT_EQ(loaded.fFirstRun, true);
        if (c.result == LOAD_OK) {
            int nVersion = 0;
            // A good load leaves the current version in the file, whether the row wrote 10300,
            // another record or nothing.
            EXPECT_TRUE(CWalletDB(strFile).Read(std::string("version"), nVersion));
            EXPECT_EQ(nVersion, 160604);
        }
    }
}

TEST_F(WalletLoad, OldLayoutTransactions)
{
    CWalletTx wtxRepair = PlainTx(1);
    // The value 31500 lies in the range 31404 to 31703, which marks a transaction as written in
    // the old layout.
    wtxRepair.fTimeReceivedIsTxTime = 31500;
    CWalletTx wtxUpgrade = PlainTx(2);
    wtxUpgrade.fTimeReceivedIsTxTime = 31500;
    {
        CWalletDB db(strFile, "cr+");
        ASSERT_TRUE(db.WriteTx(wtxRepair));
        // The old layout carries a byte, a dropped byte and the account behind.
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        // The first extra byte, 0xFB, is 251 unsigned and -5 as a signed char. The zero after it
        // is dropped, and the string is the account name.
        ss << wtxUpgrade << static_cast<unsigned char>(0xFB) << static_cast<unsigned char>(0) << std::string("acct");
        ASSERT_TRUE(db.Write(std::make_pair(std::string("tx"), wtxUpgrade.GetHash()),
                             RawBytes{std::vector<unsigned char>(ss.begin(), ss.end())}));
    }
    const Loaded loaded = Load();
    EXPECT_EQ(loaded.result, LOAD_OK);
    EXPECT_TRUE(Logged(loaded, "LoadWallet() repairing tx ver=31500 " + wtxRepair.GetHash().ToString()));
    EXPECT_TRUE(Logged(loaded, "LoadWallet() upgrading tx ver=31500 -5 'acct' " + wtxUpgrade.GetHash().ToString()));
    // Nothing follows this transaction in its record, so there is no old value to recover and the
    // field is reset to 0.
    EXPECT_EQ(loaded.pwallet->mapWallet.at(wtxRepair.GetHash()).fTimeReceivedIsTxTime, 0u);
    // The signed byte is widened with its sign, so the unsigned field holds -5 modulo 2^32, which
    // is 4294967291, and not 251.
    EXPECT_EQ(loaded.pwallet->mapWallet.at(wtxUpgrade.GetHash()).fTimeReceivedIsTxTime, static_cast<unsigned int>(-5));

    // Both were written again in the new layout.
    std::vector<uint256> ids;
    std::vector<CWalletTx> wtxs;
    ASSERT_EQ(CWalletDB(strFile).FindWalletTx(ids, wtxs), LOAD_OK);
    for (const CWalletTx& wtx : wtxs) {
        // Read back from the file, each transaction must be the repaired or the upgraded one, and
        // neither may still be in the old range. Otherwise the next load would convert it again.
        EXPECT_TRUE(wtx.fTimeReceivedIsTxTime == 0 || wtx.strFromAccount == "acct");
        EXPECT_FALSE(wtx.fTimeReceivedIsTxTime >= 31404 && wtx.fTimeReceivedIsTxTime <= 31703);
    }
}

TEST_F(WalletLoad, EncryptedVersion40000NeedsRewrite)
{
    {
        CWalletDB db(strFile, "cr+");
        CKey key;
        key.MakeNewKey(true);
        // The encrypted secret is filler: there is no master key in the file that could decrypt
        // it, and the load gets by without doing so.
        ASSERT_TRUE(db.Write(std::make_pair(std::string("ckey"), key.GetPubKey()), std::vector<unsigned char>(48, 1)));
        ASSERT_TRUE(db.Write(std::string("version"), 40000));
        ASSERT_TRUE(db.WritePool(1, CKeyPool(key.GetPubKey())));
    }
    const Loaded loaded = Load();
    // An encrypted key together with version 40000 asks for a rewrite. The key pool is emptied in
    // memory and in the file alike, while the encrypted key itself stays.
    EXPECT_EQ(loaded.result, LOAD_NEED_REWRITE);
    EXPECT_TRUE(loaded.pwallet->setKeyPool.empty());
    EXPECT_TRUE(test::RecordsOfType(Records(), "pool").empty());
    EXPECT_EQ(test::RecordsOfType(Records(), "ckey").size(), 1u);
}

TEST_F(WalletLoad, DuplicateMasterKeyId)
{
    CWallet wallet;
    LOCK(wallet.cs_wallet);
    // One scan state serves both rounds, as it would during a real walk over a file.
    CWalletScanState wss;
    for (int i = 0; i < 2; i++) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        // A file keeps one record per key, so it cannot hold the same id twice. The record is
        // therefore handed to ReadKeyValue directly, with streams built anew each round because
        // reading consumes them.
        ssKey << std::make_pair(std::string("mkey"), 1u);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        ssValue << CMasterKey();
        std::string strType, strErr;
        // The first round stores id 1 and succeeds. The second finds the id taken and must fail
        // with an error instead of replacing the master key.
        EXPECT_EQ(ReadKeyValue(&wallet, ssKey, ssValue, wss, strType, strErr), i == 0);
        EXPECT_EQ(strErr, i == 0 ? "" : "Error reading wallet database: duplicate CMasterKey id 1");
    }
}

TEST_F(WalletLoad, SalvageKeepsKeysOnly)
{
    CKey keyGood;
    {
        CWalletDB db(strFile, "cr+");
        keyGood.MakeNewKey(true);
        // The metadata passed here does not come through the salvage, as "keymeta" is missing from
        // the types expected below.
        ASSERT_TRUE(db.WriteKey(keyGood.GetPubKey(), keyGood.GetPrivKey(), CKeyMetadata(1)));
        const uint256 hashWrong = uint256S("1234");
        WriteKeyRecord(db, &hashWrong);
        ASSERT_TRUE(db.WriteHDChain(CHDChain()));
        ASSERT_TRUE(db.WriteName("addr", "label"));
        ASSERT_TRUE(db.WritePool(1, CKeyPool(keyGood.GetPubKey())));
        ASSERT_TRUE(db.WriteTx(PlainTx(1)));
    }
    // Puts the records into the file itself before the salvage reads it.
    bitdb.Flush(true);
    // Start-up's check with "-salvagewallet" runs the keys-only salvage.
    const std::string strDataDir = "-datadir=" + tmp.path();
    const char* argv[] = {"test", strDataDir.c_str(), "-salvagewallet=1"};
    ParseParameters(3, argv);
    bool fVerified = false;
    const auto vLog = test::LogOf([&] { fVerified = CWallet::Verify(); });
    EXPECT_TRUE(fVerified);
    // The damaged key is skipped with a warning and does not end the salvage, so the good key is
    // still recovered.
    EXPECT_NE(std::find(vLog.begin(), vLog.end(),
                        "WARNING: CWalletDB::Recover skipping key: Error reading wallet database: CPubKey/CPrivKey corrupt"),
              vLog.end())
        << JoinLines(vLog);
    // The dump below reads the file directly, so what the salvage wrote has to be flushed to it
    // first.
    bitdb.Flush(true);
    std::set<std::string> types;
    for (const auto& record : test::DumpRecords(PathOf(strFile))) {
        const std::vector<unsigned char> key = ParseHex(record.first);
        // A record key starts with the length of its type name. For "key" the first byte is 3, and
        // bytes 1 to 3 are the name.
        types.insert(std::string(key.begin() + 1, key.begin() + 1 + key[0]));
    }
    EXPECT_EQ(types, (std::set<std::string>{"key", "hdchain"}));
    // Two key records went in, and the one with the wrong check hash is gone.
    EXPECT_EQ(test::RecordsOfType(test::DumpRecords(PathOf(strFile)), "key").size(), 1u);
}

TEST_F(WalletLoad, AccountingEntriesAfterTheWalk)
{
    {
        CWalletDB db(strFile, "cr+");
        CAccountingEntry entry;
        // The explicit length keeps the zero byte and the "b" in the string. The loaded comment
        // ends before the zero byte.
        entry.strComment = std::string("a\0b", 3);
        entry.nOrderPos = 0;
        ASSERT_TRUE(db.WriteAccountingEntry_Backend(entry));
        entry.nOrderPos = 1;
        // This entry is stored under the fixed number 41, far above the other one, to show which
        // number the load carries on from.
        ASSERT_TRUE(db.WriteAccountingEntry(41, entry));
        ASSERT_TRUE(db.WriteOrderPosNext(2));
    }
    // The counter is global and writing can move it. From 0, the 41 expected below can only come
    // from the load.
    nAccountingEntryNumber = 0;
    const Loaded loaded = Load();
    ASSERT_EQ(loaded.result, LOAD_OK);
    EXPECT_EQ(nAccountingEntryNumber, 41u);
    ASSERT_EQ(loaded.pwallet->laccentries.size(), 2u);
    EXPECT_EQ(loaded.pwallet->laccentries.front().strComment, "a");
    ASSERT_EQ(loaded.pwallet->wtxOrdered.size(), 2u);
    // The ordered index refers to the wallet's own list elements by address, not to copies, so the
    // list must not move its entries while the index exists.
    EXPECT_EQ(loaded.pwallet->wtxOrdered.begin()->second.second, &loaded.pwallet->laccentries.front());
}

TEST_F(WalletLoad, Reorder)
{
    // Received at time 5, before the other three at 10, 20 and 30, and without a position. The
    // renumbering has to put it in front of them.
    const CWalletTx wtxUnordered = PlainTx(9, 5);
    std::vector<CWalletTx> vOrdered{PlainTx(1, 10, 0), PlainTx(2, 20, 1), PlainTx(3, 30, 2)};
    auto writeFile = [&] {
        CWalletDB db(strFile, "cr+");
        for (const CWalletTx& wtx : vOrdered) ASSERT_TRUE(db.WriteTx(wtx));
        ASSERT_TRUE(db.WriteTx(wtxUnordered));
        ASSERT_TRUE(db.WriteOrderPosNext(3));
    };
    writeFile();
    {
        // A failed write in the renumbering.
        test::ScopedFailingRecord failing("tx");
        // The new positions must reach the file. If a transaction cannot be written, the load
        // reports failure and does not go on with an order that exists only in memory.
        EXPECT_EQ(Load().result, LOAD_FAILED);
    }
    // Starts again from a fresh file, so that nothing the failed load may have changed affects the
    // second one.
    bitdb.Flush(true);
    boost::filesystem::remove(PathOf(strFile));
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    writeFile();

    const Loaded loaded = Load();
    ASSERT_EQ(loaded.result, LOAD_OK);
    std::vector<uint256> ids;
    std::vector<CWalletTx> wtxs;
    ASSERT_EQ(CWalletDB(strFile).FindWalletTx(ids, wtxs), LOAD_OK);
    std::map<uint256, int64_t> positions;
    for (const CWalletTx& wtx : wtxs) positions[wtx.GetHash()] = wtx.nOrderPos;
    EXPECT_EQ(positions.at(wtxUnordered.GetHash()), 0);
    // Each ordered transaction moves up by one, from 0, 1, 2 to 1, 2, 3, and the next free
    // position goes from 3 to 4.
    for (int i = 0; i < 3; i++) EXPECT_EQ(positions.at(vOrdered[i].GetHash()), i + 1);
    int64_t nNext = 0;
    EXPECT_TRUE(CWalletDB(strFile).Read(std::string("orderposnext"), nNext));
    EXPECT_EQ(nNext, 4);
    EXPECT_EQ(loaded.pwallet->nOrderPosNext, 4);
}

TEST_F(WalletLoad, IndexesAsLoadedOneByOne)
{
    // Positions out of the file's order and often shared; spends of twenty
    // outpoints, equivalent ones sharing metadata and double spends keeping
    // theirs. The indexes and metadata the load leaves are the ones the door
    // gives record by record: without a conflicted transaction, and with one
    // somewhere in the file (the loader then stops holding entries back).
    for (const bool fConflicted : {false, true}) {
        SCOPED_TRACE(fConflicted ? "one conflicted" : "none conflicted");
        bitdb.Flush(true);
        boost::filesystem::remove(PathOf(strFile));
        ASSERT_TRUE(bitdb.Open(GetDataDir()));
        {
            CWalletDB db(strFile, "cr+");
            for (uint32_t i = 0; i < 60; i++) {
                // Transactions i, i + 20 and i + 40 spend the same outpoint, and exactly one of
                // the three has a number divisible by 3 and so pays 101 instead of 100. For
                // outpoint 0, numbers 20 and 40 are equivalent and number 0 is a double spend. The
                // last argument differs each time to keep the ids distinct.
                CWalletTx wtx(nullptr, test::SpendTx(uint256S("11"), i % 20, 100 + (i % 3 == 0), 0x51 + i));
                // Yields positions 0 to 4, each shared by twelve transactions. Numbers 1, 2 and 3
                // get 2, 4 and 1.
                wtx.nOrderPos = (i * 7) % 5;
                wtx.nTimeReceived = 1000 + i;
                // The smart time is the received time plus 1000 in each record, so any other
                // difference after a load shows that metadata was taken from another transaction.
                wtx.nTimeSmart = 2000 + i;
                wtx.mapValue["comment"] = std::to_string(i);
                if (fConflicted && i == 30) {
                    // A block hash together with index -1 marks the transaction as conflicted.
                    wtx.hashBlock = uint256S("77");
                    wtx.nIndex = -1;
                }
                ASSERT_TRUE(db.WriteTx(wtx));
            }
            ASSERT_TRUE(db.WriteOrderPosNext(5));
        }
        const Loaded loaded = Load();
        ASSERT_EQ(loaded.result, LOAD_OK);

        std::vector<uint256> ids;
        std::vector<CWalletTx> wtxs;
        ASSERT_EQ(CWalletDB(strFile).FindWalletTx(ids, wtxs), LOAD_OK);
        // The reference wallet takes the same records one at a time, in the order the file returns
        // them.
        CWallet wallet;
        LOCK2(cs_main, wallet.cs_wallet);
        for (const CWalletTx& wtx : wtxs) wallet.LoadToWallet(wtx);

        const auto Ordered = [](const CWallet& w) {
            std::vector<std::pair<int64_t, uint256>> v;
            // Pointers differ between the two wallets, so the ids are compared. Entries with the
            // same position keep their insertion order, which makes this a check of the order
            // among equals too.
            for (const auto& item : w.wtxOrdered) v.emplace_back(item.first, item.second.first->GetHash());
            return v;
        };
        const auto Spends = [](const CWallet& w) {
            // Spends of one outpoint are also compared in their stored order, not just as a set.
            return std::vector<std::pair<COutPoint, uint256>>(w.mapTxSpends.begin(), w.mapTxSpends.end());
        };
        const auto Metadata = [](const CWallet& w) {
            std::vector<std::tuple<uint256, mapValue_t, unsigned int, std::string>> v;
            for (const auto& item : w.mapWallet) {
                v.emplace_back(item.first, item.second.mapValue, item.second.nTimeSmart, item.second.strFromAccount);
            }
            return v;
        };
        EXPECT_EQ(Ordered(*loaded.pwallet), Ordered(wallet));
        EXPECT_EQ(Spends(*loaded.pwallet), Spends(wallet));
        EXPECT_EQ(Metadata(*loaded.pwallet), Metadata(wallet));
        EXPECT_EQ(loaded.pwallet->wtxOrdered.size(), 60u);
        EXPECT_EQ(loaded.pwallet->mapTxSpends.size(), 60u);
        // Some spends did take another's metadata.
        size_t nShared = 0;
        // Adds one for each transaction whose two times are no longer 1000 apart. With none, the
        // comparison of metadata above would prove little.
        for (const auto& item : loaded.pwallet->mapWallet) nShared += item.second.nTimeSmart != item.second.nTimeReceived + 1000;
        EXPECT_GT(nShared, 0u);
    }
}

TEST_F(WalletLoad, LoaderDoor)
{
    CWallet wallet;
    LOCK2(cs_main, wallet.cs_wallet);

    // A coinbase adds nothing to the spends index.
    wallet.LoadToWallet(CWalletTx(nullptr, test::CoinbaseTx(1)));
    EXPECT_TRUE(wallet.mapTxSpends.empty());

    // Equivalent spends share the oldest one's metadata; a double spend does not.
    CWalletTx wtxFirst(nullptr, test::SpendTx(uint256S("11"), 0, 500, 0x51));
    wtxFirst.nOrderPos = 0;
    wtxFirst.mapValue["comment"] = "first";
    wtxFirst.nTimeSmart = 777;
    wtxFirst.strFromAccount = "acct";
    // Differs from the first in the arguments that equivalence ignores, and has no comment, smart
    // time or account of its own.
    CWalletTx wtxMutated(nullptr, test::SpendTx(uint256S("11"), 0, 500, 0x52, true));
    wtxMutated.nOrderPos = 1;
    wtxMutated.nTimeReceived = 5;
    // Pays 499 instead of 500, so it is a real double spend and must keep its own comment.
    CWalletTx wtxDouble(nullptr, test::SpendTx(uint256S("11"), 0, 499, 0x51));
    wtxDouble.nOrderPos = 2;
    wtxDouble.mapValue["comment"] = "own";
    wallet.LoadToWallet(wtxFirst);
    wallet.LoadToWallet(wtxMutated);
    wallet.LoadToWallet(wtxDouble);
    const CWalletTx& mutated = wallet.mapWallet.at(wtxMutated.GetHash());
    EXPECT_EQ(mutated.mapValue.at("comment"), "first");
    EXPECT_EQ(mutated.nTimeSmart, 777u);
    EXPECT_EQ(mutated.strFromAccount, "acct");
    // The received time and the order position belong to the copy itself and are not taken from
    // the oldest spend.
    EXPECT_EQ(mutated.nTimeReceived, 5u);
    EXPECT_EQ(mutated.nOrderPos, 1);
    EXPECT_EQ(wallet.mapWallet.at(wtxDouble.GetHash()).mapValue.at("comment"), "own");
    // All three spends are indexed under the outpoint, whether equivalent or not.
    EXPECT_EQ(wallet.mapTxSpends.count(COutPoint(uint256S("11"), 0)), 3u);
    // The coinbase is counted here, although it has no entry in the spends index.
    EXPECT_EQ(wallet.wtxOrdered.size(), 4u);
    EXPECT_EQ(wallet.GetWalletTx(wtxFirst.GetHash()), &wallet.mapWallet.at(wtxFirst.GetHash()));
    EXPECT_EQ(wallet.GetWalletTx(uint256S("42")), nullptr);
}

TEST_F(WalletLoad, SpendOfConflictedParentIsConflicted)
{
    TestChain chain(10);
    {
        CWalletDB db(strFile, "cr+");
        CWalletTx wtxParent(nullptr, test::SpendTx(uint256S("11"), 0, 500));
        // The parent conflicts with the block at height 8 of a chain whose tip is 10.
        wtxParent.hashBlock = chain.vHashes[8];
        wtxParent.nIndex = -1;
        wtxParent.nOrderPos = 0;
        // The file's key order loads the parent first.
        CAmount nValue = 400;
        while (test::SpendTx(wtxParent.GetHash(), 0, nValue)->GetHash() < wtxParent.GetHash()) nValue++;
        // The child is written without a block or a conflict mark of its own, so the state checked
        // below can only come from the load passing on the parent's.
        CWalletTx wtxChild(nullptr, test::SpendTx(wtxParent.GetHash(), 0, nValue));
        wtxChild.nOrderPos = 1;
        ASSERT_TRUE(db.WriteTx(wtxParent));
        ASSERT_TRUE(db.WriteTx(wtxChild));
        ASSERT_TRUE(db.WriteOrderPosNext(2));
    }
    // The child's record is written after the walk, not beside its cursor.
    const Loaded loaded = Load();
    ASSERT_EQ(loaded.result, LOAD_OK);
    std::vector<uint256> ids;
    std::vector<CWalletTx> wtxs;
    ASSERT_EQ(CWalletDB(strFile).FindWalletTx(ids, wtxs), LOAD_OK);
    ASSERT_EQ(wtxs.size(), 2u);
    LOCK2(cs_main, loaded.pwallet->cs_wallet);
    for (const auto& item : loaded.pwallet->mapWallet) {
        EXPECT_EQ(item.second.hashBlock, chain.vHashes[8]);
        EXPECT_EQ(item.second.nIndex, -1);
        // A conflicted depth is the negated depth of the conflicting block: 10 - 8 + 1 = 3, so -3
        // for parent and child alike.
        EXPECT_EQ(item.second.GetDepthInMainChain(), -3);
    }
    // The same state is checked in the records read back from the file, so the child's conflict
    // would survive another load.
    for (const CWalletTx& wtx : wtxs) {
        EXPECT_EQ(wtx.hashBlock, chain.vHashes[8]);
        EXPECT_EQ(wtx.nIndex, -1);
    }
}

TEST(WalletTxModel, DepthMaturityEquivalence)
{
    EXPECT_EQ(CMerkleTx::ABANDON_HASH.GetHex(), std::string(63, '0') + "1");
    // The hex form prints the last byte first, so the final "1" of the string is the first byte in
    // memory.
    EXPECT_EQ(*CMerkleTx::ABANDON_HASH.begin(), 0x01);

    const CWalletTx wtxDefault;
    EXPECT_EQ(wtxDefault.pwallet, nullptr);
    EXPECT_EQ(wtxDefault.nIndex, -1);
    EXPECT_EQ(wtxDefault.nOrderPos, -1);
    EXPECT_TRUE(wtxDefault.tx->vin.empty() && wtxDefault.tx->vout.empty());

    TestChain chain(120);
    LOCK(cs_main);
    struct Case {
        const char* name;
        uint256 hashBlock;
        int nIndex;
        bool fCoinbase;
        int nDepth;
        int nToMaturity;
    };
    const int nTip = 120;
    // Depth counts the block itself: height 118 under tip 120 gives 120 - 118 + 1 = 3. A coinbase
    // has 101 minus its depth still to go, never below 0: depth 100 leaves 1, depth 101 leaves 0,
    // and an unconfirmed one has the full 101. Other transactions have nothing to wait for.
    const std::vector<Case> cases = {
        {"two below the tip", chain.vHashes[nTip - 2], 3, false, 3, 0},
        {"conflicted", chain.vHashes[nTip - 2], -1, false, -3, 0},
        {"off the active chain", chain.hashOffChain, 3, false, 0, 0},
        {"not in the index", uint256S("5151"), 3, false, 0, 0},
        {"abandoned", CMerkleTx::ABANDON_HASH, -1, false, 0, 0},
        {"coinbase at depth 1", chain.vHashes[nTip], 0, true, 1, 100},
        {"coinbase at depth 100", chain.vHashes[nTip - 99], 0, true, 100, 1},
        {"coinbase at depth 101", chain.vHashes[nTip - 100], 0, true, 101, 0},
        {"unconfirmed coinbase", uint256(), -1, true, 0, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWalletTx wtx(nullptr, c.fCoinbase ? test::CoinbaseTx(1) : test::SpendTx(uint256S("11"), 0, 1));
        wtx.hashBlock = c.hashBlock;
        wtx.nIndex = c.nIndex;
        const CBlockIndex* pindex = nullptr;
        EXPECT_EQ(wtx.GetDepthInMainChain(pindex), c.nDepth);
        // The block is handed back whenever the depth is not 0, which includes the conflicted case
        // at -3. Otherwise the pointer stays null.
        EXPECT_EQ(pindex != nullptr, c.nDepth != 0);
        EXPECT_EQ(wtx.GetBlocksToMaturity(), c.nToMaturity);
    }

    const CWalletTx a(nullptr, test::SpendTx(uint256S("11"), 0, 500, 0x51));
    // Equivalence leaves out what can change without altering the payment, as the two variants
    // here show. An amount of 501 instead of 500 is a different transaction.
    EXPECT_TRUE(a.IsEquivalentTo(CWalletTx(nullptr, test::SpendTx(uint256S("11"), 0, 500, 0x52))));
    EXPECT_TRUE(a.IsEquivalentTo(CWalletTx(nullptr, test::SpendTx(uint256S("11"), 0, 500, 0x51, true))));
    EXPECT_FALSE(a.IsEquivalentTo(CWalletTx(nullptr, test::SpendTx(uint256S("11"), 0, 501, 0x51))));

    CWalletTx timed;
    timed.nTimeReceived = 50;
    // While the smart time is 0 the received time is used. Once set, the smart time comes first.
    EXPECT_EQ(timed.GetTxTime(), 50);
    timed.nTimeSmart = 60;
    EXPECT_EQ(timed.GetTxTime(), 60);
}

} // namespace
