// The wallet's RPC command table and the encryption and status handlers
// in-process: the rows against the table as specified, registration with
// and without "-disablewallet", the answers without a wallet, help in the
// state that hides it, the layout of the help texts, the timed relock's bound
// through a timer factory that only records what it is asked for, and a
// replaced relock through timers that run on threads of their own.
#include "base/args.h"
#include "base/utiltime.h"
#include "rpc/server.h"
#include "types/chainparams.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include "rpc/rpc_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CommandRow {
    std::string category, name;
    bool fSafeMode;
    std::vector<std::string> vArgs;
};

/** The wallet's 48 commands in their order. */
const std::vector<CommandRow> vSpecifiedRows = {
    {"rawtransactions", "fundrawtransaction", false, {"hexstring", "options"}},
    {"hidden", "resendwallettransactions", true, {}},
    {"wallet", "abandontransaction", false, {"txid"}},
    {"wallet", "addmultisigaddress", true, {"nrequired", "keys", "account"}},
    {"wallet", "addwitnessaddress", true, {"address"}},
    {"wallet", "backupwallet", true, {"destination"}},
    {"wallet", "bumpfee", true, {"txid", "options"}},
    {"wallet", "dumpprivkey", true, {"address"}},
    {"wallet", "dumpwallet", true, {"filename"}},
    {"wallet", "encryptwallet", true, {"passphrase"}},
    {"wallet", "getaccountaddress", true, {"account"}},
    {"wallet", "getaccount", true, {"address"}},
    {"wallet", "getaddressesbyaccount", true, {"account"}},
    {"wallet", "getbalance", false, {"account", "minconf", "include_watchonly"}},
    {"wallet", "getnewaddress", true, {"account"}},
    {"wallet", "getrawchangeaddress", true, {}},
    {"wallet", "getreceivedbyaccount", false, {"account", "minconf"}},
    {"wallet", "getreceivedbyaddress", false, {"address", "minconf"}},
    {"wallet", "gettransaction", false, {"txid", "include_watchonly"}},
    {"wallet", "getunconfirmedbalance", false, {}},
    {"wallet", "getwalletinfo", false, {}},
    {"wallet", "importmulti", true, {"requests", "options"}},
    {"wallet", "importprivkey", true, {"privkey", "label", "rescan"}},
    {"wallet", "importwallet", true, {"filename"}},
    {"wallet", "importaddress", true, {"address", "label", "rescan", "p2sh"}},
    {"wallet", "importprunedfunds", true, {"rawtransaction", "txoutproof"}},
    {"wallet", "importpubkey", true, {"pubkey", "label", "rescan"}},
    {"wallet", "keypoolrefill", true, {"newsize"}},
    {"wallet", "listaccounts", false, {"minconf", "include_watchonly"}},
    {"wallet", "listaddressgroupings", false, {}},
    {"wallet", "listlockunspent", false, {}},
    {"wallet", "listreceivedbyaccount", false, {"minconf", "include_empty", "include_watchonly"}},
    {"wallet", "listreceivedbyaddress", false, {"minconf", "include_empty", "include_watchonly"}},
    {"wallet", "listsinceblock", false, {"blockhash", "target_confirmations", "include_watchonly"}},
    {"wallet", "listtransactions", false, {"account", "count", "skip", "include_watchonly"}},
    {"wallet", "listunspent", false, {"minconf", "maxconf", "addresses", "include_unsafe"}},
    {"wallet", "lockunspent", true, {"unlock", "transactions"}},
    {"wallet", "move", false, {"fromaccount", "toaccount", "amount", "minconf", "comment"}},
    {"wallet", "sendfrom", false, {"fromaccount", "toaddress", "amount", "minconf", "comment", "comment_to"}},
    {"wallet", "sendmany", false, {"fromaccount", "amounts", "minconf", "comment", "subtractfeefrom"}},
    {"wallet", "sendtoaddress", false, {"address", "amount", "comment", "comment_to", "subtractfeefromamount"}},
    {"wallet", "setaccount", true, {"address", "account"}},
    {"wallet", "settxfee", true, {"amount"}},
    {"wallet", "signmessage", true, {"address", "message"}},
    {"wallet", "walletlock", true, {}},
    {"wallet", "walletpassphrasechange", true, {"oldpassphrase", "newpassphrase"}},
    {"wallet", "walletpassphrase", true, {"passphrase", "timeout"}},
    {"wallet", "removeprunedfunds", true, {"txid"}},
};

