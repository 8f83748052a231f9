// Every command that labels an address, when the label cannot be written:
// on a real full disk (a tmpfs of a child's own mount namespace) each call
// answers an error or its label is there after a restart; with the label's
// record failing alone, each answers -4, an import leaves no key without its
// label, and the same call once there is room writes both. An import whose
// key, watch-only script or redeem script cannot be written (the key on a
// real full disk that took its label) answers -4 and holds none of it; the
// same call once there is room stores it for good.
#include "base/utilstrencodings.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/standard.h"
#include "types/hash.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include "child_process.h"
#include "rpc/rpc_env.h"
#include "support/tmpfs.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string strLabelLost =
    "error -4 Error: The label could not be written to the wallet file; free some disk space and try again";

/** One command that labels an address: its outcome and the address. */
struct LabelCall {
    std::string strName;
    std::string strLabel;
    std::function<std::pair<std::string, std::string>()> call;
};

class LabelWrites : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> wallet;
    CRPCTable table;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        ForceSetArg("-keypool", "5");
        ForceSetArg("-walletprematurewitness", "1");
        RegisterWalletRPCCommands(table);
        test::EndWarmup();
    }

    void TearDown() override
    {
        g_dbWriteFailureHook = nullptr;
        pwalletMain = nullptr;
        wallet.reset();
        mapArgs.erase("-keypool");
        mapArgs.erase("-walletprematurewitness");
        WalletChainTest::TearDown();
    }

    static std::string PathOf(const std::string& strName) { return (GetDataDir() / strName).string(); }

    std::string Outcome(const std::string& strMethod, const std::string& strParams)
    {
        return test::Outcome([&] { return table.execute(test::Request(strMethod, strParams)); });
    }

    /** A new wallet with a key pool and an own key; the process's wallet. */
    CKeyID NewWallet()
    {
        {
            CWalletDB create(strFile, "cr+");
        }
        wallet = std::make_unique<CWallet>(strFile);
        pwalletMain = wallet.get();
        CKey own;
        own.MakeNewKey(true);
        LOCK2(cs_main, wallet->cs_wallet);
        EXPECT_TRUE(wallet->TopUpKeyPool());
        EXPECT_TRUE(wallet->AddKeyPubKey(own, own.GetPubKey()));
        return own.GetPubKey().GetID();
    }

    /** The wallet as a start loads it from the file. */
    void Restart()
    {
        pwalletMain = nullptr;
        wallet.reset();
        bitdb.Flush(true);
        wallet = std::make_unique<CWallet>(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(wallet->LoadWallet(fFirstRun), WalletLoadResult::LOAD_OK);
        pwalletMain = wallet.get();
    }

    /** What body reports, run in a child process whose data directory (strDir)
     *  is a tmpfs of 8 MiB of its own; a child that does not end well fails
     *  the test. */
    std::string ReportOnATmpfs(const std::function<std::string(const std::string& strDir)>& body)
    {
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                const std::string strDir = GetDataDir().string();
                if (!test::MountPrivateTmpfs(strDir, "size=8m,mode=0700")) ::_exit(77);
                const std::string strOut = body(strDir);
                (void)!::write(fd, strOut.data(), strOut.size());
            },
            -1, &nStatus);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus << ": " << strReported;
        return strReported;
    }

    /** The label of the address in the wallet, or "(none)". */
    std::string LabelOf(const std::string& strAddress)
    {
        LOCK(wallet->cs_wallet);
        const auto it = wallet->mapAddressBook.find(CTAVRINAddress(strAddress).Get());
        return it == wallet->mapAddressBook.end() ? "(none)" : it->second.name;
    }

    bool Holds(const CKey& key)
    {
        LOCK(wallet->cs_wallet);
        return wallet->HaveKey(key.GetPubKey().GetID());
    }

    /** Whether the wallet holds what the record of that type stores for the
     *  address: its key ("key", "ckey"), the watch of its script and of a
     *  redeem script known for it ("watchs") or the redeem script it pays to
     *  ("cscript"). */
    bool Holds(const std::string& strRecord, const std::string& strAddress)
    {
        const CTxDestination dest = CTAVRINAddress(strAddress).Get();
        LOCK(wallet->cs_wallet);
        if (strRecord == "watchs") {
            const CScriptID* scriptID = boost::get<CScriptID>(&dest);
            CScript redeem;
            if (scriptID && wallet->GetCScript(*scriptID, redeem) && !wallet->HaveWatchOnly(redeem)) return false;
            return wallet->HaveWatchOnly(GetScriptForDestination(dest));
        }
        if (strRecord == "cscript") {
            const CScriptID* scriptID = boost::get<CScriptID>(&dest);
            return scriptID && wallet->HaveCScript(*scriptID);
        }
        const CKeyID* keyID = boost::get<CKeyID>(&dest);
        return keyID && wallet->HaveKey(*keyID);
    }

    /** The table: every command that labels an address, with the keys it
     *  imports (made here: 0 by importmulti, 1 by importprivkey and 5 by
     *  importwallet with their secrets, 2 to 4 and 8 watched, 6 and 7 in
     *  watched redeem scripts) and a dump file for importwallet (written
     *  here). */
    std::vector<LabelCall> Calls(const CKeyID& own, std::vector<CKey>& vImported)
    {
        vImported.clear();
        for (int i = 0; i < 9; i++) {
            vImported.emplace_back();
            vImported.back().MakeNewKey(true);
        }
        const auto address = [](const CKey& key) { return CTAVRINAddress(key.GetPubKey().GetID()).ToString(); };
        const auto secret = [](const CKey& key) { return CTAVRINSecret(key).ToString(); };
        const auto quoted = [](const std::string& str) { return "\"" + str + "\""; };
        const std::string strOwn = CTAVRINAddress(own).ToString();
        const std::string strDump = PathOf("labels-dump.txt");
        std::ofstream(strDump) << secret(vImported[5]) << " 2017-06-01T12:00:00Z label=from-dump # addr=x\n";

        const auto returned = [this](const std::string& strMethod, const std::string& strParams) {
            const std::string strOutcome = Outcome(strMethod, strParams);
            return std::make_pair(strOutcome, strOutcome.rfind("error ", 0) == 0 ? "" : strOutcome);
        };
        const auto fixed = [this](const std::string& strMethod, const std::string& strParams, const std::string& strAddress) {
            return std::make_pair(Outcome(strMethod, strParams), strAddress);
        };
        // importmulti answers each request apart: its error is the call's.
        const auto multi = [this](const std::string& strRequest, const std::string& strAddress) {
            const UniValue result =
                table.execute(test::Request("importmulti", "[[" + strRequest + "], {\"rescan\": false}]"))[0];
            const std::string strOutcome = result.exists("error") ? "error " + result["error"]["code"].getValStr() +
                                                                        " " + result["error"]["message"].get_str()
                                                                  : result.write();
            return std::make_pair(strOutcome, strAddress);
        };
        const CPubKey pubMulti = vImported[0].GetPubKey();
        const CScript redeemP2SH = GetScriptForDestination(vImported[6].GetPubKey().GetID());
        const CScript redeemMulti = GetScriptForMultisig(1, {vImported[7].GetPubKey()});
        const auto p2sh = [](const CScript& redeem) { return CTAVRINAddress(CScriptID(redeem)).ToString(); };
        return {
            {"setaccount", "set", [=] { return fixed("setaccount", "[" + quoted(strOwn) + ", \"set\"]", strOwn); }},
            {"getnewaddress", "new", [=] { return returned("getnewaddress", "[\"new\"]"); }},
            {"getaccountaddress", "current", [=] { return returned("getaccountaddress", "[\"current\"]"); }},
            {"addmultisigaddress", "multisig",
             [=] { return returned("addmultisigaddress", "[1, [" + quoted(HexStr(pubMulti)) + "], \"multisig\"]"); }},
            {"addwitnessaddress", "", [=] { return returned("addwitnessaddress", "[" + quoted(strOwn) + "]"); }},
            {"importprivkey", "priv",
             [=] {
                 return fixed("importprivkey", "[" + quoted(secret(vImported[1])) + ", \"priv\", false]",
                              address(vImported[1]));
             }},
            {"importaddress", "watched",
             [=] {
                 return fixed("importaddress", "[" + quoted(address(vImported[2])) + ", \"watched\", false]",
                              address(vImported[2]));
             }},
            {"importaddress p2sh", "p2sh-watched",
             [=] {
                 return fixed("importaddress", "[" + quoted(HexStr(redeemP2SH)) + ", \"p2sh-watched\", false, true]",
                              p2sh(redeemP2SH));
             }},
            {"importpubkey", "pub",
             [=] {
                 return fixed("importpubkey", "[" + quoted(HexStr(vImported[3].GetPubKey())) + ", \"pub\", false]",
                              address(vImported[3]));
             }},
            {"importmulti watch-only", "multi-watched",
             [=] {
                 return multi("{\"scriptPubKey\": {\"address\": " + quoted(address(vImported[4])) +
                                  "}, \"timestamp\": \"now\", \"watchonly\": true, \"label\": \"multi-watched\"}",
                              address(vImported[4]));
             }},
            {"importmulti p2sh", "multi-p2sh",
             [=] {
                 return multi("{\"scriptPubKey\": {\"address\": " + quoted(p2sh(redeemMulti)) +
                                  "}, \"redeemscript\": " + quoted(HexStr(redeemMulti)) +
                                  ", \"timestamp\": \"now\", \"label\": \"multi-p2sh\"}",
                              p2sh(redeemMulti));
             }},
            {"importmulti pubkeys", "multi-pub",
             [=] {
                 return multi("{\"scriptPubKey\": {\"address\": " + quoted(address(vImported[8])) +
                                  "}, \"pubkeys\": [" + quoted(HexStr(vImported[8].GetPubKey())) +
                                  "], \"timestamp\": \"now\", \"label\": \"multi-pub\"}",
                              address(vImported[8]));
             }},
            {"importmulti key", "multi-key",
             [=] {
                 return multi("{\"scriptPubKey\": {\"address\": " + quoted(address(vImported[0])) +
                                  "}, \"timestamp\": \"now\", \"keys\": [" + quoted(secret(vImported[0])) +
                                  "], \"label\": \"multi-key\"}",
                              address(vImported[0]));
             }},
            {"importwallet", "from-dump", [=] { return fixed("importwallet", "[" + quoted(strDump) + "]", address(vImported[5])); }},
        };
    }
};