/** The commands whose handlers are built so far; the others join the table
 *  (and this set) as they land. */
const std::set<std::string> setBuilt = {
    "resendwallettransactions", "abandontransaction", "backupwallet", "encryptwallet", "getunconfirmedbalance",
    "getwalletinfo", "keypoolrefill", "settxfee", "walletlock", "walletpassphrasechange", "walletpassphrase",
    "fundrawtransaction", "bumpfee", "sendfrom", "sendmany", "sendtoaddress",
    "addmultisigaddress", "addwitnessaddress", "getaccountaddress", "getaccount", "getaddressesbyaccount",
    "getbalance", "getnewaddress", "getrawchangeaddress", "getreceivedbyaccount", "getreceivedbyaddress",
    "gettransaction", "listaccounts", "listaddressgroupings", "listreceivedbyaccount", "listreceivedbyaddress",
    "listsinceblock", "listtransactions", "move", "setaccount",
    "dumpprivkey", "dumpwallet", "importwallet", "importprivkey", "importaddress", "importpubkey", "importmulti",
    "importprunedfunds", "removeprunedfunds", "signmessage", "listunspent", "lockunspent", "listlockunspent",
};

std::vector<CommandRow> TableRows()
{
    size_t nCount = 0;
    const CRPCCommand* pRows = WalletRPCCommands(nCount);
    std::vector<CommandRow> vRows;
    for (size_t i = 0; i < nCount; i++) {
        vRows.push_back({pRows[i].category, pRows[i].name, pRows[i].fSafeModeAllowed, pRows[i].vParamNames});
    }
    return vRows;
}

bool operator==(const CommandRow& a, const CommandRow& b)
{
    return a.category == b.category && a.name == b.name && a.fSafeMode == b.fSafeMode && a.vArgs == b.vArgs;
}

void PrintTo(const CommandRow& row, std::ostream* os)
{
    *os << row.category << "/" << row.name << "/" << row.fSafeMode << "/" << row.vArgs.size();
}

UniValue ExecuteIn(const CRPCTable& table, const std::string& method, const std::string& params = "")
{
    return table.execute(test::Request(method, params));
}

TEST(WalletRPCTable, RowsAreTheSpecifiedOnesInOrder)
{
    std::vector<CommandRow> vExpected;
    for (const CommandRow& row : vSpecifiedRows) {
        if (setBuilt.count(row.name)) vExpected.push_back(row);
    }
    ASSERT_EQ(vSpecifiedRows.size(), 48u);
    EXPECT_EQ(TableRows(), vExpected);
}

TEST(WalletRPCTable, RegistrationFollowsDisableWallet)
{
    size_t nCount = 0;
    const CRPCCommand* pRows = WalletRPCCommands(nCount);
    {
        CRPCTable table;
        RegisterWalletRPCCommands(table);
        for (size_t i = 0; i < nCount; i++) EXPECT_EQ(table[pRows[i].name], &pRows[i]) << pRows[i].name;
        // A second registration changes nothing.
        RegisterWalletRPCCommands(table);
        EXPECT_EQ(table.listCommands().size(), nCount + 2);
    }
    ForceSetArg("-disablewallet", "1");
    CRPCTable table;
    RegisterWalletRPCCommands(table);
    mapArgs.erase("-disablewallet");
    EXPECT_EQ(table.listCommands(), (std::vector<std::string>{"help", "stop"}));
    test::EndWarmup();
    for (const CommandRow& row : vSpecifiedRows) {
        EXPECT_EQ(test::Outcome([&] { return ExecuteIn(table, row.name); }), "error -32601 Method not found")
            << row.name;
    }
}

TEST(WalletRPCTable, WithoutAWalletEveryCommandIsDisabledAndHasNoHelp)
{
    ASSERT_EQ(pwalletMain, nullptr);
    CRPCTable table;
    RegisterWalletRPCCommands(table);
    test::EndWarmup();
    for (const CommandRow& row : TableRows()) {
        EXPECT_EQ(test::Outcome([&] { return ExecuteIn(table, row.name); }), "error -32601 Method not found (disabled)")
            << row.name;
        EXPECT_EQ(table.help(row.name, JSONRPCRequest()), "help: unknown command: " + row.name);
    }
}

/** Records the delays asked for; its timers never fire. */
class RecordingTimers : public RPCTimerInterface
{
public:
    std::vector<int64_t> vMillis;
    const char* Name() override { return "recording"; }
    RPCTimerBase* NewTimer(std::function<void()>&, int64_t millis) override
    {
        vMillis.push_back(millis);
        return new RPCTimerBase();
    }
};

/** Timers that behave like the HTTP server's where it matters here: an
 *  action due at once runs on a thread of its own, and destroying a timer
 *  whose action is running waits for that action to end. The wait is cut
 *  after five seconds and recorded as a deadlock. Later actions never run. */
class ThreadTimers : public RPCTimerInterface
{
public:
    std::atomic<int> nStarted{0};
    std::atomic<bool> fDeadlock{false};
    /** Actions still running when their timer went; the test joins them once
     *  it lets go of the locks. */
    std::vector<std::thread> vStuck;

    const char* Name() override { return "thread"; }
    RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) override;
};

class ThreadTimer : public RPCTimerBase
{
public:
    ThreadTimer(ThreadTimers& timersIn, const std::function<void()>& func, bool fNow) : timers(timersIn)
    {
        if (!fNow) return;
        auto pDone = std::make_shared<std::promise<void>>();
        done = pDone->get_future();
        std::atomic<int>& nStarted = timers.nStarted;
        thread = std::thread([pDone, func, &nStarted]() {
            nStarted++;
            func();
            pDone->set_value();
        });
    }

    ~ThreadTimer() override
    {
        if (!thread.joinable()) return;
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
            thread.join();
        } else {
            timers.fDeadlock = true;
            timers.vStuck.push_back(std::move(thread));
        }
    }

private:
    ThreadTimers& timers;
    std::thread thread;
    std::future<void> done;
};

RPCTimerBase* ThreadTimers::NewTimer(std::function<void()>& func, int64_t millis)
{
    return new ThreadTimer(*this, func, millis <= 0);
}

class WalletRPC : public test::WalletTest
{
protected:
    std::unique_ptr<CWallet> wallet;
    CRPCTable table;
    RecordingTimers timers;

    void SetUp() override
    {
        test::WalletTest::SetUp();
        wallet = NewWallet();
        pwalletMain = wallet.get();
        RegisterWalletRPCCommands(table);
        test::EndWarmup();
        RPCSetTimerInterface(&timers);
    }

    void TearDown() override
    {
        RPCUnsetTimerInterface(&timers);
        pwalletMain = nullptr;
        wallet.reset();
        test::WalletTest::TearDown();
    }

    std::string Outcome(const std::string& method, const std::string& params = "")
    {
        return test::Outcome([&] { return ExecuteIn(table, method, params); });
    }

    /** Encrypts the wallet under "pw" with a few keys, so that it can be unlocked. */
    void Encrypt()
    {
        ASSERT_TRUE(wallet->TopUpKeyPool(3));
        ASSERT_TRUE(wallet->EncryptWallet("pw"));
    }

    int64_t UnlockedUntil() { return ExecuteIn(table, "getwalletinfo")["unlocked_until"].get_int64(); }
};