TEST_F(LabelWrites, OnAFullDiskEachCallFailsOrKeepsItsLabel)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::string strReported = ReportOnATmpfs([&](const std::string& strDir) {
        const CKeyID own = NewWallet();
        std::vector<CKey> vImported;
        const std::vector<LabelCall> vCalls = Calls(own, vImported);
        bitdb.Flush(false);
        // No byte free.
        if (!test::ResizeTmpfs(strDir, test::UsedBytes(strDir))) ::_exit(78);
        std::vector<std::pair<std::string, std::string>> vResults;
        for (const LabelCall& c : vCalls) vResults.push_back(c.call());
        // Room again, and a start.
        if (!test::ResizeTmpfs(strDir, 8 << 20)) ::_exit(78);
        Restart();
        std::string strOut;
        for (size_t i = 0; i < vCalls.size(); i++) {
            strOut += vCalls[i].strName + "|" + vCalls[i].strLabel + "|" + vResults[i].first + "|" +
                      (vResults[i].second.empty() ? "(no address)" : LabelOf(vResults[i].second)) + "\n";
        }
        return strOut;
    });
    const std::vector<std::string> vLines = test::Lines(strReported);
    ASSERT_EQ(vLines.size(), 14u) << strReported;
    bool fRefused = false;
    for (const std::string& strLine : vLines) {
        SCOPED_TRACE(strLine);
        std::vector<std::string> vFields;
        std::stringstream ss(strLine);
        for (std::string strField; std::getline(ss, strField, '|');) vFields.push_back(strField);
        ASSERT_EQ(vFields.size(), 4u);
        const bool fError = vFields[2].rfind("error -4 ", 0) == 0;
        fRefused = fRefused || vFields[2] == strLabelLost;
        EXPECT_TRUE(fError || vFields[3] == vFields[1]);
    }
    // The disk was full when labels were written.
    EXPECT_TRUE(fRefused) << strReported;
}