TEST_F(WalletRPC, HelpIsHiddenInTheStateWhereACommandCannotRun)
{
    JSONRPCRequest help;
    help.fHelpRequested = true;
    for (const char* name : {"walletpassphrase", "walletlock", "walletpassphrasechange"}) {
        EXPECT_EQ(table[name]->handler(help).write(), "true") << name;
        EXPECT_EQ(table.help(name, JSONRPCRequest()), std::string("help: unknown command: ") + name);
    }
    EXPECT_EQ(table.help("encryptwallet", JSONRPCRequest()).substr(0, 27), "encryptwallet \"passphrase\"\n");

    Encrypt();
    EXPECT_EQ(table["encryptwallet"]->handler(help).write(), "true");
    EXPECT_EQ(table.help("walletlock", JSONRPCRequest()).substr(0, 11), "walletlock\n");
}

TEST_F(WalletRPC, TimedRelockIsBoundedAndRunsAtOnceForNoTime)
{
    Encrypt();
    const int64_t nMax = std::numeric_limits<int64_t>::max();
    struct Case {
        std::string timeout;
        int64_t nMillis, nSeconds;
    } cases[] = {
        {"60", 60000, 60},
        {std::to_string(nMax), 100000000000, 100000000},
        {"100000001", 100000000000, 100000000},
        {"0", 0, 0},
        {"-5", 0, 0},
        {std::to_string(std::numeric_limits<int64_t>::min()), 0, 0},
    };
    for (const Case& c : cases) {
        const int64_t nBefore = GetTime();
        EXPECT_EQ(Outcome("walletpassphrase", "[\"pw\", " + c.timeout + "]"), "null") << c.timeout;
        ASSERT_FALSE(timers.vMillis.empty());
        EXPECT_EQ(timers.vMillis.back(), c.nMillis) << c.timeout;
        EXPECT_GE(UnlockedUntil(), nBefore + c.nSeconds);
        EXPECT_LE(UnlockedUntil(), GetTime() + c.nSeconds);
        EXPECT_FALSE(wallet->IsLocked());
        EXPECT_EQ(Outcome("walletlock"), "null");
        EXPECT_EQ(UnlockedUntil(), 0);
    }
}

TEST_F(WalletRPC, ARelockWaitingForTheWalletGivesWayToTheUnlockThatReplacesIt)
{
    Encrypt();
    ThreadTimers threadTimers;
    RPCSetTimerInterface(&threadTimers);
    {
        // A wallet command holds the locks while the relock of a first unlock
        // falls due, so the relock waits for the wallet; then a second unlock
        // replaces that relock.
        LOCK2(cs_main, wallet->cs_wallet);
        EXPECT_EQ(Outcome("walletpassphrase", "[\"pw\", 0]"), "null");
        while (threadTimers.nStarted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(Outcome("walletpassphrase", "[\"pw\", 600]"), "null");
        EXPECT_FALSE(threadTimers.fDeadlock);
    }
    for (std::thread& thread : threadTimers.vStuck) thread.join();
    RPCUnsetTimerInterface(&threadTimers);
    // The later timeout wins: the replaced relock never locks.
    EXPECT_FALSE(wallet->IsLocked());
    EXPECT_GE(UnlockedUntil(), GetTime() + 590);
}

TEST_F(WalletRPC, UnlockThatFailsAfterThePassphraseLeavesTheWalletLocked)
{
    Encrypt();
    for (const char* timeout : {"\"60\"", "1.5", "6e1", "true"}) {
        EXPECT_EQ(Outcome("walletpassphrase", std::string("[\"pw\", ") + timeout + "]"),
                  "error -1 JSON value is not an integer as expected")
            << timeout;
        EXPECT_TRUE(wallet->IsLocked());
        EXPECT_EQ(UnlockedUntil(), 0);
    }
    EXPECT_EQ(Outcome("walletpassphrase", "[\"pw\", 9223372036854775808]"), "error -1 JSON integer out of range");
    EXPECT_TRUE(wallet->IsLocked());

    RPCUnsetTimerInterface(&timers);
    EXPECT_EQ(Outcome("walletpassphrase", "[\"pw\", 60]"), "error -32603 No timer handler registered for RPC");
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), 0);
}