/** Where the database log's next record starts: its bytes written so far in
 *  the newest log file. */
int64_t LogBytes()
{
    DB_LOG_STAT* pStat = nullptr;
    if (bitdb.penv->log_stat(&pStat, 0) != 0) return 0;
    const int64_t nBytes = pStat->st_cur_offset;
    DBFree(pStat);
    return nBytes;
}

TEST_F(LabelWrites, OnAFullDiskWhereTheLabelFitsAndTheKeyDoesNotTheRepeatStoresTheKey)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::string strReported = ReportOnATmpfs([&](const std::string& strDir) {
        NewWallet();
        CKey key;
        key.MakeNewKey(true);
        const CKeyID keyID = key.GetPubKey().GetID();
        // The label is there already: the import writes it again, the
        // same bytes in the same place, as many log bytes as this does.
        wallet->SetAddressBook(keyID, "full", "receive");
        const int64_t nBefore = LogBytes();
        wallet->SetAddressBook(keyID, "full", "receive");
        const int64_t nLabelBytes = LogBytes() - nBefore;
        // Labels of other addresses, each of 300 to 900 bytes (kept in a
        // leaf page, logged whole), move the log's end to that many bytes
        // and 8 more before the end of a page of the file system. A label
        // whose page was split costs more than the others.
        const int64_t nPage = 4096, nRoom = nLabelBytes + 8;
        int nPads = 0;
        const auto pad = [&](int64_t nBytes) {
            const int64_t nStart = LogBytes();
            const std::vector<unsigned char> vchPad{static_cast<unsigned char>(nPads++)};
            wallet->SetAddressBook(CKeyID(Hash160(vchPad)), std::string(nBytes, 'p'), "receive");
            return LogBytes() - nStart - nBytes;
        };
        int64_t nPadCost = std::min(pad(300), pad(300));
        for (int i = 0; i < 64 && (LogBytes() + nRoom) % nPage != 0; i++) {
            int64_t nGap = nPage - (LogBytes() + nRoom) % nPage;
            while (nGap < nPadCost + 300) nGap += nPage;
            // The last pad fills the gap; one before it leaves a gap the last can fill.
            const int64_t nBytes =
                nGap <= nPadCost + 900 ? nGap - nPadCost : std::clamp<int64_t>(nGap - 2 * nPadCost - 600, 300, 900);
            nPadCost = std::min(nPadCost, pad(nBytes));
        }
        const int64_t nLogRoom = nPage - 1 - (LogBytes() + nPage - 1) % nPage;
        // No page free.
        if (!test::ResizeTmpfs(strDir, test::UsedBytes(strDir))) ::_exit(78);
        const std::string strImport = "[\"" + CTAVRINSecret(key).ToString() + "\", \"full\", false]";
        const std::string strFull = Outcome("importprivkey", strImport);
        const bool fHeldAfterFailure = Holds(key);
        if (!test::ResizeTmpfs(strDir, 8 << 20)) ::_exit(78);
        const std::string strRepeated = Outcome("importprivkey", strImport);
        Restart();
        const std::string strOut = std::to_string(nLabelBytes) + " " + std::to_string(nPadCost) + " " +
                                   std::to_string(nLogRoom) + "\n" + strFull + "\n" +
                                   (fHeldAfterFailure ? "held" : "not held") + "\n" + strRepeated + "\n" +
                                   (Holds(key) ? "held " : "not held ") +
                                   LabelOf(CTAVRINAddress(keyID).ToString()) + "\n";
        return strOut;
    });
    // The label's log bytes, the least cost of a pad and the room left in
    // the log's last page; then the import on the full disk, its key, the
    // same call with room, and the key and label after a restart.
    const std::vector<std::string> vLines = test::Lines(strReported);
    ASSERT_EQ(vLines.size(), 5u) << strReported;
    // The label went in, the key did not: the call says so and holds no key.
    EXPECT_EQ(vLines[1], "error -4 Error adding key to wallet") << strReported;
    EXPECT_EQ(vLines[2], "not held") << strReported;
    // The same call with room brings the key, for good.
    EXPECT_EQ(vLines[3], "null") << strReported;
    EXPECT_EQ(vLines[4], "held full") << strReported;
}