TEST_F(WalletRPC, HelpTextsHaveUsageLineBlankLineSectionsAndExamples)
{
    const std::string strRpcTail = "http://127.0.0.1:5555/\n";
    for (const bool fEncrypted : {false, true}) {
        if (fEncrypted) Encrypt();
        for (const CommandRow& row : TableRows()) {
            const std::string strHelp = table.help(row.name, JSONRPCRequest());
            if (strHelp == "help: unknown command: " + row.name) continue;
            const size_t nUsageEnd = strHelp.find('\n');
            ASSERT_NE(nUsageEnd, std::string::npos) << row.name;
            EXPECT_NE(strHelp[nUsageEnd - 1], ' ') << strHelp;
            EXPECT_EQ(strHelp.substr(nUsageEnd, 2), "\n\n") << strHelp;
            for (const char* section : {"Arguments", "Result"}) {
                const size_t nAt = strHelp.find(std::string("\n") + section);
                if (nAt == std::string::npos) continue;
                EXPECT_EQ(strHelp.substr(nAt - 1, strlen(section) + 4), std::string("\n\n") + section + ":\n")
                    << strHelp;
            }
            EXPECT_NE(strHelp.find("\nResult:\n"), std::string::npos) << strHelp;
            // These two commands document their arguments and result but show no examples.
            if (row.name == "addwitnessaddress" || row.name == "importprunedfunds") {
                EXPECT_EQ(strHelp.find("Examples:"), std::string::npos) << strHelp;
                continue;
            }
            // The examples open with a command line, or with a caption line after a blank line and then one.
            const size_t nExamples = strHelp.find("\n\nExamples:\n");
            ASSERT_NE(nExamples, std::string::npos) << strHelp;
            size_t nFirst = nExamples + strlen("\n\nExamples:\n");
            if (strHelp.compare(nFirst, 1, "\n") == 0) nFirst = strHelp.find('\n', nFirst + 1) + 1;
            EXPECT_EQ(strHelp.compare(nFirst, 12, "> TAVRIN-cli"), 0) << strHelp;
            // A transaction id in an example has all its 64 digits.
            for (size_t i = nExamples; i < strHelp.size();) {
                const size_t nEnd = std::min(strHelp.find_first_not_of("0123456789abcdef", i), strHelp.size());
                if (nEnd - i > 16) EXPECT_EQ(nEnd - i, 64u) << strHelp;
                i = std::max(nEnd, i + 1);
            }
            // importmulti shows only command-line examples and closes with a note on its response.
            if (row.name == "importmulti") {
                EXPECT_EQ(strHelp.find("> curl "), std::string::npos) << strHelp;
                EXPECT_NE(strHelp.find("\nResponse is an array with the same size as the input"), std::string::npos);
                continue;
            }
            ASSERT_GE(strHelp.size(), strRpcTail.size());
            EXPECT_EQ(strHelp.substr(strHelp.size() - strRpcTail.size()), strRpcTail) << strHelp;
        }
    }
    EXPECT_NE(table.help("sendmany", JSONRPCRequest()).find("\"amounts\"             (object, required)"),
              std::string::npos);
    // The import and removal commands caption their JSON-RPC example.
    for (const char* name : {"importprivkey", "importaddress", "importpubkey", "removeprunedfunds"}) {
        EXPECT_NE(table.help(name, JSONRPCRequest()).find("\nAs a JSON-RPC call\n> curl "), std::string::npos) << name;
    }
}

TEST_F(WalletRPC, KeypoolRefillBoundsAndLock)
{
    EXPECT_EQ(Outcome("keypoolrefill", "[100001]"), "error -8 Invalid parameter, expected valid size.");
    EXPECT_EQ(Outcome("keypoolrefill", "[-1]"), "error -8 Invalid parameter, expected valid size.");
    EXPECT_EQ(Outcome("keypoolrefill", "[7]"), "null");
    EXPECT_GE(wallet->KeypoolCountKeys(), 7u);
    Encrypt();
    EXPECT_EQ(Outcome("keypoolrefill"),
              "error -13 Error: Please enter the wallet passphrase with walletpassphrase first.");
}

} // namespace