TEST_F(LabelWrites, ALostLabelIsAnErrorAndTheSameCallWritesItOnceThereIsRoom)
{
    const CKeyID own = NewWallet();
    std::vector<CKey> vImported;
    const std::vector<LabelCall> vCalls = Calls(own, vImported);
    {
        const test::ScopedFailingRecord failing("name");
        for (const LabelCall& c : vCalls) EXPECT_EQ(c.call().first, strLabelLost) << c.strName;
    }
    // No private key came in without its label: the same call brings both.
    Restart();
    const std::vector<CKey> vPrivate = {vImported[0], vImported[1], vImported[5]};
    for (const CKey& key : vPrivate) EXPECT_FALSE(Holds(key)) << CTAVRINAddress(key.GetPubKey().GetID()).ToString();

    std::vector<std::string> vAddresses;
    for (const LabelCall& c : vCalls) {
        const auto result = c.call();
        EXPECT_EQ(result.first.rfind("error", 0), std::string::npos) << c.strName << ": " << result.first;
        vAddresses.push_back(result.second);
    }
    Restart();
    for (size_t i = 0; i < vCalls.size(); i++) EXPECT_EQ(LabelOf(vAddresses[i]), vCalls[i].strLabel) << vCalls[i].strName;
    for (const CKey& key : vPrivate) EXPECT_TRUE(Holds(key)) << CTAVRINAddress(key.GetPubKey().GetID()).ToString();
}