namespace {

/** Key writes that fail, as on a full disk (the pool entry, the HD chain's
 *  state, the key itself, the erase of a pool entry taken): every command
 *  that makes keys answers -4 with a plain text, and no address comes out
 *  twice. An unlock still unlocks; its
 *  top-up is tried and logged. */
TEST_F(WalletRPC, KeyWritesThatFailAreWalletErrors)
{
    const std::string strFailed =
        "error -4 Error: A new key could not be written to the wallet file; free some disk space and try again";
    SelectParams(CBaseChainParams::REGTEST);
    wallet->SetHDMasterKey(wallet->GenerateNewHDMasterKey());
    std::set<std::string> setHandedOut;
    const auto handOut = [&](const char* pszMethod) {
        const std::string strAddress = ExecuteIn(table, pszMethod, "").get_str();
        EXPECT_TRUE(setHandedOut.insert(strAddress).second) << pszMethod << " " << strAddress;
    };
    const struct {
        const char* pszType;
        const char* pszOperation;
        const char* pszKeypool;
    } vRows[] = {
        {"pool", "write", "2"},
        {"hdchain", "write", "2"},
        {"key", "write", "2"},
        {"ckey", "write", "2"},
        // The one key of a locked wallet's pool, taken but not erased from
        // the file: still in the pool, so no empty pool.
        {"pool", "erase", "1"},
    };
    for (const auto& row : vRows) {
        SCOPED_TRACE(std::string(row.pszType) + " " + row.pszOperation + ", pool of " + row.pszKeypool);
        ForceSetArg("-keypool", row.pszKeypool);
        if (std::string(row.pszType) == "ckey") {
            Encrypt();
            ASSERT_EQ(Outcome("walletpassphrase", "[\"pw\", 600]"), "null");
        }
        const bool fKeep = std::string(row.pszOperation) == "erase";
        if (fKeep) {
            // Nothing tops the pool of a locked wallet up.
            ASSERT_TRUE(wallet->NewKeyPool());
            wallet->Lock();
        } else {
            // One entry short of the pool's size: each command writes a key first.
            ASSERT_TRUE(wallet->TopUpKeyPool());
            handOut("getnewaddress");
        }
        {
            const test::ScopedFailingRecord failing(row.pszType, row.pszOperation);
            if (fKeep) {
                EXPECT_EQ(Outcome("getnewaddress"), "error -4 Error: The new key could not be kept in the wallet file");
                EXPECT_EQ(wallet->KeypoolCountKeys(), 1u);
                EXPECT_EQ(Outcome("getrawchangeaddress"),
                          "error -4 Error: The change key could not be kept in the wallet file");
            } else {
                EXPECT_EQ(Outcome("getnewaddress"), strFailed);
                EXPECT_EQ(Outcome("getrawchangeaddress"), strFailed);
                EXPECT_EQ(Outcome("getaccountaddress", "[\"new account\"]"), strFailed);
                EXPECT_EQ(Outcome("keypoolrefill", "[5]"), strFailed);
            }
        }
        if (fKeep) ASSERT_EQ(Outcome("walletpassphrase", "[\"pw\", 600]"), "null");
        handOut("getnewaddress");
        handOut("getrawchangeaddress");
        handOut("getnewaddress");
    }

    wallet->Lock();
    const test::ScopedFailingRecord failing("pool");
    const std::vector<std::string> vLines =
        test::LogOf([&] { EXPECT_EQ(Outcome("walletpassphrase", "[\"pw\", 600]"), "null"); });
    EXPECT_FALSE(wallet->IsLocked());
    EXPECT_GT(UnlockedUntil(), 0);
    EXPECT_NE(std::find(vLines.begin(), vLines.end(),
                        "walletpassphrase: the key pool could not be topped up: TopUpKeyPool: writing generated key failed"),
              vLines.end());
}

} // namespace