TEST_F(LabelWrites, AFailedKeyOrScriptWriteIsAnErrorAndTheSameCallStoresIt)
{
    // The record that fails (after the label is written, for a key), the
    // wallet encrypted or not, and the calls that write that record.
    struct Row {
        const char* pszRecord;
        bool fEncrypted;
        std::vector<std::string> vCalls;
    };
    const std::vector<std::string> vKeyCalls = {"importprivkey", "importmulti key", "importwallet"};
    const Row rows[] = {
        {"key", false, vKeyCalls},
        {"watchs", false,
         {"importaddress", "importaddress p2sh", "importpubkey", "importmulti watch-only", "importmulti p2sh",
          "importmulti pubkeys"}},
        {"cscript", false, {"importaddress p2sh", "importmulti p2sh", "addmultisigaddress", "addwitnessaddress"}},
        {"ckey", true, vKeyCalls},
    };
    const CKeyID own = NewWallet();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszRecord);
        if (row.fEncrypted) {
            if (!wallet->IsCrypted()) ASSERT_TRUE(wallet->EncryptWallet("passphrase"));
            ASSERT_TRUE(wallet->Unlock("passphrase"));
        }
        std::vector<CKey> vImported;
        std::vector<std::pair<std::string, std::string>> vStored;
        for (const LabelCall& c : Calls(own, vImported)) {
            if (std::find(row.vCalls.begin(), row.vCalls.end(), c.strName) == row.vCalls.end()) continue;
            SCOPED_TRACE(c.strName);
            {
                const test::ScopedFailingRecord failing(row.pszRecord);
                const auto result = c.call();
                EXPECT_EQ(result.first.rfind("error -4 Error adding ", 0), 0u) << result.first;
                EXPECT_FALSE(Holds(row.pszRecord, result.second));
            }
            const auto result = c.call();
            EXPECT_EQ(result.first.rfind("error", 0), std::string::npos) << result.first;
            EXPECT_TRUE(Holds(row.pszRecord, result.second));
            vStored.emplace_back(c.strLabel, result.second);
        }
        ASSERT_EQ(vStored.size(), row.vCalls.size());
        Restart();
        for (const auto& stored : vStored) {
            EXPECT_TRUE(Holds(row.pszRecord, stored.second)) << stored.first;
            EXPECT_EQ(LabelOf(stored.second), stored.first);
        }
    }
}

} // namespace
